// YOX DBV: one band of a channel vocoder as a module. The modulator's resonator and envelope follower
// set the gain of the carrier through an identical resonator (band_cell.h); "Level" scales the result.
#include <algorithm>
#include <cstdint>

#include "dsp/signal/denormals.h"
#include "dsp/signal/sample_rate_guard.h"
#include "dsp/signal/signal_limits.h"
#include "filters/band_cell.h"
#include "filters/cell_shell.h"
#include "framework/exports.h"
#include "framework/pin_table.h"

namespace vk::filters {

class Dbv : public CellShell<Dbv> {
  // The pins' variables, before the table that binds them.
  float* carrier_ = nullptr;
  float* modulator_ = nullptr;
  int16_t freeze_ = 0;
  int16_t freq_offset_ = 1;
  float* frequency_ = nullptr;
  float* attack_ = nullptr;
  float* decay_ = nullptr;
  float* level_ = nullptr;
  float* output_ = nullptr;

 public:
  static constexpr ModuleDescription kDescription{
      "YOX DBV", "YOX DBV",
      "YOX DBV v0.1\nVoltkit modules\nhttps://voltkit.invalid\n2026\n\nDBV BandPass Filter network\n\n\n"
      "Carrier - Signal to be Vocoded\n"
      "Modulator - Source signal supplying frequency components\n"
      "Freeze - Holds the current frequency component\n"
      "Frequency - Filter(s) center frequency\n"
      "Attack - Envelope Follower Attack time\n"
      "Decay - Envelope Follower Decay time\n"
      "Level - VCA Level (Linear)"};
  static constexpr const ContractProfile& kContract = kContract2120;

  enum Pin : int32_t {
    kCarrier,
    kModulator,
    kFreeze,
    kFreqOffset,
    kFrequency,
    kAttack,
    kDecay,
    kLevel,
    kOut,
    kPinCount
  };
  using Pins = PinRows<Dbv>;
  static constexpr auto kPins = Pins::Table<kPinCount>(
      // per sample
      Pins::Bind<&Dbv::carrier_>(kCarrier, {"Carrier", DIR_IN, DT_FSAMPLE, "0"}),
      // per sample, weighted 100
      Pins::Bind<&Dbv::modulator_>(kModulator, {"Modulator", DIR_IN, DT_FSAMPLE, "0"}),
      // per sample: holds the modulator input
      Pins::Bind<&Dbv::freeze_>(kFreeze, {"Freeze", DIR_IN, DT_ENUM, "0", "Off=0,On=1"}),
      // per call: 0.0137 of half the sample rate each above "Frequency"
      Pins::Bind<&Dbv::freq_offset_>(kFreqOffset, {"Freq offset", DIR_IN, DT_ENUM, "1", "range 1,8"}),
      // per call: 10 V is 0.1 of half the sample rate
      Pins::Bind<&Dbv::frequency_>(kFrequency, {"Frequency", DIR_IN, DT_FSAMPLE, "2.5"}),
      // per call: 25 ms per volt, at least 0.5 ms
      Pins::Bind<&Dbv::attack_>(kAttack, {"Attack", DIR_IN, DT_FSAMPLE, "3"}),
      // per call: as "Attack"
      Pins::Bind<&Dbv::decay_>(kDecay, {"Decay", DIR_IN, DT_FSAMPLE, "10"}),
      // per sample: linear gain, 10 V is 1
      Pins::Bind<&Dbv::level_>(kLevel, {"Level", DIR_IN, DT_FSAMPLE, "8"}),
      Pins::Bind<&Dbv::output_>(kOut, {"Output", DIR_OUT, DT_FSAMPLE}));
  static constexpr float kOffsetStep = 0.0137f;

  Dbv(HostCallback callback, int32_t host_handle) : CellShell(callback, host_handle, kContract) {}

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return kPins.Describe(*this, index, properties);
  }

  void Open() override {
    sample_rate_ = dsp::SafeSampleRate(SampleRate());
    cell_.Reset();
    SEModule_base::Open();
    InstallMain();
  }

  // Any pin: the output's status from the carrier's and modulator's (the larger), changed when either
  // holds still at 0.
  void OnPlugStateChange(SEPin*) override {
    ApplyCellRule(std::max(StatusOf(kCarrier), StatusOf(kModulator)), freeze_ != 0,
                  {kCarrier, kModulator, kFrequency, kAttack, kDecay, kLevel});
  }

  bool SettleCarrier() { return cell_.SettleCarrier(kSilenceFloor); }
  bool SettleModulator() { return cell_.SettleModulator(kSilenceFloor); }

  void Main(int32_t offset, int32_t frames) {
    const int32_t written = frames;  // frames counts down below
    if (carrier_ == nullptr || modulator_ == nullptr || frequency_ == nullptr || attack_ == nullptr ||
        decay_ == nullptr || level_ == nullptr || output_ == nullptr)
      return;  // a pin the host did not make has no buffer
    ReadControls(offset);
    const float* carrier = carrier_ + offset;
    const float* modulator = modulator_ + offset;
    const float* level = level_ + offset;
    float* out = output_ + offset;
    {
      dsp::FlushToZeroScope flush_to_zero;
      BandCell cell = cell_;
      float held = held_;
      const bool frozen = freeze_ != 0;
      while (frames--) {
        const float cs = dsp::SafeSignal(*carrier++);
        const float m = kModulatorGain * dsp::SafeSignal(*modulator++);
        if (!frozen) held = m;
        *out++ = static_cast<float>(cell.Step(cs, held) * dsp::SafeControl(*level++));
      }
      cell_ = cell;
      held_ = held;
    }
    AfterBlock(output_ + offset, written);
  }

 private:
  // The controls read once per call, from their samples at the call's offset; coefficients are computed
  // again only when a value differs from the one they were made for.
  void ReadControls(int32_t offset) {
    ReadTimes(cell_, attack_[offset], decay_[offset]);
    const float phi0 = 0.1f * dsp::SafeControl(frequency_[offset]);
    if (freq_offset_ != last_freq_offset_) {
      last_freq_offset_ = freq_offset_;
      offset_term_ = static_cast<float>(freq_offset_) * kOffsetStep;
      last_phi0_ = -0.1f;
    }
    if (phi0 != last_phi0_) {
      cell_.SetFrequency(phi0 + offset_term_);
      last_phi0_ = phi0;
    }
  }

  BandCell cell_;
  float last_phi0_ = -0.1f;  // what the coefficients were made for; -0.1 before the first call
  int16_t last_freq_offset_ = 0;
  float offset_term_ = 0.0f;
};

}  // namespace vk::filters

VK_EXPORT_MODULE(vk::filters::Dbv)
