// A peer plug-in from Debian's LADSPA packages, run beside our modules in the benchmarks as the reference a
// user would pick instead. Benchmark-only: nothing of the pack links it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vk::bench {

class LadspaPeer {
 public:
  // Loads plug-in `label` from library `file` (a bare name is looked up in LADSPA_PATH, then
  // /usr/lib/ladspa) and instantiates it at `rate` with buffers of `block` frames. Null with `error` set
  // when the package is not installed or the label is unknown.
  static std::unique_ptr<LadspaPeer> Load(const std::string& file, const std::string& label, float rate,
                                          int32_t block, std::string& error);
  ~LadspaPeer();
  LadspaPeer(const LadspaPeer&) = delete;
  LadspaPeer& operator=(const LadspaPeer&) = delete;

  // A control input's value, by the port's name as the plug-in gives it (false if there is no such port).
  bool SetControl(const std::string& port, float value);
  // The buffer of the n-th audio input or output (0-based, in port order); null past the last.
  float* AudioIn(int32_t n);
  float* AudioOut(int32_t n);
  // Activates on first use, then runs `frames` (at most the block) frames.
  void Run(int32_t frames);
  const std::string& Name() const { return name_; }

 private:
  LadspaPeer() = default;

  void* library_ = nullptr;
  const void* descriptor_ = nullptr;
  void* instance_ = nullptr;
  bool active_ = false;
  std::string name_;
  std::vector<std::vector<float>> audio_;  // one buffer per audio port, in port order
  std::vector<float> controls_;            // one value per port (unused for audio ports)
  std::vector<int32_t> audio_in_, audio_out_;
};

}  // namespace vk::bench
