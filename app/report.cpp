#include "app/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

bool all_digits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number, whole text: "87.5", "100", "-1e3"; not "", "NA", "1x".
bool read_number(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(value);
}

// The text as HTML text or attribute value.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A score as shown: one decimal ("87.5", "100.0").
std::string score_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// 1234567 as "1,234,567".
std::string grouped(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

// Bar height for `n` of at most `most` sites: a log scale, so that one site
// still shows beside a million.
double bar_height(std::int64_t n, std::int64_t most, double full) {
  if (n <= 0 || most <= 0) return 0;
  return std::max(2.0, full * std::log10(double(n) + 1) / std::log10(double(most) + 1));
}

// One guide's sites by edit count, one bar per count, its number above it.
std::string edit_chart(const ReportGuide& guide, std::size_t columns, std::int64_t most) {
  const double bar = 34, gap = 8, top = 18, full = 90, bottom = 20;
  const double width = gap + double(columns) * (bar + gap);
  std::ostringstream svg;
  svg << "<svg class=\"edits\" role=\"img\" width=\"" << width << "\" height=\""
      << top + full + bottom << "\" viewBox=\"0 0 " << width << ' ' << top + full + bottom
      << "\"><title>" << escaped(guide.name) << ": sites by edit count</title>";
  svg << "<line x1=\"0\" y1=\"" << top + full << "\" x2=\"" << width << "\" y2=\"" << top + full
      << "\" class=\"axis\"/>";
  for (std::size_t e = 0; e < columns; ++e) {
    const std::int64_t n = e < guide.by_edits.size() ? guide.by_edits[e] : 0;
    const double h = bar_height(n, most, full);
    const double x = gap + double(e) * (bar + gap);
    svg << "<rect class=\"bar e" << std::min<std::size_t>(e, 4) << "\" x=\"" << x << "\" y=\""
        << top + full - h << "\" width=\"" << bar << "\" height=\"" << h << "\"><title>" << e
        << " edits: " << grouped(n) << " sites</title></rect>";
    svg << "<text x=\"" << x + bar / 2 << "\" y=\"" << top + full - h - 4
        << "\" class=\"count\">" << grouped(n) << "</text>";
    svg << "<text x=\"" << x + bar / 2 << "\" y=\"" << top + full + 14 << "\" class=\"edit\">"
        << e << "</text>";
  }
  svg << "</svg>";
  return svg.str();
}

// The guides' first score as horizontal bars, in the guides' order.
std::string score_chart(const std::vector<ReportGuide>& guides, const std::string& column) {
  double most = 100;
  std::size_t rows = 0;
  for (const ReportGuide& g : guides)
    for (const ReportScore& s : g.scores)
      if (s.column == column) most = std::max(most, s.value), ++rows;
  const double label = 180, full = 420, row = 16;
  std::ostringstream svg;
  svg << "<svg class=\"scores\" role=\"img\" width=\"" << label + full + 60 << "\" height=\""
      << double(rows) * row + 4 << "\"><title>guides by " << escaped(column) << "</title>";
  std::size_t at = 0;
  for (const ReportGuide& g : guides)
    for (const ReportScore& s : g.scores) {
      if (s.column != column) continue;
      const double y = double(at++) * row + 2;
      const double w = std::max(0.0, s.value) / most * full;
      svg << "<text x=\"" << label - 6 << "\" y=\"" << y + 11 << "\" class=\"name\">"
          << escaped(g.name) << "</text><rect class=\"score\" x=\"" << label << "\" y=\"" << y
          << "\" width=\"" << w << "\" height=\"" << row - 3 << "\"><title>" << escaped(g.name)
          << ": " << escaped(s.text) << "</title></rect><text x=\"" << label + w + 4
          << "\" y=\"" << y + 11 << "\" class=\"value\">" << score_text(s.value) << "</text>";
    }
  svg << "</svg>";
  return svg.str();
}

std::string pairs_table(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string html = "<table class=\"facts\">";
  for (const auto& [label, value] : rows)
    html += "<tr><th>" + escaped(label) + "</th><td>" + escaped(value) + "</td></tr>";
  return html + "</table>";
}

constexpr const char* kStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:24px;color:#222;background:#fff}
h1{font-size:22px;margin:0 0 12px}h2{font-size:17px;margin:24px 0 8px}
pre{background:#f4f4f4;padding:8px;white-space:pre-wrap;word-break:break-all}
table.facts th{text-align:left;padding:2px 12px 2px 0;font-weight:600}
.guides{display:flex;flex-wrap:wrap;gap:12px}
.guide{border:1px solid #ccc;border-radius:6px;padding:8px 10px}
.guide h3{font-size:14px;margin:0 0 4px;font-family:monospace}
.guide p{margin:0 0 4px;color:#555}
svg text{font:11px system-ui,sans-serif;text-anchor:middle;fill:#333}
svg text.name{text-anchor:end;font-family:monospace}svg text.value{text-anchor:start}
.axis{stroke:#888}.score{fill:#3b7dd8}
.bar.e0{fill:#2e7d32}.bar.e1{fill:#9e9d24}.bar.e2{fill:#ef6c00}.bar.e3{fill:#d84315}
.bar.e4{fill:#b71c1c}
)";

}  // namespace

std::vector<ReportGuide> read_summary_table(const std::string& table) {
  std::istringstream in(table);
  std::string line;
  std::vector<ReportGuide> guides;
  if (!std::getline(in, line)) return guides;
  const std::vector<std::string> header = split_tabs(line);
  std::size_t name_column = 0;
  for (std::size_t c = 0; c < header.size(); ++c)
    if (header[c] == "motif" || header[c] == "guide") name_column = c;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> fields = split_tabs(line);
    if (fields.size() <= name_column) continue;
    auto guide = std::find_if(guides.begin(), guides.end(), [&](const ReportGuide& g) {
      return g.name == fields[name_column];
    });
    if (guide == guides.end()) {
      guides.push_back({fields[name_column], {}, 0, {}});
      guide = guides.end() - 1;
    }
    for (std::size_t c = 0; c < header.size() && c < fields.size(); ++c) {
      double value;
      if (all_digits(header[c]) && all_digits(fields[c])) {
        const std::size_t e = std::strtoul(header[c].c_str(), nullptr, 10);
        if (guide->by_edits.size() <= e) guide->by_edits.resize(e + 1, 0);
        const std::int64_t n = std::strtoll(fields[c].c_str(), nullptr, 10);
        guide->by_edits[e] += n;
        guide->total += n;
      } else if (header[c].find("specificity") != std::string::npos &&
                 read_number(fields[c], value)) {
        const bool seen = std::any_of(guide->scores.begin(), guide->scores.end(),
                                      [&](const ReportScore& s) { return s.column == header[c]; });
        if (!seen) guide->scores.push_back({header[c], value, fields[c]});
      }
    }
  }
  return guides;
}

void sort_by_specificity(std::vector<ReportGuide>& guides) {
  std::string column;
  for (const ReportGuide& g : guides)
    if (column.empty() && !g.scores.empty()) column = g.scores.front().column;
  if (column.empty()) return;
  const auto score = [&](const ReportGuide& g, double& value) {
    for (const ReportScore& s : g.scores)
      if (s.column == column) return value = s.value, true;
    return false;
  };
  std::stable_sort(guides.begin(), guides.end(), [&](const ReportGuide& a, const ReportGuide& b) {
    double va = 0, vb = 0;
    const bool ha = score(a, va), hb = score(b, vb);
    if (ha != hb) return ha;
    return ha && va > vb;
  });
}

std::string report_page(const std::string& summary_table, const ReportRun& run) {
  std::vector<ReportGuide> guides = read_summary_table(summary_table);
  sort_by_specificity(guides);
  std::size_t columns = 1;
  std::int64_t most = 0;
  for (const ReportGuide& g : guides) {
    columns = std::max(columns, g.by_edits.size());
    for (const std::int64_t n : g.by_edits) most = std::max(most, n);
  }
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'\"><title>ortanik report</title><style>";
  html += kStyle;
  html += "</style></head><body>\n<h1>ortanik report</h1>\n<h2>Run</h2><pre>" +
          escaped(run.command_line) + "</pre>\n<h2>Inputs</h2>" + pairs_table(run.inputs) +
          "\n<h2>Totals</h2>" + pairs_table(run.totals) + "\n";
  std::vector<std::string> score_columns;
  for (const ReportGuide& g : guides)
    for (const ReportScore& s : g.scores)
      if (std::find(score_columns.begin(), score_columns.end(), s.column) == score_columns.end())
        score_columns.push_back(s.column);
  for (const std::string& column : score_columns)
    html += "<h2>Guides by " + escaped(column) + "</h2>" + score_chart(guides, column) + "\n";
  html += std::string("<h2>Sites by edit count, per guide") +
          (score_columns.empty() ? "" : ", the most specific first") +
          "</h2>\n<div class=\"guides\">\n";
  for (const ReportGuide& g : guides) {
    html += "<div class=\"guide\"><h3>" + escaped(g.name) + "</h3><p>" + grouped(g.total) +
            " sites";
    for (const ReportScore& s : g.scores)
      html += " &middot; " + escaped(s.column) + " " + score_text(s.value);
    html += "</p>" + edit_chart(g, columns, most) + "</div>\n";
  }
  html += "</div>\n</body></html>\n";
  return html;
}

std::string shell_words(int argc, char* const argv[]) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    const std::string word = argv[i];
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789_-./:=,+%@") == std::string::npos;
    if (i > 0) line += ' ';
    if (plain) {
      line += word;
      continue;
    }
    line += '\'';
    for (const char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}
