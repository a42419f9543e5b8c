// Runs a patch: places its modules, binds the patch to them (patch_binding), plans the graph (graph),
// opens them and processes block after block (scheduler), serving the modules' requests
// (serve_dsp, serve_gui). See docs/host.md for the behaviour a module can rely on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/call_watch.h"
#include "host/graph.h"
#include "host/gui_run.h"
#include "host/instance.h"
#include "host/patch.h"
#include "host/patch_binding.h"
#include "host/render_limits.h"
#include "host/request_log.h"
#include "host/request_sink.h"
#include "host/scheduler.h"
#include "host/serve_dsp.h"
#include "host/serve_gui.h"
#include "host/signal_source.h"

namespace vk::host {

struct EngineSettings {
  double sample_rate = 44100.0;
  int32_t block_size = 1024;
  int64_t frames = 0;  // the render's length: the ramp source spans it; nothing is queued for after it
  std::filesystem::path modules_folder;
  RequestLog* log = nullptr;  // null: no request log
  // Lenient: the host of old, which writes every variable before opcode 0 and reads the record's process
  // routine at every call. Strict (the default) writes them after opcode 0 and calls the routine the
  // module announced (docs/host.md, "Strict host").
  bool lenient = false;
  bool strict_events = false;  // a late event fails the run (it is always reported in the log)
  // The bytes the audio buffers may take; a patch that asks for more is refused before they are made.
  uint64_t memory_budget = kDefaultMemoryBudget;
  // For `voltkit validate`: every process call is shown to `watch` (null: none), and every buffer the
  // host owns lies `guard_frames` floats into an allocation whose rest holds kGuardBits.
  CallWatch* watch = nullptr;
  int32_t guard_frames = 0;
  // What voltkit validate's hostile hosts change: no first statuses before the first process call,
  // another pin count than the DSP pins described, and hostile answers to the modules' requests.
  bool initial_statuses = true;
  int32_t pin_count_delta = 0;
  HostAnswers answers = HostAnswers::kTrue;
  // Set: the host plays one that is not ours (GuiRequestServer::PlayForeign): no own requests served,
  // every GUI request the contract does not list answered this.
  std::optional<intptr_t> foreign_answer = std::nullopt;
  // Engines rendering on threads of their own call their GUI objects under this lock (null: none), as
  // one user-interface thread would: GUI objects of one library share static state.
  std::mutex* gui_lock = nullptr;
};

// The engine is the request sink of its instances: the host registry hands it their requests, and it
// passes each to the DSP or GUI request server.
class Engine final : public RequestSink {
 public:
  Engine(const Patch& patch, EngineSettings settings);
  ~Engine();
  // Text pins, WAV sources and module paths may also name files inside `folder` (voltkit render
  // --allow-folder; one call per folder).
  void AllowFolder(const std::filesystem::path& folder) {
    dsp_server_.AllowFolder(folder);
    allowed_folders_.push_back(folder);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Finds every library and checks every file the patch reads (module paths and WAV sources inside the
  // folders allowed) before any is loaded, then loads the libraries, creates and wires every instance, opens
  // them and queues the first statuses and the patch's events. Throws HostError naming the patch, module and
  // pin.
  void Build();
  // Processes the next `frames` samples (at most the block size) of every instance, with the GUI
  // events due at its start before it and what the DSP objects sent their GUI objects after it.
  // Throws HostError when a module broke a rule the strict host holds it to.
  void RunBlock(int32_t frames);
  // How many of `wanted` frames the next block may have: a block ends where a GUI event is due.
  int32_t BlockFrames(int32_t wanted) const { return gui_run_.BlockFrames(BlockStart(), wanted); }
  // Writes the values of GUI `pins` to `out` after every event (JSON lines); throws HostError.
  void RecordGui(const std::vector<std::string>& pins, const std::string& where, std::ostream& out) {
    gui_run_.Record(pins, where, binding_, out);
  }
  // Paints the GUI object of `instance` on drawing context `context`, with its panel record; throws
  // HostError when a request it made during the call failed.
  void Paint(Instance& instance, int32_t context) { gui_run_.Paint(instance, context); }
  // The clock of the next block's first sample.
  int32_t BlockStart() const { return scheduler_.BlockStart(); }

  // Finds a pin; throws HostError naming `where`, the module and the valid pin names.
  PinHandle Resolve(const std::string& reference, PinRole role, const std::string& where,
                    bool gui_only = false) const {
    return binding_.Resolve(reference, role, where, gui_only);
  }

  // The GUI requests the contract does not list that the objects made while the host played a foreign
  // one.
  const std::vector<int32_t>& UnlistedGuiRequests() const { return gui_server_.UnlistedRequests(); }

  const std::vector<std::unique_ptr<Instance>>& Instances() const { return instances_; }
  // The most events the instances' queues have held at once (the nodes their shared pool made).
  size_t EventNodes() const { return events_.Nodes(); }
  const std::vector<Instance*>& Order() const { return graph_.Order(); }

 private:
  // The requests of this engine's instances, as the host registry routes them.
  intptr_t Serve(Instance& instance, int32_t opcode, int32_t index, int32_t value, void* ptr,
                 float opt) override {
    return dsp_server_.Serve(instance, opcode, index, value, ptr, opt);
  }
  intptr_t ServeGui(Instance& instance, int32_t opcode, int32_t index, int32_t value, void* ptr,
                    float opt) override {
    return gui_server_.Serve(instance, opcode, index, value, ptr, opt);
  }
  intptr_t ServeOwn(Instance& instance, bool gui, int32_t request, int32_t value, void* ptr) override {
    return gui_server_.ServeOwn(instance, gui, request, value, ptr);
  }
  // The run stops after the block in progress (RunBlock throws HostError naming the module).
  void OutOfMemory(const Instance& instance, int32_t opcode) override;

  std::shared_ptr<ModuleLibrary> LoadLibrary(const std::filesystem::path& path, const std::string& where);
  void CheckSources() const;
  // Refuses a patch whose audio buffers and WAV samples would take more than the memory budget, before
  // they are made; answers the bytes they will take.
  uint64_t CheckMemoryBudget();
  // Adds what creating or opening modules[index] took (`took` bytes, measured across the call) to what the
  // modules took, and refuses the patch, naming the module, once that and `planned` pass the budget.
  void CountModuleMemory(size_t index, uint64_t took, uint64_t planned, const char* done);
  void QueueInitialStatuses();

  const Patch& patch_;
  EngineSettings settings_;
  std::map<std::filesystem::path, std::shared_ptr<ModuleLibrary>>
      libraries_;  // by canonical path: one load each
  std::vector<std::filesystem::path> allowed_folders_;
  EventPool events_;  // the instances' queues keep their events here: declared before them, it outlives them
  std::vector<std::unique_ptr<Instance>> instances_;
  std::vector<std::unique_ptr<SignalSource>> sources_;
  WavFiles wav_files_;         // what the WAV sources play, read after the memory budget allows it
  uint64_t module_bytes_ = 0;  // what creating and opening the modules took, as measured
  PatchBinding binding_;
  Graph graph_;
  Scheduler scheduler_;
  GuiRequestServer gui_server_;
  DspRequestServer dsp_server_;
  GuiRun gui_run_;
};

}  // namespace vk::host
