#include "bed/bed.h"

#include <climits>
#include <iostream>
#include <memory>

#include "io/input.h"
#include "io/output.h"

std::vector<std::string> StringExplode(std::string text, std::string delims) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t p = text.find_first_of(delims, start);
    const std::size_t stop = p == std::string::npos ? text.size() : p;
    if (stop > start) fields.push_back(text.substr(start, stop - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return fields;
}

std::int64_t leading_int(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate toward the sign so that INT64_MIN itself reads exactly.
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (negative) {
      if (value < (INT64_MIN + digit) / 10) return INT64_MIN;
      value = value * 10 - digit;
    } else {
      if (value > (INT64_MAX - digit) / 10) return INT64_MAX;
      value = value * 10 + digit;
    }
  }
  return value;
}

namespace {

// Sums of coordinates saturate rather than overflow.
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}
std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

namespace {

// A plain decimal of at most 18 digits, so that sums of two stay in range.
bool read_position(const std::string& text, std::int64_t& value) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::stoll(text);
  return true;
}

// A window id's placement: "" and the fields set, or why it has none.
struct Window {
  std::string chrom;
  std::int64_t start = 0, end = 0;
  bool minus = false;
};

std::string read_window(const std::string& seq_id, Window& w) {
  const std::vector<std::string> parts = StringExplode(seq_id, "_");
  const std::size_t n = parts.size();
  if (n <= 4)
    return "it has " + std::to_string(n) + " '_'-separated part" + (n == 1 ? "" : "s") +
           ", not five or more as in hg18_chr6_122208322_122209078_+";
  const std::string& strand = parts[n - 1];
  if (strand != "+" && strand != "-") return "its strand part '" + strand + "' is neither '+' nor '-'";
  for (const std::size_t i : {n - 3, n - 2})
    if (!read_position(parts[i], i == n - 3 ? w.start : w.end))
      return std::string("its ") + (i == n - 3 ? "start" : "end") + " part '" + parts[i] +
             "' is not a decimal number from 0 to 999999999999999999";
  if (w.start > w.end)
    return "its start " + parts[n - 3] + " lies after its end " + parts[n - 2];
  w.minus = strand == "-";
  w.chrom = parts[1];
  for (std::size_t i = 2; i < n - 3; ++i) w.chrom.append("_").append(parts[i]);
  return {};
}

}  // namespace

std::string_view first_word(std::string_view seq_id) {
  return seq_id.substr(0, seq_id.find_first_of(" \t"));
}

std::string id_fault(const std::string& seq_id, BedIds ids) {
  if (ids == BedIds::plain)
    return first_word(seq_id).empty() ? "its first word (the chromosome) is empty" : "";
  Window w;
  return read_window(seq_id, w);
}

std::string malformed_id_message(const std::string& seq_id, const std::string& why, BedIds ids) {
  return "sequence id '" + seq_id + "' cannot place sites in BED records: " + why +
         (ids == BedIds::window ? " (--plain-ids reads every id as a chromosome name)" : "");
}

bool tab_line_to_bed(const std::string& line, std::string& bed, BedIds ids, std::string* why) {
  std::vector<std::string> fields = StringExplode(line, "\t");
  // A record of an empty sequence id begins with its tab: the id is then
  // empty, not the offset.
  if (line.empty() || line[0] == '\t') fields.insert(fields.begin(), std::string());
  fields.resize(std::max<std::size_t>(fields.size(), 4));
  const std::string& seq_id = fields[0];
  const std::string& offset_text = fields[1];
  const std::string& variant_id = fields[2];
  const std::string& text = fields[3];

  const std::int64_t offset = leading_int(offset_text);
  const std::int64_t length = static_cast<std::int64_t>(text.size());
  // Only a reverse-complement entry is antisense: its id ends with the mark.
  // ("rc" elsewhere, as in a motif named arcbox, says nothing of the strand.)
  const bool antisense = ends_with(variant_id, ",rc");
  const auto refuse = [&](const std::string& reason) {
    if (why) *why = malformed_id_message(seq_id, reason, ids);
    return false;
  };
  std::string chrom, strand;
  std::int64_t start;
  if (ids == BedIds::plain) {
    chrom = std::string(first_word(seq_id));
    if (chrom.empty()) return refuse(id_fault(seq_id, ids));
    start = offset;
    strand = antisense ? "-" : "+";
  } else {
    Window w;
    const std::string fault = read_window(seq_id, w);
    if (!fault.empty()) return refuse(fault);
    chrom = std::move(w.chrom);
    start = w.minus ? sat_sub(sat_sub(w.end, offset), length) : sat_add(w.start, offset);
    strand = w.minus != antisense ? "-" : "+";
    if (start < 0)
      return refuse("its site at offset " + offset_text + ", " + std::to_string(length) +
                    " bases long, would start at " + std::to_string(start));
  }
  const std::int64_t end = sat_add(start, length);
  const long long parts = static_cast<long long>(StringExplode(variant_id, ",").size()) - 1;

  bed.clear();
  bed.append(chrom).push_back('\t');
  bed.append(std::to_string(start)).push_back('\t');
  bed.append(std::to_string(end)).push_back('\t');
  bed.append(text).push_back('\t');
  bed.append(std::to_string(parts)).push_back('\t');
  bed.append(strand).push_back('\t');
  bed.append(antisense ? "antisense" : "sense").push_back('\t');
  bed.append(variant_id).push_back('\t');
  bed.append(seq_id).push_back('\t');
  bed.append(offset_text);
  return true;
}

int tab2bed(std::string tab_path, std::string bed_path, BedIds ids, std::ostream& message) {
  // The tabular file is this tool's own output: a sequence id that happens
  // to begin with the magic bytes of a compressed format must not make it
  // read as compressed data, unless its name made it so. It must open before
  // the BED file is made.
  const std::unique_ptr<std::istream> in =
      open_input(tab_path, packing_of(tab_path) != Packing::plain);
  OutputFile out(bed_path);
  const int converted = tab2bed(*in, out, ids, message);
  if (converted) out.close();
  return converted;
}

int tab2bed(const std::string& tab_path, OutputFile& out, BedIds ids, std::ostream& message) {
  return tab2bed(*open_input(tab_path, packing_of(tab_path) != Packing::plain), out, ids, message);
}

int tab2bed(std::istream& in, OutputFile& out, BedIds ids, std::ostream& message) {
  std::string line, bed, why;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (!tab_line_to_bed(line, bed, ids, &why)) {
      message << "ortanik: " << why << '\n' << std::flush;
      return 0;
    }
    bed.push_back('\n');
    out.write(bed);
  }
  return 1;
}
