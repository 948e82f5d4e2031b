// search/offtarget_run.h - the off-target report of a run, made from its record lines
// as they are written: the PAM alternative of each site (sites whose PAM is
// none of them are dropped), the rows of the off-target table per record,
// and the summary per motif (and PAM).
#ifndef ORTANIK_SEARCH_OFFTARGET_RUN_H
#define ORTANIK_SEARCH_OFFTARGET_RUN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "motif/motif.h"
#include "search/offtarget.h"
#include "search/spill.h"
#include "search/spill_lines.h"

struct ReportSetup {
  // The motifs' codes by name, as searched (without the PAM).
  MotifTable motifs;
  // The PAM's alternatives, read as codes (upper case, U as T), in the order
  // given; empty without a PAM.
  std::vector<std::string> pams;
  bool pam5 = false;
  std::uint32_t most = 0;  // the most edits a site can carry
  bool table = false;      // rows are made
  TableRun table_run;      // pam_length and pam5 are set from the above
  // Bytes of a record's rows held in memory; past them the rows spill to a
  // temporary file in sorted runs, merged at the record's end.
  std::size_t row_bytes = kDefaultSiteBytes;
};

class OffTargetReport {
 public:
  explicit OffTargetReport(ReportSetup setup);

  // Whether lines must be read at all: a table, or more than one PAM
  // alternative. (The summary is counted by add_to_summary either way.)
  bool reads_lines() const { return setup_.table || setup_.pams.size() > 1; }

  // One record line (with its newline). With more than one alternative, a
  // line whose PAM is none of them returns false; otherwise its variant
  // text is given that alternative's codes where the PAM lies. With a table,
  // its row is kept for end_record. A line it cannot read as a site of a
  // motif of the run is kept as it is, without a row or a count.
  bool add(std::string& line);
  // The rows of the record, in table order, appended to `text`; none kept.
  // Throws SpillError.
  void end_record(std::string& text);
  // The same rows as text given to `write` a block at a time (of about 64
  // KiB, the last shorter; none when the record has no row).
  void end_record(const std::function<void(const std::string&)>& write);

  // The summary table: "motif[\tpam]\t0\t...\t<most>\ttotal\tforward\treverse"
  // and, with a 3' PAM of 3 codes, "\tmit_specificity\tcfd_specificity"
  // (empty cells for a motif not of 20 codes); one row per motif in name
  // order (and per alternative, in the order given), rows without a site kept.
  // A specificity is the guide's, over its sites of every alternative, and
  // stands on each of its rows.
  std::string summary() const;

 private:
  struct Row {
    std::vector<std::int64_t> forward, reverse;  // by edit count
  };
  std::size_t alternative_of(const SiteLine& site, std::string& line);
  ReportSetup setup_;
  std::vector<std::string> names_;  // motif names in table order
  std::vector<std::string> guides_;
  std::vector<Row> rows_;           // motif * alternatives + alternative
  std::vector<Specificity> specificity_;  // per motif, over all its PAMs
  void spill_rows();
  void spill_row(const TableRow& row);
  std::vector<TableRow> record_rows_;
  std::size_t rows_held_ = 0;  // bytes of record_rows_, about
  // Past the bound: rows keyed by table order, then the order they came in.
  SpillFile<SpilledLine> spill_;
  std::vector<SpilledLine> spilled_rows_;
  bool spilled_ = false;
  std::uint64_t seq_ = 0;
  SiteLine site_;
};

#endif
