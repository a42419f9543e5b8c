#include "host/validate.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "host/engine.h"
#include "host/host_error.h"
#include "host/module_description.h"
#include "host/module_finder.h"
#include "host/module_library.h"
#include "host/path_text.h"
#include "host/validate_child.h"

namespace vk::host {
namespace {

// What one render of the module alone gave: every audio output, sample by sample.
using Outputs = std::vector<std::vector<float>>;

struct RenderSetup {
  double sample_rate = 44100.0;
  int32_t block_size = 1024;
  int64_t frames = 4096;
  uint32_t seed = 1;
  Signal signal = Signal::kNoise;  // fed to every audio input
  double level = 0.1;              // in samples (0.1 is 1 V)
  double hz = 1000.0;
  std::vector<int32_t> tiling;  // the frames of each call, repeated; empty: whole blocks
};

// The module placed alone, every audio input fed with noise of 1 V, every control at its default,
// through the strict host with late events failing the run.
Outputs RenderAlone(const std::filesystem::path& module, const RenderSetup& setup) {
  std::string error;
  auto library = ModuleLibrary::Load(module, error);
  if (library == nullptr) throw HostError(error);
  const ModuleDescription description = Describe(*library);
  library.reset();
  Patch patch;
  patch.file = "validate";
  patch.folder = module.parent_path();
  patch.sample_rate = setup.sample_rate;
  patch.block_size = setup.block_size;
  patch.frames = setup.frames;
  patch.modules.push_back(PatchModule{"m", PathText(module), {}, std::nullopt});
  std::vector<std::string> outputs;
  for (const PinDescription& pin : description.pins) {
    if (pin.dsp_index < 0 || !pin.IsAudio()) continue;
    const std::string reference = "m:#" + std::to_string(pin.index);
    if (pin.IsOutput()) {
      outputs.push_back(reference);
    } else if (pin.direction == DIR_IN) {
      PatchSource source;
      source.to = reference;
      source.signal = setup.signal;
      source.level = setup.level;
      source.hz = setup.hz;
      source.seed = setup.seed + static_cast<uint32_t>(pin.index);
      source.where = "validate";
      patch.sources.push_back(source);
    }
  }
  EngineSettings settings{setup.sample_rate, setup.block_size, setup.frames, module.parent_path(), nullptr};
  settings.strict_events = true;
  Engine engine(patch, settings);
  engine.Build();
  std::vector<const float*> buffers;
  for (const std::string& reference : outputs)
    buffers.push_back(engine.Resolve(reference, PinRole::kAudio, "validate").pin->buffer);
  Outputs result(outputs.size());
  size_t call = 0;
  for (int64_t done = 0; done < setup.frames;) {
    int32_t frames = setup.tiling.empty() ? setup.block_size : setup.tiling[call++ % setup.tiling.size()];
    frames = static_cast<int32_t>(std::min<int64_t>({frames, setup.block_size, setup.frames - done}));
    engine.RunBlock(frames);
    for (size_t o = 0; o < buffers.size(); ++o)
      result[o].insert(result[o].end(), buffers[o], buffers[o] + frames);
    done += frames;
  }
  return result;
}

std::string NotFinite(const Outputs& outputs, const std::string& what) {
  for (size_t o = 0; o < outputs.size(); ++o) {
    for (size_t i = 0; i < outputs[o].size(); ++i) {
      if (!std::isfinite(outputs[o][i]))
        return what + ": audio output " + std::to_string(o) + " is not finite at sample " + std::to_string(i);
    }
  }
  return {};
}

std::string Differs(const Outputs& a, const Outputs& b, const std::string& what) {
  for (size_t o = 0; o < a.size() && o < b.size(); ++o) {
    for (size_t i = 0; i < a[o].size() && i < b[o].size(); ++i) {
      if (std::memcmp(&a[o][i], &b[o][i], sizeof(float)) != 0) {
        return what + ": audio output " + std::to_string(o) + " differs at sample " + std::to_string(i) +
               " (" + std::to_string(a[o][i]) + " against " + std::to_string(b[o][i]) + ")";
      }
    }
  }
  return {};
}

struct Context {
  std::filesystem::path module;
  uint32_t seed;
  int level;
  int64_t Frames() const { return 2048 * static_cast<int64_t>(level); }
};

std::string CheckLoad(const Context& c) {
  std::string error;
  auto library = ModuleLibrary::Load(c.module, error);
  if (library == nullptr) return error;
  Describe(*library);
  return {};
}

bool ValidText(const std::string& text) {
  for (const char ch : text) {
    if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') return false;
  }
  return true;
}

std::string CheckDescription(const Context& c) {
  std::string error;
  auto library = ModuleLibrary::Load(c.module, error);
  if (library == nullptr) return error;
  const ModuleDescription d = Describe(*library);
  if (d.name.empty() || !ValidText(d.name)) return "the module's name is empty or holds control characters";
  if (d.id.empty() || !ValidText(d.id)) return "the module's id is empty or holds control characters";
  if (!ValidText(d.about)) return "the module's about text holds control characters";
  for (const PinDescription& pin : d.pins) {
    const std::string where = "pin " + std::to_string(pin.index) + " (\"" + pin.name + "\")";
    if (pin.name.empty() || !ValidText(pin.name))
      return where + ": the name is empty or holds control characters";
    if (std::string(DirectionName(pin.direction)).empty() || std::string(DatatypeName(pin.datatype)).empty())
      return where + ": unknown direction or datatype";
  }
  return {};
}

std::string CheckOpenClose(const Context& c) {
  RenderSetup setup;
  setup.frames = 64;
  setup.block_size = 64;
  setup.seed = c.seed;
  for (int cycle = 0; cycle < 100; ++cycle) {
    const std::string problem = NotFinite(RenderAlone(c.module, setup), "cycle " + std::to_string(cycle));
    if (!problem.empty()) return problem;
  }
  return {};
}

std::string CheckRender(const Context& c) {
  RenderSetup setup;
  setup.frames = c.Frames();
  setup.seed = c.seed;
  return NotFinite(RenderAlone(c.module, setup), "44100 Hz, blocks of 1024");
}

std::string CheckSampleRates(const Context& c) {
  for (const double rate : {8000.0, 11025.0, 16000.0, 22050.0, 24000.0, 32000.0, 44100.0, 48000.0, 64000.0,
                            88200.0, 96000.0, 128000.0, 176400.0, 192000.0}) {
    RenderSetup setup;
    setup.sample_rate = rate;
    setup.frames = c.Frames();
    setup.seed = c.seed;
    const std::string problem =
        NotFinite(RenderAlone(c.module, setup), std::to_string(static_cast<int>(rate)) + " Hz");
    if (!problem.empty()) return problem;
  }
  return {};
}

std::string CheckDeterminism(const Context& c) {
  RenderSetup setup;
  setup.frames = c.Frames();
  setup.seed = c.seed;
  return Differs(RenderAlone(c.module, setup), RenderAlone(c.module, setup), "two renders");
}

// Hostile but finite inputs: the output must stay finite through each.
std::string CheckInputClasses(const Context& c) {
  struct Class {
    const char* name;
    Signal signal;
    double level;
    double hz;
  };
  const Class classes[] = {
      {"silence", Signal::kDc, 0.0, 0.0},
      {"impulse", Signal::kImpulse, 1.0, 0.0},
      {"dc +1e6", Signal::kDc, 1e6, 0.0},
      {"dc -1e6", Signal::kDc, -1e6, 0.0},
      {"noise of 100 V", Signal::kNoise, 10.0, 0.0},
      {"square of 1e6 at 20 kHz", Signal::kSquare, 1e6, 20000.0},
      {"sine of 1e-30", Signal::kSine, 1e-30, 440.0},
  };
  for (const Class& k : classes) {
    RenderSetup setup;
    setup.frames = c.Frames();
    setup.seed = c.seed;
    setup.signal = k.signal;
    setup.level = k.level;
    setup.hz = k.hz;
    const std::string problem = NotFinite(RenderAlone(c.module, setup), k.name);
    if (!problem.empty()) return problem;
  }
  return {};
}

// The same render in calls of other sizes: a module's output must not depend on where the host splits.
std::string CheckTiling(const Context& c) {
  RenderSetup whole;
  whole.frames = c.Frames();
  whole.seed = c.seed;
  const Outputs reference = RenderAlone(c.module, whole);
  std::mt19937 random(c.seed);
  for (int t = 0; t < c.level; ++t) {
    RenderSetup split = whole;
    std::string what = "calls of";
    for (int k = 0; k < 8; ++k) {
      split.tiling.push_back(std::uniform_int_distribution<int32_t>(1, 1024)(random));
      what += ' ';
      what += std::to_string(split.tiling.back());
    }
    const std::string problem = Differs(reference, RenderAlone(c.module, split), what);
    if (!problem.empty()) return problem;
  }
  for (const int32_t block : {1, 64, 4096}) {
    RenderSetup other = whole;
    other.block_size = block;
    const std::string problem =
        Differs(reference, RenderAlone(c.module, other), "blocks of " + std::to_string(block));
    if (!problem.empty()) return problem;
  }
  return {};
}

// Modules whose output is defined to differ from run to run, or from one tiling to another, and the
// checks that cannot hold for them.
struct Exception {
  const char* module_id;
  const char* checks[2];
  const char* reason;
};
constexpr Exception kExceptions[] = {
    {"TQGranulator 1.1+",
     {"determinism", "tiling"},
     "grains are scattered by a generator seeded from the clock"},
    {"WNX Volts2Hz",
     {"input-classes", nullptr},
     "its output is 2 to the power of its input: past 128 V it is infinite"},
    // The filters read their controls at the start of every process call: their output is defined per
    // call, so other call sizes give other (equally valid) control steps.
    {"YOX DBV", {"tiling", nullptr}, "it reads its controls at the start of every process call"},
    {"YOX AllPass", {"tiling", nullptr}, "it reads its controls at the start of every process call"},
    {"YOX Vocoder", {"tiling", nullptr}, "it reads its controls at the start of every process call"},
};

const char* ExceptionFor(const std::string& id, const std::string& check) {
  for (const Exception& e : kExceptions) {
    if (id != e.module_id) continue;
    for (const char* c : e.checks) {
      if (c != nullptr && check == c) return e.reason;
    }
  }
  return nullptr;
}

std::string ModuleId(const std::filesystem::path& module) {
  try {
    std::string error;
    const auto library = ModuleLibrary::Load(module, error);
    return library != nullptr ? Describe(*library).id : std::string();
  } catch (const HostError&) {
    return {};
  }
}

using CheckRoutine = std::string (*)(const Context&);
struct Check {
  const char* name;
  CheckRoutine routine;
};

constexpr Check kChecks[] = {
    {"load", CheckLoad},
    {"description", CheckDescription},
    {"open-close", CheckOpenClose},
    {"render", CheckRender},
    {"sample-rates", CheckSampleRates},
    {"input-classes", CheckInputClasses},
    {"determinism", CheckDeterminism},
    {"tiling", CheckTiling},
};

}  // namespace

const std::vector<std::string>& ValidateCheckNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const Check& check : kChecks) n.emplace_back(check.name);
    return n;
  }();
  return names;
}

std::string RunValidateCheck(const std::string& check, const std::filesystem::path& module, uint32_t seed,
                             int level) {
  QuietCrashes();
  try {
    // Loaded for the whole check, as a host keeps a library while it opens and closes its objects:
    // what one object leaves in the library's static data reaches the next.
    std::string error;
    const auto library = ModuleLibrary::Load(module, error);
    for (const Check& c : kChecks) {
      if (check == c.name) return c.routine(Context{module, seed, level});
    }
    return "no check named \"" + check + "\"";
  } catch (const std::exception& e) {
    return e.what();
  }
}

int Validate(const ValidateOptions& options, std::ostream& out) {
  nlohmann::ordered_json results = nlohmann::ordered_json::array();
  int failed = 0;
  int passed = 0;
  int skipped = 0;
  const std::filesystem::path scratch = std::filesystem::temp_directory_path();
  for (const std::string& name : options.modules) {
    const std::filesystem::path module = FindModule(name, options.modules_folder);
    const std::string id = ModuleId(module);
    const std::string file = PathText(module.filename());
    for (const Check& check : kChecks) {
      if (!options.only.empty() && options.only != check.name) continue;
      if (const char* reason = ExceptionFor(id, check.name)) {
        ++skipped;
        if (options.json) {
          results.push_back(
              {{"module", file}, {"check", check.name}, {"result", "skip"}, {"message", reason}});
        } else {
          out << "SKIP " << file << ' ' << check.name << ": " << reason << '\n';
        }
        continue;
      }
      const std::filesystem::path answer =
          scratch / ("voltkit-validate-" + std::to_string(std::random_device{}()) + ".txt");
      const ChildResult child =
          RunChild(options.program,
                   {"validate-check", check.name, PathText(module), std::to_string(options.seed),
                    std::to_string(options.level), PathText(answer)},
                   options.deadline_seconds);
      std::string message;
      {
        std::ifstream in(answer, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        message = text.str();
      }
      std::error_code ec;
      std::filesystem::remove(answer, ec);
      if (child.timed_out) {
        message = "no answer within " + std::to_string(static_cast<int>(options.deadline_seconds)) + " s";
      } else if (child.crashed) {
        message = "crashed (" + std::to_string(child.status) + ")";
      } else if (child.status != 0 && message.empty()) {
        message = "crashed: exit status " + std::to_string(child.status) + " with no answer";
      }
      const bool ok = child.status == 0 && !child.timed_out && !child.crashed;
      ok ? ++passed : ++failed;
      if (options.json) {
        nlohmann::ordered_json r{{"module", file}, {"check", check.name}, {"result", ok ? "pass" : "fail"}};
        if (!ok) {
          r["message"] = message;
          r["seed"] = options.seed;
        }
        results.push_back(r);
      } else {
        out << (ok ? "PASS " : "FAIL ") << file << ' ' << check.name;
        if (!ok)
          out << ": " << message << " (replay: --seed " << options.seed << " --check " << check.name << ')';
        out << '\n' << std::flush;
      }
    }
  }
  if (options.json) {
    out << results.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  } else {
    out << passed << " passed, " << failed << " failed, " << skipped << " skipped\n";
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace vk::host
