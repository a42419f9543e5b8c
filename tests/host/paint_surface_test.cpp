// The Linux canvas (framework/canvas.h) the host draws with cairo, called as a module calls it: lines and
// fills land on exactly their pixels, whatever their coordinates, objects follow the device context's
// rules, and texts are bounded.
#include "host/io/paint_surface.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "framework/canvas.h"
#include "host/host_error.h"
#include "tests/host/host_fixture.h"
#include "tests/host/panel_image.h"

namespace vk::test {
namespace {

using Pixels = std::set<std::pair<int32_t, int32_t>>;

class Canvas : public ::testing::Test {
 protected:
  static constexpr int32_t kSide = 16;
  Canvas()
      : surface_(host::PaintSurface::Create(kSide, kSide)),
        c_(reinterpret_cast<VkCanvas*>(surface_->Context())) {}

  // The pixels that are not black.
  Pixels Drawn() {
    surface_->WritePng(dir_.Path() / "canvas.png");
    const Image image = ReadPng(dir_.Path() / "canvas.png");
    Pixels drawn;
    for (int32_t y = 0; y < image.height; ++y) {
      for (int32_t x = 0; x < image.width; ++x) {
        if (image.At(x, y) != 0) drawn.emplace(x, y);
      }
    }
    return drawn;
  }

  ScratchDir dir_;
  std::unique_ptr<host::PaintSurface> surface_;
  VkCanvas* c_;
};

TEST_F(Canvas, TheRecordIsOursAndFitsThePaintCallsArgument) {
  EXPECT_EQ(c_->magic, VK_CANVAS_MAGIC);
  EXPECT_EQ(c_->version, VK_CANVAS_VERSION);
  EXPECT_EQ(c_->size, sizeof(VkCanvas));
  EXPECT_EQ(c_->width, kSide);
  EXPECT_GT(surface_->Context(), 0);
}

TEST_F(Canvas, LinesCoverTheirPixelsWithoutTheLast) {
  constexpr int32_t kFar = 2000000000;
  struct Case {
    const char* what;
    int32_t x0, y0, x1, y1;
    Pixels expected;
  };
  const Case cases[] = {
      {"a row", 2, 3, 6, 3, {{2, 3}, {3, 3}, {4, 3}, {5, 3}}},
      {"a row drawn leftwards", 6, 3, 2, 3, {{6, 3}, {5, 3}, {4, 3}, {3, 3}}},
      {"a column", 1, 0, 1, 3, {{1, 0}, {1, 1}, {1, 2}}},
      {"a diagonal", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
      {"a shallow slope", 0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
      {"a single point: nothing", 5, 5, 5, 5, {}},
      {"a row far beyond both sides", -kFar, 15, kFar, 15,
       [] {
         Pixels row;
         for (int32_t x = 0; x < kSide; ++x) row.emplace(x, 15);
         return row;
       }()},
      {"a line wholly outside", -kFar, -5, kFar, -kFar, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c_->fill_rect(c_, 0, 0, kSide, kSide, 0);
    const uint32_t pen = c_->create_pen(c_, 0x00ffffff);
    const uint32_t stock = c_->select_object(c_, pen);
    c_->move_to(c_, c.x0, c.y0);
    c_->line_to(c_, c.x1, c.y1);
    EXPECT_EQ(Drawn(), c.expected);
    c_->select_object(c_, stock);
    EXPECT_EQ(c_->delete_object(c_, pen), 1);
  }
}

TEST_F(Canvas, FillsAreClippedAndEmptyOnesDrawNothing) {
  c_->fill_rect(c_, 3, 3, 1, 8, 0xffffff);  // inverted
  c_->fill_rect(c_, 4, 4, 4, 9, 0xffffff);  // empty
  EXPECT_TRUE(Drawn().empty());
  c_->fill_rect(c_, INT32_MIN, 14, INT32_MAX, INT32_MAX, 0xffffff);
  EXPECT_EQ(Drawn().size(), 2u * kSide);
}

TEST_F(Canvas, ObjectsFollowTheDeviceContextsRules) {
  const uint32_t pen = c_->create_pen(c_, 0x123456);
  const VkCanvasFont arial{"Arial", -10, 0x22};
  const uint32_t font = c_->create_font(c_, &arial);
  ASSERT_NE(pen, 0u);
  ASSERT_NE(font, 0u);
  const uint32_t stock_pen = c_->select_object(c_, pen);
  const uint32_t stock_font = c_->select_object(c_, font);
  EXPECT_NE(stock_pen, 0u);
  EXPECT_NE(stock_font, 0u);
  EXPECT_NE(stock_font, stock_pen) << "a font replaces the font, a pen the pen";
  EXPECT_EQ(c_->select_object(c_, stock_font), font);
  EXPECT_EQ(c_->delete_object(c_, font), 1);
  EXPECT_EQ(c_->delete_object(c_, pen), 0) << "a selected pen stays";
  EXPECT_EQ(c_->select_object(c_, stock_pen), pen);
  EXPECT_EQ(c_->delete_object(c_, pen), 1);
  EXPECT_EQ(c_->select_object(c_, pen), 0u) << "a deleted object is no object";
  EXPECT_EQ(c_->delete_object(c_, pen), 0);
  EXPECT_EQ(c_->select_object(c_, 0xdeadbeef), 0u);
  EXPECT_EQ(c_->set_background_mode(c_, 7), 0) << "no such mode";
  EXPECT_EQ(c_->set_background_mode(c_, VK_CANVAS_TRANSPARENT), VK_CANVAS_OPAQUE);
  // A module that makes objects without end gets 0 once a few thousand are alive, and nothing breaks.
  uint32_t last = 1;
  int made = 0;
  for (int i = 0; i < 5000 && last != 0; ++i, ++made) last = c_->create_pen(c_, 0);
  EXPECT_EQ(last, 0u);
  EXPECT_LT(made, 5000);
}

TEST_F(Canvas, TextsAreBoundedAndOpaqueOnesFillTheirCell) {
  EXPECT_EQ(c_->text_out(c_, 0, 0, "x", -1), 0);
  EXPECT_EQ(c_->text_out(c_, 0, 0, "x", 4097), 0);
  EXPECT_EQ(c_->text_out(c_, 0, 0, nullptr, 1), 0);
  EXPECT_EQ(c_->text_out(c_, INT32_MIN, INT32_MAX, "x", 1), 1);
  EXPECT_TRUE(Drawn().empty());
  // Opaque (the default): the cell of a space is filled with white, from its top-left corner.
  EXPECT_EQ(c_->text_out(c_, 2, 1, " ", 1), 1);
  const Pixels drawn = Drawn();
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(*drawn.begin(), std::make_pair(2, 1));
}

// Where a text lands for each alignment: the drawn pixels of "8" lie on the side of the point the
// alignment names (12-pixel stock font, 16 x 16 surface).
TEST_F(Canvas, TextAlignmentsPlaceTheTextAroundItsPoint) {
  struct Case {
    const char* what;
    uint32_t align;
    int32_t x, y;
    int32_t min_x, max_x, min_y, max_y;  // the drawn pixels' bounds must lie within these
  };
  const Case cases[] = {
      {"top left (0)", 0, 3, 2, 3, 15, 2, 15},    {"right (2)", 2, 12, 2, 0, 11, 2, 15},
      {"centre (6)", 6, 8, 2, 3, 12, 2, 15},      {"bottom (8)", 8, 3, 15, 3, 15, 0, 14},
      {"baseline (24)", 24, 3, 13, 3, 15, 0, 12},
  };
  c_->set_text_colour(c_, 0xffffff);
  c_->set_background_mode(c_, VK_CANVAS_TRANSPARENT);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c_->fill_rect(c_, 0, 0, kSide, kSide, 0);
    c_->set_text_align(c_, c.align);
    ASSERT_EQ(c_->text_out(c_, c.x, c.y, "8", 1), 1);
    const Pixels drawn = Drawn();
    ASSERT_GE(drawn.size(), 8u);
    for (const auto& [x, y] : drawn) {
      EXPECT_TRUE(c.min_x <= x && x <= c.max_x && c.min_y <= y && y <= c.max_y) << x << ", " << y;
    }
  }
}

TEST(PaintSurface, RefusesSizesBeyondItsBounds) {
  for (const auto& [w, h] : std::vector<std::pair<int32_t, int32_t>>{{0, 5}, {5, 0}, {4097, 1}, {1, -1}}) {
    EXPECT_THROW(host::PaintSurface::Create(w, h), host::HostError) << w << "x" << h;
  }
}

}  // namespace
}  // namespace vk::test
