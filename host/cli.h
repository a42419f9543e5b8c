// The voltkit command line: list, info and render. Kept apart from main() so that tests run it in
// process.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vk::host {

// Runs one command (args without the program name); answers the exit status: 0 on success, 2 on any
// error, a usage error included (after a message on `err`; the usage text too for a usage error).
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vk::host
