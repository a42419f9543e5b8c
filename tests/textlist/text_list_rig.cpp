/*
 * Plays the host for one GUI object and one DSP object so that tests can drive both without a real
 * one. Calls from the objects arrive at a static callback, which passes them to the current rig.
 * Pin values live in one table of 32-bit words, while messages between the two sides are queued
 * and delivered later by Pump. Most setters change a value, notify the objects concerned and then
 * pump, so a test sees the settled result. Open comes before pin notifications can reach the DSP
 * object, and Close shuts the DSP side before the GUI side.
 */
#include "tests/textlist/text_list_rig.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>

#include "framework/exports.h"

namespace vk::textlist::test {

using Exports = ModuleExports<TextListDsp, TextListGui>;

Rig::Rig(std::string path_in) : path(std::move(path_in)) {
  // Set before either Make call, because Callback dereferences current and an object may call its
  // host while it is being built.
  current = this;
  gui_record_ = static_cast<GuiEntryRecord*>(Exports::Make(0, OBJ_GUI, &Callback, 2));
  dsp_record_ = static_cast<DspEntryRecord*>(Exports::Make(0, OBJ_DSP, &Callback, 1));
  gui_ = static_cast<TextListGui*>(gui_record_->object);
  // The object pointer is first read as the SEModuleCore base and then cast down, so the compiler
  // can apply any offset between the two.
  dsp_ = static_cast<TextListDsp*>(static_cast<SEModuleCore*>(dsp_record_->object));
  gui_->SetAsk([this] {
    ++dialogs;
    return answer_ok;
  });
  // Float pins are kept as their bit pattern, so 20.0f is stored as 0x41A00000 and not as the
  // integer 20.
  words_[kListSize] = std::bit_cast<int32_t>(20.0f);
}

Rig::~Rig() {
  if (dsp_record_ != nullptr) Close();
  current = nullptr;
}

void Rig::Open(float list_size, int16_t mode, bool restored) {
  words_[kListSize] = std::bit_cast<int32_t>(list_size);
  words_[kMode] = mode;
  gui_record_->dispatcher(gui_record_, GUI_OPEN, restored ? 1 : 0, 0, nullptr, 0.0f);
  // The DSP variables are filled before DSP_OPEN so the object finds its pin values in place when
  // it opens.
  for (int32_t pin : {kSelection, kFileName, kListSize, kMode}) WriteDspVariable(pin);
  dsp_record_->dispatcher(dsp_record_, DSP_OPEN, 0, 0, nullptr, 0.0f);
  // NotifyDsp drops events until this is set, so it must come before the notifications below.
  dsp_open_ = true;
  // The host's first notifications of the file name and the list size, which the object ignores.
  NotifyDsp(kDspFileName);
  NotifyDsp(kDspListSize);
  Pump();
}

void Rig::Close() {
  if (dsp_record_ == nullptr) return;
  dsp_record_->dispatcher(dsp_record_, DSP_CLOSE, 0, 0, nullptr, 0.0f);
  // Cleared before Pump, so messages still queued for the DSP object are dropped while those for
  // the GUI object arrive before it closes. It also makes a second Close, such as the
  // destructor's, do nothing.
  dsp_record_ = nullptr;
  dsp_open_ = false;
  Pump();
  gui_record_->dispatcher(gui_record_, GUI_CLOSE, 0, 0, nullptr, 0.0f);
  gui_record_ = nullptr;
}

// Asks the object where the pin's variable lives and writes the stored word there in the pin's own
// type. An enum keeps only the low 16 bits, and a text pin receives a pointer into
// file_name_text_, which must outlive its use.
void Rig::WriteDspVariable(int32_t pin) {
  PinProperties properties{};
  dsp_record_->dispatcher(dsp_record_, DSP_GET_PIN_PROPERTIES, pin, 0, &properties, 0.0f);
  if (properties.variable == nullptr) return;
  const int32_t word = words_[pin];
  switch (properties.datatype) {
    case DT_ENUM:
      *static_cast<int16_t*>(properties.variable) = static_cast<int16_t>(word);
      break;
    case DT_FLOAT:
      std::memcpy(properties.variable, &word, sizeof word);
      break;
    case DT_TEXT:
      *static_cast<const char**>(properties.variable) = file_name_text_.c_str();
      break;
    default:
      break;
  }
}

void Rig::NotifyDsp(int32_t dsp_pin) {
  if (!dsp_open_) return;
  // The pin number travels inside the event's pointer field. It comes from the kDsp constants, not
  // from the keys used for words_.
  ModuleEvent event{
      0, EV_PIN_STATUS, ST_STATIC, 0, reinterpret_cast<void*>(static_cast<intptr_t>(dsp_pin)), nullptr};
  dsp_record_->event(dsp_record_->object, &event);
}

void Rig::SetPin(int32_t pin, int32_t value) {
  words_[pin] = value;
  // Only the selection is passed on to the DSP side here; a change to another pin goes to the GUI
  // object alone.
  if (pin == kSelection) {
    WriteDspVariable(pin);
    NotifyDsp(kDspSelection);
  }
  gui_record_->dispatcher(gui_record_, GUI_PIN_CHANGE, pin, 0, nullptr, 0.0f);
  Pump();
}

void Rig::SetListSize(float value) {
  words_[kListSize] = std::bit_cast<int32_t>(value);
  WriteDspVariable(kListSize);
  NotifyDsp(kDspListSize);
  Pump();
}

void Rig::SetMode(int16_t mode) {
  words_[kMode] = mode;
  WriteDspVariable(kMode);
  NotifyDsp(kDspMode);
  Pump();
}

void Rig::SetFileName(const std::string& new_path) {
  // Only the resolved path changes; the object picks it up when it next asks through
  // HOST_RESOLVE_PATH.
  path = new_path;
  NotifyDsp(kDspFileName);
  Pump();
}

void Rig::SendToDsp(const std::string& message) {
  // The length counts the terminator, so "s3" is sent as 3 bytes. The message skips the queue and
  // the checks in ServeGui.
  dsp_record_->dispatcher(dsp_record_, DSP_GUI_MESSAGE, static_cast<int32_t>(message.size() + 1), 0,
                          const_cast<char*>(message.c_str()), 0.0f);
  Pump();
}

void Rig::RawToDsp(std::string_view bytes) {
  if (dsp_record_ == nullptr) return;
  // The copy is exactly as long as the input and gains no terminator, so a test can deliver
  // unterminated or empty data.
  std::vector<char> copy(bytes.begin(), bytes.end());
  dsp_record_->dispatcher(dsp_record_, DSP_GUI_MESSAGE, static_cast<int32_t>(copy.size()), 0, copy.data(),
                          0.0f);
  Pump();
}

void Rig::RawToGui(std::string_view bytes) {
  if (gui_record_ == nullptr) return;
  std::vector<char> copy(bytes.begin(), bytes.end());
  gui_record_->dispatcher(gui_record_, GUI_DSP_MESSAGE, static_cast<int32_t>(copy.size()), 0, copy.data(),
                          0.0f);
  Pump();
}

void Rig::Pump() {
  // The limit ends the loop if the two sides keep answering each other forever.
  for (int round = 0; round < 1000; ++round) {
    std::string message;
    bool to_gui = false;
    {
      // The lock covers only the queue access. A handler may send a reply during dispatch, and
      // that path takes the same mutex.
      std::lock_guard guard(mutex_);
      if (!for_gui_.empty()) {
        message = std::move(for_gui_.front());
        for_gui_.pop_front();
        to_gui = true;
      } else if (!for_dsp_.empty()) {
        message = std::move(for_dsp_.front());
        for_dsp_.pop_front();
      } else {
        return;
      }
    }
    if (to_gui && gui_record_ != nullptr) {
      gui_record_->dispatcher(gui_record_, GUI_DSP_MESSAGE, static_cast<int32_t>(message.size() + 1), 0,
                              message.data(), 0.0f);
    } else if (!to_gui && dsp_record_ != nullptr) {
      dsp_record_->dispatcher(dsp_record_, DSP_GUI_MESSAGE, static_cast<int32_t>(message.size() + 1), 0,
                              message.data(), 0.0f);
    }
  }
}

std::vector<std::string> Rig::ToGui() {
  std::lock_guard guard(mutex_);
  std::vector<std::string> out;
  // Swapping empties the record, so each call returns only what was sent since the previous one.
  // Delivery uses a separate queue and is unaffected.
  out.swap(sent_to_gui);
  return out;
}

int32_t Rig::Pin(int32_t pin) const {
  const auto found = words_.find(pin);
  return found != words_.end() ? found->second : 0;
}

float Rig::PinFloat(int32_t pin) const { return std::bit_cast<float>(Pin(pin)); }

intptr_t VK_CDECL Rig::Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt) {
  // The record's magic word tells the GUI object from the DSP object.
  auto* gui_record = static_cast<GuiEntryRecord*>(record);
  if (gui_record->magic == kGuiMagic) return current->ServeGui(opcode, index, value, ptr, opt);
  return current->ServeDsp(opcode, index, value, ptr);
}

intptr_t Rig::ServeDsp(int32_t opcode, int32_t index, int32_t value, void* ptr) {
  switch (opcode) {
    case HOST_PIN_COUNT:
      return 4;
    case HOST_RESOLVE_PATH: {
      if (ptr == nullptr || value <= 0) return 0;
      const size_t room = static_cast<size_t>(value);
      // With room for 6 bytes, a 5-character path fits with its terminator, while a 6-character
      // path takes the overflow branch below.
      const size_t n = std::min(path.size(), room - 1);
      std::memcpy(ptr, path.data(), n);
      static_cast<char*>(ptr)[n] = '\0';
      if (path.size() >= room) std::memset(ptr, 'x', room);  // a host that cuts and drops the terminator
      return 1;
    }
    case HOST_SEND_TO_GUI: {
      // The index carries the byte count including the terminator, so an empty message has a count
      // of 1 and is accepted.
      if (index < 1 || ptr == nullptr || static_cast<const char*>(ptr)[index - 1] != '\0') {
        malformed = true;
        return 0;
      }
      std::string message(static_cast<const char*>(ptr), static_cast<size_t>(index - 1));
      std::lock_guard guard(mutex_);
      sent_to_gui.push_back(message);
      for_gui_.push_back(std::move(message));
      return 0;
    }
    default:
      return 0;
  }
}

intptr_t Rig::ServeGui(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  switch (opcode) {
    case GHOST_SEND_TO_DSP: {
      // At least one character is required before the terminator, since message[0] is read below.
      if (index < 2 || ptr == nullptr || static_cast<const char*>(ptr)[index - 1] != '\0') {
        malformed = true;
        return 0;
      }
      std::string message(static_cast<const char*>(ptr), static_cast<size_t>(index - 1));
      // Accepts a number after the first letter, so "s12" and "s-1" pass but "s1x" does not. A
      // message that fails the check is flagged yet still recorded and queued.
      const bool digits =
          message.size() > 1 && (message[1] == '-' || std::isdigit(static_cast<unsigned char>(message[1]))) &&
          std::all_of(message.begin() + 2, message.end(),
                      [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
      if (!((message[0] == 's' && digits) || message[0] == 'w' || message == "C" || message == "T"))
        malformed = true;
      to_dsp.push_back(message);
      std::lock_guard guard(mutex_);
      for_dsp_.push_back(std::move(message));
      return 0;
    }
    case GHOST_SET_PIN_TEXT:
      texts_[index] = static_cast<const char*>(ptr);
      return 0;
    case GHOST_GET_PIN_TEXT:
      return reinterpret_cast<intptr_t>(texts_[index].c_str());
    case GHOST_GET_PIN_VALUE:
      std::memcpy(ptr, &words_[index], sizeof(int32_t));
      return 0;
    case GHOST_SET_PIN_VALUE: {
      // The list size arrives as a float in opt, every other pin as an integer in value.
      const int32_t word = index == kListSize ? std::bit_cast<int32_t>(opt) : value;
      const bool changed = words_[index] != word;
      // Stored before the report, so a handler that reads the pin back gets the new value. Beyond
      // the depth limit a write is still kept, only not reported.
      words_[index] = word;
      // A write that changes a pin is reported to the GUI object at once, within a bounded depth.
      if (changed && report_depth_ < 8) {
        ++report_depth_;
        gui_record_->dispatcher(gui_record_, GUI_PIN_CHANGE, index, 0, nullptr, 0.0f);
        --report_depth_;
      }
      return 0;
    }
    case GHOST_TEXT_LIST_OPEN:
      ++text_list_opens;
      return 0;
    case GHOST_TEXT_LIST_PATH:
      lists.emplace_back(static_cast<const char*>(ptr));
      return 0;
    default:
      return 0;
  }
}

}  // namespace vk::textlist::test
