// The base of every GUI object: its entry record, the GUI dispatcher, and pin reads and writes through
// the host. GUI pins are addressed by description index (GUI-only descriptions included).
#pragma once

#include <cstdint>
#include <string>

#include "framework/contract.h"

namespace vk {

class SEGUI_base;

// A GUI pin handle: (description index, owning GUI object). GetPin hands out one shared handle per
// library, overwritten by every call: use it at once, never keep it.
struct SEGuiPin {
  int32_t index = 0;
  SEGUI_base* owner = nullptr;

  int32_t getValueInt() const;
  float getValueFloat() const;
  void setValueFloat(float value) const;
  void setValueInt(int32_t value) const;
  std::string getValueText() const;
  void setValueText(const std::string& text) const;
  std::u16string getValueWideText() const;
};

class SEGUI_base {
 public:
  SEGUI_base(HostCallback callback, int32_t host_handle);
  virtual ~SEGUI_base() = default;
  SEGUI_base(const SEGUI_base&) = delete;
  SEGUI_base& operator=(const SEGUI_base&) = delete;

  // The record makeModule answers; valid until GUI opcode 1.
  GuiEntryRecord* Record() { return &m_record; }

  // [ui-thread] Answers the GUI dispatcher opcodes.
  virtual intptr_t Dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
  virtual void OpenGui(bool restored) { (void)restored; }
  virtual void Close() {}
  virtual void Paint(int32_t drawing_context, GuiPanel* panel) { (void)drawing_context, (void)panel; }
  virtual void OnMouseDown(GuiPanel*, int32_t key_flags, int32_t x, int32_t y) {
    (void)key_flags, (void)x, (void)y;
  }
  virtual void OnMouseUp(GuiPanel*, int32_t key_flags, int32_t x, int32_t y) {
    (void)key_flags, (void)x, (void)y;
  }
  virtual void OnMouseMove(GuiPanel*, int32_t key_flags, int32_t x, int32_t y) {
    (void)key_flags, (void)x, (void)y;
  }
  virtual void OnPanelHook1(GuiPanel*) {}
  virtual void OnPanelHook2(GuiPanel*) {}
  virtual bool OnQuery() { return false; }
  virtual void OnPinRequest(int32_t pin) { (void)pin; }
  virtual void OnPinHook(int32_t pin) { (void)pin; }
  virtual void OnDspMessage(int32_t value, int32_t size, const void* data) {
    (void)value, (void)size, (void)data;
  }
  virtual void OnGuiPinChange(const SEGuiPin& pin) { (void)pin; }

  // Calls the host with this object's entry record; 0 when there is no callback.
  intptr_t CallHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
  bool HasHost() const { return m_callback != nullptr; }

  // The library's shared pin handle, pointed at pin `index` of this object.
  SEGuiPin& GetPin(int32_t index);

  void Redraw() { CallHost(GHOST_REDRAW); }
  void CaptureMouse(GuiPanel* panel) { CallHost(GHOST_CAPTURE_MOUSE, 0, 0, panel); }
  void ReleaseMouse(GuiPanel* panel) { CallHost(GHOST_RELEASE_MOUSE, 0, 0, panel); }
  bool IsMouseCaptured(GuiPanel* panel) { return CallHost(GHOST_IS_MOUSE_CAPTURED, 0, 0, panel) != 0; }
  // Sends `size` bytes to this placement's DSP object (its OnGuiMessage), through the host.
  void SendToDsp(int32_t size, const void* data) {
    CallHost(GHOST_SEND_TO_DSP, size, 0, const_cast<void*>(data));
  }

 private:
  HostCallback m_callback;
  GuiEntryRecord m_record{};
};

}  // namespace vk
