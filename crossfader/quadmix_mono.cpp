// QuadmixMono: the mono XY crossfader.
#include <array>
#include <cstdint>

#include "crossfader/quadmix.h"
#include "framework/pin_table.h"

namespace vk::xfade {

class QuadmixMono : public Quadmix<QuadmixMono> {
  // The pins' variables, before the table that binds them.
  float* in_[4] = {};
  float* fade_y_ = nullptr;
  float* fade_x_ = nullptr;
  float* out_ = nullptr;

 public:
  static constexpr Gen1ModuleProperties kDescription{"QuadmixM", "Ondrix Vector", "by Ondrix"};

  enum Pin : int32_t { kInputA, kInputB, kFadeY, kInputC, kInputD, kFadeX, kOutput, kPinCount };
  static constexpr int32_t kOutputs[] = {kOutput};
  // Fades: -5 V to 5 V (samples -0.5 to 0.5), not clamped; beyond, weights leave 0 to 1.
  using Pins = PinRows<QuadmixMono>;
  static constexpr auto kPins = Pins::Table<kPinCount>(
      Pins::BindElement<&QuadmixMono::in_, 0>(kInputA, {"Input A", DIR_IN, DT_FSAMPLE, "0"}),
      Pins::BindElement<&QuadmixMono::in_, 1>(kInputB, {"Input B", DIR_IN, DT_FSAMPLE, "5"}),
      // -5 V: C and D; 5 V: A and B
      Pins::Bind<&QuadmixMono::fade_y_>(kFadeY, {"Y-Fade input", DIR_IN, DT_FSAMPLE, "0", "5,-5,5,-5"}),
      Pins::BindElement<&QuadmixMono::in_, 2>(kInputC, {"Input C", DIR_IN, DT_FSAMPLE, "0"}),
      Pins::BindElement<&QuadmixMono::in_, 3>(kInputD, {"Input D", DIR_IN, DT_FSAMPLE, "5"}),
      // -5 V: A and D; 5 V: B and C
      Pins::Bind<&QuadmixMono::fade_x_>(kFadeX, {"X-Fade input", DIR_IN, DT_FSAMPLE, "0", "5,-5,5,-5"}),
      Pins::Bind<&QuadmixMono::out_>(kOutput, {"Output", DIR_OUT, DT_FSAMPLE}));

  using Quadmix::Quadmix;

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return kPins.Describe(*this, index, properties);
  }

  template <Path kPath>
  void Blend(int32_t offset, int32_t frames) {
    if (!AllBuffers(in_[0], in_[1], in_[2], in_[3], fade_y_, fade_x_, out_)) return;
    const XyInputs in{in_[0] + offset, in_[1] + offset,  in_[2] + offset,
                      in_[3] + offset, fade_x_ + offset, fade_y_ + offset};
    BlendMonoOn<kPath>(in, out_ + offset, frames);
  }
};

}  // namespace vk::xfade

VK_EXPORT_GEN1_MODULE(vk::xfade::QuadmixMono)
