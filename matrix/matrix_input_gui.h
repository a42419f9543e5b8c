// The entry panel of TQ_MatrixInput: its settings mirror its pins, it keeps the matrix grid, writes the
// grid as matrix value text to its store and value pins, reads the store back on a restored open, draws
// the grid and edits it with the mouse (drag, double-click reset) and through "Reset All".
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "framework/draw.h"
#include "framework/se_gui_base.h"
#include "matrix/matrix_grid.h"
#include "matrix/panel_view.h"

namespace vk::matrix::panel {

class Panel : public SEGUI_base {
 public:
  Panel(HostCallback callback, int32_t host_handle);

  void OpenGui(bool restored) override;
  void Paint(int32_t drawing_context, GuiPanel* panel) override;
  void OnMouseDown(GuiPanel* panel, int32_t key_flags, int32_t x, int32_t y) override;
  void OnMouseMove(GuiPanel* panel, int32_t key_flags, int32_t x, int32_t y) override;
  void OnMouseUp(GuiPanel* panel, int32_t key_flags, int32_t x, int32_t y) override;
  void OnDspMessage(int32_t value, int32_t size, const void* data) override;
  void OnGuiPinChange(const SEGuiPin& pin) override;
  void OnPinRequest(int32_t pin) override;

  // The paint routine on any painter, for a panel of width x height pixels.
  void PaintOn(draw::Painter& painter, int32_t width, int32_t height) const;
  const Settings& CurrentSettings() const { return settings_; }
  // The grid's cells (t x S + s); empty without a grid.
  std::span<const float> Cells() const { return grid_ ? grid_->Cells() : std::span<const float>(); }

 private:
  enum class Write { kAll, kRefresh };

  void ReadSettings();
  void MakeGrid();
  void LoadStore();
  void WriteTexts(Write which);
  void NoteCut(int32_t counted, int32_t carried);
  bool TakeDrawingSetting(int32_t pin);
  Layout CurrentLayout() const;
  Hit HitAt(const GuiPanel* panel, int32_t x, int32_t y) const;
  int32_t Int(int32_t pin) { return GetPin(pin).getValueInt(); }

  Settings settings_;
  std::optional<MatrixGrid> grid_;
  int32_t item_count_ = 0;
  int32_t writing_ = 0;
  int32_t last_reset_ = 0;
  // The last cut the host's log was told of (counted, carried); none while the text fits.
  std::optional<std::pair<int32_t, int32_t>> noted_cut_;

  // Mouse editing.
  Hit selected_;
  bool pressed_without_moving_ = false;
  int32_t press_y_ = 0;
  int64_t applied_offset_ = 0;
  int32_t last_release_x_ = 0, last_release_y_ = 0;
};

}  // namespace vk::matrix::panel
