#include "fasta/fasta.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace {

// A carriage return that is the last byte of a line belongs to the line end,
// as in a CR LF file: it is dropped, before the '\n' or as the last byte of
// the data, wherever the block boundaries fall. One anywhere else is data.
void drop_line_end_cr(std::string& dst) {
  if (!dst.empty() && dst.back() == '\r') dst.pop_back();
}

// Replaces `dst` with the bytes up to the next line end and consumes them
// with the '\n'. Returns false when the end of the data ended the line
// instead. The line is the header of record `record`, held whole only up to
// kMaxIdBytes of id: a longer one throws IoError (read) once that many are
// read.
bool read_line(InputBuf& buf, std::string& dst, std::int64_t record) {
  dst.clear();
  for (;;) {
    check_id_length(buf, dst.size(), record, false);
    // Before the first read there is no block at all.
    if (buf.next() == buf.limit() && !buf.fill()) {
      drop_line_end_cr(dst);
      check_id_length(buf, dst.size(), record, true);
      return false;
    }
    const char* const begin = buf.next();
    const std::size_t avail = static_cast<std::size_t>(buf.limit() - begin);
    if (const void* nl = std::memchr(begin, '\n', avail)) {
      const char* const end = static_cast<const char*>(nl);
      dst.append(begin, end);
      buf.consume_to(end + 1);
      drop_line_end_cr(dst);
      check_id_length(buf, dst.size(), record, true);
      return true;
    }
    dst.append(begin, avail);
    buf.consume_to(buf.limit());
  }
}

// Appends the sequence lines that follow, without their line ends, to
// `dst`, stopping before the next '>' that begins a line. Returns false when
// the end of the data ended the record instead. Stops too, returning true
// with the rest unread, once `dst` holds more than `limit` bytes.
bool append_sequence_lines(InputBuf& buf, std::string& dst, std::size_t limit) {
  // False when a block ended in the middle of a line: the line's bytes so far
  // are then the last bytes of `dst`, and its line end may be in the next
  // block.
  bool line_start = true;
  for (;;) {
    if (buf.next() == buf.limit() && !buf.fill()) {
      if (!line_start) drop_line_end_cr(dst);
      return false;
    }
    const char* p = buf.next();
    const char* const end = buf.limit();
    if (line_start && *p == '>') return true;
    bool line_has_bytes = !line_start;
    bool at_header = false;
    for (;;) {
      const char* nl =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (!nl) {
        dst.append(p, end);
        p = end;
        line_start = false;
        break;
      }
      if (nl != p) {
        dst.append(p, nl[-1] == '\r' ? nl - 1 : nl);
      } else if (line_has_bytes) {
        // The line began in the last block, and its CR may be the last byte
        // appended. (An empty line has no byte of its own to drop: the last
        // byte of `dst` then belongs to an earlier line.)
        drop_line_end_cr(dst);
      }
      line_has_bytes = false;
      p = nl + 1;
      if (p == end) {
        line_start = true;
        break;
      }
      if (*p == '>') {
        at_header = true;
        break;
      }
    }
    buf.consume_to(p);
    if (at_header || dst.size() > limit) return true;
  }
}

// Sixteen bytes as one value; plain C++ on every target (the compiler uses
// the vector registers it has).
using Bytes16 = unsigned char __attribute__((vector_size(16)));

// True when one of the 16 bytes is a lower-case ASCII letter.
inline Bytes16 lower_mask(Bytes16 v) {
  return reinterpret_cast<Bytes16>(v - static_cast<unsigned char>('a') <
                                   static_cast<unsigned char>(26));
}

// Marks of the lower-case letters met, kept over a block's lines and looked
// at once per block.
struct LowerCaseMarks {
  Bytes16 vector = {};
  unsigned char byte = 0;
  bool any() const {
    unsigned char folded = byte;
    for (int i = 0; i < 16; ++i) folded |= vector[i];
    return folded != 0;
  }
};

// Moves `n` bytes from `src` to `dst` (dst <= src, the ranges may overlap)
// and marks in `marks` whether one of them is a lower-case ASCII letter: the
// test rides on the move's own loads, so that it costs the reader nothing
// measurable. Bytes that stay where they are (dst == src) are only tested.
void move_bytes(char* dst, const char* src, std::size_t n, LowerCaseMarks& marks) {
  if (n < 16) {
    for (std::size_t k = 0; k < n; ++k) {
      const unsigned char c = static_cast<unsigned char>(src[k]);
      marks.byte |= static_cast<unsigned char>(c - 'a') < 26;
      dst[k] = static_cast<char>(c);
    }
    return;
  }
  // The last 16 bytes are loaded first: moving left, the loop may overwrite them.
  Bytes16 tail, v, any = marks.vector;
  std::memcpy(&tail, src + n - 16, 16);
  std::size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    std::memcpy(&v, src + k, 16);
    any |= lower_mask(v);
    std::memcpy(dst + k, &v, 16);
  }
  marks.vector = any | lower_mask(tail);
  std::memcpy(dst + n - 16, &tail, 16);
}

// The line-end bytes of `v`: line feeds and carriage returns.
inline Bytes16 line_ends(Bytes16 v) {
  return reinterpret_cast<Bytes16>(v == static_cast<unsigned char>('\n')) |
         reinterpret_cast<Bytes16>(v == static_cast<unsigned char>('\r'));
}

// Whether one of the 16 bytes is not zero.
inline bool any_byte(Bytes16 v) {
  std::uint64_t halves[2];
  std::memcpy(halves, &v, 16);
  return (halves[0] | halves[1]) != 0;
}

// For a line whose line feed is expected at src[n] (n >= 16): when none of
// its `n` bytes is a line feed or a carriage return, moves them to `dst` as
// move_bytes does, or-ing the lower-case marks of its bytes into `lower`,
// and returns true; otherwise touches nothing and returns false. The bytes
// are loaded once for the test and again, from the first-level cache, for
// the move, so that a line that fails leaves its bytes as they were for the
// memchr path.
inline bool move_line(char* dst, const char* src, std::size_t n, Bytes16& lower) {
  Bytes16 tail, v;
  std::memcpy(&tail, src + n - 16, 16);
  Bytes16 ends = line_ends(tail);
  for (std::size_t k = 0; k + 16 <= n; k += 16) {
    std::memcpy(&v, src + k, 16);
    ends |= line_ends(v);
  }
  if (any_byte(ends)) return false;
  Bytes16 any = lower_mask(tail);
  for (std::size_t k = 0; k + 16 <= n; k += 16) {
    std::memcpy(&v, src + k, 16);
    any |= lower_mask(v);
    std::memcpy(dst + k, &v, 16);
  }
  std::memcpy(dst + n - 16, &tail, 16);
  lower |= any;
  return true;
}

// Hands the sequence lines that follow to `sink`, stopping before the next
// '>' that begins a line, as append_sequence_lines reads them. Each block's
// lines are moved together over their line ends inside the block itself
// (bytes already consumed are overwritten), and the joined run goes to the
// sink: no copy into a growing text, and the moves stay in the cache with
// the block. A CR that ends a block in the middle of a line is held back,
// since the next block may begin with its line feed (or the data end): it is
// dropped then, and handed on as a piece of its own otherwise. A line of
// the last one's length (a FASTA file's lines mostly are), with its line
// feed where that one's was, needs no memchr: move_line tests its bytes for
// an earlier line end before it moves them. Any other line, and one with a CR,
// takes memchr. Returns false when the end of the data ended the record
// instead.
bool stream_sequence_lines(InputStream& in, InputBuf& buf, const SequenceSink& sink) {
  bool line_start = true;  // a block can end in the middle of a line
  bool held_cr = false;    // the last block ended inside a line with a CR
  std::size_t width = 0;   // the last line memchr found, with its line feed
  for (;;) {
    if (buf.next() == buf.limit() && !buf.fill()) return false;
    char* const begin = buf.next_writable();
    const char* p = begin;
    const char* const end = buf.limit();
    if (line_start && *p == '>') return true;
    if (held_cr && *p != '\n') {
      char cr = '\r';  // writable, as every piece is
      sink(std::string_view(&cr, 1));
    }
    held_cr = false;
    char* out = begin;
    LowerCaseMarks lower;
    bool at_header = false;
    Bytes16 fast_lower = {};  // the marks of the lines move_line moved
    for (;;) {
      if (width > 16 && static_cast<std::size_t>(end - p) >= width && p[width - 1] == '\n') {
        if (move_line(out, p, width - 1, fast_lower)) {
          out += width - 1;
          p += width;
          if (p == end) {
            line_start = true;
            break;
          }
          if (*p == '>') {
            at_header = true;
            break;
          }
          continue;
        }
      }
      const char* nl =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (nl) width = static_cast<std::size_t>(nl + 1 - p);
      const char* stop = nl ? nl : end;
      if (stop != p && stop[-1] == '\r') {
        --stop;
        held_cr = !nl;
      }
      const std::size_t n = static_cast<std::size_t>(stop - p);
      move_bytes(out, p, n, lower);
      out += n;
      if (!nl) {
        p = end;
        line_start = false;
        break;
      }
      p = nl + 1;
      if (p == end) {
        line_start = true;
        break;
      }
      if (*p == '>') {
        at_header = true;
        break;
      }
    }
    buf.consume_to(p);
    lower.vector |= fast_lower;
    if (lower.any()) in.note_lower_case();
    if (out != begin) sink(std::string_view(begin, static_cast<std::size_t>(out - begin)));
    if (at_header) return true;
  }
}

// Runs `step` on the stream's buffer and leaves the stream as a std::getline
// loop would: any end of the data sets eofbit. A read error sets badbit and
// propagates. Setting badbit throws std::ios_base::failure ("iostream
// error"), badbit being in the mask; that one is dropped so that the read
// error, which says what went wrong, is the one that propagates.
template <typename Step>
void on_buffer(InputStream& in, Step step) {
  bool more;
  try {
    more = step(in.buffer());
  } catch (...) {
    try {
      in.setstate(std::ios::badbit);
    } catch (const std::ios_base::failure&) {
    }
    throw;
  }
  if (!more) in.setstate(std::ios::eofbit);
}

}  // namespace

void check_id_length(const InputBuf& buf, std::size_t line_bytes, std::int64_t record, bool whole) {
  if (line_bytes <= kMaxIdBytes + (whole ? 1 : 2)) return;
  throw IoError(IoStep::read, buf.path(), std::make_error_code(std::errc::value_too_large), {},
                "record " + std::to_string(record) + "'s id is longer than 1 MiB (" +
                    std::to_string(kMaxIdBytes) + " bytes)");
}

// Branch-free, so that the compiler vectorises it: a whole genome passes
// through here with -i.
void upper_case(char* text, std::size_t size) {
  for (char* c = text; c != text + size; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    *c = static_cast<char>(u - (static_cast<unsigned char>(u - 'a') < 26 ? 32 : 0));
  }
}

bool has_record(std::istream& in) {
  return in.good() && in.peek() != std::istream::traits_type::eof();
}

void ReadOneSeqFromFasta(InputStream& in, std::string& name, std::string& seq) {
  ReadOneSeqFromFasta(in, name, seq, std::string::npos);
}

bool ReadOneSeqFromFasta(InputStream& in, std::string& name, std::string& seq, std::size_t limit) {
  seq.clear();
  const std::int64_t record = in.begin_record();
  on_buffer(in, [&](InputBuf& b) { return read_line(b, name, record); });
  // The first byte of a header line is dropped untested, normally the '>'. An
  // empty first line (a file that starts with a line feed) has none to drop
  // and gives the empty id.
  if (!name.empty()) name.erase(0, 1);
  if (in.good()) on_buffer(in, [&](InputBuf& b) { return append_sequence_lines(b, seq, limit); });
  return seq.size() <= limit;
}

void stream_record(InputStream& in, std::string& name, const SequenceSink& sink) {
  const std::int64_t record = in.begin_record();
  on_buffer(in, [&](InputBuf& b) { return read_line(b, name, record); });
  if (!name.empty()) name.erase(0, 1);
  if (in.good()) on_buffer(in, [&](InputBuf& b) { return stream_sequence_lines(in, b, sink); });
}

namespace {

// Every record of `in` into a table, the repeated ids into `repeated`; with
// `bounded`, past kMaxMotifBytes or kMaxMotifFileBytes the read is refused.
SequenceTable read_table(InputStream& in, RepeatedIds& repeated, bool bounded) {
  SequenceTable table;
  std::map<std::string, int> records;
  std::string name, seq;
  std::size_t total = 0;
  // A genome given as the motif file is refused before it fills memory.
  const auto refuse = [&](const std::string& what) {
    throw IoError(IoStep::read, in.buffer().path(), std::make_error_code(std::errc::file_too_large),
                  {}, what + "; are the arguments swapped? motif.fa comes first, then seq.fa");
  };
  while (has_record(in)) {
    if (!ReadOneSeqFromFasta(in, name, seq, bounded ? kMaxMotifBytes : std::string::npos))
      refuse("motif '" + name + "' is longer than 64 KiB (" + std::to_string(kMaxMotifBytes) +
             " bytes)");
    total += name.size() + seq.size();
    if (bounded && total > kMaxMotifFileBytes)
      refuse("its motifs take more than 64 MiB (" + std::to_string(kMaxMotifFileBytes) +
             " bytes of names and sequences)");
    if (++records[name] == 2) repeated.emplace_back(name, 0);
    table[name] = seq;
  }
  for (auto& entry : repeated) entry.second = records[entry.first];
  return table;
}

}  // namespace

SequenceTable ReadFasta(InputStream& in, RepeatedIds& repeated) {
  return read_table(in, repeated, true);
}

SequenceTable ReadFasta(InputStream& in) {
  RepeatedIds repeated;
  return read_table(in, repeated, false);
}

SequenceTable ReadFasta(std::string path) { return ReadFasta(*open_input(path)); }
