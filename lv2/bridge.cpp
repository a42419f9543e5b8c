// The LV2 bridge: one plug-in binary that hosts a module's Linux library through the contract with the
// host's own engine. Each bundle holds a copy of it, the module library and module.txt (the plug-in's URI
// and the library's file name); the ports are laid out by the plan the bundle's Turtle was written from.
//
// The module runs as the only placement of a patch: every audio input is fed by a source, so it streams
// (ST_RUN) as an input a signal source feeds in voltkit; the bridge writes the port's samples into that
// input's buffer before each block and copies each output's buffer to its port after it. A sleeping
// module is not called and its output buffers keep what they last held, which the ports then get.
// A control port's change is posted as the pin's value and an ST_CHANGED event at the first frame of the
// run; the first run posts every control port so. MIDI events are posted at their frames. A text pin is a
// string parameter: a patch:Set on the Control port writes the text into the pin at the message's frame
// (the block is split there) with its ST_CHANGED event, as a patch's text events reach a pin. run() takes
// no lock of its own, allocates nothing and makes no system call: the event queue is reserved at
// instantiation, the engine's buffers are sized at open, each text pin holds kTextRoom bytes from open on.
#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/engine.h"
#include "host/host_error.h"
#include "host/module_description.h"
#include "host/module_library.h"
#include "lv2/port_plan.h"

namespace vk::lv2 {
namespace {

namespace fs = std::filesystem;

// The block size the module is opened with when the host states no maximum block length.
constexpr int32_t kDefaultBlockSize = 1024;
// Room in the module's event queue: the control ports, the MIDI events of a run and the module's own.
constexpr size_t kQueueRoom = 8192;

struct BundleInfo {
  std::string uri;
  fs::path module;  // the module library in the bundle
};

// The bundle this copy of the bridge was loaded from: its folder holds module.txt.
bool ReadBundle(BundleInfo& info) {
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&ReadBundle), &self) == 0 || self.dli_fname == nullptr) return false;
  const fs::path folder = fs::path(self.dli_fname).parent_path();
  std::ifstream in(folder / "module.txt");
  std::string file;
  if (!std::getline(in, info.uri) || !std::getline(in, file) || info.uri.empty() || file.empty())
    return false;
  info.module = folder / file;
  return true;
}

const BundleInfo* Bundle() {
  static const BundleInfo* info = [] {
    static BundleInfo read;
    return ReadBundle(read) ? &read : nullptr;
  }();
  return info;
}

struct Port {
  PortPlan plan;
  void* data = nullptr;            // what connect_port gave
  host::LivePin* pin = nullptr;    // the module's pin
  float applied = 0.0f;            // control input: the port value the pin holds
  std::atomic<float> saved{0.0f};  // the same, for state save (which may run beside run())
};

// A text pin, set by patch:Set. run() writes the text into the pin's own value (room for kTextRoom bytes
// reserved at open, so the variable keeps its address) and a copy of it for state save, which may run
// beside run(): run() takes the copy only when save does not hold it (busy), never waiting, and retries
// at its next call.
struct TextParameter {
  PortPlan plan;
  LV2_URID urid = 0;
  host::LivePin* pin = nullptr;
  std::vector<char> saved = std::vector<char>(kTextRoom);
  size_t saved_size = 0;
  std::atomic<bool> busy{false};
  bool stale = false;    // the copy is behind the pin
  bool reapply = false;  // the copy goes into the pin at the next run (after open, after restore)
};

class Bridge {
 public:
  Bridge(const BundleInfo& bundle, double rate, const LV2_Feature* const* features) : bundle_(bundle) {
    rate_ = rate;
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
      if (std::strcmp((*f)->URI, LV2_URID__map) == 0) map_ = static_cast<LV2_URID_Map*>((*f)->data);
      if (std::strcmp((*f)->URI, LV2_LOG__log) == 0) log_ = static_cast<LV2_Log_Log*>((*f)->data);
      if (std::strcmp((*f)->URI, LV2_OPTIONS__options) == 0)
        options_ = static_cast<const LV2_Options_Option*>((*f)->data);
    }
    if (map_ != nullptr) {
      midi_event_ = map_->map(map_->handle, LV2_MIDI__MidiEvent);
      atom_float_ = map_->map(map_->handle, LV2_ATOM__Float);
      atom_int_ = map_->map(map_->handle, LV2_ATOM__Int);
      atom_string_ = map_->map(map_->handle, LV2_ATOM__String);
      atom_urid_ = map_->map(map_->handle, LV2_ATOM__URID);
      atom_object_ = map_->map(map_->handle, LV2_ATOM__Object);
      atom_blank_ = map_->map(map_->handle, LV2_ATOM__Blank);
      patch_set_ = map_->map(map_->handle, LV2_PATCH__Set);
      patch_property_ = map_->map(map_->handle, LV2_PATCH__property);
      patch_value_ = map_->map(map_->handle, LV2_PATCH__value);
    }
    ReadBlockSize();
  }

  // Loads the module, plans its ports and opens it; false (and a message to the log) when it cannot.
  bool Build() {
    try {
      std::string error;
      const auto library = host::ModuleLibrary::Load(bundle_.module, error);
      if (library == nullptr) throw host::HostError(bundle_.module.string() + ": " + error);
      plan_ = PlanPlugin(host::Describe(*library), bundle_.module.stem().string());
      if (!plan_.bridged) throw host::HostError(bundle_.module.string() + ": not bridged: " + plan_.reason);
      ports_ = std::vector<Port>(plan_.ports.size());
      for (size_t i = 0; i < ports_.size(); ++i) ports_[i].plan = plan_.ports[i];
      texts_ = std::vector<TextParameter>(plan_.texts.size());
      for (size_t i = 0; i < texts_.size(); ++i) {
        texts_[i].plan = plan_.texts[i];
        if (map_ != nullptr)
          texts_[i].urid = map_->map(map_->handle, ParameterUri(plan_, plan_.texts[i]).c_str());
      }
      Open();
      return true;
    } catch (const std::exception& e) {
      Log(LV2_LOG__Error, e.what());
      return false;
    }
  }

  void Connect(uint32_t index, void* data) {
    if (index < ports_.size()) ports_[index].data = data;
  }

  // A new run from a fresh module: LV2 asks activate() to reset the plug-in.
  void Activate() {
    if (!ran_) return;
    try {
      Open();
    } catch (const std::exception& e) {
      Log(LV2_LOG__Error, e.what());
      failed_ = true;
    }
  }

  void Run(uint32_t frames);

  void Deactivate() {
    if (faults_ != 0) Log(LV2_LOG__Warning, fault_);
  }

  LV2_State_Status Save(LV2_State_Store_Function store, LV2_State_Handle handle);
  LV2_State_Status Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

 private:
  void ReadBlockSize() {
    if (options_ == nullptr || map_ == nullptr) return;
    const LV2_URID max = map_->map(map_->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID nominal = map_->map(map_->handle, LV2_BUF_SIZE__nominalBlockLength);
    // The maximum when the host states one, else the nominal length.
    int32_t from_max = 0;
    int32_t from_nominal = 0;
    for (const LV2_Options_Option* o = options_; o->key != 0 || o->value != nullptr; ++o) {
      if (o->type != atom_int_ || o->value == nullptr) continue;
      if (o->key == max) from_max = *static_cast<const int32_t*>(o->value);
      if (o->key == nominal) from_nominal = *static_cast<const int32_t*>(o->value);
    }
    if (from_max > 0) {
      block_size_ = from_max;
    } else if (from_nominal > 0) {
      block_size_ = from_nominal;
    }
  }

  // (Re)builds the patch of one placement and opens it through the engine.
  void Open() {
    engine_.reset();
    patch_ = host::Patch{};
    patch_.file = bundle_.module;
    patch_.folder = bundle_.module.parent_path();
    patch_.sample_rate = rate_;
    patch_.block_size = block_size_;
    patch_.frames = std::numeric_limits<int32_t>::max();
    patch_.modules.push_back(host::PatchModule{"m", bundle_.module.string(), {}, std::nullopt});
    for (const Port& port : ports_) {
      if (port.plan.kind != PortKind::kAudioIn) continue;
      host::PatchSource source;
      source.to = "m:#" + std::to_string(port.plan.pin);
      source.signal = host::Signal::kDc;
      source.level = 0.0;
      source.where = "sources[" + std::to_string(patch_.sources.size()) + "]";
      patch_.sources.push_back(std::move(source));
    }
    host::EngineSettings settings;
    settings.sample_rate = rate_;
    settings.block_size = block_size_;
    settings.frames = *patch_.frames;
    settings.modules_folder = patch_.folder;
    engine_ = std::make_unique<host::Engine>(patch_, settings);
    engine_->AllowFolder(patch_.folder);
    engine_->Build();
    instance_ = engine_->Instances().front().get();
    instance_->Queue().Reserve(kQueueRoom);
    for (Port& port : ports_) {
      if (port.plan.pin >= 0) port.pin = &instance_->Pins()[static_cast<size_t>(port.plan.pin)];
    }
    // The first statuses of the text pins carry the value the pin has now, which the variable holds
    // already: they are queued again without it, so that a text set at the first frame of the first run
    // (before they are delivered) is not written over by the empty one.
    std::vector<host::PendingEvent> waiting;
    while (!instance_->Queue().Empty()) waiting.push_back(instance_->Queue().Pop());
    for (host::PendingEvent& event : waiting) {
      const host::LivePin* pin =
          event.event.type == EV_PIN_STATUS
              ? instance_->DspPin(static_cast<int32_t>(reinterpret_cast<intptr_t>(event.event.pointer)))
              : nullptr;
      if (pin != nullptr && pin->description.datatype == DT_TEXT) event.has_value = false;
      instance_->Queue().Push(std::move(event));
    }
    for (TextParameter& text : texts_) {
      text.pin = &instance_->Pins()[static_cast<size_t>(text.plan.pin)];
      text.pin->value.text.reserve(kTextRoom);
      // The reserve may have moved the text: the variable points at it again.
      host::WriteVariable(text.pin->description, text.pin->description.variable, text.pin->value);
      text.reapply = text.saved_size > 0;
    }
    first_ = true;
    ran_ = false;
    failed_ = false;
  }

  host::PinValue ValueOf(const Port& port, float value) const {
    host::PinValue v;
    switch (port.plan.datatype) {
      case DT_FLOAT:
        v.number = value;
        break;
      case DT_BOOL:
        v.number = value > 0.0f ? 1.0 : 0.0;
        break;
      default: {
        const double clamped = std::clamp<double>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max());
        v.number = std::nearbyint(clamped);
      }
    }
    return v;
  }

  void PostValue(const Port& port, const host::PinValue& value, int32_t time) {
    host::PendingEvent event{time,
                             ModuleEvent{time, EV_PIN_STATUS, ST_CHANGED, 0,
                                         reinterpret_cast<void*>(intptr_t{port.plan.dsp}), nullptr},
                             true, value};
    instance_->Post(std::move(event));
  }

  void PostControls(int32_t time);
  void PostMidi(const Port& port, int32_t time, uint32_t frames);
  // The next patch:Set of a text parameter in the Control port's sequence, from `ev` on; null at its end.
  const LV2_Atom_Event* NextText(const LV2_Atom_Event* ev) const;
  void ApplyText(const LV2_Atom_Event* ev, int32_t time);
  void SetText(TextParameter& text, const char* data, size_t size, int32_t time);
  void KeepText(TextParameter& text);

  void Fault(const char* what) {
    if (faults_++ == 0) std::snprintf(fault_, sizeof fault_, "%s", what);  // the first one is kept
  }

  void Log(const char* type, const char* text) {
    if (log_ == nullptr || map_ == nullptr) return;
    log_->printf(log_->handle, map_->map(map_->handle, type), "%s: %s\n", plan_.file.c_str(), text);
  }

  const BundleInfo& bundle_;
  double rate_ = 44100.0;
  int32_t block_size_ = kDefaultBlockSize;
  LV2_URID_Map* map_ = nullptr;
  LV2_Log_Log* log_ = nullptr;
  const LV2_Options_Option* options_ = nullptr;
  LV2_URID midi_event_ = 0;
  LV2_URID atom_float_ = 0;
  LV2_URID atom_int_ = 0;
  LV2_URID atom_string_ = 0;
  LV2_URID atom_urid_ = 0;
  LV2_URID atom_object_ = 0;
  LV2_URID atom_blank_ = 0;
  LV2_URID patch_set_ = 0;
  LV2_URID patch_property_ = 0;
  LV2_URID patch_value_ = 0;
  PluginPlan plan_;
  std::vector<Port> ports_;
  std::vector<TextParameter> texts_;
  const LV2_Atom_Sequence* control_ = nullptr;  // the Control port's sequence in this run
  host::Patch patch_;
  std::unique_ptr<host::Engine> engine_;
  host::Instance* instance_ = nullptr;
  bool first_ = true;
  bool ran_ = false;
  bool failed_ = false;
  uint32_t faults_ = 0;
  char fault_[512] = {};
};

void Bridge::PostControls(int32_t time) {
  for (Port& port : ports_) {
    if (port.plan.kind != PortKind::kControlIn || port.data == nullptr) continue;
    const float value = *static_cast<const float*>(port.data);
    if (std::isnan(value) || (!first_ && value == port.applied)) continue;
    port.applied = value;
    port.saved.store(value, std::memory_order_relaxed);
    PostValue(port, ValueOf(port, value), time);
  }
  first_ = false;
}

void Bridge::PostMidi(const Port& port, int32_t time, uint32_t frames) {
  if (port.data == nullptr || map_ == nullptr) return;
  const auto* sequence = static_cast<const LV2_Atom_Sequence*>(port.data);
  LV2_ATOM_SEQUENCE_FOREACH(sequence, ev) {
    if (ev->body.type != midi_event_ || ev->body.size == 0) continue;
    if (instance_->Queue().FromModules() + 64 > kQueueRoom) {
      Fault("MIDI events dropped: the module's queue is full");
      break;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(ev + 1);
    int32_t message = bytes[0];
    if (ev->body.size > 1) message |= bytes[1] << 8;
    if (ev->body.size > 2) message |= bytes[2] << 16;
    const auto frame =
        static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(ev->time.frames, 0), frames - 1));
    instance_->Post(host::PendingEvent{time + frame,
                                       ModuleEvent{time + frame, EV_MIDI, message, 0,
                                                   reinterpret_cast<void*>(intptr_t{port.plan.dsp}), nullptr},
                                       false,
                                       {}});
  }
}

void Bridge::Run(uint32_t frames) {
  if (failed_ || engine_ == nullptr) {
    for (Port& port : ports_) {
      if (port.plan.kind == PortKind::kAudioOut && port.data != nullptr)
        std::fill_n(static_cast<float*>(port.data), frames, 0.0f);
    }
    return;
  }
  ran_ = true;
  try {
    const int32_t start = engine_->BlockStart();
    PostControls(start);
    control_ = nullptr;
    for (const Port& port : ports_) {
      if (port.plan.kind == PortKind::kMidiIn && frames > 0) PostMidi(port, start, frames);
      if (port.plan.kind == PortKind::kPatchIn) control_ = static_cast<const LV2_Atom_Sequence*>(port.data);
    }
    for (TextParameter& text : texts_) {
      if (text.reapply) SetText(text, text.saved.data(), text.saved_size, start);
      if (text.stale) KeepText(text);
    }
    const LV2_Atom_Event* next =
        control_ != nullptr && map_ != nullptr ? NextText(lv2_atom_sequence_begin(&control_->body)) : nullptr;
    // A message's frame, within the run.
    const auto frame_of = [frames](const LV2_Atom_Event* ev) {
      return static_cast<uint32_t>(std::clamp<int64_t>(ev->time.frames, 0, frames - 1));
    };
    for (uint32_t done = 0; done < frames;) {
      while (next != nullptr && frame_of(next) <= done) {
        ApplyText(next, start + static_cast<int32_t>(done));
        next = NextText(lv2_atom_sequence_next(next));
      }
      uint32_t until = std::min<uint32_t>(frames, done + static_cast<uint32_t>(block_size_));
      if (next != nullptr) until = std::min(until, frame_of(next));  // the block ends at the next text
      const auto n = static_cast<int32_t>(until - done);
      for (Port& port : ports_) {
        if (port.plan.kind != PortKind::kAudioIn) continue;
        float* buffer = port.pin->buffer;
        if (port.data != nullptr) {
          std::memcpy(buffer, static_cast<const float*>(port.data) + done,
                      sizeof(float) * static_cast<size_t>(n));
        } else {
          std::fill_n(buffer, n, 0.0f);
        }
      }
      engine_->RunBlock(n);
      for (Port& port : ports_) {
        if (port.data == nullptr) continue;
        if (port.plan.kind == PortKind::kAudioOut) {
          std::memcpy(static_cast<float*>(port.data) + done, port.pin->buffer,
                      sizeof(float) * static_cast<size_t>(n));
        } else if (port.plan.kind == PortKind::kControlOut) {
          *static_cast<float*>(port.data) = static_cast<float>(
              host::ReadVariable(port.pin->description, port.pin->description.variable).number);
        }
      }
      done += static_cast<uint32_t>(n);
    }
  } catch (const std::exception& e) {
    // A module that broke a rule of the strict host: it is not called again, its outputs fall silent.
    Fault(e.what());
    failed_ = true;
  }
}

const LV2_Atom_Event* Bridge::NextText(const LV2_Atom_Event* ev) const {
  for (; !lv2_atom_sequence_is_end(&control_->body, control_->atom.size, ev);
       ev = lv2_atom_sequence_next(ev)) {
    const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
    if ((ev->body.type == atom_object_ || ev->body.type == atom_blank_) && object->body.otype == patch_set_)
      return ev;
  }
  return nullptr;
}

void Bridge::ApplyText(const LV2_Atom_Event* ev, int32_t time) {
  const LV2_Atom* property = nullptr;
  const LV2_Atom* value = nullptr;
  lv2_atom_object_get(reinterpret_cast<const LV2_Atom_Object*>(&ev->body), patch_property_, &property,
                      patch_value_, &value, 0);
  if (property == nullptr || property->type != atom_urid_ || value == nullptr || value->type != atom_string_)
    return;
  const LV2_URID key = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
  for (TextParameter& text : texts_) {
    if (text.urid != key) continue;
    const char* data = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
    const size_t size = strnlen(data, value->size);
    if (size > kTextRoom) {
      Fault("a text longer than 8192 bytes was left out");
      return;
    }
    SetText(text, data, size, time);
    return;
  }
}

void Bridge::SetText(TextParameter& text, const char* data, size_t size, int32_t time) {
  text.reapply = false;
  host::LivePin& pin = *text.pin;
  pin.value.text.assign(data, size);  // within the room reserved at open: no allocation
  host::WriteVariable(pin.description, pin.description.variable, pin.value);
  instance_->Post(host::PendingEvent{time,
                                     ModuleEvent{time, EV_PIN_STATUS, ST_CHANGED, 0,
                                                 reinterpret_cast<void*>(intptr_t{text.plan.dsp}), nullptr},
                                     false,
                                     {}});
  if (data != text.saved.data()) KeepText(text);
}

void Bridge::KeepText(TextParameter& text) {
  if (text.busy.exchange(true, std::memory_order_acquire)) {
    text.stale = true;  // save holds the copy: the next run takes it
    return;
  }
  const std::string& live = text.pin->value.text;
  std::memcpy(text.saved.data(), live.data(), live.size());
  text.saved_size = live.size();
  text.busy.store(false, std::memory_order_release);
  text.stale = false;
}

LV2_State_Status Bridge::Save(LV2_State_Store_Function store, LV2_State_Handle handle) {
  if (map_ == nullptr) return LV2_STATE_ERR_NO_FEATURE;
  for (const Port& port : ports_) {
    if (port.plan.kind != PortKind::kControlIn) continue;
    const std::string key = plan_.uri + "#" + port.plan.symbol;
    const float value = port.saved.load(std::memory_order_relaxed);
    store(handle, map_->map(map_->handle, key.c_str()), &value, sizeof value, atom_float_,
          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  }
  for (TextParameter& text : texts_) {
    while (text.busy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    std::string value(text.saved.data(), text.saved_size);
    text.busy.store(false, std::memory_order_release);
    store(handle, text.urid, value.c_str(), value.size() + 1, atom_string_,
          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  }
  return LV2_STATE_SUCCESS;
}

LV2_State_Status Bridge::Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle) {
  if (map_ == nullptr) return LV2_STATE_ERR_NO_FEATURE;
  if (engine_ == nullptr) return LV2_STATE_ERR_UNKNOWN;
  for (Port& port : ports_) {
    if (port.plan.kind != PortKind::kControlIn) continue;
    const std::string key = plan_.uri + "#" + port.plan.symbol;
    size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    const void* data = retrieve(handle, map_->map(map_->handle, key.c_str()), &size, &type, &flags);
    if (data == nullptr || type != atom_float_ || size != sizeof(float)) continue;
    float value = 0.0f;
    std::memcpy(&value, data, sizeof value);
    if (std::isnan(value)) continue;
    // Restore never runs beside run(): the value reaches the module before its next block.
    port.applied = value;
    port.saved.store(value, std::memory_order_relaxed);
    PostValue(port, ValueOf(port, value), engine_->BlockStart());
  }
  for (TextParameter& text : texts_) {
    size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    const void* data = retrieve(handle, text.urid, &size, &type, &flags);
    if (data == nullptr || type != atom_string_) continue;
    const size_t length = strnlen(static_cast<const char*>(data), size);
    if (length > kTextRoom) continue;
    // Restore never runs beside run() or save: the text reaches the pin at the next run's first frame.
    std::memcpy(text.saved.data(), data, length);
    text.saved_size = length;
    text.reapply = true;
  }
  return LV2_STATE_SUCCESS;
}

// The C side: thunks to the bridge object, no exception passing out.

LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
  const BundleInfo* bundle = Bundle();
  if (bundle == nullptr) return nullptr;
  try {
    auto bridge = std::make_unique<Bridge>(*bundle, rate, features);
    if (!bridge->Build()) return nullptr;
    return bridge.release();
  } catch (...) {
    return nullptr;
  }
}

void ConnectPort(LV2_Handle h, uint32_t port, void* data) { static_cast<Bridge*>(h)->Connect(port, data); }
void Activate(LV2_Handle h) { static_cast<Bridge*>(h)->Activate(); }
void Run(LV2_Handle h, uint32_t frames) { static_cast<Bridge*>(h)->Run(frames); }
void Deactivate(LV2_Handle h) { static_cast<Bridge*>(h)->Deactivate(); }
void Cleanup(LV2_Handle h) {
  try {
    delete static_cast<Bridge*>(h);
  } catch (...) {
  }
}

LV2_State_Status Save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                      const LV2_Feature* const*) {
  try {
    return static_cast<Bridge*>(h)->Save(store, handle);
  } catch (...) {
    return LV2_STATE_ERR_UNKNOWN;
  }
}

LV2_State_Status Restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                         uint32_t, const LV2_Feature* const*) {
  try {
    return static_cast<Bridge*>(h)->Restore(retrieve, handle);
  } catch (...) {
    return LV2_STATE_ERR_UNKNOWN;
  }
}

const void* ExtensionData(const char* uri) {
  static const LV2_State_Interface state{Save, Restore};
  return std::strcmp(uri, LV2_STATE__interface) == 0 ? &state : nullptr;
}

}  // namespace
}  // namespace vk::lv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  using namespace vk::lv2;
  static const LV2_Descriptor* descriptor = []() -> const LV2_Descriptor* {
    const BundleInfo* bundle = Bundle();
    if (bundle == nullptr) return nullptr;
    static const LV2_Descriptor d{bundle->uri.c_str(), Instantiate, ConnectPort,  Activate, Run,
                                  Deactivate,          Cleanup,     ExtensionData};
    return &d;
  }();
  return index == 0 ? descriptor : nullptr;
}
