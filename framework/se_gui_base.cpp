/*
 * Carries GUI traffic both ways between the host and a panel object. Incoming calls reach
 * GuiDispatcher with an entry record, whose object pointer leads back to the SEGUI_base;
 * Dispatcher then unpacks the generic arguments for one virtual handler. Outgoing pin reads and
 * writes go from SEGuiPin through its owner's CallHost, which passes that same record to the host
 * callback.
 */
#include "framework/se_gui_base.h"

#include <bit>
#include <cassert>
#include <vector>

#include "framework/dispatch.h"

namespace vk {
namespace {

SEGUI_base* FromRecord(void* record) {
  auto* r = static_cast<GuiEntryRecord*>(record);
  assert(r != nullptr && r->magic == kGuiMagic && "not a GUI entry record");
  return static_cast<SEGUI_base*>(r->object);
}

intptr_t VK_CDECL GuiDispatcher(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt) {
  return DispatchOrDestroy(FromRecord(record), opcode, index, value, ptr, opt);
}

// One per library, as the host expects of GetPin.
SEGuiPin g_pin_handle;

}  // namespace

SEGUI_base::SEGUI_base(HostCallback callback, int32_t host_handle) : m_callback(callback) {
  m_record.magic = kGuiMagic;
  m_record.version = kRecordVersion;
  m_record.dispatcher = &GuiDispatcher;
  m_record.hostHandle = host_handle;
  m_record.object = this;
}

intptr_t SEGUI_base::Dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  auto* panel = static_cast<GuiPanel*>(ptr);
  // Key flags arrive as the raw bits of the float. A numeric conversion would lose them: flags 1
  // is a tiny denormal float, which converts to 0.
  const int32_t keys = std::bit_cast<int32_t>(opt);
  switch (opcode) {
    case GUI_OPEN:
      OpenGui(index == 1);
      return 0;
    case GUI_PAINT:
      Paint(index, panel);
      return 0;
    case GUI_MOUSE_DOWN:
      OnMouseDown(panel, keys, index, value);
      return 0;
    case GUI_MOUSE_UP:
      OnMouseUp(panel, keys, index, value);
      return 0;
    case GUI_MOUSE_MOVE:
      OnMouseMove(panel, keys, index, value);
      return 0;
    case GUI_DSP_MESSAGE:
      // Here index is the byte count and value the message's number, so the two swap places in the
      // call.
      OnDspMessage(value, index, ptr);
      return 0;
    case GUI_PIN_CHANGE: {
      // A local handle keeps the handler's pin unchanged even when the handler calls GetPin, which
      // rewrites the shared one.
      const SEGuiPin pin{index, this};
      OnGuiPinChange(pin);
      return 0;
    }
    case GUI_PANEL_HOOK_1:
      OnPanelHook1(panel);
      return 0;
    case GUI_PANEL_HOOK_2:
      OnPanelHook2(panel);
      return 0;
    case GUI_QUERY:
      return OnQuery() ? 1 : 0;
    case GUI_PIN_REQUEST:
      OnPinRequest(index);
      return 0;
    case GUI_PIN_HOOK:
      OnPinHook(index);
      return 0;
    default:
      return 0;
  }
}

intptr_t SEGUI_base::CallHost(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  if (m_callback == nullptr) return 0;
  return m_callback(&m_record, opcode, index, value, ptr, opt);
}

SEGuiPin& SEGUI_base::GetPin(int32_t index) {
  g_pin_handle.index = index;
  g_pin_handle.owner = this;
  return g_pin_handle;
}

int32_t SEGuiPin::getValueInt() const {
  // Stays 0 when there is no callback to fill it in.
  int32_t word = 0;
  owner->CallHost(GHOST_GET_PIN_VALUE, index, 0, &word);
  return word;
}

// Reinterprets the word rather than converting it: 0x3F800000 reads as 1.0f.
float SEGuiPin::getValueFloat() const { return std::bit_cast<float>(getValueInt()); }

void SEGuiPin::setValueFloat(float value) const {
  owner->CallHost(GHOST_SET_PIN_VALUE, index, 0, nullptr, value);
}

void SEGuiPin::setValueInt(int32_t value) const { owner->CallHost(GHOST_SET_PIN_VALUE, index, value); }

std::string SEGuiPin::getValueText() const {
  const auto* text = reinterpret_cast<const char*>(owner->CallHost(GHOST_GET_PIN_TEXT, index));
  // Copies the host's characters, so the result does not depend on how long the host keeps them;
  // null becomes an empty string.
  return text != nullptr ? std::string(text) : std::string();
}

void SEGuiPin::setValueText(const std::string& text) const {
  owner->CallHost(GHOST_SET_PIN_TEXT, index, 0, const_cast<char*>(text.c_str()));
}

std::u16string SEGuiPin::getValueWideText() const {
  // The first call passes no buffer and only asks for the length. A length of 5 then gives a
  // buffer of 6, whose last place is kept for the terminator.
  const auto length = static_cast<int32_t>(owner->CallHost(GHOST_GET_PIN_WIDE_TEXT, index, 0));
  if (length <= 0) return {};
  std::vector<char16_t> buffer(static_cast<size_t>(length) + 1, u'\0');
  owner->CallHost(GHOST_GET_PIN_WIDE_TEXT, index, length, buffer.data());
  buffer.back() = u'\0';  // the host fills at most `length` characters; the text ends by then
  return std::u16string(buffer.data());
}

}  // namespace vk
