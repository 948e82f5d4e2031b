// search/spill.h - a record's sites held as 16-byte keys, and spilled in
// sorted runs to a temporary file once they pass a bound.
//
// A route that orders its sites by a pair of words (SiteKey) hands them to
// the driver as keys. The driver gathers a record's keys; past the bound
// (SpillFile::bound bytes of keys) it sorts them, writes them to the file as
// one run and starts again. When the record ends, the keys left are sorted
// and merged with the runs, so the sites come in the same order as from one
// sort of them all. Memory is the bound and a small buffer per run, whatever
// the number of sites.
//
// The file is made in TMPDIR (/tmp when unset) with the first run, without
// a name (O_TMPFILE; or named and its name removed at once): it is gone on
// every exit path, a signal or a crash included, and its space is freed
// when the run ends. Messages name it by its directory.
#ifndef ORTANIK_SEARCH_SPILL_H
#define ORTANIK_SEARCH_SPILL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "io/error.h"

// One site as a route orders it: by `high`, then by `low`.
struct SiteKey {
  std::uint64_t high;
  std::uint64_t low;
};

inline bool operator<(const SiteKey& a, const SiteKey& b) {
  return a.high != b.high ? a.high < b.high : a.low < b.low;
}

inline bool operator==(const SiteKey& a, const SiteKey& b) {
  return a.high == b.high && a.low == b.low;
}

// Text scanned at a time before its hits become keys: the engines' own hits
// are larger than a key.
constexpr std::size_t kKeyedPart = std::size_t{16} << 10;

// The bytes of keys a record holds before they are spilled, by default.
constexpr std::size_t kDefaultSiteBytes = std::size_t{256} << 20;

// A failure to make, write or read the temporary file: the caller names it
// as the temporary file, not as the sequence file being read.
class SpillError : public IoError {
 public:
  explicit SpillError(const IoError& error) : IoError(error) {}
};

// The runs of one record at a time. Not shared between threads.
class SpillFile {
 public:
  // `bound` bytes of keys; at least one key's worth.
  explicit SpillFile(std::size_t bound = kDefaultSiteBytes);
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Keys that `keys` may hold before spill() writes them out.
  std::size_t capacity() const { return bound_ / sizeof(SiteKey); }
  // Appends [first, last) to `keys`. Where `keys` would pass capacity()
  // keys, and once they reach it, sorts them, writes them as a run and
  // empties them (capacity kept). Throws SpillError.
  void add(std::vector<SiteKey>& keys, const SiteKey* first, const SiteKey* last);
  // Calls `each` for every key of the runs and of [first, last), which is
  // sorted, in order, until it returns false; forgets the runs either way.
  // Returns false when `each` did. Throws SpillError, or what `each` throws.
  bool drain(const SiteKey* first, const SiteKey* last,
             const std::function<bool(const SiteKey&)>& each);
  // Runs written since the record began.
  std::size_t runs() const { return runs_.size(); }
  std::size_t bound() const { return bound_; }

 private:
  struct Run {
    std::uint64_t at;     // byte offset in the file
    std::uint64_t count;  // keys
  };
  void write_run(std::vector<SiteKey>& keys);

  std::size_t bound_;
  int fd_ = -1;
  std::string path_;
  std::uint64_t end_ = 0;  // bytes written to the file
  std::vector<Run> runs_;
};

// Sorts `keys`: grouped by high through a second buffer (faster where many
// keys share a high) when the keys and that buffer take at most a quarter
// of `bound` bytes, else in place.
void sort_keys(std::vector<SiteKey>& keys, std::size_t bound);

// The bound the environment sets: ORTANIK_SITE_BYTES when it holds a
// positive number, else kDefaultSiteBytes.
std::size_t site_bytes_from_environment();

#endif
