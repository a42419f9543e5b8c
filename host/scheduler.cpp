#include "host/scheduler.h"

#include <algorithm>
#include <cstring>

#include "host/signal_source.h"

namespace vk::host {
namespace {

// A module that keeps posting events for the very clock it is at would never let the block go on;
// past this many deliveries at one clock the rest wait for the next call.
constexpr int32_t kMaxDeliveriesPerClock = 65536;

}  // namespace

void Scheduler::RunBlock(int32_t frames) {
  const int32_t end = block_start_ + frames;
  for (Turn& turn : turns_) {
    if (!turn.feeds.empty()) Fill(turn, frames);
    Instance& instance = *turn.instance;
    if (turn.gen1) {
      RunGen1(instance, frames);
      continue;
    }
    EventQueue& queue = instance.Queue();
    if (!queue.Empty() && queue.Front().time < end) {
      RunGen2(instance, frames);
      continue;
    }
    // The usual block: one call, nothing to deliver.
    instance.position = end;
    if (!instance.sleeping) {
      clock_ = block_start_;
      Call(instance, 0, frames);
    }
  }
  block_start_ = end;
  clock_ = block_start_;
}

void Scheduler::Fill(Turn& turn, int32_t frames) {
  for (Feed& feed : turn.feeds) {
    LivePin& pin = *feed.pin;
    if (feed.constant) {
      if (pin.refill) std::fill(pin.buffer, pin.buffer + pin.frames, static_cast<float>(pin.value.number));
      pin.refill = false;
      continue;
    }
    float* out = pin.buffer;
    if (feed.adds.empty()) {
      std::fill(out, out + frames, 0.0f);
    } else {
      std::memcpy(out, feed.adds[0], sizeof(float) * static_cast<size_t>(frames));
      for (size_t a = 1; a < feed.adds.size(); ++a) {
        const float* in = feed.adds[a];
        for (int32_t i = 0; i < frames; ++i) out[i] += in[i];
      }
    }
    for (SignalSource* source : pin.sources) source->AddTo(out, frames, block_start_);
  }
}

void Scheduler::RunGen2(Instance& instance, int32_t frames) {
  const int32_t end = block_start_ + frames;
  EventQueue& queue = instance.Queue();
  int32_t position = block_start_;
  for (;;) {
    int32_t delivered = 0;
    while (!queue.Empty() && queue.Front().time <= position && delivered++ < kMaxDeliveriesPerClock) {
      PendingEvent pending = queue.Pop();
      DeliverNow(instance, pending, position);
    }
    // Past the delivery limit the events still due wait for the next split point (a later event's time,
    // or the end of the block).
    const int32_t next = std::min(end, queue.FirstAfter(position, end));
    if (!instance.sleeping) {
      clock_ = position;
      instance.position = next;
      Call(instance, position - block_start_, next - position);
    }
    position = next;
    instance.position = position;
    if (position >= end) break;
  }
}

void Scheduler::RunGen1(Instance& instance, int32_t frames) {
  const int32_t end = block_start_ + frames;
  EventQueue& queue = instance.Queue();
  clock_ = block_start_;
  while (!queue.Empty() && queue.Front().time < end) {
    PendingEvent pending = queue.Pop();
    const int32_t time = std::max(pending.time, block_start_);
    ModuleEvent event = pending.event;
    event.time_stamp = time;
    event.next = nullptr;
    if (pending.has_value) {
      LivePin* pin = instance.DspPin(StatusPin(event));
      if (pin != nullptr && pin->description.IsAudio()) {
        ApplyValue(*pin, pending.value, time);
      } else if (pin != nullptr) {
        // Generation 1 stores the value the event carries itself: a float travels as its bits.
        if (pin->description.datatype == DT_FLOAT) {
          const float f = static_cast<float>(pending.value.number);
          std::memcpy(&event.intValue2, &f, sizeof f);
        } else {
          event.intValue2 = static_cast<int32_t>(pending.value.number);
        }
        pin->value = pending.value;
      }
    }
    if (!instance.QueueGen1(event) && log_ != nullptr) {
      // Lost to the object: reported, not passed over in silence.
      const LivePin* pin = event.type == EV_PIN_STATUS ? instance.DspPin(StatusPin(event)) : nullptr;
      log_->Write(
          time, instance.Id(), "refused",
          {{"type", event.type},
           {"time", event.time_stamp},
           {"pin", pin != nullptr ? nlohmann::ordered_json(pin->description.name) : nlohmann::ordered_json()},
           {"error", "the object's queue did not take the event"}});
    }
  }
  instance.position = end;
  Call(instance, 0, frames);
}

void Scheduler::CallWatched(Instance& instance, int32_t offset, int32_t frames) {
  watch_->BeforeCall(instance, block_start_, offset, frames);
  instance.Process(offset, frames);
  watch_->AfterCall(instance, block_start_, offset, frames);
}

void Scheduler::DeliverNow(Instance& instance, PendingEvent& pending, int32_t clock) {
  clock_ = clock;
  instance.position = clock;
  ModuleEvent event = pending.event;
  event.time_stamp = clock;
  event.next = nullptr;
  if (pending.has_value) {
    if (LivePin* pin = instance.DspPin(StatusPin(event)); pin != nullptr)
      ApplyValue(*pin, pending.value, clock);
  }
  // The event wakes a sleeping module: said before the requests its event handler makes.
  if (instance.sleeping && log_ != nullptr) {
    nlohmann::ordered_json fields{{"type", event.type}};
    if (const LivePin* pin = event.type == EV_PIN_STATUS ? instance.DspPin(StatusPin(event)) : nullptr)
      fields["pin"] = pin->description.name;
    log_->Write(clock, instance.Id(), "wake", fields);
  }
  instance.Deliver(event);
}

void Scheduler::ApplyValue(LivePin& pin, const PinValue& value, int32_t clock) {
  pin.value = value;
  if (pin.description.IsAudio()) {
    if (pin.own.empty()) return;
    // Samples before the change have been read already; the rest of the block takes the new value now,
    // the whole buffer at the next block.
    const auto from = static_cast<size_t>(std::clamp(clock - block_start_, 0, block_size_));
    std::fill(pin.buffer + from, pin.buffer + pin.frames, static_cast<float>(value.number));
    pin.refill = true;
  } else {
    WriteVariable(pin.description, pin.description.variable, pin.value);
  }
}

}  // namespace vk::host
