// The Windows build renders the same reference patches under Wine as the Linux build does here: every
// recorded file agrees sample by sample within a tolerance, and `voltkit info` of every module is the
// same JSON (but for the library's file extension). Skipped when no Windows build is found.
//
// Tolerance: |linux - windows| <= 1e-5 * max(1, |linux|). Both builds use SSE2 single precision; what
// differs are the C libraries' sin/exp, which the generated sources and some modules call, at a few ulp.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "host/io/wav_file.h"
#include "host/module_finder.h"
#include "host/path_text.h"
#include "tests/host/host_fixture.h"
#include "tests/host/panel_image.h"
#include "tests/host/reference_patches.h"
#include "tests/host/windows_build.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scripted_host.h"

namespace vk::test {
namespace {

constexpr double kTolerance = 1e-5;

class TargetComparison : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasWin32Build()) {
      GTEST_SKIP() << "no Windows build at " << Win32Build() << " (configure with -DVK_WIN32_BUILD_DIR=...)";
    }
  }
  ScratchDir scratch_;
};

TEST_F(TargetComparison, ReferencePatchesRenderTheSameOnBothTargets) {
  const auto deliverables = Deliverables();
  ASSERT_FALSE(deliverables.empty()) << "no deliverables listed in " << VK_DELIVERABLE_LIST;
  for (const std::string& name : deliverables) {
    const std::filesystem::path patch = ReferencePatch(name);
    if (!std::filesystem::exists(patch)) continue;  // reference_patches_test names the missing ones
    SCOPED_TRACE(patch.string());
    const std::filesystem::path linux_out = scratch_.Path() / (name + "-linux");
    const std::filesystem::path windows_out = scratch_.Path() / (name + "-windows");
    std::filesystem::create_directories(linux_out);
    std::filesystem::create_directories(windows_out);
    const CliResult r =
        RunVoltkit({"render", patch.string(), "--out", linux_out.string(), "--modules", ModulesFolder()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string ignored;
    ASSERT_EQ(RunWindows("render " + Quote(patch) + " --out " + Quote(windows_out) + " --modules " +
                             Quote(Win32Modules()),
                         scratch_.Path(), ignored),
              0);

    for (const auto& file : std::filesystem::directory_iterator(linux_out)) {
      SCOPED_TRACE(file.path().filename().string());
      if (file.path().extension() == ".jsonl") {  // GUI pin records: the same text on both targets
        std::ifstream x(file.path(), std::ios::binary);
        std::ifstream y(windows_out / file.path().filename(), std::ios::binary);
        ASSERT_TRUE(x && y);
        const std::string linux_text((std::istreambuf_iterator<char>(x)), std::istreambuf_iterator<char>());
        const std::string windows_text((std::istreambuf_iterator<char>(y)), std::istreambuf_iterator<char>());
        EXPECT_EQ(linux_text, windows_text);
        continue;
      }
      host::WavData a;
      host::WavData b;
      std::string error;
      ASSERT_TRUE(host::ReadWav(file.path(), a, error)) << error;
      ASSERT_TRUE(host::ReadWav(windows_out / file.path().filename(), b, error)) << error;
      ASSERT_EQ(a.channels, b.channels);
      ASSERT_EQ(a.frames, b.frames);
      EXPECT_EQ(a.sample_rate, b.sample_rate);
      size_t differ = 0;
      size_t first = 0;
      for (size_t i = 0; i < a.samples.size(); ++i) {
        const double x = a.samples[i];
        const double y = b.samples[i];
        const bool same = (std::isnan(x) && std::isnan(y)) || x == y ||
                          std::fabs(x - y) <= kTolerance * std::max(1.0, std::fabs(x));
        if (!same && differ++ == 0) first = i;
      }
      EXPECT_EQ(differ, 0u) << "first at sample " << first << ": " << a.samples[first] << " against "
                            << b.samples[first];
    }
  }
}

TEST_F(TargetComparison, InfoIsTheSameJsonOnBothTargets) {
  for (const auto& library : host::ListModuleFiles(ModulesFolder())) {
    SCOPED_TRACE(library.string());
    const CliResult r = RunVoltkit({"info", library.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string windows;
    const std::filesystem::path dll = Win32Modules() / (library.stem().string() + ".sem");
    ASSERT_EQ(RunWindows("info " + Quote(dll), scratch_.Path(), windows), 0);
    nlohmann::ordered_json a = nlohmann::ordered_json::parse(r.out);
    nlohmann::ordered_json b = nlohmann::ordered_json::parse(windows);
    EXPECT_EQ(a["file"], library.stem().string() + ".so");
    EXPECT_EQ(b["file"], library.stem().string() + ".sem");
    a.erase("file");
    b.erase("file");
    EXPECT_EQ(a.dump(2), b.dump(2));
  }
}

// The Windows build reads its command line as UTF-16: a patch, an output folder and a log named outside
// the ANSI code page are found and written under their own names.
TEST_F(TargetComparison, TheWindowsCommandLineTakesAnyFileName) {
  const std::filesystem::path folder = scratch_.Path() / host::PathFromUtf8("\u00e9\u4e2d");
  std::filesystem::create_directories(folder);
  std::ofstream(folder / host::PathFromUtf8("\u00fc.json")) << R"({"frames": 64,
      "modules": [{"id": "p", "module": "wnx_volts2hz"}], "record": {"\u00e5.wav": ["p:Hertz"]}})";
  const std::filesystem::path out = scratch_.Path() / host::PathFromUtf8("\u65e5");
  std::string ignored;
  ASSERT_EQ(RunWindows("render " + Quote(folder / host::PathFromUtf8("\u00fc.json")) + " --out " +
                           Quote(out) + " --log " + Quote(out / host::PathFromUtf8("\u00df.jsonl")) +
                           " --modules " + Quote(Win32Modules()),
                       scratch_.Path(), ignored),
            0);
  EXPECT_TRUE(std::filesystem::exists(out / host::PathFromUtf8("\u00e5.wav")));
  EXPECT_TRUE(std::filesystem::exists(out / host::PathFromUtf8("\u00df.jsonl")));
}

// One fault, one text: the same error message on both builds, up to the system's own detail where the
// message gives one (after `detail_after`).
TEST_F(TargetComparison, EachFaultGivesTheSameErrorTextOnBothTargets) {
  const std::filesystem::path dir = scratch_.Path();
  std::ofstream(dir / "junk.dll") << "not a library";
  std::ofstream(dir / "bad.wav", std::ios::binary)
      << std::string("RIFF\x12\0\0\0WAVEdata\x02\0\0\0\x01\x02", 22);
  struct Fault {
    const char* name;
    std::string patch;
    std::string detail_after;  // empty: the whole text is the same
  };
  const std::string probe = R"({"frames": 64, "modules": [{"id": "p", "module": "wnx_volts2hz"}])";
  const std::vector<Fault> faults{
      {"MissingWav", probe + R"(, "sources": [{"to": "p:Volts", "signal": "wav", "file": "gone.wav"}]})",
       "cannot open the WAV file: "},
      {"MalformedWav", probe + R"(, "sources": [{"to": "p:Volts", "signal": "wav", "file": "bad.wav"}]})",
       ""},
      {"NotALibrary",
       R"({"frames": 64, "modules": [{"id": "p", "module": ")" + host::PathText(dir / "junk.dll") + R"("}]})",
       "cannot load the library: "},
      {"RecordNamedDot", probe + R"(, "record": {".": ["p:Hertz"]}})", ""},
      {"RecordInTheWayOfAFolder", probe + R"(, "record": {"sub": ["p:Hertz"]}})", ""},
      {"UnknownModule", R"({"frames": 64, "modules": [{"id": "p", "module": "nope"}]})", ""},
      {"BadJson", "{\"frames\": 64,\n \"modules\": [,]}", ""},
  };
  std::filesystem::create_directories(dir / "sub");
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    const std::filesystem::path patch = dir / (std::string(fault.name) + ".json");
    std::ofstream(patch) << fault.patch;
    const CliResult linux_run = RunVoltkit({"render", patch.string(), "--out", dir.string(), "--modules",
                                            ModulesFolder(), "--allow-folder", dir.string()});
    std::string ignored;
    std::string windows_err;
    const int windows_status = RunWindows("render " + Quote(patch) + " --out " + Quote(dir) + " --modules " +
                                              Quote(Win32Modules()) + " --allow-folder " + Quote(dir),
                                          scratch_.Path(), ignored, &windows_err);
    EXPECT_EQ(linux_run.status, 2);
    EXPECT_NE(windows_status, 0);
    const auto shown = [&](std::string text) {
      // Only the modules folder and the line ends (the Windows C library writes "\r\n") differ.
      for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n")) text.erase(at, 1);
      for (const auto& [from, to] : {std::pair{ModulesFolder(), std::string("MODULES")},
                                     std::pair{host::PathText(Win32Modules()), std::string("MODULES")}}) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from))
          text.replace(at, from.size(), to);
      }
      if (!fault.detail_after.empty()) {
        const size_t at = text.find(fault.detail_after);
        if (at != std::string::npos) text = text.substr(0, at + fault.detail_after.size());
      }
      return text;
    };
    EXPECT_EQ(shown(linux_run.err), shown(windows_err));
  }
}

// The draw_probe panel painted through GDI by the Windows build passes the same pixel checks as the one
// cairo paints here, and every pixel outside the text's box is the same in both; inside it the glyphs
// may differ with the fonts each finds.
TEST_F(TargetComparison, APanelPaintsTheSameOnBothTargets) {
  const auto patch = scratch_.Write(
      "paint.json", R"({"modules": [{"id": "d", "module": "draw_probe", "gui": {"panel": [64, 48]}}]})");
  const auto linux_png = scratch_.Path() / "linux.png";
  const auto windows_png = scratch_.Path() / "windows.png";
  const CliResult r = RunVoltkit(
      {"paint", patch.string(), "--module", "d", "--modules", VK_HOST_FIXTURES, "--out", linux_png.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string out;
  ASSERT_EQ(RunWindows("paint " + Quote(patch) + " --module d --modules " + Quote(Win32Fixtures()) +
                           " --out " + Quote(windows_png),
                       scratch_.Path(), out),
            0);
  const Image on_linux = ReadPng(linux_png);
  const Image on_windows = ReadPng(windows_png);
  EXPECT_TRUE(IsProbePanel(on_linux, 64, 48));
  EXPECT_TRUE(IsProbePanel(on_windows, 64, 48));
  ASSERT_EQ(on_linux.pixels.size(), on_windows.pixels.size());
  int outside = 0, glyphs = 0;
  for (int32_t y = 0; y < on_linux.height; ++y) {
    for (int32_t x = 0; x < on_linux.width; ++x) {
      if (on_linux.At(x, y) == on_windows.At(x, y)) continue;
      ++(kProbeTextBox.Holds(x, y) ? glyphs : outside);
    }
  }
  EXPECT_EQ(outside, 0);
  RecordProperty("glyph_pixels_that_differ", glyphs);

  // The Windows build's own writer deflates: its first deflate block (after the signature, the IHDR
  // chunk, the IDAT chunk's length and type, and the zlib header) is not a stored one (BTYPE 00), and
  // the file is a small part of the 64 x 48 pixels' 9264 bytes of rows.
  const std::string bytes = FileBytes(windows_png);
  ASSERT_GT(bytes.size(), 43u);
  EXPECT_EQ(bytes.substr(37, 4), "IDAT");
  EXPECT_NE((static_cast<uint8_t>(bytes[43]) >> 1) & 3, 0) << "a stored block";
  EXPECT_LT(bytes.size(), 9264u / 4);
  RecordProperty("png_bytes_linux", std::to_string(std::filesystem::file_size(linux_png)));
  RecordProperty("png_bytes_windows", std::to_string(bytes.size()));
}

}  // namespace
}  // namespace vk::test
