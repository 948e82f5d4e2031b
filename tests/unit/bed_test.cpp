// Field splitter, atoi-like number reading and the tabular-to-BED conversion.
#include "bed/bed.h"
#include "io/error.h"
#include "tests/scratch_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Checks the conversion of tab-separated site records to BED from the bottom up: splitting text,
// reading numbers, converting one line, then converting a whole file. The line tests build a
// record, pass it to tab_line_to_bed and compare the full BED text, so a shift in one column shows
// as a failure. The file tests share a fixture that writes real files in a scratch directory,
// captures standard output and compares the bytes written. Two id conventions run through both
// levels: window ids carry chromosome, start, end and strand in '_'-separated parts, while plain
// ids are only names.
TEST(StringExplode, keeps_only_nonempty_runs) {
  struct Row {
    std::string text, delims;
    std::vector<std::string> want;
  };
  // The delimiters act as a set of single bytes: "a,b;c" with ",;" splits at both. With no
  // delimiters, nonempty text comes back whole, but empty text still gives an empty list rather
  // than one empty piece. The NUL row passes explicit lengths, because a string built from a bare
  // literal would end at the NUL.
  const Row rows[] = {
      {"a\tb", "\t", {"a", "b"}},
      {"\ta\t\tb\t", "\t", {"a", "b"}},
      {"\t\ta", "\t", {"a"}},
      {"a\t\t\t", "\t", {"a"}},
      {"\t\t", "\t", {}},
      {"", "\t", {}},
      {"", "", {}},
      {"abc", "", {"abc"}},
      {"a_b", "", {"a_b"}},
      {"abc", "\t", {"abc"}},
      {"hg18__chr6__100_200_+_extra", "_", {"hg18", "chr6", "100", "200", "+", "extra"}},
      {",,,", ",", {}},
      {"a,b;c", ",;", {"a", "b", "c"}},
      {"box,AC,rc", ",", {"box", "AC", "rc"}},
      {std::string("a\0b", 3), std::string("\0", 1), {"a", "b"}},
  };
  for (const Row& r : rows)
    EXPECT_EQ(StringExplode(r.text, r.delims), r.want)
        << "text " << testing::PrintToString(r.text) << " delims " << testing::PrintToString(r.delims);
}

// Reading skips leading white space, takes at most one sign and stops at the first byte that is
// not a digit, so "12abc" gives 12 and "+-3" gives 0. Text without leading digits is 0, not an
// error. Digits beyond the 64-bit range clamp to the nearer limit instead of wrapping.
TEST(LeadingInt, reads_as_atoi_and_saturates) {
  struct Row {
    std::string text;
    std::int64_t want;
  };
  // The limits are tested at the last value that fits and the first that does not:
  // 9223372036854775807 is exact, and one more gives the same result. The negative limit is one
  // further from zero, so -9223372036854775808 is still exact.
  const Row rows[] = {
      {"120", 120},
      {"0", 0},
      {"007", 7},
      {"  42", 42},
      {" \t\n\v\f\r5", 5},
      {"+5", 5},
      {"-5", -5},
      {"12abc", 12},
      {"1 2", 1},
      {"3.9", 3},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"+", 0},
      {"+-3", 0},
      {"- 3", 0},
      {"x12", 0},
      {"random", 0},
      {"2147483648", 2147483648LL},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", INT64_MAX},
      {"99999999999999999999999999", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", INT64_MIN},
      {"-99999999999999999999999999", INT64_MIN},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(leading_int(r.text), r.want) << testing::PrintToString(r.text);
    // Where the value fits an int, it is what atoi gives.
    if (r.want >= INT32_MIN && r.want <= INT32_MAX && r.text.size() < 18) {
      // The comparison is kept to values an int can hold, because atoi's behaviour is undefined
      // beyond that; the larger rows rest on the table alone.
      EXPECT_EQ(leading_int(r.text), std::atoi(r.text.c_str())) << testing::PrintToString(r.text);
    }
  }
}

// The output starts as "stale" so that a conversion which appended to the caller's string, or left
// it untouched, would fail the comparison. A refused line is reported here but does not stop the
// test.
std::string bed_of(const std::string& line) {
  std::string bed = "stale";
  EXPECT_TRUE(tab_line_to_bed(line, bed)) << testing::PrintToString(line);
  return bed;
}

// Puts a tab before every column but the first, so an empty column still holds its place and no
// tab trails the last one.
std::string join(const std::vector<std::string>& cols) {
  std::string out;
  for (std::size_t i = 0; i < cols.size(); ++i) out += (i ? "\t" : "") + cols[i];
  return out;
}

TEST(TabLineToBed, worked_rows) {
  struct Row {
    const char* what;
    std::vector<std::string> tabular;  // sequence id, offset, variant id, matched text
    std::vector<std::string> want;     // columns 1 to 7; 8 to 10 repeat fields 3, 1, 2
  };
  const Row rows[] = {
      {"+ sense", {"hg18_chr12_500_900_+", "120", "mot7,GGTGAGT,A4G", "GGTGAGT"},
       {"chr12", "620", "627", "GGTGAGT", "2", "+", "sense"}},
      {"+ antisense", {"hg18_chr12_500_900_+", "300", "mot7,GGTGAGT,A4G,rc", "ACTCACC"},
       {"chr12", "800", "807", "ACTCACC", "3", "-", "antisense"}},
      {"- sense", {"hg18_chr6_500_900_-", "40", "mot7,GGTAAGT", "GGTAAGT"},
       {"chr6", "853", "860", "GGTAAGT", "1", "-", "sense"}},
      {"- antisense", {"hg18_chr6_500_900_-", "0", "mot7,GGTAAGT,rc", "ACTTACC"},
       {"chr6", "893", "900", "ACTTACC", "2", "+", "antisense"}},
      // Only the ",rc" mark at the end makes a record antisense.
      {"rc inside a motif name", {"hg18_chr12_500_900_+", "120", "arcbox,GGTAAGT", "GGTAAGT"},
       {"chr12", "620", "627", "GGTAAGT", "1", "+", "sense"}},
      {"rc as a variant piece", {"hg18_chr6_500_900_-", "40", "box,rcAC,C2A", "rcAC"},
       {"chr6", "856", "860", "rcAC", "2", "-", "sense"}},
      {"upper-case RC mark", {"hg18_chr6_500_900_-", "40", "box,AC,RC", "AC"},
       {"chr6", "858", "860", "AC", "2", "-", "sense"}},
      {"rc entry of an rc-named motif", {"hg18_chr12_500_900_+", "120", "arcbox,GGTAAGT,rc", "ACTTACC"},
       {"chr12", "620", "627", "ACTTACC", "2", "-", "antisense"}},
      {"chromosome with an underscore", {"hg18_chr6_random_500_600_+", "10", "mot7,GGTAAGT", "GGTAAGT"},
       {"chr6_random", "510", "517", "GGTAAGT", "1", "+", "sense"}},
      {"doubled underscores", {"hg18__chr6__100_200_+", "10", "mot7,GGTAAGT", "GGTAAGT"},
       {"chr6", "110", "117", "GGTAAGT", "1", "+", "sense"}},
      {"variant id only commas", {"hg18_chr1_100_200_+", "5", ",,,", "AC"},
       {"chr1", "105", "107", "AC", "-1", "+", "sense"}},
      {"offset read as atoi", {"hg18_chr1_100_200_+", "5x", "m,AC", "AC"},
       {"chr1", "105", "107", "AC", "1", "+", "sense"}},
      {"coordinates beyond 32 bits", {"hg18_chr1_3000000000_3000000100_+", "2000000000", "m,ACGT", "ACGT"},
       {"chr1", "5000000000", "5000000004", "ACGT", "1", "+", "sense"}},
      {"minus strand beyond 32 bits", {"hg18_chr1_0_4294967296_-", "0", "m,ACGT", "ACGT"},
       {"chr1", "4294967292", "4294967296", "ACGT", "1", "-", "sense"}},
      {"huge offset", {"hg18_chr1_1_2_+", "99999999999999999999", "m,A", "A"},
       {"chr1", "9223372036854775807", "9223372036854775807", "A", "1", "+", "sense"}},
      {"huge negative offset", {"hg18_chr1_1_2_-", "-99999999999999999999", "m,A", "A"},
       {"chr1", "9223372036854775806", "9223372036854775807", "A", "1", "-", "sense"}},
  };
  for (const Row& r : rows) {
    std::vector<std::string> want = r.want;
    want.insert(want.end(), {r.tabular[2], r.tabular[0], r.tabular[1]});
    EXPECT_EQ(bed_of(join(r.tabular)), join(want)) << r.what;
  }
}

// Splits the result back into columns, so a failure names the differing column, and spells out all
// ten values without the join helper that the table above relies on.
TEST(TabLineToBed, first_row_column_by_column) {
  EXPECT_EQ(StringExplode(bed_of("hg18_chr12_500_900_+\t120\tmot7,GGTGAGT,A4G\tGGTGAGT"), "\t"),
            (std::vector<std::string>{"chr12", "620", "627", "GGTGAGT", "2", "+", "sense",
                                      "mot7,GGTGAGT,A4G", "hg18_chr12_500_900_+", "120"}));
}

// Missing fields read as empty texts; a tab in the id shifts the fields.
TEST(TabLineToBed, short_and_shifted_lines) {
  // Runs of tabs after the id count as one separator, so empty fields vanish and later ones move
  // up. In the last row "desc" is therefore the offset, read as 0, "5" is the variant id, and
  // "m,A" is the matched text, whose 3 bytes give 100 to 103. A missing variant id has no pieces
  // and gives -1, while "box," has one and gives 0.
  const std::pair<std::string, std::string> rows[] = {
      {"hg18_chr1_100_200_+\t5\tbox,\t", "chr1\t105\t105\t\t0\t+\tsense\tbox,\thg18_chr1_100_200_+\t5"},
      {"hg18_chr1_100_200_-\t5\tbox,\t", "chr1\t195\t195\t\t0\t-\tsense\tbox,\thg18_chr1_100_200_-\t5"},
      {"hg18_chr1_100_200_+\t5\tbox,,rc", "chr1\t105\t105\t\t1\t-\tantisense\tbox,,rc\thg18_chr1_100_200_+\t5"},
      {"hg18_chr1_100_200_+\t5", "chr1\t105\t105\t\t-1\t+\tsense\t\thg18_chr1_100_200_+\t5"},
      {"hg18_chr1_100_200_+", "chr1\t100\t100\t\t-1\t+\tsense\t\thg18_chr1_100_200_+\t"},
      {"hg18_chr1_100_200_+\t\t\t5\t\tm,A\t\tA", "chr1\t105\t106\tA\t1\t+\tsense\tm,A\thg18_chr1_100_200_+\t5"},
      {"hg18_chr1_100_200_+\tdesc\t5\tm,A\tA", "chr1\t100\t103\tm,A\t0\t+\tsense\t5\thg18_chr1_100_200_+\tdesc"},
  };
  for (const auto& [line, want] : rows) EXPECT_EQ(bed_of(line), want) << testing::PrintToString(line);
}

TEST(TabLineToBed, ids_that_place_no_site_are_refused) {
  for (const std::string line :
       {"chr6_100_200_+\t10\tm,A\tA", "\t10\tm,A\tA", "hg18__chr6_100__200\t1\tm,A\tA", "\t\t\t",
        "_____\t1\tm,A\tA", "x\t1\tm,A\tA",
        // Surplus parts, a strand other than + and -, a description, a CR.
        "hg18__chr6__100_200_+_extra\t10\tm,A\tA", "hg18_chr6_500_900_.\t40\tm,A\tA",
        "hg18_chr6_500_900_.\t40\tm,A,rc\tT", "hg18_chr6_500_900_+ promoter of X\t40\tm,A\tA",
        "hg18_chr6_500_900_+\r\t40\tm,A\tA",
        // Start and end no plain decimals in range.
        "hg18_chr1_ 100kb_200_+\t5\tm,AC\tAC", "hg18_chr1_9223372036854775807_1_+\t10\tm,A\tA",
        "hg18_chr1_1_-9223372036854775808_-\t5\tm,A\tA"}) {
    std::string bed;
    EXPECT_FALSE(tab_line_to_bed(line, bed)) << testing::PrintToString(line);
  }
}

// With plain ids the chromosome is the id's first word, the site lies at its
// own offset and only a reverse-complement site is on '-'.
TEST(TabLineToBed, plain_ids_place_sites_at_their_offsets) {
  struct Row {
    const char* what;
    std::string line, want;
  };
  const Row rows[] = {
      {"forward", "chr1\t120\tmot7,GGTGAGT,A4G\tGGTGAGT",
       "chr1\t120\t127\tGGTGAGT\t2\t+\tsense\tmot7,GGTGAGT,A4G\tchr1\t120"},
      {"reverse", "chr1\t0\tmot7,GGTAAGT,rc\tACTTACC",
       "chr1\t0\t7\tACTTACC\t2\t-\tantisense\tmot7,GGTAAGT,rc\tchr1\t0"},
      {"description after a space", "NC_000001.11 Homo sapiens chromosome 1\t5\tm,AC\tAC",
       "NC_000001.11\t5\t7\tAC\t1\t+\tsense\tm,AC\tNC_000001.11 Homo sapiens chromosome 1\t5"},
      {"window id taken as a name", "hg18_chr6_500_900_-\t40\tm,GGTAAGT\tGGTAAGT",
       "hg18_chr6_500_900_-\t40\t47\tGGTAAGT\t1\t+\tsense\tm,GGTAAGT\thg18_chr6_500_900_-\t40"},
      {"samtools region name", "chr2:1-300\t7\tm,AC,rc\tGT",
       "chr2:1-300\t7\t9\tGT\t2\t-\tantisense\tm,AC,rc\tchr2:1-300\t7"},
      {"beyond 32 bits", "chr1\t5000000000\tm,ACGT\tACGT",
       "chr1\t5000000000\t5000000004\tACGT\t1\t+\tsense\tm,ACGT\tchr1\t5000000000"},
      {"empty motif", "chr1\t3\te,\t", "chr1\t3\t3\t\t0\t+\tsense\te,\tchr1\t3"},
      {"CR at the end of the id", "chr1\r\t4\tm,A\tA", "chr1\r\t4\t5\tA\t1\t+\tsense\tm,A\tchr1\r\t4"},
  };
  for (const Row& r : rows) {
    std::string bed = "stale";
    EXPECT_TRUE(tab_line_to_bed(r.line, bed, BedIds::plain)) << r.what;
    EXPECT_EQ(bed, r.want) << r.what;
  }
  // The ids that the window convention refuses are all names here.
  for (const std::string line : {"chr6_100_200_+\t10\tm,A\tA", "x\t1\tm,A\tA"}) {
    std::string bed;
    EXPECT_TRUE(tab_line_to_bed(line, bed, BedIds::plain)) << testing::PrintToString(line);
  }
  // An empty first word names no chromosome.
  for (const std::string line : {" chr1\t4\tm,A\tA", "\t4\tm,A\tA", "\t\t\t"}) {
    std::string bed, why;
    EXPECT_FALSE(tab_line_to_bed(line, bed, BedIds::plain, &why)) << testing::PrintToString(line);
    EXPECT_NE(why.find("its first word (the chromosome) is empty"), std::string::npos) << why;
    EXPECT_EQ(why.find("--plain-ids"), std::string::npos) << why;
  }
}

class Tab2Bed : public testing::Test {
 protected:
  // Both paths are set before each test, but only the names: neither file exists until a test or
  // the conversion writes it.
  void SetUp() override {
    tab_ = dir_.file("sites.txt");
    bed_ = tab_ + ".bed";
  }

  void write(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // conversion opens it. Earlier contents are replaced, and binary mode keeps CR and LF as
    // given.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string slurp(const std::string& path) {
    // A file that cannot be opened reads as an empty string, so a test that must tell an empty
    // file from a missing one has to check for existence as well.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Runs tab2bed and returns its result, with standard output in `printed`.
  int run(std::string& printed, BedIds ids = BedIds::window) {
    testing::internal::CaptureStdout();
    // Starts at a value that is neither of the two results the tests expect, 1 for a full
    // conversion and 0 for a malformed id.
    int result = -1;
    try {
      result = tab2bed(tab_, bed_, ids);
    } catch (...) {
      // The capture has to end before the exception leaves: googletest allows one standard output
      // capture at a time, and an open one would abort the next test that starts its own.
      printed = testing::internal::GetCapturedStdout();
      throw;
    }
    printed = testing::internal::GetCapturedStdout();
    return result;
  }

  ScratchDir dir_{"bed_test"};
  std::string tab_, bed_;
};

// The first row lies on '+', at 500 + 120 = 620. The other row and its BED line below cover '-'
// with a reverse complement: 900 - 0 - 7 = 893, and the strand turns to '+'.
const char kRow1[] = "hg18_chr12_500_900_+\t120\tmot7,GGTGAGT,A4G\tGGTGAGT";
const char kBed1[] = "chr12\t620\t627\tGGTGAGT\t2\t+\tsense\tmot7,GGTGAGT,A4G\thg18_chr12_500_900_+\t120";
const char kRow4[] = "hg18_chr6_500_900_-\t0\tmot7,GGTAAGT,rc\tACTTACC";
const char kBed4[] = "chr6\t893\t900\tACTTACC\t2\t+\tantisense\tmot7,GGTAAGT,rc\thg18_chr6_500_900_-\t0";

TEST_F(Tab2Bed, converts_every_line_and_skips_empty_ones) {
  const std::string tails[] = {"\n", ""};  // with and without a final line feed
  for (const std::string& tail : tails) {
    // Empty lines stand at the start and between the records, and the second pass leaves the last
    // record without a line feed. Both passes must give the same two BED lines, each ended by a
    // line feed.
    write(tab_, "\n" + std::string(kRow1) + "\n\n\n" + kRow4 + tail);
    // The longer old contents would show through if the BED file were opened without being
    // truncated.
    write(bed_, "old contents that must go\n");
    std::string printed;
    EXPECT_EQ(run(printed), 1);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(slurp(bed_), std::string(kBed1) + "\n" + kBed4 + "\n");
    EXPECT_EQ(slurp(tab_).substr(0, 1), "\n") << "the tabular file is only read";
  }
}

// CR LF lines: the CR stays in the matched text, which then counts 8 bytes.
TEST_F(Tab2Bed, carriage_return_stays_in_the_last_field) {
  // The CR is counted as a matched byte, so the end moves from 627 to 628 and the CR itself
  // appears in column 4, in the middle of the BED line.
  write(tab_, std::string(kRow1) + "\r\n");
  std::string printed;
  EXPECT_EQ(run(printed), 1);
  EXPECT_EQ(slurp(bed_),
            "chr12\t620\t628\tGGTGAGT\r\t2\t+\tsense\tmot7,GGTGAGT,A4G\thg18_chr12_500_900_+\t120\n");
}

// The tabular file is read as written, even when a sequence id begins with
// the bytes of the gzip magic number.
TEST_F(Tab2Bed, tabular_file_is_never_taken_for_gzip) {
  // The two bytes become part of the id's first piece, which is not used for placement, so the
  // site is still at 100 + 5 = 105. They come back unchanged in column 9.
  write(tab_, "\x1f\x8bhg18_chr1_100_200_+\t5\tm,AC\tAC\n");
  std::string printed;
  EXPECT_EQ(run(printed), 1);
  EXPECT_EQ(slurp(bed_), "chr1\t105\t107\tAC\t1\t+\tsense\tm,AC\t\x1f\x8bhg18_chr1_100_200_+\t5\n");
}

TEST_F(Tab2Bed, empty_tabular_file_gives_empty_bed_file) {
  write(tab_, "");
  std::string printed;
  EXPECT_EQ(run(printed), 1);
  // This check is needed besides the comparison of contents, since slurp also returns an empty
  // string for a file that was never created.
  EXPECT_TRUE(fs::exists(bed_));
  EXPECT_EQ(slurp(bed_), "");
}

TEST_F(Tab2Bed, malformed_id_stops_with_message_and_keeps_earlier_records) {
  const std::string tabular = std::string(kRow1) + "\nchr6_100_200_+\t10\tm,A\tA\n" + kRow4 + "\n";
  write(tab_, tabular);
  std::string printed;
  EXPECT_EQ(run(printed), 0);
  EXPECT_EQ(printed,
            "ortanik: sequence id 'chr6_100_200_+' cannot place sites in BED records: it has 4 "
            "'_'-separated parts, not five or more as in hg18_chr6_122208322_122209078_+ "
            "(--plain-ids reads every id as a chromosome name)\n");
  EXPECT_EQ(slurp(bed_), std::string(kBed1) + "\n");
  EXPECT_EQ(slurp(tab_), tabular);
}

TEST_F(Tab2Bed, empty_sequence_id_is_malformed) {
  write(tab_, "\t0\tm,A\tA\n");
  std::string printed;
  EXPECT_EQ(run(printed), 0);
  EXPECT_EQ(printed,
            "ortanik: sequence id '' cannot place sites in BED records: it has 0 '_'-separated "
            "parts, not five or more as in hg18_chr6_122208322_122209078_+ (--plain-ids reads "
            "every id as a chromosome name)\n");
  EXPECT_EQ(slurp(bed_), "");
}

TEST_F(Tab2Bed, plain_ids_stop_at_an_empty_first_word) {
  write(tab_, std::string(kRow1) + "\nchr6\t10\tm,A,rc\tT\n\t0\tm,A\tA\nchr7\t1\tm,A\tA\n");
  std::string printed;
  EXPECT_EQ(run(printed, BedIds::plain), 0);
  EXPECT_EQ(printed,
            "ortanik: sequence id '' cannot place sites in BED records: its first word (the "
            "chromosome) is empty\n");
  EXPECT_EQ(slurp(bed_),
            "hg18_chr12_500_900_+\t120\t127\tGGTGAGT\t2\t+\tsense\tmot7,GGTGAGT,A4G\thg18_chr12_500_900_+\t120\n"
            "chr6\t10\t11\tT\t2\t-\tantisense\tm,A,rc\tchr6\t10\n");
}

// Each fault must surface as an IoError that names the failing step, the path concerned and the
// system's error code. On Linux a directory can be opened for reading and fails only at the read,
// while opening it for writing fails at once, hence read in one row and create in the other.
TEST_F(Tab2Bed, file_faults_throw_with_what_failed) {
  struct Row {
    const char* what;
    std::string tab, bed;
    IoStep step;
    bool on_bed;  // the error names the BED path (else the tabular one)
    int code;
  };
  // The tabular file needs a record: with nothing to write, /dev/full would have nothing to
  // refuse, since it opens normally and fails only on writing.
  write(tab_, std::string(kRow1) + "\n");
  fs::create_directory(dir_.file("a-directory"));
  const std::string directory = dir_.file("a-directory");
  const Row rows[] = {
      {"missing tabular file", dir_.file("missing.txt"), bed_, IoStep::open, false, ENOENT},
      {"tabular path is a directory", directory, bed_, IoStep::read, false, EISDIR},
      {"bed path is a directory", tab_, directory, IoStep::create, true, EISDIR},
      {"bed write fails", tab_, "/dev/full", IoStep::write, true, ENOSPC},
  };
  for (const Row& r : rows) {
    // The device is not present on every system, so its row is left out where it is missing.
    if (r.bed == "/dev/full" && !fs::exists("/dev/full")) continue;
    try {
      testing::internal::CaptureStdout();
      tab2bed(r.tab, r.bed);
      // The capture ends before the failure is recorded, so that the message reaches the real
      // output; the handler below ends it for the path that throws.
      testing::internal::GetCapturedStdout();
      ADD_FAILURE() << r.what << ": no exception";
    } catch (const IoError& e) {
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(e.step(), r.step) << r.what << ": " << e.what();
      EXPECT_EQ(e.path(), r.on_bed ? r.bed : r.tab) << r.what;
      EXPECT_EQ(e.code().value(), r.code) << r.what;
    }
  }
}

}  // namespace

// Window ids read from the right: the strand, the end and the start are the
// last three parts, the chromosome every part between the first and them;
// a placement that cannot be right is a malformed id.
TEST(WindowIds, read_from_the_right) {
  struct Row {
    std::string id, offset, text;
    std::string want;  // the BED record's first three columns and the strand, or the fault
  };
  const Row rows[] = {
      {"hg18_chr1_100_200_+", "5", "ACG", "chr1 105 108 +"},
      {"hg18_chr1_100_200_-", "5", "ACG", "chr1 192 195 -"},
      // UCSC's contig names hold '_'.
      {"hg38_chr1_KI270706v1_random_100000_101000_+", "3", "ACG",
       "chr1_KI270706v1_random 100003 100006 +"},
      {"hg18_chrUn_gl000220_1_50_-", "0", "ACG", "chrUn_gl000220 47 50 -"},
      {"hg18__chr1_100_200_+", "0", "ACG", "chr1 100 103 +"},
      {"hg18_chr1_0_1_+", "0", "A", "chr1 0 1 +"},
      // samtools' region names end the strand part with the region.
      {"hg18_chr1_100_200_+:1-50", "0", "ACG", "its strand part '+:1-50' is neither '+' nor '-'"},
      {"hg18_chr1_100_200_plus", "0", "ACG", "its strand part 'plus' is neither '+' nor '-'"},
      {"hg18_chr1_1e5_200_+", "0", "ACG",
       "its start part '1e5' is not a decimal number from 0 to 999999999999999999"},
      {"hg18_chr1_100_-200_+", "0", "ACG",
       "its end part '-200' is not a decimal number from 0 to 999999999999999999"},
      {"hg18_chr1_+100_200_+", "0", "ACG",
       "its start part '+100' is not a decimal number from 0 to 999999999999999999"},
      {"hg18_chr1_100_9999999999999999999_+", "0", "ACG",
       "its end part '9999999999999999999' is not a decimal number from 0 to 999999999999999999"},
      {"hg18_chr1_300_200_+", "0", "ACG", "its start 300 lies after its end 200"},
      // On '-' the site counts back from the end: past the start of the chromosome.
      {"hg18_chr1_0_10_-", "8", "ACG", "its site at offset 8, 3 bases long, would start at -1"},
      {"hg18_chr1_0_10_-", "7", "ACG", "chr1 0 3 -"},
  };
  for (const Row& r : rows) {
    std::string bed, why;
    const bool placed = tab_line_to_bed(r.id + "\t" + r.offset + "\tm,ACG\t" + r.text, bed,
                                        BedIds::window, &why);
    std::string got;
    if (placed) {
      const std::vector<std::string> col = StringExplode(bed, "\t");
      got = col[0] + " " + col[1] + " " + col[2] + " " + col[5];
      EXPECT_EQ(why, "") << r.id;
    } else {
      const std::string head = "sequence id '" + r.id + "' cannot place sites in BED records: ";
      const std::string tail = " (--plain-ids reads every id as a chromosome name)";
      ASSERT_EQ(why.substr(0, head.size()), head) << why;
      ASSERT_GE(why.size(), head.size() + tail.size()) << why;
      EXPECT_EQ(why.substr(why.size() - tail.size()), tail) << why;
      got = why.substr(head.size(), why.size() - head.size() - tail.size());
      // The same fault is found from the id alone, but for the placement.
      if (got.find("would start at") == std::string::npos) {
        EXPECT_EQ(id_fault(r.id, BedIds::window), got);
      }
    }
    EXPECT_EQ(got, r.want) << r.id;
  }
}
