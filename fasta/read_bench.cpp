// Times the FASTA reader alone over one file and prints records, bytes and
// throughput. The first pass starts with fresh texts, as a run of the tool
// does, so it pays for their growth to the largest record; later passes reuse
// that capacity, which leaves the parsing (and decompression) alone.
//   ortanik_read_bench FILE [PASSES] [TEXT-BYTES]
// TEXT-BYTES sets the size that GB/s is counted in (say, the size of the
// plain file when FILE is its .gz); by default the size of FILE.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <system_error>

#include "fasta/fasta.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ortanik_read_bench FILE [PASSES] [TEXT-BYTES]\n");
    return 1;
  }
  const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  struct stat st {};
  if (::stat(argv[1], &st) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  const double size = argc > 3 ? std::atof(argv[3]) : static_cast<double>(st.st_size);
  std::string name, seq;
  double first = 0, best = 0;
  std::size_t records = 0, bytes = 0;
  try {
    for (int pass = 0; pass < passes; ++pass) {
      const auto start = std::chrono::steady_clock::now();
      auto in = open_input(argv[1]);
      records = bytes = 0;
      while (has_record(*in)) {
        ReadOneSeqFromFasta(*in, name, seq);
        ++records;
        bytes += name.size() + seq.size();
      }
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (pass == 0) first = s;
      if (pass == 1 || (pass > 1 && s < best)) best = s;
    }
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "%s: %s\n", argv[1], e.code().message().c_str());
    return 2;
  }
  std::printf("%s: %zu records, %zu bytes of ids and sequence\n", argv[1], records, bytes);
  std::printf("  first pass  %.4f s  %.2f GB/s\n", first, size / first / 1e9);
  if (passes > 1) std::printf("  reused texts %.4f s  %.2f GB/s (best of %d)\n", best, size / best / 1e9, passes - 1);
  return 0;
}
