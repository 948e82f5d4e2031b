// scan/degenerate/degenerate.h - sites of motifs written in IUPAC codes, with an
// optional PAM that must match and a seed region with its own limit.
//
// Let P be a motif joined with the PAM (at its 3' end, or its 5' end with
// pam5), L the motif's length and e = code_budget(budget, L). A window w of
// |P| bytes is a forward site when every byte is A, C, G or T, every PAM
// position holds a base of its code's set, at most e motif positions hold a
// base outside their code's set (the mismatches) and, with a seed, at most
// seed_limit of them lie in the seed. With rc, w is a reverse site when its
// reverse complement is a forward site. A site's variant id is
// "name,v<label>" (",rc" appended on the reverse strand): v is P with each
// mismatch replaced by the base found there (in the reverse complement on
// the reverse strand), and the label is one ",<code><position><base>" group
// per mismatch, ascending, positions 1-based over P. An empty P (the empty
// motif without a PAM) is a site at every offset, end of record included.
//
// Windows are found on bit-planes of the text, one bit per byte for each of
// the 2-bit code's two bits and one for "not A, C, G or T". The PAM and the
// bytes that are no base are tested 64 windows at a time; each window left is
// looked up in position-specific tables of e + 1 disjoint motif pieces (of
// those, one matches exactly in every site), and every motif found there is
// verified on its patterns' base-set planes. Nothing here grows with the
// number of variants.
//
// The search follows scan/pieces.h: a record scanned in pieces or in chunks
// gives the sites of the whole record.
#ifndef ORTANIK_SCAN_DEGENERATE_DEGENERATE_H
#define ORTANIK_SCAN_DEGENERATE_DEGENERATE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "motif/degenerate.h"
#include "scan/labelled.h"
#include "scan/pieces.h"
#include "scan/site_key.h"

// One motif on one strand, as a window of its group is checked against it:
// word t of plane b has bit j set when base b (the 2-bit code of
// scan/codes.h) is in the set of window position 64t + j.
struct CodePattern {
  std::uint32_t motif = 0;
  std::vector<std::uint64_t> planes;   // 4 * words: plane b at [b * words, (b + 1) * words)
  std::vector<std::uint64_t> counted;  // motif positions, where mismatches count
  std::vector<std::uint64_t> seed;     // seed positions (none without a seed)
};

// The windows of one strand of a group and what finds their candidates.
struct CodeStrand {
  bool rc = false;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> pam;  // window position, base set
  std::vector<CodePattern> patterns;
  // One-word windows: per pattern its four planes, counted, seed and two
  // unused words, 8 in all.
  std::vector<std::uint64_t> one_word;
  // One-word windows: refs[r]'s 8 words, with its pattern index in word 6.
  std::vector<std::uint64_t> ref_words;
  std::uint32_t key_length = 0;          // bases of a piece used as its key
  std::vector<std::uint32_t> key_start;  // window position of piece k's key
  std::vector<std::uint64_t> key_masks;  // piece k's key positions, `words` per piece
  std::vector<std::uint32_t> begin;      // piece k, key c: refs[begin[k * 4^kl + c] ..
  std::vector<std::uint32_t> refs;       //   begin[k * 4^kl + c + 1]), pattern indices
  std::vector<std::uint32_t> always;     // patterns verified in every window
  // Short windows by table (see build_window_tables): the window of code c
  // (scan/codes.h order) is a site of the patterns at
  // table_refs[table_begin[c] .. table_begin[c + 1]). Empty when the pieces
  // above are used instead.
  std::vector<std::uint32_t> table_begin;
  std::vector<std::uint32_t> table_refs;
  // With CodeSearch::keyed: table_refs[r]'s site key's high word.
  std::vector<std::uint64_t> table_high;
};

// The motifs whose windows (P) have one length.
struct CodeGroup {
  std::uint32_t length = 0;         // |P|
  std::uint32_t words = 0;          // 64-bit words of a window
  std::uint32_t budget = 0;         // e
  std::vector<CodeStrand> strands;  // forward, then reverse with rc
  // With window tables on every strand: bit c is set when the window of
  // code c is a site on some strand. Empty without tables.
  std::vector<std::uint64_t> table_any;
};

struct CodeSearch {
  std::vector<std::string> names;     // in the order given
  std::vector<std::string> patterns;  // P of each motif, upper case, U read as T
  bool rc = false;
  CodeRules rules;
  std::vector<std::uint32_t> empty;  // motifs whose P is empty
  std::vector<CodeGroup> groups;     // ascending length
  std::size_t longest_window = 0;
  std::vector<std::uint32_t> id_rank;  // per motif: its place in the order of ids
  std::vector<std::uint32_t> by_rank;  // per place in the order of ids: the motif

  // Sites as keys: where every group goes by window table and no motif is
  // empty (build_window_tables sets it), a site is also a SiteKey that
  // orders as its line does (the order of labelled_before): high = the
  // motif's id rank << 41 | v << 1 | rc, v's letters 4 bits each (the first
  // highest, in byte order of the letters); low = offset << 20 | the
  // window's code (scan/codes.h order). The id and window are made from the
  // key when the line is written (append_key_line).
  bool keyed = false;

  // The scan/pieces.h contract, for labelled sites and, with keyed, keys.
  std::size_t longest() const { return longest_window; }
  void find(std::string_view text, std::int64_t base, std::vector<LabelledHit>& hits) const;
  void find(std::string_view text, std::int64_t base, std::vector<SiteKey>& keys) const;
  std::int64_t hit_start(const LabelledHit& hit) const { return hit.offset; }
  std::int64_t hit_end(const LabelledHit& hit) const { return hit.offset + hit.length; }
  std::int64_t hit_start(const SiteKey& key) const { return key_offset(key); }
  std::int64_t hit_end(const SiteKey& key) const {
    return key_offset(key) + static_cast<std::int64_t>(patterns[key_motif(key)].size());
  }
  static constexpr std::uint32_t kKeyWindowBits = 20;
  static constexpr std::uint32_t kKeyRankShift = 41;
  static std::int64_t key_offset(const SiteKey& key) {
    return static_cast<std::int64_t>(key.low >> kKeyWindowBits);
  }
  std::uint32_t key_motif(const SiteKey& key) const {
    return by_rank[static_cast<std::size_t>(key.high >> kKeyRankShift)];
  }
  static bool key_rc(const SiteKey& key) { return (key.high & 1) != 0; }
};

// The line's tail of a keyed site, "\t<id>\t<window>\n", and its edits.
void append_key_line(const CodeSearch& search, const SiteKey& key, std::string& line);
std::uint32_t key_edits(const CodeSearch& search, const SiteKey& key);

// Built once per run. `codes` are the motifs' sequences in `names` order,
// accepted by read_codes (which is applied again here); the PAM likewise.
CodeSearch build_code_search(const std::vector<std::string>& names,
                             const std::vector<std::string>& codes, int budget, bool rc,
                             const CodeRules& rules);

// Where a group's windows are short enough that a table over all 4^|P| base
// sequences is small, every strand gets one: each window that holds only
// bases then costs one look-up, PAM and seed included, instead of the piece
// walk. build_code_search calls it; drop_window_tables takes the tables away
// again (and keyed with them), so that the piece walk (their oracle in the
// tests) does the search.
void build_window_tables(CodeSearch& search);
void drop_window_tables(CodeSearch& search);

// The same from a motif table, in name order.
CodeSearch build_code_search(const MotifTable& motifs, int budget, bool rc, const CodeRules& rules);

// What build_code_search(motifs, budget, rc, rules) holds, in bytes, from
// the motifs' count, names and lengths and the PAM's length alone, before
// anything is built: per motif and strand its bit planes and piece refs,
// plus the window tables over 4^|P| base sequences, which are bounded. An
// over-estimate, measured on this build: 200 k random 20-base motifs at
// budget 2 hold 0.35 GB at their peak, with or without a PAM of 3 codes,
// and the estimate is 0.39 GB.
std::uint64_t estimate_code_search_bytes(const MotifTable& motifs, int budget, bool rc,
                                         const CodeRules& rules);

// A record's hits as they come from pieces or chunks, put in the record's
// order (labelled_before), each once, for motifs of which no name is
// another's followed by a comma (see comma_pair): the empty pattern's sites at a piece's
// end come twice, and a record of `length` 0 gets its one offset here.
void order_record(const CodeSearch& search, std::int64_t length, std::vector<LabelledHit>& hits);

// A record searched piece by piece: begin_record, scan_piece for each piece
// in order, end_record, which leaves the record's sites, ordered, in `sites`.
struct CodeRecordScan {
  PieceScan<LabelledHit> pieces;
};
void begin_record(CodeRecordScan& scan);
void scan_piece(const CodeSearch& search, CodeRecordScan& scan, std::string_view piece);
void end_record(const CodeSearch& search, CodeRecordScan& scan, std::vector<LabelledHit>& sites);

#endif
