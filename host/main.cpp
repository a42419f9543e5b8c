// voltkit: lists and describes module libraries and renders patches to WAV files.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "host/cli.h"
#include "host/interrupt.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on
#else
#include <unistd.h>
#endif

namespace {

// The arguments as UTF-8. On Windows the narrow argv is in the ANSI code page, which cannot hold every
// file name: the wide command line is read instead.
std::vector<std::string> Arguments(int argc, char** argv) {
#if defined(_WIN32)
  (void)argc;
  (void)argv;
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide != nullptr && i < count; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(size > 0 ? static_cast<size_t>(size) : 1, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
    text.pop_back();  // the terminating NUL
    args.push_back(std::move(text));
  }
  LocalFree(wide);
  return args;
#else
  return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  vk::host::CliSettings settings;
#if defined(_WIN32)
  settings.out_is_terminal = _isatty(_fileno(stdout)) != 0;
#else
  settings.out_is_terminal = isatty(STDOUT_FILENO) != 0;
#endif
  const int status = vk::host::RunCli(Arguments(argc, argv), std::cout, std::cerr, settings);
#if !defined(_WIN32)
  // An interrupted render has cleaned up after itself; end the way the signal would have, so that a
  // shell or a build tool sees the interruption. (On Windows the status stays 2, as for any error.)
  if (const int signal = vk::host::InterruptSignal(); signal != 0) {
    std::cout.flush();
    std::cerr.flush();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
#endif
  return status;
}
