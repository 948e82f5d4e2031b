// The fast scan must give exactly what the per-variant search gives: for each
// variant-table entry in table order, the offsets findall reports.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/search.h"
#include "fasta/fasta.h"
#include "motif/motif.h"
#include "scan/table/table.h"
#include "tests/diff/random_draws.h"
#include "tests/scratch_dir.h"

// Found by std::vector's comparison through the argument's namespace.
bool operator==(const Site& a, const Site& b) { return a.entry == b.entry && a.offset == b.offset; }

namespace {

const Alphabet kAlphabet{'A', 'C', 'G', 'T'};

std::vector<Site> reference_sites(const ScanIndex& index, const std::string& seq) {
  std::vector<Site> sites;
  for (std::uint32_t e = 0; e < index.variants.size(); ++e)
    for (const std::int64_t at : findall(seq, index.variants[e])) sites.push_back({e, at});
  return sites;
}

std::string describe(const std::vector<Site>& sites, const ScanIndex& index) {
  std::ostringstream out;
  for (std::size_t i = 0; i < sites.size() && i < 20; ++i)
    out << "[" << index.ids[sites[i].entry] << " @" << sites[i].offset << "] ";
  if (sites.size() > 20) out << "... (" << sites.size() << " sites)";
  return out.str();
}

// Compares the scan with the reference on every record; reports the first
// differing record only, so that a fault gives one readable failure.
void expect_same_sites(const VariantTable& variants, const std::vector<std::string>& records,
                       const std::string& what) {
  const ScanIndex index = build_index(variants);
  std::vector<Site> sites;
  for (std::size_t r = 0; r < records.size(); ++r) {
    scan_record(index, records[r], sites);
    const std::vector<Site> want = reference_sites(index, records[r]);
    if (sites != want) {
      ADD_FAILURE() << what << ", record " << r << " (" << records[r].size()
                    << " bytes)\n got:  " << describe(sites, index)
                    << "\n want: " << describe(want, index);
      return;
    }
  }
}

// Inputs drawn from a fixed seed: mostly bases, with the bytes a real file
// brings (lower case, N, CR) and some that only a careless one does.
struct Generator : RandomDraws {
  using RandomDraws::RandomDraws;

  char odd_byte() { return "acgtnNNX-\r*\t "[below(13)]; }

  std::string motif(std::size_t length, double odd) {
    std::string s;
    for (std::size_t i = 0; i < length; ++i) s += chance(odd) ? odd_byte() : base();
    return s;
  }

  // Motifs of several lengths (1, the usual 6-12, a few beyond 32, empty),
  // some with other bytes, one sequence under several names, and names with
  // commas and spaces.
  MotifTable motifs(int budget) {
    MotifTable table;
    const std::size_t count = 2 + below(5);
    std::vector<std::string> seqs;
    for (std::size_t m = 0; m < count; ++m) {
      std::size_t length;
      const std::size_t kind = below(10);
      if (kind == 0)
        length = 1;
      else if (kind == 1)
        length = budget >= 2 ? 33 : 33 + below(8);
      else if (kind == 2)
        length = 2 + below(4);
      else
        length = 6 + below(7);
      std::string seq = motif(length, chance(0.3) ? 0.2 : 0.0);
      if (chance(0.08)) seq.clear();
      if (!seqs.empty() && chance(0.2)) seq = seqs[below(seqs.size())];
      seqs.push_back(seq);
      std::string name = "m" + std::to_string(m);
      if (chance(0.3)) name += ", x y";
      if (chance(0.2)) name = " " + name + ",";
      table[name] = seq;
    }
    return table;
  }

  // Records built from bases with N runs, lower-case stretches, CR bytes,
  // homopolymer runs and planted copies of variant sequences; some empty.
  // Shorter against large tables, which the reference searches entry by entry.
  std::vector<std::string> records(const VariantTable& variants, std::size_t count) {
    std::vector<std::string> values;
    for (const auto& entry : variants) values.push_back(entry.second);
    const std::size_t longest = variants.size() > 2000 ? 500 : 3000;
    std::vector<std::string> out;
    for (std::size_t r = 0; r < count; ++r) {
      std::string seq;
      const std::size_t length = chance(0.1) ? below(3) : below(longest);
      while (seq.size() < length) {
        const std::size_t kind = below(20);
        if (kind == 0)
          seq.append(1 + below(40), 'N');
        else if (kind == 1)
          seq.append(1 + below(30), "acgtn"[below(5)]);
        else if (kind == 2)
          seq += '\r';
        else if (kind == 3)
          seq.append(1 + below(40), base());
        else if (kind <= 6 && !values.empty())
          seq += values[below(values.size())];
        else
          seq += motif(1 + below(30), 0.0);
      }
      out.push_back(seq);
    }
    return out;
  }
};

TEST(ScanRecord, matches_per_variant_search_on_generated_tables) {
  Generator gen(20240611);
  for (int round = 0; round < 12; ++round)
    for (int budget = -1; budget <= 2; ++budget)
      for (const bool rc : {false, true}) {
        const VariantTable variants = ExpandMotifs(gen.motifs(budget), budget, rc, kAlphabet);
        expect_same_sites(variants, gen.records(variants, 12),
                          "round " + std::to_string(round) + ", budget " + std::to_string(budget) +
                              (rc ? ", rc" : ", norc"));
      }
}

// Tables the generator rarely draws, each aimed at one path of the scanner.
TEST(ScanRecord, matches_per_variant_search_on_chosen_tables) {
  struct Row {
    std::string what;
    MotifTable motifs;
    int budget;
    bool rc;
    std::vector<std::string> records;
  };
  const std::string n_run(50, 'N'), a_run(60, 'A');
  const Row rows[] = {
      // A run of every base is a pattern: other bytes cannot stand in for one.
      {"every homopolymer",
       {{"a", "AAAA"}, {"c", "CCCC"}, {"g", "GGGG"}, {"t", "TTTT"}},
       0,
       false,
       {n_run + "AAAAAN" + a_run + "nnnnCCCCCGGGGTTTTT" + n_run, "AAA", ""}},
      // Sites that end on the last byte or start at 0; windows cut by N.
      {"record edges",
       {{"m", "ACGTACGTA"}},
       1,
       true,
       {"ACGTACGTA", "ACGTACGTAACGTACGTA", "ACGTNACGTA", "TACGTACGT", "ACGTACGT"}},
      // 32 bases fill the code word; 33 and more go the general way.
      {"lengths 31 to 34",
       {{"a", std::string(31, 'C') + "G"},
        {"b", std::string(32, 'C') + "G"},
        {"c", "G" + std::string(32, 'C')},
        {"d", std::string(33, 'C') + "T"}},
       1,
       true,
       {std::string(70, 'C') + "G" + std::string(40, 'C') + "T" + std::string(35, 'G')}},
      // One base matches nearly everywhere: many hits against a small table.
      {"single bases",
       {{"x", "A"}, {"y", "C"}, {"z", "G"}},
       1,
       true,
       {"ACGTNacgtACGT\rTTTT", std::string(2000, 'A')}},
      // Shared and empty sequences: every entry reports every site on its own.
      {"shared and empty",
       {{"p", "ACGT"}, {"q", "ACGT"}, {"r", ""}, {"s", ""}, {"t", "acgt"}},
       0,
       true,
       {"", "ACGTACGT", "acgtACGTacgt", "N"}},
      // Many entries, few hits per record: sorted rather than counted.
      {"large table, short records",
       {{"5ss", "CAGGTAAGT"}, {"u12", "GTATCCTTT"}},
       2,
       true,
       {"CAGGTAAGTACTTACCTG", "GGGGGGGGGGG", "", "CAGGTAAGTCAGGTAAGT"}},
      // Patterns with N and lower case next to plain ones, overlapping.
      {"mixed bytes",
       {{"n", "ANNA"}, {"l", "acgT"}, {"p", "NNNN"}, {"b", "ACGTNN"}},
       1,
       true,
       {"ANNANNANNNNNNacgTacgTACGTNNACGTNN", std::string(100, 'N')}},
  };
  for (const Row& row : rows)
    expect_same_sites(ExpandMotifs(row.motifs, row.budget, row.rc, kAlphabet), row.records,
                      row.what);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string fasta_text(const std::vector<std::pair<std::string, std::string>>& records,
                       std::mt19937_64& rng) {
  std::string text;
  for (const auto& [name, seq] : records) {
    text += ">" + name + "\n";
    const std::size_t width = 1 + rng() % 80;
    for (std::size_t at = 0; at < seq.size(); at += width) text += seq.substr(at, width) + "\n";
  }
  return text;
}

std::vector<std::pair<std::string, std::string>> read_records(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> records;
  const std::unique_ptr<InputStream> in = open_input(path);
  std::string name, seq;
  while (has_record(*in)) {
    ReadOneSeqFromFasta(*in, name, seq);
    records.emplace_back(name, seq);
  }
  return records;
}

// The timestamps of console lines, "[Tue Dec 22 07:22:53 2026]", as "[TIME]":
// asctime's day and month names, the day padded with a space, 24-hour time
// (a leap second included). The same pattern as STAMP in tests/testlib.py.
std::string mask_times(const std::string& console) {
  static const std::regex stamp(
      R"(\[(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun) (?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec))"
      R"( (?: [1-9]|[12][0-9]|3[01]) (?:[01][0-9]|2[0-3]):[0-5][0-9]:(?:[0-5][0-9]|60) [0-9]{4}\])");
  return std::regex_replace(console, stamp, "[TIME]");
}

// The whole output file of a run equals one written from findall, entry by
// entry in table order; the console output (timestamps masked) and the search
// summary count the same sites.
TEST(Match, output_equals_per_variant_search) {
  const ScratchDir dir("scan_diff_test");
  const std::string motif_path = dir.file("diff_motifs.fa"), seq_path = dir.file("diff_seqs.fa"),
                    out_path = dir.file("diff_out.txt");
  Generator gen(77);
  for (int budget = -1; budget <= 2; ++budget)
    for (const bool rc : {false, true}) {
      std::vector<std::pair<std::string, std::string>> motif_records;
      for (const auto& [name, seq] : gen.motifs(budget)) motif_records.emplace_back(name, seq);
      write_file(motif_path, fasta_text(motif_records, gen.rng));

      // The motif file as the run reads it, so the reference sees the same table.
      const VariantTable variants = ExpandMotifs(ReadFasta(motif_path), budget, rc, kAlphabet);
      std::vector<std::pair<std::string, std::string>> seq_records;
      const std::vector<std::string> seqs = gen.records(variants, 8);
      for (std::size_t r = 0; r < seqs.size(); ++r)
        seq_records.emplace_back("hg18_chr" + std::to_string(r) + "_100_200_+ x,y", seqs[r]);
      write_file(seq_path, fasta_text(seq_records, gen.rng));
      // The sequence file as the run reads it too: a CR that ends a line is
      // part of the line end.
      seq_records = read_records(seq_path);

      std::string want;
      std::int64_t want_sites = 0, want_sequences = 0;
      std::string want_console = "[TIME] " + std::to_string(ReadFasta(motif_path).size()) +
                                 " motifs loaded from " + motif_path + "\n[TIME] " +
                                 std::to_string(variants.size()) +
                                 " motifs after expanding (mismatch/reverse-complement)\n";
      for (const auto& [name, seq] : seq_records) {
        for (const auto& [id, variant] : variants)
          for (const std::int64_t at : findall(seq, variant)) {
            want += name + "\t" + std::to_string(at) + "\t" + id + "\t" + variant + "\n";
            ++want_sites;
          }
        want_console += "\r[TIME] " + std::to_string(want_sites) + " sites found in " +
                        std::to_string(++want_sequences) + " sequences             ";
      }
      want_console += "\n";

      std::streambuf* const saved = std::cout.rdbuf();
      std::ostringstream console;
      std::cout.rdbuf(console.rdbuf());
      const SearchSummary summary = match(motif_path, seq_path, out_path, budget, rc, kAlphabet);
      std::cout.rdbuf(saved);

      const std::string what = "budget " + std::to_string(budget) + (rc ? ", rc" : ", norc");
      EXPECT_EQ(summary.sites, want_sites) << what;
      EXPECT_EQ(summary.sequences, static_cast<std::int64_t>(seq_records.size())) << what;
      EXPECT_TRUE(read_file(out_path) == want) << what << ": output differs from the reference";
      EXPECT_EQ(mask_times(console.str()), want_console) << what;
    }
}

}  // namespace
