#include "search/site_search.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "scan/codes.h"
#include "scan/kernels/kernels.h"

TableRoute make_table_route(const VariantTable& variants, const VariantOrigins* origins) {
  TableRoute route;
  // Entries are numbered in table order, the order of both maps.
  if (origins)
    for (const auto& [id, origin] : *origins)
      route.facts_of.push_back({origin.motif, origin.rc, origin.groups});
  route.index = build_index(variants);
  route.tails.resize(route.index.ids.size());
  for (std::size_t e = 0; e < route.tails.size(); ++e)
    route.tails[e]
        .append("\t")
        .append(route.index.ids[e])
        .append("\t")
        .append(route.index.variants[e])
        .append("\n");
  return route;
}

void TableRoute::hit_keys(std::vector<::Hit>& hits, std::vector<SiteKey>& keys) const {
  for (const Hit& hit : hits)
    for (std::uint32_t k = index.entry_begin[hit.pattern]; k < index.entry_begin[hit.pattern + 1];
         ++k)
      keys.push_back({index.pattern_entries[k], static_cast<std::uint64_t>(hit.offset)});
  hits.clear();
}

void TableRoute::empty_keys(std::int64_t from, std::int64_t to, std::vector<SiteKey>& keys) const {
  const std::uint32_t empty = index.empty_pattern;
  if (empty == kNoPattern) return;
  for (std::uint32_t k = index.entry_begin[empty]; k < index.entry_begin[empty + 1]; ++k)
    for (std::int64_t at = from; at < to; ++at)
      keys.push_back({index.pattern_entries[k], static_cast<std::uint64_t>(at)});
}

void TableRoute::take(Pieces& pieces, std::vector<SiteKey>& keys) const {
  hit_keys(pieces.scan.hits, keys);
  empty_keys(pieces.empty_to, pieces.scan.length, keys);
  pieces.empty_to = pieces.scan.length;
}

void TableRoute::chunk_keys(std::string_view text, std::int64_t base, std::size_t overlap,
                            std::vector<SiteKey>& keys) const {
  RecordScan scan;
  begin_record(scan);
  const std::int64_t seam = static_cast<std::int64_t>(overlap);
  for (std::size_t at = 0; at < text.size(); at += kKeyedPart) {
    scan_piece(index, scan, text.substr(at, kKeyedPart));
    // Past the first chunk, a site that ends inside the overlap was found
    // in the chunk before.
    scan.hits.erase(std::remove_if(scan.hits.begin(), scan.hits.end(),
                                   [&](const Hit& hit) {
                                     return hit.offset + index.pattern_lengths[hit.pattern] <= seam;
                                   }),
                    scan.hits.end());
    for (Hit& hit : scan.hits) hit.offset += base;
    hit_keys(scan.hits, keys);
  }
  // The empty pattern's offsets of the chunk's own part: the chunk before
  // made those of the overlap, the record's end makes its last.
  empty_keys(base + seam, base + static_cast<std::int64_t>(text.size()), keys);
}

namespace {

// Whether a hit of a chunk's piece scan, starting at `start` there, is the
// chunk's own: past the first chunk, a site that ends inside the overlap was
// found in the chunk before, and so was an empty one at its end.
bool own_hit(std::uint64_t start, std::uint32_t length, std::size_t overlap) {
  return length > 0 ? start + length > overlap : start >= overlap;
}

}  // namespace

void MotifRoute::take(Pieces& pieces, std::vector<SiteKey>& keys) const {
  for (const MotifKey& key : pieces.pieces.hits) keys.push_back(site_key(key, 0));
  pieces.pieces.hits.clear();
}

void MotifRoute::chunk_keys(std::string_view text, std::int64_t base, std::size_t overlap,
                            std::vector<SiteKey>& keys) const {
  MotifRecordScan scan;
  begin_record(scan);
  for (std::size_t at = 0; at < text.size(); at += kKeyedPart) {
    scan_piece(search, scan, text.substr(at, kKeyedPart));
    for (const MotifKey& key : scan.pieces.hits)
      if (own_hit(key_start(key), search.patterns[key.pattern].length, overlap))
        keys.push_back(site_key(key, base));
    scan.pieces.hits.clear();
  }
}

void MotifRoute::end_keys(std::int64_t length, std::vector<SiteKey>& keys) const {
  for (const std::uint32_t p : empty_patterns) {
    const SearchPattern& pattern = search.patterns[p];
    keys.push_back(site_key(
        {0, static_cast<std::uint64_t>(length) | std::uint64_t{pattern.rc} << 63, pattern.motif, p},
        0));
  }
}

void MotifRoute::tail(const SiteKey& key, std::string& line) const {
  const std::uint32_t pattern = strand_patterns[2 * key_motif(key) + key_strand(key)];
  const MotifSite site{pattern, static_cast<std::int64_t>(key.low),
                       key_code(key, search.patterns[pattern].length)};
  line.push_back('\t');
  append_entry(search, std::string_view(), site, line);
  line.push_back('\n');
}

SiteFacts MotifRoute::facts(const SiteKey& key) const {
  const SearchPattern& p = search.patterns[strand_patterns[2 * key_motif(key) + key_strand(key)]];
  return coded_facts(p, key_code(key, p.length));
}

LabelledHit MotifRoute::label(const Pieces& pieces, const MotifKey& key, std::int64_t base,
                              std::string& entry) const {
  const SearchPattern& p = search.patterns[key.pattern];
  const MotifSite site{key.pattern, static_cast<std::int64_t>(key_start(key)),
                       search.coded[p.motif] ? key.v & length_mask(p.length) : key.v};
  const SiteFacts f = facts(pieces, site);
  LabelledHit hit;
  hit.offset = site.offset + base;
  hit.length = p.length;
  hit.motif = f.motif;
  hit.edits = f.edits;
  hit.rc = f.rc;
  // The entry is "<id>\t<variant>", the variant of the pattern's length.
  entry.clear();
  append_entry(search, pieces, site, entry);
  hit.id.assign(entry, 0, entry.size() - p.length - 1);
  hit.window.assign(entry, entry.size() - p.length, p.length);
  return hit;
}

void MotifRoute::take(Pieces& pieces, std::vector<LabelledHit>& hits) const {
  std::string entry;
  for (const MotifKey& key : pieces.pieces.hits) hits.push_back(label(pieces, key, 0, entry));
  pieces.pieces.hits.clear();
  pieces.texts.clear();
}

void MotifRoute::chunk_keys(std::string_view text, std::int64_t base, std::size_t overlap,
                            std::vector<LabelledHit>& hits) const {
  MotifRecordScan scan;
  begin_record(scan);
  std::string entry;
  for (std::size_t at = 0; at < text.size(); at += kKeyedPart) {
    scan_piece(search, scan, text.substr(at, kKeyedPart));
    for (const MotifKey& key : scan.pieces.hits)
      if (own_hit(key_start(key), search.patterns[key.pattern].length, overlap))
        hits.push_back(label(scan, key, base, entry));
    scan.pieces.hits.clear();
    scan.texts.clear();
  }
}

void MotifRoute::end_keys(std::int64_t length, std::vector<LabelledHit>& hits) const {
  MotifRecordScan none;
  std::string entry;
  for (const std::uint32_t p : empty_patterns) {
    const SearchPattern& pattern = search.patterns[p];
    const MotifKey key{0, static_cast<std::uint64_t>(pattern.rc) << 63, pattern.motif, p};
    hits.push_back(label(none, key, length, entry));
  }
}

MotifRoute make_motif_route(const MotifTable& motifs, int budget, bool rc) {
  MotifRoute route{build_motif_search(motifs, budget, rc), {}, {}, {}, {}};
  route.strand_patterns.assign(2 * route.search.motifs.size(), 0);
  for (std::uint32_t p = 0; p < route.search.patterns.size(); ++p) {
    const SearchPattern& pattern = route.search.patterns[p];
    route.strand_patterns[2 * pattern.motif + (pattern.rc ? 1 : 0)] = p;
    if (pattern.length == 0) route.empty_patterns.push_back(p);
  }
  // The table's names are in byte order, the order of a std::map.
  std::vector<std::string> table_names;
  for (const auto& entry : motifs) table_names.push_back(entry.first);
  for (std::size_t m = 0; m < route.search.names.size(); ++m) {
    const auto at = std::lower_bound(table_names.begin(), table_names.end(), route.search.names[m]);
    route.table_motif.push_back(static_cast<std::uint32_t>(at - table_names.begin()));
    std::uint64_t code = 0;
    if (route.search.coded[m])
      for (const char c : route.search.motifs[m])
        code = code << 2 | kBaseCode[static_cast<unsigned char>(c)];
    route.motif_codes.push_back(code);
  }
  return route;
}

std::uint64_t table_bytes(const MotifTable& motifs, int budget, bool rc) {
  std::uint64_t total = 0;
  for (const auto& [name, seq] : motifs) {
    const std::uint64_t length = seq.size();
    const std::uint64_t e =
        budget < 0 ? 1 : std::min<std::uint64_t>(static_cast<std::uint64_t>(budget), length);
    std::uint64_t digits = 1;
    for (std::uint64_t n = length; n >= 10; n /= 10) ++digits;
    // An entry holds its id and its sequence twice over (the table, the
    // index and its line tail) and its key in the expander's tables, each
    // with a node's overhead; a pattern the byte automaton takes adds its
    // states. Measured at 450 to 520 bytes an entry for 9- and 12-base
    // motifs, 1.2, 2.6 and 90 KB for 40, 100 and 3,000 bases.
    const bool automaton = length > 32 || !std::all_of(seq.begin(), seq.end(), [](char c) {
                             return c == 'A' || c == 'C' || c == 'G' || c == 'T';
                           });
    const std::uint64_t id = name.size() + 2 * length + e * (2 + digits) + 3;
    const std::uint64_t entry = 160 + 8 * id + (automaton ? 16 * length : 0);
    const std::uint64_t cap = kMaxTableBytes + 1;
    const std::uint64_t n = neighbourhood_size(seq, budget, cap) * (rc ? 2 : 1);
    total = n > (cap - total) / entry ? cap : total + n * entry;
  }
  return total;
}

std::size_t MotifRoute::longest() const {
  std::size_t most = 0;
  for (const std::string& m : search.motifs) most = std::max(most, m.size());
  return most;
}

void GappedSites::find(std::string_view text, std::int64_t base,
                       std::vector<LabelledHit>& hits) const {
  append_empty_sites(empty, names, rc, text.size(), base, hits);
  gapped.find(text, base, hits);
}

namespace {

// The refusal of a table-free search whose table would pass kMaxTableSize.
std::runtime_error too_many(int budget) {
  return std::runtime_error("cannot search motifs with mismatch budget " + std::to_string(budget) +
                            ": the variant table would hold more than " +
                            std::to_string(kMaxTableSize) + " entries");
}

std::uint64_t structure_bound_bytes = kMaxStructureBytes;

// The refusal of a search whose structures would take more than the
// structure bound by their estimate, in the built table's form.
void check_structure_bytes(std::uint64_t estimate, std::size_t motifs, int budget, int gaps) {
  const std::uint64_t bound = structure_bound_bytes;
  if (estimate <= bound) return;
  const std::string most = bound == kMaxStructureBytes
                               ? "2 GiB (" + std::to_string(bound) + " bytes)"
                               : std::to_string(bound) + " bytes";
  throw std::runtime_error(
      "cannot search " + std::to_string(motifs) + " motifs with mismatch budget " +
      std::to_string(budget) + (gaps > 0 ? " and " + std::to_string(gaps) + " gaps" : "") +
      ": the search would take an estimated " + std::to_string(estimate >> 20) + " MiB (" +
      std::to_string(estimate) + " bytes), more than " + most + ": use fewer motifs, a lower budget" +
      (gaps > 0 ? " or fewer gaps" : ""));
}

// The gapped search of the motifs, in the motif table's order (the order of
// its motif indices, as the summary counts them). `entries` is set to the
// count of the substitution variants, as the same run without gaps gives it.
GappedRoute make_gapped_route(const MotifTable& motifs, const SearchSettings& settings,
                              const std::optional<CodeRules>& codes, std::uint64_t& entries) {
  const int budget = settings.budget;
  const bool rc = settings.rc;
  // The engine reads the codes only under -d.
  SearchSettings gapped = settings;
  gapped.degenerate = codes.has_value();
  gapped.codes = codes ? *codes : CodeRules{};
  MotifTable read = motifs;
  if (codes) {
    std::string error = pam_codes_error(gapped.codes.pam);
    if (!error.empty()) throw std::runtime_error(error);
    for (auto& [name, seq] : read) {
      error = motif_codes_error(name, seq);
      if (!error.empty()) throw std::runtime_error(error);
    }
    entries = code_table_size(read, budget, rc, *codes, kMaxTableSize + 1);
  } else {
    entries = table_size(read, budget, rc, kMaxTableSize + 1);
  }
  if (entries > kMaxTableSize) throw too_many(budget);
  // Two sites of different motifs would share an id, and no table merges
  // them here.
  if (const auto pair = comma_pair(read))
    throw std::runtime_error("motif names '" + pair->first + "' and '" + pair->second +
                             "' can give the same variant id with gaps: rename one of them");
  GappedRoute route;
  route.search.rc = rc;
  std::vector<std::string> sequences;
  for (const auto& [name, seq] : read) {
    if (seq.empty() && gapped.codes.pam.empty())
      route.search.empty.push_back(static_cast<std::uint32_t>(route.search.names.size()));
    route.search.names.push_back(name);
    sequences.push_back(seq);
  }
  check_structure_bytes(estimate_gapped_search_bytes(route.search.names, sequences, gapped),
                        sequences.size(), budget, settings.gaps);
  route.search.gapped = build_gapped_search(route.search.names, sequences, gapped);
  return route;
}

}  // namespace

void set_structure_bound(std::uint64_t bytes) {
  structure_bound_bytes = bytes == 0 ? kMaxStructureBytes : bytes;
}

SiteSearch build_site_search(const MotifTable& motifs, const SearchSettings& settings,
                             const std::optional<CodeRules>& given) {
  if (given) {
    SearchSettings coded = settings;
    coded.degenerate = true;
    coded.codes = *given;
    return build_site_search(motifs, coded);
  }
  const std::optional<CodeRules> codes =
      settings.degenerate ? std::optional<CodeRules>(settings.codes) : std::nullopt;
  SiteSearch search;
  search.settings = settings;
  const int budget = settings.budget;
  const bool rc = settings.rc;
  search.motifs = motifs.size();
  std::size_t longest = 0;
  for (const auto& entry : motifs) longest = std::max(longest, entry.second.size());
  search.most_edits = static_cast<std::uint32_t>(
      budget < 0 ? 1 : std::min<std::size_t>(static_cast<std::size_t>(budget), longest));
  if (settings.gaps > 0) {
    search.route = make_gapped_route(motifs, settings, codes, search.entries);
    return search;
  }
  // Under -d the sites are always found without a table: ids cannot
  // coincide once no name is another's followed by a comma.
  if (codes) {
    CodeRules rules = *codes;
    std::string error = pam_codes_error(rules.pam);
    if (!error.empty()) throw std::runtime_error(error);
    MotifTable read = motifs;
    for (auto& [name, seq] : read) {
      error = motif_codes_error(name, seq);
      if (!error.empty()) throw std::runtime_error(error);
    }
    if (const auto pair = comma_pair(read))
      throw std::runtime_error("motif names '" + pair->first + "' and '" + pair->second +
                               "' can give the same variant id under -d: rename one of them");
    search.entries = code_table_size(read, budget, rc, rules, kMaxTableSize + 1);
    if (search.entries > kMaxTableSize) throw too_many(budget);
    check_structure_bytes(estimate_code_search_bytes(read, budget, rc, rules), read.size(), budget,
                          0);
    search.route = CodeRoute{build_code_search(read, budget, rc, rules)};
    return search;
  }
  // Unless one motif name is another's followed by a comma no two ids
  // coincide, and the sites are found from the motifs; otherwise the variant
  // table is built.
  const auto pair = comma_pair(motifs);
  if (!pair && settings.alphabet == Alphabet{'A', 'C', 'G', 'T'}) {
    search.entries = table_size(motifs, budget, rc, kMaxTableSize + 1);
    if (search.entries > kMaxTableSize) throw too_many(budget);
    check_structure_bytes(estimate_motif_search_bytes(motifs, budget, rc), motifs.size(), budget,
                          0);
    search.route = make_motif_route(motifs, budget, rc);
  } else {
    const std::string why = pair ? "; it is built because motif names '" + pair->first + "' and '" +
                                       pair->second + "' can give the same variant id"
                                 : "";
    const std::string refused = "cannot expand motifs with mismatch budget " +
                                std::to_string(budget) + ": the variant table would ";
    if (table_size(motifs, budget, rc, kMaxVariants + 1) > kMaxVariants)
      throw std::runtime_error(refused + "hold more than " + std::to_string(kMaxVariants) +
                               " entries" + why);
    if (table_bytes(motifs, budget, rc) > kMaxTableBytes)
      throw std::runtime_error(refused + "take more than 2 GiB (" + std::to_string(kMaxTableBytes) +
                               " bytes)" + why);
    VariantOrigins origins;
    const VariantTable variants = settings.profile
                                      ? ExpandMotifs(motifs, budget, rc, settings.alphabet, origins)
                                      : ExpandMotifs(motifs, budget, rc, settings.alphabet);
    search.entries = variants.size();
    search.route = make_table_route(variants, settings.profile ? &origins : nullptr);
  }
  return search;
}

bool drive(const SiteSearch& search, InputStream& in, DrivePlan plan, const DriveHooks& hooks,
           DriveCount& count) {
  plan.fold_case = search.settings.ignore_case;
  plan.profile = search.settings.profile;
  if (plan.profile)
    count.profile = make_profile(search.motifs, search.settings.rc, search.most_edits);
  return std::visit([&](const auto& route) { return drive_records(route, in, plan, hooks, count); },
                    search.route);
}

const char* apply_kernel_switch(const char* value) {
  const bool portable = value != nullptr && std::strcmp(value, "portable") == 0;
  set_pack_kernel(portable ? PackKernel::portable : PackKernel::automatic);
  set_gapped_kernel(portable ? GappedKernel::portable : GappedKernel::automatic);
  return pack_kernel_name();
}
