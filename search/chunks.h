// search/chunks.h - the records of a sequence stream scanned on worker
// threads, written by one.
//
// The calling thread reads the stream and copies each record's sequence into
// chunks of about `chunk_bytes`. A chunk holds whole short records side by
// side, or a part of a long one; a long record's chunks overlap by the
// longest pattern - 1 bytes, so that every site lies whole in one of them,
// and each chunk keeps only the hits that end in its own part (see
// scan_chunk_with in scan/pieces.h). Workers scan the chunks; one writing
// thread takes them back in the order they were read and writes each record
// once all its chunks are in, so the output is that of one thread whatever
// the thread count. Reading and writing run side by side: with many sites the
// writes (one per line) take as long as the reading.
//
// Memory: at most 2 * threads chunks are in flight (queued, being scanned or
// waiting to be written) besides the one being filled; the reader waits for
// the oldest when that many are out. A chunk is its sequence bytes, the ids
// of the records that end in it, and its hits; a long record's hits gather
// until its last chunk is in, as with one thread.
#ifndef ORTANIK_SEARCH_CHUNKS_H
#define ORTANIK_SEARCH_CHUNKS_H

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fasta/fasta.h"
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
};

struct ThreadPlan {
  int threads = 2;  // workers
  std::size_t chunk_bytes = 1 << 20;
  // When set, a chunk is cut shorter than chunk_bytes where the hits and
  // sites per byte of the chunks scanned last say that its own would take
  // more than this many bytes; the first chunks are short until one is
  // scanned. Dense results then hold little memory in flight.
  std::size_t hit_bytes = 0;
};

namespace threaded_scan_detail {

// Counted against a chunk's size per record that ends in it, besides its id:
// a file of empty records must not make one chunk of millions of them.
constexpr std::size_t kRecordCost = 64;

template <typename Hit, typename Site>
struct Chunk : Job {
  struct Segment {
    std::size_t begin, end;  // in `text`
    std::size_t overlap;     // leading bytes shared with the record's chunk before
    std::int64_t base;       // record offset of text[begin]
    bool starts_record;      // else the record began in a chunk before
    bool ends_record;
  };
  std::string text;
  std::vector<Segment> segments;
  std::vector<std::string> names;  // of the records that end here, in order
  std::size_t size = 0;            // text plus the records' ids and kRecordCost each
  // Per segment, cumulative: a whole record's sites are made on the worker,
  // the hits of a part of a record are left for the writer to gather.
  std::vector<Hit> hits;
  std::vector<std::size_t> hit_ends;
  std::vector<Site> sites;
  std::vector<std::size_t> site_ends;

  static bool whole(const Segment& s) { return s.starts_record && s.ends_record; }

  void scan_all(const ChunkScanner<Hit, Site>& scanner) {
    std::vector<Hit> record_hits;
    std::vector<Site> record_sites;
    for (const Segment& s : segments) {
      const std::string_view part(text.data() + s.begin, s.end - s.begin);
      if (whole(s)) {
        record_hits.clear();
        scanner.scan(part, 0, 0, record_hits);
        scanner.finish(static_cast<std::int64_t>(part.size()), record_hits, record_sites);
        sites.insert(sites.end(), record_sites.begin(), record_sites.end());
      } else {
        scanner.scan(part, s.base, s.overlap, hits);
      }
      hit_ends.push_back(hits.size());
      site_ends.push_back(sites.size());
    }
  }
};

// Thrown through the reader when the writer stops the run.
struct WriterStopped {};

// What the reading thread and the writing thread share.
template <typename Hit, typename Site>
struct Handover {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Chunk<Hit, Site>*> queue;   // read, in file order, not yet written
  std::vector<Chunk<Hit, Site>*> spare;  // written, free to be filled again
  bool reading_done = false;
  bool writer_done = false;  // the writer stopped early or failed
  bool stopped = false;      // `write` returned false
  std::exception_ptr error;  // what the writer threw
  double per_byte = -1;      // hits and sites per text byte of the chunk scanned last; -1: none yet
};

}  // namespace threaded_scan_detail

// Reads every record of `in` (which holds at least one), scans them on
// `plan.threads` workers and hands each record's id and sites to `write`, in
// file order, on one thread of its own (never two calls at once). `fold` may
// rewrite each piece of sequence in place before it is copied; `written`, when
// set, is called on the writing thread after each chunk's records are written
// (the console shows its progress line there while the next are scanned). Returns false
// when `write` returned false: nothing more is written, and the reading
// stops. A read error is thrown once every record read whole before it is
// written, as one thread would have done; an error of `write` or of a worker
// is thrown instead, as it would have come first. No thread outlives the
// call.
template <typename Hit, typename Site>
bool scan_threaded(
    InputStream& in, const ThreadPlan& plan, const ChunkScanner<Hit, Site>& scanner,
    const std::function<void(std::string_view piece)>& fold,
    const std::function<bool(const std::string& name, const Site* first, const Site* last)>& write,
    const std::function<void()>& written = nullptr) {
  using namespace threaded_scan_detail;
  using ChunkT = Chunk<Hit, Site>;
  using Segment = typename ChunkT::Segment;
  // Chunks in flight; one more is being filled.
  const std::size_t limit = 2 * static_cast<std::size_t>(plan.threads);
  // Every chunk of a long record carries at least one byte of its own.
  const std::size_t chunk_bytes = std::max(plan.chunk_bytes, scanner.overlap + 1);
  // The shortest chunk that plan.hit_bytes cuts, and the size of the one
  // being filled.
  const std::size_t short_bytes =
      std::min(chunk_bytes, std::max<std::size_t>(scanner.overlap + 1, 4096));
  std::size_t filling_bytes = chunk_bytes;

  // Declared first, so that they go last: the threads are joined before.
  std::vector<std::unique_ptr<ChunkT>> chunks;
  Handover<Hit, Site> share;
  WorkerPool pool(plan.threads);

  // The writing thread. A long record's hits gather here until its last
  // chunk is in.
  const auto write_chunk = [&](ChunkT& chunk, std::vector<Hit>& gathered,
                               std::vector<Site>& sites) {
    if (chunk.error) std::rethrow_exception(chunk.error);
    std::size_t name = 0, hit = 0, site = 0;
    for (std::size_t i = 0; i < chunk.segments.size(); ++i) {
      const Segment& s = chunk.segments[i];
      if (ChunkT::whole(s)) {
        if (!write(chunk.names[name++], chunk.sites.data() + site,
                   chunk.sites.data() + chunk.site_ends[i]))
          return false;
      } else {
        if (scanner.gather)
          scanner.gather(gathered, chunk.hits.data() + hit, chunk.hits.data() + chunk.hit_ends[i]);
        else
          gathered.insert(gathered.end(), chunk.hits.begin() + static_cast<std::ptrdiff_t>(hit),
                          chunk.hits.begin() + static_cast<std::ptrdiff_t>(chunk.hit_ends[i]));
        if (s.ends_record) {
          scanner.finish(s.base + static_cast<std::int64_t>(s.end - s.begin), gathered, sites);
          gathered.clear();
          if (!write(chunk.names[name++], sites.data(), sites.data() + sites.size())) return false;
        }
      }
      hit = chunk.hit_ends[i];
      site = chunk.site_ends[i];
    }
    return true;
  };
  const auto writer_loop = [&] {
    std::vector<Hit> gathered;
    std::vector<Site> sites;
    for (;;) {
      ChunkT* chunk;
      {
        std::unique_lock<std::mutex> hold(share.lock);
        share.changed.wait(hold, [&] { return !share.queue.empty() || share.reading_done; });
        if (share.queue.empty()) return;
        chunk = share.queue.front();
        share.queue.pop_front();
      }
      pool.wait(*chunk);
      bool go_on = false;
      std::exception_ptr error;
      try {
        go_on = write_chunk(*chunk, gathered, sites);
        if (written) written();
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> hold(share.lock);
        share.spare.push_back(chunk);
        if (!go_on) {
          share.writer_done = true;
          share.stopped = !error;
          share.error = error;
        }
      }
      share.changed.notify_all();
      if (!go_on) return;
    }
  };
  std::thread writer(writer_loop);
  // However the reading ends, the writer is told and joined.
  struct JoinWriter {
    Handover<Hit, Site>& share;
    std::thread& writer;
    ~JoinWriter() {
      {
        std::lock_guard<std::mutex> hold(share.lock);
        share.reading_done = true;
      }
      share.changed.notify_all();
      if (writer.joinable()) writer.join();
    }
  } join_writer{share, writer};

  // The reading thread: a chunk to fill, a written one or a new one while
  // fewer than limit + 1 exist.
  const auto next_chunk = [&] {
    ChunkT* chunk = nullptr;
    {
      std::unique_lock<std::mutex> hold(share.lock);
      share.changed.wait(hold, [&] {
        return share.writer_done || !share.spare.empty() || chunks.size() <= limit;
      });
      if (share.writer_done) throw WriterStopped{};
      if (plan.hit_bytes > 0) {
        const double most = static_cast<double>(plan.hit_bytes) / sizeof(Hit);
        filling_bytes =
            share.per_byte < 0 ? short_bytes
            : share.per_byte * static_cast<double>(chunk_bytes) <= most
                ? chunk_bytes
                : std::max(short_bytes, static_cast<std::size_t>(most / share.per_byte));
      }
      if (!share.spare.empty()) {
        chunk = share.spare.back();
        share.spare.pop_back();
      }
    }
    if (!chunk) {
      chunks.push_back(std::make_unique<ChunkT>());
      // Up to a bound: a huge chunk size (a test's) must not reserve memory
      // that a small file never fills.
      chunks.back()->text.reserve(std::min<std::size_t>(chunk_bytes, std::size_t{16} << 20));
      return chunks.back().get();
    }
    // Used again, capacity kept: fresh memory for every chunk would cost a
    // page fault per page of the file.
    chunk->text.clear();
    chunk->segments.clear();
    chunk->names.clear();
    chunk->size = 0;
    chunk->hits.clear();
    chunk->hit_ends.clear();
    chunk->sites.clear();
    chunk->site_ends.clear();
    chunk->error = nullptr;
    return chunk;
  };
  ChunkT* filling = next_chunk();
  const auto send = [&] {
    ChunkT* const chunk = filling;
    chunk->run = [chunk, &scanner, &share, &plan] {
      chunk->scan_all(scanner);
      if (plan.hit_bytes > 0 && !chunk->text.empty()) {
        std::lock_guard<std::mutex> hold(share.lock);
        share.per_byte = static_cast<double>(chunk->hits.size() + chunk->sites.size()) /
                         static_cast<double>(chunk->text.size());
      }
    };
    pool.submit(*chunk);
    {
      std::lock_guard<std::mutex> hold(share.lock);
      share.queue.push_back(chunk);
    }
    share.changed.notify_all();
    filling = next_chunk();
  };
  const auto open_segment = [&](std::int64_t base, std::size_t overlap, bool starts) {
    filling->segments.push_back(
        {filling->text.size(), filling->text.size(), overlap, base, starts, false});
  };

  std::int64_t length = 0;  // of the record being read
  std::string carry;
  const SequenceSink sink = [&](std::string_view piece) {
    if (fold) fold(piece);
    while (!piece.empty()) {
      if (filling->size >= filling_bytes) {
        // The record goes on in a new chunk, which begins with the last
        // `overlap` bytes of this one (the segment holds at least that many
        // unless the record is shorter).
        const Segment& s = filling->segments.back();
        const std::size_t keep = std::min<std::size_t>(scanner.overlap, s.end - s.begin);
        // Copied before the chunk is sent: once written, it may come back
        // as the next one to fill.
        carry.assign(filling->text, s.end - keep, keep);
        send();
        open_segment(length - static_cast<std::int64_t>(keep), keep, false);
        filling->text.assign(carry);
        filling->size = keep;
        filling->segments.back().end = keep;
      }
      const std::size_t take = std::min(filling_bytes - filling->size, piece.size());
      filling->text.append(piece.data(), take);
      filling->size += take;
      filling->segments.back().end += take;
      length += static_cast<std::int64_t>(take);
      piece.remove_prefix(take);
    }
  };

  // Ends the run once the writer has written all it was sent.
  const auto end_run = [&](std::exception_ptr read_error) {
    {
      std::lock_guard<std::mutex> hold(share.lock);
      share.reading_done = true;
    }
    share.changed.notify_all();
    writer.join();
    if (share.error) std::rethrow_exception(share.error);
    if (share.stopped) return false;
    if (read_error) std::rethrow_exception(read_error);
    return true;
  };

  std::exception_ptr read_error;
  std::string name;
  try {
    for (bool more = true; more;) {
      try {
        length = 0;
        open_segment(0, 0, true);
        stream_record(in, name, sink);
        more = in.good();
      } catch (const WriterStopped&) {
        throw;
      } catch (...) {
        // The record that failed is not written; the records before it are.
        read_error = std::current_exception();
        filling->segments.pop_back();
        break;
      }
      filling->segments.back().ends_record = true;
      filling->size += name.size() + kRecordCost;
      filling->names.push_back(name);
      if (filling->size >= filling_bytes && more) send();
    }
    if (!filling->segments.empty()) send();
  } catch (const WriterStopped&) {
  }
  return end_run(read_error);
}

#endif
