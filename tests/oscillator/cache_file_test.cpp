// The cache file: its layout byte for byte, a round trip, every kind of damage refused while files of
// other generators of the same tables load, only regular files opened, the write by temporary name, and
// the path beside the library.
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

#include "oscillator/cache_check.h"
#include "oscillator/shared_wavetables.h"
#include "tests/host/host_fixture.h"
#include "tests/oscillator/row_synthesis.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace vk::osc {
namespace {

// Writes the generated wavetables to a cache file, reads it back whole, damaged or produced by
// another generator, and checks both the result code and the tables. Each fixture test starts from
// a file newly written to its scratch folder, with its bytes kept in memory so that damage goes
// into a copy. The set acquired here once is the expected value throughout. Positions in the file
// are a block's offset plus 4 bytes per element, and a table is 1024 samples or 4096 bytes. The
// path tests work on text alone and touch no file.
const WavetableSet& Set() {
  static const WavetableSet* set = AcquireWavetables({});
  return *set;
}

platform::NativePath Native(const std::filesystem::path& path) {
#if defined(_WIN32)
  return path.wstring();
#else
  return path.string();
#endif
}

// Binary mode keeps Windows from translating line ends, which would change the length and the
// floats. A file that cannot be opened gives an empty string.
std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Truncation matters for the shortened cases, as no tail of the former file may remain. The stream
// is a temporary, so the file is flushed and closed before the caller reads it.
void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Copies sizeof(T) bytes, so the type of the value decides how much is overwritten: integers name
// int32_t and floats carry their suffix, since a double would spill into the next element. The
// offset is not checked; offset plus size must lie within the string.
template <class T>
void Poke(std::string& bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

template <class T>
T Peek(const std::string& bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// Multiplies the floats of bytes [begin, end) by `factor`.
void Scale(std::string& bytes, size_t begin, size_t end, float factor) {
  // The end is exclusive, and the range must be a whole number of floats, or the last step would
  // reach past it.
  for (size_t at = begin; at < end; at += 4) Poke(bytes, at, Peek<float>(bytes, at) * factor);
}

class CacheFileTest : public ::testing::Test {
 protected:
  // The file comes from the writer under test, so a failing write stops each fixture test here,
  // before its body runs.
  void SetUp() override {
    file_ = scratch_.Path() / "TESSEL.dat";
    ASSERT_TRUE(WriteCacheFile(Native(file_), Set()));
    good_ = ReadBytes(file_);
  }

  test::ScratchDir scratch_;
  std::filesystem::path file_;
  std::string good_;
};

TEST_F(CacheFileTest, LayoutIsTheEightBlocksInOrder) {
  // A fatal check, because the reads below do not test their offsets against the length.
  ASSERT_EQ(good_.size(), kCacheFileBytes);
  EXPECT_EQ(scratch_.Files(), std::vector<std::string>{"TESSEL.dat"});  // no temporary file left
  // The first element, one inside and the last: a block that is shifted or cut short shows at one
  // of them.
  for (const int32_t i : {0, 1000, kFamilyLength - 1}) {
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
    // The sine is compared with its formula, at 16 points of the cycle: index 256 must hold 0.5
    // and index 768 must hold -0.5. The margin allows for rounding to single precision.
    EXPECT_NEAR(Peek<float>(good_, CacheBlockOffset(CacheBlock::kSine) + 4 * static_cast<size_t>(i)),
                0.5 * std::sin(2.0 * std::numbers::pi * i / 1024.0), 1e-7);
  }
  for (const int32_t n : {0, 16384, kPitchSteps - 1}) {
    const auto at = static_cast<size_t>(n) * 4;
    EXPECT_EQ(Peek<float>(good_, CacheBlockOffset(CacheBlock::kPitchHz) + at),
              Set().pitch_hz[static_cast<size_t>(n)]);
    EXPECT_EQ(Peek<int32_t>(good_, CacheBlockOffset(CacheBlock::kOctaveOffset) + at),
              Set().octave_table_offset[static_cast<size_t>(n)]);
    // The writer fills this block with zeros. The reader accepts other values there, as the last
    // damage case shows.
    EXPECT_EQ(Peek<int32_t>(good_, CacheBlockOffset(CacheBlock::kPhaseIncrement) + at), 0);
  }
  // Table 68 starts at sample 68 x 1024 = 69632. The boundary case among the damaged files shows
  // that table 69 is accepted at this index too.
  EXPECT_EQ(Peek<int32_t>(good_, CacheBlockOffset(CacheBlock::kOctaveOffset) + 16384 * 4), 68 * 1024);
}

TEST_F(CacheFileTest, RoundTripGivesTheSameTables) {
  auto loaded = std::make_unique<WavetableSet>();
  ASSERT_EQ(ReadCacheFile(Native(file_), *loaded), CacheRead::kLoaded);
  // Exact equality is right here: the floats are stored as their raw bytes, so nothing is rounded
  // on the way.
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
  // The function edits a copy of the good bytes, and the expected value is what reading the edited
  // file must return.
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    CacheRead expected;
  };
  // The cases go from wrong lengths and non-finite values to files that have the right length and
  // finite contents but are not the tables. A reader that checked only size and finiteness would
  // take the zero-filled, scaled and swapped ones. The last group must load, which keeps the
  // comparison from being tightened to exact equality.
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
      // Contents that are not the tables, at the right length.
      {"zero-filled", [](std::string& b) { b.assign(b.size(), '\0'); }, CacheRead::kInvalid},
      {"tables scaled by 1e30",
       [](std::string& b) { Scale(b, 0, CacheBlockOffset(CacheBlock::kSine), 1e30f); }, CacheRead::kInvalid},
      {"the sawtooth family halved",
       [](std::string& b) { Scale(b, 0, CacheBlockBytes(CacheBlock::kSaw), 0.5f); }, CacheRead::kInvalid},
      {"one table of zeros (a page)",
       [](std::string& b) {
         // Table 53 of the triangles, 4096 bytes or 1024 samples. Zeros are finite and within the
         // peak, so only a comparison of contents can tell.
         std::fill_n(b.begin() + static_cast<ptrdiff_t>(CacheBlockOffset(CacheBlock::kTriangle) + 4096 * 53),
                     4096, '\0');
       },
       CacheRead::kInvalid},
      {"a sample beyond the peak",
       [](std::string& b) { Poke(b, CacheBlockOffset(CacheBlock::kVintage) + 4 * (77 * 1024 + 9), 0.6501f); },
       CacheRead::kInvalid},
      {"one sample's sign flipped",
       [](std::string& b) {
         // The magnitude stays the same, so a check of the peak alone would not notice this single
         // sample.
         const size_t at = CacheBlockOffset(CacheBlock::kSaw) + 4 * (93 * 1024 + 700);
         Poke(b, at, -Peek<float>(b, at));
       },
       CacheRead::kInvalid},
      {"a sample off by twice the tolerance",
       [](std::string& b) {
         // Uses the reader's own tolerance constant, so the case follows if that changes. Twice
         // the value keeps it clear of rounding at the limit itself.
         const size_t at = CacheBlockOffset(CacheBlock::kParabola) + 4 * (64 * 1024 + 300);
         Poke(b, at, Peek<float>(b, at) + 2.0f * kCachedTableTolerance);
       },
       CacheRead::kInvalid},
      {"a table from another family",
       [](std::string& b) {
         // Table 41 is genuine, but it belongs to the parabolas. It is refused only if each table
         // is held against its own family.
         std::copy_n(b.begin() + static_cast<ptrdiff_t>(CacheBlockOffset(CacheBlock::kParabola) + 4096 * 41),
                     4096,
                     b.begin() + static_cast<ptrdiff_t>(CacheBlockOffset(CacheBlock::kTriangle) + 4096 * 41));
       },
       CacheRead::kInvalid},
      {"pitch off by 1e-5",
       [](std::string& b) {
         // Together with the 1e-7 case below, this brackets the pitch tolerance: a relative error
         // of 1e-5 is refused, one of 1e-7 passes.
         const size_t at = CacheBlockOffset(CacheBlock::kPitchHz) + 4 * 20000;
         Poke(b, at, Peek<float>(b, at) * 1.00001f);
       },
       CacheRead::kInvalid},
      {"a table offset one note off",
       [=](std::string& b) { Poke<int32_t>(b, octave + 4 * 20000, 75 * 1024); }, CacheRead::kInvalid},
      {"a table offset between tables",
       [=](std::string& b) { Poke<int32_t>(b, octave + 4 * 20000, 74 * 1024 + 4); }, CacheRead::kInvalid},
      {"a zero sine block",
       [](std::string& b) {
         std::fill_n(b.begin() + static_cast<ptrdiff_t>(CacheBlockOffset(CacheBlock::kSine)),
                     CacheBlockBytes(CacheBlock::kSine), '\0');
       },
       CacheRead::kInvalid},
      // Differences of rounding only: files other builds of the module wrote.
      {"the seven floats the Windows build wrote before its sine was its own",
       [](std::string& b) {
         // Two samples in each of three parabola tables and one in the sine make the seven. They
         // are residues of rounding where a curve crosses zero: half the sine of pi in double
         // precision is about 6.1e-17. That is far below the 4e-5 by which a table may differ and
         // still load.
         for (const int32_t t : {125, 126, 127}) {
           const size_t table = CacheBlockOffset(CacheBlock::kParabola) + 4096 * static_cast<size_t>(t);
           Poke(b, table + 4 * 256, 3.061515884555943e-17f);
           Poke(b, table + 4 * 768, -3.061515884555943e-17f);
         }
         Poke(b, CacheBlockOffset(CacheBlock::kSine) + 4 * 512, 6.123031769111886e-17f);
       },
       CacheRead::kLoaded},
      {"table offset at a note's boundary rounded up (69.0 read as note 69)",
       [=](std::string& b) { Poke<int32_t>(b, octave + 4 * 16384, 69 * 1024); }, CacheRead::kLoaded},
      {"pitch off by 1e-7",
       [](std::string& b) {
         // The factor is one float step above 1, so the product moves by one or two units in the
         // last place.
         const size_t at = CacheBlockOffset(CacheBlock::kPitchHz) + 4 * 20000;
         Poke(b, at, Peek<float>(b, at) * 1.0000001f);
       },
       CacheRead::kLoaded},
      // Offsets beyond the top pitch index the update reaches (+1 for its interpolation) are never read;
      // a generated file holds table 128 there, so they are not checked.
      {"offset never read", [=](std::string& b) { Poke<int32_t>(b, octave + 4 * (kPitchSteps - 1), 999999); },
       CacheRead::kLoaded},
      {"any phase increments", [](std::string& b) { Poke<int32_t>(b, b.size() - 4, -7); },
       CacheRead::kLoaded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts again from the good bytes, so damage does not build up from case to case.
    // The set below is new each time as well, and no earlier load can hide in it.
    std::string bytes = good_;
    c.damage(bytes);
    WriteBytes(file_, bytes);
    auto loaded = std::make_unique<WavetableSet>();
    EXPECT_EQ(ReadCacheFile(Native(file_), *loaded), c.expected);
  }
}

// The bytes this generator writes are known by their digest, the same on every build: reading such a
// file costs no comparison.
TEST_F(CacheFileTest, GeneratedFileHasTheKnownDigest) {
  // The digest takes the sine as a separate argument, so it is copied out of the file. The digest
  // covers exact values: a change to the generator that alters even one rounding fails here, and
  // the constant has to change with it.
  std::vector<float> sine(static_cast<size_t>(kCycleLength));
  std::memcpy(sine.data(), good_.data() + CacheBlockOffset(CacheBlock::kSine),
              CacheBlockBytes(CacheBlock::kSine));
  EXPECT_EQ(CacheDigest(Set(), sine.data()), kGeneratedCacheDigest);
}

// Tables summed in single precision, harmonic row by harmonic row, differ from the generator's by up to
// about 4e-5: such a file is the tables, and loads as it is.
TEST_F(CacheFileTest, FileOfASinglePrecisionGeneratorLoads) {
  // Works on a copy, because the shared set is the expected value of the other tests and must stay
  // as generated.
  auto rows = std::make_unique<WavetableSet>(Set());
  test::RowSynthesis(*rows);
  // Without a real difference the test would only repeat the round trip.
  ASSERT_NE(rows->saw, Set().saw);
  ASSERT_TRUE(WriteCacheFile(Native(file_), *rows));
  auto loaded = std::make_unique<WavetableSet>();
  ASSERT_EQ(ReadCacheFile(Native(file_), *loaded), CacheRead::kLoaded);
  // Compared with the rows, not with the shared set: the reader must keep the values of the file
  // instead of replacing them with generated ones.
  EXPECT_EQ(loaded->saw, rows->saw);
  EXPECT_EQ(loaded->vintage, rows->vintage);
  EXPECT_EQ(loaded->triangle, rows->triangle);
  EXPECT_EQ(loaded->parabola, rows->parabola);
}

#if !defined(_WIN32)
// A FIFO (with or without a writer), a device, a socket or a folder named TESSEL.dat is never opened (a
// FIFO's open would wait for a writer) and never replaced.
TEST_F(CacheFileTest, OnlyARegularFileIsOpened) {
  const std::filesystem::path fifo = scratch_.Path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path fed = scratch_.Path() / "fed fifo";
  ASSERT_EQ(mkfifo(fed.c_str(), 0600), 0);
  // While this descriptor is open, a reader's open would return at once and find data. This FIFO
  // therefore catches a reader that the first one would merely hang.
  const int writer = open(fed.c_str(), O_RDWR | O_NONBLOCK);  // read-write: opens without a reader
  ASSERT_GE(writer, 0);
  const ssize_t queued = write(writer, good_.data(), 4096);  // what a reader would take first
  ASSERT_EQ(queued, 4096);
  const std::filesystem::path device = scratch_.Path() / "device";
  // A link stands in for the device, since making a device node needs privileges. Reading through
  // it would give endless zeros.
  std::filesystem::create_symlink("/dev/zero", device);
  const std::filesystem::path socket_path = scratch_.Path() / "socket";
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address holds a path of fixed size. The strict comparison leaves room for the terminating
  // zero that the copy below adds.
  ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  // Binding is what creates the socket's entry in the folder.
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::filesystem::path folder = scratch_.Path() / "folder";
  std::filesystem::create_directory(folder);

  for (const auto& path : {fifo, fed, device, socket_path, folder}) {
    SCOPED_TRACE(path.filename().string());
    auto set = std::make_unique<WavetableSet>();
    // A marker in an otherwise new set: if it survives, the refused read wrote nothing over it.
    set->saw[5] = 0.25f;
    EXPECT_EQ(ReadCacheFile(Native(path), *set), CacheRead::kNotRegular);
    EXPECT_EQ(set->saw[5], 0.25f);
    EXPECT_FALSE(WriteCacheFile(Native(path), Set()));
    // Looks at the entry itself without following links, so a device link replaced by a regular
    // file would be noticed.
    EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
  }
  EXPECT_TRUE(std::filesystem::is_symlink(device));
  // One byte larger than what was queued, so a count of 4096 shows both that nothing was taken out
  // and that the refused write put nothing in.
  char back[4097];
  EXPECT_EQ(read(writer, back, sizeof back), 4096);  // nothing was read from the fed FIFO
  // Closed only after the check, because a FIFO drops its queued bytes once its last descriptor is
  // closed.
  close(writer);
  close(listener);
  // Unreadable but regular: not opened, not damaged, and replaced by a write like any file of ours.
  EXPECT_EQ(ReadCacheFile(Native(scratch_.Path() / "gone" / "TESSEL.dat"), *std::make_unique<WavetableSet>()),
            CacheRead::kMissing);
  // TESSEL.dat is the file from SetUp. A temporary file left behind by one of the refused writes
  // would appear in this list.
  EXPECT_EQ(scratch_.Files(),
            (std::vector<std::string>{"TESSEL.dat", "device", "fed fifo", "fifo", "folder", "socket"}));
}
#endif

TEST_F(CacheFileTest, MissingFileLeavesTheSetAlone) {
  auto set = std::make_unique<WavetableSet>();
  set->saw[5] = 0.25f;
  EXPECT_EQ(ReadCacheFile(Native(scratch_.Path() / "none.dat"), *set), CacheRead::kMissing);
  EXPECT_EQ(set->saw[5], 0.25f);
}

TEST_F(CacheFileTest, WriteThatCannotFinishLeavesNoFile) {
  // Here the temporary file itself cannot be created, as its folder does not exist.
  EXPECT_FALSE(WriteCacheFile(Native(scratch_.Path() / "no such folder" / "TESSEL.dat"), Set()));
  // A folder in the file's place: the temporary file is written but cannot be renamed onto it.
  const std::filesystem::path blocked = scratch_.Path() / "blocked";
  std::filesystem::create_directories(blocked / "TESSEL.dat");
  EXPECT_FALSE(WriteCacheFile(Native(blocked / "TESSEL.dat"), Set()));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(blocked))
    left.push_back(entry.path().filename().string());
  // Only the blocking folder may remain: after the failed rename the writer has to remove its
  // temporary file.
  EXPECT_EQ(left, std::vector<std::string>{"TESSEL.dat"});
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "TESSEL.dat"));
}

TEST(CachePath, BesideTheLibrary) {
  struct Case {
    std::u16string library;
    std::filesystem::path expected;
  };
  // The folder part must come back character by character, with mixed separators left as they are.
  // In the fourth case a backslash stands inside a folder name, and the last slash still ends the
  // folder.
  const Case cases[] = {
      {u"C:\\Program Files\\Host\\TESSEL.sem", "C:\\Program Files\\Host\\TESSEL.dat"},
      {u"Z:\\work\\dist/TESSEL.sem", "Z:\\work\\dist/TESSEL.dat"},
      {u"/opt/modules/TESSEL.so", "/opt/modules/TESSEL.dat"},
      {u"/opt/a\\b/x/TESSEL.so", "/opt/a\\b/x/TESSEL.dat"},
      {u"TESSEL.sem", "TESSEL.dat"},  // no folder: the current one
      {u"\\TESSEL.sem", "\\TESSEL.dat"},
  };
  for (const Case& c : cases) EXPECT_EQ(CachePathFor(c.library), Native(c.expected));
  // An empty library path gives an empty result, unlike a bare file name, which gives a file in
  // the current folder.
  EXPECT_TRUE(CachePathFor(u"").empty());
  // Text outside ASCII keeps its characters (UTF-8 where paths are bytes).
#if defined(_WIN32)
  EXPECT_EQ(CachePathFor(u"C:\\M\u00fcsik\\TESSEL.sem"), std::wstring(L"C:\\M\u00fcsik\\TESSEL.dat"));
#else
  // The second folder name is one character outside the 16-bit range. It arrives as two UTF-16
  // units, D83C and DFB5, and must become a single four-byte UTF-8 sequence; converting each unit
  // by itself would give different bytes.
  EXPECT_EQ(CachePathFor(u"/tmp/M\u00fcsik/\U0001F3B5/TESSEL.so"),
            "/tmp/M\xc3\xbcsik/\xf0\x9f\x8e\xb5/TESSEL.dat");
#endif
}

}  // namespace
}  // namespace vk::osc
