// The matrix value text: the writer against the worked examples, the chunking rule, the lenient
// numbers, writer and reader against each other, and the mixers' reading allocating nothing.
#include "matrix/matrix_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "matrix/lenient_number.h"
#include "matrix/mix_kernels.h"
#include "matrix/routing.h"

namespace {
// Tests compare this before and after a stretch of code; the absolute value means nothing, because
// start-up and the test framework allocate too. It is atomic, so allocations from several threads
// are counted without a race.
std::atomic<long> g_allocations{0};
}  // namespace

// Counts every allocation of this program, so a test can show a routine makes none. (GCC takes the
// free of what this operator new returned for a mismatch: it is the same malloc.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++g_allocations;
  // malloc(0) may return null, which would be taken for exhausted memory, so a request for 0 bytes
  // asks for 1.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The replaced operator new hands out malloc memory, so both forms of delete have to give it back
// through free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vk::matrix {
namespace {

// Views of `parts`, which must outlive the result.
JoinedText Join(const std::vector<std::string>& parts) {
  JoinedText text;
  // In a call such as ParseRouting(Join({...}), routing) the temporary vector lives until the
  // whole expression ends, so the views hold. Keeping the result of Join({...}) in a variable
  // would leave them dangling; keep the vector in a variable first, as JoinedTextTest does.
  for (const std::string& part : parts) text.Add(std::string_view(part));
  return text;
}

TEST(MatrixText, WorkedExample) {
  const std::vector<float> cells = {100.0f, -50.0f, 0.0f, 0.0f};  // row t = 0: sources 0 and 1
  // The header gives sources, targets and the number of non-zero cells; an item gives source,
  // target, value. The -50 at index 1 is target 0, source 1, so it is written (1,0,-50).
  EXPECT_EQ(WriteMatrixText(2, 2, cells, 0), "(2,2,2)(0,0,100)(1,0,-50)");
}

TEST(MatrixText, AllZeroWritesTheHeaderAlone) {
  const std::vector<float> cells(4, 0.0f);
  const std::string text = WriteMatrixText(2, 2, cells, 0);
  EXPECT_EQ(text, "(2,2,0)");
  // The second argument is what the unused pins receive. The 7 characters of the header fit the
  // first pin, so pins 1 and up show the filler.
  const auto empty = PinTexts(text, "");
  const auto spaced = PinTexts(text, " ");
  EXPECT_EQ(empty[0], "(2,2,0)");
  EXPECT_EQ(spaced[0], "(2,2,0)");
  for (int k = 1; k < kMaxChunks; ++k) {
    EXPECT_EQ(empty[k], "");
    EXPECT_EQ(spaced[k], " ");
  }
}

TEST(MatrixText, DecimalsRoundAndSmallValuesStillCount) {
  struct Case {
    float value;
    int32_t decimals;
    const char* text;
  };
  // The count goes by the cell and not by its print: 0.4 with 0 decimals prints as 0, yet the
  // header counts 1 and the item is written. The sign survives rounding as well, so -0.4 gives -0.
  const Case cases[] = {
      {12.4f, 0, "(1,1,1)(0,0,12)"},    {12.4f, 2, "(1,1,1)(0,0,12.40)"},
      {0.4f, 0, "(1,1,1)(0,0,0)"},      {0.4f, 1, "(1,1,1)(0,0,0.4)"},
      {-0.4f, 0, "(1,1,1)(0,0,-0)"},    {-100.0f, 2, "(1,1,1)(0,0,-100.00)"},
      {12.4f, 7, "(1,1,1)(0,0,12.40)"},  // decimals beyond 2 are taken as 2
      {12.4f, -3, "(1,1,1)(0,0,12)"},
  };
  for (const Case& c : cases) {
    const float cell[1] = {c.value};
    EXPECT_EQ(WriteMatrixText(1, 1, cell, c.decimals), c.text) << c.value << " " << c.decimals;
  }
}

TEST(MatrixText, ItemsAreOrderedByTargetThenSource) {
  // cells[t * S + s]: 3 sources, 2 targets
  const std::vector<float> cells = {0.0f, 1.0f, 2.0f, 3.0f, 0.0f, 4.0f};
  // The value 4 sits at index 5 = 1 * 3 + 2, which is target 1, source 2. Items follow the order
  // of the cells, with no sorting by value.
  EXPECT_EQ(WriteMatrixText(3, 2, cells, 0), "(3,2,4)(1,0,1)(2,0,2)(0,1,3)(2,1,4)");
}

TEST(MatrixText, ItemsPastTheCapacityAreLeftOutButCounted) {
  // One counted cell leaves room for an item of up to 19 characters ("1 + length < 21"); two leave 39
  // for the items together.
  struct Case {
    std::vector<float> cells;
    const char* text;
  };
  // Each counted cell adds 20 to the limit. With two cells the test is 1 + length < 41: 19 + 20 =
  // 39 characters pass, 20 + 20 = 40 do not. The header still says 2 when an item is left out. The
  // first value prints as 123456792 because floats of that size lie 8 apart.
  const Case cases[] = {
      {{123456789.0f}, "(1,1,1)(0,0,123456792.00)"},    // 18 characters
      {{1234567936.0f}, "(1,1,1)(0,0,1234567936.00)"},  // 19: the last that fits
      {{12345678848.0f}, "(1,1,1)"},                    // 20: exactly the room, left out
      {{1e30f}, "(1,1,1)"},                             // 41
      {{1234567936.0f, 12345678848.0f}, "(2,1,2)(0,0,1234567936.00)(1,0,12345678848.00)"},  // 19 + 20
      {{12345678848.0f, 12345678848.0f}, "(2,1,2)(0,0,12345678848.00)"},  // 20 + 20: the second is out
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WriteMatrixText(static_cast<int32_t>(c.cells.size()), 1, c.cells, 2), c.text) << c.text;
  }
}

TEST(MatrixText, HugeSizesCostOnlyTheCellsGiven) {
  const float cells[2] = {5.0f, 0.0f};
  // The product of these sizes overflows 32 bits, and a loop over them would read far past the two
  // cells. The work has to be bounded by the span, while the header repeats the sizes as given.
  EXPECT_EQ(
      WriteMatrixText(std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), cells, 0),
      "(2147483647,2147483647,1)(0,0,5)");
  // A negative size leaves no cell to count, although the span holds a 5.
  EXPECT_EQ(WriteMatrixText(-2, 3, cells, 0), "(-2,3,0)");
}

// Records of 10 characters each: "(a,bb,ccc)".
std::string Records(size_t characters) {
  std::string text;
  while (text.size() < characters) text += "(1,22,333)";
  // The loop can overshoot by up to 9 characters, so the last record is trimmed to give exactly
  // the length asked for.
  return text.substr(0, characters);
}

TEST(MatrixText, ChunksAtRecordBoundaries) {
  const std::string exactly = Records(500);
  MatrixChunks chunks = ChunkMatrixText(exactly);
  ASSERT_EQ(chunks.count, 1);
  EXPECT_EQ(chunks.chunk[0].size(), 500u);

  // 501 characters: index 499 is ")" of the 50th record; the cut goes before the "(" at 490.
  const std::string longer = Records(500) + "(";
  chunks = ChunkMatrixText(longer);
  ASSERT_EQ(chunks.count, 2);
  EXPECT_EQ(chunks.chunk[0].size(), 490u);
  // The second chunk holds 501 - 490 = 11 characters: the whole 50th record and the lone opening
  // bracket. Nothing is lost or repeated at the cut.
  EXPECT_EQ(chunks.chunk[1], longer.substr(490));

  // A "(" at index 499 itself: the chunk is the 499 characters before it.
  const std::string at_499 = std::string("(") + std::string(498, '9') + "(1,1,1)";
  // One bracket and 498 digits fill indexes 0 to 498, which puts the next record's bracket at 499,
  // the last index a chunk can hold.
  chunks = ChunkMatrixText(at_499);
  ASSERT_EQ(chunks.count, 2);
  EXPECT_EQ(chunks.chunk[0].size(), 499u);
  EXPECT_EQ(chunks.chunk[1], "(1,1,1)");
}

TEST(MatrixText, ARecordLongerThanAChunkIsCutAfter500Characters) {
  // The one opening bracket is at index 0, and cutting before it would give an empty chunk and no
  // progress. The 1202 characters are therefore cut by length into 500, 500 and 202.
  const std::string text = "(" + std::string(1200, '7') + ")";
  const MatrixChunks chunks = ChunkMatrixText(text);
  ASSERT_EQ(chunks.count, 3);
  EXPECT_EQ(chunks.chunk[0].size(), 500u);
  EXPECT_EQ(chunks.chunk[1].size(), 500u);
  EXPECT_EQ(chunks.chunk[2].size(), 202u);
}

TEST(MatrixText, EveryChunkAfterTheFirstBeginsWithARecord) {
  std::vector<float> cells(256);
  std::mt19937 random(3);
  // The fixed seed repeats the same cells on every run. random() % 20001 spans 0 to 20000, so the
  // cells run from -100 to 100 in steps of 0.01 and their items differ in length, moving the cuts
  // around.
  for (float& cell : cells) cell = static_cast<float>(static_cast<int>(random() % 20001) - 10000) * 0.01f;
  const std::string text = WriteMatrixText(16, 16, cells, 2);
  const MatrixChunks chunks = ChunkMatrixText(text);
  std::string joined;
  for (int k = 0; k < chunks.count; ++k) {
    EXPECT_LE(chunks.chunk[k].size(), 500u);
    EXPECT_EQ(chunks.chunk[k].front(), '(');
    // The last chunk is exempt from the closing bracket check.
    if (k + 1 < chunks.count) {
      EXPECT_EQ(chunks.chunk[k].back(), ')');
    }
    joined += chunks.chunk[k];
  }
  // The chunks together need only be a prefix of the text, since a long text has a tail that no
  // chunk holds.
  EXPECT_EQ(joined, text.substr(0, joined.size()));
}

TEST(MatrixText, AFull16x16MatrixLosesTheItemsPastTheFifthChunk) {
  const std::vector<float> cells(256, -100.0f);
  const std::string text = WriteMatrixText(16, 16, cells, 2);
  EXPECT_EQ(text.substr(0, 27), "(16,16,256)(0,0,-100.00)(1,");
  // The shortest item, (0,0,-100.00), has 13 characters, so 256 items take at least 3328, more
  // than the 2500 of five chunks.
  EXPECT_GT(text.size(), 5 * kChunkLength);  // every item was written
  const auto pins = PinTexts(text, "");
  JoinedText joined;
  // The joined text views these strings, so the pins have to stay alive and unchanged until the
  // parsing is done.
  for (const std::string& pin : pins) joined.Add(pin.c_str());

  Routing<16> routing;
  ASSERT_EQ(ParseRouting(joined, routing), ParseOutcome::kAccepted);
  size_t items_in_pins = 0;
  for (const std::string& pin : pins)
    for (char c : pin) items_in_pins += c == '(';
  // Each record opens with one bracket and the header is a record too, hence the 1 taken off.
  EXPECT_EQ(routing.count, static_cast<int32_t>(items_in_pins - 1));
  EXPECT_LT(routing.count, 256);
  for (int32_t c = 0; c < routing.count; ++c) {  // the leading cells, in order
    // Entry 17, for example, is target 1, source 1. Losing the tail must not shift or skip any of
    // the entries before it.
    EXPECT_EQ(routing.target[c], c / 16);
    EXPECT_EQ(routing.source[c], c % 16);
    EXPECT_EQ(routing.gain[c], -1.0f);
  }
}

TEST(MatrixText, WriterAndReaderAgree) {
  std::mt19937 random(11);
  for (int round = 0; round < 50; ++round) {
    const int32_t sources = 1 + static_cast<int32_t>(random() % 16);
    const int32_t targets = 1 + static_cast<int32_t>(random() % 16);
    const int32_t decimals = static_cast<int32_t>(random() % 3);
    std::vector<float> cells(static_cast<size_t>(sources * targets), 0.0f);
    for (float& cell : cells) {
      // About a quarter of the cells are set, some 64 of the largest grid. An item has at most 15
      // characters, as in (15,15,-100.00), so about 960 are expected, well within the pins. That
      // is why the count can be compared exactly. Small grids may come out all zero, which
      // exercises the rejected path.
      if (random() % 4 == 0) cell = static_cast<float>(static_cast<int>(random() % 20001) - 10000) * 0.01f;
    }
    const std::string text = WriteMatrixText(sources, targets, cells, decimals);
    const auto pins = PinTexts(text, " ");
    JoinedText joined;
    for (const std::string& pin : pins) joined.Add(pin.c_str());
    Routing<16> routing;
    const bool any = std::any_of(cells.begin(), cells.end(), [](float v) { return v != 0.0f; });
    // A grid without a non-zero cell writes a header and no items, which the reader answers with
    // kRejected. The routing is then not looked at.
    ASSERT_EQ(ParseRouting(joined, routing), any ? ParseOutcome::kAccepted : ParseOutcome::kRejected);
    if (!any) continue;
    EXPECT_EQ(routing.sources, sources);
    EXPECT_EQ(routing.targets, targets);
    int32_t c = 0;
    for (int32_t t = 0; t < targets; ++t) {
      for (int32_t s = 0; s < sources; ++s) {
        const float v = cells[static_cast<size_t>(t * sources + s)];
        // Zero cells have no item, so the entry index c stands still for them. A cell of 0.3 with
        // 0 decimals does have one, with gain 0.
        if (v == 0.0f) continue;
        ASSERT_LT(c, routing.count);
        EXPECT_EQ(routing.source[c], s);
        EXPECT_EQ(routing.target[c], t);
        char printed[32];  // as printf rounds it, in the C locale this test runs in
        std::snprintf(printed, sizeof printed, "%.*f", decimals, v);
        // The expected gain comes from the printed number and not from the cell: 12.4 with 0
        // decimals prints 12 and gives 0.12. The product is formed in double and then narrowed;
        // forming it in float could differ in the last bit and fail this exact comparison.
        EXPECT_EQ(routing.gain[c], static_cast<float>(std::strtof(printed, nullptr) * 0.01)) << printed;
        ++c;
      }
    }
    EXPECT_EQ(c, routing.count);
  }
}

TEST(LenientNumber, Integers) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // Leading blanks and one sign are passed over, reading stops at the first character that is not
  // a digit, and no digits give 0. Hence 0x10 is 0 and " 3 4" is 3. Values beyond 32 bits are held
  // at the nearest limit instead of wrapping.
  const Case cases[] = {{"42", 42},
                        {"  \t-7x", -7},
                        {"+15)", 15},
                        {"", 0},
                        {"abc", 0},
                        {"-", 0},
                        {" 3 4", 3},
                        {"0x10", 0},
                        {"99999999999", 2147483647},
                        {"-99999999999", -2147483647 - 1},
                        {"2147483647", 2147483647},
                        {"-2147483648", -2147483647 - 1},
                        {"12.9", 12}};
  for (const Case& c : cases) {
    const std::string_view text(c.text);
    EXPECT_EQ(ReadInteger(text, 0, text.size()), c.value) << '"' << c.text << '"';
  }
}

TEST(LenientNumber, Floats) {
  struct Case {
    const char* text;
    float value;
  };
  // An exponent counts only if it has digits, so 2e and 2e+ both read as 2. The decimal mark is a
  // point in any locale, so 1,5 ends at the comma. Digits and exponent are judged together:
  // 0.00034e42 is 3.4e38, still finite although its exponent alone is beyond a float.
  const Case cases[] = {
      {"100", 100.0f},
      {"-50", -50.0f},
      {"12.40", 12.4f},
      {"  +0.5e1", 5.0f},
      {".25", 0.25f},
      {"7.", 7.0f},
      {"1e-2", 0.01f},
      {"3E+2", 300.0f},
      {"2e", 2.0f},
      {"2e+", 2.0f},
      {"1.5x9", 1.5f},
      {"", 0.0f},
      {"x1", 0.0f},
      {"-", 0.0f},
      {".", 0.0f},
      {"1e-50", 0.0f},
      {"1,5", 1.0f},
      {"0.1", 0.1f},
      {"3.4028235e38", 3.4028235e38f},
      {"1e38", 1e38f},
      {"2e38", 2e38f},
      {"3.4e38", 3.4e38f},
      {"-3.4e38", -3.4e38f},
      {"0.00034e42", 3.4e38f},
      {"8e-46", 1.4e-45f},  // above half the smallest denormal: rounds up to it
      {"7e-46", 0.0f},      // below half of it
      {"1.4e-45", 1.4e-45f},
      {"00000000000000000000000000001.5", 1.5f},
  };
  for (const Case& c : cases) {
    const std::string_view text(c.text);
    EXPECT_EQ(ReadFloat(text, 0, text.size()), c.value) << '"' << c.text << '"';
  }
  const std::string tiny = "0." + std::string(44, '0') + "1";  // 1e-45 rounds to the smallest denormal
  EXPECT_EQ(ReadFloat(std::string_view(tiny), 0, tiny.size()), 1.4e-45f);
  const float inf = std::numeric_limits<float>::infinity();
  // The largest float is about 3.4028e38, so 3.5e38 already becomes infinity. The last exponent
  // does not fit 32 bits and must not wrap round to a small or negative one.
  for (const char* text :
       {"inf", "INF", "Infinity", "1e39", "3.5e38", "9.99e39", "1e40", "1e999999999999999999"}) {
    const std::string_view view(text);
    EXPECT_EQ(ReadFloat(view, 0, view.size()), inf) << text;
  }
  const std::string_view minus_inf("-inf");
  EXPECT_EQ(ReadFloat(minus_inf, 0, minus_inf.size()), -inf);
  const std::string_view nan("nan");
  // NaN compares unequal even to itself, so EXPECT_EQ could not check this.
  EXPECT_TRUE(std::isnan(ReadFloat(nan, 0, nan.size())));
}

TEST(LenientNumber, LongDigitStringsRoundCorrectly) {
  // 1 + 2^-24 lies halfway between 1 and the next float: alone it rounds to even (1), with a non-zero
  // digit far past the digits kept it rounds up.
  const std::string halfway = "1.000000059604644775390625";
  const std::string above = halfway + std::string(200, '0') + "1";
  EXPECT_EQ(ReadFloat(std::string_view(halfway), 0, halfway.size()), 1.0f);
  EXPECT_EQ(ReadFloat(std::string_view(above), 0, above.size()), std::nextafter(1.0f, 2.0f));
  const std::string many(100000, '1');  // 1.1e99999: infinity, read in one pass
  EXPECT_EQ(ReadFloat(std::string_view(many), 0, many.size()), std::numeric_limits<float>::infinity());
}

TEST(JoinedTextTest, ReadsAcrossParts) {
  const std::vector<std::string> pins = {"(2,2", "", ",1)(0,", "1,100)"};
  const JoinedText text = Join(pins);
  EXPECT_EQ(text.size(), 16u);
  const std::string expected = "(2,2,1)(0,1,100)";
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(text[i], expected[i]) << i;
  // Reading at the size gives a terminator, so a scan can look one character ahead at the end.
  EXPECT_EQ(text[16], '\0');
  EXPECT_EQ(text.Find(',', 0), 2u);
  // This comma is the first character of the third part, so the search has to step over the empty
  // second one.
  EXPECT_EQ(text.Find(',', 3), 4u);
  EXPECT_EQ(text.Find('(', 1), 7u);
  EXPECT_EQ(text.Find('x', 0), JoinedText::npos);
  EXPECT_EQ(text.Find(')', 100), JoinedText::npos);
  const std::optional<Record> record = FindRecord(text, 1);
  ASSERT_TRUE(record);
  // The value runs from just after the record's second comma up to its closing bracket, which is
  // not included. The search from 1 skips the header and finds the record at 7.
  EXPECT_EQ(ReadFloat(text, record->second + 1, record->close), 100.0f);
  JoinedText none;
  none.Add(static_cast<const char*>(nullptr));
  EXPECT_TRUE(none.empty());
}

TEST(ParseRoutingTest, ReadsWhatTheItemsSay) {
  // The same table serves all the cases below, so a count of 1 also shows that a new reading
  // replaces the earlier entries instead of adding to them.
  Routing<16> routing;
  // One item of three announced: not an error.
  ASSERT_EQ(ParseRouting(Join({"(2,2,3)(0,0,50)"}), routing), ParseOutcome::kAccepted);
  ASSERT_EQ(routing.count, 1);
  EXPECT_EQ(routing.gain[0], 0.5f);
  // A number split over two pins reads as one.
  ASSERT_EQ(ParseRouting(Join({"(2,2,1)(0,1,1", "00)"}), routing), ParseOutcome::kAccepted);
  ASSERT_EQ(routing.count, 1);
  EXPECT_EQ(routing.target[0], 1);
  EXPECT_EQ(routing.gain[0], 1.0f);
  // An item without its closing ")" ends the reading without being stored.
  ASSERT_EQ(ParseRouting(Join({"(2,2,3)(0,0,50)(1,1,50"}), routing), ParseOutcome::kAccepted);
  EXPECT_EQ(routing.count, 1);
  // Dropped items use up the budget: N = 2, the first dropped, the second stored, the third unread.
  ASSERT_EQ(ParseRouting(Join({"(2,2,2)(16,0,100)(0,0,100)(1,1,100)"}), routing), ParseOutcome::kAccepted);
  ASSERT_EQ(routing.count, 1);
  EXPECT_EQ(routing.source[0], 0);
  // Values that give no finite gain are dropped like out-of-range items.
  ASSERT_EQ(ParseRouting(Join({"(2,2,9)(0,0,inf)(0,0,nan)(0,0,1e39)(0,0,-INF)(1,0,3e38)"}), routing),
            ParseOutcome::kAccepted);
  // The budget of 9 covers all five items, so four are dropped for their values alone. 3e38 stays
  // because its gain, 3e36, is finite.
  ASSERT_EQ(routing.count, 1);
  EXPECT_EQ(routing.source[0], 1);
  EXPECT_TRUE(std::isfinite(routing.gain[0]));
}

TEST(ParseRoutingTest, TheTablesHoldAtMostTheirCapacity) {
  std::string text = "(8,8,100000)";
  // All the items name the same cell and repeats are not merged: each takes an entry until the 8 *
  // 8 = 64 are full, whatever the header announces.
  for (int i = 0; i < 1000; ++i) text += "(1,2,3)";
  Routing<8> routing;
  ASSERT_EQ(ParseRouting(Join({text}), routing), ParseOutcome::kAccepted);
  EXPECT_EQ(routing.count, 64);
}

TEST(ParseRoutingTest, ReadingAndMixingAllocateNothing) {
  const std::string megabyte(1 << 20, '(');
  const std::string texts[] = {
      "(16,16,4)(0,0,50)(1,1,-25.5)(15,15,1e2)(3,2,7)", megabyte, "(99999999999,-5,7)",
      "(2,2," + std::string(100000, '9') + ")(0,0,1." + std::string(5000, '3') + "e-3)"};
  for (const std::string& t : texts) {
    const std::vector<std::string> pins = {t, t};
    const JoinedText text = Join(pins);
    static Routing<16> routing;
    static MixPlan<16> plan;
    // The buffer holds 32 blocks of 64 floats: inputs in blocks 0 to 15, outputs in 16 to 31, so
    // no output overlaps an input.
    std::vector<float> buffer(64 * 32, 0.25f);
    std::vector<const float*> in(16);
    std::vector<float*> out(16);
    for (int i = 0; i < 16; ++i) {
      in[i] = &buffer[static_cast<size_t>(i) * 64];
      out[i] = &buffer[static_cast<size_t>(16 + i) * 64];
    }
    // The strings, vectors and joined text above allocate, so they have to be built before this
    // reading of the counter.
    const long before = g_allocations.load();
    ParseRouting(text, routing);
    BuildPlan(routing, plan);
    MixReference(routing, MixBuffers{in.data(), out.data()}, 61);
    // This is declared inside the counted stretch, so its construction on the first pass must not
    // allocate either.
    static MixScratch scratch;
    // 61 frames are 15 groups of four and one left over, so the mixing also meets a length that
    // four-float registers do not divide.
    MixSse(plan.View(), MixBuffers{in.data(), out.data()}, 61, scratch);
    EXPECT_EQ(g_allocations.load(), before) << t.substr(0, 40);
  }
}

}  // namespace
}  // namespace vk::matrix
