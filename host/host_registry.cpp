#include "host/host_registry.h"

#include <mutex>
#include <new>
#include <shared_mutex>
#include <vector>

#include "host/audio_path.h"

namespace vk::host {
namespace {

struct Slot {
  RequestSink* sink = nullptr;
  Instance* instance = nullptr;
  const void* record = nullptr;
  const void* gui_record = nullptr;
  int generation = 2;
};

// One table for the process: the callback is a plain function and several engines may exist at once.
// Instances are made on the host's thread, but a module may call the host from a thread of its own (one that
// refreshes a list): lookups share the lock, which changes hold only while they edit the table.
std::shared_mutex& TableLock() {
  static std::shared_mutex lock;
  return lock;
}

std::vector<Slot>& Slots() {
  static std::vector<Slot> slots;
  return slots;
}

std::vector<int32_t>& Gen1Handles() {
  static std::vector<int32_t> handles;
  return handles;
}

}  // namespace

int32_t HostRegistry::Add(RequestSink& sink, Instance* instance) {
  const std::unique_lock held(TableLock());
  std::vector<Slot>& slots = Slots();
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].instance == nullptr) {
      slots[i] = Slot{&sink, instance, nullptr, nullptr, 2};
      return static_cast<int32_t>(i);
    }
  }
  slots.push_back(Slot{&sink, instance, nullptr, nullptr, 2});
  return static_cast<int32_t>(slots.size() - 1);
}

void HostRegistry::SetRecord(int32_t handle, const void* record, int generation) {
  const std::unique_lock held(TableLock());
  Slot& slot = Slots()[static_cast<size_t>(handle)];
  slot.record = record;
  slot.generation = generation;
  if (generation == 1) Gen1Handles().push_back(handle);
}

void HostRegistry::SetGuiRecord(int32_t handle, const void* record) {
  const std::unique_lock held(TableLock());
  Slots()[static_cast<size_t>(handle)].gui_record = record;
}

void HostRegistry::Remove(int32_t handle) {
  const std::unique_lock held(TableLock());
  Slots()[static_cast<size_t>(handle)] = Slot{};
  std::vector<int32_t>& gen1 = Gen1Handles();
  for (size_t i = 0; i < gen1.size(); ++i) {
    if (gen1[i] == handle) {
      gen1.erase(gen1.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
}

namespace {

// A copy of the slot of the object whose record this is, or an empty slot; `gui` tells whether it is the
// GUI object's. Copied under the lock, so that a table growing meanwhile cannot move it.
Slot FindSlot(const void* record, bool& gui) {
  gui = false;
  if (record == nullptr) return {};
  const std::shared_lock held(TableLock());
  std::vector<Slot>& slots = Slots();
  for (int32_t handle : Gen1Handles()) {
    if (slots[static_cast<size_t>(handle)].record == record) return slots[static_cast<size_t>(handle)];
  }
  // The two records keep hostHandle at different offsets; the magic tells them apart.
  gui = static_cast<const DspEntryRecord*>(record)->magic == kGuiMagic;
  const int32_t handle = gui ? static_cast<const GuiEntryRecord*>(record)->hostHandle
                             : static_cast<const DspEntryRecord*>(record)->hostHandle;
  if (handle < 0 || static_cast<size_t>(handle) >= slots.size()) return {};
  const Slot& slot = slots[static_cast<size_t>(handle)];
  // Before makeModule returns, the record is not known yet: trust the handle alone then.
  const void* known = gui ? slot.gui_record : slot.record;
  if (known != nullptr && known != record) return {};
  return slot;
}

}  // namespace

intptr_t VK_CDECL HostCallbackEntry(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                    float opt) {
  const HostServing serving;  // what the host does here is not counted against the module
  Slot slot{};
  try {
    bool gui = false;
    slot = FindSlot(record, gui);
    if (slot.instance == nullptr) return 0;
    if (gui) return slot.sink->ServeGui(*slot.instance, opcode, index, value, ptr, opt);
    return slot.sink->Serve(*slot.instance, opcode, index, value, ptr, opt);
  } catch (const std::bad_alloc&) {
    // Nothing may unwind into a module; a request the host had no memory to carry out (a status to pass
    // on, an event to keep) fails the run instead of being lost in silence.
    try {
      if (slot.instance != nullptr) slot.sink->OutOfMemory(*slot.instance, opcode);
    } catch (...) {
    }
    return 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace vk::host

// Our own requests (framework/own_host.h), found by the modules among this program's exports: Windows
// exports it from the executable; the Linux link puts it in the dynamic symbol table (host/CMakeLists.txt).
extern "C"
#if defined(_WIN32)
    __declspec(dllexport)
#else
    __attribute__((visibility("default")))
#endif
        intptr_t VK_CDECL voltkit_own_request(const void* record, int32_t request, int32_t value, void* ptr) {
  using namespace vk::host;
  const HostServing serving;
  try {
    bool gui = false;
    const Slot slot = FindSlot(record, gui);
    if (slot.instance == nullptr) return 0;
    return slot.sink->ServeOwn(*slot.instance, gui, request, value, ptr);
  } catch (...) {
    return 0;  // nothing may unwind into a module
  }
}
