// search/site_search.h - one search of a run: the motifs and the run's
// settings in, the engine chosen and its size guards applied once, then every
// record of a sequence stream driven through it (search/driver.h).
//
// Two engines find the same sites of motifs of bytes:
//   - the built table: the motifs are expanded into the variant table
//     (ExpandMotifs) and every record is scanned for its entries
//     (scan/table/table.h), when one motif name is another's followed by a
//     comma ("a" and "a,1", whose variant ids may coincide: comma_pair) or
//     the alphabet is not A, C, G, T;
//   - the table-free search (scan/seed/seed.h) otherwise, from the motifs
//     alone.
// Under -d (`codes` given) the motifs are IUPAC codes, joined with a
// PAM if one is given, and the code search (scan/degenerate/degenerate.h) finds their
// sites, always without a table.
// With gaps (settings.gaps > 0, with or without -d) the gapped search
// (scan/gapped/gapped.h) finds them, also without a table; the size counted
// is still that of the substitution variants.
// Either way a record's sites come in one order: by variant id (byte order),
// then by offset; each site's line is "<seq-id>\t<offset>\t<variant-id>\t<variant>\n".
#ifndef ORTANIK_SEARCH_SITE_SEARCH_H
#define ORTANIK_SEARCH_SITE_SEARCH_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fasta/fasta.h"
#include "motif/degenerate.h"
#include "motif/motif.h"
#include "scan/settings.h"
#include "search/driver.h"
#include "search/routes.h"

// Most variant-table entries, and most bytes, a run may build; beyond either
// the run stops before expanding instead of exhausting memory. They apply
// where the table is built (see above).
constexpr std::uint64_t kMaxVariants = 10000000;
constexpr std::uint64_t kMaxTableBytes = std::uint64_t{2} << 30;
// Where the table is not built only its size, printed as a signed 64-bit
// count, bounds the run.
constexpr std::uint64_t kMaxTableSize = 9223372036854775807u;

// Most bytes that the table-free engines' structures (the seed engine, the
// code-set engine, the gapped engine) may take by their estimates
// (estimate_*_bytes, computed before they are built); beyond it the run
// stops before building. Tests lower it (set_structure_bound).
constexpr std::uint64_t kMaxStructureBytes = std::uint64_t{2} << 30;
// Sets the bound that build_site_search applies; 0 restores
// kMaxStructureBytes.
void set_structure_bound(std::uint64_t bytes);

// Built once per run. A new engine is one more route (search/routes.h) and
// one more case in build_site_search; the driver does not change.
struct SiteSearch {
  SearchSettings settings;
  std::uint64_t entries = 0;  // the variant table's size, built or not
  std::size_t motifs = 0;     // in the motif table
  // The most edits a site can carry: the budget, at most the longest motif's
  // length; 1 for a negative budget.
  std::uint32_t most_edits = 0;
  std::variant<TableRoute, MotifRoute, CodeRoute, GappedRoute> route;
};

// What building the variant table of `motifs` would take, in bytes, by an
// estimate measured on this build; saturates above kMaxTableBytes.
std::uint64_t table_bytes(const MotifTable& motifs, int budget, bool rc);

// Chooses the engine for `motifs` and builds it. Throws std::runtime_error
// with a one-line message when the variant table would exceed kMaxVariants
// or kMaxTableBytes (built; the message names the pair of motif names that
// makes it built) or kMaxTableSize (not built), or when a table-free
// engine's estimate passes the structure bound (the message gives the
// estimate and what to lower); under -d also when the PAM or a motif
// holds a byte that is no IUPAC code (read_codes) or two motif names could
// give the same variant id (comma_pair); with gaps the same name pairs are
// refused with or without -d.
// With settings.degenerate the motifs are IUPAC codes (-d), searched with
// settings.codes (PAM, seed), and the alphabet is not used; `codes`, when
// given, stands for those two.
SiteSearch build_site_search(const MotifTable& motifs, const SearchSettings& settings,
                             const std::optional<CodeRules>& codes = std::nullopt);

// Every record of `in` through the search (see drive_records); plan.fold_case
// and plan.profile are taken from the settings, and with a profile
// count.profile is made anew: one row per motif and strand searched, counts
// 0 .. most_edits.
bool drive(const SiteSearch& search, InputStream& in, DrivePlan plan, const DriveHooks& hooks,
           DriveCount& count);

// The kernel test switch (app/switches.h): "portable" forces the portable
// code of every kernel with a CPU check, the packing of bases
// (scan/kernels/kernels.h) and the gapped search's population count
// (scan/gapped/gapped.h), for the run, so that the end-to-end tests cover
// them on any CPU; "automatic", any other value and none (nullptr) leave the
// choice to the CPU checks. Returns the name of the kernel that packing now
// takes.
const char* apply_kernel_switch(const char* value);

#endif
