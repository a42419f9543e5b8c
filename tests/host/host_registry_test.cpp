// The host registry under threads: lookups (the host callback, as a module calls it from its process
// routine or from a thread of its own) while placements are added, edited and removed on another thread.
// Every lookup must reach the sink its record was added with, and a removed record must reach none.
#include "host/host_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "framework/contract.h"
#include "host/event_queue.h"
#include "host/instance.h"
#include "host/request_sink.h"

namespace vk::test {
namespace {

using host::HostCallbackEntry;
using host::HostRegistry;

// Answers every request with its tag plus the request's index; -1 for what the registry must not route.
class TaggedSink : public host::RequestSink {
 public:
  explicit TaggedSink(intptr_t tag) : tag_(tag) {}
  intptr_t Serve(host::Instance&, int32_t, int32_t index, int32_t, void*, float) override {
    return tag_ + index;
  }
  intptr_t ServeGui(host::Instance&, int32_t, int32_t index, int32_t, void*, float) override {
    return -tag_ - index;
  }
  intptr_t ServeOwn(host::Instance&, bool, int32_t, int32_t, void*) override { return -1; }
  void OutOfMemory(const host::Instance&, int32_t) override {}

 private:
  intptr_t tag_;
};

// A placement as the registry knows it: a handle, and the record its module calls with.
struct Placement {
  explicit Placement(intptr_t tag) : sink(tag), instance(sink, pool, "p", nullptr) {}
  TaggedSink sink;
  host::EventPool pool;
  host::Instance instance;  // only its address is routed; it holds a handle of its own, unused here
  DspEntryRecord record{};
  GuiEntryRecord gui_record{};
  int32_t handle = -1;
};

// Adds the placement with a generation-2 DSP record and a GUI record, or a generation-1 record (found by
// its address alone).
void Register(Placement& p, int generation) {
  p.handle = HostRegistry::Add(p.sink, &p.instance);
  p.record.magic = kDspMagic;
  p.record.hostHandle = p.handle;
  p.gui_record.magic = kGuiMagic;
  p.gui_record.hostHandle = p.handle;
  HostRegistry::SetRecord(p.handle, &p.record, generation);
  if (generation == 2) HostRegistry::SetGuiRecord(p.handle, &p.gui_record);
}

intptr_t Ask(void* record, int32_t index) { return HostCallbackEntry(record, 0, index, 0, nullptr, 0); }

TEST(HostRegistry, LookupsWhilePlacementsComeAndGo) {
  constexpr int kReaders = 3;
  constexpr int kChanges = 1000;         // placements the writer adds and removes
  constexpr int kLookupsAtLeast = 2000;  // each reader's lookups, however fast the writer is
  std::vector<std::unique_ptr<Placement>> steady;
  for (int i = 0; i < kReaders; ++i) {
    steady.push_back(std::make_unique<Placement>(1000 * (i + 1)));
    Register(*steady.back(), i == 0 ? 1 : 2);
  }
  std::atomic<bool> writing{true};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&, i] {
      Placement& p = *steady[static_cast<size_t>(i)];
      const intptr_t tag = 1000 * (i + 1);
      for (int n = 0; n < kLookupsAtLeast || writing.load(); ++n) {
        const int32_t index = n % 7;
        if (Ask(&p.record, index) != tag + index) wrong.fetch_add(1);
        if (i != 0 && Ask(&p.gui_record, index) != -tag - index) wrong.fetch_add(1);
      }
    });
  }
  std::thread writer([&] {
    std::vector<std::unique_ptr<Placement>> held;
    for (int n = 0; n < kChanges; ++n) {
      // Two at a time, removed in the other order, so that slots are both reused and added at the end.
      held.push_back(std::make_unique<Placement>(100000 + n));
      Register(*held.back(), n % 2 + 1);
      if (Ask(&held.back()->record, 3) != 100003 + n) wrong.fetch_add(1);
      if (held.size() == 2) {
        for (auto& p : held) HostRegistry::Remove(p->handle);
        for (auto& p : held) {
          if (Ask(&p->record, 3) != 0) wrong.fetch_add(1);
        }
        held.clear();
      }
    }
    for (auto& p : held) HostRegistry::Remove(p->handle);
    writing.store(false);
  });
  writer.join();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  for (int i = 0; i < kReaders; ++i) {
    Placement& p = *steady[static_cast<size_t>(i)];
    EXPECT_EQ(Ask(&p.record, 1), 1000 * (i + 1) + 1);
    HostRegistry::Remove(p.handle);
    EXPECT_EQ(Ask(&p.record, 1), 0);
  }
}

}  // namespace
}  // namespace vk::test
