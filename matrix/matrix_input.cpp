// TQ_MatrixInput: a panel for entering a gain matrix, written as matrix value text to its "Matrix
// Values" pins for the mixers and to its "Matrix Store" pins, which the host saves with the patch. The
// work is done by the panel; the DSP object only tells the panel that it is open, and sleeps.
#include "framework/exports.h"
#include "framework/pin_table.h"
#include "framework/routines.h"
#include "framework/se_module_base.h"
#include "matrix/matrix_input_gui.h"
#include "matrix/panel_pins.h"
#include "matrix/tq_identifier.h"

namespace vk::matrix::panel {

// The DSP half holds no matrix: it gives the host its pin table, posts one open message to the
// panel and then has nothing to render. The panel reads and writes the pins by the same index
// constants, so a change to the pin order must keep both halves in step.
class MatrixInput : public SEModule_base {
  // The ten text pins both objects hold, before the table that binds them.
  const char* store_[kTextPins] = {};
  // The texts pass between the pins and the panel, so the methods of this class leave both arrays
  // alone.
  const char* values_[kTextPins] = {};

  // Beyond the value pins' flags the store pins carry PF_OWN_LINK, and they are inputs: the panel
  // writes its matrix to them and reads it back from them in LoadStore.
  static constexpr int32_t kStoreFlags = PF_HOST_MARK | PF_GUI_AND_DSP | PF_GUI | PF_OWN_LINK;
  static constexpr int32_t kValueFlags = PF_HOST_MARK | PF_GUI_AND_DSP | PF_GUI;
  // Static, so the pointer that kDescription takes from it stays valid.
  static constexpr auto kId = TqIdentifier("TQ_MatrixInput", "1.1");

 public:
  static constexpr ModuleDescription kDescription{
      "TQ_MatrixInput", kId.data(),
      "TQ_MatrixInput v1.1\n"
      "A grid of gains (in percent) for the matrix mixers: drag a number up or down (shift: 10 x, control: "
      "0.1 x), double-click it to reset it, wire Matrix Values 1 to 5 to Matrix Array In 1 to 5.\n"
      "The five value pins carry about 2400 characters: every cell reaches them for up to 160 non-zero "
      "cells (16 x 10) with 2 decimals, 172 with 1 and 201 (12 x 16) with 0, for values within -999.99 "
      "to 999.99. Cells past the fifth pin are lost for every reader.",
      0x180};
  static constexpr const ContractProfile& kContract = kContract2230;

  using Pins = PinRows<MatrixInput>;
  // The store rows and the value rows must each stay consecutive and in order, because the panel
  // addresses them as kStore + k and kValues + k and spreads one text across them, beginning on
  // the first. The unbound pins have no variable in this object; the panel reads them through
  // GetPin.
  static constexpr auto kPins = Pins::Table<kPinCount>(
      Pins::BindElement<&MatrixInput::store_, 0>(
          kStore, {"Matrix Store", DIR_IN, DT_TEXT, nullptr, nullptr, kStoreFlags}),
      Pins::BindElement<&MatrixInput::store_, 1>(
          kStore + 1, {"Matrix Store2", DIR_IN, DT_TEXT, nullptr, nullptr, kStoreFlags}),
      Pins::BindElement<&MatrixInput::store_, 2>(
          kStore + 2, {"Matrix Store3", DIR_IN, DT_TEXT, nullptr, nullptr, kStoreFlags}),
      Pins::BindElement<&MatrixInput::store_, 3>(
          kStore + 3, {"Matrix Store4", DIR_IN, DT_TEXT, nullptr, nullptr, kStoreFlags}),
      Pins::BindElement<&MatrixInput::store_, 4>(
          kStore + 4, {"Matrix Store5", DIR_IN, DT_TEXT, nullptr, nullptr, kStoreFlags}),
      Pins::BindElement<&MatrixInput::values_, 0>(
          kValues, {"Matrix Values", DIR_OUT, DT_TEXT, nullptr, nullptr, kValueFlags}),
      Pins::BindElement<&MatrixInput::values_, 1>(
          kValues + 1, {"Matrix Values2", DIR_OUT, DT_TEXT, nullptr, nullptr, kValueFlags}),
      Pins::BindElement<&MatrixInput::values_, 2>(
          kValues + 2, {"Matrix Values3", DIR_OUT, DT_TEXT, nullptr, nullptr, kValueFlags}),
      Pins::BindElement<&MatrixInput::values_, 3>(
          kValues + 3, {"Matrix Values4", DIR_OUT, DT_TEXT, nullptr, nullptr, kValueFlags}),
      Pins::BindElement<&MatrixInput::values_, 4>(
          kValues + 4, {"Matrix Values5", DIR_OUT, DT_TEXT, nullptr, nullptr, kValueFlags}),
      Pins::Unbound(kSources, {"# Sources", DIR_IN, DT_ENUM, nullptr, "range 2,16", PF_GUI}),
      Pins::Unbound(kTargets, {"# Targets", DIR_IN, DT_ENUM, nullptr, "range 2,16", PF_GUI}),
      Pins::Unbound(kSwap, {"Swap Rows/Cols", DIR_IN, DT_BOOL, nullptr, nullptr, PF_GUI}),
      Pins::Unbound(kBackground, {"Bkgd RGB", DIR_IN, DT_INT, nullptr, nullptr, PF_GUI}),
      Pins::Unbound(kTextColour, {"Text RGB", DIR_IN, DT_INT, nullptr, nullptr, PF_GUI}),
      Pins::Unbound(kFont, {"Font", DIR_IN, DT_ENUM, nullptr,
                            "Arial, Comic Sans MS, Courier New, Georgia,Impact, Script, Tahoma,Times New "
                            "Roman,Trebuchet MS, Verdana, WST_Engl",
                            PF_GUI}),
      Pins::Unbound(
          kFontSize,
          {"Font Size", DIR_IN, DT_ENUM, nullptr,
           "8=8,9=9,10=10,11=11,12=12,14=14,16=16,18=18,20=20,24=24,26=26,28=28,36=36,48=48", PF_GUI}),
      Pins::Unbound(kRowHeight, {"Vertical Spacing", DIR_IN, DT_ENUM, nullptr, "range 15,100", PF_GUI}),
      Pins::Unbound(kColumnWidth, {"Horizontal Spacing", DIR_IN, DT_ENUM, nullptr, "range 20,100", PF_GUI}),
      Pins::Unbound(kMin, {"Min Value", DIR_IN, DT_FLOAT, nullptr, nullptr, PF_GUI}),
      Pins::Unbound(kMax, {"Max Value", DIR_IN, DT_FLOAT, nullptr, nullptr, PF_GUI}),
      Pins::Unbound(kDefault, {"Default Value", DIR_IN, DT_FLOAT, nullptr, nullptr, PF_GUI}),
      Pins::Unbound(kNumberWidth, {"Number Width (chars)", DIR_IN, DT_ENUM, nullptr, "range 1,10", PF_GUI}),
      Pins::Unbound(kDecimals, {"Decimal Places", DIR_IN, DT_ENUM, nullptr, "0,1,2", PF_GUI}),
      Pins::Unbound(kLeadingZeros, {"Leading Zeros", DIR_IN, DT_BOOL, nullptr, nullptr, PF_GUI}),
      Pins::Unbound(kHideZeros, {"Hide Zeros", DIR_IN, DT_BOOL, nullptr, nullptr, PF_GUI}),
      Pins::Unbound(kLines, {"Horiz Lines", DIR_IN, DT_BOOL, nullptr, nullptr, PF_GUI}),
      Pins::Unbound(kResetAll, {"Reset All", DIR_IN, DT_BOOL, nullptr, nullptr, PF_GUI}));

  MatrixInput(HostCallback callback, int32_t host_handle) : SEModule_base(callback, host_handle, kContract) {}

  // The table is static and shared by all instances, so it is handed this object to reach the
  // right store_ and values_.
  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return kPins.Describe(*this, index, properties);
  }

  void Open() override {
    SEModule_base::Open();
    // Idle is the routine from the start, so the first process call already puts the object to
    // sleep.
    SetProcessRoutine(Process<MatrixInput, &MatrixInput::Idle>());
    // Two bytes, the letter and the closing zero. Panel::OnDspMessage tests the first one, so both
    // sides must agree on it.
    static constexpr char kOpen[] = "O";  // the panel writes its value pins on it
    // The panel answers with a refresh, which fills the value pins and leaves the store alone.
    // OpenGui itself writes no matrix text, so without this message the value pins would wait for
    // an edit, a store change or a pin request.
    CallHost(HOST_SEND_TO_GUI, static_cast<int32_t>(sizeof kOpen), 0, const_cast<char*>(kOpen));
  }

  // Offset and frame count are ignored, as the pin table has no sample pins to fill.
  void Idle(int32_t, int32_t) { Sleep(); }
};

}  // namespace vk::matrix::panel

// Names both halves of the module; the pin indices the panel uses refer to the table of the first.
VK_EXPORT_MODULE_WITH_GUI(vk::matrix::panel::MatrixInput, vk::matrix::panel::Panel)
