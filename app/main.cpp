// ortanik [options] motif.fa seq.fa outfile nmismatch rc/norc bed/nobed

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/options.h"
#include "app/outputs.h"
#include "app/report.h"
#include "app/search.h"
#include "app/switches.h"
#include "app/warnings.h"
#include "bed/bed.h"
#include "io/output.h"
#include "search/site_search.h"
#include "search/spill.h"

namespace {

// The budget text read as atoi reads it, clamped to the int range.
int read_budget(const std::string& text) {
  return static_cast<int>(std::clamp<std::int64_t>(leading_int(text), INT_MIN, INT_MAX));
}

// A sign, then decimal digits, and nothing else.
bool plain_integer(const std::string& text) {
  std::size_t i = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Arguments that are read without fault but most likely not as meant: a
// budget that is no plain number or lies outside the int range, a strand or
// BED word that is neither of its two words.
std::vector<std::string> argument_warnings(const std::vector<std::string>& args) {
  std::vector<std::string> texts;
  const std::string& budget = args[3];
  const std::string used = std::to_string(read_budget(budget));
  if (!plain_integer(budget))
    texts.push_back("mismatch budget '" + budget +
                    "' is not a whole decimal number: it is read as " + used);
  else if (leading_int(budget) < 0 && leading_int(budget) >= INT_MIN)
    texts.push_back("mismatch budget '" + budget + "' is negative: it is read as 1");
  else if (leading_int(budget) < INT_MIN || leading_int(budget) > INT_MAX)
    texts.push_back("mismatch budget '" + budget + "' lies outside the range " +
                    std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX) +
                    ": it is read as " + used);
  const auto word = [&](const std::string& text, const char* what, const char* on,
                        const char* off) {
    if (text != on && text != off)
      texts.push_back(std::string(what) + " '" + text + "' is neither '" + on + "' nor '" + off +
                      "': it is read as '" + off + "'");
  };
  word(args[4], "strand word", "rc", "norc");
  word(args[5], "BED word", "bed", "nobed");
  return texts;
}


// An output that is standard output's own file is written as "-": the log
// would otherwise be written over the records, each through its own
// descriptor.
std::string as_written(bool given, const std::string& path) {
  return given && is_standard_output(path) ? "-" : path;
}

// The run's flags from the options. With the records on standard output BED
// records are made one by one, as there is no file to convert afterwards.
SearchFlags search_flags(const Options& options, const std::string& out_path, bool bed, int argc,
                         char** argv) {
  const bool to_stdout = is_stdio(out_path);
  SearchFlags flags;
  flags.settings = options.settings;
  flags.bed_records = bed && to_stdout;
  flags.bed_ids = options.plain_ids ? BedIds::plain : BedIds::window;
  flags.threads = options.threads;
  flags.summary = options.has_summary;
  flags.summary_path = as_written(options.has_summary, options.summary);
  flags.report = options.has_report;
  flags.report_path = as_written(options.has_report, options.report);
  flags.command_line = shell_words(argc, argv);
  flags.regions = options.has_regions;
  flags.regions_path = options.regions;
  flags.bed_file = bed && !to_stdout;
  flags.bed = bed;
  flags.plain_ids = options.plain_ids;
  flags.settings.codes.pam = options.pam;
  flags.pams = options.pams;
  flags.table = options.has_table;
  flags.table_path = as_written(options.has_table, options.table);
  flags.table_window_ids = bed && !options.plain_ids;
  flags.all_windows = options.all_windows;
  flags.cut_distance = options.has_cut ? options.cut : options.settings.codes.pam5 ? 18 : 3;
  return flags;
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit (ulimit -f) then fails the write that passes it, which
  // is reported and cut back to whole lines, instead of killing the run with
  // a cut line.
  std::signal(SIGXFSZ, SIG_IGN);
  const ParsedCommandLine command_line = parse_command_line(argc, argv);
  if (!command_line.error.empty()) {
    std::cerr << "ortanik: " << command_line.error << "\nTry 'ortanik --help'.\n";
    return 1;
  }
  const Options& options = command_line.options;
  if (options.help) {
    print_help();
    return 0;
  }
  if (options.version) {
    print_version();
    return 0;
  }
  const std::vector<std::string>& args = options.args;
  if (args.size() < kArgumentCount) {
    print_missing_argument(args.size());
    return 1;
  }
  const std::string motif_path = args[0];
  const std::string seq_path = args[1];
  const std::string out_path = as_written(true, args[2]);
  // Read as atoi reads: "2x" gives 2, "x" gives 0 (with a warning, and
  // clamped, so a huge number cannot overflow).
  const int budget = read_budget(args[3]);
  const bool rc = args[4] == "rc";
  const bool bed = args[5] == "bed";
  Alphabet alphabet;
  for (const char c : std::string("ACGT")) alphabet.insert(c);
  SearchFlags flags = search_flags(options, out_path, bed, argc, argv);
  // With the records, the summary, the report or the table on standard
  // output the log moves to standard error, so that a pipe receives them
  // only.
  const bool any_to_stdout = is_stdio(out_path) || (flags.summary && is_stdio(flags.summary_path)) ||
                             (flags.report && is_stdio(flags.report_path)) ||
                             (flags.table && is_stdio(flags.table_path));
  set_log_stream(options.quiet ? nullptr : any_to_stdout ? &std::cerr : &std::cout);
  print_warnings(argument_warnings(args));
  // For tests (app/switches.h); the output does not depend on them.
  const TestSwitches switches = read_test_switches();
  flags.chunk_bytes = switches.chunk_bytes;
  if (switches.site_bytes > 0) flags.site_bytes = switches.site_bytes;
  apply_kernel_switch(switches.kernel);
  set_structure_bound(switches.structure_bytes);

  try {
    const RunPaths paths = run_paths(motif_path, seq_path, out_path, flags);
    check_output_paths(paths);
    if (flags.pams.size() > 1) {
      // Each alternative is read as codes; the search takes their union.
      for (std::string& pam : flags.pams)
        if (std::string error = pam_codes_error(pam); !error.empty())
          throw std::runtime_error(error);
      flags.settings.codes.pam = pam_union(flags.pams);
    }
    const SearchSummary summary =
        match(motif_path, seq_path, out_path, budget, rc, alphabet, flags);
    print_warnings(
        search_warnings(summary.lower_case, summary.id_with_tab, seq_path, options.settings.degenerate));
    int status = 0;
    if (bed && (summary.sites > 0 || summary.malformed_id))
      status = bed_step(paths, summary.malformed_message, flags.bed_ids);
    log_line("Done");
    return status;
  } catch (const FileError& e) {
    std::cout.flush();
    std::cerr << "ortanik: " << failure(e) << std::endl;
    return 2;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "ortanik: " << e.what() << std::endl;
    return 2;
  }
}
