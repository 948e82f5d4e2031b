// The threaded scan against the one-thread one: scan_threaded on worker
// threads, with chunks of every size down to one byte of their own, gives
// the records and sites of stream_record with the piece scan; the search run
// with -t N gives the output file, the console output, the summary and the
// error of the run with -t 1, on success and under a read error, a write
// error and an id without a genome position.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/search.h"
#include "fasta/fasta.h"
#include "motif/motif.h"
#include "scan/table/table.h"
#include "search/chunks.h"
#include "tests/threaded_records.h"
#include "tests/scratch_dir.h"
#include "tests/unit/deflate.h"

namespace {

const Alphabet kAlphabet{'A', 'C', 'G', 'T'};

// One byte of a chunk's own beyond the overlap, a few, and the default.
const std::size_t kChunkSizes[] = {1, 5, 33, 200, 0};
const int kThreadCounts[] = {2, 3, 8};

struct RecordSites {
  std::string name;
  std::vector<std::pair<std::uint32_t, std::int64_t>> sites;  // entry, offset
  bool operator==(const RecordSites& o) const { return name == o.name && sites == o.sites; }
};

std::ostream& operator<<(std::ostream& os, const RecordSites& r) {
  os << testing::PrintToString(r.name) << ":";
  for (const auto& [entry, offset] : r.sites) os << " " << entry << "@" << offset;
  return os;
}

// Generated inputs: motifs of 0 to 40 bytes (most A, C, G, T, some N, lower
// case or IUPAC, so that both engines and the empty pattern take part), and
// records that hold their variants, empty records and records without a
// site, some of them long.
struct Generator {
  std::mt19937_64 rng;
  explicit Generator(std::uint64_t seed) : rng(seed) {}
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng() % n); }

  // With `comma`, a name holds a comma, and the run builds the variant table;
  // without, it searches without one.
  MotifTable motifs(int budget, bool comma = false) {
    MotifTable table;
    const std::size_t longest = budget <= 0 ? 40 : budget == 1 ? 16 : 7;
    for (std::size_t k = 1 + below(3); k > 0; --k) {
      std::string seq;
      const std::size_t length = below(8) == 0 ? 0 : 1 + below(longest);
      for (std::size_t i = 0; i < length; ++i)
        seq += below(12) ? "ACGT"[below(4)] : "NacgR"[below(5)];
      table[(comma ? "m," : "m") + std::to_string(k)] = seq;
    }
    return table;
  }

  // A record of about `length` bases: random bases with variants planted.
  std::string record(const VariantTable& variants, std::size_t length) {
    std::string seq;
    while (seq.size() < length) {
      if (!variants.empty() && below(6) == 0) {
        auto it = variants.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(below(variants.size())));
        seq += it->second;
      } else {
        seq += below(20) ? "ACGT"[below(4)] : 'N';
      }
    }
    return seq;
  }

  std::string fasta(const VariantTable& variants, int records) {
    std::string text;
    for (int r = 0; r < records; ++r) {
      text += ">hg18_chr" + std::to_string(r) + "_100_900_" + (below(2) ? "+" : "-") + "\n";
      const std::size_t kind = below(6);
      std::string seq = kind == 0 ? std::string()
                        : kind == 1
                            ? std::string(below(50), 'T')  // no site (but the empty motif's)
                        : kind == 2 ? record(variants, 300 + below(300))  // long: many chunks
                                    : record(variants, below(300));
      const std::size_t width = 1 + below(80);
      for (std::size_t at = 0; at < seq.size(); at += width) text += seq.substr(at, width) + "\n";
    }
    return text;
  }
};

std::vector<RecordSites> one_thread(const ScanIndex& index, const std::string& text) {
  std::vector<RecordSites> out;
  std::unique_ptr<InputStream> in = open_text(text);
  RecordScan scan;
  std::vector<Site> sites;
  std::string name;
  while (has_record(*in)) {
    begin_record(scan);
    stream_record(*in, name, [&](std::string_view piece) { scan_piece(index, scan, piece); });
    end_record(index, scan, sites);
    RecordSites r{name, {}};
    for (const Site& s : sites) r.sites.emplace_back(s.entry, s.offset);
    out.push_back(r);
  }
  return out;
}

std::vector<RecordSites> threaded(const ScanIndex& index, const std::string& text, int threads,
                                  std::size_t chunk_bytes) {
  ChunkScanner<Hit, Site> scanner;
  scanner.overlap = index.longest > 0 ? index.longest - 1 : 0;
  scanner.scan = [&](std::string_view t, std::int64_t base, std::size_t overlap,
                     std::vector<Hit>& hits) { scan_chunk(index, t, base, overlap, hits); };
  scanner.finish = [&](std::int64_t length, std::vector<Hit>& hits, std::vector<Site>& sites) {
    record_sites(index, length, hits, sites);
  };
  ThreadPlan plan;
  plan.threads = threads;
  if (chunk_bytes > 0) plan.chunk_bytes = chunk_bytes;
  std::vector<RecordSites> out;
  std::unique_ptr<InputStream> in = open_text(text);
  const bool finished = scan_threaded<Hit, Site>(
      *in, plan, scanner, [&](const std::string& name, const Site* first, const Site* last) {
        RecordSites r{name, {}};
        for (const Site* s = first; s != last; ++s) r.sites.emplace_back(s->entry, s->offset);
        out.push_back(r);
        return true;
      });
  EXPECT_TRUE(finished);
  return out;
}

TEST(ScanThreaded, gives_the_records_and_sites_of_one_thread) {
  Generator gen(15);
  for (int round = 0; round < 8; ++round) {
    const int budget = static_cast<int>(round % 4) - 1;  // -1 .. 2
    const bool rc = round >= 4;
    const VariantTable variants = ExpandMotifs(gen.motifs(budget), budget, rc, kAlphabet);
    const ScanIndex index = build_index(variants);
    const std::string text = gen.fasta(variants, 1 + static_cast<int>(gen.below(12)));
    const std::vector<RecordSites> want = one_thread(index, text);
    for (const int threads : kThreadCounts)
      for (const std::size_t chunk : kChunkSizes)
        EXPECT_EQ(threaded(index, text, threads, chunk), want)
            << "round " << round << ", " << threads << " threads, chunk " << chunk;
  }
}

// A long record with a site across every chunk boundary: chunks of one byte
// of their own beyond a 7-byte overlap, so that each site spans 8 chunks.
TEST(ScanThreaded, sites_across_chunk_boundaries_are_found_once) {
  const VariantTable variants = ExpandMotifs({{"m", "ACGTACGT"}}, 0, true, kAlphabet);
  const ScanIndex index = build_index(variants);
  std::string seq;
  for (int k = 0; k < 50; ++k) seq += "ACGTACGTAC";
  const std::string text = ">r\n" + seq + "\n>empty\n>r2\n" + seq.substr(3) + "\n";
  const std::vector<RecordSites> want = one_thread(index, text);
  ASSERT_GT(want[0].sites.size(), 90u);
  for (const int threads : kThreadCounts) EXPECT_EQ(threaded(index, text, threads, 1), want);
}

// The writer stops: nothing after the record is written, and the call
// returns false with every thread joined.
TEST(ScanThreaded, a_writer_that_stops_ends_the_run) {
  const VariantTable variants = ExpandMotifs({{"m", "AC"}}, 0, false, kAlphabet);
  const ScanIndex index = build_index(variants);
  std::string text;
  for (int r = 0; r < 200; ++r) text += ">r" + std::to_string(r) + "\nACGTAC\n";
  ChunkScanner<Hit, Site> scanner;
  scanner.overlap = 1;
  scanner.scan = [&](std::string_view t, std::int64_t base, std::size_t overlap,
                     std::vector<Hit>& hits) { scan_chunk(index, t, base, overlap, hits); };
  scanner.finish = [&](std::int64_t length, std::vector<Hit>& hits, std::vector<Site>& sites) {
    record_sites(index, length, hits, sites);
  };
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{100}}) {
    ThreadPlan plan;
    plan.threads = 3;
    plan.chunk_bytes = chunk;
    std::vector<std::string> written;
    std::unique_ptr<InputStream> in = open_text(text);
    const bool finished = scan_threaded<Hit, Site>(
        *in, plan, scanner, [&](const std::string& name, const Site*, const Site*) {
          if (name == "r17") return false;
          written.push_back(name);
          return true;
        });
    EXPECT_FALSE(finished);
    ASSERT_EQ(written.size(), 17u);
    EXPECT_EQ(written.back(), "r16");
  }
}

// A worker that fails (out of memory, say): the records before its chunk
// are written, then its error comes out of the call, every thread joined.
TEST(ScanThreaded, a_worker_error_comes_out_after_the_records_before_it) {
  const VariantTable variants = ExpandMotifs({{"m", "AC"}}, 0, false, kAlphabet);
  const ScanIndex index = build_index(variants);
  std::string text;
  for (int r = 0; r < 200; ++r)
    text += ">r" + std::to_string(r) + "\n" + (r == 120 ? "TTTT" : "ACGTAC") + "\n";
  ChunkScanner<Hit, Site> scanner;
  scanner.overlap = 1;
  scanner.scan = [&](std::string_view t, std::int64_t base, std::size_t overlap,
                     std::vector<Hit>& hits) {
    if (t.find("TT") != std::string_view::npos) throw std::bad_alloc();
    scan_chunk(index, t, base, overlap, hits);
  };
  scanner.finish = [&](std::int64_t length, std::vector<Hit>& hits, std::vector<Site>& sites) {
    record_sites(index, length, hits, sites);
  };
  for (const int threads : kThreadCounts) {
    ThreadPlan plan;
    plan.threads = threads;
    plan.chunk_bytes = 1;  // records cut into chunks of 2 bytes
    std::vector<std::string> written;
    std::unique_ptr<InputStream> in = open_text(text);
    const auto write = [&](const std::string& name, const Site*, const Site*) {
      written.push_back(name);
      return true;
    };
    EXPECT_THROW((scan_threaded<Hit, Site>(*in, plan, scanner, write)), std::bad_alloc);
    ASSERT_EQ(written.size(), 120u) << threads << " threads";
    EXPECT_EQ(written.back(), "r119");
  }
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a search run leaves: the output file, the console with its
// timestamps masked, the summary, and the error it threw.
struct RunResult {
  std::string out, console, error;
  SearchSummary summary;
};

// The console with every "[...]" (the timestamps) written as "[TIME]".
std::string masked(const std::string& console) {
  std::string out;
  for (std::size_t at = 0; at < console.size();) {
    const std::size_t open = console.find('[', at);
    const std::size_t close = open == std::string::npos ? open : console.find(']', open);
    if (close == std::string::npos) {
      out.append(console, at, std::string::npos);
      break;
    }
    out.append(console, at, open - at).append("[TIME]");
    at = close + 1;
  }
  return out;
}

RunResult run(const std::string& motif_path, const std::string& seq_path,
              const std::string& out_path, int budget, bool rc, SearchFlags flags) {
  RunResult r;
  std::streambuf* const saved = std::cout.rdbuf();
  std::ostringstream console;
  std::cout.rdbuf(console.rdbuf());
  try {
    r.summary = match(motif_path, seq_path, out_path, budget, rc, kAlphabet, flags);
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  std::cout.rdbuf(saved);
  r.console = masked(console.str());
  if (out_path != "/dev/full") r.out = read_file(out_path);
  return r;
}

void expect_same(const RunResult& got, const RunResult& want, const std::string& what) {
  EXPECT_EQ(got.out, want.out) << what;
  EXPECT_EQ(got.console, want.console) << what;
  EXPECT_EQ(got.error, want.error) << what;
  EXPECT_EQ(got.summary.sites, want.summary.sites) << what;
  EXPECT_EQ(got.summary.sequences, want.summary.sequences) << what;
  EXPECT_EQ(got.summary.malformed_id, want.summary.malformed_id) << what;
  EXPECT_EQ(got.summary.lower_case, want.summary.lower_case) << what;
  EXPECT_EQ(got.summary.id_with_tab, want.summary.id_with_tab) << what;
}

class Match : public testing::Test {
 protected:
  ScratchDir dir{"threads_diff"};
  std::string motif_path = dir.file("motifs.fa"), seq_path = dir.file("seqs.fa"),
              out_path = dir.file("out.txt");

  // -t 1 against -t N for every thread count and chunk size.
  void compare(int budget, bool rc, SearchFlags flags, const std::string& out,
               const std::string& what) {
    flags.threads = 1;
    const RunResult want = run(motif_path, seq_path, out, budget, rc, flags);
    for (const int threads : kThreadCounts)
      for (const std::size_t chunk : kChunkSizes) {
        flags.threads = threads;
        flags.chunk_bytes = chunk;
        expect_same(
            run(motif_path, seq_path, out, budget, rc, flags), want,
            what + ", " + std::to_string(threads) + " threads, chunk " + std::to_string(chunk));
      }
  }
};

// The whole run, plain and as BED records, with -i over lower-case records,
// with the variant table and without.
TEST_F(Match, threaded_run_gives_the_one_thread_output) {
  Generator gen(21);
  for (int round = 0; round < 12; ++round) {
    const int budget = round % 3;
    const bool rc = round % 2 == 0;
    SearchFlags flags;
    flags.bed_records = round % 6 >= 3;
    flags.settings.ignore_case = round % 3 == 1;
    const MotifTable motifs = gen.motifs(budget, round >= 6);
    std::string motif_text;
    for (const auto& [name, seq] : motifs) motif_text += ">" + name + "\n" + seq + "\n";
    write_file(motif_path, motif_text);
    std::string text = gen.fasta(ExpandMotifs(motifs, budget, rc, kAlphabet), 8);
    if (flags.settings.ignore_case)
      for (std::size_t at = 0; at < text.size(); at += 7)
        if (text[at] == 'A') text[at] = 'a';
    write_file(seq_path, text);
    compare(budget, rc, flags, out_path, "round " + std::to_string(round));
  }
}

// Sequence files without a record, or with empty records only.
TEST_F(Match, files_without_a_site_give_the_one_thread_output) {
  write_file(motif_path, ">m\nACGTA\n>e\n\n");
  for (const char* text : {"", "\n", ">only", ">a\n>b\n\n>c\n"}) {
    write_file(seq_path, text);
    compare(1, true, SearchFlags{}, out_path, testing::PrintToString(std::string(text)));
  }
}

// The edges of the blocks the reader reads and of the chunks it cuts fall
// everywhere in files whose lines are odd: CR LF ends, a lone CR, a header
// cut anywhere, a '>' inside a line, empty records and lines, text before
// the first '>', lower case, a tab in an id, a last line without its end.
TEST_F(Match, odd_lines_at_every_block_edge_give_the_one_thread_output) {
  write_file(motif_path, ">m\nACGTA\n>n\nGGCC\n>e\n\n");
  const char* const texts[] = {
      ">a\r\nACG\r\nTAC\r\nGTA\r\n>b\r\n\r\n>c\r\nACGTA\r",
      "junk before\nACGTAGGCC\n>r>s\nAC>GTA\n>\n\n\nGGCC\r\r\nACGTA",
      ">tab\tid\nacgtaACGTAggcc\n\n>x\nA\nC\nG\nT\nA\n>y",
      "\n>a\n\r\n>\r\nGG\rCC\n>long header that spans many of the chunks ",
  };
  std::vector<std::string> files(std::begin(texts), std::end(texts));
  files.back() += std::string(300, 'h') + "\nACGTAC\nGTACGT\r\n";
  for (const std::size_t block : {std::size_t{0}, std::size_t{7}})
    for (const std::string& text : files) {
      set_input_block_bytes(block);
      write_file(seq_path, text);
      compare(1, true, SearchFlags{}, out_path,
              testing::PrintToString(text) + ", blocks of " + std::to_string(block));
      SearchFlags fold;
      fold.settings.ignore_case = true;
      compare(0, false, fold, out_path, testing::PrintToString(text) + " with -i");
      set_input_block_bytes(0);
    }
}

// An id longer than the reader holds fails the read there, after the
// records before it, as with one thread.
TEST_F(Match, an_id_too_long_fails_the_threaded_run_where_it_fails_one) {
  write_file(motif_path, ">m\nACGTA\n");
  const std::string text =
      ">a\nACGTAACGTA\n>b\nACGTA\n>" + std::string(kMaxIdBytes + 5, 'i') + "\nACGTA\n>c\nACGTA\n";
  write_file(seq_path, text);
  SearchFlags flags;
  flags.threads = 1;
  const RunResult want = run(motif_path, seq_path, out_path, 0, false, flags);
  ASSERT_NE(want.error.find("too large"), std::string::npos) << want.error;
  ASSERT_NE(want.out.find("b\t0\t"), std::string::npos) << "the records before are written";
  for (const int threads : kThreadCounts)
    for (const std::size_t chunk : {std::size_t{4096}, std::size_t{0}}) {
      flags.threads = threads;
      flags.chunk_bytes = chunk;
      expect_same(run(motif_path, seq_path, out_path, 0, false, flags), want,
                  std::to_string(threads) + " threads, chunk " + std::to_string(chunk));
    }
}

// A read error half way (a gzip file cut short): the records before it are
// written, then the same error; a write error: the same error.
TEST_F(Match, faults_end_the_threaded_run_as_they_end_one_thread) {
  write_file(motif_path, ">m\nACGTA\n");
  std::string text;
  for (int r = 0; r < 40; ++r)
    text +=
        ">hg18_chr1_" + std::to_string(r) + "_900_+\n" + std::string(r * 30, 'C') + "ACGTAACGTA\n";
  const std::string gz = gzip_member(text);
  write_file(seq_path, gz.substr(0, gz.size() / 2));
  compare(0, true, SearchFlags{}, out_path, "gzip cut short");
  write_file(seq_path, text);
  compare(0, true, SearchFlags{}, "/dev/full", "output to a full disk");
}

// BED records made as they are written: a site whose id has no genome
// position stops the run there, before a read error further on.
TEST_F(Match, an_id_without_position_stops_the_threaded_run_there) {
  write_file(motif_path, ">m\nACGTA\n");
  std::string text;
  for (int r = 0; r < 40; ++r)
    text += (r == 25 ? std::string(">bad_1_2\n") : ">hg18_chr1_" + std::to_string(r) + "_900_+\n") +
            "ACGTAACGTA\n";
  SearchFlags flags;
  flags.bed_records = true;
  write_file(seq_path, text);
  compare(1, false, flags, out_path, "malformed id");
  const std::string gz = gzip_member(text + std::string(100000, 'A'));
  write_file(seq_path, gz.substr(0, gz.size() - 20));
  compare(1, false, flags, out_path, "malformed id, then a read error");
}

}  // namespace
