// Defines a library's exported entry points from its module classes, in one line.
//
//   VK_EXPORT_MODULE(Volts2Hz)                 getModuleProperties and makeModule, DSP object only
//   VK_EXPORT_MODULE_WITH_GUI(Panel, PanelGui)  the same, with a GUI object for type 2
//
// The DSP class supplies `static constexpr vk::ModuleDescription kDescription` and
// `static constexpr const vk::ContractProfile& kContract`. The export names are fixed by the link step
// (a .def file on Windows, a version script on Linux), so nothing else leaves the library.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "framework/contract.h"
#include "framework/se_gui_base.h"
#include "framework/se_module_base.h"

#if defined(_WIN32)
#define VK_EXPORT
#else
#define VK_EXPORT __attribute__((visibility("default")))
#endif

namespace vk {

// A module's fixed facts, as getModuleProperties reports them.
struct ModuleDescription {
  const char* name;
  const char* id;
  const char* about;
  int32_t flags = 0;  // written only when nonzero
};

template <class Dsp, class Gui = void>
struct ModuleExports {
  static int32_t Properties(int32_t index, ModuleProperties* properties) noexcept {
    if (properties == nullptr) return 0;
    properties->sdkVersion = Dsp::kContract.sdk_version;
    if (index != 0) return 0;
    properties->name = Dsp::kDescription.name;
    properties->id = Dsp::kDescription.id;
    properties->about = Dsp::kDescription.about;
    if (Dsp::kDescription.flags != 0) properties->flags = Dsp::kDescription.flags;
    return 1;
  }

  static void* Make(int32_t index, int32_t type, HostCallback callback, int32_t host_handle) noexcept {
    if (index != 0) return nullptr;
    try {
      if (type == OBJ_DSP) {
        auto* module = new (std::nothrow) Dsp(callback, host_handle);
        return module != nullptr ? module->Record() : nullptr;
      }
      if constexpr (!std::is_void_v<Gui>) {
        if (type == OBJ_GUI) {
          auto* gui = new (std::nothrow) Gui(callback, host_handle);
          return gui != nullptr ? gui->Record() : nullptr;
        }
      }
    } catch (...) {
    }
    return nullptr;
  }
};

}  // namespace vk

#define VK_EXPORT_MODULE_WITH_GUI(Dsp, Gui)                                                              \
  extern "C" VK_EXPORT int32_t VK_CDECL getModuleProperties(int32_t index,                               \
                                                            vk::ModuleProperties* properties) {          \
    return vk::ModuleExports<Dsp, Gui>::Properties(index, properties);                                   \
  }                                                                                                      \
  extern "C" VK_EXPORT void* VK_CDECL makeModule(int32_t index, int32_t type, vk::HostCallback callback, \
                                                 int32_t host_handle) {                                  \
    return vk::ModuleExports<Dsp, Gui>::Make(index, type, callback, host_handle);                        \
  }

#define VK_EXPORT_MODULE(Dsp) VK_EXPORT_MODULE_WITH_GUI(Dsp, void)
