// The pieces every group of `voltkit validate` checks is built from: the module rendered alone through
// the strict host, comparisons of what it gave, and the check table each group contributes to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/call_watch.h"
#include "host/engine.h"
#include "host/module_description.h"
#include "host/patch.h"
#include "host/signal_source.h"

namespace vk::host {

// What one render of the module alone gave: every audio output, sample by sample.
using ValidateOutputs = std::vector<std::vector<float>>;

struct RenderSetup {
  double sample_rate = 44100.0;
  int32_t block_size = 1024;
  int64_t frames = 4096;
  uint32_t seed = 1;
  Signal signal = Signal::kNoise;  // fed to every audio input
  double level = 0.1;              // in samples (0.1 is 1 V)
  double hz = 1000.0;
  std::vector<int32_t> tiling;  // the frames of each call, repeated; empty: whole blocks
  // Unfed: every audio input is left unconnected, held at its default and then at each of `steps`
  // (render frame, sample value; each reaches the module as ST_CHANGED) instead of being fed `signal`.
  bool fed = true;
  std::vector<std::pair<int64_t, double>> steps;
  CallWatch* watch = nullptr;      // sees every process call (EngineSettings::watch)
  int32_t guard_frames = 0;        // a guard of kGuardBits round every buffer
  std::vector<PatchEvent> events;  // timed value changes, as in a patch (the module is "m": "m:#N")
};

// The module placed alone, every audio input fed with `setup.signal`, every control at its default,
// through the strict host with late events failing the run. Throws HostError.
ValidateOutputs RenderAlone(const std::filesystem::path& module, const RenderSetup& setup);

// A render as RenderAlone makes it, of `copies` placements of the module fed alike ("m" alone, else "m0",
// "m1", ...), taken in steps so a check can change the patch and the host's settings before Build and
// reach the instances between calls. Throws HostError.
class ValidateRender {
 public:
  ValidateRender(const std::filesystem::path& module, const RenderSetup& setup, int copies = 1);
  ~ValidateRender();

  const ModuleDescription& Description() const { return description_; }
  Patch& GetPatch() { return patch_; }
  EngineSettings& GetSettings() { return settings_; }
  // Builds the engine: opens the placements and queues their first statuses.
  void Build();
  Engine& GetEngine() { return *engine_; }
  // Renders the whole length; `between` runs before every call with the frames done. The audio outputs
  // of every placement, placement after placement.
  ValidateOutputs Run(const std::function<void(int64_t)>& between = {});

 private:
  RenderSetup setup_;
  ModuleDescription description_;
  Patch patch_;
  EngineSettings settings_;
  std::vector<std::string> outputs_;
  std::unique_ptr<Engine> engine_;
};

// Empty when every sample is finite; else where the first one that is not was found, after `what`.
std::string NotFinite(const ValidateOutputs& outputs, const std::string& what);
// Empty when `a` and `b` agree bit for bit; else where they first differ, after `what`.
std::string Differs(const ValidateOutputs& a, const ValidateOutputs& b, const std::string& what);

// What a check is given: the module, the replay seed and the level (1..10).
struct ValidateContext {
  std::filesystem::path module;
  uint32_t seed;
  int level;
  int64_t Frames() const { return 2048 * static_cast<int64_t>(level); }
};

// A check returns an empty text when the module passed, else why it did not; a HostError it throws is
// a failure too.
using ValidateRoutine = std::string (*)(const ValidateContext&);
struct ValidateCheck {
  const char* name;
  ValidateRoutine routine;
  const char* unavailable = nullptr;  // why this build cannot run the check (it is skipped), or null
};

// The groups of checks, each in a file of its own (validate_<group>.cpp), in the order they run.
std::vector<ValidateCheck> BasicValidateChecks();
std::vector<ValidateCheck> SignalValidateChecks();
std::vector<ValidateCheck> RealtimeValidateChecks();
std::vector<ValidateCheck> AbiValidateChecks();
std::vector<ValidateCheck> ContractValidateChecks();

}  // namespace vk::host
