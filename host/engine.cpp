// Running a built patch: block processing, event delivery and the modules' requests.
#include "engine.h"

#include <algorithm>
#include <cstring>

namespace vk::host {
namespace {

// A module that keeps posting events for the very clock it is at would never let the block go on;
// past this many deliveries at one clock the rest wait for the next call.
constexpr int32_t kMaxDeliveriesPerClock = 65536;

int32_t StatusPin(const ModuleEvent& event) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(event.pointer));
}

}  // namespace

void Engine::RunBlock(int32_t frames) {
  block_frames_ = frames;
  for (size_t k = 0; k < order_.size(); ++k) {
    Instance& instance = *order_[k];
    for (Feed& feed : feeds_[k].feeds) {
      LivePin& pin = *feed.pin;
      if (feed.constant) {
        if (pin.refill) std::fill(pin.own.begin(), pin.own.end(), static_cast<float>(pin.value.number));
        pin.refill = false;
        continue;
      }
      float* out = pin.own.data();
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
    if (feeds_[k].gen1) {
      RunGen1(instance, frames);
    } else {
      RunGen2(instance, frames);
    }
  }
  block_start_ += frames;
  clock_ = block_start_;
}

void Engine::RunGen2(Instance& instance, int32_t frames) {
  const int32_t end = block_start_ + frames;
  std::vector<PendingEvent>& queue = instance.Queue();
  if (queue.empty() || queue.front().time >= end) {  // the usual block: one call, nothing to deliver
    instance.position = end;
    if (!instance.sleeping) {
      clock_ = block_start_;
      instance.Process(0, frames);
    }
    return;
  }
  int32_t position = block_start_;
  for (;;) {
    int32_t delivered = 0;
    while (!queue.empty() && queue.front().time <= position && delivered++ < kMaxDeliveriesPerClock) {
      PendingEvent pending = std::move(queue.front());
      queue.erase(queue.begin());
      DeliverNow(instance, pending, position);
    }
    // Past the delivery limit the events still due wait for the next split point (a later event's time,
    // or the end of the block).
    int32_t next = end;
    for (const PendingEvent& pending : queue) {
      if (pending.time > position) {
        next = std::min(next, pending.time);
        break;
      }
    }
    if (!instance.sleeping) {
      clock_ = position;
      instance.position = next;
      instance.Process(position - block_start_, next - position);
    }
    position = next;
    instance.position = position;
    if (position >= end) break;
  }
}

void Engine::RunGen1(Instance& instance, int32_t frames) {
  const int32_t end = block_start_ + frames;
  std::vector<PendingEvent>& queue = instance.Queue();
  clock_ = block_start_;
  while (!queue.empty() && queue.front().time < end) {
    PendingEvent pending = std::move(queue.front());
    queue.erase(queue.begin());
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
    instance.QueueGen1(event);
  }
  instance.position = end;
  instance.Process(0, frames);
}

void Engine::DeliverNow(Instance& instance, PendingEvent& pending, int32_t clock) {
  clock_ = clock;
  instance.position = clock;
  ModuleEvent event = pending.event;
  event.time_stamp = clock;
  event.next = nullptr;
  if (pending.has_value) {
    if (LivePin* pin = instance.DspPin(StatusPin(event)); pin != nullptr)
      ApplyValue(*pin, pending.value, clock);
  }
  instance.Deliver(event);
}

void Engine::ApplyValue(LivePin& pin, const PinValue& value, int32_t clock) {
  pin.value = value;
  if (pin.description.IsAudio()) {
    if (pin.own.empty()) return;
    // Samples before the change have been read already; the rest of the block takes the new value now,
    // the whole buffer at the next block.
    const auto from = static_cast<size_t>(std::clamp(clock - block_start_, 0, settings_.block_size));
    std::fill(pin.own.begin() + static_cast<std::ptrdiff_t>(from), pin.own.end(),
              static_cast<float>(value.number));
    pin.refill = true;
  } else {
    WriteVariable(pin.description, pin.description.variable, pin.value);
  }
}

void Engine::Log(const Instance& instance, const char* request, const nlohmann::ordered_json& fields) {
  if (settings_.log != nullptr) settings_.log->Write(clock_, instance.Id(), request, fields);
}

intptr_t Engine::Serve(Instance& instance, int32_t opcode, int32_t index, int32_t value, void* ptr, float) {
  switch (opcode) {
    case HOST_SET_PIN_STATUS:
      return AnnounceStatus(instance, index, value, static_cast<int32_t>(reinterpret_cast<intptr_t>(ptr)));
    case HOST_IS_CONNECTED: {
      const LivePin* pin = instance.DspPin(index);
      return pin != nullptr && (pin->Connected() || !pin->targets.empty()) ? 1 : 0;
    }
    case HOST_SAMPLE_CLOCK:
      return clock_;
    case HOST_PIN_BUFFER: {
      const LivePin* pin = instance.DspPin(index);
      return pin != nullptr && pin->description.IsAudio() ? reinterpret_cast<intptr_t>(pin->buffer) : 0;
    }
    case HOST_BUFFER_CLOCK:
      return block_start_;
    case HOST_SLEEP:
      if (instance.Generation() == 2) instance.sleeping = true;
      if (settings_.log != nullptr) Log(instance, "sleep", nlohmann::ordered_json::object());
      return 0;
    case HOST_PIN_COUNT:
      return instance.DspPinCount();
    case HOST_RESOLVE_PATH:
      return ResolvePath(instance, index, value, ptr);
    case HOST_SEND_TO_GUI:
      if (settings_.log != nullptr) Log(instance, "message_to_gui", {{"size", index}});
      return 0;
    case HOST_POST_EVENT:
      return PostEvent(instance, static_cast<const ModuleEvent*>(ptr));
    case HOST_PROCESS_CHANGED:
      if (settings_.log != nullptr) Log(instance, "process", nlohmann::ordered_json::object());
      return 0;
    case HOST_MODULE_FILE_PATH:
      return ModuleFilePath(instance, index, value, ptr);
    default:
      return 0;  // requests 2, 4 and 11 expect nothing of the host; unknown ones get 0
  }
}

intptr_t Engine::AnnounceStatus(Instance& instance, int32_t index, int32_t status, int32_t time) {
  LivePin* pin = instance.DspPin(index);
  if (pin == nullptr || !pin->description.IsOutput()) {
    if (settings_.log == nullptr) return 0;
    Log(instance, "status",
        {{"pin", pin != nullptr ? nlohmann::ordered_json(pin->description.name) : nlohmann::ordered_json()},
         {"pin_index",
          pin != nullptr ? nlohmann::ordered_json(pin->description.index) : nlohmann::ordered_json()},
         {"status", status},
         {"time", time},
         {"error",
          pin == nullptr ? "no such DSP pin " + std::to_string(index) : std::string("not an output")}});
    return 0;
  }
  if (settings_.log != nullptr) {
    Log(instance, "status",
        {{"pin", pin->description.name},
         {"pin_index", pin->description.index},
         {"status", status},
         {"time", time}});
  }
  for (const Target& target : pin->targets) {
    LivePin& input = *target.consumer->DspPin(target.consumer_pin);
    if (!input.sources.empty()) continue;  // a source keeps the input streaming
    input.links[target.link].status = status;
    int32_t combined = status;
    for (const Link& link : input.links) {
      if (link.status == ST_RUN) combined = ST_RUN;
    }
    PendingEvent event{time,
                       ModuleEvent{time, EV_PIN_STATUS, combined, 0,
                                   reinterpret_cast<void*>(intptr_t{target.consumer_pin}), nullptr},
                       false,
                       {}};
    if (!input.description.IsAudio()) {
      event.has_value = true;
      event.value = ReadVariable(pin->description, pin->description.variable);
    }
    target.consumer->Post(std::move(event));
  }
  return 0;
}

intptr_t Engine::PostEvent(Instance& instance, const ModuleEvent* event) {
  if (event == nullptr) return 0;
  if (settings_.log != nullptr) Log(instance, "event", {{"type", event->type}, {"time", event->time_stamp}});
  PendingEvent pending{event->time_stamp, *event, false, {}};
  pending.event.next = nullptr;
  instance.Post(std::move(pending));
  return 1;
}

intptr_t Engine::ResolvePath(Instance& instance, int32_t index, int32_t size, void* buffer) {
  if (buffer == nullptr || size <= 0) return 0;
  char* out = static_cast<char*>(buffer);
  out[0] = '\0';
  const LivePin* pin = instance.DspPin(index);
  if (pin == nullptr || pin->description.datatype != DT_TEXT) return 0;
  std::filesystem::path path = pin->value.text;
  if (!path.empty() && path.is_relative()) path = patch_.folder / path;
  std::error_code ec;
  if (!path.empty()) {
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (!ec) path = absolute;
  }
  // A path cut short would name another file: one that does not fit is not answered at all.
  const std::string text = path.string();
  if (text.size() >= static_cast<size_t>(size)) return 0;
  std::memcpy(out, text.data(), text.size() + 1);
  return 1;
}

intptr_t Engine::ModuleFilePath(Instance& instance, int32_t index, int32_t size, void* buffer) {
  if (buffer == nullptr || size <= 0) return 0;
  auto* out = static_cast<char16_t*>(buffer);
  out[0] = u'\0';
  std::filesystem::path path = instance.Library().LoadedPath();
#if UINTPTR_MAX == 0xffffffffu
  // 32-bit: the index is the address of a wide file name; answer that file in the module's folder.
  if (index != 0) {
    const auto* name =
        reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(static_cast<uint32_t>(index)));
    std::u16string file;
    for (size_t i = 0; i < 300 && name[i] != u'\0'; ++i) file.push_back(name[i]);
    path = path.parent_path() / std::filesystem::path(file);
  }
#else
  (void)index;  // 64-bit: the index cannot hold an address; the module's own file is the answer
#endif
  const std::u16string text = path.u16string();
  if (text.size() >= static_cast<size_t>(size)) return 0;
  std::memcpy(out, text.data(), (text.size() + 1) * sizeof(char16_t));
  return 1;
}

}  // namespace vk::host
