// app/outputs.h - every file a run writes: the output file (or standard
// output), the summary table, and the BED step that rewrites the output.
//
// Whether a written file is one of the run's inputs, the other output, the
// BED file or standard output's own file is told here alone: by path before
// anything is opened (check_output_paths), and by open file once the files
// are open (RunOutputs). Each refusal has one text:
//   "refusing to write <what> '<path>': it is the <role> '<other path>'".
#ifndef ORTANIK_APP_OUTPUTS_H
#define ORTANIK_APP_OUTPUTS_H

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "bed/bed.h"
#include "io/file_id.h"
#include "io/output.h"

// The paths of a run as given, "-" for standard input or output.
struct RunPaths {
  std::string motif;
  std::string seq;
  std::string regions;  // --regions FILE, another input; empty: none
  std::string out;
  bool has_summary = false;
  std::string summary;
  // --report FILE, checked as the summary is.
  bool has_report = false;
  std::string report;
  // --table FILE: the off-target table, checked as the summary is.
  bool has_table = false;
  std::string table;
  // The output file is converted to BED after the search (bed, not "-"):
  // out + ".bed" takes the records of a malformed id.
  bool bed_file = false;
};

// Whether the output (or summary) path `path` is standard output: "-", or
// the file that standard output is (fstat), reached by `path` through its
// links. Such a path is written as "-": through standard output, with the
// log on standard error, so that the two never write over each other.
bool is_standard_output(const std::string& path);

// The checks by path, before any file is opened or created: both inputs
// from standard input; two of records, summary and table on standard output;
// a written file (output, summary, table, outfile.bed) that is an input or
// another output; with bed a device, FIFO or socket at the output or outfile.bed.
// Throws std::runtime_error with the one-line refusal.
void check_output_paths(const RunPaths& paths);

// The output file, the summary file and the report page of one search. Both are opened (or
// created) without being emptied, checked by open file against the inputs
// (`motif`, `seq`: as opened), standard output's file, each other and
// outfile.bed, and emptied only by ready(): a refusal before that leaves
// each file as it was, and removes one that the run created. "-" is
// standard output, neither created nor closed.
class RunOutputs {
 public:
  RunOutputs(const RunPaths& paths, const FileId& motif, const FileId& seq);
  ~RunOutputs();
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;

  // Empties the output and summary files; the first call only.
  void ready();
  // Writes record text (whole lines) to the output; ready() first.
  void write(std::string_view text);
  // Closes the output file, reporting a failed close.
  void close_output();
  // Writes the summary table and closes its file.
  void write_summary(const std::string& table);
  // Writes the report page and closes its file.
  void write_report(const std::string& page);
  // Writes text (whole lines) to the off-target table; ready() first.
  void write_table(std::string_view text);
  // Closes the table file, reporting a failed close.
  void close_table();

 private:
  struct Opened;
  // Before ready(): closes the files, and removes each that this run created.
  void abandon();
  RunPaths paths_;
  std::unique_ptr<Opened> out_, summary_, report_, table_;
  bool ready_ = false;
};

// The BED step, after a search of `paths` with bed: its log line, then for
// an output file the rewrite of its tabular records as BED records (see the
// definition for what is kept and removed). `malformed`: the message of the
// id at which the search to standard output stopped, or "". Returns the exit
// status: 0 when the BED records are complete, 2 after the malformed-id
// message (one line on standard error, under -q too). Throws FileError when
// the BED file cannot be made or moved into place.
int bed_step(const RunPaths& paths, const std::string& malformed, BedIds ids);

#endif
