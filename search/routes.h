// search/routes.h - the engines as the record driver takes them (the route
// contract of search/driver.h). Each hands the driver its sites in one form,
// which the driver holds within a bound (search/spill.h): 16-byte keys where
// the route's keyed() is true (the built table; the table-free search of
// motifs of bases up to 20 long), else labelled sites, which carry their id
// and window. Of a site in its form a route makes the line tail
// "\t<variant-id>\t<variant>\n" and says its motif, strand and edit count
// (search/profile.h); the form's order is the sites' order in a record.
#ifndef ORTANIK_SEARCH_ROUTES_H
#define ORTANIK_SEARCH_ROUTES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scan/codes.h"
#include "scan/degenerate/degenerate.h"
#include "scan/gapped/gapped.h"
#include "scan/labelled.h"
#include "scan/pieces.h"
#include "scan/seed/seed.h"
#include "scan/table/table.h"
#include "search/profile.h"
#include "search/spill.h"

// The labelled form, as every route that gives it has it: the sites moved
// out of the pieces as they are found, a record of no byte given its one
// offset at its end, the line tail and facts that a site carries.
namespace labelled_form {

inline void take(PieceScan<LabelledHit>& pieces, std::vector<LabelledHit>& hits) {
  for (LabelledHit& hit : pieces.hits) hits.push_back(std::move(hit));
  pieces.hits.clear();
}
template <typename Engine>
void end(const Engine& search, std::int64_t length, std::vector<LabelledHit>& hits) {
  if (length == 0 && hits.empty()) search.find(std::string_view(), 0, hits);
}
inline void tail(const LabelledHit& hit, std::string& line) {
  line.append("\t").append(hit.id).append("\t").append(hit.window).append("\n");
}
// The engines number their motifs in the motif table's order.
inline SiteFacts facts(const LabelledHit& hit) { return {hit.motif, hit.rc, hit.edits}; }

}  // namespace labelled_form

// A record of the built table's scan; as keys, also the offset up to which
// the empty pattern's sites are made (it has one at every offset).
struct TablePieces {
  RecordScan scan;
  std::int64_t empty_to = 0;
};

// The built variant table, scanned entry by entry (scan/table/table.h).
struct TableRoute {
  ScanIndex index;
  // Everything of a line after its offset depends on the entry alone, so it
  // is made once per run; per site only the offset is formatted.
  std::vector<std::string> tails;
  // The facts of each entry's sites; empty unless asked for (their origins
  // cost a second map of the ids while the table is built).
  std::vector<SiteFacts> facts_of;

  using Pieces = TablePieces;

  std::size_t longest() const { return index.longest; }
  void begin(Pieces& pieces) const {
    begin_record(pieces.scan);
    pieces.empty_to = 0;
  }
  void piece(Pieces& pieces, std::string_view text) const { scan_piece(index, pieces.scan, text); }

  // Keys: the entry, then the offset; the empty pattern's entries get one
  // at every offset of the pieces taken, and end_keys the record's last.
  bool keyed() const { return true; }
  void take(Pieces& pieces, std::vector<SiteKey>& keys) const;
  void chunk_keys(std::string_view text, std::int64_t base, std::size_t overlap,
                  std::vector<SiteKey>& keys) const;
  void end_keys(std::int64_t length, std::vector<SiteKey>& keys) const {
    empty_keys(length, length + 1, keys);
  }
  std::int64_t offset(const SiteKey& key) const { return static_cast<std::int64_t>(key.low); }
  void tail(const SiteKey& key, std::string& line) const { line.append(tails[key.high]); }
  SiteFacts facts(const SiteKey& key) const { return facts_of[key.high]; }

 private:
  // The empty pattern's keys at offsets [from, to).
  void empty_keys(std::int64_t from, std::int64_t to, std::vector<SiteKey>& keys) const;
  void hit_keys(std::vector<::Hit>& hits, std::vector<SiteKey>& keys) const;
};

// The route of a built table; with `origins` (the table's, from
// ExpandMotifs) its sites' facts too.
TableRoute make_table_route(const VariantTable& variants, const VariantOrigins* origins = nullptr);

// The table-free search (scan/seed/seed.h).
struct MotifRoute {
  MotifSearch search;
  // Per motif of the search (id order): its place in the motif table's
  // order, and its code where it is coded (scan/codes.h).
  std::vector<std::uint32_t> table_motif;
  std::vector<std::uint64_t> motif_codes;

  using Pieces = MotifRecordScan;

  std::size_t longest() const;
  void begin(Pieces& pieces) const { begin_record(pieces); }
  void piece(Pieces& pieces, std::string_view text) const { scan_piece(search, pieces, text); }
  // Keys, where every motif is coded and at most 20 bases long: motif, v's
  // code and strand in one word (the order of search_record), then the
  // offset. An empty motif's sites come from the pieces at their offsets,
  // the record's last from end_keys.
  std::vector<std::uint32_t> strand_patterns;  // pattern of motif m on strand s: [2 * m + s]
  std::vector<std::uint32_t> empty_patterns;   // the patterns of length 0
  bool keyed() const { return search.one_word; }
  void take(Pieces& pieces, std::vector<SiteKey>& keys) const;
  void chunk_keys(std::string_view text, std::int64_t base, std::size_t overlap,
                  std::vector<SiteKey>& keys) const;
  void end_keys(std::int64_t length, std::vector<SiteKey>& keys) const;
  std::int64_t offset(const SiteKey& key) const { return static_cast<std::int64_t>(key.low); }
  void tail(const SiteKey& key, std::string& line) const;
  SiteFacts facts(const SiteKey& key) const;
  // Labelled sites otherwise: each with its id and variant, made as it is
  // found (the id order is search_record's).
  void take(Pieces& pieces, std::vector<LabelledHit>& hits) const;
  void chunk_keys(std::string_view text, std::int64_t base, std::size_t overlap,
                  std::vector<LabelledHit>& hits) const;
  void end_keys(std::int64_t length, std::vector<LabelledHit>& hits) const;
  std::int64_t offset(const LabelledHit& hit) const { return hit.offset; }
  void tail(const LabelledHit& hit, std::string& line) const { labelled_form::tail(hit, line); }
  SiteFacts facts(const LabelledHit& hit) const { return labelled_form::facts(hit); }

 private:
  // The edits are the positions where v differs from the motif, as its label
  // names them: from v's code where the motif is coded, else from its bytes.
  SiteFacts facts(const Pieces& pieces, const MotifSite& site) const {
    const SearchPattern& p = search.patterns[site.pattern];
    if (search.coded[p.motif]) return coded_facts(p, site.code);
    return {table_motif[p.motif], p.rc,
            differences(pieces.texts.data() + site.code, search.motifs[p.motif].data(), p.length)};
  }
  // The labelled site of a hit of `pieces`, its offset moved by `base`;
  // `entry` is scratch.
  LabelledHit label(const Pieces& pieces, const MotifKey& key, std::int64_t base,
                    std::string& entry) const;
  SiteFacts coded_facts(const SearchPattern& p, std::uint64_t v) const {
    const std::uint64_t x = v ^ motif_codes[p.motif];
    return {table_motif[p.motif], p.rc,
            static_cast<std::uint32_t>(__builtin_popcountll((x | x >> 1) & kLowBits))};
  }
  static std::uint32_t differences(const char* a, const char* b, std::size_t length) {
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < length; ++i) n += a[i] != b[i];
    return n;
  }
};

MotifRoute make_motif_route(const MotifTable& motifs, int budget, bool rc);

// The engines whose sites carry their own variant id and window
// (scan/labelled.h), labelled as they are found; the driver puts them in
// the record's order (labelled_before) and gives a site found twice (an
// empty motif's at the end of one piece and the start of the next) once.
template <typename Engine>
struct LabelledRoute {
  Engine search;

  using Pieces = PieceScan<LabelledHit>;

  std::size_t longest() const { return search.longest(); }
  void begin(Pieces& pieces) const { begin_pieces(pieces); }
  void piece(Pieces& pieces, std::string_view text) const { scan_piece_with(search, pieces, text); }

  void take(Pieces& pieces, std::vector<LabelledHit>& hits) const {
    labelled_form::take(pieces, hits);
  }
  void chunk_keys(std::string_view text, std::int64_t base, std::size_t overlap,
                  std::vector<LabelledHit>& hits) const {
    scan_chunk_with(search, text, base, overlap, hits);
  }
  void end_keys(std::int64_t length, std::vector<LabelledHit>& hits) const {
    labelled_form::end(search, length, hits);
  }
  std::int64_t offset(const LabelledHit& hit) const { return hit.offset; }
  void tail(const LabelledHit& hit, std::string& line) const { labelled_form::tail(hit, line); }
  SiteFacts facts(const LabelledHit& hit) const { return labelled_form::facts(hit); }
};

// The code search (scan/degenerate/degenerate.h), under -d: keys where the
// search is keyed (every window by table), each site's id and window made
// as its line is written; labelled sites otherwise, as LabelledRoute has
// them.
struct CodeRoute {
  CodeSearch search;

  struct Pieces {
    PieceScan<LabelledHit> labelled;
    PieceScan<SiteKey> keys;
  };

  std::size_t longest() const { return search.longest(); }
  void begin(Pieces& pieces) const {
    begin_pieces(pieces.labelled);
    begin_pieces(pieces.keys);
  }
  void piece(Pieces& pieces, std::string_view text) const {
    if (search.keyed)
      scan_piece_with(search, pieces.keys, text);
    else
      scan_piece_with(search, pieces.labelled, text);
  }
  bool keyed() const { return search.keyed; }
  // A keyed search has no empty motif: a record ends with no site of its own.
  void take(Pieces& pieces, std::vector<SiteKey>& keys) const {
    keys.insert(keys.end(), pieces.keys.hits.begin(), pieces.keys.hits.end());
    pieces.keys.hits.clear();
  }
  void chunk_keys(std::string_view text, std::int64_t base, std::size_t overlap,
                  std::vector<SiteKey>& keys) const {
    scan_chunk_with(search, text, base, overlap, keys);
  }
  void end_keys(std::int64_t, std::vector<SiteKey>&) const {}
  std::int64_t offset(const SiteKey& key) const { return CodeSearch::key_offset(key); }
  void tail(const SiteKey& key, std::string& line) const { append_key_line(search, key, line); }
  SiteFacts facts(const SiteKey& key) const {
    return {search.key_motif(key), CodeSearch::key_rc(key), key_edits(search, key)};
  }

  void take(Pieces& pieces, std::vector<LabelledHit>& hits) const {
    labelled_form::take(pieces.labelled, hits);
  }
  void chunk_keys(std::string_view text, std::int64_t base, std::size_t overlap,
                  std::vector<LabelledHit>& hits) const {
    scan_chunk_with(search, text, base, overlap, hits);
  }
  void end_keys(std::int64_t length, std::vector<LabelledHit>& hits) const {
    labelled_form::end(search, length, hits);
  }
  std::int64_t offset(const LabelledHit& hit) const { return hit.offset; }
  void tail(const LabelledHit& hit, std::string& line) const { labelled_form::tail(hit, line); }
  SiteFacts facts(const LabelledHit& hit) const { return labelled_form::facts(hit); }
};

// Sites with gaps (scan/gapped/gapped.h), with the empty motifs it leaves
// out: an empty motif has no edit to make (its budget is 0), so its sites are
// those of the substitution search, one at every offset, the end of a record
// included, with the id "name," (",,rc" on the reverse strand).
struct GappedSites {
  GappedSearch gapped;
  std::vector<std::string> names;    // per motif, in the motif table's order
  std::vector<std::uint32_t> empty;  // the motifs whose pattern is empty
  bool rc = false;

  // The scan/pieces.h contract.
  std::size_t longest() const { return gapped.longest(); }
  void find(std::string_view text, std::int64_t base, std::vector<LabelledHit>& hits) const;
  std::int64_t hit_start(const LabelledHit& hit) const { return hit.offset; }
  std::int64_t hit_end(const LabelledHit& hit) const {
    return hit.offset + static_cast<std::int64_t>(hit.length);
  }
};

using GappedRoute = LabelledRoute<GappedSites>;

#endif
