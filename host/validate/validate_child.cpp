#include "host/validate/validate_child.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "host/host_error.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace vk::host {
namespace {

// A verdict on the channel: "voltkit-verdict TOKEN KIND LENGTH\n" and then LENGTH bytes of text.
constexpr const char* kMarker = "voltkit-verdict ";
// What the parent keeps of the channel: a verdict is short, a module flooding the channel is not.
constexpr size_t kMaxChannelBytes = 1 << 20;

const char* KindWord(VerdictKind kind) {
  switch (kind) {
    case VerdictKind::kPass:
      return "pass";
    case VerdictKind::kSkip:
      return "skip";
    case VerdictKind::kFail:
      break;
  }
  return "fail";
}

std::string Encode(const Verdict& verdict, const std::string& token) {
  return kMarker + token + ' ' + KindWord(verdict.kind) + ' ' + std::to_string(verdict.text.size()) + '\n' +
         verdict.text;
}

// The first bytes of `bytes`, printable, for a failure text.
std::string Quoted(const std::string& bytes) {
  std::string text = "\"";
  for (size_t i = 0; i < bytes.size() && i < 48; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      text += escaped;
    }
  }
  return text + (bytes.size() > 48 ? "...\"" : "\"");
}

// The verdict the channel holds, or null with why the bytes are none.
std::optional<Verdict> Parse(const std::string& bytes, const std::string& token, std::string& why) {
  const std::string marker = kMarker;
  if (bytes.compare(0, marker.size(), marker) != 0) {
    why = "it begins " + Quoted(bytes);
    return std::nullopt;
  }
  const size_t line_end = bytes.find('\n');
  const std::string head =
      bytes.substr(marker.size(), line_end == std::string::npos ? 64 : line_end - marker.size());
  const size_t space = head.find(' ');
  if (line_end == std::string::npos || space == std::string::npos) {
    why = "a verdict line cut short: " + Quoted(bytes);
    return std::nullopt;
  }
  if (head.substr(0, space) != token) {
    why = "a verdict with a token other than this run's: " + Quoted(bytes);
    return std::nullopt;
  }
  const std::string rest = head.substr(space + 1);
  const size_t space2 = rest.find(' ');
  const std::string kind = rest.substr(0, space2);
  const std::string length = space2 == std::string::npos ? std::string() : rest.substr(space2 + 1);
  Verdict verdict;
  if (kind == "pass") {
    verdict.kind = VerdictKind::kPass;
  } else if (kind == "fail") {
    verdict.kind = VerdictKind::kFail;
  } else if (kind == "skip") {
    verdict.kind = VerdictKind::kSkip;
  } else {
    why = "a verdict of no known kind: " + Quoted(bytes);
    return std::nullopt;
  }
  if (length.empty() || length.size() > 9 || length.find_first_not_of("0123456789") != std::string::npos ||
      bytes.size() - line_end - 1 != std::stoul(length)) {
    why = "a verdict whose text is not as long as it says, or with bytes after it: " + Quoted(bytes);
    return std::nullopt;
  }
  verdict.text = bytes.substr(line_end + 1);
  // A pass carries no text from a check, the report of a patch's render (host/render_batch.h).
  if (verdict.kind != VerdictKind::kPass && verdict.text.empty()) {
    why = "a failure or skip without a text";
    return std::nullopt;
  }
  return verdict;
}

// How the child ended and what its channel held.
struct Ended {
  bool timed_out = false;
  bool crashed = false;  // ended by a signal (Linux) or an exception code (Windows)
  int status = 0;        // exit status, or the signal / exception code when crashed
  std::string bytes;     // what reached the verdict channel
};

std::string HowCrashed(int status) {
#if defined(_WIN32)
  char code[16];
  std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(status));
  return std::string("crashed: the check's process ended by exception ") + code;
#else
  const char* name = strsignal(status);
  return "crashed: the check's process was killed by signal " + std::to_string(status) +
         (name != nullptr ? std::string(" (") + name + ")" : std::string());
#endif
}

// A deadline as the failure names it: whole seconds as they are, a fraction (a test's short deadline)
// without being cut to a whole second.
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", seconds);
  return text;
}

Verdict Judge(const Ended& e, const std::string& token, double deadline_seconds) {
  const auto fail = [](std::string text) { return Verdict{VerdictKind::kFail, std::move(text)}; };
  if (e.timed_out)
    return fail("no verdict within " + Seconds(deadline_seconds) + " s (the check's process was killed)");
  std::string why;
  const std::optional<Verdict> given = e.bytes.empty() ? std::nullopt : Parse(e.bytes, token, why);
  if (!e.bytes.empty() && !given) {
    return fail("something other than one verdict reached the verdict channel (" + why +
                "): the module wrote to a pipe it did not open");
  }
  if (e.status == VerdictChannel::kLostChannel && !given && !e.crashed) {
    return fail(
        "the verdict channel was closed or replaced while the module ran (the check's process "
        "ended with exit status " +
        std::to_string(e.status) + " and no verdict)");
  }
  if (e.crashed || e.status != 0) {
    const std::string ending = e.crashed
                                   ? HowCrashed(e.status)
                                   : "the check's process ended with exit status " + std::to_string(e.status);
    // Without a verdict, an exit status other than 0 is a crash too: a sanitizer's report ends so.
    if (!given) return fail((e.crashed ? "" : "crashed: ") + ending + " before giving a verdict");
    // A failure keeps its own text: the ending comes after it.
    if (given->kind == VerdictKind::kFail) return fail(given->text + "; then " + ending);
    return fail(ending + " after its verdict (" + KindWord(given->kind) + ")");
  }
  if (!given) {
    return fail(
        "the check's process ended with exit status 0 before giving a verdict: something ended it "
        "early (exit or _exit in the module, or a handler it left behind)");
  }
  return *given;
}

#if defined(_WIN32)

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
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Reads what the pipe holds now; `eof` once every writing end is closed.
void Drain(HANDLE pipe, std::string& bytes, bool& eof) {
  char buffer[4096];
  while (!eof) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      eof = true;
      break;
    }
    if (available == 0) break;
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr) ||
        got == 0) {
      eof = true;
      break;
    }
    if (bytes.size() < kMaxChannelBytes) bytes.append(buffer, got);
  }
}

// Handles are made inheritable only here, one child at a time, so that no child inherits another's
// channel (which would keep it open past that child's end).
std::mutex g_inherit;

Ended Spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::string& token, double deadline_seconds) {
  std::wstring self = program.wstring();
  if (self.empty()) {
    std::vector<wchar_t> own(32768);
    const DWORD length = GetModuleFileNameW(nullptr, own.data(), 32768);
    if (length == 0 || length >= 32768) throw HostError("cannot find this program's own file");
    self.assign(own.data(), length);
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &attributes, 0)) throw HostError("cannot make a verdict channel");
  PROCESS_INFORMATION process{};
  {
    const std::lock_guard lock(g_inherit);
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    HANDLE err = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &err, 0,
                         TRUE, DUPLICATE_SAME_ACCESS))
      err = nullptr;
    std::wstring line;
    AppendQuoted(line, self);
    for (const std::string& a : args) {
      line += L' ';
      AppendQuoted(line, Wide(a));
    }
    line += L' ';
    AppendQuoted(line, std::to_wstring(reinterpret_cast<uintptr_t>(write_end)));
    line += L' ';
    AppendQuoted(line, Wide(token));
    // Only the channel and the output handle reach the child: not this process's own standard output,
    // which a module writing into every pipe it holds would reach otherwise.
    HANDLE inherited[2] = {write_end, err};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> list(size);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullptr;
    startup.StartupInfo.hStdOutput = err;  // what the child prints goes to this process's standard error
    startup.StartupInfo.hStdError = err;
    DWORD flags = 0;
    auto* attributes_list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    if (size > 0 && InitializeProcThreadAttributeList(attributes_list, 1, 0, &size)) {
      if (UpdateProcThreadAttribute(attributes_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                    (err != nullptr ? 2 : 1) * sizeof(HANDLE), nullptr, nullptr)) {
        startup.lpAttributeList = attributes_list;
        flags = EXTENDED_STARTUPINFO_PRESENT;
      }
    }
    const BOOL started = CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                        nullptr, &startup.StartupInfo, &process);
    if (startup.lpAttributeList != nullptr) DeleteProcThreadAttributeList(startup.lpAttributeList);
    CloseHandle(write_end);
    if (err != nullptr) CloseHandle(err);
    if (!started) {
      CloseHandle(read_end);
      throw HostError("cannot start a check's process");
    }
  }
  Ended ended;
  bool eof = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadline_seconds);
  for (;;) {
    Drain(read_end, ended.bytes, eof);
    if (WaitForSingleObject(process.hProcess, 5) == WAIT_OBJECT_0) {
      Drain(read_end, ended.bytes, eof);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      TerminateProcess(process.hProcess, 3);
      WaitForSingleObject(process.hProcess, INFINITE);
      ended.timed_out = true;
      break;
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(read_end);
  ended.status = static_cast<int>(code);
  ended.crashed = !ended.timed_out && code >= 0xC0000000u;
  return ended;
}

#else

// Reads what the pipe holds now (it does not block); `eof` once every writing end is closed.
void Drain(int pipe, std::string& bytes, bool& eof) {
  char buffer[4096];
  while (!eof) {
    const ssize_t got = read(pipe, buffer, sizeof buffer);
    if (got > 0) {
      if (bytes.size() < kMaxChannelBytes) bytes.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 || errno != EAGAIN) eof = true;
    break;
  }
}

Ended Spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::string& token, double deadline_seconds) {
  const std::string self =
      program.empty() ? std::filesystem::read_symlink("/proc/self/exe").string() : program.string();
  int channel[2];
  if (pipe2(channel, O_CLOEXEC) != 0) throw HostError("cannot make a verdict channel");
  // The child's end as descriptor 3 (or 4 when the pipe's own end is 3, which dup2 would leave closing at
  // exec); the child's standard output onto its standard error.
  const int target = channel[1] == 3 ? 4 : 3;
  std::vector<std::string> all{self};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(std::to_string(target));
  all.push_back(token);
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, channel[1], target);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  // No other descriptor of this process reaches the child (the pipes of whatever started validate, a
  // build's job server; the pipe's own ends close at exec): a module writing into every pipe it holds
  // meets only its channel.
  posix_spawn_file_actions_addclosefrom_np(&actions, target + 1);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(channel[1]);
  if (spawned != 0) {
    close(channel[0]);
    throw HostError("cannot start a check's process");
  }
  fcntl(channel[0], F_SETFL, fcntl(channel[0], F_GETFL) | O_NONBLOCK);
  Ended ended;
  bool eof = false;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadline_seconds);
  for (;;) {
    if (!eof) {
      pollfd wait{channel[0], POLLIN, 0};
      poll(&wait, 1, 5);
      Drain(channel[0], ended.bytes, eof);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      Drain(channel[0], ended.bytes, eof);  // what a process it left behind has not written is not waited for
      break;
    }
    if (done < 0) {
      close(channel[0]);
      throw HostError("lost a check's process");
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ended.timed_out = true;
      break;
    }
  }
  close(channel[0]);
  if (ended.timed_out) return ended;
  if (WIFSIGNALED(status)) {
    ended.crashed = true;
    ended.status = WTERMSIG(status);
  } else {
    ended.status = WEXITSTATUS(status);
  }
  return ended;
}

#endif

}  // namespace

std::string NewVerdictToken() {
  static std::atomic<uint64_t> count{0};
  // The clock and a count too: where random_device is a fixed sequence, two runs at once still differ.
  std::random_device device;
  const uint64_t mixed[2] = {
      (static_cast<uint64_t>(device()) << 32) ^ device() ^
          static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
      (static_cast<uint64_t>(device()) << 32) ^ device() ^ (++count * 0x9e3779b97f4a7c15ull) ^
          static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())};
  char text[40];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(mixed[0]),
                static_cast<unsigned long long>(mixed[1]));
  return text;
}

Verdict RunCheckChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::string& token, double deadline_seconds) {
  return Judge(Spawn(program, args, token, deadline_seconds), token, deadline_seconds);
}

Verdict JudgeVerdictBytes(const std::string& bytes, const std::string& token) {
  Ended ended;
  ended.bytes = bytes;
  return Judge(ended, token, 0.0);
}

#if defined(_WIN32)

void QuietCrashes() { SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX); }

VerdictChannel::VerdictChannel(const std::string& channel, std::string token) : token_(std::move(token)) {
  try {
    handle_ = static_cast<intptr_t>(std::stoull(channel));
  } catch (const std::exception&) {
    throw HostError("no verdict channel \"" + channel + "\"");
  }
  const HANDLE h = reinterpret_cast<HANDLE>(handle_);
  if (GetFileType(h) != FILE_TYPE_PIPE) throw HostError("no verdict channel \"" + channel + "\"");
  SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);  // not for the processes a module starts
}

int VerdictChannel::Give(const Verdict& verdict) {
  const HANDLE h = reinterpret_cast<HANDLE>(handle_);
  const std::string bytes = Encode(verdict, token_);
  size_t done = 0;
  if (GetFileType(h) != FILE_TYPE_PIPE) return kLostChannel;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    if (!WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &wrote, nullptr))
      return kLostChannel;
    done += wrote;
  }
  CloseHandle(h);
  return 0;
}

#else

void QuietCrashes() {}

VerdictChannel::VerdictChannel(const std::string& channel, std::string token) : token_(std::move(token)) {
  struct stat info {};
  try {
    handle_ = std::stoi(channel);
  } catch (const std::exception&) {
    throw HostError("no verdict channel \"" + channel + "\"");
  }
  if (fstat(static_cast<int>(handle_), &info) != 0 || !S_ISFIFO(info.st_mode))
    throw HostError("no verdict channel \"" + channel + "\"");
  identity_[0] = static_cast<uint64_t>(info.st_dev);
  identity_[1] = static_cast<uint64_t>(info.st_ino);
  fcntl(static_cast<int>(handle_), F_SETFD, FD_CLOEXEC);  // not for the processes a module starts
}

int VerdictChannel::Give(const Verdict& verdict) {
  const int fd = static_cast<int>(handle_);
  struct stat info {};
  // Closed, or closed and its number taken by another file: the verdict would go astray.
  if (fstat(fd, &info) != 0 || static_cast<uint64_t>(info.st_dev) != identity_[0] ||
      static_cast<uint64_t>(info.st_ino) != identity_[1])
    return kLostChannel;
  const std::string bytes = Encode(verdict, token_);
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return kLostChannel;
    done += static_cast<size_t>(wrote);
  }
  close(fd);
  return 0;
}

#endif

}  // namespace vk::host
