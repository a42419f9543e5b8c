// Tessel: a band-limited oscillator with sixteen waveforms (table, minBLEP and noise), 1 V/octave or
// 1 V/kHz pitch, pulse width and morph, hard sync from another oscillator's phase ramp, and an "Active"
// input that puts it to sleep. This file holds the pins and the routing; the renderers are units.
#include <algorithm>
#include <array>
#include <cstdint>

#include "dsp/noise/white_noise.h"
#include "dsp/signal/sample_rate_guard.h"
#include "framework/exports.h"
#include "framework/pin_table.h"
#include "framework/routines.h"
#include "framework/se_module_base.h"
#include "framework/settle_countdown.h"
#include "oscillator/blep_oscillator.h"
#include "oscillator/cache_file.h"
#include "oscillator/noise_band_pass.h"
#include "oscillator/phase_increments.h"
#include "oscillator/pitch.h"
#include "oscillator/shared_wavetables.h"
#include "oscillator/table_choice.h"
#include "oscillator/table_oscillator.h"

namespace vk::osc {

class Tessel : public SEModule_base {
  // The pins' variables, before the table that binds them.
  float* pitch_ = nullptr;
  float* width_ = nullptr;
  float* active_in_ = nullptr;
  float* sync_ = nullptr;
  int16_t waveform_ = 0;
  float* output_ = nullptr;
  float* phase_out_ = nullptr;
  int16_t freq_scale_ = 0;
  int16_t cache_ = 1;

 public:
  static constexpr ModuleDescription kDescription{"Tessel_FP", "TESSEL_FP",
                                                  "Bandlimited alias free oscillator\n"
                                                  "- Bandlimited wavetable synthesis\n"
                                                  "- Antialiased hardsync\n"
                                                  "- Pulse Width modulation and waveform morphing\n\n"
                                                  "Part of the Voltkit module pack."};
  static constexpr const ContractProfile& kContract = kContract2080;

  enum Pin : int32_t {
    kPitch,
    kPulseWidth,
    kActive,
    kSync,
    kWaveform,
    kOutput,
    kPhaseOut,
    kFreqScale,
    kCache,
    kPinCount
  };
  using Pins = PinRows<Tessel>;
  static constexpr auto kPins = Pins::Table<kPinCount>(
      Pins::Bind<&Tessel::pitch_>(kPitch, {"Pitch", DIR_IN, DT_FSAMPLE, "5", "10,0.01,10,0.01"}),
      Pins::Bind<&Tessel::width_>(kPulseWidth, {"Pulse Width", DIR_IN, DT_FSAMPLE, "0", "10,-10,10,-10"}),
      Pins::Bind<&Tessel::active_in_>(kActive, {"Active", DIR_IN, DT_FSAMPLE, "0"}),
      Pins::Bind<&Tessel::sync_>(kSync, {"Sync", DIR_IN, DT_FSAMPLE, "0"}),
      Pins::Bind<&Tessel::waveform_>(
          kWaveform, {"Waveform", DIR_IN, DT_ENUM, "0",
                      "Sine,Sawtooth,Ramp,Square(PW),Pulse(PW),Bi-Pulse(PW),Triangle,VintageSaw,ExpSaw,"
                      "Morph Triangle,Parabola,Saw-Square,BPF Noise,White Noise,Saw minBLEP,Sqr minBlep"}),
      Pins::Bind<&Tessel::output_>(kOutput, {"Output", DIR_OUT, DT_FSAMPLE}),
      Pins::Bind<&Tessel::phase_out_>(kPhaseOut, {"PhaseOut", DIR_OUT, DT_FSAMPLE}),
      Pins::Bind<&Tessel::freq_scale_>(
          kFreqScale, {"Freq Scale", DIR_PARAMETER, DT_ENUM, "0", "1 Volt/Octave,1 Volt/KHz"}),
      Pins::Bind<&Tessel::cache_>(kCache,
                                  {"Cache wavetable to disk", DIR_PARAMETER, DT_ENUM, "1", "Yes,No"}));
  static constexpr int16_t kWaveforms = 16;
  static constexpr int16_t kKiloHz = 1;    // "Freq Scale"
  static constexpr int16_t kCacheYes = 0;  // "Cache wavetable to disk"

  Tessel(HostCallback callback, int32_t host_handle) : SEModule_base(callback, host_handle, kContract) {}

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return kPins.Describe(*this, index, properties);
  }

  void Open() override {
    SEModule_base::Open();
    SetProcessRoutine(Process<Tessel, &Tessel::Silence>());  // until "Active" says what to do
    AnnounceOutputs(ST_RUN);
    sample_rate_ = dsp::SafeSampleRate(SampleRate());
    tables_ = AcquireWavetables({CacheFilePath(), cache_ == kCacheYes});
    if (tables_ != nullptr) {
      increments_.Build(tables_->pitch_hz.data(), sample_rate_);
      table_choice_.Build(*tables_, sample_rate_);
      khz_pitch_limit_ = KiloHertzPitchLimit(KiloHertzIncrementScale(sample_rate_));
      table_.Init(*tables_);
      blep_.Init(tables_->min_blep.data());
    }
    noise_.Init();
    band_pass_.Init();
    sync_connected_ = false;
    active_ = false;
  }

  // A host may write "Cache wavetable to disk" only after opcode 0, when the tables are already made:
  // a "Yes" that came late still stores them, here, away from the audio thread.
  void Close() override {
    if (tables_ != nullptr && cache_ == kCacheYes) AcquireWavetables({CacheFilePath(), true});
    SEModule_base::Close();
  }

  void OnPlugStateChange(SEPin* pin) override {
    switch (pin->Index()) {
      case kWaveform:
        needs_selection_ = true;
        break;
      case kSync:
        sync_connected_ = pin->Status() == ST_RUN;
        needs_selection_ = true;
        break;
      case kActive:
        if (pin->ValueAtClock() == 0.0f && pin->Status() < ST_RUN) {
          // Inactive from now on, so an "Active" that returns before the sleep selects a renderer again.
          active_ = false;
          settle_.Arm(BlockSize());
          SetProcessRoutine(Process<Tessel, &Tessel::ProcessSleep>());
        } else {
          if (!active_) {
            needs_selection_ = true;
            AnnounceOutputs(ST_RUN);
          }
          active_ = true;
        }
        break;
      default:
        break;
    }
    if (needs_selection_ && active_) {
      ChooseProcessFunction();
      needs_selection_ = false;
    }
  }

  // Process routines, one per waveform and sync case.
  template <class Wave, bool kSync>
  void RenderTable(int32_t offset, int32_t frames) {
    if (!HasBuffers()) return;
    table_.Render<Wave, kSync>(Scale(), pitch_ + offset, width_ + offset, sync_ + offset, output_ + offset,
                               phase_out_ + offset, frames);
  }
  void RenderBandNoise(int32_t offset, int32_t frames) {
    if (!HasBuffers()) return;
    band_pass_.Render(Scale(), pitch_ + offset, width_[offset], noise_, output_ + offset, phase_out_ + offset,
                      frames);
  }
  void RenderWhiteNoise(int32_t offset, int32_t frames) {
    if (!HasBuffers()) return;
    noise_.Render(output_ + offset, frames);
    std::fill_n(phase_out_ + offset, frames, 0.0f);
  }
  void RenderBlepSaw(int32_t offset, int32_t frames) {
    if (!HasBuffers()) return;
    blep_.RenderSaw(Scale(), pitch_ + offset, sync_ + offset, output_ + offset, phase_out_ + offset, frames);
  }
  void RenderBlepSquare(int32_t offset, int32_t frames) {
    if (!HasBuffers()) return;
    blep_.RenderSquare(Scale(), pitch_ + offset, width_ + offset, sync_ + offset, output_ + offset,
                       phase_out_ + offset, frames);
  }

  // Until "Active" says what to do, and while asleep.
  void Silence(int32_t offset, int32_t frames) {
    if (output_ != nullptr) std::fill_n(output_ + offset, frames, 0.0f);
    if (phase_out_ != nullptr) std::fill_n(phase_out_ + offset, frames, 0.0f);
  }

  // One whole block of silence reaches the outputs, then the sleep request and the static status.
  void ProcessSleep(int32_t offset, int32_t frames) {
    Silence(offset, frames);
    if (settle_.Count(frames)) {
      Sleep();
      if (outputs_running_) AnnounceOutputs(ST_STATIC);
    }
  }

 private:
  void ChooseProcessFunction();

  void AnnounceOutputs(int32_t status) {
    outputs_running_ = status == ST_RUN;
    for (const int32_t pin : {kOutput, kPhaseOut}) {
      if (pin < PinCount()) GetPin(pin).TransmitStatus(SampleClock(), status);
    }
  }

  // A host that made fewer pins than described leaves their buffers null.
  bool HasBuffers() const {
    return pitch_ != nullptr && width_ != nullptr && sync_ != nullptr && output_ != nullptr &&
           phase_out_ != nullptr;
  }

  PitchScale Scale() const {
    return {tables_->pitch_hz.data(),
            increments_.Data(),
            table_choice_.Octave(),
            table_choice_.KiloHertz(),
            KiloHertzIncrementScale(sample_rate_),
            sample_rate_,
            1.0f / sample_rate_,
            freq_scale_ == kKiloHz,
            khz_pitch_limit_,
            table_choice_.KiloHertzFoldPitch()};
  }

  // The cache file beside this library (host request 23). The host fills a 300-character wide buffer; on
  // 64-bit builds it ignores the name's address, which does not fit in the 32-bit index.
  platform::NativePath CacheFilePath() {
    static constexpr char16_t kLibraryName[] = u"TESSEL.sem";
    const auto name = sizeof(void*) == 4 ? static_cast<int32_t>(reinterpret_cast<intptr_t>(kLibraryName)) : 0;
    std::array<char16_t, 300> path{};
    CallHost(HOST_MODULE_FILE_PATH, name, static_cast<int32_t>(path.size()), path.data());
    path.back() = u'\0';
    return CachePathFor(path.data());
  }

  // The renderers and what they share; the pins' variables are at the top of the class.
  const WavetableSet* tables_ = nullptr;
  PhaseIncrements increments_;
  TableChoice table_choice_;
  TableOscillator table_;
  BlepOscillator blep_;
  dsp::WhiteNoise noise_;
  NoiseBandPass band_pass_;
  float sample_rate_ = 44100.0f;
  float khz_pitch_limit_ = kPitchLimit;
  bool sync_connected_ = false;
  bool active_ = false;
  bool needs_selection_ = false;
  bool outputs_running_ = false;
  SettleCountdown settle_;  // one block of silence after "Active" turns off, then the sleep
};

template <class Wave>
constexpr std::array<ProcessHandle, 2> TableRoutines() {
  return {Process<Tessel, &Tessel::RenderTable<Wave, false>>(),
          Process<Tessel, &Tessel::RenderTable<Wave, true>>()};
}

// By "Waveform", without and with a streaming "Sync"; the noise and minBLEP routines serve both cases.
constexpr std::array<std::array<ProcessHandle, 2>, Tessel::kWaveforms> kRoutines{{
    TableRoutines<Sine>(),
    TableRoutines<Sawtooth>(),
    TableRoutines<Ramp>(),
    TableRoutines<SquarePw>(),
    TableRoutines<PulsePw>(),
    TableRoutines<BiPulsePw>(),
    TableRoutines<Triangle>(),
    TableRoutines<VintageSaw>(),
    TableRoutines<ExpSaw>(),
    TableRoutines<MorphTriangle>(),
    TableRoutines<Parabola>(),
    TableRoutines<SawSquare>(),
    {Process<Tessel, &Tessel::RenderBandNoise>(), Process<Tessel, &Tessel::RenderBandNoise>()},
    {Process<Tessel, &Tessel::RenderWhiteNoise>(), Process<Tessel, &Tessel::RenderWhiteNoise>()},
    {Process<Tessel, &Tessel::RenderBlepSaw>(), Process<Tessel, &Tessel::RenderBlepSaw>()},
    {Process<Tessel, &Tessel::RenderBlepSquare>(), Process<Tessel, &Tessel::RenderBlepSquare>()},
}};

// Every selection restarts the cycle at phase 0 and recomputes the pitch at the next sample. A waveform
// outside the list leaves the current routine in place.
void Tessel::ChooseProcessFunction() {
  table_.Restart();
  blep_.Restart();
  band_pass_.Restart();
  if (tables_ == nullptr || waveform_ < 0 || waveform_ >= kWaveforms) return;
  SetProcessRoutine(kRoutines[static_cast<size_t>(waveform_)][sync_connected_ ? 1 : 0]);
}

}  // namespace vk::osc

VK_EXPORT_MODULE(vk::osc::Tessel)
