// app/switches.h - the test switches: environment variables that only tests
// set, read here and nowhere else. None of them changes an output.
//
//   ORTANIK_CHUNK_BYTES  sequence bytes of a chunk of the threaded reader
//                        (small chunks split short records too, so that
//                        every chunk boundary case is met on small files),
//                        and of a part of a region searched (--regions)
//   ORTANIK_SITE_BYTES   bytes of a record's sites held before they spill
//                        to a temporary file (a small bound spills the sites
//                        of small records too)
//   ORTANIK_STRUCTURE_BYTES  bytes that the search structures may take by
//                        their estimates before the run refuses (a small
//                        bound refuses small motif files)
//   ORTANIK_PACK_KERNEL  "portable" runs the portable code of every kernel
//                        with a CPU check (the packing of bases and the
//                        gapped search's population count) on any CPU
//
// A byte count is a positive decimal number; anything else leaves the
// default.
#ifndef ORTANIK_APP_SWITCHES_H
#define ORTANIK_APP_SWITCHES_H

#include <cstddef>

struct TestSwitches {
  std::size_t chunk_bytes = 0;     // 0: the default
  std::size_t site_bytes = 0;      // 0: the default
  std::size_t structure_bytes = 0;  // 0: the default
  const char* kernel = nullptr;    // as set, nullptr when unset
};

// The switches as the environment sets them.
TestSwitches read_test_switches();

// A switch's byte count: `value` as a positive decimal number, else 0.
std::size_t switch_bytes(const char* value);

#endif
