// tests/fuzz/fuzz_input.h - what the harnesses share: structured choices read
// from the fuzzer's bytes, in-memory files reachable by path, and a check that
// stops the run with the property that broke.
//
// Every harness defines LLVMFuzzerTestOneInput. Built with -fsanitize=fuzzer it
// is a libFuzzer target (tests/fuzz/run.sh); otherwise replay_main.cpp runs it
// once per committed corpus file, as a CTest regression test.
#ifndef ORTANIK_TESTS_FUZZ_FUZZ_INPUT_H
#define ORTANIK_TESTS_FUZZ_FUZZ_INPUT_H

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Reads the fuzzer's bytes front to back; once they run out every byte is 0.
struct FuzzBytes {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  // A number in [0, n), n of at most 256.
  unsigned below(unsigned n) { return byte() % n; }
  std::string_view rest() {
    const std::string_view r(reinterpret_cast<const char*>(data) + at, size - at);
    at = size;
    return r;
  }
};

// The sequence bytes the harnesses build motifs and targets from: three in
// four are A, C, G or T; the rest are other bytes a file may hold (N, lower
// case, CR, tab, space, '>', NUL, a high byte), never a comma, which would
// make variant ids ambiguous.
inline char base_or_odd(std::uint8_t c) {
  static const char odd[16] = {'N', 'a', 'c',  'g',    't', 'n', '\r', '\t',
                               ' ', '>', '\0', '\xff', '-', '*', '.',  'R'};
  return c < 0xc0 ? "ACGT"[c % 4] : odd[c % 16];
}

// Bytes shown with C escapes, so that a failure message is one readable line.
// Up to four motifs read from `bytes`: names of up to two bytes, sequences
// (through base_or_odd) of at most 12, 8 or 5 bytes at budgets 0, 1 and 2.
// The streamed and the threaded scan harnesses read their motifs so.
inline std::map<std::string, std::string> small_motifs(FuzzBytes& bytes, int budget) {
  std::map<std::string, std::string> motifs;
  for (unsigned k = 1 + bytes.below(4); k > 0; --k) {
    std::string name;
    for (unsigned n = bytes.below(3); n > 0; --n) name += static_cast<char>(bytes.byte());
    std::string seq;
    for (unsigned n = bytes.below(budget == 0 ? 13 : budget == 1 ? 9 : 6); n > 0; --n)
      seq += base_or_odd(bytes.byte());
    motifs[name] = seq;
  }
  return motifs;
}

// The rest of `bytes`, at most `most` of them, as FASTA text: bytes from
// 0x80 on stand for bases, so that sites are not rare.
inline std::string fasta_text(FuzzBytes& bytes, std::size_t most) {
  std::string text;
  for (const char c : bytes.rest().substr(0, most)) {
    const auto u = static_cast<std::uint8_t>(c);
    text += u >= 0x80 ? "ACGT"[u % 4] : c;
  }
  return text;
}

inline std::string shown(std::string_view bytes) {
  std::string out;
  for (const unsigned char c : bytes) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// Stops the process when a property does not hold; libFuzzer then keeps the
// input as a crash, and the replay test fails. `detail` is a callable giving
// the text to show, built only on failure.
inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\n", property);
  std::abort();
}

template <typename Detail>
void require(bool holds, const char* property, Detail detail) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\n  %s\n", property, std::string(detail()).c_str());
  std::abort();
}

// A memory-backed file that code taking a path can open by its /proc path
// (each open gets its own offset), so that the harnesses never touch a disk.
struct MemFile {
  int fd = -1;
  std::string path;
};

inline MemFile mem_file(const char* name) {
  MemFile f;
  f.fd = ::memfd_create(name, 0);
  require(f.fd >= 0, "memfd_create works");
  f.path = "/proc/self/fd/" + std::to_string(f.fd);
  return f;
}

inline void set_contents(const MemFile& f, std::string_view bytes) {
  require(::ftruncate(f.fd, 0) == 0, "ftruncate of a memory file");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(f.fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    require(n > 0, "pwrite to a memory file");
    done += static_cast<std::size_t>(n);
  }
}

inline std::string contents(const MemFile& f) {
  struct stat st;
  require(::fstat(f.fd, &st) == 0, "fstat of a memory file");
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pread(f.fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    require(n > 0, "pread from a memory file");
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

#endif
