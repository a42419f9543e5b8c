// `voltkit validate`: the contract and robustness battery a module must pass. Every check runs in a child
// process of its own (validate_child) with a hard deadline, so a crash or a hang fails that check only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace vk::host {

struct ValidateOptions {
  std::vector<std::string> modules;  // paths or deliverable names
  std::filesystem::path modules_folder;
  uint32_t seed = 1;  // drives the input noise and the random tilings; printed with every failure
  int level = 5;      // 1..10: how long each render runs and how many tilings are tried
  bool json = false;
  std::string only;                 // one check by name, or empty for all
  std::filesystem::path program;    // what runs the checks (voltkit validate-check); empty: this program
  double deadline_seconds = 120.0;  // per check
  int jobs = 0;                     // checks run at once, each in its own process; 0: the machine's cores
};

// The names of the checks, in the order they run.
const std::vector<std::string>& ValidateCheckNames();

// Runs every check on every module; one line per check (or JSON). Returns 0 when all passed, 1 when one
// failed.
int Validate(const ValidateOptions& options, std::ostream& out);

// The child's side: runs one check in this process. Returns an empty text when it passed, else why not.
// Throws nothing: a HostError becomes the failure text.
std::string RunValidateCheck(const std::string& check, const std::filesystem::path& module, uint32_t seed,
                             int level);

}  // namespace vk::host
