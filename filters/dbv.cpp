// YOX DBV: one band of a channel vocoder as a module. The modulator's resonator and envelope follower
// set the gain of the carrier through an identical resonator (band_cell.h); "Level" scales the result.
#include <algorithm>
#include <array>
#include <cstdint>

#include "dsp/denormals.h"
#include "effects/signal_limits.h"
#include "filters/band_cell.h"
#include "filters/cell_shell.h"
#include "framework/exports.h"
#include "framework/pin_table.h"

namespace vk::filters {

class Dbv : public CellShell<Dbv> {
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
    kCarrier = 0,
    kModulator = 1,
    kFreeze = 2,
    kFreqOffset = 3,
    kFrequency = 4,
    kAttack = 5,
    kDecay = 6,
    kLevel = 7,
    kOut = 8
  };
  static constexpr std::array<PinSpec, 9> kPins{{
      {"Carrier", DIR_IN, DT_FSAMPLE, "0"},                // per sample
      {"Modulator", DIR_IN, DT_FSAMPLE, "0"},              // per sample, weighted 100
      {"Freeze", DIR_IN, DT_ENUM, "0", "Off=0,On=1"},      // per sample: holds the modulator input
      {"Freq offset", DIR_IN, DT_ENUM, "1", "range 1,8"},  // per call: + 0.0137 of half the rate each
      {"Frequency", DIR_IN, DT_FSAMPLE, "2.5"},            // per call: 10 V is 0.1 of half the rate
      {"Attack", DIR_IN, DT_FSAMPLE, "3"},                 // per call: 25 ms per volt, at least 0.5 ms
      {"Decay", DIR_IN, DT_FSAMPLE, "10"},                 // per call: as "Attack"
      {"Level", DIR_IN, DT_FSAMPLE, "8"},                  // per sample: linear gain, 10 V is 1
      {"Output", DIR_OUT, DT_FSAMPLE},
  }};
  static constexpr float kOffsetStep = 0.0137f;

  Dbv(HostCallback callback, int32_t host_handle) : CellShell(callback, host_handle, kContract) {}

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return DescribePin(
        kPins, index, properties,
        {&carrier_, &modulator_, &freeze_, &freq_offset_, &frequency_, &attack_, &decay_, &level_, &out_});
  }

  void Open() override {
    sample_rate_ = SafeSampleRate();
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
    if (carrier_ == nullptr || modulator_ == nullptr || frequency_ == nullptr || attack_ == nullptr ||
        decay_ == nullptr || level_ == nullptr || out_ == nullptr)
      return;  // a pin the host did not make has no buffer
    ReadControls(offset);
    const float* carrier = carrier_ + offset;
    const float* modulator = modulator_ + offset;
    const float* level = level_ + offset;
    float* out = out_ + offset;
    {
      dsp::FlushToZeroScope flush_to_zero;
      BandCell cell = cell_;
      float held = held_;
      const bool frozen = freeze_ != 0;
      while (frames--) {
        const float cs = fx::SafeSignal(*carrier++);
        const float m = kModulatorGain * fx::SafeSignal(*modulator++);
        if (!frozen) held = m;
        *out++ = static_cast<float>(cell.Step(cs, held) * fx::SafeControl(*level++));
      }
      cell_ = cell;
      held_ = held;
    }
    AfterBlock();
  }

 private:
  // The controls read once per call, from their samples at the call's offset; coefficients are computed
  // again only when a value differs from the one they were made for.
  void ReadControls(int32_t offset) {
    ReadTimes(cell_, attack_[offset], decay_[offset]);
    const float phi0 = 0.1f * fx::SafeControl(frequency_[offset]);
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

  float* carrier_ = nullptr;
  float* modulator_ = nullptr;
  int16_t freeze_ = 0;
  int16_t freq_offset_ = 1;
  float* frequency_ = nullptr;
  float* attack_ = nullptr;
  float* decay_ = nullptr;
  float* level_ = nullptr;
  float* out_ = nullptr;

  BandCell cell_;
  float last_phi0_ = -0.1f;  // what the coefficients were made for; -0.1 before the first call
  int16_t last_freq_offset_ = 0;
  float offset_term_ = 0.0f;
};

}  // namespace vk::filters

VK_EXPORT_MODULE(vk::filters::Dbv)
