// fasta/cutter.h - a FASTA stream cut into chunks of records on the fly, for
// readers that hand the chunks to other threads.
//
// The reading thread copies the stream's bytes, as they lie in its blocks,
// into a chunk of its own and has the cutter parse them: it finds the header
// lines and reads the records' ids, and records where each record's lines
// lie in the chunk (its segments), line ends and all, so that it does no
// more per byte than the copy and a search for the header lines. A chunk
// holds whole short records side by side, or a part of a long one. The
// thread that takes the chunk then strips the line ends of each segment in
// place (strip_line_ends) and folds case or notes lower case. Either way the
// rules are those of the one-thread reader (fasta/fasta.h): the same header
// lines, the same ids and id limit with the same message, the same
// sequence bytes.
#ifndef ORTANIK_FASTA_CUTTER_H
#define ORTANIK_FASTA_CUTTER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/input.h"

// Where a record's lines lie in a chunk's bytes.
struct RecordSegment {
  // The record's lines as read; once stripped, its sequence, with the bytes
  // shared with the chunk before (`lead`) in front.
  std::size_t begin, end;
  std::size_t lead;    // once stripped
  std::int64_t base;   // record offset of the text at begin, once stripped
  bool starts_record;  // else the record began in a chunk before
  bool ends_record;
};

// The records of a chunk as the cutter finds them.
struct ChunkRecords {
  std::vector<RecordSegment> segments;
  std::vector<std::string> names;  // of the records that end here, in order
  std::size_t size = 0;            // bytes read, plus the records' ids and kRecordCost each

  void clear() {
    segments.clear();
    names.clear();
    size = 0;
  }
};

// Counted against a chunk's size per record that ends in it, besides its id:
// a file of empty records must not make one chunk of millions of them.
constexpr std::size_t kRecordCost = 64;

// Cuts the records of one stream, chunk after chunk.
class FastaCutter {
 public:
  // The stream's data is read from the start of its next record on.
  explicit FastaCutter(InputStream& in);

  // Parses the bytes [from, to) of `text`, the chunk's bytes read next,
  // into `chunk`. A header line longer than kMaxIdBytes of id throws
  // IoError (read), as the one-thread reader's does.
  void parse(const char* text, std::size_t from, std::size_t to, ChunkRecords& chunk);

  // Whether the last byte parsed lies in a record's lines (else in a header
  // line, or nothing was parsed yet).
  bool in_record() const { return !in_header_; }

  // The chunk is full while in_record(): the line end that closes the last
  // segment's bytes (a '\n', a '\r' or "\r\n") is cut off it and copied to
  // `held` (room for 2), since what follows it (a header line, a line feed
  // after a CR) decides what it is; returns its length, 0 to 2.
  std::size_t hold_line_end(const char* text, ChunkRecords& chunk, char held[2]) const;

  // The record goes on in the next chunk: its first segment begins at `at`
  // and its bytes read so far (a line end held back) end at `end`.
  void go_on(ChunkRecords& next, std::size_t at, std::size_t end) const;

  // The end of the data, the chunk's bytes ending at `used`: ends the header
  // line or the record's lines.
  void finish(ChunkRecords& chunk, std::size_t used);

  // A read failed: the record being read is dropped from the chunk, the
  // records before it stay.
  void drop(ChunkRecords& chunk) const;

 private:
  void begin_lines(std::size_t at, ChunkRecords& chunk);
  void end_record(ChunkRecords& chunk);
  void check_header(bool whole) const;

  InputStream& in_;
  bool in_header_ = true;   // the first line of the data is a header, whatever its first byte
  bool line_start_ = true;  // the last byte parsed ended a line
  std::string header_;      // the header line being read, its first byte included
  std::int64_t record_;     // the number of the record being read
  std::string name_;
};

// Removes the line ends from the `size` bytes at `text`, in place: every
// '\n', the '\r' just before one and, with `record_end` (the record's text
// ends here), a last '\r' (the data ended after it: a CR LF file cut after
// its CR). The text must not end in a '\r' otherwise unless that '\r' is
// data. Returns the bytes left, from `text` on. With `fold` every ASCII
// lower-case letter left is upper-cased; without, `lower` is set when one
// is found (and never cleared).
std::size_t strip_line_ends(char* text, std::size_t size, bool record_end, bool fold, bool& lower);

#endif
