// The GUI side of a render: opens the GUI objects, runs the patch's GUI events between blocks at their
// frames (a block ends where one is due), hands over what the DSP objects sent after each block, and
// writes the chosen GUI pins' values after every event into JSON-lines files.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/instance.h"
#include "host/patch.h"
#include "host/patch_binding.h"
#include "host/serve_gui.h"

namespace vk::host {

class GuiRun {
 public:
  explicit GuiRun(GuiRequestServer& server) : server_(server) {}

  // Checks and binds the patch's GUI events before `frames`, and notes when its DSP-side events (set,
  // MIDI: PatchBinding::BindEvents) fall, for the record lines; throws HostError.
  void Bind(const Patch& patch, const PatchBinding& binding, int64_t frames);
  // Opens every GUI object, fresh or restored as the patch says.
  void Open(const Patch& patch, const std::vector<std::unique_ptr<Instance>>& instances);

  // Records the values of `pins` into `out`: a line now ("open") and after every event.
  void Record(const std::vector<std::string>& pins, const std::string& where, const PatchBinding& binding,
              std::ostream& out);

  // A paint call on `context` with the instance's panel record (the patch's paint events draw onto a
  // scratch surface of the panel's size: docs/host.md, "Painting").
  void Paint(Instance& instance, int32_t context);

  // How many of `wanted` frames from `start` the next block may have: it ends where a GUI event is due.
  int32_t BlockFrames(int32_t start, int32_t wanted) const;
  // The GUI events due at `start`, before the block that starts there.
  void BeforeBlock(int32_t start);
  // After the block [start, start + frames): what the DSP objects sent, then a record line for each of
  // the DSP-side events that were due in it.
  void AfterBlock(int32_t start, int32_t frames);

 private:
  struct GuiEvent {
    int32_t frame;
    const PatchEvent* event;
    Instance* instance;                               // mouse and paint
    std::vector<std::pair<PinHandle, PinValue>> set;  // gui_set
  };
  struct RecordFile {
    std::ostream* out;
    std::vector<std::pair<std::string, PinHandle>> pins;
  };

  void Run(GuiEvent& event);
  static void WriteLine(RecordFile& file, int64_t frame, const std::string& event);
  void WriteLines(int64_t frame, const std::string& event);

  GuiRequestServer& server_;
  std::vector<GuiEvent> gui_events_;  // by frame, in patch order at one frame
  size_t next_gui_ = 0;
  std::vector<std::pair<int32_t, std::string>> dsp_events_;  // frame and where, by frame
  size_t next_dsp_ = 0;
  std::vector<RecordFile> records_;
};

}  // namespace vk::host
