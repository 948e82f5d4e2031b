// The off-target report against plain models, on the sites of the gapped
// model for arbitrary motifs, budgets, gap counts, PAMs and texts:
//   - one site per locus: LocusFilter keeps, in order, exactly the sites a
//     plain grouping by (motif, strand, anchored end) picks as best by
//     (edits, gaps, groups);
//   - PAM alternatives: the sites of the alternatives' union, relabelled by
//     OffTargetReport, are exactly the sites of each alternative searched
//     on its own;
//   - every site's CIGAR spans the pattern and the window, its edits by kind
//     those of the id's groups;
//   - caps per edit kind and a seed: the gapped search gives the model's
//     sites, each the best alignment within the caps.
//
// Input: a settings byte (budget 0 to 3, rc, G 1 to 2, PAM at the 3' or 5'
// end), a caps byte (mismatches, DNA and RNA bulges, each none or 0 to 2; a
// seed of 0 to 5 positions and 0 to 2 edits), up to two motifs (a length byte, then that many code bytes, at most
// 8), then the text (at most 64 bytes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "search/loci.h"
#include "search/offtarget.h"
#include "search/offtarget_run.h"
#include "scan/gapped/gapped.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/models/gapped_model.h"

namespace {

std::vector<std::string> lines_of(const std::vector<LabelledHit>& hits) {
  std::vector<std::string> lines;
  for (const LabelledHit& h : hits)
    lines.push_back("c\t" + std::to_string(h.offset) + "\t" + h.id + "\t" + h.window + "\n");
  return lines;
}

// The loci rule, written out plainly.
std::vector<std::string> loci_model(const std::vector<LabelledHit>& hits, bool pam5) {
  std::map<std::tuple<std::uint32_t, bool, std::int64_t>,
           std::pair<std::tuple<std::uint32_t, int, std::string>, std::size_t>>
      best;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const LabelledHit& h = hits[i];
    const std::int64_t end = h.offset + static_cast<std::int64_t>(h.length);
    const auto key = std::make_tuple(h.motif, h.rc, h.rc == pam5 ? end : h.offset);
    // The groups: after the name, the comma and the variant, before ",rc".
    const std::string name = "m" + std::to_string(h.motif) + ",";
    std::string rest = h.id.substr(name.size());
    if (h.rc) rest.resize(rest.size() - 3);
    const std::size_t comma = rest.find(',');
    const std::string groups = comma == std::string::npos ? "" : rest.substr(comma);
    int gaps = 0;
    for (std::size_t at = 0; at < groups.size(); ++at)
      gaps += groups[at] == '-' && (at + 1 == groups.size() || groups[at + 1] == ',' ||
                                    groups[at - 1] == ',');
    const auto rank = std::make_tuple(h.edits, gaps, groups);
    const auto found = best.find(key);
    if (found == best.end() || rank < found->second.first) best[key] = {rank, i};
  }
  std::set<std::size_t> keep;
  for (const auto& entry : best) keep.insert(entry.second.second);
  std::vector<std::string> lines;
  const std::vector<std::string> all = lines_of(hits);
  for (const std::size_t i : keep) lines.push_back(all[i]);
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += shown(l);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBytes bytes{data, size};
  const std::uint8_t settings = bytes.byte();
  GappedModel model;
  model.budget = settings % 4;
  model.rc = (settings / 4) % 2 == 1;
  model.gaps = 1 + (settings / 8) % 2;
  model.pam5 = (settings / 16) % 2 == 1;
  model.degenerate = true;
  const std::uint8_t caps = bytes.byte();
  model.max_mismatches = static_cast<int>(caps % 4) - 1;
  model.max_dna = static_cast<int>((caps / 4) % 3) - 1;
  model.max_rna = static_cast<int>((caps / 12) % 3) - 1;
  model.seeded = (caps / 36) % 2 == 1;
  model.seed_length = static_cast<int>(caps % 6);
  model.seed_limit = static_cast<int>((caps / 72) % 3);
  const std::vector<std::string> pams =
      model.pam5 ? std::vector<std::string>{"TTTV", "TTTT"} : std::vector<std::string>{"NGG", "NAG"};
  const std::string together = model.pam5 ? "TTTN" : "NRG";
  for (unsigned k = 1 + bytes.below(2); k > 0; --k) {
    std::string motif;
    for (unsigned n = 1 + bytes.below(8); n > 0; --n) motif += "ACGTN"[bytes.byte() % 5];
    model.names.push_back("m" + std::to_string(model.motifs.size()));
    model.motifs.push_back(motif);
  }
  const std::string text = fasta_text(bytes, 64);

  // Loci, on the union's sites.
  model.pam = together;
  const std::vector<LabelledHit> hits = gapped_model_sites(model, text);
  {
    SearchSettings s;
    s.budget = model.budget;
    s.rc = model.rc;
    s.gaps = model.gaps;
    s.degenerate = true;
    s.codes.pam = model.pam;
    s.codes.pam5 = model.pam5;
    s.codes.seeded = model.seeded;
    s.codes.seed_length = static_cast<std::size_t>(model.seed_length);
    s.codes.seed_limit = static_cast<std::size_t>(model.seed_limit);
    s.max_mismatches = model.max_mismatches;
    s.max_dna_bulges = model.max_dna;
    s.max_rna_bulges = model.max_rna;
    std::vector<LabelledHit> found;
    build_gapped_search(model.names, model.motifs, s).find(text, 0, found);
    std::sort(found.begin(), found.end(), labelled_before);
    require(lines_of(found) == lines_of(hits), "caps and seed: the engine gives the model's sites",
            [&] { return "text " + shown(text) + "\nengine\n" + joined(lines_of(found)) +
                         "model\n" + joined(lines_of(hits)); });
  }
  LocusFilter filter(model.pam5);
  for (const std::string& line : lines_of(hits)) filter.add(line);
  std::vector<std::string> kept;
  filter.take(kept);
  const std::vector<std::string> want = loci_model(hits, model.pam5);
  require(kept == want, "loci: the model's best site of each locus",
          [&] { return "text " + shown(text) + "\nfilter\n" + joined(kept) + "model\n" + joined(want); });
  // The same lines spilled from the first on (a bound of one byte).
  LocusFilter spilling(model.pam5, 1);
  for (const std::string& line : lines_of(hits)) spilling.add(line);
  std::vector<std::string> spilled;
  spilling.take(spilled);
  require(spilled == want, "loci spilled: the model's best site of each locus",
          [&] { return "text " + shown(text) + "\nspilled\n" + joined(spilled) + "model\n" + joined(want); });

  // PAM alternatives.
  ReportSetup setup;
  for (std::size_t m = 0; m < model.motifs.size(); ++m)
    setup.motifs[model.names[m]] = model.motifs[m];
  setup.pams = pams;
  setup.pam5 = model.pam5;
  setup.most = static_cast<std::uint32_t>(model.budget);
  setup.table = true;
  OffTargetReport report(setup);
  std::set<std::string> relabelled;
  for (std::string line : lines_of(hits))
    if (report.add(line)) relabelled.insert(line);
  std::set<std::string> each;
  for (const std::string& pam : pams) {
    model.pam = pam;
    for (const std::string& line : lines_of(gapped_model_sites(model, text))) each.insert(line);
  }
  require(relabelled == each, "alternatives: the sites of each PAM alone",
          [&] { return "text " + shown(text); });

  // CIGARs against the windows and the groups.
  for (const std::string& line : relabelled) {
    SiteLine site;
    require(read_site_line(line, site), "the line reads back");
    const std::size_t pattern = site.motif == "m0" ? model.motifs[0].size() : model.motifs[1].size();
    const std::string c = cigar(site.edits, pattern + pams[0].size());
    std::size_t n = 0, on_pattern = 0, on_window = 0, x = 0, ins = 0, del = 0;
    for (const char ch : c) {
      if (ch >= '0' && ch <= '9') {
        n = n * 10 + static_cast<std::size_t>(ch - '0');
        continue;
      }
      on_pattern += ch != 'I' ? n : 0;
      on_window += ch != 'D' ? n : 0;
      x += ch == 'X' ? n : 0;
      ins += ch == 'I' ? n : 0;
      del += ch == 'D' ? n : 0;
      n = 0;
    }
    const EditCounts counts = count_edits(site.edits);
    require(on_pattern == pattern + pams[0].size() && on_window == site.window.size() &&
                x == counts.mismatches && ins == counts.dna_bulges && del == counts.rna_bulges,
            "the CIGAR spans pattern and window", [&] { return shown(line) + " " + c; });
  }
  return 0;
}
