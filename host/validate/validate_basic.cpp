// The first group of checks: the library loads and describes itself, opens and closes, renders finite
// output at every rate and block size, and gives the same output twice and in any tiling.
#include <cmath>
#include <random>
#include <sstream>

#include "host/host_error.h"
#include "host/module_description.h"
#include "host/module_library.h"
#include "host/validate/validate_checks.h"

namespace vk::host {
namespace {

// Passes with an empty string, as the other checks here do. Describe's result is dropped: what
// counts is that it returns, since an exception it throws becomes the failure text in
// RunValidateCheck.
std::string CheckLoad(const ValidateContext& c) {
  std::string error;
  auto library = ModuleLibrary::Load(c.module, error);
  if (library == nullptr) return error;
  Describe(*library);
  return {};
}

// Accepts an empty text, so callers that need one present test empty() themselves.
bool ValidText(const std::string& text) {
  for (const char ch : text) {
    // Without the cast, bytes from 0x80 up, as in UTF-8 names, would be negative where char is
    // signed and count as control characters.
    if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') return false;
  }
  return true;
}

std::string CheckDescription(const ValidateContext& c) {
  std::string error;
  auto library = ModuleLibrary::Load(c.module, error);
  if (library == nullptr) return error;
  const ModuleDescription d = Describe(*library);
  if (d.name.empty() || !ValidText(d.name)) return "the module's name is empty or holds control characters";
  if (d.id.empty() || !ValidText(d.id)) return "the module's id is empty or holds control characters";
  // Unlike the name and the id, the about text may be empty.
  if (!ValidText(d.about)) return "the module's about text holds control characters";
  for (const PinDescription& pin : d.pins) {
    const std::string where = "pin " + std::to_string(pin.index) + " (\"" + pin.name + "\")";
    if (pin.name.empty() || !ValidText(pin.name))
      return where + ": the name is empty or holds control characters";
    // The std::string wrapper makes == compare characters; on two plain C strings it would compare
    // addresses.
    if (std::string(DirectionName(pin.direction)) == "unknown" ||
        std::string(DatatypeName(pin.datatype)) == "unknown")
      return where + ": unknown direction or datatype";
  }
  return {};
}

std::string CheckOpenClose(const ValidateContext& c) {
  RenderSetup setup;
  setup.frames = 64;
  setup.block_size = 64;
  setup.seed = c.seed;
  // The setup is the same each time, so a failure at a later cycle points to something left over
  // from earlier ones. The cycle number goes into the failure text for that reason.
  for (int cycle = 0; cycle < 100; ++cycle) {
    const std::string problem = NotFinite(RenderAlone(c.module, setup), "cycle " + std::to_string(cycle));
    if (!problem.empty()) return problem;
  }
  return {};
}

std::string CheckRender(const ValidateContext& c) {
  RenderSetup setup;
  setup.frames = c.Frames();
  setup.seed = c.seed;
  // This label is written by hand while the rate and block size are RenderSetup's defaults, so the
  // two must change together.
  return NotFinite(RenderAlone(c.module, setup), "44100 Hz, blocks of 1024");
}

// Every rate, the fractional ones too, each with a block size of its own from the seed (1 to 4096).
std::string CheckSampleRates(const ValidateContext& c) {
  // One block size is drawn per rate in list order, so adding a rate in the middle changes the
  // sizes of those after it.
  std::mt19937 random(c.seed);
  for (const double rate : {8000.0, 11025.0, 16000.0, 22050.0, 22050.25, 24000.0, 32000.0, 44100.0, 44100.5,
                            48000.0, 64000.0, 88200.0, 96000.0, 96000.7, 128000.0, 176400.0, 192000.0}) {
    RenderSetup setup;
    setup.sample_rate = rate;
    setup.block_size = std::uniform_int_distribution<int32_t>(1, 4096)(random);
    setup.frames = c.Frames();
    setup.seed = c.seed;
    // A stream prints 44100 and 44100.5 as such, where std::to_string would add six decimals.
    std::ostringstream what;
    what << rate << " Hz, blocks of " << setup.block_size;
    const std::string problem = NotFinite(RenderAlone(c.module, setup), what.str());
    if (!problem.empty()) return problem;
  }
  return {};
}

std::string CheckDeterminism(const ValidateContext& c) {
  RenderSetup setup;
  setup.frames = c.Frames();
  setup.seed = c.seed;
  return Differs(RenderAlone(c.module, setup), RenderAlone(c.module, setup), "two renders");
}

// The same render in calls of other sizes: a module's output must not depend on where the host splits.
std::string CheckTiling(const ValidateContext& c) {
  RenderSetup whole;
  whole.frames = c.Frames();
  whole.seed = c.seed;
  const ValidateOutputs reference = RenderAlone(c.module, whole);
  std::mt19937 random(c.seed);
  // The rounds share one generator, so a higher level starts with the same tilings as a lower one
  // and adds more: level 5 tries five.
  for (int t = 0; t < c.level; ++t) {
    RenderSetup split = whole;
    std::string what = "calls of";
    for (int k = 0; k < 8; ++k) {
      split.tiling.push_back(std::uniform_int_distribution<int32_t>(1, 1024)(random));
      // The sizes are listed in the failure text, so a failing split can be set up again by hand.
      what += ' ';
      what += std::to_string(split.tiling.back());
    }
    const std::string problem = Differs(reference, RenderAlone(c.module, split), what);
    if (!problem.empty()) return problem;
  }
  // These renders leave the tiling empty and vary the block size alone, from one frame up to the
  // largest size CheckSampleRates draws.
  for (const int32_t block : {1, 64, 4096}) {
    RenderSetup other = whole;
    other.block_size = block;
    const std::string problem =
        Differs(reference, RenderAlone(c.module, other), "blocks of " + std::to_string(block));
    if (!problem.empty()) return problem;
  }
  return {};
}

}  // namespace

std::vector<ValidateCheck> BasicValidateChecks() {
  // The entries omit the third field, where AbiValidateChecks gives the reason its check cannot
  // run on a build.
  return {
      {"load", CheckLoad},     {"description", CheckDescription},  {"open-close", CheckOpenClose},
      {"render", CheckRender}, {"sample-rates", CheckSampleRates}, {"determinism", CheckDeterminism},
      {"tiling", CheckTiling},
  };
}

}  // namespace vk::host
