// Building a running patch from its description: libraries, instances, pin values, connections,
// sources, buffers, the processing order, and the first events.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <queue>
#include <system_error>

#include "engine.h"
#include "host_error.h"
#include "module_finder.h"

namespace vk::host {
namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Lists the pins for an error message, quoted and in pin order, as in "Gain", "Mix"; an instance
// without pins gives an empty text.
std::string PinNames(Instance& instance) {
  std::string names;
  for (const LivePin& pin : instance.Pins())
    names += (names.empty() ? "" : ", ") + Quoted(pin.description.name);
  return names;
}

std::string Kind(const PinDescription& pin) {
  return std::string(DirectionName(pin.direction)) + " " + DatatypeName(pin.datatype);
}

}  // namespace

// Loads nothing yet; Build does. The patch is held by reference and must outlive the engine, while
// its file name is copied to head the error messages.
Engine::Engine(const Patch& patch, EngineSettings settings)
    : patch_(patch), settings_(std::move(settings)), patch_name_(patch.file.string()) {}

Engine::~Engine() {
  // Objects first (their Close may still call the host), then the libraries.
  for (auto& instance : instances_) instance->Close();
  // A separate step after the loop: pins hold plain pointers to other instances, so none is
  // destroyed until all are closed.
  instances_.clear();
  libraries_.clear();
}

// Loads a library at its first use and hands the same one to later modules that name the same
// file. Errors carry the patch name and `where`, the place in the patch that asked for it.
std::shared_ptr<ModuleLibrary> Engine::LoadLibrary(const std::string& module, const std::string& where) {
  std::filesystem::path path;
  try {
    path = FindModule(module, settings_.modules_folder);
  } catch (const HostError& e) {
    throw HostError(patch_name_ + ": " + where + ": " + e.what());
  }
  // The error_code form reports failure without throwing; the path as found is then the key.
  std::error_code ec;
  std::filesystem::path key = std::filesystem::weakly_canonical(path, ec);
  if (ec) key = path;
  auto found = libraries_.find(key.string());
  if (found != libraries_.end()) return found->second;
  std::string error;
  std::shared_ptr<ModuleLibrary> library = ModuleLibrary::Load(path, error);
  // Thrown before the map is touched, so a failed load leaves no null entry for a later lookup to
  // return.
  if (library == nullptr) throw HostError(patch_name_ + ": " + where + ": " + error);
  libraries_.emplace(key.string(), library);
  return library;
}

// Turns "id:Pin Name" or "id:#N" into a pin in three steps: find the instance, gather the pins
// that match, then take the first whose direction or type suits `role`. Each step has its own
// error, so the message can list the ids or pin names that would have worked.
PinHandle Engine::Resolve(const std::string& reference, Role role, const std::string& where) {
  const std::string prefix = patch_name_ + ": " + where + ": ";
  // The first colon splits the reference, so a pin name may contain colons but an id cannot:
  // "osc:Mix: Wet" is pin "Mix: Wet" of "osc".
  const size_t colon = reference.find(':');
  if (colon == std::string::npos) {
    throw HostError(prefix + "pin " + Quoted(reference) + " must be written \"id:Pin Name\" or \"id:#N\"");
  }
  const std::string id = reference.substr(0, colon);
  const std::string name = reference.substr(colon + 1);
  Instance* instance = nullptr;
  for (auto& candidate : instances_) {
    if (candidate->Id() == id) instance = candidate.get();
  }
  if (instance == nullptr) {
    std::string ids;
    for (auto& candidate : instances_) ids += (ids.empty() ? "" : ", ") + Quoted(candidate->Id());
    throw HostError(prefix + "no module with id " + Quoted(id) + " in the patch (ids: " + ids + ")");
  }
  const std::string module = "module " + Quoted(id) + " (" + instance->ModuleName() + ")";

  std::vector<LivePin*> candidates;
  // Only "#" followed by digits alone is a number; "#" and "#2b" are looked up as names. A pin
  // whose real name is "#1" can therefore not be reached by that name.
  if (name.size() > 1 && name[0] == '#' &&
      std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Read digit by digit, stopping past the pin count: "#99999999999999999999" names no pin either.
    const size_t count = instance->Pins().size();
    // With 3 pins, "#12" goes 1, then 12, and is refused; "#999" stops at 9, already past the
    // count. The index never exceeds ten times the count plus nine, so it cannot wrap round to a
    // valid pin.
    size_t index = 0;
    for (size_t i = 1; i < name.size() && index <= count; ++i)
      index = index * 10 + static_cast<size_t>(name[i] - '0');
    if (index >= count) {
      throw HostError(prefix + module + " has no pin " + name + ": it has " + std::to_string(count) +
                      " pins" + (count > 0 ? ", #0 to #" + std::to_string(count - 1) : std::string()));
    }
    candidates.push_back(&instance->Pins()[index]);
  } else {
    // Pins may share a name, so all matches are kept and the role decides between them.
    for (LivePin& pin : instance->Pins()) {
      if (pin.description.name == name) candidates.push_back(&pin);
    }
  }
  if (candidates.empty()) {
    throw HostError(prefix + module + " has no pin " + Quoted(name) +
                    "; its pins are: " + PinNames(*instance));
  }

  auto fits = [role](const PinDescription& d) {
    switch (role) {
      case Role::kOutput:
        return d.direction == DIR_OUT;
      case Role::kInput:
        return d.direction == DIR_IN;
      case Role::kSettable:
        return d.direction == DIR_IN || d.direction == DIR_PARAMETER;
      case Role::kAudio:
        return d.datatype == DT_FSAMPLE;
    }
    return false;
  };
  // Indexed by the value of `role`, so the texts must stand in the order of the Role enumerators,
  // and a new role needs one here.
  static const char* const kNeeds[] = {"an output is needed here", "an input is needed here",
                                       "only inputs and parameters take values",
                                       "only audio (fsample) pins are recorded"};
  LivePin* chosen = nullptr;
  for (LivePin* pin : candidates) {
    // The first fit in pin order wins: if an input and an output are both called "Signal", kInput
    // finds the input. A second input of that name can be reached only by its number.
    if (chosen == nullptr && fits(pin->description)) chosen = pin;
  }
  if (chosen == nullptr) {
    throw HostError(prefix + "pin " + Quoted(name) + " of " + module + " is an " +
                    Kind(candidates[0]->description) + " pin; " + kNeeds[static_cast<int>(role)]);
  }
  // The callers go on to use the DSP index for links, buffers and events, so a pin without one
  // stops here.
  if (chosen->description.dsp_index < 0) {
    throw HostError(prefix + "pin " + Quoted(name) + " of " + module +
                    " belongs to the GUI object only; the DSP object has no such pin");
  }
  return PinHandle{instance, chosen};
}

// Records a connection at both ends: the input's link names the producer and its DSP pin, the
// output's target names the consumer, its DSP pin and which of that input's links this is. Types
// must match exactly, as no conversion takes place.
void Engine::Connect(const std::string& from, const std::string& to, const std::string& where) {
  const PinHandle out = Resolve(from, Role::kOutput, where);
  const PinHandle in = Resolve(to, Role::kInput, where);
  const PinDescription& a = out.pin->description;
  const PinDescription& b = in.pin->description;
  if (a.datatype != b.datatype) {
    throw HostError(patch_name_ + ": " + where + ": cannot connect " + Quoted(from) + " (" +
                    DatatypeName(a.datatype) + ") to " + Quoted(to) + " (" + DatatypeName(b.datatype) +
                    "): incompatible types");
  }
  if (!b.IsAudio() && !in.pin->links.empty()) {
    throw HostError(
        patch_name_ + ": " + where + ": " + Quoted(to) +
        " is a control input and is already connected; only audio inputs sum several connections");
  }
  // The link must go in before the target is made, because the target stores its position: for a
  // third link, size 3 gives position 2. Removing or reordering links later would break these
  // positions.
  in.pin->links.push_back(Link{out.instance, a.dsp_index, ST_STATIC});
  out.pin->targets.push_back(Target{in.instance, b.dsp_index, in.pin->links.size() - 1});
}

// Works in three passes over all instances, since a connection may point to an instance later in
// the patch. Every audio pin first gets a buffer, then inputs settle which buffer they read, and
// only then are the addresses written into the modules' variables.
void Engine::AllocateBuffers() {
  const auto block = static_cast<size_t>(settings_.block_size);
  for (auto& instance : instances_) {
    for (LivePin& pin : instance->Pins()) {
      if (!pin.description.IsAudio() || pin.description.dsp_index < 0) continue;
      pin.own.assign(block, 0.0f);
      pin.buffer = pin.own.data();
    }
  }
  for (auto& instance : instances_) {
    for (LivePin& pin : instance->Pins()) {
      if (!pin.description.IsAudio() || pin.description.IsOutput() || pin.description.dsp_index < 0) continue;
      if (!pin.Connected()) {
        // An unconnected audio input reads as a constant signal: a value of 0.5 with a block size
        // of 1024 gives 1024 samples of 0.5.
        std::fill(pin.own.begin(), pin.own.end(), static_cast<float>(pin.value.number));
      } else if (pin.links.size() == 1 && pin.sources.empty() && pin.links[0].producer != instance.get()) {
        // One producer: read its output buffer itself, nothing to copy.
        pin.own.clear();
        // The emptied `own` is also a mark: ComputeOrder makes no feed for a connected input
        // without a buffer of its own. An input linked to its own instance keeps its buffer, so it
        // does not share memory with the output.
        pin.own.shrink_to_fit();
        pin.buffer = pin.links[0].producer->DspPin(pin.links[0].producer_pin)->buffer;
      }
    }
  }
  // Must come last, when no buffer pointer changes any more. Audio pins get the address of their
  // buffer and control inputs their value; control outputs are left for the module to write.
  for (auto& instance : instances_) {
    for (LivePin& pin : instance->Pins()) {
      if (pin.description.dsp_index < 0) continue;
      if (pin.description.IsAudio()) {
        if (pin.description.variable != nullptr) *static_cast<float**>(pin.description.variable) = pin.buffer;
      } else if (!pin.description.IsOutput()) {
        WriteVariable(pin.description, pin.description.variable, pin.value);
      }
    }
  }
}

// Fills `order_` with the processing order, then `feeds_` with the input buffers to prepare for
// each instance in that order. It reads the links and the buffers, so Connect and AllocateBuffers
// must have run.
void Engine::ComputeOrder() {
  // Producers before consumers: the earliest instance in the patch whose producers have all gone goes
  // next; where a loop leaves no instance free, the earliest one left goes and its inputs from the loop
  // read the previous block.
  const size_t n = instances_.size();
  std::map<const Instance*, size_t> index_of;
  for (size_t i = 0; i < n; ++i) index_of.emplace(instances_[i].get(), i);
  std::vector<size_t> waiting(n, 0);              // connections from producers not yet placed
  std::vector<std::vector<size_t>> consumers(n);  // one entry per connection
  for (size_t i = 0; i < n; ++i) {
    for (LivePin& pin : instances_[i]->Pins()) {
      for (const Link& link : pin.links) {
        const size_t producer = index_of.at(link.producer);
        // A self-connection is left out of the count: the instance would wait for itself and never
        // be free.
        if (producer == i) continue;
        // Counted per connection, not per producer: two links from A to B make B wait for 2 and
        // list it twice under A, so placing A brings it to 0.
        ++waiting[i];
        consumers[producer].push_back(i);
      }
    }
  }
  std::vector<bool> placed(n, false);
  // A min-heap of patch positions, so among free instances the earliest comes out first and the
  // order is the same at every run.
  std::priority_queue<size_t, std::vector<size_t>, std::greater<>> ready;
  for (size_t i = 0; i < n; ++i) {
    if (waiting[i] == 0) ready.push(i);
  }
  size_t earliest = 0;  // no instance before it is left
  while (order_.size() < n) {
    // The value n means none found yet, as valid positions end at n - 1.
    size_t next = n;
    while (!ready.empty() && next == n) {
      if (!placed[ready.top()]) next = ready.top();
      ready.pop();
    }
    // With links 0 to 1, 1 to 0 and 1 to 2, nothing is free at the start, so 0 is forced; that
    // frees 1, which frees 2. `earliest` only moves forward, so the search costs one pass in all.
    if (next == n) {
      while (placed[earliest]) ++earliest;
      next = earliest;
    }
    placed[next] = true;
    order_.push_back(instances_[next].get());
    for (const size_t consumer : consumers[next]) {
      // The count drops for a consumer that was forced early too; the `placed` test keeps it from
      // being queued a second time.
      if (--waiting[consumer] == 0 && !placed[consumer]) ready.push(consumer);
    }
  }

  feeds_.resize(n);
  for (size_t k = 0; k < n; ++k) {
    feeds_[k].gen1 = order_[k]->Generation() == 1;
    for (LivePin& pin : order_[k]->Pins()) {
      const PinDescription& d = pin.description;
      if (!d.IsAudio() || d.IsOutput() || d.dsp_index < 0) continue;
      if (!pin.Connected()) {
        // No buffers to add; the true marks an input that holds its constant value.
        feeds_[k].feeds.push_back(Feed{&pin, {}, true});
      } else if (!pin.own.empty()) {
        // Reached by inputs with several links, a source or a link to their own instance. `adds`
        // lists the producers' buffers to sum, and stays empty when a source is all that feeds the
        // pin.
        Feed feed{&pin, {}, false};
        for (const Link& link : pin.links)
          feed.adds.push_back(link.producer->DspPin(link.producer_pin)->buffer);
        feeds_[k].feeds.push_back(std::move(feed));
      }
    }
  }
}

void Engine::QueueInitialStatuses() {
  for (auto& instance : instances_) {
    for (LivePin& pin : instance->Pins()) {
      const PinDescription& d = pin.description;
      // A pin fed by a source streams whether or not it is connected too (the source keeps it so).
      if (d.dsp_index < 0 || d.IsOutput() || (!pin.links.empty() && pin.sources.empty())) continue;
      const int32_t status = pin.sources.empty() ? ST_STATIC : ST_RUN;
      // The pointer argument carries the pin's DSP index as a number, not an address.
      PendingEvent event{
          0,
          ModuleEvent{0, EV_PIN_STATUS, status, 0, reinterpret_cast<void*>(intptr_t{d.dsp_index}), nullptr},
          !d.IsAudio(), pin.value};
      instance->Post(std::move(event));
    }
  }
}

// The order of steps matters: instances exist before references are resolved, feeds are known
// before set values are checked, buffers and order are ready before modules open, and events are
// posted after that.
void Engine::Build() {
  for (size_t i = 0; i < patch_.modules.size(); ++i) {
    const PatchModule& m = patch_.modules[i];
    const std::string where = "modules[" + std::to_string(i) + "] (" + Quoted(m.id) + ")";
    auto instance = std::make_unique<Instance>(*this, m.id, LoadLibrary(m.module, where));
    try {
      instance->Create();
    } catch (const HostError& e) {
      throw HostError(patch_name_ + ": " + e.what());
    }
    // Defaults go in first, so a pin the patch does not mention keeps its own.
    for (LivePin& pin : instance->Pins()) pin.value = DefaultValue(pin.description);
    instances_.push_back(std::move(instance));
  }

  // Values set by the patch, remembered to refuse them on inputs that turn out to be connected.
  std::vector<std::pair<LivePin*, std::string>> set_pins;
  auto value_for = [this](const PinHandle& handle, const Json& json, const std::string& where,
                          const std::string& reference) {
    try {
      return ValueFromJson(json, handle.pin->description);
    } catch (const HostError& e) {
      throw HostError(patch_name_ + ": " + where + ": pin " + Quoted(reference) + ": " + e.what());
    }
  };
  for (size_t i = 0; i < patch_.modules.size(); ++i) {
    const PatchModule& m = patch_.modules[i];
    const std::string where = "modules[" + std::to_string(i) + "] (" + Quoted(m.id) + ").pins";
    for (const auto& [name, json] : m.pins) {
      const std::string reference = m.id + ":" + name;
      const PinHandle handle = Resolve(reference, Role::kSettable, where);
      handle.pin->value = value_for(handle, json, where, reference);
      // Only noted here, because connections and sources are bound further down and the pin cannot
      // yet be known to be fed.
      set_pins.emplace_back(handle.pin, where + ": pin " + Quoted(reference));
    }
  }
  for (size_t i = 0; i < patch_.connections.size(); ++i) {
    Connect(patch_.connections[i].first, patch_.connections[i].second,
            "connections[" + std::to_string(i) + "]");
  }
  for (const PatchSource& source : patch_.sources) {
    const PinHandle handle = Resolve(source.to, Role::kInput, source.where);
    if (!handle.pin->description.IsAudio()) {
      throw HostError(patch_name_ + ": " + source.where + ": sources feed audio inputs; " +
                      Quoted(source.to) + " is a " + DatatypeName(handle.pin->description.datatype) + " pin");
    }
    // `sources_` owns the source and the pin keeps a plain pointer, which stays good as the vector
    // grows because the object itself does not move.
    sources_.push_back(MakeSource(source, settings_.sample_rate, settings_.frames, patch_name_));
    handle.pin->sources.push_back(sources_.back().get());
  }

  struct Timed {
    int32_t frame;
    Instance* instance;
    LivePin* pin;
    PinValue value;
  };
  std::vector<Timed> timed;
  for (const PatchEvent& event : patch_.events) {
    for (const auto& [reference, json] : event.set) {
      const PinHandle handle = Resolve(reference, Role::kSettable, event.where + ".set");
      set_pins.emplace_back(handle.pin, event.where + ".set: pin " + Quoted(reference));
      // Converted even when the event lies past the end, so a bad reference or value fails
      // whatever the render length. With 1000 frames, an event at 999 is kept and one at 1000
      // dropped.
      PinValue value = value_for(handle, json, event.where + ".set", reference);
      if (event.frame < settings_.frames) {
        timed.push_back(
            Timed{static_cast<int32_t>(event.frame), handle.instance, handle.pin, std::move(value)});
      }
    }
  }
  // Covers values set at the start and by events alike, now that all connections and sources are
  // in place.
  for (const auto& [pin, where] : set_pins) {
    if (pin->Connected()) {
      throw HostError(patch_name_ + ": " + where +
                      " is fed by a connection or a source; its value cannot be set");
    }
  }

  // Comes before ComputeOrder, whose feeds copy the buffer pointers settled here.
  AllocateBuffers();
  ComputeOrder();
  for (auto& instance : instances_)
    instance->Open(static_cast<float>(settings_.sample_rate), settings_.block_size);
  opened_ = true;
  QueueInitialStatuses();
  // Held back until the instances are open and their first statuses are queued, so an event at
  // frame 0 is posted after its pin's first status.
  for (Timed& t : timed) {
    const int32_t dsp = t.pin->description.dsp_index;
    t.instance->Post(PendingEvent{
        t.frame,
        ModuleEvent{t.frame, EV_PIN_STATUS, ST_CHANGED, 0, reinterpret_cast<void*>(intptr_t{dsp}), nullptr},
        true, std::move(t.value)});
  }
}

}  // namespace vk::host
