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
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "fasta/cutter.h"
#include "fasta/fasta.h"
#include "search/blocks.h"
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
struct Links {
  std::mutex lock;
  std::condition_variable made;
  std::map<std::uint64_t, Link> waiting;

  void put(std::uint64_t to, Link link) {
    {
      std::lock_guard<std::mutex> hold(lock);
      waiting[to] = std::move(link);
    }
    made.notify_all();
  }
  // Waits for the link of chunk `to`. The chunk before was taken up by a
  // worker first (the pool runs jobs in order), so it comes.
  Link take(std::uint64_t to) {
    std::unique_lock<std::mutex> hold(lock);
    made.wait(hold, [&] { return waiting.count(to) > 0; });
    Link link = std::move(waiting[to]);
    waiting.erase(to);
    return link;
  }
};

template <typename Hit, typename Site>
// A chunk: its bytes, and where its records lie in them (segments, names,
// size: fasta/cutter.h).
struct Chunk : Job, ChunkRecords {
  using Segment = RecordSegment;
  std::uint64_t number = 0;  // in reading order
  ChunkBytes text;           // its first `used` bytes; the rest is room kept
  std::size_t used = 0;
  // Per segment, cumulative: a whole record's sites (and with a formatter
  // its lines) are made on the worker, the hits of a part of a record are
  // left for the writer to gather.
  std::vector<Hit> hits;
  std::vector<std::size_t> hit_ends;
  std::vector<Site> sites;
  std::vector<std::size_t> site_ends;
  std::string lines;
  std::vector<std::size_t> line_ends;
  bool lower_case = false;  // a lower-case letter was stripped (without fold_case)

  static bool whole(const Segment& s) { return s.starts_record && s.ends_record; }

  void clear() {
    used = 0;
    ChunkRecords::clear();
    hits.clear();
    hit_ends.clear();
    sites.clear();
    site_ends.clear();
    lines.clear();
    line_ends.clear();
    lower_case = false;
    error = nullptr;
  }

  // Strips every segment, takes the link of a first one that goes on a
  // record and hands one on for a last one that does, then scans.
  void scan_all(const ChunkScanner<Hit, Site>& scanner, const ChunkOutput<Site>& out,
                Links& links) {
    for (Segment& s : segments) {
      const std::size_t n = strip_line_ends(text.data() + s.begin, s.end - s.begin, s.ends_record,
                                            scanner.fold_case, lower_case);
      s.end = s.begin + n;
      s.lead = 0;
      s.base = 0;
    }
    if (!segments.empty() && !segments.front().starts_record) {
      // The reader left room for the lead in front of the first segment.
      Segment& s = segments.front();
      const Link link = links.take(number);
      std::copy(link.tail.begin(), link.tail.end(), text.data() + s.begin - link.tail.size());
      s.begin -= link.tail.size();
      s.lead = link.tail.size();
      s.base = link.end - static_cast<std::int64_t>(s.lead);
    }
    if (!segments.empty() && !segments.back().ends_record) {
      const Segment& s = segments.back();
      const std::size_t keep = std::min(scanner.overlap, s.end - s.begin);
      links.put(number + 1, {s.base + static_cast<std::int64_t>(s.end - s.begin),
                             std::string(text.data() + s.end - keep, keep)});
    }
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
  bool lower_case = false;   // a chunk written stripped a lower-case letter
  std::exception_ptr error;  // what the writer threw
  double per_byte =
      -1;  // hits, sites and lines (in hits) per byte of the chunk scanned last; -1: none yet
};

}  // namespace chunks_detail

// Reads every record of `in` (which holds at least one), scans them on
// `plan.threads` workers and hands each record's id and sites (or lines) to
// `out`, in file order, on one thread of its own (never two calls at once).
// `written`, when set, is called on the writing thread after each chunk
// whose last record goes on into the next (the console moves its progress
// line there while the rest is scanned). Returns false when `out` stopped the run: nothing more
// is written, and the reading stops. A read error is thrown once every
// record read whole before it is written, as one thread would have done; an
// error of `out` or of a worker is thrown instead, as it would have come
// first. The stream notes the lower case the workers met, as the
// one-thread reader does. No thread outlives the call.
template <typename Hit, typename Site>
bool scan_threaded(InputStream& in, const ThreadPlan& plan, const ChunkScanner<Hit, Site>& scanner,
                   const ChunkOutput<Site>& out, const std::function<void()>& written = nullptr) {
  using namespace chunks_detail;
  using ChunkT = Chunk<Hit, Site>;
  using Segment = typename ChunkT::Segment;
  using Batch = LineBatch<Site>;
  // Chunks in flight; one more is being filled.
  const std::size_t limit = 2 * static_cast<std::size_t>(plan.threads);
  // Every chunk takes at least one byte: a CR held back for the next one
  // must leave room for another.
  const std::size_t chunk_bytes = std::max<std::size_t>(plan.chunk_bytes, 2);
  // The shortest chunk that plan.hit_bytes cuts, and the size of the one
  // being filled.
  const std::size_t short_bytes =
      std::min(chunk_bytes, std::max<std::size_t>(scanner.overlap + 1, 4096));
  std::size_t filling_bytes = chunk_bytes;

  // Declared first, so that they go last: the threads are joined before.
  std::vector<std::unique_ptr<ChunkT>> chunks;
  std::vector<std::unique_ptr<Batch>> batches;
  Handover<Hit, Site> share;
  Links links;
  // Room for a chunk's bytes at once, up to a bound: a huge chunk size (a
  // test's) must not take memory that a small file never fills.
  const std::size_t chunk_room = std::min(chunk_bytes + scanner.overlap + 2, std::size_t{16} << 20);
  // The chunks that a file of known size fills, made before the run: the
  // workers, idle until the first chunk is read, touch their pages first,
  // side by side, so that the reader does not take a page fault per page
  // of fresh memory.
  const std::int64_t input_size = in.buffer().source_size();
  std::vector<Job> touches(
      input_size > 0 && chunk_bytes >= kReadBytes
          ? std::min<std::size_t>(limit + 1, static_cast<std::size_t>(input_size) / chunk_bytes + 1)
          : 0);
  WorkerPool pool(plan.threads);
  for (Job& touch : touches) {
    chunks.push_back(std::make_unique<ChunkT>());
    ChunkBytes& bytes = chunks.back()->text;
    bytes.grow(chunk_room, 0);
    touch.run = [&bytes] {
      for (std::size_t at = 0; at < bytes.size(); at += 4096) bytes.data()[at] = 0;
    };
    // The first is the reader's at once.
    if (chunks.size() > 1) pool.submit(touch);
  }
  std::size_t handed = 0;  // chunks handed to the reader once, of those made

  // The writing thread. A long record's hits gather here until its last
  // chunk is in; then its lines are made a batch at a time on the workers,
  // the first batches going ahead of the chunks queued.
  std::vector<Batch*> free_batches;
  std::deque<Batch*> batches_out;
  const auto write_batch = [&] {
    Batch* const b = batches_out.front();
    batches_out.pop_front();
    pool.wait(*b);
    free_batches.push_back(b);
    if (b->error) std::rethrow_exception(b->error);
    std::size_t from = 0;
    for (std::size_t i = 0; i < b->ends.size(); ++i) {
      if (!out.line(std::string_view(b->text.data() + from, b->ends[i] - from), b->sites[i]))
        return false;
      from = b->ends[i];
    }
    return true;
  };
  const auto send_batch = [&](Batch* b) {
    b->run = [b, &out] {
      b->text.clear();
      b->ends.clear();
      out.format(*b->name, b->sites.data(), b->sites.data() + b->sites.size(), b->text, b->ends);
    };
    pool.submit_first(*b);
    batches_out.push_back(b);
  };
  const auto next_batch = [&](const std::string& name) {
    Batch* b;
    if (!free_batches.empty()) {
      b = free_batches.back();
      free_batches.pop_back();
    } else {
      batches.push_back(std::make_unique<Batch>());
      b = batches.back().get();
    }
    b->name = &name;
    b->sites.clear();
    b->error = nullptr;
    return b;
  };
  // The lines of a gathered record's sites, in batches.
  const auto write_gathered = [&](const std::string& name, const Site* first, const Site* last) {
    out.begin(name);
    // Whatever ends the record, no batch is left running.
    struct Settle {
      std::deque<Batch*>& pending;
      std::vector<Batch*>& spare;
      WorkerPool& workers;
      ~Settle() {
        for (Batch* b : pending) {
          workers.wait(*b);
          spare.push_back(b);
        }
        pending.clear();
      }
    } settle{batches_out, free_batches, pool};
    Batch* filling = next_batch(name);
    bool go_on = true;
    const auto each = [&](const Site& site) {
      filling->sites.push_back(site);
      if (filling->sites.size() < kLineBatch) return true;
      send_batch(filling);
      filling = next_batch(name);
      if (batches_out.size() >= limit) go_on = write_batch();
      return go_on;
    };
    const bool drained = out.drain
                             ? out.drain(first, last, each)
                             : std::all_of(first, last, [&](const Site& s) { return each(s); });
    if (!drained) {
      free_batches.push_back(filling);
      return false;
    }
    if (!filling->sites.empty())
      send_batch(filling);
    else
      free_batches.push_back(filling);
    while (!batches_out.empty())
      if (!write_batch()) return false;
    return out.end();
  };
  const auto write_chunk = [&](ChunkT& chunk, std::vector<Hit>& gathered,
                               std::vector<Site>& sites) {
    if (chunk.error) std::rethrow_exception(chunk.error);
    std::size_t name = 0, hit = 0, site = 0, line = 0, from = 0;
    for (std::size_t i = 0; i < chunk.segments.size(); ++i) {
      const Segment& s = chunk.segments[i];
      if (ChunkT::whole(s)) {
        const Site* const first = chunk.sites.data() + site;
        const Site* const last = chunk.sites.data() + chunk.site_ends[i];
        const std::string& id = chunk.names[name++];
        out.begin(id);
        for (const Site* p = first; p != last; ++p, ++line) {
          const std::size_t to = chunk.line_ends[line];
          if (!out.line(std::string_view(chunk.lines.data() + from, to - from), *p)) return false;
          from = to;
        }
        if (!out.end()) return false;
      } else {
        if (scanner.gather)
          scanner.gather(gathered, chunk.hits.data() + hit, chunk.hits.data() + chunk.hit_ends[i]);
        else
          gathered.insert(gathered.end(), chunk.hits.begin() + static_cast<std::ptrdiff_t>(hit),
                          chunk.hits.begin() + static_cast<std::ptrdiff_t>(chunk.hit_ends[i]));
        if (s.ends_record) {
          scanner.finish(s.base + static_cast<std::int64_t>(s.end - s.begin), gathered, sites);
          gathered.clear();
          const std::string& id = chunk.names[name++];
          if (!write_gathered(id, sites.data(), sites.data() + sites.size())) return false;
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
        // Only while a record is still being read, as one thread moves its
        // progress after each piece of a record, never after the record's
        // own line: a chunk that ends a record (the input's last, say) has
        // just had that line shown.
        const bool open = !chunk->segments.empty() && !chunk->segments.back().ends_record;
        if (written && open) written();
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> hold(share.lock);
        share.lower_case = share.lower_case || chunk->lower_case;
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
  std::uint64_t numbered = 0;
  const auto next_chunk = [&] {
    ChunkT* chunk = nullptr;
    {
      std::unique_lock<std::mutex> hold(share.lock);
      share.changed.wait(
          hold, [&] { return share.writer_done || !share.spare.empty() || handed <= limit; });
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
    if (!chunk && handed < touches.size()) {
      chunk = chunks[handed].get();
      if (handed > 0) pool.wait(touches[handed]);
      ++handed;
    } else if (!chunk) {
      chunks.push_back(std::make_unique<ChunkT>());
      chunk = chunks.back().get();
      chunk->text.grow(chunk_room, 0);
      ++handed;
    } else {
      // Used again, capacity kept: fresh memory for every chunk would cost
      // a page fault per page of the file.
      chunk->clear();
    }
    chunk->number = numbered++;
    return chunk;
  };
  ChunkT* filling = next_chunk();
  const auto send = [&] {
    ChunkT* const chunk = filling;
    chunk->run = [chunk, &scanner, &out, &share, &plan, &links] {
      chunk->scan_all(scanner, out, links);
      if (plan.hit_bytes > 0 && chunk->used > 0) {
        std::lock_guard<std::mutex> hold(share.lock);
        // The lines made count as the hits they weigh.
        share.per_byte = static_cast<double>(chunk->hits.size() + chunk->sites.size() +
                                             chunk->lines.size() / sizeof(Hit)) /
                         static_cast<double>(chunk->used);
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
  // The stream's bytes go straight into the chunk being filled, where they
  // are parsed: the records' lines become segments, their header lines lie
  // between them unused.
  InputBuf& buf = in.buffer();
  FastaCutter cutter(in);
  // The chunk is full: it goes to the workers. A record that goes on goes on
  // in the next one, which gets the last `overlap` bytes of its sequence
  // from this one once they are stripped (room is left for them in front);
  // the line end that closes this one's bytes is held back for it.
  const auto cut = [&] {
    if (!cutter.in_record()) {
      // Nothing of this chunk goes on: only a header line was read since
      // the last record ended, if anything.
      if (!filling->segments.empty()) send();
      filling->used = 0;
      filling->size = 0;
      return;
    }
    char held[2];
    const std::size_t keep = cutter.hold_line_end(filling->text.data(), *filling, held);
    send();
    const std::size_t room = scanner.overlap + keep;
    filling->text.grow(room, 0);
    std::copy(held, held + keep, filling->text.data() + scanner.overlap);
    filling->used = room;
    cutter.go_on(*filling, scanner.overlap, room);
  };

  // Ends the run once the writer has written all it was sent.
  const auto end_run = [&](std::exception_ptr read_error) {
    {
      std::lock_guard<std::mutex> hold(share.lock);
      share.reading_done = true;
    }
    share.changed.notify_all();
    writer.join();
    if (share.lower_case) in.note_lower_case();
    if (share.error) std::rethrow_exception(share.error);
    if (share.stopped) return false;
    if (read_error) std::rethrow_exception(read_error);
    return true;
  };

  std::exception_ptr read_error;
  try {
    try {
      for (;;) {
        if (filling->size >= filling_bytes) cut();
        const std::size_t want = std::min(filling_bytes - filling->size, kReadBytes);
        filling->text.grow(filling->used + want, filling->used);
        const std::size_t n = buf.read_into(filling->text.data() + filling->used, want);
        if (n == 0) break;
        cutter.parse(filling->text.data(), filling->used, filling->used + n, *filling);
        filling->used += n;
        filling->size += n;
      }
      cutter.finish(*filling, filling->used);
      in.setstate(std::ios::eofbit);
    } catch (const WriterStopped&) {
      throw;
    } catch (...) {
      // The record that failed is not written; the records before it are.
      read_error = std::current_exception();
      try {
        in.setstate(std::ios::badbit);
      } catch (const std::ios_base::failure&) {
      }
      cutter.drop(*filling);
    }
    if (!filling->segments.empty()) send();
  } catch (const WriterStopped&) {
  }
  return end_run(read_error);
}

// The same, each record's id and sites handed to `write` (through the
// output above, with lines of no bytes).
template <typename Hit, typename Site>
bool scan_threaded(
    InputStream& in, const ThreadPlan& plan, const ChunkScanner<Hit, Site>& scanner,
    const std::function<bool(const std::string& name, const Site* first, const Site* last)>& write,
    const std::function<void()>& written = nullptr) {
  std::string record;
  std::vector<Site> sites;
  ChunkOutput<Site> out;
  out.format = [](const std::string&, const Site* first, const Site* last, std::string& text,
                  std::vector<std::size_t>& ends) {
    ends.insert(ends.end(), static_cast<std::size_t>(last - first), text.size());
  };
  out.begin = [&](const std::string& name) {
    record = name;
    sites.clear();
  };
  out.line = [&](std::string_view, const Site& site) {
    sites.push_back(site);
    return true;
  };
  out.end = [&] { return write(record, sites.data(), sites.data() + sites.size()); };
  return scan_threaded<Hit, Site>(in, plan, scanner, out, written);
}

#endif
