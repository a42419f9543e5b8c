/*
 * Plays the host for one generation-1 object: opcodes go out through the dispatcher of the record
 * that main returns, and the object's own requests come back through one static callback, which
 * finds its host by record address in a shared map. Open makes the buffers, so Fill needs it to
 * have run.
 */
#include "tests/support/gen1_host.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "tests/support/scripted_host.h"

namespace vk::test {
namespace {

std::map<const void*, Gen1Host*>& Hosts() {
  static std::map<const void*, Gen1Host*> hosts;
  return hosts;
}

}  // namespace

Gen1Host::Gen1Host(const std::string& file_base) {
  std::string error;
  library_ = host::ModuleLibrary::Load(ModulePath(file_base), error);
  if (library_ == nullptr || library_->Generation() != 1) throw std::runtime_error(file_base + ": " + error);
  record_ = static_cast<Gen1EntryRecord*>(library_->Main()(&Callback));
  if (record_ == nullptr) throw std::runtime_error(file_base + ": main made no object");
  Hosts()[record_] = this;
}

Gen1Host::~Gen1Host() {
  // Close goes out while the record is still in the map, so requests made during closing reach
  // this host. Afterwards the record serves only as a key.
  Dispatch(G1_CLOSE);
  Hosts().erase(record_);
}

intptr_t Gen1Host::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  return record_->dispatcher(record_, opcode, index, value, ptr, opt);
}

bool Gen1Host::Describe(int32_t index, PinProperties& properties) {
  properties = PinProperties{};
  return Dispatch(G1_GET_PIN_PROPERTIES, index, 0, &properties) != 0;
}

void Gen1Host::Open(float sample_rate, int32_t block) {
  PinProperties pin{};
  int32_t described = 0;
  for (; Describe(described, pin); ++described) {
    // When buffers_ grows, the inner vectors are moved and keep their heap storage, so pointers
    // already given to the object stay valid.
    buffers_.emplace_back(static_cast<size_t>(block), 0.0f);
    if (pin.datatype == DT_FSAMPLE && pin.variable != nullptr)
      *static_cast<float**>(pin.variable) = buffers_.back().data();
  }
  // With 4 descriptions and a reported count of 6 this adds two buffers that no pin variable
  // points at; the default of -1 adds none.
  for (int32_t extra = described; extra < reported_pin_count; ++extra)
    buffers_.emplace_back(static_cast<size_t>(block), 0.0f);
  Dispatch(G1_SET_SAMPLE_RATE, 0, 0, nullptr, sample_rate);
  Dispatch(G1_SET_BLOCK_SIZE, 0, block);
  Dispatch(G1_OPEN);
}

void Gen1Host::Fill(int32_t pin, float value) {
  std::fill(buffers_[static_cast<size_t>(pin)].begin(), buffers_[static_cast<size_t>(pin)].end(), value);
}

void Gen1Host::QueueStatus(int32_t pin, int32_t time, int32_t status, int32_t value) {
  Queue(ModuleEvent{time, EV_PIN_STATUS, status, value, reinterpret_cast<void*>(static_cast<intptr_t>(pin)),
                    nullptr});
}

void Gen1Host::Process(int32_t offset, int32_t frames) {
  record_->process(record_, offset, frames);
  // Advancing after the call gives requests made within it the clock of the block's start.
  clock += frames;
}

intptr_t VK_CDECL Gen1Host::Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                     float) {
  const auto found = Hosts().find(record);
  if (found == Hosts().end()) return 0;  // during main, before the host knows its record
  Gen1Host& host = *found->second;
  host.requests.push_back({opcode, index, value, reinterpret_cast<intptr_t>(ptr), host.clock});
  switch (opcode) {
    case HOST_SAMPLE_CLOCK:
      return host.clock;
    case HOST_PIN_COUNT:
      return static_cast<intptr_t>(host.buffers_.size());
    default:
      return 0;
  }
}

}  // namespace vk::test
