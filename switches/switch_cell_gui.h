// The GUI object of the switch cell: all of its button logic. It toggles the four momentary switch
// buttons, keeps one switch per row and one per output column on across chained cells (unless multi-on
// is set for the row or the column), and publishes the resulting 4-bit mask to the chainers and to the
// DSP object through "GUI 2 DSP".
#pragma once

#include <array>
#include <cstdint>

#include "framework/se_gui_base.h"

namespace vk::switches {

// The cell's pins by description index (both sides; the DSP object numbers its own pins apart).
enum CellPin : int32_t {
  kGui2Dsp,        // the mask, to the DSP object
  kMultiRow,       // "Multi-On Row" button
  kMultiRowChain,  // mirrors it to the next cell of the row
  kMultiCol,
  kMultiColChain,
  kSideIn,  // row chain: a mask another cell of the row published
  kSideOut,
  kUpIn,  // column chain
  kDownOut,
  kSwitch1,  // "Switch 1" .. "Switch 4": 9 .. 12
  kSwitch4 = kSwitch1 + 3,
  kInput,
  kOutput1,
  kCellPinCount = kOutput1 + 4,
};

class SwitchCellGui : public SEGUI_base {
 public:
  SwitchCellGui(HostCallback callback, int32_t host_handle) : SEGUI_base(callback, host_handle) {}

  void OpenGui(bool restored) override;
  void OnGuiPinChange(const SEGuiPin& pin) override;

 private:
  // The handlers below run with busy set: the host reports the cell's own writes back at once.
  void OnMultiRow();
  void OnMultiCol();
  void OnRowChain(int32_t pin, int32_t other);
  void OnColumnChain(int32_t pin, int32_t other);
  void OnSwitch(int32_t pin);

  // Writes the mask to the chainers and to the DSP object.
  void Publish();
  // All four switch pins to 0.0, or the three other than `keep`.
  void ClearSwitches(int32_t keep = -1);

  float ReadFloat(int32_t pin) { return GetPin(pin).getValueFloat(); }
  int32_t ReadInt(int32_t pin) { return GetPin(pin).getValueInt(); }
  void WriteFloat(int32_t pin, float value) { GetPin(pin).setValueFloat(value); }
  void WriteInt(int32_t pin, int32_t value) { GetPin(pin).setValueInt(value); }

  bool busy_ = false;
  bool row_multi_ = false;
  bool col_multi_ = false;
  int32_t mask_ = 0;
  int32_t last_switch_ = kSwitch1;
  bool pending_release_ = false;  // the release after a first press only re-lights the button
  bool rearm_ = false;            // the release after a multi-on press re-lights that button
  int32_t rearm_pin_ = kMultiRow;
  bool touched_ = false;                  // a switch was operated since a row neighbour cleared the cell
  std::array<bool, 4> column_touched_{};  // per switch, operated since a column neighbour cleared it
};

}  // namespace vk::switches
