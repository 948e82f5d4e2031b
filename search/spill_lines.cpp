#include "search/spill_lines.h"

#include <algorithm>
#include <cstring>

using spill_detail::get_word;
using spill_detail::put_word;

void key_unsigned(std::uint64_t value, std::string& key) {
  for (int shift = 56; shift >= 0; shift -= 8)
    key.push_back(static_cast<char>(static_cast<unsigned char>(value >> shift)));
}

void key_int(std::int64_t value, std::string& key) {
  key_unsigned(static_cast<std::uint64_t>(value) ^ (std::uint64_t{1} << 63), key);
}

void key_string(std::string_view value, std::string& key) {
  for (const char c : value) {
    key.push_back(c);
    if (c == '\0') key.push_back('\1');
  }
  key.push_back('\0');
  key.push_back('\0');
}

void SpillTraits<SpilledLine>::order(std::vector<SpilledLine>& lines, std::size_t) {
  std::sort(lines.begin(), lines.end(), before);
}

void SpillTraits<SpilledLine>::put(const SpilledLine& line, std::string& out) {
  put_word<std::uint32_t>(static_cast<std::uint32_t>(line.key.size()), out);
  put_word<std::uint32_t>(line.group, out);
  put_word<std::uint64_t>(line.seq, out);
  put_word<std::uint32_t>(static_cast<std::uint32_t>(line.text.size()), out);
  out.append(line.key).append(line.text);
}

std::size_t SpillTraits<SpilledLine>::size(const char* at, std::size_t available) {
  if (available < kHeader) return 0;
  const std::uint32_t key = get_word<std::uint32_t>(at);
  at += 4 + 8;
  const std::uint32_t text = get_word<std::uint32_t>(at);
  return kHeader + key + text;
}

void SpillTraits<SpilledLine>::get(const char* at, SpilledLine& line) {
  const std::uint32_t key = get_word<std::uint32_t>(at);
  line.group = get_word<std::uint32_t>(at);
  line.seq = get_word<std::uint64_t>(at);
  const std::uint32_t text = get_word<std::uint32_t>(at);
  line.key.assign(at, key);
  line.text.assign(at + key, text);
}
