/*
 * Starts a process, waits for it up to a deadline and turns the way it ended into a ChildResult.
 * Windows blocks on the process handle, while the other branch polls waitpid. A crash or a timeout
 * is reported in the result, whereas a process that cannot be started throws HostError. On both
 * paths a child past its deadline is killed and waited for before RunChild returns.
 */
#include "host/validate_child.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "host/host_error.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves this declaration to the program; it hands the child this process's environment.
extern char** environ;
#endif

namespace vk::host {

#if defined(_WIN32)
namespace {

// With a length of -1 the size counts the terminator: "ab" gives 3, and the resize cuts it back to
// 2. A failed conversion gives an empty string.
std::wstring Wide(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(size > 0 ? static_cast<size_t>(size) : 1, L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), size);
  wide.resize(wide.size() - 1);
  return wide;
}

// One argument quoted as CommandLineToArgvW reads it back.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  line += L'"';
  // Backslashes are held back until the next character is known, because they are special only
  // before a quote. One backslash and a quote become three backslashes and the quote.
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // Doubled because the closing quote follows; a path ending in one backslash would otherwise
  // escape it.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

// Without this an error dialog could hold a crashed child open until RunChild reports a timeout
// instead of a crash.
void QuietCrashes() { SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX); }

ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     double deadline_seconds) {
  std::wstring self = program.wstring();
  if (self.empty()) {
    std::vector<wchar_t> own(32768);
    const DWORD length = GetModuleFileNameW(nullptr, own.data(), 32768);
    // A length equal to the buffer size means the path was cut off.
    if (length == 0 || length >= 32768) throw HostError("cannot find this program's own file");
    self.assign(own.data(), length);
  }
  std::wstring line;
  AppendQuoted(line, self);
  for (const std::string& a : args) {
    line += L' ';
    AppendQuoted(line, Wide(a));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    throw HostError("cannot start a check's process");
  ChildResult result;
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(deadline_seconds * 1000)) == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 3);
    // Termination is only requested above, so the exit code is read after the process has really
    // ended.
    WaitForSingleObject(process.hProcess, INFINITE);
    result.timed_out = true;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  result.status = static_cast<int>(code);
  // Exception codes such as 0xC0000005, an access violation, lie in this range. The code 3 given
  // to a killed child does not.
  result.crashed = !result.timed_out && code >= 0xC0000000u;
  return result;
}

#else

void QuietCrashes() {}

ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     double deadline_seconds) {
  const std::string self =
      program.empty() ? std::filesystem::read_symlink("/proc/self/exe").string() : program.string();
  std::vector<std::string> all{self};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, which must stay unchanged until the spawn.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    throw HostError("cannot start a check's process");
  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadline_seconds);
  int status = 0;
  for (;;) {
    // Asked before the clock is read, so a child that ended during the last sleep counts as
    // finished even if the deadline has passed.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) throw HostError("lost a check's process");
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child so that no zombie remains; the result's status stays 0.
      waitpid(pid, &status, 0);
      result.timed_out = true;
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFSIGNALED(status)) {
    result.crashed = true;
    result.status = WTERMSIG(status);
  } else {
    result.status = WEXITSTATUS(status);
  }
  return result;
}

#endif

}  // namespace vk::host
