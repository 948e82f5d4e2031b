// The search layer: the engine a SiteSearch picks and its guards, the record
// driver with any route at any thread count, and the packing-kernel switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "scan/gapped/gapped.h"
#include "scan/kernels/kernels.h"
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

// The profile of one run of `route`, and its lines.
template <typename Route>
SiteProfile profile_of(const Route& route, std::size_t motifs, bool rc, std::uint32_t most,
                       const std::string& fasta, int threads, std::size_t chunk,
                       std::string* lines = nullptr) {
  DriveHooks hooks;
  std::string out;
  hooks.write = [&](std::string& line) {
    out += line;
    return true;
  };
  DriveCount count;
  count.profile = make_profile(motifs, rc, most);
  DrivePlan plan{threads, chunk, false, true};
  auto in = open_text(fasta);
  EXPECT_TRUE(drive_records(route, *in, plan, hooks, count));
  if (lines) *lines = out;
  return count.profile;
}

// The profile counted from the lines of comma-free motifs: a variant id's
// fields are the name, v, one group per mismatch and "rc" on the reverse
// strand.
SiteProfile profile_from_lines(const std::string& lines, const MotifTable& motifs, bool rc,
                               std::uint32_t most) {
  SiteProfile profile = make_profile(motifs.size(), rc, most);
  for (std::size_t at = 0, end; at < lines.size(); at = end + 1) {
    end = lines.find('\n', at);
    const std::string line = lines.substr(at, end - at);
    const std::size_t id_at = line.find('\t', line.find('\t') + 1) + 1;
    const std::string id = line.substr(id_at, line.find('\t', id_at) - id_at);
    std::vector<std::string> fields;
    for (std::size_t f = 0, comma;; f = comma + 1) {
      comma = id.find(',', f);
      fields.push_back(id.substr(f, comma == std::string::npos ? comma : comma - f));
      if (comma == std::string::npos) break;
    }
    const bool reverse = fields.back() == "rc" && fields.size() > 2;
    const std::size_t motif =
        static_cast<std::size_t>(std::distance(motifs.begin(), motifs.find(fields[0])));
    const std::uint32_t edits = static_cast<std::uint32_t>(fields.size() - 2 - (reverse ? 1 : 0));
    if (edits > most)
      ADD_FAILURE() << line;
    else
      ++profile_cell(profile, motif, reverse, edits);
  }
  return profile;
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
      {"comma in a name", {{"m,1", "ACGT"}}, kBases, false},
      {"comma in a sequence", {{"m", "AC,GT"}}, kBases, false},
      {"comma names of one gene", {{"BRCA1,sg1", "ACGT"}, {"BRCA1,sg2", "ACGA"}}, kBases, false},
      {"a name and it with a comma", {{"m", "ACGT"}, {"m,1", "ACGA"}}, kBases, true},
      {"an empty name and a comma one", {{"", "ACGT"}, {",x", "ACGA"}}, kBases, true},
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
  EXPECT_EQ(build_site_search({{"m", "ACGT"}, {"m,x", "ACGT"}}, {1, false, kBases, false}).entries,
            26u);
  const std::string why = "; it is built because motif names 'm' and 'm,x' can give the same variant id";
  struct Row {
    const char* what;
    MotifTable motifs;
    int budget;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"beyond kMaxVariants",
       {{"m", "A"}, {"m,x", std::string(40, 'A')}},
       6,
       "cannot expand motifs with mismatch budget 6: the variant table would hold more "
       "than 10000000 entries" + why},
      // 4 * 9,001 entries of 3,000 bases each: some 3 GB measured.
      {"beyond kMaxTableBytes",
       {{"m", std::string(3000, 'A')}, {"m,x", std::string(3000, 'C')}},
       1,
       "cannot expand motifs with mismatch budget 1: the variant table would take more "
       "than 2 GiB (2147483648 bytes)" + why},
  };
  for (const Row& r : rows) {
    try {
      build_site_search(r.motifs, {r.budget, true, kBases, false});
      ADD_FAILURE() << r.what << ": the table was built";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), r.message) << r.what;
    }
  }
  // The same motifs without the pair need no table, and no guard stops them.
  EXPECT_TRUE(std::holds_alternative<MotifRoute>(
      build_site_search({{"m,y", std::string(3000, 'A')}, {"m,x", std::string(3000, 'C')}},
                        {1, true, kBases, false})
          .route));
}

TEST(TableBytes, grows_with_entries_and_their_length) {
  const std::uint64_t short_motif = table_bytes({{"m", "CAGGTAAGT"}}, 2, true);
  EXPECT_GT(short_motif, 0u);
  EXPECT_EQ(table_bytes({{"m", "CAGGTAAGT"}}, 2, false) * 2, short_motif);
  EXPECT_LT(short_motif, table_bytes({{"m", "CAGGTAAGT"}}, 3, true));
  // Past 32 bases the byte automaton takes the patterns, at 16 bytes a base.
  EXPECT_GT(table_bytes({{"m", std::string(33, 'A')}}, 1, false),
            table_bytes({{"m", std::string(32, 'A')}}, 1, false) * 3 / 2);
  EXPECT_EQ(table_bytes({{"m", std::string(3000, 'A')}}, 3, true), kMaxTableBytes + 1);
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
      // The same switch takes the gapped search's count to its portable code.
      EXPECT_STREQ(gapped_kernel_name(), "portable");
    } else {
      EXPECT_EQ(name, pack_kernel_name()) << (r.value ? r.value : "(none)");
    }
  }
  apply_kernel_switch(nullptr);
  set_gapped_kernel(GappedKernel::automatic);
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_STREQ(gapped_kernel_name(), __builtin_cpu_supports("popcnt") ? "popcnt" : "portable");
#endif
}

// Under -d every motif set takes the code route, and what it refuses.
TEST(SiteSearch, codes_take_the_code_route_without_a_table) {
  CodeRules ngg;
  ngg.pam = "ngg";
  const std::vector<MotifTable> accepted = {
      {{"m", "ACGT"}}, {{"m,1", "TATAWAWR"}}, {{"a", "ACGT"}, {"a1", "ACGT"}}, {}, {{"e", ""}}};
  for (const MotifTable& motifs : accepted) {
    const SiteSearch search = build_site_search(motifs, {1, true, kBases, false, false}, CodeRules{});
    EXPECT_TRUE(std::holds_alternative<CodeRoute>(search.route));
  }
  // TATAWAWR at budget 1: 22 a strand; with NGG after ACGT: 13.
  EXPECT_EQ(build_site_search({{"t", "tatawawr"}}, {1, true, kBases, false, false}, CodeRules{}).entries,
            44u);
  EXPECT_EQ(build_site_search({{"g", "ACGT"}}, {1, false, kBases, false, false}, ngg).entries, 13u);
  struct Refused {
    MotifTable motifs;
    std::string pam, message;
  };
  const std::vector<Refused> refused = {
      {{{"box", "TAT-AWAR"}}, "",
       "motif 'box' has '-' at position 4, which is not an IUPAC nucleotide code"},
      {{{"m", "ACGT"}}, "NGX", "PAM 'NGX' has 'X' at position 3, which is not an IUPAC nucleotide code"},
      {{{"a", "ACGT"}, {"a,1", "ACGT"}}, "",
       "motif names 'a' and 'a,1' can give the same variant id under -d: rename one of them"},
  };
  for (const Refused& r : refused) {
    CodeRules rules;
    rules.pam = r.pam;
    try {
      build_site_search(r.motifs, {1, true, kBases, false, false}, rules);
      ADD_FAILURE() << "accepted: " << r.message;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), r.message);
    }
  }
}

// The code route through the driver: the same lines at every thread count.
TEST(Drive, code_route_lines_at_every_thread_count) {
  CodeRules ngg;
  ngg.pam = "NGG";
  const SiteSearch search = build_site_search(
      {{"g", "ACGTACGTAC"}, {"t", "TATAWAWR"}, {"e", ""}}, {2, true, kBases, false, false}, ngg);
  std::string fasta = ">r1\nACGTACGTACAGGTATAAATAGGCCTGTACGTACGT\nTTACGAACGTACTGG\n>r2\n\n>r3\n";
  for (int i = 0; i < 40; ++i) fasta += "CCTTATATATACGTACGTTCGGNNACGT"[i % 28];
  fasta += "\n";
  const std::string one = lines_of(search, fasta, 1, 0);
  EXPECT_NE(one.find("r1\t0\tg,ACGTACGTACNGG\tACGTACGTACAGG\n"), std::string::npos) << one;
  for (const int threads : {2, 4})
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{64}})
      EXPECT_EQ(lines_of(search, fasta, threads, chunk), one) << threads << " " << chunk;
}

// Both routes say of every site its motif, strand and edits as its variant
// id names them, at every thread count: motifs of bases (coded), with N or
// longer than 32 bases (by their bytes), the empty motif, every budget kind.
TEST(Profile, both_routes_count_each_site_as_its_id_names_it) {
  std::mt19937_64 rng(21);
  const auto below = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  for (int round = 0; round < 60; ++round) {
    MotifTable motifs;
    const std::size_t count = 1 + below(4);
    while (motifs.size() < count) {
      std::string seq;
      const std::size_t length = below(8) == 0 ? 33 + below(4) : below(7);
      for (std::size_t i = 0; i < length; ++i) seq += "ACGTACGTN"[below(round % 2 ? 9 : 8)];
      // Names whose order as names differs from their order as ids.
      motifs["m" + std::string(1, "!-a"[below(3)]) + std::to_string(below(50))] = seq;
    }
    motifs["m"] = motifs.begin()->second;
    // Long motifs at a small budget: their tables grow fast.
    const bool long_motif = std::any_of(motifs.begin(), motifs.end(),
                                        [](const auto& m) { return m.second.size() > 32; });
    const int budget = static_cast<int>(below(long_motif ? 3 : 5)) - 1;
    const bool rc = below(2) == 1;
    std::string fasta;
    for (int r = 0; r < 3; ++r) {
      fasta += ">r" + std::to_string(r) + "\n";
      const std::size_t length = below(120);
      for (std::size_t i = 0; i < length; ++i) fasta += "ACGTACGTACGTN"[below(13)];
      fasta += "\n";
    }
    const SiteSearch search = build_site_search(motifs, {budget, rc, kBases, false, true});
    const std::uint32_t most = search.most_edits;
    VariantOrigins origins;
    const VariantTable variants = ExpandMotifs(motifs, budget, rc, kBases, origins);
    const TableRoute table = make_table_route(variants, &origins);
    const MotifRoute& free = std::get<MotifRoute>(search.route);
    std::string lines;
    const SiteProfile want = profile_of(free, motifs.size(), rc, most, fasta, 1, 0, &lines);
    EXPECT_EQ(want.counts, profile_from_lines(lines, motifs, rc, most).counts) << round;
    for (const int threads : {1, 3})
      for (const std::size_t chunk : {std::size_t{5}, std::size_t{64}}) {
        EXPECT_EQ(profile_of(free, motifs.size(), rc, most, fasta, threads, chunk).counts,
                  want.counts)
            << round << " free, " << threads << " threads, " << chunk;
        EXPECT_EQ(profile_of(table, motifs.size(), rc, most, fasta, threads, chunk).counts,
                  want.counts)
            << round << " table, " << threads << " threads, " << chunk;
      }
  }
}

// Through drive: rows for the strands searched, counts 0 .. e, where e is
// the budget capped at the longest motif, 1 for a negative budget.
TEST(Profile, drive_makes_one_row_per_motif_and_strand_searched) {
  struct Row {
    int budget;
    bool rc;
    std::uint32_t most;
    std::vector<std::int64_t> counts;  // b+ 0..most, (b-), m+, (m-)
  };
  // r's windows ACG CGT GTA TAC ACC differ from b = ACG in 0 3 3 3 1
  // positions and from m = AGT in 2 1 3 3 2; from their reverse complements
  // CGT and ACT in 3 0 3 3 3 and 1 2 3 3 1.
  const std::string fasta = ">r\nACGTACC\n";
  const Row rows[] = {
      {0, false, 0, {1, 0}},
      {0, true, 0, {1, 1, 0, 0}},
      {1, false, 1, {1, 1, 0, 1}},
      {-1, true, 1, {1, 1, 1, 0, 0, 1, 0, 2}},
      {7, false, 3, {1, 1, 0, 3, 0, 1, 2, 2}},
  };
  for (const Row& row : rows) {
    const MotifTable motifs = {{"b", "ACG"}, {"m", "AGT"}};
    const SiteSearch search = build_site_search(motifs, {row.budget, row.rc, kBases, false, true});
    EXPECT_EQ(search.most_edits, row.most) << row.budget;
    DriveHooks hooks;
    hooks.write = [](std::string&) { return true; };
    DriveCount count;
    auto in = open_text(fasta);
    EXPECT_TRUE(drive(search, *in, {}, hooks, count));
    EXPECT_EQ(count.profile.strands, row.rc ? 2u : 1u);
    EXPECT_EQ(count.profile.counts, row.counts) << row.budget << (row.rc ? " rc" : " norc");
  }
}

// Where ids of two motifs coincide, the site counts for the motif that wrote
// the entry last, on the strand of that entry.
TEST(Profile, a_coinciding_id_counts_for_the_motif_that_wrote_it) {
  const MotifTable motifs = {{"m", "A"}, {"m,A", "rc"}};
  const SiteSearch search = build_site_search(motifs, {0, true, kBases, false, true});
  ASSERT_TRUE(std::holds_alternative<TableRoute>(search.route));
  DriveHooks hooks;
  std::string out;
  hooks.write = [&](std::string& line) {
    out += line;
    return true;
  };
  DriveCount count;
  auto in = open_text(">r\nATrcgy\n");
  EXPECT_TRUE(drive(search, *in, {}, hooks, count));
  // "m,A,rc" is the reverse entry of m (T), not the forward one of "m,A".
  EXPECT_EQ(out, "r\t0\tm,A\tA\nr\t1\tm,A,rc\tT\nr\t4\tm,A,rc,rc\tgy\n");
  EXPECT_EQ(count.profile.counts, (std::vector<std::int64_t>{1, 1, 0, 1}));
}

namespace {

// The lines of a run without gaps that a run with gaps also writes, under the
// same id: every one.
bool holds_every_line(const std::string& with, const std::string& without) {
  for (std::size_t at = 0, end; at < without.size(); at = end + 1) {
    end = without.find('\n', at);
    if (with.find(without.substr(at, end - at + 1)) == std::string::npos) return false;
  }
  return true;
}

// With gaps every motif set takes the gapped route, with or without -d; the
// count is that of the substitution variants, and what it refuses.
TEST(SiteSearch, gaps_take_the_gapped_route_and_count_the_substitutions) {
  CodeRules ngg;
  ngg.pam = "ngg";
  const std::vector<MotifTable> accepted = {
      {{"m", "ACGT"}}, {{"a", "ACGT"}, {"a1", "ACGTN"}}, {}, {{"e", ""}}};
  for (const MotifTable& motifs : accepted)
    for (const int gaps : {1, 4}) {
      const SearchSettings plain{2, true, kBases, false, false, 0};
      SearchSettings gapped = plain;
      gapped.gaps = gaps;
      const SiteSearch without = build_site_search(motifs, plain);
      const SiteSearch with = build_site_search(motifs, gapped);
      EXPECT_TRUE(std::holds_alternative<GappedRoute>(with.route));
      EXPECT_EQ(with.entries, without.entries);
      EXPECT_EQ(with.most_edits, without.most_edits);
      const SiteSearch codes = build_site_search(motifs, gapped, ngg);
      EXPECT_TRUE(std::holds_alternative<GappedRoute>(codes.route));
      EXPECT_EQ(codes.entries, build_site_search(motifs, plain, ngg).entries);
    }
  struct Refused {
    MotifTable motifs;
    bool codes, seeded;
    std::string message;
  };
  const std::vector<Refused> refused = {
      {{{"a", "ACGT"}, {"a,1", "ACGT"}}, false, false,
       "motif names 'a' and 'a,1' can give the same variant id with gaps: rename one of them"},
      {{{"a", "ACGT"}, {"a,1", "ACGT"}}, true, false,
       "motif names 'a' and 'a,1' can give the same variant id with gaps: rename one of them"},
      {{{"box", "TAT-AWAR"}}, true, false,
       "motif 'box' has '-' at position 4, which is not an IUPAC nucleotide code"},
  };
  for (const Refused& r : refused) {
    CodeRules rules = ngg;
    rules.seeded = r.seeded;
    try {
      build_site_search(r.motifs, {1, true, kBases, false, false, 1},
                        r.codes ? std::optional<CodeRules>(rules) : std::nullopt);
      ADD_FAILURE() << "accepted: " << r.message;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), r.message);
    }
  }
}

// The gapped route through the driver: the same lines at every thread count
// and chunk size, every line of the run without gaps among them, a known
// bulge of each kind, and the empty motif's sites as without gaps.
TEST(Drive, gapped_route_lines_at_every_thread_count) {
  CodeRules ngg;
  ngg.pam = "NGG";
  // g with an extra T beside its T4 (named after position 3, the label that
  // sorts first), then with its G7 missing; then t.
  std::string fasta = ">r1\nACGTTACGTAC\nAGGACGTACTACAGG\n>r2\n\n>r3\nTATAAATAGGCC";
  for (int i = 0; i < 60; ++i) fasta += "CCTTATATATACGTACGTTCGGNNACGTA"[i % 29];
  fasta += "\n";
  const MotifTable motifs = {{"g", "ACGTACGTAC"}, {"t", "TATAWAWR"}, {"e", ""}};
  for (const bool codes : {false, true}) {
    const SearchSettings plain{2, true, kBases, false, false, 0};
    SearchSettings gapped = plain;
    gapped.gaps = 2;
    const std::optional<CodeRules> rules = codes ? std::optional<CodeRules>(ngg) : std::nullopt;
    const SiteSearch search = build_site_search(motifs, gapped, rules);
    const std::string one = lines_of(search, fasta, 1, 0);
    const std::string without = lines_of(build_site_search(motifs, plain, rules), fasta, 1, 0);
    EXPECT_TRUE(holds_every_line(one, without)) << codes << "\n" << one << "\n" << without;
    const std::string bulges[] = {
        "r1\t0\tg,ACGTTACGTACNGG,-3T\tACGTTACGTACAGG\n",
        "r1\t14\tg,ACGTACTACNGG,G7-\tACGTACTACAGG\n",
    };
    const std::string empty = "r2\t0\te,\t\n";
    if (codes)
      for (const std::string& bulge : bulges) EXPECT_NE(one.find(bulge), std::string::npos) << one;
    else
      EXPECT_NE(one.find(empty), std::string::npos) << one;
    for (const int threads : {2, 4})
      for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{64}})
        EXPECT_EQ(lines_of(search, fasta, threads, chunk), one) << threads << " " << chunk;
  }
}

// The gapped route says of each site its motif, strand and edits as its id
// names them, a gap as one edit, at every thread count.
TEST(Profile, the_gapped_route_counts_a_gap_as_one_edit) {
  std::mt19937_64 rng(23);
  const auto below = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  for (int round = 0; round < 40; ++round) {
    MotifTable motifs;
    const std::size_t count = 1 + below(3);
    while (motifs.size() < count) {
      std::string seq;
      const std::size_t length = below(9);
      for (std::size_t i = 0; i < length; ++i) seq += "ACGT"[below(4)];
      motifs["m" + std::string(1, "!-a"[below(3)]) + std::to_string(below(50))] = seq;
    }
    const int budget = static_cast<int>(below(4));
    const bool rc = below(2) == 1;
    std::string fasta;
    for (int r = 0; r < 3; ++r) {
      fasta += ">r" + std::to_string(r) + "\n";
      const std::size_t length = below(100);
      for (std::size_t i = 0; i < length; ++i) fasta += "ACGTACGTACGTN"[below(13)];
      fasta += "\n";
    }
    const SiteSearch search = build_site_search(
        motifs, {budget, rc, kBases, false, true, 1 + static_cast<int>(below(3))});
    const GappedRoute& route = std::get<GappedRoute>(search.route);
    const std::uint32_t most = search.most_edits;
    std::string lines;
    const SiteProfile want = profile_of(route, motifs.size(), rc, most, fasta, 1, 0, &lines);
    EXPECT_EQ(want.counts, profile_from_lines(lines, motifs, rc, most).counts) << round;
    for (const int threads : {1, 3})
      for (const std::size_t chunk : {std::size_t{5}, std::size_t{64}})
        EXPECT_EQ(profile_of(route, motifs.size(), rc, most, fasta, threads, chunk).counts,
                  want.counts)
            << round << " " << threads << " threads, " << chunk;
  }
}

}  // namespace
