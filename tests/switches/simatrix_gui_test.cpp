// The switch cell's GUI object through a scripted GUI host that reports every changing write at once:
// one cell's buttons, its chains, and grids of chained cells.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/module_library.h"
#include "switches/switch_cell_gui.h"
#include "tests/support/scripted_gui_host.h"
#include "tests/support/scripted_host.h"

namespace vk::switches {
namespace {

std::unique_ptr<host::ModuleLibrary> LoadCell() {
  std::string error;
  auto library = host::ModuleLibrary::Load(test::ModulePath("wnx_simatrix"), error);
  EXPECT_NE(library, nullptr) << error;
  return library;
}

// The mask the lit switch buttons of a cell show.
int32_t LitMask(const test::ScriptedGuiHost& gui, int32_t cell) {
  int32_t mask = 0;
  for (int32_t k = 0; k < 4; ++k) mask |= gui.Float(cell, kSwitch1 + k) >= 0.5f ? 1 << k : 0;
  return mask;
}

class CellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = LoadCell();
    ASSERT_NE(library_, nullptr);
    cell_ = gui_.Add(*library_, "cell");
    ASSERT_GE(cell_, 0);
    gui_.Open(cell_);
  }
  void Press(int32_t k) { gui_.Click(cell_, kSwitch1 + k - 1); }
  int32_t Published() const { return gui_.Int(cell_, kGui2Dsp); }

  std::unique_ptr<host::ModuleLibrary> library_;
  test::ScriptedGuiHost gui_;
  int32_t cell_ = -1;
};

TEST_F(CellTest, FreshOpenClearsEveryPin) {
  for (int32_t pin = kGui2Dsp; pin <= kSwitch4; ++pin) EXPECT_EQ(gui_.Int(cell_, pin), 0) << "pin " << pin;
}

TEST_F(CellTest, FirstClickLightsASwitchAndASecondTurnsItOff) {
  Press(2);
  EXPECT_EQ(gui_.Float(cell_, kSwitch1 + 1), 1.0f) << "the release only re-lights the button";
  EXPECT_EQ(Published(), 2);
  Press(2);
  EXPECT_EQ(gui_.Float(cell_, kSwitch1 + 1), 0.0f);
  EXPECT_EQ(Published(), 0);
}

TEST_F(CellTest, RowNotMultiKeepsOnlyTheLastSwitch) {
  Press(2);
  Press(4);
  EXPECT_EQ(Published(), 8);
  EXPECT_EQ(LitMask(gui_, cell_), 8);
  EXPECT_EQ(gui_.Int(cell_, kDownOut), 8);
  EXPECT_EQ(gui_.Int(cell_, kSideOut), 8);
}

TEST_F(CellTest, RowMultiAddsSwitchesAndASecondClickRemovesOne) {
  gui_.Click(cell_, kMultiRow);
  EXPECT_EQ(gui_.Float(cell_, kMultiRow), 1.0f) << "the release re-lights the multi-on button";
  EXPECT_EQ(gui_.Float(cell_, kMultiRowChain), 2.0f);
  Press(1);
  Press(3);
  EXPECT_EQ(Published(), 5);
  Press(1);
  EXPECT_EQ(Published(), 4);
  EXPECT_EQ(LitMask(gui_, cell_), 4);
}

TEST_F(CellTest, LeavingRowMultiKeepsTheSwitchOperatedLast) {
  gui_.Click(cell_, kMultiRow);
  Press(1);
  Press(3);
  gui_.Click(cell_, kMultiRow);
  EXPECT_EQ(gui_.Float(cell_, kMultiRow), 0.0f);
  EXPECT_EQ(gui_.Float(cell_, kMultiRowChain), 0.0f);
  EXPECT_EQ(Published(), 4);
  EXPECT_EQ(LitMask(gui_, cell_), 4);
}

// Without "Multi-On Row" the neighbour's mask clears the cell, which publishes its empty mask; with it the
// cell keeps its switches and publishes nothing. Either way the chain pin the mask came in on is reset to
// 0, so the next mask from that side is a change again, and the mask passes on along the row.
TEST_F(CellTest, ARowNeighboursMaskClearsTheCellAndPassesOn) {
  for (const bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multi-on row" : "one per row");
    test::ScriptedGuiHost gui;
    const int32_t cell = gui.Add(*library_, "cell");
    gui.Open(cell);
    if (multi) gui.Click(cell, kMultiRow);
    gui.Click(cell, kSwitch1 + 2);
    for (const int32_t from : {kSideIn, kSideOut}) {
      SCOPED_TRACE(from == kSideIn ? "from the left" : "from the right");
      const int32_t mask = from == kSideIn ? 2 : 1;  // differs from what the last one left on that side
      gui.SetInt(cell, from, mask);
      EXPECT_EQ(LitMask(gui, cell), multi ? 4 : 0);
      EXPECT_EQ(gui.Int(cell, kGui2Dsp), multi ? 4 : 0);
      EXPECT_EQ(gui.Int(cell, from), 0) << "reset, so the next mask from that side is a change again";
      EXPECT_EQ(gui.Int(cell, from == kSideIn ? kSideOut : kSideIn), mask);
    }
  }
}

// As along the row: the column chain pin is reset after a mask whether or not the cell publishes.
TEST_F(CellTest, AColumnNeighboursMaskClearsOnlyItsBits) {
  gui_.Click(cell_, kMultiRow);
  for (int32_t k = 1; k <= 4; ++k) Press(k);
  ASSERT_EQ(Published(), 15);
  gui_.SetInt(cell_, kUpIn, 5);
  EXPECT_EQ(LitMask(gui_, cell_), 10);
  EXPECT_EQ(Published(), 10);
  EXPECT_EQ(gui_.Int(cell_, kUpIn), 0);
  EXPECT_EQ(gui_.Int(cell_, kDownOut), 5);

  gui_.Click(cell_, kMultiCol);  // now the column's mask clears nothing
  gui_.SetInt(cell_, kUpIn, 2);
  EXPECT_EQ(Published(), 10);
  EXPECT_EQ(gui_.Int(cell_, kUpIn), 0);
  EXPECT_EQ(gui_.Int(cell_, kDownOut), 2);
}

TEST_F(CellTest, ColumnMaskBitsAboveTheFourSwitchesAreIgnored) {
  Press(4);
  gui_.SetInt(cell_, kUpIn, 0x7FFFFFF0);  // no switch bit: the cell keeps its switch
  EXPECT_EQ(Published(), 8);
  gui_.SetInt(cell_, kUpIn, -1);
  EXPECT_EQ(Published(), 0);
  EXPECT_EQ(gui_.Int(cell_, kDownOut), -1) << "passed on as it came";
}

TEST_F(CellTest, ARestoredCellRebuildsItsMaskWithoutPublishing) {
  test::ScriptedGuiHost gui;
  const int32_t cell = gui.Add(*library_, "restored");
  gui.StoreFloat(cell, kSwitch1 + 2, 1.0f);
  gui.StoreInt(cell, kGui2Dsp, 4);
  gui.StoreInt(cell, kSideIn, 9);
  gui.Open(cell, true);
  EXPECT_EQ(gui.Int(cell, kGui2Dsp), 4);
  EXPECT_EQ(gui.Int(cell, kSideIn), 0) << "the chainers start cleared";
  EXPECT_EQ(LitMask(gui, cell), 4);
  gui.Click(cell, kSwitch1 + 2);  // lit and on: this click turns it off
  EXPECT_EQ(gui.Int(cell, kGui2Dsp), 0);
}

// Cells of one column linked into a ring: a cell's mask comes back to it while it is still publishing,
// and the busy guard ignores it; without the guard the cell would clear its own switch.
TEST(CellChain, AChangeWhileTheCellIsBusyIsIgnored) {
  auto library = LoadCell();
  ASSERT_NE(library, nullptr);
  test::ScriptedGuiHost gui;
  const int32_t a = gui.Add(*library, "a");
  const int32_t b = gui.Add(*library, "b");
  gui.Link(a, kDownOut, b, kUpIn);
  gui.Link(b, kDownOut, a, kUpIn);
  gui.Open(a);
  gui.Open(b);
  gui.Click(b, kSwitch1);
  gui.Click(a, kSwitch1);
  EXPECT_EQ(gui.Int(a, kGui2Dsp), 1);
  EXPECT_EQ(gui.Int(b, kGui2Dsp), 0) << "one cell of a column per output";
  EXPECT_EQ(gui.failure, "");
}

// A grid of cells chained by row (side chainers, multi-on row) and by column (up and down chainers,
// multi-on col); row r, column c is cell r * n + c.
class GridTest : public ::testing::Test {
 protected:
  static constexpr int32_t kN = 3;
  void SetUp() override {
    library_ = LoadCell();
    ASSERT_NE(library_, nullptr);
    for (int32_t i = 0; i < kN * kN; ++i) {
      ASSERT_EQ(gui_.Add(*library_, "cell " + std::to_string(i / kN) + "," + std::to_string(i % kN)), i);
    }
    for (int32_t r = 0; r < kN; ++r) {
      for (int32_t c = 0; c < kN; ++c) {
        if (c + 1 < kN) {
          gui_.Link(At(r, c), kSideOut, At(r, c + 1), kSideIn);
          gui_.Link(At(r, c), kMultiRowChain, At(r, c + 1), kMultiRow);
        }
        if (r + 1 < kN) {
          gui_.Link(At(r, c), kDownOut, At(r + 1, c), kUpIn);
          gui_.Link(At(r, c), kMultiColChain, At(r + 1, c), kMultiCol);
        }
      }
    }
    for (int32_t i = 0; i < kN * kN; ++i) gui_.Open(i);
  }
  static int32_t At(int32_t r, int32_t c) { return r * kN + c; }
  void Press(int32_t r, int32_t c, int32_t k) { gui_.Click(At(r, c), kSwitch1 + k - 1); }
  int32_t Mask(int32_t r, int32_t c) const { return gui_.Int(At(r, c), kGui2Dsp); }

  // Every cell publishes what it shows; unless multi-on, one switch per row and one cell per output.
  void ExpectConsistent(bool row_multi = false, bool col_multi = false) {
    ASSERT_EQ(gui_.failure, "");
    for (int32_t r = 0; r < kN; ++r) {
      int32_t row_bits = 0;
      for (int32_t c = 0; c < kN; ++c) {
        EXPECT_EQ(Mask(r, c), LitMask(gui_, At(r, c))) << "cell " << r << "," << c;
        row_bits += __builtin_popcount(static_cast<unsigned>(Mask(r, c)));
      }
      if (!row_multi) {
        EXPECT_LE(row_bits, 1) << "row " << r;
      }
    }
    for (int32_t c = 0; c < kN && !col_multi; ++c) {
      int32_t seen = 0;
      for (int32_t r = 0; r < kN; ++r) {
        EXPECT_EQ(seen & Mask(r, c), 0) << "output shared in column " << c << " at row " << r;
        seen |= Mask(r, c);
      }
    }
  }

  std::unique_ptr<host::ModuleLibrary> library_;
  test::ScriptedGuiHost gui_;
};

TEST_F(GridTest, PressesMoveAlongRowsAndColumns) {
  Press(0, 0, 2);
  EXPECT_EQ(Mask(0, 0), 2);
  Press(1, 0, 2);  // same column, same output: the cell above lets go
  EXPECT_EQ(Mask(1, 0), 2);
  EXPECT_EQ(Mask(0, 0), 0);
  Press(1, 1, 3);  // same row: the cell to the left lets go
  EXPECT_EQ(Mask(1, 1), 4);
  EXPECT_EQ(Mask(1, 0), 0);
  Press(0, 2, 1);
  Press(2, 2, 1);  // upward along the column, two cells away
  EXPECT_EQ(Mask(0, 2), 0);
  EXPECT_EQ(Mask(2, 2), 1);
  Press(2, 0, 4);  // leftward along the row, two cells away
  EXPECT_EQ(Mask(2, 2), 0);
  EXPECT_EQ(Mask(2, 0), 8);
  ExpectConsistent();
}

TEST_F(GridTest, EveryPressSettlesConsistent) {
  uint32_t seed = 12345;
  for (int32_t step = 0; step < 300; ++step) {
    seed = seed * 1664525u + 1013904223u;
    const auto pick = static_cast<int32_t>(seed >> 8);
    Press(pick % kN, (pick / kN) % kN, 1 + (pick / (kN * kN)) % 4);
    ExpectConsistent();
    if (HasFatalFailure() || HasFailure()) return;
  }
}

TEST_F(GridTest, MultiOnRowSpreadsAlongTheRowAndBack) {
  gui_.Click(At(1, 0), kMultiRow);
  for (int32_t c = 0; c < kN; ++c) EXPECT_EQ(gui_.Float(At(1, c), kMultiRow), 1.0f) << c;
  EXPECT_EQ(gui_.Float(At(0, 1), kMultiRow), 0.0f) << "other rows stay single";
  Press(1, 0, 1);
  Press(1, 1, 2);
  Press(1, 0, 3);
  EXPECT_EQ(Mask(1, 0), 5);
  EXPECT_EQ(Mask(1, 1), 2);
  ExpectConsistent(true);
  gui_.Click(At(1, 0), kMultiRow);
  for (int32_t c = 0; c < kN; ++c) EXPECT_EQ(gui_.Float(At(1, c), kMultiRow), 0.0f) << c;
  EXPECT_EQ(Mask(1, 0), 4) << "the switch operated last stays on";
  EXPECT_EQ(Mask(1, 1), 0) << "a cell another press of the row touched since lets go";
  ExpectConsistent();
}

TEST_F(GridTest, MultiOnColLetsCellsShareAnOutput) {
  gui_.Click(At(0, 1), kMultiCol);
  for (int32_t r = 0; r < kN; ++r) EXPECT_EQ(gui_.Float(At(r, 1), kMultiCol), 1.0f) << r;
  Press(0, 1, 1);
  Press(2, 1, 1);
  EXPECT_EQ(Mask(0, 1), 1);
  EXPECT_EQ(Mask(2, 1), 1);
  ExpectConsistent(false, true);
  gui_.Click(At(0, 1), kMultiCol);
  ExpectConsistent();
}

}  // namespace
}  // namespace vk::switches
