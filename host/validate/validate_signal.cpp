// The checks of what a module does with its buffers and signals: it writes every output sample of a
// call and nothing else, leaves its inputs alone, survives hostile inputs and comes back from NaN and
// infinity, decays to zero without denormals, and asks to sleep only with settled outputs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "host/graph.h"
#include "host/instance.h"
#include "host/validate/validate_checks.h"

namespace vk::host {
namespace {

// What an output sample holds before each call: a sample still holding it afterwards was not written.
constexpr uint32_t kUnwrittenBits = 0x7fb1b1b1u;
// Floats of guard before and after every buffer.
constexpr int32_t kGuard = 64;
// How far from its last sample an output may be and still count as settled when its module asks to
// sleep: 10 mV, the louder of the effects' silence thresholds.
constexpr float kSettled = 1e-3f;
// How long a module may take to give finite output again after NaN or infinite input stops.
constexpr double kRecoverySeconds = 2.0;

uint32_t Bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

bool IsDenormal(float f) { return f != 0.0f && std::fabs(f) < std::numeric_limits<float>::min(); }

// The audio pins of the instance with a buffer of the host's own (in a render of one module, all).
template <typename Visit>
void ForEachOwnBuffer(Instance& instance, Visit visit) {
  for (LivePin& pin : instance.Pins()) {
    const PinDescription& d = pin.description;
    if (d.dsp_index < 0 || !d.IsAudio() || pin.own.empty()) continue;
    visit(pin, d.IsOutput());
  }
}

std::string PinName(const LivePin& pin) {
  return "audio " + std::string(pin.description.IsOutput() ? "output" : "input") + " \"" +
         pin.description.name + "\"";
}

// Guards every buffer, fills each output's call window with kUnwrittenBits before the call, and after it
// finds what the module wrote outside its window, left unwritten inside it, or changed in an input.
class BufferWatch : public CallWatch {
 public:
  void BeforeCall(Instance& instance, int64_t, int32_t offset, int32_t frames) override {
    if (!problem_.empty()) return;
    saved_.clear();
    ForEachOwnBuffer(instance, [&](LivePin& pin, bool output) {
      saved_.emplace_back(pin.own);
      if (!output) return;
      for (int32_t i = offset; i < offset + frames; ++i)
        std::memcpy(&pin.buffer[i], &kUnwrittenBits, sizeof kUnwrittenBits);
    });
  }

  void AfterCall(Instance& instance, int64_t block_start, int32_t offset, int32_t frames) override {
    if (!problem_.empty()) return;
    size_t n = 0;
    const std::string call = "in the call for samples " + std::to_string(offset) + " to " +
                             std::to_string(offset + frames) + " of the block at frame " +
                             std::to_string(block_start);
    ForEachOwnBuffer(instance, [&](LivePin& pin, bool output) {
      if (!problem_.empty()) return;
      const std::vector<float>& before = saved_[n++];
      const auto margin = static_cast<int32_t>(pin.buffer - pin.own.data());
      for (int32_t k = 0; k < static_cast<int32_t>(pin.own.size()) && problem_.empty(); ++k) {
        const int32_t i = k - margin;  // the index in the window
        const bool inside = i >= offset && i < offset + frames;
        const bool changed = Bits(pin.own[k]) != Bits(before[k]);
        if (!output && changed) {
          problem_ =
              PinName(pin) + ": the module changed its input at sample " + std::to_string(i) + " " + call;
        } else if (output && !inside && changed) {
          problem_ = PinName(pin) + ": written at sample " + std::to_string(i) +
                     (i < 0             ? ", before the buffer "
                      : i >= pin.frames ? ", past the block "
                                        : ", outside the call's frames ") +
                     call;
        } else if (output && inside && Bits(pin.own[k]) == kUnwrittenBits) {
          // A module may leave alone an output that holds one value and is not announced streaming:
          // what the host reads is the same. Otherwise the sample is lost.
          if (status_[pin.description.dsp_index] == ST_RUN || !Held(before, margin, pin.frames)) {
            problem_ = PinName(pin) + ": sample " + std::to_string(i) + " left unwritten " + call;
          }
          pin.own[k] = before[k];
        }
      }
    });
  }

  void Announced(Instance& instance, int32_t dsp_pin, int32_t status) override {
    const LivePin* pin = instance.DspPin(dsp_pin);
    if (pin != nullptr && pin->description.IsOutput()) status_[dsp_pin] = status;
  }

  const std::string& Problem() const { return problem_; }

 private:
  // Whether every sample of the buffer (`frames` from `margin`) holds the same bits.
  static bool Held(const std::vector<float>& buffer, int32_t margin, int32_t frames) {
    for (int32_t i = 1; i < frames; ++i) {
      if (Bits(buffer[static_cast<size_t>(margin + i)]) != Bits(buffer[static_cast<size_t>(margin)]))
        return false;
    }
    return true;
  }

  std::map<int32_t, int32_t> status_;      // the last status announced on each DSP output
  std::vector<std::vector<float>> saved_;  // every guarded allocation as it was before the call
  std::string problem_;
};

std::string CheckBuffers(const ValidateContext& c) {
  // Whole blocks, and a tiling of odd call sizes so that windows start inside the block.
  const std::vector<std::vector<int32_t>> tilings = {{}, {1, 7, 100, 333, 583}};
  for (const std::vector<int32_t>& tiling : tilings) {
    BufferWatch watch;
    RenderSetup setup;
    setup.frames = c.Frames();
    setup.seed = c.seed;
    setup.tiling = tiling;
    setup.watch = &watch;
    setup.guard_frames = kGuard;
    const ValidateOutputs outputs = RenderAlone(c.module, setup);
    if (!watch.Problem().empty()) return watch.Problem();
    // From finite inputs, NaN comes from the guard or the fill: a read outside the buffer, or of an
    // output before the call wrote it.
    const std::string problem = NotFinite(
        outputs, "guarded buffers (a read before the buffer, past the block or of an unwritten output)");
    if (!problem.empty()) return problem;
  }
  return {};
}

// Overwrites every fed audio input of the module, call by call, where `replace` gives a sample for the
// render frame: so a render can feed NaN for a while and then the noise again.
class InputOverride : public CallWatch {
 public:
  explicit InputOverride(std::function<void(int64_t frame, float& sample)> replace)
      : replace_(std::move(replace)) {}
  void BeforeCall(Instance& instance, int64_t block_start, int32_t offset, int32_t frames) override {
    ForEachOwnBuffer(instance, [&](LivePin& pin, bool output) {
      // The fed inputs only: a parameter's buffer is a constant the host does not fill again.
      if (output || pin.description.direction != DIR_IN) return;
      for (int32_t i = offset; i < offset + frames; ++i) replace_(block_start + i, pin.buffer[i]);
    });
  }
  void AfterCall(Instance&, int64_t, int32_t, int32_t) override {}

 private:
  std::function<void(int64_t, float&)> replace_;
};

// Hostile inputs: the output must stay finite through the finite ones, and be finite again within
// kRecoverySeconds of the end of a NaN or infinite input.
std::string CheckInputClasses(const ValidateContext& c) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Class {
    const char* name;
    Signal signal;
    double level;
    double hz;
    float hostile;  // fed instead of the signal until it stops; 0: none
  };
  const Class classes[] = {
      {"silence", Signal::kDc, 0.0, 0.0, 0.0f},
      {"impulse", Signal::kImpulse, 1.0, 0.0, 0.0f},
      {"dc +1e6", Signal::kDc, 1e6, 0.0, 0.0f},
      {"dc -1e6", Signal::kDc, -1e6, 0.0, 0.0f},
      {"noise of 100 V", Signal::kNoise, 10.0, 0.0, 0.0f},
      {"full-scale noise", Signal::kNoise, 1.0, 0.0, 0.0f},
      {"square of 1e6 at 20 kHz", Signal::kSquare, 1e6, 20000.0, 0.0f},
      {"sine of 1e-30", Signal::kSine, 1e-30, 440.0, 0.0f},
      {"noise of denormals", Signal::kNoise, 1e-40, 0.0, 0.0f},
      {"NaN", Signal::kNoise, 0.1, 0.0, std::numeric_limits<float>::quiet_NaN()},
      {"+inf", Signal::kNoise, 0.1, 0.0, kInf},
      {"-inf", Signal::kNoise, 0.1, 0.0, -kInf},
  };
  for (const Class& k : classes) {
    RenderSetup setup;
    setup.frames = c.Frames();
    setup.seed = c.seed;
    setup.signal = k.signal;
    setup.level = k.level;
    setup.hz = k.hz;
    if (k.hostile == 0.0f) {
      const std::string problem = NotFinite(RenderAlone(c.module, setup), k.name);
      if (!problem.empty()) return problem;
      continue;
    }
    // The hostile input for the first c.Frames() frames, then noise of 1 V: after the recovery time
    // every sample must be finite.
    const int64_t stop = c.Frames();
    const auto recovered = stop + static_cast<int64_t>(kRecoverySeconds * setup.sample_rate);
    setup.frames = recovered + c.Frames();
    InputOverride hostile([&](int64_t frame, float& sample) {
      if (frame < stop) sample = k.hostile;
    });
    setup.watch = &hostile;
    ValidateOutputs outputs = RenderAlone(c.module, setup);
    for (auto& output : outputs) output.erase(output.begin(), output.begin() + recovered);
    const std::string problem =
        NotFinite(outputs, std::string(k.name) + " for " + std::to_string(stop) + " frames, then noise; " +
                               std::to_string(static_cast<int>(kRecoverySeconds)) + " s later");
    if (!problem.empty()) return problem;
  }
  return {};
}

// An impulse, and bursts of noise, each followed by silence: no output sample of the tail may be
// denormal (it must reach zero or stay above the denormal range, or the processor slows down on it).
// The faint burst brings a tail to the denormal range within a few hundred samples.
std::string CheckDenormals(const ValidateContext& c) {
  struct Burst {
    const char* name;
    Signal signal;
    double level;
    int64_t frames;  // of input before the silence
  };
  const Burst bursts[] = {
      {"an impulse of 10 V", Signal::kImpulse, 1.0, 1},
      {"noise of 1 V", Signal::kNoise, 0.1, 2048},
      {"noise of 1e-32", Signal::kNoise, 1e-32, 2048},
  };
  for (const Burst& b : bursts) {
    RenderSetup setup;
    setup.frames = c.Frames() + static_cast<int64_t>(setup.sample_rate);  // a second of tail at least
    setup.seed = c.seed;
    setup.signal = b.signal;
    setup.level = b.level;
    InputOverride silence([&](int64_t frame, float& sample) {
      if (frame >= b.frames) sample = 0.0f;
    });
    setup.watch = &silence;
    const ValidateOutputs outputs = RenderAlone(c.module, setup);
    for (size_t o = 0; o < outputs.size(); ++o) {
      int64_t count = 0;
      int64_t first = -1;
      for (auto i = static_cast<size_t>(b.frames); i < outputs[o].size(); ++i) {
        if (!IsDenormal(outputs[o][i])) continue;
        if (count++ == 0) first = static_cast<int64_t>(i);
      }
      if (count > 0) {
        return std::string(b.name) + " then silence: audio output " + std::to_string(o) + " gave " +
               std::to_string(count) + " denormal samples, the first at sample " + std::to_string(first);
      }
    }
  }
  return {};
}

// Follows the sleep requests: at each one, every audio output must be settled (each sample of its buffer,
// which the host now repeats, within kSettled of the last) and none announced streaming.
class SleepWatch : public CallWatch {
 public:
  void BeforeCall(Instance&, int64_t, int32_t, int32_t) override {
    in_call_ = true;
    asleep_ = false;
    ++calls_;
  }
  void AfterCall(Instance& instance, int64_t block_start, int32_t offset, int32_t frames) override {
    in_call_ = false;
    if (asked_) Settled(instance, block_start + offset + frames - 1, offset + frames - 1);
    asked_ = false;
  }
  void Slept(Instance& instance, int32_t clock) override {
    ++sleeps_;
    asleep_ = true;
    if (in_call_) {
      asked_ = true;  // judged when the call has written its samples
    } else {
      Settled(instance, clock, -1);
    }
  }
  void Announced(Instance& instance, int32_t dsp_pin, int32_t status) override {
    const LivePin* pin = instance.DspPin(dsp_pin);
    if (pin != nullptr && pin->description.IsOutput()) status_[dsp_pin] = status;
  }

  const std::string& Problem() const { return problem_; }
  int Sleeps() const { return sleeps_; }
  int64_t Calls() const { return calls_; }
  // Whether the render ended with the module asleep, and then the value each audio output held.
  bool AsleepAtEnd() const { return asleep_; }
  const std::vector<float>& Held() const { return held_; }

 private:
  // `last`: the window index of the last sample written before the request, or -1 outside a call (the
  // buffer then holds what the last call left, all of which the host repeats).
  void Settled(Instance& instance, int64_t frame, int32_t last) {
    if (!problem_.empty()) return;
    const std::string at = "asked to sleep at frame " + std::to_string(frame);
    held_.clear();
    ForEachOwnBuffer(instance, [&](LivePin& pin, bool output) {
      if (!output || !problem_.empty()) return;
      const int32_t dsp = pin.description.dsp_index;
      if (status_.count(dsp) != 0 && status_[dsp] == ST_RUN) {
        problem_ = at + " with " + PinName(pin) + " announced streaming (ST_RUN)";
        return;
      }
      const float held = pin.buffer[last >= 0 ? last : pin.frames - 1];
      held_.push_back(held);
      for (int32_t i = 0; i < pin.frames; ++i) {
        if (!(std::fabs(pin.buffer[i] - held) <= kSettled)) {
          problem_ = at + " with " + PinName(pin) + " still moving: sample " + std::to_string(i) +
                     " of its buffer is " + std::to_string(pin.buffer[i]) + ", the last " +
                     std::to_string(held);
          return;
        }
      }
    });
  }

  bool in_call_ = false;
  bool asked_ = false;
  bool asleep_ = false;
  std::vector<float> held_;  // what each audio output held at the last sleep request
  int sleeps_ = 0;
  int64_t calls_ = 0;
  std::map<int32_t, int32_t> status_;  // the last status announced on each DSP output
  std::string problem_;
};

std::string CheckSleep(const ValidateContext& c) {
  // Every audio input held at its default, then stepped to 1 V, back to 0 V and to -1 V, each step
  // arriving as ST_CHANGED: a module that sleeps is woken by each and may sleep again after it.
  RenderSetup setup;
  setup.seed = c.seed;
  setup.fed = false;
  const int64_t stretch = std::max<int64_t>(c.Frames(), 8192);  // room to wind down after each step
  setup.steps = {{stretch, 0.1}, {2 * stretch, 0.0}, {3 * stretch, -0.1}};
  setup.frames = 4 * stretch;
  SleepWatch watch;
  setup.watch = &watch;
  RenderAlone(c.module, setup);
  if (!watch.Problem().empty() || !watch.AsleepAtEnd()) return watch.Problem();
  // Woken by the steps, it must have followed them: asleep at the end, it holds what it holds when the
  // last step's value was there from the start (within kSettled).
  RenderSetup alone = setup;
  alone.steps = {{0, setup.steps.back().second}};
  alone.frames = stretch;
  SleepWatch reference;
  alone.watch = &reference;
  RenderAlone(c.module, alone);
  if (!reference.Problem().empty())
    return "with its inputs at their last value from the start: " + reference.Problem();
  if (!reference.AsleepAtEnd()) return {};
  for (size_t o = 0; o < watch.Held().size() && o < reference.Held().size(); ++o) {
    if (!(std::fabs(watch.Held()[o] - reference.Held()[o]) <= kSettled)) {
      return "audio output " + std::to_string(o) +
             " did not follow its inputs after they woke it: asleep, it holds " +
             std::to_string(watch.Held()[o]) + ", but " + std::to_string(reference.Held()[o]) +
             " when they hold their last value from the start";
    }
  }
  return {};
}

}  // namespace

std::vector<ValidateCheck> SignalValidateChecks() {
  return {
      {"buffers", CheckBuffers},
      {"input-classes", CheckInputClasses},
      {"denormals", CheckDenormals},
      {"sleep", CheckSleep},
  };
}

}  // namespace vk::host
