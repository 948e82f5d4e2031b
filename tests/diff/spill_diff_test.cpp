// Sites held within a bound and spilled to a temporary file against the
// plain model of the run (tests/models/site_model.h), each record whole: the runs of SpillFile
// merge to one sort of all sites, and the driver's lines and summary counts are the same whatever
// the bound, at one thread and at N with chunks small enough that long records split, on every
// route: the built table and the table-free search as keys (empty motifs included), the table-free
// search of other motifs, the code search (-d) and the gapped search as labelled sites. No file is
// left in TMPDIR.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "io/input.h"
#include "motif/motif.h"
#include "search/site_search.h"
#include "search/spill.h"
#include "tests/models/site_model.h"
#include "tests/scratch_dir.h"

namespace {

// TMPDIR points into a scratch directory for the test's length.
class SpillDiff : public testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    had_tmpdir_ = old != nullptr;
    if (had_tmpdir_) old_tmpdir_ = old;
    setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (had_tmpdir_)
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  bool tmpdir_empty() const { return std::filesystem::is_empty(dir_.path()); }

  ScratchDir dir_{"spill_diff"};
  bool had_tmpdir_ = false;
  std::string old_tmpdir_;
};

// Keys added in batches of random sizes under bounds from one key up, with
// many equal highs and repeated keys, for several records in a row, some
// stopped part way: what drain gives is the sorted keys of the record.
TEST_F(SpillDiff, runs_merge_to_one_sort) {
  std::mt19937_64 rng(22);
  for (const std::size_t bound_keys : {1, 2, 3, 7, 64, 1000, 100000}) {
    SpillFile spill(bound_keys * sizeof(SiteKey));
    for (int record = 0; record < 6; ++record) {
      const std::size_t n = rng() % 3000;
      std::vector<SiteKey> all;
      for (std::size_t i = 0; i < n; ++i) all.push_back({rng() % 5, rng() % 700});
      std::vector<SiteKey> keys;
      for (std::size_t at = 0; at < n;) {
        const std::size_t take = std::min<std::size_t>(n - at, rng() % 50);
        spill.add(keys, all.data() + at, all.data() + at + take);
        ASSERT_LT(keys.size(), std::max<std::size_t>(bound_keys, 1));
        at += take;
      }
      std::sort(keys.begin(), keys.end());
      std::sort(all.begin(), all.end());
      std::vector<SiteKey> got;
      const bool stop = record == 3;
      const std::size_t most = stop ? n / 2 : n;
      const bool finished =
          spill.drain(keys.data(), keys.data() + keys.size(), [&](const SiteKey& key) {
            if (got.size() == most) return false;
            got.push_back(key);
            return true;
          });
      EXPECT_EQ(spill.runs(), 0u);
      EXPECT_EQ(finished, !stop || most == n);
      all.resize(most);
      EXPECT_EQ(got, all) << "bound " << bound_keys << ", record " << record;
    }
  }
  EXPECT_TRUE(tmpdir_empty());
}

// Grouped by high through the hash table (few highs and many, which grow
// it) or sorted in place (a small bound): the order of std::sort.
TEST_F(SpillDiff, sort_keys_orders_as_one_sort) {
  std::mt19937_64 rng(23);
  for (const std::uint64_t highs :
       {std::uint64_t{1}, std::uint64_t{5}, std::uint64_t{3000}, std::uint64_t{1} << 30})
    for (const std::size_t n : {0u, 255u, 256u, 5000u, 40000u})
      for (const std::size_t bound : {std::size_t{16}, kDefaultSiteBytes}) {
        std::vector<SiteKey> keys;
        for (std::size_t i = 0; i < n; ++i)
          keys.push_back({rng() % highs, rng() % 4 == 0 ? rng() % 100 : i});
        std::vector<SiteKey> want = keys;
        std::sort(want.begin(), want.end());
        sort_keys(keys, bound);
        EXPECT_EQ(keys, want) << highs << " highs, " << n << " keys, bound " << bound;
      }
}

// The routes, by the motifs and settings that choose them.
enum class Route {
  keyed,     // table-free, bases only up to 20 long (an empty one at times): keys
  table,     // names "m" and "m,2" build the table (an empty motif at times): keys
  labelled,  // table-free, with other bytes, longer motifs or an empty one: labelled
  codes,     // -d, IUPAC codes, at times with a PAM: labelled
  gapped,    // -g 1, at times with -d or an empty motif: labelled
};

const char* route_name(Route route) {
  static const char* const names[] = {"keyed", "table", "labelled", "codes", "gapped"};
  return names[static_cast<int>(route)];
}

MotifTable motifs(std::mt19937_64& rng, Route route, int budget) {
  MotifTable table;
  const std::size_t longest = budget <= 0 ? 20 : budget == 1 ? 12 : 6;
  const bool odd = route == Route::labelled;
  const bool codes = route == Route::codes;
  for (std::size_t k = (route == Route::table ? 2 : 1) + rng() % 3; k > 0; --k) {
    std::string seq;
    const bool empty = route != Route::codes && rng() % (odd || route == Route::table ? 4 : 8) == 0;
    const std::size_t length = empty ? 0 : 1 + rng() % longest;
    for (std::size_t i = 0; i < length; ++i)
      seq += odd && rng() % 5 == 0     ? "NacgR"[rng() % 5]
             : codes && rng() % 4 == 0 ? "RYSWKMBDHVN"[rng() % 11]
                                       : "ACGT"[rng() % 4];
    // "m" beside "m,1": two names whose ids may coincide build the table.
    table[route == Route::table && k == 1
              ? "m"
              : (route == Route::table ? "m," : "m") + std::to_string(k)] = seq;
  }
  if (odd) table["n"] = "ACNG";  // one motif at least that no key holds
  if (odd && budget <= 0) table["long"] = std::string(25, 'A') + "CGT";
  return table;
}

// The search of one round: the route, the budget and strands, with the
// summary counted or not.
SiteSearch search_of(const MotifTable& table, Route route, int budget, bool rc, bool profile,
                     std::mt19937_64& rng) {
  SearchSettings settings{budget, rc, Alphabet{'A', 'C', 'G', 'T'}, false, profile};
  std::optional<CodeRules> codes;
  if (route == Route::codes || (route == Route::gapped && rng() % 2 == 0)) {
    codes = CodeRules{};
    if (rng() % 2 == 0) codes->pam = "NGG";
  }
  if (route == Route::gapped) {
    settings.gaps = 1;
    settings.budget = std::max(budget, 1);
  }
  return build_site_search(table, settings, codes);
}

std::string fasta(std::mt19937_64& rng, const MotifTable& table) {
  std::vector<std::string> seqs;
  for (const auto& entry : table) seqs.push_back(entry.second);
  std::string text;
  for (int r = 1 + static_cast<int>(rng() % 5); r > 0; --r) {
    text += ">rec" + std::to_string(r) + "\n";
    const std::size_t length = rng() % 6 == 0   ? 0
                               : rng() % 4 == 0 ? rng() % 20
                                                : 100 + rng() % 1200;
    std::string seq;
    while (seq.size() < length) {
      if (rng() % 5 == 0)
        seq += seqs[rng() % seqs.size()];
      else
        seq += rng() % 30 ? "ACGT"[rng() % 4] : 'N';
    }
    for (std::size_t at = 0; at < seq.size(); at += 61) text += seq.substr(at, 61) + "\n";
  }
  return text;
}

// The lines of a run, and its sites and summary counts.
struct Outcome {
  std::string lines;
  std::int64_t sites = 0;
  std::vector<std::int64_t> counts;
};

// With `block` bytes read at a time (0: the default), a record reaches one
// thread in many pieces.
Outcome run_of(const SiteSearch& search, const std::string& text, const DrivePlan& plan,
               std::size_t block = 0) {
  Outcome run;
  DriveHooks hooks;
  hooks.write = [&](std::string& line) {
    run.lines += line;
    return true;
  };
  DriveCount count;
  set_input_block_bytes(block);
  std::unique_ptr<InputStream> in = open_text(text);
  set_input_block_bytes(0);
  EXPECT_TRUE(drive(search, *in, plan, hooks, count));
  run.sites = count.sites;
  run.counts = count.profile.counts;
  return run;
}

std::string lines_of(const SiteSearch& search, const std::string& text, const DrivePlan& plan,
                     std::int64_t& sites) {
  const Outcome run = run_of(search, text, plan);
  sites = run.sites;
  return run.lines;
}

TEST_F(SpillDiff, spilled_sites_give_the_lines_of_the_routes_own) {
  std::mt19937_64 rng(2212);
  for (int round = 0; round < 60; ++round) {
    const Route route = static_cast<Route>(round % 5);
    const int budget = (round / 5) % 4 - 1;  // -1 .. 2
    const bool rc = round % 2 == 0;
    const bool profile = (round / 20) % 2 == 1;
    const MotifTable table = motifs(rng, route, budget);
    SiteSearch search;
    try {
      search = search_of(table, route, budget, rc, profile, rng);
    } catch (const std::exception&) {
      continue;  // names -d or gaps refuse
    }
    // The route the round is for.
    const std::size_t engine[] = {1, 0, 1, 2, 3};  // in SiteSearch::route
    ASSERT_EQ(search.route.index(), engine[static_cast<int>(route)]) << "round " << round;
    if (route == Route::keyed || route == Route::labelled) {
      ASSERT_EQ(std::get<MotifRoute>(search.route).keyed(), route == Route::keyed)
          << "round " << round;
    }
    const std::string text = fasta(rng, table);
    const ModelRun model = model_run(search, text);
    const Outcome want{model.lines, model.sites, model.profile.counts};
    // One thread reads blocks of 7 bytes or the default; N threads take
    // chunks of 1, 40 or the default bytes.
    for (const int threads : {1, 3})
      for (const std::size_t cut :
           {std::size_t{1}, std::size_t{7}, std::size_t{40}, std::size_t{0}})
        for (const std::size_t bound : {std::size_t{1}, std::size_t{16}, std::size_t{100},
                                        std::size_t{4096}, kDefaultSiteBytes}) {
          if (threads == 1 ? cut != 7 && cut != 0 : cut == 7) continue;
          DrivePlan plan;
          plan.threads = threads;
          plan.chunk_bytes = threads > 1 ? cut : 0;
          plan.site_bytes = bound;
          const Outcome got = run_of(search, text, plan, threads == 1 ? cut : 0);
          const std::string where = std::string("round ") + std::to_string(round) + " (" +
                                    route_name(route) + "), " + std::to_string(threads) +
                                    " threads, cut " + std::to_string(cut) + ", bound " +
                                    std::to_string(bound);
          EXPECT_EQ(got.lines, want.lines) << where;
          EXPECT_EQ(got.sites, want.sites) << where;
          EXPECT_EQ(got.counts, want.counts) << where;
        }
  }
  EXPECT_TRUE(tmpdir_empty());
}

// Many sites in one record: every window of a 6-mer at budget 6, both
// strands, so that the runs are many and long.
TEST_F(SpillDiff, a_record_of_dense_sites_spills_many_runs) {
  const SiteSearch search =
      build_site_search({{"m", "ACGTTG"}}, {6, true, Alphabet{'A', 'C', 'G', 'T'}, false});
  std::mt19937_64 rng(9);
  std::string seq;
  for (int i = 0; i < 50000; ++i) seq += "ACGT"[rng() % 4];
  const std::string text = ">dense\n" + seq + "\n>short\nACGTTGA\n";
  const ModelRun model = model_run(search, text);
  const std::int64_t want_sites = model.sites;
  const std::string& want = model.lines;
  ASSERT_EQ(want_sites, 2 * (50000 - 5) + 2 * 2);
  for (const int threads : {1, 4})
    for (const std::size_t bound : {std::size_t{16 * 1000}, kDefaultSiteBytes}) {
      DrivePlan plan;
      plan.threads = threads;
      plan.chunk_bytes = 3000;
      plan.site_bytes = bound;
      std::int64_t sites = 0;
      EXPECT_EQ(lines_of(search, text, plan, sites), want)
          << threads << " threads, bound " << bound;
      EXPECT_EQ(sites, want_sites);
    }
  EXPECT_TRUE(tmpdir_empty());
}

// A writer that stops part way through a spilled record ends the run, and
// the next run with the same bound starts afresh.
TEST_F(SpillDiff, a_writer_that_stops_in_a_spilled_record_ends_the_run) {
  const SiteSearch search =
      build_site_search({{"m", "ACG"}}, {1, true, Alphabet{'A', 'C', 'G', 'T'}, false});
  std::string seq;
  for (int i = 0; i < 2000; ++i) seq += "ACGT"[(i * 7) % 4];
  const std::string text = ">a\n" + seq + "\n>b\n" + seq + "\n";
  for (const int threads : {1, 3}) {
    DrivePlan plan;
    plan.threads = threads;
    plan.chunk_bytes = 100;
    plan.site_bytes = 160;
    int written = 0;
    DriveHooks hooks;
    hooks.write = [&](std::string&) { return ++written < 50; };
    DriveCount count;
    std::unique_ptr<InputStream> in = open_text(text);
    EXPECT_FALSE(drive(search, *in, plan, hooks, count));
    EXPECT_EQ(written, 50);
    EXPECT_EQ(count.sites, 0);
  }
  EXPECT_TRUE(tmpdir_empty());
}

// TMPDIR that cannot hold a file: the run fails with SpillError, naming it.
TEST_F(SpillDiff, a_temporary_directory_that_cannot_be_used_is_a_spill_error) {
  const std::string missing = (dir_.path() / "missing").string();
  setenv("TMPDIR", missing.c_str(), 1);
  const SiteSearch search =
      build_site_search({{"m", "ACG"}}, {1, true, Alphabet{'A', 'C', 'G', 'T'}, false});
  const std::string text = ">a\n" + std::string(500, 'A') + "ACGACGACG\n";
  for (const int threads : {1, 3}) {
    DrivePlan plan;
    plan.threads = threads;
    plan.chunk_bytes = 50;
    plan.site_bytes = 16;
    DriveHooks hooks;
    hooks.write = [](std::string&) { return true; };
    DriveCount count;
    std::unique_ptr<InputStream> in = open_text(text);
    try {
      drive(search, *in, plan, hooks, count);
      ADD_FAILURE() << "no error at " << threads << " threads";
    } catch (const SpillError& e) {
      EXPECT_EQ(e.step(), IoStep::create);
      EXPECT_EQ(e.path(), missing);
    }
  }
}

}  // namespace
