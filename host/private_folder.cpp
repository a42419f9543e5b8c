#include "host/private_folder.h"

#include <cerrno>
#include <chrono>
#include <random>
#include <system_error>

#include "host/host_error.h"
#include "host/path_text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace vk::host {

PrivateFolder::PrivateFolder(const std::string& prefix) {
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) throw HostError("cannot find the temporary folder: " + ec.message());
  // The clock too: where random_device is a fixed sequence, two runs at once still differ.
  std::mt19937_64 random(std::random_device{}() ^
                         static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path path = temp / (prefix + "-" + std::to_string(random()));
#if defined(_WIN32)
    // A new folder under the user's own temporary folder takes its access list: this user's only.
    if (CreateDirectoryW(path.c_str(), nullptr)) {
      path_ = path;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
#else
    if (mkdir(path.c_str(), 0700) == 0) {
      path_ = path;
      return;
    }
    if (errno != EEXIST) break;
#endif
  }
  throw HostError("cannot make a folder of this run's own in " + PathText(temp));
}

PrivateFolder::~PrivateFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace vk::host
