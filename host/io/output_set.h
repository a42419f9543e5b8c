// The files a render writes: each recorded WAV file and the request log. Each is written under a
// temporary name beside its destination, and at the end all of them are put in place or none is: a
// failed or interrupted render leaves the earlier files as they were.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/io/pending_file.h"

namespace vk::host {

class OutputSet {
 public:
  // `what` names the output in messages: record["a.wav"], --log. With `inside`, the destination must lie
  // in that folder once resolved (a name a patch gives, inside --out); `inside_what` names the folder.
  void Add(std::filesystem::path destination, std::string what);
  void AddInside(std::filesystem::path destination, std::string what, std::filesystem::path inside,
                 std::string inside_what);

  // Before anything is written: refuses a destination outside its folder (resolved as the file system
  // would: "..", links, and on Windows drive letters, UNC names and the names the system reads otherwise
  // than written; see ResolvedPath), two outputs that would write one file (compared as the file
  // system resolves them: "." and "..", links, absolute and relative names, and letter case on Windows;
  // the temporary names included), and a destination that is a folder; creates the missing folders.
  // Throws HostError naming the outputs.
  void Prepare();

  size_t Size() const { return outputs_.size(); }
  const std::string& What(size_t i) const { return outputs_[i].what; }
  PendingFile& File(size_t i) { return *outputs_[i].file; }

  // Puts every file in place, or none: checks every destination again, moves the files being replaced
  // aside, renames the new ones into place, and when a rename fails moves back what it had replaced
  // before throwing HostError. The temporary files are removed on every path out.
  void Commit();

 private:
  struct Output {
    std::filesystem::path destination;
    std::string what;
    std::unique_ptr<PendingFile> file;
    std::optional<std::filesystem::path> inside;
    std::string inside_what;
  };
  void CheckDestination(const Output& output) const;

  std::vector<Output> outputs_;
};

}  // namespace vk::host
