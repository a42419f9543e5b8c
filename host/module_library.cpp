/*
 * Opens a module library with the platform's loader and looks up its entry points. Load fills a
 * new object in order (path, handle, function pointers) and gives up with a text in `error` at the
 * first step that fails; the half-filled object then goes out of scope and its destructor closes
 * whatever handle it had. The handle stays open as long as the object lives, so the function
 * pointers it hands out must not be called after that.
 */
#include "host/module_library.h"

#include <string>

#include "host/path_text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vk::host {
namespace {

#if defined(_WIN32)
// The system's text for a Windows error code, in UTF-8, with the code after it.
std::string WindowsErrorText(DWORD code) {
  // The system allocates the buffer and stores its address here, hence the cast of &text in the
  // call; the text is copied before LocalFree releases it.
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
  if (text != nullptr) LocalFree(text);
  // System messages end in a full stop and a line break, which would split the sentence built
  // below: "Access is denied." with code 5 becomes "Access is denied (Windows error 5)".
  while (!wide.empty() &&
         (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ' || wide.back() == L'.'))
    wide.pop_back();
  const std::string code_text = "Windows error " + std::to_string(code);
  if (wide.empty()) return code_text;
  const std::u8string utf8 = std::filesystem::path(wide).u8string();  // UTF-16 to UTF-8, nothing else
  return std::string(utf8.begin(), utf8.end()) + " (" + code_text + ")";
}
#endif

}  // namespace

const char* ModuleExtension() {
#if defined(_WIN32)
  return ".sem";
#else
  return ".so";
#endif
}

std::unique_ptr<ModuleLibrary> ModuleLibrary::Load(const std::filesystem::path& path, std::string& error) {
  // The constructor is private, so std::make_unique cannot be used here.
  std::unique_ptr<ModuleLibrary> library(new ModuleLibrary());
  library->path_ = path;
#if defined(_WIN32)
  // By its full path, and what it depends on from its own folder and the system's only: never from the
  // current folder, where a shared patch's files may lie.
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  library->handle_ = reinterpret_cast<void*>(
      LoadLibraryExW((ec ? path : full).wstring().c_str(), nullptr,
                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
  if (library->handle_ == nullptr) {
    std::string detail = WindowsErrorText(GetLastError());
    // FORMAT_MESSAGE_IGNORE_INSERTS leaves the placeholder in texts such as "%1 is not a valid
    // Win32 application", so it is filled in here.
    if (const size_t insert = detail.find("%1"); insert != std::string::npos)
      detail.replace(insert, 2, "the file");
    error = PathText(path) + ": cannot load the library: " + detail;
    return nullptr;
  }
#else
  // A name with a "/" is never searched for: a relative one is made absolute first.
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  // RTLD_NOW makes an unresolved function fail here with a message instead of at its first call;
  // RTLD_LOCAL keeps the library's symbols from being used to resolve those of libraries loaded
  // later.
  library->handle_ = dlopen((ec ? path : full).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library->handle_ == nullptr) {
    const char* why = dlerror();
    error = PathText(path) + ": cannot load the library: " + (why != nullptr ? why : "unknown reason");
    return nullptr;
  }
#endif
  library->get_module_properties_ =
      reinterpret_cast<GetModulePropertiesFn>(library->FindSymbol("getModuleProperties"));
  library->make_module_ = reinterpret_cast<MakeModuleFn>(library->FindSymbol("makeModule"));
  // The pair counts only when complete: with one of the two missing both are cleared and main is
  // tried. main is not looked up when the pair is there, so a library exporting all three is
  // generation 2, and Generation() can decide by main_ alone.
  if (library->get_module_properties_ == nullptr || library->make_module_ == nullptr) {
    library->get_module_properties_ = nullptr;
    library->make_module_ = nullptr;
    library->main_ = reinterpret_cast<Gen1MainFn>(library->FindSymbol("main"));
    if (library->main_ == nullptr) {
      error = PathText(path) +
              ": not a module library (exports neither getModuleProperties and makeModule nor main)";
      return nullptr;
    }
  }
  return library;
}

void* ModuleLibrary::FindSymbol(const char* name) const {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
  return dlsym(handle_, name);
#endif
}

std::filesystem::path ModuleLibrary::LoadedPath() const {
#if defined(_WIN32)
  wchar_t buffer[32768];
  const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(handle_), buffer, 32768);
  // A length of 0 is a failure and one equal to the buffer's size a cut-off path; both fall
  // through to the path given to Load.
  if (length > 0 && length < 32768) return std::filesystem::path(std::wstring(buffer, length));
#endif
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path_, ec);
  return ec ? path_ : absolute;
}

ModuleLibrary::~ModuleLibrary() {
  // The handle is null when the loader refused the library, and there is nothing to close.
  if (handle_ == nullptr) return;
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

}  // namespace vk::host
