#include "app/search.h"

#include <charconv>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "app/console.h"
#include "app/warnings.h"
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
                    int budget, bool rc, Alphabet alphabet) {
  // Read so that repeated names are seen, with the table ReadFasta makes.
  MotifFile motif_file =
      with_role("motif file", [&] { return read_motif_file(*open_input(motif_path)); });
  MotifTable& motifs = motif_file.motifs;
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
    seq_in = open_input(seq_path);
    print_warnings(sequence_file_warnings(data_kind(*seq_in), seq_path));
    more = has_record(*seq_in);
  });

  // Written one whole record per write(), so that every record reaches the
  // file as soon as it is made and a run that dies leaves only whole lines.
  std::unique_ptr<OutputFile> out =
      with_role("output file", [&] { return std::make_unique<OutputFile>(out_path); });

  const ScanIndex index = build_index(variants);
  // Everything of a tabular record after its offset depends on the entry
  // alone, so it is made once per run; per site only the offset is formatted.
  std::vector<std::string> tails(index.ids.size());
  for (std::size_t e = 0; e < tails.size(); ++e)
    tails[e].append("\t").append(index.ids[e]).append("\t").append(index.variants[e]).append("\n");
  std::vector<Site> sites;
  SearchSummary summary;
  std::string name, seq, record;
  while (more) {
    with_role("sequence file", [&] { ReadOneSeqFromFasta(*seq_in, name, seq); });
    ++summary.sequences;
    std::cout.flush();
    scan_record(index, seq, sites);
    record.assign(name).push_back('\t');
    const std::size_t prefix = record.size();
    for (const Site& site : sites) {
      char digits[24];
      char* const end = std::to_chars(digits, digits + sizeof digits, site.offset).ptr;
      record.resize(prefix);
      record.append(digits, end).append(tails[site.entry]);
      with_role("output file", [&] { out->write(record); });
    }
    summary.sites += static_cast<std::int64_t>(sites.size());
    progress_line(summary.sites, summary.sequences);
    more = seq_in->good();
  }
  std::cout << "\n" << std::flush;

  with_role("output file", [&] { out->close(); });
  return summary;
}
