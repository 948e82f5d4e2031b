// app/options.h - the command line: options, then the six positional arguments.
//
//   ortanik [-i] [-q] [-t N] [--plain-ids] [--summary FILE] [--report FILE] [--regions FILE] [-d]
//   [--pam CODES | --pam5 CODES] [--seed N:K] [-g G] [--table FILE] [--cut N] [--all-windows] [--]
//   motif.fa seq.fa outfile nmismatch rc|norc bed|nobed
//
// Options are read only before the first positional argument, as with
// POSIXLY_CORRECT: "--" ends them, "-" alone is an argument (standard input or
// output), and nothing after the first positional argument is ever an option,
// so a budget of "-1" stays a budget. A command line whose first argument does
// not begin with '-' therefore holds no option at all.
#ifndef ORTANIK_APP_OPTIONS_H
#define ORTANIK_APP_OPTIONS_H

#include <cstddef>
#include <string>
#include <vector>

#include "scan/settings.h"

// motif.fa seq.fa outfile nmismatch rc|norc bed|nobed
constexpr std::size_t kArgumentCount = 6;

struct Options {
  bool help = false;       // -h, --help
  bool version = false;    // --version
  bool quiet = false;      // -q, --quiet: no log or progress lines
  bool plain_ids = false;  // --plain-ids: with bed, a sequence id is the chromosome's name
  // -t N, --threads N: worker threads of the search; 0 stands for all cores
  // (see thread_count in app/search.h).
  int threads = 1;
  // --summary FILE: the sites counted per motif, strand and mismatch count
  // into FILE ("-": standard output).
  bool has_summary = false;
  std::string summary;
  // --report FILE: the run as an HTML page into FILE ("-": standard output).
  bool has_report = false;
  std::string report;
  // --regions FILE: only sites wholly inside the BED file's intervals.
  bool has_regions = false;
  std::string regions;
  // What the search is asked (scan/settings.h), as the options give it; the
  // run adds the budget, the strands and the PAM's codes:
  //   -i, --ignore-case: settings.ignore_case, upper-case motif and record
  //     letters as read;
  //   -d, --degenerate: settings.degenerate, motif sequences are IUPAC
  //     nucleotide codes (--pam and --pam5 imply it);
  //   --pam5: settings.codes.pam5;
  //   --seed N:K: settings.codes.seeded, seed_length N, seed_limit K: at most
  //     K mismatches among the N motif positions next to the PAM (needs a PAM);
  //   -g G, --gaps G: settings.gaps, up to G of a site's edits may be gaps (a
  //     base missing from the site or an extra one); 0: none, G >= 1 when given.
  SearchSettings settings;
  // --pam CODES (3' end) or --pam5 CODES (5' end): codes joined to every
  // motif, which must match. As given; they are read as codes by the run.
  // Several alternatives, of one length, are joined by commas (NGG,NAG):
  // `pams` holds them in order.
  std::string pam;
  std::vector<std::string> pams;
  // --table FILE: the off-target table into FILE ("-": standard output).
  bool has_table = false;
  std::string table;
  // --cut N: the cut site's distance from the PAM (default 3 for a 3' PAM,
  // 18 for a 5' one).
  bool has_cut = false;
  int cut = 0;
  // --all-windows: with -g, every window rather than the best site of each
  // locus; without -g nothing changes.
  bool all_windows = false;
  std::vector<std::string> args;  // the positional arguments, in order, all of them
};

struct ParsedCommandLine {
  Options options;
  // Empty, or the one-line reason the command line is wrong, without the
  // "ortanik: " prefix: "unknown option '-x'",
  // "option '--threads' requires an argument", "invalid thread count 'x': ...",
  // "options '--pam' and '--pam5' cannot be given together",
  // "option '--pam' given twice (alternatives go in one list: NGG,NAG)",
  // "PAM 'NGG,' has an empty alternative", "invalid cut distance 'x': ...",
  // "option '--seed' needs '--pam' or '--pam5'", "invalid seed 'x': ...",
  // "invalid gap count 'x': ...",
  // "too many arguments: 'x' (options go before motif.fa)".
  std::string error;
};

// Reads argv[1] .. argv[argc - 1]; argv is not changed. Uses getopt_long and
// therefore its global state (optind, optarg, opterr), which it resets first
// and leaves unspecified.
ParsedCommandLine parse_command_line(int argc, char* const argv[]);

// The alternatives of a --pam or --pam5 argument, split at its commas into
// `alternatives`. Returns "" or the usage error: "PAM 'NGG,' has an empty
// alternative", "PAM 'NGG,NAGG' has alternatives of different lengths".
std::string split_pam(const std::string& text, std::vector<std::string>& alternatives);

// The argument that stands for standard input (as motif.fa or seq.fa) or for
// standard output (as outfile). A file of that name is reached as "./-".
inline bool is_stdio(const std::string& path) { return path == "-"; }

#endif
