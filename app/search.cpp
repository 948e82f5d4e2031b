#include "app/search.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "app/console.h"
#include "app/options.h"
#include "app/warnings.h"
#include "bed/bed.h"
#include "fasta/fasta.h"
#include "io/output.h"
#include "search/site_search.h"

namespace {

// "-" is standard input, which the stream leaves open.
std::unique_ptr<InputStream> open_source(const std::string& path) {
  return is_stdio(path) ? open_input_fd(STDIN_FILENO, path) : open_input(path);
}

}  // namespace

int thread_count(int requested) {
  if (requested <= 0) requested = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(requested, 1, kMaxThreads);
}

SearchSummary match(std::string motif_path, std::string seq_path, std::string out_path, int budget,
                    bool rc, Alphabet alphabet, SearchFlags flags) {
  // Read so that repeated names are seen, with the table ReadFasta makes.
  MotifFile motif_file =
      with_role("motif file", [&] { return read_motif_file(*open_source(motif_path)); });
  MotifTable& motifs = motif_file.motifs;
  // Before the warnings: with -i lower case is no byte to warn about.
  if (flags.ignore_case)
    for (auto& entry : motifs) upper_case(entry.second.data(), entry.second.size());
  log_line(std::to_string(motifs.size()) + " motifs loaded from " + motif_path);
  print_warnings(motif_warnings(motif_file, motif_path, budget));
  const SiteSearch search = build_site_search(motifs, {budget, rc, alphabet, flags.ignore_case});
  log_line(std::to_string(search.entries) +
           " motifs after expanding (mismatch/reverse-complement)");

  // The sequence file must open and yield its first bytes before the output
  // file is created or emptied: a missing or unreadable input leaves it alone.
  std::unique_ptr<InputStream> seq_in;
  with_role("sequence file", [&] {
    seq_in = open_source(seq_path);
    print_warnings(sequence_file_warnings(data_kind(*seq_in), seq_path));
    has_record(*seq_in);  // its first bytes
  });

  // Written one whole record per write(), so that every record reaches the
  // file as soon as it is made and a run that dies leaves only whole lines.
  // Standard output ("-") is written the same way, but neither created nor
  // closed.
  std::unique_ptr<OutputFile> out;
  if (!is_stdio(out_path))
    out = with_role("output file", [&] { return std::make_unique<OutputFile>(out_path); });
  SearchSummary summary;
  std::string bed;
  DriveHooks hooks;
  hooks.write = [&](std::string& line) {
    if (flags.bed_records) {
      line.pop_back();  // the converter takes the line without its newline
      if (!tab_line_to_bed(line, bed, flags.bed_ids)) {
        summary.malformed_id = true;
        return false;
      }
      bed.push_back('\n');
    }
    with_role("output file", [&] {
      const std::string& text = flags.bed_records ? bed : line;
      if (out)
        out->write(text);
      else
        write_all(STDOUT_FILENO, text, out_path);
    });
    return true;
  };
  hooks.record_done = [](std::int64_t sites, std::int64_t sequences) {
    progress_line(sites, sequences);
  };
  hooks.show = [] { flush_log(); };
  DriveCount count;
  const bool finished = with_role("sequence file", [&] {
    return drive(search, *seq_in, {thread_count(flags.threads), flags.chunk_bytes, false}, hooks,
                 count);
  });
  summary.sites = count.sites;
  summary.sequences = count.sequences;
  end_progress();
  if (finished && out) with_role("output file", [&] { out->close(); });
  return summary;
}
