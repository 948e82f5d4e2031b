#include "fasta/fasta.h"

#include <algorithm>
#include <cstring>

namespace {

// A carriage return that is the last byte of a line belongs to the line end,
// as in a CR LF file: it is dropped, before the '\n' or as the last byte of
// the data, wherever the block boundaries fall. One anywhere else is data.
void drop_line_end_cr(std::string& dst) {
  if (!dst.empty() && dst.back() == '\r') dst.pop_back();
}

// Replaces `dst` with the bytes up to the next line end and consumes them
// with the '\n'. Returns false when the end of the data ended the line
// instead.
bool read_line(InputBuf& buf, std::string& dst) {
  dst.clear();
  for (;;) {
    // Before the first read there is no block at all.
    if (buf.next() == buf.limit() && !buf.fill()) {
      drop_line_end_cr(dst);
      return false;
    }
    const char* const begin = buf.next();
    const std::size_t avail = static_cast<std::size_t>(buf.limit() - begin);
    if (const void* nl = std::memchr(begin, '\n', avail)) {
      const char* const end = static_cast<const char*>(nl);
      dst.append(begin, end);
      buf.consume_to(end + 1);
      drop_line_end_cr(dst);
      return true;
    }
    dst.append(begin, avail);
    buf.consume_to(buf.limit());
  }
}

// Appends the sequence lines that follow, without their line ends, to
// `dst`, stopping before the next '>' that begins a line. Returns false when
// the end of the data ended the record instead.
bool append_sequence_lines(InputBuf& buf, std::string& dst) {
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
    if (at_header) return true;
  }
}

// Hands the sequence lines that follow to `sink`, stopping before the next
// '>' that begins a line, as append_sequence_lines reads them. Each block's
// lines are moved together over their line ends inside the block itself
// (bytes already consumed are overwritten), and the joined run goes to the
// sink: no copy into a growing text, and the moves stay in the cache with
// the block. A CR that ends a block in the middle of a line is held back,
// since the next block may begin with its line feed (or the data end): it is
// dropped then, and handed on as a piece of its own otherwise. Returns false
// when the end of the data ended the record instead.
bool stream_sequence_lines(InputBuf& buf, const SequenceSink& sink) {
  bool line_start = true;  // a block can end in the middle of a line
  bool held_cr = false;    // the last block ended inside a line with a CR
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
    bool at_header = false;
    for (;;) {
      const char* nl =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* stop = nl ? nl : end;
      if (stop != p && stop[-1] == '\r') {
        --stop;
        held_cr = !nl;
      }
      const std::size_t n = static_cast<std::size_t>(stop - p);
      if (out != p) std::memmove(out, p, n);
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

bool has_record(std::istream& in) {
  return in.good() && in.peek() != std::istream::traits_type::eof();
}

void ReadOneSeqFromFasta(InputStream& in, std::string& name, std::string& seq) {
  seq.clear();
  on_buffer(in, [&](InputBuf& b) { return read_line(b, name); });
  // The first byte of a header line is dropped untested, normally the '>'. An
  // empty first line (a file that starts with a line feed) has none to drop
  // and gives the empty id.
  if (!name.empty()) name.erase(0, 1);
  if (in.good()) on_buffer(in, [&](InputBuf& b) { return append_sequence_lines(b, seq); });
}

void stream_record(InputStream& in, std::string& name, const SequenceSink& sink) {
  on_buffer(in, [&](InputBuf& b) { return read_line(b, name); });
  if (!name.empty()) name.erase(0, 1);
  if (in.good()) on_buffer(in, [&](InputBuf& b) { return stream_sequence_lines(b, sink); });
}

SequenceTable ReadFasta(InputStream& in, RepeatedIds& repeated) {
  SequenceTable table;
  std::map<std::string, int> records;
  std::string name, seq;
  while (has_record(in)) {
    ReadOneSeqFromFasta(in, name, seq);
    if (++records[name] == 2) repeated.emplace_back(name, 0);
    table[name] = seq;
  }
  for (auto& entry : repeated) entry.second = records[entry.first];
  return table;
}

SequenceTable ReadFasta(InputStream& in) {
  RepeatedIds repeated;
  return ReadFasta(in, repeated);
}

SequenceTable ReadFasta(std::string path) { return ReadFasta(*open_input(path)); }
