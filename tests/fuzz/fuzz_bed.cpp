// The tabular-to-BED conversion on arbitrary lines. Properties:
//  - every line converts to a BED record of exactly ten tab-separated columns,
//    or, exactly when its sequence id read from the right does not place the
//    site, to the malformed-id result: five parts or more, a strand of '+'
//    or '-', start and end plain decimals with start <= end, and a site that
//    starts at 0 or after;
//  - the columns are the ones the line gives: chromosome (the parts between
//    the first and the last three), start and end from the id and the offset
//    (exact whenever no sum leaves the 64-bit range), matched text, part
//    count, strand and orientation, then the variant id, sequence id and
//    offset text unchanged;
//  - with plain ids a line converts exactly when its id's first word is not
//    empty: column 1 is that word, the start is the offset, the strand '-'
//    exactly for an antisense record, and columns 4, 5 and 7 to 10 are those
//    of the window convention;
//  - tab2bed on the whole input as a file writes the records of the lines
//    before the first malformed one, and prints the one-line message of that
//    line once, exactly when it returns 0.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bed/bed.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

std::vector<std::string> split(std::string_view text, char delim, bool keep_empty) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t p = text.find(delim, start);
    const std::string_view part =
        text.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start);
    if (keep_empty || !part.empty()) parts.emplace_back(part);
    if (p == std::string_view::npos) return parts;
    start = p + 1;
  }
}

// 128 bits, a GCC and clang extension (__extension__ keeps -Wpedantic quiet).
__extension__ typedef __int128 wide_int;

// atoi's reading, kept in 128 bits so that no id of a fuzz input overflows it.
wide_int read_number(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  wide_int value = 0;
  const wide_int limit = static_cast<wide_int>(1) << 100;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < limit; ++i)
    value = value * 10 + (text[i] - '0');
  return negative ? -value : value;
}

bool fits_int64(wide_int v) { return v >= INT64_MIN && v <= INT64_MAX; }

bool is_decimal(const std::string& text) {
  std::size_t i = text.size() > 1 && text[0] == '-' ? 1 : 0;
  if (i == text.size() || (text[i] == '0' && text.size() > i + 1)) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// The line's fields as tab2bed reads them: a line that begins with its tab
// has an empty id.
std::vector<std::string> line_fields(const std::string& line) {
  std::vector<std::string> fields = split(line, '\t', false);
  if (line.empty() || line[0] == '\t') fields.insert(fields.begin(), std::string());
  fields.resize(std::max<std::size_t>(fields.size(), 4));
  return fields;
}

bool plain_decimal(const std::string& text) {
  return !text.empty() && text.size() <= 18 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

void check_line(const std::string& line) {
  std::string bed = "stale", why;
  const bool converted = tab_line_to_bed(line, bed, BedIds::window, &why);

  const std::vector<std::string> fields = line_fields(line);
  const std::vector<std::string> id_parts = split(fields[0], '_', false);
  const std::size_t n = id_parts.size();
  const bool window = n >= 5 && (id_parts[n - 1] == "+" || id_parts[n - 1] == "-") &&
                      plain_decimal(id_parts[n - 3]) && plain_decimal(id_parts[n - 2]) &&
                      read_number(id_parts[n - 3]) <= read_number(id_parts[n - 2]);
  const bool plus = window && id_parts[n - 1] == "+";
  const wide_int length = static_cast<wide_int>(fields[3].size());
  const wide_int offset = read_number(fields[1]);
  wide_int start = 0;
  if (window) {
    const wide_int edge = read_number(plus ? id_parts[n - 3] : id_parts[n - 2]);
    // The 64-bit sums saturate: an offset beyond them stays beyond.
    const wide_int off = offset > INT64_MAX ? INT64_MAX : offset < INT64_MIN ? INT64_MIN : offset;
    start = plus ? edge + off : edge - off - length;
  }
  require(converted == (window && start >= 0),
          "a line converts exactly when its id read from the right places the site",
          [&] { return shown(line); });
  require(converted == why.empty() && (converted || why.find("'" + fields[0] + "'") != std::string::npos),
          "a malformed line's message names its id", [&] { return shown(line) + " " + shown(why); });
  if (!converted) return;

  const std::vector<std::string> col = split(bed, '\t', true);
  const auto detail = [&] { return shown(line) + " -> " + shown(bed); };
  require(col.size() == 10, "a BED record has ten columns", detail);
  const bool antisense =
      fields[2].size() >= 3 && fields[2].compare(fields[2].size() - 3, 3, ",rc") == 0;
  std::string chrom = id_parts[1];
  for (std::size_t i = 2; i + 3 < n; ++i) chrom += "_" + id_parts[i];
  require(col[0] == chrom, "column 1 is the parts between the first and the last three", detail);
  require(col[3] == fields[3] && col[7] == fields[2] && col[8] == fields[0] && col[9] == fields[1],
          "columns 4, 8, 9 and 10 are the line's fields unchanged", detail);
  require(col[4] == std::to_string(static_cast<long long>(split(fields[2], ',', false).size()) - 1),
          "column 5 is the part count of the variant id", detail);
  require(col[5] == (plus != antisense ? "+" : "-"), "column 6 is the strand", detail);
  require(col[6] == (antisense ? "antisense" : "sense"), "column 7 is the orientation", detail);
  require(is_decimal(col[1]) && is_decimal(col[2]), "columns 2 and 3 are decimal integers", detail);
  if (fits_int64(offset) && fits_int64(start) && fits_int64(start + length)) {
    require(col[1] == std::to_string(static_cast<long long>(start)) &&
                col[2] == std::to_string(static_cast<long long>(start + length)),
            "columns 2 and 3 follow the strand's formula", detail);
  }
}

// The plain-id conversion of the same line.
void check_plain_line(const std::string& line) {
  std::string bed = "stale";
  const std::vector<std::string> fields = line_fields(line);
  const std::string word = fields[0].substr(0, fields[0].find(' '));
  require(tab_line_to_bed(line, bed, BedIds::plain) == !word.empty(),
          "with plain ids a line converts exactly when its id's first word is not empty",
          [&] { return shown(line); });
  if (word.empty()) return;
  const std::vector<std::string> col = split(bed, '\t', true);
  const auto detail = [&] { return shown(line) + " -> " + shown(bed); };
  require(col.size() == 10, "a plain BED record has ten columns", detail);
  const bool antisense =
      fields[2].size() >= 3 && fields[2].compare(fields[2].size() - 3, 3, ",rc") == 0;
  require(col[0] == word, "column 1 is the id's first word",
          detail);
  require(col[3] == fields[3] && col[7] == fields[2] && col[8] == fields[0] && col[9] == fields[1],
          "columns 4, 8, 9 and 10 are the line's fields unchanged", detail);
  require(col[4] == std::to_string(static_cast<long long>(split(fields[2], ',', false).size()) - 1),
          "column 5 is the part count of the variant id", detail);
  require(col[5] == (antisense ? "-" : "+"), "column 6 is '-' exactly for antisense", detail);
  require(col[6] == (antisense ? "antisense" : "sense"), "column 7 is the orientation", detail);
  const wide_int offset = read_number(fields[1]);
  const wide_int length = static_cast<wide_int>(fields[3].size());
  if (fits_int64(offset) && fits_int64(offset + length))
    require(col[1] == std::to_string(static_cast<long long>(offset)) &&
                col[2] == std::to_string(static_cast<long long>(offset + length)),
            "columns 2 and 3 are the offset and the offset plus the length", detail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const MemFile tab = mem_file("fuzz_tab");
  static const MemFile bed = mem_file("fuzz_bed");
  const std::string text(reinterpret_cast<const char*>(data), size);

  // Lines as tab2bed reads them: up to each '\n', the last one without.
  std::vector<std::string> lines = split(text, '\n', true);
  if (!text.empty() && text.back() == '\n') lines.pop_back();
  if (text.empty()) lines.clear();

  std::string want_bed, want_message;
  int want_result = 1;
  for (const std::string& line : lines) {
    check_line(line);
    check_plain_line(line);
    if (line.empty()) continue;
    std::string record, why;
    if (!tab_line_to_bed(line, record, BedIds::window, &why)) {
      want_result = 0;
      want_message = "ortanik: " + why + "\n";
      break;
    }
    want_bed += record + "\n";
  }

  set_contents(tab, text);
  set_contents(bed, "stale BED file");
  std::ostringstream printed;
  std::streambuf* const console = std::cout.rdbuf(printed.rdbuf());
  const int result = tab2bed(tab.path, bed.path);
  std::cout.rdbuf(console);
  require(result == want_result, "tab2bed returns 0 exactly at a malformed id");
  require(printed.str() == want_message,
          "the malformed-id message is printed once, and only then",
          [&] { return shown(printed.str()); });
  require(contents(bed) == want_bed, "the BED file holds the records of the lines before it",
          [&] { return shown(contents(bed)) + " want " + shown(want_bed); });

  std::string want_plain;
  int want_plain_result = 1;
  for (const std::string& line : lines) {
    std::string record;
    if (line.empty()) continue;
    if (!tab_line_to_bed(line, record, BedIds::plain)) {
      want_plain_result = 0;
      break;
    }
    want_plain += record + "\n";
  }
  set_contents(bed, "stale BED file");
  printed.str("");
  std::cout.rdbuf(printed.rdbuf());
  const int plain_result = tab2bed(tab.path, bed.path, BedIds::plain);
  std::cout.rdbuf(console);
  require(plain_result == want_plain_result,
          "tab2bed with plain ids returns 0 exactly at an empty first word");
  require(contents(bed) == want_plain, "with plain ids the BED file holds the lines' records",
          [&] { return shown(contents(bed)) + " want " + shown(want_plain); });
  return 0;
}
