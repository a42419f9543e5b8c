// Runs a patch: places its modules, binds the patch to them (patch_binding), plans the graph (graph),
// opens them and processes block after block (scheduler), serving the modules' requests
// (serve_dsp, serve_gui). See docs/host.md for the behaviour a module can rely on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/graph.h"
#include "host/instance.h"
#include "host/patch.h"
#include "host/patch_binding.h"
#include "host/request_log.h"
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
};

class Engine {
 public:
  Engine(const Patch& patch, EngineSettings settings);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Loads the libraries, creates and wires every instance, opens them and queues the first statuses and
  // the patch's events. Throws HostError naming the patch, module and pin.
  void Build();
  // Processes the next `frames` samples (at most the block size) of every instance.
  // Throws HostError when a module broke a rule the strict host holds it to.
  void RunBlock(int32_t frames);
  // The clock of the next block's first sample.
  int32_t BlockStart() const { return scheduler_.BlockStart(); }

  // Finds a pin; throws HostError naming `where`, the module and the valid pin names.
  PinHandle Resolve(const std::string& reference, PinRole role, const std::string& where) const {
    return binding_.Resolve(reference, role, where);
  }

  // Serves one host request of one of this engine's instances (the host registry routes it here).
  intptr_t Serve(Instance& instance, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    return dsp_server_.Serve(instance, opcode, index, value, ptr, opt);
  }

  const std::vector<std::unique_ptr<Instance>>& Instances() const { return instances_; }
  const std::vector<Instance*>& Order() const { return graph_.Order(); }

 private:
  std::shared_ptr<ModuleLibrary> LoadLibrary(const std::string& module, const std::string& where);
  void QueueInitialStatuses();

  const Patch& patch_;
  EngineSettings settings_;
  std::map<std::filesystem::path, std::shared_ptr<ModuleLibrary>>
      libraries_;  // by canonical path: one load each
  std::vector<std::unique_ptr<Instance>> instances_;
  std::vector<std::unique_ptr<SignalSource>> sources_;
  PatchBinding binding_;
  Graph graph_;
  Scheduler scheduler_;
  GuiRequestServer gui_server_;
  DspRequestServer dsp_server_;
};

}  // namespace vk::host
