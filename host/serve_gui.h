// Serves the GUI side of a running patch: the GUI objects' requests (pin values and texts, redraw, mouse
// capture, messages to the DSP object), the reports of GUI pin changes (GUI opcode 7), and what the DSP
// objects send their GUI objects (request 17, and announcements on outputs that feed GUI inputs), which
// arrives after the block it was sent in.
//
// The message relay is safe from any thread (a module's own thread sends too, e.g. one that refreshes a
// list): a message sent on a thread other than the host's is put in a mailbox under a lock held only to
// move it in or out (a block that leaves no mail takes no lock), and is logged and handed over on the
// host's thread after the block, as every DSP message is. A GUI message sent on another thread waits there
// too and reaches the DSP object after the block. Every other request is served on the host's thread.
//
// A GUI pin write is reported at once, inside the write, to every GUI object holding the pin: the writer
// first, then the GUI inputs connected to it. Only a write that changes the value is reported, which is
// what lets pins that copy each other settle; a run of reports nested kMaxReportDepth deep fails the render
// with the modules it went through, instead of overflowing the stack.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/own_host.h"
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
  // A request of our own (framework/own_host.h) of the GUI object (`gui`) or the DSP object: the dialog's
  // answer, a note for the log. Served on the host's thread only; else, and while playing a foreign host,
  // answered 0.
  intptr_t ServeOwn(Instance& instance, bool gui, int32_t request, int32_t value, void* ptr);

  // Plays a host that is not ours (voltkit validate's host-answers check, voltkit render --foreign-host):
  // no own request is served, and every GUI request the contract does not list is answered `answer`
  // (and counted).
  void PlayForeign(intptr_t answer) { foreign_answer_ = answer; }
  // The GUI requests the contract does not list that the objects made, by opcode, in order.
  const std::vector<int32_t>& UnlistedRequests() const { return unlisted_; }

  // Request 17 of a DSP object, on any thread: `size` bytes for its GUI object, handed over after the
  // block.
  intptr_t MessageFromDsp(Instance& instance, int32_t size, const void* data);
  // A status announced on a DSP output: its value reaches the GUI inputs it feeds after the block.
  void OutputAnnounced(const LivePin& output, const PinValue& value);
  // Hands over what the DSP objects sent during the block, and the GUI messages sent on other threads.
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
    // A message sent on another thread: logged when it is handed over (the log is the host thread's);
    // `error` set: logged and dropped.
    bool elsewhere = false;
    int32_t size = 0;
    std::string error;
    bool to_dsp = false;  // a GUI message for the DSP object
  };
  struct Report {
    const Instance* instance;
    int32_t pin;
  };

  intptr_t SetValue(Instance& instance, int32_t index, int32_t value, float opt);
  intptr_t SetText(Instance& instance, int32_t index, const char* text);
  intptr_t GetValue(Instance& instance, int32_t index, void* word);
  intptr_t GetWideText(Instance& instance, int32_t index, int32_t size, void* buffer);
  // The patch's answer to the object's warning dialog, logged with the warning.
  intptr_t DialogAnswer(Instance& instance, const DialogRequest* request);
  void Fail();
  bool OnHostThread() const { return std::this_thread::get_id() == host_thread_; }
  void Mail(Delivery delivery);
  void HandOver(Delivery& d);
  void Log(const Instance& instance, const char* request, const nlohmann::ordered_json& fields);

  const Scheduler& scheduler_;
  RequestLog* log_;
  std::vector<Report> reports_;  // the reports in progress, outermost first
  std::string failure_;
  bool closing_ = false;
  const std::thread::id host_thread_ = std::this_thread::get_id();
  std::mutex mail_lock_;  // guards pending_ alone
  std::vector<Delivery> pending_;
  // Set with the lock held whenever pending_ gains mail, cleared with it when pending_ is emptied: read
  // without the lock, it tells a block whether there is mail to take.
  std::atomic<bool> mail_waiting_{false};
  std::optional<intptr_t> foreign_answer_;
  std::vector<int32_t> unlisted_;
};

// A GUI pin's value as JSON: a text, a float as the object reads it, or an integer.
nlohmann::ordered_json GuiValueJson(const PinDescription& pin, const PinValue& value);

}  // namespace vk::host
