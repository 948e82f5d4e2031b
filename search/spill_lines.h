// search/spill_lines.h - output lines held for a record's end within the
// site bound: each line with a byte key that orders it (then its sequence
// number, the order it came in), spilled in sorted runs by a SpillFile
// (search/spill.h) once the lines pass the bound.
//
// A key is built of fields that compare as bytes in the order of the values
// they encode (integers big-endian, the sign bit flipped; strings escaped
// and closed), so that one memcmp orders lines as a tuple of the fields
// would.
#ifndef ORTANIK_SEARCH_SPILL_LINES_H
#define ORTANIK_SEARCH_SPILL_LINES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/spill.h"

struct SpilledLine {
  std::string key;
  std::uint32_t group = 0;  // bytes of the key that name its group
  std::uint64_t seq = 0;    // the order the line came in
  std::string text;
};

// Key fields, appended to `key`.
void key_int(std::int64_t value, std::string& key);
void key_unsigned(std::uint64_t value, std::string& key);
// A string that may be followed by other fields: its bytes, a 0 byte
// written as 0 1, closed by 0 0.
void key_string(std::string_view value, std::string& key);

template <>
struct SpillTraits<SpilledLine> {
  static constexpr bool kDropsRepeats = false;
  static constexpr std::size_t kHeader = 4 + 4 + 8 + 4;
  static std::size_t held(const SpilledLine& line) {
    return sizeof(SpilledLine) + SpillTraits<LabelledHit>::kOrderBytes +
           SpillTraits<LabelledHit>::heap(line.key) + SpillTraits<LabelledHit>::heap(line.text);
  }
  static bool before(const SpilledLine& a, const SpilledLine& b) {
    const int c = a.key.compare(b.key);
    return c != 0 ? c < 0 : a.seq < b.seq;
  }
  static void order(std::vector<SpilledLine>& lines, std::size_t bound);
  static void put(const SpilledLine& line, std::string& out);
  static std::size_t size(const char* at, std::size_t available);
  static void get(const char* at, SpilledLine& line);
};

#endif
