#include "bed/bed.h"

#include <climits>
#include <iostream>
#include <memory>

#include "io/input.h"
#include "io/output.h"

const char* const kMalformedIdMessage =
    "\n!! incorrect sequence name format!\n make sure sequence name looks like: "
    "hg18_chr6_122208322_122209078_+\n\n";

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

std::string placement_oddity(const std::string& seq_id, const std::vector<std::string>& id_parts) {
  const auto decimal = [](const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  };
  const std::string id = "sequence id '" + seq_id + "' is placed oddly in BED records: ";
  if (id_parts.size() > 5)
    return id + "it has " + std::to_string(id_parts.size()) +
           " '_'-separated parts, not five, and is placed on chromosome '" + id_parts[1] +
           "' from '" + id_parts[2] + "' to '" + id_parts[3] + "' on strand '" + id_parts[4] + "'";
  for (const int i : {2, 3})
    if (!decimal(id_parts[i]))
      return id + "its " + (i == 2 ? "start" : "end") + " part '" + id_parts[i] +
             "' is not a decimal number (read as " + std::to_string(leading_int(id_parts[i])) + ")";
  if (id_parts[4] != "+" && id_parts[4] != "-")
    return id + "its strand part '" + id_parts[4] + "' is neither '+' nor '-': it is placed as '-'";
  return {};
}

bool tab_line_to_bed(const std::string& line, std::string& bed, BedIds ids, std::string* oddity) {
  std::vector<std::string> fields = StringExplode(line, "\t");
  // A record of an empty sequence id begins with its tab: a plain id is then
  // empty, not the offset. (A window id is malformed either way.)
  if (ids == BedIds::plain && (line.empty() || line[0] == '\t'))
    fields.insert(fields.begin(), std::string());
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
  std::string chrom, strand;
  std::int64_t start;
  if (ids == BedIds::plain) {
    chrom = seq_id.substr(0, seq_id.find_first_of(" \t"));
    start = offset;
    strand = antisense ? "-" : "+";
  } else {
    const std::vector<std::string> id_parts = StringExplode(seq_id, "_");
    if (id_parts.size() <= 4) return false;
    if (oddity && oddity->empty()) *oddity = placement_oddity(seq_id, id_parts);
    chrom = id_parts[1];
    strand = id_parts[4];
    if (strand == "+") {
      start = sat_add(leading_int(id_parts[2]), offset);
      if (antisense) strand = "-";
    } else {
      // "-" and every other text count from the end of the sequence.
      start = sat_sub(sat_sub(leading_int(id_parts[3]), offset), length);
      if (antisense) strand = "+";
    }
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
  const int converted = tab2bed(*in, out, ids, nullptr, message);
  if (converted) out.close();
  return converted;
}

int tab2bed(const std::string& tab_path, OutputFile& out, BedIds ids, std::string* oddity,
            std::ostream& message) {
  return tab2bed(*open_input(tab_path, packing_of(tab_path) != Packing::plain), out, ids, oddity,
                 message);
}

int tab2bed(std::istream& in, OutputFile& out, BedIds ids, std::string* oddity,
            std::ostream& message) {
  std::string line, bed;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (!tab_line_to_bed(line, bed, ids, oddity)) {
      message << kMalformedIdMessage;
      return 0;
    }
    bed.push_back('\n');
    out.write(bed);
  }
  return 1;
}
