// The text list's DSP object: it owns the list and its file, answers the GUI object's messages and, in
// Active Refresh mode, reloads the file on a thread of its own. It does no audio work.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/exports.h"
#include "framework/pin_table.h"
#include "framework/se_module_base.h"
#include "textlist/list_model.h"
#include "textlist/pins.h"

namespace vk::textlist {

class TextListDsp : public SEModule_base {
  // The pins' variables, before the table that binds them.
  int16_t selection_ = 0;
  const char* file_name_ = nullptr;
  float list_size_ = 20.0f;
  int16_t mode_ = kPassive;

 public:
  static constexpr ModuleDescription kDescription{
      "TQ_TextList", "quillon TQ_TextList 2.0+",
      "TQ_TextList module v2.1.3\n\nKeeps a list of text lines in a text file: select a line by its index, "
      "write the \"Text I/O\" text at it, clear the list.",
      256};
  static constexpr const ContractProfile& kContract = kContract2230;

  using Pins = PinRows<TextListDsp>;
  static constexpr auto kPins = Pins::Table<kPinCount>(
      Pins::Bind<&TextListDsp::selection_>(
          kSelection, {"Selection", DIR_IN, DT_ENUM, nullptr, nullptr, PF_GUI_AND_DSP | PF_GUI}),
      Pins::Unbound(kTextIO, {"Text I/O", DIR_IN, DT_TEXT, nullptr, nullptr, PF_GUI}),
      Pins::Unbound(kIndexIn, {"Index", DIR_IN, DT_INT, nullptr, nullptr, PF_GUI}),
      Pins::Unbound(kWrite, {"Write", DIR_IN, DT_BOOL, nullptr, nullptr, PF_GUI}),
      Pins::Unbound(kClearList, {"Clear List", DIR_IN, DT_BOOL, nullptr, nullptr, PF_GUI}),
      Pins::Bind<&TextListDsp::file_name_>(
          kFileName, {"File Name", DIR_IN, DT_TEXT, "rename_me.txt", "txt", PF_FILE_NAME}),
      Pins::Unbound(kList, {"List", DIR_OUT, DT_ENUM, nullptr, nullptr, PF_GUI}),
      Pins::Unbound(kIndexOut, {"Index", DIR_OUT, DT_INT, nullptr, nullptr, PF_GUI}),
      Pins::Bind<&TextListDsp::list_size_>(
          kListSize, {"List Size", DIR_PARAMETER, DT_FLOAT, "20", nullptr, PF_GUI_AND_DSP | PF_GUI}),
      Pins::Bind<&TextListDsp::mode_>(kMode, {"Read/Write Mode", DIR_PARAMETER, DT_ENUM, "0",
                                              "Passive,Active Refresh,Immediate Save", 0}));

  TextListDsp(HostCallback callback, int32_t host_handle) : SEModule_base(callback, host_handle, kContract) {}
  ~TextListDsp() override;

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return kPins.Describe(*this, index, properties);
  }
  void Open() override;
  void Close() override;
  void OnPlugStateChange(SEPin* pin) override;
  void OnGuiMessage(int32_t value, int32_t size, const void* data) override;

  void Idle(int32_t, int32_t) { Sleep(); }

  // The reloads the refresh thread has made and sent since this object was made (for tests that wait
  // for the thread rather than for time).
  uint32_t RefreshPasses() {
    const std::lock_guard held(lock_);
    return refresh_passes_;
  }

 private:
  // Everything below is guarded by lock_; handlers queue their messages and send them once it is free,
  // so a host that answers at once cannot deadlock on it.
  void Queue(std::string_view message) { outbox_.emplace_back(message); }
  void Queue(ToGui letter, std::string_view text = {}) {
    std::string& message = outbox_.emplace_back(1, static_cast<char>(letter));
    message.append(text);
  }
  void SendQueued(std::unique_lock<std::mutex>& held);
  void ResolvePath();
  // `again`: a reload (the refresh thread's, or a setting the host gave late), which raises the warning
  // of a too long file only once.
  void Load(bool again = false);
  // Parses the first `count` of the file's `bytes` (a confirmed long file).
  void ParseFirst(std::string_view bytes, size_t count);
  // Reads the list from the file's `bytes`, entries whose terminators lie in the first `limit` of them.
  void Take(std::string_view bytes, size_t limit);
  void Save();
  void Select(std::string_view digits);
  void StartRefresh();
  void StopRefresh();
  void RefreshLoop();

  std::mutex lock_;
  ListModel list_;
  char path_[260] = {};
  // "List Size" as it was taken at open and at the changes that reload; the refresh thread reads this,
  // never the pin variable the host writes.
  int32_t capacity_ = 0;
  int32_t current_ = 0;
  int32_t last_character_count_ = 0;
  bool loaded_ = false;
  bool modified_ = false;
  // The file holds more than kMaxCharacters: the warning was raised; confirmed ("T"), it was loaded cut.
  bool too_long_ = false;
  bool confirmed_ = false;
  // The file holds text the list does not read (InListFormat): it is never saved over.
  bool foreign_ = false;
  bool skip_file_name_ = true;
  bool skip_list_size_ = true;
  std::vector<std::string> outbox_;

  std::thread refresh_;
  bool refresh_wanted_ = false;
  std::condition_variable refresh_wake_;
  uint32_t refresh_passes_ = 0;  // reloads the refresh thread has made and sent
  std::atomic<bool> busy_{false};
};

}  // namespace vk::textlist
