// tests/models/code_model.h - the plain model of the degenerate search: every window
// of every motif's pattern, on each strand, checked position by position
// against its code's base set. The oracle of the code search's differential
// test and fuzz harness.
#ifndef ORTANIK_TESTS_MODELS_CODE_MODEL_H
#define ORTANIK_TESTS_MODELS_CODE_MODEL_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/labelled.h"

namespace code_model {

// The bases a code stands for, as letters ("" for a byte that is no code).
inline std::string bases_of(char code) {
  switch (code) {
    case 'A':
      return "A";
    case 'C':
      return "C";
    case 'G':
      return "G";
    case 'T':
      return "T";
    case 'R':
      return "AG";
    case 'Y':
      return "CT";
    case 'S':
      return "CG";
    case 'W':
      return "AT";
    case 'K':
      return "GT";
    case 'M':
      return "AC";
    case 'B':
      return "CGT";
    case 'D':
      return "AGT";
    case 'H':
      return "ACT";
    case 'V':
      return "ACG";
    case 'N':
      return "ACGT";
    default:
      return "";
  }
}

inline std::string plain_codes(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c == 'U') c = 'T';
  }
  return s;
}

inline char pair_of(char b) {
  switch (b) {
    case 'A':
      return 'T';
    case 'C':
      return 'G';
    case 'G':
      return 'C';
    case 'T':
      return 'A';
    default:
      return b;
  }
}

struct Query {
  std::vector<std::string> names, motifs;  // as written
  std::string pam;                         // as written
  bool pam5 = false;
  int budget = 0;
  bool rc = false;
  bool seeded = false;
  std::size_t seed_length = 0, seed_limit = 0;
};

// Every site of the query in `seq`, in the record's order.
inline std::vector<LabelledHit> sites(const Query& q, std::string_view seq) {
  std::vector<LabelledHit> out;
  const std::string pam = plain_codes(q.pam);
  for (std::size_t m = 0; m < q.motifs.size(); ++m) {
    const std::string motif = plain_codes(q.motifs[m]);
    const std::string p = q.pam5 ? pam + motif : motif + pam;
    const std::size_t L = motif.size(), first = q.pam5 ? pam.size() : 0;
    std::size_t e = q.budget == 0 ? 0 : q.budget < 0 ? 1 : static_cast<std::size_t>(q.budget);
    if (e > L) e = L;
    const std::size_t seed_n = std::min(q.seed_length, L);
    // Seed positions in motif coordinates: [seed_from, seed_from + seed_n).
    const std::size_t seed_from = q.pam5 ? 0 : L - seed_n;
    std::vector<std::string> sets;
    for (const char c : p) sets.push_back(bases_of(c));
    // An empty pattern's windows run to the offset past the last byte.
    for (std::size_t o = 0; o + p.size() <= seq.size(); ++o)
      for (int strand = 0; strand < (q.rc ? 2 : 1); ++strand) {
        // Byte i of the window as read against P.
        const auto at = [&](std::size_t i) {
          return strand == 0 ? seq[o + i] : pair_of(seq[o + p.size() - 1 - i]);
        };
        bool ok = true;
        std::size_t count = 0, in_seed = 0;
        std::vector<std::size_t> missed;
        for (std::size_t i = 0; i < p.size() && ok && count <= e; ++i) {
          const char x = at(i);
          if (x != 'A' && x != 'C' && x != 'G' && x != 'T') {
            ok = false;
            break;
          }
          if (sets[i].find(x) != std::string::npos) continue;
          const bool motif_position = i >= first && i < first + L;
          if (!motif_position) {
            ok = false;
            break;
          }
          ++count;
          const std::size_t j = i - first;
          if (j >= seed_from && j < seed_from + seed_n) ++in_seed;
          missed.push_back(i);
        }
        if (!ok || count > e || (q.seeded && in_seed > q.seed_limit)) continue;
        std::string v = p, label;
        for (const std::size_t i : missed) {
          v[i] = at(i);
          label += "," + std::string(1, p[i]) + std::to_string(i + 1) + std::string(1, at(i));
        }
        LabelledHit hit;
        hit.offset = static_cast<std::int64_t>(o);
        hit.length = static_cast<std::uint32_t>(p.size());
        hit.motif = static_cast<std::uint32_t>(m);
        hit.edits = static_cast<std::uint32_t>(count);
        hit.rc = strand == 1;
        hit.id = q.names[m] + "," + v + label + (strand == 1 ? ",rc" : "");
        hit.window = std::string(seq.substr(o, p.size()));
        out.push_back(hit);
      }
  }
  std::sort(out.begin(), out.end(), labelled_before);
  return out;
}

// The distinct variant texts v of one motif (its name left out): every
// window over A, C, G and T of the pattern's length, kept when it is a site,
// read into v. For short patterns.
inline std::size_t variant_count(const Query& q, std::size_t motif) {
  Query one = q;
  one.names = {""};
  one.motifs = {q.motifs[motif]};
  one.rc = false;
  const std::size_t length = plain_codes(q.pam).size() + q.motifs[motif].size();
  std::vector<std::string> seen;
  std::string w(length, 'A');
  for (std::size_t n = 0;; ++n) {
    std::size_t x = n;
    for (std::size_t i = 0; i < length; ++i, x /= 4) w[i] = "ACGT"[x % 4];
    if (x != 0) break;
    for (const LabelledHit& hit : sites(one, w)) {
      const std::size_t comma = hit.id.find(',', 1);
      seen.push_back(hit.id.substr(1, comma == std::string::npos ? std::string::npos : comma - 1));
    }
    if (length == 0) break;
  }
  std::sort(seen.begin(), seen.end());
  return static_cast<std::size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
}

}  // namespace code_model

#endif
