// Runs a patch: places its modules, wires their pins, opens them, and processes block after block in an
// order that puts producers before consumers, splitting calls at events and serving the modules'
// requests. See docs/host.md for the behaviour a module can rely on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "instance.h"
#include "patch.h"
#include "request_log.h"
#include "signal_source.h"

namespace vk::host {

struct EngineSettings {
  double sample_rate = 44100.0;
  int32_t block_size = 1024;
  int64_t frames = 0;  // the render's length (the ramp source spans it)
  std::filesystem::path modules_folder;
  RequestLog* log = nullptr;  // null: no request log
};

// A pin of the patch, found by "id:Pin Name" or "id:#N".
struct PinHandle {
  Instance* instance;
  LivePin* pin;
};

class Engine {
 public:
  // What a pin reference must name.
  enum class Role { kOutput, kInput, kSettable, kAudio };

  Engine(const Patch& patch, EngineSettings settings);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Loads the libraries, creates and wires every instance, opens them and queues the first statuses and
  // the patch's events. Throws HostError naming the patch, module and pin.
  void Build();
  // Processes the next `frames` samples (at most the block size) of every instance.
  void RunBlock(int32_t frames);
  // The clock of the next block's first sample.
  int32_t BlockStart() const { return block_start_; }

  // Finds a pin; throws HostError naming `where`, the module and the valid pin names.
  PinHandle Resolve(const std::string& reference, Role role, const std::string& where);

  // Serves one host request of a module (the host callback lands here).
  intptr_t Serve(Instance& instance, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);

  const std::vector<std::unique_ptr<Instance>>& Instances() const { return instances_; }
  const std::vector<Instance*>& Order() const { return order_; }

 private:
  // What happens to an input at its instance's turn, before its first call in the block.
  struct Feed {
    LivePin* pin;
    std::vector<const float*> adds;  // producer buffers summed into the pin's own buffer
    bool constant;                   // an unconnected input: only its refill, when due
  };

  std::shared_ptr<ModuleLibrary> LoadLibrary(const std::string& module, const std::string& where);
  void Connect(const std::string& from, const std::string& to, const std::string& where);
  void AllocateBuffers();
  void ComputeOrder();
  void QueueInitialStatuses();
  void QueuePatchEvents();
  void RunGen2(Instance& instance, int32_t frames);
  void RunGen1(Instance& instance, int32_t frames);
  void DeliverNow(Instance& instance, PendingEvent& pending, int32_t clock);
  void ApplyValue(LivePin& pin, const PinValue& value, int32_t clock);

  intptr_t AnnounceStatus(Instance& instance, int32_t pin, int32_t status, int32_t time);
  intptr_t PostEvent(Instance& instance, const ModuleEvent* event);
  intptr_t ResolvePath(Instance& instance, int32_t pin, int32_t size, void* buffer);
  intptr_t ModuleFilePath(Instance& instance, int32_t index, int32_t size, void* buffer);
  void Log(const Instance& instance, const char* request, const nlohmann::ordered_json& fields);

  const Patch& patch_;
  EngineSettings settings_;
  std::string patch_name_;
  std::map<std::string, std::shared_ptr<ModuleLibrary>> libraries_;  // by canonical path: one load each
  std::vector<std::unique_ptr<Instance>> instances_;
  std::vector<std::unique_ptr<SignalSource>> sources_;
  std::vector<Instance*> order_;
  struct Turn {
    bool gen1;
    std::vector<Feed> feeds;
  };
  std::vector<Turn> feeds_;  // per instance of order_
  int32_t clock_ = 0;        // what request 3 answers
  int32_t block_start_ = 0;
  int32_t block_frames_ = 0;
  bool opened_ = false;
};

}  // namespace vk::host
