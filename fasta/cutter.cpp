#include "fasta/cutter.h"

#include <algorithm>
#include <cstring>

#include "fasta/fasta.h"

namespace {

bool has_lower_case(const char* text, std::size_t size) {
  unsigned char any = 0;
  for (const char* c = text; c != text + size; ++c)
    any |= static_cast<unsigned char>(static_cast<unsigned char>(*c) - 'a') < 26;
  return any != 0;
}

}  // namespace

FastaCutter::FastaCutter(InputStream& in) : in_(in), record_(in.begin_record()) {}

void FastaCutter::check_header(bool whole) const {
  check_id_length(in_.buffer(), header_.size(), record_, whole);
}

// The header line is whole: its record's lines begin at `at`.
void FastaCutter::begin_lines(std::size_t at, ChunkRecords& chunk) {
  if (!header_.empty() && header_.back() == '\r') header_.pop_back();
  check_header(true);
  // The first byte, normally the '>', is dropped untested.
  name_.assign(header_, header_.empty() ? 0 : 1, std::string::npos);
  in_header_ = false;
  line_start_ = true;
  chunk.segments.push_back({at, at, 0, 0, true, false});
}

void FastaCutter::end_record(ChunkRecords& chunk) {
  chunk.segments.back().ends_record = true;
  chunk.size += name_.size() + kRecordCost;
  chunk.names.push_back(name_);
}

void FastaCutter::parse(const char* t, std::size_t from, std::size_t to, ChunkRecords& chunk) {
  std::size_t p = from;
  while (p < to) {
    if (in_header_) {
      const void* const nl = std::memchr(t + p, '\n', to - p);
      const std::size_t stop = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - t) : to;
      header_.append(t + p, stop - p);
      if (!nl) {
        check_header(false);
        return;
      }
      begin_lines(stop + 1, chunk);
      p = stop + 1;
      continue;
    }
    // The record's lines, up to a '>' that begins a line.
    std::size_t q = to;
    if (line_start_ && t[p] == '>') {
      q = p;
    } else {
      for (std::size_t from_gt = p + 1; from_gt < to;) {
        const void* const gt = std::memchr(t + from_gt, '>', to - from_gt);
        if (!gt) break;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(gt) - t);
        if (t[at - 1] == '\n') {
          q = at;
          break;
        }
        from_gt = at + 1;
      }
    }
    chunk.segments.back().end = q;
    if (q == to) {
      line_start_ = t[to - 1] == '\n';
      return;
    }
    end_record(chunk);
    in_header_ = true;
    header_.clear();
    record_ = in_.begin_record();
    p = q;  // the '>' is the header line's first byte
  }
}

std::size_t FastaCutter::hold_line_end(const char* t, ChunkRecords& chunk, char held[2]) const {
  RecordSegment& s = chunk.segments.back();
  std::size_t keep = 0;
  if (s.end > s.begin && t[s.end - 1] == '\n') keep = 1;
  if (s.end - keep > s.begin && t[s.end - 1 - keep] == '\r') ++keep;
  std::copy(t + s.end - keep, t + s.end, held);
  s.end -= keep;
  return keep;
}

void FastaCutter::go_on(ChunkRecords& next, std::size_t at, std::size_t end) const {
  next.segments.push_back({at, end, 0, 0, false, false});
}

void FastaCutter::finish(ChunkRecords& chunk, std::size_t used) {
  if (in_header_) begin_lines(used, chunk);
  end_record(chunk);
}

void FastaCutter::drop(ChunkRecords& chunk) const {
  if (!in_header_) chunk.segments.pop_back();
}

std::size_t strip_line_ends(char* text, std::size_t size, bool record_end, bool fold, bool& lower) {
  const char* p = text;
  const char* const end = text + size;
  char* out = text;
  while (p != end) {
    const char* nl =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* stop = nl ? nl : end;
    if (nl && stop != p && stop[-1] == '\r') --stop;
    const std::size_t n = static_cast<std::size_t>(stop - p);
    if (out != p) std::memmove(out, p, n);
    out += n;
    if (!nl) break;
    p = nl + 1;
  }
  if (record_end && out != text && out[-1] == '\r' && (size == 0 || text[size - 1] != '\n')) --out;
  const std::size_t left = static_cast<std::size_t>(out - text);
  if (fold)
    upper_case(text, left);
  else if (!lower && has_lower_case(text, left))
    lower = true;
  return left;
}
