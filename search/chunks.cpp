#include "search/chunks.h"

#include <ios>

namespace chunks_detail {

void Links::put(std::uint64_t to, Link link) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    waiting_[to] = std::move(link);
  }
  made_.notify_all();
}

Link Links::take(std::uint64_t to) {
  std::unique_lock<std::mutex> hold(lock_);
  made_.wait(hold, [&] { return waiting_.count(to) > 0; });
  Link link = std::move(waiting_[to]);
  waiting_.erase(to);
  return link;
}

void strip_chunk(ChunkText& chunk, std::size_t overlap, bool fold, Links& links) {
  char* const text = chunk.text.data();
  for (RecordSegment& s : chunk.segments) {
    const std::size_t n =
        strip_line_ends(text + s.begin, s.end - s.begin, s.ends_record, fold, chunk.lower_case);
    s.end = s.begin + n;
    s.lead = 0;
    s.base = 0;
  }
  if (chunk.segments.empty()) return;
  if (!chunk.segments.front().starts_record) {
    // The reader left room for the lead in front of the first segment.
    RecordSegment& s = chunk.segments.front();
    const Link link = links.take(chunk.number);
    std::copy(link.tail.begin(), link.tail.end(), text + s.begin - link.tail.size());
    s.begin -= link.tail.size();
    s.lead = link.tail.size();
    s.base = link.end - static_cast<std::int64_t>(s.lead);
  }
  if (!chunk.segments.back().ends_record) {
    const RecordSegment& s = chunk.segments.back();
    const std::size_t keep = std::min(overlap, s.end - s.begin);
    links.put(chunk.number + 1, {s.base + static_cast<std::int64_t>(s.end - s.begin),
                                 std::string(text + s.end - keep, keep)});
  }
}

namespace {

// The reading thread's side of a run: the chunk being filled, and how the
// stream's bytes are cut into chunks.
class ChunkReader {
 public:
  ChunkReader(InputStream& in, Pipeline& pipeline, std::size_t overlap,
              const std::function<std::size_t()>& chunk_bytes)
      : in_(in), pipeline_(pipeline), overlap_(overlap), chunk_bytes_(chunk_bytes), cutter_(in) {}

  std::exception_ptr run();

 private:
  void next() {
    filling_ = &static_cast<ChunkText&>(pipeline_.next());
    limit_ = chunk_bytes_();
  }
  void send() {
    pipeline_.send(*filling_);
    next();
  }
  void cut();
  void read_all();

  InputStream& in_;
  Pipeline& pipeline_;
  const std::size_t overlap_;
  const std::function<std::size_t()>& chunk_bytes_;
  FastaCutter cutter_;
  ChunkText* filling_ = nullptr;
  std::size_t limit_ = 0;  // the size of the chunk being filled
};

// The chunk is full: it goes to the workers. A record that goes on goes on
// in the next one, which gets the last `overlap` bytes of its sequence from
// this one once they are stripped (room is left for them in front); the
// line end that closes this one's bytes is held back for it.
void ChunkReader::cut() {
  if (!cutter_.in_record()) {
    // Nothing of this chunk goes on: only a header line was read since the
    // last record ended, if anything.
    if (!filling_->segments.empty()) send();
    filling_->used = 0;
    filling_->size = 0;
    return;
  }
  char held[2];
  const std::size_t keep = cutter_.hold_line_end(filling_->text.data(), *filling_, held);
  send();
  const std::size_t room = overlap_ + keep;
  filling_->text.grow(room, 0);
  std::copy(held, held + keep, filling_->text.data() + overlap_);
  filling_->used = room;
  cutter_.go_on(*filling_, overlap_, room);
}

// The stream's bytes go straight into the chunk being filled, where they
// are parsed: the records' lines become segments, their header lines lie
// between them unused.
void ChunkReader::read_all() {
  InputBuf& buf = in_.buffer();
  for (;;) {
    if (filling_->size >= limit_) cut();
    const std::size_t want = std::min(limit_ - filling_->size, kReadBytes);
    filling_->text.grow(filling_->used + want, filling_->used);
    const std::size_t n = buf.read_into(filling_->text.data() + filling_->used, want);
    if (n == 0) break;
    cutter_.parse(filling_->text.data(), filling_->used, filling_->used + n, *filling_);
    filling_->used += n;
    filling_->size += n;
  }
  cutter_.finish(*filling_, filling_->used);
  in_.setstate(std::ios::eofbit);
}

std::exception_ptr ChunkReader::run() {
  std::exception_ptr read_error;
  try {
    next();
    try {
      read_all();
    } catch (const Pipeline::Stopped&) {
      throw;
    } catch (...) {
      // The record that failed is not written; the records before it are.
      read_error = std::current_exception();
      try {
        in_.setstate(std::ios::badbit);
      } catch (const std::ios_base::failure&) {
      }
      cutter_.drop(*filling_);
    }
    if (!filling_->segments.empty()) pipeline_.send(*filling_);
  } catch (const Pipeline::Stopped&) {
  }
  return read_error;
}

}  // namespace

std::exception_ptr read_chunks(InputStream& in, Pipeline& pipeline, std::size_t overlap,
                               const std::function<std::size_t()>& chunk_bytes) {
  return ChunkReader(in, pipeline, overlap, chunk_bytes).run();
}

ChunkSizer::ChunkSizer(const ThreadPlan& plan, std::size_t overlap, std::size_t hit_size)
    : chunk_bytes_(std::max<std::size_t>(plan.chunk_bytes, 2)),
      // The shortest chunk that hit_bytes cuts.
      short_bytes_(std::min(chunk_bytes_, std::max<std::size_t>(overlap + 1, 4096))),
      hit_bytes_(plan.hit_bytes),
      hit_size_(hit_size) {}

std::size_t ChunkSizer::next() {
  if (hit_bytes_ == 0) return chunk_bytes_;
  std::lock_guard<std::mutex> hold(lock_);
  const double most = static_cast<double>(hit_bytes_) / static_cast<double>(hit_size_);
  return per_byte_ < 0 ? short_bytes_
         : per_byte_ * static_cast<double>(chunk_bytes_) <= most
             ? chunk_bytes_
             : std::max(short_bytes_, static_cast<std::size_t>(most / per_byte_));
}

void ChunkSizer::scanned(double results, std::size_t used) {
  if (hit_bytes_ == 0 || used == 0) return;
  std::lock_guard<std::mutex> hold(lock_);
  per_byte_ = results / static_cast<double>(used);
}

}  // namespace chunks_detail
