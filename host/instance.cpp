/*
 * Drives one module object of either generation from creation to close, so that callers need not
 * know which kind of record they hold. Create obtains the record and caches its process routine,
 * Open sends rate and block size before the open call, and Close drops the records. At most one of
 * record1_ and record2_ is set, and the methods branch on which one it is. Without a record, calls
 * to the object do nothing or answer 0.
 */
#include "host/instance.h"

#include <algorithm>

#include "host/audio_path.h"
#include "host/host_error.h"
#include "host/host_registry.h"
#include "host/path_text.h"

namespace vk::host {

Instance::Instance(RequestSink& sink, EventPool& events, std::string id,
                   std::shared_ptr<ModuleLibrary> library)
    : id_(std::move(id)),
      library_(std::move(library)),
      handle_(HostRegistry::Add(sink, this)),
      queue_(events) {}

// Close comes first because a module may still call the host while it closes, and CloseGui uses
// handle_ as well. After an earlier explicit Close, the second one finds null pointers and does
// nothing.
Instance::~Instance() {
  Close();
  HostRegistry::Remove(handle_);
}

void Instance::Create() {
  const std::string where = "module \"" + id_ + "\" (" + PathText(library_->Path().filename()) + ")";
  DispatcherRoutine dispatcher = nullptr;
  void* record = nullptr;
  if (Generation() == 1) {
    record1_ = static_cast<Gen1EntryRecord*>(library_->Main()(&HostCallbackEntry));
    if (record1_ == nullptr) throw HostError(where + ": main created no object");
    // The record is registered before any dispatcher call, since generation-1 requests are found
    // by its address.
    HostRegistry::SetRecord(handle_, record1_, 1);
    Gen1ModuleProperties properties{};
    if (record1_->dispatcher(record1_, G1_GET_MODULE_PROPERTIES, 0, 0, &properties, 0) != 0 &&
        properties.name != nullptr) {
      module_name_ = properties.name;
    }
    dispatcher = record1_->dispatcher;
    record = record1_;
    process1_ = record1_->process;
  } else {
    ModuleProperties properties{};
    if (library_->GetModuleProperties()(0, &properties) != 0 && properties.name != nullptr) {
      module_name_ = properties.name;
    }
    record2_ = static_cast<DspEntryRecord*>(library_->MakeModule()(0, OBJ_DSP, &HostCallbackEntry, handle_));
    if (record2_ == nullptr) throw HostError(where + ": makeModule created no DSP object");
    HostRegistry::SetRecord(handle_, record2_, 2);
    dispatcher = record2_->dispatcher;
    record = record2_;
    process2_ = record2_->process;
  }
  for (PinDescription& description : ReadPinDescriptions(dispatcher, record, Generation())) {
    LivePin pin;
    pin.description = std::move(description);
    pins_.push_back(std::move(pin));
  }
  // Maps DSP numbers to positions in pins_. With dsp_index values -1, 0, 1 the table becomes {1,
  // 2}, so DspPin(0) answers pins_[1].
  for (size_t i = 0; i < pins_.size(); ++i) {
    if (pins_[i].description.dsp_index >= 0) dsp_pins_.push_back(i);
  }
}

void Instance::Open(float sample_rate, int32_t block_size) {
  if (record1_ != nullptr) {
    record1_->dispatcher(record1_, G1_SET_SAMPLE_RATE, 0, 0, nullptr, sample_rate);
    record1_->dispatcher(record1_, G1_SET_BLOCK_SIZE, 0, block_size, nullptr, 0);
    record1_->dispatcher(record1_, G1_OPEN, 0, 0, nullptr, 0);
  } else if (record2_ != nullptr) {
    record2_->dispatcher(record2_, DSP_SET_SAMPLE_RATE, 0, 0, nullptr, sample_rate);
    record2_->dispatcher(record2_, DSP_SET_BLOCK_SIZE, 0, block_size, nullptr, 0);
    record2_->dispatcher(record2_, DSP_OPEN, 0, 0, nullptr, 0);
  }
}

intptr_t Instance::CallDsp(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  if (record1_ != nullptr) return record1_->dispatcher(record1_, opcode, index, value, ptr, opt);
  if (record2_ != nullptr) return record2_->dispatcher(record2_, opcode, index, value, ptr, opt);
  return 0;
}

// The pointers are cleared only after the close call returns, so the object is still reachable
// during it. Clearing them also makes a repeated Close harmless and stops later process calls,
// although the cached routines stay set.
void Instance::Close() {
  if (record1_ != nullptr) record1_->dispatcher(record1_, G1_CLOSE, 0, 0, nullptr, 0);
  if (record2_ != nullptr) record2_->dispatcher(record2_, DSP_CLOSE, 0, 0, nullptr, 0);
  record1_ = nullptr;
  record2_ = nullptr;
  CloseGui();
}

void Instance::Post(PendingEvent event) {
  // An event cannot land in time already processed: with position 64, one posted for 10 is queued
  // at 64.
  event.time = std::max(event.time, position);
  queue_.Push(std::move(event));
}

void Instance::Deliver(ModuleEvent& event) {
  sleeping = false;
  const AudioPathCall audio_path;
  if (record2_ != nullptr) record2_->event(record2_->object, &event);
}

void Instance::ProcessChanged() {
  if (record2_ != nullptr) process2_ = record2_->process;
  if (record1_ != nullptr) process1_ = record1_->process;
}

// Takes what the inline path of Process leaves over: lenient mode, generation 1, and a changed or
// missing routine. Lenient mode refreshes the cached routine first, so the comparison below cannot
// fail.
void Instance::ProcessOther(int32_t offset, int32_t frames) {
  if (!strict_) ProcessChanged();
  const bool changed = (record2_ != nullptr && record2_->process != process2_) ||
                       (record1_ != nullptr && record1_->process != process1_);
  if (changed) {
    throw HostError("module \"" + id_ + "\" (" + PathText(library_->Path().filename()) +
                    "): its record names another process routine than the one it announced; a module "
                    "that changes its routine must say so with request 22 (--lenient calls it anyway)");
  }
  const AudioPathCall audio_path;
  if (record2_ != nullptr && process2_ != nullptr) {
    process2_(record2_->object, offset, frames);
  } else if (record1_ != nullptr && process1_ != nullptr) {
    process1_(record1_, offset, frames);
  }
}

bool Instance::QueueGen1(ModuleEvent& event) {
  if (record1_ == nullptr) return false;
  const AudioPathCall audio_path;  // the object's queue is filled on the audio path
  const bool was_empty = record1_->dispatcher(record1_, G1_QUEUE_EMPTY, 0, 0, nullptr, 0) != 0;
  record1_->dispatcher(record1_, G1_QUEUE_EVENT, 0, 0, &event, 0);
  // Refusal shows only when the queue was empty before and still is. If it already held something,
  // the answer is true without asking again.
  return !was_empty || record1_->dispatcher(record1_, G1_QUEUE_EMPTY, 0, 0, nullptr, 0) == 0;
}

}  // namespace vk::host
