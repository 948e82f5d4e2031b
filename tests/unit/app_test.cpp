// Occurrence finder, timestamps and console lines.
#include "app/console.h"
#include "app/search.h"
#include "scan/table_scan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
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
  if (std::filesystem::exists("/usr/share/zoneinfo/America/New_York")) zones.push_back("America/New_York");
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
  EXPECT_TRUE(std::regex_match(
      testing::internal::GetCapturedStdout(),
      std::regex("\r\\[" + ts + "\\] 5 sites found in 2 sequences {13}" +
                 "\r\\[" + ts + "\\] 5000000000 sites found in 3000000000 sequences {13}")));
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
    with_role("sequence file", [] { with_role("output file", [] {
      throw IoError(IoStep::write, "o.txt", std::error_code(ENOSPC, std::generic_category()));
    }); });
    ADD_FAILURE() << "no exception";
  } catch (const FileError& e) {
    EXPECT_EQ(e.role(), "output file") << "the innermost role holds";
  }
}

}  // namespace
