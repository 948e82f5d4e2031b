// The FASTA reader on arbitrary bytes. Properties:
//  - one record per header line (the first line, and every later line that
//    starts with '>'), each equal to what the line rules give;
//  - the bytes account for the input exactly: every byte is in an id, in a
//    sequence, a dropped first byte of a header line, a consumed line feed,
//    or a carriage return that ends a line (dropped with the line end);
//  - after each record the stream is good exactly when another record follows;
//  - a file read through open_input and the same text read from memory
//    (open_text) give the same records, and ReadFasta the same table.
//
// Input: one control byte, then the text. With the control byte's high bit
// set, a filler record is put before the text so that the buffered reader's
// first refill (it reads 64 KiB at a time) falls (control & 0x7f) bytes into
// the text: line feeds, '>' tests and header lines then straddle the refill.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fasta/fasta.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr std::size_t kReadSize = 1 << 16;

struct Record {
  std::string name, seq;
  bool operator==(const Record& o) const { return name == o.name && seq == o.seq; }
};

// The records as the line rules give them, computed from the lines alone.
std::vector<Record> expected_records(std::string_view text) {
  std::vector<Record> records;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    // A carriage return that ends a line is part of the line end.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (records.empty() || (!line.empty() && line[0] == '>'))
      records.push_back({std::string(line.substr(line.empty() ? 0 : 1)), ""});
    else
      records.back().seq += line;
  }
  return records;
}

std::string describe(const std::vector<Record>& records) {
  std::string out;
  for (const Record& r : records) out += "[" + shown(r.name) + " -> " + shown(r.seq) + "] ";
  return out;
}

// Reads as the search run does: one call per record while one is there, the
// same two texts for every call. Checks the stream state after each call.
std::vector<Record> read_all(InputStream& in, std::size_t expected_count, const char* path) {
  std::vector<Record> records;
  std::string name = "stale id", seq = "stale sequence";
  while (has_record(in)) {
    require(records.size() < expected_count, "no more calls than header lines",
            [&] { return path; });
    ReadOneSeqFromFasta(in, name, seq);
    records.push_back({name, seq});
    require(in.good() == (records.size() < expected_count),
            "the stream is good exactly when another record follows", [&] { return path; });
  }
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const MemFile file = mem_file("fuzz_fasta");
  FuzzBytes bytes{data, size};
  const std::uint8_t control = bytes.byte();
  std::string text;
  if (control & 0x80) {
    const std::size_t refill_at = control & 0x7f;
    text = ">filler\n" + std::string(kReadSize - refill_at - 9, 'A') + "\n";
  }
  text += bytes.rest();

  const std::vector<Record> want = expected_records(text);

  std::size_t accounted = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  for (const Record& r : want) accounted += r.name.size() + r.seq.size();
  // Every line's final carriage return, the last line's included.
  for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1))
    if (at + 1 == text.size() || text[at + 1] == '\n') ++accounted;
  // Every header line but an empty first one gives up its first byte.
  const std::string_view first_line = std::string_view(text).substr(0, text.find('\n'));
  const bool empty_first = first_line.empty() || first_line == "\r";
  accounted += want.size() - (!text.empty() && empty_first ? 1 : 0);
  require(accounted == text.size(), "ids, sequences, dropped bytes and line feeds add up");

  // Taken as they are: the text may begin with a compressed format's magic.
  const std::vector<Record> in_memory =
      read_all(*open_text(text, "<memory>", false), want.size(), "text in memory");
  require(in_memory == want, "a text in memory gives the records of the lines",
          [&] { return "got " + describe(in_memory) + "want " + describe(want); });

  set_contents(file, text);
  const std::vector<Record> from_file = read_all(*open_input(file.path, false), want.size(), "file");
  require(from_file == want, "a file gives the records of the lines",
          [&] { return "got " + describe(from_file) + "want " + describe(want); });

  SequenceTable table;
  for (const Record& r : want) table[r.name] = r.seq;
  require(ReadFasta(*open_input(file.path, false)) == table,
          "ReadFasta keeps the last record of each id");
  return 0;
}
