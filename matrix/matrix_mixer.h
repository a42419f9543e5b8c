// The matrix mixers: sources routed to targets by the gain matrix that arrives as text on the "Matrix
// Array In" pins. One design in two sizes; `Size` gives the channel count, the text pin count and the
// description. Pins and routing live here, the text reading in routing.h, the mixing in mix_kernels.h.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/signal/denormals.h"
#include "framework/cpu_features.h"
#include "framework/exports.h"
#include "framework/pin_table.h"
#include "framework/routines.h"
#include "framework/se_gui_base.h"
#include "framework/se_module_base.h"
#include "framework/settle_countdown.h"
#include "matrix/mix_kernels.h"
#include "matrix/routing.h"

namespace vk::matrix {

enum class Kernel { kScalar, kSse, kAvx2 };  // in the order of kMixRoutines

template <class Size>
class MatrixMixer : public SEModule_base {
  static constexpr int32_t kChannels = Size::kChannels;
  static constexpr int32_t kTexts = Size::kTextPins;

  // The pins' variables, before the table that binds them.
  const char* texts_[kTexts] = {};
  float* sources_[kChannels] = {};
  float* targets_[kChannels] = {};

 public:
  static constexpr ModuleDescription kDescription{Size::kName, Size::kId.data(), Size::kAbout, 256};
  static constexpr const ContractProfile& kContract = kContract2230;

  // Pins by group: kTexts text inputs, then kChannels sources, then kChannels targets.
  enum Pin : int32_t {
    kFirstText = 0,
    kFirstSource = kTexts,
    kFirstTarget = kTexts + kChannels,
    kPinTotal = kTexts + 2 * kChannels,
  };
  using Pins = PinRows<MatrixMixer>;
  // The text inputs take part on the GUI side too (PF_GUI with PF_GUI_AND_DSP).
  static constexpr auto kPins = Pins::template Table<kPinTotal>(
      Pins::template Numbered<&MatrixMixer::texts_, "Matrix Array In", 1, true>(
          kFirstText, {nullptr, DIR_IN, DT_TEXT, nullptr, nullptr, PF_GUI | PF_GUI_AND_DSP}),
      Pins::template Numbered<&MatrixMixer::sources_, "Source">(kFirstSource,
                                                                {nullptr, DIR_IN, DT_FSAMPLE, "0"}),
      Pins::template Numbered<&MatrixMixer::targets_, "Target">(kFirstTarget,
                                                                {nullptr, DIR_OUT, DT_FSAMPLE}));

  MatrixMixer(HostCallback callback, int32_t host_handle) : SEModule_base(callback, host_handle, kContract) {}

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return kPins.Describe(*this, index, properties);
  }

  void Open() override {
    kernel_ = cpu::HasAvx2Fma() ? Kernel::kAvx2 : cpu::HasSse() ? Kernel::kSse : Kernel::kScalar;
    SetProcessRoutine(Routine(false));
    SEModule_base::Open();
    routing_ = {};  // silence until a text is accepted
    BuildPlan(routing_, plan_);
    declared_targets_ = 0;
  }

  void OnPlugStateChange(SEPin* pin) override {
    if (pin->Index() >= kFirstText && pin->Index() < kFirstText + kTexts) Parse();
    std::array<int32_t, kChannels> status;
    status.fill(ST_CHANGED);
    bool raised = false;
    for (int32_t c = 0; c < routing_.count; ++c) {
      const int32_t s = SourceStatus(routing_.source[c]);
      int32_t& t = status[routing_.target[c]];
      if (s > t) {
        t = s;
        raised = true;
      }
    }
    for (int32_t t = 0; t < routing_.targets; ++t) Announce(t, status[t]);
    if (!raised) settle_.Arm(BlockSize());
    SetProcessRoutine(Routine(!raised));
  }

  Kernel ChosenKernel() const { return kernel_; }

  template <Kernel K>
  void Mix(int32_t offset, int32_t frames) {
    dsp::FlushToZeroScope flush;  // a tiny gain on a quiet source makes no denormal targets
    std::array<const float*, kChannels> in;
    std::array<float*, kChannels> out;
    uint32_t missing = 0;
    for (int32_t i = 0; i < kChannels; ++i) {
      in[i] = sources_[i] != nullptr ? sources_[i] + offset : nullptr;
      out[i] = targets_[i] != nullptr ? targets_[i] + offset : nullptr;
      missing |= in[i] == nullptr ? 1u << i : 0u;
    }
    const MixBuffers buffers{in.data(), out.data()};
    // A source pin the host made no buffer for: only the reference passes over its connections.
    if (K == Kernel::kScalar || (missing & plan_.used_sources) != 0) {
      MixReference(routing_, buffers, frames);
    } else if (K == Kernel::kSse) {
      MixSse(plan_.View(), buffers, frames, scratch_);
    } else {
      MixAvx2(plan_.View(), buffers, frames, scratch_);
    }
  }

  // Mixes, and sleeps once a whole block size has been rendered since the last status change.
  template <Kernel K>
  void MixThenSleep(int32_t offset, int32_t frames) {
    Mix<K>(offset, frames);
    if (settle_.Count(frames)) Sleep();
  }

 private:
  // The chosen kernel's routine, mixing on or counting down to the sleep (the table below the class).
  ProcessHandle Routine(bool then_sleep) const;

  // Joins the text inputs and reads them. A rejected text takes back the targets announced after the
  // last accepted one.
  void Parse() {
    JoinedText text;
    for (const char* part : texts_) text.Add(part);
    switch (ParseRouting(text, routing_)) {
      case ParseOutcome::kEmpty:
        return;
      case ParseOutcome::kRejected:
        for (int32_t t = 0; t < declared_targets_; ++t) Announce(t, ST_CHANGED);
        declared_targets_ = 0;
        break;
      case ParseOutcome::kAccepted:
        declared_targets_ = routing_.targets;
        break;
    }
    BuildPlan(routing_, plan_);
  }

  // A source's own status, whether or not it lies within the header's S.
  int32_t SourceStatus(int32_t source) {
    const int32_t pin = kFirstSource + source;
    return pin < PinCount() ? GetPin(pin).Status() : ST_STATIC;
  }

  void Announce(int32_t target, int32_t status) {
    const int32_t pin = kFirstTarget + target;
    if (pin < PinCount()) GetPin(pin).TransmitStatus(SampleClock(), status);
  }

  Routing<kChannels> routing_;
  MixPlan<kChannels> plan_;
  MixScratch scratch_;  // the sources of one tile, for the vector mixing
  int32_t declared_targets_ = 0;
  SettleCountdown settle_;  // one more block size once no target streams, then the sleep request
  Kernel kernel_ = Kernel::kScalar;
};

template <class Size, Kernel K>
constexpr std::array<ProcessHandle, 2> KernelRoutines() {
  using M = MatrixMixer<Size>;
  return {Process<M, &M::template Mix<K>>(), Process<M, &M::template MixThenSleep<K>>()};
}

// By Kernel, mixing on and then sleeping.
template <class Size>
constexpr std::array<std::array<ProcessHandle, 2>, 3> kMixRoutines{{
    KernelRoutines<Size, Kernel::kScalar>(),
    KernelRoutines<Size, Kernel::kSse>(),
    KernelRoutines<Size, Kernel::kAvx2>(),
}};

template <class Size>
ProcessHandle MatrixMixer<Size>::Routine(bool then_sleep) const {
  return kMixRoutines<Size>[static_cast<size_t>(kernel_)][then_sleep ? 1 : 0];
}

// The mixers' GUI object keeps every default: it draws nothing and reacts to nothing.
class MixerGui : public SEGUI_base {
 public:
  using SEGUI_base::SEGUI_base;
};

}  // namespace vk::matrix
