#include "host/event_queue.h"

#include <algorithm>

namespace vk::host {
namespace {

bool Before(int32_t time, const PendingEvent& event) { return time < event.time; }

}  // namespace

PendingEvent EventQueue::Pop() {
  PendingEvent event = std::move(events_[head_++]);
  if (event.from_module) --from_modules_;
  if (head_ == events_.size()) {
    events_.clear();
    head_ = 0;
  }
  return event;
}

void EventQueue::Push(PendingEvent event) {
  // Reclaim the consumed front rather than grow: one move of what is waiting, as often as the queue fills.
  if (head_ > 0 && events_.size() == events_.capacity()) {
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  if (event.from_module) ++from_modules_;
  const auto first = events_.begin() + static_cast<std::ptrdiff_t>(head_);
  events_.insert(std::upper_bound(first, events_.end(), event.time, Before), std::move(event));
}

int32_t EventQueue::FirstAfter(int32_t time, int32_t otherwise) const {
  const auto first = events_.begin() + static_cast<std::ptrdiff_t>(head_);
  const auto found = std::upper_bound(first, events_.end(), time, Before);
  return found == events_.end() ? otherwise : found->time;
}

}  // namespace vk::host
