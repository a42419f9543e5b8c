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

GuiModule::GuiModule(HostCallback callback, int32_t host_handle)
    : SEGUI_base(callback, host_handle), ask_([this] { return AskWarning(); }) {}

bool GuiModule::AskWarning() {
  // Our own host gives the answer it was told (from the patch); any other host is never asked (it could
  // answer anything), and the dialog is shown.
  DialogRequest request{kWarningCaption, kWarningText};
  const intptr_t answer = OwnHostRequest(Record(), OWN_DIALOG_ANSWER, 0, &request);
  if (answer == kDialogOk) return true;
  if (answer == kDialogCancel) return false;
  return platform::AskOkCancel(kWarningCaption, kWarningText);
}

void GuiModule::OpenGui(bool restored) {
  if (!restored) GetPin(kListSize).setValueFloat(20.0f);
  CallHost(GHOST_TEXT_LIST_OPEN);
  PassList(PlaceholderList(CapacityOf(GetPin(kListSize).getValueFloat())));
}

void GuiModule::Send(char code, std::string_view text) {
  if (!dsp_open_) return;
  std::string message(1, code);
  message += text;
  SendToDsp(static_cast<int32_t>(message.size() + 1), message.c_str());
}

void GuiModule::SendSelection() {
  if (syncing_ > 0) return;
  Send('s', std::to_string(current_));
}

void GuiModule::PassList(std::string_view entries) {
  std::string text(entries);
  CallHost(GHOST_TEXT_LIST_PATH, 0, 0, text.data());
}

void GuiModule::OnDspMessage(int32_t, int32_t size, const void* data) {
  if (data == nullptr || size < 1) return;
  std::string_view message(static_cast<const char*>(data), static_cast<size_t>(size));
  const size_t text_end = message.find('\0');
  if (text_end != std::string_view::npos) message = message.substr(0, text_end);
  if (message.empty()) return;
  const std::string_view text = message.substr(1);
  switch (message[0]) {
    case 'O':
      dsp_open_ = true;
      current_ = GetPin(kSelection).getValueInt();
      SendSelection();
      break;
    case 's':
      dsp_open_ = false;
      break;
    case 'F':
      if (ask_ && ask_()) Send('T', {});
      break;
    case 'l':
      PassList(text);
      SendSelection();
      break;
    case 'd':
      GetPin(kTextIO).setValueText(std::string(text));
      GetPin(kIndexOut).setValueInt(current_);
      GetPin(kList).setValueInt(current_);
      break;
    default:
      break;
  }
}

void GuiModule::CopyIndex(int32_t from) {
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

void GuiModule::OnGuiPinChange(const SEGuiPin& pin) {
  switch (pin.index) {
    case kSelection:
    case kIndexIn:
    case kIndexOut:
      CopyIndex(pin.index);
      break;
    case kWrite: {
      const int32_t value = GetPin(kWrite).getValueInt();
      if (value == 0 && previous_write_ != 0) Send('w', GetPin(kTextIO).getValueText());
      previous_write_ = value;
      break;
    }
    case kClearList: {
      const int32_t value = GetPin(kClearList).getValueInt();
      if (value == 0 && previous_clear_ != 0) {
        Send('C', {});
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
