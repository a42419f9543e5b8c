// WNX MIDI2GuiFloat: MIDI messages in, five float values on the GUI side. The DSP object filters the
// messages and hands each accepted one to its GUI object through "DSP 2 GUI - Out", which the host
// carries to "DSP 2 GUI - In"; the GUI object splits it into the five float outputs.
#include <cstdint>

#include "converters/midi_fields.h"
#include "framework/exports.h"
#include "framework/pin_table.h"
#include "framework/routines.h"
#include "framework/se_gui_base.h"
#include "framework/se_module_base.h"

namespace vk::converters {

// Pins by description index (both sides).
enum MidiPin : int32_t {
  kDspToGuiOut,  // the accepted message, DSP side
  kDspToGuiIn,   // the same value, GUI side
  kStripOut,
  kChannelFilter,
  kMidiIn,
  kFloatCombined,  // 5 .. 9: the values the GUI object writes
  kStatus,
  kChannel,
  kData1,
  kData2,
  kMidiPinCount
};

// PF_HOST_LINK with PF_OWN_LINK marks the pair the host links from the DSP side to the GUI side.
constexpr int32_t kLinkFlags = PF_HOST_MARK | PF_HOST_LINK | PF_OWN_LINK;
constexpr int32_t kFilterFlags = PF_HOST_MARK | PF_GUI_AND_DSP | PF_GUI;
constexpr int32_t kShownFlags = PF_HOST_MARK | PF_GUI;

class Midi2GuiFloat : public SEModule_base {
  // The pins' variables, before the table that binds them.
  int32_t message_ = 0;
  int16_t strip_mode_ = kStripTiming;
  int16_t channel_filter_ = 0;

 public:
  static constexpr ModuleDescription kDescription{
      "WNX MIDI2GuiFloat", "WNX MIDI2GuiFloat",
      "WNX MIDI To GuiFloat - v1.0.3\n\n"
      "Converts MIDI to float values, with an option to strip either realtime or all system messages, and "
      "to monitor one or all MIDI channels.\n\n"
      "'Int Combined' outputs a float value with all 3 bytes of the MIDI message combined, in the form "
      "0x00d2d1sc, where d2 = data byte 2, d1 = data byte 1, s = status, and c = channel.\n\n"
      "'Channel' out outputs either the channel number (1..16), or 0 for all channels.\n\n"
      "Parameter changes reflect in the output immediately."};
  static constexpr const ContractProfile& kContract = kContract2230;

  // The DSP object's own pin numbers.
  enum DspPin : int32_t { kDspMessage, kDspStrip, kDspChannel, kDspMidi };

  using Pins = PinRows<Midi2GuiFloat>;
  static constexpr auto kPins = Pins::Table<kMidiPinCount>(
      Pins::Bind<&Midi2GuiFloat::message_>(
          kDspToGuiOut, {"DSP 2 GUI - Out", DIR_OUT, DT_INT, nullptr, nullptr, kLinkFlags}),
      Pins::Unbound(kDspToGuiIn, {"DSP 2 GUI - In", DIR_IN, DT_INT, nullptr, nullptr, kLinkFlags | PF_GUI}),
      Pins::Bind<&Midi2GuiFloat::strip_mode_>(
          kStripOut, {"Strip Out ", DIR_IN, DT_ENUM, "1", "None=0,Timing,System", kFilterFlags}),
      Pins::Bind<&Midi2GuiFloat::channel_filter_>(
          kChannelFilter,
          {"Channel", DIR_IN, DT_ENUM, "0", "All=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", kFilterFlags}),
      Pins::Unbound(kMidiIn, {"MIDI", DIR_IN, DT_MIDI, nullptr, nullptr, PF_HOST_MARK}),
      Pins::Unbound(kFloatCombined, {"Float Combined", DIR_OUT, DT_FLOAT, nullptr, nullptr, kShownFlags}),
      Pins::Unbound(kStatus, {"Status", DIR_OUT, DT_FLOAT, nullptr, nullptr, kShownFlags}),
      Pins::Unbound(kChannel, {"Channel", DIR_OUT, DT_FLOAT, nullptr, nullptr, kShownFlags}),
      Pins::Unbound(kData1, {"Data 1", DIR_OUT, DT_FLOAT, nullptr, nullptr, kShownFlags}),
      Pins::Unbound(kData2, {"Data 2", DIR_OUT, DT_FLOAT, nullptr, nullptr, kShownFlags}));

  Midi2GuiFloat(HostCallback callback, int32_t host_handle)
      : SEModule_base(callback, host_handle, kContract) {}

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return kPins.Describe(*this, index, properties);
  }

  // No audio: every process call only asks to sleep.
  void Open() override {
    SetProcessRoutine(Process<Midi2GuiFloat, &Midi2GuiFloat::SleepAtOnce>());
    SEModule_base::Open();
  }

  void OnMidiData(int32_t, int32_t message, int16_t) override {
    if (Accepts(message, strip_mode_, channel_filter_)) Announce(message);
  }

  // A new filter clears the shown values: the message 0 reaches the GUI object as all zeros.
  void OnPlugStateChange(SEPin* pin) override {
    if (pin->Index() == kDspStrip || pin->Index() == kDspChannel) Announce(0);
  }

  void SleepAtOnce(int32_t, int32_t) { Sleep(); }

 private:
  void Announce(int32_t message) {
    message_ = message;
    if (kDspMessage < PinCount()) GetPin(kDspMessage).TransmitStatus(SampleClock(), ST_CHANGED);
  }
};

class Midi2GuiFloatGui : public SEGUI_base {
 public:
  Midi2GuiFloatGui(HostCallback callback, int32_t host_handle) : SEGUI_base(callback, host_handle) {}

  void OpenGui(bool) override {
    shown_ = {};
    Show();
  }

  void OnGuiPinChange(const SEGuiPin& pin) override {
    if (pin.index != kDspToGuiIn) return;
    shown_ = Decode(GetPin(kDspToGuiIn).getValueInt());
    Show();
  }

 private:
  void Show() {
    GetPin(kFloatCombined).setValueFloat(shown_.combined);
    GetPin(kStatus).setValueFloat(shown_.status);
    GetPin(kChannel).setValueFloat(shown_.channel);
    GetPin(kData1).setValueFloat(shown_.data1);
    GetPin(kData2).setValueFloat(shown_.data2);
  }

  MidiFields shown_;
};

}  // namespace vk::converters

VK_EXPORT_MODULE_WITH_GUI(vk::converters::Midi2GuiFloat, vk::converters::Midi2GuiFloatGui)
