// YOX Vocoder: a channel vocoder of 3 to 127 band cells (band_cell.h) at equal steps of normalised
// frequency above a common base, summed and scaled by 15 / bands. The bank runs in vector lanes
// (band_bank.h).
#include <algorithm>
#include <array>
#include <cstdint>

#include "dsp/signal/denormals.h"
#include "dsp/signal/sample_rate_guard.h"
#include "dsp/signal/signal_limits.h"
#include "filters/band_bank.h"
#include "filters/band_cell.h"
#include "filters/cell_shell.h"
#include "framework/exports.h"
#include "framework/pin_table.h"

namespace vk::filters {

class Vocoder : public CellShell<Vocoder> {
  // The pins' variables, before the table that binds them.
  float* carrier_ = nullptr;
  float* modulator_ = nullptr;
  int16_t bands_ = 7;
  int16_t freeze_ = 0;
  float* frequency_ = nullptr;
  float* separation_ = nullptr;
  float* attack_ = nullptr;
  float* decay_ = nullptr;
  float* peak_rms_ = nullptr;
  float* output_ = nullptr;

 public:
  static constexpr ModuleDescription kDescription{
      "YOX Vocoder", "YOX Vocoder",
      "YOX Vocoder v1.0\nVoltkit modules\nhttps://voltkit.invalid\n2026\n\n4-128 Band Vocoder\n\n\n"
      "Carrier - Signal to be Vocoded\n"
      "Modulator - Source signal supplying frequency components\n"
      "Bands - Number of frequency bands 1-128\n"
      "Freeze - Holds all current frequency components\n"
      "Frequency - Center frequency for all bands\n"
      "Separation - (Reserved for future use)\n"
      "Attack - Envelope Follower Attack time\n"
      "Decay - Envelope Follower Decay time\n"
      "Peak RMS - Modulator Gain in Peak RMS"};
  static constexpr const ContractProfile& kContract = kContract2120;

  enum Pin : int32_t {
    kCarrier,
    kModulator,
    kBands,
    kFreeze,
    kFrequency,
    kSeparation,
    kAttack,
    kDecay,
    kPeakRms,
    kOut,
    kPinCount
  };
  using Pins = PinRows<Vocoder>;
  static constexpr auto kPins = Pins::Table<kPinCount>(
      // per sample
      Pins::Bind<&Vocoder::carrier_>(kCarrier, {"Carrier", DIR_IN, DT_FSAMPLE, "0"}),
      // per sample, weighted 100 x "Peak RMS"
      Pins::Bind<&Vocoder::modulator_>(kModulator, {"Modulator", DIR_IN, DT_FSAMPLE, "0"}),
      // per call: the entry "N" runs N - 1 bands
      Pins::Bind<&Vocoder::bands_>(
          kBands, {"Bands", DIR_IN, DT_ENUM, "7", "4=3,6=5,8=7,12=11,16=15,24=23,32=31,64=63,128=127"}),
      // per sample: holds the modulator input
      Pins::Bind<&Vocoder::freeze_>(kFreeze, {"Freeze", DIR_IN, DT_ENUM, "0", "Off=0,On=1"}),
      // per call: the lowest band, 10 V is 0.1 of half the sample rate
      Pins::Bind<&Vocoder::frequency_>(kFrequency, {"Frequency", DIR_IN, DT_FSAMPLE, "2.5"}),
      // never read
      Pins::Bind<&Vocoder::separation_>(kSeparation, {"Separation", DIR_IN, DT_FSAMPLE, "0"}),
      // per call: 25 ms per volt, at least 0.5 ms
      Pins::Bind<&Vocoder::attack_>(kAttack, {"Attack", DIR_IN, DT_FSAMPLE, "2"}),
      // per call: as "Attack"
      Pins::Bind<&Vocoder::decay_>(kDecay, {"Decay", DIR_IN, DT_FSAMPLE, "7"}),
      // per sample: linear modulator gain, 10 V is 1
      Pins::Bind<&Vocoder::peak_rms_>(kPeakRms, {"Peak RMS", DIR_IN, DT_FSAMPLE, "8"}),
      Pins::Bind<&Vocoder::output_>(kOut, {"Output", DIR_OUT, DT_FSAMPLE}));

  // The band counts "Bands" offers and their spacing in normalised frequency.
  struct Spacing {
    int16_t bands;
    float delta;
  };
  static constexpr std::array<Spacing, 9> kSpacings{{{3, 0.062f},
                                                     {5, 0.041f},
                                                     {7, 0.031f},
                                                     {11, 0.02f},
                                                     {15, 0.015f},
                                                     {23, 0.01f},
                                                     {31, 0.007f},
                                                     {63, 0.003f},
                                                     {127, 0.0019f}}};
  static constexpr int32_t kChunk = kMaxRun;  // samples prepared per run of the bank

  Vocoder(HostCallback callback, int32_t host_handle) : CellShell(callback, host_handle, kContract) {}

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return kPins.Describe(*this, index, properties);
  }

  void Open() override {
    sample_rate_ = dsp::SafeSampleRate(SampleRate());
    kernel_ = FastestBankKernel();
    bank_.Reset();
    SEModule_base::Open();
    InstallMain();
  }

  // Any pin: the output takes the carrier's status (the modulator's does not raise it), changed when the
  // carrier or the modulator holds still at 0.
  void OnPlugStateChange(SEPin*) override {
    ApplyCellRule(StatusOf(kCarrier), freeze_ != 0,
                  {kCarrier, kModulator, kFrequency, kAttack, kDecay, kPeakRms});
  }

  bool SettleCarrier() { return bank_.SettleCarrier(BandCount(), kSilenceFloor); }
  bool SettleModulator() { return bank_.SettleModulator(BandCount(), kSilenceFloor); }

  void Main(int32_t offset, int32_t frames) {
    const int32_t written = frames;  // frames counts down below
    if (carrier_ == nullptr || modulator_ == nullptr || frequency_ == nullptr || attack_ == nullptr ||
        decay_ == nullptr || peak_rms_ == nullptr || output_ == nullptr)
      return;  // a pin the host did not make has no buffer
    const int32_t bands = BandCount();
    ReadControls(offset, bands);
    const float scale = 15.0f / static_cast<float>(bands);
    const float* carrier = carrier_ + offset;
    const float* modulator = modulator_ + offset;
    const float* peak_rms = peak_rms_ + offset;
    float* out = output_ + offset;
    const bool frozen = freeze_ != 0;
    dsp::FlushToZeroScope flush_to_zero;
    float held = held_;
    while (frames > 0) {
      const int32_t n = std::min(frames, kChunk);
      for (int32_t i = 0; i < n; ++i) {
        cs_[static_cast<size_t>(i)] = dsp::SafeSignal(carrier[i]);
        if (!frozen) held = dsp::SafeControl(peak_rms[i]) * kModulatorGain * dsp::SafeSignal(modulator[i]);
        m_[static_cast<size_t>(i)] = held;
      }
      bank_.Run(kernel_, bands, cs_.data(), m_.data(), out, n, scale);
      carrier += n;
      modulator += n;
      peak_rms += n;
      out += n;
      frames -= n;
    }
    held_ = held;
    AfterBlock(output_ + offset, written);
  }

 private:
  // A "Bands" value outside the list is taken within 1 to 127 bands, and runs with the spacing last in
  // force: 0 and below give one band, above 127 the 127 the slots hold.
  int32_t BandCount() const { return std::clamp<int32_t>(bands_, 1, BandBank::kMaxBands); }

  void ReadControls(int32_t offset, int32_t bands) {
    const float phi0 = 0.1f * dsp::SafeControl(frequency_[offset]);
    for (const Spacing& s : kSpacings)
      if (s.bands == bands_) spacing_ = s.delta;
    if (phi0 != tuned_phi0_ || spacing_ != tuned_spacing_ || bands != tuned_bands_) {
      bank_.Tune(phi0, spacing_, bands);
      tuned_phi0_ = phi0;
      tuned_spacing_ = spacing_;
      tuned_bands_ = bands;
    }
    ReadTimes(bank_, attack_[offset], decay_[offset]);
  }

  BandBank bank_;
  BankKernel kernel_ = &RunBankSse2;
  std::array<float, kChunk> cs_{};  // the sanitised carrier of the samples being run
  std::array<float, kChunk> m_{};   // every band's modulator input for them
  float spacing_ = 0.031f;          // of the default "8" until a listed count sets another
  float tuned_phi0_ = -0.1f;        // what the bank's coefficients were made for; -0.1 before the first call
  float tuned_spacing_ = 0.0f;
  int32_t tuned_bands_ = 0;
};

}  // namespace vk::filters

VK_EXPORT_MODULE(vk::filters::Vocoder)
