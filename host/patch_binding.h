// Binds a patch's names to the live instances: pin references ("id:Pin Name", "id:#N"), the values set on
// pins, the connections, the sources and the DSP-side events (timed value changes, MIDI). Every refusal
// goes through one error helper, so each names the patch file, the field and, where there is one, the
// module and the pin.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/instance.h"
#include "host/patch.h"
#include "host/path_text.h"
#include "host/signal_source.h"

namespace vk::host {

// A pin of the patch, found by "id:Pin Name" or "id:#N".
struct PinHandle {
  Instance* instance;
  LivePin* pin;
};

// What a pin reference must name.
// kGuiPin: any pin the GUI object holds, an input when a name is shared.
enum class PinRole { kOutput, kInput, kSettable, kAudio, kGuiPin };

// A value a patch event sets at a frame of the render.
struct TimedValue {
  int32_t frame;
  Instance* instance;
  LivePin* pin;
  PinValue value;
};

// A MIDI message a patch event sends to a MIDI input at a frame of the render.
struct TimedMidi {
  int32_t frame;
  Instance* instance;
  int32_t pin;  // DSP pin number
  int32_t message;
};

// The DSP-side events of a patch, each list in patch order.
struct BoundEvents {
  std::vector<TimedValue> values;
  std::vector<TimedMidi> midi;
};

// The placement with id `id` among `instances`, or null.
Instance* FindPlacement(const std::vector<std::unique_ptr<Instance>>& instances, const std::string& id);
// How refusals name a placement: module "id" (Module Name).
std::string PlacementName(const Instance& instance);
// module "id" (Module Name) has no GUI object
std::string NoGuiObject(const Instance& instance);

class PatchBinding {
 public:
  // `instances` are the placements of `patch`, in its order, with their pins described.
  PatchBinding(const Patch& patch, const std::vector<std::unique_ptr<Instance>>& instances)
      : patch_(patch), instances_(instances), patch_name_(PathText(patch.file)) {}

  // Finds a pin; throws HostError naming `where`, the module and the valid pin names. Pins of the GUI
  // object only are refused unless `gui_only` allows them (GUI pins and connections).
  PinHandle Resolve(const std::string& reference, PinRole role, const std::string& where,
                    bool gui_only = false) const;

  // Writes the defaults and then the patch's values into the pins.
  void BindValues();
  void BindConnections();
  // Makes the sources (kept in `sources`) and adds them to the inputs they feed; the WAV sources' files are
  // checked, their samples read later by `wav_files`.
  void BindSources(double sample_rate, int64_t frames, std::vector<std::unique_ptr<SignalSource>>& sources,
                   WavFiles& wav_files);
  // The values and MIDI messages of the patch's events before `frames`; all of them are checked.
  BoundEvents BindEvents(int64_t frames);
  // The GUI side (patch_binding_gui.cpp), after BindValues and BindConnections: every GUI pin starts
  // from its DSP value, then takes the saved value of the placement's "gui" field; and each placement's
  // DSP output flagged 0x10000 and 0x100 reaches its own GUI input of the same flags.
  void BindGuiValues();
  void LinkOwnGuiPairs();
  // Refuses a value set (in `pins` or by an event) on an input that a connection or a source feeds.
  void RefuseValuesOnFedInputs() const;

  const std::vector<std::unique_ptr<Instance>>& Instances() const { return instances_; }

  // Throws HostError "<patch>: <where>: <what>".
  [[noreturn]] void Fail(const std::string& where, const std::string& what) const;

 private:
  void Connect(const std::string& from, const std::string& to, const std::string& where);
  // The GUI side of a connection (patch_binding_gui.cpp): GUI writes to GUI inputs, DSP announcements to
  // GUI inputs; refuses what reaches no object.
  void ConnectGui(const PinHandle& out, const PinHandle& in, const std::string& where) const;
  PinValue ValueFor(const PinHandle& handle, const Json& json, const std::string& where,
                    const std::string& reference) const;

  // The instance of `id` (null: none), from the index, which takes in the instances made since it last
  // looked: one lookup per reference, however large the patch.
  struct Named {
    Instance* instance;
    std::map<std::string, std::vector<LivePin*>, std::less<>> pins;  // by name, in pin order
  };
  const Named* Find(const std::string& id) const;

  const Patch& patch_;
  const std::vector<std::unique_ptr<Instance>>& instances_;
  mutable std::unordered_map<std::string, Named> by_id_;
  mutable size_t indexed_ = 0;  // instances_[0, indexed_) are in by_id_
  std::string patch_name_;
  struct SetPin {
    LivePin* pin;
    std::string where;
    std::string reference;
  };
  std::vector<SetPin> set_pins_;  // pins given a value, and where
};

}  // namespace vk::host
