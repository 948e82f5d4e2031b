// scan/automaton.h - exact multi-pattern search over bytes (Aho-Corasick),
// for patterns the packed engine cannot hold: any byte, any length.
#ifndef ORTANIK_SCAN_AUTOMATON_H
#define ORTANIK_SCAN_AUTOMATON_H

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "scan/hit.h"

// A full transition table over byte classes. State s's row starts at
// s << class_shift; a transition holds the next state's row start.
struct ByteAutomaton {
  std::vector<std::uint8_t> byte_class;  // 256 entries; class 0: byte in no pattern
  std::uint32_t class_shift = 0;
  std::vector<std::uint32_t> next;    // rows of 1 << class_shift transitions
  std::vector<std::uint32_t> output;  // state -> pattern ending there, or kNoPattern
  std::vector<std::uint32_t> depth;   // state -> its distance from the root
  std::vector<std::uint32_t> report;  // state -> first state on its suffix chain (itself
                                      // included) with an output, or kNoPattern
  std::vector<std::uint32_t> chain;   // state -> next such state below it, or kNoPattern
};

// From distinct non-empty patterns, each with its number; no states when
// there are none.
ByteAutomaton make_automaton(
    const std::vector<std::pair<std::string_view, std::uint32_t>>& members);

// Appends a hit for every occurrence of every pattern in `seq`, overlaps
// included, in order of the occurrence's last byte.
void scan_automaton(const ByteAutomaton& ac, std::string_view seq, std::vector<Hit>& hits);

#endif
