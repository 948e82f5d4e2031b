#include "search/offtarget_run.h"

#include <algorithm>
#include <utility>

#include "motif/iupac.h"

namespace {

bool in_codes(std::string_view bases, const std::string& codes) {
  if (bases.size() != codes.size()) return false;
  for (std::size_t i = 0; i < codes.size(); ++i)
    if ((kIupacSet[static_cast<unsigned char>(codes[i])] &
         kSequenceBase[static_cast<unsigned char>(bases[i])]) == 0)
      return false;
  return true;
}

}  // namespace

OffTargetReport::OffTargetReport(ReportSetup setup)
    : setup_(std::move(setup)), spill_(setup_.row_bytes) {
  setup_.table_run.pam_length = setup_.pams.empty() ? 0 : setup_.pams.front().size();
  setup_.table_run.pam5 = setup_.pam5;
  for (const auto& [name, codes] : setup_.motifs) {
    names_.push_back(name);
    guides_.push_back(codes);
  }
  const std::size_t alternatives = std::max<std::size_t>(1, setup_.pams.size());
  rows_.resize(names_.size() * alternatives);
  specificity_.resize(names_.size());
  for (Row& row : rows_) {
    row.forward.assign(std::size_t{setup_.most} + 1, 0);
    row.reverse.assign(std::size_t{setup_.most} + 1, 0);
  }
}

std::size_t OffTargetReport::alternative_of(const SiteLine& site, std::string& line) {
  if (setup_.pams.size() < 2) return 0;
  const std::size_t p = setup_.pams.front().size();
  if (site.window.size() < p || site.variant.size() < p) return setup_.pams.size();
  std::string pam = setup_.pam5 != site.rc ? std::string(site.window.substr(0, p))
                                           : std::string(site.window.substr(site.window.size() - p));
  if (site.rc) pam = reverseComplement(pam);
  for (std::size_t a = 0; a < setup_.pams.size(); ++a) {
    if (!in_codes(pam, setup_.pams[a])) continue;
    // The variant text shows the PAM's codes where it lies.
    const std::size_t variant = static_cast<std::size_t>(site.variant.data() - line.data());
    line.replace(setup_.pam5 ? variant : variant + site.variant.size() - p, p, setup_.pams[a]);
    return a;
  }
  return setup_.pams.size();
}

bool OffTargetReport::add(std::string& line) {
  // A line that does not read as a site of the run's motifs (a motif of
  // bytes with digits) is written as it is, without a row.
  if (!read_site_line(line, site_)) return true;
  const auto found = std::lower_bound(names_.begin(), names_.end(), site_.motif);
  if (found == names_.end() || *found != site_.motif) return true;
  const std::size_t alternative = alternative_of(site_, line);
  if (alternative == std::max<std::size_t>(1, setup_.pams.size())) return false;
  const std::size_t motif = static_cast<std::size_t>(found - names_.begin());
  // The line may have changed: read again for the row.
  if (setup_.pams.size() > 1) read_site_line(line, site_);
  TableRow row;
  TableRun run = setup_.table_run;
  run.window_ids = run.window_ids && setup_.table;
  if (!make_row(site_, guides_[motif], run, row)) {
    // A window id that places nothing: the id's first word and the offset
    // (the BED step names the id).
    run.window_ids = false;
    make_row(site_, guides_[motif], run, row);
  }
  Row& counts = rows_[motif * std::max<std::size_t>(1, setup_.pams.size()) + alternative];
  const std::uint32_t edits = std::min(row.edits.total(), setup_.most);
  ++(site_.rc ? counts.reverse : counts.forward)[edits];
  add_site(specificity_[motif], row.scores, row.edits.total() == 0);
  if (setup_.table) {
    if (spilled_) {
      spill_row(row);
    } else {
      rows_held_ += sizeof(TableRow) + row.chrom.size() + row.motif.size() + row.site.size() +
                    row.pam.size() + row.cigar.size() + row.id.size();
      record_rows_.push_back(std::move(row));
      if (rows_held_ > setup_.row_bytes) spill_rows();
    }
  }
  return true;
}

void OffTargetReport::spill_rows() {
  spilled_ = true;
  for (const TableRow& row : record_rows_) spill_row(row);
  std::vector<TableRow>().swap(record_rows_);
  rows_held_ = 0;
}

// Keyed as sort_rows orders them: start, end, strand, motif, id, and of
// equals the first added (sort_rows is stable).
void OffTargetReport::spill_row(const TableRow& row) {
  SpilledLine line;
  key_int(row.start, line.key);
  key_int(row.end, line.key);
  key_unsigned(static_cast<unsigned char>(row.strand), line.key);
  key_string(row.motif, line.key);
  key_string(row.id, line.key);
  line.seq = seq_++;
  line.text = row_text(row);
  spill_.add(spilled_rows_, std::make_move_iterator(&line), std::make_move_iterator(&line + 1));
}

void OffTargetReport::end_record(const std::function<void(const std::string&)>& write) {
  std::string text;
  if (!spilled_) {
    end_record(text);
    if (!text.empty()) write(text);
    return;
  }
  spill_.order(spilled_rows_);
  spill_.drain(spilled_rows_.data(), spilled_rows_.data() + spilled_rows_.size(),
               [&](const SpilledLine& line) {
                 text += line.text;
                 if (text.size() >= (std::size_t{64} << 10)) {
                   write(text);
                   text.clear();
                 }
                 return true;
               });
  std::vector<SpilledLine>().swap(spilled_rows_);
  spilled_ = false;
  seq_ = 0;
  if (!text.empty()) write(text);
}

void OffTargetReport::end_record(std::string& text) {
  if (spilled_) {
    end_record([&text](const std::string& block) { text += block; });
    return;
  }
  sort_rows(record_rows_);
  for (const TableRow& row : record_rows_) text += row_text(row);
  record_rows_.clear();
  rows_held_ = 0;
}

std::string OffTargetReport::summary() const {
  const bool with_pam = setup_.pams.size() > 1;
  const bool scored = setup_.pams.size() >= 1 && !setup_.pam5 &&
                      setup_.pams.front().size() == kScoredPam;
  std::string text = with_pam ? "motif\tpam" : "motif";
  for (std::uint32_t e = 0; e <= setup_.most; ++e) text += "\t" + std::to_string(e);
  text += "\ttotal\tforward\treverse";
  if (scored) text += "\tmit_specificity\tcfd_specificity";
  text += "\n";
  const std::size_t alternatives = std::max<std::size_t>(1, setup_.pams.size());
  for (std::size_t m = 0; m < names_.size(); ++m)
    for (std::size_t a = 0; a < alternatives; ++a) {
      const Row& row = rows_[m * alternatives + a];
      text += names_[m];
      if (with_pam) text += "\t" + setup_.pams[a];
      std::int64_t forward = 0, reverse = 0;
      for (std::uint32_t e = 0; e <= setup_.most; ++e) {
        text += "\t" + std::to_string(row.forward[e] + row.reverse[e]);
        forward += row.forward[e];
        reverse += row.reverse[e];
      }
      text += "\t" + std::to_string(forward + reverse) + "\t" + std::to_string(forward) + "\t" +
              std::to_string(reverse);
      if (scored) {
        if (guides_[m].size() == kScoredGuide)
          text += "\t" + score_text(mit_specificity(specificity_[m])) + "\t" +
                  score_text(cfd_specificity(specificity_[m]));
        else
          text += "\t\t";
      }
      text += "\n";
    }
  return text;
}
