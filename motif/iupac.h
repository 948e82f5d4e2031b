// motif/iupac.h - IUPAC nucleotide codes as sets of bases.
#ifndef ORTANIK_MOTIF_IUPAC_H
#define ORTANIK_MOTIF_IUPAC_H

#include <array>
#include <cstdint>

// A set of bases as four bits: A = 1, C = 2, G = 4, T = 8.
using BaseSet = std::uint8_t;
constexpr BaseSet kBaseA = 1, kBaseC = 2, kBaseG = 4, kBaseT = 8, kAnyBase = 15;

// The set of an upper-case IUPAC code (A C G T R Y S W K M B D H V N);
// 0 for every other byte, lower case included (codes are upper-cased, and U
// read as T, before they are looked up).
constexpr std::array<BaseSet, 256> make_iupac_sets() {
  std::array<BaseSet, 256> sets{};
  sets['A'] = kBaseA;
  sets['C'] = kBaseC;
  sets['G'] = kBaseG;
  sets['T'] = kBaseT;
  sets['R'] = kBaseA | kBaseG;
  sets['Y'] = kBaseC | kBaseT;
  sets['S'] = kBaseC | kBaseG;
  sets['W'] = kBaseA | kBaseT;
  sets['K'] = kBaseG | kBaseT;
  sets['M'] = kBaseA | kBaseC;
  sets['B'] = kBaseC | kBaseG | kBaseT;
  sets['D'] = kBaseA | kBaseG | kBaseT;
  sets['H'] = kBaseA | kBaseC | kBaseT;
  sets['V'] = kBaseA | kBaseC | kBaseG;
  sets['N'] = kAnyBase;
  return sets;
}
constexpr std::array<BaseSet, 256> kIupacSet = make_iupac_sets();

// The set a sequence byte stands for: one base for A, C, G and T, nothing
// for any other byte (N in a sequence matches nothing).
constexpr std::array<BaseSet, 256> make_sequence_sets() {
  std::array<BaseSet, 256> sets{};
  for (const char base : {'A', 'C', 'G', 'T'})
    sets[static_cast<unsigned char>(base)] = kIupacSet[static_cast<unsigned char>(base)];
  return sets;
}
constexpr std::array<BaseSet, 256> kSequenceBase = make_sequence_sets();

#endif
