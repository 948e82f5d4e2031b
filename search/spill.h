// search/spill.h - a record's sites held within a bound, and spilled in
// sorted runs to a temporary file once they pass it.
//
// A route hands the driver its sites in one of two forms: 16-byte keys
// (SiteKey), where a pair of words orders them, or labelled sites
// (LabelledHit, scan/labelled.h), which carry their id and window. The
// driver gathers a record's sites in a SpillFile of that form; past the
// bound (SpillFile::bound bytes of sites as they are held) it puts them in
// order, writes them to the file as one run and starts again. When the
// record ends, the sites left are put in order and merged with the runs, so
// the sites come in the same order as from one sort of them all. Memory is
// the bound and a small buffer per run, whatever the number of sites.
//
// A form says, in its SpillTraits, how a site is held, ordered and written:
// a key as its 16 bytes, a labelled site as a fixed header and its id and
// window bytes. Labelled sites that are equal under the order are one site
// found twice (an empty motif's at the end of one piece and the start of the
// next) and are given once.
//
// The file is made in TMPDIR (/tmp when unset) with the first run, without
// a name (O_TMPFILE; or named and its name removed at once): it is gone on
// every exit path, a signal or a crash included, and its space is freed
// when the run ends. Messages name it by its directory.
#ifndef ORTANIK_SEARCH_SPILL_H
#define ORTANIK_SEARCH_SPILL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <queue>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "io/error.h"
#include "scan/labelled.h"
#include "scan/site_key.h"

// Text scanned at a time before its hits become keys: the engines' own hits
// are larger than a key.
constexpr std::size_t kKeyedPart = std::size_t{16} << 10;

// The bytes of sites a record holds before they are spilled, by default.
constexpr std::size_t kDefaultSiteBytes = std::size_t{256} << 20;

// A failure to make, write or read the temporary file: the caller names it
// as the temporary file, not as the sequence file being read.
class SpillError : public IoError {
 public:
  explicit SpillError(const IoError& error) : IoError(error) {}
};

// Sorts `keys`: grouped by high through a second buffer (faster where many
// keys share a high) when the keys and that buffer take at most a quarter
// of `bound` bytes, else in place.
void sort_keys(std::vector<SiteKey>& keys, std::size_t bound);

// How a form of site is held, ordered and written (see above).
template <typename Site>
struct SpillTraits;

template <>
struct SpillTraits<SiteKey> {
  static constexpr bool kDropsRepeats = false;
  static std::size_t held(const SiteKey&) { return sizeof(SiteKey); }
  static bool before(const SiteKey& a, const SiteKey& b) { return a < b; }
  // In order; at most `bound` bytes of scratch.
  static void order(std::vector<SiteKey>& keys, std::size_t bound) { sort_keys(keys, bound); }
  static void put(const SiteKey& key, std::string& out) {
    out.append(reinterpret_cast<const char*>(&key), sizeof key);
  }
  // Bytes of the site that `at` begins, `available` of them read; 0 when
  // they do not say yet.
  static std::size_t size(const char*, std::size_t) { return sizeof(SiteKey); }
  static void get(const char* at, SiteKey& key) { std::memcpy(&key, at, sizeof key); }
};

template <>
struct SpillTraits<LabelledHit> {
  static constexpr bool kDropsRepeats = true;
  // offset, length, motif, edits, rc, the id's and the window's sizes
  static constexpr std::size_t kHeader = 8 + 4 + 4 + 4 + 1 + 4 + 4;
  // The site, the heap blocks of its strings (their bytes, a null and a
  // block header) where they are too long to lie inside, and what order()
  // takes besides the sites (kOrderBytes a site).
  static constexpr std::size_t kOrderBytes = 32;
  static std::size_t held(const LabelledHit& hit) {
    return sizeof(LabelledHit) + kOrderBytes + heap(hit.id) + heap(hit.window);
  }
  static std::size_t heap(const std::string& s) {
    static const std::size_t inside = std::string().capacity();
    return s.capacity() > inside ? s.capacity() + 1 + 2 * sizeof(void*) : 0;
  }
  static bool before(const LabelledHit& a, const LabelledHit& b) { return labelled_before(a, b); }
  // Sorted, each site once: by rank of id where many share one, else by
  // comparing ids.
  static void order(std::vector<LabelledHit>& hits, std::size_t bound);
  static void put(const LabelledHit& hit, std::string& out);
  static std::size_t size(const char* at, std::size_t available);
  static void get(const char* at, LabelledHit& hit);
};

// The temporary file of the runs: bytes appended, read back at an offset.
class SpillStore {
 public:
  SpillStore() = default;
  ~SpillStore();
  SpillStore(const SpillStore&) = delete;
  SpillStore& operator=(const SpillStore&) = delete;

  // Appends `bytes`, making the file with the first; returns their offset.
  // Throws SpillError.
  std::uint64_t append(std::string_view bytes);
  // `size` bytes at `at` into `to`. Throws SpillError.
  void read(std::uint64_t at, char* to, std::size_t size) const;
  // The next append writes from the start again.
  void rewind() { end_ = 0; }
  // Throws the SpillError of a run that ends before its last site.
  [[noreturn]] void damaged() const;

 private:
  int fd_ = -1;
  std::string path_;
  std::uint64_t end_ = 0;  // bytes written to the file
};

// The runs of one record at a time. Not shared between threads.
template <typename Site = SiteKey>
class SpillFile {
 public:
  using Traits = SpillTraits<Site>;

  // `bound` bytes of sites; at least one site's worth.
  explicit SpillFile(std::size_t bound = kDefaultSiteBytes)
      : bound_(std::max(bound, sizeof(Site))) {}

  // Sites of their own size alone that `sites` may hold before add() spills.
  std::size_t capacity() const { return bound_ / sizeof(Site); }
  // Appends [first, last) to `sites` (which the caller may empty between
  // records), copied or, through move iterators, moved. Before a site would
  // pass the bound, and once they reach it, puts them in order, writes them
  // as a run and empties them (capacity kept). Throws SpillError.
  template <typename Iterator>
  void add(std::vector<Site>& sites, Iterator first, Iterator last);
  // Puts a record's sites in order, as a run is.
  void order(std::vector<Site>& sites) const { Traits::order(sites, bound_); }
  // Calls `each` for every site of the runs and of [first, last), which is
  // in order, in order, until it returns false; forgets the runs either
  // way. Returns false when `each` did. Throws SpillError, or what `each`
  // throws.
  bool drain(const Site* first, const Site* last, const std::function<bool(const Site&)>& each);
  // Runs written since the record began.
  std::size_t runs() const { return runs_.size(); }
  std::size_t bound() const { return bound_; }

 private:
  struct Run {
    std::uint64_t at;     // byte offset in the file
    std::uint64_t bytes;  // of the run
    std::uint64_t count;  // sites
  };
  void write_run(std::vector<Site>& sites);

  std::size_t bound_;
  std::size_t held_ = 0;  // bytes of the sites added since the last run
  SpillStore store_;
  std::vector<Run> runs_;
};

namespace spill_detail {

// Sites a record's vector holds before it takes the whole bound.
constexpr std::size_t kSmallSites = 4096;
// Bytes written to, or read from, the file at a time.
constexpr std::size_t kBlockBytes = std::size_t{64} << 10;

// A word's bytes appended to a run's text, and read back from it.
template <typename Word>
void put_word(Word word, std::string& out) {
  out.append(reinterpret_cast<const char*>(&word), sizeof word);
}

template <typename Word>
Word get_word(const char*& at) {
  Word word;
  std::memcpy(&word, at, sizeof word);
  at += sizeof word;
  return word;
}

}  // namespace spill_detail

template <typename Site>
template <typename Iterator>
void SpillFile<Site>::add(std::vector<Site>& sites, Iterator first, Iterator last) {
  if (sites.empty()) held_ = 0;
  for (Iterator site = first; site != last; ++site) {
    const std::size_t bytes = Traits::held(*site);
    // The sites never grow past the bound (but for one larger than it).
    if (held_ + bytes > bound_ && !sites.empty()) write_run(sites);
    // Past a few pages the bound is reserved at once: the buffers a doubling
    // vector leaves behind stay in the heap, and would double what is held.
    // Reserved pages are only held once the sites reach them.
    if (sites.size() == sites.capacity()) {
      const std::size_t need = sites.size() + 1;
      const std::size_t want =
          need <= spill_detail::kSmallSites ? spill_detail::kSmallSites : std::max(need, capacity());
      try {
        sites.reserve(want);
      } catch (const std::exception& e) {
        // The step named, not a bare std::bad_alloc or vector::reserve.
        throw std::runtime_error("cannot reserve " + std::to_string(want * sizeof(Site) >> 20) +
                                 " MiB for a record's sites held in memory: " + e.what());
      }
    }
    sites.push_back(*site);
    held_ += bytes;
  }
  if (held_ >= bound_) write_run(sites);
}

template <typename Site>
void SpillFile<Site>::write_run(std::vector<Site>& sites) {
  order(sites);
  Run run{0, 0, sites.size()};
  std::string block;
  const auto flush = [&] {
    const std::uint64_t at = store_.append(block);
    if (run.bytes == 0) run.at = at;
    run.bytes += block.size();
    block.clear();
  };
  for (const Site& site : sites) {
    Traits::put(site, block);
    if (block.size() >= spill_detail::kBlockBytes) flush();
  }
  if (!block.empty()) flush();
  runs_.push_back(run);
  sites.clear();
  held_ = 0;
}

template <typename Site>
bool SpillFile<Site>::drain(const Site* first, const Site* last,
                            const std::function<bool(const Site&)>& each) {
  held_ = 0;
  if (runs_.empty()) {
    for (const Site* site = first; site != last; ++site)
      if (!each(*site)) return false;
    return true;
  }
  // Each run and the sites in memory are one source; a heap of their next
  // sites gives the least.
  struct Source {
    std::string bytes;  // read, from `next` on not yet taken
    std::size_t next = 0;
    std::uint64_t at = 0;     // file offset of the run's next unread byte
    std::uint64_t left = 0;   // bytes of the run not yet read
    std::uint64_t count = 0;  // sites not yet taken
    Site head{};
  };
  std::vector<Source> sources(runs_.size());
  // The source's next site into its head; false when it has none.
  const auto take = [&](Source& s) {
    if (s.count == 0) return false;
    for (;;) {
      const std::size_t available = s.bytes.size() - s.next;
      const std::size_t size = Traits::size(s.bytes.data() + s.next, available);
      if (size != 0 && size <= available) {
        Traits::get(s.bytes.data() + s.next, s.head);
        s.next += size;
        --s.count;
        return true;
      }
      s.bytes.erase(0, s.next);
      s.next = 0;
      const std::size_t more = static_cast<std::size_t>(
          std::min<std::uint64_t>(s.left, std::max(spill_detail::kBlockBytes, size)));
      if (more == 0) store_.damaged();
      const std::size_t had = s.bytes.size();
      s.bytes.resize(had + more);
      store_.read(s.at, &s.bytes[had], more);
      s.at += more;
      s.left -= more;
    }
  };
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    sources[r].at = runs_[r].at;
    sources[r].left = runs_[r].bytes;
    sources[r].count = runs_[r].count;
  }
  runs_.clear();
  store_.rewind();
  const std::size_t kept = static_cast<std::size_t>(last - first);
  const std::size_t memory = sources.size();  // the source index of [first, last)
  std::size_t in_memory = 0;
  const auto head = [&](std::size_t s) -> const Site& {
    return s == memory ? first[in_memory] : sources[s].head;
  };
  const auto later = [&](std::size_t a, std::size_t b) { return Traits::before(head(b), head(a)); };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
  for (std::size_t s = 0; s < sources.size(); ++s)
    if (take(sources[s])) heap.push(s);
  if (kept > 0) heap.push(memory);
  Site given{};
  bool any = false;
  while (!heap.empty()) {
    const std::size_t s = heap.top();
    heap.pop();
    const Site& site = head(s);
    if (!Traits::kDropsRepeats || !any || Traits::before(given, site)) {
      if (!each(site)) return false;
      if (Traits::kDropsRepeats) {
        given = site;
        any = true;
      }
    }
    if (s == memory) {
      if (++in_memory < kept) heap.push(s);
    } else if (take(sources[s])) {
      heap.push(s);
    }
  }
  return true;
}

#endif
