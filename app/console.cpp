#include "app/console.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <iterator>
#include <streambuf>
#include <string_view>

std::string current_time() {
  const std::time_t now = std::time(nullptr);
  // The reentrant forms give the same text; unlike localtime, localtime_r
  // does not look at the zone file again on every call, which for a run over
  // many short records would be a stat() per progress line.
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  // asctime's text ends with a newline, which is dropped.
  std::string text = asctime_r(&local, buf);
  text.pop_back();
  return text;
}

namespace {

// The progress line comes once a record, and a run over many short records
// shows thousands a second: the text of its second, "\r[<time>] ", is made
// once (per thread, as the threaded run's writer shows progress too).
struct ClockText {
  std::time_t second = -1;
  std::string text;
};
thread_local ClockText clock_text;

const std::string& progress_start() {
  const std::time_t now = std::time(nullptr);
  if (now != clock_text.second) {
    clock_text.text = "\r[" + current_time() + "] ";
    clock_text.second = now;
  }
  return clock_text.text;
}

std::ostream* log_stream = &std::cout;

// Standard output as the run writes it: bytes gathered in a buffer and
// written with one write() when the stream is flushed or the buffer is full.
// A run over many short records flushes standard output once a record, to
// show the progress line; through the C library's stdout each flush and
// each line also passed its locking and its buffer, about a tenth of such a
// run (20,000 records: 0.2 us of 1.5 us a record). Errors are dropped, as
// the C library drops them for std::cout.
class OutputBuf : public std::streambuf {
 public:
  OutputBuf() { setp(buffer_, buffer_ + sizeof buffer_); }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n <= epptr() - pptr()) {
      std::memcpy(pptr(), s, static_cast<std::size_t>(n));
      pbump(static_cast<int>(n));
      return n;
    }
    if (!drain() || !write_out(s, static_cast<std::size_t>(n))) return 0;
    return n;
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  static bool write_out(const char* s, std::size_t n) {
    while (n > 0) {
      const ssize_t done = ::write(STDOUT_FILENO, s, n);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return false;
      s += done;
      n -= static_cast<std::size_t>(done);
    }
    return true;
  }
  bool drain() {
    const bool ok = write_out(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(buffer_, buffer_ + sizeof buffer_);
    return ok;
  }
  char buffer_[8192];
};

// std::cout's own buffer, which hands every byte to the C library's stdout.
std::streambuf* const library_buf = std::cout.rdbuf();

// What the last progress line showed, and when a live line last went out.
std::int64_t shown_sites = 0, shown_sequences = 0;
bool live_last = false;  // the last line written was a live line
std::size_t live_width = 0;  // characters of the last live line, padding included
bool live_started = false;
std::chrono::steady_clock::time_point live_at;

constexpr const char* kProgressPad = "             ";  // 13 spaces

// "\r[<time>] S sites found in N sequences", then the 13 spaces with `pad`,
// into `out`, which has room for kProgressBytes; returns the text's end.
// Made in place, as it is made once a record.
constexpr std::size_t kProgressBytes = 128;
char* progress_text(char* out, std::int64_t sites, std::int64_t sequences, bool pad) {
  const auto put = [&](std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    out += text.size();
  };
  put(progress_start());
  out = std::to_chars(out, out + 24, sites).ptr;
  put(" sites found in ");
  out = std::to_chars(out, out + 24, sequences).ptr;
  put(" sequences");
  if (pad) put(kProgressPad);
  return out;
}

void progress_text(std::string& line, std::int64_t sites, std::int64_t sequences) {
  char text[kProgressBytes];
  line.assign(text, progress_text(text, sites, sequences, false));
}
}  // namespace

void set_log_stream(std::ostream* log) {
  log_stream = log;
  // The log on standard output: std::cout gets OutputBuf in place of the C
  // library's buffer, once, unless someone else has put one there (a test
  // that reads the output). Nothing else in the tool writes to the C
  // library's stdout; what it holds goes out first. Never freed, so that
  // std::cout can still be flushed at exit.
  if (log == &std::cout && std::cout.rdbuf() == library_buf) {
    std::cout.flush();
    std::fflush(stdout);
    static OutputBuf* const output = new OutputBuf;
    std::cout.rdbuf(output);
  }
}

bool log_is_terminal() {
  if (log_stream == &std::cout) return ::isatty(STDOUT_FILENO) == 1;
  if (log_stream == &std::cerr) return ::isatty(STDERR_FILENO) == 1;
  return false;
}

// `bytes` in decimal units: "812 B", "4.2 kB", "81.3 MB", "2.1 GB".
static std::string byte_text(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  const char* const units[] = {"kB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  while (value >= 999.95 && unit + 1 < std::size(units)) value /= 1000, ++unit;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

void live_progress(std::uint64_t read, std::int64_t size, std::int64_t found) {
  if (!log_stream) return;
  const auto now = std::chrono::steady_clock::now();
  if (!live_started) {
    live_started = true;
    live_at = now;
    return;
  }
  if (now - live_at < std::chrono::milliseconds(kLiveIntervalMs)) return;
  live_at = now;
  std::string text;
  progress_text(text, shown_sites, shown_sequences);
  text += ", " + std::to_string(found) + " found in this record";
  if (size >= 0) {
    const std::uint64_t whole = static_cast<std::uint64_t>(size);
    const std::uint64_t percent =
        whole == 0 ? 100 : std::min<std::uint64_t>(read, whole) * 100 / whole;
    text += ", " + std::to_string(percent) + "% read";
  } else {
    text += ", " + byte_text(read) + " read";
  }
  // As long as the line before it at least, and never shorter than a
  // progress line with its padding.
  const std::size_t width = std::max(text.size() + 1, live_last ? live_width : 0);
  text.resize(width, ' ');
  *log_stream << text << std::flush;
  live_width = width;
  live_last = true;
}

// Each line is made whole and handed over in one piece: standard error is
// unbuffered, and piecewise it would cost a write() per part.
void log_line(const std::string& message) {
  if (!log_stream) return;
  *log_stream << ("[" + current_time() + "] " + message + "\n") << std::flush;
}

void progress_line(std::int64_t sites, std::int64_t sequences) {
  shown_sites = sites;
  shown_sequences = sequences;
  live_last = false;
  if (!log_stream) live_width = 0;
  if (!log_stream) return;
  char line[kProgressBytes];
  const char* const end = progress_text(line, sites, sequences, true);
  log_stream->write(line, end - line);
  // After a live line (on a terminal only): spaces over the rest of it.
  const std::size_t written = static_cast<std::size_t>(end - line);
  if (live_width > written) *log_stream << std::string(live_width - written, ' ');
  live_width = 0;
}

void flush_log() {
  if (log_stream) log_stream->flush();
}

void end_progress() {
  if (live_last) progress_line(shown_sites, shown_sequences);
  if (log_stream) *log_stream << "\n" << std::flush;
}

void print_missing_argument(std::size_t given) {
  static const char* const kNames[] = {"motif.fa", "seq.fa", "outfile",
                                       "nmismatch", "rc|norc", "bed|nobed"};
  const std::size_t missing = std::min(given, sizeof kNames / sizeof *kNames - 1);
  std::cerr << "ortanik: missing argument '" << kNames[missing] << "'\n"
            << kSynopsis << "\nTry 'ortanik --help'.\n" << std::flush;
}

void print_help() {
  std::cout << kSynopsis <<
      R"(

Finds every site of short DNA motifs in FASTA sequences: each motif as written,
every variant with up to nmismatch single-base substitutions (A, C, G, T) and,
with rc, the reverse complements of all of those. Writes one record per site.

Arguments, all six in this order:
  motif.fa    the motifs, FASTA, plain or compressed (gzip, bzip2, xz, zstd);
              '-' reads standard input
  seq.fa      the sequences to search, FASTA, plain or compressed; '-' reads
              standard input (not both at once)
  outfile     the file that receives the records, created or emptied; '-'
              writes them to standard output and the log to standard error;
              a name ending in .gz or .bgz is written as BGZF (gzip that
              tabix indexes), one in .zst as zstd, as is a --summary FILE
  nmismatch   the mismatch budget: the most substitutions a variant may carry
  rc|norc     rc also searches the reverse complement of every variant
  bed|nobed   bed writes BED records instead of tabular ones

Options, only before motif.fa ('--' ends them):
  -i, --ignore-case  upper-case the letters of motif and sequence records as
                     they are read, so that soft-masked (lower-case) regions
                     match; ids and motif names stay as they are
  -q, --quiet        no log lines and no progress line
  -t, --threads N    threads that scan, 0 for all cores (default 1); the
                     output is the same for every N
      --plain-ids    with bed, a sequence id is a chromosome name (chr1,
                     NC_000001.11 ...): its first word is the chromosome, the
                     site's offset the start, '-' the strand of rc sites
      --summary FILE write per motif (and PAM) the number of sites at 0,
                     1, ... edits, the total, forward and reverse and, for
                     20-base guides with a 3-base 3' PAM, the MIT and CFD
                     specificity, a tab-separated table, to FILE ('-':
                     standard output, when the records do not go there)
      --table FILE   write the off-target table to FILE ('-' likewise): one
                     row per site, chrom start end strand motif site pam
                     mismatches dna_bulges rna_bulges cut cigar cfd mit id
      --cut N        the cut site N bases from the PAM (default 3 into the
                     guide from a 3' PAM, 18 past a 5' PAM)
      --report FILE  write the run as an HTML page to FILE: per motif its
                     sites by mismatch count as a bar chart, and its
                     specificity where scores apply; no script, no network
      --regions FILE only sites that lie wholly inside an interval of the BED
                     file FILE (overlapping intervals merged) on the record
                     whose id's first word is the interval's chromosome;
                     offsets stay the record's
  -d, --degenerate   motif sequences are IUPAC nucleotide codes (A C G T R Y
                     S W K M B D H V N; lower case and U read as upper case
                     and T): a code matches every base of its set, N any
                     base, and a mismatch is a base outside the set
      --pam CODES    join CODES to the 3' end of every motif; the PAM must
                     match, mismatches count in the motif alone (implies -d);
                     alternatives of one length by commas (NGG,NAG): a site
                     takes the first it matches
      --pam5 CODES   the same at the 5' end, as for TTTV (not with --pam)
      --seed N:K     at most K mismatches among the N motif positions next to
                     the PAM (needs --pam or --pam5)
  -g, --gaps G       up to G of the nmismatch edits may be gaps (G >= 1): a
                     base the site lacks, or an extra base in it; never at a
                     motif's ends or in a PAM (with --seed: at most K edits,
                     gaps included, in the seed); one site per
                     locus (motif, strand, the window's PAM end): its best
      --all-windows  with -g, every window instead of one site per locus
      --mismatches M, --dna-bulges B, --rna-bulges R
                     caps per edit kind (a DNA bulge: a base the site has and
                     the motif lacks; an RNA bulge: a motif position the site
                     lacks); without -g, G is B + R as given
  -h, --help         print this help and exit
      --version      print the version and exit

Tabular records, four tab-separated fields: sequence id, 0-based start of the
site, variant id, matched text:
  hg18_chr1_82680557_82681109_+	204	5ss,CAGGTACGT,A7C,rc	ACGTACCTG
The variant id is the motif name, the variant's forward sequence, one group
<old><position><new> per substitution (A7C: the A at position 7 became C) and
rc on a reverse-complement variant, whose matched text is the reverse
complement of the variant.

BED records, ten tab-separated fields, placed on the genome by sequence ids
of the form build_chrom_start_end_strand: chromosome, start, end (0-based,
half-open), matched text, part count, strand, sense|antisense, variant id,
sequence id, start in the sequence:
  chr1	82680761	82680770	ACGTACCTG	3	-	antisense	5ss,CAGGTACGT,A7C,rc	hg18_chr1_82680557_82681109_+	204
With --plain-ids any id places its sites: a genome of plain >chr1 records
gets BED records at the offsets of its sites.

On a terminal the progress line also moves during a long record, with the
share of the input read.

With -d the variant id is the motif name, the motif (and PAM) with each
mismatch replaced by the base found there, one group <code><position><base>
per mismatch (positions over motif and PAM) and rc on the reverse strand:
  tata,TATACAWR,W5C

With -g a site is a window of any length the edits allow, named by its best
alignment (fewest edits, then fewest gaps, then the id's groups first as
bytes); a missing base is <old><position>-, an extra base b after position p
is -<p><b>, and the variant is the motif with the edits made:
  g1,ACGTCAGT,-4C   g1,ACGAGT,T4-
The log's count of variants stays that of the substitutions.

Exit status: 0 the run completed, 1 a usage error, 2 an error (a message on
standard error, or the malformed-id message of the BED step).

Example: sites with one mismatch on both strands, merged per strand by bedtools:
  ortanik -q motifs.fa genome.fa.zst - 1 rc bed | sort -k1,1 -k2,2n | bedtools merge -s -c 4 -o distinct
TATA boxes (TATAWAWR) with at most one mismatch, on both strands:
  ortanik -d tata.fa genome.fa tata.txt 1 rc nobed
Off-target sites of guides with an NGG PAM, up to 4 mismatches, at most one
in the 10 guide positions next to the PAM:
  ortanik --pam NGG --seed 10:1 guides.fa genome.fa - 4 rc bed
)" << std::flush;
}

void print_version() { std::cout << "ortanik " ORTANIK_VERSION "\n" << std::flush; }

std::string failure(const std::string& action, const std::string& path,
                    const std::error_code& why) {
  return "cannot " + action + " '" + path + "': " + why.message();
}

std::string failure(const FileError& error) {
  std::string text = "cannot " + std::string(step_name(error.step())) + " " + error.role() + " '" +
                     error.path() + "': " + error.reason();
  if (!error.to().empty()) text += " (to '" + error.to() + "')";
  return text;
}
