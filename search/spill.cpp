#include "search/spill.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <queue>
#include <string_view>

#include "io/output.h"

namespace {

// Keys a record's vector holds before it takes the whole bound.
constexpr std::size_t kSmallKeys = 4096;

// Most keys sort_keys groups (their groups are numbered in 32 bits).
constexpr std::size_t kMaxGroupedKeys = std::size_t{1} << 31;

// Keys read from a run at a time while merging.
constexpr std::size_t kReadKeys = 4096;

std::string temporary_dir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// A file without a name in TMPDIR, open for reading and writing; `path`
// names it in messages. Never named, it is gone however the run ends. Where
// the file system cannot make one, a named file is made and its name
// removed at once, with the signals that end a run held back on this thread
// in between.
int open_unnamed(std::string& path) {
  path = temporary_dir();
  const int fd = ::open(path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    throw IoError(IoStep::create, path, last_error());
  sigset_t set, old;
  sigemptyset(&set);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  int named = -1;
  try {
    named = make_temporary_file(temporary_dir(), path);
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    throw;
  }
  ::unlink(path.c_str());
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return named;
}

}  // namespace

SpillFile::SpillFile(std::size_t bound) : bound_(std::max(bound, sizeof(SiteKey))) {}

SpillFile::~SpillFile() {
  if (fd_ >= 0) ::close(fd_);
}

void SpillFile::add(std::vector<SiteKey>& keys, const SiteKey* first, const SiteKey* last) {
  const std::size_t n = static_cast<std::size_t>(last - first);
  // The keys never grow past the bound (but for one batch larger than it):
  // a vector that grows holds its old and new buffers at once.
  if (keys.size() + n > capacity() && !keys.empty()) write_run(keys);
  // Past a few pages the bound is reserved at once: the buffers a doubling
  // vector leaves behind stay in the heap, and would double what is held.
  // Reserved pages are only held once the keys reach them.
  const std::size_t need = keys.size() + n;
  if (need > keys.capacity())
    keys.reserve(std::max(need, need <= kSmallKeys ? kSmallKeys : capacity()));
  keys.insert(keys.end(), first, last);
  if (keys.size() >= capacity()) write_run(keys);
}

void SpillFile::write_run(std::vector<SiteKey>& keys) {
  std::sort(keys.begin(), keys.end());
  try {
    if (fd_ < 0) fd_ = open_unnamed(path_);
    const std::string_view bytes(reinterpret_cast<const char*>(keys.data()),
                                 keys.size() * sizeof(SiteKey));
    if (::lseek(fd_, static_cast<off_t>(end_), SEEK_SET) < 0)
      throw IoError(IoStep::write, path_, last_error());
    write_all(fd_, bytes, path_);
  } catch (const IoError& e) {
    throw SpillError(e);
  }
  runs_.push_back({end_, keys.size()});
  end_ += keys.size() * sizeof(SiteKey);
  keys.clear();
}

bool SpillFile::drain(const SiteKey* first, const SiteKey* last,
                      const std::function<bool(const SiteKey&)>& each) {
  if (runs_.empty()) {
    for (const SiteKey* key = first; key != last; ++key)
      if (!each(*key)) return false;
    return true;
  }
  const std::size_t kept = static_cast<std::size_t>(last - first);
  // Each run and the keys in memory are one source; a heap of their next
  // keys gives the least.
  struct Source {
    std::vector<SiteKey> buffer;
    std::size_t next = 0;
    std::uint64_t at = 0;    // file offset of the run's next unread key
    std::uint64_t left = 0;  // keys of the run not yet read
  };
  std::vector<Source> sources(runs_.size());
  const auto refill = [&](Source& s) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(s.left, kReadKeys));
    s.buffer.resize(n);
    s.next = 0;
    char* to = reinterpret_cast<char*>(s.buffer.data());
    std::size_t done = 0;
    while (done < n * sizeof(SiteKey)) {
      const ssize_t got =
          ::pread(fd_, to + done, n * sizeof(SiteKey) - done, static_cast<off_t>(s.at + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0)
        throw SpillError(
            IoError(IoStep::read, path_,
                    got < 0 ? last_error() : std::make_error_code(std::errc::io_error)));
      done += static_cast<std::size_t>(got);
    }
    s.at += done;
    s.left -= n;
  };
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    sources[r].at = runs_[r].at;
    sources[r].left = runs_[r].count;
    refill(sources[r]);
  }
  runs_.clear();
  end_ = 0;
  const std::size_t memory = sources.size();  // the source index of [first, last)
  std::size_t in_memory = 0;
  const auto head = [&](std::size_t s) -> const SiteKey& {
    return s == memory ? first[in_memory] : sources[s].buffer[sources[s].next];
  };
  const auto later = [&](std::size_t a, std::size_t b) { return head(b) < head(a); };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
  for (std::size_t s = 0; s < sources.size(); ++s)
    if (!sources[s].buffer.empty()) heap.push(s);
  if (kept > 0) heap.push(memory);
  while (!heap.empty()) {
    const std::size_t s = heap.top();
    heap.pop();
    if (!each(head(s))) return false;
    if (s == memory) {
      if (++in_memory < kept) heap.push(s);
      continue;
    }
    Source& source = sources[s];
    if (++source.next == source.buffer.size()) {
      if (source.left == 0) continue;
      refill(source);
    }
    heap.push(s);
  }
  return true;
}

void sort_keys(std::vector<SiteKey>& keys, std::size_t bound) {
  const std::size_t n = keys.size();
  // Few keys, or too many for a second buffer of them within the quarter:
  // one sort.
  if (n < 256 || n > kMaxGroupedKeys || n * (2 * sizeof(SiteKey) + 4) > bound / 4) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  // Many sites and few distinct highs (a route's entries): the keys are
  // grouped by high through a hash table, the highs alone are sorted, and
  // the lows of a high, which the engines mostly give in order already, are
  // sorted within their group.
  constexpr std::uint32_t kFree = 0xffffffffu;
  unsigned bits = 10;
  std::vector<std::uint32_t> slots(std::size_t{1} << bits, kFree);
  std::vector<std::uint64_t> highs;
  std::vector<std::uint32_t> count, group(n);
  const auto slot_of = [&](std::uint64_t high) {
    const std::size_t mask = (std::size_t{1} << bits) - 1;
    std::size_t h = static_cast<std::size_t>((high * 0x9e3779b97f4a7c15ull) >> (64 - bits));
    while (slots[h] != kFree && highs[slots[h]] != high) h = (h + 1) & mask;
    return h;
  };
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t h = slot_of(keys[i].high);
    if (slots[h] == kFree) {
      if (2 * (highs.size() + 1) > slots.size()) {
        ++bits;
        std::fill(slots.begin(), slots.end(), kFree);
        slots.resize(std::size_t{1} << bits, kFree);
        for (std::uint32_t g = 0; g < highs.size(); ++g) slots[slot_of(highs[g])] = g;
        h = slot_of(keys[i].high);
      }
      slots[h] = static_cast<std::uint32_t>(highs.size());
      highs.push_back(keys[i].high);
      count.push_back(0);
    }
    group[i] = slots[h];
    ++count[slots[h]];
  }
  std::vector<std::uint32_t> order(highs.size());
  for (std::uint32_t g = 0; g < order.size(); ++g) order[g] = g;
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return highs[a] < highs[b]; });
  std::vector<std::uint32_t> start(highs.size());
  std::uint32_t total = 0;
  for (const std::uint32_t g : order) {
    start[g] = total;
    total += count[g];
  }
  std::vector<SiteKey> grouped(n);
  for (std::size_t i = 0; i < n; ++i) grouped[start[group[i]]++] = keys[i];
  const auto by_low = [](const SiteKey& a, const SiteKey& b) { return a.low < b.low; };
  for (const std::uint32_t g : order) {
    const auto last = grouped.begin() + start[g];
    const auto first = last - count[g];
    if (!std::is_sorted(first, last, by_low)) std::sort(first, last, by_low);
  }
  keys.swap(grouped);
}

std::size_t site_bytes_from_environment() {
  const char* value = std::getenv("ORTANIK_SITE_BYTES");
  if (value == nullptr) return kDefaultSiteBytes;
  char* end = nullptr;
  errno = 0;
  const unsigned long long bytes = std::strtoull(value, &end, 10);
  if (end == value || errno != 0 || bytes == 0 || *value == '-') return kDefaultSiteBytes;
  return static_cast<std::size_t>(bytes);
}
