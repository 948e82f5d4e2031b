// Record lines read back, CIGAR strings and rows of the off-target table.
#include "search/offtarget.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string edits_text(const std::vector<Edit>& edits) {
  std::string text;
  for (const Edit& e : edits) text += static_cast<char>(e.kind) + std::to_string(e.position) + " ";
  return text;
}

TEST(ReadSiteLine, SplitsTheIdIntoNameVariantAndGroups) {
  struct Case {
    const char* line;
    const char* motif;
    const char* variant;
    const char* edits;
    bool rc;
  };
  const Case cases[] = {
      {"chr1\t5\tg1,ACGT\tACGT\n", "g1", "ACGT", "", false},
      {"chr1\t5\t5ss,CAGGTACGT,A7C,rc\tACGTACCTG", "5ss", "CAGGTACGT", "X7 ", true},
      {"chr1\t5\tg1,ACGACGT,T4-\tACGACGT", "g1", "ACGACGT", "D4 ", false},
      {"chr1\t5\tg1,ACGTTACGT,-4T,G7C\tACGTTACGT", "g1", "ACGTTACGT", "I4 X7 ", false},
      // A name with commas: the variant text is the last field without a digit.
      {"chr1\t5\ta,1,ACGT,A1C\tCCGT", "a,1", "ACGT", "X1 ", false},
      {"chr1 x\tb\t7\tg,ACGTNGG,rc\tCCNACGT", "g", "ACGTNGG", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SiteLine site;
    ASSERT_TRUE(read_site_line(c.line, site));
    EXPECT_EQ(site.motif, c.motif);
    EXPECT_EQ(site.variant, c.variant);
    EXPECT_EQ(edits_text(site.edits), c.edits);
    EXPECT_EQ(site.rc, c.rc);
  }
  SiteLine site;
  ASSERT_TRUE(read_site_line("chr1 x\tb\t7\tg,ACGTNGG,rc\tCCNACGT", site));
  EXPECT_EQ(site.seq_id, "chr1 x\tb");
  EXPECT_EQ(site.offset, 7);
  for (const char* bad : {"chr1\t5\tACGT", "chr1\tx\tg,ACGT\tACGT", "chr1\t5\tg1,A7\tACGT",
                          "chr1\t5\tACGT\tACGT", "chr1\t5\tg,AC,7-\tAC"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_site_line(bad, site));
  }
}

TEST(Cigar, RunsMerged) {
  struct Case {
    std::vector<Edit> edits;
    std::size_t length;
    const char* cigar;
  };
  const Case cases[] = {
      {{}, 23, "23="},
      {{{EditKind::mismatch, 9}}, 23, "8=1X14="},
      {{{EditKind::mismatch, 1}, {EditKind::mismatch, 2}}, 5, "2X3="},
      {{{EditKind::rna_bulge, 4}}, 7, "3=1D3="},
      // An extra base after position 4, then a mismatch at 7.
      {{{EditKind::dna_bulge, 4}, {EditKind::mismatch, 7}}, 9, "4=1I2=1X2="},
      // A mismatch at 4 and two extra bases after it.
      {{{EditKind::mismatch, 4}, {EditKind::dna_bulge, 4}, {EditKind::dna_bulge, 4}}, 6,
       "3=1X2I2="},
      {{{EditKind::mismatch, 6}}, 6, "5=1X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cigar);
    EXPECT_EQ(cigar(c.edits, c.length), c.cigar);
  }
}

TableRow row_of(const std::string& line, const std::string& guide, const TableRun& run) {
  SiteLine site;
  TableRow row;
  EXPECT_TRUE(read_site_line(line, site));
  EXPECT_TRUE(make_row(site, guide, run, row));
  return row;
}

const std::string kGuide = "GACGCATAAAGATGAGACGC";

TEST(MakeRow, ForwardSiteWithAThreePrimePam) {
  TableRun run;
  run.pam_length = 3;
  // 20 guide bases, one mismatch at position 20 (C>T), then AGG.
  const std::string window = kGuide.substr(0, 19) + "T" + "AGG";
  const TableRow row =
      row_of("chr2 assembled\t100\tg1,GACGCATAAAGATGAGACGTNGG,C20T\t" + window, kGuide, run);
  EXPECT_EQ(row_text(row),
            "chr2\t100\t123\t+\tg1\tGACGCATAAAGATGAGACGT\tAGG\t1\t0\t0\t117\t19=1X3=\t"
            "0.300000\t41.700000\tg1,GACGCATAAAGATGAGACGTNGG,C20T\n");
}

TEST(MakeRow, ReverseSiteReadOnTheMotifsStrand) {
  TableRun run;
  run.pam_length = 3;
  const std::string read = kGuide + "TAG";  // exact, NAG
  std::string window = read;
  for (char& c : window) c = c == 'A' ? 'T' : c == 'T' ? 'A' : c == 'C' ? 'G' : 'C';
  window.assign(window.rbegin(), window.rend());
  const TableRow row = row_of("chr2\t100\tg1," + kGuide + "NAG,rc\t" + window, kGuide, run);
  // The PAM at the window's start: the cut 3 bases past it.
  EXPECT_EQ(row_text(row), "chr2\t100\t123\t-\tg1\t" + kGuide +
                               "\tTAG\t0\t0\t0\t106\t23=\t0.259259\t100.000000\tg1," + kGuide +
                               "NAG,rc\n");
}

TEST(MakeRow, PlacedByTheWindowIdAsBedIs) {
  TableRun run;
  run.window_ids = true;
  run.pam_length = 3;
  const std::string window = kGuide + "CGG";
  // On a '-' window the site's genome strand turns.
  const TableRow plus =
      row_of("hg_chr6_1000_2000_+\t10\tg1," + kGuide + "NGG\t" + window, kGuide, run);
  EXPECT_EQ(plus.chrom, "chr6");
  EXPECT_EQ(plus.start, 1010);
  EXPECT_EQ(plus.end, 1033);
  EXPECT_EQ(plus.strand, '+');
  EXPECT_EQ(plus.cut, 1027);
  const TableRow minus =
      row_of("hg_chr6_1000_2000_-\t10\tg1," + kGuide + "NGG\t" + window, kGuide, run);
  EXPECT_EQ(minus.start, 2000 - 10 - 23);
  EXPECT_EQ(minus.end, 2000 - 10);
  EXPECT_EQ(minus.strand, '-');
  EXPECT_EQ(minus.cut, minus.start + 6);
  SiteLine site;
  TableRow row;
  ASSERT_TRUE(read_site_line("chr6\t10\tg1,ACGT\tACGT", site));
  EXPECT_FALSE(make_row(site, "ACGT", run, row));
}

TEST(MakeRow, BulgesNoScoresAndNoPam) {
  TableRun run;
  run.pam_length = 3;
  // The guide with position 5 left out: no score.
  const std::string site = kGuide.substr(0, 4) + kGuide.substr(5);
  const TableRow bulged = row_of("c\t0\tg1,x,C5-\t" + site + "TGG", kGuide, run);
  EXPECT_EQ(row_text(bulged), "c\t0\t22\t+\tg1\t" + site + "\tTGG\t0\t0\t1\t16\t4=1D18=\t\t\tg1,x,C5-\n");
  TableRun bare;
  const TableRow plain = row_of("c\t4\tm,ACGT,rc\tACGT", "ACGT", bare);
  EXPECT_EQ(row_text(plain), "c\t4\t8\t-\tm\tACGT\t\t0\t0\t0\t\t4=\t\t\tm,ACGT,rc\n");
}

TEST(MakeRow, FivePrimePamCutPastIt) {
  TableRun run;
  run.pam_length = 4;
  run.pam5 = true;
  run.cut_distance = 18;
  const std::string guide(23, 'A');
  const TableRow row = row_of("c\t10\tc12,TTTV" + guide + "\tTTTA" + guide, guide, run);
  EXPECT_EQ(row.pam, "TTTA");
  EXPECT_EQ(row.cut, 10 + 4 + 18);
  EXPECT_FALSE(row.scores.scored);
}

TEST(SortRows, StartEndStrandMotif) {
  std::vector<TableRow> rows(5);
  rows[0].start = 5, rows[0].end = 9, rows[0].motif = "b";
  rows[1].start = 5, rows[1].end = 8, rows[1].motif = "z";
  rows[2].start = 5, rows[2].end = 9, rows[2].motif = "a", rows[2].strand = '-';
  rows[3].start = 2, rows[3].end = 9, rows[3].motif = "z";
  rows[4].start = 5, rows[4].end = 9, rows[4].motif = "a";
  sort_rows(rows);
  std::string order;
  for (const TableRow& r : rows)
    order += std::to_string(r.start) + std::to_string(r.end) + r.strand + r.motif + " ";
  EXPECT_EQ(order, "29+z 58+z 59+a 59+b 59-a ");
}

}  // namespace

#include "search/offtarget_run.h"

namespace {

ReportSetup guides_setup(std::vector<std::string> pams) {
  ReportSetup setup;
  setup.motifs = {{"g1", kGuide}, {"short", "ACGT"}};
  setup.pams = std::move(pams);
  setup.most = 2;
  return setup;
}

// The guide's site with the PAM `pam`, the edit groups, on the forward strand.
std::string line_of(std::int64_t offset, const std::string& site, const std::string& pam_codes,
                    const std::string& pam, const std::string& groups) {
  return "c\t" + std::to_string(offset) + "\tg1," + site + pam_codes + groups + "\t" + site +
         pam + "\n";
}

TEST(OffTargetReport, SummaryCountsEditsStrandsAndSpecificity) {
  OffTargetReport report(guides_setup({"NGG"}));
  std::string exact = line_of(0, kGuide, "NGG", "TGG", "");
  std::string off = line_of(40, kGuide.substr(0, 19) + "T", "NGG", "AGG", ",C20T");
  std::string bulged = "c\t80\tg1,x,C5-\t" + kGuide.substr(0, 4) + kGuide.substr(5) + "GGG\n";
  std::string reverse = "c\t120\tshort,ACGT,rc\tACGT\n";
  for (std::string* line : {&exact, &off, &bulged, &reverse}) EXPECT_TRUE(report.add(*line));
  // S = 41.7 (MIT) and 0.3 (CFD): the bulged site is not scored.
  EXPECT_EQ(report.summary(),
            "motif\t0\t1\t2\ttotal\tforward\treverse\tmit_specificity\tcfd_specificity\n"
            "g1\t1\t2\t0\t3\t3\t0\t70.571630\t76.923077\n"
            "short\t1\t0\t0\t1\t0\t1\t\t\n");
}

TEST(OffTargetReport, WithoutAPamNoSpecificity) {
  ReportSetup setup = guides_setup({});
  OffTargetReport report(std::move(setup));
  std::string line = "c\t0\tshort,ACGT,A1C\tCCGT\n";
  EXPECT_TRUE(report.add(line));
  EXPECT_EQ(report.summary(), "motif\t0\t1\t2\ttotal\tforward\treverse\n"
                              "g1\t0\t0\t0\t0\t0\t0\nshort\t0\t1\t0\t1\t1\t0\n");
}

TEST(OffTargetReport, PamAlternativesFirstMatchNamedInTheVariant) {
  OffTargetReport report(guides_setup({"NGG", "NAG", "NRG"}));
  // The search's union of the three is NRG.
  std::string nag = line_of(0, kGuide, "NRG", "CAG", "");
  std::string ngg = line_of(30, kGuide, "NRG", "CGG", "");
  std::string nng = line_of(60, kGuide, "NRG", "CTG", "");  // none of them
  EXPECT_TRUE(report.add(nag));
  EXPECT_EQ(nag, line_of(0, kGuide, "NAG", "CAG", ""));
  EXPECT_TRUE(report.add(ngg));
  EXPECT_EQ(ngg, line_of(30, kGuide, "NGG", "CGG", ""));
  EXPECT_FALSE(report.add(nng));
  // On the reverse strand the PAM is read from the window's start.
  std::string window = kGuide + "TAG";
  std::string rc;
  for (auto c = window.rbegin(); c != window.rend(); ++c)
    rc.push_back(*c == 'A' ? 'T' : *c == 'T' ? 'A' : *c == 'C' ? 'G' : 'C');
  std::string reverse = "c\t90\tg1," + kGuide + "NRG,rc\t" + rc + "\n";
  EXPECT_TRUE(report.add(reverse));
  EXPECT_EQ(reverse, "c\t90\tg1," + kGuide + "NAG,rc\t" + rc + "\n");
  // Per motif and alternative; the specificities are the guide's: S = 100
  // and 2 x 0.259259259 (the NGG exact site is the on-target).
  EXPECT_EQ(report.summary(),
            "motif\tpam\t0\t1\t2\ttotal\tforward\treverse\tmit_specificity\tcfd_specificity\n"
            "g1\tNGG\t1\t0\t0\t1\t1\t0\t33.333333\t65.853659\n"
            "g1\tNAG\t2\t0\t0\t2\t1\t1\t33.333333\t65.853659\n"
            "g1\tNRG\t0\t0\t0\t0\t0\t0\t33.333333\t65.853659\n"
            "short\tNGG\t0\t0\t0\t0\t0\t0\t\t\n"
            "short\tNAG\t0\t0\t0\t0\t0\t0\t\t\n"
            "short\tNRG\t0\t0\t0\t0\t0\t0\t\t\n");
}

TEST(OffTargetReport, TableRowsOfARecordInGenomeOrder) {
  ReportSetup setup = guides_setup({"NGG"});
  setup.table = true;
  OffTargetReport report(std::move(setup));
  // In the order the search writes them: by variant id, then offset.
  std::string a = line_of(50, "A" + kGuide.substr(1), "NGG", "AGG", ",G1A");
  std::string b = line_of(10, kGuide, "NGG", "AGG", "");
  std::string c = "c\t10\tshort,ACGT\tACGT\n";
  for (std::string* line : {&a, &b, &c}) EXPECT_TRUE(report.add(*line));
  std::string text;
  report.end_record(text);
  EXPECT_EQ(text,
            "c\t10\t14\t+\tshort\tA\tCGT\t0\t0\t0\t8\t7=\t\t\tshort,ACGT\n"
            "c\t10\t33\t+\tg1\t" + kGuide + "\tAGG\t0\t0\t0\t27\t23=\t1.000000\t100.000000\tg1," +
                kGuide + "NGG\n"
            "c\t50\t73\t+\tg1\tA" + kGuide.substr(1) + "\tAGG\t1\t0\t0\t67\t1X22=\t0.900000\t100.000000\tg1,A" +
                kGuide.substr(1) + "NGG,G1A\n");
  text.clear();
  report.end_record(text);
  EXPECT_EQ(text, "");
}

}  // namespace

#include "search/loci.h"

namespace {

std::vector<std::string> kept_within(bool pam5, const std::vector<std::string>& lines,
                                     std::size_t bound) {
  LocusFilter filter(pam5, bound);
  for (const std::string& line : lines) filter.add(line);
  std::vector<std::string> kept;
  filter.take(kept);
  EXPECT_TRUE(filter.empty());
  return kept;
}

// The lines kept in memory, and the same within bounds that spill them from
// the first line on, after a few, and never.
std::vector<std::string> kept_of(bool pam5, const std::vector<std::string>& lines) {
  const std::vector<std::string> kept = kept_within(pam5, lines, kDefaultSiteBytes);
  for (const std::size_t bound : {std::size_t{1}, std::size_t{200}, std::size_t{600}})
    EXPECT_EQ(kept_within(pam5, lines, bound), kept) << "bound " << bound;
  return kept;
}

TEST(LocusFilter, BestSiteOfEachLocus) {
  // Windows of one motif; the anchored end is the end on '+' with a 3' PAM.
  const std::string exact = "c\t30\tg,ACGTNGG\tACGTAGG\n";          // [30, 37)
  const std::string longer = "c\t29\tg,AACGTNGG,-1A\tAACGTAGG\n";   // [29, 37): same locus
  const std::string shorter = "c\t31\tg,CGTNGG,A1-\tCGTAGG\n";      // [31, 37): same locus
  const std::string other_end = "c\t30\tg,ACGTANGG,-4A\tACGTAAGG\n";  // [30, 38)
  const std::string other_motif = "c\t29\th,AACGTNGG,-1A\tAACGTAGG\n";
  EXPECT_EQ(kept_of(false, {longer, shorter, exact, other_end, other_motif}),
            (std::vector<std::string>{exact, other_end, other_motif}));
  // The same windows with a 5' PAM are anchored at their starts.
  EXPECT_EQ(kept_of(true, {longer, shorter, exact, other_end}),
            (std::vector<std::string>{longer, shorter, exact}));
}

TEST(LocusFilter, FewestEditsThenGapsThenGroups) {
  // One locus ending at 40; on the reverse strand with a 5' PAM.
  const std::string two_mismatches = "c\t30\tg,ACGTACGTCA,C3A,G4T,rc\tTGACGTACGT\n";
  const std::string one_gap = "c\t31\tg,ACGTCGTCA,A5-,rc\tTGACGACGT\n";
  const std::string mismatch_and_gap = "c\t29\tg,ACGTACAGTCA,-7A,G8T,rc\tTGACTGTACGT\n";
  const std::string groups_later = "c\t30\tg,ACGTACGTCA,G4T,T5A,rc\tTGACGTACGT\n";
  // Fewest edits: the gap alone.
  EXPECT_EQ(kept_of(true, {two_mismatches, one_gap, mismatch_and_gap}),
            (std::vector<std::string>{one_gap}));
  // Equal edits: fewest gaps.
  EXPECT_EQ(kept_of(true, {mismatch_and_gap, groups_later}),
            (std::vector<std::string>{groups_later}));
  // Equal edits and gaps: the groups first as bytes (",C3A" before ",G4T").
  EXPECT_EQ(kept_of(true, {groups_later, two_mismatches}),
            (std::vector<std::string>{two_mismatches}));
  // Forward and reverse sites are loci of their own.
  const std::string forward = "c\t30\tg,ACGTACGTCA,C3A,G4T\tACATTCGTCA\n";
  EXPECT_EQ(kept_of(true, {forward, two_mismatches}),
            (std::vector<std::string>{forward, two_mismatches}));
}

}  // namespace

namespace {

// Random site lines of a few loci (ties of rank included, and lines that
// read as no site): a tiny bound spills them and keeps the same lines in
// the same order as memory does.
std::vector<std::string> random_site_lines(std::mt19937& rng, std::size_t n) {
  const char* const groups[] = {"C3A", "G4T", "-1A", "A5-", "T2G"};
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < n; ++i) {
    if (rng() % 29 == 0) {
      lines.push_back("c\t" + std::to_string(rng() % 9) + "\tno site here\n");
      continue;
    }
    const std::string motif = rng() % 3 == 0 ? "h" : (rng() % 2 ? "g" : std::string("g\x01", 2));
    std::string id = motif + ",ACGT";
    for (std::size_t g = rng() % 3; g > 0; --g) id += std::string(",") + groups[rng() % 5];
    const bool rc = rng() % 2 == 0;
    if (rc) id += ",rc";
    const std::string window = std::string("ACGTAC").substr(0, 3 + rng() % 3);
    lines.push_back("c\t" + std::to_string(rng() % 12) + "\t" + id + "\t" + window + "\n");
  }
  return lines;
}

TEST(LocusFilter, SpilledLinesEqualTheLinesHeld) {
  std::mt19937 rng(30);
  std::size_t given = 0, dropped = 0;
  for (int round = 0; round < 40; ++round) {
    const std::vector<std::string> lines = random_site_lines(rng, 1 + rng() % 400);
    const bool pam5 = round % 2 == 1;
    const std::vector<std::string> held = kept_within(pam5, lines, kDefaultSiteBytes);
    given += lines.size();
    dropped += lines.size() - held.size();
    for (const std::size_t bound : {std::size_t{1}, std::size_t{500}, std::size_t{4000}}) {
      LocusFilter filter(pam5, bound);
      for (const std::string& line : lines) filter.add(line);
      if (bound == 1) {
        EXPECT_TRUE(filter.spilled());
      }
      std::vector<std::string> kept;
      filter.take(kept);
      EXPECT_EQ(kept, held) << "round " << round << ", bound " << bound;
      // The filter is ready for the next record.
      for (const std::string& line : lines) filter.add(line);
      filter.take(kept);
      EXPECT_EQ(kept, held) << "round " << round << ", bound " << bound << ", again";
    }
  }
  // Most lines lose to the best of their locus.
  EXPECT_GT(dropped, given / 2);
}

TEST(OffTargetReport, SpilledTableRowsEqualTheRowsHeld) {
  std::mt19937 rng(31);
  const std::string pams[] = {"AGG", "TGG", "CAG"};
  for (int round = 0; round < 20; ++round) {
    // Sites of both guides at few offsets: equal starts, ends and strands.
    std::vector<std::string> lines;
    for (std::size_t n = 1 + rng() % 300; n > 0; --n) {
      const std::int64_t offset = static_cast<std::int64_t>(rng() % 40);
      const std::string pam = pams[rng() % 3];
      if (rng() % 2)
        lines.push_back(line_of(offset, kGuide, "NGG", pam, ""));
      else
        lines.push_back(line_of(offset, "A" + kGuide.substr(1), "NGG", pam, ",G1A"));
    }
    const auto rows_within = [&](std::size_t bound) {
      ReportSetup setup = guides_setup({"NGG", "NAG"});
      setup.table = true;
      setup.row_bytes = bound;
      OffTargetReport report(std::move(setup));
      std::string text;
      for (int record = 0; record < 2; ++record) {
        for (std::string line : lines) report.add(line);
        std::size_t blocks = 0;
        report.end_record([&](const std::string& block) {
          ++blocks;
          text += block;
        });
        // A record with rows gives them in one block or more.
        EXPECT_GE(blocks, 1u);
      }
      return text + report.summary();
    };
    const std::string held = rows_within(kDefaultSiteBytes);
    EXPECT_NE(held.find("\tg1,"), std::string::npos);
    for (const std::size_t bound : {std::size_t{1}, std::size_t{2000}})
      EXPECT_EQ(rows_within(bound), held) << "round " << round << ", bound " << bound;
  }
}

}  // namespace
