// A full disk for the text list's save tests, without privileges and for root too: while a FullDisk
// lives, no file of this process may grow past `bytes` (a write past it fails with EFBIG instead of
// raising SIGXFSZ). Linux only.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace vk::textlist::test {

class FullDisk {
 public:
  explicit FullDisk(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit small = saved_;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FullDisk() { setrlimit(RLIMIT_FSIZE, &saved_); }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace vk::textlist::test
