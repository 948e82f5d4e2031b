#include "app/search.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "app/console.h"
#include "app/options.h"
#include "app/outputs.h"
#include "app/regions.h"
#include "app/report.h"
#include "app/warnings.h"
#include "bed/bed.h"
#include "fasta/fasta.h"
#include "io/output.h"
#include "motif/iupac.h"
#include "search/loci.h"
#include "search/offtarget.h"
#include "search/offtarget_run.h"
#include "search/site_search.h"
#include "search/workers.h"

namespace {

// "-" is standard input, which the stream leaves open.
std::unique_ptr<InputStream> open_source(const std::string& path) {
  return is_stdio(path) ? open_input_fd(STDIN_FILENO, path) : open_input(path);
}

// The first record's id, when the stream's current block holds its whole
// header line (the stream is at the record's first byte); a longer one is
// checked as its record is written.
void refuse_first_id(InputStream& in, BedIds ids) {
  InputBuf& buffer = in.buffer();
  const char* const first = buffer.next();
  const char* const end = static_cast<const char*>(
      std::memchr(first, '\n', static_cast<std::size_t>(buffer.limit() - first)));
  if (!end) return;
  std::string id(first + 1, end);
  if (!id.empty() && id.back() == '\r') id.pop_back();
  const std::string why = id_fault(id, ids);
  if (!why.empty()) throw std::runtime_error(malformed_id_message(id, why, ids));
}

}  // namespace

std::string pam_union(const std::vector<std::string>& alternatives) {
  std::string codes;
  for (std::size_t i = 0; !alternatives.empty() && i < alternatives.front().size(); ++i) {
    BaseSet set = 0;
    for (const std::string& a : alternatives) set |= kIupacSet[static_cast<unsigned char>(a[i])];
    for (const char code : std::string("ACGTRYSWKMBDHVN"))
      if (kIupacSet[static_cast<unsigned char>(code)] == set) codes.push_back(code);
  }
  return codes;
}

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
  // The regions are read whole before any output is touched: a fault in
  // them leaves every output as it was.
  RegionMap regions;
  if (flags.regions) {
    if (is_stdio(flags.regions_path) && (is_stdio(motif_path) || is_stdio(seq_path)))
      throw std::runtime_error("cannot read both the regions file and the " +
                               std::string(is_stdio(motif_path) ? "motif" : "sequence") +
                               " file from standard input");
    regions = with_role("regions file", [&] {
      const std::unique_ptr<InputStream> in = open_source(flags.regions_path);
      try {
        return read_regions(*in);
      } catch (const std::runtime_error& e) {
        if (dynamic_cast<const IoError*>(&e)) throw;
        throw std::runtime_error("cannot read regions file '" + flags.regions_path +
                                 "': " + e.what());
      }
    });
  }
  // Before the warnings: with -i lower case is no byte to warn about.
  if (flags.settings.ignore_case)
    for (auto& entry : motifs) upper_case(entry.second.data(), entry.second.size());
  log_line(std::to_string(motifs.size()) + " motifs loaded from " + motif_path);
  print_warnings(motif_warnings(motif_file, motif_path, budget,
                                !flags.settings.degenerate         ? MotifReading::bytes
                                : flags.settings.codes.pam.empty() ? MotifReading::codes
                                                                   : MotifReading::codes_with_pam));
  if (flags.settings.degenerate) print_warnings(code_warnings(motif_file, flags.settings.codes));
  SearchSettings settings = flags.settings;
  settings.budget = budget;
  settings.rc = rc;
  settings.alphabet = alphabet;
  settings.profile = false;
  const SiteSearch search = build_site_search(motifs, settings);
  log_line(std::to_string(search.entries) +
           " motifs after expanding (mismatch/reverse-complement)");

  // The sequence file must open and yield its first bytes before the output
  // file is created or emptied: a missing or unreadable input leaves it alone.
  std::unique_ptr<InputStream> seq_in;
  with_role("sequence file", [&] {
    seq_in = open_source(seq_path);
    print_warnings(sequence_file_warnings(data_kind(*seq_in), seq_path));
    // Its first bytes; with bed, the first record's id must place sites
    // before any output is opened.
    if (has_record(*seq_in) && flags.bed) refuse_first_id(*seq_in, flags.bed_ids);
  });

  // Written one whole record per write(), so that every record reaches the
  // file as soon as it is made and a run that dies leaves only whole lines.
  // Opened as they are and emptied only once the search has begun: every
  // refusal before then (an input's file, the first id, the threads) leaves
  // them as they were.
  RunPaths paths;
  paths.motif = motif_path;
  paths.seq = seq_path;
  paths.out = out_path;
  paths.has_summary = flags.summary;
  paths.summary = flags.summary_path;
  paths.has_report = flags.report;
  paths.report = flags.report_path;
  paths.has_table = flags.table;
  paths.table = flags.table_path;
  paths.bed_file = flags.bed_file;
  RunOutputs outputs(paths, motif_id, seq_in->buffer().file_id());
  // The summary, the table and the PAM's alternatives read the lines back.
  std::unique_ptr<OffTargetReport> report;
  if (flags.summary || flags.report || flags.table || flags.pams.size() > 1) {
    ReportSetup setup;
    setup.motifs = motifs;
    for (auto& entry : setup.motifs) read_codes(entry.second);
    setup.pams = flags.pams;
    for (std::string& pam : setup.pams) read_codes(pam);
    setup.pam5 = flags.settings.codes.pam5;
    setup.most = search.most_edits;
    setup.table = flags.table;
    setup.table_run.window_ids = flags.table_window_ids;
    setup.table_run.cut_distance = flags.cut_distance;
    setup.row_bytes = flags.site_bytes;
    report = std::make_unique<OffTargetReport>(std::move(setup));
  }
  bool table_started = false;
  const auto start_table = [&] {
    outputs.ready();
    if (flags.table && !table_started) outputs.write_table(kTableHeader);
    table_started = true;
  };
  std::int64_t dropped = 0;  // lines not written: no PAM alternative, not the locus's best
  std::int64_t written_before = 0;  // the driver's count at the record's start
  SearchSummary summary;
  std::string bed;
  DriveHooks hooks;
  // Under --plain-ids the id of the records is the record id's first word.
  std::size_t id_size = 0;
  std::string word;
  std::string worded;
  // A site's line as it is written; false: the run stops.
  const auto emit = [&](std::string& line) {
    // --mismatches without gaps: the substitution sites within the cap (with
    // gaps the gapped search chooses within it).
    if (flags.settings.max_mismatches >= 0) {
      SiteLine site;
      if (read_site_line(line, site) &&
          count_edits(site.edits).mismatches >
              static_cast<std::uint32_t>(flags.settings.max_mismatches)) {
        ++dropped;
        return true;
      }
    }
    if (report && !report->add(line)) {
      ++dropped;
      return true;
    }
    if (flags.bed_records) {
      line.pop_back();  // the converter takes the line without its newline
      if (!tab_line_to_bed(line, bed, flags.bed_ids, &summary.malformed_message)) {
        summary.malformed_id = true;
        return false;
      }
      bed.push_back('\n');
    }
    outputs.ready();
    outputs.write(flags.bed_records ? bed : line);
    return true;
  };
  // With gaps a record's lines wait for its end, where only the best site of
  // each locus is written (search/loci.h).
  std::optional<LocusFilter> loci;
  if (flags.settings.gaps > 0 && !flags.all_windows)
    loci.emplace(flags.settings.codes.pam5, flags.site_bytes);
  bool stopped = false;
  // With regions: the current record's intervals (none: no site is kept),
  // and whether any record took some.
  const std::vector<Interval>* record_regions = nullptr;
  bool regions_named = false;
  const auto in_regions = [&record_regions](std::int64_t offset, const std::string& line) {
    if (!record_regions) return false;
    // The site's text is the line's last field.
    const std::size_t tab = line.rfind('\t', line.size() - 2);
    const auto length = static_cast<std::int64_t>(line.size() - 2 - tab);
    return inside_one(*record_regions, offset, offset + length);
  };
  // With loci the regions keep the best site of each locus that lies in
  // them, once the loci are known.
  // Without loci only the regions are searched, read through to the
  // record's end; with them the loci are made of the whole record's sites.
  if (flags.regions && !loci) {
    hooks.keep = in_regions;
    hooks.spans = [&regions](const std::string& id, std::vector<Span>& spans) {
      const auto found = regions.find(std::string(first_word(id)));
      if (found == regions.end()) return;
      for (const Interval& interval : found->second) spans.push_back({interval.start, interval.end});
    };
  }
  hooks.write = [&](std::string& whole_line) {
    // The driver keeps the line's start for the record's next sites.
    std::string& line =
        flags.plain_ids && word.size() != id_size
            ? worded.assign(word).append(whole_line, id_size, std::string::npos)
            : whole_line;
    if (!loci) return emit(line);
    if (stopped) return false;
    loci->add(line);
    return true;
  };
  hooks.record_done = [&](std::int64_t sites, std::int64_t sequences) {
    if (loci) {
      const std::int64_t given = sites - written_before;
      written_before = sites;
      std::int64_t kept = 0;
      loci->take([&](std::string& line) {
        ++kept;
        SiteLine site;
        if (flags.regions && read_site_line(line, site) && !in_regions(site.offset, line)) {
          ++dropped;
          return;
        }
        if (!stopped && !emit(line)) stopped = true;
      });
      dropped += given - kept;
    }
    if (flags.table) {
      start_table();
      report->end_record([&](const std::string& text) { outputs.write_table(text); });
    }
    progress_line(sites - dropped, sequences);
  };
  hooks.record_id = [&](const std::string& id) {
    if (flags.regions) {
      const auto found = regions.find(std::string(first_word(id)));
      record_regions = found == regions.end() ? nullptr : &found->second;
      regions_named = regions_named || record_regions;
    }
    start_table();
    if (flags.plain_ids) {
      id_size = id.size();
      word = first_word(id);
    }
    if (!flags.plain_ids && summary.id_with_tab.empty() && id.find('\t') != std::string::npos)
      summary.id_with_tab = id;
  };
  hooks.show = [] { flush_log(); };
  // On a terminal the progress line also moves while a long record is read.
  const std::int64_t input_size = seq_in->buffer().source_size();
  InputBuf& input_buffer = seq_in->buffer();
  DriveCount count;
  if (log_is_terminal())
    hooks.reading = [&input_buffer, input_size, &count] {
      live_progress(input_buffer.source_read(), input_size, count.record_found);
    };
  DrivePlan plan;
  plan.threads = thread_count(flags.threads);
  plan.chunk_bytes = flags.chunk_bytes;
  plan.site_bytes = flags.site_bytes;
  bool finished = with_role("sequence file", [&] {
    try {
      return drive(search, *seq_in, plan, hooks, count);
    } catch (const SpillError& e) {
      throw FileError(e, "temporary file");
    } catch (const IoError&) {
      throw;
    } catch (const std::system_error& e) {
      // std::thread's own error, when the workers cannot be started (before
      // the output is emptied): the message names the step.
      if (e.code() != std::errc::resource_unavailable_try_again) throw;
      throw std::runtime_error("cannot start " + std::to_string(plan.threads) + " threads: " +
                               e.code().message());
    }
  });
  finished = finished && !stopped;
  if (finished && seq_in->buffer().bgzf_without_eof_block())
    print_warnings({bgzf_end_warning("sequence file", seq_path)});
  summary.sites = count.sites - dropped;
  summary.sequences = count.sequences;
  summary.lower_case = !flags.settings.ignore_case && seq_in->lower_case_seen();
  if (finished && flags.regions && !regions_named)
    print_warnings({"regions file '" + flags.regions_path + "' names no record of sequence file '" +
                    seq_path + "': no site is kept"});
  end_progress();
  start_table();
  if (finished) outputs.close_output();
  if (finished) outputs.close_table();
  // The report is drawn from the summary's table, whatever columns it has.
  const std::string table =
      finished && (flags.summary || flags.report) ? report->summary() : std::string();
  if (finished && flags.summary) outputs.write_summary(table);
  if (finished && flags.report) {
    ReportRun run;
    run.command_line = flags.command_line;
    run.inputs = {{"motif file", is_stdio(motif_path) ? "standard input" : motif_path},
                  {"sequence file", is_stdio(seq_path) ? "standard input" : seq_path},
                  {"output file", is_stdio(out_path) ? "standard output" : out_path},
                  {"edit budget", std::to_string(budget)},
                  {"strands", rc ? "both (rc)" : "forward (norc)"}};
    run.totals = {{"motifs", std::to_string(motifs.size())},
                  {"motifs after expanding", std::to_string(search.entries)},
                  {"sequences", std::to_string(count.sequences)},
                  {"sites", std::to_string(summary.sites)}};
    outputs.write_report(report_page(table, run));
  }
  return summary;
}
