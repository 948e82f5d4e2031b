// tests/threaded_records.h - the threaded scan (search/chunks.h) with each
// record's id and sites handed to one callback, for the tests that compare
// it with the one-thread scan.
#ifndef ORTANIK_TESTS_THREADED_RECORDS_H
#define ORTANIK_TESTS_THREADED_RECORDS_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "search/chunks.h"

// scan_threaded, each record's id and sites handed to `write` (through the
// output of search/chunks.h, with lines of no bytes).
template <typename Hit, typename Site>
bool scan_threaded(
    InputStream& in, const ThreadPlan& plan, const ChunkScanner<Hit, Site>& scanner,
    const std::function<bool(const std::string& name, const Site* first, const Site* last)>& write,
    const std::function<void()>& written = nullptr) {
  std::string record;
  std::vector<Site> sites;
  ChunkOutput<Site> out;
  out.format = [](const std::string&, const Site* first, const Site* last, std::string& text,
                  std::vector<std::size_t>& ends) {
    ends.insert(ends.end(), static_cast<std::size_t>(last - first), text.size());
  };
  out.begin = [&](const std::string& name) {
    record = name;
    sites.clear();
  };
  out.line = [&](std::string_view, const Site& site) {
    sites.push_back(site);
    return true;
  };
  out.end = [&] { return write(record, sites.data(), sites.data() + sites.size()); };
  return scan_threaded<Hit, Site>(in, plan, scanner, out, written);
}

#endif
