// gapped_bench MOTIFS.fa GENOME.fa BUDGET GAPS [rc|norc] [PAM|-] [repeats] [CUT]
//
// The gapped search alone over a genome held in memory: each record's
// sequence is searched in pieces of 1 MiB (scan_piece_with), as the record
// driver hands them on one thread. Prints the seconds of the fastest and the
// median pass, the sites and how many of them carry a gap. GAPS 0 runs the
// same engine with no gap, the substitution-only search it extends. CUT
// (auto, single, pairs or pam) forces how a search with a PAM cuts its
// motifs (AnchorCut), to compare the cuts the cost estimate chooses from.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "scan/gapped/gapped.h"
#include "scan/pieces.h"

namespace {

struct Fasta {
  std::vector<std::string> names, sequences;
};

Fasta read_fasta(const char* path) {
  Fasta f;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "gapped_bench: cannot read '" << path << "'\n";
    std::exit(2);
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '>') {
      f.names.push_back(line.substr(1));
      f.sequences.emplace_back();
    } else if (!f.sequences.empty()) {
      f.sequences.back() += line;
    }
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: gapped_bench MOTIFS.fa GENOME.fa BUDGET GAPS [rc|norc] [PAM|-] [repeats] "
                 "[auto|single|pairs|pam]\n";
    return 1;
  }
  const Fasta motifs = read_fasta(argv[1]);
  const Fasta genome = read_fasta(argv[2]);
  SearchSettings settings;
  settings.budget = std::atoi(argv[3]);
  settings.gaps = std::atoi(argv[4]);
  settings.rc = argc <= 5 || std::string(argv[5]) == "rc";
  if (argc > 6 && std::string(argv[6]) != "-") settings.codes.pam = argv[6];
  const int repeats = argc > 7 ? std::max(1, std::atoi(argv[7])) : 3;
  const std::string cut = argc > 8 ? argv[8] : "auto";
  const AnchorCut anchor_cut = cut == "single"  ? AnchorCut::single
                               : cut == "pairs" ? AnchorCut::pairs
                               : cut == "pam"   ? AnchorCut::pam
                                                : AnchorCut::automatic;
  const GappedSearch search =
      build_gapped_search(motifs.names, motifs.sequences, settings, anchor_cut);

  std::vector<double> seconds;
  std::size_t sites = 0, gapped = 0;
  for (int pass = 0; pass < repeats; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    sites = gapped = 0;
    PieceScan<LabelledHit> scan;
    for (const std::string& seq : genome.sequences) {
      begin_pieces(scan);
      constexpr std::size_t kPiece = std::size_t{1} << 20;
      for (std::size_t at = 0; at < seq.size(); at += kPiece)
        scan_piece_with(search, scan, std::string_view(seq).substr(at, kPiece));
      std::sort(scan.hits.begin(), scan.hits.end(), labelled_before);
      sites += scan.hits.size();
      for (const LabelledHit& hit : scan.hits) gapped += hit.id.find('-') != std::string::npos;
    }
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf(
      "motifs %zu budget %d gaps %d %s pam %s cut %s: fastest %.3f s, median %.3f s, "
      "%zu sites, %zu with a gap\n",
      motifs.names.size(), settings.budget, settings.gaps, settings.rc ? "rc" : "norc",
      settings.codes.pam.empty() ? "-" : settings.codes.pam.c_str(), cut.c_str(), seconds.front(),
      seconds[seconds.size() / 2], sites, gapped);
  return 0;
}
