// ortanik [options] motif.fa seq.fa outfile nmismatch rc/norc bed/nobed
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/interrupt.h"
#include "app/options.h"
#include "app/search.h"
#include "app/warnings.h"
#include "bed/bed.h"
#include "io/output.h"
#include "search/site_search.h"
#include "search/spill.h"

namespace {

// The log line of the BED step, whether it converts the output file or the
// records went to standard output as BED.
constexpr const char* kBedStepLine = "creating BED format output...";

// The file the run writes at `written` (for "-": standard output) is the one
// it reads at `read` (for "-": standard input). Through standard input or
// output only a regular file counts: a terminal or pipe on both ends is no
// file that the run could empty or read back.
bool same_file(const std::string& written, const std::string& read) {
  struct stat sw, sr;
  const bool stdio = is_stdio(written) || is_stdio(read);
  const bool found =
      (is_stdio(written) ? ::fstat(STDOUT_FILENO, &sw) : ::stat(written.c_str(), &sw)) == 0 &&
      (is_stdio(read) ? ::fstat(STDIN_FILENO, &sr) : ::stat(read.c_str(), &sr)) == 0;
  return found && sw.st_dev == sr.st_dev && sw.st_ino == sr.st_ino &&
         (!stdio || S_ISREG(sw.st_mode));
}

// A file the run writes must not be one of its inputs (after links): the run
// would empty it before reading it, or, appending to it, read its own records
// back without end. Standard input and output count by the file they are.
void refuse_overwriting_inputs(const std::string& motif_path, const std::string& seq_path,
                               const std::string& written, const std::string& what) {
  if (same_file(written, motif_path))
    throw std::runtime_error("refusing to write " + what + " '" + written +
                             "': it is the motif file '" + motif_path + "'");
  if (same_file(written, seq_path))
    throw std::runtime_error("refusing to write " + what + " '" + written +
                             "': it is the sequence file '" + seq_path + "'");
}

// With bed the records are converted into outfile.bed, which is then renamed
// over the output: a device, FIFO or socket there would be replaced by a
// regular file (as root, /dev/null itself), and the records read back from it
// would not be the ones written. Such a node, at either path and after links,
// is refused before any file is opened for writing. A directory is left to the
// create step, which fails on it without changing anything. Standard output
// ("-") is no such path: its BED records are written as they are made.
void refuse_special_bed_paths(const std::string& out_path) {
  const auto special = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
  };
  if (special(out_path))
    throw std::runtime_error("cannot write BED output to '" + out_path + "': not a regular file");
  if (special(out_path + ".bed"))
    throw std::runtime_error("cannot write BED file '" + out_path + ".bed': not a regular file");
}

// The file the output path reaches through its links, as an absolute path
// (the search has made it, so it exists). Throws IoError (open, `path`).
std::string resolved_path(const std::string& path) {
  char* const real = ::realpath(path.c_str(), nullptr);
  if (!real) throw IoError(IoStep::open, path, last_error());
  std::string resolved = real;
  std::free(real);
  return resolved;
}

// The directory of `target`, the file that `path` reaches: named as in
// `path` when its last part is no link (for messages), else as resolved.
std::string directory_of(const std::string& path, const std::string& target) {
  struct stat st;
  const bool link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  const std::string& named = link ? target : path;
  const std::size_t slash = named.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "" : named.substr(0, slash);
}

// Rewrites the output file as BED records. The records go into a new file
// made beside the file that the output path reaches (through its links), of
// that file's mode; on success it is renamed over that file, so that a link
// stays a link and no other file is written. A stale regular file at
// outfile.bed is then removed, unless it is a link (hard or symbolic).
// Returns the exit status: 0 when the BED records replaced the tabular ones,
// 2 after the malformed-id message (the tabular file stays, and the BED
// records made before the bad line are renamed to outfile.bed, replacing
// what that name was, a link included, never a link's target). Throws when
// the BED file cannot be made or moved into place; the output file then
// keeps its tabular records and no partial BED file is left. SIGINT, SIGTERM
// or SIGHUP during the step remove the new file. The malformed-id message
// goes to `message`.
int bed_output_step(const std::string& out_path, BedIds ids, std::ostream& message) {
  log_line(kBedStepLine);
  const std::string bed_path = out_path + ".bed";
  const std::string target = with_role("output file", [&] { return resolved_path(out_path); });
  struct stat target_st;
  if (::stat(target.c_str(), &target_st) != 0)
    throw FileError(IoError(IoStep::open, out_path, last_error()), "output file");
  struct stat bed_st;
  // A hard link there (to the output or to any file) is a name someone made,
  // and stays, as a symbolic link does.
  const bool stale = ::lstat(bed_path.c_str(), &bed_st) == 0 && S_ISREG(bed_st.st_mode) &&
                     bed_st.st_nlink == 1 &&
                     !(bed_st.st_dev == target_st.st_dev && bed_st.st_ino == target_st.st_ino);

  RemovedOnSignal bed_file;
  std::string oddity;  // the first id placed oddly
  std::unique_ptr<OutputFile> out;
  int converted;
  try {
    bed_file.make([&] {
      std::string made;
      const int fd = make_temporary_file(directory_of(out_path, target), made);
      // Packed as the output's name asks, whichever name it ends with.
      out = std::make_unique<OutputFile>(fd, made, packing_of(out_path));
      return made;
    });
    // The new file takes the mode of the one it replaces (not 0600).
    if (::fchmod(out->fd(), target_st.st_mode & 07777) != 0)
      throw IoError(IoStep::create, bed_file.path(), last_error());
    converted = tab2bed(out_path, *out, ids, &oddity, message);
    out->close();
  } catch (const IoError& e) {
    bed_file.remove();
    throw FileError(e, e.path() == out_path ? "output file" : "BED file");
  }
  if (!oddity.empty()) print_warnings({oddity});
  if (converted == 0) {
    with_role("BED file", [&] { bed_file.rename_to(bed_path); });
    return 2;
  }
  with_role("BED file", [&] { bed_file.rename_to(target); });
  if (stale) ::unlink(bed_path.c_str());
  return 0;
}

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
  if (args.size() < 6) {
    print_usage();
    return 1;
  }
  const std::string motif_path = args[0];
  const std::string seq_path = args[1];
  const std::string out_path = args[2];
  // Read as atoi reads: "2x" gives 2, "x" gives 0 (with a warning, and
  // clamped, so a huge number cannot overflow).
  const int budget = read_budget(args[3]);
  const bool rc = args[4] == "rc";
  const bool bed = args[5] == "bed";
  Alphabet alphabet;
  for (const char c : std::string("ACGT")) alphabet.insert(c);
  // With the records on standard output the log moves to standard error, so
  // that a pipe receives records only; and BED records are made one by one,
  // as there is no file to convert afterwards.
  const bool to_stdout = is_stdio(out_path);
  // The same for the summary table on standard output.
  const bool summary_to_stdout = options.has_summary && is_stdio(options.summary);
  set_log_stream(options.quiet                    ? nullptr
                 : to_stdout || summary_to_stdout ? &std::cerr
                                                  : &std::cout);
  print_warnings(argument_warnings(args));
  SearchFlags flags;
  flags.ignore_case = options.ignore_case;
  flags.bed_records = bed && to_stdout;
  flags.bed_ids = options.plain_ids ? BedIds::plain : BedIds::window;
  flags.threads = options.threads;
  flags.summary = options.has_summary;
  flags.summary_path = options.summary;
  flags.degenerate = options.degenerate;
  flags.codes.pam = options.pam;
  flags.codes.pam5 = options.pam5;
  flags.codes.seeded = options.seeded;
  flags.codes.seed_length = static_cast<std::size_t>(options.seed_length);
  flags.codes.seed_limit = static_cast<std::size_t>(options.seed_limit);
  flags.gaps = options.gaps;
  // For tests: small chunks split short records too, so that every chunk
  // boundary case is met on small files. The output does not depend on it.
  if (const char* chunk = std::getenv("ORTANIK_CHUNK_BYTES"))
    flags.chunk_bytes = static_cast<std::size_t>(std::max<std::int64_t>(0, leading_int(chunk)));
  // For tests: a small bound spills the sites of small records too.
  flags.site_bytes = site_bytes_from_environment();
  // For tests: ORTANIK_PACK_KERNEL=portable runs the portable packing code on
  // any CPU. The output does not depend on it.
  apply_kernel_switch(std::getenv("ORTANIK_PACK_KERNEL"));

  try {
    if (is_stdio(motif_path) && is_stdio(seq_path))
      throw std::runtime_error(
          "cannot read both the motif file and the sequence file from standard input");
    if (to_stdout && summary_to_stdout)
      throw std::runtime_error("cannot write both the records and the summary to standard output");
    if (options.has_summary && !summary_to_stdout) {
      refuse_overwriting_inputs(motif_path, seq_path, options.summary, "summary file");
      const auto refuse_same = [&](const std::string& written, const char* what) {
        if (options.summary == written || same_file(options.summary, written))
          throw std::runtime_error("refusing to write summary file '" + options.summary +
                                   "': it is the " + what + " '" + written + "'");
      };
      if (!to_stdout) refuse_same(out_path, "output file");
      if (bed && !to_stdout) refuse_same(out_path + ".bed", "BED file");
    }
    if (bed && !to_stdout) refuse_special_bed_paths(out_path);
    refuse_overwriting_inputs(motif_path, seq_path, out_path, "output file");
    if (bed && !to_stdout)
      refuse_overwriting_inputs(motif_path, seq_path, out_path + ".bed", "BED file");
    const SearchSummary summary =
        match(motif_path, seq_path, out_path, budget, rc, alphabet, flags);
    print_warnings(
        search_warnings(summary.lower_case, summary.id_with_tab, seq_path, options.degenerate));
    if (!summary.bed_oddity.empty()) print_warnings({summary.bed_oddity});
    int status = 0;
    if (bed && (summary.sites > 0 || summary.malformed_id)) {
      if (to_stdout) {
        log_line(kBedStepLine);
        if (summary.malformed_id) {
          std::cerr << kMalformedIdMessage << std::flush;
          status = 2;
        }
      } else {
        // Standard output holds the summary table alone when it goes there.
        status =
            bed_output_step(out_path, flags.bed_ids, summary_to_stdout ? std::cerr : std::cout);
      }
    }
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
