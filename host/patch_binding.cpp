/*
 * Turns the patch's written pin references into pointers to live pins, then writes values, links
 * and sources into those pins. Nearly all binding passes through Resolve, which gets the placement
 * from the index Find builds, picks a pin by name or number and checks it against the role the
 * caller needs. BindValues and BindEvents note the pins they give values in set_pins_;
 * RefuseValuesOnFedInputs holds that list against the connections and sources, so it has to run
 * after the other binding steps. Pins are kept by address, so an instance's pin list must not be
 * resized or moved once it has been looked up.
 */
#include "host/patch_binding.h"

#include <algorithm>

#include "host/host_error.h"

namespace vk::host {
namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string PinNames(Instance& instance) {
  std::string names;
  for (const LivePin& pin : instance.Pins())
    names += (names.empty() ? "" : ", ") + Quoted(pin.description.name);
  return names;
}

std::string Kind(const PinDescription& pin) {
  return std::string(DirectionName(pin.direction)) + " " + DatatypeName(pin.datatype);
}

// kInput leaves parameters out while kSettable takes them in. kAudio tests only the data type, so
// inputs and outputs both pass, and kGuiPin tests only the flag, whatever the direction.
bool Fits(PinRole role, const PinDescription& d) {
  switch (role) {
    case PinRole::kOutput:
      return d.direction == DIR_OUT;
    case PinRole::kInput:
      return d.direction == DIR_IN;
    case PinRole::kSettable:
      return d.direction == DIR_IN || d.direction == DIR_PARAMETER;
    case PinRole::kAudio:
      return d.datatype == DT_FSAMPLE;
    case PinRole::kGuiPin:
      return (d.flags & PF_GUI) != 0;
  }
  return false;
}

// Ends the refusal in Resolve, after "...pin; ", so a role added to Fits needs its wording here as
// well.
const char* Needs(PinRole role) {
  switch (role) {
    case PinRole::kOutput:
      return "an output is needed here";
    case PinRole::kInput:
      return "an input is needed here";
    case PinRole::kSettable:
      return "only inputs and parameters take values";
    case PinRole::kAudio:
      return "only audio (fsample) pins are recorded";
    case PinRole::kGuiPin:
      return "only pins of the GUI object are set or recorded here";
  }
  return "";
}

}  // namespace

// The loop does not stop at a match: were an id shared, the last placement would win, as in
// PatchBinding::Find, where a later instance replaces the earlier pointer.
Instance* FindPlacement(const std::vector<std::unique_ptr<Instance>>& instances, const std::string& id) {
  Instance* found = nullptr;
  for (const auto& candidate : instances) {
    if (candidate->Id() == id) found = candidate.get();
  }
  return found;
}

std::string PlacementName(const Instance& instance) {
  return "module " + Quoted(instance.Id()) + " (" + instance.ModuleName() + ")";
}

std::string NoGuiObject(const Instance& instance) { return PlacementName(instance) + " has no GUI object"; }

void PatchBinding::Fail(const std::string& where, const std::string& what) const {
  throw HostError(patch_name_ + ": " + where + ": " + what);
}

const PatchBinding::Named* PatchBinding::Find(const std::string& id) const {
  // Starts where the previous call stopped: with 5 instances indexed and 7 present, only the last
  // two are added. Being const, the method can do this only because the index and its counter are
  // mutable.
  for (; indexed_ < instances_.size(); ++indexed_) {
    Instance& instance = *instances_[indexed_];
    Named& named = by_id_[instance.Id()];
    named.instance = &instance;
    // Pins that share a name collect under one key, which leaves the choice between them to
    // Resolve, where the role is known.
    for (LivePin& pin : instance.Pins()) named.pins[pin.description.name].push_back(&pin);
  }
  const auto found = by_id_.find(id);
  return found == by_id_.end() ? nullptr : &found->second;
}

PinHandle PatchBinding::Resolve(const std::string& reference, PinRole role, const std::string& where,
                                bool gui_only) const {
  // The first colon splits the reference, so an id cannot contain one but a pin name can: "a:b:c"
  // is pin "b:c" of module "a".
  const size_t colon = reference.find(':');
  if (colon == std::string::npos) {
    Fail(where, "pin " + Quoted(reference) + " must be written \"id:Pin Name\" or \"id:#N\"");
  }
  const std::string id = reference.substr(0, colon);
  const std::string name = reference.substr(colon + 1);
  const Named* named = Find(id);
  if (named == nullptr) {
    std::string ids;
    for (auto& candidate : instances_) ids += (ids.empty() ? "" : ", ") + Quoted(candidate->Id());
    Fail(where, "no module with id " + Quoted(id) + " in the patch (ids: " + ids + ")");
  }
  Instance* instance = named->instance;
  const std::string module = PlacementName(*instance);

  std::vector<LivePin*> candidates;
  // Only "#" followed by nothing but digits counts as a number; "#" alone or "#1a" is looked up as
  // a name.
  if (name.size() > 1 && name[0] == '#' &&
      std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Read digit by digit, stopping past the pin count: "#99999999999999999999" names no pin either.
    const size_t count = instance->Pins().size();
    size_t index = 0;
    // With 12 pins, "#345" goes 3, 34 and stops there, since 34 is past 12, and is refused below.
    // Stopping early keeps a long row of digits from wrapping round to a valid index.
    for (size_t i = 1; i < name.size() && index <= count; ++i)
      index = index * 10 + static_cast<size_t>(name[i] - '0');
    if (index >= count) {
      Fail(where, module + " has no pin " + name + ": it has " + std::to_string(count) + " pins" +
                      (count > 0 ? ", #0 to #" + std::to_string(count - 1) : std::string()));
    }
    candidates.push_back(&instance->Pins()[index]);
  } else if (const auto found = named->pins.find(name); found != named->pins.end()) {
    candidates = found->second;
  }
  if (candidates.empty())
    Fail(where, module + " has no pin " + Quoted(name) + "; its pins are: " + PinNames(*instance));

  // For a GUI reference the first pass skips outputs, so an input wins even when an output of the
  // same name comes earlier. If it finds nothing, the second pass takes the first candidate that
  // fits, in pin order.
  LivePin* chosen = nullptr;
  if (role == PinRole::kGuiPin) {  // a shared name: the GUI input first
    for (LivePin* pin : candidates) {
      if (chosen == nullptr && Fits(role, pin->description) && !pin->description.IsOutput()) chosen = pin;
    }
  }
  for (LivePin* pin : candidates) {
    if (chosen == nullptr && Fits(role, pin->description)) chosen = pin;
  }
  if (chosen == nullptr) {
    Fail(where, "pin " + Quoted(name) + " of " + module + " is an " + Kind(candidates[0]->description) +
                    " pin; " + Needs(role));
  }
  // A negative dsp_index means the DSP object lacks the pin. BindEvents passes the index on as a
  // DSP pin number and relies on this refusal.
  if (chosen->description.dsp_index < 0 && !gui_only) {
    Fail(where, "pin " + Quoted(name) + " of " + module +
                    " belongs to the GUI object only; the DSP object has no such pin (a GUI pin takes a "
                    "saved value in the placement's \"gui\": {\"pins\": ...} and changes by \"gui_set\" "
                    "events)");
  }
  return PinHandle{instance, chosen};
}

// The conversion error knows nothing of the patch, so it is caught and thrown again with the file,
// the field and the reference in front.
PinValue PatchBinding::ValueFor(const PinHandle& handle, const Json& json, const std::string& where,
                                const std::string& reference) const {
  try {
    return ValueFromJson(json, handle.pin->description);
  } catch (const HostError& e) {
    Fail(where, "pin " + Quoted(reference) + ": " + e.what());
  }
}

// Every pin gets its default first, so one the patch leaves out still has a value. Entries apply
// in file order: if the same pin is given by name and again as "#N", the later value stays.
void PatchBinding::BindValues() {
  for (auto& instance : instances_) {
    for (LivePin& pin : instance->Pins()) pin.value = DefaultValue(pin.description);
  }
  for (size_t i = 0; i < patch_.modules.size(); ++i) {
    const PatchModule& m = patch_.modules[i];
    const std::string where = "modules[" + std::to_string(i) + "] (" + Quoted(m.id) + ").pins";
    for (const auto& [name, json] : m.pins) {
      const std::string reference = m.id + ":" + name;
      const PinHandle handle = Resolve(reference, PinRole::kSettable, where);
      handle.pin->value = ValueFor(handle, json, where, reference);
      set_pins_.push_back(SetPin{handle.pin, where, reference});
    }
  }
}

void PatchBinding::BindConnections() {
  for (size_t i = 0; i < patch_.connections.size(); ++i) {
    Connect(patch_.connections[i].first, patch_.connections[i].second,
            "connections[" + std::to_string(i) + "]");
  }
}

void PatchBinding::Connect(const std::string& from, const std::string& to, const std::string& where) {
  // Both ends may belong to the GUI object only here; whether such a connection reaches anything
  // is decided by ConnectGui.
  const PinHandle out = Resolve(from, PinRole::kOutput, where, true);
  const PinHandle in = Resolve(to, PinRole::kInput, where, true);
  const PinDescription& a = out.pin->description;
  const PinDescription& b = in.pin->description;
  if (a.datatype != b.datatype) {
    Fail(where, "cannot connect " + Quoted(from) + " (" + DatatypeName(a.datatype) + ") to " + Quoted(to) +
                    " (" + DatatypeName(b.datatype) + "): incompatible types");
  }
  // Must come before the return below, or a connection with a GUI-only end would be neither
  // recorded nor refused.
  ConnectGui(out, in, where);
  if (a.dsp_index < 0 || b.dsp_index < 0) return;  // GUI side only
  if (!b.IsAudio() && !in.pin->links.empty()) {
    Fail(where,
         Quoted(to) +
             " is a control input and is already connected; only audio inputs sum several connections");
  }
  // The link goes in first because the target stores its position: the second connection into an
  // audio input gets index 1. Removing or reordering links later would make those stored positions
  // wrong.
  in.pin->links.push_back(Link{out.instance, a.dsp_index, ST_STATIC});
  out.pin->targets.push_back(Target{in.instance, b.dsp_index, in.pin->links.size() - 1});
}

void PatchBinding::BindSources(double sample_rate, int64_t frames,
                               std::vector<std::unique_ptr<SignalSource>>& sources, WavFiles& wav_files) {
  for (const PatchSource& source : patch_.sources) {
    const PinHandle handle = Resolve(source.to, PinRole::kInput, source.where);
    if (!handle.pin->description.IsAudio()) {
      Fail(source.where, "sources feed audio inputs; " + Quoted(source.to) + " is a " +
                             DatatypeName(handle.pin->description.datatype) + " pin");
    }
    sources.push_back(MakeSource(source, sample_rate, frames, patch_name_, wav_files));
    // The pin keeps a plain pointer while `sources` owns the object. Growth of the vector does not
    // move the object, but the vector has to outlive the pins' use of it.
    handle.pin->sources.push_back(sources.back().get());
  }
}

BoundEvents PatchBinding::BindEvents(int64_t frames) {
  BoundEvents bound;
  for (const PatchEvent& event : patch_.events) {
    if (event.kind == EventKind::kMidi) {
      const PinHandle h = Resolve(event.to, PinRole::kInput, event.where + ".to");
      if (h.pin->description.datatype != DT_MIDI) {
        Fail(event.where + ".to", "MIDI goes to a MIDI input; \"" + event.to + "\" is a " +
                                      DatatypeName(h.pin->description.datatype) + " pin");
      }
      // With `frames` at 1000, an event at 999 is queued and one at 1000 is dropped, though its
      // pin has already been checked. The narrowing relies on `frames` fitting in int32_t.
      if (event.frame < frames) {
        bound.midi.push_back(TimedMidi{static_cast<int32_t>(event.frame), h.instance,
                                       h.pin->description.dsp_index, event.midi});
      }
      continue;
    }
    const std::string where = event.where + ".set";
    if (event.kind != EventKind::kSet) continue;  // the GUI side: gui_run.cpp
    for (const auto& [reference, json] : event.set) {
      const PinHandle handle = Resolve(reference, PinRole::kSettable, where);
      // Noted and converted before the frame test, so an event past the end of the render is still
      // refused for a bad value or a fed input.
      set_pins_.push_back(SetPin{handle.pin, where, reference});
      PinValue value = ValueFor(handle, json, where, reference);
      if (event.frame < frames) {
        bound.values.push_back(
            TimedValue{static_cast<int32_t>(event.frame), handle.instance, handle.pin, std::move(value)});
      }
    }
  }
  return bound;
}

// Connected() is asked here, not when a value is noted, because connections and sources may be
// bound afterwards. Saved GUI values are not in set_pins_, so this check does not cover them.
void PatchBinding::RefuseValuesOnFedInputs() const {
  for (const SetPin& set : set_pins_) {
    if (set.pin->Connected()) {
      Fail(set.where,
           "pin " + Quoted(set.reference) + " is fed by a connection or a source; its value cannot be set");
    }
  }
}

}  // namespace vk::host
