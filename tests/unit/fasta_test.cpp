// FASTA reader: the same bytes read three ways (a text in memory, an open
// descriptor, a path given to open_input) must give the same records, the
// same number of calls and the same final stream state, and ReadFasta the
// matching table.
#include "fasta/fasta.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "fasta/cutter.h"
#include "tests/scratch_dir.h"

namespace {

struct Record {
  std::string name, seq;
  bool operator==(const Record& o) const { return name == o.name && seq == o.seq; }
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << testing::PrintToString(r.name) << " -> " << testing::PrintToString(r.seq);
}

struct Reading {
  std::vector<Record> records;  // one per call
  std::ios::iostate final_state = std::ios::goodbit;
};

// Reads as the callers do: while a record follows, one call, with the same
// two texts reused for every call. After each call the stream must be good
// exactly when a '>' is the next byte.
Reading read_all(InputStream& in) {
  Reading r;
  std::string name = "stale name", seq = "stale sequence";
  while (has_record(in)) {
    ReadOneSeqFromFasta(in, name, seq);
    r.records.push_back({name, seq});
    if (in.good()) {
      EXPECT_EQ(in.peek(), '>') << "after call " << r.records.size();
    }
    if (r.records.size() > 1000) break;  // a reader that never ends the stream
  }
  r.final_state = in.rdstate();
  return r;
}

class TempDir : public testing::Test {
 protected:
  std::string write_file(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.file(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  ScratchDir dir_{"fasta_test"};
};

struct Case {
  const char* what;
  std::string bytes;
  std::vector<Record> records;  // in file order, one per header line
};

std::vector<Case> cases() {
  return {
      {"two records", ">a\nAC\nGT\n>b\nTT\n", {{"a", "ACGT"}, {"b", "TT"}}},
      {"no final line feed", ">a\nAC\nGT\n>b\nTT", {{"a", "ACGT"}, {"b", "TT"}}},
      {"empty lines inside, between and after",
       ">a\nAC\n\nGT\n\n>b\nTT\n\n\n",
       {{"a", "ACGT"}, {"b", "TT"}}},
      {"header with no sequence lines", ">a\n>b\nAC", {{"a", ""}, {"b", "AC"}}},
      {"header of > alone", ">b\nA\n>\nC\n", {{"b", "A"}, {"", "C"}}},
      {"> alone as last line", ">a\nAC\n>", {{"a", "AC"}, {"", ""}}},
      {"> alone as last line, line feed", ">a\nAC\n>\n", {{"a", "AC"}, {"", ""}}},
      {"text before the first >", "junk\nAC\n>a\nGT\n", {{"unk", "AC"}, {"a", "GT"}}},
      {"nothing trimmed or folded but the line ends",
       ">a b\tc\r\nac gt\t12\r\nNN\r\n",
       {{"a b\tc", "ac gt\t12NN"}}},
      {"line holding only a CR", ">a\nAC\n\r\nGT\n", {{"a", "ACGT"}}},
      {"CR inside a line stays", ">a\rb\nA\rC\n", {{"a\rb", "A\rC"}}},
      {"only the last of two CRs ends the line", ">a\r\r\nAC\r\r\n", {{"a\r", "AC\r"}}},
      {"empty line after a kept CR", ">a\nAC\r\r\n\nGT\n", {{"a", "AC\rGT"}}},
      {"CR as the last byte of the data", ">a\nAC\n>b\nTT\r", {{"a", "AC"}, {"b", "TT"}}},
      {"lone CR as the last line", ">a\nAC\n\r", {{"a", "AC"}}},
      {"header ending the data with a CR", ">a\nAC\n>b\r", {{"a", "AC"}, {"b", ""}}},
      {"> and a CR alone as header", ">\r\nAC\n", {{"", "AC"}}},
      {"> not at the start of a line", ">a>b\nAC>GT\n >x\n", {{"a>b", "AC>GT >x"}}},
      {"repeated sequence id", ">a\nAC\n>b\nGG\n>a\nTT\n", {{"a", "AC"}, {"b", "GG"}, {"a", "TT"}}},
      {"first line of one byte", "x\nAC\n", {{"", "AC"}}},
      {"first line a lone CR", "\r\nAC\n", {{"", "AC"}}},
      {"starts with a line feed", "\nAC\nGT\n>b\nT\n", {{"", "ACGT"}, {"b", "T"}}},
      {"a lone line feed", "\n", {{"", ""}}},
      {"header only, no line feed", ">a", {{"a", ""}}},
      {"header only", ">a\n", {{"a", ""}}},
      {"zero bytes", "", {}},
      // CR LF twins: each reads as its LF twin.
      {"two records, CR LF", ">a\r\nAC\r\nGT\r\n>b\r\nTT\r\n", {{"a", "ACGT"}, {"b", "TT"}}},
      {"no final line end, CR LF", ">a\r\nAC\r\nGT\r\n>b\r\nTT", {{"a", "ACGT"}, {"b", "TT"}}},
      {"empty lines, CR LF",
       ">a\r\nAC\r\n\r\nGT\r\n\r\n>b\r\nTT\r\n\r\n\r\n",
       {{"a", "ACGT"}, {"b", "TT"}}},
      {"header with no sequence lines, CR LF", ">a\r\n>b\r\nAC", {{"a", ""}, {"b", "AC"}}},
      {"> alone as last line, CR LF", ">a\r\nAC\r\n>\r\n", {{"a", "AC"}, {"", ""}}},
      {"text before the first >, CR LF",
       "junk\r\nAC\r\n>a\r\nGT\r\n",
       {{"unk", "AC"}, {"a", "GT"}}},
      {"starts with a line end, CR LF", "\r\nAC\r\nGT\r\n>b\r\nT\r\n", {{"", "ACGT"}, {"b", "T"}}},
  };
}

SequenceTable table_of(const std::vector<Record>& records) {
  SequenceTable t;
  for (const Record& r : records) t[r.name] = r.seq;  // the last record of an id wins
  return t;
}

TEST_F(TempDir, every_path_reads_each_case_alike) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const std::string path = write_file("in.fa", c.bytes);

    const Reading from_memory = read_all(*open_text(c.bytes));
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const Reading from_descriptor = read_all(*open_input_fd(fd, "in.fa"));
    ::close(fd);
    const Reading from_buffered = read_all(*open_input(path));

    EXPECT_EQ(from_memory.records, c.records);
    EXPECT_EQ(from_descriptor.records, c.records);
    EXPECT_EQ(from_buffered.records, c.records);
    EXPECT_EQ(from_memory.final_state, from_buffered.final_state);
    EXPECT_EQ(from_descriptor.final_state, from_buffered.final_state);
    // The last record leaves the stream not good, final line feed or not.
    EXPECT_TRUE(from_buffered.final_state & std::ios::eofbit);
    EXPECT_FALSE(from_buffered.final_state & std::ios::badbit);

    EXPECT_EQ(ReadFasta(path), table_of(c.records));
  }
}

// Every record of `bytes` as a threaded reader cuts them (fasta/cutter.h):
// read into chunks of `chunk` bytes each, a record that goes on carried
// into the next chunk with its held-back line end, each segment stripped.
// `lower` is set where a lower-case letter was stripped.
std::vector<Record> cut_records(const std::string& bytes, std::size_t chunk, bool& lower,
                                const std::string& path = "<memory>") {
  std::vector<Record> out;
  const std::unique_ptr<InputStream> in = open_text(bytes, path);
  if (!has_record(*in)) return out;
  FastaCutter cutter(*in);
  std::string text, sequence;
  ChunkRecords records;
  const auto take = [&] {
    std::size_t name = 0;
    for (RecordSegment& s : records.segments) {
      const std::size_t n =
          strip_line_ends(&text[s.begin], s.end - s.begin, s.ends_record, false, lower);
      sequence.append(text, s.begin, n);
      if (!s.ends_record) continue;
      out.push_back({records.names.at(name++), sequence});
      sequence.clear();
    }
    records.clear();
  };
  std::size_t read = 0;  // into this chunk
  for (;;) {
    if (read >= chunk) {
      char held[2];
      const std::size_t keep =
          cutter.in_record() ? cutter.hold_line_end(text.data(), records, held) : 0;
      const bool goes_on = cutter.in_record();
      take();
      text.assign(held, keep);
      if (goes_on) cutter.go_on(records, 0, keep);
      read = 0;
    }
    const std::size_t at = text.size();
    text.resize(at + chunk - read);
    const std::size_t n = in->buffer().read_into(&text[at], chunk - read);
    text.resize(at + n);
    if (n == 0) break;
    cutter.parse(text.data(), at, at + n, records);
    read += n;
  }
  cutter.finish(records, text.size());
  take();
  return out;
}

// The cutter, at every chunk size from one byte, finds the records of the
// one-thread reader in every case.
TEST(FastaCutter, cuts_each_case_into_the_records_of_the_reader) {
  for (const Case& c : cases())
    for (const std::size_t chunk : {1, 2, 3, 5, 8, 1000}) {
      bool lower = false;
      EXPECT_EQ(cut_records(c.bytes, chunk, lower), c.records) << c.what << ", chunk " << chunk;
      const bool has_lower = std::any_of(c.records.begin(), c.records.end(), [](const Record& r) {
        return std::any_of(r.seq.begin(), r.seq.end(), [](char x) { return x >= 'a' && x <= 'z'; });
      });
      EXPECT_EQ(lower, has_lower) << c.what << ", chunk " << chunk;
    }
}

// Folding as it strips, the cutter's sequence is the reader's upper-cased.
TEST(FastaCutter, strip_line_ends_folds_case_where_asked) {
  std::string text = "ac\r\ngT\nxY\r";
  bool lower = false;
  const std::size_t n = strip_line_ends(text.data(), text.size(), true, true, lower);
  EXPECT_EQ(text.substr(0, n), "ACGTXY");
  EXPECT_FALSE(lower);
  std::string bytes = "a-z{`@[";
  upper_case(bytes.data(), bytes.size());
  EXPECT_EQ(bytes, "A-Z{`@[");
}

TEST(ReadOneSeqFromFasta, stream_not_good_right_after_last_record) {
  for (const std::string bytes : {">a\nAC\n", ">a\nAC", ">a\r\nAC\r\n", ">a\nAC\n\n\n"}) {
    const std::unique_ptr<InputStream> in = open_text(bytes);
    std::string name, seq;
    ReadOneSeqFromFasta(*in, name, seq);
    EXPECT_FALSE(in->good()) << testing::PrintToString(bytes);
    EXPECT_FALSE(has_record(*in)) << testing::PrintToString(bytes);
  }
}

TEST_F(TempDir, zero_byte_file_holds_no_record) {
  const std::string path = write_file("empty.fa", "");
  EXPECT_FALSE(has_record(*open_input(path)));
  EXPECT_FALSE(has_record(*open_text("")));
  EXPECT_TRUE(ReadFasta(path).empty());
}

// The records as the line rules give them, from the lines alone.
std::vector<Record> records_of_lines(const std::string& text) {
  std::vector<Record> records;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // part of the line end
    if (records.empty() || (!line.empty() && line[0] == '>'))
      records.push_back({line.empty() ? "" : line.substr(1), ""});
    else
      records.back().seq += line;
  }
  return records;
}

// Lines longer than the input buffer, and header lines that begin exactly at
// a buffer boundary, must read as the line rules say.
TEST_F(TempDir, buffered_path_matches_the_lines_across_buffer_boundaries) {
  constexpr std::size_t kBuffer = 1 << 16;
  std::mt19937 rng(7);
  std::string bytes = ">long header " + std::string(kBuffer + 100, 'h') + "\n";
  for (int k = 0; k < 9; ++k) {
    std::size_t boundary = (bytes.size() / kBuffer + 1) * kBuffer;
    if (boundary - bytes.size() < 2100) boundary += kBuffer;
    // Short lines, some of them headers or empty, up to shortly before it.
    while (bytes.size() + 2100 < boundary) {
      if (rng() % 5 == 0) {
        bytes += ">h" + std::to_string(rng() % 1000) + (rng() % 2 ? "\r\n" : "\n");
      } else if (rng() % 15 == 0) {
        bytes += "\n";
      } else {
        bytes += std::string(rng() % 2000, "ACGT\r>"[rng() % 6]) + "\n";
      }
    }
    // A header line starting one byte before, on, or one byte after it.
    const std::size_t header_at = boundary + k % 3 - 1;
    bytes += std::string(header_at - bytes.size() - 1, 'A') + "\n>near boundary\n";
    if (k == 3) bytes += std::string(2 * kBuffer + 17, 'C') + "\n";  // a line over two boundaries
    if (k == 5)
      bytes += ">" + std::string(kBuffer, 'n') + "\r\n";  // a header longer than the buffer
  }
  for (const std::string& tail : {std::string(), std::string("\n"), std::string(">last")}) {
    const std::string data = bytes + tail;
    const std::string path = write_file("big.fa", data);
    const std::vector<Record> expected = records_of_lines(data);
    const Reading got = read_all(*open_input(path));
    ASSERT_GT(expected.size(), 20u);
    ASSERT_GE(std::count_if(expected.begin(), expected.end(),
                            [](const Record& r) { return r.name == "near boundary"; }),
              9);
    EXPECT_EQ(got.records, expected);
    EXPECT_EQ(got.final_state, std::ios::eofbit);
    EXPECT_EQ(read_all(*open_text(data)).records, expected);
  }
}

// A line end split by a block boundary: the CR is the last byte of one
// block, its LF the first of the next; or the CR is the last byte of the data
// and the last of a block. Files and texts in memory are read in 64 KiB blocks.
TEST_F(TempDir, line_end_cr_across_block_boundaries) {
  constexpr std::size_t kBlock = 1 << 16;
  // `before` is padded at its front so that its last byte is the block's last.
  const auto at_boundary = [&](const std::string& before, const std::string& after) {
    const std::string head = ">p\n";
    std::string pad(kBlock - head.size() - before.size() - 1, 'A');
    return head + pad + "\n" + before + after;
  };
  struct Row {
    const char* what;
    std::string bytes;
    Record last;  // the last record
  };
  const Row rows[] = {
      {"sequence CR | LF", at_boundary(">s\nAC\r", "\nGT\n"), {"s", "ACGT"}},
      {"header CR | LF", at_boundary(">h\r", "\nAC\n"), {"h", "AC"}},
      {"sequence CR as the last byte of data and block", at_boundary(">s\nAC\r", ""), {"s", "AC"}},
      {"header CR as the last byte of data and block", at_boundary(">h\r", ""), {"h", ""}},
      {"lone CR | LF after a kept CR", at_boundary(">s\nAC\r\r\n\r", "\nGT\n"), {"s", "AC\rGT"}},
      {"kept CR | empty line", at_boundary(">s\nAC\r\r\n", "\nGT\n"), {"s", "AC\rGT"}},
      {"CR first in the block | LF", at_boundary(">s\nAC", "\r\nGT\r\n"), {"s", "ACGT"}},
      {"CR LF | >", at_boundary(">s\nAC\r\n", ">t\r\nG\r\n"), {"t", "G"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::vector<Record> want = records_of_lines(r.bytes);
    ASSERT_EQ(want.back(), r.last);
    EXPECT_EQ(read_all(*open_input(write_file("b.fa", r.bytes))).records, want);
    EXPECT_EQ(read_all(*open_text(r.bytes)).records, want);
  }
}

TEST_F(TempDir, missing_path_throws_open_error) {
  const std::string path = dir_.file("no-such.fa");
  for (auto attempt : {+[](const std::string& p) { open_input(p); },
                       +[](const std::string& p) { ReadFasta(p); }}) {
    try {
      attempt(path);
      ADD_FAILURE() << "no exception";
    } catch (const IoError& e) {
      EXPECT_EQ(e.code().value(), ENOENT);
      EXPECT_EQ(std::string(e.what()).rfind("open", 0), 0u) << e.what();
      EXPECT_EQ(e.step(), IoStep::open);
      EXPECT_EQ(e.path(), path);
    }
  }
}

TEST_F(TempDir, directory_opens_but_read_throws) {
  const std::string path = dir_.path().string();
  try {
    ReadFasta(path);
    ADD_FAILURE() << "no exception";
  } catch (const IoError& e) {
    EXPECT_EQ(e.code().value(), EISDIR);
    EXPECT_EQ(std::string(e.what()).rfind("read", 0), 0u) << e.what();
    EXPECT_EQ(e.step(), IoStep::read);
    EXPECT_EQ(e.path(), path);
  }
  // The failed read is an error of the stream operation, not the end of data.
  std::unique_ptr<InputStream> in = open_input(path);
  EXPECT_THROW(has_record(*in), std::system_error);
  EXPECT_TRUE(in->bad());
}

}  // namespace

namespace {

// The reason of the IoError that reading every record of `bytes` throws,
// with each reader, or "" when none throws.
std::vector<std::string> id_faults(const std::string& bytes) {
  std::vector<std::string> reasons;
  std::string name, seq;
  for (int streaming = 0; streaming < 2; ++streaming)
    for (const std::size_t block : {std::size_t{0}, std::size_t{4093}}) {
      set_input_block_bytes(block);
      const std::unique_ptr<InputStream> in = open_text(bytes, "x.fa");
      std::string reason;
      try {
        while (has_record(*in)) {
          if (streaming)
            stream_record(*in, name, [](std::string_view) {});
          else
            ReadOneSeqFromFasta(*in, name, seq);
        }
      } catch (const IoError& e) {
        EXPECT_EQ(e.path(), "x.fa");
        EXPECT_EQ(e.step(), IoStep::read);
        reason = e.reason();
      }
      reasons.push_back(reason);
    }
  set_input_block_bytes(0);
  // The threaded reader's cutter, in chunks smaller and larger than an id.
  for (const std::size_t chunk : {std::size_t{4093}, std::size_t{3} << 20}) {
    std::string reason;
    try {
      bool lower = false;
      cut_records(bytes, chunk, lower, "x.fa");
    } catch (const IoError& e) {
      EXPECT_EQ(e.path(), "x.fa");
      EXPECT_EQ(e.step(), IoStep::read);
      reason = e.reason();
    }
    reasons.push_back(reason);
  }
  return reasons;
}

}  // namespace

TEST(ReadOneSeqFromFasta, refuses_an_id_longer_than_the_limit_naming_the_record) {
  const std::string longest(kMaxIdBytes, 'i');
  const std::string fault = "record 2's id is longer than 1 MiB (1048576 bytes)";
  struct Row {
    const char* what;
    std::string bytes;
    std::string reason;
  };
  const Row rows[] = {
      {"at the limit", ">a\nAC\n>" + longest + "\nAC\n", ""},
      {"at the limit, CR LF", ">a\r\nAC\r\n>" + longest + "\r\nAC\r\n", ""},
      {"at the limit, last line", ">a\nAC\n>" + longest, ""},
      {"one byte over", ">a\nAC\n>" + longest + "i\nAC\n", fault},
      {"one byte over, CR LF", ">a\r\nAC\r\n>" + longest + "i\r\nAC\r\n", fault},
      {"one byte over, last line", ">a\nAC\n>" + longest + "i", fault},
      {"far over", ">a\nAC\n>" + std::string(3 * kMaxIdBytes, 'i') + "\nAC\n", fault},
  };
  for (const Row& r : rows)
    for (const std::string& got : id_faults(r.bytes)) EXPECT_EQ(got, r.reason) << r.what;
}

TEST(ReadOneSeqFromFasta, stops_a_sequence_past_its_limit) {
  std::string name, seq;
  const std::unique_ptr<InputStream> in =
      open_text(">a\nACGT\n>b\n" + std::string(100000, 'C') + "\n>c\nG\n");
  EXPECT_TRUE(ReadOneSeqFromFasta(*in, name, seq, 4));
  EXPECT_EQ(seq, "ACGT");
  EXPECT_FALSE(ReadOneSeqFromFasta(*in, name, seq, 1000));
  EXPECT_EQ(name, "b");
  EXPECT_GT(seq.size(), 1000u);
  EXPECT_LT(seq.size(), 100000u) << "read whole";
  EXPECT_TRUE(in->good());
}

TEST(StreamRecord, notes_lower_case_wherever_it_stands) {
  // Lines of every length around the 16-byte steps, one lower-case letter at
  // each place in turn (or none), read in blocks of several sizes: the
  // sequence is the same, and the lower case is seen exactly when present.
  std::mt19937 rng(21);
  for (const std::size_t line : {1, 7, 15, 16, 17, 31, 33, 60, 61, 100}) {
    std::string seq;
    for (std::size_t i = 0; i < 5 * line + 3; ++i) seq.push_back("ACGTN"[rng() % 5]);
    for (std::size_t at = 0; at <= seq.size(); at += 1 + seq.size() / 23) {
      std::string expect = seq;
      if (at < seq.size()) expect[at] = static_cast<char>(expect[at] + ('a' - 'A'));
      std::string text = ">r\n";
      for (std::size_t i = 0; i < expect.size(); i += line) text += expect.substr(i, line) + "\n";
      text += ">s\nACGT\n";
      for (const std::size_t block : {std::size_t{0}, std::size_t{6}, std::size_t{23}}) {
        set_input_block_bytes(block);
        const std::unique_ptr<InputStream> in = open_text(text);
        std::string name, got;
        stream_record(*in, name, [&](std::string_view piece) { got.append(piece); });
        EXPECT_EQ(got, expect) << line << " " << at << " " << block;
        EXPECT_EQ(in->lower_case_seen(), at < seq.size()) << line << " " << at << " " << block;
      }
    }
  }
  set_input_block_bytes(0);
  // Lower case in ids is no sequence.
  const std::unique_ptr<InputStream> in = open_text(">chr_lower\nACGT\n");
  std::string name;
  stream_record(*in, name, [](std::string_view) {});
  EXPECT_FALSE(in->lower_case_seen());
}
