// The events waiting for one instance, in delivery order: by time, and in posting order at one time.
// Delivery takes from the front without moving the rest; the consumed front is reclaimed when the queue
// runs empty or before it would grow, so a steady render allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "framework/contract.h"
#include "host/pin_value.h"

namespace vk::host {

// An event that names a DSP pin (a status, a MIDI message) carries the pin's number in its pointer.
inline ModuleEvent PinEvent(int32_t time, int32_t type, int32_t value, int32_t dsp_pin) {
  return ModuleEvent{time, type, value, 0, reinterpret_cast<void*>(intptr_t{dsp_pin}), nullptr};
}
// A status (ST_STATIC, ST_RUN, ST_CHANGED) of DSP pin `dsp_pin` at `time`.
inline ModuleEvent StatusEvent(int32_t time, int32_t status, int32_t dsp_pin) {
  return PinEvent(time, EV_PIN_STATUS, status, dsp_pin);
}
// The DSP pin number a status or MIDI event names.
inline int32_t StatusPin(const ModuleEvent& event) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(event.pointer));
}

// A pending event, with the value to write into its pin first (set events, control connections).
struct PendingEvent {
  int32_t time;
  ModuleEvent event;
  bool has_value = false;
  PinValue value;
  bool from_module = false;  // posted (request 19) or announced (request 0) by a module, not by the patch
};

// A new value for DSP pin `dsp_pin` at `time`: the value is written into the pin, then a change status
// tells the object (a set event of the patch, a GUI write to a pin both objects hold).
inline PendingEvent ValueChange(int32_t time, int32_t dsp_pin, PinValue value) {
  return PendingEvent{time, StatusEvent(time, ST_CHANGED, dsp_pin), true, std::move(value)};
}

class EventQueue {
 public:
  // The most events a module may have waiting in one instance's queue (its own posts and the statuses
  // announced to it); the patch's own events are not counted.
  static constexpr size_t kMaxFromModules = 65536;

  explicit EventQueue(size_t capacity = 64) { events_.reserve(capacity); }

  bool Empty() const { return head_ == events_.size(); }
  PendingEvent& Front() { return events_[head_]; }
  // The waiting events that modules caused.
  size_t FromModules() const { return from_modules_; }
  // Takes the front event out.
  PendingEvent Pop();
  // Inserts after every event due at or before `event.time`.
  void Push(PendingEvent event);
  // The time of the first event due after `time`, or `otherwise` when there is none.
  int32_t FirstAfter(int32_t time, int32_t otherwise) const;

 private:
  std::vector<PendingEvent> events_;
  size_t head_ = 0;  // events_[0, head_) have been taken out
  size_t from_modules_ = 0;
};

}  // namespace vk::host
