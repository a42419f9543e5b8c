#include "tests/host/host_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include "host/cli.h"
#include "host/path_text.h"
#include "host/wav_file.h"

namespace vk::test {

CliResult RunVoltkit(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = host::RunCli(args, out, err);
  return CliResult{status, out.str(), err.str()};
}

ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  path_ = std::filesystem::temp_directory_path() /
          ("voltkit-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path ScratchDir::Write(const std::string& name, const std::string& text) const {
  const std::filesystem::path file = path_ / host::PathFromUtf8(name);
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

std::vector<std::string> ScratchDir::Files() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    names.push_back(host::PathText(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<float> ReadChannel(const std::filesystem::path& file, int channel) {
  host::WavData wav;
  std::string error;
  if (!host::ReadWav(file, wav, error)) {
    ADD_FAILURE() << error;
    return {};
  }
  if (channel >= wav.channels) {
    ADD_FAILURE() << file << " has " << wav.channels << " channels";
    return {};
  }
  std::vector<float> samples(static_cast<size_t>(wav.frames));
  for (int64_t f = 0; f < wav.frames; ++f) {
    samples[static_cast<size_t>(f)] = wav.samples[static_cast<size_t>(f * wav.channels + channel)];
  }
  return samples;
}

}  // namespace vk::test
