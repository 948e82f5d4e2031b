// app/report.h - the run as one self-contained HTML page (--report): per
// guide a bar chart of its sites by edit count and, where the summary table
// carries them, its specificity scores; the run's command line, inputs and
// totals. Drawn as inline SVG from the summary table's text, so that every
// column the table gains reaches the page.
#ifndef ORTANIK_APP_REPORT_H
#define ORTANIK_APP_REPORT_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct ReportScore {
  std::string column;  // the table's column name, e.g. "mit_specificity"
  double value = 0;
  std::string text;  // as the table writes it
};

// One guide (motif) of the summary table, its strands' rows added up.
struct ReportGuide {
  std::string name;
  std::vector<std::int64_t> by_edits;  // sites at 0, 1, ... edits
  std::int64_t total = 0;
  // The table's specificity columns (those whose name holds "specificity"),
  // by column name, for the guides that have a number there.
  std::vector<ReportScore> scores;
};

// The guides of a summary table: a header line whose columns "motif" names
// the guide, "0", "1", ... the sites by edit count, and any column holding
// "specificity" a score; one line per guide and strand (or per guide).
// Rows of one guide are added up; a score is taken from the first row that
// has a number for it. Guides keep their first row's order.
std::vector<ReportGuide> read_summary_table(const std::string& table);

// The guides by their first score column, the highest first (guides without
// a number there after them), else as they are; ties keep their order.
void sort_by_specificity(std::vector<ReportGuide>& guides);

struct ReportRun {
  std::string command_line;                                  // as typed, words joined
  std::vector<std::pair<std::string, std::string>> inputs;   // label, value
  std::vector<std::pair<std::string, std::string>> totals;   // label, value
};

// The page: no script, no request to anything outside it (its content
// security policy forbids both).
std::string report_page(const std::string& summary_table, const ReportRun& run);

// argv[0 .. argc-1] as one line, each word that holds a space, a quote or
// another byte a shell reads quoted in single quotes.
std::string shell_words(int argc, char* const argv[]);

#endif
