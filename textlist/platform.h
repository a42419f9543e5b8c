// What the text list needs of the operating system: whole-file reads, a save that replaces a file only
// once the new bytes are written and flushed, deletion, a worker thread one step below normal priority,
// and the OK/Cancel warning dialog.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace vk::textlist::platform {

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const char* path);
// Writes `bytes` to a new file in the same folder, flushes it, then puts it in place of `path`. On any
// failure the file at `path` is left as it was, the new file is removed, and the answer is false.
bool SaveReplacing(const char* path, std::string_view bytes);
// Deletes the file; false when it could not be deleted (or was not there).
bool RemoveFile(const char* path);

// Runs `body` on a new thread whose priority is one step below normal.
std::thread StartBelowNormal(std::function<void()> body);

// Tells the user why the list did something other than asked (stderr).
void Tell(const std::string& text);

// Shows an OK/Cancel warning; true only for OK. Where no dialog can be shown (Linux: the host has not
// supplied an answer) the warning is logged and the answer is Cancel.
bool AskOkCancel(const char* caption, const char* text);

}  // namespace vk::textlist::platform
