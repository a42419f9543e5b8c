// `voltkit validate`: the contract and robustness battery a module must pass. Every check runs in a child
// process of its own (validate_child) with a hard deadline, so a crash or a hang fails that check only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "host/validate/validate_child.h"

namespace vk::host {

// A check not run on a module, and why: for a module whose output is defined to differ from run to run,
// or per process call, where the check's comparison cannot hold. `module` is the library's file name,
// with or without its extension, compared without regard to case.
struct ValidateSkip {
  std::string check;
  std::string module;
  std::string reason;
};

// "CHECK:MODULE:REASON" (the reason may hold colons). Throws HostError for an unknown check, an empty
// module or a skip without a reason.
ValidateSkip ParseValidateSkip(const std::string& text);
// A JSON file: an array of {"module": NAME, "checks": [CHECK, ...], "reason": TEXT}, one skip per check.
// Throws HostError as ParseValidateSkip does, and for a file that cannot be read or is not that.
std::vector<ValidateSkip> ReadValidateSkips(const std::filesystem::path& file);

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
  std::vector<ValidateSkip> skips;  // checks not run on given modules, each with its reason
};

// The names of the checks, in the order they run.
const std::vector<std::string>& ValidateCheckNames();

// Runs every check on every module; one line per check (or JSON). Returns 0 when all passed, 1 when one
// failed.
int Validate(const ValidateOptions& options, std::ostream& out);

// The child's side: runs one check in this process, with the module's library loaded for the check and
// unloaded before it returns. Throws nothing: an exception becomes the failure text.
Verdict RunValidateCheck(const std::string& check, const std::filesystem::path& module, uint32_t seed,
                         int level);

}  // namespace vk::host
