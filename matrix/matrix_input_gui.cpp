/*
 * Keeps the grid, the pins and the picture in step. Opening reads the settings from the pins,
 * makes the grid and fills it from the joined store text. Mouse edits and Reset All change the
 * grid and then call WriteTexts, which spreads the cells' text over the five pins; a store change
 * from outside travels the other way, through LoadStore. settings_ is the cached copy of the pins
 * that drawing and editing use, and writing_ keeps the panel's own store writes from being read
 * back as changes. The grid may be absent, so it is tested before use.
 */
#include "matrix/matrix_input_gui.h"

#include <algorithm>
#include <string>

#include "framework/own_host.h"
#include "matrix/joined_text.h"
#include "matrix/lenient_number.h"
#include "matrix/matrix_text.h"
#include "matrix/panel_pins.h"

namespace vk::matrix::panel {
namespace {

// Bits of the mouse events' key_flags, tested in OnMouseMove.
constexpr int32_t kShift = 4;
constexpr int32_t kControl = 8;

// Counts "(" in the texts: one header and one per item.
int32_t Records(std::span<const std::string> texts) {
  int32_t n = 0;
  for (const std::string& t : texts) n += static_cast<int32_t>(std::count(t.begin(), t.end(), '('));
  return n;
}

}  // namespace

Panel::Panel(HostCallback callback, int32_t host_handle) : SEGUI_base(callback, host_handle) {
  CallHost(GHOST_SET_PANEL_SIZE, 100, 100);
  CallHost(GHOST_PANEL_OPTION, 1);
}

// A new module first gets the built-in settings written to its pins, so that ReadSettings below
// can treat new and restored modules alike. The two colour pins are not written; ReadSettings
// keeps the built-in colours while both are 0.
void Panel::OpenGui(bool restored) {
  if (!restored) {
    const Settings built_in;
    for (const auto& [pin, value] : {std::pair{kSources, built_in.sources},
                                     {kTargets, built_in.targets},
                                     {kSwap, 0},
                                     {kFont, built_in.font},
                                     {kFontSize, built_in.font_size},
                                     {kRowHeight, built_in.row_height},
                                     {kColumnWidth, built_in.column_width}}) {
      GetPin(pin).setValueInt(value);
    }
    GetPin(kMin).setValueFloat(built_in.min);
    GetPin(kMax).setValueFloat(built_in.max);
    GetPin(kDefault).setValueFloat(built_in.default_value);
    for (const auto& [pin, value] : {std::pair{kNumberWidth, built_in.number_width},
                                     {kDecimals, built_in.decimals},
                                     {kLeadingZeros, 0},
                                     {kHideZeros, 0},
                                     {kLines, 1}}) {
      GetPin(pin).setValueInt(value);
    }
  }
  ReadSettings();
  // MakeGrid needs the counts and range just read, and LoadStore needs the grid's size to check
  // the stored header against.
  if (GridCount(settings_.sources) > 0 && GridCount(settings_.targets) > 0) {
    MakeGrid();
    LoadStore();
  }
  Redraw();
}

void Panel::ReadSettings() {
  settings_.sources = Int(kSources);
  settings_.targets = Int(kTargets);
  settings_.swap = Int(kSwap) != 0;
  const int32_t text = Int(kTextColour);
  const int32_t background = Int(kBackground);
  // Two pins at 0 would draw text in its own background colour, so the present colours stay. The
  // sum is taken in 64 bits because two large colour values could overflow 32.
  if (int64_t{text} + background != 0) {
    settings_.text_colour = text;
    settings_.background = background;
  }
  settings_.font = Int(kFont);
  settings_.font_size = Int(kFontSize);
  settings_.row_height = Int(kRowHeight);
  settings_.column_width = Int(kColumnWidth);
  settings_.min = GetPin(kMin).getValueFloat();
  settings_.max = GetPin(kMax).getValueFloat();
  settings_.default_value = GetPin(kDefault).getValueFloat();
  settings_.number_width = Int(kNumberWidth);
  settings_.decimals = Int(kDecimals);
  settings_.leading_zeros = Int(kLeadingZeros) != 0;
  settings_.hide_zeros = Int(kHideZeros) != 0;
  settings_.lines = Int(kLines) != 0;
}

// A new zeroed grid for the current counts; none while either count is below 1.
void Panel::MakeGrid() {
  const int32_t s = GridCount(settings_.sources);
  const int32_t t = GridCount(settings_.targets);
  grid_.reset();
  // The selected row and column belong to the old grid; clearing them makes a drag in progress do
  // nothing more.
  selected_ = Hit{};
  if (s > 0 && t > 0) grid_.emplace(s, t, settings_.min, settings_.max);
}

// Reads a header record (sources, targets, item count) and then item records (source, target,
// value). Cells without an item keep their value, so callers hand over a zeroed grid. Loaded
// values are not clamped to the minimum and maximum.
void Panel::LoadStore() {
  if (!grid_) return;
  std::array<std::string, kTextPins> parts;
  JoinedText text;
  for (int32_t k = 0; k < kTextPins; ++k) {
    parts[k] = GetPin(kStore + k).getValueText();
    text.Add(std::string_view(parts[k]));
  }
  if (text.empty()) return;
  const std::optional<vk::matrix::Record> header = FindRecord(text, 0);
  if (!header) return;
  const int32_t s = ReadInteger(text, header->open + 1, header->first);
  const int32_t t = ReadInteger(text, header->first + 1, header->second);
  const int32_t n = ReadInteger(text, header->second + 1, header->close);
  item_count_ = n;
  // A text for another grid size is not fitted in: the grid stays as it was.
  if (s != grid_->Sources() || t != grid_->Targets() || n == 0) return;
  size_t from = header->close + 1;
  // The loop ends at the announced count, at the end of the text or at the first incomplete
  // record; items taken before that stay.
  for (int32_t taken = 0; taken < n && from < text.size(); ++taken) {
    const std::optional<vk::matrix::Record> item = FindRecord(text, from);
    if (!item) return;
    const int32_t source = ReadInteger(text, item->open + 1, item->first);
    const int32_t target = ReadInteger(text, item->first + 1, item->second);
    // An item outside the grid is skipped but still counts as taken. With 16 sources, source 3 to
    // target 2 lands in cell 2 x 16 + 3 = 35.
    if (grid_->Holds(source, target)) {
      grid_->Set(static_cast<size_t>(target) * grid_->Sources() + source,
                 ReadFloat(text, item->second + 1, item->close));
    }
    from = item->close + 1;
  }
}

// kAll writes store and value pins, for edits made here; kRefresh writes the value pins alone.
// Value pins beyond the last chunk get an empty text with kAll and a single space with kRefresh.
void Panel::WriteTexts(Write which) {
  // Setting a pin can lead back into this panel; the counter stops a nested write here and a
  // reload in OnGuiPinChange.
  if (writing_ > 0) return;
  ++writing_;
  const int32_t s = grid_ ? grid_->Sources() : GridCount(settings_.sources);
  const int32_t t = grid_ ? grid_->Targets() : GridCount(settings_.targets);
  const std::string text = WriteMatrixText(s, t, Cells(), settings_.decimals);
  const MatrixChunks chunks = ChunkMatrixText(text);
  std::array<std::string, kTextPins> pins;
  for (int32_t k = 0; k < kTextPins; ++k) {
    pins[k] = k < chunks.count ? std::string(chunks.chunk[k]) : std::string(which == Write::kAll ? "" : " ");
  }
  for (int32_t k = 0; k < kTextPins; ++k) {
    if (which == Write::kAll) GetPin(kStore + k).setValueText(k < chunks.count ? pins[k] : std::string());
    GetPin(kValues + k).setValueText(pins[k]);
  }
  const auto cells = Cells();
  item_count_ =
      static_cast<int32_t>(std::count_if(cells.begin(), cells.end(), [](float v) { return v != 0.0f; }));
  // The chunks hold one "(" for the header and one per item they carry.
  const int32_t carried = std::max(0, Records(std::span(pins.data(), static_cast<size_t>(chunks.count))) - 1);
  // Without chunks the count less the header would be -1, hence the floor at 0 above.
  NoteCut(item_count_, carried);
  --writing_;
}

// Tells our own host once per cut (a new count or a new number carried) that the value pins lost cells
// (an own note: value = the cells carried; other hosts hear nothing).
void Panel::NoteCut(int32_t counted, int32_t carried) {
  // Once the text fits, the memory is dropped, so a later cut is told again even with the same
  // numbers.
  if (carried >= counted) {
    noted_cut_.reset();
    return;
  }
  if (noted_cut_ && *noted_cut_ == std::pair{counted, carried}) return;
  noted_cut_ = std::pair{counted, carried};
  std::string note = "matrix text cut: " + std::to_string(counted) +
                     " non-zero cells, the five value pins carry " + std::to_string(carried);
  OwnHostRequest(Record(), OWN_NOTE, carried, note.data());
}

Layout Panel::CurrentLayout() const {
  return grid_ ? LayoutOf(settings_, grid_->Sources(), grid_->Targets()) : Layout{};
}

Hit Panel::HitAt(const GuiPanel* panel, int32_t x, int32_t y) const {
  if (panel == nullptr || !grid_) return Hit{};
  return HitTest(CurrentLayout(), panel->width, panel->height, x, y);
}

void Panel::PaintOn(draw::Painter& painter, int32_t width, int32_t height) const {
  // Qualified, because the member Paint hides the free function of that name.
  panel::Paint(painter, settings_, CurrentLayout(), Cells(), width, height);
}

void Panel::Paint(int32_t drawing_context, GuiPanel* panel) {
  if (panel == nullptr) return;
  const std::unique_ptr<draw::Painter> painter = draw::PainterFor(drawing_context);
  if (painter) PaintOn(*painter, panel->width, panel->height);
}

void Panel::OnMouseDown(GuiPanel* panel, int32_t, int32_t x, int32_t y) {
  const Hit hit = HitAt(panel, x, y);
  if (!hit.hit()) return;
  selected_ = hit;
  press_y_ = y;
  pressed_without_moving_ = true;
  // Offsets are measured from this press, so none of the movement has been applied yet.
  applied_offset_ = 0;
  CaptureMouse(panel);
}

void Panel::OnMouseMove(GuiPanel* panel, int32_t key_flags, int32_t, int32_t y) {
  if (!IsMouseCaptured(panel)) return;
  // Even a move that changes no cell rules out the double-click reset.
  pressed_without_moving_ = false;
  if (!selected_.hit() || !grid_) return;
  // Control wins when both keys are held.
  const double multiplier = (key_flags & kControl) != 0 ? 0.1 : (key_flags & kShift) != 0 ? 10.0 : 1.0;
  const double step = DecimalsOf(settings_.decimals) == 2 ? 0.1 : 1.0;
  const int64_t offset = int64_t{press_y_} - y;  // pixels moved up since the press
  // Just the pixels since the last move are applied, so a key pressed in mid-drag scales later
  // movement alone. Pressed at y 100 and now at 95 with 3 pixels applied: 5 - 3 = 2, times 10 with
  // shift, times 0.1 at two decimals, adds 2.
  const auto delta = static_cast<float>(static_cast<double>(offset - applied_offset_) * multiplier * step);
  grid_->AddClamped(CurrentLayout().Cell(selected_.row, selected_.column), delta);
  // Advances even when the cell was clamped, so a cell held at its maximum falls as soon as the
  // pointer turns back.
  applied_offset_ = offset;
  WriteTexts(Write::kAll);
  Redraw();
}

// A double-click is two releases at the same point, the second without a move since its press; no
// time limit applies. The first release just records its position.
void Panel::OnMouseUp(GuiPanel* panel, int32_t, int32_t x, int32_t y) {
  ReleaseMouse(panel);
  if (x != last_release_x_ || y != last_release_y_) {
    last_release_x_ = x;
    last_release_y_ = y;
  } else if (pressed_without_moving_) {
    // A hit implies a grid, so grid_ needs no test of its own here.
    if (const Hit hit = HitAt(panel, x, y); hit.hit()) {
      grid_->Set(CurrentLayout().Cell(hit.row, hit.column), settings_.default_value);
      WriteTexts(Write::kAll);
      Redraw();
    }
    // Forgets the point, so a third click there counts as a first one again.
    last_release_x_ = last_release_y_ = -1;
    pressed_without_moving_ = false;
  }
  selected_ = Hit{};
  Redraw();
}

void Panel::OnDspMessage(int32_t, int32_t size, const void* data) {
  if (data != nullptr && size >= 1 && *static_cast<const char*>(data) == 'O') WriteTexts(Write::kRefresh);
}

// A request for one value pin refreshes all five, since they share one text; without a grid the
// requested pin is emptied.
void Panel::OnPinRequest(int32_t pin) {
  if (pin < kValues || pin >= kValues + kTextPins) return;
  if (grid_) {
    WriteTexts(Write::kRefresh);
  } else {
    GetPin(pin).setValueText(std::string());
  }
}

void Panel::OnGuiPinChange(const SEGuiPin& pin) {
  const int32_t p = pin.index;
  if (p >= kStore && p < kStore + kTextPins) {
    if (writing_ > 0) return;
    if (grid_) {
      // LoadStore sets just the cells the text names, so old values must go first. An empty text
      // or one of another size thus leaves a zero matrix.
      grid_->Clear();
      LoadStore();
      // The store already holds the new text, so only the value pins follow.
      WriteTexts(Write::kRefresh);
    }
    Redraw();
    return;
  }
  switch (p) {
    case kSources:
    case kTargets:
      (p == kSources ? settings_.sources : settings_.targets) = Int(p);
      // The old cells are dropped and the pins keep their text until the next WriteTexts.
      MakeGrid();
      break;
    case kSwap:
      settings_.swap = Int(p) != 0;
      // Swapping changes which cell a row and column stand for.
      selected_ = Hit{};
      break;
    case kMin:
    case kMax:
      (p == kMin ? settings_.min : settings_.max) = GetPin(p).getValueFloat();
      // Existing cells keep their values; the new range takes hold at a cell's next drag.
      if (grid_) grid_->SetRange(settings_.min, settings_.max);
      return;
    case kDefault:
      settings_.default_value = GetPin(p).getValueFloat();
      return;
    case kResetAll: {
      const int32_t value = Int(p);
      // Acts on the fall from non-zero to 0: 1 then 0 resets once, a repeated 0 does nothing.
      const bool fell = value == 0 && last_reset_ != 0;
      last_reset_ = value;
      if (!fell) return;
      if (grid_) {
        grid_->SetAll(settings_.default_value);
        WriteTexts(Write::kAll);
      }
      break;
    }
    default:
      // Pins that are no drawing setting, such as the value pins, end here without a redraw.
      if (!TakeDrawingSetting(p)) return;
      break;
  }
  Redraw();
}

// The settings that only change what is drawn: the pin's value taken, and true for one of them.
bool Panel::TakeDrawingSetting(int32_t p) {
  // Pairs each pin with the settings field it fills, so a further drawing setting needs just a row
  // here or in kBools.
  static constexpr std::pair<int32_t, int32_t Settings::*> kInts[] = {{kBackground, &Settings::background},
                                                                      {kTextColour, &Settings::text_colour},
                                                                      {kFont, &Settings::font},
                                                                      {kFontSize, &Settings::font_size},
                                                                      {kRowHeight, &Settings::row_height},
                                                                      {kColumnWidth, &Settings::column_width},
                                                                      {kNumberWidth, &Settings::number_width},
                                                                      {kDecimals, &Settings::decimals}};
  static constexpr std::pair<int32_t, bool Settings::*> kBools[] = {{kLeadingZeros, &Settings::leading_zeros},
                                                                    {kHideZeros, &Settings::hide_zeros},
                                                                    {kLines, &Settings::lines}};
  for (const auto& [pin, field] : kInts) {
    if (pin != p) continue;
    // A colour is taken singly here, without the test for two zeros in ReadSettings. New decimals
    // reach the pins' text with the next write.
    settings_.*field = Int(p);
    return true;
  }
  for (const auto& [pin, field] : kBools) {
    if (pin != p) continue;
    settings_.*field = Int(p) != 0;
    return true;
  }
  return false;
}

}  // namespace vk::matrix::panel
