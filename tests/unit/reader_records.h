// tests/unit/reader_records.h - what the compressed-input reader tests share:
// the records of a stream as the search run reads them, a genome-like text
// larger than the reader's blocks, and a fixture that writes files to read.
#ifndef ORTANIK_TESTS_UNIT_READER_RECORDS_H
#define ORTANIK_TESTS_UNIT_READER_RECORDS_H

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fasta/fasta.h"
#include "tests/scratch_dir.h"

struct Read {
  std::string name, seq;
  bool good;  // the stream state after the call
  bool operator==(const Read& o) const { return name == o.name && seq == o.seq && good == o.good; }
};

inline std::ostream& operator<<(std::ostream& os, const Read& r) {
  return os << "{" << r.name << " | " << r.seq.size() << " bytes | " << (r.good ? "good" : "not good") << "}";
}

// The loop of the search run: read while a record is there.
inline std::vector<Read> read_records(InputStream& in) {
  std::vector<Read> out;
  std::string name, seq;
  while (has_record(in)) {
    ReadOneSeqFromFasta(in, name, seq);
    out.push_back({name, seq, in.good()});
  }
  return out;
}

// A genome-like text: three records of `bases` (plus 7 per record) in
// 60-column lines, N runs, lower case, the second record with N and lower
// case mixed in; with `crlf_last`, the third record's lines end in CR LF.
// Then an empty record, a record that is one long line, and a last record
// without a final line feed.
inline std::string genome_like_fasta(unsigned seed, int bases, bool crlf_last) {
  std::mt19937 rng(seed);
  std::string text;
  for (int r = 0; r < 3; ++r) {
    text += ">hg18_chr" + std::to_string(r + 1) + "_1000_" + std::to_string(2 * bases + r) + "_+\n";
    std::string seq;
    for (int i = 0; i < bases + 7 * r; ++i) seq.push_back("ACGTacgtNN"[rng() % (r == 1 ? 10 : 4)]);
    seq.replace(5000, 3000, 3000, 'N');
    const char* const end = crlf_last && r == 2 ? "\r\n" : "\n";
    for (std::size_t at = 0; at < seq.size(); at += 60) text += seq.substr(at, 60) + end;
  }
  text += ">empty\n>long line\n" + std::string(200000, 'G') + "\n>last\nACGT";
  return text;
}

// Files in a fresh directory, read back as records.
class ReaderFiles : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.file(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::vector<Read> read_file(const std::string& path) { return read_records(*open_input(path)); }

  ScratchDir dir_{"reader_test"};
};

#endif  // ORTANIK_TESTS_UNIT_READER_RECORDS_H
