#include "host/event_queue.h"

#include <algorithm>

namespace vk::host {
namespace {

// Chunks double from the first to the largest: a patch with few events takes little, a busy one few
// allocations.
constexpr size_t kFirstChunk = 64;
constexpr size_t kLargestChunk = 4096;

}  // namespace

EventPool::Node* EventPool::Take(PendingEvent&& event) {
  Node* node = free_;
  if (node != nullptr) {
    free_ = node->after;
  } else {
    if (chunk_used_ == chunk_size_) {
      // Nothing changes before the chunk is made: a failed allocation leaves the pool as it was.
      const size_t size = chunk_size_ == 0 ? kFirstChunk : std::min(2 * chunk_size_, kLargestChunk);
      chunks_.push_back(std::make_unique<Node[]>(size));
      chunk_size_ = size;
      chunk_used_ = 0;
    }
    node = &chunks_.back()[chunk_used_++];
    ++made_;
  }
  node->event = std::move(event);
  node->before = nullptr;
  node->after = nullptr;
  return node;
}

void EventPool::Reserve(size_t count) {
  // The rest of the last chunk goes onto the free list first: a new chunk becomes the last one.
  while (chunk_used_ < chunk_size_) {
    Node* node = &chunks_.back()[chunk_used_++];
    node->after = free_;
    free_ = node;
    ++made_;
  }
  size_t free = 0;
  for (const Node* node = free_; node != nullptr && free < count; node = node->after) ++free;
  if (free >= count) return;
  const size_t size = count - free;
  chunks_.push_back(std::make_unique<Node[]>(size));
  for (size_t i = 0; i < size; ++i) {
    Node* node = &chunks_.back()[i];
    node->after = free_;
    free_ = node;
  }
  chunk_size_ = size;
  chunk_used_ = size;
  made_ += size;
}

void EventPool::Give(Node* node) {
  node->event.value = PinValue{};  // a text it carried is not kept
  node->before = nullptr;
  node->after = free_;
  free_ = node;
}

EventQueue::~EventQueue() {
  while (first_ != nullptr) {
    EventPool::Node* next = first_->after;
    pool_.Give(first_);
    first_ = next;
  }
}

PendingEvent EventQueue::Pop() {
  EventPool::Node* node = first_;
  PendingEvent event = std::move(node->event);
  if (event.from_module) --from_modules_;
  first_ = node->after;
  if (first_ != nullptr) {
    first_->before = nullptr;
  } else {
    last_ = nullptr;
  }
  pool_.Give(node);
  return event;
}

void EventQueue::Push(PendingEvent event) {
  EventPool::Node* node = pool_.Take(std::move(event));
  if (node->event.from_module) ++from_modules_;
  const int32_t time = node->event.time;
  // Events are mostly posted in time order: the place is found from the back, and one due before every
  // waiting event goes to the front at once.
  EventPool::Node* before = last_;
  if (first_ != nullptr && time < first_->event.time) {
    before = nullptr;
  } else {
    while (before != nullptr && before->event.time > time) before = before->before;
  }
  node->before = before;
  node->after = before != nullptr ? before->after : first_;
  if (node->after != nullptr) {
    node->after->before = node;
  } else {
    last_ = node;
  }
  if (before != nullptr) {
    before->after = node;
  } else {
    first_ = node;
  }
}

int32_t EventQueue::FirstAfter(int32_t time, int32_t otherwise) const {
  // What is due at `time` has mostly been delivered: the first waiting event is usually the answer.
  for (const EventPool::Node* node = first_; node != nullptr; node = node->after) {
    if (node->event.time > time) return node->event.time;
  }
  return otherwise;
}

}  // namespace vk::host
