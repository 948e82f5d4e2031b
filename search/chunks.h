// search/chunks.h - the records of a sequence stream scanned on worker
// threads, written by one.
//
// The calling thread reads the stream and copies each record's lines, as
// they lie in the stream's blocks, into chunks of about `chunk_bytes`; it
// finds the records and reads their ids, and does nothing else per byte. A
// chunk holds whole short records side by side, or a part of a long one.
// The worker that scans a chunk first strips its line ends in place and
// folds case (fasta/cutter.h). A long record's chunks overlap by the
// longest pattern - 1 bytes of sequence, so that every site lies whole in
// one of them, and each chunk keeps only the hits that end in its own part
// (see scan_chunk_with in scan/pieces.h): the chunk before hands those bytes
// and the record offset it ends at to the next one once it has stripped its
// own (a link), since only then are they known. Workers scan the chunks and
// make the lines of the records that lie whole in one; one writing thread
// takes the chunks back in the order they were read and writes each record
// once all its chunks are in, so the output is that of one thread whatever
// the thread count. The lines of a record gathered from several chunks are
// made on the workers too, in batches, ahead of the writes. Reading and
// writing run side by side: with many sites the writes (one per line) bound
// the run.
//
// Memory: at most 2 * threads chunks are in flight (queued, being scanned or
// waiting to be written) besides the one being filled; the reader waits for
// the oldest when that many are out. A chunk is its bytes, the ids of the
// records that end in it, and its hits, sites and lines; a long record's
// hits gather until its last chunk is in, as with one thread, and its lines
// are made a batch at a time, at most 2 * threads batches ahead.
#ifndef ORTANIK_SEARCH_CHUNKS_H
#define ORTANIK_SEARCH_CHUNKS_H

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fasta/cutter.h"
#include "fasta/fasta.h"
#include "search/blocks.h"
#include "search/pipeline.h"
#include "search/workers.h"

// What the threads run and how the work is cut.
template <typename Hit, typename Site>
struct ChunkScanner {
  std::size_t overlap = 0;  // the longest pattern - 1: bytes shared by neighbouring chunks
  // Appends the hits of a chunk (record bytes from `base` on, of which the
  // first `overlap` bytes are shared with the chunk before); called on workers.
  std::function<void(std::string_view text, std::int64_t base, std::size_t overlap,
                     std::vector<Hit>& hits)>
      scan;
  // The record's sites from all its hits, in chunk order; `hits` may be
  // spent. Called on workers for a record that lies in one chunk, else on
  // the writing thread.
  std::function<void(std::int64_t length, std::vector<Hit>& hits, std::vector<Site>& sites)> finish;
  // When set, appends the hits of a part of a long record to those gathered
  // so far, on the writing thread, in place of a plain append (and may take
  // some of them away: the driver spills them past a bound).
  std::function<void(std::vector<Hit>& gathered, const Hit* first, const Hit* last)> gather;
  // Upper-cases the sequence as it is stripped (-i).
  bool fold_case = false;
};

// Where the records go, on the writing thread but for `format`.
template <typename Site>
struct ChunkOutput {
  // The lines of sites [first, last) of the record `name`, made on the
  // workers: appended to `text`, each line's end (an offset in `text`) to
  // `ends`. Then `begin`, `line` and `end` take each record.
  std::function<void(const std::string& name, const Site* first, const Site* last,
                     std::string& text, std::vector<std::size_t>& ends)>
      format;
  std::function<void(const std::string& name)> begin;  // before a record's lines
  // One line, of `site`; false stops the run.
  std::function<bool(std::string_view line, const Site& site)> line;
  std::function<bool()> end;  // after a record's lines; false stops the run
  // Where set, the sites of a record gathered from several chunks pass
  // through here, `each` called for every one in order (the driver merges
  // its spilled runs in); returns false when `each` did.
  std::function<bool(const Site* first, const Site* last,
                     const std::function<bool(const Site&)>& each)>
      drain;
};

struct ThreadPlan {
  int threads = 2;  // workers
  std::size_t chunk_bytes = 1 << 20;
  // When set, a chunk is cut shorter than chunk_bytes where the hits, sites
  // and lines per byte of the chunks scanned last say that its own would
  // take more than this many bytes; the first chunks are short until one is
  // scanned. Dense results then hold little memory in flight.
  std::size_t hit_bytes = 0;
};

namespace chunks_detail {

// The most bytes read into a chunk at a time, parsed while they are in the
// cache.
constexpr std::size_t kReadBytes = std::size_t{256} << 10;

// Sites of a gathered record whose lines one job makes.
constexpr std::size_t kLineBatch = 4096;

// What a chunk whose last record goes on hands the next chunk: the record's
// length so far and its last `overlap` bytes (or all, if fewer).
struct Link {
  std::int64_t end = 0;
  std::string tail;
};

// The links between chunks, by the number of the chunk that takes one.
class Links {
 public:
  void put(std::uint64_t to, Link link);
  // Waits for the link of chunk `to`. The chunk before was taken up by a
  // worker first (the pool runs jobs in order), so it comes.
  Link take(std::uint64_t to);

 private:
  std::mutex lock_;
  std::condition_variable made_;
  std::map<std::uint64_t, Link> waiting_;
};

// A chunk's bytes and where its records lie in them (segments, names, size:
// fasta/cutter.h), as the reading thread fills it.
struct ChunkText : Work, ChunkRecords {
  ChunkBytes text;  // its first `used` bytes; the rest is room kept
  std::size_t used = 0;
  bool lower_case = false;  // a lower-case letter was stripped (without fold_case)

  void clear_text() {
    used = 0;
    ChunkRecords::clear();
    lower_case = false;
    error = nullptr;
  }
};

// On a worker: strips every segment of `chunk` (folding case with `fold`),
// takes the link of a first one that goes on a record and hands one on, of
// `overlap` bytes, for a last one that does.
void strip_chunk(ChunkText& chunk, std::size_t overlap, bool fold, Links& links);

// Reads every record of `in` into chunks of `pipeline` (ChunkText items),
// each sent once it holds about `chunk_bytes()` bytes (asked once per
// chunk); a record that goes on leaves `overlap` bytes of room in front of
// its part in the next chunk. Returns the read error that ended the data,
// if one did: the record it hit is not sent, those before it are. Returns
// early when the writer stops the run.
std::exception_ptr read_chunks(InputStream& in, Pipeline& pipeline, std::size_t overlap,
                               const std::function<std::size_t()>& chunk_bytes);

template <typename Hit, typename Site>
struct Chunk : ChunkText {
  using Segment = RecordSegment;
  // Per segment, cumulative: a whole record's sites (and with a formatter
  // its lines) are made on the worker, the hits of a part of a record are
  // left for the writer to gather.
  std::vector<Hit> hits;
  std::vector<std::size_t> hit_ends;
  std::vector<Site> sites;
  std::vector<std::size_t> site_ends;
  std::string lines;
  std::vector<std::size_t> line_ends;

  static bool whole(const Segment& s) { return s.starts_record && s.ends_record; }

  void clear() {
    clear_text();
    hits.clear();
    hit_ends.clear();
    sites.clear();
    site_ends.clear();
    lines.clear();
    line_ends.clear();
  }

  // Strips the chunk and scans its segments.
  void scan_all(const ChunkScanner<Hit, Site>& scanner, const ChunkOutput<Site>& out,
                Links& links) {
    strip_chunk(*this, scanner.overlap, scanner.fold_case, links);
    std::vector<Hit> record_hits;
    std::vector<Site> record_sites;
    std::size_t name = 0;
    for (const Segment& s : segments) {
      const std::string_view part(text.data() + s.begin, s.end - s.begin);
      if (whole(s)) {
        record_hits.clear();
        scanner.scan(part, 0, 0, record_hits);
        scanner.finish(static_cast<std::int64_t>(part.size()), record_hits, record_sites);
        out.format(names[name], record_sites.data(), record_sites.data() + record_sites.size(),
                   lines, line_ends);
        sites.insert(sites.end(), record_sites.begin(), record_sites.end());
      } else if (!part.empty() || s.ends_record) {
        // A part that holds nothing yet of a record that goes on is left
        // out: its one offset is the next part's first, and a route takes a
        // part at offset 0 without a lead for the record's first.
        scanner.scan(part, s.base, s.lead, hits);
      }
      if (s.ends_record) ++name;
      hit_ends.push_back(hits.size());
      site_ends.push_back(sites.size());
    }
  }
};

// The lines of a batch of a gathered record's sites, made on a worker.
template <typename Site>
struct LineBatch : Job {
  const std::string* name = nullptr;
  std::vector<Site> sites;
  std::string text;
  std::vector<std::size_t> ends;
};

// The writing thread's side: each chunk's records handed to the output in
// order. A long record's hits gather here until its last chunk is in; then
// its lines are made a batch at a time on the workers, the first batches
// going ahead of the chunks queued, at most `limit` batches out.
template <typename Hit, typename Site>
class ChunkWriter {
 public:
  using ChunkT = Chunk<Hit, Site>;
  using Batch = LineBatch<Site>;

  ChunkWriter(const ChunkScanner<Hit, Site>& scanner, const ChunkOutput<Site>& out,
              std::size_t limit, const std::function<void()>& written)
      : scanner_(scanner), out_(out), limit_(limit), written_(written) {}

  // Set before the first chunk is written.
  WorkerPool* pool = nullptr;
  // A chunk written stripped a lower-case letter; read once the writer is done.
  bool lower_case = false;

  // Writes one chunk; false stops the run.
  bool write(ChunkT& chunk) {
    lower_case = lower_case || chunk.lower_case;
    const bool go_on = write_chunk(chunk);
    // Only while a record is still being read, as one thread moves its
    // progress after each piece of a record, never after the record's own
    // line: a chunk that ends a record (the input's last, say) has just had
    // that line shown.
    const bool open = !chunk.segments.empty() && !chunk.segments.back().ends_record;
    if (written_ && open) written_();
    return go_on;
  }

 private:
  bool write_chunk(ChunkT& chunk) {
    if (chunk.error) std::rethrow_exception(chunk.error);
    std::size_t name = 0, hit = 0, site = 0, line = 0, from = 0;
    for (std::size_t i = 0; i < chunk.segments.size(); ++i) {
      const RecordSegment& s = chunk.segments[i];
      if (ChunkT::whole(s)) {
        const Site* const first = chunk.sites.data() + site;
        const Site* const last = chunk.sites.data() + chunk.site_ends[i];
        out_.begin(chunk.names[name++]);
        for (const Site* p = first; p != last; ++p, ++line) {
          const std::size_t to = chunk.line_ends[line];
          if (!out_.line(std::string_view(chunk.lines.data() + from, to - from), *p)) return false;
          from = to;
        }
        if (!out_.end()) return false;
      } else {
        const Hit* const first = chunk.hits.data() + hit;
        const Hit* const last = chunk.hits.data() + chunk.hit_ends[i];
        if (scanner_.gather)
          scanner_.gather(gathered_, first, last);
        else
          gathered_.insert(gathered_.end(), first, last);
        if (s.ends_record) {
          scanner_.finish(s.base + static_cast<std::int64_t>(s.end - s.begin), gathered_, sites_);
          gathered_.clear();
          const std::string& id = chunk.names[name++];
          if (!write_gathered(id, sites_.data(), sites_.data() + sites_.size())) return false;
        }
      }
      hit = chunk.hit_ends[i];
      site = chunk.site_ends[i];
    }
    return true;
  }

  // The lines of a gathered record's sites, in batches.
  bool write_gathered(const std::string& name, const Site* first, const Site* last) {
    out_.begin(name);
    // Whatever ends the record, no batch is left running.
    struct Settle {
      ChunkWriter& w;
      ~Settle() {
        for (Batch* b : w.batches_out_) {
          w.pool->wait(*b);
          w.free_batches_.push_back(b);
        }
        w.batches_out_.clear();
      }
    } settle{*this};
    Batch* filling = next_batch(name);
    bool go_on = true;
    const auto each = [&](const Site& site) {
      filling->sites.push_back(site);
      if (filling->sites.size() < kLineBatch) return true;
      send_batch(filling);
      filling = next_batch(name);
      if (batches_out_.size() >= limit_) go_on = write_batch();
      return go_on;
    };
    const bool drained = out_.drain
                             ? out_.drain(first, last, each)
                             : std::all_of(first, last, [&](const Site& s) { return each(s); });
    if (!drained) {
      free_batches_.push_back(filling);
      return false;
    }
    if (!filling->sites.empty())
      send_batch(filling);
    else
      free_batches_.push_back(filling);
    while (!batches_out_.empty())
      if (!write_batch()) return false;
    return out_.end();
  }

  bool write_batch() {
    Batch* const b = batches_out_.front();
    batches_out_.pop_front();
    pool->wait(*b);
    free_batches_.push_back(b);
    if (b->error) std::rethrow_exception(b->error);
    std::size_t from = 0;
    for (std::size_t i = 0; i < b->ends.size(); ++i) {
      if (!out_.line(std::string_view(b->text.data() + from, b->ends[i] - from), b->sites[i]))
        return false;
      from = b->ends[i];
    }
    return true;
  }

  void send_batch(Batch* b) {
    const ChunkOutput<Site>& out = out_;
    b->run = [b, &out] {
      b->text.clear();
      b->ends.clear();
      out.format(*b->name, b->sites.data(), b->sites.data() + b->sites.size(), b->text, b->ends);
    };
    pool->submit_first(*b);
    batches_out_.push_back(b);
  }

  Batch* next_batch(const std::string& name) {
    Batch* b;
    if (!free_batches_.empty()) {
      b = free_batches_.back();
      free_batches_.pop_back();
    } else {
      batches_.push_back(std::make_unique<Batch>());
      b = batches_.back().get();
    }
    b->name = &name;
    b->sites.clear();
    b->error = nullptr;
    return b;
  }

  const ChunkScanner<Hit, Site>& scanner_;
  const ChunkOutput<Site>& out_;
  const std::size_t limit_;
  const std::function<void()>& written_;
  std::vector<std::unique_ptr<Batch>> batches_;
  std::vector<Batch*> free_batches_;
  std::deque<Batch*> batches_out_;
  std::vector<Hit> gathered_;
  std::vector<Site> sites_;
};

// The chunk sizes of a run: chunk_bytes, or with hit_bytes shorter ones
// where the results per byte of the chunks scanned last are dense.
class ChunkSizer {
 public:
  ChunkSizer(const ThreadPlan& plan, std::size_t overlap, std::size_t hit_size);
  // Every chunk takes at least one byte: a CR held back for the next one
  // must leave room for another.
  std::size_t most() const { return chunk_bytes_; }
  // The size of the next chunk to fill.
  std::size_t next();
  // What a chunk scanned weighs: `results` hits (or their weight) in `used` bytes.
  void scanned(double results, std::size_t used);

 private:
  std::size_t chunk_bytes_, short_bytes_, hit_bytes_, hit_size_;
  std::mutex lock_;
  double per_byte_ = -1;  // results per byte of the chunk scanned last; -1: none yet
};

// The pipeline's stages for chunks of Chunk<Hit, Site>: made with room for
// `room` bytes, those that a file of `input_size` bytes fills made ahead.
template <typename Hit, typename Site>
PipelineStages chunk_stages(int threads, std::size_t room, std::int64_t input_size,
                            std::size_t chunk_bytes) {
  using ChunkT = Chunk<Hit, Site>;
  PipelineStages stages;
  stages.threads = threads;
  // Chunks in flight; one more is being filled.
  stages.in_flight = 2 * static_cast<std::size_t>(threads);
  stages.make = [room] {
    std::unique_ptr<ChunkT> chunk = std::make_unique<ChunkT>();
    chunk->text.grow(room, 0);
    return std::unique_ptr<Work>(std::move(chunk));
  };
  // Used again, capacity kept: fresh memory for every chunk would cost a
  // page fault per page of the file.
  stages.reuse = [](Work& chunk) { static_cast<ChunkT&>(chunk).clear(); };
  // The chunks that a file of known size fills, made before the run: the
  // workers touch their pages first, side by side, so that the reader does
  // not take a page fault per page of fresh memory.
  if (input_size > 0 && chunk_bytes >= kReadBytes)
    stages.made_ahead = std::min<std::size_t>(
        stages.in_flight + 1, static_cast<std::size_t>(input_size) / chunk_bytes + 1);
  stages.prepare = [](Work& chunk) {
    ChunkBytes& bytes = static_cast<ChunkT&>(chunk).text;
    for (std::size_t at = 0; at < bytes.size(); at += 4096) bytes.data()[at] = 0;
  };
  return stages;
}

}  // namespace chunks_detail

// Reads every record of `in` (which holds at least one), scans them on
// `plan.threads` workers and hands each record's id and sites (or lines) to
// `out`, in file order, on one thread of its own (never two calls at once).
// `written`, when set, is called on the writing thread after each chunk
// whose last record goes on into the next (the console moves its progress
// line there while the rest is scanned). Returns false when `out` stopped
// the run: nothing more is written, and the reading stops. A read error is
// thrown once every record read whole before it is written, as one thread
// would have done; an error of `out` or of a worker is thrown instead, as it
// would have come first. The stream notes the lower case the workers met,
// as the one-thread reader does. No thread outlives the call.
template <typename Hit, typename Site>
bool scan_threaded(InputStream& in, const ThreadPlan& plan, const ChunkScanner<Hit, Site>& scanner,
                   const ChunkOutput<Site>& out, const std::function<void()>& written = nullptr) {
  using namespace chunks_detail;
  using ChunkT = Chunk<Hit, Site>;
  ChunkSizer sizes(plan, scanner.overlap, sizeof(Hit));
  // Room for a chunk's bytes at once, up to a bound: a huge chunk size (a
  // test's) must not take memory that a small file never fills.
  const std::size_t room = std::min(sizes.most() + scanner.overlap + 2, std::size_t{16} << 20);
  // Declared first, so that they go last: the threads are joined before.
  Links links;
  ChunkWriter<Hit, Site> writer(scanner, out, 2 * static_cast<std::size_t>(plan.threads), written);
  PipelineStages stages =
      chunk_stages<Hit, Site>(plan.threads, room, in.buffer().source_size(), sizes.most());
  stages.work = [&](Work& item) {
    ChunkT& chunk = static_cast<ChunkT&>(item);
    chunk.scan_all(scanner, out, links);
    // The lines made count as the hits they weigh.
    sizes.scanned(static_cast<double>(chunk.hits.size() + chunk.sites.size() +
                                      chunk.lines.size() / sizeof(Hit)),
                  chunk.used);
  };
  stages.write = [&](Work& item) { return writer.write(static_cast<ChunkT&>(item)); };
  Pipeline pipeline(std::move(stages));
  writer.pool = &pipeline.pool();
  const std::exception_ptr read_error =
      read_chunks(in, pipeline, scanner.overlap, [&] { return sizes.next(); });
  pipeline.finish();
  if (writer.lower_case) in.note_lower_case();
  if (pipeline.error()) std::rethrow_exception(pipeline.error());
  if (pipeline.stopped()) return false;
  if (read_error) std::rethrow_exception(read_error);
  return true;
}
#endif
