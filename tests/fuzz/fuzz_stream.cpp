// The streamed record path on arbitrary FASTA text: stream_record, with the
// sequence scanned piece by piece (scan_piece), gives for every record the id
// and the sites that ReadOneSeqFromFasta and scan_record give, and leaves the
// stream in the same state after each record; the pieces joined are the
// sequence, none is empty and none holds a line feed. The blocks are mostly
// tiny (1 to 16 bytes), so refill points fall inside lines, headers and line
// ends; some hold several lines (61 to 4096 bytes), as the reader joins lines
// of one width without memchr only inside a block.
// Comma-free motifs are searched without the table too, piece by piece,
// against search_record on the whole record.
//
// Input: a byte for the budget (0 to 2), the switch and the packing path
// (portable or the CPU's best), a byte for the block
// size (kBlocks), a byte for the motif count, per motif a name length, name bytes, a
// sequence length (0 to 12 for budget 0, 8 for budget 1, 5 for budget 2) and
// sequence bytes (read by base_or_odd), then the FASTA text, every byte as it
// is but for the high ones, which stand for the bytes a sequence mostly holds
// (A, C, G, T).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fasta/fasta.h"
#include "motif/motif.h"
#include "scan/kernels/kernels.h"
#include "scan/seed/seed.h"
#include "scan/table/table.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr std::size_t kMaxText = 4096;
constexpr std::size_t kBlocks[] = {1,  2,  3,  4,  5,  6,  7,  8,   9,    10,
                                   11, 12, 13, 14, 15, 16, 61, 256, 1024, 4096};

std::string describe(const std::vector<Site>& sites) {
  std::string out;
  for (const Site& s : sites) out += std::to_string(s.entry) + "@" + std::to_string(s.offset) + " ";
  return out;
}

bool same(const std::vector<Site>& a, const std::vector<Site>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].entry != b[i].entry || a[i].offset != b[i].offset) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBytes bytes{data, size};
  const std::uint8_t settings = bytes.byte();
  const int budget = static_cast<int>(settings % 3);
  const bool rc = (settings / 3) % 2 == 1;
  set_pack_kernel((settings / 6) % 2 ? PackKernel::portable : PackKernel::automatic);
  const std::size_t block = kBlocks[bytes.below(sizeof kBlocks / sizeof kBlocks[0])];
  const MotifTable motifs = small_motifs(bytes, budget);
  const std::string text = fasta_text(bytes, kMaxText);
  // Read as plain text whatever its first bytes: a text that begins with a
  // compression magic is fuzz_decode's input, not a scan's.

  Alphabet alphabet;
  for (const char c : std::string("ACGT")) alphabet.insert(c);
  const ScanIndex index = build_index(ExpandMotifs(motifs, budget, rc, alphabet));
  // Comma-free motifs are also searched without the table, piece by piece.
  const bool without_table = table_free(motifs);
  const MotifSearch search = without_table ? build_motif_search(motifs, budget, rc) : MotifSearch{};

  std::unique_ptr<InputStream> whole = open_text(text, "<memory>", false);
  set_input_block_bytes(block);
  std::unique_ptr<InputStream> streamed = open_text(text, "<memory>", false);
  set_input_block_bytes(0);

  std::string name, seq, streamed_name, joined;
  std::vector<Site> want, got;
  std::vector<MotifSite> motif_want, motif_got;
  RecordScan scan;
  MotifRecordScan motif_scan;
  std::size_t records = 0;
  bool lower_case = false;
  while (has_record(*whole)) {
    require(has_record(*streamed), "the streamed path has a record where the record path has one");
    ReadOneSeqFromFasta(*whole, name, seq);
    scan_record(index, seq, want);
    joined.clear();
    begin_record(scan);
    begin_record(motif_scan);
    stream_record(*streamed, streamed_name, [&](std::string_view piece) {
      require(!piece.empty(), "no piece is empty");
      require(piece.find('\n') == std::string_view::npos, "no piece holds a line feed",
              [&] { return shown(piece); });
      joined.append(piece);
      scan_piece(index, scan, piece);
      if (without_table) scan_piece(search, motif_scan, piece);
    });
    end_record(index, scan, got);
    ++records;
    require(streamed_name == name, "the same id",
            [&] { return shown(streamed_name) + " vs " + shown(name); });
    require(joined == seq, "the pieces joined are the sequence",
            [&] { return shown(joined) + " vs " + shown(seq); });
    // The reader notes lower case as it joins lines; the record path's
    // sequences say whether there was any.
    for (const char c : seq) lower_case = lower_case || (c >= 'a' && c <= 'z');
    require(streamed->lower_case_seen() == lower_case, "lower case noted exactly when read");
    require(streamed->rdstate() == whole->rdstate(), "the same stream state after the record",
            [&] { return "record " + std::to_string(records); });
    require(same(got, want), "the piece scan gives scan_record's sites",
            [&] { return "got " + describe(got) + "want " + describe(want); });
    if (without_table) {
      search_record(search, seq, motif_want);
      end_record(search, motif_scan, motif_got);
      std::string want_lines, got_lines;
      for (const MotifSite& site : motif_want) {
        want_lines += std::to_string(site.offset) + "\t";
        append_entry(search, seq, site, want_lines);
        want_lines += "\n";
      }
      for (const MotifSite& site : motif_got) {
        got_lines += std::to_string(site.offset) + "\t";
        append_entry(search, motif_scan, site, got_lines);
        got_lines += "\n";
      }
      require(got_lines == want_lines, "the search without a table gives search_record's sites",
              [&] { return "got " + shown(got_lines) + " want " + shown(want_lines); });
    }
  }
  require(!has_record(*streamed), "no record after the last one");
  return 0;
}
