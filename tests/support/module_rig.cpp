/*
 * Drives one module by pin name through the host that fits its generation; once the constructor
 * has opened it and listed its pins, the methods choose the host by whether gen1_ is set. Run
 * writes the feeds into the input buffers, has the host process a block and appends the outputs to
 * a Recording. position_ counts frames across runs, so a signal continues where the last run
 * stopped.
 */
#include "tests/support/module_rig.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "tests/support/pin_defaults.h"

namespace vk::test {

const std::vector<float>& Recording::operator[](const std::string& pin) const {
  const auto found = out.find(pin);
  if (found == out.end()) throw std::runtime_error("no audio output named \"" + pin + "\" was recorded");
  return found->second;
}

ModuleRig::ModuleRig(const std::string& file_base, float sample_rate, int32_t block)
    : sample_rate_(sample_rate), block_(block) {
  std::string error;
  library_ = host::ModuleLibrary::Load(ModulePath(file_base), error);
  if (library_ == nullptr) throw std::runtime_error(error);
  if (library_->Generation() == 1) {
    // Gen1Host loads the library itself, so this handle, needed only to learn the generation, is
    // dropped first.
    library_.reset();
    gen1_ = std::make_unique<Gen1Host>(file_base);
    gen1_->Open(sample_rate, block);
    PinProperties properties{};
    // The description index doubles as the buffer index, because Gen1Host::Open makes its buffers
    // in description order.
    for (int32_t d = 0; gen1_->Describe(d, properties); ++d) {
      pins_.push_back({properties.name != nullptr ? properties.name : "", d, properties.direction,
                       properties.datatype, properties.defaultText});
    }
    for (const PinDescription& pin : pins_) {
      float value = 0.0f;
      // Buffers hold a tenth of the pin's value: a default of 5 fills 0.5. Set scales in the same
      // way.
      if (pin.direction == DIR_IN && pin.datatype == DT_FSAMPLE && DefaultNumber(pin.default_text, value))
        gen1_->Fill(pin.dsp_index, value / 10.0f);
    }
    return;
  }
  if (host_.Create(library_->MakeModule()) == nullptr) throw std::runtime_error(file_base + ": no object");
  host_.Open(sample_rate, block);
  for (const PinInfo& pin : host_.Pins()) {
    // A pin with a negative index has no buffer to address, so it can't be found by name either.
    if (pin.dsp_index < 0) continue;
    const PinProperties& p = pin.properties;
    pins_.push_back({p.name != nullptr ? p.name : "", pin.dsp_index, p.direction, p.datatype, p.defaultText});
  }
  ApplyDefaults(host_);
}

ModuleRig::~ModuleRig() = default;

// The first match wins: where an input and a later output share a name, the input is returned.
const ModuleRig::PinDescription& ModuleRig::Described(const std::string& name) const {
  for (const PinDescription& pin : pins_) {
    if (pin.name == name) return pin;
  }
  throw std::runtime_error("the module describes no pin named \"" + name + "\"");
}

int32_t ModuleRig::Pin(const std::string& name) const { return Described(name).dsp_index; }

std::vector<std::string> ModuleRig::AudioPins(int32_t direction) const {
  std::vector<std::string> names;
  for (const PinDescription& pin : pins_) {
    if (pin.direction == direction && pin.datatype == DT_FSAMPLE) names.push_back(pin.name);
  }
  return names;
}

float* ModuleRig::BufferOf(int32_t dsp_pin) {
  return gen1_ != nullptr ? gen1_->Buffer(dsp_pin) : host_.Buffer(dsp_pin);
}

// Generation 1 gets the value inside the event, stamped with the current clock. For the other host
// value_bits is dropped, since Set has already stored the value there.
void ModuleRig::Deliver(int32_t dsp_pin, int32_t status, int32_t value_bits) {
  if (gen1_ != nullptr) {
    gen1_->QueueStatus(dsp_pin, gen1_->clock, status, value_bits);
  } else {
    host_.DeliverStatus(dsp_pin, status);
  }
}

void ModuleRig::Set(const std::string& name, float value, int32_t status) {
  const PinDescription& pin = Described(name);
  if (pin.datatype == DT_FSAMPLE) {
    // The whole block is filled, so the value holds over later blocks until a feed, Write or
    // another Set replaces it.
    std::fill_n(BufferOf(pin.dsp_index), block_, value / 10.0f);
    Deliver(pin.dsp_index, status, 0);
    return;
  }
  if (pin.datatype == DT_FLOAT) {
    if (gen1_ == nullptr) host_.SetFloat(pin.dsp_index, value);
    Deliver(pin.dsp_index, status, std::bit_cast<int32_t>(value));  // generation 1 takes the value's bits
    return;
  }
  if (pin.datatype != DT_ENUM && pin.datatype != DT_INT && pin.datatype != DT_BOOL)
    throw std::runtime_error("\"" + name + "\" takes no number");
  // The value is stored before the status goes out, so a module that reads the pin on that status
  // finds the new one. The cast truncates: 2.7 becomes 2.
  if (gen1_ == nullptr) host_.SetInt(pin.dsp_index, static_cast<int32_t>(value));
  Deliver(pin.dsp_index, status, static_cast<int32_t>(value));
}

void ModuleRig::SetStatus(const std::string& pin, int32_t status) { Deliver(Pin(pin), status, 0); }

void ModuleRig::InputStatus(int32_t status) { Deliver(0, status, 0); }

// A feed stays for later runs, and a second one for the same pin replaces it. Its samples go into
// the buffer unscaled, unlike the values given to Set.
void ModuleRig::Feed(const std::string& pin, Signal signal) { feeds_[Pin(pin)] = std::move(signal); }

// Fills one block from the current position without advancing it; a feed on the same pin
// overwrites this at the next Run.
void ModuleRig::Write(const std::string& pin, const Signal& signal) {
  float* buffer = Buffer(pin);
  for (int32_t i = 0; i < block_; ++i) buffer[i] = signal(position_ + i);
}

Recording ModuleRig::Run(int32_t frames) {
  Recording recording;
  for (const PinDescription& pin : pins_) {
    // Indexing by name also creates the entry, so a run of 0 frames still yields an empty
    // recording for each audio output instead of a throw on lookup.
    if (pin.direction == DIR_OUT && pin.datatype == DT_FSAMPLE) recording.out[pin.name].reserve(frames);
  }
  while (frames > 0) {
    // With a block of 1024, 1500 frames run as 1024 and then 476, both from offset 0 of the
    // buffers.
    const int32_t n = std::min(frames, block_);
    for (const auto& [pin, signal] : feeds_) {
      float* buffer = BufferOf(pin);
      for (int32_t i = 0; i < n; ++i) buffer[i] = signal(position_ + i);
    }
    if (gen1_ != nullptr) {
      gen1_->Process(0, n);
    } else {
      // Cleared before each block, so a sleep asked for in an earlier block doesn't carry over.
      if (call_through_sleep) host_.sleeping = false;
      host_.Process(0, n);
    }
    for (const PinDescription& pin : pins_) {
      if (pin.direction != DIR_OUT || pin.datatype != DT_FSAMPLE) continue;
      const float* out = BufferOf(pin.dsp_index);
      std::vector<float>& samples = recording.out[pin.name];
      samples.insert(samples.end(), out, out + n);
    }
    position_ += n;
    frames -= n;
  }
  return recording;
}

std::vector<float> ModuleRig::Run(int32_t frames, const Signal& in) {
  // The signal goes to pin 0 whatever that pin is, and remains its feed after this run.
  feeds_[0] = in;
  const auto first_output = std::find_if(pins_.begin(), pins_.end(), [](const PinDescription& pin) {
    return pin.direction == DIR_OUT && pin.datatype == DT_FSAMPLE;
  });
  if (first_output == pins_.end()) throw std::runtime_error("the module has no audio output");
  Recording recording = Run(frames);
  return std::move(recording.out[first_output->name]);
}

std::vector<float> ModuleRig::Run(int32_t frames, float constant) {
  return Run(frames, [constant](int64_t) { return constant; });
}

// Processes one block without feeds or recording, and doesn't consult the sleeping flag. The
// frames aren't split here, so they must not exceed the block size the buffers were made for. Past
// 4096 entries the request log is emptied, so SleepRequests and Announcements then miss the
// earlier ones.
void ModuleRig::Call(int32_t frames) {
  if (gen1_ != nullptr) {
    gen1_->Process(0, frames);
    if (gen1_->requests.size() > 4096) gen1_->requests.clear();
  } else {
    host_.record()->process(host_.record()->object, 0, frames);
    host_.clock += frames;
    if (host_.requests.size() > 4096) host_.requests.clear();
  }
  position_ += frames;
}

// Generation 1 reports false even after a sleep request; SleepRequests shows those.
bool ModuleRig::sleeping() const { return gen1_ == nullptr && host_.sleeping; }

std::vector<int32_t> ModuleRig::SleepRequests() const {
  std::vector<int32_t> clocks;
  if (gen1_ != nullptr) {
    for (const Gen1Request& r : gen1_->requests)
      if (r.opcode == HOST_SLEEP) clocks.push_back(r.clock);
  } else {
    for (const HostRequest& r : host_.RequestsOf(HOST_SLEEP)) clocks.push_back(r.clock);
  }
  return clocks;
}

std::vector<Announcement> ModuleRig::Announcements(const std::string& name) const {
  const int32_t pin = Pin(name);
  std::vector<Announcement> found;
  // Both hosts' request types pass through this one filter, which takes the announcement's last
  // field from the request's pointer argument, narrowed to 32 bits.
  auto add = [&](int32_t opcode, int32_t index, int32_t value, intptr_t ptr) {
    if (opcode == HOST_SET_PIN_STATUS && index == pin)
      found.push_back({index, value, static_cast<int32_t>(ptr)});
  };
  if (gen1_ != nullptr) {
    for (const Gen1Request& r : gen1_->requests) add(r.opcode, r.index, r.value, r.ptr);
  } else {
    for (const HostRequest& r : host_.requests) add(r.opcode, r.index, r.value, r.ptr);
  }
  return found;
}

void ModuleRig::ClearRequests() {
  if (gen1_ != nullptr) {
    gen1_->requests.clear();
  } else {
    host_.requests.clear();
  }
}

}  // namespace vk::test
