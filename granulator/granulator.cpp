// TQ_Granulator: a single-stream quasi-synchronous granulator. The input is recorded continuously and
// released as one grain at a time, pitch-shifted and shaped by an envelope; pins and routing only, the
// processing is GrainEngine's.
#include <algorithm>
#include <array>
#include <cstdint>

#include "dsp/signal/denormals.h"
#include "framework/exports.h"
#include "framework/pin_table.h"
#include "framework/routines.h"
#include "framework/se_module_base.h"
#include "framework/settle_countdown.h"
#include "granulator/about_text.h"
#include "granulator/envelope_tables.h"
#include "granulator/grain_engine.h"
#include "granulator/uniform_random.h"

namespace vk::gran {

// Connects the grain engine to the host: pins are bound to member variables, and a process routine
// is chosen whenever a pin's state changes. Open takes a lease on the envelope tables and sets up
// the engine, after which OnPlugStateChange switches between Fixed, Variable and Settle. Fixed and
// Variable both go through Render, which offsets the pin buffers to the call's first sample and
// hands them to the engine. Settle writes silence until its countdown ends and then asks for
// sleep, so grains are rendered only while an input streams and the module is on.
class Granulator : public SEModule_base {
  // The pins' variables, before the table that binds them.
  float* input_ = nullptr;
  float* pitch_ = nullptr;
  float* size_ = nullptr;
  float* rate_ = nullptr;
  float* pitch_var_ = nullptr;
  float* size_var_ = nullptr;
  float* rate_var_ = nullptr;
  float* phase_ = nullptr;
  int16_t off_on_ = 1;
  int16_t envelope_type_ = kEnvelopeSine;
  int16_t gliss_ = 1;
  float* latency_ = nullptr;
  float* output_ = nullptr;
  float max_buffer_ms_ = 500.0f;
  int16_t grain_pitch_ = 0;

 public:
  static constexpr ModuleDescription kDescription{"TQ_Granulator", "TQGranulator 1.1+", kAboutText};
  static constexpr const ContractProfile& kContract = kContract2230;

  // The order matters: OnPlugStateChange scans indices 0 to kLastInput as inputs, so a new input
  // pin has to stay inside that range and outputs and parameters after it.
  enum Pin : int32_t {
    kInput,
    kPitch,
    kGrainSize,
    kGrainRate,
    kPitchVar,
    kSizeVar,
    kRateVar,
    kPhaseShift,
    kOffOn,
    kEnvelopeType,
    kGlissAllowance,
    kLatency,
    kOutput,
    kMaxBuffer,
    kGrainPitch,
    kPinCount,
  };
  using Pins = PinRows<Granulator>;
  // Defaults are in volts while the buffers hold a tenth of that. "Grain Size (ms)" at 20 arrives
  // as 2.0, which at 44100 Hz and 441 samples per unit makes a grain of 882 samples, or 20 ms.
  static constexpr auto kPins = Pins::Table<kPinCount>(
      Pins::Bind<&Granulator::input_>(kInput, {"Input", DIR_IN, DT_FSAMPLE, "0"}),
      Pins::Bind<&Granulator::pitch_>(kPitch, {"Pitch", DIR_IN, DT_FSAMPLE, "5"}),
      Pins::Bind<&Granulator::size_>(kGrainSize,
                                     {"Grain Size (ms)", DIR_IN, DT_FSAMPLE, "20", "200,0,200,0"}),
      Pins::Bind<&Granulator::rate_>(kGrainRate,
                                     {"Grain Rate (ms)", DIR_IN, DT_FSAMPLE, "20", "200,0,200,0"}),
      Pins::Bind<&Granulator::pitch_var_>(kPitchVar, {"Pitch Var", DIR_IN, DT_FSAMPLE, "0"}),
      Pins::Bind<&Granulator::size_var_>(kSizeVar, {"Grain Size Var", DIR_IN, DT_FSAMPLE, "0"}),
      Pins::Bind<&Granulator::rate_var_>(kRateVar, {"Grain Rate Var", DIR_IN, DT_FSAMPLE, "0"}),
      Pins::Bind<&Granulator::phase_>(kPhaseShift, {"Phase Shift", DIR_IN, DT_FSAMPLE, "0"}),
      Pins::Bind<&Granulator::off_on_>(kOffOn, {"Off/On", DIR_IN, DT_ENUM, "1", "off,on"}),
      Pins::Bind<&Granulator::envelope_type_>(
          kEnvelopeType, {"Envelope Type", DIR_IN, DT_ENUM, "1",
                          "None, Sine, Gaussian, quasi-Gaussian, Rectified Sine, Triangle, Trapezoid"}),
      Pins::Bind<&Granulator::gliss_>(
          kGlissAllowance, {"Gliss Allowance", DIR_IN, DT_ENUM, "1", "0=1,1=2,2=4,3=8,4=16,5=32,6=64,7=128"}),
      Pins::Bind<&Granulator::latency_>(kLatency, {"Latency (ms)", DIR_OUT, DT_FSAMPLE}),
      Pins::Bind<&Granulator::output_>(kOutput, {"Output", DIR_OUT, DT_FSAMPLE}),
      Pins::Bind<&Granulator::max_buffer_ms_>(kMaxBuffer,
                                              {"Max Buffer (ms)", DIR_PARAMETER, DT_FLOAT, "500"}),
      Pins::Bind<&Granulator::grain_pitch_>(kGrainPitch,
                                            {"Grain Pitch", DIR_PARAMETER, DT_ENUM, "0", "Fixed,Variable"}));
  static constexpr int32_t kLastInput = kGlissAllowance;

  Granulator(HostCallback callback, int32_t host_handle) : SEModule_base(callback, host_handle, kContract) {}

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return kPins.Describe(*this, index, properties);
  }

  void Open() override {
    SetProcessRoutine(Process<Granulator, &Granulator::Fixed>());
    SEModule_base::Open();
    // A lease already held is kept when Open runs again. The engine gets only a raw pointer to the
    // tables, so the lease has to be held for as long as the engine may play from them.
    if (!envelopes_) envelopes_ = EnvelopeProvider::Acquire();
    engine_.Open(SampleRate(), max_buffer_ms_, envelopes_.get(), UniformRandom::ClockSeed());
  }

  void OnPlugStateChange(SEPin* pin) override {
    if (pin->Index() == kMaxBuffer) engine_.AllocateBuffer(max_buffer_ms_);
    int32_t status = ST_STATIC;
    // The highest status wins, so a single streaming input is enough to give ST_RUN. The
    // PinCount() test keeps the loop within the pins the host really made.
    for (int32_t i = 0; i <= kLastInput && i < PinCount(); ++i) status = std::max(status, GetPin(i).Status());
    Announce(kLatency, status);
    Announce(kOutput, status);
    // Render passes these flags on with each call; they must be refreshed at every state change,
    // because the engine reads a rate or pitch marked as not streaming only at the first sample.
    rate_streams_ = Streams(kGrainRate);
    pitch_streams_ = Streams(kPitch);
    if (status == ST_RUN && off_on_ != 0) {
      if (grain_pitch_ != 0) {
        SetProcessRoutine(Process<Granulator, &Granulator::Variable>());
      } else {
        SetProcessRoutine(Process<Granulator, &Granulator::Fixed>());
      }
    } else {
      // With a block size of 64 this arms 128 samples of silence. A further state change that ends
      // up here starts the count afresh.
      settle_.Arm(2 * BlockSize());
      SetProcessRoutine(Process<Granulator, &Granulator::Settle>());
    }
  }

  void Fixed(int32_t offset, int32_t frames) { Render<GrainPitch::kFixed>(offset, frames); }
  void Variable(int32_t offset, int32_t frames) { Render<GrainPitch::kVariable>(offset, frames); }

  // Silence on "Output" ("Latency (ms)" keeps its last value), then the sleep after two block sizes.
  void Settle(int32_t offset, int32_t frames) {
    if (output_ != nullptr) std::fill_n(output_ + offset, frames, 0.0f);
    if (settle_.Count(frames)) Sleep();
  }

 private:
  template <GrainPitch kMode>
  void Render(int32_t offset, int32_t frames) {
    if (output_ == nullptr) return;  // a pin the host did not make has no buffer
    const bool complete = input_ != nullptr && pitch_ != nullptr && size_ != nullptr && rate_ != nullptr &&
                          pitch_var_ != nullptr && size_var_ != nullptr && rate_var_ != nullptr &&
                          phase_ != nullptr && latency_ != nullptr;
    // Open installs Fixed without looking at "Off/On", so the switch is tested here as well as in
    // OnPlugStateChange.
    if (off_on_ == 0 || !complete) {
      std::fill_n(output_ + offset, frames, 0.0f);
      return;
    }
    // Shifting every pointer by the offset lets the engine count from 0: with offset 32 and 16
    // frames, its samples 0 to 15 are 32 to 47 of the block.
    const GrainInputs in{
        input_ + offset,    pitch_ + offset,    size_ + offset,  rate_ + offset, pitch_var_ + offset,
        size_var_ + offset, rate_var_ + offset, phase_ + offset, envelope_type_, gliss_};
    // A named local, so that it lasts through the engine call below.
    dsp::FlushToZeroScope flush_to_zero;
    engine_.Render<kMode>(in, latency_ + offset, output_ + offset, frames, rate_streams_, pitch_streams_);
  }

  bool Streams(int32_t pin) { return pin < PinCount() && GetPin(pin).Status() == ST_RUN; }

  // A host that reported fewer pins than described has no pin to tell.
  void Announce(int32_t pin, int32_t status) {
    if (pin < PinCount()) GetPin(pin).TransmitStatus(SampleClock(), status);
  }

  // Declared ahead of engine_, so it is destroyed after it and the tables outlive the engine's
  // pointer to them.
  EnvelopeProvider::Lease envelopes_;
  GrainEngine engine_;
  bool rate_streams_ = false;
  bool pitch_streams_ = false;
  SettleCountdown settle_;  // two block sizes of silence, then the sleep request
};

}  // namespace vk::gran

VK_EXPORT_MODULE(vk::gran::Granulator)
