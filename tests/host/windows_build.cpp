/*
 * Builds paths from the compiled-in build folder and starts voltkit.exe through the Wine script in
 * a shell. The modules folder comes from the build's CMake cache rather than from a fixed path.
 * RunWindows joins quoted paths and the caller's arguments into one command, waits for it, then
 * reads both streams back from files.
 */
#include "tests/host/windows_build.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/file_bytes.h"

namespace vk::test {

std::filesystem::path Win32Build() { return VK_WIN32_BUILD_DIR; }

bool HasWin32Build() { return std::filesystem::exists(Win32Build() / "host/voltkit.exe"); }

std::filesystem::path Win32Modules() {
  std::ifstream cache(Win32Build() / "CMakeCache.txt");
  const std::string key = "VK_DIST_DIR:PATH=";
  for (std::string line; std::getline(cache, line);) {
    // A match at position 0 means the line starts with the key; the rest of the line is the
    // folder.
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  return Win32Build() / "modules";
}

std::filesystem::path Win32Fixtures() { return Win32Build() / "tests/fixtures"; }

std::string Quote(const std::filesystem::path& path) {
  std::string quoted(1, '\'');
  quoted.append(path.string()).push_back('\'');
  return quoted;
}

int RunWindows(const std::string& args, const std::filesystem::path& scratch, std::string& out,
               std::string* err_out) {
  const std::filesystem::path stdout_file = scratch / "wine.out";
  const std::filesystem::path stderr_file = scratch / "wine.err";
  const std::string command = Quote(std::filesystem::path(VK_SOURCE_DIR) / "scripts/wine-run.sh") + " " +
                              Quote(Win32Build() / "host/voltkit.exe") + " " + args + " > " +
                              Quote(stdout_file) + " 2> " + Quote(stderr_file);
  const int status = std::system(command.c_str());
  out = FileBytes(stdout_file);
  const std::string err = FileBytes(stderr_file);
  // A caller that passes `err_out` judges the status itself, so tests can expect a failing run.
  if (err_out != nullptr) {
    *err_out = err;
  } else if (status != 0) {
    ADD_FAILURE() << command << "\n" << err;
  }
  return status;
}

}  // namespace vk::test
