// search/driver.h - every record of a sequence stream searched with one
// engine ("route"), at any thread count, one line per site handed back.
//
// The driver knows records, pieces, chunks and threads; it knows nothing of
// what an engine finds or how a site is named. A route hands it its sites in
// one form R: 16-byte keys (R = SiteKey) where keyed() is true, else
// labelled sites (R = LabelledHit), which order them as its sites are
// ordered within a record (search/spill.h). A route provides:
//
//   using Pieces = ...;                // a record searched piece by piece, in place
//   std::size_t longest() const;       // longest window a site can span
//   void begin(Pieces&) const;
//   void piece(Pieces&, std::string_view piece) const;
//   bool keyed() const;                // SiteKey; a route without it: LabelledHit
//   void take(Pieces&, std::vector<R>& sites) const;  // the pieces' hits so far, moved
//   void chunk_keys(std::string_view text, std::int64_t base, std::size_t overlap,
//                   std::vector<R>& sites) const;      // a chunk's (on workers)
//   void end_keys(std::int64_t length, std::vector<R>& sites) const;  // the record's last
//   std::int64_t offset(const R&) const;
//   void tail(const R&, std::string& line) const;     // "\t<id>\t<variant>\n"
//   SiteFacts facts(const R&) const;                  // motif, strand, edits (search/profile.h)
//
// A record's sites are held in that form at every thread count, and past
// DrivePlan::site_bytes of them (with threads: those of the chunks in flight
// and those gathered by the writer) they go to a temporary file in sorted
// runs that are merged when the record ends (search/spill.h): memory does
// not grow with the sites. tests/models/site_model.h makes the same lines
// the plain way, each record whole: the oracle of the tests.
//
// With one thread every record goes from the reader's blocks straight into
// the route's pieces, never held whole, on the calling thread.
//
// With N threads (see search/chunks.h) the calling thread reads the stream
// straight into chunks of about `chunk_bytes`, finds the records in them and
// reads their ids, and does nothing else per byte: whole short records lie
// side by side, a long one is cut into parts. N workers (a WorkerPool,
// search/workers.h) strip each chunk's line ends and fold its case in place,
// scan it and make the lines of the records that lie whole in it. A long
// record's parts overlap by longest() - 1 bytes of sequence, which the chunk
// before hands on with the record offset once it has stripped its own, so
// that every site lies whole in one of them; each keeps only the hits that
// end in its own part. One writing thread takes the chunks back in the order
// they were read and writes each record once all its chunks are in; the
// lines of a long record are made on the workers too, in batches, ahead of
// the writes. So the writer only writes, and the output is that of one
// thread whatever N is. At most 2 * N chunks are in flight besides the one
// being filled; a chunk's memory is used again once it is written. Every
// callback below is called on one thread at a time: the calling thread with
// one thread, the writing thread with N.
//
// Threads, as the run sees them. With -t N (N > 1) one thread reads the
// sequence file, N threads strip, scan and make the lines, and one thread
// writes. The chunks are of about 1 MiB: short records side by side, long
// records cut into chunks that overlap by the longest variant's length less
// one base, so that every site lies whole in one chunk; a chunk keeps only
// the sites that end in its own part, so none is reported twice. The writer
// takes the chunks back in the order they were read and writes each record
// once all its chunks are in, in the order of one thread: records in file
// order, sites by variant id then offset, one write() per record line
// (app/search.cpp), the progress line after each record. The output is byte
// for byte that of -t 1, which runs the one-thread path with no thread at
// all.
//
// Memory: at most 2N chunks are in flight (queued, being scanned or waiting
// to be written) besides the one being read, so a run takes at most about
// 2N + 1 chunks of 1 MiB (in huge pages of 2 MiB where the system gives
// them), plus those chunks' sites and lines and 2N batches of a long
// record's lines, beyond what -t 1 takes; a long record's sites gather until
// its last chunk is in, as with one thread. The reader waits when that many
// chunks are out.
//
// Faults end a threaded run as they end -t 1: a read error half way (a
// damaged gzip file, say) writes the records read whole before it, then the
// same message and status 2; a write error or an id without a genome
// position (BED records to standard output) stops the run at the same
// record. Every thread is joined before the run ends.
//
// The speed-up is bounded by what stays on one thread: reading (a read()
// per 256 KiB into the chunk, and a search for the header lines), building
// the variant table, and the one write() per record line (about 0.7 us each
// to a file here). The figures are in bench/README.md (Threads),
// bench/results/2026-12-25-blocks.md and bench/threads.py.
#ifndef ORTANIK_SEARCH_DRIVER_H
#define ORTANIK_SEARCH_DRIVER_H

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "fasta/fasta.h"
#include "search/chunks.h"
#include "search/profile.h"
#include "search/segments.h"
#include "search/spill.h"
#include "search/workers.h"

struct DrivePlan {
  int threads = 1;              // workers; 1 searches on the calling thread alone
  std::size_t chunk_bytes = 0;  // sequence bytes of a chunk; 0 for the default
  bool fold_case = false;       // record bytes are upper-cased where they lie
  bool profile = false;         // each site written is counted into DriveCount::profile
  // Bytes of a record's keys held before they spill (search/spill.h).
  std::size_t site_bytes = kDefaultSiteBytes;
};

// The console and the output, as the driver sees them.
struct DriveHooks {
  // One site's line "<seq-id>\t<offset>\t<variant-id>\t<variant>\n"; false
  // stops the run (nothing more is written or read).
  std::function<bool(std::string& line)> write;
  // When set, a site whose line it refuses (given the site's offset) is left
  // out: neither written nor counted (--regions).
  std::function<bool(std::int64_t offset, const std::string& line)> keep;
  // When set (with keep, which must refuse every site not wholly inside one
  // of them), a record is searched only in the spans it gives for the
  // record's id (sorted, none overlapping; none: the record is read but not
  // searched), read on the calling thread (search/segments.h) and, with N
  // threads, scanned on N workers in jobs of about 256 KiB of segments, at
  // most 2N in flight. The lines are those of the whole record's search
  // that keep takes.
  std::function<void(const std::string& id, std::vector<Span>& spans)> spans;
  // Each record's id, before its lines.
  std::function<void(const std::string& id)> record_id;
  // After each record's lines, with the totals so far.
  std::function<void(std::int64_t sites, std::int64_t sequences)> record_done;
  // When the last progress should show: before each record is read (one
  // thread), after each chunk is written (N threads).
  std::function<void()> show;
  // While the records are read, for a progress line that moves during a
  // long record: after each piece of sequence is searched (one thread),
  // after each chunk is written (N threads). Left empty, it costs one test
  // per piece.
  std::function<void()> reading;
};

struct DriveCount {
  std::int64_t sites = 0;      // lines written
  std::int64_t sequences = 0;  // records read, those without a site included
  SiteProfile profile;         // with DrivePlan::profile: made ready by the caller
  // Sites found so far in the record being read, before any is written (for
  // a live progress line, read in DriveHooks::reading): with one thread the
  // record's, with N those of a long record's chunks gathered so far; 0
  // between records.
  std::int64_t record_found = 0;
};

namespace driver_detail {

// "<name>\t<offset>" into `line`, which holds "<name>\t" up to `prefix`.
inline void put_offset(std::string& line, std::size_t prefix, std::int64_t offset) {
  char digits[24];
  char* const end = std::to_chars(digits, digits + sizeof digits, offset).ptr;
  line.resize(prefix);
  line.append(digits, end);
}

// "<name>\t<offset>" appended to `text`: the start of a site's line.
inline void append_line_start(std::string& text, const std::string& name, std::int64_t offset) {
  char digits[24];
  char* const end = std::to_chars(digits, digits + sizeof digits, offset).ptr;
  text.append(name).push_back('\t');
  text.append(digits, end);
}

// Whether Route gives its sites as keys.
template <typename Route, typename = void>
struct HasKeys : std::false_type {};
template <typename Route>
struct HasKeys<Route, std::void_t<decltype(std::declval<const Route&>().keyed())>>
    : std::true_type {};

}  // namespace driver_detail

namespace driver_detail {

// What the writing thread calls after each chunk is written: the log, and
// the live progress where it is asked for.
inline std::function<void()> after_chunk(const DriveHooks& hooks) {
  if (!hooks.reading) return hooks.show;
  return [&hooks] {
    if (hooks.show) hooks.show();
    hooks.reading();
  };
}

// The threads of `plan`, with its chunk size where one is set.
inline ThreadPlan thread_plan(const DrivePlan& plan) {
  ThreadPlan threads;
  threads.threads = plan.threads;
  if (plan.chunk_bytes > 0) threads.chunk_bytes = plan.chunk_bytes;
  return threads;
}

// A scanner of chunks for `route`: overlapping by its longest pattern - 1,
// folding case as `plan` asks; the caller sets what it scans and finishes.
template <typename Hit, typename Site, typename Route>
ChunkScanner<Hit, Site> chunk_scanner(const Route& route, const DrivePlan& plan) {
  ChunkScanner<Hit, Site> scanner;
  const std::size_t longest = route.longest();
  scanner.overlap = longest > 0 ? longest - 1 : 0;
  scanner.fold_case = plan.fold_case;
  return scanner;
}

// The writing thread's side of the threads for sites of the form Site: the
// workers make each site's line, the writer hands it to hooks.write, counts
// it (in `sites`, for the record being written) and ends each record with
// record_done. `begin_line` counts a record and starts its lines in `line`.
template <typename Site, typename Route, typename BeginLine>
ChunkOutput<Site> record_output(const Route& route, const DrivePlan& plan, const DriveHooks& hooks,
                                DriveCount& count, const BeginLine& begin_line, std::string& line,
                                std::int64_t& sites) {
  // The calls outlive this function: they hold the objects' addresses.
  const Route* const r = &route;
  const DrivePlan* const p = &plan;
  const DriveHooks* const h = &hooks;
  DriveCount* const c = &count;
  const BeginLine* const b = &begin_line;
  std::string* const l = &line;
  std::int64_t* const n = &sites;
  ChunkOutput<Site> out;
  out.format = [r](const std::string& name, const Site* first, const Site* last, std::string& text,
                   std::vector<std::size_t>& ends) {
    for (const Site* s = first; s != last; ++s) {
      append_line_start(text, name, r->offset(*s));
      r->tail(*s, text);
      ends.push_back(text.size());
    }
  };
  out.begin = [b, n](const std::string& name) {
    (*b)(name);
    *n = 0;
  };
  out.line = [r, p, h, c, l, n](std::string_view text, const Site& site) {
    l->assign(text.data(), text.size());
    if (h->keep && !h->keep(r->offset(site), *l)) return true;
    if (!h->write(*l)) return false;
    if (p->profile) count_site(c->profile, r->facts(site));
    ++*n;
    return true;
  };
  out.end = [h, c, n] {
    c->sites += *n;
    if (h->record_done) h->record_done(c->sites, c->sequences);
    return true;
  };
  return out;
}

// Whether Route gives its sites as labelled sites.
template <typename Route, typename = void>
struct HasLabels : std::false_type {};
template <typename Route>
struct HasLabels<Route, std::void_t<decltype(std::declval<const Route&>().take(
                            std::declval<typename Route::Pieces&>(),
                            std::declval<std::vector<LabelledHit>&>()))>> : std::true_type {};

// Segment parts scanned on a WorkerPool: parts gathered into jobs of
// about `job_bytes` of text, at most 2 * threads jobs in flight, their sites
// handed back in the order the parts came.
template <typename Site>
class SegmentJobs {
 public:
  SegmentJobs(int threads, std::size_t job_bytes)
      : jobs_(2 * static_cast<std::size_t>(threads)), job_bytes_(job_bytes), pool_(threads) {}

  template <typename Route, typename Take>
  void add(const Route& route, std::string_view text, std::int64_t base, std::size_t overlap,
           const Take& take) {
    if (in_flight_ == jobs_.size()) oldest(take);
    Batch& batch = jobs_[(head_ + in_flight_) % jobs_.size()];
    batch.parts.push_back({batch.text.size(), text.size(), base, overlap});
    batch.text.append(text.data(), text.size());
    if (batch.text.size() >= job_bytes_) submit(route);
  }
  // Every part added is scanned and its sites taken.
  template <typename Route, typename Take>
  void drain(const Route& route, const Take& take) {
    Batch& filling = jobs_[(head_ + in_flight_) % jobs_.size()];
    if (in_flight_ < jobs_.size() && !filling.parts.empty()) submit(route);
    while (in_flight_ > 0) oldest(take);
  }

 private:
  struct Part {
    std::size_t at, size;
    std::int64_t base;
    std::size_t overlap;
  };
  struct Batch {
    std::string text;
    std::vector<Part> parts;
    std::vector<Site> sites;
    Job job;
  };
  template <typename Route>
  void submit(const Route& route) {
    Batch* const batch = &jobs_[(head_ + in_flight_) % jobs_.size()];
    const Route* const r = &route;
    batch->job.error = nullptr;
    batch->job.run = [batch, r] {
      for (const Part& part : batch->parts)
        r->chunk_keys(std::string_view(batch->text).substr(part.at, part.size), part.base,
                      part.overlap, batch->sites);
    };
    pool_.submit(batch->job);
    ++in_flight_;
  }
  template <typename Take>
  void oldest(const Take& take) {
    Batch& batch = jobs_[head_];
    pool_.wait(batch.job);
    if (batch.job.error) std::rethrow_exception(batch.job.error);
    take(batch.sites);
    batch.sites.clear();
    batch.parts.clear();
    batch.text.clear();
    head_ = (head_ + 1) % jobs_.size();
    --in_flight_;
  }

  std::vector<Batch> jobs_;  // outlives the pool: a job's batch is alive till it is joined
  std::size_t job_bytes_;
  std::size_t head_ = 0, in_flight_ = 0;
  WorkerPool pool_;
};

// The records of `in` searched in the spans hooks.spans gives, with one
// thread or plan.threads workers; `write_record` and `end_record` are drive_spilled's.
template <typename Site, typename Route, typename WriteRecord, typename EndRecord>
bool drive_segments(const Route& route, InputStream& in, const DrivePlan& plan,
                    const DriveHooks& hooks, DriveCount& count, bool more, SpillFile<Site>& spill,
                    const WriteRecord& write_record, const EndRecord& end_record) {
  // Parts of a chunk's size, as the threads cut a long record.
  SegmentFeed feed(route.longest(), plan.fold_case,
                   plan.chunk_bytes > 0 ? plan.chunk_bytes : std::size_t{1} << 20);
  std::vector<Site> sites, part;
  std::vector<Span> spans;
  std::string name;
  bool started = false;
  const auto take = [&](std::vector<Site>& found) {
    count.record_found += static_cast<std::int64_t>(found.size());
    spill.add(sites, std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  };
  std::unique_ptr<SegmentJobs<Site>> jobs;
  if (plan.threads > 1)
    jobs = std::make_unique<SegmentJobs<Site>>(
        plan.threads, plan.chunk_bytes > 0 ? plan.chunk_bytes : std::size_t{1} << 18);
  const auto scan = [&](std::string_view text, std::int64_t base, std::size_t overlap) {
    if (jobs) return jobs->add(route, text, base, overlap, take);
    part.clear();
    route.chunk_keys(text, base, overlap, part);
    take(part);
  };
  std::int64_t length = 0;
  const SequenceSink to_feed = [&](std::string_view piece) {
    if (!started) {  // the id is read before the first piece
      spans.clear();
      hooks.spans(name, spans);
      feed.begin(segments_of(spans, route.longest()));
      started = true;
    }
    feed.piece(piece, scan);
    length += static_cast<std::int64_t>(piece.size());
    if (hooks.reading) hooks.reading();
  };
  while (more) {
    if (hooks.show) hooks.show();
    sites.clear();
    length = 0;
    count.record_found = 0;
    started = false;
    stream_record(in, name, to_feed);
    if (started) feed.end(scan);
    if (jobs) jobs->drain(route, take);
    count.record_found = 0;
    end_record(length, sites);
    if (!write_record(name, sites.data(), sites.data() + sites.size())) return false;
    more = in.good();
  }
  return true;
}

// drive_records with the route's sites in the form Site, held within the
// bound: `more` is has_record(in), `begin_line` counts a record and starts
// its lines in `line`.
template <typename Site, typename Route, typename BeginLine>
bool drive_spilled(const Route& route, InputStream& in, const DrivePlan& plan,
                   const DriveHooks& hooks, DriveCount& count, bool more,
                   const BeginLine& begin_line, std::string& line) {
  // With threads, an eighth of the bound goes to the sites of the chunks in
  // flight (search/chunks.h cuts the chunks to it), the rest to a long
  // record's sites gathered by the writer.
  const std::size_t in_flight = plan.threads > 1 ? plan.site_bytes / 8 : 0;
  SpillFile<Site> spill(plan.site_bytes - in_flight);
  // A record's sites, given to the hooks in order with the runs spilled.
  const auto write_record = [&](const std::string& name, const Site* first, const Site* last) {
    const std::size_t prefix = begin_line(name);
    std::int64_t sites = 0;
    const bool go_on = spill.drain(first, last, [&](const Site& site) {
      put_offset(line, prefix, route.offset(site));
      route.tail(site, line);
      if (hooks.keep && !hooks.keep(route.offset(site), line)) return true;
      if (!hooks.write(line)) return false;
      if (plan.profile) count_site(count.profile, route.facts(site));
      ++sites;
      return true;
    });
    if (!go_on) return false;
    count.sites += sites;
    if (hooks.record_done) hooks.record_done(count.sites, count.sequences);
    return true;
  };
  const std::size_t bound = spill.bound();
  // The record's last sites, and all in order.
  const auto end_record = [&route, bound](std::int64_t length, std::vector<Site>& sites) {
    route.end_keys(length, sites);
    SpillTraits<Site>::order(sites, bound);
  };

  if (hooks.spans)
    return drive_segments<Site>(route, in, plan, hooks, count, more, spill, write_record,
                                end_record);
  if (plan.threads > 1 && more) {
    ThreadPlan threads = thread_plan(plan);
    threads.hit_bytes =
        std::max<std::size_t>(1, in_flight / (2 * static_cast<std::size_t>(plan.threads) + 1));
    ChunkScanner<Site, Site> scanner = chunk_scanner<Site, Site>(route, plan);
    scanner.scan = [&](std::string_view text, std::int64_t base, std::size_t overlap,
                       std::vector<Site>& sites) { route.chunk_keys(text, base, overlap, sites); };
    scanner.finish = [&end_record, &count](std::int64_t length, std::vector<Site>& gathered,
                                           std::vector<Site>& sites) {
      end_record(length, gathered);
      sites.swap(gathered);
      count.record_found = 0;
    };
    scanner.gather = [&](std::vector<Site>& gathered, const Site* first, const Site* last) {
      count.record_found += last - first;
      spill.add(gathered, first, last);
    };
    std::int64_t sites = 0;
    ChunkOutput<Site> out = record_output<Site>(route, plan, hooks, count, begin_line, line, sites);
    out.drain = [&](const Site* first, const Site* last,
                    const std::function<bool(const Site&)>& each) {
      return spill.drain(first, last, each);
    };
    return scan_threaded<Site, Site>(in, threads, scanner, out, after_chunk(hooks));
  }

  typename Route::Pieces pieces;
  std::vector<Site> sites, part;
  std::string name;
  std::int64_t length = 0;
  const SequenceSink to_route = [&](std::string_view piece) {
    if (plan.fold_case) upper_case(const_cast<char*>(piece.data()), piece.size());
    for (std::size_t at = 0; at < piece.size(); at += kKeyedPart) {
      route.piece(pieces, piece.substr(at, kKeyedPart));
      part.clear();
      route.take(pieces, part);
      count.record_found += static_cast<std::int64_t>(part.size());
      spill.add(sites, std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    length += static_cast<std::int64_t>(piece.size());
    if (hooks.reading) hooks.reading();
  };
  while (more) {
    if (hooks.show) hooks.show();
    route.begin(pieces);
    sites.clear();
    length = 0;
    count.record_found = 0;
    stream_record(in, name, to_route);
    count.record_found = 0;
    end_record(length, sites);
    if (!write_record(name, sites.data(), sites.data() + sites.size())) return false;
    more = in.good();
  }
  return true;
}

}  // namespace driver_detail

// Searches every record of `in` with `route` and hands each site's line to
// hooks.write: records in file order, within a record in the route's order.
// Returns false when hooks.write returned false. A read error is thrown once
// every record read whole before it is written; an error of a hook or of a
// worker is thrown as it comes. No thread outlives the call.
template <typename Route>
bool drive_records(const Route& route, InputStream& in, const DrivePlan& plan,
                   const DriveHooks& hooks, DriveCount& count) {
  std::string line;
  const auto begin_line = [&](const std::string& name) {
    ++count.sequences;
    if (hooks.record_id) hooks.record_id(name);
    line.assign(name).push_back('\t');
    return line.size();
  };
  const bool more = has_record(in);
  using driver_detail::drive_spilled;
  if constexpr (driver_detail::HasLabels<Route>::value) {
    if constexpr (driver_detail::HasKeys<Route>::value)
      if (route.keyed())
        return drive_spilled<SiteKey>(route, in, plan, hooks, count, more, begin_line, line);
    return drive_spilled<LabelledHit>(route, in, plan, hooks, count, more, begin_line, line);
  } else {
    return drive_spilled<SiteKey>(route, in, plan, hooks, count, more, begin_line, line);
  }
}

#endif
