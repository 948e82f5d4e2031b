// search/routes.h - the engines as the record driver takes them (the route
// contract of search/driver.h): each knows its sites' order within a record
// and makes each site's line tail "\t<variant-id>\t<variant>\n". A route
// whose keyed() is true also gives its sites as 16-byte keys (see the keyed
// part of the contract in search/driver.h), which the driver bounds.
#ifndef ORTANIK_SEARCH_ROUTES_H
#define ORTANIK_SEARCH_ROUTES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/seed_scan.h"
#include "scan/pieces.h"
#include "scan/table_scan.h"
#include "search/spill.h"

// The built variant table, scanned entry by entry (scan/table_scan.h).
struct TableRoute {
  ScanIndex index;
  // Everything of a line after its offset depends on the entry alone, so it
  // is made once per run; per site only the offset is formatted.
  std::vector<std::string> tails;

  using Pieces = RecordScan;
  using Site = ::Site;
  using Hit = ::Hit;
  using ChunkSite = ::Site;

  std::size_t longest() const { return index.longest; }
  void begin(Pieces& pieces) const { begin_record(pieces); }
  void piece(Pieces& pieces, std::string_view text) const { scan_piece(index, pieces, text); }
  void end(Pieces& pieces, std::vector<Site>& sites) const { end_record(index, pieces, sites); }
  std::int64_t offset(const Site& site) const { return site.offset; }
  void tail(const Pieces&, const Site& site, std::string& line) const {
    line.append(tails[site.entry]);
  }
  void tail(const Site& site, std::string& line) const { line.append(tails[site.entry]); }
  void chunk(std::string_view text, std::int64_t base, std::size_t overlap,
             std::vector<Hit>& hits) const {
    scan_chunk(index, text, base, overlap, hits);
  }
  void finish(std::int64_t length, std::vector<Hit>& hits, std::vector<Site>& sites) const {
    record_sites(index, length, hits, sites);
  }

  // Keys: the entry, then the offset. Not with the empty pattern, whose
  // sites the record's end makes.
  bool keyed() const { return index.empty_pattern == kNoPattern; }
  void take(Pieces& pieces, std::vector<SiteKey>& keys) const;
  void chunk_keys(std::string_view text, std::int64_t base, std::size_t overlap,
                  std::vector<SiteKey>& keys) const;
  std::int64_t offset(const SiteKey& key) const { return static_cast<std::int64_t>(key.low); }
  void tail(const SiteKey& key, std::string& line) const { line.append(tails[key.high]); }
};

TableRoute make_table_route(const VariantTable& variants);

// A site of the table-free search found in a chunk: the site with its record
// offset, and the window's bytes where the motif is not coded (its entry is
// made from them; a coded motif's entry comes from the code).
struct ChunkMotifSite {
  MotifSite site;
  std::string window;
};

// The table-free search (scan/seed_scan.h).
struct MotifRoute {
  MotifSearch search;

  using Pieces = MotifRecordScan;
  using Site = MotifSite;
  using Hit = ChunkMotifSite;
  using ChunkSite = ChunkMotifSite;

  std::size_t longest() const;
  void begin(Pieces& pieces) const { begin_record(pieces); }
  void piece(Pieces& pieces, std::string_view text) const { scan_piece(search, pieces, text); }
  void end(Pieces& pieces, std::vector<Site>& sites) const { end_record(search, pieces, sites); }
  std::int64_t offset(const Site& site) const { return site.offset; }
  void tail(const Pieces& pieces, const Site& site, std::string& line) const {
    line.push_back('\t');
    append_entry(search, pieces, site, line);
    line.push_back('\n');
  }
  std::int64_t offset(const ChunkSite& site) const { return site.site.offset; }
  void tail(const ChunkSite& site, std::string& line) const {
    line.push_back('\t');
    append_entry(search, site.window, {site.site.pattern, 0, site.site.code}, line);
    line.push_back('\n');
  }
  void chunk(std::string_view text, std::int64_t base, std::size_t overlap,
             std::vector<Hit>& hits) const;
  void finish(std::int64_t length, std::vector<Hit>& hits, std::vector<ChunkSite>& sites) const;

  // Keys, where every motif is coded and at most 20 bases long and none is
  // empty: motif, v's code and strand in one word (the order of
  // search_record), then the offset.
  std::vector<std::uint32_t> strand_patterns;  // pattern of motif m on strand s: [2 * m + s]
  bool keyed() const;
  void take(Pieces& pieces, std::vector<SiteKey>& keys) const;
  void chunk_keys(std::string_view text, std::int64_t base, std::size_t overlap,
                  std::vector<SiteKey>& keys) const;
  std::int64_t offset(const SiteKey& key) const { return static_cast<std::int64_t>(key.low); }
  void tail(const SiteKey& key, std::string& line) const;
};

MotifRoute make_motif_route(MotifSearch search);

#endif
