// A generation-1 host for tests: creates the object through `main`, gives every pin a buffer, queues
// events through opcode 7, calls process and records the requests the object makes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/contract.h"
#include "host/module_library.h"

namespace vk::test {

struct Gen1Request {
  int32_t opcode;
  int32_t index;
  int32_t value;
  intptr_t ptr;
  int32_t clock;  // the host's clock when the request was made
};

class Gen1Host {
 public:
  // Loads the library `file_base` from the modules folder and creates one object.
  explicit Gen1Host(const std::string& file_base);
  ~Gen1Host();
  Gen1Host(const Gen1Host&) = delete;
  Gen1Host& operator=(const Gen1Host&) = delete;

  Gen1EntryRecord* record() const { return record_; }
  host::ModuleLibrary& library() { return *library_; }
  intptr_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr, float opt = 0);
  // Pin description `index`; false past the last.
  bool Describe(int32_t index, PinProperties& properties);

  // Points every audio pin at a buffer of `block` floats (filled with its default: 0), then opens. The
  // host reports `reported_pin_count` pins (request 14) when set, else one per description, and makes a
  // buffer for each.
  void Open(float sample_rate, int32_t block);
  int32_t PinCount() const { return static_cast<int32_t>(buffers_.size()); }
  float* Buffer(int32_t pin) { return buffers_[static_cast<size_t>(pin)].data(); }
  void Fill(int32_t pin, float value);
  void Queue(const ModuleEvent& event) { Dispatch(G1_QUEUE_EVENT, 0, 0, const_cast<ModuleEvent*>(&event)); }
  void QueueStatus(int32_t pin, int32_t time, int32_t status, int32_t value = 0);
  // Calls the entry record's process routine; the host's clock then advances by `frames`.
  void Process(int32_t offset, int32_t frames);

  int32_t clock = 0;
  int32_t reported_pin_count = -1;
  std::vector<Gen1Request> requests;

 private:
  static intptr_t VK_CDECL Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                    float opt);

  std::unique_ptr<host::ModuleLibrary> library_;
  Gen1EntryRecord* record_ = nullptr;
  std::vector<std::vector<float>> buffers_;
};

}  // namespace vk::test
