// A scripted host for one text-list placement: it creates the DSP and the GUI object, keeps the GUI
// pins' values, passes the objects' messages to each other, answers the path request with a path of the
// test's choosing, and records every message and every list the GUI object passes on.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/contract.h"
#include "textlist/pins.h"
#include "textlist/text_list_dsp.h"
#include "textlist/text_list_gui.h"

namespace vk::textlist::test {

class Rig {
 public:
  explicit Rig(std::string path);
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Opens both objects: the GUI object first (fresh or restored), then the DSP object with these
  // settings; delivers the messages that follow.
  void Open(float list_size = 20.0f, int16_t mode = kPassive, bool restored = true);
  void Close();

  // Writes a GUI pin as the patch would and reports it to the GUI object; a DSP-side pin is also set and
  // notified on the DSP object.
  void SetPin(int32_t pin, int32_t value);
  void SetListSize(float value);
  void SetMode(int16_t mode);
  void SetText(int32_t pin, const std::string& text) { texts_[pin] = text; }
  // Tells the DSP object "File Name" changed (the path answered next is `path`).
  void SetFileName(const std::string& path);
  // Sends a message from the GUI side straight to the DSP object, as the GUI object would.
  void SendToDsp(const std::string& message);
  // Hands the DSP object (opcode 12) or the GUI object (opcode 6) exactly these bytes, from a buffer of
  // their size (no terminator added), then pumps.
  void RawToDsp(std::string_view bytes);
  void RawToGui(std::string_view bytes);
  // Delivers queued messages both ways until none is left (a bounded number of rounds).
  void Pump();

  int32_t Pin(int32_t pin) const;
  float PinFloat(int32_t pin) const;
  const std::string& Text(int32_t pin) { return texts_[pin]; }

  // Messages as sent (without the terminator), in order, and the lists passed with GUI request 16.
  std::vector<std::string> ToGui();
  std::vector<std::string> to_dsp;
  std::vector<std::string> lists;
  std::vector<std::string> sent_to_gui;
  bool answer_ok = false;  // the warning dialog's answer
  int32_t dialogs = 0;
  int32_t text_list_opens = 0;
  // A message that broke the form both objects keep: a DSP message without its terminator as its last
  // byte, a GUI message other than "s" + digits, "w" + text, "C" or "T" with its terminator.
  bool malformed = false;
  std::string path;

  TextListDsp* dsp() { return dsp_; }
  TextListGui* gui() { return gui_; }

  // The rig that serves the callback: one at a time.
  static inline Rig* current = nullptr;

  static intptr_t VK_CDECL Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                    float opt);

 private:
  intptr_t ServeDsp(int32_t opcode, int32_t index, int32_t value, void* ptr);
  intptr_t ServeGui(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
  void NotifyDsp(int32_t dsp_pin);
  void WriteDspVariable(int32_t pin);

  DspEntryRecord* dsp_record_ = nullptr;
  GuiEntryRecord* gui_record_ = nullptr;
  TextListDsp* dsp_ = nullptr;
  TextListGui* gui_ = nullptr;
  std::map<int32_t, int32_t> words_;
  std::map<int32_t, std::string> texts_;
  std::string file_name_text_ = "list.txt";
  std::mutex mutex_;  // the refresh thread sends too
  std::deque<std::string> for_gui_;
  std::deque<std::string> for_dsp_;
  bool dsp_open_ = false;
  int32_t report_depth_ = 0;
};

}  // namespace vk::textlist::test
