#include "host/host_registry.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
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
// refreshes a list), and a lookup runs inside the module's process routine: it takes no lock, allocates
// nothing and never waits. The table is published as an immutable snapshot through an atomic pointer; a
// change copies it, edits the copy and publishes that, under a mutex held among the changes alone. The old
// snapshot is freed once no lookup can still be reading it: each lookup counts itself in one of two
// counters while it reads, and the change waits for both to drain after publishing.
struct Table {
  std::vector<Slot> slots;
  std::vector<int32_t> gen1_handles;
};

struct Published {
  std::mutex writers;                        // held by a change from its copy until the old snapshot is freed
  std::atomic<const Table*> table{nullptr};  // null: empty
  // The lookups in flight, in the counter `phase` named when each began. A change turns `phase` to the
  // other counter before it waits for one, so lookups that begin meanwhile never keep it waiting.
  std::atomic<int32_t> phase{0};
  std::atomic<int32_t> readers[2] = {0, 0};
};

Published& Shared() {
  static Published published;
  return published;
}

// Waits until no lookup that may have read the snapshot published before `next` is still reading, then
// frees that snapshot. Lookups that began after `next` was published read `next`.
void Publish(Published& shared, const Table* next) {
  const Table* old = shared.table.exchange(next);
  for (int pass = 0; pass < 2; ++pass) {
    const int32_t draining = shared.phase.load();
    shared.phase.store(1 - draining);
    while (shared.readers[draining].load() != 0) std::this_thread::yield();
  }
  delete old;
}

// A change to the table: `edit` is applied to a copy, which is then published. Returns what `edit` returns.
template <typename Edit>
auto Change(Edit edit) {
  Published& shared = Shared();
  const std::lock_guard held(shared.writers);
  const Table* current = shared.table.load();
  auto next = current != nullptr ? std::make_unique<Table>(*current) : std::make_unique<Table>();
  const auto result = edit(*next);
  Publish(shared, next.release());
  return result;
}

}  // namespace

int32_t HostRegistry::Add(RequestSink& sink, Instance* instance) {
  return Change([&](Table& table) {
    std::vector<Slot>& slots = table.slots;
    for (size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].instance == nullptr) {
        slots[i] = Slot{&sink, instance, nullptr, nullptr, 2};
        return static_cast<int32_t>(i);
      }
    }
    slots.push_back(Slot{&sink, instance, nullptr, nullptr, 2});
    return static_cast<int32_t>(slots.size() - 1);
  });
}

void HostRegistry::SetRecord(int32_t handle, const void* record, int generation) {
  Change([&](Table& table) {
    Slot& slot = table.slots[static_cast<size_t>(handle)];
    slot.record = record;
    slot.generation = generation;
    if (generation == 1) table.gen1_handles.push_back(handle);
    return 0;
  });
}

void HostRegistry::SetGuiRecord(int32_t handle, const void* record) {
  Change([&](Table& table) {
    table.slots[static_cast<size_t>(handle)].gui_record = record;
    return 0;
  });
}

void HostRegistry::Remove(int32_t handle) {
  Change([&](Table& table) {
    table.slots[static_cast<size_t>(handle)] = Slot{};
    std::vector<int32_t>& gen1 = table.gen1_handles;
    for (size_t i = 0; i < gen1.size(); ++i) {
      if (gen1[i] == handle) {
        gen1.erase(gen1.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    return 0;
  });
}

namespace {

// The slot of the object whose record this is in `table`, or an empty slot; `gui` tells whether it is the
// GUI object's.
Slot FindIn(const Table& table, const void* record, bool& gui) {
  const std::vector<Slot>& slots = table.slots;
  for (int32_t handle : table.gen1_handles) {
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

// A copy of the slot of the object whose record this is, or an empty slot, read from the snapshot
// published now: no lock, no allocation, no wait.
Slot FindSlot(const void* record, bool& gui) {
  gui = false;
  if (record == nullptr) return {};
  Published& shared = Shared();
  const int32_t phase = shared.phase.load();
  shared.readers[phase].fetch_add(1);
  const Table* table = shared.table.load();
  const Slot slot = table != nullptr ? FindIn(*table, record, gui) : Slot{};
  shared.readers[phase].fetch_sub(1);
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
