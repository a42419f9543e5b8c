// Serves the GUI side of a running patch: the GUI objects' requests (pin values and texts, redraw, mouse
// capture, messages to the DSP object), the reports of GUI pin changes (GUI opcode 7), and what the DSP
// objects send their GUI objects (request 17, and announcements on outputs that feed GUI inputs), which
// arrives after the block it was sent in.
//
// A GUI pin write is reported at once, inside the write, to every GUI object holding the pin: the writer
// first, then the GUI inputs connected to it. Only a write that changes the value is reported, which is
// what lets pins that copy each other settle; a run of reports nested kMaxReportDepth deep fails the render
// with the modules it went through, instead of overflowing the stack.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/instance.h"
#include "host/request_log.h"
#include "host/scheduler.h"

namespace vk::host {

class GuiRequestServer {
 public:
  static constexpr size_t kMaxReportDepth = 128;
  // What one DSP message to the GUI (request 17) may carry.
  static constexpr int32_t kMaxMessageBytes = 1 << 20;

  // `log` may be null.
  GuiRequestServer(const Scheduler& scheduler, RequestLog* log) : scheduler_(scheduler), log_(log) {}

  intptr_t Serve(Instance& instance, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);

  // Request 17 of a DSP object: `size` bytes for its GUI object, handed over after the block.
  intptr_t MessageFromDsp(Instance& instance, int32_t size, const void* data);
  // A status announced on a DSP output: its value reaches the GUI inputs it feeds after the block.
  void OutputAnnounced(const LivePin& output, const PinValue& value);
  // Hands over what the DSP objects sent during the block.
  void DeliverFromDsp();

  // Writes a GUI pin as its object would (a patch event): stored, reported, passed on.
  void Write(Instance& holder, LivePin& pin, const PinValue& value);
  // Throws HostError when a run of reports went too deep; the render stops there.
  void ThrowIfFailed() const;
  // From now on writes are stored but no longer reported (the objects are being closed).
  void Closing() { closing_ = true; }

 private:
  struct Delivery {
    Instance* instance = nullptr;
    int32_t pin = -1;  // -1: a message
    PinValue value;
    std::vector<unsigned char> data;
  };
  struct Report {
    const Instance* instance;
    int32_t pin;
  };

  intptr_t SetValue(Instance& instance, int32_t index, int32_t value, float opt);
  intptr_t SetText(Instance& instance, int32_t index, const char* text);
  intptr_t GetValue(Instance& instance, int32_t index, void* word);
  intptr_t GetWideText(Instance& instance, int32_t index, int32_t size, void* buffer);
  void Fail();
  void Log(const Instance& instance, const char* request, const nlohmann::ordered_json& fields);

  const Scheduler& scheduler_;
  RequestLog* log_;
  std::vector<Report> reports_;  // the reports in progress, outermost first
  std::string failure_;
  bool closing_ = false;
  std::vector<Delivery> pending_;
};

// A GUI pin's value as JSON: a text, a float as the object reads it, or an integer.
nlohmann::ordered_json GuiValueJson(const PinDescription& pin, const PinValue& value);

}  // namespace vk::host
