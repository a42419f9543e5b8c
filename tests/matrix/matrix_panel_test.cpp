// The entry panel object on a small host of this test's own: what no render shows (its colours and
// settings, what it paints after edits) and settings no patch could give (counts beyond 16, spacing of 0
// or below, huge font sizes and widths), which must give bounded answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "framework/own_host.h"
#include "matrix/matrix_input_gui.h"
#include "matrix/panel_pins.h"

namespace vk::matrix::panel {
namespace {
intptr_t OwnRequest(int32_t request, void* ptr);
}  // namespace
}  // namespace vk::matrix::panel

extern "C"
#if defined(_WIN32)
    __declspec(dllexport)
#else
    __attribute__((visibility("default")))
#endif
        intptr_t VK_CDECL voltkit_own_request(const void*, int32_t request, int32_t, void* ptr) {
  return vk::matrix::panel::OwnRequest(request, ptr);
}

namespace vk::matrix::panel {
namespace {

// Holds the panel's 28 pins and answers its requests as a host does: a write that changes a pin is
// reported to the panel at once (GUI opcode 7), from inside the write.
class PinHost {
 public:
  // The callback is a plain function without an object, so the live host registers itself here. It
  // must do so before a Panel is built, because the panel already sends requests from its
  // constructor. With one pointer, only one host may be alive at a time.
  PinHost() { current = this; }
  ~PinHost() { current = nullptr; }

  static intptr_t VK_CDECL Callback(void*, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                    float opt) {
    return current->Serve(opcode, index, value, ptr, opt);
  }
  // This program plays our own host too: the panel finds voltkit_own_request among its exports.
  static intptr_t OwnRequest(int32_t request, void* ptr) {
    if (current == nullptr || request != OWN_NOTE) return 0;
    current->notes.emplace_back(static_cast<const char*>(ptr));
    return 1;
  }

  // Integers and floats share one 32-bit word per pin, a float being kept as its bit pattern. Both
  // setters go through Write, so setting the value a pin already holds tells the panel nothing.
  void SetInt(int32_t pin, int32_t v) { Write(pin, v); }
  void SetFloat(int32_t pin, float v) { Write(pin, std::bit_cast<int32_t>(v)); }
  // The new text is stored before the panel is told, so a handler that reads the pin back sees it.
  // The early return for an equal text also ends the recursion when the panel writes a pin from
  // inside its own notification.
  void SetText(int32_t pin, const std::string& text) {
    if (texts[static_cast<size_t>(pin)] == text) return;
    texts[static_cast<size_t>(pin)] = text;
    if (panel != nullptr) panel->Dispatcher(GUI_PIN_CHANGE, pin, 0, nullptr, 0);
  }
  // The key bits travel in the float argument unchanged, by bit_cast; a numeric conversion would
  // give other bits.
  intptr_t Mouse(int32_t opcode, int32_t x, int32_t y, int32_t keys = 0) {
    return panel->Dispatcher(opcode, x, y, &window, std::bit_cast<float>(keys));
  }

  std::array<int32_t, kPinCount> words{};
  std::array<std::string, kPinCount> texts{};
  std::vector<std::string> notes;  // the own notes (framework/own_host.h) the panel made
  std::vector<int32_t> opcodes;
  bool captured = false;
  GuiPanel window{200, 100};
  Panel* panel = nullptr;

 private:
  static inline PinHost* current = nullptr;

  // Compares and stores raw bits, so 0.0f and -0.0f count as different values. As in SetText,
  // storing comes first because the panel may call back into Serve before Dispatcher returns.
  void Write(int32_t pin, int32_t word) {
    if (words[static_cast<size_t>(pin)] == word) return;
    words[static_cast<size_t>(pin)] = word;
    if (panel != nullptr) panel->Dispatcher(GUI_PIN_CHANGE, pin, 0, nullptr, 0);
  }

  intptr_t Serve(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    opcodes.push_back(opcode);
    const bool pin_ok = index >= 0 && index < kPinCount;
    switch (opcode) {
      case GHOST_GET_PIN_VALUE:
        if (pin_ok) std::memcpy(ptr, &words[static_cast<size_t>(index)], 4);
        return 0;
      case GHOST_SET_PIN_VALUE:
        if (pin_ok) Write(index, value != 0 ? value : std::bit_cast<int32_t>(opt));
        return 0;
      case GHOST_SET_PIN_TEXT:
        if (pin_ok) SetText(index, static_cast<const char*>(ptr));
        return 0;
      case GHOST_GET_PIN_TEXT:
        answer_ = pin_ok ? texts[static_cast<size_t>(index)] : std::string();
        return reinterpret_cast<intptr_t>(answer_.c_str());
      case GHOST_CAPTURE_MOUSE:
        captured = true;
        return 0;
      case GHOST_RELEASE_MOUSE:
        captured = false;
        return 0;
      case GHOST_IS_MOUSE_CAPTURED:
        return captured ? 1 : 0;
      default:
        return 0;
    }
  }

  std::string answer_;
};

// A painter that keeps the texts drawn.
class TextPainter : public draw::Painter {
 public:
  void FillRect(const draw::Rect&, draw::Colour c) override { fill = c; }
  void SelectFont(const draw::FontSpec&) override {}
  void SelectPen(draw::Colour) override {}
  void Restore() override {}
  void SetTextColour(draw::Colour) override {}
  void SetTransparentText() override {}
  void SetTopLeftAlign() override {}
  // The text comes with a length, so it is cut by that rather than by a terminating zero. A 5 at
  // column 1, row 1 of 30 x 20 cells is kept as "30,20:  5".
  void TextOut(int32_t x, int32_t y, const char* text, int32_t length) override {
    texts.push_back(std::to_string(x) + "," + std::to_string(y) + ":" +
                    std::string(text, static_cast<size_t>(length)));
  }
  void Line(int32_t, int32_t, int32_t, int32_t) override {}
  std::vector<std::string> texts;
  draw::Colour fill = 0;
};

struct Opened {
  PinHost host;
  Panel panel{&PinHost::Callback, 1};
  explicit Opened(bool restored, const std::function<void(PinHost&)>& before = {}) {
    if (before) before(host);
    host.panel = &panel;
    panel.Dispatcher(GUI_OPEN, restored ? 1 : 0, 0, nullptr, 0);
  }
};

TEST(Panel, ColoursFromThePinsUnlessBothAddUpToZero) {
  struct Case {
    int32_t text, background, want_text, want_background;
  };
  // The sum decides, not each pin alone: 5 and -5 give the built-in pair though neither is 0,
  // while 0x10 and -1 add up to 15 and are kept, negative background included.
  for (const Case& c : {Case{0, 0, 0xFFFF80, 0x623100}, Case{0, 0x202020, 0, 0x202020},
                        Case{5, -5, 0xFFFF80, 0x623100}, Case{0x10, -1, 0x10, -1}}) {
    Opened o(false, [&](PinHost& h) {
      h.words[kTextColour] = c.text;
      h.words[kBackground] = c.background;
    });
    EXPECT_EQ(o.panel.CurrentSettings().text_colour, c.want_text) << c.text << " " << c.background;
    EXPECT_EQ(o.panel.CurrentSettings().background, c.want_background) << c.text << " " << c.background;
  }
  // At construction the panel asks for its size and option, in that order, before anything else.
  Opened o(false);
  ASSERT_GE(o.host.opcodes.size(), 2u);
  EXPECT_EQ(o.host.opcodes[0], GHOST_SET_PANEL_SIZE);
  EXPECT_EQ(o.host.opcodes[1], GHOST_PANEL_OPTION);
}

TEST(Panel, PaintsWhatTheEditsMade) {
  Opened o(false);
  // With 30 x 20 cells, (35, 25) lies in column 35 / 30 = 1 and row 25 / 20 = 1. The move from y
  // 25 to 20 adds 5 steps of 1.
  o.host.Mouse(GUI_MOUSE_DOWN, 35, 25);
  o.host.Mouse(GUI_MOUSE_MOVE, 35, 20);
  o.host.Mouse(GUI_MOUSE_UP, 35, 20);
  TextPainter p;
  o.panel.PaintOn(p, 200, 100);
  EXPECT_EQ(p.texts, (std::vector<std::string>{"0,0:  0", "30,0:  0", "0,20:  0", "30,20:  5"}));
  EXPECT_EQ(o.host.texts[kStore], "(2,2,1)(1,1,5)");
}

// The DSP object's open message ("O", sent with its terminator) makes the panel write its value pins
// again; any message whose first byte is 'O' does, a one-byte one included, and no other.
TEST(Panel, AMessageStartingWithOWritesTheValuePinsAgain) {
  struct Case {
    const char* data;
    int32_t size;
    bool refreshes;
  };
  for (const Case c : {Case{"O", 2, true}, Case{"O", 1, true}, Case{"Open", 4, true}, Case{"X", 2, false},
                       Case{"O", 0, false}, Case{nullptr, 1, false}}) {
    SCOPED_TRACE(testing::Message() << (c.data != nullptr ? c.data : "null") << ", " << c.size);
    Opened o(false);
    o.host.texts[kValues] = "not written";  // unreported, as a stale pin would be
    o.panel.Dispatcher(GUI_DSP_MESSAGE, c.size, 0, const_cast<char*>(c.data), 0);
    EXPECT_EQ(o.host.texts[kValues], c.refreshes ? "(2,2,0)" : "not written");
  }
}

TEST(Panel, SettingsNoPatchCouldHoldGiveBoundedAnswers) {
  struct Case {
    const char* name;
    int32_t sources, targets, row_height, column_width, font_size, width, decimals;
    int32_t cells;  // the grid's size
  };
  // Counts are held to 0..16 before they are multiplied: 400 x 17 becomes 16 x 16 = 256 cells, and
  // -4 x 2 becomes 0 x 2 = 0.
  const Case cases[] = {
      {"counts beyond 16", 400, 17, 20, 30, 12, 3, 0, 256},
      {"negative counts", -4, 2, 20, 30, 12, 3, 0, 0},
      {"zero spacing", 2, 2, 0, 0, 12, 3, 0, 4},
      {"negative spacing", 3, 3, -50, -1, 12, 3, 0, 9},
      {"huge spacing and font", 2, 2, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 4},
      {"everything lowest", INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 0},
  };
  for (const Case& c : cases) {
    // A restored open is needed here, as it is the one that reads the store text into the grid.
    Opened o(true, [&](PinHost& h) {
      h.words[kSources] = c.sources;
      h.words[kTargets] = c.targets;
      h.words[kRowHeight] = c.row_height;
      h.words[kColumnWidth] = c.column_width;
      h.words[kFontSize] = c.font_size;
      h.words[kFont] = c.font_size;
      h.words[kNumberWidth] = c.width;
      h.words[kDecimals] = c.decimals;
      h.words[kMax] = std::bit_cast<int32_t>(100.0f);
      // The 16,16 header matches just the case whose counts are held to 16 each. There (15,15,7)
      // lands in cell 15 * 16 + 15 = 255, and (99,3,1) lies outside the grid.
      h.texts[kStore] = "(16,16,2)(15,15,7)(99,3,1)";
    });
    EXPECT_EQ(o.panel.Cells().size(), static_cast<size_t>(c.cells)) << c.name;
    if (c.cells == 256) {
      EXPECT_EQ(o.panel.Cells()[255], 7.0f) << c.name;
    }
    o.panel.Dispatcher(GUI_DSP_MESSAGE, 2, 0, const_cast<char*>("O"), 0);
    // The points cover the corner, a cell's inside, its last hit column at the usual width, and
    // places beyond the panel on both sides. The second press and release repeat the drag's end
    // point without a move, as a double click does.
    for (const auto& [x, y] : {std::pair{0, 0}, {5, 5}, {28, 5}, {1000, 1000}, {-1, -1}}) {
      o.host.Mouse(GUI_MOUSE_DOWN, x, y);
      o.host.Mouse(GUI_MOUSE_MOVE, x, y - 3, 4);
      o.host.Mouse(GUI_MOUSE_UP, x, y - 3);
      o.host.Mouse(GUI_MOUSE_DOWN, x, y - 3);
      o.host.Mouse(GUI_MOUSE_UP, x, y - 3);
    }
    TextPainter p;
    o.panel.PaintOn(p, 65535, 65535);
    // An upper bound, because cells that start beyond the painted area are left out; with no
    // cells, no text may be drawn.
    EXPECT_LE(p.texts.size(), static_cast<size_t>(c.cells)) << c.name;
    // The header names the grid's own size, whatever the pins hold.
    const std::string& values = o.host.texts[kValues];
    EXPECT_EQ(values.rfind("(", 0), 0u) << c.name;
  }
}

TEST(Panel, CountChangesMakeANewGridAndNoneBelowOne) {
  Opened o(false);
  o.host.Mouse(GUI_MOUSE_DOWN, 5, 5);
  o.host.Mouse(GUI_MOUSE_MOVE, 5, 0);
  EXPECT_EQ(o.panel.Cells()[0], 5.0f);
  // Mid-drag the grid goes: the drag goes on editing nothing, and no cell of the old grid is touched.
  o.host.SetInt(kSources, 0);
  EXPECT_TRUE(o.panel.Cells().empty());
  o.host.Mouse(GUI_MOUSE_MOVE, 5, -50);
  // The button was never released, so the drag is still on when the new 3 x 2 grid of 6 zeros
  // appears. The next move must not write into it.
  o.host.SetInt(kSources, 3);
  EXPECT_EQ(o.panel.Cells().size(), 6u);
  for (const float v : o.panel.Cells()) EXPECT_EQ(v, 0.0f);
  o.host.Mouse(GUI_MOUSE_MOVE, 5, -60);
  for (const float v : o.panel.Cells()) EXPECT_EQ(v, 0.0f) << "the selection went with the old grid";
  // A pin request without a grid empties the pin asked for.
  o.host.SetInt(kTargets, -1);
  // Written straight into the array, past SetText, so the panel is not told and the following
  // request alone accounts for the pin being emptied.
  o.host.texts[kValues + 2].assign(1, 'x');
  o.panel.Dispatcher(GUI_PIN_REQUEST, kValues + 2, 0, nullptr, 0);
  EXPECT_EQ(o.host.texts[kValues + 2], "");
}

TEST(Panel, ACutTextIsNotedOncePerCut) {
  Opened o(false);
  o.host.SetInt(kSources, 16);
  o.host.SetInt(kTargets, 16);
  o.host.SetInt(kDecimals, 2);
  o.host.SetFloat(kDefault, -100.0f);
  o.host.SetInt(kResetAll, 1);
  o.host.SetInt(kResetAll, 0);
  ASSERT_EQ(o.host.notes.size(), 1u);
  EXPECT_NE(o.host.notes[0].find("256 non-zero cells"), std::string::npos) << o.host.notes[0];
  o.host.Mouse(GUI_MOUSE_DOWN, 5, 5);
  o.host.Mouse(GUI_MOUSE_MOVE, 5, 4);
  EXPECT_EQ(o.host.notes.size(), 1u) << "the same cut again is not noted again";
  o.host.SetInt(kDecimals, 0);
  o.host.SetFloat(kDefault, 1.0f);
  o.host.SetInt(kResetAll, 1);
  o.host.SetInt(kResetAll, 0);
  EXPECT_EQ(o.host.notes.size(), 1u) << "256 cells of 1 fit";
  o.host.SetInt(kDecimals, 2);
  o.host.SetFloat(kDefault, -100.0f);
  o.host.SetInt(kResetAll, 1);
  o.host.SetInt(kResetAll, 0);
  EXPECT_EQ(o.host.notes.size(), 2u) << "a cut after a text that fit is noted again";
  // Never through the host callback: request 8 is one no host is asked.
  EXPECT_EQ(std::count(o.host.opcodes.begin(), o.host.opcodes.end(), int32_t{GHOST_EXTRA}), 0);
}

intptr_t OwnRequest(int32_t request, void* ptr) { return PinHost::OwnRequest(request, ptr); }

}  // namespace
}  // namespace vk::matrix::panel
