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

// The regions file, read whole before any output is touched: a fault in it
// leaves every output as it was.
RegionMap read_regions_file(const SearchFlags& flags, const std::string& motif_path,
                            const std::string& seq_path) {
  if (is_stdio(flags.regions_path) && (is_stdio(motif_path) || is_stdio(seq_path)))
    throw std::runtime_error("cannot read both the regions file and the " +
                             std::string(is_stdio(motif_path) ? "motif" : "sequence") +
                             " file from standard input");
  return with_role("regions file", [&] {
    const std::unique_ptr<InputStream> in = open_source(flags.regions_path);
    try {
      return read_regions(*in);
    } catch (const std::runtime_error& e) {
      if (dynamic_cast<const IoError*>(&e)) throw;
      throw std::runtime_error("cannot read regions file '" + flags.regions_path + "': " +
                               e.what());
    }
  });
}


// The summary, the table and the PAM's alternatives read the lines back;
// none of them asked for, no report.
std::unique_ptr<OffTargetReport> make_report(const SearchFlags& flags, const MotifTable& motifs,
                                             const SiteSearch& search) {
  if (!flags.summary && !flags.report && !flags.table && flags.pams.size() <= 1) return nullptr;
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
  return std::make_unique<OffTargetReport>(std::move(setup));
}

// A run's lines on their way to the outputs: the cap on mismatches without
// gaps, the PAM alternatives and the table rows, the best site of each locus,
// the regions, --plain-ids' first word, the BED conversion.
class RunLines {
 public:
  RunLines(const SearchFlags& flags, const RegionMap& regions, RunOutputs& outputs,
           OffTargetReport* report, SearchSummary& summary)
      : flags_(flags), regions_(regions), outputs_(outputs), report_(report), summary_(summary) {
    // With gaps a record's lines wait for its end, where only the best site
    // of each locus is written (search/loci.h).
    if (flags.settings.gaps > 0 && !flags.all_windows)
      loci_.emplace(flags.settings.codes.pam5, flags.site_bytes);
  }

  bool loci() const { return loci_.has_value(); }
  bool stopped() const { return stopped_; }
  bool regions_named() const { return regions_named_; }
  // Lines not written: no PAM alternative, not the locus's best, outside the
  // regions, past the mismatch cap.
  std::int64_t dropped() const { return dropped_; }

  // The table's header once, when the first output is emptied.
  void start_table() {
    outputs_.ready();
    if (flags_.table && !table_started_) outputs_.write_table(kTableHeader);
    table_started_ = true;
  }

  // Whether a site lies wholly inside one interval of the current record.
  bool in_regions(std::int64_t offset, const std::string& line) const {
    if (!record_regions_) return false;
    // The site's text is the line's last field.
    const std::size_t tab = line.rfind('\t', line.size() - 2);
    const auto length = static_cast<std::int64_t>(line.size() - 2 - tab);
    return inside_one(*record_regions_, offset, offset + length);
  }

  // A line as the driver makes it; false: the run stops.
  bool write(std::string& whole_line) {
    // The driver keeps the line's start for the record's next sites.
    std::string& line = flags_.plain_ids && word_.size() != id_size_
                            ? worded_.assign(word_).append(whole_line, id_size_, std::string::npos)
                            : whole_line;
    if (!loci_) return emit(line);
    if (stopped_) return false;
    loci_->add(line);
    return true;
  }

  void record_id(const std::string& id) {
    if (flags_.regions) {
      const auto found = regions_.find(std::string(first_word(id)));
      record_regions_ = found == regions_.end() ? nullptr : &found->second;
      regions_named_ = regions_named_ || record_regions_;
    }
    start_table();
    if (flags_.plain_ids) {
      id_size_ = id.size();
      word_ = first_word(id);
    }
    if (!flags_.plain_ids && summary_.id_with_tab.empty() && id.find('\t') != std::string::npos)
      summary_.id_with_tab = id;
  }

  void record_done(std::int64_t sites, std::int64_t sequences) {
    if (loci_) {
      const std::int64_t given = sites - written_before_;
      written_before_ = sites;
      std::int64_t kept = 0;
      loci_->take([&](std::string& line) {
        ++kept;
        // With loci the regions keep the best site of each locus that lies
        // in them, once the loci are known.
        SiteLine site;
        if (flags_.regions && read_site_line(line, site) && !in_regions(site.offset, line)) {
          ++dropped_;
          return;
        }
        if (!stopped_ && !emit(line)) stopped_ = true;
      });
      dropped_ += given - kept;
    }
    if (flags_.table) {
      start_table();
      report_->end_record([&](const std::string& text) { outputs_.write_table(text); });
    }
    progress_line(sites - dropped_, sequences);
  }

 private:
  // A site's line as it is written; false: the run stops.
  bool emit(std::string& line) {
    // --mismatches without gaps: the substitution sites within the cap (with
    // gaps the gapped search chooses within it).
    if (flags_.settings.max_mismatches >= 0) {
      SiteLine site;
      if (read_site_line(line, site) &&
          count_edits(site.edits).mismatches >
              static_cast<std::uint32_t>(flags_.settings.max_mismatches)) {
        ++dropped_;
        return true;
      }
    }
    if (report_ && !report_->add(line)) {
      ++dropped_;
      return true;
    }
    if (flags_.bed_records) {
      line.pop_back();  // the converter takes the line without its newline
      if (!tab_line_to_bed(line, bed_, flags_.bed_ids, &summary_.malformed_message)) {
        summary_.malformed_id = true;
        return false;
      }
      bed_.push_back('\n');
    }
    outputs_.ready();
    outputs_.write(flags_.bed_records ? bed_ : line);
    return true;
  }

  const SearchFlags& flags_;
  const RegionMap& regions_;
  RunOutputs& outputs_;
  OffTargetReport* report_;
  SearchSummary& summary_;
  std::optional<LocusFilter> loci_;
  bool table_started_ = false;
  bool stopped_ = false;
  std::int64_t dropped_ = 0;
  std::int64_t written_before_ = 0;  // the driver's count at the record's start
  std::string bed_;
  // Under --plain-ids the id of the records is the record id's first word.
  std::size_t id_size_ = 0;
  std::string word_;
  std::string worded_;
  // With regions: the current record's intervals (none: no site is kept),
  // and whether any record took some.
  const std::vector<Interval>* record_regions_ = nullptr;
  bool regions_named_ = false;
};

// The driver's hooks: every line goes through the run's lines; with regions
// and no loci only the regions are searched, read through to the record's
// end (with loci they are made of the whole record's sites).
DriveHooks run_hooks(RunLines& lines, const RegionMap& regions, const SearchFlags& flags) {
  DriveHooks hooks;
  if (flags.regions && !lines.loci()) {
    hooks.keep = [&lines](std::int64_t offset, const std::string& line) {
      return lines.in_regions(offset, line);
    };
    hooks.spans = [&regions](const std::string& id, std::vector<Span>& spans) {
      const auto found = regions.find(std::string(first_word(id)));
      if (found == regions.end()) return;
      for (const Interval& interval : found->second) spans.push_back({interval.start, interval.end});
    };
  }
  hooks.write = [&lines](std::string& line) { return lines.write(line); };
  hooks.record_done = [&lines](std::int64_t sites, std::int64_t sequences) {
    lines.record_done(sites, sequences);
  };
  hooks.record_id = [&lines](const std::string& id) { lines.record_id(id); };
  hooks.show = [] { flush_log(); };
  return hooks;
}

// The search over the sequence file, its failures named by their step.
bool drive_sequences(const SiteSearch& search, InputStream& seq_in, const DrivePlan& plan,
                     const DriveHooks& hooks, DriveCount& count) {
  return with_role("sequence file", [&] {
    try {
      return drive(search, seq_in, plan, hooks, count);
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
}

// The --report page: drawn from the summary's table, whatever columns it has.
std::string report_file(const std::string& table, const SearchFlags& flags,
                        const std::string& motif_path, const std::string& seq_path,
                        const std::string& out_path, int budget, bool rc, std::size_t motifs,
                        const SiteSearch& search, std::int64_t sequences, std::int64_t sites) {
  ReportRun run;
  run.command_line = flags.command_line;
  run.inputs = {{"motif file", is_stdio(motif_path) ? "standard input" : motif_path},
                {"sequence file", is_stdio(seq_path) ? "standard input" : seq_path},
                {"output file", is_stdio(out_path) ? "standard output" : out_path},
                {"edit budget", std::to_string(budget)},
                {"strands", rc ? "both (rc)" : "forward (norc)"}};
  run.totals = {{"motifs", std::to_string(motifs)},
                {"motifs after expanding", std::to_string(search.entries)},
                {"sequences", std::to_string(sequences)},
                {"sites", std::to_string(sites)}};
  return report_page(table, run);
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

RunPaths run_paths(const std::string& motif_path, const std::string& seq_path,
                   const std::string& out_path, const SearchFlags& flags) {
  RunPaths paths;
  paths.motif = motif_path;
  paths.seq = seq_path;
  paths.regions = flags.regions_path;
  paths.out = out_path;
  paths.has_summary = flags.summary;
  paths.summary = flags.summary_path;
  paths.has_report = flags.report;
  paths.report = flags.report_path;
  paths.has_table = flags.table;
  paths.table = flags.table_path;
  paths.bed_file = flags.bed_file;
  return paths;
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
  RegionMap regions;
  if (flags.regions) regions = read_regions_file(flags, motif_path, seq_path);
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
  RunOutputs outputs(run_paths(motif_path, seq_path, out_path, flags), motif_id,
                     seq_in->buffer().file_id());
  const std::unique_ptr<OffTargetReport> report = make_report(flags, motifs, search);
  SearchSummary summary;
  RunLines lines(flags, regions, outputs, report.get(), summary);
  DriveHooks hooks = run_hooks(lines, regions, flags);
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
  bool finished = drive_sequences(search, *seq_in, plan, hooks, count);
  finished = finished && !lines.stopped();
  if (finished && seq_in->buffer().bgzf_without_eof_block())
    print_warnings({bgzf_end_warning("sequence file", seq_path)});
  summary.sites = count.sites - lines.dropped();
  summary.sequences = count.sequences;
  summary.lower_case = !flags.settings.ignore_case && seq_in->lower_case_seen();
  if (finished && flags.regions && !lines.regions_named())
    print_warnings({"regions file '" + flags.regions_path + "' names no record of sequence file '" +
                    seq_path + "': no site is kept"});
  end_progress();
  lines.start_table();
  if (finished) outputs.close_output();
  if (finished) outputs.close_table();
  // The report is drawn from the summary's table, whatever columns it has.
  const std::string table =
      finished && (flags.summary || flags.report) ? report->summary() : std::string();
  if (finished && flags.summary) outputs.write_summary(table);
  if (finished && flags.report)
    outputs.write_report(report_file(table, flags, motif_path, seq_path, out_path, budget, rc,
                                     motifs.size(), search, count.sequences, summary.sites));
  return summary;
}
