#include "app/search.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "app/console.h"
#include "app/options.h"
#include "app/threaded_scan.h"
#include "app/warnings.h"
#include "app/workers.h"
#include "bed/bed.h"
#include "fasta/fasta.h"
#include "io/output.h"
#include "scan/motif_search.h"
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

// A site of the search without a table, found in a chunk: the site with its
// record offset, and the window's bytes where the motif is not coded (its
// entry is made from them; a coded motif's entry comes from the code).
struct ChunkSite {
  MotifSite site;
  std::string window;
};

// The order search_record gives a record's sites: by motif, then v (the
// window, or its reverse complement on the reverse strand), the forward
// strand first, then by offset. No two sites are equal under it.
bool site_before(const MotifSearch& search, const ChunkSite& a, const ChunkSite& b) {
  const SearchPattern& pa = search.patterns[a.site.pattern];
  const SearchPattern& pb = search.patterns[b.site.pattern];
  if (pa.motif != pb.motif) return pa.motif < pb.motif;
  if (search.coded[pa.motif]) {
    if (a.site.code != b.site.code) return a.site.code < b.site.code;
  } else {
    const auto v = [](const SearchPattern& p, const std::string& w) {
      if (!p.rc) return w;
      std::string r(w.rbegin(), w.rend());
      for (char& c : r) c = complement(c);
      return r;
    };
    const std::string va = v(pa, a.window), vb = v(pb, b.window);
    if (va != vb) return va < vb;
  }
  if (pa.rc != pb.rc) return !pa.rc;
  return a.site.offset < b.site.offset;
}

// The output file, open, must be neither input. Through standard input only
// a regular file counts.
void refuse_input_as_output(const FileId& out, const std::string& out_path, const FileId& motif,
                            const std::string& motif_path, const FileId& seq,
                            const std::string& seq_path) {
  const auto is = [&](const FileId& in, const std::string& path) {
    return same_file(out, in) && (!is_stdio(path) || in.regular);
  };
  if (is(motif, motif_path))
    throw std::runtime_error("refusing to write output file '" + out_path +
                             "': it is the motif file '" + motif_path + "'");
  if (is(seq, seq_path))
    throw std::runtime_error("refusing to write output file '" + out_path +
                             "': it is the sequence file '" + seq_path + "'");
}

void note_id(SearchSummary& summary, const std::string& id) {
  if (summary.id_with_tab.empty() && id.find('\t') != std::string::npos) summary.id_with_tab = id;
}

}  // namespace

int thread_count(int requested) {
  if (requested <= 0) requested = usable_cores();
  return std::clamp(requested, 1, kMaxThreads);
}

SearchSummary match(std::string motif_path, std::string seq_path, std::string out_path, int budget,
                    bool rc, Alphabet alphabet, SearchFlags flags) {
  // Read so that repeated names are seen, with the table ReadFasta makes.
  FileId motif_id;
  MotifFile motif_file = with_role("motif file", [&] {
    const std::unique_ptr<InputStream> in = open_source(motif_path);
    motif_id = in->buffer().file_id();
    return read_motif_file(*in);
  });
  MotifTable& motifs = motif_file.motifs;
  // Before the warnings: with -i lower case is no byte to warn about.
  if (flags.ignore_case)
    for (auto& entry : motifs) upper_case(entry.second.data(), entry.second.size());
  log_line(std::to_string(motifs.size()) + " motifs loaded from " + motif_path);
  print_warnings(motif_warnings(motif_file, motif_path, budget));

  // Without a comma in a name or sequence no two ids coincide, and the sites
  // are found from the motifs; otherwise the variant table is built.
  const bool table_free_run = table_free(motifs) && alphabet == Alphabet{'A', 'C', 'G', 'T'};
  VariantTable variants;
  if (table_free_run) {
    const std::uint64_t size = table_size(motifs, budget, rc, kMaxTableSize + 1);
    if (size > kMaxTableSize)
      throw std::runtime_error(
          "cannot search motifs with mismatch budget " + std::to_string(budget) +
          ": the variant table would hold more than " + std::to_string(kMaxTableSize) + " entries");
    log_line(std::to_string(size) + " motifs after expanding (mismatch/reverse-complement)");
  } else {
    if (table_size(motifs, budget, rc, kMaxVariants + 1) > kMaxVariants)
      throw std::runtime_error(
          "cannot expand motifs with mismatch budget " + std::to_string(budget) +
          ": the variant table would hold more than " + std::to_string(kMaxVariants) + " entries");
    variants = ExpandMotifs(motifs, budget, rc, alphabet);
    log_line(std::to_string(variants.size()) +
             " motifs after expanding (mismatch/reverse-complement)");
  }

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
  if (!is_stdio(out_path)) {
    // Opened as it is and emptied only once it is known to be no input: the
    // path may have changed since the inputs were checked.
    out = with_role("output file", [&] {
      return std::make_unique<OutputFile>(out_path, OutputFile::KeepContents{});
    });
    refuse_input_as_output(out->id(), out_path, motif_id, motif_path, seq_in->buffer().file_id(),
                           seq_path);
    with_role("output file", [&] { out->empty(); });
  }
  const auto write_out = [&](const std::string& text) {
    with_role("output file", [&] {
      if (out)
        out->write(text);
      else
        write_all(STDOUT_FILENO, text, out_path);
    });
  };

  const ScanIndex index = build_index(variants);
  const MotifSearch search =
      table_free_run ? build_motif_search(motifs, budget, rc) : MotifSearch{};
  // Everything of a tabular record after its offset depends on the entry
  // alone, so it is made once per run; per site only the offset is formatted.
  std::vector<std::string> tails(index.ids.size());
  for (std::size_t e = 0; e < tails.size(); ++e)
    tails[e].append("\t").append(index.ids[e]).append("\t").append(index.variants[e]).append("\n");
  std::vector<Site> sites;
  std::vector<MotifSite> motif_sites;
  SearchSummary summary;
  std::string name, record, bed;
  // Each record's sequence goes from the reader's blocks straight into the
  // scan (with the built table or without one), never held whole: memory
  // does not grow with a record's length. With -i a piece is upper-cased
  // where it lies, in the stream's buffer.
  RecordScan scan;
  MotifRecordScan motif_scan;
  const SequenceSink to_scan = [&](std::string_view piece) {
    if (flags.ignore_case) upper_case(const_cast<char*>(piece.data()), piece.size());
    if (table_free_run)
      scan_piece(search, motif_scan, piece);
    else
      scan_piece(index, scan, piece);
  };
  // Writes one tabular (or BED) record; false after a malformed id.
  const auto write_site = [&](std::size_t prefix, std::int64_t offset, const auto& append_rest) {
    char digits[24];
    char* const end = std::to_chars(digits, digits + sizeof digits, offset).ptr;
    record.resize(prefix);
    record.append(digits, end);
    append_rest();
    if (flags.bed_records) {
      record.pop_back();  // the converter takes the line without its newline
      if (!tab_line_to_bed(record, bed, &summary.bed_oddity)) return false;
      bed.push_back('\n');
    }
    write_out(flags.bed_records ? bed : record);
    return true;
  };
  const int threads = thread_count(flags.threads);
  // A file without a record has nothing to hand to the threads.
  if (threads > 1 && more) {
    ThreadPlan plan;
    plan.threads = threads;
    if (flags.chunk_bytes > 0) plan.chunk_bytes = flags.chunk_bytes;
    std::function<void(std::string_view)> fold;
    if (flags.ignore_case)
      fold = [](std::string_view piece) {
        upper_case(const_cast<char*>(piece.data()), piece.size());
      };
    // Writes one record's sites, then its progress line; false after a
    // malformed id (the run stops there).
    const auto write_record = [&](const std::string& id, std::size_t found, const auto& site_text) {
      ++summary.sequences;
      note_id(summary, id);
      record.assign(id).push_back('\t');
      const std::size_t prefix = record.size();
      for (std::size_t i = 0; i < found; ++i)
        if (!site_text(prefix, i)) {
          summary.malformed_id = true;
          return false;
        }
      summary.sites += static_cast<std::int64_t>(found);
      progress_line(summary.sites, summary.sequences);
      return true;
    };
    bool finished;
    if (table_free_run) {
      std::size_t longest = 0;
      for (const std::string& m : search.motifs) longest = std::max(longest, m.size());
      ChunkScanner<ChunkSite, ChunkSite> scanner;
      scanner.overlap = longest > 0 ? longest - 1 : 0;
      scanner.scan = [&](std::string_view text, std::int64_t base, std::size_t overlap,
                         std::vector<ChunkSite>& hits) {
        std::vector<MotifSite> found;
        search_record(search, text, found);
        // Past the first chunk, a site that ends inside the overlap (an
        // empty one at its end included) was found in the chunk before.
        const bool first = base == 0 && overlap == 0;
        for (const MotifSite& site : found) {
          const SearchPattern& p = search.patterns[site.pattern];
          const std::size_t at = static_cast<std::size_t>(site.offset);
          if (!first && at + p.length <= overlap) continue;
          hits.push_back({{site.pattern, site.offset + base, site.code},
                          search.coded[p.motif] ? std::string() : std::string(text.substr(at, p.length))});
        }
      };
      scanner.finish = [&](std::int64_t, std::vector<ChunkSite>& hits,
                           std::vector<ChunkSite>& ordered) {
        const auto before = [&](const ChunkSite& a, const ChunkSite& b) {
          return site_before(search, a, b);
        };
        if (!std::is_sorted(hits.begin(), hits.end(), before))
          std::sort(hits.begin(), hits.end(), before);
        ordered.swap(hits);
      };
      finished = scan_threaded<ChunkSite, ChunkSite>(
          *seq_in, plan, scanner, fold,
          [&](const std::string& id, const ChunkSite* first, const ChunkSite* last) {
            return write_record(id, static_cast<std::size_t>(last - first),
                                [&](std::size_t prefix, std::size_t i) {
                                  const ChunkSite& s = first[i];
                                  return write_site(prefix, s.site.offset, [&] {
                                    record.push_back('\t');
                                    append_entry(search, s.window, {s.site.pattern, 0, s.site.code},
                                                 record);
                                    record.push_back('\n');
                                  });
                                });
          });
    } else {
      ChunkScanner<Hit, Site> scanner;
      scanner.overlap = index.longest > 0 ? index.longest - 1 : 0;
      scanner.scan = [&](std::string_view text, std::int64_t base, std::size_t overlap,
                         std::vector<Hit>& hits) { scan_chunk(index, text, base, overlap, hits); };
      scanner.finish = [&](std::int64_t length, std::vector<Hit>& hits,
                           std::vector<Site>& found) { record_sites(index, length, hits, found); };
      finished = scan_threaded<Hit, Site>(
          *seq_in, plan, scanner, fold, [&](const std::string& id, const Site* first, const Site* last) {
            return write_record(id, static_cast<std::size_t>(last - first),
                                [&](std::size_t prefix, std::size_t i) {
                                  return write_site(prefix, first[i].offset,
                                                    [&] { record.append(tails[first[i].entry]); });
                                });
          });
    }
    end_progress();
    if (finished && out) with_role("output file", [&] { out->close(); });
    summary.lower_case = !flags.ignore_case && seq_in->lower_case_seen();
    return summary;
  }

  while (more) {
    // The log so far is shown before the record is read and scanned.
    flush_log();
    begin_record(scan);
    begin_record(motif_scan);
    with_role("sequence file", [&] { stream_record(*seq_in, name, to_scan); });
    ++summary.sequences;
    note_id(summary, name);
    record.assign(name).push_back('\t');
    const std::size_t prefix = record.size();
    std::size_t found;
    bool written = true;
    if (table_free_run) {
      end_record(search, motif_scan, motif_sites);
      found = motif_sites.size();
      for (std::size_t i = 0; i < found && written; ++i)
        written = write_site(prefix, motif_sites[i].offset, [&] {
          record.push_back('\t');
          append_entry(search, motif_scan, motif_sites[i], record);
          record.push_back('\n');
        });
    } else {
      end_record(index, scan, sites);
      found = sites.size();
      for (std::size_t i = 0; i < found && written; ++i)
        written =
            write_site(prefix, sites[i].offset, [&] { record.append(tails[sites[i].entry]); });
    }
    if (!written) {
      summary.malformed_id = true;
      end_progress();
      summary.lower_case = !flags.ignore_case && seq_in->lower_case_seen();
      return summary;
    }
    summary.sites += static_cast<std::int64_t>(found);
    progress_line(summary.sites, summary.sequences);
    more = seq_in->good();
  }
  end_progress();

  if (out) with_role("output file", [&] { out->close(); });
  summary.lower_case = !flags.ignore_case && seq_in->lower_case_seen();
  return summary;
}
