#include "search/scores.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "search/embedded_tables.h"

namespace {

// The fields of each line after the header, with the line's number (1-based).
struct Line {
  std::size_t number = 0;
  std::vector<std::string> fields;
};

std::vector<Line> table_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (number == 1 || line.empty()) continue;  // the header; a blank last line
    Line l;
    l.number = number;
    for (;;) {
      const std::size_t tab = line.find('\t');
      l.fields.emplace_back(line.substr(0, tab));
      if (tab == std::string_view::npos) break;
      line.remove_prefix(tab + 1);
    }
    lines.push_back(std::move(l));
  }
  return lines;
}

[[noreturn]] void fault(const char* table, std::size_t line, const std::string& why) {
  // Line 0: the table as a whole.
  throw std::runtime_error("score table '" + std::string(table) + "'" +
                           (line == 0 ? std::string() : " line " + std::to_string(line)) + ": " +
                           why);
}

double read_number(const char* table, const Line& line, const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) || value < 0)
    fault(table, line.number, "'" + text + "' is no score");
  return value;
}

int read_position(const char* table, const Line& line, const std::string& text) {
  int position = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || position > 100) fault(table, line.number, "bad position '" + text + "'");
    position = position * 10 + (c - '0');
  }
  if (position < 1 || position > static_cast<int>(kScoredGuide))
    fault(table, line.number, "bad position '" + text + "'");
  return position;
}

int read_base(const char* table, const Line& line, const std::string& text) {
  const int base = text.size() == 1 ? base_index(text[0] == 'U' ? 'T' : text[0]) : -1;
  if (base < 0) fault(table, line.number, "bad base '" + text + "'");
  return base;
}

void check_fields(const char* table, const Line& line, std::size_t count) {
  if (line.fields.size() != count)
    fault(table, line.number, "expected " + std::to_string(count) + " fields");
}

}  // namespace

int base_index(char base) {
  switch (base) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    default: return -1;
  }
}

ScoreTables read_score_tables(std::string_view cfd_mismatch, std::string_view cfd_pam,
                              std::string_view mit_weights) {
  ScoreTables tables;
  // Pairing bases (guide A with target T, ...) are no mismatch: factor 1.
  for (auto& position : tables.cfd_mismatch)
    for (int g = 0; g < 4; ++g) position[g][3 - g] = 1;

  const char* name = "cfd-mismatch-scores";
  std::array<std::array<std::array<bool, 4>, 4>, kScoredGuide> seen{};
  for (const Line& line : table_lines(cfd_mismatch)) {
    check_fields(name, line, 4);
    const int g = read_base(name, line, line.fields[0]);
    const int t = read_base(name, line, line.fields[1]);
    const int p = read_position(name, line, line.fields[2]) - 1;
    if (g + t == 3) fault(name, line.number, "guide and target bases pair");
    if (seen[p][g][t]) fault(name, line.number, "given twice");
    seen[p][g][t] = true;
    tables.cfd_mismatch[p][g][t] = read_number(name, line, line.fields[3]);
  }
  for (std::size_t p = 0; p < kScoredGuide; ++p)
    for (int g = 0; g < 4; ++g)
      for (int t = 0; t < 4; ++t)
        if (g + t != 3 && !seen[p][g][t])
          fault(name, 0, "no score for position " + std::to_string(p + 1));

  name = "cfd-pam-scores";
  std::array<std::array<bool, 4>, 4> pam_seen{};
  for (const Line& line : table_lines(cfd_pam)) {
    check_fields(name, line, 2);
    const std::string& bases = line.fields[0];
    const int a = bases.size() == 2 ? base_index(bases[0]) : -1;
    const int b = bases.size() == 2 ? base_index(bases[1]) : -1;
    if (a < 0 || b < 0) fault(name, line.number, "bad bases '" + bases + "'");
    if (pam_seen[a][b]) fault(name, line.number, "given twice");
    pam_seen[a][b] = true;
    tables.cfd_pam[a][b] = read_number(name, line, line.fields[1]);
  }
  for (const auto& row : pam_seen)
    for (const bool s : row)
      if (!s) fault(name, 0, "a pair of bases has no score");

  name = "mit-position-weights";
  std::array<bool, kScoredGuide> weight_seen{};
  for (const Line& line : table_lines(mit_weights)) {
    check_fields(name, line, 2);
    const int p = read_position(name, line, line.fields[0]) - 1;
    if (weight_seen[p]) fault(name, line.number, "given twice");
    weight_seen[p] = true;
    tables.mit_weight[p] = read_number(name, line, line.fields[1]);
  }
  for (const bool s : weight_seen)
    if (!s) fault(name, 0, "a position has no weight");
  return tables;
}

const ScoreTables& score_tables() {
  static const ScoreTables tables = read_score_tables(
      kTable_cfd_mismatch_scores, kTable_cfd_pam_scores, kTable_mit_position_weights);
  return tables;
}

SiteScores score_site(const ScoreTables& tables, std::string_view guide, std::string_view site,
                      std::string_view pam) {
  SiteScores scores;
  if (guide.size() != kScoredGuide || site.size() != kScoredGuide || pam.size() != kScoredPam)
    return scores;
  const int pam2 = base_index(pam[1]);
  const int pam3 = base_index(pam[2]);
  if (base_index(pam[0]) < 0 || pam2 < 0 || pam3 < 0) return scores;
  double cfd = tables.cfd_pam[pam2][pam3];
  double mit_product = 1;
  int mismatches = 0;
  int first = 0, last = 0;  // 1-based positions of the first and last mismatch
  for (std::size_t i = 0; i < kScoredGuide; ++i) {
    const int g = base_index(guide[i]);
    const int s = base_index(site[i]);
    if (g < 0 || s < 0) return SiteScores{};
    if (g == s) continue;
    const int position = static_cast<int>(i) + 1;
    cfd *= tables.cfd_mismatch[i][g][3 - s];  // the target strand holds the complement
    mit_product *= 1 - tables.mit_weight[i];
    if (mismatches == 0) first = position;
    last = position;
    ++mismatches;
  }
  double mit = 100;
  if (mismatches > 0) {
    double distance_term = 1;
    if (mismatches > 1) {
      const double mean = static_cast<double>(last - first) / (mismatches - 1);
      distance_term = 1 / (4 * (19 - mean) / 19 + 1);
    }
    mit = 100 * mit_product * distance_term / (static_cast<double>(mismatches) * mismatches);
  }
  scores.scored = true;
  scores.cfd = cfd;
  scores.mit = mit;
  return scores;
}

void add_site(Specificity& specificity, const SiteScores& scores, bool exact) {
  if (!scores.scored) return;
  specificity.mit_sum += scores.mit;
  specificity.cfd_sum += scores.cfd;
  if (!exact) return;
  if (!specificity.has_exact || scores.cfd > specificity.best_exact_cfd ||
      (scores.cfd == specificity.best_exact_cfd && scores.mit > specificity.best_exact_mit)) {
    specificity.best_exact_cfd = scores.cfd;
    specificity.best_exact_mit = scores.mit;
  }
  specificity.has_exact = true;
}

double mit_specificity(const Specificity& specificity) {
  double s = specificity.mit_sum;
  if (specificity.has_exact) s -= specificity.best_exact_mit;
  return 100 * 100 / (100 + std::max(s, 0.0));
}

double cfd_specificity(const Specificity& specificity) {
  double s = specificity.cfd_sum;
  if (specificity.has_exact) s -= specificity.best_exact_cfd;
  return 100 / (1 + std::max(s, 0.0));
}

std::string score_text(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}
