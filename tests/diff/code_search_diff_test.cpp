// The code search against the plain model (tests/models/code_model.h): for queries
// drawn from fixed seeds - every code letter in both cases and U, PAMs at
// either end and longer than the motif, seeds of 0, of the whole motif and
// beyond, budgets below, at and above the motif's length, windows past 64
// bases - and records with N runs, lower case and planted near-sites, the
// sites of a whole record, of the record cut into pieces and of the record
// cut into chunks are the model's, byte for byte and in order. The variant
// count is checked against the variants the model's sites show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "motif/degenerate.h"
#include "motif/motif.h"
#include "scan/degenerate/degenerate.h"
#include "tests/chunked.h"
#include "tests/models/code_model.h"
#include "tests/diff/random_draws.h"

namespace {

std::string show(const std::vector<LabelledHit>& hits, std::size_t i) {
  if (i >= hits.size()) return "(none)";
  const LabelledHit& h = hits[i];
  std::ostringstream out;
  out << h.offset << " " << h.id << " " << h.window << " len " << h.length << " edits " << h.edits
      << " motif " << h.motif << (h.rc ? " rc" : "");
  return out.str();
}

bool same(const LabelledHit& a, const LabelledHit& b) {
  return a.offset == b.offset && a.length == b.length && a.motif == b.motif && a.edits == b.edits &&
         a.rc == b.rc && a.id == b.id && a.window == b.window;
}

std::string first_difference(const std::vector<LabelledHit>& got,
                             const std::vector<LabelledHit>& want) {
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && same(got[i], want[i])) ++i;
  if (i == got.size() && i == want.size()) return "";
  std::ostringstream out;
  out << got.size() << " sites, want " << want.size() << "; first difference at " << i
      << ":\n got:  " << show(got, i) << "\n want: " << show(want, i);
  return out.str();
}

CodeRules rules_of(const code_model::Query& q) {
  CodeRules rules;
  rules.pam = q.pam;
  rules.pam5 = q.pam5;
  rules.seeded = q.seeded;
  rules.seed_length = q.seed_length;
  rules.seed_limit = q.seed_limit;
  return rules;
}

CodeSearch build(const code_model::Query& q) {
  return build_code_search(q.names, q.motifs, q.budget, q.rc, rules_of(q));
}

std::size_t windowed(const std::vector<LabelledHit>& hits) {
  return static_cast<std::size_t>(
      std::count_if(hits.begin(), hits.end(), [](const LabelledHit& h) { return h.length > 0; }));
}

// One find over the whole record; it reports no window twice.
std::vector<LabelledHit> whole(const CodeSearch& search, const std::string& seq) {
  std::vector<LabelledHit> hits;
  if (!seq.empty()) search.find(seq, 0, hits);
  const std::size_t found = windowed(hits);
  order_record(search, static_cast<std::int64_t>(seq.size()), hits);
  EXPECT_EQ(found, windowed(hits)) << "a window reported twice";
  return hits;
}

std::vector<LabelledHit> in_pieces(const CodeSearch& search, const std::string& seq,
                                   const std::vector<std::size_t>& cuts) {
  CodeRecordScan scan;
  begin_record(scan);
  std::size_t at = 0;
  for (const std::size_t cut : cuts) {
    scan_piece(search, scan, std::string_view(seq).substr(at, cut - at));
    at = cut;
  }
  scan_piece(search, scan, std::string_view(seq).substr(at));
  std::vector<LabelledHit> sites;
  end_record(search, scan, sites);
  return sites;
}

std::vector<LabelledHit> in_chunks(const CodeSearch& search, const std::string& seq,
                                   const std::vector<std::size_t>& cuts) {
  std::vector<LabelledHit> hits;
  scan_in_chunks(search, seq, cuts, hits);
  order_record(search, static_cast<std::int64_t>(seq.size()), hits);
  return hits;
}

struct Generator : RandomDraws {
  using RandomDraws::RandomDraws;

  char code() { return "ACGTRYSWKMBDHVNacgtryswkmbdhvnUu"[below(32)]; }
  // Mostly bases, so that sites are not everywhere.
  std::string codes(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += chance(0.6) ? base() : code();
    return s;
  }

  code_model::Query query() {
    code_model::Query q;
    const std::size_t motifs = chance(0.2) ? 10 + below(60) : 1 + below(5);
    const bool long_ones = chance(0.1);
    for (std::size_t m = 0; m < motifs; ++m) {
      // Short names of bytes before and after the comma, so that ids order
      // unlike names ("a!," before "a,", while "a" comes before "a!").
      std::string name = "a";
      for (std::size_t k = below(4); k > 0; --k) name += "!+a0"[below(4)];
      // '#' is drawn nowhere else.
      if (std::find(q.names.begin(), q.names.end(), name) != q.names.end())
        name += "#" + std::to_string(m);
      q.names.push_back(name);
      const std::size_t length = long_ones ? 60 + below(20) : chance(0.05) ? 0 : 1 + below(14);
      q.motifs.push_back(codes(length));
    }
    switch (below(4)) {
      case 0:
        break;
      case 1:
        q.pam = codes(1 + below(4));
        break;
      case 2:
        q.pam = codes(1 + below(4));
        q.pam5 = true;
        break;
      default:  // longer than most motifs
        q.pam = codes(8 + below(8));
        q.pam5 = chance(0.5);
    }
    q.budget = static_cast<int>(below(8)) - 1;
    q.rc = chance(0.6);
    if (!q.pam.empty() && chance(0.6)) {
      q.seeded = true;
      switch (below(4)) {
        case 0:
          q.seed_length = 0;
          break;
        case 1:
          q.seed_length = 14;  // at least the whole motif
          break;
        case 2:
          q.seed_length = 1000;
          break;
        default:
          q.seed_length = 1 + below(8);
      }
      q.seed_limit = below(3);
    }
    return q;
  }

  // A base sequence the pattern stands for, with a few bases changed.
  std::string near_site(const std::string& pattern) {
    std::string s;
    for (const char c : code_model::plain_codes(pattern)) {
      const std::string bases = code_model::bases_of(c);
      s += bases.empty() || chance(0.15) ? base() : bases[below(bases.size())];
    }
    return s;
  }

  std::string record(const code_model::Query& q, std::size_t length, bool lower) {
    std::string seq;
    while (seq.size() < length) {
      const std::size_t pick = below(10);
      if (pick == 0) {
        seq.append(1 + below(6), 'N');
      } else if (pick < 4 && !q.motifs.empty()) {
        const std::string& motif = q.motifs[below(q.motifs.size())];
        std::string site = near_site(q.pam5 ? q.pam + motif : motif + q.pam);
        if (chance(0.4)) site = reverseComplement(site);
        seq += site;
      } else {
        for (std::size_t i = below(12); i > 0; --i) seq += base();
      }
    }
    if (lower)
      for (char& c : seq)
        if (chance(0.1)) c = static_cast<char>(c - 'A' + 'a');
    return seq;
  }

  std::vector<std::size_t> cuts(std::size_t length) {
    std::vector<std::size_t> c;
    if (length == 0) return c;
    const std::size_t step = 1 + below(chance(0.3) ? 3 : 40);
    for (std::size_t at = step; at < length; at += 1 + below(2 * step)) c.push_back(at);
    return c;
  }
};

std::string describe(const code_model::Query& q) {
  std::ostringstream out;
  out << "budget " << q.budget << (q.rc ? " rc" : " norc") << " pam '" << q.pam << "'"
      << (q.pam5 ? " 5'" : " 3'");
  if (q.seeded) out << " seed " << q.seed_length << ":" << q.seed_limit;
  out << " motifs";
  for (const std::string& m : q.motifs) out << " '" << m << "'";
  return out.str();
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

TEST(CodeSearchDiff, WholeRecordsPiecesAndChunksAreTheModels) {
  Generator g(20261225);
  for (int round = 0; round < 1500; ++round) {
    const code_model::Query q = g.query();
    const CodeSearch search = build(q);
    const bool lower = g.chance(0.3);
    std::string seq = g.record(q, g.below(400), lower);
    // With -i the record reaches the search upper-cased.
    if (lower && g.chance(0.5)) seq = upper(seq);
    const std::vector<LabelledHit> want = code_model::sites(q, seq);
    SCOPED_TRACE(describe(q) + "\nrecord " + seq);
    ASSERT_EQ(first_difference(whole(search, seq), want), "");
    const std::vector<std::size_t> cuts = g.cuts(seq.size());
    ASSERT_EQ(first_difference(in_pieces(search, seq, cuts), want), "") << "pieces";
    ASSERT_EQ(first_difference(in_chunks(search, seq, cuts), want), "") << "chunks";
  }
}

// Many guides on one record: the piece tables hold many motifs per key.
TEST(CodeSearchDiff, ManyGuidesWithAPam) {
  Generator g(7);
  for (int round = 0; round < 20; ++round) {
    code_model::Query q;
    for (int m = 0; m < 120; ++m) {
      q.names.push_back("g" + std::to_string(m));
      std::string guide;
      for (int i = 0; i < 20; ++i) guide += g.base();
      q.motifs.push_back(guide);
    }
    q.pam = round % 3 == 0 ? "NRG" : "NGG";
    q.pam5 = round % 4 == 1;
    if (q.pam5) q.pam = "TTTV";
    q.budget = static_cast<int>(round % 6);
    q.rc = true;
    q.seeded = round % 2 == 1;
    q.seed_length = 8;
    q.seed_limit = 1;
    const CodeSearch search = build(q);
    const std::string seq = g.record(q, 1500, false);
    SCOPED_TRACE(describe(q).substr(0, 80));
    ASSERT_EQ(first_difference(whole(search, seq), code_model::sites(q, seq)), "");
  }
}

// Windows of up to 10 bases go by table (here up to 9, quick to build): the same sites as the piece walk
// (the tables dropped) and the model, for short motifs with every code,
// PAMs at either end, seeds, both strands and budgets up to the length; many
// motifs make the tables' lists long. The tables must be in use.
TEST(CodeSearchDiff, WindowTablesAreThePieceWalks) {
  Generator g(20270104);
  int tabled = 0;
  for (int round = 0; round < 300; ++round) {
    code_model::Query q;
    // Many motifs are short ones, so that their tables are quick to build.
    const bool many = g.chance(0.1);
    const std::size_t motifs = many ? 20 + g.below(20) : 1 + g.below(3);
    const std::size_t pam = g.chance(0.5) ? 1 + g.below(3) : 0;
    const std::size_t length = 1 + g.below((many ? 7 : 9) - pam);
    for (std::size_t m = 0; m < motifs; ++m) {
      q.names.push_back("m" + std::to_string(m));
      q.motifs.push_back(g.codes(g.chance(0.8) ? length : 1 + g.below((many ? 7 : 9) - pam)));
    }
    q.pam = g.codes(pam);
    q.pam5 = g.chance(0.5);
    q.budget = static_cast<int>(g.below(5)) - 1;
    q.rc = g.chance(0.7);
    if (pam > 0 && g.chance(0.5)) {
      q.seeded = true;
      q.seed_length = g.below(6);
      q.seed_limit = g.below(2);
    }
    const CodeSearch search = build(q);
    CodeSearch walk = search;
    drop_window_tables(walk);
    for (const CodeGroup& group : search.groups) tabled += group.table_any.empty() ? 0 : 1;
    const std::string seq = g.record(q, g.below(400), g.chance(0.3));
    SCOPED_TRACE(describe(q) + "\nrecord " + seq);
    const std::vector<LabelledHit> want = whole(walk, seq);
    ASSERT_EQ(first_difference(whole(search, seq), want), "");
    ASSERT_EQ(first_difference(want, code_model::sites(q, seq)), "") << "the walk against the model";
    const std::vector<std::size_t> cuts = g.cuts(seq.size());
    ASSERT_EQ(first_difference(in_pieces(search, seq, cuts), want), "") << "pieces";
    ASSERT_EQ(first_difference(in_chunks(search, seq, cuts), want), "") << "chunks";
  }
  EXPECT_GT(tabled, 200);
}

// A keyed search's keys, sorted, give the labelled sites' lines in their
// order: offset, id, window and edits, whole and in pieces and chunks.
std::vector<std::string> key_lines(const CodeSearch& search, std::vector<SiteKey> keys) {
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> lines;
  for (const SiteKey& key : keys) {
    std::string line = std::to_string(CodeSearch::key_offset(key));
    append_key_line(search, key, line);
    line += std::to_string(search.key_motif(key)) + (CodeSearch::key_rc(key) ? " rc " : " + ") +
            std::to_string(key_edits(search, key));
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> hit_lines(const std::vector<LabelledHit>& hits) {
  std::vector<std::string> lines;
  for (const LabelledHit& h : hits)
    lines.push_back(std::to_string(h.offset) + "\t" + h.id + "\t" + h.window + "\n" +
                    std::to_string(h.motif) + (h.rc ? " rc " : " + ") + std::to_string(h.edits));
  return lines;
}

TEST(CodeSearchDiff, KeysMakeTheLabelledSitesLines) {
  Generator g(31);
  int keyed = 0;
  for (int round = 0; round < 300; ++round) {
    code_model::Query q;
    const std::size_t pam = g.chance(0.5) ? 1 + g.below(3) : 0;
    // Many motifs are short ones, so that their tables are quick to build.
    const bool many = g.chance(0.2);
    for (std::size_t m = many ? 10 + g.below(20) : 1 + g.below(3); m > 0; --m) {
      std::string name = "a";
      for (std::size_t k = g.below(4); k > 0; --k) name += "!+a0"[g.below(4)];
      name += "#" + std::to_string(m);
      q.names.push_back(name);
      q.motifs.push_back(g.codes(1 + g.below((many ? 7 : 9) - pam)));
    }
    q.pam = g.codes(pam);
    q.pam5 = g.chance(0.5);
    q.budget = static_cast<int>(g.below(5)) - 1;
    q.rc = g.chance(0.7);
    if (pam > 0 && g.chance(0.5)) {
      q.seeded = true;
      q.seed_length = g.below(6);
      q.seed_limit = g.below(2);
    }
    const CodeSearch search = build(q);
    if (!search.keyed) continue;
    ++keyed;
    const std::string seq = g.record(q, g.below(500), g.chance(0.3));
    SCOPED_TRACE(describe(q) + "\nrecord " + seq);
    const std::vector<std::string> want = hit_lines(whole(search, seq));
    std::vector<SiteKey> keys;
    search.find(seq, 0, keys);
    ASSERT_EQ(key_lines(search, keys), want);
    const std::vector<std::size_t> cuts = g.cuts(seq.size());
    PieceScan<SiteKey> pieces;
    begin_pieces(pieces);
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
      scan_piece_with(search, pieces, std::string_view(seq).substr(at, cut - at));
      at = cut;
    }
    scan_piece_with(search, pieces, std::string_view(seq).substr(at));
    ASSERT_EQ(key_lines(search, pieces.hits), want) << "pieces";
    keys.clear();
    scan_in_chunks(search, seq, cuts, keys);
    ASSERT_EQ(key_lines(search, keys), want) << "chunks";
  }
  EXPECT_GT(keyed, 150);
}

TEST(CodeSearchDiff, VariantCountIsTheModelsDistinctVariants) {
  Generator g(99);
  for (int round = 0; round < 400; ++round) {
    code_model::Query q;
    q.names = {"m"};
    q.motifs = {g.codes(g.below(6))};
    if (g.chance(0.5)) {
      q.pam = g.codes(1 + g.below(2));
      q.pam5 = g.chance(0.5);
      if (g.chance(0.6)) {
        q.seeded = true;
        q.seed_length = g.below(7);
        q.seed_limit = g.below(3);
      }
    }
    q.budget = static_cast<int>(g.below(8)) - 1;
    SCOPED_TRACE(describe(q));
    EXPECT_EQ(code_variant_count(code_model::plain_codes(q.motifs[0]), q.budget, rules_of(q),
                                 ~std::uint64_t{0}),
              code_model::variant_count(q, 0));
  }
}

// For motifs of A, C, G and T without a PAM the count is the variant table's.
TEST(CodeSearchDiff, VariantCountOfBasesIsTheTables) {
  Generator g(5);
  for (int round = 0; round < 300; ++round) {
    MotifTable motifs;
    for (std::size_t m = g.below(4); m > 0; --m) {
      std::string seq;
      for (std::size_t i = g.below(30); i > 0; --i) seq += g.base();
      motifs["m" + std::to_string(m)] = seq;
    }
    const int budget = static_cast<int>(g.below(9)) - 2;
    const bool rc = g.chance(0.5);
    std::uint64_t want = 0;
    for (const auto& entry : motifs)
      want += neighbourhood_size(entry.second, budget, ~std::uint64_t{0}) * (rc ? 2 : 1);
    EXPECT_EQ(code_table_size(motifs, budget, rc, CodeRules{}, ~std::uint64_t{0}), want);
  }
}

}  // namespace
