// The text list's GUI object: it keeps the three index pins equal, turns "Write" and "Clear List" into
// messages for the DSP object, shows its answers on the pins and passes the list's entries to the host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "framework/se_gui_base.h"
#include "textlist/pins.h"

namespace vk::textlist {

inline constexpr const char* kWarningCaption = "TQ_TextList - Warning";
inline constexpr const char* kWarningText =
    "File exceeds maximum number of characters.\n\nClick OK to proceed with truncated list,\nCancel to abort "
    "loading file.\n\nCaution: File will be truncated if truncated list is changed";

// The placeholder list of `entries` entries "0" ("0" for one or none), at most 500 entries.
std::string PlaceholderList(int32_t entries);

class TextListGui : public SEGUI_base {
 public:
  // The warning's answer: true for OK.
  using Ask = std::function<bool()>;

  TextListGui(HostCallback callback, int32_t host_handle);

  void OpenGui(bool restored) override;
  void OnDspMessage(int32_t value, int32_t size, const void* data) override;
  void OnGuiPinChange(const SEGuiPin& pin) override;

  // Replaces the warning dialog (the tests answer it themselves).
  void SetAsk(Ask ask) { ask_ = std::move(ask); }

 private:
  void Send(ToDsp letter, std::string_view text);
  void SendSelection();
  void PassList(std::string_view entries);
  void CopyIndex(int32_t from);
  // The warning's answer: the host's, when it has one, else the dialog's.
  bool AskWarning();

  Ask ask_;
  bool dsp_open_ = false;
  int32_t current_ = 0;
  int32_t previous_write_ = 0;
  int32_t previous_clear_ = 0;
  int32_t syncing_ = 0;
};

}  // namespace vk::textlist
