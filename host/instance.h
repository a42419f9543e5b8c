// One placement of a module in a running patch: its object and entry record, its pins with their
// buffers and values, and the events waiting for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/contract.h"
#include "host/audio_path.h"
#include "host/event_queue.h"
#include "host/module_description.h"
#include "host/module_library.h"
#include "host/pin_value.h"
#include "host/request_sink.h"

namespace vk::host {

class SignalSource;

// An input's incoming connection: the producer and its output pin.
struct Link {
  class Instance* producer;
  int32_t producer_pin;        // DSP pin number
  int32_t status = ST_STATIC;  // the last status the producer announced on it
};

// Where an output's announcements go: an input of another (or the same) instance.
struct Target {
  class Instance* consumer;
  int32_t consumer_pin;  // DSP pin number
  size_t link;           // index into the consumer pin's links
};

// A GUI pin that a write or an announcement reaches: the pin (by description index) of an instance whose
// GUI object holds it.
struct GuiTarget {
  class Instance* instance;
  int32_t pin;  // description index
};

struct LivePin {
  PinDescription description;  // of the live object: its variable address is this object's member
  PinValue value;              // control pins, and the constant of an unconnected audio input
  std::vector<float> own;      // outputs, constant inputs and inputs that mix several signals
  float* buffer = nullptr;     // what the audio variable points at: in `own`, or a producer's output
  int32_t frames = 0;          // the buffer's length (the block size); `own` may hold a guard round it
  std::vector<Link> links;
  std::vector<Target> targets;
  std::vector<SignalSource*> sources;
  bool refill = false;  // a constant input changed mid-block: fill all of it at the next block
  // GUI pins (PF_GUI): the value the GUI object reads and writes. A pin both objects hold keeps its DSP
  // value in `value`, which takes this one at the next block boundary after a GUI write.
  PinValue gui;
  std::vector<GuiTarget> gui_links;   // a GUI output: the GUI inputs its GUI writes reach at once
  std::vector<GuiTarget> dsp_to_gui;  // a DSP output: the GUI inputs its announcements reach after the block

  bool IsGuiPin() const { return (description.flags & PF_GUI) != 0; }

  bool Connected() const { return !links.empty() || !sources.empty(); }
};

// What the host keeps for a placement's GUI object between its calls.
struct GuiState {
  GuiPanel panel{100, 100};  // the record painting and mouse calls point at
  bool mouse_captured = false;
  std::string text;           // what the last text read (GUI request 7) answered
  int32_t dialog_answer = 0;  // GUI request 64's answer: the patch's gui.dialog (0: none given)
};

class Instance {
 public:
  // Takes a handle in the host registry, which routes this instance's requests to `sink`; its queue
  // keeps its events in `events`, which must outlive it.
  Instance(RequestSink& sink, EventPool& events, std::string id, std::shared_ptr<ModuleLibrary> library);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Creates the object (makeModule type 1, or main) and reads its pin descriptions; throws HostError.
  void Create();
  // Sets rate and block size, then opens (opcode 0).
  void Open(float sample_rate, int32_t block_size);
  // Strict (the default): the process routine is the one the record held at creation, taken again only
  // at request 22, and a call finding the record changed without it fails the run. Lenient: the
  // record's routine is read at every call.
  void SetStrict(bool strict) { strict_ = strict; }
  // Request 22: the record's process routine is the one to call from now on.
  void ProcessChanged();
  // Calls the DSP object's dispatcher (either generation); 0 when there is no object.
  intptr_t CallDsp(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
  // Closes and destroys the object (opcode 1), when it exists, and then its GUI object.
  void Close();

  // The GUI object (instance_gui.cpp): created with makeModule type 2 where the module has one, opened
  // fresh or restored, called through its dispatcher, closed after the DSP object.
  void CreateGui();
  bool HasGui() const { return gui_record_ != nullptr; }
  void OpenGui(bool restored);
  intptr_t CallGui(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                   float opt = 0.0f);
  void CloseGui();
  // Relays a GUI message to the DSP object (opcode 12).
  void SendToDsp(int32_t size, void* data);
  // The pin with description index `index` when it is a GUI pin, else null.
  LivePin* GuiPin(int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < pins_.size() &&
                   pins_[static_cast<size_t>(index)].IsGuiPin()
               ? &pins_[static_cast<size_t>(index)]
               : nullptr;
  }
  GuiState gui;

  const std::string& Id() const { return id_; }
  const ModuleLibrary& Library() const { return *library_; }
  int Generation() const { return library_->Generation(); }
  const std::string& ModuleName() const { return module_name_; }

  std::vector<LivePin>& Pins() { return pins_; }
  // The pin with DSP number `dsp`, or null when out of range.
  LivePin* DspPin(int32_t dsp) {
    return dsp >= 0 && static_cast<size_t>(dsp) < dsp_pins_.size()
               ? &pins_[dsp_pins_[static_cast<size_t>(dsp)]]
               : nullptr;
  }
  int32_t DspPinCount() const { return static_cast<int32_t>(dsp_pins_.size()); }

  // Queues an event at max(time, Position()), after those due at the same time.
  void Post(PendingEvent event);
  EventQueue& Queue() { return queue_; }

  // Delivers an event now (generation 2: the event routine; generation 1: its queue).
  void Deliver(ModuleEvent& event);
  // Calls the process routine; the usual call (strict, generation 2, the routine announced) inline.
  void Process(int32_t offset, int32_t frames) {
    if (strict_ && record2_ != nullptr && process2_ != nullptr && record2_->process == process2_) {
      const AudioPathCall audio_path;
      process2_(record2_->object, offset, frames);
      return;
    }
    ProcessOther(offset, frames);
  }
  // The generation-2 record (null for generation 1 or before Create): its object and routine.
  const DspEntryRecord* DspRecord() const { return record2_; }
  // Generation 1: hands an event to the object's own queue (dispatcher opcode 7).
  // Hands a generation-1 object an event for its queue; false when the object's queue, empty before,
  // is empty still: the object refused it (opcode 7 answers 0 either way).
  bool QueueGen1(ModuleEvent& event);

  // The first sample clock this instance has not yet been processed for; events never land before it.
  int32_t position = 0;
  bool sleeping = false;

 private:
  void ProcessOther(int32_t offset, int32_t frames);

  std::string id_;
  std::shared_ptr<ModuleLibrary> library_;
  std::string module_name_;
  int32_t handle_;
  DspEntryRecord* record2_ = nullptr;
  Gen1EntryRecord* record1_ = nullptr;
  GuiEntryRecord* gui_record_ = nullptr;
  ProcessRoutine process2_ = nullptr;  // the cached routine (generation 2)
  Gen1ProcessRoutine process1_ = nullptr;
  bool strict_ = true;
  std::vector<LivePin> pins_;
  std::vector<size_t> dsp_pins_;
  EventQueue queue_;
};

}  // namespace vk::host
