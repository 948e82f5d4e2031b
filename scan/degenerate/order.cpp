// scan/degenerate/order.cpp - a record's sites in id order, the ids
// themselves, and the line of a keyed site.
#include <algorithm>

#include "motif/iupac.h"
#include "motif/motif.h"
#include "scan/codes.h"
#include "scan/degenerate/degenerate_parts.h"

using namespace degenerate_parts;

namespace degenerate_parts {

std::string site_id(const std::string& name, const std::string& pattern, std::string_view oriented,
                    bool rc, std::uint32_t& mismatches) {
  std::string v = pattern, label;
  mismatches = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char base = oriented[i];
    if (kIupacSet[static_cast<unsigned char>(pattern[i])] &
        kSequenceBase[static_cast<unsigned char>(base)])
      continue;
    v[i] = base;
    label.append(",").append(1, pattern[i]).append(std::to_string(i + 1)).append(1, base);
    ++mismatches;
  }
  std::string id;
  id.reserve(name.size() + v.size() + label.size() + 4);
  id.append(name).append(",").append(v).append(label);
  if (rc) id.append(",rc");
  return id;
}

}  // namespace degenerate_parts

namespace {

// The window of a keyed site as it stands in the record, and as read against
// P (its reverse complement on the reverse strand).
void key_window(const CodeSearch& search, const SiteKey& key, std::string& window,
                std::string& oriented) {
  const std::size_t length = search.patterns[search.key_motif(key)].size();
  const std::uint64_t code = key.low & length_mask(CodeSearch::kKeyWindowBits / 2);
  window.resize(length);
  for (std::size_t i = 0; i < length; ++i) window[i] = "ACGT"[(code >> (2 * (length - 1 - i))) & 3];
  if (CodeSearch::key_rc(key)) {
    oriented.assign(window.rbegin(), window.rend());
    for (char& x : oriented) x = complement(x);
  } else {
    oriented = window;
  }
}

}  // namespace

// As site_id and the window after it, made straight into the line: a keyed
// window is at most kKeyWindowBits / 2 bases.
void append_key_line(const CodeSearch& search, const SiteKey& key, std::string& line) {
  constexpr std::size_t kMost = CodeSearch::kKeyWindowBits / 2;
  const std::uint32_t m = search.key_motif(key);
  const std::string& pattern = search.patterns[m];
  const std::size_t length = std::min(pattern.size(), kMost);
  const std::uint64_t code = key.low & length_mask(kMost);
  const bool rc = CodeSearch::key_rc(key);
  char window[kMost], oriented[kMost];
  for (std::size_t i = 0; i < length; ++i) window[i] = "ACGT"[(code >> (2 * (length - 1 - i))) & 3];
  for (std::size_t i = 0; i < length; ++i)
    oriented[i] = rc ? complement(window[length - 1 - i]) : window[i];
  line.append("\t").append(search.names[m]).push_back(',');
  const std::size_t v = line.size();
  line.append(pattern, 0, length);
  for (std::size_t i = 0; i < length; ++i) {
    if (kIupacSet[static_cast<unsigned char>(pattern[i])] &
        kSequenceBase[static_cast<unsigned char>(oriented[i])])
      continue;
    line[v + i] = oriented[i];
    line.append(",").append(1, pattern[i]).append(std::to_string(i + 1)).append(1, oriented[i]);
  }
  if (rc) line.append(",rc");
  line.append("\t").append(window, length).append("\n");
}

std::uint32_t key_edits(const CodeSearch& search, const SiteKey& key) {
  std::string window, oriented;
  key_window(search, key, window, oriented);
  const std::string& pattern = search.patterns[search.key_motif(key)];
  std::uint32_t edits = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i)
    edits += (kIupacSet[static_cast<unsigned char>(pattern[i])] &
              kSequenceBase[static_cast<unsigned char>(oriented[i])]) == 0;
  return edits;
}

namespace {


// What orders a site as its id does (see order_record).
struct IdOrder {
  std::uint32_t rank;
  bool rc;
  std::uint64_t v;  // v's first 16 letters, 4 bits each, the first highest
  std::int64_t offset;
  std::uint32_t index;
};

}  // namespace

void order_record(const CodeSearch& search, std::int64_t length, std::vector<LabelledHit>& hits) {
  if (length == 0 && hits.empty()) search.find(std::string_view(), 0, hits);
  // The id order without comparing ids: ids of two motifs compare as their
  // names followed by a comma (neither is a prefix of the other, as no name
  // is another's followed by a comma), so by the motif's rank; within a
  // motif v has one length and decides, the label following from it, and
  // the forward site (no ",rc") comes first. v past 16 letters is compared
  // in the ids.
  std::vector<IdOrder> keys(hits.size());
  for (std::uint32_t i = 0; i < hits.size(); ++i) {
    const LabelledHit& hit = hits[i];
    const std::size_t from = search.names[hit.motif].size() + 1;
    const std::size_t letters = std::min<std::size_t>(hit.length, 16);
    std::uint64_t v = 0;
    for (std::size_t j = 0; j < letters; ++j)
      v = (v << 4) | kLetterRank[static_cast<unsigned char>(hit.id[from + j])];
    keys[i] = {search.id_rank[hit.motif], hit.rc, letters == 0 ? 0 : v << (4 * (16 - letters)),
               hit.offset, i};
  }
  std::sort(keys.begin(), keys.end(), [&](const IdOrder& a, const IdOrder& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.v != b.v) return a.v < b.v;
    const LabelledHit& x = hits[a.index];
    if (x.length > 16) {
      const LabelledHit& y = hits[b.index];
      const std::size_t from = search.names[x.motif].size() + 1;
      const int c = x.id.compare(from, x.length, y.id, from, y.length);
      if (c != 0) return c < 0;
    }
    if (a.rc != b.rc) return b.rc;
    return a.offset < b.offset;
  });
  std::vector<LabelledHit> ordered;
  ordered.reserve(hits.size());
  for (const IdOrder& key : keys) ordered.push_back(std::move(hits[key.index]));
  hits.swap(ordered);
  hits.erase(std::unique(hits.begin(), hits.end(),
                         [](const LabelledHit& a, const LabelledHit& b) {
                           return a.offset == b.offset && a.length == b.length && a.id == b.id;
                         }),
             hits.end());
}

void begin_record(CodeRecordScan& scan) { begin_pieces(scan.pieces); }

void scan_piece(const CodeSearch& search, CodeRecordScan& scan, std::string_view piece) {
  scan_piece_with(search, scan.pieces, piece);
}

void end_record(const CodeSearch& search, CodeRecordScan& scan, std::vector<LabelledHit>& sites) {
  order_record(search, scan.pieces.length, scan.pieces.hits);
  sites.swap(scan.pieces.hits);
  scan.pieces.hits.clear();
}
