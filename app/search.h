// app/search.h - the search run: motifs in, one tabular record per site out.
#ifndef ORTANIK_APP_SEARCH_H
#define ORTANIK_APP_SEARCH_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/outputs.h"
#include "bed/bed.h"
#include "motif/degenerate.h"
#include "motif/motif.h"
#include "scan/settings.h"
#include "search/profile.h"
#include "search/spill.h"

struct SearchSummary {
  std::int64_t sites = 0;      // sites found = tabular records written
  std::int64_t sequences = 0;  // sequence records read, those without a site included
  // With SearchFlags::bed_records: the run stopped at a site whose sequence id
  // does not place it (see tab_line_to_bed); its record was not written.
  bool malformed_id = false;
  // Without settings.ignore_case: a record's sequence holds a lower-case
  // ASCII letter (which matches only a lower-case motif byte).
  bool lower_case = false;
  // The first sequence id that holds a tab, whose records therefore have
  // more than four fields; empty when none does.
  std::string id_with_tab;
  // With SearchFlags::bed_records and malformed_id: the malformed-id message
  // (see malformed_id_message in bed/bed.h).
  std::string malformed_message;
};

struct SearchFlags {
  // What the search is asked (scan/settings.h); its budget, rc and alphabet
  // are match's arguments. With settings.ignore_case the ASCII letters of
  // motif sequences and of record sequences are upper-cased as they are read
  // (names and ids are not); with settings.degenerate the motif sequences
  // are IUPAC codes, searched with settings.codes (PAM, seed); up to
  // settings.gaps of a site's edits may be gaps (-g).
  SearchSettings settings;
  // Each record is written as its BED record as soon as it is made (for
  // output to standard output, where no file can be converted afterwards).
  bool bed_records = false;
  // The output file is converted to BED after the search: the summary file
  // must not be outfile.bed either.
  bool bed_file = false;
  // With bed_records or bed_file: the first record's id must place sites as
  // bed_ids reads it, before any output is touched.
  bool bed = false;
  // --plain-ids: a record's id in the tabular records is its first word.
  bool plain_ids = false;
  // How those BED records are placed by their sequence ids.
  BedIds bed_ids = BedIds::window;
  // Worker threads that scan the records (and chunks of long ones) while the
  // calling thread reads and writes; 1 scans on the calling thread alone.
  // The output does not depend on it.
  int threads = 1;
  // The sequence bytes of one chunk handed to a worker; 0 for the default.
  // Tests make it small so that long records split into many chunks.
  std::size_t chunk_bytes = 0;
  // The summary (OffTargetReport::summary, search/offtarget_run.h) is written to this path at the
  // end of a search that read every record ("-": standard output); the file
  // is created or emptied before the search, with the output file.
  bool summary = false;
  std::string summary_path;
  // The run as an HTML page (app/report.h) is written to this path at the
  // same point, drawn from the same table; created or emptied with it.
  bool report = false;
  std::string report_path;
  std::string command_line;  // for the page
  // Only sites wholly inside the intervals of this BED file (app/regions.h).
  bool regions = false;
  std::string regions_path;
  // Bytes of one record's sites held in memory; past them the sites go to a
  // temporary file in TMPDIR in sorted runs. The output does not depend on it.
  std::size_t site_bytes = kDefaultSiteBytes;
  // The PAM's alternatives (--pam NGG,NAG), as given; with more than one,
  // settings.codes.pam holds, at each position, the code of all their bases, and a
  // site whose PAM is none of them is dropped (search/offtarget_run.h).
  std::vector<std::string> pams;
  // The off-target table is written to this path ("-": standard output),
  // created or emptied with the output file: one row per site, placed by
  // the sequence id as BED records are with table_window_ids.
  bool table = false;
  std::string table_path;
  bool table_window_ids = false;
  // With gaps, every window is written rather than the best site of each
  // locus (--all-windows).
  bool all_windows = false;
  int cut_distance = 3;
};

// Most worker threads a run starts, whatever it is asked for.
constexpr int kMaxThreads = 256;

// The worker count for -t: `requested`, all cores for 0, at most kMaxThreads.
int thread_count(int requested);

// The files of a run as the output checks take them (app/outputs.h).
RunPaths run_paths(const std::string& motif_path, const std::string& seq_path,
                   const std::string& out_path, const SearchFlags& flags);

// The code of each position's union of the alternatives' codes (read as
// codes, of one length): NRG of NGG and NAG.
std::string pam_union(const std::vector<std::string>& alternatives);

// Loads the motifs, expands them (or, unless one motif name is another's
// followed by a comma, "a" and "a,1", or the alphabet is not A, C, G, T,
// finds the same sites from the motifs alone) and scans every record
// of the sequence file for every variant, writing "seq-id\toffset\tvariant-id\tvariant\n" per site:
// records in file order, within a record by variant id, then by offset.
// A path "-" stands for standard input (motif or sequence file) or standard
// output (output file, which is then neither created nor closed).
// With flags.settings.degenerate the motifs (and the PAM) are read as IUPAC codes and
// searched without a table, each site named by its own variant id.
// Throws std::runtime_error with a one-line message when an input cannot be
// opened or read, a motif or the PAM holds a byte that is no code or two motif
// names could give one id (with flags.settings.degenerate), the output cannot be
// created or written, or the variant table would exceed kMaxVariants (built)
// or kMaxTableSize (not built, see search/site_search.h); the output is not
// touched when the fault is found before the scan.
SearchSummary match(std::string motif_path, std::string seq_path, std::string out_path, int budget,
                    bool rc, Alphabet alphabet, SearchFlags flags = {});

#endif
