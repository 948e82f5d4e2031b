// The gapped search against the plain model of alignments: for arbitrary
// motifs (bytes of A, C, G, T, N, lower case and stray bytes, or IUPAC codes
// under code sets), PAMs at either end, budgets, gap counts and texts, the
// engine gives exactly the model's sites (offset, length, strand, id, window
// and edit count), whole and with the text cut into pieces at seams the
// input chooses.
//
// Both counts of the bounds, the CPU's and the portable one, give them, and
// so does every cut of the motifs that a search with a PAM may take.
//
// Input: a settings byte (budget -1 to 4, rc, code sets, which count), a byte
// for G (1 to 5), the PAM (none, NGG or TTTV at either end) and the cut, a byte of
// piece size, then up to three motifs (a length byte, then that many motif
// bytes, at most 9), then the text (at most 96 bytes, bytes from 0x80 on
// standing for bases).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "scan/gapped/gapped.h"
#include "scan/pieces.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/models/gapped_model.h"

namespace {

char code_byte(std::uint8_t c) {
  static const char codes[16] = {'A', 'C', 'G', 'T', 'R', 'Y', 'S', 'W',
                                 'K', 'M', 'B', 'D', 'H', 'V', 'N', 'A'};
  return c < 0xa0 ? "ACGT"[c % 4] : codes[c % 16];
}

std::string listed(std::vector<LabelledHit> hits) {
  std::sort(hits.begin(), hits.end(), [](const LabelledHit& a, const LabelledHit& b) {
    return std::tie(a.id, a.offset, a.length, a.motif, a.rc) <
           std::tie(b.id, b.offset, b.length, b.motif, b.rc);
  });
  std::string out;
  for (const LabelledHit& h : hits)
    out += std::to_string(h.offset) + " " + std::to_string(h.length) + " " + shown(h.id) + " " +
           shown(h.window) + " " + std::to_string(h.edits) + (h.rc ? " rc" : "") + "\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBytes bytes{data, size};
  const std::uint8_t settings = bytes.byte();
  GappedModel model;
  model.budget = static_cast<int>(settings % 6) - 1;
  model.rc = (settings / 6) % 2 == 1;
  model.degenerate = (settings / 12) % 2 == 1;
  set_gapped_kernel((settings / 24) % 2 == 1 ? GappedKernel::portable : GappedKernel::automatic);
  const std::uint8_t shape = bytes.byte();
  model.gaps = 1 + shape % 5;
  static const char* pams[] = {"", "NGG", "TTTV"};
  model.pam = pams[(shape / 5) % 3];
  model.pam5 = (shape / 15) % 2 == 1;
  const unsigned piece = 1 + bytes.below(16);
  for (unsigned k = 1 + bytes.below(3); k > 0; --k) {
    std::string motif;
    for (unsigned n = bytes.below(10); n > 0; --n) {
      const std::uint8_t b = bytes.byte();
      motif += model.degenerate || !model.pam.empty() ? code_byte(b) : base_or_odd(b);
    }
    model.names.push_back("m" + std::to_string(model.motifs.size()));
    model.motifs.push_back(motif);
  }
  const std::string text = fasta_text(bytes, 96);

  SearchSettings s;
  s.budget = model.budget;
  s.rc = model.rc;
  s.gaps = model.gaps;
  s.degenerate = model.degenerate;
  s.codes.pam = model.pam;
  s.codes.pam5 = model.pam5;
  static const AnchorCut cuts[] = {AnchorCut::automatic, AnchorCut::single, AnchorCut::pairs,
                                   AnchorCut::pam};
  const GappedSearch search =
      build_gapped_search(model.names, model.motifs, s, cuts[(shape / 30) % 4]);
  const std::string expected = listed(gapped_model_sites(model, text));

  std::vector<LabelledHit> whole;
  search.find(text, 0, whole);
  require(listed(whole) == expected, "the engine gives the model's sites", [&] {
    return std::string(gapped_kernel_name()) + " text " + shown(text) + "\nengine\n" +
           listed(whole) + "model\n" + expected;
  });

  PieceScan<LabelledHit> scan;
  begin_pieces(scan);
  for (std::size_t at = 0; at < text.size(); at += piece)
    scan_piece_with(search, scan, std::string_view(text).substr(at, piece));
  require(listed(scan.hits) == expected, "pieces give the whole text's sites",
          [&] { return "text " + shown(text) + " piece " + std::to_string(piece); });
  set_gapped_kernel(GappedKernel::automatic);
  return 0;
}
