// io/input.h - byte input: a buffered stream over a file, a descriptor or a
// text in memory, with compressed data decompressed as it is read.
//
// Compressed data is read as the text it decompresses to, whatever the
// file's name, when its first bytes are the magic of gzip (1f 8b), bzip2
// ("BZh" and a digit), xz (fd 37 7a 58 5a 00) or zstd (28 b5 2f fd, or a
// skippable frame's 5? 2a 4d 18, as pzstd writes one first). The
// members, streams or frames of a file that holds several, as bgzip, pbzip2
// or concatenated files write them, follow one another; whatever follows the
// last one must itself be a whole one. Data is decompressed block by block
// as it is read, never held whole. Nothing is read before the first stream
// operation.
//
// Read errors are never the end of the data: a failed read() or damaged or
// truncated compressed data throws IoError (read, the path) out of the
// stream operation that met it, and leaves the stream bad (the buffer's own
// calls, as an istreambuf_iterator makes them, throw without touching the
// stream's state). Damaged data
// carries a decode_errc code of its format's category, whose message says it
// in words ("truncated gzip data").
#ifndef ORTANIK_IO_INPUT_H
#define ORTANIK_IO_INPUT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "io/error.h"
#include "io/file_id.h"

// What a stream's first bytes say its data is.
enum class DataKind {
  empty,  // no byte at all
  fasta,  // '>'
  fastq,  // '@'
  gzip,   // 1f 8b
  bzip2,  // "BZh" and a block size digit 1-9
  xz,     // fd 37 7a 58 5a 00
  zstd,   // 28 b5 2f fd, or a skippable frame: 50 .. 5f, then 2a 4d 18
  other,  // anything else
};

// The kind of data whose first bytes are `head` (six bytes tell every kind
// apart; fewer are taken as the whole data).
DataKind sniff_kind(std::string_view head);

// A name for messages: "empty", "FASTA", "FASTQ", "gzip", "bzip2", "xz",
// "zstd", "other".
const char* kind_name(DataKind kind);

// Where a stream's bytes come from: a descriptor or a text in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies up to `size` next bytes to `dst`; 0 only at the end of the data.
  // Throws IoError (read).
  virtual std::size_t read(char* dst, std::size_t size) = 0;
  // The file read, when it is one.
  virtual FileId id() const { return {}; }
  // The bytes the source holds from where it was opened, or -1 when that is
  // not known (a pipe, a terminal).
  virtual std::int64_t size() const { return -1; }
};

// The bytes as read from the source, before any decompression: the current
// block and the part of it not yet used.
struct RawInput {
  ByteSource* source = nullptr;
  const std::string* path = nullptr;
  std::vector<char> block;
  const char* next = nullptr;  // first unused byte
  std::size_t avail = 0;       // unused bytes from `next` on
  bool eof = false;            // the source has reported its end
  // Bytes read from the source so far; read from any thread (progress).
  std::atomic<std::uint64_t> taken{0};

  // Reads the next block once the current one is used up; false at the end
  // of the data (then avail stays 0).
  bool refill();
  [[noreturn]] void fail(std::error_code why) const;
};

// Turns the raw bytes of one compressed format into the text they hold.
class Decoder {
 public:
  virtual ~Decoder() = default;
  // Writes the next decoded bytes to `out` (at most `capacity`); 0 only at
  // the clean end of the data. Throws IoError (read) on damaged data.
  virtual std::size_t decode(RawInput& in, char* out, std::size_t capacity) = 0;
  // After the clean end: the data is BGZF (gzip members with its "BC" extra
  // field) whose last member is not the empty end-of-file block, as a killed
  // bgzip or samtools writer leaves it.
  virtual bool ends_without_eof_block() const { return false; }
};

// The stream buffer. Parsers that go faster than the istream interface work
// on its blocks directly: the bytes from next() to limit() are the current
// block's unused part; consume_to() marks them used up to a point, fill()
// makes the next block current.
class InputBuf : public std::streambuf {
 public:
  InputBuf(std::unique_ptr<ByteSource> source, std::string path, bool detect_compression);
  ~InputBuf() override;
  InputBuf(const InputBuf&) = delete;
  InputBuf& operator=(const InputBuf&) = delete;

  const char* next() const { return gptr(); }
  // The same bytes, writable: they are the buffer's own copy, never the
  // source's, so a parser may rewrite what it consumes (the FASTA reader
  // joins a block's sequence lines in place). Nothing can be put back then.
  char* next_writable() { return gptr(); }
  const char* limit() const { return egptr(); }
  void consume_to(const char* p) { setg(eback(), const_cast<char*>(p), egptr()); }
  // Makes the next block current, dropping what is left of this one; false
  // at the end of the data. Throws IoError (read).
  bool fill();
  // Copies up to `size` next bytes of the data to `dst` and consumes them:
  // what is left of the current block first, then, for data read as it is,
  // straight from the source (one read of up to `size`, no block between),
  // for compressed data block by block as fill() decodes it. 0 only at the
  // end of the data. Throws IoError (read).
  std::size_t read_into(char* dst, std::size_t size);

  const std::string& path() const { return path_; }
  // The file the bytes come from, as fstat saw it when it was opened.
  FileId file_id() const { return source_->id(); }
  // The first bytes of the data as the reader gets it (after decompression),
  // up to six; empty before the first read.
  const std::string& head() const { return head_; }
  // The compressed format being decoded (gzip, bzip2, xz, zstd), or DataKind::empty for data
  // read as it is; known after the first read.
  DataKind compression() const { return compression_; }
  // The bytes read from the source so far, compressed ones for compressed
  // data, and the bytes it holds (-1: not known): the share of the input
  // read. source_read() may be called on any thread while another reads.
  std::uint64_t source_read() const { return raw_.taken.load(std::memory_order_relaxed); }
  std::int64_t source_size() const { return source_->size(); }
  // Once the data has been read to its end: it is BGZF data that lacks the
  // 28-byte end-of-file block (see Decoder::ends_without_eof_block).
  bool bgzf_without_eof_block() const {
    return decoder_ && decoder_->ends_without_eof_block();
  }

 protected:
  int_type underflow() override;

 private:
  bool start();

  std::unique_ptr<ByteSource> source_;
  std::string path_;
  bool detect_compression_;
  bool started_ = false;
  RawInput raw_;
  std::unique_ptr<Decoder> decoder_;  // set when the data is compressed
  std::vector<char> decoded_;
  std::size_t decoded_bytes_;  // the size of a decoded block
  std::string head_;
  DataKind compression_ = DataKind::empty;
};

// An istream that owns its buffer; badbit is in its exception mask.
class InputStream : public std::istream {
 public:
  InputStream(std::unique_ptr<ByteSource> source, std::string path, bool detect_compression);
  InputBuf& buffer() { return buf_; }
  // Counts the records a reader begins on the stream, for messages that
  // name one; returns the number of the record begun, from 1.
  std::int64_t begin_record() { return ++records_; }
  // Whether a reader has seen a lower-case ASCII letter in the sequence
  // data it handed on (the FASTA reader notes it as it joins lines).
  void note_lower_case() { lower_case_ = true; }
  bool lower_case_seen() const { return lower_case_; }

 private:
  InputBuf buf_;
  std::int64_t records_ = 0;
  bool lower_case_ = false;
};

// The kind of the stream's data after decompression, from its first bytes,
// for instance DataKind::fastq for FASTQ in a gzip file. Reads the first
// block if the stream has not yet read it, and consumes nothing: the stream
// reads on as if it had not been asked. A read error throws IoError (read)
// and leaves the stream bad; data of zero bytes sets eofbit.
DataKind data_kind(InputStream& in);

// Opens `path` for reading. Throws IoError (open, `path`) when it cannot be
// opened. With `detect_compression` off the bytes are taken as they are,
// magic or not (for files this tool wrote itself).
std::unique_ptr<InputStream> open_input(const std::string& path, bool detect_compression = true);

// Reads from the open descriptor `fd` (standard input is 0), which stays open
// when the stream goes. `display_name` stands for the path in errors, for
// instance "-" or "standard input". A path, "-" included, always names a file
// for open_input: mapping "-" to a descriptor is the caller's choice.
std::unique_ptr<InputStream> open_input_fd(int fd, std::string display_name,
                                           bool detect_compression = true);

// Reads `text` from memory through the same buffer, block by block as from a
// file; `display_name` stands for the path in errors.
std::unique_ptr<InputStream> open_text(std::string text, std::string display_name = "<memory>",
                                       bool detect_compression = true);

// Sets the size of the blocks that streams opened from now on read from
// their source and decompress into; 0 restores the default (64 KiB read,
// 128 KiB decompressed). Tests use tiny blocks so that refill points fall
// everywhere: inside lines and headers, between a CR and its LF, inside a
// compressed member. Blocks hold at least the bytes that tell the formats.
void set_input_block_bytes(std::size_t bytes);

// Why compressed data could not be read. Each format has its own error
// category, whose messages name it: "truncated gzip data", "invalid bzip2
// data", "xz data fails its checksum", ...
enum class decode_errc {
  truncated = 1,  // the data ends inside a member, stream or frame
  invalid,        // not data of the format, or damaged data
  checksum,       // a checksum or length does not match the data
  unsupported,    // a method, option or window size that is not read
  memory,         // the decoder ran out of memory
};
// The category of `format` (gzip, bzip2, xz or zstd).
const std::error_category& decode_category(DataKind format);
std::error_code decode_error(DataKind format, decode_errc why);

#endif
