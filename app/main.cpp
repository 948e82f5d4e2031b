// ortanik motif.fa seq.fa outfile nmismatch rc/norc bed/nobed
#include <algorithm>
#include <climits>
#include <iostream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/console.h"
#include "app/search.h"
#include "bed/bed.h"
#include "io/output.h"

namespace {

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// A file the run writes must not be one of its inputs (after links): the run
// would empty it before reading it.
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
// create step, which fails on it without changing anything.
void refuse_special_bed_paths(const std::string& out_path) {
  if (out_path == "-") return;  // standard output: no file is converted
  const auto special = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
  };
  if (special(out_path))
    throw std::runtime_error("cannot write BED output to '" + out_path + "': not a regular file");
  if (special(out_path + ".bed"))
    throw std::runtime_error("cannot write BED file '" + out_path +
                             ".bed': not a regular file");
}

// Rewrites the output file as BED records. Returns the exit status: 0 when the
// BED records replaced the tabular ones, 2 after the malformed-id message
// (the tabular file stays, and beside it the BED records made before the bad
// line). Throws when the BED file cannot be made or moved into place; the
// output file then keeps its tabular records and no partial BED file is left.
int bed_output_step(const std::string& out_path) {
  log_line("creating BED format output...");
  const std::string bed_path = out_path + ".bed";
  int converted;
  try {
    converted = tab2bed(out_path, bed_path);
  } catch (const IoError& e) {
    // Only a read or a write comes after the BED file was made.
    if (e.step() == IoStep::read || e.step() == IoStep::write) ::unlink(bed_path.c_str());
    throw FileError(e, e.path() == bed_path ? "BED file" : "output file");
  }
  if (converted == 0) return 2;
  with_role("BED file", [&] { rename_file(bed_path, out_path); });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    print_usage();
    return 1;
  }
  const std::string motif_path = argv[1];
  const std::string seq_path = argv[2];
  const std::string out_path = argv[3];
  // Read as atoi reads: "2x" gives 2, "x" gives 0, without a message (but
  // clamped, so a huge number cannot overflow).
  const int budget =
      static_cast<int>(std::clamp<std::int64_t>(leading_int(argv[4]), INT_MIN, INT_MAX));
  const bool rc = std::string(argv[5]) == "rc";
  const bool bed = std::string(argv[6]) == "bed";
  Alphabet alphabet;
  for (const char c : std::string("ACGT")) alphabet.insert(c);

  try {
    if (bed) refuse_special_bed_paths(out_path);
    refuse_overwriting_inputs(motif_path, seq_path, out_path, "output file");
    if (bed) refuse_overwriting_inputs(motif_path, seq_path, out_path + ".bed", "BED file");
    const SearchSummary summary = match(motif_path, seq_path, out_path, budget, rc, alphabet);
    int status = 0;
    if (bed && summary.sites > 0) status = bed_output_step(out_path);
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
