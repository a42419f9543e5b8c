// Every input the reader fuzz targets (tests/host/fuzz, scripts/fuzz.sh) once broke a reader with, and
// the hostile shapes the readers are built to refuse, kept in tests/host/fuzz_regressions/<reader>/: each
// is read or refused as the fuzz targets demand, on every build. A crash fails this test as it failed
// the fuzz target.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/host/fuzz/readers.h"
#include "tests/support/file_bytes.h"

namespace vk::test {
namespace {

std::vector<std::filesystem::path> Cases(const char* reader) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path folder =
      std::filesystem::path(VK_SOURCE_DIR) / "tests/host/fuzz_regressions" / reader;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

TEST(ReaderRegressions, EveryKeptInputIsReadOrRefusedCleanly) {
  struct Reader {
    const char* name;
    std::string (*problem)(const uint8_t*, size_t);
  };
  for (const Reader& reader : {Reader{"patch", &fuzz::PatchProblem}, Reader{"wav", &fuzz::WavProblem}}) {
    const std::vector<std::filesystem::path> files = Cases(reader.name);
    EXPECT_FALSE(files.empty()) << "no kept inputs for the " << reader.name << " reader";
    for (const std::filesystem::path& file : files) {
      const std::string bytes = FileBytes(file);
      EXPECT_EQ(reader.problem(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "")
          << reader.name << " reader, " << file.filename().string();
    }
  }
}

}  // namespace
}  // namespace vk::test
