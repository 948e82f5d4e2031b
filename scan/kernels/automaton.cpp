#include "scan/kernels/kernels.h"

#include <deque>

#include "scan/codes.h"

ByteAutomaton make_automaton(
    const std::vector<std::pair<std::string_view, std::uint32_t>>& members) {
  ByteAutomaton ac;
  if (members.empty()) return ac;
  // Only the bytes that occur in some pattern need a column of their own;
  // all others share class 0, which always leads back towards the root.
  ac.byte_class.assign(256, 0);
  std::uint32_t classes = 1;
  for (const auto& member : members)
    for (const char c : member.first) {
      auto& cls = ac.byte_class[static_cast<unsigned char>(c)];
      if (cls == 0) cls = 1;
    }
  for (auto& cls : ac.byte_class)
    if (cls) cls = static_cast<std::uint8_t>(classes++);
  ac.class_shift = ceil_log2(classes);
  const std::uint32_t width = 1u << ac.class_shift;

  // The trie, with missing transitions marked.
  std::vector<std::uint32_t> next(width, kNoPattern);
  ac.output.assign(1, kNoPattern);
  ac.depth.assign(1, 0);
  for (const auto& [text, pattern] : members) {
    std::uint32_t state = 0;
    for (const char c : text) {
      const std::size_t at =
          (std::size_t{state} << ac.class_shift) + ac.byte_class[static_cast<unsigned char>(c)];
      if (next[at] == kNoPattern) {
        next[at] = static_cast<std::uint32_t>(ac.output.size());
        ac.output.push_back(kNoPattern);
        ac.depth.push_back(ac.depth[state] + 1);
        next.resize(next.size() + width, kNoPattern);
      }
      state = next[at];
    }
    ac.output[state] = pattern;  // distinct patterns: no state ends two
  }

  // Breadth first: each state's failure state is shallower and so already
  // complete, which turns the trie into the full transition table.
  const std::size_t states = ac.output.size();
  std::vector<std::uint32_t> fail(states, 0);
  ac.report.assign(states, kNoPattern);
  ac.chain.assign(states, kNoPattern);
  std::deque<std::uint32_t> queue;
  for (std::uint32_t c = 0; c < width; ++c) {
    std::uint32_t& to = next[c];
    if (to == kNoPattern) {
      to = 0;
    } else {
      fail[to] = 0;
      queue.push_back(to);
    }
  }
  while (!queue.empty()) {
    const std::uint32_t state = queue.front();
    queue.pop_front();
    ac.chain[state] = ac.report[fail[state]];
    ac.report[state] = ac.output[state] != kNoPattern ? state : ac.chain[state];
    const std::size_t row = std::size_t{state} << ac.class_shift;
    const std::size_t fail_row = std::size_t{fail[state]} << ac.class_shift;
    for (std::uint32_t c = 0; c < width; ++c) {
      std::uint32_t& to = next[row + c];
      if (to == kNoPattern) {
        to = next[fail_row + c];
      } else {
        fail[to] = next[fail_row + c];
        queue.push_back(to);
      }
    }
  }
  for (std::uint32_t& to : next) to <<= ac.class_shift;
  ac.next = std::move(next);
  return ac;
}

void scan_automaton(const ByteAutomaton& ac, std::string_view seq, std::vector<Hit>& hits) {
  if (ac.output.empty()) return;
  const std::uint32_t* const next = ac.next.data();
  const std::uint8_t* const byte_class = ac.byte_class.data();
  const unsigned char* const s = reinterpret_cast<const unsigned char*>(seq.data());
  std::uint32_t row = 0;
  for (std::size_t i = 0; i < seq.size(); ++i) {
    row = next[row + byte_class[s[i]]];
    for (std::uint32_t state = ac.report[row >> ac.class_shift]; state != kNoPattern;
         state = ac.chain[state])
      hits.push_back({ac.output[state], static_cast<std::int64_t>(i + 1 - ac.depth[state])});
  }
}
