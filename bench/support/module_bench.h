// A module library opened in a scripted host for a benchmark: every input at its default, chosen audio
// inputs fed one block of samples that repeats, and blocks run through whatever routine the module has
// installed, asleep or not (a benchmark times the work, not the sleep).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/module_library.h"
#include "tests/support/pin_defaults.h"
#include "tests/support/scripted_host.h"

namespace vk::bench {

class ModuleBench {
 public:
  // Exits with the loader's message when the library cannot be loaded.
  explicit ModuleBench(const std::string& file, int32_t block = 1024) : block_(block) {
    std::string error;
    library_ = host::ModuleLibrary::Load(test::ModulePath(file), error);
    if (library_ == nullptr) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    host_.Create(library_->MakeModule());
    host_.Open(44100.0f, block);
    test::ApplyDefaults(host_);
  }

  test::ScriptedHost& host() { return host_; }
  int32_t Pin(const char* name) const { return host_.DspPin(name); }

  // Audio input `pin` repeats `samples` (one block) and is announced as streaming.
  void Stream(int32_t pin, const std::vector<float>& samples) {
    std::copy_n(samples.begin(), std::min<size_t>(samples.size(), static_cast<size_t>(block_)),
                host_.Buffer(pin));
    host_.DeliverStatus(pin, ST_RUN);
  }
  void Hold(int32_t pin, float value) { host_.Fill(pin, value); }

  void Run(int blocks = 1) {
    for (int b = 0; b < blocks; ++b) {
      host_.record()->process(host_.record()->object, 0, block_);
      host_.clock += block_;
    }
    if (host_.requests.size() > 4096) host_.requests.clear();  // the log of requests stays small
  }

  // The largest magnitude in audio pin `pin`'s buffer.
  float Peak(int32_t pin) {
    const float* x = host_.Buffer(pin);
    float peak = 0.0f;
    for (int32_t i = 0; i < block_; ++i) peak = std::max(peak, std::fabs(x[i]));
    return peak;
  }

 private:
  std::unique_ptr<host::ModuleLibrary> library_;
  test::ScriptedHost host_;
  int32_t block_;
};

}  // namespace vk::bench
