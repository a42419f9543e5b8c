#include "framework/own_host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vk {

intptr_t OwnHostRequest(const void* record, int32_t request, int32_t value, void* ptr) {
  // Looked up at every request: they are rare (a dialog, a note), and a cached answer would outlive a
  // program that unloads the library and loads it again.
#if defined(_WIN32)
  // Through a plain pointer: FARPROC's own type says nothing of the function's.
  const auto found = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), kOwnRequestName));
  const auto routine = reinterpret_cast<OwnRequestRoutine>(found);
#else
  const auto routine = reinterpret_cast<OwnRequestRoutine>(dlsym(RTLD_DEFAULT, kOwnRequestName));
#endif
  return routine != nullptr ? routine(record, request, value, ptr) : 0;
}

}  // namespace vk
