// scan/seed/seed.h - the sites of the variant table, found from the motifs
// themselves, without building the table.
//
// A window w of a motif's length is a site of the forward entry
// "name,w<label>" exactly when it differs from the motif in at most e
// positions (e = min(budget, length); 1 for a negative budget; 0 for budget
// 0) and every differing position holds A, C, G or T in w. The label names
// the differing positions in ascending order, each as ",<motif byte><1-based
// position><window byte>". With rc, v = reverseComplement(w) is checked the
// same way and gives the entry "name,v<label>,rc" (variant w). These are the
// entries ExpandMotifs builds when ids cannot coincide, which is the case
// unless one motif name is another's followed by a comma (see table_free).
//
// Candidate windows come from pigeonhole seeds: of e + 1 disjoint pieces of a
// motif, one occurs exactly in every site. Pieces of A, C, G and T are looked
// up by their 2-bit code (scan/codes.h) in a direct table, pieces with other
// bytes by the byte automaton; each candidate is verified on packed 2-bit
// codes (up to 32 bases) or byte by byte. Nothing here grows with the number of variants.
//
// In parts: seed_plan.cpp builds a MotifSearch (a builder per strategy),
// seed_scan.cpp finds the sites, seed_order.cpp orders them and makes their
// entries' text; scan/seed/seed_parts.h is what they share.
//
// The strategies find_sites runs, each with the bench
// rows (bench/run.sh, bench/threads.py) whose plan takes it:
//   1. window table, the packed engine's sampled filter over its bits
//      (scan_windows_sampled): motifs.fa at budgets 1 and 2, on the
//      promoters and the genome;
//   2. window table tested at every offset, runs of bases counted
//      (scan_windows<true>): motifs.fa at budget 5 on the genome, where it
//      takes 14% less time than the sampled filter (bench/results/
//      2026-12-25-window-strategies.md); tables of more than 2^14 windows;
//   3. window table tested at every offset, other bytes as the stand-in
//      (scan_windows<false>): the same tables, when a base's run is among
//      the windows within the budget;
//   4. sampled seeds, the packed engine over the pieces
//      (scan_seeds_sampled): motifs.fa at budget 0; the 20-base guide at 3,
//      4 and 5; the 312 guides at 1;
//   5. direct seed table (scan_direct): the 50 guides at 3; the 20-base
//      guide at 5;
//   6. byte-automaton seeds: no row (motifs with bytes other than A, C, G
//      and T, which no other strategy finds);
//   7. every window verified: no row (patterns too short for seeds, which
//      no other strategy finds);
//   8. piece sets (scan_piece_sets, scan/seed/piece_sets.h): many motifs of bases
//      of one length whose single pieces would be dense, cut into more
//      pieces of which several must be exact: the 312 guides at 3, the
//      1,000 20-base guides at 2 to 5 (bench/scale.py).
#ifndef ORTANIK_SCAN_SEED_SEED_H
#define ORTANIK_SCAN_SEED_SEED_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "motif/motif.h"
#include "scan/codes.h"
#include "scan/kernels/kernels.h"
#include "scan/pieces.h"
#include "scan/seed/piece_sets.h"
#include "scan/site_key.h"

// Whether the table-free search gives the built table's output: true unless
// one motif name is another's followed by a comma (comma_pair), the one case
// in which two entries' ids can coincide and their sites interleave.
bool table_free(const MotifTable& motifs);

// The number of entries ExpandMotifs builds when no ids coincide: the sum of
// neighbourhood_size over the motifs, doubled with rc, saturating at `cap`.
std::uint64_t table_size(const MotifTable& motifs, int budget, bool rc, std::uint64_t cap);

// One motif on one strand: the text searched for (the motif, or its reverse
// complement for rc), and what verifying a window against it needs.
struct SearchPattern {
  std::string text;
  std::uint32_t motif = 0;  // index into MotifSearch::names / ::motifs
  bool rc = false;
  std::uint32_t length = 0;
  bool packed = false;       // length <= 32: verified on 2-bit codes
  bool windowed = false;     // found by a WindowTable, which gives each site v's code
  std::uint64_t code = 0;    // text's code (scan/codes.h; other bytes 0)
  std::uint64_t other = 0;   // the low bit of base i set where text[i] is no A, C, G or T
  std::uint32_t step = 0;    // piece k starts at k * step + min(k, longer) and is
  std::uint32_t longer = 0;  //   step bytes long, one more for k < longer (at most 10)
  std::uint32_t seed = 0;    // the shortest piece; 0: every window is verified
};

// Where a seed occurs in the patterns.
struct SeedRef {
  std::uint32_t pattern;
  std::uint32_t piece;  // k (see SearchPattern::step)
};

// The A/C/G/T pieces of one seed length: sparse ones found by the packed
// engine, dense ones by a direct table over their 2-bit codes.
struct SeedGroup {
  std::uint32_t length = 0;            // bases in a piece
  bool sampled = false;                // found by `engine`, else by `present`
  std::vector<PackedGroup> engine;     // one group: the distinct seeds, numbered
  std::vector<std::uint64_t> present;  // direct: bit set over the 4^length codes
  std::vector<std::uint32_t> begin;    // refs of seed number (sampled) or code (direct)
  std::vector<SeedRef> refs;           //   c: refs[begin[c] .. begin[c + 1])
};

// Short motifs of bases: bit c is set when the window with code c is within
// the budget of one of the patterns.
struct WindowTable {
  std::uint32_t length = 0;
  std::vector<std::uint64_t> bits;  // 4^length bits
  std::vector<std::uint32_t> patterns;
  std::uint8_t stand_in = 4;                   // base whose run has no bit, 4: none
  std::array<std::uint8_t, 256> byte_codes{};  // byte -> base code, others the stand-in
  std::vector<PackedGroup> sampled;            // when the bits are few: the packed engine's sampled
                                               // filter over them
};

// Built once per run from the motif table.
struct MotifSearch {
  std::vector<std::string> names;   // motifs in id order (see seed_scan.cpp)
  std::vector<std::string> motifs;  // their sequences
  std::vector<bool> coded;          // motif of A, C, G, T only, up to 32 bases
  bool one_word = false;            // all coded, up to 20 bases: one-word sort keys
  std::size_t longest = 0;          // length of the longest pattern
  int effective = 0;                // e
  std::vector<SearchPattern> patterns;
  std::vector<WindowTable> windows;         // ascending length
  std::vector<SeedGroup> groups;            // ascending length
  ByteAutomaton byte_pieces;                // pieces with bytes other than A, C, G, T
  std::vector<std::uint32_t> byte_begin;    // refs of automaton pattern p:
  std::vector<SeedRef> byte_refs;           //   byte_refs[byte_begin[p] .. byte_begin[p + 1])
  std::vector<std::uint32_t> every_window;  // patterns without seeds
  std::vector<PieceSetGroup> piece_sets;    // many motifs of bases of a length, high budgets
  double dense = 0;                         // proposals per offset from direct tables, at random
};

struct MotifSite {
  std::uint32_t pattern;  // index into MotifSearch::patterns
  std::int64_t offset;    // 0-based start in the record's sequence
  std::uint64_t code;     // v's 2-bit code where the motif is coded;
                          // otherwise, from end_record, v's place in MotifRecordScan::texts
};

// A site with what orders it (see search_record): v's code, or v's place in
// the texts; the strand (rc in the top bit), then the offset; the motif.
struct MotifKey {
  std::uint64_t v;
  std::uint64_t place;
  std::uint32_t motif;
  std::uint32_t pattern;
};

// With all motifs coded and at most 20 bases long (MotifSearch::one_word),
// v's code (40 bits), the motif's number (23 bits) and the strand fit one
// word: the site's key, (v | motif << kOneWordShift) << 1 | rc, which orders
// the sites as search_record does.
constexpr unsigned kOneWordShift = 40;

inline std::uint64_t key_word(const MotifKey& key) {
  return (key.v | std::uint64_t{key.motif} << kOneWordShift) << 1 | key.place >> 63;
}

// The record offset at which the site of a key starts.
inline std::uint64_t key_start(const MotifKey& key) {
  return key.place & ~(std::uint64_t{1} << 63);
}

// A one-word search's site as a SiteKey: its key word, then its record
// offset (`base` added to the piece scan's); and back: the site's motif, its
// strand (1: reverse) and v's code, given its pattern's length.
inline SiteKey site_key(const MotifKey& key, std::int64_t base) {
  return {key_word(key), key_start(key) + static_cast<std::uint64_t>(base)};
}
inline std::uint32_t key_motif(const SiteKey& key) {
  return static_cast<std::uint32_t>(key.high >> 1 >> kOneWordShift);
}
inline std::uint32_t key_strand(const SiteKey& key) {
  return static_cast<std::uint32_t>(key.high & 1);
}
inline std::uint64_t key_code(const SiteKey& key, std::uint32_t length) {
  return key.high >> 1 & length_mask(length);
}

// A record searched piece by piece (see scan/pieces.h): begin_record, then
// scan_piece for each piece in order, then end_record, which replaces
// `sites` with what search_record gives for the pieces joined; append_entry
// then takes the scan in place of the sequence. The record is never held:
// memory is the carry-over, the sites and, for motifs with bytes other than
// A, C, G and T, each site's v.
struct MotifRecordScan {
  PieceScan<MotifKey> pieces;
  std::string texts;  // v of the sites of motifs that are not coded
};

// Which motifs of bases go to piece sets (scan/seed/piece_sets.h) rather than to
// single-piece seeds: those of the lengths where choose_pieces finds that
// they pay (kChoosePieces), none (kNoPieceSets), or, for tests, every one
// with a budget below its length that no window table takes, cut into
// e + 1 + k pieces (k >= 0, at most the length).
constexpr int kChoosePieces = -1;
constexpr int kNoPieceSets = -2;

// For motifs whose ids cannot coincide (table_free); the table may be empty.
MotifSearch build_motif_search(const MotifTable& motifs, int budget, bool rc,
                               int extra_pieces = kChoosePieces);

// What build_motif_search(motifs, budget, rc) holds, in bytes, from the
// motifs' count, names and lengths alone, before anything is built: per
// motif and strand its patterns, seed refs and piece-set members, which
// grow with the length and the budget, plus the tables over 4^k keys that
// do not grow with the motifs. An over-estimate, measured on this build:
// 2 M random 20-base motifs at budget 2 hold 1.37 GB at their peak, and
// the estimate is 1.7 GB.
std::uint64_t estimate_motif_search_bytes(const MotifTable& motifs, int budget, bool rc);

// Replaces `sites` with every site in `seq`, ordered as the built table's
// scan orders them: by variant id (byte order), then by offset.
void search_record(const MotifSearch& search, std::string_view seq, std::vector<MotifSite>& sites);

// Appends the site's variant id, a tab and its variant (the window's bytes).
void append_entry(const MotifSearch& search, std::string_view seq, const MotifSite& site,
                  std::string& out);

void begin_record(MotifRecordScan& scan);
void scan_piece(const MotifSearch& search, MotifRecordScan& scan, std::string_view piece);
void end_record(const MotifSearch& search, MotifRecordScan& scan, std::vector<MotifSite>& sites);
void append_entry(const MotifSearch& search, const MotifRecordScan& scan, const MotifSite& site,
                  std::string& out);

#endif
