// The XY crossfader on the generation-1 contract, in its mono and stereo forms: four inputs blended by
// two fade inputs, every pin an audio pin read sample by sample. The outputs stream from the first pin
// change on and the module never sleeps.
#pragma once

#include <cstdint>

#include "crossfader/blend_paths.h"
#include "framework/routines.h"
#include "framework/se_module_gen1.h"

namespace vk::xfade {

// Whether the host gave every one of these pins a buffer.
template <class... Buffers>
bool AllBuffers(const Buffers*... buffers) {
  return ((buffers != nullptr) && ...);
}

// Derived supplies `static constexpr Gen1ModuleProperties kDescription`, its pin table with
// GetPinProperties, `static constexpr int32_t kOutputs[]` (its output pins), and
// `template <Path> void Blend(int32_t offset, int32_t frames)`.
template <class Derived>
class Quadmix : public SEModuleGen1_base {
 public:
  // The routine is chosen once, by the processor's features, and never changes.
  explicit Quadmix(HostCallback callback) : SEModuleGen1_base(callback) { UsePath(FastestPath()); }

  void UsePath(Path path) {
    switch (path) {
      case Path::kAvx:
        m_process = Process<Quadmix, &Quadmix::Render<Path::kAvx>>();
        break;
      case Path::kSse2:
        m_process = Process<Quadmix, &Quadmix::Render<Path::kSse2>>();
        break;
      case Path::kScalar:
        m_process = Process<Quadmix, &Quadmix::Render<Path::kScalar>>();
        break;
    }
  }

  bool GetModuleProperties(Gen1ModuleProperties* properties) override {
    *properties = Derived::kDescription;
    return true;
  }

  // Any pin's change announces every output as streaming, at the module's clock.
  void OnPlugStateChange(SEPin*) override {
    for (int32_t pin : Derived::kOutputs) {
      if (pin < PinCount()) GetPin(pin).TransmitStatus(SampleClock(), ST_RUN);
    }
  }

  template <Path kPath>
  void Render(int32_t offset, int32_t frames) {
    static_cast<Derived*>(this)->template Blend<kPath>(offset, frames);
  }
};

}  // namespace vk::xfade
