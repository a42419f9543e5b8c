// The memory this process holds, as far as the system tells it cheaply: what creating or opening an
// object took is the difference across the call.
#pragma once

#include <cstdint>

namespace vk::host {

class MemoryMeter {
 public:
  MemoryMeter();
  ~MemoryMeter();
  MemoryMeter(const MemoryMeter&) = delete;
  MemoryMeter& operator=(const MemoryMeter&) = delete;

  // The bytes of the process's private data: on Linux its data segment and anonymous mappings (what the
  // allocator has taken from the system, touched or not), on Windows its private committed bytes. 0
  // where it cannot be told, so that nothing is counted there.
  uint64_t Bytes() const;

 private:
#if !defined(_WIN32)
  int statm_ = -1;  // /proc/self/statm, kept open: reading it again is one call
#endif
};

}  // namespace vk::host
