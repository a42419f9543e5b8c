// The process-wide table that turns the record address a module passes to the host callback back into
// the instance it belongs to and the request sink that serves it. Generation-2 records carry their table
// index in hostHandle (a pointer would not fit in 32 bits on 64-bit builds); generation-1 records have none
// and are found by address.
#pragma once

#include <cstdint>

#include "framework/contract.h"
#include "host/request_sink.h"

namespace vk::host {

class Instance;

class HostRegistry {
 public:
  // Reserves a handle for an instance before its object exists (makeModule may already call the host);
  // its requests go to `sink`.
  static int32_t Add(RequestSink& sink, Instance* instance);
  static void SetRecord(int32_t handle, const void* record, int generation);
  // The GUI object of the same placement: its requests go to the sink's GUI side.
  static void SetGuiRecord(int32_t handle, const void* record);
  static void Remove(int32_t handle);
};

// The host callback every object is created with.
intptr_t VK_CDECL HostCallbackEntry(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                    float opt);

}  // namespace vk::host
