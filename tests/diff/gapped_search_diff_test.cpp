// The gapped search against the plain model (tests/models/gapped_model.h): the
// same sites, ids, windows and edit counts, whole, piece by piece and chunk
// by chunk, on generated motifs and texts from fixed seeds; and a table of
// cases whose ids are written out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "motif/iupac.h"
#include "scan/codes.h"
#include "scan/gapped/gapped.h"
#include "scan/pieces.h"
#include "tests/chunked.h"
#include "tests/diff/random_draws.h"
#include "tests/models/gapped_model.h"

namespace {

SearchSettings settings_of(const GappedModel& model) {
  SearchSettings s;
  s.budget = model.budget;
  s.rc = model.rc;
  s.gaps = model.gaps;
  s.degenerate = model.degenerate;
  s.codes.pam = model.pam;
  s.codes.pam5 = model.pam5;
  s.max_mismatches = model.max_mismatches;
  s.max_dna_bulges = model.max_dna;
  s.max_rna_bulges = model.max_rna;
  s.codes.seeded = model.seeded;
  s.codes.seed_length = static_cast<std::size_t>(model.seed_length);
  s.codes.seed_limit = static_cast<std::size_t>(model.seed_limit);
  return s;
}

void sort_sites(std::vector<LabelledHit>& sites) {
  std::sort(sites.begin(), sites.end(), [](const LabelledHit& a, const LabelledHit& b) {
    return std::tie(a.id, a.offset, a.length, a.motif, a.rc) <
           std::tie(b.id, b.offset, b.length, b.motif, b.rc);
  });
}

std::string show(const std::vector<LabelledHit>& sites) {
  std::string out;
  for (const LabelledHit& h : sites)
    out += std::to_string(h.offset) + "\t" + h.id + "\t" + h.window + "\t" +
           std::to_string(h.edits) + "\n";
  return out;
}

// The settings, motifs and text of a case, for a failure message.
std::string described(const GappedModel& model, const std::string& text) {
  std::string out = "budget " + std::to_string(model.budget) + " gaps " +
                    std::to_string(model.gaps) + (model.rc ? " rc" : " norc") +
                    (model.degenerate ? " codes" : "") + " pam '" + model.pam + "'" +
                    (model.pam5 ? " 5'" : "") + " motifs";
  for (const std::string& m : model.motifs) out += " '" + m + "'";
  return out + " text '" + text + "'";
}

std::vector<LabelledHit> engine_sites(const GappedModel& model, const std::string& text) {
  const GappedSearch search = build_gapped_search(model.names, model.motifs, settings_of(model));
  // Both counts of the bounds, the portable one and the CPU's: the same.
  std::vector<LabelledHit> hits, portable;
  set_gapped_kernel(GappedKernel::portable);
  search.find(text, 0, portable);
  set_gapped_kernel(GappedKernel::automatic);
  search.find(text, 0, hits);
  sort_sites(hits);
  sort_sites(portable);
  EXPECT_EQ(show(portable), show(hits)) << "the portable count, " << gapped_kernel_name();
  // With a PAM, every cut of the anchored groups finds the same sites as the
  // one the cost estimate picks (with few motifs, one piece more than e).
  for (AnchorCut cut : {AnchorCut::single, AnchorCut::pairs, AnchorCut::pam}) {
    if (model.pam.empty()) break;
    std::vector<LabelledHit> forced;
    build_gapped_search(model.names, model.motifs, settings_of(model), cut).find(text, 0, forced);
    sort_sites(forced);
    EXPECT_EQ(show(forced), show(hits)) << "cut " << static_cast<int>(cut);
  }
  return hits;
}

// A motif base drawn so that runs and repeats are common.
// Cuts of a record of `size` bytes into chunks of `least` to least + spread - 1
// bytes (the last one shorter), as the threads cut a long record.
std::vector<std::size_t> random_cuts(RandomDraws& r, std::size_t size, std::size_t least,
                                     std::size_t spread) {
  std::vector<std::size_t> cuts;
  for (std::size_t at = 0; at < size;) {
    at += std::min(size - at, least + r.below(spread));
    if (at < size) cuts.push_back(at);
  }
  return cuts;
}

char motif_byte(RandomDraws& r, bool degenerate) {
  if (degenerate && r.chance(0.25)) return "RYSWKMBDHVN"[r.below(11)];
  if (!degenerate && r.chance(0.04)) return "Nn"[r.below(2)];
  return r.chance(0.3) ? 'A' : r.base();
}

char text_byte(RandomDraws& r) {
  if (r.chance(0.03)) return "Nna"[r.below(3)];
  return r.chance(0.3) ? 'A' : r.base();
}

GappedModel random_model(RandomDraws& r) {
  GappedModel model;
  model.degenerate = r.chance(0.3);
  if (r.chance(0.25)) {
    static const char* pams[] = {"NGG", "TTTV", "G", "NRG"};
    model.pam = pams[r.below(4)];
    model.pam5 = r.chance(0.5);
  }
  model.budget = static_cast<int>(r.below(6)) - 1;
  model.gaps = 1 + static_cast<int>(r.below(4));
  model.rc = r.chance(0.6);
  const std::size_t count = 1 + r.below(3);
  for (std::size_t i = 0; i < count; ++i) {
    model.names.push_back("m" + std::to_string(i));
    std::string motif;
    const std::size_t length = r.below(10);
    for (std::size_t k = 0; k < length; ++k)
      motif.push_back(motif_byte(r, model.pam.size() || model.degenerate));
    model.motifs.push_back(motif);
  }
  return model;
}

std::string random_text(RandomDraws& r, const GappedModel& model, std::size_t length) {
  std::string text;
  while (text.size() < length) {
    // Now and then a motif with a few edits planted, so that sites are many.
    if (!model.motifs.empty() && r.chance(0.1)) {
      std::string site = model.motifs[r.below(model.motifs.size())];
      for (char& c : site)
        if (kBaseCode[static_cast<unsigned char>(c)] == 4 || r.chance(0.1)) c = r.base();
      const std::size_t at = site.empty() ? 0 : r.below(site.size());
      if (r.chance(0.3)) site.insert(at, 1, r.base());
      if (r.chance(0.3) && !site.empty()) site.erase(at, 1);
      if (r.chance(0.4)) site = reverseComplement(site);
      text += site;
    } else {
      text.push_back(text_byte(r));
    }
  }
  return text;
}

TEST(GappedSearchDiff, MatchesTheModelOnGeneratedInputs) {
  RandomDraws r(20261225);
  std::size_t gapped = 0, reverse = 0;  // what the generator reached
  for (int round = 0; round < 600; ++round) {
    const GappedModel model = random_model(r);
    const std::string text = random_text(r, model, 10 + r.below(80));
    const std::vector<LabelledHit> expected = [&] {
      auto sites = gapped_model_sites(model, text);
      sort_sites(sites);
      return sites;
    }();
    const std::vector<LabelledHit> got = engine_sites(model, text);
    ASSERT_EQ(show(got), show(expected)) << "round " << round << ": " << described(model, text);
    for (const LabelledHit& h : got) {
      gapped += h.id.find('-') != std::string::npos;
      reverse += h.rc;
    }
  }
  EXPECT_GT(gapped, 100u);
  EXPECT_GT(reverse, 100u);
}

// Caps per edit kind: the best alignment within every cap, as the model
// picks it among the alignments within them.
TEST(GappedSearchDiff, KindCapsMatchTheModel) {
  RandomDraws r(30);
  std::size_t capped = 0;  // sites whose best alignment without caps is another
  for (int round = 0; round < 300; ++round) {
    GappedModel model = random_model(r);
    model.max_mismatches = static_cast<int>(r.below(4)) - 1;
    model.max_dna = static_cast<int>(r.below(3)) - 1;
    model.max_rna = static_cast<int>(r.below(3)) - 1;
    if (!model.pam.empty() && r.chance(0.6)) {
      model.seeded = true;
      model.seed_length = static_cast<int>(r.below(6));
      model.seed_limit = static_cast<int>(r.below(3));
    }
    const std::string text = random_text(r, model, 10 + r.below(80));
    std::vector<LabelledHit> expected = gapped_model_sites(model, text);
    sort_sites(expected);
    const std::vector<LabelledHit> got = engine_sites(model, text);
    ASSERT_EQ(show(got), show(expected)) << "round " << round << ": " << described(model, text)
                                         << " caps " << model.max_mismatches << " "
                                         << model.max_dna << " " << model.max_rna;
    GappedModel free = model;
    free.max_mismatches = free.max_dna = free.max_rna = -1;
    free.seeded = false;
    capped += show(gapped_model_sites(free, text)) != show(gapped_model_sites(model, text));
  }
  EXPECT_GT(capped, 25u);
}

// Pieces of every size, joined at seams, and chunks with their overlap, give
// the sites of the whole text.
TEST(GappedSearchDiff, PiecesAndChunksGiveTheWholeText) {
  RandomDraws r(7);
  for (int round = 0; round < 300; ++round) {
    const GappedModel model = random_model(r);
    const std::string text = random_text(r, model, 20 + r.below(120));
    const GappedSearch search = build_gapped_search(model.names, model.motifs, settings_of(model));
    std::vector<LabelledHit> whole;
    search.find(text, 0, whole);
    sort_sites(whole);

    PieceScan<LabelledHit> scan;
    begin_pieces(scan);
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t n = std::min(text.size() - at, 1 + r.below(12));
      scan_piece_with(search, scan, std::string_view(text).substr(at, n));
      at += n;
    }
    sort_sites(scan.hits);
    ASSERT_EQ(show(scan.hits), show(whole))
        << "pieces, round " << round << ": " << described(model, text);

    std::vector<LabelledHit> chunked;
    scan_in_chunks(search, text, random_cuts(r, text.size(), 1, 15), chunked);
    sort_sites(chunked);
    ASSERT_EQ(show(chunked), show(whole))
        << "chunks, round " << round << ": " << described(model, text);
  }
}

// Long motifs with many pieces, the shape of CRISPR guides, on longer texts.
TEST(GappedSearchDiff, GuidesWithPlantedBulges) {
  RandomDraws r(23);
  for (int round = 0; round < 40; ++round) {
    GappedModel model;
    model.budget = 1 + static_cast<int>(r.below(3));
    model.gaps = 1 + static_cast<int>(r.below(3));
    model.rc = true;
    if (r.chance(0.4)) model.pam = "NGG";
    // Every fourth round a guide past 32 bases, at most two edits.
    const int length = round % 4 == 3 ? 33 + static_cast<int>(r.below(8)) : 14;
    if (length > 14) model.budget = std::min(model.budget, 2);
    for (int i = 0; i < 3; ++i) {
      model.names.push_back("g" + std::to_string(i));
      std::string guide;
      for (int k = 0; k < length; ++k) guide.push_back(r.base());
      model.motifs.push_back(guide);
    }
    GappedModel planted = model;
    for (std::string& m : planted.motifs) m += model.pam.empty() ? "" : "AGG";
    const std::string text = random_text(r, planted, 200);
    auto expected = gapped_model_sites(model, text);
    sort_sites(expected);
    ASSERT_EQ(show(engine_sites(model, text)), show(expected))
        << "round " << round << ": " << described(model, text);
  }
}

// Guides of 20 bases with a PAM at either end, at the budgets and gap counts
// of off-target searches (the PAM looked at before the key, then the bound
// at its exact place; with G' above 3 the key first), a few code sets among
// the bases, and sites with bulges planted near the PAM and far from it;
// whole and in chunks.
TEST(GappedSearchDiff, PamGuidesWithPlantedBulges) {
  RandomDraws r(2312);
  static const char* pams[] = {"NGG", "NRG", "TTTV", "GG"};
  std::size_t gapped = 0;
  for (int round = 0; round < 36; ++round) {
    GappedModel model;
    model.budget = 3 + static_cast<int>(r.below(2));
    model.gaps = 1 + static_cast<int>(r.below(4));
    model.rc = r.chance(0.8);
    model.pam = pams[r.below(4)];
    model.pam5 = r.chance(0.4);
    for (int i = 0; i < 3; ++i) {
      model.names.push_back("g" + std::to_string(i));
      std::string guide;
      for (int k = 0; k < 20; ++k)
        guide.push_back(r.chance(0.04) ? "RYSWKMBDHVN"[r.below(11)] : r.base());
      model.motifs.push_back(guide);
    }
    // Planted sites carry the PAM as bases of its sets.
    GappedModel planted = model;
    for (std::string& m : planted.motifs) {
      std::string pam;
      for (char c : model.pam) {
        const BaseSet set = kIupacSet[static_cast<unsigned char>(c)];
        char b = 'A';
        do b = r.base();
        while ((kSequenceBase[static_cast<unsigned char>(b)] & set) == 0);
        pam.push_back(b);
      }
      for (char& c : m)
        if (kBaseCode[static_cast<unsigned char>(c)] > 3) c = r.base();
      m = model.pam5 ? pam + m : m + pam;
    }
    // Half the sites carry the full budget, one edit in each of the guide's
    // first pieces and a gap among them, so that only the pieces beside the
    // PAM or far from it are left whole.
    std::string text;
    while (text.size() < 260) {
      if (!r.chance(0.15)) {
        text.push_back(text_byte(r));
        continue;
      }
      std::string site = planted.motifs[r.below(planted.motifs.size())];
      if (r.chance(0.5)) {
        const std::size_t guide = model.pam5 ? model.pam.size() : 0;
        const std::size_t from_end = r.chance(0.5) ? 1 : 0;  // which end stays whole
        const int edits = model.budget;
        for (int k = edits - 1; k >= 0; --k) {
          const std::size_t piece = from_end ? static_cast<std::size_t>(k) + 1 : k;
          const std::size_t at = guide + 1 + piece * 4 + r.below(3);
          if (k == 0 && r.chance(0.7)) {
            if (r.chance(0.5))
              site.insert(at, 1, r.base());
            else
              site.erase(at, 1);
          } else {
            site[at] =
                "ACGT"[(kBaseCode[static_cast<unsigned char>(site[at])] + 1 + r.below(3)) % 4];
          }
        }
      } else {
        for (char& c : site)
          if (r.chance(0.08)) c = r.base();
      }
      if (r.chance(0.5)) site = reverseComplement(site);
      text += site;
    }
    auto expected = gapped_model_sites(model, text);
    sort_sites(expected);
    ASSERT_EQ(show(engine_sites(model, text)), show(expected))
        << "round " << round << ": " << described(model, text);
    for (const LabelledHit& h : expected) gapped += h.id.find('-') != std::string::npos;

    const GappedSearch search = build_gapped_search(model.names, model.motifs, settings_of(model));
    std::vector<LabelledHit> chunked;
    scan_in_chunks(search, text, random_cuts(r, text.size(), 20, 60), chunked);
    sort_sites(chunked);
    ASSERT_EQ(show(chunked), show(expected))
        << "chunks, round " << round << ": " << described(model, text);
  }
  EXPECT_GT(gapped, 20u);
}

struct Case {
  const char* what;
  std::vector<std::string> motifs;
  int budget;
  int gaps;
  bool rc;
  bool degenerate;
  std::string pam;
  bool pam5;
  std::string text;
  std::string sites;  // offset, id, window, edits per line
};

TEST(GappedSearchCases, IdsAsWrittenOut) {
  const std::vector<Case> cases = {
      {"DNA bulge: an extra base in the site",
       {"ACGTACGTAC"},
       1,
       1,
       false,
       false,
       "",
       false,
       "ACGTTACGTAC",
       "0\tm0,ACGTTACGTAC,-3T\tACGTTACGTAC\t1\n"},
      {"RNA bulge: a motif base missing from the site",
       {"ACGTACGTAC"},
       1,
       1,
       false,
       false,
       "",
       false,
       "ACGACGTAC",
       "0\tm0,ACGACGTAC,T4-\tACGACGTAC\t1\n"},
      {"the ends never take a gap: a missing first base is no site",
       {"GACGTACGTA"},
       1,
       1,
       false,
       false,
       "",
       false,
       "ACGTACGTA",
       ""},
      {"the ends never take a gap: an extra last base is no site",
       {"ACGTACGTAC"},
       1,
       1,
       false,
       false,
       "",
       false,
       "ACGTACGTACG",
       "0\tm0,ACGTACGTAC\tACGTACGTAC\t0\n"},
      {"a homopolymer: the label that sorts first names the insertion",
       {"CAAAAG"},
       1,
       1,
       false,
       false,
       "",
       false,
       "CAAAAAG",
       "1\tm0,AAAAAG,C1A\tAAAAAG\t1\n0\tm0,CAAAAA,G6A\tCAAAAA\t1\n"
       "0\tm0,CAAAAAG,-1A\tCAAAAAG\t1\n"},
      {"a homopolymer deletion: the first deletable position",
       {"CAAAAG"},
       1,
       1,
       false,
       false,
       "",
       false,
       "CAAAG",
       "0\tm0,CAAAG,A2-\tCAAAG\t1\n"},
      {"fewest edits before fewest gaps: one gap pair beats three mismatches",
       {"ACGTTGCA"},
       3,
       2,
       false,
       false,
       "",
       false,
       "AGTTGCCA",
       "0\tm0,AGTTGC,C2-,C7-,A8C\tAGTTGC\t3\n0\tm0,AGTTGCC,C2-,A8C\tAGTTGCC\t2\n"
       "0\tm0,AGTTGCCA,C2-,-6C\tAGTTGCCA\t2\n"},
      {"fewest edits first: a window of three mismatches is named by its two gaps",
       // (without gaps the window at 0 is m0,ACCGGTTT,A2C,C4G,G6T)
       {"AACCGGTT"},
       3,
       2,
       false,
       false,
       "",
       false,
       "ACCGGTTT",
       "0\tm0,ACCGGT,A2-,T7-\tACCGGT\t2\n0\tm0,ACCGGTT,A2-\tACCGGTT\t1\n"
       "0\tm0,ACCGGTTT,A2-,-6T\tACCGGTTT\t2\n1\tm0,CCGGTT,A1C,A2-,C3-\tCCGGTT\t3\n"},
      {"a mismatch beats a gap pair",
       {"ACGTAC"},
       2,
       2,
       false,
       false,
       "",
       false,
       "ACCTAC",
       "0\tm0,ACCTAC,G3C\tACCTAC\t1\n1\tm0,CCTAC,A1C,G3-\tCCTAC\t2\n"},
      {"the same window on the reverse strand",
       {"ACGTACGTAC"},
       1,
       1,
       true,
       false,
       "",
       false,
       "GTACGTAACGT",
       "0\tm0,ACGTTACGTAC,-3T,rc\tGTACGTAACGT\t1\n"},
      {"a 3' PAM pairs one to one: the gap is in the guide",
       {"ACGTACGT"},
       1,
       1,
       false,
       false,
       "NGG",
       false,
       "ACGACGTTGG",
       "0\tm0,ACGACGTNGG,T4-\tACGACGTTGG\t1\n"},
      {"a 3' PAM never mismatches",
       {"ACGTACGT"},
       1,
       1,
       false,
       false,
       "NGG",
       false,
       "ACGTACGTTGA",
       ""},
      {"a 5' PAM: positions count from the PAM, and the first of the T run takes the insertion",
       {"ACGTACGT"},
       1,
       1,
       false,
       false,
       "TTTV",
       true,
       "TTTAACGTTACGT",
       "0\tm0,TTTVACGTTACGT,-7T\tTTTAACGTTACGT\t1\n"},
      {"codes keep their letters in the variant",
       {"ACGTRCGTA"},
       1,
       1,
       false,
       true,
       "",
       false,
       "ACGTGCGTTA",
       "0\tm0,ACGTRCGTT,A9T\tACGTGCGTT\t1\n0\tm0,ACGTRCGTTA,-7T\tACGTGCGTTA\t1\n"},
      {"two insertions at one place, in window order",
       {"AACCGGTT"},
       2,
       2,
       false,
       false,
       "",
       false,
       "AACCTAGGTT",
       "0\tm0,AACCTAGGTT,-4T,-4A\tAACCTAGGTT\t2\n"},
      {"at one position the mismatch comes before the insertion after it",
       {"ACGTAC"},
       2,
       1,
       false,
       false,
       "",
       false,
       "TGCGTAC",
       "2\tm0,CGTAC,A1C,C2-\tCGTAC\t2\n1\tm0,GCGTAC,A1G\tGCGTAC\t1\n"
       "0\tm0,TGCGTAC,A1T,-1G\tTGCGTAC\t2\n"},
      {"G larger than the budget is the budget",
       {"ACGTACGT"},
       1,
       5,
       false,
       false,
       "",
       false,
       "ACGACGGTT",
       ""},
  };
  for (const Case& c : cases) {
    GappedModel model;
    model.motifs = c.motifs;
    for (std::size_t i = 0; i < c.motifs.size(); ++i)
      model.names.push_back("m" + std::to_string(i));
    model.budget = c.budget;
    model.gaps = c.gaps;
    model.rc = c.rc;
    model.degenerate = c.degenerate;
    model.pam = c.pam;
    model.pam5 = c.pam5;
    auto expected = gapped_model_sites(model, c.text);
    sort_sites(expected);
    const auto got = engine_sites(model, c.text);
    EXPECT_EQ(show(got), c.sites) << c.what;
    EXPECT_EQ(show(expected), c.sites) << c.what << " (model)";
  }
}

}  // namespace
