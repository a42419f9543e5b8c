// Helpers for the host's tests: a scratch folder, patches written into it, the CLI run in process, and
// WAV channels read back.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vk::test {

struct CliResult {
  int status;
  std::string out;
  std::string err;
};

// Runs `voltkit args...` in this process.
CliResult RunVoltkit(const std::vector<std::string>& args);

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  // Writes `text` to a file in the folder (its name in UTF-8) and answers its path.
  std::filesystem::path Write(const std::string& name, const std::string& text) const;
  // The names of the files in the folder (hidden ones included) in UTF-8, sorted.
  std::vector<std::string> Files() const;

 private:
  std::filesystem::path path_;
};

// One channel of a WAV file; fails the test (empty result) when the file cannot be read.
std::vector<float> ReadChannel(const std::filesystem::path& file, int channel = 0);

}  // namespace vk::test
