// The voltkit command line: list, info, render, paint and validate. Kept apart from main() so that tests run
// it in process.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace vk::host {

// What RunCli knows of where it runs.
struct CliSettings {
  bool out_is_terminal = false;   // `out` is a terminal: a long render shows a progress line there
  std::filesystem::path program;  // the voltkit that renders each of several patches (empty: this program)
};

// Runs one command (args without the program name); answers the exit status: 0 on success and for
// help, 2 on any error, a usage error included (after a message on `err`; the command's usage line too
// for a usage error). validate answers 1 when a check failed.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           const CliSettings& settings = {});

}  // namespace vk::host
