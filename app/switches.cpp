#include "app/switches.h"

#include <cerrno>
#include <cstdlib>

std::size_t switch_bytes(const char* value) {
  if (value == nullptr || *value == '-') return 0;
  char* end = nullptr;
  errno = 0;
  const unsigned long long bytes = std::strtoull(value, &end, 10);
  if (end == value || errno != 0) return 0;
  return static_cast<std::size_t>(bytes);
}

TestSwitches read_test_switches() {
  TestSwitches switches;
  switches.chunk_bytes = switch_bytes(std::getenv("ORTANIK_CHUNK_BYTES"));
  switches.site_bytes = switch_bytes(std::getenv("ORTANIK_SITE_BYTES"));
  switches.structure_bytes = switch_bytes(std::getenv("ORTANIK_STRUCTURE_BYTES"));
  switches.kernel = std::getenv("ORTANIK_PACK_KERNEL");
  return switches;
}
