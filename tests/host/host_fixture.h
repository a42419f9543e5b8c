// Helpers for the host's tests: a scratch folder, patches written into it, the CLI run in process, and
// WAV channels read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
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
  // Copies a patch file into the folder as the script its "prepare" field names does: without that field's
  // line. Answers the copy's path.
  std::filesystem::path CopyPatch(const std::filesystem::path& patch) const;
  // The names of the files in the folder (hidden ones included) in UTF-8, sorted.
  std::vector<std::string> Files() const;

 private:
  std::filesystem::path path_;
};

// One channel of a WAV file; fails the test (empty result) when the file cannot be read.
std::vector<float> ReadChannel(const std::filesystem::path& file, int channel = 0);

// A 32-bit float WAV file of `frames` frames of `channels` channels, `samples` interleaved.
std::string FloatWav(const std::vector<float>& samples, int channels, int32_t sample_rate = 44100);

// The header of a 32-bit float WAV file agrees with the file, byte by byte: the RIFF size is the file's
// size less 8, the chunks fill it exactly, the fact chunk holds `frames`, the data chunk's size is frames
// x channels x 4.
testing::AssertionResult FloatWavHeaderAgrees(const std::filesystem::path& file, int64_t frames,
                                              int channels);

}  // namespace vk::test
