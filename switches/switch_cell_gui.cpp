#include "switches/switch_cell_gui.h"

namespace vk::switches {
namespace {

constexpr float kPressed = 0.5f;    // a button position at or above this counts as pressed
constexpr float kChained = 2.0f;    // a multi-on button set through its chain, not by a press
constexpr int32_t kMaskBits = 0xF;  // the four switches; other bits of a chained mask are ignored

constexpr int32_t SwitchBit(int32_t pin) { return 1 << (pin - kSwitch1); }

}  // namespace

void SwitchCellGui::OpenGui(bool restored) {
  busy_ = true;
  if (!restored) {
    WriteInt(kGui2Dsp, 0);
    for (int32_t pin = kMultiRow; pin <= kMultiColChain; ++pin) WriteFloat(pin, 0.0f);
    for (int32_t pin = kSideIn; pin <= kDownOut; ++pin) WriteInt(pin, 0);
    ClearSwitches();
  }
  // Restored: the mask is rebuilt from the lit switches, but published only at the next operation.
  mask_ = 0;
  for (int32_t pin = kSwitch1; pin <= kSwitch4; ++pin) {
    if (ReadFloat(pin) >= kPressed) mask_ |= SwitchBit(pin);
  }
  row_multi_ = ReadFloat(kMultiRow) >= kPressed;
  WriteFloat(kMultiRowChain, row_multi_ ? 1.0f : 0.0f);
  col_multi_ = ReadFloat(kMultiCol) >= kPressed;
  WriteFloat(kMultiColChain, col_multi_ ? 1.0f : 0.0f);
  for (int32_t pin = kSideIn; pin <= kDownOut; ++pin) WriteInt(pin, 0);
  touched_ = false;
  column_touched_.fill(false);
  pending_release_ = false;
  rearm_ = false;
  rearm_pin_ = kMultiRow;
  last_switch_ = kSwitch1;
  busy_ = false;
}

void SwitchCellGui::OnGuiPinChange(const SEGuiPin& changed) {
  if (busy_) return;  // a report of the cell's own write, or a chain coming back round
  busy_ = true;
  const int32_t pin = changed.index;
  if (pin >= kSwitch1 && pending_release_) {
    pending_release_ = false;
    WriteFloat(last_switch_, 1.0f);
  } else if (rearm_) {
    rearm_ = false;
    WriteFloat(rearm_pin_, 1.0f);
  } else if (pin == kMultiRow) {
    OnMultiRow();
  } else if (pin == kMultiCol) {
    OnMultiCol();
  } else if (pin == kSideIn || pin == kSideOut) {
    OnRowChain(pin, pin == kSideIn ? kSideOut : kSideIn);
  } else if (pin == kUpIn || pin == kDownOut) {
    OnColumnChain(pin, pin == kUpIn ? kDownOut : kUpIn);
  } else if (pin >= kSwitch1 && pin <= kSwitch4) {
    OnSwitch(pin);
  }
  busy_ = false;
}

void SwitchCellGui::OnMultiRow() {
  const float x = ReadFloat(kMultiRow);
  if (x >= kPressed && !row_multi_) {
    row_multi_ = true;
    if (x < kChained) rearm_ = true;
    WriteFloat(kMultiRow, 1.0f);
    WriteFloat(kMultiRowChain, kChained);
    rearm_pin_ = kMultiRow;
  } else if (x < kPressed && row_multi_) {
    row_multi_ = false;
    WriteFloat(kMultiRow, 0.0f);
    WriteFloat(kMultiRowChain, 0.0f);
    if (!touched_) {
      ClearSwitches();
      mask_ = 0;
      Publish();
    } else {
      OnSwitch(last_switch_);  // keeps the switch operated last, alone
    }
  }
}

void SwitchCellGui::OnMultiCol() {
  const float x = ReadFloat(kMultiCol);
  if (x >= kPressed && !col_multi_) {
    col_multi_ = true;
    if (x < kChained) rearm_ = true;
    WriteFloat(kMultiCol, 1.0f);
    WriteFloat(kMultiColChain, kChained);
    rearm_pin_ = kMultiCol;
  } else if (x < kPressed && col_multi_) {
    col_multi_ = false;
    WriteFloat(kMultiCol, 0.0f);
    WriteFloat(kMultiColChain, 0.0f);
    OnSwitch(last_switch_);
    for (int32_t pin = kSwitch1; pin <= kSwitch4; ++pin) {
      if (column_touched_[pin - kSwitch1]) continue;
      WriteFloat(pin, 0.0f);
      mask_ &= ~SwitchBit(pin);
    }
    Publish();
  }
}

void SwitchCellGui::OnRowChain(int32_t pin, int32_t other) {
  const int32_t chained = ReadInt(pin);
  if (chained != 0) {  // a button was pressed in another cell of the row
    touched_ = false;
    if (!row_multi_) {
      ClearSwitches();
      mask_ = 0;
      Publish();
    }
    WriteInt(pin, 0);  // so the next mask from that side is a change again
  }
  WriteInt(other, chained);  // passes it along the row
}

void SwitchCellGui::OnColumnChain(int32_t pin, int32_t other) {
  const int32_t chained = ReadInt(pin);
  if (chained != 0) {  // outputs another cell of the column switched on
    const int32_t bits = chained & kMaskBits;
    for (int32_t sw = kSwitch1; sw <= kSwitch4; ++sw) {
      if ((bits & SwitchBit(sw)) != 0) column_touched_[sw - kSwitch1] = false;
    }
    if (!col_multi_) {
      for (int32_t sw = kSwitch1; sw <= kSwitch4; ++sw) {
        if ((bits & SwitchBit(sw)) == 0) continue;
        WriteFloat(sw, 0.0f);
        mask_ &= ~SwitchBit(sw);
      }
      Publish();
    }
    WriteInt(pin, 0);
  }
  WriteInt(other, chained);
}

void SwitchCellGui::OnSwitch(int32_t pin) {
  const int32_t bit = SwitchBit(pin);
  column_touched_[pin - kSwitch1] = true;
  const bool on = (mask_ & bit) != 0;
  if (ReadFloat(pin) >= kPressed) {
    if (!on) {  // first press: lights the button, its bit on (alone unless multi-on row)
      if (row_multi_) {
        mask_ |= bit;
      } else {
        ClearSwitches();
        mask_ = bit;
      }
      Publish();
      WriteFloat(pin, 1.0f);
      last_switch_ = pin;
      pending_release_ = true;
      touched_ = true;
    } else if (!row_multi_) {
      ClearSwitches(pin);
      mask_ = bit;
      Publish();
      touched_ = true;
    }
  } else {
    if (on) {  // the release after a second press: the bit off
      if (row_multi_) {
        mask_ &= ~bit;
      } else {
        ClearSwitches();
        mask_ = 0;
      }
      Publish();
      WriteFloat(pin, 0.0f);
      last_switch_ = pin;
      touched_ = true;
    } else if (!row_multi_) {
      ClearSwitches(pin);
      mask_ = 0;
      Publish();
      touched_ = true;
    }
  }
}

void SwitchCellGui::Publish() {
  WriteInt(kUpIn, mask_ & 0xFF);
  WriteInt(kDownOut, mask_);
  WriteInt(kSideIn, mask_);
  WriteInt(kSideOut, mask_);
  WriteInt(kGui2Dsp, mask_);
}

void SwitchCellGui::ClearSwitches(int32_t keep) {
  for (int32_t pin = kSwitch1; pin <= kSwitch4; ++pin) {
    if (pin != keep) WriteFloat(pin, 0.0f);
  }
}

}  // namespace vk::switches
