// motif/degenerate.h - motifs written in IUPAC codes: reading them, the rules
// of a search with a PAM and a seed region, and the variants they stand for.
#ifndef ORTANIK_MOTIF_DEGENERATE_H
#define ORTANIK_MOTIF_DEGENERATE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "motif/motif.h"

// What a degenerate search adds to the budget and the strands.
struct CodeRules {
  // Codes joined to every motif, at its 3' end (or its 5' end with pam5).
  // They must match: a window base outside a PAM code's set is no site.
  std::string pam;
  bool pam5 = false;
  // With `seeded`: at most seed_limit mismatches among the seed_length motif
  // positions next to the PAM (the last ones for a 3' PAM, the first for a
  // 5' PAM; the whole motif when it is shorter).
  bool seeded = false;
  std::size_t seed_length = 0;
  std::size_t seed_limit = 0;
};

// Upper-cases `codes` in place and reads U as T. Returns "" when every byte
// is then one of A C G T R Y S W K M B D H V N, else the reason for the
// first that is not: "has '-' at position 4, which is not an IUPAC
// nucleotide code" (position 1-based).
std::string read_codes(std::string& codes);

// The messages of a motif or a PAM whose codes read_codes refuses, "" when
// it accepts them: "motif 'box' has '-' at position 4, ...",
// "PAM 'NGX' has 'X' at position 3, ..." (the PAM as it was given).
std::string motif_codes_error(const std::string& name, std::string& codes);
std::string pam_codes_error(std::string& codes);

// Mismatches allowed in a motif of `length` codes: 0 for budget 0, 1 for a
// negative budget, the budget otherwise, never more than the length.
std::size_t code_budget(int budget, std::size_t length);

// The first motif position (0-based) of the seed and the seed's length.
std::pair<std::size_t, std::size_t> seed_span(const CodeRules& rules, std::size_t length);

// The patterns one motif stands for: P (motif and PAM) with at most
// code_budget positions of the motif, and at most seed_limit of the seed,
// replaced by a base outside their code's set (a code of s bases offers
// 4 - s, N none). Saturates at `cap`.
std::uint64_t code_variant_count(const std::string& codes, int budget, const CodeRules& rules,
                                 std::uint64_t cap);

// The sum over the motifs (read_codes applied), doubled with rc, saturating
// at `cap`: the count the log reports.
std::uint64_t code_table_size(const MotifTable& motifs, int budget, bool rc, const CodeRules& rules,
                              std::uint64_t cap);

// Two motif names of which the second is the first followed by a comma
// ("a" and "a,1"), whose variant ids could coincide; the first such pair in
// name order, or nothing.
std::optional<std::pair<std::string, std::string>> comma_pair(const MotifTable& motifs);

#endif
