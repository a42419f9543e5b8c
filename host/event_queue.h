// The events waiting for one instance, in delivery order: by time, and in posting order at one time.
// Delivery takes from the front without moving the rest; the consumed front is reclaimed when the queue
// runs empty or before it would grow, so a steady render allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/contract.h"
#include "host/pin_value.h"

namespace vk::host {

// A pending event, with the value to write into its pin first (set events, control connections).
struct PendingEvent {
  int32_t time;
  ModuleEvent event;
  bool has_value = false;
  PinValue value;
  bool from_module = false;  // posted (request 19) or announced (request 0) by a module, not by the patch
};

class EventQueue {
 public:
  // The most events a module may have waiting in one instance's queue (its own posts and the statuses
  // announced to it); the patch's own events are not counted.
  static constexpr size_t kMaxFromModules = 65536;

  explicit EventQueue(size_t capacity = 64) { events_.reserve(capacity); }
  // Room for `capacity` waiting events, so that a host posting at most that many allocates nothing.
  void Reserve(size_t capacity) { events_.reserve(capacity); }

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
