// The real-time group of checks, on the Linux build: what a module's process and event routines call
// (no allocation, lock, sleep or file call is allowed there), and whether what it allocates at open is
// given back at close. Both run in a child with the real-time interposer preloaded
// (libvoltkit_realtime.so beside voltkit, host/realtime_interposer.cpp); the host marks its calls into
// the audio path (host/audio_path.h) so that only the module's own calls there are counted.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "host/path_text.h"
#include "host/validate_checks.h"
#include "host/validate_child.h"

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

#if defined(_WIN32)

std::string CheckRealtime(const ValidateContext&) {
  return Skipped("the real-time interposer runs on the Linux build only");
}
std::string CheckLeaks(const ValidateContext&) {
  return Skipped("the real-time interposer runs on the Linux build only");
}

#elif defined(VK_RT_SANITIZED)

std::string CheckRealtime(const ValidateContext&) {
  return Skipped("a sanitizer's allocator stands where the real-time interposer would");
}
std::string CheckLeaks(const ValidateContext&) {
  return Skipped("a sanitizer's allocator stands where the real-time interposer would");
}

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
  const std::filesystem::path answer =
      std::filesystem::temp_directory_path() /
      ("voltkit-validate-realtime-" + std::to_string(std::random_device{}()) + ".txt");
  const ChildResult child = RunChild(self,
                                     {"validate-check", check, PathText(c.module), std::to_string(c.seed),
                                      std::to_string(c.level), PathText(answer)},
                                     110.0);
  std::ostringstream text;
  text << std::ifstream(answer, std::ios::binary).rdbuf();
  std::error_code ec;
  std::filesystem::remove(answer, ec);
  if (child.timed_out) return "no answer within 110 s under the real-time interposer";
  if (child.crashed) return "crashed under the real-time interposer (" + std::to_string(child.status) + ")";
  if (child.status != 0 && text.str().empty())
    return "exit status " + std::to_string(child.status) + " under the real-time interposer, with no answer";
  return child.status == 0 ? std::string() : text.str();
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

// The module rendered in whole blocks and in short calls of random sizes: no process or event routine
// may allocate, lock, sleep or touch a file.
std::string CheckRealtime(const ValidateContext& c) {
  if (!Interposed()) return UnderInterposer(c, "realtime");
  RenderSetup whole;
  whole.frames = c.Frames();
  whole.seed = c.seed;
  RenderSetup split = whole;
  std::mt19937 random(c.seed);
  for (int k = 0; k < 8; ++k) split.tiling.push_back(std::uniform_int_distribution<int32_t>(1, 300)(random));
  for (const RenderSetup* setup : {&whole, &split}) {
    vk_rt_reset();
    RenderAlone(c.module, *setup);
    const std::string calls = CountedCalls();
    if (!calls.empty()) {
      return std::string(setup->tiling.empty() ? "blocks of 1024" : "calls of random sizes") +
             ": inside process and event routines (none allowed): " + calls;
    }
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
      {"realtime", CheckRealtime},
      {"leaks", CheckLeaks},
  };
}

}  // namespace vk::host
