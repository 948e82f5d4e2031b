// The threaded scan on arbitrary FASTA text: scan_threaded, on 2 to 4
// workers with chunks of 1 to 64 bytes, gives every record's id and sites in
// file order, exactly as stream_record with the piece scan does on one
// thread, and notes lower case as it does. Small chunks cut records
// everywhere: inside a header line, between a CR and its LF, just before a
// '>', inside empty records and the text before the first '>', so that
// sites cross chunk boundaries and short records share chunks; the input
// blocks, tiny too, cut the bytes the reader reads straight into a chunk.
// The whole run, drive_records with the table-free route (its keys where it
// gives them), gives the lines, ids and totals of -t 1 at the same cuts.
//
// Input: a byte for the budget (0 to 2), the switch, case folding and the
// input block size (0: the default; else 6 to 21 bytes), a byte for the
// worker count and one for the chunk size, a byte for the motif count, per
// motif a name length, name bytes, a sequence length (0 to 12 for budget 0,
// 8 for budget 1, 5 for budget 2) and sequence bytes (read by base_or_odd),
// then the FASTA text, every byte as it is but for the high ones, which
// stand for A, C, G and T.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fasta/fasta.h"
#include "motif/motif.h"
#include "scan/table/table.h"
#include "search/chunks.h"
#include "tests/threaded_records.h"
#include "search/driver.h"
#include "search/routes.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr std::size_t kMaxText = 4096;

struct RecordSites {
  std::string name;
  std::vector<std::pair<std::uint32_t, std::int64_t>> sites;  // entry, offset
  bool operator==(const RecordSites& o) const { return name == o.name && sites == o.sites; }
};

std::string describe(const std::vector<RecordSites>& records) {
  std::string out;
  for (const RecordSites& r : records) {
    out += "[" + shown(r.name) + ":";
    for (const auto& [entry, offset] : r.sites)
      out += " " + std::to_string(entry) + "@" + std::to_string(offset);
    out += "] ";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBytes bytes{data, size};
  const std::uint8_t settings = bytes.byte();
  const int budget = static_cast<int>(settings % 3);
  const bool rc = (settings / 3) % 2 == 1;
  const bool fold = (settings / 6) % 2 == 1;
  set_input_block_bytes(settings / 12);
  ThreadPlan plan;
  plan.threads = 2 + static_cast<int>(bytes.below(3));
  plan.chunk_bytes = 1 + bytes.below(64);
  const MotifTable motifs = small_motifs(bytes, budget);
  const std::string text = fasta_text(bytes, kMaxText);
  // Read as plain text whatever its first bytes: a text that begins with a
  // compression magic is fuzz_decode's input, not a scan's.

  Alphabet alphabet;
  for (const char c : std::string("ACGT")) alphabet.insert(c);
  const ScanIndex index = build_index(ExpandMotifs(motifs, budget, rc, alphabet));

  std::vector<RecordSites> want;
  bool want_lower = false;
  {
    std::unique_ptr<InputStream> in = open_text(text, "<memory>", false);
    RecordScan scan;
    std::vector<Site> sites;
    std::string name;
    while (has_record(*in)) {
      begin_record(scan);
      stream_record(*in, name, [&](std::string_view piece) {
        if (fold) upper_case(const_cast<char*>(piece.data()), piece.size());
        scan_piece(index, scan, piece);
      });
      end_record(index, scan, sites);
      RecordSites r{name, {}};
      for (const Site& s : sites) r.sites.emplace_back(s.entry, s.offset);
      want.push_back(r);
    }
    want_lower = in->lower_case_seen();
  }

  std::vector<RecordSites> got;
  std::unique_ptr<InputStream> in = open_text(text, "<memory>", false);
  if (has_record(*in)) {
    ChunkScanner<Hit, Site> scanner;
    scanner.overlap = index.longest > 0 ? index.longest - 1 : 0;
    scanner.fold_case = fold;
    scanner.scan = [&](std::string_view t, std::int64_t base, std::size_t overlap,
                       std::vector<Hit>& hits) { scan_chunk(index, t, base, overlap, hits); };
    scanner.finish = [&](std::int64_t length, std::vector<Hit>& hits, std::vector<Site>& sites) {
      record_sites(index, length, hits, sites);
    };
    const bool finished = scan_threaded<Hit, Site>(
        *in, plan, scanner, [&](const std::string& name, const Site* first, const Site* last) {
          RecordSites r{name, {}};
          for (const Site* s = first; s != last; ++s) r.sites.emplace_back(s->entry, s->offset);
          got.push_back(r);
          return true;
        });
    require(finished, "the threaded scan reads to the end");
    // Folded bytes hold no lower case to note.
    if (!fold)
      require(in->lower_case_seen() == want_lower,
              "the threaded scan notes lower case as one thread does");
  }
  require(got == want, "the threaded scan gives the one-thread records and sites",
          [&] { return "got " + describe(got) + "\n  want " + describe(want); });

  // The whole run on the table-free route.
  const MotifRoute route = make_motif_route(motifs, budget, rc);
  const auto run = [&](int threads) {
    std::string out;
    DriveHooks hooks;
    hooks.write = [&](std::string& line) {
      out += line;
      return true;
    };
    hooks.record_id = [&](const std::string& id) { out += "[id " + id + "]"; };
    hooks.record_done = [&](std::int64_t sites, std::int64_t sequences) {
      out += "[done " + std::to_string(sites) + " " + std::to_string(sequences) + "]\n";
    };
    DrivePlan drive;
    drive.threads = threads;
    drive.chunk_bytes = plan.chunk_bytes;
    drive.fold_case = fold;
    DriveCount count;
    std::unique_ptr<InputStream> stream = open_text(text, "<memory>", false);
    require(drive_records(route, *stream, drive, hooks, count), "the run reads to the end");
    return out;
  };
  const std::string one = run(1);
  const std::string many = run(plan.threads);
  require(many == one, "the threaded run gives the lines of one thread",
          [&] { return "got " + shown(many) + "\n  want " + shown(one); });
  set_input_block_bytes(0);
  return 0;
}
