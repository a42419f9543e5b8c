#include "host/memory_meter.h"

#if defined(_WIN32)
#include <windows.h>
// windows.h first: psapi.h uses its types.
#include <psapi.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace vk::host {

#if defined(_WIN32)
MemoryMeter::MemoryMeter() = default;
MemoryMeter::~MemoryMeter() = default;

uint64_t MemoryMeter::Bytes() const {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                            sizeof counters)) {
    return 0;
  }
  return counters.PrivateUsage;
}
#else
MemoryMeter::MemoryMeter() : statm_(open("/proc/self/statm", O_RDONLY | O_CLOEXEC)) {}

MemoryMeter::~MemoryMeter() {
  if (statm_ >= 0) close(statm_);
}

uint64_t MemoryMeter::Bytes() const {
  if (statm_ < 0) return 0;
  // In pages: size resident shared text lib data dt; "data" is the data segment, anonymous mappings and
  // stacks.
  char text[256];
  const ssize_t got = pread(statm_, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  text[got] = '\0';
  char* at = text;
  for (int field = 0; field < 5; ++field) std::strtoull(at, &at, 10);
  return std::strtoull(at, nullptr, 10) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}
#endif

}  // namespace vk::host
