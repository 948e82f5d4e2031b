#include "app/search.h"

#include <charconv>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include "app/console.h"
#include "app/options.h"
#include "app/threaded_scan.h"
#include "app/warnings.h"
#include "bed/bed.h"
#include "fasta/fasta.h"
#include "io/output.h"
#include "scan/scan.h"

std::vector<std::int64_t> findall(std::string_view seq, std::string_view pattern) {
  std::vector<std::int64_t> offsets;
  for (std::size_t at = seq.find(pattern); at != std::string_view::npos;
       at = seq.find(pattern, at + 1))
    offsets.push_back(static_cast<std::int64_t>(at));
  return offsets;
}

namespace {

// "-" is standard input, which the stream leaves open.
std::unique_ptr<InputStream> open_source(const std::string& path) {
  return is_stdio(path) ? open_input_fd(STDIN_FILENO, path) : open_input(path);
}

// Branch-free, so that the compiler vectorises it: a whole genome passes
// through here with -i.
void upper_case(char* text, std::size_t size) {
  for (char* c = text; c != text + size; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    *c = static_cast<char>(u - (static_cast<unsigned char>(u - 'a') < 26 ? 32 : 0));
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

int thread_count(int requested) {
  if (requested <= 0) requested = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(requested, 1, kMaxThreads);
}

SearchSummary match(std::string motif_path, std::string seq_path, std::string out_path,
                    int budget, bool rc, Alphabet alphabet, SearchFlags flags) {
  // Read so that repeated names are seen, with the table ReadFasta makes.
  MotifFile motif_file =
      with_role("motif file", [&] { return read_motif_file(*open_source(motif_path)); });
  MotifTable& motifs = motif_file.motifs;
  // Before the warnings: with -i lower case is no byte to warn about.
  if (flags.ignore_case)
    for (auto& entry : motifs) upper_case(entry.second.data(), entry.second.size());
  log_line(std::to_string(motifs.size()) + " motifs loaded from " + motif_path);
  print_warnings(motif_warnings(motif_file, motif_path, budget));

  if (variant_count(motifs, budget, rc) > kMaxVariants)
    throw std::runtime_error("cannot expand motifs with mismatch budget " +
                             std::to_string(budget) + ": the variant table would hold more than " +
                             std::to_string(kMaxVariants) + " entries");
  const VariantTable variants = ExpandMotifs(motifs, budget, rc, alphabet);
  log_line(std::to_string(variants.size()) +
           " motifs after expanding (mismatch/reverse-complement)");

  // The sequence file must open and yield its first bytes before the output
  // file is created or emptied: a missing or unreadable input leaves it alone.
  std::unique_ptr<InputStream> seq_in;
  bool more = false;
  with_role("sequence file", [&] {
    seq_in = open_source(seq_path);
    print_warnings(sequence_file_warnings(data_kind(*seq_in), seq_path));
    more = has_record(*seq_in);
  });

  // Written one whole record per write(), so that every record reaches the
  // file as soon as it is made and a run that dies leaves only whole lines.
  // Standard output ("-") is written the same way, but neither created nor
  // closed.
  std::unique_ptr<OutputFile> out;
  if (!is_stdio(out_path))
    out = with_role("output file", [&] { return std::make_unique<OutputFile>(out_path); });
  const auto write_out = [&](const std::string& text) {
    with_role("output file", [&] {
      if (out)
        out->write(text);
      else
        write_all(STDOUT_FILENO, text, out_path);
    });
  };

  const ScanIndex index = build_index(variants);
  // Everything of a tabular record after its offset depends on the entry
  // alone, so it is made once per run; per site only the offset is formatted.
  std::vector<std::string> tails(index.ids.size());
  for (std::size_t e = 0; e < tails.size(); ++e)
    tails[e].append("\t").append(index.ids[e]).append("\t").append(index.variants[e]).append("\n");
  SearchSummary summary;
  std::string record, bed;
  // Writes one record's sites, then its progress line; false when a site's
  // id has no genome position for its BED record (nothing of the record is
  // written then, and the run stops).
  const auto write_sites = [&](const std::string& name, const Site* first, const Site* last) {
    ++summary.sequences;
    record.assign(name).push_back('\t');
    const std::size_t prefix = record.size();
    for (const Site* site = first; site != last; ++site) {
      char digits[24];
      char* const end = std::to_chars(digits, digits + sizeof digits, site->offset).ptr;
      record.resize(prefix);
      record.append(digits, end).append(tails[site->entry]);
      if (flags.bed_records) {
        record.pop_back();  // the converter takes the line without its newline
        if (!tab_line_to_bed(record, bed)) {
          summary.malformed_id = true;
          return false;
        }
        bed.push_back('\n');
      }
      write_out(flags.bed_records ? bed : record);
    }
    summary.sites += last - first;
    progress_line(summary.sites, summary.sequences);
    return true;
  };

  const int threads = thread_count(flags.threads);
  if (threads > 1) {
    ChunkScanner<Hit, Site> scanner;
    scanner.overlap = index.longest > 0 ? index.longest - 1 : 0;
    scanner.scan = [&](std::string_view text, std::int64_t base, std::size_t overlap,
                       std::vector<Hit>& hits) { scan_chunk(index, text, base, overlap, hits); };
    scanner.finish = [&](std::int64_t length, std::vector<Hit>& hits, std::vector<Site>& sites) {
      record_sites(index, length, hits, sites);
    };
    ThreadPlan plan;
    plan.threads = threads;
    if (flags.chunk_bytes > 0) plan.chunk_bytes = flags.chunk_bytes;
    std::function<void(std::string_view)> fold;
    if (flags.ignore_case)
      fold = [](std::string_view piece) { upper_case(const_cast<char*>(piece.data()), piece.size()); };
    // A file without a record has nothing to hand to the threads.
    if (more && !scan_threaded<Hit, Site>(*seq_in, plan, scanner, fold, write_sites)) {
      end_progress();
      return summary;
    }
    end_progress();
    if (out) with_role("output file", [&] { out->close(); });
    return summary;
  }

  std::vector<Site> sites;
  std::string name;
  // Each record's sequence goes from the reader's blocks straight into the
  // scan, never held whole: memory does not grow with a record's length.
  // With -i a piece is upper-cased where it lies, in the stream's buffer.
  RecordScan scan;
  const SequenceSink to_scan = [&](std::string_view piece) {
    if (flags.ignore_case) upper_case(const_cast<char*>(piece.data()), piece.size());
    scan_piece(index, scan, piece);
  };
  while (more) {
    // The log so far is shown before the record is read and scanned.
    flush_log();
    begin_record(scan);
    with_role("sequence file", [&] { stream_record(*seq_in, name, to_scan); });
    end_record(index, scan, sites);
    if (!write_sites(name, sites.data(), sites.data() + sites.size())) {
      end_progress();
      return summary;
    }
    more = seq_in->good();
  }
  end_progress();

  if (out) with_role("output file", [&] { out->close(); });
  return summary;
}
