// Quadmix: the stereo XY crossfader, with a pan per input.
#include <array>
#include <cstdint>

#include "crossfader/quadmix.h"
#include "framework/pin_table.h"

namespace vk::xfade {

// The process routine chosen at construction enters through Quadmix::Render, which casts to this
// class and calls Blend for that path. Blend moves the bound pin buffers to the run's start and
// hands them to the shared stereo kernel. Nothing is carried from one run to the next.
class QuadmixStereo : public Quadmix<QuadmixStereo> {
  // The pins' variables, before the table that binds them.
  float* in_[4] = {};
  // Indexed like in_, A to D, and read per sample, so a pan can move within a block.
  float* pan_[4] = {};
  float* fade_y_ = nullptr;
  float* fade_x_ = nullptr;
  float* out_l_ = nullptr;
  float* out_r_ = nullptr;

 public:
  static constexpr Gen1ModuleProperties kDescription{"QuadmixS", "Ondrix VectorS", "by Ondrix"};

  enum Pin : int32_t {
    kInputA,
    kInputB,
    kInputC,
    kInputD,
    kPanA,
    kPanB,
    kPanC,
    kPanD,
    kFadeY,
    kFadeX,
    kOutputL,
    kOutputR,
    kPinCount,
  };
  // Quadmix::OnPlugStateChange walks this list; an output left out would not be announced there as
  // streaming.
  static constexpr int32_t kOutputs[] = {kOutputL, kOutputR};
  // Fades and pans: -5 V to 5 V (samples -0.5 to 0.5), not clamped; beyond, weights leave 0 to 1.
  using Pins = PinRows<QuadmixStereo>;
  static constexpr auto kPins = Pins::Table<kPinCount>(
      Pins::BindElement<&QuadmixStereo::in_, 0>(kInputA, {"Input A", DIR_IN, DT_FSAMPLE, "0"}),
      Pins::BindElement<&QuadmixStereo::in_, 1>(kInputB, {"Input B", DIR_IN, DT_FSAMPLE, "5"}),
      Pins::BindElement<&QuadmixStereo::in_, 2>(kInputC, {"Input C", DIR_IN, DT_FSAMPLE, "0"}),
      Pins::BindElement<&QuadmixStereo::in_, 3>(kInputD, {"Input D", DIR_IN, DT_FSAMPLE, "5"}),
      Pins::BindElement<&QuadmixStereo::pan_, 0>(kPanA, {"Pan A", DIR_IN, DT_FSAMPLE, "0", "5,-5,5,-5"}),
      Pins::BindElement<&QuadmixStereo::pan_, 1>(kPanB, {"Pan B", DIR_IN, DT_FSAMPLE, "0", "5,-5,5,-5"}),
      Pins::BindElement<&QuadmixStereo::pan_, 2>(kPanC, {"Pan C", DIR_IN, DT_FSAMPLE, "0", "5,-5,5,-5"}),
      Pins::BindElement<&QuadmixStereo::pan_, 3>(kPanD, {"Pan D", DIR_IN, DT_FSAMPLE, "0", "5,-5,5,-5"}),
      // -5 V: C and D; 5 V: A and B
      Pins::Bind<&QuadmixStereo::fade_y_>(kFadeY, {"Y-Fade input", DIR_IN, DT_FSAMPLE, "0", "5,-5,5,-5"}),
      // -5 V: A and D; 5 V: B and C
      Pins::Bind<&QuadmixStereo::fade_x_>(kFadeX, {"X-Fade input", DIR_IN, DT_FSAMPLE, "0", "5,-5,5,-5"}),
      Pins::Bind<&QuadmixStereo::out_l_>(kOutputL, {"OutputL", DIR_OUT, DT_FSAMPLE}),
      Pins::Bind<&QuadmixStereo::out_r_>(kOutputR, {"OutputR", DIR_OUT, DT_FSAMPLE}));

  using Quadmix::Quadmix;

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return kPins.Describe(*this, index, properties);
  }

  template <Path kPath>
  void Blend(int32_t offset, int32_t frames) {
    // One missing buffer, even a single pan, skips the whole run and leaves both outputs
    // unwritten.
    if (!AllBuffers(in_[0], in_[1], in_[2], in_[3], pan_[0], pan_[1], pan_[2], pan_[3], fade_y_, fade_x_,
                    out_l_, out_r_))
      return;
    // XyInputs takes x before y, the reverse of the pin order. Swapping them would still compile,
    // but would exchange the weights of A and C.
    const XyInputs in{in_[0] + offset, in_[1] + offset,  in_[2] + offset,
                      in_[3] + offset, fade_x_ + offset, fade_y_ + offset};
    const Pans pan{pan_[0] + offset, pan_[1] + offset, pan_[2] + offset, pan_[3] + offset};
    // With all fades and pans at 0, each corner weighs 0.5 x 0.5 = 0.25 and each side gets half of
    // that, 0.125 of every input.
    BlendStereoOn<kPath>(in, pan, out_l_ + offset, out_r_ + offset, frames);
  }
};

}  // namespace vk::xfade

VK_EXPORT_GEN1_MODULE(vk::xfade::QuadmixStereo)
