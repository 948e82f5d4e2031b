// read_floor FILE [plain|memchr|fasta|stream|both|all] [repeats] [block-KiB]
//
// What reading the input costs, as a floor for the search run:
//   plain  read() of the whole file in blocks of block-KiB (default 64),
//          nothing else; 64 KiB measured fastest on the reference machine,
//          as the block then stays in the L2 cache while the kernel copies
//          into it (1 MiB and larger blocks ran 3-4x slower under load);
//   memchr read() as in plain, and every line feed of each block found by
//          memchr: the least a reader that looks at the bytes can cost;
//   fasta  the FASTA reader alone (open_input, has_record, ReadOneSeqFromFasta)
//          over every record, as the search run drives it: fresh texts in
//          every pass, so each pays for their growth to the largest record.
//          A compressed FILE is decompressed as it is read; GB/s then counts
//          compressed bytes;
//   stream the streamed reader alone (stream_record, the sequence handed on
//          block by block with its line feeds removed in place), as the
//          search run drives it now.
// "both" runs plain and fasta, "all" every mode. Each mode runs `repeats`
// times (default 5) and prints its fastest pass and
// its median pass, in seconds and GB/s (10^9 bytes of file per second).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <iostream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "fasta/fasta.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Pass {
  double seconds;
  std::uint64_t bytes;    // file bytes read
  std::uint64_t records;  // FASTA records (fasta mode), line feeds (memchr mode)
  std::uint64_t bases;    // sequence bytes (fasta mode)
};

[[noreturn]] void fail(const std::string& action, const std::string& path, const std::string& why) {
  std::cerr << "read_floor: cannot " << action << " '" << path << "': " << why << std::endl;
  std::exit(2);
}
[[noreturn]] void fail(const std::string& action, const std::string& path, int err) {
  fail(action, path, std::string(std::strerror(err)));
}

Pass plain_pass(const std::string& path, std::size_t block_bytes, bool find_lines) {
  std::vector<char> block(block_bytes);
  const auto t0 = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("open", path, errno);
  std::uint64_t bytes = 0, lines = 0;
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read", path, errno);
    }
    bytes += static_cast<std::uint64_t>(n);
    if (find_lines) {
      const char* p = block.data();
      const char* const end = p + n;
      while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        p = static_cast<const char*>(nl) + 1;
        ++lines;
      }
    }
  }
  ::close(fd);
  return {std::chrono::duration<double>(Clock::now() - t0).count(), bytes, lines, 0};
}

Pass fasta_pass(const std::string& path, std::uint64_t file_bytes, bool streamed) {
  const auto t0 = Clock::now();
  std::uint64_t records = 0, bases = 0;
  try {
    std::unique_ptr<InputStream> in = open_input(path);
    std::string name, seq;
    const SequenceSink count = [&](std::string_view piece) { bases += piece.size(); };
    bool more = has_record(*in);
    while (more) {
      if (streamed) {
        stream_record(*in, name, count);
      } else {
        ReadOneSeqFromFasta(*in, name, seq);
        bases += seq.size();
      }
      ++records;
      more = in->good();
    }
  } catch (const IoError& e) {
    fail(step_name(e.step()), path, e.code().message());
  }
  return {std::chrono::duration<double>(Clock::now() - t0).count(), file_bytes, records, bases};
}

void report(const char* mode, std::vector<Pass> passes) {
  std::sort(passes.begin(), passes.end(),
            [](const Pass& a, const Pass& b) { return a.seconds < b.seconds; });
  const Pass& best = passes.front();
  const Pass& median = passes[passes.size() / 2];
  std::printf(
      "%-6s bytes=%llu records=%llu bases=%llu best_s=%.4f median_s=%.4f best_GBps=%.2f "
      "median_GBps=%.2f\n",
      mode, static_cast<unsigned long long>(best.bytes),
      static_cast<unsigned long long>(best.records), static_cast<unsigned long long>(best.bases),
      best.seconds, median.seconds, best.bytes / best.seconds / 1e9,
      median.bytes / median.seconds / 1e9);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: read_floor FILE [plain|memchr|fasta|stream|both|all] [repeats] [block-KiB]"
              << std::endl;
    return 1;
  }
  const std::string path = argv[1];
  const std::string mode = argc > 2 ? argv[2] : "both";
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const std::size_t block_kib = argc > 4 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[4]))) : 64;
  if (mode != "plain" && mode != "memchr" && mode != "fasta" && mode != "stream" &&
      mode != "both" && mode != "all") {
    std::cerr << "read_floor: unknown mode '" << mode << "'" << std::endl;
    return 1;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) fail("open", path, errno);
  if (mode == "plain" || mode == "both" || mode == "all") {
    std::vector<Pass> passes;
    for (int i = 0; i < repeats; ++i) passes.push_back(plain_pass(path, block_kib * 1024, false));
    report("plain", passes);
  }
  if (mode == "memchr" || mode == "all") {
    std::vector<Pass> passes;
    for (int i = 0; i < repeats; ++i) passes.push_back(plain_pass(path, block_kib * 1024, true));
    report("memchr", passes);
  }
  if (mode == "fasta" || mode == "both" || mode == "all") {
    std::vector<Pass> passes;
    for (int i = 0; i < repeats; ++i)
      passes.push_back(fasta_pass(path, static_cast<std::uint64_t>(st.st_size), false));
    report("fasta", passes);
  }
  if (mode == "stream" || mode == "all") {
    std::vector<Pass> passes;
    for (int i = 0; i < repeats; ++i)
      passes.push_back(fasta_pass(path, static_cast<std::uint64_t>(st.st_size), true));
    report("stream", passes);
  }
  return 0;
}
