// A scripted host for GUI objects: it creates the GUI objects of loaded libraries, keeps the value of
// every GUI pin by description index, serves the GUI requests, and reports every pin write that changes
// a value at once (GUI opcode 7) to every object holding the pin, the writer included, from inside the
// write. Linked pins form one value held by several objects, as GUI connections between placements
// do. A write to a pin of both sides (PF_GUI with PF_GUI_AND_DSP) is also handed to `on_dsp_write`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/contract.h"
#include "host/module_description.h"
#include "host/module_library.h"

namespace vk::test {

struct GuiRequest {
  int32_t object;
  int32_t opcode;
  int32_t index;
  int32_t value;
  float opt;
};

class ScriptedGuiHost {
 public:
  ScriptedGuiHost();
  ~ScriptedGuiHost();
  ScriptedGuiHost(const ScriptedGuiHost&) = delete;
  ScriptedGuiHost& operator=(const ScriptedGuiHost&) = delete;

  // Creates a GUI object of the library (makeModule type 2) named `name`; its pins start at their
  // default texts (0 without one). Answers the object's number; -1 when the library makes none.
  int32_t Add(const host::ModuleLibrary& library, const std::string& name);
  // GUI opcode 0 with the restored flag.
  void Open(int32_t object, bool restored = false);
  // Makes pin `pin_a` of `a` and pin `pin_b` of `b` one value (b's takes a's value, unreported).
  void Link(int32_t a, int32_t pin_a, int32_t b, int32_t pin_b);

  // Writes a pin as the user or a connection would, reporting the change like a module's write.
  void SetFloat(int32_t object, int32_t pin, float value);
  void SetInt(int32_t object, int32_t pin, int32_t value);
  // Stores a value unreported, as a restored patch has it before the object opens.
  void StoreFloat(int32_t object, int32_t pin, float value);
  void StoreInt(int32_t object, int32_t pin, int32_t value);
  // A momentary button: pressed (1.0), then released (0.0).
  void Click(int32_t object, int32_t pin);

  float Float(int32_t object, int32_t pin) const;
  int32_t Int(int32_t object, int32_t pin) const;
  const std::string& Text(int32_t object, int32_t pin) const;

  intptr_t Dispatch(int32_t object, int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
  const host::PinDescription& Pin(int32_t object, int32_t pin) const;

  // Pin writes of both sides: (object, description index, the new 32-bit word).
  std::function<void(int32_t object, int32_t pin, int32_t word)> on_dsp_write;
  // Blocks a GUI object sends its DSP object (GUI request 2): (object, size, data).
  std::function<void(int32_t object, int32_t size, const void* data)> on_message_to_dsp;

  // Reports nest at most this deep; a write beyond it is stored but not reported, and `failure` says so.
  int32_t max_depth = 64;
  std::string failure;
  std::vector<GuiRequest> requests;
  int64_t reports = 0;  // opcode-7 reports made

  static intptr_t VK_CDECL Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                    float opt);

 private:
  struct Object;
  struct Member {
    int32_t object;
    int32_t pin;
  };

  intptr_t Serve(int32_t object, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
  // Stores `word` in the pin and every pin linked to it; when it differs from the held value, reports the
  // change to the writer (when it holds the pin) and then to every other holder.
  void Write(int32_t object, int32_t pin, int32_t word);
  std::vector<Member> Net(int32_t object, int32_t pin) const;
  int32_t Handle(int32_t object) const;

  std::vector<Object*> objects_;
  int32_t id_;
  int32_t depth_ = 0;
  std::vector<std::string> chain_;  // the objects whose reports are under way, outermost first
};

}  // namespace vk::test
