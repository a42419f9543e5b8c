// The check's child process of `voltkit validate` and the verdict it gives back. The parent starts the
// child with a verdict channel of its own (a pipe whose reading end it keeps) and a token drawn for the
// run; the child writes one verdict there after the module's library is unloaded. A child that gives no
// verdict, a malformed one or one with another token, or that ends other than by returning after its
// verdict, has failed the check, with a text that names what happened: a module cannot pass by ending
// the process early, by closing or writing to the channel, or by printing a verdict of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vk::host {

enum class VerdictKind { kPass, kFail, kSkip };

struct Verdict {
  VerdictKind kind = VerdictKind::kFail;
  std::string text;  // why it failed, or why it was skipped; empty for a pass
};

// A fresh token for the verdicts of one run: random, and different for runs at once.
std::string NewVerdictToken();

// Starts `program` (empty: this executable) with `args` (UTF-8) followed by the verdict channel's two
// arguments (the channel, `token`), waits at most `deadline_seconds` (a child still running then is
// killed) and judges what it gave back. The child's standard output goes to this process's standard
// error, so nothing it prints can stand among the parent's lines. Throws HostError when the child
// cannot be started.
Verdict RunCheckChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::string& token, double deadline_seconds);

// What RunCheckChild makes of `bytes` left on the channel by a child that then ended with exit status 0:
// the verdict they hold, or the failure that says why they hold none (the channel's reading alone, for
// its tests).
Verdict JudgeVerdictBytes(const std::string& bytes, const std::string& token);

// In the child: the channel named by the last two arguments RunCheckChild adds. Opened before the
// module is loaded; Give writes the verdict and returns the exit status the child ends with (0 when the
// verdict was written, kLostChannel when the channel was closed or replaced meanwhile).
class VerdictChannel {
 public:
  static constexpr int kLostChannel = 86;
  // Throws HostError when `channel` names no channel of this process.
  VerdictChannel(const std::string& channel, std::string token);
  int Give(const Verdict& verdict);

 private:
  std::string token_;
  intptr_t handle_ = -1;           // a file descriptor (Linux) or a HANDLE (Windows)
  uint64_t identity_[2] = {0, 0};  // what the channel was when opened (device and inode on Linux)
};

// In the child: a crash ends the process at once with its exception code, with no dialog and no
// debugger (Windows and Wine); nothing to do elsewhere.
void QuietCrashes();

}  // namespace vk::host
