// The painter panels draw through (framework/draw.h): which contexts it takes, and that every object it
// makes is selected, replaced, deleted and the context's own reselected as a device context needs. On
// Linux against a canvas that records its calls; on Windows against a GDI memory device context.
#include "framework/draw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include "framework/canvas.h"
#endif

namespace vk::draw {
namespace {

#ifndef _WIN32

// A canvas that writes each call into `log`; objects are numbered from 10, the stock font is 1 and the
// stock pen 2. `refuse_create` and `refuse_select` make those calls answer 0.
struct Recorder {
  // The painter is given the address of this member, so the recorder has to outlive any painter
  // made from it.
  VkCanvas canvas;
  std::vector<std::string> log;
  uint32_t next = 10;
  uint32_t font = 1, pen = 2;
  // Fonts and pens are numbered from one counter, and select_object receives a bare number, so the
  // fonts made are remembered here to tell the two kinds apart.
  std::vector<uint32_t> fonts;
  bool refuse_create = false, refuse_select = false;

  // The host pointer leads the callbacks back to this recorder. A copied Recorder would carry the
  // pointer of its source and log there, so the tests pass recorders by pointer.
  Recorder() : canvas(Record()) { canvas.host = this; }

  static Recorder& Of(VkCanvas* c) { return *static_cast<Recorder*>(c->host); }
  // The lambdas capture nothing, which lets them convert to the plain function pointers of the
  // canvas; their state is reached through Of.
  static VkCanvas Record() {
    VkCanvas c{};
    c.magic = VK_CANVAS_MAGIC;
    c.version = VK_CANVAS_VERSION;
    c.size = sizeof(VkCanvas);
    c.fill_rect = [](VkCanvas* c, int32_t l, int32_t t, int32_t r, int32_t b, uint32_t colour) {
      Of(c).Log("fill " + std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(r) + "," +
                std::to_string(b) + " " + std::to_string(colour));
    };
    c.create_font = [](VkCanvas* c, const VkCanvasFont* f) -> uint32_t {
      Recorder& r = Of(c);
      // Refusal comes before the log and the counter, so a refused creation leaves no trace in
      // either.
      if (r.refuse_create) return 0;
      r.fonts.push_back(r.next);
      r.Log("font " + std::to_string(r.next) + " " + f->face + " " + std::to_string(f->height) + " " +
            std::to_string(f->pitch_and_family));
      return r.next++;
    };
    c.create_pen = [](VkCanvas* c, uint32_t colour) -> uint32_t {
      Recorder& r = Of(c);
      if (r.refuse_create) return 0;
      r.Log("pen " + std::to_string(r.next) + " " + std::to_string(colour));
      return r.next++;
    };
    c.select_object = [](VkCanvas* c, uint32_t object) -> uint32_t {
      Recorder& r = Of(c);
      if (r.refuse_select) return 0;
      // Object 1 is the stock font and is never in the list, hence the separate test. Anything
      // else that is not in the list counts as a pen.
      const bool is_font = object == 1 || std::find(r.fonts.begin(), r.fonts.end(), object) != r.fonts.end();
      uint32_t& slot = is_font ? r.font : r.pen;
      r.Log("select " + std::to_string(object) + " for " + std::to_string(slot));
      // Answers the object that was selected before, as a device context does: selecting 10 over
      // the stock font returns 1. The painter needs that number to reselect the context's own
      // object.
      return std::exchange(slot, object);
    };
    c.delete_object = [](VkCanvas* c, uint32_t object) -> int32_t {
      Of(c).Log("delete " + std::to_string(object));
      return 1;
    };
    c.set_text_colour = [](VkCanvas* c, uint32_t colour) -> uint32_t {
      Of(c).Log("text colour " + std::to_string(colour));
      return 0;
    };
    c.set_background_mode = [](VkCanvas* c, int32_t mode) -> int32_t {
      Of(c).Log("background " + std::to_string(mode));
      return VK_CANVAS_OPAQUE;
    };
    c.set_text_align = [](VkCanvas* c, uint32_t align) -> uint32_t {
      Of(c).Log("align " + std::to_string(align));
      return 0;
    };
    c.text_out = [](VkCanvas* c, int32_t x, int32_t y, const char* text, int32_t length) -> int32_t {
      Of(c).Log("text " + std::to_string(x) + "," + std::to_string(y) + " " + std::string(text, length));
      return 1;
    };
    c.move_to = [](VkCanvas* c, int32_t x, int32_t y) {
      Of(c).Log("move " + std::to_string(x) + "," + std::to_string(y));
    };
    c.line_to = [](VkCanvas* c, int32_t x, int32_t y) {
      Of(c).Log("line " + std::to_string(x) + "," + std::to_string(y));
    };
    return c;
  }
  void Log(std::string line) { log.push_back(std::move(line)); }
  intptr_t Context() { return reinterpret_cast<intptr_t>(&canvas); }
};

TEST(Painter, TakesOnlyACanvasItKnows) {
  EXPECT_EQ(PainterFor(0), nullptr);
  Recorder sound;
  EXPECT_NE(PainterFor(sound.Context()), nullptr);
  Recorder later;
  later.canvas.version = VK_CANVAS_VERSION + 1;  // a later version only adds fields
  later.canvas.size = sizeof(VkCanvas) + 8;
  EXPECT_NE(PainterFor(later.Context()), nullptr);
  Recorder magic, version, size;
  // Each of the three recorders has one field wrong and the rest sound, so each check is exercised
  // by itself: one flipped bit, version 0, and a size one pointer short.
  magic.canvas.magic ^= 1;
  version.canvas.version = 0;
  size.canvas.size = sizeof(VkCanvas) - sizeof(void*);
  for (Recorder* r : {&magic, &version, &size}) EXPECT_EQ(PainterFor(r->Context()), nullptr);
}

TEST(Painter, EveryObjectItMakesIsDeletedAndTheContextsOwnReselected) {
  Recorder r;
  {
    // The inner block ends the painter's life before the log is compared, so the last two entries
    // come from its destructor.
    const auto p = PainterFor(r.Context());
    p->FillRect({0, 0, 10, 5}, 7);
    p->SelectFont({"Arial", -12, 0x22});
    p->SelectPen(0xff);
    p->SelectFont({"Courier New", -9, 0x31});  // replaces the painter's first font, which goes
    p->SetTextColour(3);
    p->SetTransparentText();
    p->SetTopLeftAlign();
    // The length decides what is drawn, not the terminator: 2 of the 5 characters, logged as "12".
    p->TextOut(4, 5, "12345", 2);
    p->TextOut(4, 5, "", 0);  // nothing to draw: not passed on
    p->Line(0, 20, 10, 20);
    p->Restore();
    p->SelectPen(0xff00);  // selected again after a restore, and restored when the painter ends
  }
  // The order matters as much as the entries. A new font is selected before the old one is
  // deleted, since an object must not be deleted while selected: "select 12 for 10" precedes
  // "delete 10". Numbers are logged in decimal, so 0x22 appears as 34 and 0xff00 as 65280.
  const std::vector<std::string> expected{"fill 0,0,10,5 7",  "font 10 Arial -12 34",
                                          "select 10 for 1",  "pen 11 255",
                                          "select 11 for 2",  "font 12 Courier New -9 49",
                                          "select 12 for 10", "delete 10",
                                          "text colour 3",    "background 1",
                                          "align 0",          "text 4,5 12",
                                          "move 0,20",        "line 10,20",
                                          "select 1 for 12",  "delete 12",
                                          "select 2 for 11",  "delete 11",
                                          "pen 13 65280",     "select 13 for 2",
                                          "select 2 for 13",  "delete 13"};
  EXPECT_EQ(r.log, expected);
}

// The two refusals end differently. An object that was not made leaves an empty log; one that was
// made but not selected is deleted at once, and Restore then has nothing to put back.
TEST(Painter, AnObjectTheCanvasRefusesLeavesNothingBehind) {
  Recorder not_made;
  not_made.refuse_create = true;
  Recorder not_selected;
  not_selected.refuse_select = true;
  for (Recorder* r : {&not_made, &not_selected}) {
    const auto p = PainterFor(r->Context());
    p->SelectFont({"Arial", -12, 0});
    p->SelectPen(1);
    p->Restore();
  }
  EXPECT_TRUE(not_made.log.empty());
  EXPECT_EQ(not_selected.log,
            (std::vector<std::string>{"font 10 Arial -12 0", "delete 10", "pen 11 1", "delete 11"}));
}

#else

TEST(Painter, TakesOnlyADeviceContext) {
  EXPECT_EQ(PainterFor(0), nullptr);
  EXPECT_EQ(PainterFor(0x1234), nullptr);
  // A brush is a live GDI handle of another kind, so a check that the handle merely exists would
  // not be enough.
  const HBRUSH brush = CreateSolidBrush(0);
  EXPECT_EQ(PainterFor(reinterpret_cast<intptr_t>(brush)), nullptr);
  DeleteObject(brush);
}

TEST(Painter, EveryObjectItMakesIsDeletedAndTheContextsOwnReselected) {
  const HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  // The context's own objects are noted before the painter touches it, to be compared once the
  // painter is gone.
  const HGDIOBJ own_font = GetCurrentObject(dc, OBJ_FONT);
  const HGDIOBJ own_pen = GetCurrentObject(dc, OBJ_PEN);
  HGDIOBJ first_font = nullptr, font = nullptr, pen = nullptr;
  {
    const auto p = PainterFor(reinterpret_cast<intptr_t>(dc));
    ASSERT_NE(p, nullptr);
    p->SelectFont({"Arial", -12, 0x22});
    // The handle is kept past its replacement so that its deletion can be observed: GetObjectType
    // answers 0 for a handle that no longer names an object.
    first_font = GetCurrentObject(dc, OBJ_FONT);
    p->SelectFont({"Courier New", -9, 0x31});
    font = GetCurrentObject(dc, OBJ_FONT);
    p->SelectPen(0xff);
    pen = GetCurrentObject(dc, OBJ_PEN);
    EXPECT_NE(font, own_font);
    EXPECT_NE(pen, own_pen);
    EXPECT_EQ(GetObjectType(first_font), 0u) << "the replaced font is deleted";
    // Reads the font's record back from GDI. The weight and quality, which the painter's caller
    // does not give, are expected to be 0.
    LOGFONTA record{};
    ASSERT_NE(GetObjectA(font, sizeof record, &record), 0);
    EXPECT_EQ(record.lfHeight, -9);
    EXPECT_EQ(record.lfPitchAndFamily, 0x31);
    EXPECT_STREQ(record.lfFaceName, "Courier New");
    EXPECT_EQ(record.lfWeight, 0);
    EXPECT_EQ(record.lfQuality, 0);
  }
  // The painter has ended here, but the context must still exist for these queries, so DeleteDC
  // comes last.
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), own_font);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), own_pen);
  EXPECT_EQ(GetObjectType(font), 0u);
  EXPECT_EQ(GetObjectType(pen), 0u);
  DeleteDC(dc);
}

#endif

}  // namespace
}  // namespace vk::draw
