#include "search/offtarget.h"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "bed/bed.h"
#include "motif/motif.h"

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// "<digits>" as a position, at least 1.
bool read_position(std::string_view text, std::size_t& position) {
  if (text.empty() || text.size() > 9) return false;
  position = 0;
  for (const char c : text) {
    if (!digit(c)) return false;
    position = position * 10 + static_cast<std::size_t>(c - '0');
  }
  return position >= 1;
}

// One group without its comma: X12Y, X12-, -12Y.
bool read_group(std::string_view group, Edit& edit) {
  if (group.size() < 3) return false;
  if (group[0] == '-') {
    edit.kind = EditKind::dna_bulge;
    return !digit(group.back()) && read_position(group.substr(1, group.size() - 2), edit.position);
  }
  if (digit(group[0])) return false;
  edit.kind = group.back() == '-' ? EditKind::rna_bulge : EditKind::mismatch;
  return !digit(group.back()) && read_position(group.substr(1, group.size() - 2), edit.position);
}

void append_run(std::string& text, std::size_t count, char op) {
  if (count == 0) return;
  text += std::to_string(count);
  text.push_back(op);
}

}  // namespace

bool read_site_line(std::string_view line, SiteLine& site) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  std::string_view fields[4];
  for (int i = 0; i < 3; ++i) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return false;
    fields[i] = line.substr(0, tab);
    line.remove_prefix(tab + 1);
  }
  fields[3] = line;
  // A sequence id may hold a tab: the fields are then counted from the end.
  if (fields[3].find('\t') != std::string_view::npos) {
    std::string_view whole(fields[0].data(),
                           static_cast<std::size_t>(fields[3].data() + fields[3].size() -
                                                    fields[0].data()));
    std::size_t cut = whole.size();
    std::string_view tail[3];
    for (int i = 2; i >= 0; --i) {
      const std::size_t tab = whole.rfind('\t', cut - 1);
      if (tab == std::string_view::npos || cut == 0) return false;
      tail[i] = whole.substr(tab + 1, cut - tab - 1);
      cut = tab;
    }
    fields[0] = whole.substr(0, cut);
    fields[1] = tail[0];
    fields[2] = tail[1];
    fields[3] = tail[2];
  }
  site.seq_id = fields[0];
  const auto parsed = std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), site.offset);
  if (parsed.ec != std::errc() || parsed.ptr != fields[1].data() + fields[1].size()) return false;
  site.id = fields[2];
  site.window = fields[3];

  std::string_view id = site.id;
  site.rc = id.size() >= 3 && id.substr(id.size() - 3) == ",rc";
  if (site.rc) id.remove_suffix(3);
  site.edits.clear();
  // Groups hold a digit; the variant text, which comes before them, none.
  for (;;) {
    const std::size_t comma = id.rfind(',');
    if (comma == std::string_view::npos) return false;
    const std::string_view group = id.substr(comma + 1);
    if (std::none_of(group.begin(), group.end(), digit)) {
      site.variant = group;
      site.motif = id.substr(0, comma);
      break;
    }
    Edit edit;
    if (!read_group(group, edit)) return false;
    site.edits.push_back(edit);
    id = id.substr(0, comma);
  }
  std::reverse(site.edits.begin(), site.edits.end());
  return true;
}

std::string cigar(const std::vector<Edit>& edits, std::size_t pattern_length) {
  std::string text;
  char op = 0;
  std::size_t run = 0;
  const auto put = [&](char next) {
    if (next != op) {
      append_run(text, run, op);
      op = next;
      run = 0;
    }
    ++run;
  };
  std::size_t e = 0;
  for (std::size_t position = 1; position <= pattern_length; ++position) {
    char here = '=';
    for (; e < edits.size() && edits[e].position == position; ++e) {
      if (edits[e].kind == EditKind::dna_bulge) {
        // An extra base after this position: once the position itself is put.
        if (here != 0) put(here);
        here = 0;
        put('I');
      } else {
        here = static_cast<char>(edits[e].kind);
      }
    }
    if (here != 0) put(here);
  }
  append_run(text, run, op);
  return text;
}

EditCounts count_edits(const std::vector<Edit>& edits) {
  EditCounts counts;
  for (const Edit& edit : edits) switch (edit.kind) {
      case EditKind::mismatch: ++counts.mismatches; break;
      case EditKind::dna_bulge: ++counts.dna_bulges; break;
      case EditKind::rna_bulge: ++counts.rna_bulges; break;
    }
  return counts;
}

bool make_row(const SiteLine& site, std::string_view guide, const TableRun& run, TableRow& row) {
  const std::int64_t length = static_cast<std::int64_t>(site.window.size());
  if (run.window_ids) {
    std::string line;
    line.append(site.seq_id).push_back('\t');
    line.append(std::to_string(site.offset)).push_back('\t');
    line.append(site.id).push_back('\t');
    line.append(site.window);
    std::string bed;
    if (!tab_line_to_bed(line, bed)) return false;
    const std::vector<std::string> fields = StringExplode(bed, "\t");
    row.chrom = fields.at(0);
    row.start = leading_int(fields.at(1));
    row.end = leading_int(fields.at(2));
    row.strand = fields.at(5) == "-" ? '-' : '+';
  } else {
    row.chrom = std::string(site.seq_id.substr(0, site.seq_id.find_first_of(" \t")));
    row.start = site.offset;
    row.end = site.offset + length;
    row.strand = site.rc ? '-' : '+';
  }
  row.motif = std::string(site.motif);
  std::string read = site.rc ? reverseComplement(std::string(site.window)) : std::string(site.window);
  const std::size_t pam = std::min(run.pam_length, read.size());
  if (run.pam5) {
    row.pam = read.substr(0, pam);
    row.site = read.substr(pam);
  } else {
    row.pam = read.substr(read.size() - pam);
    row.site = read.substr(0, read.size() - pam);
  }
  row.edits = count_edits(site.edits);
  row.cut = -1;
  if (run.pam_length > 0) {
    // The PAM lies at the site's 3' end (3' PAM) or 5' end, on its strand.
    const std::int64_t p = static_cast<std::int64_t>(run.pam_length);
    const std::int64_t d = run.cut_distance;
    const bool pam_at_end = (row.strand == '+') != run.pam5;
    row.cut = pam_at_end ? row.end - p - d : row.start + p + d;
  }
  row.cigar = cigar(site.edits, guide.size() + run.pam_length);
  row.scores = SiteScores{};
  if (run.pam_length == kScoredPam && !run.pam5 && row.edits.dna_bulges == 0 &&
      row.edits.rna_bulges == 0) {
    std::string bases(guide);
    for (char& c : bases) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c == 'U') c = 'T';
    }
    row.scores = score_site(score_tables(), bases, row.site, row.pam);
  }
  row.id = std::string(site.id);
  return true;
}

const char* const kTableHeader =
    "chrom\tstart\tend\tstrand\tmotif\tsite\tpam\tmismatches\tdna_bulges\trna_bulges\tcut\tcigar\t"
    "cfd\tmit\tid\n";

std::string row_text(const TableRow& row) {
  std::string text;
  text.reserve(128);
  const auto field = [&text](const std::string& value) {
    text += value;
    text.push_back('\t');
  };
  field(row.chrom);
  field(std::to_string(row.start));
  field(std::to_string(row.end));
  field(std::string(1, row.strand));
  field(row.motif);
  field(row.site);
  field(row.pam);
  field(std::to_string(row.edits.mismatches));
  field(std::to_string(row.edits.dna_bulges));
  field(std::to_string(row.edits.rna_bulges));
  field(row.cut < 0 ? std::string() : std::to_string(row.cut));
  field(row.cigar);
  field(row.scores.scored ? score_text(row.scores.cfd) : std::string());
  field(row.scores.scored ? score_text(row.scores.mit) : std::string());
  text += row.id;
  text.push_back('\n');
  return text;
}

void sort_rows(std::vector<TableRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const TableRow& a, const TableRow& b) {
    return std::tie(a.start, a.end, a.strand, a.motif, a.id) <
           std::tie(b.start, b.end, b.strand, b.motif, b.id);
  });
}
