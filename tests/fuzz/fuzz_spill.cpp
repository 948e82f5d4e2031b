// A record's sites held within a bound and spilled to temporary files on
// arbitrary FASTA text: with a bound of 1 to 64 keys (one labelled site at
// the least), at 1 to 4 threads with chunks of 1 to 64 bytes, the driver's
// lines and summary counts are those of the plain model of the run (each
// record whole, tests/models/site_model.h), on every route: the built table (a name with a comma),
// the table-free search as keys or, for motifs with other bytes or longer ones, labelled; the code
// search (-d) and the gapped search (-g 1), labelled.
//
// Input: a byte for the budget (0 to 2), rc, the route (plain, -d, -g 1 or
// both) and the summary, a byte for the thread count, one for the chunk size
// and one for the bound, the motifs as small_motifs reads them (under -d
// every byte that is no IUPAC code read as N), then the FASTA text as
// fasta_text makes it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "io/input.h"
#include "search/site_search.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/models/site_model.h"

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
  out += "sites " + std::to_string(count.sites) + "; counts";
  for (const std::int64_t n : count.profile.counts) out += " " + std::to_string(n);
  return out;
}

// The same from the plain model of the run (tests/models/site_model.h).
std::string model_lines(const SiteSearch& search, const std::string& text) {
  ModelRun run;
  std::string error;
  try {
    model_run(search, text, run, false);
  } catch (const std::exception& e) {
    error = std::string("error: ") + e.what() + "\n";
  }
  std::string out = run.lines + error;
  out += "sites " + std::to_string(run.sites) + "; counts";
  for (const std::int64_t n : run.profile.counts) out += " " + std::to_string(n);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBytes bytes{data, size};
  const std::uint8_t settings = bytes.byte();
  int budget = static_cast<int>(settings % 3);
  const bool rc = (settings / 3) % 2 == 1;
  const unsigned route = (settings / 6) % 4;  // 1: -d, 2: -g 1, 3: both
  const bool summary = (settings / 24) % 2 == 1;
  DrivePlan plan;
  plan.threads = 1 + static_cast<int>(bytes.below(4));
  plan.chunk_bytes = 1 + bytes.below(64);
  plan.site_bytes = 16 * (1 + bytes.below(64));
  MotifTable motifs = small_motifs(bytes, budget);
  const std::string text = fasta_text(bytes, kMaxText);
  std::optional<CodeRules> codes;
  if (route % 2 == 1) {
    codes = CodeRules{};
    for (auto& entry : motifs)
      for (char& c : entry.second)
        if (c == '\0' || !std::strchr("ACGTRYSWKMBDHVN", c)) c = 'N';
  }
  SearchSettings settings_of{budget, rc, Alphabet{'A', 'C', 'G', 'T'}, false, summary};
  if (route >= 2) {
    settings_of.gaps = 1;
    settings_of.budget = budget = std::max(budget, 1);
  }

  SiteSearch search;
  try {
    search = build_site_search(motifs, settings_of, codes);
  } catch (const std::exception&) {
    return 0;  // a table too large to build, or names -d or gaps refuse, is no search
  }
  const std::string want = model_lines(search, text);
  const std::string got = lines_of(search, text, plan);
  require(got == want, "spilled keys give the lines of the routes' own sites",
          [&] { return "got " + shown(got) + "\n  want " + shown(want); });
  return 0;
}
