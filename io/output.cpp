#include "io/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "io/error.h"

void write_all(int fd, std::string_view data, const std::string& path, std::size_t* written) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(IoStep::write, path, last_error());
    }
    done += static_cast<std::size_t>(n);
    if (written) *written += static_cast<std::size_t>(n);
  }
}

namespace {

int open_output(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
  if (fd < 0) throw IoError(IoStep::create, path, last_error());
  return fd;
}

// The signals that end a run. While a block of a packed file is written, the
// handler holds them off: the block is written whole, then the signal ends
// the run, after each packed file that has blocks got its end block, so
// that it is a whole file (gzip, zstd and htslib read it without a word).
// Blocks are written by one thread at a time (the writer's).
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
// 0: no block is being written; 1: one is; 2: one is and a signal came;
// 3: the run is ending (the files' ends are being written).
std::atomic<int> g_block_state{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads it");
volatile std::sig_atomic_t g_held_signal = 0;

// The packed files open with blocks in them, and the end block of each.
constexpr std::size_t kEndedFiles = 8;
std::atomic<int> g_ended_fd[kEndedFiles] = {-1, -1, -1, -1, -1, -1, -1, -1};
const char* g_end_bytes[kEndedFiles];
std::size_t g_end_size[kEndedFiles];

// Async-signal-safe: write() alone.
void end_files() {
  for (std::size_t i = 0; i < kEndedFiles; ++i) {
    const int fd = g_ended_fd[i].load();
    if (fd < 0) continue;
    const ssize_t n = ::write(fd, g_end_bytes[i], g_end_size[i]);
    (void)n;  // ending anyway
  }
}

void end_by(int sig) {
  end_files();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

extern "C" void end_after_the_block(int sig) {
  g_held_signal = sig;
  for (;;) {
    int state = g_block_state.load();
    if (state == 1) {
      if (g_block_state.compare_exchange_strong(state, 2)) return;  // ended after it
    } else if (state == 0) {
      if (g_block_state.compare_exchange_strong(state, 3)) return end_by(sig);
    } else {
      return;  // already ending
    }
  }
}

// Once, at the first packed file: for each signal that has its default
// action (one ignored, nohup's, stays ignored; another handler stays).
void hold_signals_during_blocks() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    act.sa_handler = end_after_the_block;
    act.sa_flags = SA_RESTART;
    sigemptyset(&act.sa_mask);
    for (const int sig : kEndingSignals) {
      struct sigaction current;
      if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        ::sigaction(sig, &act, nullptr);
    }
  });
}

// The start of a block's write; a run that is ending waits for its end.
void block_starts() {
  for (;;) {
    int idle = 0;
    if (g_block_state.compare_exchange_strong(idle, 1)) return;
    if (idle == 3) ::pause();
  }
}

// The end of a block's write: a signal that came during it ends the run now.
void block_written() {
  int writing = 1;
  if (g_block_state.compare_exchange_strong(writing, 0)) return;
  g_block_state.store(3);
  end_by(g_held_signal);
}

// `fd` gets `end` when a signal ends the run; false when no slot is free.
bool end_on_signal(int fd, std::string_view end) {
  for (std::size_t i = 0; i < kEndedFiles; ++i) {
    if (g_ended_fd[i].load() >= 0) continue;
    g_end_bytes[i] = end.data();
    g_end_size[i] = end.size();
    int none = -1;
    if (g_ended_fd[i].compare_exchange_strong(none, fd)) return true;
  }
  return false;
}

void no_end_on_signal(int fd) {
  for (std::size_t i = 0; i < kEndedFiles; ++i) {
    int mine = fd;
    g_ended_fd[i].compare_exchange_strong(mine, -1);
  }
}

}  // namespace

OutputFile::OutputFile(std::string path, KeepContents)
    : fd_(open_output(path, 0)), path_(std::move(path)), id_(file_id(fd_)) {
  packing_ = packing_of(path_);
  if (packing_ != Packing::plain) packer_ = std::make_unique<BlockPacker>(packing_);
  if (packer_) hold_signals_during_blocks();
}

OutputFile::OutputFile(std::string path)
    : fd_(open_output(path, O_TRUNC)), path_(std::move(path)), id_(file_id(fd_)) {
  packing_ = packing_of(path_);
  if (packing_ != Packing::plain) packer_ = std::make_unique<BlockPacker>(packing_);
  if (packer_) hold_signals_during_blocks();
}

OutputFile::OutputFile(int fd, std::string path, Packing packing)
    : fd_(fd), path_(std::move(path)), id_(file_id(fd_)), packing_(packing) {
  if (packing_ != Packing::plain) packer_ = std::make_unique<BlockPacker>(packing_);
  if (packer_) hold_signals_during_blocks();
}

OutputFile::~OutputFile() {
  if (ends_on_signal_) no_end_on_signal(fd_);
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::write_piece(std::string_view bytes, bool ends_line) {
  // Once the file holds a block (it has been emptied by then), a signal
  // that ends the run gives it its end block.
  if (!ends_on_signal_ && id_.regular) ends_on_signal_ = end_on_signal(fd_, packer_->end());
  block_starts();
  try {
    write_all(fd_, bytes, path_, &size_);
  } catch (const IoError&) {
    block_written();
    pending_.clear();
    pending_at_ = 0;
    // Back to the end of the last block that ended a line: gzip or zstd
    // reads the file whole, and it holds whole lines.
    if (id_.regular && whole_size_ < size_ &&
        ::ftruncate(fd_, static_cast<off_t>(whole_size_)) == 0)
      size_ = whole_size_;
    // Then, where room is left, the file's end, so that it is a whole file
    // (gzip and zstd read no empty one), else it stays as cut.
    // (ftruncate leaves the offset where the failed write stopped.)
    if (id_.regular && size_ == whole_size_ &&
        ::lseek(fd_, static_cast<off_t>(size_), SEEK_SET) == static_cast<off_t>(size_)) {
      try {
        write_all(fd_, packer_->end(), path_, &size_);
      } catch (const IoError&) {
        if (::ftruncate(fd_, static_cast<off_t>(whole_size_)) == 0) size_ = whole_size_;
      }
    }
    throw;
  }
  block_written();
  if (ends_line) whole_size_ = size_;
}

void OutputFile::write_blocks(bool all) {
  const std::size_t limit = packer_->limit();
  while (pending_.size() - pending_at_ >= (all ? 1 : limit)) {
    std::string_view data = std::string_view(pending_).substr(pending_at_, limit);
    // A full block ends at its last line feed, if it holds one.
    if (data.size() == limit) {
      const std::size_t nl = data.rfind('\n');
      if (nl != std::string_view::npos) data = data.substr(0, nl + 1);
    }
    packer_->pack(data, block_);
    pending_at_ += data.size();
    write_piece(block_, data.back() == '\n');
  }
  pending_.erase(0, pending_at_);
  pending_at_ = 0;
}

void OutputFile::write(std::string_view data) {
  if (packer_) {
    pending_.append(data);
    if (pending_.size() >= packer_->limit()) write_blocks(false);
    return;
  }
  const std::size_t before = size_;
  try {
    write_all(fd_, data, path_, &size_);
  } catch (const IoError&) {
    // What reached the file of this piece up to its last line feed is whole.
    const std::size_t reached = size_ - before;
    const std::size_t nl = data.substr(0, reached).rfind('\n');
    if (nl != std::string_view::npos) whole_size_ = before + nl + 1;
    // Only a regular file can be cut, and only what this run wrote.
    if (id_.regular && whole_size_ < size_ &&
        ::ftruncate(fd_, static_cast<off_t>(whole_size_)) == 0)
      size_ = whole_size_;
    throw;
  }
  if (!data.empty() && data.back() == '\n') {
    whole_size_ = size_;
  } else {
    const std::size_t nl = data.rfind('\n');
    if (nl != std::string_view::npos) whole_size_ = before + nl + 1;
  }
}

void OutputFile::empty() {
  // A device or FIFO has nothing to empty (O_TRUNC leaves it alone too).
  if (id_.regular && ::ftruncate(fd_, 0) != 0) throw IoError(IoStep::create, path_, last_error());
  size_ = whole_size_ = 0;
  pending_.clear();
  pending_at_ = 0;
  if (ends_on_signal_) no_end_on_signal(fd_);
  ends_on_signal_ = false;
}

void OutputFile::close() {
  if (packer_ && fd_ >= 0) {
    write_blocks(true);
    // BGZF ends with its end-of-file block; zstd reads no file of no frame,
    // so an empty one holds an empty frame.
    if (packing_ == Packing::bgzf || size_ == 0) write_piece(packer_->end(), true);
  }
  if (ends_on_signal_) no_end_on_signal(fd_);
  ends_on_signal_ = false;
  const int fd = fd_;
  fd_ = -1;
  // No retry after EINTR: on Linux the descriptor is gone whatever close()
  // returned.
  if (fd >= 0 && ::close(fd) != 0) throw IoError(IoStep::write, path_, last_error());
}

void rename_file(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0)
    throw IoError(IoStep::rename, from, last_error(), to);
}

int make_temporary_file(const std::string& dir, std::string& path) {
  path = dir + "/.ortanik.XXXXXX";
  // mkostemp fills in the name in place, so it needs a writable, NUL-terminated copy; `path` keeps
  // the pattern for the error.
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw IoError(IoStep::create, path, last_error());
  path = name.data();
  return fd;
}
