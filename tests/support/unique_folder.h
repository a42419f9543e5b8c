// A scratch folder name no other test run can hold at the same time: the process, the clock and a
// counter, under the system's temporary folder.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace vk::test {

// Makes the folder `<temp>/<prefix>-<process>-<clock>-<counter>` and answers its path.
inline std::filesystem::path MakeUniqueFolder(const std::string& prefix) {
  static std::atomic<int> counter{0};
#if defined(_WIN32)
  const long process = _getpid();
#else
  const long process = getpid();
#endif
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(process) + "-" +
                                                std::to_string(stamp) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(path);
  return path;
}

}  // namespace vk::test
