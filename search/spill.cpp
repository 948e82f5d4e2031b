#include "search/spill.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "io/output.h"

namespace {

// Most keys sort_keys groups (their groups are numbered in 32 bits).
constexpr std::size_t kMaxGroupedKeys = std::size_t{1} << 31;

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

SpillStore::~SpillStore() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint64_t SpillStore::append(std::string_view bytes) {
  const std::uint64_t at = end_;
  try {
    if (fd_ < 0) fd_ = open_unnamed(path_);
    if (::lseek(fd_, static_cast<off_t>(end_), SEEK_SET) < 0)
      throw IoError(IoStep::write, path_, last_error());
    write_all(fd_, bytes, path_);
  } catch (const IoError& e) {
    throw SpillError(e);
  }
  end_ += bytes.size();
  return at;
}

void SpillStore::read(std::uint64_t at, char* to, std::size_t size) const {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd_, to + done, size - done, static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw SpillError(IoError(IoStep::read, path_, last_error()));
    if (got == 0) damaged();
    done += static_cast<std::size_t>(got);
  }
}

void SpillStore::damaged() const {
  throw SpillError(IoError(IoStep::read, path_, std::make_error_code(std::errc::io_error)));
}

using spill_detail::get_word;
using spill_detail::put_word;

void SpillTraits<LabelledHit>::order(std::vector<LabelledHit>& hits, std::size_t) {
  const std::size_t n = hits.size();
  if (n < 2) return;
  // Many sites share an id: each distinct id is ranked once (a hash table,
  // then a sort of the distinct ones), and the sites are sorted on integers.
  // Where ids are mostly distinct, one sort compares them.
  std::unordered_map<std::string_view, std::uint32_t> rank;
  for (const LabelledHit& hit : hits) {
    rank.emplace(hit.id, 0);
    if (rank.size() > n / 8 + 16) break;
  }
  if (rank.size() > n / 8 + 16 || n > 0xffffffffu) {
    rank.clear();
    std::sort(hits.begin(), hits.end(), labelled_before);
    hits.erase(std::unique(hits.begin(), hits.end(),
                           [](const LabelledHit& a, const LabelledHit& b) {
                             return !labelled_before(a, b);
                           }),
               hits.end());
    return;
  }
  std::vector<std::string_view> ids;
  ids.reserve(rank.size());
  for (const auto& entry : rank) ids.push_back(entry.first);
  std::sort(ids.begin(), ids.end());
  for (std::uint32_t r = 0; r < ids.size(); ++r) rank[ids[r]] = r;
  struct Key {
    std::uint32_t rank;
    std::uint32_t length;
    std::int64_t offset;
    std::uint32_t index;
  };
  std::vector<Key> keys(n);
  for (std::uint32_t i = 0; i < n; ++i)
    keys[i] = {rank.find(hits[i].id)->second, hits[i].length, hits[i].offset, i};
  const auto same = [](const Key& a, const Key& b) {
    return a.rank == b.rank && a.offset == b.offset && a.length == b.length;
  };
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.offset != b.offset) return a.offset < b.offset;
    return a.length < b.length;
  });
  // The sites put where their keys say, cycle by cycle, in place; `from`
  // marks a place done by pointing at itself.
  std::vector<std::uint32_t> from(n);
  for (std::uint32_t i = 0; i < n; ++i) from[i] = keys[i].index;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (from[i] == i) continue;
    LabelledHit held = std::move(hits[i]);
    std::uint32_t at = i;
    for (;;) {
      const std::uint32_t next = from[at];
      from[at] = at;
      if (next == i) {
        hits[at] = std::move(held);
        break;
      }
      hits[at] = std::move(hits[next]);
      at = next;
    }
  }
  // A site found twice is kept once.
  std::size_t kept = 1;
  for (std::size_t i = 1; i < n; ++i)
    if (!same(keys[i - 1], keys[i])) {
      if (kept != i) hits[kept] = std::move(hits[i]);
      ++kept;
    }
  hits.resize(kept);
}

void SpillTraits<LabelledHit>::put(const LabelledHit& hit, std::string& out) {
  put_word<std::int64_t>(hit.offset, out);
  put_word<std::uint32_t>(hit.length, out);
  put_word<std::uint32_t>(hit.motif, out);
  put_word<std::uint32_t>(hit.edits, out);
  put_word<std::uint8_t>(hit.rc ? 1 : 0, out);
  put_word<std::uint32_t>(static_cast<std::uint32_t>(hit.id.size()), out);
  put_word<std::uint32_t>(static_cast<std::uint32_t>(hit.window.size()), out);
  out.append(hit.id).append(hit.window);
}

std::size_t SpillTraits<LabelledHit>::size(const char* at, std::size_t available) {
  if (available < kHeader) return 0;
  const char* sizes = at + kHeader - 8;
  const std::uint32_t id = get_word<std::uint32_t>(sizes);
  const std::uint32_t window = get_word<std::uint32_t>(sizes);
  return kHeader + id + window;
}

void SpillTraits<LabelledHit>::get(const char* at, LabelledHit& hit) {
  hit.offset = get_word<std::int64_t>(at);
  hit.length = get_word<std::uint32_t>(at);
  hit.motif = get_word<std::uint32_t>(at);
  hit.edits = get_word<std::uint32_t>(at);
  hit.rc = get_word<std::uint8_t>(at) != 0;
  const std::uint32_t id = get_word<std::uint32_t>(at);
  const std::uint32_t window = get_word<std::uint32_t>(at);
  hit.id.assign(at, id);
  hit.window.assign(at + id, window);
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
