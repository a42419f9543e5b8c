// The checks of the host contract: what a host may send and answer, and how many objects and threads it
// runs at once. The module must keep rendering finite output through all of it, and give the same output
// wherever the contract says nothing changed.
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

#include "host/engine.h"
#include "host/host_error.h"
#include "host/module_description.h"
#include "host/pin_value.h"
#include "host/validate/validate_checks.h"

namespace vk::host {
namespace {

RenderSetup Setup(const ValidateContext& c) {
  RenderSetup setup;
  setup.frames = c.Frames();
  setup.seed = c.seed;
  return setup;
}

// The DSP-side control inputs a host sets: every non-audio input or parameter except texts (which name
// files) and MIDI (which carries no value).
std::vector<const LivePin*> Controls(Instance& instance) {
  std::vector<const LivePin*> controls;
  for (const LivePin& pin : instance.Pins()) {
    const PinDescription& d = pin.description;
    if (d.dsp_index < 0 || d.IsOutput() || d.IsAudio() || d.datatype == DT_TEXT || d.datatype == DT_MIDI)
      continue;
    controls.push_back(&pin);
  }
  return controls;
}

// The lowest and highest number of a float pin's range text ("10,0,10,0"), or of its default when it
// has none.
void FloatRange(const PinDescription& d, double& lo, double& hi) {
  lo = std::numeric_limits<double>::infinity();
  hi = -lo;
  if (d.range_text) {
    std::string text = *d.range_text;
    for (size_t start = 0; start <= text.size();) {
      const size_t comma = std::min(text.find(',', start), text.size());
      if (const auto n = ParseNumber(text.substr(start, comma - start))) {
        lo = std::min(lo, *n);
        hi = std::max(hi, *n);
      }
      start = comma + 1;
    }
  }
  if (lo > hi) {
    lo = -10.0;
    hi = 10.0;
  }
}

// A valid value of the control other than its default where it has one: the middle of a float's range,
// an enum's last item, the other state of a bool.
PinValue OtherValue(const PinDescription& d) {
  PinValue value = DefaultValue(d);
  switch (d.datatype) {
    case DT_FLOAT: {
      double lo = 0.0;
      double hi = 0.0;
      FloatRange(d, lo, hi);
      // Neither the default nor zero, which a constructor leaves in a variable.
      const double fallback = value.number;
      for (const double v : {hi, lo + (hi - lo) * 0.75, (lo + hi) / 2.0}) {
        if (v != fallback && v != 0.0) value.number = v;
      }
      break;
    }
    case DT_ENUM: {
      const std::vector<EnumItem> items = EnumItems(d.range_text);
      if (!items.empty()) value.number = items.back().value;
      break;
    }
    case DT_BOOL:
      value.number = value.number != 0.0 ? 0.0 : 1.0;
      break;
    default:
      break;
  }
  return value;
}

// A control value within its range, past it, or none a host should send but one may: NaN and infinity
// for floats, the extremes of the integer types.
PinValue FuzzValue(const PinDescription& d, std::mt19937& random) {
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  PinValue value;
  switch (d.datatype) {
    case DT_FLOAT: {
      double lo = 0.0;
      double hi = 0.0;
      FloatRange(d, lo, hi);
      const double inf = std::numeric_limits<double>::infinity();
      const double choices[] = {lo,
                                hi,
                                (lo + hi) / 2,
                                hi + (hi - lo) + 1,
                                lo - (hi - lo) - 1,
                                0.0,
                                1e30,
                                -1e30,
                                std::numeric_limits<double>::quiet_NaN(),
                                inf,
                                -inf,
                                1e-40};
      value.number = pick(2) == 0 ? std::uniform_real_distribution<double>(lo, hi)(random)
                                  : choices[pick(static_cast<int>(std::size(choices)))];
      break;
    }
    case DT_ENUM: {
      const std::vector<EnumItem> items = EnumItems(d.range_text);
      const int32_t choices[] = {-1, -32768, 32767, items.empty() ? 1 : items.back().value + 1};
      value.number = !items.empty() && pick(2) == 0
                         ? items[static_cast<size_t>(pick(static_cast<int>(items.size())))].value
                         : choices[pick(4)];
      break;
    }
    case DT_INT: {
      const int32_t choices[] = {0, 1, -1, 7, 1000, INT32_MIN, INT32_MAX, -1000};
      value.number = choices[pick(8)];
      break;
    }
    default:
      value.number = pick(2);
      break;
  }
  return value;
}

// Posts a value for a control at `frame`, as a set event of the patch would arrive.
void PostValue(Instance& instance, const LivePin& pin, int32_t frame, PinValue value) {
  instance.Post(ValueChange(frame, pin.description.dsp_index, std::move(value)));
}

// --- opcode-fuzz ---

// One dispatcher call a host may make to an opened object, with what the contract says it answers;
// empty when the answer is as it must be. Opcodes 0 and 1 (open, close) and the rates (2, 3), which a
// host sends only before opening, are left out; so are the generation-1 queue (7), whose events must
// not be stamped before the object's clock, and its clock resynchronisation (8).
std::string FuzzCall(Instance& m, const ModuleDescription& d, std::mt19937& random) {
  const auto pick = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(random);
  };
  const int32_t extremes[] = {0, 1, -1, INT32_MIN, INT32_MAX, 0x7fff, 0x10000, 260};
  const auto hostile = [&] {
    return pick(0, 1) == 0 ? extremes[pick(0, 7)] : static_cast<int32_t>(pick(INT32_MIN, INT32_MAX));
  };
  const float opts[] = {0.0f, -1.0f, 1e30f, std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity()};
  const float opt = opts[pick(0, 4)];
  alignas(16) static std::array<unsigned char, 4096> scratch;
  const bool gen1 = d.generation == 1;
  const int32_t pins = static_cast<int32_t>(d.pins.size());
  switch (pick(0, 3)) {
    case 0: {  // a pin description, of a pin that exists or not
      const int32_t index = pick(0, 1) == 0 ? static_cast<int32_t>(pick(-3, pins + 3)) : hostile();
      PinProperties properties{};
      const intptr_t answer =
          m.CallDsp(gen1 ? int32_t{G1_GET_PIN_PROPERTIES} : int32_t{DSP_GET_PIN_PROPERTIES}, index, hostile(),
                    &properties, opt);
      const bool exists = index >= 0 && index < pins;
      if (answer != (exists ? 1 : 0))
        return "opcode 6 for pin " + std::to_string(index) + " answered " + std::to_string(answer);
      static const PinProperties cleared{};
      if (!exists && std::memcmp(&properties, &cleared, sizeof properties) != 0)
        return "opcode 6 for pin " + std::to_string(index) + ", which does not exist, wrote the record";
      return {};
    }
    case 1: {  // the calls that answer something fixed
      if (gen1) {
        const int32_t opcode = pick(0, 1) == 0 ? G1_QUERY_1 : G1_QUERY_2;
        scratch.fill(0);
        const intptr_t answer = m.CallDsp(opcode, hostile(), hostile(), scratch.data(), opt);
        return answer == 0 ? std::string()
                           : "opcode " + std::to_string(opcode) + " answered " + std::to_string(answer);
      }
      if (pick(0, 1) == 0) {
        m.CallDsp(DSP_NOTIFY, hostile(), hostile(), nullptr, opt);
        return {};
      }
      const intptr_t answer = m.CallDsp(DSP_PROCESS_HANDLE, hostile(), hostile(), nullptr, opt);
      if (d.sdk_version != 2230) {
        return answer == 0 ? std::string()
                           : "opcode 13 answered " + std::to_string(answer) + " for version " +
                                 std::to_string(d.sdk_version);
      }
      const auto* info = reinterpret_cast<const ProcessHandleInfo*>(answer);
      if (info == nullptr || info->one != 1 || info->size != static_cast<int32_t>(sizeof(ProcessHandle)) ||
          info->handle == nullptr || info->zero != 0)
        return "opcode 13 answered no record of 1, the handle's size, the handle and 0";
      return {};
    }
    default: {  // an opcode the contract does not list: ignored, answering 0, whatever it carries
      const int32_t known = gen1 ? 10 : 13;
      int32_t opcode = 0;
      do {
        opcode = pick(0, 2) == 0 ? hostile() : static_cast<int32_t>(pick(0, 64));
      } while (opcode >= 0 && opcode <= known &&
               (gen1 ||
                (opcode != 4 && opcode != 5 && opcode != 7 && opcode != 9 && opcode != 10 && opcode != 11)));
      // Unlisted, so a host may pass anything: the module must not look at the pointer at all.
      void* ptrs[] = {nullptr, scratch.data(), reinterpret_cast<void*>(uintptr_t{0x10}),
                      reinterpret_cast<void*>(~uintptr_t{0xf})};
      const intptr_t answer = m.CallDsp(opcode, hostile(), hostile(), ptrs[pick(0, 3)], opt);
      return answer == 0 ? std::string()
                         : "unknown opcode " + std::to_string(opcode) + " answered " + std::to_string(answer);
    }
  }
}

std::string CheckOpcodeFuzz(const ValidateContext& c) {
  const RenderSetup setup = Setup(c);
  const ValidateOutputs reference = RenderAlone(c.module, setup);
  std::mt19937 random(c.seed);
  ValidateRender render(c.module, setup);
  render.Build();
  Instance& m = *render.GetEngine().Instances()[0];
  std::string problem;
  const ValidateOutputs fuzzed = render.Run([&](int64_t) {
    for (int call = 0; call < 16 && problem.empty(); ++call)
      problem = FuzzCall(m, render.Description(), random);
  });
  if (!problem.empty()) return problem;
  if (std::string p = NotFinite(fuzzed, "after the dispatcher calls"); !p.empty()) return p;
  // A module whose output differs from run to run anyway (two renders differ) is held to finite.
  const bool repeatable = Differs(reference, RenderAlone(c.module, setup), "").empty();
  if (std::string p = Differs(reference, fuzzed, "after dispatcher calls that change nothing");
      repeatable && !p.empty())
    return p;
  if (render.Description().generation == 1) return {};
  // Messages from the module's own GUI object (opcode 12) may change what it does: finite is enough.
  ValidateRender messaged(c.module, setup);
  messaged.Build();
  Instance& g = *messaged.GetEngine().Instances()[0];
  std::vector<unsigned char> block(64);
  const ValidateOutputs after = messaged.Run([&](int64_t) {
    const int32_t size = std::uniform_int_distribution<int32_t>(0, 64)(random);
    for (unsigned char& b : block) b = static_cast<unsigned char>(random());
    g.CallDsp(DSP_GUI_MESSAGE, size, static_cast<int32_t>(random()), size > 0 ? block.data() : nullptr, 0.0f);
  });
  return NotFinite(after, "after GUI messages of random bytes (opcode 12)");
}

// --- instances ---

// One round of the instances check: 4 instances rendered on threads of their own, started together,
// each fed its own input (`setups`) and compared with its own `references`, so that one instance's data
// in another's output shows even where both are at the same frame. They are built and closed on this
// thread (as the host's registry wants); their DSP objects run at once, their GUI objects are called one
// at a time, as from one user-interface thread.
constexpr int kThreads = 4;

std::string RenderOnThreads(const std::filesystem::path& module, const std::vector<RenderSetup>& setups,
                            const std::vector<ValidateOutputs>& references, int round) {
  std::mutex gui;
  std::vector<std::unique_ptr<ValidateRender>> renders;
  for (int t = 0; t < kThreads; ++t) {
    renders.push_back(std::make_unique<ValidateRender>(module, setups[static_cast<size_t>(t)]));
    renders.back()->GetSettings().gui_lock = &gui;
    renders.back()->Build();
  }
  std::vector<ValidateOutputs> results(kThreads);
  std::vector<std::string> errors(kThreads);
  {
    // Started together: each waits until all are up (a spin, not std::latch, whose wait can hang on
    // the Windows build under Wine).
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        try {
          results[static_cast<size_t>(t)] = renders[static_cast<size_t>(t)]->Run();
        } catch (const std::exception& e) {
          errors[static_cast<size_t>(t)] = e.what();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    if (!errors[static_cast<size_t>(t)].empty()) return errors[static_cast<size_t>(t)];
    const std::string problem = Differs(references[static_cast<size_t>(t)], results[static_cast<size_t>(t)],
                                        "instance " + std::to_string(t) + " of 4 on threads at once (round " +
                                            std::to_string(round + 1) + ")");
    if (!problem.empty()) return problem;
  }
  return {};
}

std::string CheckInstances(const ValidateContext& c) {
  RenderSetup setup = Setup(c);
  setup.frames = std::min<int64_t>(setup.frames, 4096);
  const ValidateOutputs reference = RenderAlone(c.module, setup);
  constexpr int kCopies = 64;
  ValidateRender many(c.module, setup, kCopies);
  many.Build();
  const ValidateOutputs all = many.Run();
  const size_t per = reference.size();
  for (int k = 0; k < kCopies; ++k) {
    const ValidateOutputs one(all.begin() + static_cast<std::ptrdiff_t>(per * k),
                              all.begin() + static_cast<std::ptrdiff_t>(per * (k + 1)));
    const std::string problem =
        Differs(reference, one, "placement " + std::to_string(k) + " of 64 rendered block by block in turn");
    if (!problem.empty()) return problem;
  }
  // A few at once on threads of their own, in rounds, since a race shows only when calls overlap; each
  // fed noise of its own seed.
  std::vector<RenderSetup> setups(kThreads, setup);
  std::vector<ValidateOutputs> references;
  for (int t = 0; t < kThreads; ++t) {
    setups[static_cast<size_t>(t)].seed = setup.seed + 1 + static_cast<uint32_t>(t);
    references.push_back(RenderAlone(c.module, setups[static_cast<size_t>(t)]));
  }
  for (int round = 0; round < 8; ++round) {
    if (std::string p = RenderOnThreads(c.module, setups, references, round); !p.empty()) return p;
  }
  return {};
}

// --- parameters ---

std::string CheckParameters(const ValidateContext& c) {
  const RenderSetup setup = Setup(c);
  std::mt19937 random(c.seed);
  ValidateRender render(c.module, setup);
  render.Build();
  Instance& m = *render.GetEngine().Instances()[0];
  const int32_t frames = static_cast<int32_t>(setup.frames);
  for (const LivePin* pin : Controls(m)) {
    for (int k = 0; k < 4 * c.level; ++k)
      PostValue(m, *pin, std::uniform_int_distribution<int32_t>(0, frames - 1)(random),
                FuzzValue(pin->description, random));
  }
  // And the audio inputs told every status at random, whatever they carry.
  for (const LivePin& pin : m.Pins()) {
    const PinDescription& d = pin.description;
    if (d.dsp_index < 0 || d.direction != DIR_IN || !d.IsAudio()) continue;
    for (int k = 0; k < 2 * c.level; ++k) {
      const int32_t frame = std::uniform_int_distribution<int32_t>(0, frames - 1)(random);
      const int32_t status = std::uniform_int_distribution<int32_t>(ST_STATIC, ST_RUN)(random);
      m.Post(PendingEvent{frame, StatusEvent(frame, status, d.dsp_index), false, {}});
    }
  }
  return NotFinite(render.Run(),
                   "controls set to random values within, past and outside their ranges, audio inputs "
                   "told random statuses");
}

// --- connections ---

// The first audio output and the audio inputs of a module, as "id:#N" references.
struct AudioPins {
  std::string first_output;
  std::vector<std::string> inputs;
};

AudioPins Audio(const ModuleDescription& d, const std::string& id) {
  AudioPins pins;
  for (const PinDescription& pin : d.pins) {
    if (pin.dsp_index < 0 || !pin.IsAudio()) continue;
    const std::string reference = id + ":#" + std::to_string(pin.index);
    if (pin.IsOutput() && pins.first_output.empty()) pins.first_output = reference;
    if (pin.direction == DIR_IN) pins.inputs.push_back(reference);
  }
  return pins;
}

std::string CheckConnections(const ValidateContext& c) {
  const RenderSetup setup = Setup(c);
  {
    ValidateRender open(c.module, setup);
    open.GetPatch().sources.clear();
    open.Build();
    if (std::string p = NotFinite(open.Run(), "audio inputs left unconnected"); !p.empty()) return p;
  }
  RenderSetup silent = setup;
  silent.signal = Signal::kDc;
  silent.level = 0.0;
  if (std::string p = NotFinite(RenderAlone(c.module, silent), "audio inputs fed silence"); !p.empty())
    return p;
  // The output back into the first input, a block late, beside the noise.
  ValidateRender loop(c.module, setup);
  const AudioPins pins = Audio(loop.Description(), "m");
  if (pins.inputs.empty() || pins.first_output.empty()) return {};
  loop.GetPatch().connections.emplace_back(pins.first_output, pins.inputs.front());
  loop.Build();
  if (std::string p = NotFinite(loop.Run(), "the first audio output fed back into the first input");
      !p.empty())
    return p;
  // Every audio input reads one producer's buffer: the output of a second placement of the module.
  ValidateRender shared(c.module, setup, 2);
  Patch& patch = shared.GetPatch();
  const std::string producer = Audio(shared.Description(), patch.modules[0].id).first_output;
  const std::string consumer = patch.modules[1].id;
  std::erase_if(patch.sources, [&](const PatchSource& s) { return s.to.rfind(consumer + ":", 0) == 0; });
  for (const std::string& input : Audio(shared.Description(), consumer).inputs)
    patch.connections.emplace_back(producer, input);
  shared.Build();
  return NotFinite(shared.Run(), "every audio input reading one producer's output");
}

// --- pin-counts ---

std::string CheckPinCounts(const ValidateContext& c) {
  const RenderSetup setup = Setup(c);
  const ValidateOutputs reference = RenderAlone(c.module, setup);
  ValidateRender more(c.module, setup);
  more.GetSettings().pin_count_delta = 3;
  more.Build();
  const ModuleDescription& d = more.Description();
  const ValidateOutputs extra = more.Run();
  int32_t dsp_pins = 0;
  bool duplicates = false;
  for (const PinDescription& pin : d.pins) {
    if (pin.dsp_index < 0) continue;
    ++dsp_pins;
    duplicates = (pin.flags & PF_AUTO_DUPLICATE) != 0;
  }
  // Pins past the descriptions stand for nothing unless the last one may be duplicated.
  if (std::string p = duplicates ? NotFinite(extra, "3 pins more than described")
                                 : Differs(reference, extra, "3 pins more than described");
      !p.empty())
    return p;
  // Fewer: only the first pins exist in the object; the host still serves all it holds.
  for (int32_t fewer = 1; fewer <= dsp_pins; ++fewer) {
    ValidateRender less(c.module, setup);
    less.GetSettings().pin_count_delta = -fewer;
    less.Build();
    const std::string problem = NotFinite(
        less.Run(), std::to_string(dsp_pins - fewer) + " of the " + std::to_string(dsp_pins) + " pins");
    if (!problem.empty()) return problem;
  }
  return {};
}

// --- host-answers ---

std::string CheckHostAnswers(const ValidateContext& c) {
  const RenderSetup setup = Setup(c);
  // Each run also plays a host that is not ours to the GUI object: it answers every GUI request the
  // contract does not list with the number given, and the object must make none.
  struct Hostile {
    HostAnswers answers;
    intptr_t unlisted;
    const char* what;
  };
  for (const Hostile& h :
       {Hostile{HostAnswers::kZero, 0, "every request answered 0 (null)"},
        Hostile{HostAnswers::kTrue, 1, "every request the contract does not list answered 1"},
        Hostile{HostAnswers::kHuge, 0x40000000, "every request answered with a huge number"}}) {
    ValidateRender render(c.module, setup);
    render.GetSettings().answers = h.answers;
    render.GetSettings().foreign_answer = h.unlisted;
    render.GetSettings().strict_events = false;  // a wrong clock makes the module's stamps late
    render.Build();
    if (std::string p = NotFinite(render.Run(), h.what); !p.empty()) return p;
    if (const std::vector<int32_t>& unlisted = render.GetEngine().UnlistedGuiRequests(); !unlisted.empty())
      return std::string(h.what) + ": the GUI object made request " + std::to_string(unlisted.front()) +
             ", which the contract does not list";
  }
  return {};
}

// --- events ---

std::string CheckEvents(const ValidateContext& c) {
  const RenderSetup setup = Setup(c);
  {
    ValidateRender quiet(c.module, setup);
    quiet.GetSettings().initial_statuses = false;
    quiet.Build();
    if (std::string p = NotFinite(quiet.Run(), "no statuses before the first process call"); !p.empty())
      return p;
  }
  const int32_t middle = static_cast<int32_t>(setup.frames / 2) + 17;
  {
    // Every input hears again what it already has, mid-render.
    ValidateRender again(c.module, setup);
    again.Build();
    Instance& m = *again.GetEngine().Instances()[0];
    for (const LivePin& pin : m.Pins()) {
      const PinDescription& d = pin.description;
      if (d.dsp_index < 0 || d.IsOutput() || d.datatype == DT_MIDI) continue;
      if (d.IsAudio()) {
        const int32_t status = pin.Connected() ? ST_RUN : ST_STATIC;
        m.Post(PendingEvent{middle, StatusEvent(middle, status, d.dsp_index), false, {}});
      } else {
        PostValue(m, pin, middle, pin.value);
      }
    }
    if (std::string p = NotFinite(again.Run(), "an event for every input mid-render"); !p.empty()) return p;
  }
  // Every control set at one clock: the order of those events must not matter.
  std::mt19937 random(c.seed);
  ValidateOutputs first;
  for (int order = 0; order < 3; ++order) {
    ValidateRender render(c.module, setup);
    render.Build();
    Instance& m = *render.GetEngine().Instances()[0];
    std::vector<const LivePin*> controls = Controls(m);
    if (controls.size() < 2) break;
    if (order == 1) std::reverse(controls.begin(), controls.end());
    if (order == 2) std::shuffle(controls.begin(), controls.end(), random);
    for (const LivePin* pin : controls) PostValue(m, *pin, middle, OtherValue(pin->description));
    const ValidateOutputs outputs = render.Run();
    if (order == 0) {
      first = outputs;
    } else if (std::string p = Differs(first, outputs,
                                       order == 1 ? "every control set at one clock, in reverse pin order"
                                                  : "every control set at one clock, shuffled");
               !p.empty()) {
      return p;
    }
  }
  // Controls set in the patch reach the module after it opened: a module must read them as their events
  // arrive, as it does under the host of old that wrote them before opening.
  ValidateRender strict(c.module, setup);
  ValidateRender lenient(c.module, setup);
  for (ValidateRender* r : {&strict, &lenient}) {
    for (const PinDescription& d : r->Description().pins) {
      if (d.dsp_index < 0 || d.IsOutput() || d.IsAudio() || d.datatype == DT_TEXT || d.datatype == DT_MIDI)
        continue;
      const PinValue v = OtherValue(d);
      Json json = d.datatype == DT_FLOAT  ? Json(std::to_string(v.number))
                  : d.datatype == DT_BOOL ? Json(v.number != 0.0)
                                          : Json(static_cast<int64_t>(v.number));
      std::string name = "#";
      name += std::to_string(d.index);
      r->GetPatch().modules[0].pins.emplace_back(std::move(name), std::move(json));
    }
  }
  lenient.GetSettings().lenient = true;
  strict.Build();
  lenient.Build();
  return Differs(lenient.Run(), strict.Run(),
                 "controls set before opening (the host of old) against after (this host); a module that "
                 "reads its controls only in Open sees them late");
}

}  // namespace

std::vector<ValidateCheck> ContractValidateChecks() {
  return {
      {"opcode-fuzz", CheckOpcodeFuzz},  {"instances", CheckInstances},  {"parameters", CheckParameters},
      {"connections", CheckConnections}, {"pin-counts", CheckPinCounts}, {"host-answers", CheckHostAnswers},
      {"events", CheckEvents},
  };
}

}  // namespace vk::host
