// The events waiting for one instance, in delivery order: by time, and in posting order at one time.
// The queues of one engine keep their events in nodes of one shared pool: a node goes back to the pool
// when its event is delivered and is taken again by whichever queue is posted to next, so all the queues
// together hold what waits at once (a chain of modules, each passing on every status it receives, takes
// storage linear in its length, not the sum of what each of its queues ever held). Once the pool has
// grown to what a render keeps waiting, posting and delivering allocate nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// The nodes the queues of one engine share. It must outlive them.
class EventPool {
 public:
  EventPool() = default;
  EventPool(const EventPool&) = delete;
  EventPool& operator=(const EventPool&) = delete;

  // The nodes made so far, waiting or free: the events the queues held at most at once.
  size_t Nodes() const { return made_; }
  // Makes nodes until at least `count` are free, so that that many events can wait without an allocation.
  void Reserve(size_t count);

 private:
  friend class EventQueue;
  struct Node {
    PendingEvent event{};
    Node* before = nullptr;
    Node* after = nullptr;  // also the free list's link
  };
  Node* Take(PendingEvent&& event);
  void Give(Node* node);

  std::vector<std::unique_ptr<Node[]>> chunks_;  // never moved: the queues link nodes by address
  size_t chunk_used_ = 0;                        // nodes handed out of the last chunk
  size_t chunk_size_ = 0;
  size_t made_ = 0;
  Node* free_ = nullptr;
};

class EventQueue {
 public:
  // The most events a module may have waiting in one instance's queue (its own posts and the statuses
  // announced to it); the patch's own events are not counted.
  static constexpr size_t kMaxFromModules = 65536;

  explicit EventQueue(EventPool& pool) : pool_(pool) {}
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;
  // Room for `capacity` waiting events in the pool, so that a host posting at most that many at once
  // allocates nothing.
  void Reserve(size_t capacity) { pool_.Reserve(capacity); }

  bool Empty() const { return first_ == nullptr; }
  // Stays valid until it is popped.
  PendingEvent& Front() { return first_->event; }
  // The waiting events that modules caused.
  size_t FromModules() const { return from_modules_; }
  // Takes the front event out.
  PendingEvent Pop();
  // Inserts after every event due at or before `event.time`.
  void Push(PendingEvent event);
  // The time of the first event due after `time`, or `otherwise` when there is none.
  int32_t FirstAfter(int32_t time, int32_t otherwise) const;

 private:
  EventPool& pool_;
  EventPool::Node* first_ = nullptr;
  EventPool::Node* last_ = nullptr;
  size_t from_modules_ = 0;
};

}  // namespace vk::host
