// The code search (IUPAC motifs, a PAM, a seed) against the plain model of
// tests/models/code_model.h: for any query and record, the sites of the whole
// record, of the record cut into pieces and of the record cut into chunks
// are the model's, with the same ids, windows, edits and order, with the
// window tables of short windows and without them (the piece walk), and a
// keyed search's keys make the same lines.
//
// Input: a byte for the budget (-1 to 6) and rc, a byte for the PAM's end and
// length (0 to 11: longer than most motifs) and the seed, its codes, a byte
// for the seed's length (0 to 15) and limit (0 to 3), a byte for the motif
// count (1 to 4), per motif a name byte, a length (0 to 15; one in eight
// 56 to 71, past one 64-bit word) and its codes, a byte for the cut step,
// then the record: bytes from 0x40 on are bases, the rest N, lower case and
// other bytes a file may hold.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/degenerate/degenerate.h"
#include "tests/chunked.h"
#include "tests/models/code_model.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr std::size_t kMaxRecord = 600;

char code(std::uint8_t c) {
  static const char codes[] = "ACGTRYSWKMBDHVNacgtryswkmbdhvnUu";
  return c < 0x60 ? "ACGT"[c % 4] : codes[c % 32];
}

char record_byte(std::uint8_t c) {
  static const char odd[8] = {'N', 'n', 'a', 'c', 'g', 't', 'R', '-'};
  return c >= 0x40 ? "ACGT"[c % 4] : odd[c % 8];
}

std::string shown_hits(const std::vector<LabelledHit>& hits) {
  std::string out;
  for (const LabelledHit& h : hits)
    out += std::to_string(h.offset) + " " + h.id + " " + h.window + " e" + std::to_string(h.edits) +
           (h.rc ? " rc" : "") + "; ";
  return out;
}

bool same(const std::vector<LabelledHit>& a, const std::vector<LabelledHit>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].offset != b[i].offset || a[i].length != b[i].length || a[i].motif != b[i].motif ||
        a[i].edits != b[i].edits || a[i].rc != b[i].rc || a[i].id != b[i].id ||
        a[i].window != b[i].window)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBytes bytes{data, size};
  code_model::Query q;
  const std::uint8_t head = bytes.byte();
  q.budget = static_cast<int>(head % 8) - 1;
  q.rc = (head & 0x80) != 0;
  const std::uint8_t pam = bytes.byte();
  const unsigned pam_length = pam % 12;
  q.pam5 = (pam & 0x40) != 0;
  q.seeded = pam_length > 0 && (pam & 0x80) != 0;
  for (unsigned i = 0; i < pam_length; ++i) q.pam += code(bytes.byte());
  const std::uint8_t seed = bytes.byte();
  q.seed_length = seed % 16;
  q.seed_limit = (seed >> 4) % 4;
  for (unsigned m = 1 + bytes.below(4); m > 0; --m) {
    q.names.push_back(std::string(1, static_cast<char>('a' + bytes.below(26))) +
                      std::to_string(q.names.size()));
    const std::uint8_t l = bytes.byte();
    const unsigned length = (l & 0xe0) == 0xe0 ? 56 + l % 16 : l % 16;
    std::string motif;
    for (unsigned i = 0; i < length; ++i) motif += code(bytes.byte());
    q.motifs.push_back(motif);
  }
  const std::size_t step = 1 + bytes.below(64);
  std::string record;
  for (const char c : bytes.rest().substr(0, kMaxRecord))
    record += record_byte(static_cast<std::uint8_t>(c));

  CodeRules rules;
  rules.pam = q.pam;
  rules.pam5 = q.pam5;
  rules.seeded = q.seeded;
  rules.seed_length = q.seed_length;
  rules.seed_limit = q.seed_limit;
  const CodeSearch search = build_code_search(q.names, q.motifs, q.budget, q.rc, rules);
  const std::vector<LabelledHit> want = code_model::sites(q, record);

  std::vector<LabelledHit> whole;
  if (!record.empty()) search.find(record, 0, whole);
  order_record(search, static_cast<std::int64_t>(record.size()), whole);
  require(same(whole, want), "the whole record's sites are the model's",
          [&] { return "got " + shown_hits(whole) + "want " + shown_hits(want); });

  // Short windows go by table; without the tables the piece walk finds them.
  CodeSearch walk = search;
  drop_window_tables(walk);
  std::vector<LabelledHit> walked;
  if (!record.empty()) walk.find(record, 0, walked);
  order_record(walk, static_cast<std::int64_t>(record.size()), walked);
  require(same(walked, want), "the piece walk's sites are the model's",
          [&] { return "got " + shown_hits(walked) + "want " + shown_hits(want); });

  // A keyed search's keys, sorted, make the lines of the labelled sites.
  if (search.keyed) {
    std::vector<SiteKey> keys;
    search.find(record, 0, keys);
    std::sort(keys.begin(), keys.end());
    std::string got, expected;
    for (const SiteKey& key : keys) {
      got += std::to_string(CodeSearch::key_offset(key));
      append_key_line(search, key, got);
      got += std::to_string(search.key_motif(key)) + (CodeSearch::key_rc(key) ? "-" : "+") +
             std::to_string(key_edits(search, key)) + ";";
    }
    for (const LabelledHit& h : want)
      expected += std::to_string(h.offset) + "\t" + h.id + "\t" + h.window + "\n" +
                  std::to_string(h.motif) + (h.rc ? "-" : "+") + std::to_string(h.edits) + ";";
    require(got == expected, "the keys make the labelled sites' lines",
            [&] { return "got " + got + " want " + expected; });
  }

  CodeRecordScan scan;
  begin_record(scan);
  std::vector<std::size_t> cuts;
  for (std::size_t at = step; at < record.size(); at += step) cuts.push_back(at);
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    scan_piece(search, scan, std::string_view(record).substr(from, cut - from));
    from = cut;
  }
  scan_piece(search, scan, std::string_view(record).substr(from));
  std::vector<LabelledHit> pieces;
  end_record(search, scan, pieces);
  require(same(pieces, want), "the sites of the record in pieces are the model's",
          [&] { return "step " + std::to_string(step) + " got " + shown_hits(pieces); });

  std::vector<LabelledHit> chunks;
  scan_in_chunks(search, record, cuts, chunks);
  order_record(search, static_cast<std::int64_t>(record.size()), chunks);
  require(same(chunks, want), "the sites of the record in chunks are the model's",
          [&] { return "step " + std::to_string(step) + " got " + shown_hits(chunks); });
  return 0;
}
