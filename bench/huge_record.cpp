// huge_record OUT.fa BASES [LINE-WIDTH]
//
// Writes one FASTA record of BASES random bases (fixed seed) in lines of
// LINE-WIDTH (default 60), for the memory and offset checks of
// bench/huge_record.sh. The id, hg18_chrH_1000_<1000 + BASES>_+, lets the BED
// step place the sites (start = 1000 + offset). Planted are the 5ss motif of
// bench/data/motifs.fa (CAGGTAAGT) and its reverse complement (ACTTACCTG)
// just past 2^31 and 2^32 and 2^32 + 2^31, where the record reaches them, at
// offsets that cross a line end. Each planted site is printed as
// "offset<TAB>sequence", one per line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Plant {
  std::uint64_t offset;
  const char* text;
};

std::uint64_t next_random(std::uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: huge_record OUT.fa BASES [LINE-WIDTH]\n");
    return 1;
  }
  const std::string path = argv[1];
  const std::uint64_t bases = std::strtoull(argv[2], nullptr, 10);
  const std::uint64_t width = argc > 3 ? std::max(1ull, std::strtoull(argv[3], nullptr, 10)) : 60;

  // Sites that start 6 bases before a line end, so that each crosses it.
  std::vector<Plant> plants;
  const std::uint64_t marks[] = {std::uint64_t{1} << 31, std::uint64_t{1} << 32,
                                 (std::uint64_t{1} << 32) + (std::uint64_t{1} << 31)};
  for (const std::uint64_t mark : marks) {
    const std::uint64_t at = (mark / width + 1) * width - 6;
    if (at + width + 20 <= bases) {
      plants.push_back({at, "CAGGTAAGT"});
      plants.push_back({at + width + 2, "ACTTACCTG"});
    }
  }

  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    std::perror(path.c_str());
    return 2;
  }
  std::fprintf(out, ">hg18_chrH_1000_%llu_+\n", static_cast<unsigned long long>(1000 + bases));
  const std::uint64_t chunk = width * 16384;  // whole lines per chunk
  std::vector<char> seq(chunk);
  std::vector<char> text;
  text.reserve(chunk + chunk / width + 1);
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (std::uint64_t begin = 0; begin < bases; begin += chunk) {
    const std::uint64_t n = std::min(chunk, bases - begin);
    for (std::uint64_t i = 0; i < n; i += 32) {
      std::uint64_t r = next_random(state);
      for (std::uint64_t k = i; k < std::min(n, i + 32); ++k, r >>= 2) seq[k] = "ACGT"[r & 3];
    }
    for (const Plant& p : plants)
      for (std::uint64_t k = 0; p.text[k]; ++k)
        if (p.offset + k >= begin && p.offset + k < begin + n)
          seq[p.offset + k - begin] = p.text[k];
    text.clear();
    for (std::uint64_t at = 0; at < n; at += width) {
      const std::uint64_t len = std::min(width, n - at);
      text.insert(text.end(), seq.begin() + static_cast<std::ptrdiff_t>(at),
                  seq.begin() + static_cast<std::ptrdiff_t>(at + len));
      text.push_back('\n');
    }
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
      std::perror(path.c_str());
      return 2;
    }
  }
  if (std::fclose(out) != 0) {
    std::perror(path.c_str());
    return 2;
  }
  for (const Plant& p : plants)
    std::printf("%llu\t%s\n", static_cast<unsigned long long>(p.offset), p.text);
  return 0;
}
