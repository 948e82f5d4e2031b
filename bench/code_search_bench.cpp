// bench/code_search_bench.cpp - the code search alone over a FASTA file:
// reads the file into memory, then times the search of every record piece by
// piece (1 MiB pieces, as the reader hands them over) on one core, and prints
// the seconds, Mb per second and the site count.
//
// Usage: code_search_bench SEQ.fa MOTIFS.fa BUDGET [rc] [--pam CODES |
//        --pam5 CODES] [--seed N:K]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "motif/degenerate.h"
#include "scan/degenerate/degenerate.h"

namespace {

// Records as (name, sequence) with line ends removed.
std::vector<std::pair<std::string, std::string>> read_fasta(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot open " << path << "\n";
    std::exit(2);
  }
  std::vector<std::pair<std::string, std::string>> records;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '>')
      records.emplace_back(line.substr(1), std::string());
    else if (!records.empty())
      records.back().second += line;
  }
  return records;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: code_search_bench SEQ.fa MOTIFS.fa BUDGET [rc] [--pam CODES | --pam5 "
                 "CODES] [--seed N:K]\n";
    return 2;
  }
  const auto genome = read_fasta(argv[1]);
  const auto motif_records = read_fasta(argv[2]);
  const int budget = std::atoi(argv[3]);
  bool rc = false;
  CodeRules rules;
  for (int i = 4; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "rc") {
      rc = true;
    } else if ((a == "--pam" || a == "--pam5") && i + 1 < argc) {
      rules.pam = argv[++i];
      rules.pam5 = a == "--pam5";
    } else if (a == "--seed" && i + 1 < argc) {
      const std::string s = argv[++i];
      rules.seeded = true;
      rules.seed_length = std::stoul(s.substr(0, s.find(':')));
      rules.seed_limit = std::stoul(s.substr(s.find(':') + 1));
    }
  }
  std::vector<std::string> names, codes;
  for (const auto& [name, seq] : motif_records) {
    names.push_back(name);
    codes.push_back(seq);
  }
  const auto t0 = std::chrono::steady_clock::now();
  const CodeSearch search = build_code_search(names, codes, budget, rc, rules);
  const auto t1 = std::chrono::steady_clock::now();
  std::size_t bases = 0, sites = 0;
  CodeRecordScan scan;
  std::vector<LabelledHit> found;
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  for (const auto& record : genome) {
    const std::string& seq = record.second;
    begin_record(scan);
    for (std::size_t at = 0; at < seq.size(); at += kPiece)
      scan_piece(search, scan, std::string_view(seq).substr(at, kPiece));
    end_record(search, scan, found);
    sites += found.size();
    bases += seq.size();
  }
  const auto t2 = std::chrono::steady_clock::now();
  const double build = std::chrono::duration<double>(t1 - t0).count();
  const double seconds = std::chrono::duration<double>(t2 - t1).count();
  std::printf(
      "motifs %zu budget %d %s pam '%s'%s: build %.3f s, search %.3f s (%.2f s per 100 Mb), "
      "%zu sites\n",
      names.size(), budget, rc ? "rc" : "norc", rules.pam.c_str(), rules.pam5 ? " 5'" : "", build,
      seconds, seconds * 1e8 / static_cast<double>(bases), sites);
  return 0;
}
