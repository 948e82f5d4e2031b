// Occurrence finder, timestamps and console lines.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/console.h"
#include "app/regions.h"
#include "app/report.h"
#include "app/search.h"
#include "app/switches.h"
#include "scan/table/table.h"

namespace {

using Offsets = std::vector<std::int64_t>;

TEST(Findall, every_offset_ascending_overlaps_included) {
  struct Row {
    const char* what;
    std::string seq, pattern;
    Offsets want;
  };
  const Row rows[] = {
      {"overlapping", "AAAA", "AA", {0, 1, 2}},
      {"first and last offset", "ACGTAC", "AC", {0, 4}},
      {"whole sequence", "ACGT", "ACGT", {0}},
      {"empty pattern", "ACG", "", {0, 1, 2, 3}},
      {"empty pattern, empty sequence", "", "", {0}},
      {"empty sequence", "", "A", {}},
      {"pattern longer than sequence", "AC", "ACG", {}},
      {"N is no wildcard in the pattern", "ACGT", "ANGT", {}},
      {"N is no wildcard in the sequence", "ANGT", "ACGT", {}},
      {"N matches N", "ANGTANGT", "ANGT", {0, 4}},
      {"case-sensitive", "acgtACGT", "ACGT", {4}},
      {"no upper-case match in lower case", "acgt", "ACGT", {}},
      {"periodic", "ACACACA", "ACA", {0, 2, 4}},
      {"CR and NUL bytes", std::string("A\r\0A\r\0", 6), std::string("\r\0", 2), {1, 4}},
  };
  for (const Row& r : rows) EXPECT_EQ(findall(r.seq, r.pattern), r.want) << r.what;
}

// Sets TZ for the lifetime of the object and restores it afterwards.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> old_;
};

const char kTimestamp[] =
    "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
    "( [1-9]|[12][0-9]|3[01]) ([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9] [0-9]{4}";

std::string local_asctime_form(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &tm);
  return text;
}

TEST(CurrentTime, asctime_form_of_local_time) {
  std::vector<const char*> zones = {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "<+0530>-5:30",
                                    "<+1345>-13:45", "<-11>11"};
  if (std::filesystem::exists("/usr/share/zoneinfo/America/New_York"))
    zones.push_back("America/New_York");
  const std::regex form(kTimestamp);
  for (const char* zone : zones) {
    ScopedTz tz(zone);
    // The text must be the local time of some second of the call; the clock
    // cannot be set, so the second before and after bracket it.
    const std::time_t before = std::time(nullptr);
    const std::string got = current_time();
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(got.size(), 24u) << zone << ": [" << got << "]";
    EXPECT_TRUE(std::regex_match(got, form)) << zone << ": [" << got << "]";
    bool seen = false;
    for (std::time_t t = before; t <= after && !seen; ++t) seen = got == local_asctime_form(t);
    EXPECT_TRUE(seen) << zone << ": [" << got << "] is not local time";
  }
}

TEST(CurrentTime, form_admits_only_the_asctime_layout) {
  const std::regex form(kTimestamp);
  for (const char* ok : {"Tue Dec  1 06:04:42 2026", "Sat Jan 31 23:59:59 1999"})
    EXPECT_TRUE(std::regex_match(std::string(ok), form)) << ok;
  for (const char* bad : {"Tue Dec 1 06:04:42 2026", "Tue Dec 01 06:04:42 2026",
                          "Tue Dec  1 6:04:42 2026", "Tue Dec  1 06:04:42 2026\n"})
    EXPECT_FALSE(std::regex_match(std::string(bad), form)) << bad;
}

TEST(Console, log_and_progress_lines) {
  const std::string ts(kTimestamp);
  testing::internal::CaptureStdout();
  log_line("2 motifs loaded from m.fa");
  EXPECT_TRUE(std::regex_match(testing::internal::GetCapturedStdout(),
                               std::regex("\\[" + ts + "\\] 2 motifs loaded from m\\.fa\n")));

  testing::internal::CaptureStdout();
  progress_line(5, 2);
  progress_line(5000000000, 3000000000);
  std::cout << std::flush;
  EXPECT_TRUE(
      std::regex_match(testing::internal::GetCapturedStdout(),
                       std::regex("\r\\[" + ts + "\\] 5 sites found in 2 sequences {13}" + "\r\\[" +
                                  ts + "\\] 5000000000 sites found in 3000000000 sequences {13}")));
}

// A live line shows the last progress line's counts, the sites found so far
// in the record and the share read, or the bytes read when the size is
// unknown; none comes before a quarter second has passed since the first
// call or the last live line. Each covers the line before it, and after a
// live line the end of the progress writes the last progress line again,
// padded over it.
TEST(Console, live_progress_lines) {
  const std::string ts(kTimestamp);
  set_log_stream(&std::cout);
  testing::internal::CaptureStdout();
  progress_line(7, 2);
  live_progress(10, 1000, 0);  // starts the clock
  live_progress(20, 1000, 0);  // too soon
  std::this_thread::sleep_for(std::chrono::milliseconds(kLiveIntervalMs + 20));
  live_progress(425, 1000, 12345);
  live_progress(500, 1000, 12346);  // too soon
  std::this_thread::sleep_for(std::chrono::milliseconds(kLiveIntervalMs + 20));
  live_progress(1000, 1000, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(kLiveIntervalMs + 20));
  live_progress(81300000, -1, 4);  // size unknown
  end_progress();
  const std::string head = "\r\\[" + ts + "\\] 7 sites found in 2 sequences";
  EXPECT_TRUE(std::regex_match(
      testing::internal::GetCapturedStdout(),
      std::regex(head + " {13}" + head + ", 12345 found in this record, 42% read " + head +
                 ", 3 found in this record, 100% read {4}" + head +
                 ", 4 found in this record, 81.3 MB read " + head + " {39}\n")));
  testing::internal::CaptureStdout();
  progress_line(8, 3);
  end_progress();  // after a progress line: the newline alone
  EXPECT_TRUE(
      std::regex_match(testing::internal::GetCapturedStdout(),
                       std::regex("\r\\[" + ts + "\\] 8 sites found in 3 sequences {13}\n")));
}

// With the log on standard output, what was written before the log stream
// was set comes out first, then what is written after, at each flush; a
// buffer that a caller has put in std::cout keeps receiving the lines.
TEST(Console, log_on_standard_output_keeps_the_order_of_the_bytes) {
  const std::string ts(kTimestamp);
  testing::internal::CaptureStdout();
  std::cout << "before ";
  set_log_stream(&std::cout);
  progress_line(3, 1);
  flush_log();
  std::cout << " after" << std::flush;
  EXPECT_TRUE(std::regex_match(
      testing::internal::GetCapturedStdout(),
      std::regex("before \r\\[" + ts + "\\] 3 sites found in 1 sequences {13} after")));

  std::ostringstream read;
  std::streambuf* const saved = std::cout.rdbuf(read.rdbuf());
  set_log_stream(&std::cout);
  progress_line(4, 2);
  log_line("Done");
  std::cout.rdbuf(saved);
  EXPECT_TRUE(std::regex_match(read.str(), std::regex("\r\\[" + ts +
                                                      "\\] 4 sites found in 2 sequences {13}"
                                                      "\\[" +
                                                      ts + "\\] Done\n")));
}

// Progress lines within one second carry that second's local time, however
// many come: the text is made once a second, and must stay the one
// current_time gives for it.
TEST(Console, progress_lines_of_one_second_show_its_time) {
  const std::regex line("\r\\[(" + std::string(kTimestamp) +
                        ")\\] 7 sites found in 9 sequences {13}");
  bool within_one_second = false;
  for (int attempt = 0; attempt < 5 && !within_one_second; ++attempt) {
    const std::time_t before = std::time(nullptr);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 1000; ++i) progress_line(7, 9);
    std::cout << std::flush;
    const std::string got = testing::internal::GetCapturedStdout();
    const std::time_t after = std::time(nullptr);
    if (before != after) continue;  // the second changed: try again
    within_one_second = true;
    const std::size_t size = got.size() / 1000;
    ASSERT_EQ(got.size(), size * 1000);
    for (std::size_t i = 0; i < 1000; ++i) {
      std::smatch parts;
      const std::string one = got.substr(i * size, size);
      ASSERT_TRUE(std::regex_match(one, parts, line)) << i << ": [" << one << "]";
      EXPECT_EQ(parts[1].str(), local_asctime_form(before)) << i;
    }
  }
  EXPECT_TRUE(within_one_second) << "five tries each crossed a second";
}

TEST(Console, failure_text) {
  EXPECT_EQ(failure("open sequence file", "x.fa", std::error_code(ENOENT, std::generic_category())),
            "cannot open sequence file 'x.fa': No such file or directory");
}

// The role is the caller's, the step, path and reason the io layer's; a
// rename names its destination after the reason.
TEST(Console, failure_text_of_a_file_error) {
  const std::error_code denied(EACCES, std::generic_category());
  EXPECT_EQ(failure(FileError(IoError(IoStep::read, "m.fa", denied), "motif file")),
            "cannot read motif file 'm.fa': Permission denied");
  EXPECT_EQ(failure(FileError(IoError(IoStep::rename, "o.txt.bed", denied, "o.txt"), "BED file")),
            "cannot rename BED file 'o.txt.bed': Permission denied (to 'o.txt')");
  try {
    with_role("sequence file", [] {
      with_role("output file", [] {
        throw IoError(IoStep::write, "o.txt", std::error_code(ENOSPC, std::generic_category()));
      });
    });
    ADD_FAILURE() << "no exception";
  } catch (const FileError& e) {
    EXPECT_EQ(e.role(), "output file") << "the innermost role holds";
  }
}

}  // namespace

// The report reads the summary table by its header: edit-count columns,
// any specificity column, strands added up per guide, rows of any order.
TEST(ReportTable, guides_their_edits_and_scores) {
  const std::string table =
      "motif\tstrand\t0\t1\t2\ttotal\tmit_specificity\tcfd_specificity\n"
      "g1\t+\t1\t2\t30\t33\t41.5\t60\n"
      "g2\t+\t1\t0\t0\t1\t98\tNA\n"
      "g1\t-\t0\t5\t7\t12\t41.5\t60\n"
      "g3\t+\t0\t0\t4\t4\t\t\n"
      "g2\t-\t0\t1\t1\t2\t98\tNA\n";
  std::vector<ReportGuide> guides = read_summary_table(table);
  ASSERT_EQ(guides.size(), 3u);
  EXPECT_EQ(guides[0].name, "g1");
  EXPECT_EQ(guides[0].by_edits, (std::vector<std::int64_t>{1, 7, 37}));
  EXPECT_EQ(guides[0].total, 45);
  ASSERT_EQ(guides[0].scores.size(), 2u);
  EXPECT_EQ(guides[0].scores[0].column, "mit_specificity");
  EXPECT_EQ(guides[0].scores[0].value, 41.5);
  EXPECT_EQ(guides[0].scores[1].text, "60");
  ASSERT_EQ(guides[1].scores.size(), 1u);  // NA is no number
  EXPECT_TRUE(guides[2].scores.empty());
  sort_by_specificity(guides);
  std::string order;
  for (const ReportGuide& g : guides) order += g.name + " ";
  EXPECT_EQ(order, "g2 g1 g3 ");  // by the first score column, unscored last

  // Without a score the order stays that of the table.
  std::vector<ReportGuide> plain = read_summary_table("motif\tstrand\t0\ttotal\nb\t+\t2\t2\na\t+\t1\t1\n");
  sort_by_specificity(plain);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].name + plain[1].name, "ba");
  EXPECT_TRUE(read_summary_table("").empty());
}

TEST(ReportPage, escapes_names_and_holds_a_chart_per_guide) {
  ReportRun run;
  run.command_line = "ortanik --report 'a b.html' m.fa s.fa o 1 rc nobed";
  run.inputs = {{"motif file", "<m>.fa"}};
  run.totals = {{"sites", "3"}};
  const std::string page =
      report_page("motif\tstrand\t0\t1\ttotal\tcfd_specificity\n<x&y>\t+\t1\t2\t3\t77.25\n"
                  "z\t+\t0\t0\t0\t99\n",
                  run);
  EXPECT_EQ(page.find("<x&y>"), std::string::npos);
  EXPECT_NE(page.find("&lt;x&amp;y&gt;"), std::string::npos);
  EXPECT_NE(page.find("&lt;m&gt;.fa"), std::string::npos);
  EXPECT_NE(page.find("&#39;a b.html&#39;"), std::string::npos);
  EXPECT_NE(page.find("<title>0 edits: 1 sites</title>"), std::string::npos);
  EXPECT_NE(page.find("<title>1 edits: 2 sites</title>"), std::string::npos);
  EXPECT_NE(page.find("Guides by cfd_specificity"), std::string::npos);
  // z (99) before x&y (77.25).
  EXPECT_LT(page.find("<h3>z</h3>"), page.find("<h3>&lt;x&amp;y&gt;</h3>"));
  std::size_t charts = 0;
  for (std::size_t at = 0; (at = page.find("<svg class=\"edits\"", at)) != std::string::npos; ++at)
    ++charts;
  EXPECT_EQ(charts, 2u);
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST(ReportPage, shell_words_quote_what_a_shell_would_split) {
  char a0[] = "ortanik", a1[] = "--report", a2[] = "my report.html", a3[] = "it's", a4[] = "";
  char* argv[] = {a0, a1, a2, a3, a4};
  EXPECT_EQ(shell_words(5, argv), "ortanik --report 'my report.html' 'it'\\''s' ''");
}

TEST(Regions, merged_when_they_share_a_base_and_a_site_inside_one) {
  const struct {
    std::vector<Interval> given;
    std::vector<std::pair<std::int64_t, std::int64_t>> merged;
  } rows[] = {
      {{}, {}},
      {{{5, 9}}, {{5, 9}}},
      {{{10, 20}, {0, 5}}, {{0, 5}, {10, 20}}},        // unsorted
      {{{0, 10}, {5, 20}}, {{0, 20}}},                 // overlapping
      {{{0, 10}, {10, 20}}, {{0, 10}, {10, 20}}},      // touching: apart
      {{{0, 30}, {5, 10}, {12, 14}}, {{0, 30}}},       // nested
      {{{3, 3}, {0, 2}}, {{0, 2}}},                    // empty: dropped
      {{{4, 8}, {0, 5}, {7, 12}, {20, 25}}, {{0, 12}, {20, 25}}},
  };
  for (const auto& row : rows) {
    std::vector<Interval> intervals = row.given;
    merge_intervals(intervals);
    std::vector<std::pair<std::int64_t, std::int64_t>> got;
    for (const Interval& i : intervals) got.emplace_back(i.start, i.end);
    EXPECT_EQ(got, row.merged);
  }
  const std::vector<Interval> kept = {{0, 10}, {10, 20}, {30, 40}};
  const struct {
    std::int64_t start, end;
    bool inside;
  } sites[] = {{0, 10, true},  {2, 5, true},   {8, 12, false}, {10, 20, true}, {19, 21, false},
               {25, 28, false}, {30, 40, true}, {39, 41, false}, {-3, 1, false}, {45, 46, false}};
  for (const auto& site : sites)
    EXPECT_EQ(inside_one(kept, site.start, site.end), site.inside) << site.start << "-" << site.end;
  EXPECT_FALSE(inside_one({}, 0, 1));
}

TEST(Regions, read_from_bed_lines_in_any_order) {
  std::istringstream bed(
      "# comment\ntrack name=x\nbrowser position chr1\n\nchr2\t50\t60\tname\t0\t+\n"
      "chr1\t10\t20\r\nchr1\t0\t15\nchr1\t30\t31\n");
  const RegionMap regions = read_regions(bed);
  ASSERT_EQ(regions.size(), 2u);
  const std::vector<Interval>& chr1 = regions.at("chr1");
  ASSERT_EQ(chr1.size(), 2u);
  EXPECT_EQ(chr1[0].start, 0);
  EXPECT_EQ(chr1[0].end, 20);
  EXPECT_EQ(chr1[1].start, 30);
  EXPECT_EQ(regions.at("chr2")[0].end, 60);
  for (const char* bad : {"chr1\t5\n", "chr1 5 9\n", "chr1\t5\tx\n", "chr1\t9\t5\n", "c\t-1\t4\n"}) {
    std::istringstream in(bad);
    EXPECT_THROW(read_regions(in), std::runtime_error) << bad;
  }
  EXPECT_EQ(first_word("chr1 some text"), "chr1");
  EXPECT_EQ(first_word("chr1\tx"), "chr1");
  EXPECT_EQ(first_word("chrX"), "chrX");
  EXPECT_EQ(first_word(""), "");
}

// The test switches' one parser: a positive decimal count, else 0 (the
// default), and every ORTANIK_* variable read by read_test_switches.
TEST(TestSwitches, byte_counts_and_the_environment) {
  struct Row {
    const char* value;
    std::size_t bytes;
  };
  const std::vector<Row> rows = {{nullptr, 0}, {"", 0},       {"0", 0},      {"-5", 0},
                                 {"abc", 0},   {"4000", 4000}, {"64", 64},   {"12kb", 12},
                                 {"99999999999999999999999", 0}};
  for (const Row& r : rows)
    EXPECT_EQ(switch_bytes(r.value), r.bytes) << (r.value ? r.value : "(unset)");
  setenv("ORTANIK_CHUNK_BYTES", "5000", 1);
  setenv("ORTANIK_SITE_BYTES", "64", 1);
  setenv("ORTANIK_PACK_KERNEL", "portable", 1);
  const TestSwitches set = read_test_switches();
  EXPECT_EQ(set.chunk_bytes, 5000u);
  EXPECT_EQ(set.site_bytes, 64u);
  EXPECT_STREQ(set.kernel, "portable");
  unsetenv("ORTANIK_CHUNK_BYTES");
  unsetenv("ORTANIK_SITE_BYTES");
  unsetenv("ORTANIK_PACK_KERNEL");
  const TestSwitches unset = read_test_switches();
  EXPECT_EQ(unset.chunk_bytes, 0u);
  EXPECT_EQ(unset.site_bytes, 0u);
  EXPECT_EQ(unset.kernel, nullptr);
}
