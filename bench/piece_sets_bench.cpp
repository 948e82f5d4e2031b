// piece_sets_bench MOTIFS GENOME BUDGET [CUT]...
//
// The table-free search of MOTIFS on both strands of every record of GENOME
// (read whole into memory first, so that only the search is timed), once
// per CUT: "none" (single-piece seeds only), "choose" (the cost estimate's
// choice, what ortanik runs) or a number k (every motif of bases cut into
// e + 1 + k pieces). Prints, per cut, the pieces and sets of each length,
// the windows a random offset would propose (count / 4^key summed over the
// sets), the seconds and the sites found. Default cuts: none choose 0 1 2 3.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fasta/fasta.h"
#include "scan/seed/seed.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: piece_sets_bench MOTIFS GENOME BUDGET [none|choose|k]...\n");
    return 1;
  }
  const MotifTable motifs = ReadFasta(argv[1]);
  const SequenceTable genome = ReadFasta(argv[2]);
  const int budget = std::atoi(argv[3]);
  std::vector<std::string> cuts(argv + 4, argv + argc);
  if (cuts.empty()) cuts = {"none", "choose", "0", "1", "2", "3"};
  for (const std::string& cut : cuts) {
    const int extra = cut == "none"     ? kNoPieceSets
                      : cut == "choose" ? kChoosePieces
                                        : std::atoi(cut.c_str());
    const auto t0 = std::chrono::steady_clock::now();
    const MotifSearch search = build_motif_search(motifs, budget, true, extra);
    const auto t1 = std::chrono::steady_clock::now();
    std::uint64_t sites = 0;
    std::vector<MotifSite> found;
    for (const auto& record : genome) {
      search_record(search, record.second, found);
      sites += found.size();
    }
    const auto t2 = std::chrono::steady_clock::now();
    std::string shape;
    for (const PieceSetGroup& group : search.piece_sets) {
      double proposed = 0;
      for (const PieceSet& set : group.sets) {
        double share = static_cast<double>(set.members.size());
        for (std::uint32_t b = 0; b < set.bases; ++b) share /= 4;
        proposed += share;
      }
      char text[160];
      std::snprintf(text, sizeof text, " length %u: %u pieces, %zu sets, %.3f windows/offset;",
                    group.length, group.pieces, group.sets.size(), proposed);
      shape += text;
    }
    if (shape.empty()) shape = " single-piece seeds only;";
    std::printf("%-7s build %.3f s, search %.3f s, %llu sites;%s\n", cut.c_str(),
                std::chrono::duration<double>(t1 - t0).count(),
                std::chrono::duration<double>(t2 - t1).count(),
                static_cast<unsigned long long>(sites), shape.c_str());
    std::fflush(stdout);
  }
}
