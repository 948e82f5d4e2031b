// A record's sites held as keys and spilled to temporary files on arbitrary
// FASTA text: with a bound of 1 to 64 keys, at 1 to 4 threads with chunks of
// 1 to 64 bytes, the driver's lines are those of the routes' own sites held
// in memory, for the built table (a name with a comma) and the table-free
// search alike. Motifs with other bytes or none leave the keys aside: the
// two runs must still agree.
//
// Input: a byte for the budget (0 to 2) and rc, a byte for the thread count,
// one for the chunk size and one for the bound, the motifs as small_motifs
// reads them, then the FASTA text as fasta_text makes it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "io/input.h"
#include "search/site_search.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr std::size_t kMaxText = 4096;

std::string lines_of(const SiteSearch& search, const std::string& text, const DrivePlan& plan) {
  std::string out;
  DriveHooks hooks;
  hooks.write = [&](std::string& line) {
    out += line;
    return true;
  };
  DriveCount count;
  std::unique_ptr<InputStream> in = open_text(text, "<memory>", false);
  try {
    drive(search, *in, plan, hooks, count);
  } catch (const std::exception& e) {
    out += std::string("error: ") + e.what() + "\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBytes bytes{data, size};
  const std::uint8_t settings = bytes.byte();
  const int budget = static_cast<int>(settings % 3);
  const bool rc = (settings / 3) % 2 == 1;
  DrivePlan plan;
  plan.threads = 1 + static_cast<int>(bytes.below(4));
  plan.chunk_bytes = 1 + bytes.below(64);
  plan.site_bytes = 16 * (1 + bytes.below(64));
  const MotifTable motifs = small_motifs(bytes, budget);
  const std::string text = fasta_text(bytes, kMaxText);

  SiteSearch search;
  try {
    search = build_site_search(motifs, {budget, rc, Alphabet{'A', 'C', 'G', 'T'}, false});
  } catch (const std::exception&) {
    return 0;  // a table too large to build is no search
  }
  DrivePlan simple = plan;
  simple.keys = false;
  simple.site_bytes = kDefaultSiteBytes;
  const std::string want = lines_of(search, text, simple);
  const std::string got = lines_of(search, text, plan);
  require(got == want, "spilled keys give the lines of the routes' own sites",
          [&] { return "got " + shown(got) + "\n  want " + shown(want); });
  return 0;
}
