// Runs this program (or another) as a child process with a hard deadline and collects what it wrote.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vk::host {

struct ChildResult {
  bool timed_out = false;
  bool crashed = false;  // ended by a signal (Linux) or an exception code (Windows)
  int status = 0;        // exit status, or the signal / exception code when crashed
};

// Starts `program` (empty: this executable) with `args` (UTF-8) and waits at most `deadline_seconds`; a
// child still running then is killed.
ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     double deadline_seconds);

// In the child: a crash ends the process at once with its exception code, with no dialog and no
// debugger (Windows and Wine); nothing to do elsewhere.
void QuietCrashes();

}  // namespace vk::host
