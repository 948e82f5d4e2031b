// tests/models/site_model.h - what a run of the search writes, made the
// plain way: each record read whole (ReadOneSeqFromFasta), searched whole by
// its engine's own one-record call, its sites put in the record's order and
// their lines made one by one. The driver, which holds the sites as keys or
// labelled sites within a bound, spills them and cuts records into chunks
// for threads, must give the same lines, site count and profile.
#ifndef ORTANIK_TESTS_MODELS_SITE_MODEL_H
#define ORTANIK_TESTS_MODELS_SITE_MODEL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fasta/fasta.h"
#include "io/input.h"
#include "search/site_search.h"

struct ModelRun {
  std::string lines;
  std::int64_t sites = 0;
  std::int64_t sequences = 0;
  SiteProfile profile;  // with settings.profile
};

namespace site_model {

// The line "<name>\t<offset>\t<entry>\n" of a site whose entry is
// "<variant-id>\t<variant>".
inline void line(ModelRun& run, const std::string& name, std::int64_t offset,
                 const std::string& entry, const SiteFacts& facts) {
  run.lines.append(name).append("\t").append(std::to_string(offset)).append("\t");
  run.lines.append(entry).append("\n");
  ++run.sites;
  if (!run.profile.counts.empty()) count_site(run.profile, facts);
}

inline void record(ModelRun& run, const TableRoute& route, const std::string& name,
                   const std::string& seq) {
  std::vector<Site> sites;
  scan_record(route.index, seq, sites);
  for (const Site& s : sites)
    line(run, name, s.offset, route.index.ids[s.entry] + "\t" + route.index.variants[s.entry],
         route.facts_of.empty() ? SiteFacts{} : route.facts_of[s.entry]);
}

inline void record(ModelRun& run, const MotifRoute& route, const std::string& name,
                   const std::string& seq) {
  std::vector<MotifSite> sites;
  search_record(route.search, seq, sites);
  std::string entry;
  for (const MotifSite& s : sites) {
    const SearchPattern& p = route.search.patterns[s.pattern];
    const std::string window = seq.substr(static_cast<std::size_t>(s.offset), p.length);
    entry.clear();
    append_entry(route.search, seq, s, entry);
    // The edits: where the window differs from the pattern (on the reverse
    // strand both are complemented and reversed, which keeps the count).
    std::uint32_t edits = 0;
    for (std::size_t i = 0; i < window.size(); ++i) edits += window[i] != p.text[i];
    line(run, name, s.offset, entry, {route.table_motif[p.motif], p.rc, edits});
  }
}

inline void labelled(ModelRun& run, const std::string& name, const std::vector<LabelledHit>& hits) {
  for (const LabelledHit& h : hits)
    line(run, name, h.offset, h.id + "\t" + h.window, {h.motif, h.rc, h.edits});
}

inline void record(ModelRun& run, const CodeRoute& route, const std::string& name,
                   const std::string& seq) {
  std::vector<LabelledHit> hits;
  route.search.find(seq, 0, hits);
  order_record(route.search, static_cast<std::int64_t>(seq.size()), hits);
  labelled(run, name, hits);
}

inline void record(ModelRun& run, const GappedRoute& route, const std::string& name,
                   const std::string& seq) {
  std::vector<LabelledHit> hits;
  route.search.find(seq, 0, hits);
  std::sort(hits.begin(), hits.end(), labelled_before);
  hits.erase(std::unique(hits.begin(), hits.end(),
                         [](const LabelledHit& a, const LabelledHit& b) {
                           return a.offset == b.offset && a.length == b.length && a.id == b.id;
                         }),
             hits.end());
  labelled(run, name, hits);
}

}  // namespace site_model

// The run of `search` over the FASTA `text`, as drive would make it, into
// `run`: a read error is thrown with the records read whole before it in.
inline void model_run(const SiteSearch& search, const std::string& text, ModelRun& run,
                      bool detect_compression = true) {
  run = ModelRun();
  if (search.settings.profile)
    run.profile = make_profile(search.motifs, search.settings.rc, search.most_edits);
  const std::unique_ptr<InputStream> in = open_text(text, "<memory>", detect_compression);
  std::string name, seq;
  while (has_record(*in)) {
    ReadOneSeqFromFasta(*in, name, seq);
    if (search.settings.ignore_case) upper_case(seq.data(), seq.size());
    ++run.sequences;
    std::visit([&](const auto& route) { site_model::record(run, route, name, seq); }, search.route);
  }
}

inline ModelRun model_run(const SiteSearch& search, const std::string& text) {
  ModelRun run;
  model_run(search, text, run);
  return run;
}

#endif
