// The streamed path against the record path: stream_record against
// ReadOneSeqFromFasta (the same ids, sequences and stream states), the piece
// scan against scan_record (the same sites), and a whole search run with tiny
// blocks against the records read whole and scanned whole. Tiny blocks put
// the refill points everywhere: inside lines and headers, between a CR and
// its LF, on a '>' and inside a gzip member.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/search.h"
#include "fasta/fasta.h"
#include "motif/motif.h"
#include "scan/seed/seed.h"
#include "scan/kernels/kernels.h"
#include "scan/table/table.h"
#include "tests/scratch_dir.h"
#include "tests/unit/deflate.h"

bool operator==(const Site& a, const Site& b) { return a.entry == b.entry && a.offset == b.offset; }
void PrintTo(const Site& site, std::ostream* os) { *os << site.entry << "@" << site.offset; }

namespace {

const Alphabet kAlphabet{'A', 'C', 'G', 'T'};

// Block sizes: the smallest the reader takes (the six bytes that tell the
// compressed formats), a few more, one that holds a short line, and the
// default.
const std::size_t kBlockSizes[] = {6, 7, 8, 11, 16, 61, 0};

struct Record {
  std::string name, seq;
  bool operator==(const Record& o) const { return name == o.name && seq == o.seq; }
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << testing::PrintToString(r.name) << " -> " << testing::PrintToString(r.seq);
}

struct Reading {
  std::vector<Record> records;
  std::vector<bool> good_after;  // the stream's state after each record
  std::ios::iostate final_state = std::ios::goodbit;
  bool operator==(const Reading& o) const {
    return records == o.records && good_after == o.good_after && final_state == o.final_state;
  }
};

std::ostream& operator<<(std::ostream& os, const Reading& r) {
  os << r.records.size() << " records, final state " << r.final_state << ":";
  for (const Record& rec : r.records) os << " [" << rec << "]";
  return os;
}

Reading read_whole(InputStream& in) {
  Reading r;
  std::string name, seq;
  while (has_record(in) && r.records.size() < 1000) {
    ReadOneSeqFromFasta(in, name, seq);
    r.records.push_back({name, seq});
    r.good_after.push_back(in.good());
  }
  r.final_state = in.rdstate();
  return r;
}

// Also checks what a piece must be: never empty, never holding a line feed,
// and, on a good stream afterwards, a '>' next.
Reading read_streamed(InputStream& in) {
  Reading r;
  std::string name, seq;
  bool lower_case = false;
  while (has_record(in) && r.records.size() < 1000) {
    seq.clear();
    stream_record(in, name, [&](std::string_view piece) {
      EXPECT_FALSE(piece.empty());
      EXPECT_EQ(piece.find('\n'), std::string_view::npos)
          << testing::PrintToString(std::string(piece));
      seq.append(piece);
    });
    r.records.push_back({name, seq});
    r.good_after.push_back(in.good());
    if (in.good()) {
      EXPECT_EQ(in.peek(), '>');
    }
    // Lower case is noted as the lines are joined, exactly when read.
    for (const char c : seq) lower_case = lower_case || (c >= 'a' && c <= 'z');
    EXPECT_EQ(in.lower_case_seen(), lower_case) << testing::PrintToString(seq);
  }
  r.final_state = in.rdstate();
  return r;
}

// Members of `step` bytes of text each, so that a member ends inside a line.
std::string gzip_members(std::string_view text, std::size_t step) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += step)
    out += gzip_member(text.substr(at, step));
  return out.empty() ? gzip_member("") : out;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets the block size for the streams opened in its scope.
struct BlockSize {
  explicit BlockSize(std::size_t bytes) { set_input_block_bytes(bytes); }
  ~BlockSize() { set_input_block_bytes(0); }
};

// The reader's edge cases, LF and CR LF.
std::vector<std::pair<std::string, std::string>> reader_cases() {
  const std::string long_line(300, 'A');
  std::vector<std::pair<std::string, std::string>> cases = {
      {"two records", ">a\nAC\nGT\n>b\nTT\n"},
      {"no final line feed", ">a\nAC\nGT\n>b\nTT"},
      {"empty lines", ">a\nAC\n\nGT\n\n>b\nTT\n\n\n"},
      {"empty records", ">a\n>b\n>c\nAC\n>d\n"},
      {"> alone as last line", ">a\nAC\n>"},
      {"leading line feed", "\nAC\nGT\n>b\nT\n"},
      {"text before the first >", "junk\nAC\n>a\nGT\n"},
      {"> inside lines", ">a>b\nAC>GT\n >x\nA>\n>c\n>>\n"},
      {"a lone line feed", "\n"},
      {"header only, no line feed", ">a"},
      {"zero bytes", ""},
      {"very long lines",
       ">a " + long_line + "\n" + long_line + "C\n" + long_line + "\n>b\n" + long_line},
      {"CR LF", ">a\r\nAC\r\nGT\r\n>b\r\nTT\r\n"},
      {"CR LF, no final line end", ">a\r\nAC\r\nGT\r\n>b\r\nTT\r"},
      {"CR LF, empty lines", ">a\r\nAC\r\n\r\nGT\r\n\r\n>b\r\n\r\n"},
      {"CR inside lines", ">a\rb\nA\rC\r\r\nG\n\r\n\r"},
  };
  // Lines of one width, which the reader joins without memchr, and every
  // way a line can look like one of them and not be one: a line feed
  // earlier as well as at the width, a CR inside or before the line feed,
  // a shorter or longer line, a header right after, a last line without a
  // line feed; lower case, which the reader must still note.
  const auto bases = [](std::size_t n, std::size_t from) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "ACGT"[(from + i * 7 + i / 3) % 4];
    return out;
  };
  const auto lines = [&](std::size_t width, std::size_t count) {
    std::string out;
    for (std::size_t k = 0; k < count; ++k) out += bases(width, k) + "\n";
    return out;
  };
  const std::string w40 = lines(40, 5);
  cases.insert(
      cases.end(),
      {{"lines of one width", ">a\n" + w40 + ">b\n" + w40 + lines(40, 3)},
       {"a shorter line among them", ">a\n" + w40 + bases(25, 1) + "\n" + w40},
       {"a longer line among them", ">a\n" + w40 + bases(55, 2) + "\n" + w40},
       {"a line feed before the one at the width",
        ">a\n" + w40 + bases(10, 3) + "\n" + bases(29, 4) + "\n" + w40},
       {"two lines where one of the width would be",
        ">a\n" + w40 + bases(19, 3) + "\n" + bases(20, 4) + "\n" + w40},
       {"a CR inside a line of the width", ">a\n" + w40 + "ACGTA\r" + bases(34, 5) + "\n" + w40},
       {"a CR before the line feed at the width",
        ">a\n" + w40 + bases(39, 6) + "\r\n" + bases(39, 7) + "\r\n" + w40},
       {"a CR LF file of one width", ">a\r\n" + bases(40, 1) + "\r\n" + bases(40, 2) + "\r\n" +
                                         bases(40, 3) + "\r\n>b\r\n" + bases(40, 4) + "\r\n"},
       {"a header right after lines of one width", w40 + ">b\n" + w40 + ">c\n>d\n" + w40},
       {"a '>' inside a line of the width", ">a\n" + w40 + ">" + bases(39, 8) + "\n" + w40 +
                                                bases(20, 1) + ">" + bases(19, 2) + "\n" + w40},
       {"last line of the width without its line feed", ">a\n" + w40 + bases(40, 9)},
       {"lower case in lines of one width",
        ">a\n" + w40 + "acgt" + bases(36, 1) + "\n" + w40 + bases(36, 2) + "acgt\n" + w40},
       {"lines of 17 and of 16 bytes",
        ">a\n" + lines(17, 6) + ">b\n" + lines(16, 6) + lines(17, 2)},
       {"lines of one width in blocks of any size",
        ">a\n" + lines(60, 40) + ">b\n" + lines(61, 30)}});
  // Generated: lines of every kind, so that refill points meet every pair.
  std::mt19937_64 rng(13);
  for (int k = 0; k < 6; ++k) {
    std::string text;
    for (int line = 0; line < 40; ++line) {
      const int kind = static_cast<int>(rng() % 8);
      if (kind == 0)
        text += ">id" + std::to_string(rng() % 100);
      else if (kind == 1)
        text += "";
      else if (kind == 2)
        text += std::string(rng() % 5, "\r>N"[rng() % 3]);
      else
        for (std::size_t n = rng() % 90; n > 0; --n) text += "ACGTN\r>"[rng() % 7];
      text += rng() % 6 ? "\n" : "\r\n";
    }
    if (rng() % 2) text.pop_back();
    cases.emplace_back("generated " + std::to_string(k), text);
  }
  return cases;
}

TEST(StreamRecord, reads_as_ReadOneSeqFromFasta_at_every_refill_point) {
  const ScratchDir dir("stream_diff");
  const std::string path = dir.file("reader.fa");
  for (const auto& [what, original] : reader_cases())
    // A first record of 0 to 6 more bytes moves every refill point of the
    // case through every position of a smallest block.
    for (std::size_t shift = 0; shift <= 7; ++shift) {
      const std::string text =
          shift == 0 ? original : ">p\n" + std::string(shift - 1, 'A') + "\n" + original;
      SCOPED_TRACE(what + ", shifted by " + std::to_string(shift));
      // From a file at the first shift, from memory (the same buffer) at the others.
      auto open = [&](const std::string& bytes) {
        if (shift > 0) return open_text(bytes);
        write_file(path, bytes);
        return open_input(path);
      };
      const Reading want = read_whole(*open(text));
      for (const std::string& gz : {std::string(), gzip_member(text), gzip_members(text, 7)}) {
        for (const std::size_t block : kBlockSizes) {
          const BlockSize size(block);
          EXPECT_EQ(read_streamed(*open(gz.empty() ? text : gz)), want)
              << "block " << block << (gz.empty() ? ", plain" : ", gzip");
        }
      }
    }
}

// Records and motif tables drawn from a fixed seed: bases with N runs, lower
// case, CR bytes, and planted copies of the variants.
struct Generator {
  std::mt19937_64 rng;
  explicit Generator(std::uint64_t seed) : rng(seed) {}
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng() % n); }
  char base() { return "ACGT"[below(4)]; }

  MotifTable motifs() {
    MotifTable table;
    for (std::size_t m = 0, count = 1 + below(4); m < count; ++m) {
      std::string seq;
      const std::size_t kind = below(8);
      const std::size_t length = kind == 0   ? 1
                                 : kind == 1 ? 33 + below(6)
                                 : kind == 2 ? 0
                                             : 4 + below(9);
      for (std::size_t i = 0; i < length; ++i) seq += below(12) ? base() : "Nn\ra"[below(4)];
      table["m" + std::to_string(m)] = seq;
    }
    return table;
  }

  std::string record(const VariantTable& variants, std::size_t length) {
    std::string seq;
    while (seq.size() < length) {
      const std::size_t kind = below(12);
      if (kind == 0)
        seq.append(1 + below(40), 'N');
      else if (kind == 1)
        seq.append(1 + below(20), "acgtn"[below(5)]);
      else if (kind == 2)
        seq += '\r';
      else if (kind <= 6 && !variants.empty())
        seq += std::next(variants.begin(), static_cast<std::ptrdiff_t>(below(variants.size())))
                   ->second;
      else
        for (std::size_t n = 1 + below(30); n > 0; --n) seq += base();
    }
    return seq;
  }

  // Cut points: pieces of 1 to `largest` bytes.
  std::vector<std::string_view> pieces(std::string_view seq, std::size_t largest) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0; at < seq.size();) {
      const std::size_t n = std::min(seq.size() - at, 1 + below(largest));
      out.push_back(seq.substr(at, n));
      at += n;
    }
    return out;
  }
};

std::vector<Site> scan_pieces(const ScanIndex& index, const std::vector<std::string_view>& pieces) {
  RecordScan scan;
  scan.hits.assign(3, Hit{7, 7});  // begin_record must drop a previous record's state
  scan.length = 99;
  scan.carry = "ACGT";
  begin_record(scan);
  for (const std::string_view piece : pieces) scan_piece(index, scan, piece);
  std::vector<Site> sites(2, Site{5, 5});
  end_record(index, scan, sites);
  return sites;
}

// Sets the packing path for its scope.
struct Kernel {
  explicit Kernel(PackKernel kernel) { set_pack_kernel(kernel); }
  ~Kernel() { set_pack_kernel(PackKernel::automatic); }
};

const PackKernel kKernels[] = {PackKernel::portable, PackKernel::automatic};

TEST(RecordScan, pieces_give_the_sites_of_scan_record) {
  for (const PackKernel kernel : kKernels) {
    const Kernel use(kernel);
    SCOPED_TRACE(pack_kernel_name());
    Generator gen(31);
    for (int round = 0; round < 40; ++round) {
      const int budget = static_cast<int>(gen.below(3));
      const bool rc = gen.below(2) == 1;
      const VariantTable variants = ExpandMotifs(gen.motifs(), budget, rc, kAlphabet);
      const ScanIndex index = build_index(variants);
      for (int r = 0; r < 6; ++r) {
        const std::string seq = gen.record(variants, gen.below(4) ? gen.below(600) : gen.below(3));
        std::vector<Site> want;
        scan_record(index, seq, want);
        // Every cut of a short record, and random cuts of every size.
        if (seq.size() < 80)
          for (std::size_t cut = 0; cut <= seq.size(); ++cut) {
            const std::string_view s(seq);
            ASSERT_EQ(scan_pieces(index, {s.substr(0, cut), s.substr(cut)}), want)
                << "round " << round << ", cut at " << cut << " of " << s.size();
          }
        for (const std::size_t largest : {1, 2, 5, 40, 1000}) {
          ASSERT_EQ(scan_pieces(index, gen.pieces(seq, largest)), want)
              << "round " << round << ", pieces up to " << largest << " of " << seq.size();
        }
      }
    }
  }
}

// Both packing paths give every A, C, G and T its code, first base highest,
// at every length and alignment; other bytes may get any base, and the last
// byte's unused bits are 0.
TEST(PackBases, both_paths_code_every_base) {
  std::mt19937_64 rng(3);
  std::array<std::uint8_t, 256> codes{};
  for (auto& c : codes) c = 2;  // the portable path's stand-in
  codes['A'] = 0;
  codes['C'] = 1;
  codes['G'] = 2;
  codes['T'] = 3;
  std::string text(300, 'A');
  for (char& c : text) c = rng() % 4 ? "ACGT"[rng() % 4] : static_cast<char>(rng() % 256);
  for (const PackKernel kernel : kKernels) {
    const Kernel use(kernel);
    for (std::size_t first = 0; first < 40; ++first)
      for (const std::size_t n : {0, 1, 3, 4, 31, 32, 33, 63, 64, 65, 130, 259}) {
        std::vector<std::uint8_t> out((n + 3) / 4 + 1, 0xee);
        pack_bases(reinterpret_cast<const unsigned char*>(text.data()) + first, n, codes, 1,
                   out.data());
        for (std::size_t i = 0; i < n; ++i) {
          const std::uint8_t want = codes[static_cast<unsigned char>(text[first + i])];
          const std::uint8_t got = (out[i / 4] >> (6 - 2 * (i % 4))) & 3;
          if (std::string("ACGT").find(text[first + i]) != std::string::npos) {
            ASSERT_EQ(got, want) << pack_kernel_name() << ", byte " << i << " of " << n << " from "
                                 << first;
          }
        }
        if (n % 4) {
          EXPECT_EQ(out[n / 4] & ((1u << (2 * (4 - n % 4))) - 1), 0u) << pack_kernel_name();
        }
        EXPECT_EQ(out[(n + 3) / 4], 0xee) << pack_kernel_name() << ": a byte past the end written";
      }
  }
}

std::vector<Site> findall_sites(const ScanIndex& index, const std::string& seq) {
  std::vector<Site> sites;
  for (std::uint32_t e = 0; e < index.variants.size(); ++e)
    for (const std::int64_t at : findall(seq, index.variants[e])) sites.push_back({e, at});
  return sites;
}

// The sampled scan over packed bases, on both packing paths, against one
// findall per entry: motifs of one length, so that one group is scanned
// alone and the strides and q-mer lengths vary with length and budget.
// Records long enough to span several of the scan's chunks, with the bytes
// each path codes differently (N, lower case, CR, high bytes).
TEST(ScanRecord, packed_bases_give_the_sites_of_findall) {
  std::set<std::uint32_t> strides;
  for (const PackKernel kernel : kKernels) {
    const Kernel use(kernel);
    SCOPED_TRACE(pack_kernel_name());
    Generator gen(47);
    for (std::size_t length = 2; length <= 14; ++length)
      for (int budget = 0; budget <= 2; ++budget) {
        MotifTable motifs;
        for (std::size_t m = 0, count = 1 + gen.below(3); m < count; ++m) {
          std::string seq;
          for (std::size_t i = 0; i < length; ++i) seq += gen.base();
          motifs["m" + std::to_string(m)] = seq;
        }
        const ScanIndex index =
            build_index(ExpandMotifs(motifs, budget, gen.below(2) == 1, kAlphabet));
        if (index.packed.size() == 1 && !index.packed[0].key_map.empty())
          strides.insert(index.packed[0].stride);
        for (int r = 0; r < 3; ++r) {
          std::string seq = gen.record(ExpandMotifs(motifs, budget, true, kAlphabet),
                                       1 + gen.below(budget == 2 ? 6000 : 24000));
          for (int k = 0; k < 30; ++k)
            seq[gen.below(seq.size())] =
                "\x80\xc1\xff"
                "aNt\r"[gen.below(7)];
          std::vector<Site> got;
          scan_record(index, seq, got);
          ASSERT_EQ(got, findall_sites(index, seq))
              << "length " << length << ", budget " << budget << ", record of " << seq.size();
        }
      }
  }
  // The tables above reach the sampled scan at several strides.
  EXPECT_GE(strides.size(), 4u) << testing::PrintToString(strides);
}

// Offsets are record offsets, counted in 64 bits: a record that has come
// past 2^32 bytes (its length set directly, as scanning that much would take
// too long for a test) reports its sites there, junction sites included.
TEST(RecordScan, offsets_count_from_the_record_start) {
  const VariantTable variants = ExpandMotifs({{"m", "ACGTTG"}}, 0, true, kAlphabet);
  const ScanIndex index = build_index(variants);
  RecordScan scan;
  begin_record(scan);
  scan_piece(index, scan, "NNNNNNNN");
  scan.length += std::int64_t{5} << 30;
  const std::int64_t at = scan.length;
  for (const char* piece : {"NNNACG", "TTGNCA", "A", "CGT"}) scan_piece(index, scan, piece);
  std::vector<Site> sites;
  end_record(index, scan, sites);
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(index.variants[sites[0].entry], "ACGTTG");
  EXPECT_EQ(sites[0].offset, at + 3);
  EXPECT_EQ(index.variants[sites[1].entry], "CAACGT");
  EXPECT_EQ(sites[1].offset, at + 10);
}

// The search run over tiny blocks, plain and gzip, with and without -i,
// gives the output of the records read whole and scanned whole, written as
// the run writes them.
TEST(Match, streamed_output_equals_whole_record_output) {
  const ScratchDir dir("stream_diff");
  const std::string motif_path = dir.file("motifs.fa"), seq_path = dir.file("seqs.fa"),
                    out_path = dir.file("out.txt");
  // Upper case as the run's -i makes it (ASCII letters only).
  auto upper = [](std::string text) {
    for (char& c : text)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
  };
  Generator gen(5);
  for (int round = 0; round < 8; ++round) {
    const int budget = round % 3;
    const bool rc = round % 2 == 1;
    // From the fifth round on with -i, over sequences with lower case.
    SearchFlags flags;
    flags.settings.ignore_case = round >= 4;
    std::string motif_text;
    for (const auto& [name, seq] : gen.motifs()) motif_text += ">" + name + "\n" + seq + "\n";
    write_file(motif_path, motif_text);
    MotifTable motifs = ReadFasta(motif_path);
    if (flags.settings.ignore_case)
      for (auto& entry : motifs) entry.second = upper(entry.second);
    const VariantTable variants = ExpandMotifs(motifs, budget, rc, kAlphabet);

    std::string text;
    for (int r = 0; r < 5; ++r) {
      text += ">chr" + std::to_string(r) + (gen.below(3) ? "\n" : "\r\n");
      const std::string seq = gen.record(variants, gen.below(800));
      const std::size_t width = 1 + gen.below(70);
      for (std::size_t at = 0; at < seq.size(); at += width) {
        std::string line = seq.substr(at, width);
        if (flags.settings.ignore_case && gen.below(2))
          for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        text += line + (gen.below(4) ? "\n" : "\r\n");
      }
      if (gen.below(4) == 0) text += "\n";
    }
    write_file(seq_path, text);

    const ScanIndex index = build_index(variants);
    std::string want;
    {
      std::unique_ptr<InputStream> in = open_input(seq_path);
      std::string name, seq;
      std::vector<Site> sites;
      while (has_record(*in)) {
        ReadOneSeqFromFasta(*in, name, seq);
        scan_record(index, flags.settings.ignore_case ? upper(seq) : seq, sites);
        for (const Site& site : sites)
          want += name + "\t" + std::to_string(site.offset) + "\t" + index.ids[site.entry] + "\t" +
                  index.variants[site.entry] + "\n";
      }
    }

    for (const bool gz : {false, true}) {
      if (gz) write_file(seq_path, gzip_members(text, 1 + gen.below(200)));
      for (const std::size_t block :
           {std::size_t{6}, std::size_t{7}, std::size_t{17}, std::size_t{0}}) {
        const BlockSize size(block);
        std::streambuf* const saved = std::cout.rdbuf();
        std::ostringstream console;
        std::cout.rdbuf(console.rdbuf());
        match(motif_path, seq_path, out_path, budget, rc, kAlphabet, flags);
        std::cout.rdbuf(saved);
        EXPECT_TRUE(read_file(out_path) == want)
            << "round " << round << ", block " << block << (gz ? ", gzip" : ", plain")
            << (flags.settings.ignore_case ? ", -i" : "");
      }
    }
  }
}

// The table-free search piece by piece against search_record on the whole
// record: the same sites, entries and order, at every cut of a short record
// and at random cuts of every size, on motifs with other bytes and the
// empty motif, and with each record's texts checked through append_entry.
std::vector<std::string> motif_lines(const MotifSearch& search,
                                     const std::vector<MotifSite>& sites,
                                     const MotifRecordScan* scan, std::string_view seq) {
  std::vector<std::string> lines;
  for (const MotifSite& site : sites) {
    std::string line = std::to_string(site.offset) + "\t";
    if (scan)
      append_entry(search, *scan, site, line);
    else
      append_entry(search, seq, site, line);
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> motif_pieces(const MotifSearch& search,
                                      const std::vector<std::string_view>& pieces) {
  MotifRecordScan scan;
  scan.texts = "stale";
  begin_record(scan);
  for (const std::string_view piece : pieces) scan_piece(search, scan, piece);
  std::vector<MotifSite> sites;
  end_record(search, scan, sites);
  return motif_lines(search, sites, &scan, {});
}

TEST(MotifRecordScan, pieces_give_the_sites_of_search_record) {
  Generator gen(37);
  int searched = 0;
  for (int round = 0; round < 120; ++round) {
    const int budget = static_cast<int>(gen.below(4)) - 1;
    const bool rc = gen.below(2) == 1;
    const MotifTable motifs = gen.motifs();
    if (!table_free(motifs)) continue;
    ++searched;
    const MotifSearch search = build_motif_search(motifs, budget, rc);
    const VariantTable variants = ExpandMotifs(motifs, std::max(budget, 0), rc, kAlphabet);
    for (int r = 0; r < 4; ++r) {
      const std::string seq = gen.record(variants, gen.below(4) ? gen.below(500) : gen.below(3));
      std::vector<MotifSite> whole;
      search_record(search, seq, whole);
      const std::vector<std::string> want = motif_lines(search, whole, nullptr, seq);
      const std::string_view s(seq);
      if (seq.size() < 60) {
        for (std::size_t cut = 0; cut <= seq.size(); ++cut) {
          ASSERT_EQ(motif_pieces(search, {s.substr(0, cut), s.substr(cut)}), want)
              << "round " << round << ", cut at " << cut << " of " << seq.size();
        }
      }
      for (const std::size_t largest : {1, 2, 5, 40, 1000}) {
        ASSERT_EQ(motif_pieces(search, gen.pieces(seq, largest)), want)
            << "round " << round << ", pieces up to " << largest << " of " << seq.size();
      }
    }
  }
  EXPECT_GT(searched, 60);
}

}  // namespace
