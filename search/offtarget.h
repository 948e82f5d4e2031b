// search/offtarget.h - the off-target report made from the tabular records of
// a run: each record line read back into its parts, the alignment as a
// CIGAR string, one row of the off-target table per site, and the summary
// per guide (counts by edits and strand, the specificities).
//
// A variant id is "<motif name>,<variant text>" followed by one group per
// edit, in alignment order, and ",rc" on the reverse strand:
//   ,<old><pos><new>   a mismatch at pattern position pos (1-based)
//   ,<old><pos>-       pattern position pos left out of the site (RNA bulge)
//   ,-<pos><base>      an extra site base after pattern position pos (DNA bulge)
// Pattern positions count over the motif with its PAM (a 5' PAM first).
#ifndef ORTANIK_SEARCH_OFFTARGET_H
#define ORTANIK_SEARCH_OFFTARGET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/scores.h"

enum class EditKind : char { mismatch = 'X', rna_bulge = 'D', dna_bulge = 'I' };

struct Edit {
  EditKind kind = EditKind::mismatch;
  std::size_t position = 0;  // pattern position, 1-based; for a DNA bulge, the one before it
};

// One record line "<seq-id>\t<offset>\t<variant-id>\t<window>", its id split.
struct SiteLine {
  std::string_view seq_id;
  std::int64_t offset = 0;
  std::string_view id;      // the variant id
  std::string_view window;  // the window's bases on the forward strand
  std::string_view motif;   // the motif name
  std::string_view variant;
  std::vector<Edit> edits;  // in the id's order
  bool rc = false;
};

// Reads `line` (with or without its newline). Returns false when it does not
// have the four fields or its variant id does not end in groups as above.
bool read_site_line(std::string_view line, SiteLine& site);

// The alignment of a pattern of `pattern_length` positions to the site, on
// the motif's strand, as runs of '=', 'X', 'I' and 'D': "8=1X14=".
std::string cigar(const std::vector<Edit>& edits, std::size_t pattern_length);

struct EditCounts {
  std::uint32_t mismatches = 0, dna_bulges = 0, rna_bulges = 0;
  std::uint32_t total() const { return mismatches + dna_bulges + rna_bulges; }
};
EditCounts count_edits(const std::vector<Edit>& edits);

// What the table needs of the run.
struct TableRun {
  bool window_ids = false;      // placed by the sequence id, as the BED records are
  std::size_t pam_length = 0;   // 0: no PAM
  bool pam5 = false;
  int cut_distance = 3;         // from the PAM, into the guide (3') or past it (5')
};

// One row of the off-target table, and what the summary takes of it.
struct TableRow {
  std::string chrom;
  std::int64_t start = 0, end = 0;
  char strand = '+';
  std::string motif;
  std::string site, pam;  // as read on the motif's strand
  EditCounts edits;
  std::int64_t cut = -1;  // -1: none (no PAM)
  std::string cigar;
  SiteScores scores;
  std::string id;
};

// The row of `site` for a motif of `guide` codes (as searched, without the
// PAM). Returns false when a window id does not place it (as with BED).
bool make_row(const SiteLine& site, std::string_view guide, const TableRun& run, TableRow& row);

// The header line and a row's line, tab-separated, each with its newline.
extern const char* const kTableHeader;
std::string row_text(const TableRow& row);

// Rows of one record in table order: start, end, strand, motif name (then id).
void sort_rows(std::vector<TableRow>& rows);

#endif
