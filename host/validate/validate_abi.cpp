// The ABI probe (`abi`): a host of its own that takes one object through its whole life with every call
// into the library made through the gate of host/validate/abi_probe.h: the exports, every dispatcher opcode
// of the DSP, GUI and generation-1 objects, the event routine and the process routines, once at each stack
// residue the build's convention allows (all four 4-byte ones on 32-bit Windows). The first call that
// leaves a callee-saved register, the stack pointer, the direction flag, the x87 control word or stack,
// or MXCSR otherwise than it found them, or that faults, fails the check.
#include <bit>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/event_queue.h"
#include "host/module_description.h"
#include "host/module_library.h"
#include "host/pin_value.h"
#include "host/validate/abi_probe.h"
#include "host/validate/validate_checks.h"

namespace vk::host {
namespace {

constexpr int32_t kBlock = 256;
constexpr int32_t kCallsPerBlock = 4;
constexpr int32_t kHostHandle = 7;
constexpr size_t kMaxPosted = 1024;
constexpr int kMaxDeliveries = 256;  // per call boundary, so a module posting at its own clock still ends

// "DSP opcode 0 (open)".
std::string Named(const char* kind, int32_t opcode, const char* what) {
  std::string text = kind;
  text += std::to_string(opcode);
  text += " (";
  text += what;
  text += ')';
  return text;
}

class AbiLife;
AbiLife* g_life = nullptr;  // the life the callback serves; the probe runs one at a time

// One object's life at one stack residue. The host side answers what the modules ask for: the pin count,
// buffers, the clock, posted events (delivered at their time), sleep, and GUI pin values; everything
// else is answered 0.
class AbiLife {
 public:
  AbiLife(const ModuleLibrary& library, int residue, uint32_t seed, int blocks)
      : library_(library), residue_(residue), noise_(seed), blocks_(blocks) {
    g_life = this;
  }
  ~AbiLife() { g_life = nullptr; }
  AbiLife(const AbiLife&) = delete;
  AbiLife& operator=(const AbiLife&) = delete;

  // Empty when every call kept the convention; else the first that did not, and how many did not.
  std::string Run() {
    library_.Generation() == 1 ? LiveGen1() : LiveGen2();
    if (problem_.empty()) return {};
    std::string text = problem_ + " [" + (sizeof(void*) == 4 ? "esp" : "rsp") + " = 16n+" +
                       std::to_string(residue_) + " at the call]";
    if (broken_ > 1) text += " (" + std::to_string(broken_ - 1) + " more calls broke the convention)";
    return text;
  }

 private:
  uintptr_t Call(const std::string& what, const void* routine, std::initializer_list<AbiArg> args) {
    if (stopped_ || routine == nullptr) return 0;
    const AbiCallResult r = AbiCall(routine, args, residue_);
    if (!r.problem.empty()) {
      if (problem_.empty()) problem_ = what + ": " + r.problem;
      ++broken_;
      stopped_ = stopped_ || r.faulted;
    }
    return r.value;
  }

  uintptr_t Dsp(const char* what, int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                float opt = 0.0f) {
    return Call(Named(generation1_ != nullptr ? "generation-1 opcode " : "DSP opcode ", opcode, what),
                reinterpret_cast<const void*>(dispatcher_),
                {AbiArg(record_), AbiArg(opcode), AbiArg(index), AbiArg(value), AbiArg(ptr), AbiArg(opt)});
  }

  uintptr_t Gui(const char* what, int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                float opt = 0.0f) {
    if (gui_ == nullptr) return 0;
    return Call(Named("GUI opcode ", opcode, what), reinterpret_cast<const void*>(gui_->dispatcher),
                {AbiArg(gui_), AbiArg(opcode), AbiArg(index), AbiArg(value), AbiArg(ptr), AbiArg(opt)});
  }

  // Opcode 6 of either generation, for ReadPinDescriptions, through the gate.
  static intptr_t VK_CDECL DescribePin(void*, int32_t, int32_t index, int32_t, void* ptr, float) {
    return static_cast<int32_t>(g_life->Dsp("pin description", DSP_GET_PIN_PROPERTIES, index, 0, ptr));
  }

  static intptr_t VK_CDECL Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                    float opt) {
    if (g_life == nullptr || record == nullptr) return 0;
    if (*static_cast<const uint32_t*>(record) == kGuiMagic)
      return g_life->ServeGui(opcode, index, value, ptr, opt);
    return g_life->ServeDsp(opcode, index, value, ptr);
  }

  intptr_t ServeDsp(int32_t opcode, int32_t index, int32_t value, void* ptr) {
    switch (opcode) {
      case HOST_SAMPLE_CLOCK:
        return clock_;
      case HOST_PIN_BUFFER:
        return index >= 0 && static_cast<size_t>(index) < buffers_.size() && !buffers_[index].empty()
                   ? reinterpret_cast<intptr_t>(buffers_[index].data())
                   : 0;
      case HOST_BUFFER_CLOCK:
        return block_start_;
      case HOST_SLEEP:
        sleeping_ = generation1_ == nullptr;
        return 0;
      case HOST_PIN_COUNT:
        return static_cast<intptr_t>(buffers_.size());
      case HOST_RESOLVE_PATH:  // no file: an empty path that does not fit
        if (ptr != nullptr && value > 0) *static_cast<char*>(ptr) = '\0';
        return 0;
      case HOST_MODULE_FILE_PATH:
        if (ptr != nullptr && value > 0) *static_cast<char16_t*>(ptr) = u'\0';
        return 0;
      case HOST_SEND_TO_GUI:
        return 1;
      case HOST_POST_EVENT:
        if (ptr == nullptr || posted_.size() >= kMaxPosted) return 0;
        posted_.push_back(*static_cast<const ModuleEvent*>(ptr));
        posted_.back().next = nullptr;
        return 1;
      default:
        return 0;
    }
  }

  intptr_t ServeGui(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    switch (opcode) {
      case GHOST_GET_PIN_TEXT:
        return reinterpret_cast<intptr_t>(gui_texts_[index].c_str());
      case GHOST_SET_PIN_TEXT:
        gui_texts_[index] = ptr != nullptr ? static_cast<const char*>(ptr) : "";
        return 0;
      case GHOST_GET_PIN_VALUE:
        if (ptr != nullptr) std::memcpy(ptr, &gui_words_[index], sizeof(uint32_t));
        return static_cast<int32_t>(gui_words_[index]);
      case GHOST_SET_PIN_VALUE:
        gui_words_[index] = value != 0 ? static_cast<uint32_t>(value) : std::bit_cast<uint32_t>(opt);
        return 0;
      case GHOST_GET_PIN_WIDE_TEXT: {
        const std::string& text = gui_texts_[index];
        if (value == 0) return static_cast<intptr_t>(text.size());
        auto* wide = static_cast<char16_t*>(ptr);
        for (int32_t i = 0; wide != nullptr && i < value; ++i)
          wide[i] = static_cast<size_t>(i) < text.size() ? static_cast<unsigned char>(text[i]) : u'\0';
        return 1;
      }
      case GHOST_CAPTURE_MOUSE:
        captured_ = true;
        return 0;
      case GHOST_RELEASE_MOUSE:
        captured_ = false;
        return 0;
      case GHOST_IS_MOUSE_CAPTURED:
        return captured_ ? 1 : 0;
      default:
        return 0;
    }
  }

  // Buffers for every audio pin, before open (request 7 may be asked there).
  void MakeBuffers() {
    for (const PinDescription& pin : pins_) {
      if (pin.dsp_index < 0) continue;
      buffers_.resize(static_cast<size_t>(pin.dsp_index) + 1);
      if (pin.IsAudio()) buffers_[pin.dsp_index].assign(kBlock, 0.0f);
    }
    values_.resize(pins_.size());
  }

  // After open, as the strict host does: audio variables at their buffers, controls at their defaults.
  void BindVariables() {
    for (size_t i = 0; i < pins_.size(); ++i) {
      const PinDescription& pin = pins_[i];
      if (pin.dsp_index < 0 || pin.variable == nullptr) continue;
      if (pin.IsAudio()) {
        *static_cast<float**>(pin.variable) = buffers_[pin.dsp_index].data();
      } else {
        values_[i] = DefaultValue(pin);
        WriteVariable(pin, pin.variable, values_[i]);
      }
    }
  }

  void FillInputs() {
    for (const PinDescription& pin : pins_) {
      if (pin.dsp_index < 0 || !pin.IsAudio() || pin.IsOutput()) continue;
      for (float& x : buffers_[pin.dsp_index]) {
        noise_ = noise_ * 1664525u + 1013904223u;
        x = static_cast<float>(noise_ >> 8) / 16777216.0f - 0.5f;
      }
    }
  }

  // A note on, a controller change and a note off for every MIDI input.
  std::vector<ModuleEvent> Midi() const {
    std::vector<ModuleEvent> events;
    for (const PinDescription& pin : pins_) {
      if (pin.dsp_index < 0 || pin.IsOutput() || pin.datatype != DT_MIDI) continue;
      for (const int32_t message : {0x00643c90, 0x00400bb0, 0x00003c80}) {
        events.push_back(PinEvent(clock_, EV_MIDI, message, pin.dsp_index));
      }
    }
    return events;
  }

  // A status event for every input and parameter: streaming audio, controls `control_status`.
  std::vector<ModuleEvent> Statuses(int32_t control_status) const {
    std::vector<ModuleEvent> events;
    for (size_t i = 0; i < pins_.size(); ++i) {
      const PinDescription& pin = pins_[i];
      if (pin.dsp_index < 0 || pin.IsOutput()) continue;
      ModuleEvent e = StatusEvent(clock_, pin.IsAudio() ? ST_RUN : control_status, pin.dsp_index);
      if (pin.datatype == DT_FLOAT) {
        e.intValue2 = std::bit_cast<int32_t>(static_cast<float>(values_[i].number));
      } else if (!pin.IsAudio()) {
        e.intValue2 = static_cast<int32_t>(values_[i].number);
      }
      events.push_back(e);
    }
    return events;
  }

  void Deliver(ModuleEvent event) {
    event.time_stamp = clock_;
    sleeping_ = false;
    Call("event routine (type " + std::to_string(event.type) + ")",
         reinterpret_cast<const void*>(dsp_->event), {AbiArg(dsp_->object), AbiArg(&event)});
  }

  void DeliverDue() {
    for (int n = 0; n < kMaxDeliveries && !stopped_; ++n) {
      auto due = posted_.end();
      for (auto it = posted_.begin(); it != posted_.end(); ++it) {
        if (it->time_stamp <= clock_ && (due == posted_.end() || it->time_stamp < due->time_stamp)) due = it;
      }
      if (due == posted_.end()) return;
      const ModuleEvent event = *due;
      posted_.erase(due);
      Deliver(event);
    }
  }

  // One block in calls of a quarter block, split further at posted events.
  void Gen2Block() {
    FillInputs();
    for (int32_t offset = 0; offset < kBlock && !stopped_;) {
      clock_ = block_start_ + offset;
      DeliverDue();
      int32_t frames = kBlock / kCallsPerBlock - offset % (kBlock / kCallsPerBlock);
      for (const ModuleEvent& e : posted_) {
        if (e.time_stamp > clock_ && e.time_stamp < clock_ + frames) frames = e.time_stamp - clock_;
      }
      if (!sleeping_) {
        Call("process routine", reinterpret_cast<const void*>(dsp_->process),
             {AbiArg(dsp_->object), AbiArg(offset), AbiArg(frames)});
      }
      offset += frames;
    }
    block_start_ += kBlock;
    clock_ = block_start_;
  }

  void GuiLife() {
    Gui("open", GUI_OPEN, 0);
    for (const PinDescription& pin : pins_) {
      if ((pin.flags & PF_GUI) == 0) continue;
      Gui("pin change", GUI_PIN_CHANGE, pin.index);
      Gui("pin request", GUI_PIN_REQUEST, pin.index);
      Gui("pin hook", GUI_PIN_HOOK, pin.index);
    }
    Gui("query", GUI_QUERY);
    Gui("panel hook", GUI_PANEL_HOOK_1, 0, 0, &panel_);
    Gui("second panel hook", GUI_PANEL_HOOK_2, 0, 0, &panel_);
    Gui("paint", GUI_PAINT, 0, 0, &panel_);
    Gui("mouse down", GUI_MOUSE_DOWN, 10, 10, &panel_);
    Gui("mouse move", GUI_MOUSE_MOVE, 30, 20, &panel_);
    Gui("mouse up", GUI_MOUSE_UP, 30, 20, &panel_);
    Gui("message from the DSP object", GUI_DSP_MESSAGE, 0, 0, zeros_);
  }

  void LiveGen2() {
    const auto properties_routine = reinterpret_cast<const void*>(library_.GetModuleProperties());
    const auto make = reinterpret_cast<const void*>(library_.MakeModule());
    ModuleProperties properties{};
    Call("getModuleProperties(1)", properties_routine, {1, AbiArg(&properties)});
    properties = ModuleProperties{};
    Call("getModuleProperties(0)", properties_routine, {0, AbiArg(&properties)});
    const AbiArg callback(reinterpret_cast<const void*>(&Callback));
    // What these answer is for other checks; a record they might return is of no known kind, left alone.
    for (const auto& [index, type] : {std::pair<int32_t, int32_t>{1, OBJ_DSP}, {0, 3}}) {
      Call("makeModule(" + std::to_string(index) + ", " + std::to_string(type) + ")", make,
           {AbiArg(index), AbiArg(type), callback, AbiArg(kHostHandle)});
    }
    dsp_ = reinterpret_cast<DspEntryRecord*>(
        Call("makeModule(0, 1)", make, {0, AbiArg(OBJ_DSP), callback, AbiArg(kHostHandle)}));
    if (dsp_ == nullptr) {
      if (problem_.empty()) problem_ = "makeModule(0, 1) created no DSP object";
      return;
    }
    record_ = dsp_;
    dispatcher_ = dsp_->dispatcher;
    gui_ = reinterpret_cast<GuiEntryRecord*>(
        Call("makeModule(0, 2)", make, {0, AbiArg(OBJ_GUI), callback, AbiArg(kHostHandle)}));
    pins_ = ReadPinDescriptions(&DescribePin, dsp_, 2);
    MakeBuffers();
    Dsp("sample rate", DSP_SET_SAMPLE_RATE, 0, 0, nullptr, 44100.0f);
    Dsp("block size", DSP_SET_BLOCK_SIZE, 0, kBlock);
    Dsp("process handle", DSP_PROCESS_HANDLE);
    Dsp("open", DSP_OPEN);
    BindVariables();
    for (const ModuleEvent& e : Statuses(ST_STATIC)) Deliver(e);
    GuiLife();
    for (int b = 0; b < blocks_ && !stopped_; ++b) {
      if (b == blocks_ / 2) {
        for (const ModuleEvent& e : Statuses(ST_CHANGED)) Deliver(e);
        for (const ModuleEvent& e : Midi()) Deliver(e);
        Dsp("notify", DSP_NOTIFY, 0);
        Dsp("notify with an index", DSP_NOTIFY, 1);
        Dsp("message from the GUI object", DSP_GUI_MESSAGE, 0, 0, zeros_);
        Dsp("process handle", DSP_PROCESS_HANDLE);
        Gui("message from the DSP object", GUI_DSP_MESSAGE, 0, 0, zeros_);
      }
      Gen2Block();
    }
    Gui("close", GUI_CLOSE);
    Dsp("close", DSP_CLOSE);
  }

  void LiveGen1() {
    generation1_ =
        reinterpret_cast<Gen1EntryRecord*>(Call("main", reinterpret_cast<const void*>(library_.Main()),
                                                {AbiArg(reinterpret_cast<const void*>(&Callback))}));
    if (generation1_ == nullptr) {
      if (problem_.empty()) problem_ = "main created no object";
      return;
    }
    record_ = generation1_;
    dispatcher_ = generation1_->dispatcher;
    Gen1ModuleProperties properties{};
    Dsp("module properties", G1_GET_MODULE_PROPERTIES, 0, 0, &properties);
    pins_ = ReadPinDescriptions(&DescribePin, generation1_, 1);
    MakeBuffers();
    Dsp("first query", G1_QUERY_1, 0, 0, zeros_);
    Dsp("second query", G1_QUERY_2, 0, 0, zeros_);
    Dsp("sample rate", G1_SET_SAMPLE_RATE, 0, 0, nullptr, 44100.0f);
    Dsp("block size", G1_SET_BLOCK_SIZE, 0, kBlock);
    Dsp("open", G1_OPEN);
    BindVariables();
    Dsp("queue empty", G1_QUEUE_EMPTY);
    for (ModuleEvent& e : Statuses(ST_STATIC)) Dsp("queue an event", G1_QUEUE_EVENT, 0, 0, &e);
    for (int b = 0; b < blocks_ && !stopped_; ++b) {
      clock_ = block_start_;
      if (b == blocks_ / 2) {
        Dsp("clock", G1_RESYNC_CLOCK);
        clock_ += 10;  // due inside the block: the object splits its call there
        for (ModuleEvent& e : Statuses(ST_CHANGED)) Dsp("queue an event", G1_QUEUE_EVENT, 0, 0, &e);
        for (ModuleEvent& e : Midi()) Dsp("queue an event", G1_QUEUE_EVENT, 0, 0, &e);
        clock_ = block_start_;
      }
      FillInputs();
      for (int32_t half = 0; half < 2; ++half) {
        clock_ = block_start_ + half * kBlock / 2;
        Call("generation-1 process routine", reinterpret_cast<const void*>(generation1_->process),
             {AbiArg(generation1_), AbiArg(half * kBlock / 2), AbiArg(kBlock / 2)});
      }
      block_start_ += kBlock;
    }
    Dsp("queue empty", G1_QUEUE_EMPTY);
    Dsp("close", G1_CLOSE);
  }

  const ModuleLibrary& library_;
  const int residue_;
  uint32_t noise_;
  const int blocks_;
  DspEntryRecord* dsp_ = nullptr;
  Gen1EntryRecord* generation1_ = nullptr;
  GuiEntryRecord* gui_ = nullptr;
  void* record_ = nullptr;  // the DSP or generation-1 record the dispatcher calls pass
  DispatcherRoutine dispatcher_ = nullptr;
  std::vector<PinDescription> pins_;
  std::vector<std::vector<float>> buffers_;  // by DSP pin number; empty for control pins
  std::vector<PinValue> values_;             // by description index; texts the variables point at
  std::vector<ModuleEvent> posted_;
  std::map<int32_t, uint32_t> gui_words_;
  std::map<int32_t, std::string> gui_texts_;
  GuiPanel panel_{100, 100};
  uint8_t zeros_[64] = {};
  int32_t clock_ = 0;
  int32_t block_start_ = 0;
  bool sleeping_ = false;
  bool captured_ = false;
  bool stopped_ = false;
  std::string problem_;
  int broken_ = 0;
};

std::string CheckAbi(const ValidateContext& c) {
  std::string error;
  const auto library = ModuleLibrary::Load(c.module, error);
  if (library == nullptr) return error;
  for (const int residue : AbiResidues()) {
    AbiLife life(*library, residue, c.seed, 4 + c.level);
    const std::string problem = life.Run();
    if (!problem.empty()) return problem;
  }
  return {};
}

}  // namespace

std::vector<ValidateCheck> AbiValidateChecks() {
  return {
      {"abi", CheckAbi,
       AbiProbeAvailable() ? nullptr : "the ABI probe runs on the 32-bit Windows and x86-64 Linux builds"}};
}

}  // namespace vk::host
