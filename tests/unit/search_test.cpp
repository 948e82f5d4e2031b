// The search layer: the engine a SiteSearch picks and its guards, the record
// driver with any route at any thread count, and the packing-kernel switch.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "scan/pack_kernel.h"
#include "search/site_search.h"

namespace {

const Alphabet kBases{'A', 'C', 'G', 'T'};

// Every line of a run of `search` over `fasta` with `threads` workers and
// chunks of `chunk` bytes.
std::string lines_of(const SiteSearch& search, const std::string& fasta, int threads,
                     std::size_t chunk, DriveCount* count = nullptr) {
  std::string out;
  DriveHooks hooks;
  hooks.write = [&](std::string& line) {
    out += line;
    return true;
  };
  DriveCount seen;
  auto in = open_text(fasta);
  EXPECT_TRUE(drive(search, *in, {threads, chunk, false}, hooks, seen));
  if (count) *count = seen;
  return out;
}

}  // namespace

TEST(SiteSearch, picks_the_engine_by_commas_and_alphabet) {
  struct Row {
    const char* what;
    MotifTable motifs;
    Alphabet alphabet;
    bool table;
  };
  const std::vector<Row> rows = {
      {"plain motifs", {{"m", "ACGT"}}, kBases, false},
      {"no motif", {}, kBases, false},
      {"comma in a name", {{"m,1", "ACGT"}}, kBases, true},
      {"comma in a sequence", {{"m", "AC,GT"}}, kBases, true},
      {"another alphabet", {{"m", "ACGT"}}, {'A', 'C', 'G', 'N', 'T'}, true},
  };
  for (const Row& r : rows) {
    const SiteSearch search = build_site_search(r.motifs, {1, true, r.alphabet, false});
    EXPECT_EQ(std::holds_alternative<TableRoute>(search.route), r.table) << r.what;
  }
}

TEST(SiteSearch, counts_the_table_it_would_build_and_guards_it) {
  // ACGT at budget 1: 1 + 4 * 3 variants a strand.
  EXPECT_EQ(build_site_search({{"m", "ACGT"}}, {1, true, kBases, false}).entries, 26u);
  EXPECT_EQ(build_site_search({{"m,x", "ACGT"}}, {1, false, kBases, false}).entries, 13u);
  const MotifTable wide{{"m,x", std::string(40, 'A')}};
  try {
    build_site_search(wide, {6, true, kBases, false});
    ADD_FAILURE() << "a table beyond kMaxVariants was built";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot expand motifs with mismatch budget 6: the variant table would hold more "
              "than 10000000 entries");
  }
}

// Both engines give the same lines, whatever the thread count and the chunk
// size; the table-free one is the run without a comma.
TEST(Drive, every_thread_count_gives_the_lines_of_one) {
  const std::string fasta =
      ">r1 first\nACGTACGTTTACGAACGT\nACGTNNACGT\n>r2\n\n>r3\nTTTTACGA\nCGTACG\n";
  const SiteSearch motif =
      build_site_search({{"m", "ACGT"}, {"n", "GTT"}}, {1, true, kBases, false});
  const SiteSearch table =
      build_site_search({{"m", "ACGT"}, {"n", "GTT"}}, {1, true, {'A', 'C', 'G', 'N', 'T'}, false});
  DriveCount count;
  const std::string want = lines_of(motif, fasta, 1, 0, &count);
  EXPECT_EQ(count.sequences, 3);
  EXPECT_GT(count.sites, 0);
  EXPECT_EQ(want.rfind("r1 first\t10\tm,ACGA,T4A\tACGA\n", 0), 0u) << want;
  for (const int threads : {1, 2, 3})
    for (const std::size_t chunk : {1, 2, 5, 64}) {
      EXPECT_EQ(lines_of(motif, fasta, threads, chunk), want) << threads << " threads, " << chunk;
      // The wider alphabet adds N variants, found by the built table alone.
      const std::string t = lines_of(table, fasta, threads, chunk);
      std::string without_n;
      for (std::size_t at = 0, end; at < t.size(); at = end + 1) {
        end = t.find('\n', at);
        const std::string line = t.substr(at, end - at + 1);
        if (line.find('N', line.find('\t', line.find('\t') + 1)) == std::string::npos)
          without_n += line;
      }
      EXPECT_EQ(without_n, want) << threads << " threads, " << chunk << " bytes, table";
    }
}

TEST(Drive, a_false_write_stops_the_run_and_the_hooks_see_each_record) {
  const SiteSearch search = build_site_search({{"m", "A"}}, {0, false, kBases, false});
  for (const int threads : {1, 2}) {
    std::vector<std::int64_t> done;
    int written = 0;
    DriveHooks hooks;
    hooks.write = [&](std::string&) { return ++written < 3; };
    hooks.record_done = [&](std::int64_t sites, std::int64_t) { done.push_back(sites); };
    DriveCount count;
    auto in = open_text(">a\nAA\n>b\nAA\n>c\nAA\n");
    EXPECT_FALSE(drive(search, *in, {threads, 4, false}, hooks, count)) << threads;
    EXPECT_EQ(written, 3) << threads;
    EXPECT_EQ(done, std::vector<std::int64_t>{2}) << threads;
    EXPECT_EQ(count.sequences, 2) << threads;
    EXPECT_EQ(count.sites, 2) << threads;
  }
}

TEST(Drive, folds_case_where_the_settings_ask) {
  const SiteSearch plain = build_site_search({{"m", "AC"}}, {0, false, kBases, false});
  const SiteSearch folded = build_site_search({{"m", "AC"}}, {0, false, kBases, true});
  for (const int threads : {1, 2}) {
    EXPECT_EQ(lines_of(plain, ">r\nacAC\n", threads, 3), "r\t2\tm,AC\tAC\n");
    EXPECT_EQ(lines_of(folded, ">r\nacAC\n", threads, 3), "r\t0\tm,AC\tAC\nr\t2\tm,AC\tAC\n");
  }
}

// The switch reaches the packing code: with the portable kernel a byte that
// is no base gets the code of the byte table, where the vector kernel would
// give it the stand-in.
TEST(KernelSwitch, portable_forces_the_portable_packing) {
  struct Row {
    const char* value;
    bool portable;
  };
  const std::vector<Row> rows = {
      {"portable", true}, {"automatic", false}, {"avx2", false}, {"", false}, {nullptr, false}};
  std::array<std::uint8_t, 256> codes{};
  for (auto& c : codes) c = 1;
  codes['A'] = 0;
  codes['G'] = 2;
  codes['T'] = 3;
  const std::string text(64, 'N');
  for (const Row& r : rows) {
    const std::string name = apply_kernel_switch(r.value);
    std::vector<std::uint8_t> out(text.size() / 4);
    pack_bases(reinterpret_cast<const unsigned char*>(text.data()), text.size(), codes, 3,
               out.data());
    if (r.portable) {
      EXPECT_EQ(name, "portable");
      for (const std::uint8_t b : out) ASSERT_EQ(b, 0x55) << "N packed by another kernel";
    } else {
      EXPECT_EQ(name, pack_kernel_name()) << (r.value ? r.value : "(none)");
    }
  }
  apply_kernel_switch(nullptr);
}
