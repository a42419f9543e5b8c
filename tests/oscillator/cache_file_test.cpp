// The cache file: its layout byte for byte, a round trip, every kind of damage refused, the write by
// temporary name, and the path beside the library.
#include "oscillator/cache_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <sstream>

#include "oscillator/shared_wavetables.h"
#include "tests/host/host_fixture.h"

namespace vk::osc {
namespace {

// Stores one generated table set in a scratch folder, then checks the file's bytes and what the
// reader makes of them. Set() makes the tables on its first call and shares them with later tests,
// which treat them as read-only. The fixture writes a new file before a test and keeps its bytes
// in good_. A test then peeks into those bytes, reads the file back into a second set, or
// overwrites it with a damaged copy. The path test at the end works on text alone and needs no
// file.
const WavetableSet& Set() {
  static const WavetableSet* set = AcquireWavetables({});
  return *set;
}

platform::NativePath Native(const std::filesystem::path& path) {
#if defined(_WIN32)
  // The native path is wide text on Windows and bytes elsewhere, so tests build std::filesystem
  // paths and convert them at the call.
  return path.wstring();
#else
  return path.string();
#endif
}

std::string ReadBytes(const std::filesystem::path& file) {
  // Binary mode matters on Windows, where text mode would translate line ends inside the float
  // data and change the size. A file that cannot be opened gives an empty string.
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
  // The unnamed stream closes at the end of this statement, so the bytes are on file before the
  // caller reads them. Truncating keeps the tail of a longer earlier file from surviving a shorter
  // write.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

template <class T>
void Poke(std::string& bytes, size_t offset, T value) {
  // T sets how many bytes are replaced, and the caller keeps offset + sizeof(T) within the string.
  // Copying bytes avoids any alignment demand on the offset.
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

template <class T>
T Peek(const std::string& bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

class CacheFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = scratch_.Path() / "TESSEL.dat";
    // A fatal failure here makes the test body be skipped, so no test runs on a file that was not
    // written.
    ASSERT_TRUE(WriteCacheFile(Native(file_), Set()));
    good_ = ReadBytes(file_);
  }

  test::ScratchDir scratch_;
  std::filesystem::path file_;
  std::string good_;
};

TEST_F(CacheFileTest, LayoutIsTheEightBlocksInOrder) {
  // The size is asserted first because Peek does not check its offsets; a short file would
  // otherwise be read past its end.
  ASSERT_EQ(good_.size(), kCacheFileBytes);
  EXPECT_EQ(scratch_.Files(), std::vector<std::string>{"TESSEL.dat"});  // no temporary file left
  for (const int32_t i : {0, 1000, kFamilyLength - 1}) {
    // Elements take 4 bytes, so index 1000 lies 4000 bytes into its block. Checking the first and
    // last elements as well shows up a block that is shifted or cut.
    const auto at = static_cast<size_t>(i) * 4;
    EXPECT_EQ(Peek<float>(good_, CacheBlockOffset(CacheBlock::kSaw) + at), Set().saw[static_cast<size_t>(i)]);
    EXPECT_EQ(Peek<float>(good_, CacheBlockOffset(CacheBlock::kVintage) + at),
              Set().vintage[static_cast<size_t>(i)]);
    EXPECT_EQ(Peek<float>(good_, CacheBlockOffset(CacheBlock::kTriangle) + at),
              Set().triangle[static_cast<size_t>(i)]);
    EXPECT_EQ(Peek<float>(good_, CacheBlockOffset(CacheBlock::kParabola) + at),
              Set().parabola[static_cast<size_t>(i)]);
  }
  for (int32_t i = 0; i < kCycleLength; i += 64) {
    // The sine block is compared with its formula at half amplitude: i = 256 is a quarter cycle,
    // so 0.5 is expected there.
    EXPECT_NEAR(Peek<float>(good_, CacheBlockOffset(CacheBlock::kSine) + 4 * static_cast<size_t>(i)),
                0.5 * std::sin(2.0 * std::numbers::pi * i / 1024.0), 1e-7);
  }
  for (const int32_t n : {0, 16384, kPitchSteps - 1}) {
    const auto at = static_cast<size_t>(n) * 4;
    EXPECT_EQ(Peek<float>(good_, CacheBlockOffset(CacheBlock::kPitchHz) + at),
              Set().pitch_hz[static_cast<size_t>(n)]);
    EXPECT_EQ(Peek<int32_t>(good_, CacheBlockOffset(CacheBlock::kOctaveOffset) + at),
              Set().octave_table_offset[static_cast<size_t>(n)]);
    // Increments depend on the sample rate, so the file holds zeros in these places and not values
    // for one rate.
    EXPECT_EQ(Peek<int32_t>(good_, CacheBlockOffset(CacheBlock::kPhaseIncrement) + at), 0);
  }
  // Entry 16384 is 440 Hz: 12 x log2(1) + 69 = 69, which FloorRound takes to 68, stored as the
  // first sample of table 68.
  EXPECT_EQ(Peek<int32_t>(good_, CacheBlockOffset(CacheBlock::kOctaveOffset) + 16384 * 4), 68 * 1024);
}

TEST_F(CacheFileTest, RoundTripGivesTheSameTables) {
  // The set lives on the heap because its four families alone take 4 x 128 x 1024 floats, 2 MiB,
  // more than some default stacks hold.
  auto loaded = std::make_unique<WavetableSet>();
  ASSERT_EQ(ReadCacheFile(Native(file_), *loaded), CacheRead::kLoaded);
  // Exact comparison is right here: the file holds the floats' own bytes, so nothing is rounded on
  // the way.
  EXPECT_EQ(loaded->saw, Set().saw);
  EXPECT_EQ(loaded->vintage, Set().vintage);
  EXPECT_EQ(loaded->triangle, Set().triangle);
  EXPECT_EQ(loaded->parabola, Set().parabola);
  EXPECT_EQ(loaded->pitch_hz, Set().pitch_hz);
  EXPECT_EQ(loaded->octave_table_offset, Set().octave_table_offset);
}

TEST_F(CacheFileTest, DamagedFilesAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const size_t octave = CacheBlockOffset(CacheBlock::kOctaveOffset);
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    CacheRead expected;
  };
  // The size cases differ from a good file by as little as one byte; the others keep the size and
  // change one value. The sine block follows the parabolas, so its offset minus 4 is the last
  // parabola sample. Table 128 is the first offset past the set, whose last table is 127.
  const Case cases[] = {
      {"empty", [](std::string& b) { b.clear(); }, CacheRead::kInvalid},
      {"one element short", [](std::string& b) { b.resize(b.size() - 4); }, CacheRead::kInvalid},
      {"one byte short", [](std::string& b) { b.pop_back(); }, CacheRead::kInvalid},
      {"one byte long", [](std::string& b) { b.push_back('\0'); }, CacheRead::kInvalid},
      {"half", [](std::string& b) { b.resize(b.size() / 2); }, CacheRead::kInvalid},
      {"NaN in the triangles",
       [=](std::string& b) { Poke(b, CacheBlockOffset(CacheBlock::kTriangle) + 40, nan); },
       CacheRead::kInvalid},
      {"infinity in the last parabola",
       [=](std::string& b) { Poke(b, CacheBlockOffset(CacheBlock::kSine) - 4, -inf); }, CacheRead::kInvalid},
      {"NaN in the sine block",
       [=](std::string& b) { Poke(b, CacheBlockOffset(CacheBlock::kSine) + 8, nan); }, CacheRead::kInvalid},
      {"infinite pitch", [=](std::string& b) { Poke(b, CacheBlockOffset(CacheBlock::kPitchHz) + 400, inf); },
       CacheRead::kInvalid},
      {"table offset 128", [=](std::string& b) { Poke<int32_t>(b, octave + 4 * 100, 128 * 1024); },
       CacheRead::kInvalid},
      {"negative table offset", [=](std::string& b) { Poke<int32_t>(b, octave, -1024); },
       CacheRead::kInvalid},
      {"offset at the top reachable pitch",
       [=](std::string& b) { Poke<int32_t>(b, octave + 4 * kMaxPitchIndex, 128 * 1024); },
       CacheRead::kInvalid},
      // Offsets beyond the top pitch index the update reaches (+1 for its interpolation) are never read;
      // a generated file holds table 128 there, so they are not checked.
      {"offset never read", [=](std::string& b) { Poke<int32_t>(b, octave + 4 * (kPitchSteps - 1), 999999); },
       CacheRead::kLoaded},
      {"any phase increments", [](std::string& b) { Poke<int32_t>(b, b.size() - 4, -7); },
       CacheRead::kLoaded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Damage goes into a new copy of the good bytes, so a case shows the effect of its own change
    // and not of those before it.
    std::string bytes = good_;
    c.damage(bytes);
    WriteBytes(file_, bytes);
    auto loaded = std::make_unique<WavetableSet>();
    EXPECT_EQ(ReadCacheFile(Native(file_), *loaded), c.expected);
  }
}

TEST_F(CacheFileTest, MissingFileLeavesTheSetAlone) {
  auto set = std::make_unique<WavetableSet>();
  // A marker value that a read of the missing file must not overwrite; 0.25 is exact in binary, so
  // it can be compared with EXPECT_EQ.
  set->saw[5] = 0.25f;
  EXPECT_EQ(ReadCacheFile(Native(scratch_.Path() / "none.dat"), *set), CacheRead::kMissing);
  EXPECT_EQ(set->saw[5], 0.25f);
}

TEST_F(CacheFileTest, WriteThatCannotFinishLeavesNoFile) {
  EXPECT_FALSE(WriteCacheFile(Native(scratch_.Path() / "no such folder" / "TESSEL.dat"), Set()));
  // A folder in the file's place: the temporary file is written but cannot be renamed onto it.
  const std::filesystem::path blocked = scratch_.Path() / "blocked";
  // This makes both the outer folder and a folder named like the cache file inside it.
  std::filesystem::create_directories(blocked / "TESSEL.dat");
  EXPECT_FALSE(WriteCacheFile(Native(blocked / "TESSEL.dat"), Set()));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(blocked))
    left.push_back(entry.path().filename().string());
  // The one name left is the blocking folder, which shows that the temporary file was removed
  // after the failed rename.
  EXPECT_EQ(left, std::vector<std::string>{"TESSEL.dat"});
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "TESSEL.dat"));
}

TEST(CachePath, BesideTheLibrary) {
  struct Case {
    // The library path is UTF-16 on every platform; the result is in the platform's native form.
    std::u16string library;
    std::filesystem::path expected;
  };
  // The file name starts after the last separator of either kind, and the folder part keeps its
  // separators as written, even when both kinds are mixed.
  const Case cases[] = {
      {u"C:\\Program Files\\Host\\TESSEL.sem", "C:\\Program Files\\Host\\TESSEL.dat"},
      {u"Z:\\work\\dist/TESSEL.sem", "Z:\\work\\dist/TESSEL.dat"},
      {u"/opt/modules/TESSEL.so", "/opt/modules/TESSEL.dat"},
      {u"/opt/a\\b/x/TESSEL.so", "/opt/a\\b/x/TESSEL.dat"},
      {u"TESSEL.sem", "TESSEL.dat"},  // no folder: the current one
      {u"\\TESSEL.sem", "\\TESSEL.dat"},
  };
  for (const Case& c : cases) EXPECT_EQ(CachePathFor(c.library), Native(c.expected));
  // With no library path there is no cache path, unlike a bare file name, which gives one in the
  // current folder.
  EXPECT_TRUE(CachePathFor(u"").empty());
  // Text outside ASCII keeps its characters (UTF-8 where paths are bytes).
#if defined(_WIN32)
  EXPECT_EQ(CachePathFor(u"C:\\M\u00fcsik\\TESSEL.sem"), std::wstring(L"C:\\M\u00fcsik\\TESSEL.dat"));
#else
  // The note sign takes two UTF-16 units but must become one four-byte sequence; encoding the
  // units one by one would give two invalid three-byte ones.
  EXPECT_EQ(CachePathFor(u"/tmp/M\u00fcsik/\U0001F3B5/TESSEL.so"),
            "/tmp/M\xc3\xbcsik/\xf0\x9f\x8e\xb5/TESSEL.dat");
#endif
}

}  // namespace
}  // namespace vk::osc
