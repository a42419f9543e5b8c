// The cache file "TESSEL.dat" through the real host, one process per render (the tables are made once a
// process): written beside the library by a first run and read by the next, the same bytes from both
// builds, read by the Windows build under Wine when the Linux build wrote it, regenerated and rewritten
// when damaged, left alone by "Cache wavetable to disk" = "No", never opened or replaced when the name is
// a FIFO or a device, and never half-written into a folder that cannot take it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "oscillator/table_layout.h"
#include "tests/host/host_fixture.h"
#include "tests/oscillator/row_synthesis.h"

namespace vk::test {
namespace {

namespace fs = std::filesystem;

const fs::path kVoltkit = VK_VOLTKIT;
const fs::path kSource = VK_SOURCE_DIR;
const fs::path kLinuxLibrary = VK_TESSEL_LIBRARY;
const fs::path kWin32Build = VK_WIN32_BUILD_DIR;
constexpr const char* kNotice = "TESSEL will now create some wavetables.";

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Quote(const fs::path& path) {
  std::string quoted(1, '\'');  // built piecewise: GCC 12 warns on "'" + string
  quoted.append(path.string()).push_back('\'');
  return quoted;
}

// The Windows build's TESSEL.sem: in its VK_DIST_DIR (the presets put it outside the build folder).
fs::path WindowsLibrary() {
  std::ifstream cache(kWin32Build / "CMakeCache.txt");
  const std::string key = "VK_DIST_DIR:PATH=";
  for (std::string line; std::getline(cache, line);) {
    if (line.rfind(key, 0) == 0) return fs::path(line.substr(key.size())) / "TESSEL.sem";
  }
  return kWin32Build / "modules" / "TESSEL.sem";
}

struct Rendered {
  std::string err;
  std::vector<float> out;
};

class CacheThroughHost : public ::testing::Test {
 protected:
  void SetUp() override {
    modules_ = scratch_.Path() / "modules";
    fs::create_directories(modules_);
    fs::copy_file(kLinuxLibrary, modules_ / "TESSEL.so");
  }

  fs::path CacheFile() const { return modules_ / "TESSEL.dat"; }

  // Plays a table waveform, the morph, band-pass noise and the minBLEP square in turn. The notice can show
  // only where the host writes "Cache wavetable to disk" before opcode 0: these renders run the lenient
  // host unless `strict_` says otherwise.
  // A render that does not end within two minutes fails instead of waiting for the test's own timeout.
  Rendered Render(bool cache, bool windows = false) {
    const fs::path patch = scratch_.Write(
        "patch.json",
        std::string(
            R"json({"frames": 8192, "modules": [{"id": "osc", "module": "TESSEL", "pins": {"Pitch": 0.45,
            "Pulse Width": 0.3, "Active": 1, "Waveform": "Square(PW)", "Cache wavetable to disk": ")json") +
            (cache ? "Yes" : "No") + R"json("}}],
          "events": [{"frame": 2048, "set": {"osc:Waveform": 9}}, {"frame": 4096, "set": {"osc:Waveform": 12}},
                     {"frame": 6144, "set": {"osc:Waveform": 15}}],
          "record": {"out.wav": ["osc:Output"]}})json");
    const fs::path out = scratch_.Path() / (windows ? "out-windows" : "out-linux");
    fs::create_directories(out);
    const fs::path err = scratch_.Path() / "err.txt";
    const std::string program =
        windows ? Quote(kSource / "scripts/wine-run.sh") + " " + Quote(kWin32Build / "host/voltkit.exe")
                : Quote(kVoltkit);
    const std::string command = "timeout 120 " + program + " render " + Quote(patch) + " --out " +
                                Quote(out) + " --modules " + Quote(modules_) + (strict_ ? "" : " --lenient") +
                                " > /dev/null 2> " + Quote(err);
    EXPECT_EQ(std::system(command.c_str()), 0) << command << "\n" << ReadText(err);
    Rendered r{ReadText(err), ReadChannel(out / "out.wav")};
    fs::remove(out / "out.wav");
    return r;
  }

  bool WindowsBuild() const {
    return fs::exists(kWin32Build / "host/voltkit.exe") && fs::exists(WindowsLibrary());
  }

  std::vector<std::string> ModuleFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(modules_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // A sound file that is not this generator's: its four families summed in single precision, row by row.
  // Loading it, not generating, shows in the output.
  static std::string OtherGenerator(std::string bytes) {
    auto set = std::make_unique<osc::WavetableSet>();
    RowSynthesis(*set);
    const std::pair<osc::CacheBlock, const float*> families[] = {
        {osc::CacheBlock::kSaw, set->saw.data()},
        {osc::CacheBlock::kVintage, set->vintage.data()},
        {osc::CacheBlock::kTriangle, set->triangle.data()},
        {osc::CacheBlock::kParabola, set->parabola.data()}};
    for (const auto& [block, data] : families)
      std::memcpy(bytes.data() + osc::CacheBlockOffset(block), data, osc::CacheBlockBytes(block));
    return bytes;
  }

  void WriteCache(const std::string& bytes) const {
    std::ofstream(CacheFile(), std::ios::binary | std::ios::trunc) << bytes;
  }

  ScratchDir scratch_;
  fs::path modules_;
  bool strict_ = false;
};

void ExpectClose(const std::vector<float>& a, const std::vector<float>& b, double tolerance) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], tolerance) << i;
}

TEST_F(CacheThroughHost, FirstRunWritesTheFileAndTheNextReadsIt) {
  const Rendered first = Render(true);
  EXPECT_NE(first.err.find(kNotice), std::string::npos) << first.err;
  const std::string written = ReadText(CacheFile());
  EXPECT_EQ(written.size(), osc::kCacheFileBytes);
  EXPECT_EQ(ModuleFolder(), (std::vector<std::string>{"TESSEL.dat", "TESSEL.so"}));  // no temporary file

  const Rendered second = Render(true);
  EXPECT_EQ(second.err.find(kNotice), std::string::npos) << second.err;
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(ReadText(CacheFile()), written);

  // A strict host writes "Yes" after the tables are made: no notice, but the file is stored at close.
  fs::remove(CacheFile());
  strict_ = true;
  const Rendered strict = Render(true);
  EXPECT_EQ(strict.out, first.out);
  EXPECT_EQ(ReadText(CacheFile()), written);
}

TEST_F(CacheThroughHost, WindowsBuildReadsTheFileTheLinuxBuildWrote) {
  if (!WindowsBuild()) GTEST_SKIP() << "no Windows build at " << kWin32Build;
  const Rendered generated = Render(true);
  WriteCache(OtherGenerator(ReadText(CacheFile())));
  const std::string other = ReadText(CacheFile());
  const Rendered linux_run = Render(true);
  EXPECT_EQ(linux_run.err.find(kNotice), std::string::npos);
  EXPECT_NE(linux_run.out, generated.out);  // the other tables are playing

  fs::copy_file(WindowsLibrary(), modules_ / "TESSEL.sem");
  const Rendered windows_run = Render(true, true);
  ExpectClose(windows_run.out, linux_run.out, 1e-5);
  EXPECT_EQ(ReadText(CacheFile()), other);  // read, not replaced
}

TEST_F(CacheThroughHost, BothBuildsWriteTheSameBytes) {
  if (!WindowsBuild()) GTEST_SKIP() << "no Windows build at " << kWin32Build;
  const Rendered linux_run = Render(true);
  const std::string linux_file = ReadText(CacheFile());
  fs::remove(CacheFile());
  fs::copy_file(WindowsLibrary(), modules_ / "TESSEL.sem");
  const Rendered windows_run = Render(true, true);
  ExpectClose(windows_run.out, linux_run.out, 1e-5);
  ASSERT_EQ(ReadText(CacheFile()).size(), osc::kCacheFileBytes);
  EXPECT_TRUE(ReadText(CacheFile()) == linux_file);  // byte for byte (not printed: 2.4 MB)
}

// Each kind of damage, on each build: the tables are generated (the output is the sound file's) and, with
// "Yes", the file is rewritten with the generated bytes, which are the same for both builds.
TEST_F(CacheThroughHost, DamagedFilesAreRegeneratedAndRewritten) {
  const Rendered reference = Render(true);
  const std::string good = ReadText(CacheFile());
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string with_nan = good;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::memcpy(with_nan.data() + osc::CacheBlockOffset(osc::CacheBlock::kParabola) + 4000, &nan, 4);
  std::string bad_offset = good;
  const int32_t outside = 200 * 1024;
  std::memcpy(bad_offset.data() + osc::CacheBlockOffset(osc::CacheBlock::kOctaveOffset) + 4 * 16000, &outside,
              4);
  std::string scaled = good;
  for (size_t at = 0; at < osc::CacheBlockOffset(osc::CacheBlock::kSine); at += 4) {
    float x;
    std::memcpy(&x, scaled.data() + at, 4);
    x *= 1e30f;
    std::memcpy(scaled.data() + at, &x, 4);
  }
  const Case cases[] = {{"empty", ""},
                        {"truncated", good.substr(0, 1000000)},
                        {"one byte long", good + "x"},
                        {"NaN in a parabola", with_nan},
                        {"table offset outside the set", bad_offset},
                        {"zero-filled, the right length", std::string(good.size(), '\0')},
                        {"tables scaled by 1e30", scaled}};
  const bool windows_build = WindowsBuild();
  if (windows_build) fs::copy_file(WindowsLibrary(), modules_ / "TESSEL.sem");
  for (const bool windows : {false, true}) {
    if (windows && !windows_build) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (windows ? ", Windows build" : ", Linux build"));
      WriteCache(c.bytes);
      const Rendered r = Render(true, windows);
      if (windows) {
        ExpectClose(r.out, reference.out, 1e-5);
      } else {
        EXPECT_NE(r.err.find(kNotice), std::string::npos);
        EXPECT_EQ(r.out, reference.out);
      }
      EXPECT_TRUE(ReadText(CacheFile()) == good);                 // byte for byte (not printed: 2.4 MB)
      EXPECT_EQ(ModuleFolder().size(), windows_build ? 3u : 2u);  // no temporary file left
    }
  }
}

// A FIFO or a device named TESSEL.dat is never opened (a FIFO's open would wait for a writer, so the render
// hung) and never replaced, with "Yes" too: the tables are generated and kept in memory.
TEST_F(CacheThroughHost, AFifoOrADeviceIsNeitherOpenedNorReplaced) {
  const Rendered reference = Render(false);
  const bool windows_build = WindowsBuild();
  if (windows_build) fs::copy_file(WindowsLibrary(), modules_ / "TESSEL.sem");
  for (const bool device : {false, true}) {
    fs::remove(CacheFile());
    if (device) {
      fs::create_symlink("/dev/zero", CacheFile());
    } else {
      ASSERT_EQ(mkfifo(CacheFile().c_str(), 0600), 0);
    }
    for (const bool windows : {false, true}) {
      if (windows && !windows_build) continue;
      SCOPED_TRACE(std::string(device ? "a link to /dev/zero" : "a FIFO") +
                   (windows ? ", Windows build" : ", Linux build"));
      const Rendered r = Render(true, windows);
      if (windows) {
        ExpectClose(r.out, reference.out, 1e-5);
      } else {
        EXPECT_EQ(r.out, reference.out);
      }
      const fs::file_status status = fs::symlink_status(CacheFile());
      EXPECT_TRUE(device ? fs::is_symlink(status) : fs::is_fifo(status));
      EXPECT_EQ(ModuleFolder().size(), windows_build ? 3u : 2u);  // no temporary file left
    }
  }
}

TEST_F(CacheThroughHost, NoWritesNothingButReadsASoundFile) {
  const Rendered plain = Render(false);
  EXPECT_EQ(plain.err.find(kNotice), std::string::npos);  // the notice promises a file
  EXPECT_FALSE(fs::exists(CacheFile()));

  const Rendered reference = Render(true);
  WriteCache(OtherGenerator(ReadText(CacheFile())));
  const std::string other = ReadText(CacheFile());
  const Rendered read = Render(false);
  EXPECT_NE(read.out, reference.out);
  EXPECT_EQ(ReadText(CacheFile()), other);
  EXPECT_EQ(plain.out, reference.out);

  WriteCache("");  // damaged, and "No": generated again, and the damaged file left as it is
  const Rendered damaged = Render(false);
  EXPECT_EQ(damaged.out, reference.out);
  EXPECT_EQ(fs::file_size(CacheFile()), 0u);
}

TEST_F(CacheThroughHost, FolderThatCannotTakeTheFileKeepsTheTablesInMemory) {
  const Rendered reference = Render(false);
  fs::create_directories(CacheFile());  // a folder in the file's place: nothing can be written there
  const Rendered r = Render(true);
  EXPECT_NE(r.err.find(kNotice), std::string::npos);
  EXPECT_EQ(r.out, reference.out);
  EXPECT_TRUE(fs::is_directory(CacheFile()));
  EXPECT_EQ(ModuleFolder(), (std::vector<std::string>{"TESSEL.dat", "TESSEL.so"}));
}

}  // namespace
}  // namespace vk::test
