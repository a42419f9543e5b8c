// WNX SiMatrix: one cell of a chainable on/off routing matrix. The GUI object (switch_cell_gui.h) runs
// the buttons and sends the 4-bit switch mask through "GUI 2 DSP"; the DSP object copies "Input" to
// the outputs whose bit is set and announces their status.
#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "framework/exports.h"
#include "framework/pin_table.h"
#include "framework/routines.h"
#include "framework/se_module_base.h"
#include "framework/settle_countdown.h"
#include "switches/switch_cell_gui.h"

namespace vk::switches {

// "GUI 2 DSP" carries PF_GUI and PF_GUI_AND_DSP besides these.
constexpr int32_t kGuiLinkFlags = PF_HOST_MARK | PF_OWN_LINK;
constexpr int32_t kChainFlags = PF_HOST_MARK | PF_HOST_LINK | PF_GUI;  // the multi-on and chainer pins
constexpr int32_t kSwitchFlags = PF_HOST_LINK | PF_GUI;                // the switch buttons

class SiMatrix : public SEModule_base {
  // The pins' variables, before the table that binds them.
  int32_t mask_ = 0;
  float* input_ = nullptr;
  float* outputs_[4] = {};

 public:
  static constexpr ModuleDescription kDescription{
      "WNX SiMatrix", "WNX SiMatrix",
      "WNX SiMatrix - v1.0.0\n\n"
      "This module creates a simple 1x4 matrix switch, but is chainable to make matrixes of any size.\n\n"
      "Input is switched to any of Output 1 to Output 4 by the push buttons Switch 1 to Switch 4. Use "
      "momentary buttons: the switch inputs drive their animation positions (0 off, 1 lit), and the module "
      "does the toggling itself: the first press lights a switch, a second press turns it off.\n\n"
      "Cells in one row share an input: connect SideChainer out to SideChainer in of the next cell, and "
      "only one switch of the whole row is on at a time. Cells in one column share the four outputs: "
      "connect DownChainer to UpChainer of the cell below, and each output is fed by one cell at a time.\n\n"
      "Multi-On Row (a button) lets several switches of the row be on together; Multi-On Col lets several "
      "cells of a column feed one output. M-OnRow Chain and M-OnCol Chain pass these settings on to the "
      "next cell's Multi-On inputs.\n\n"
      "GUI 2 DSP carries the switch mask from the panel to the audio side: bit 0 for Output 1 up to bit 3 "
      "for Output 4."};
  static constexpr const ContractProfile& kContract = kContract2230;

  // The DSP object's own pin numbers: GUI-only pins are left out.
  enum DspPin : int32_t { kDspMask, kDspInput, kDspOutput1 };

  using Pins = PinRows<SiMatrix>;
  static constexpr auto kPins = Pins::Table<kCellPinCount>(
      Pins::Bind<&SiMatrix::mask_>(
          kGui2Dsp, {"GUI 2 DSP", DIR_IN, DT_INT, nullptr, nullptr, kGuiLinkFlags | PF_GUI | PF_GUI_AND_DSP}),
      Pins::Unbound(kMultiRow, {"Multi-On Row", DIR_IN, DT_FLOAT, nullptr, nullptr, kChainFlags}),
      Pins::Unbound(kMultiRowChain, {"M-OnRow Chain", DIR_OUT, DT_FLOAT, nullptr, nullptr, kChainFlags}),
      Pins::Unbound(kMultiCol, {"Multi-On Col", DIR_IN, DT_FLOAT, nullptr, nullptr, kChainFlags}),
      Pins::Unbound(kMultiColChain, {"M-OnCol Chain", DIR_OUT, DT_FLOAT, nullptr, nullptr, kChainFlags}),
      Pins::Unbound(kSideIn, {"SideChainer", DIR_IN, DT_INT, nullptr, nullptr, kChainFlags}),
      Pins::Unbound(kSideOut, {"SideChainer", DIR_OUT, DT_INT, nullptr, nullptr, kChainFlags}),
      Pins::Unbound(kUpIn, {"UpChainer", DIR_IN, DT_INT, nullptr, nullptr, kChainFlags}),
      Pins::Unbound(kDownOut, {"DownChainer", DIR_OUT, DT_INT, nullptr, nullptr, kChainFlags}),
      Pins::Unbound(kSwitch1, {"Switch 1", DIR_IN, DT_FLOAT, nullptr, nullptr, kSwitchFlags}),
      Pins::Unbound(kSwitch1 + 1, {"Switch 2", DIR_IN, DT_FLOAT, nullptr, nullptr, kSwitchFlags}),
      Pins::Unbound(kSwitch1 + 2, {"Switch 3", DIR_IN, DT_FLOAT, nullptr, nullptr, kSwitchFlags}),
      Pins::Unbound(kSwitch4, {"Switch 4", DIR_IN, DT_FLOAT, nullptr, nullptr, kSwitchFlags}),
      Pins::Bind<&SiMatrix::input_>(kInput, {"Input", DIR_IN, DT_FSAMPLE}),
      Pins::Numbered<&SiMatrix::outputs_, "Output">(kOutput1, {nullptr, DIR_OUT, DT_FSAMPLE}));

  SiMatrix(HostCallback callback, int32_t host_handle) : SEModule_base(callback, host_handle, kContract) {}

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return kPins.Describe(*this, index, properties);
  }

  // Starts settling with the empty copy routine: asleep after one block until the mask or "Input" changes.
  void Open() override {
    SEModule_base::Open();
    copy_ = &SiMatrix::Copy<0>;
    settle_.Arm(BlockSize());
    SetProcessRoutine(Process<SiMatrix, &SiMatrix::Settle>());
  }

  void OnPlugStateChange(SEPin* pin) override {
    if (pin->Index() == kDspInput) {
      OnInputStatus(pin->Status());
    } else if (pin->Index() == kDspMask) {
      OnNewMask();
    }
  }

 private:
  static constexpr int32_t kMasks = 16;
  using Body = void (SiMatrix::*)(int32_t, int32_t);

  // Copies "Input" into exactly the outputs whose bit of Mask is set; mask 0 copies nothing.
  template <int32_t Mask>
  void Copy(int32_t offset, int32_t frames) {
    if (input_ == nullptr) return;
    for (int32_t k = 0; k < 4; ++k) {
      if ((Mask & (1 << k)) != 0 && outputs_[k] != nullptr) {
        std::copy_n(input_ + offset, frames, outputs_[k] + offset);
      }
    }
  }
  // Installed directly, the empty routine only hands over to the settling routine.
  void Empty(int32_t, int32_t) { StartSettling(); }
  void Settle(int32_t offset, int32_t frames) {
    (this->*copy_)(offset, frames);
    if (settle_.Count(frames)) {
      settle_.Arm(BlockSize());
      Sleep();
    }
  }

  template <size_t... M>
  static constexpr std::array<ProcessHandle, kMasks> MakeRoutines(std::index_sequence<M...>) {
    return {Process<SiMatrix, &SiMatrix::Empty>(),
            Process<SiMatrix, &SiMatrix::Copy<static_cast<int32_t>(M + 1)>>()...};
  }
  template <size_t... M>
  static constexpr std::array<Body, kMasks> MakeBodies(std::index_sequence<M...>) {
    return {&SiMatrix::Copy<static_cast<int32_t>(M)>...};
  }
  // The routine installed for each mask, and the copy the settling routine runs for it.
  static const ProcessHandle& RoutineFor(int32_t mask) {
    static constexpr auto kRoutines = MakeRoutines(std::make_index_sequence<kMasks - 1>());
    return kRoutines[static_cast<size_t>(mask)];
  }
  static Body BodyFor(int32_t mask) {
    static constexpr auto kBodies = MakeBodies(std::make_index_sequence<kMasks>());
    return kBodies[static_cast<size_t>(mask)];
  }

  static bool Routable(int32_t mask) { return mask >= 0 && mask < kMasks; }
  bool OutputOn(int32_t k) const { return (mask_ & (1 << k)) != 0; }
  bool HasPin(int32_t dsp_pin) const { return dsp_pin < PinCount(); }

  void Announce(int32_t k, int32_t status) {
    if (!HasPin(kDspOutput1 + k)) return;
    GetPin(kDspOutput1 + k).TransmitStatus(SampleClock(), status);
    out_status_[k] = status;
  }
  void StartSettling() {
    settle_.Arm(BlockSize());
    SetProcessRoutine(Process<SiMatrix, &SiMatrix::Settle>());
  }
  void InstallFor(int32_t input_status) {
    if (input_status == ST_RUN) {
      SetProcessRoutine(RoutineFor(copy_index_));
    } else {
      StartSettling();
    }
  }
  void ChooseCopy() {
    copy_index_ = mask_;
    copy_ = BodyFor(mask_);
  }

  void OnInputStatus(int32_t status) {
    input_status_ = status;
    if (Routable(mask_)) {
      ChooseCopy();
      for (int32_t k = 0; k < 4; ++k) {
        if (OutputOn(k)) Announce(k, status);
      }
    }
    InstallFor(status);
  }

  void OnNewMask() {
    // Switched-off outputs hold silence: their whole buffer, whatever part of a countdown is left.
    for (int32_t k = 0; k < 4; ++k) {
      if (!OutputOn(k) && outputs_[k] != nullptr) std::fill_n(outputs_[k], BlockSize(), 0.0f);
    }
    const int32_t input = HasPin(kDspInput) ? GetPin(kDspInput).Status() : ST_STATIC;
    input_status_ = input;
    const int32_t on_status = input == ST_RUN ? ST_RUN : ST_CHANGED;
    if (Routable(mask_)) {
      ChooseCopy();
      for (int32_t k = 0; k < 4; ++k) {
        if (OutputOn(k)) {
          Announce(k, on_status);
        } else if (out_status_[k] != ST_STATIC) {
          Announce(k, ST_STATIC);  // mask 0 included: the outputs it silenced are static now
        }
      }
    }
    InstallFor(input);
  }

  Body copy_ = &SiMatrix::Copy<0>;
  int32_t copy_index_ = 0;
  int32_t input_status_ = ST_STATIC;
  std::array<int32_t, 4> out_status_{ST_STATIC, ST_STATIC, ST_STATIC, ST_STATIC};
  SettleCountdown settle_;
};

}  // namespace vk::switches

VK_EXPORT_MODULE_WITH_GUI(vk::switches::SiMatrix, vk::switches::SwitchCellGui)
