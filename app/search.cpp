#include "app/search.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include "app/console.h"
#include "app/options.h"
#include "bed/bed.h"
#include "fasta/fasta.h"
#include "scan/scan.h"

std::vector<std::int64_t> findall(std::string_view seq, std::string_view pattern) {
  std::vector<std::int64_t> offsets;
  for (std::size_t at = seq.find(pattern); at != std::string_view::npos;
       at = seq.find(pattern, at + 1))
    offsets.push_back(static_cast<std::int64_t>(at));
  return offsets;
}

namespace {

std::error_code errno_code() { return {errno, std::generic_category()}; }

// The output file, written one whole record per write() so that every record
// reaches the file as soon as it is made and a run that dies leaves only
// complete lines.
struct Output {
  int fd = -1;
  std::string path;
  bool owned = true;  // standard output is the caller's to close
  ~Output() {
    if (fd >= 0 && owned) ::close(fd);
  }
};

void write_record(Output& out, const std::string& record) {
  std::size_t done = 0;
  while (done < record.size()) {
    const ssize_t n = ::write(out.fd, record.data() + done, record.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(failure("write output file", out.path, errno_code()));
    }
    done += static_cast<std::size_t>(n);
  }
}

// The error for an input file that could not be opened or read; which of the
// two is in the what() of the reader's exception ("open ..." or "read ...").
std::runtime_error input_failure(const std::system_error& e, const std::string& file,
                                 const std::string& path) {
  const bool opening = std::string(e.what()).rfind("open", 0) == 0;
  return std::runtime_error(failure((opening ? "open " : "read ") + file, path, e.code()));
}

// Until the input layer opens descriptors, standard input is reached by name.
std::string input_path(const std::string& path) { return is_stdio(path) ? "/dev/stdin" : path; }

// Branch-free, so that the compiler vectorises it: a whole genome passes
// through here with -i.
void upper_case(std::string& text) {
  for (char& c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    c = static_cast<char>(u - (static_cast<unsigned char>(u - 'a') < 26 ? 32 : 0));
  }
}

std::uint64_t variant_count(const MotifTable& motifs, int budget, bool rc) {
  std::uint64_t total = 0;
  for (const auto& entry : motifs) {
    total += neighbourhood_size(entry.second, budget, kMaxVariants + 1);
    if (total > kMaxVariants) break;
  }
  return rc ? total * 2 : total;
}

}  // namespace

SearchSummary match(std::string motif_path, std::string seq_path, std::string out_path,
                    int budget, bool rc, Alphabet alphabet, SearchFlags flags) {
  MotifTable motifs;
  try {
    motifs = ReadFasta(input_path(motif_path));
  } catch (const std::system_error& e) {
    throw input_failure(e, "motif file", motif_path);
  }
  if (flags.ignore_case)
    for (auto& entry : motifs) upper_case(entry.second);
  log_line(std::to_string(motifs.size()) + " motifs loaded from " + motif_path);

  if (variant_count(motifs, budget, rc) > kMaxVariants)
    throw std::runtime_error("cannot expand motifs with mismatch budget " +
                             std::to_string(budget) + ": the variant table would hold more than " +
                             std::to_string(kMaxVariants) + " entries");
  const VariantTable variants = ExpandMotifs(motifs, budget, rc, alphabet);
  log_line(std::to_string(variants.size()) +
           " motifs after expanding (mismatch/reverse-complement)");

  // The sequence file must open and yield its first bytes before the output
  // file is created or emptied: a missing or unreadable input leaves it alone.
  std::unique_ptr<std::istream> seq_in;
  bool more = false;
  try {
    seq_in = open_input(input_path(seq_path));
    more = has_record(*seq_in);
  } catch (const std::system_error& e) {
    throw input_failure(e, "sequence file", seq_path);
  }

  Output out;
  out.path = out_path;
  if (is_stdio(out_path)) {
    out.fd = STDOUT_FILENO;
    out.owned = false;
  } else {
    out.fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  if (out.fd < 0) throw std::runtime_error(failure("create output file", out_path, errno_code()));

  const ScanIndex index = build_index(variants);
  // Everything of a tabular record after its offset depends on the entry
  // alone, so it is made once per run; per site only the offset is formatted.
  std::vector<std::string> tails(index.ids.size());
  for (std::size_t e = 0; e < tails.size(); ++e)
    tails[e].append("\t").append(index.ids[e]).append("\t").append(index.variants[e]).append("\n");
  std::vector<Site> sites;
  SearchSummary summary;
  std::string name, seq, record, bed;
  while (more) {
    try {
      ReadOneSeqFromFasta(*seq_in, name, seq);
    } catch (const std::system_error& e) {
      throw input_failure(e, "sequence file", seq_path);
    }
    ++summary.sequences;
    flush_log();
    if (flags.ignore_case) upper_case(seq);
    scan_record(index, seq, sites);
    record.assign(name).push_back('\t');
    const std::size_t prefix = record.size();
    for (const Site& site : sites) {
      char digits[24];
      char* const end = std::to_chars(digits, digits + sizeof digits, site.offset).ptr;
      record.resize(prefix);
      record.append(digits, end).append(tails[site.entry]);
      if (flags.bed_records) {
        record.pop_back();  // the converter takes the line without its newline
        if (!tab_line_to_bed(record, bed)) {
          summary.malformed_id = true;
          end_progress();
          return summary;
        }
        bed.push_back('\n');
      }
      write_record(out, flags.bed_records ? bed : record);
    }
    summary.sites += static_cast<std::int64_t>(sites.size());
    progress_line(summary.sites, summary.sequences);
    more = seq_in->good();
  }
  end_progress();

  if (!out.owned) return summary;
  const int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) throw std::runtime_error(failure("write output file", out_path, errno_code()));
  return summary;
}
