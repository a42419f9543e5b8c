/*
 * Replaces a group of files as one step, using renames that can be undone. Outputs are first
 * registered, then Prepare checks all their names and gives each a PendingFile, and Commit moves
 * the finished files into place. Commit works on those PendingFiles, so Prepare must have
 * succeeded before it. Destinations are checked in both phases, because the file system may change
 * while the files are being written.
 */
#include "host/io/output_set.h"

#include <system_error>

#include "host/host_error.h"
#include "host/path_text.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vk::host {
namespace {

// Whether two resolved paths name one file: equal (without regard to case on Windows, as its file
// systems compare names), or, when both exist, the same file by another name (a hard link).
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
#if defined(_WIN32)
  if (CompareStringOrdinal(a.wstring().c_str(), -1, b.wstring().c_str(), -1, TRUE) == CSTR_EQUAL) return true;
#else
  if (a == b) return true;
#endif
  std::error_code ec;
  // A failed lookup, for example when neither file exists yet, counts as two different files.
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

std::string SystemText(const std::error_code& ec) { return ec.message(); }

}  // namespace

// The PendingFile stays null until Prepare creates it, so File(i) may be used only after that.
void OutputSet::Add(std::filesystem::path destination, std::string what) {
  outputs_.push_back(Output{std::move(destination), std::move(what), nullptr, std::nullopt, ""});
}

void OutputSet::AddInside(std::filesystem::path destination, std::string what, std::filesystem::path inside,
                          std::string inside_what) {
  outputs_.push_back(
      Output{std::move(destination), std::move(what), nullptr, std::move(inside), std::move(inside_what)});
}

// Throws if the output may not be written where it points. It runs both before and after the
// PendingFile exists, so a temporary probe supplies the three names when there is none yet.
void OutputSet::CheckDestination(const Output& output) const {
  if (output.inside) {
    const std::filesystem::path folder = ResolvedPath(*output.inside);
    // The temporary names too: a link in their place would take the writes out.
    std::unique_ptr<PendingFile> probe;
    if (output.file == nullptr) probe = std::make_unique<PendingFile>(output.destination);
    const PendingFile& names = output.file != nullptr ? *output.file : *probe;
    for (const std::filesystem::path* path : {&names.FinalPath(), &names.TempPath(), &names.AsidePath()}) {
      if (const std::filesystem::path resolved = ResolvedPath(*path); !PathInside(resolved, folder)) {
        throw HostError(output.what + ": " + PathText(resolved) + " lies outside the " + output.inside_what +
                        " folder " + PathText(folder) + "; a patch writes only inside it");
      }
    }
  }
  std::error_code ec;
  // A destination that does not exist passes both tests below, as it is simply a new file.
  const std::filesystem::file_status status = std::filesystem::status(output.destination, ec);
  if (std::filesystem::is_directory(status)) {
    throw HostError(output.what + ": " + PathText(output.destination) +
                    " is a folder; no file can be written in its place");
  }
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    throw HostError(output.what + ": " + PathText(output.destination) +
                    " is not a plain file; it is not replaced");
  }
}

void OutputSet::Prepare() {
  // Every name an output writes: its destination, its temporary file and the place of the file it replaces.
  struct Name {
    size_t output;
    std::filesystem::path resolved;
  };
  std::vector<Name> names;
  // Outputs bound to a folder are checked before any folder is created, so a refused path leaves
  // no new directories outside it.
  for (const Output& output : outputs_) {
    if (output.inside) CheckDestination(output);
  }
  for (size_t i = 0; i < outputs_.size(); ++i) {
    const PendingFile probe(outputs_[i].destination);
    for (const std::filesystem::path* path : {&probe.FinalPath(), &probe.TempPath(), &probe.AsidePath()}) {
      const std::filesystem::path resolved = ResolvedPath(*path);
      for (const Name& earlier : names) {
        // An output's own three names are not compared with each other, only with those of earlier
        // outputs. A destination equal to another output's temporary name is refused too.
        if (earlier.output != i && SameFile(earlier.resolved, resolved)) {
          throw HostError(outputs_[i].what + ": writes the file " +
                          PathText(outputs_[earlier.output].destination) + " that " +
                          outputs_[earlier.output].what + " writes too");
        }
      }
      names.push_back(Name{i, resolved});
    }
  }
  for (Output& output : outputs_) {
    const std::filesystem::path folder = output.destination.parent_path();
    std::error_code ec;
    // An empty parent means the current directory, which needs no creating.
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
      std::filesystem::create_directories(folder, ec);
      if (ec)
        throw HostError(output.what + ": cannot create the folder " + PathText(folder) + ": " +
                        SystemText(ec));
    }
    // For outputs without a bounding folder this is the first check; for the others it repeats the
    // test now that the folders exist.
    CheckDestination(output);
    output.file = std::make_unique<PendingFile>(output.destination);
  }
}

// Keeps two flags per output, aside (earlier file moved away) and placed (new file under its final
// name), so that undo reverses exactly the steps that succeeded.
void OutputSet::Commit() {
  for (const Output& output : outputs_) CheckDestination(output);
  const size_t n = outputs_.size();
  std::vector<bool> aside(n, false);
  std::vector<bool> placed(n, false);
  // Undoes outputs [0, count): the new files go back to their temporary names (the PendingFiles remove
  // them), the replaced ones back to their names. Answers what could not be put back.
  auto undo = [&](size_t count) {
    std::string left;
    // Counts down from count - 1 to 0; testing before the decrement keeps the unsigned index from
    // wrapping, and a count of 0 does nothing.
    for (size_t i = count; i-- > 0;) {
      PendingFile& file = *outputs_[i].file;
      std::error_code ec;
      // The new file must leave the final name before the earlier one can return to it. If it
      // cannot be renamed back, it is deleted to free the name.
      if (placed[i]) {
        std::filesystem::rename(file.FinalPath(), file.TempPath(), ec);
        if (ec) std::filesystem::remove(file.FinalPath(), ec);
      }
      if (aside[i]) {
        std::filesystem::rename(file.AsidePath(), file.FinalPath(), ec);
        if (ec)
          left += "; the earlier " + PathText(file.FinalPath()) + " is kept as " + PathText(file.AsidePath());
      }
    }
    return left;
  };
  for (size_t i = 0; i < n; ++i) {
    PendingFile& file = *outputs_[i].file;
    std::error_code ec;
    if (std::filesystem::exists(file.FinalPath(), ec)) {
      std::filesystem::rename(file.FinalPath(), file.AsidePath(), ec);
      if (ec) {
        // Output i is still untouched here, so only those before it are undone. undo has its own
        // error code, which leaves ec holding the reason for the message.
        const std::string left = undo(i);
        throw HostError(PathText(file.FinalPath()) + ": cannot replace the file: " + SystemText(ec) +
                        "; no output was written" + left);
      }
      aside[i] = true;
    }
    std::filesystem::rename(file.TempPath(), file.FinalPath(), ec);
    if (ec) {
      // Includes output i, whose earlier file may already be aside. If output 1 fails here,
      // undo(2) restores its earlier file and then reverses output 0 completely.
      const std::string left = undo(i + 1);
      throw HostError(PathText(file.FinalPath()) + ": cannot write the file: " + SystemText(ec) +
                      "; no output was written" + left);
    }
    placed[i] = true;
  }
  // Earlier files are deleted only once every new one is in place, because until then they are
  // what undo restores. A failed deletion is ignored: the outputs are complete, and only the
  // set-aside file remains.
  for (size_t i = 0; i < n; ++i) {
    PendingFile& file = *outputs_[i].file;
    file.MarkInPlace();
    std::error_code ec;
    if (aside[i]) std::filesystem::remove(file.AsidePath(), ec);
  }
}

}  // namespace vk::host
