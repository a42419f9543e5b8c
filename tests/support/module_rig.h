// One module library from the modules folder with one instance on a test host, for tests and benchmarks
// alike: signals fed to named audio inputs block by block, controls set the way a host sets them, every
// audio output recorded by name, and the host's signals (status announcements, sleep requests) kept with
// the sample clock they came at. Generation-2 libraries run on the ScriptedHost, generation-1 libraries
// on the Gen1Host; the rig reads the same for both.
//
// A library that does not load, or a pin name the module does not describe, throws std::runtime_error:
// a test reports it as its failure, a benchmark stops with it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/contract.h"
#include "host/module_library.h"
#include "tests/support/gen1_host.h"
#include "tests/support/scripted_host.h"

namespace vk::test {

// A signal by its sample number, counted from the rig's first call.
using Signal = std::function<float(int64_t)>;

// Every audio output's samples over one Run, by pin name.
struct Recording {
  std::map<std::string, std::vector<float>> out;
  const std::vector<float>& operator[](const std::string& pin) const;
};

// A status the module announced for one of its pins, and the time stamp it gave.
struct Announcement {
  int32_t pin;
  int32_t status;
  int32_t time;
};

class ModuleRig {
 public:
  // Loads `file_base` from the modules folder, creates one instance and opens it at this rate and
  // block size, with a buffer for every pin; then every input takes its default as a host sets an
  // unconnected pin (tests/support/pin_defaults.h; generation 1: the audio inputs), with no event yet.
  explicit ModuleRig(const std::string& file_base, float sample_rate = 44100.0f, int32_t block = 1024);
  ~ModuleRig();
  ModuleRig(const ModuleRig&) = delete;
  ModuleRig& operator=(const ModuleRig&) = delete;

  bool loaded() const { return true; }  // a rig exists only once its library loaded
  int generation() const { return gen1_ != nullptr ? 1 : 2; }
  host::ModuleLibrary& library() { return gen1_ != nullptr ? gen1_->library() : *library_; }
  // The hosts under the rig, for what the rig does not cover; host() for generation 2, gen1() for 1.
  ScriptedHost& host() { return host_; }
  Gen1Host& gen1() { return *gen1_; }
  int32_t block() const { return block_; }
  float sample_rate() const { return sample_rate_; }
  // Samples run so far: the sample number the next call starts at.
  int64_t position() const { return position_; }

  // The DSP pin number of the pin with this name.
  int32_t Pin(const std::string& name) const;
  float* Buffer(const std::string& pin) { return BufferOf(Pin(pin)); }
  // The names of the audio inputs and outputs, in description order.
  std::vector<std::string> AudioInputs() const { return AudioPins(DIR_IN); }
  std::vector<std::string> AudioOutputs() const { return AudioPins(DIR_OUT); }

  // Sets a control as a host does: an audio pin's buffer filled with volts / 10 (a sample of 1.0
  // stands for 10 V), a float pin's variable set to `value` as it is, a list, integer or switch pin's
  // to `value` as a whole number, then the status event.
  void Set(const std::string& pin, float value, int32_t status = ST_CHANGED);
  void SetStatus(const std::string& pin, int32_t status);
  // The status event of DSP pin 0, the first audio input.
  void InputStatus(int32_t status);

  // From the next Run on, `signal` fills the pin's buffer before each call.
  void Feed(const std::string& pin, Signal signal);
  // Writes `signal` into the pin's buffer once, for samples position() to position() + block - 1.
  void Write(const std::string& pin, const Signal& signal);

  // Runs `frames` samples in calls of at most one block, each starting where the last ended. A call
  // the module asked to sleep through is not made (unless call_through_sleep): its outputs keep their
  // buffers' contents, which is what the rig records for it, as a reader of the outputs would see them.
  Recording Run(int32_t frames);
  // Feeds `in` to DSP pin 0 and answers the samples of the first audio output.
  std::vector<float> Run(int32_t frames, const Signal& in);
  std::vector<float> Run(int32_t frames, float constant);

  // One call of `frames` from buffer offset 0, whether or not the module asked to sleep: the buffers
  // as they are, nothing written or recorded, the host's record of requests kept short. For benchmarks.
  void Call(int32_t frames);

  // When true, Run calls the module whether or not it asked to sleep, as a host that ignores the
  // request does: what the module renders is recorded, its requests too.
  bool call_through_sleep = false;

  // The host's signals since the rig was made.
  bool sleeping() const;
  // The clocks of the module's sleep requests.
  std::vector<int32_t> SleepRequests() const;
  // The statuses the module announced for this pin, in order.
  std::vector<Announcement> Announcements(const std::string& pin) const;
  // Forgets the requests recorded so far.
  void ClearRequests();

 private:
  struct PinDescription {
    std::string name;
    int32_t dsp_index;
    int32_t direction;
    int32_t datatype;
    const char* default_text;
  };

  float* BufferOf(int32_t dsp_pin);
  std::vector<std::string> AudioPins(int32_t direction) const;
  const PinDescription& Described(const std::string& name) const;
  void Deliver(int32_t dsp_pin, int32_t status, int32_t value_bits);

  std::unique_ptr<host::ModuleLibrary> library_;
  ScriptedHost host_;
  std::unique_ptr<Gen1Host> gen1_;
  float sample_rate_;
  int32_t block_;
  int64_t position_ = 0;
  std::vector<PinDescription> pins_;
  std::map<int32_t, Signal> feeds_;
};

}  // namespace vk::test
