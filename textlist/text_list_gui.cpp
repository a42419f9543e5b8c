/*
 * Carries the user's pin changes to the DSP object as one-letter messages and puts its answers
 * back on the pins. Messages go out only between the DSP object's "opened" and "closing"; outside
 * that span Send drops them. An index change sends a select, whose answer fills the text pin. The
 * index lives in current_, which both directions share.
 */
#include "textlist/text_list_gui.h"

#include <algorithm>
#include <string>

#include "framework/own_host.h"
#include "framework/platform.h"
#include "textlist/pins.h"

namespace vk::textlist {

std::string PlaceholderList(int32_t entries) {
  std::string list = "0";
  for (int32_t i = 1; i < std::min<int32_t>(entries, 500); ++i) list += ",0";
  return list;
}

TextListGui::TextListGui(HostCallback callback, int32_t host_handle)
    : SEGUI_base(callback, host_handle), ask_([this] { return AskWarning(); }) {}

bool TextListGui::AskWarning() {
  // Our own host gives the answer it was told (from the patch); any other host is never asked (it could
  // answer anything), and the dialog is shown.
  DialogRequest request{kWarningCaption, kWarningText};
  const intptr_t answer = OwnHostRequest(Record(), OWN_DIALOG_ANSWER, 0, &request);
  if (answer == kDialogOk) return true;
  if (answer == kDialogCancel) return false;
  return platform::AskOkCancel(kWarningCaption, kWarningText);
}

void TextListGui::OpenGui(bool restored) {
  if (!restored) GetPin(kListSize).setValueFloat(20.0f);
  CallHost(GHOST_TEXT_LIST_OPEN);
  PassList(PlaceholderList(CapacityOf(GetPin(kListSize).getValueFloat())));
}

void TextListGui::Send(ToDsp letter, std::string_view text) {
  if (!dsp_open_) return;
  std::string message(1, static_cast<char>(letter));
  message += text;
  // The size counts the terminating null as well, as the DSP object's own messages do.
  SendToDsp(static_cast<int32_t>(message.size() + 1), message.c_str());
}

void TextListGui::SendSelection() {
  // Pin changes reported while CopyIndex is writing the other pins stop here, so one index change
  // sends one select, after the copying is done.
  if (syncing_ > 0) return;
  Send(ToDsp::kSelect, std::to_string(current_));
}

void TextListGui::PassList(std::string_view entries) {
  // The host call is given no length, so the copy supplies a null-terminated, writable buffer.
  std::string text(entries);
  CallHost(GHOST_TEXT_LIST_PATH, 0, 0, text.data());
}

void TextListGui::OnDspMessage(int32_t, int32_t size, const void* data) {
  const std::string_view message = MessageText(size, data);
  if (message.empty()) return;
  const std::string_view text = message.substr(1);
  switch (static_cast<ToGui>(message[0])) {
    case ToGui::kOpened:
      // Set before SendSelection, which would otherwise be dropped in Send.
      dsp_open_ = true;
      current_ = GetPin(kSelection).getValueInt();
      SendSelection();
      break;
    case ToGui::kClosing:
      dsp_open_ = false;
      break;
    case ToGui::kTooLong:
      // On Cancel nothing is sent: the DSP object's confirmed_ stays false, and its Save leaves
      // the long file alone.
      if (ask_ && ask_()) Send(ToDsp::kTakeLong, {});
      break;
    case ToGui::kList:
      PassList(text);
      // Selecting again fetches the entry's text from the new list.
      SendSelection();
      break;
    case ToGui::kItem:
      GetPin(kTextIO).setValueText(std::string(text));
      // The message carries only the text, so the index shown is current_.
      GetPin(kIndexOut).setValueInt(current_);
      GetPin(kList).setValueInt(current_);
      break;
    default:
      break;
  }
}

void TextListGui::CopyIndex(int32_t from) {
  current_ = GetPin(from).getValueInt();
  if (syncing_ == 0) {
    ++syncing_;
    for (const int32_t to : {kSelection, kIndexIn, kIndexOut}) {
      if (to != from) GetPin(to).setValueInt(current_);
    }
    --syncing_;
  }
  SendSelection();
}

void TextListGui::OnGuiPinChange(const SEGuiPin& pin) {
  switch (pin.index) {
    case kSelection:
    case kIndexIn:
    case kIndexOut:
      CopyIndex(pin.index);
      break;
    case kWrite: {
      const int32_t value = GetPin(kWrite).getValueInt();
      // Acts when the value returns to zero: 0, 1, 0 sends one write, at the last step.
      if (value == 0 && previous_write_ != 0) Send(ToDsp::kWrite, GetPin(kTextIO).getValueText());
      previous_write_ = value;
      break;
    }
    case kClearList: {
      const int32_t value = GetPin(kClearList).getValueInt();
      if (value == 0 && previous_clear_ != 0) {
        Send(ToDsp::kClear, {});
        PassList({});
      }
      previous_clear_ = value;
      break;
    }
    default:
      break;
  }
}

}  // namespace vk::textlist
