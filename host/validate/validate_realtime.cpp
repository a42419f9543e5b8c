// The real-time group of checks, on the Linux build: what a module's process and event routines call
// (no allocation, lock, sleep or file call is allowed there), and whether what it allocates at open is
// given back at close. Both run in a child with the real-time interposer preloaded
// (libvoltkit_realtime.so beside voltkit, host/validate/realtime_interposer.cpp); the host marks its calls
// into the audio path (host/audio_path.h) so that only the module's own calls there are counted.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "host/host_error.h"
#include "host/module_description.h"
#include "host/module_library.h"
#include "host/path_text.h"
#include "host/pin_value.h"
#include "host/validate/validate_checks.h"
#include "host/validate/validate_child.h"

#if !defined(_WIN32)
#include "host/realtime_marks.h"  // weak: null unless the interposer is preloaded
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VK_RT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VK_RT_SANITIZED 1
#endif
#endif

namespace vk::host {
namespace {

// Why this build cannot count a module's calls, or null when it can.
#if defined(_WIN32)
constexpr const char* kUnavailable = "the real-time interposer runs on the Linux build only";
#elif defined(VK_RT_SANITIZED)
constexpr const char* kUnavailable = "a sanitizer's allocator stands where the real-time interposer would";
#else
constexpr const char* kUnavailable = nullptr;
#endif

#if defined(_WIN32) || defined(VK_RT_SANITIZED)

// Never called: the checks are unavailable on this build.
std::string CheckRealtime(const ValidateContext&) { return kUnavailable; }
std::string CheckLeaks(const ValidateContext&) { return kUnavailable; }

#else

constexpr const char* kInterposer = "libvoltkit_realtime.so";

// Runs `check` again in a child of this program with the interposer preloaded, and gives its answer.
std::string UnderInterposer(const ValidateContext& c, const char* check) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const std::filesystem::path interposer = self.parent_path() / kInterposer;
  if (!std::filesystem::exists(interposer))
    return "the real-time interposer " + PathText(interposer) + " is missing (it is built beside voltkit)";
  std::string preload = interposer.string();
  if (const char* earlier = std::getenv("LD_PRELOAD"); earlier != nullptr && *earlier != '\0') {
    // Preloaded already, yet not here: the loader refused it, and another child would fare no better.
    if (std::string(earlier).find(kInterposer) != std::string::npos)
      return "the real-time interposer " + PathText(interposer) + " was preloaded but did not load";
    preload += std::string(":") + earlier;
  }
  setenv("LD_PRELOAD", preload.c_str(), 1);  // this process is a check's child: nothing else runs in it
  const Verdict verdict = RunCheckChild(
      self, {"validate-check", check, PathText(c.module), std::to_string(c.seed), std::to_string(c.level)},
      NewVerdictToken(), 110.0);
  if (verdict.kind == VerdictKind::kPass) return {};
  return verdict.text.empty() ? "no text from the check under the real-time interposer" : verdict.text;
}

bool Interposed() { return vk_rt_count != nullptr; }

// The calls counted inside the audio path since the last reset, as "malloc 3 times, free 3 times".
std::string CountedCalls() {
  std::string list;
  for (int32_t i = 0; i < vk_rt_watched(); ++i) {
    const uint64_t n = vk_rt_count(i);
    if (n == 0) continue;
    if (!list.empty()) list += ", ";
    list += std::string(vk_rt_name(i)) + ' ' + std::to_string(n) + (n == 1 ? " time" : " times");
  }
  return list;
}

// A value for a control input other than its default (`moved`), or its default; null when the pin
// takes neither (a type the host does not set, an enum without readable items).
std::optional<Json> ControlValue(const PinDescription& pin, bool moved) {
  const PinValue start = DefaultValue(pin);
  Json value;
  switch (pin.datatype) {
    case DT_FLOAT:
      // A text is written into the variable as it reads, in the module's own units.
      value = std::to_string(start.number + (moved ? 1.0 : 0.0));
      break;
    case DT_INT:
      value = static_cast<int64_t>(start.number) + (moved ? 1 : 0);
      break;
    case DT_BOOL:
      value = (start.number != 0.0) != moved;
      break;
    case DT_ENUM: {
      const std::vector<EnumItem> items = EnumItems(pin.range_text);
      if (items.empty()) return std::nullopt;
      value = moved ? items.back().value : static_cast<int64_t>(start.number);
      break;
    }
    case DT_TEXT:
      value = moved ? std::string("moved") : start.text;
      break;
    default:
      return std::nullopt;
  }
  try {
    ValueFromJson(value, pin);
  } catch (const HostError&) {
    return std::nullopt;
  }
  return value;
}

// Every control input moved at a third of the render and put back at two thirds: what a module does
// when a control changes runs as an event on the audio path too.
std::vector<PatchEvent> MovedControls(const std::filesystem::path& module, int64_t frames) {
  std::string error;
  const auto library = ModuleLibrary::Load(module, error);
  if (library == nullptr) throw HostError(error);
  std::vector<PatchEvent> events;
  for (const bool moved : {true, false}) {
    PatchEvent event;
    event.frame = moved ? frames / 3 : 2 * frames / 3;
    event.where = "validate";
    for (const PinDescription& pin : Describe(*library).pins) {
      if (pin.dsp_index < 0 || pin.IsAudio() || pin.IsOutput() || pin.datatype == DT_MIDI) continue;
      if (const std::optional<Json> value = ControlValue(pin, moved))
        event.set.emplace_back("m:#" + std::to_string(pin.index), *value);
    }
    if (!event.set.empty()) events.push_back(event);
  }
  return events;
}

// The module rendered in whole blocks, in short calls of random sizes, and with its controls moved: no
// process or event routine may allocate, lock, sleep or touch a file.
std::string CheckRealtime(const ValidateContext& c) {
  if (!Interposed()) return UnderInterposer(c, "realtime");
  struct Render {
    const char* what;
    RenderSetup setup;
  };
  Render renders[3] = {{"blocks of 1024", {}}, {"calls of random sizes", {}}, {"controls moved", {}}};
  for (Render& r : renders) {
    r.setup.frames = c.Frames();
    r.setup.seed = c.seed;
  }
  std::mt19937 random(c.seed);
  for (int k = 0; k < 8; ++k)
    renders[1].setup.tiling.push_back(std::uniform_int_distribution<int32_t>(1, 300)(random));
  renders[2].setup.events = MovedControls(c.module, c.Frames());
  for (const Render& r : renders) {
    vk_rt_reset();
    RenderAlone(c.module, r.setup);
    const std::string calls = CountedCalls();
    if (!calls.empty())
      return std::string(r.what) + ": inside process and event routines (none allowed): " + calls;
  }
  return {};
}

// 100 opens and closes with the library held loaded. The first may leave behind what a module keeps for
// the life of the process (tables built once, shared by every later object); after it, every cycle must
// end holding no more than the first left.
std::string CheckLeaks(const ValidateContext& c) {
  if (!Interposed()) return UnderInterposer(c, "leaks");
  RenderSetup setup;
  setup.frames = 64;
  setup.block_size = 64;
  setup.seed = c.seed;
  RenderAlone(c.module, setup);
  const int64_t blocks = vk_rt_live_blocks();
  const int64_t bytes = vk_rt_live_bytes();
  constexpr int kCycles = 100;
  for (int cycle = 1; cycle < kCycles; ++cycle) RenderAlone(c.module, setup);
  const int64_t more_blocks = vk_rt_live_blocks() - blocks;
  const int64_t more_bytes = vk_rt_live_bytes() - bytes;
  if (more_blocks <= 0 && more_bytes <= 0) return {};
  return "after " + std::to_string(kCycles) + " opens and closes the process holds " +
         std::to_string(more_blocks) + " blocks (" + std::to_string(more_bytes) +
         " bytes) more than after the first: about " + std::to_string(more_bytes / (kCycles - 1)) +
         " bytes are not freed at each close";
}

#endif

}  // namespace

std::vector<ValidateCheck> RealtimeValidateChecks() {
  return {
      {"realtime", CheckRealtime, kUnavailable},
      {"leaks", CheckLeaks, kUnavailable},
  };
}

}  // namespace vk::host
