// The Windows build run from the Linux tests: its voltkit.exe under Wine (scripts/wine-run.sh), its
// modules folder and its fixture libraries. The folder is VK_WIN32_BUILD_DIR (build/win32 unless the
// configuration names another); tests that compare the two builds skip when it holds no voltkit.exe.
#pragma once

#include <filesystem>
#include <string>

namespace vk::test {

// The Windows build's folder, and whether it holds a built voltkit.exe.
std::filesystem::path Win32Build();
bool HasWin32Build();
// The Windows build's modules folder: its VK_DIST_DIR (the presets put it outside the build folder).
std::filesystem::path Win32Modules();
// The Windows build's fixture libraries.
std::filesystem::path Win32Fixtures();

// A path in single quotes for the shell.
std::string Quote(const std::filesystem::path& path);

// Runs voltkit.exe under Wine with `args` (already quoted for the shell); answers its exit status and
// fills `out` with its standard output (and `err_out`, when given, with its standard error). The
// streams pass through files in `scratch`. A failure is a test failure unless `err_out` is given.
int RunWindows(const std::string& args, const std::filesystem::path& scratch, std::string& out,
               std::string* err_out = nullptr);

}  // namespace vk::test
