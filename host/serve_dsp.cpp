#include "host/serve_dsp.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iostream>

#include "host/path_text.h"
#include "host/text_pin_path.h"

namespace vk::host {
namespace {

std::string QueueFull() {
  return "the queue already holds " + std::to_string(EventQueue::kMaxFromModules) + " events from modules";
}

}  // namespace

std::string DspRequestServer::Late(const Instance& instance, int32_t time) {
  const int32_t clock = scheduler_.Clock();
  if (time >= clock) return {};
  std::string error = "late: stamped " + std::to_string(time) + ", before the clock " + std::to_string(clock);
  if (strict_events_ && failure_.empty())
    failure_ = "module \"" + instance.Id() + "\" posted an event " + error;
  return error;
}

void DspRequestServer::Log(const Instance& instance, const char* request,
                           const nlohmann::ordered_json& fields) {
  if (log_ != nullptr) log_->Write(scheduler_.Clock(), instance.Id(), request, fields);
}

intptr_t DspRequestServer::Serve(Instance& instance, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float) {
  if (answers_ == HostAnswers::kTrue) return TrueAnswer(instance, opcode, index, value, ptr);
  // A hostile host. The buffer address (request 7) stays true: a module must be able to rely on it.
  // The buffer's clock (8) moves with the sample clock (3), so the two still name the same element.
  // Paths are never answered (an empty text), so the module reads and writes no file.
  constexpr intptr_t kHuge = 0x40000000;
  const bool zero = answers_ == HostAnswers::kZero;
  switch (opcode) {
    case HOST_PIN_BUFFER:
      return TrueAnswer(instance, opcode, index, value, ptr);
    case HOST_SAMPLE_CLOCK:
    case HOST_BUFFER_CLOCK:
      return zero ? 0 : TrueAnswer(instance, opcode, index, value, ptr) + kHuge;
    case HOST_PIN_COUNT:
      return zero ? 0 : INT32_MAX;
    case HOST_RESOLVE_PATH:
      if (ptr != nullptr && value > 0) static_cast<char*>(ptr)[0] = '\0';
      return 0;
    case HOST_MODULE_FILE_PATH:
      if (ptr != nullptr && value > 0) static_cast<char16_t*>(ptr)[0] = u'\0';
      return 0;
    default: {
      const intptr_t real = TrueAnswer(instance, opcode, index, value, ptr);
      return zero ? 0 : real + INT32_MAX / 2;
    }
  }
}

intptr_t DspRequestServer::TrueAnswer(Instance& instance, int32_t opcode, int32_t index, int32_t value,
                                      void* ptr) {
  switch (opcode) {
    case HOST_SET_PIN_STATUS:
      return AnnounceStatus(instance, index, value, static_cast<int32_t>(reinterpret_cast<intptr_t>(ptr)));
    case HOST_IS_CONNECTED: {
      const LivePin* pin = instance.DspPin(index);
      return pin != nullptr && (pin->Connected() || !pin->targets.empty()) ? 1 : 0;
    }
    case HOST_SAMPLE_CLOCK:
      return scheduler_.Clock();
    case HOST_PIN_BUFFER: {
      const LivePin* pin = instance.DspPin(index);
      return pin != nullptr && pin->description.IsAudio() ? reinterpret_cast<intptr_t>(pin->buffer) : 0;
    }
    case HOST_BUFFER_CLOCK:
      return scheduler_.BlockStart();
    case HOST_SLEEP:
      if (instance.Generation() == 2) instance.sleeping = true;
      if (CallWatch* watch = scheduler_.Watch()) watch->Slept(instance, scheduler_.Clock());
      if (Logging()) Log(instance, "sleep", nlohmann::ordered_json::object());
      return 0;
    case HOST_PIN_COUNT:
      return std::max(0, instance.DspPinCount() + pin_count_delta_);
    case HOST_RESOLVE_PATH:
      return ResolvePath(instance, index, value, ptr);
    case HOST_SEND_TO_GUI:
      return gui_.MessageFromDsp(instance, index, ptr);
    case HOST_POST_EVENT:
      return PostEvent(instance, static_cast<const ModuleEvent*>(ptr));
    case HOST_PROCESS_CHANGED:
      instance.ProcessChanged();
      if (Logging()) Log(instance, "process", {{"what", "process routine changed"}});
      return 0;
    case HOST_MODULE_FILE_PATH:
      return ModuleFilePath(instance, index, value, ptr);
    default:
      return 0;  // requests 2, 4 and 11 expect nothing of the host; unknown ones get 0
  }
}

intptr_t DspRequestServer::AnnounceStatus(Instance& instance, int32_t index, int32_t status, int32_t time) {
  LivePin* pin = instance.DspPin(index);
  if (pin == nullptr || !pin->description.IsOutput()) {
    if (!Logging()) return 0;
    Log(instance, "status",
        {{"pin", pin != nullptr ? nlohmann::ordered_json(pin->description.name) : nlohmann::ordered_json()},
         {"pin_index",
          pin != nullptr ? nlohmann::ordered_json(pin->description.index) : nlohmann::ordered_json()},
         {"status", status},
         {"status_name", StatusName(status)},
         {"time", time},
         {"error",
          pin == nullptr ? "no such DSP pin " + std::to_string(index) : std::string("not an output")}});
    return 0;
  }
  if (CallWatch* watch = scheduler_.Watch()) watch->Announced(instance, index, status);
  std::string refused;  // the receivers whose queues were full
  if (!pin->dsp_to_gui.empty())
    gui_.OutputAnnounced(*pin, ReadVariable(pin->description, pin->description.variable));
  for (const Target& target : pin->targets) {
    LivePin& input = *target.consumer->DspPin(target.consumer_pin);
    if (!input.sources.empty()) continue;  // a source keeps the input streaming
    input.links[target.link].status = status;
    int32_t combined = status;
    for (const Link& link : input.links) {
      if (link.status == ST_RUN) combined = ST_RUN;
    }
    if (time >= end_) continue;  // it would arrive after the render's last sample
    if (target.consumer->Queue().FromModules() >= EventQueue::kMaxFromModules) {
      refused += (refused.empty() ? "\"" : ", \"") + target.consumer->Id() + "\"";
      continue;
    }
    PendingEvent event{time, StatusEvent(time, combined, target.consumer_pin), false, {}, true};
    if (!input.description.IsAudio()) {
      event.has_value = true;
      event.value = ReadVariable(pin->description, pin->description.variable);
    }
    target.consumer->Post(std::move(event));
  }
  const std::string late = Late(instance, time);
  if (Logging()) {
    nlohmann::ordered_json fields{{"pin", pin->description.name},
                                  {"pin_index", pin->description.index},
                                  {"status", status},
                                  {"status_name", StatusName(status)},
                                  {"time", time}};
    if (!late.empty()) fields["error"] = late;
    if (!refused.empty()) fields["error"] = "not passed on to " + refused + ": " + QueueFull();
    Log(instance, "status", fields);
  }
  return 0;
}

intptr_t DspRequestServer::PostEvent(Instance& instance, const ModuleEvent* event) {
  if (event == nullptr) return 0;
  // One for the render's end or later would never be delivered: it is answered, but not kept.
  const bool late = event->time_stamp >= end_;
  const bool full = !late && instance.Queue().FromModules() >= EventQueue::kMaxFromModules;
  const std::string stale = Late(instance, event->time_stamp);
  if (Logging()) {
    nlohmann::ordered_json fields{{"type", event->type}, {"time", event->time_stamp}};
    if (!stale.empty()) fields["error"] = stale;
    if (full) fields["error"] = "refused: " + QueueFull();
    Log(instance, "event", fields);
  }
  if (full) return 0;
  if (late) return 1;
  PendingEvent pending{event->time_stamp, *event, false, {}, true};
  pending.event.next = nullptr;
  instance.Post(std::move(pending));
  return 1;
}

intptr_t DspRequestServer::ResolvePath(Instance& instance, int32_t index, int32_t size, void* buffer) {
  if (buffer == nullptr || size <= 0) return 0;
  char* out = static_cast<char*>(buffer);
  out[0] = '\0';
  const LivePin* pin = instance.DspPin(index);
  if (pin == nullptr || pin->description.datatype != DT_TEXT) return 0;
  std::string refusal;
  const std::optional<std::filesystem::path> resolved =
      ResolveTextPinPath(pin->value.text, folder_, allowed_, refusal);
  if (!resolved) {
    // Nothing is answered, so the module reads, writes and deletes nothing; the user is told once for
    // each pin and name (a module asks again at every reload), and the log keeps every request.
    const std::string message = instance.Id() + ":" + pin->description.name + ": " + refusal;
    bool first = false;
    {
      const std::lock_guard lock(refusals_lock_);
      first = refusals_told_.insert(message).second;
    }
    if (first) std::cerr << "voltkit: error: " << ShownText(message) << "\n";
    if (Logging()) Log(instance, "path", {{"pin", pin->description.name}, {"error", refusal}});
    return 0;
  }
  const std::filesystem::path& path = *resolved;
  // A path cut short would name another file: one that does not fit is not answered at all.
  const std::string text = path.string();
  if (text.size() >= static_cast<size_t>(size)) return 0;
  std::memcpy(out, text.data(), text.size() + 1);
  return 1;
}

intptr_t DspRequestServer::ModuleFilePath(Instance& instance, int32_t index, int32_t size, void* buffer) {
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
