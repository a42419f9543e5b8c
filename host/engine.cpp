/*
 * Turns a patch into running modules and drives them one block at a time. Build resolves all
 * module paths and WAV sources first, then creates the instances, binds values, connections,
 * sources and events to their pins, checks the memory budget, plans the graph, opens the modules
 * and queues their first events. RunBlock then wraps each scheduler pass between the GUI work due
 * before it and after it. The request servers record a failure instead of throwing it, so Build
 * and RunBlock each look for one and raise it as a HostError. Build must have succeeded before
 * RunBlock is called.
 */
#include "host/engine.h"

#include <algorithm>
#include <system_error>

#include "host/host_error.h"
#include "host/memory_meter.h"
#include "host/module_finder.h"
#include "host/path_text.h"

namespace vk::host {

// The patch is kept by reference and must outlive the engine. The settings are moved into
// settings_ first, so every later initializer reads the member and not the emptied parameter. No
// library is loaded here; that waits for Build.
Engine::Engine(const Patch& patch, EngineSettings settings)
    : patch_(patch),
      settings_(std::move(settings)),
      binding_(patch_, instances_),
      scheduler_(graph_.Turns(), settings_.block_size, settings_.log),
      gui_server_(scheduler_, settings_.log),
      dsp_server_(scheduler_, gui_server_, patch_.folder, settings_.frames, settings_.log,
                  settings_.strict_events),
      gui_run_(gui_server_) {
  dsp_server_.SetAnswers(settings_.answers, settings_.pin_count_delta);
  if (settings_.foreign_answer) gui_server_.PlayForeign(*settings_.foreign_answer);
}

Engine::~Engine() {
  // Objects first (their Close may still call the host), then the libraries. Each DSP object is closed
  // before its GUI object.
  gui_server_.Closing();
  // Every instance is closed before the first is destroyed, so a Close that calls the host still
  // finds all the others in place.
  for (auto& instance : instances_) instance->Close();
  instances_.clear();
  libraries_.clear();
}

std::shared_ptr<ModuleLibrary> Engine::LoadLibrary(const std::filesystem::path& path,
                                                   const std::string& where) {
  std::error_code ec;
  // Two spellings of one path, such as a/../b.dll and b.dll, give the same key and so share one
  // load. On an error the call returns an empty path, so the path as given becomes the key;
  // otherwise unrelated modules would meet under the empty one.
  std::filesystem::path key = std::filesystem::weakly_canonical(path, ec);
  if (ec) key = path;
  auto found = libraries_.find(key);
  if (found != libraries_.end()) return found->second;
  std::string error;
  std::shared_ptr<ModuleLibrary> library = ModuleLibrary::Load(path, error);
  if (library == nullptr) binding_.Fail(where, error);
  libraries_.emplace(key, library);
  return library;
}

// Posts a status at frame 0 to each DSP input that no other module's output drives: ST_RUN when a
// source feeds it, ST_STATIC with the pin's own value when nothing does. Inputs linked without a
// source are skipped, as are outputs and pins with a negative dsp_index.
void Engine::QueueInitialStatuses() {
  for (auto& instance : instances_) {
    for (LivePin& pin : instance->Pins()) {
      const PinDescription& d = pin.description;
      // A pin fed by a source streams whether or not it is connected too (the source keeps it so).
      if (d.dsp_index < 0 || d.IsOutput() || (!pin.links.empty() && pin.sources.empty())) continue;
      const int32_t status = pin.sources.empty() ? ST_STATIC : ST_RUN;
      instance->Post(PendingEvent{0, StatusEvent(0, status, d.dsp_index), !d.IsAudio(), pin.value});
    }
  }
}

void Engine::CheckSources() const {
  // An empty patch folder stands for the current directory. Both sides are resolved before they
  // are compared, so a relative path is judged by where it leads.
  const std::filesystem::path folder = ResolvedPath(patch_.folder.empty() ? "." : patch_.folder);
  for (const PatchSource& source : patch_.sources) {
    if (source.signal != Signal::kWav) continue;
    const std::filesystem::path resolved = ResolvedPath(source.file);
    bool inside = PathInside(resolved, folder);
    for (const auto& allowed : allowed_folders_)
      inside = inside || PathInside(resolved, ResolvedPath(allowed));
    if (!inside) {
      std::string what = PathText(source.file);
      what.insert(0, 1, '"');
      what += "\" lies outside the patch's folder; pass --allow-folder with a folder that holds it to use it";
      binding_.Fail(source.where + ".file", what);
    }
  }
}

void Engine::CountModuleMemory(size_t index, uint64_t took, uint64_t planned, const char* done) {
  module_bytes_ += took;
  // A total equal to the budget still passes. With a budget of 1000 bytes, 600 planned and 300
  // already taken, a module that takes 150 brings the sum to 1050 and is refused. During creation
  // `planned` is 0, because the buffers are not yet counted.
  if (planned + module_bytes_ <= settings_.memory_budget) return;
  const PatchModule& m = patch_.modules[index];
  std::string what = "the modules took " + std::to_string(module_bytes_) +
                     " bytes of their own once this one (" + m.module + ") was " + done + " (it took " +
                     std::to_string(took) + " bytes)";
  if (planned > 0)
    what += ", and the audio buffers and WAV samples take " + std::to_string(planned) + " bytes";
  binding_.Fail("modules[" + std::to_string(index) + "] (\"" + m.id + "\")",
                what + ": past the memory budget of " + std::to_string(settings_.memory_budget) +
                    " bytes (--memory-budget raises it)");
}

uint64_t Engine::CheckMemoryBudget() {
  // Every DSP audio pin gets a block of floats (and its guards); an input that reads its one producer's
  // buffer gives its own back, but is counted: the estimate is made before the buffers are. Each WAV
  // file's channel that sources play takes the frames the render plays, once however many play it.
  uint64_t pins = 0;
  for (auto& instance : instances_) {
    for (LivePin& pin : instance->Pins()) pins += pin.description.IsAudio() && pin.description.dsp_index >= 0;
  }
  // Widened to 64 bits before multiplying, so large settings cannot overflow an int32_t. A block
  // size of 1024 with 16 guard frames gives (1024 + 32) * 4 = 4224 bytes per pin.
  const uint64_t per_pin =
      (static_cast<uint64_t>(settings_.block_size) + 2 * static_cast<uint64_t>(settings_.guard_frames)) *
      sizeof(float);
  const uint64_t buffers = pins * per_pin;
  uint64_t samples = 0;
  for (const WavFiles::Need& need : wav_files_.Needs()) samples += need.bytes;
  // What the modules took themselves is not in this sum; CountModuleMemory adds it to the returned
  // figure as each one opens.
  if (buffers + samples <= settings_.memory_budget) return buffers + samples;
  const std::string of_pins = std::to_string(pins) + " audio pins of " + std::to_string(instances_.size()) +
                              " modules at a block size of " + std::to_string(settings_.block_size);
  const std::string past = ", past the memory budget of " + std::to_string(settings_.memory_budget) +
                           " bytes (--memory-budget raises it)";
  if (samples == 0) {
    throw HostError(PathText(patch_.file) + ": block_size, modules: " + of_pins + " would take " +
                    std::to_string(buffers) + " bytes of buffers" + past);
  }
  // The largest channels are named first.
  std::vector<WavFiles::Need> needs = wav_files_.Needs();
  std::stable_sort(needs.begin(), needs.end(),
                   [](const WavFiles::Need& a, const WavFiles::Need& b) { return a.bytes > b.bytes; });
  std::string fields = "block_size, modules";
  for (size_t i = 0; i < needs.size() && i < 3; ++i)
    fields += ", " + needs[i].where + ".file (" + std::to_string(needs[i].bytes) + " bytes)";
  // Five needs, for instance, list the three largest and then "and 2 more".
  if (needs.size() > 3) fields += " and " + std::to_string(needs.size() - 3) + " more";
  throw HostError(PathText(patch_.file) + ": " + fields + ": " + of_pins + " would take " +
                  std::to_string(buffers) + " bytes of buffers and the WAV sources " +
                  std::to_string(samples) + " bytes of samples, " + std::to_string(buffers + samples) +
                  " bytes in all" + past);
}

void Engine::Build() {
  // Every library is found, and every file the patch reads is checked, before any library is loaded.
  std::vector<std::filesystem::path> paths;
  for (size_t i = 0; i < patch_.modules.size(); ++i) {
    const PatchModule& m = patch_.modules[i];
    try {
      // One path is added per module, in patch order, since the creation loop below looks them up
      // by the same index.
      paths.push_back(FindPatchModule(m.module, settings_.modules_folder, allowed_folders_));
    } catch (const HostError& e) {
      binding_.Fail("modules[" + std::to_string(i) + "].module", e.what());
    }
  }
  CheckSources();
  const MemoryMeter meter;
  // Memory can shrink across a call; the difference is unsigned and would wrap to a huge number,
  // so a drop counts as 0.
  auto since = [&meter](uint64_t before) {
    const uint64_t now = meter.Bytes();
    return now > before ? now - before : 0;
  };
  for (size_t i = 0; i < patch_.modules.size(); ++i) {
    const PatchModule& m = patch_.modules[i];
    const std::string where = "modules[" + std::to_string(i) + "] (\"" + m.id + "\")";
    auto instance = std::make_unique<Instance>(*this, events_, m.id, LoadLibrary(paths[i], where));
    // Measured after LoadLibrary has returned, so loading the library itself is not charged to the
    // module.
    const uint64_t before = meter.Bytes();
    try {
      instance->Create();
      instance->CreateGui();
    } catch (const HostError& e) {
      throw HostError(PathText(patch_.file) + ": " + e.what());
    }
    instances_.push_back(std::move(instance));
    CountModuleMemory(i, since(before), 0, "created");
  }
  // Binding starts only once every instance exists, because a connection may name a module later
  // in the patch. RefuseValuesOnFedInputs comes after connections and sources are bound, when it
  // is settled which inputs are fed.
  binding_.BindValues();
  binding_.BindConnections();
  binding_.LinkOwnGuiPairs();
  binding_.BindGuiValues();
  binding_.BindSources(settings_.sample_rate, settings_.frames, sources_, wav_files_);
  BoundEvents events = binding_.BindEvents(settings_.frames);
  binding_.RefuseValuesOnFedInputs();
  gui_run_.Bind(patch_, binding_, settings_.frames);

  // Must stay ahead of the WAV load and the graph build, which take the memory being checked, and
  // after BindSources, which is handed wav_files_ to fill.
  const uint64_t planned = CheckMemoryBudget();
  wav_files_.Load(PathText(patch_.file));
  graph_.Build(instances_, settings_.block_size, settings_.guard_frames);
  scheduler_.SetWatch(settings_.watch);
  if (settings_.lenient) graph_.WriteVariables(instances_);
  for (size_t i = 0; i < instances_.size(); ++i) {
    instances_[i]->SetStrict(!settings_.lenient);
    const uint64_t before = meter.Bytes();
    instances_[i]->Open(static_cast<float>(settings_.sample_rate), settings_.block_size);
    CountModuleMemory(i, since(before), planned, "opened");
  }
  if (!settings_.lenient) graph_.WriteVariables(instances_);
  if (settings_.initial_statuses) QueueInitialStatuses();
  for (TimedValue& t : events.values) {
    t.instance->Post(ValueChange(t.frame, t.pin->description.dsp_index, std::move(t.value)));
  }
  for (const TimedMidi& m : events.midi)
    m.instance->Post(PendingEvent{m.frame, PinEvent(m.frame, EV_MIDI, m.message, m.pin), false, {}});
  gui_run_.Open(patch_, instances_);
  // Catches a failure that a module's request recorded during creation or opening, before any
  // block is run.
  if (!dsp_server_.Failure().empty()) throw HostError(PathText(patch_.file) + ": " + dsp_server_.Failure());
}

// Only records the failure; the throw comes from the check at the end of Build or after the
// scheduler's pass in RunBlock.
void Engine::OutOfMemory(const Instance& instance, int32_t opcode) {
  dsp_server_.Fail("module \"" + instance.Id() + "\": the host ran out of memory serving its request " +
                   std::to_string(opcode));
}

void Engine::RunBlock(int32_t frames) {
  // Read before the scheduler runs, since BlockStart gives the next block's clock and AfterBlock
  // needs the start of this one.
  const int32_t start = BlockStart();
  {
    // With no gui_lock the lock object stays empty and does nothing. The scope ends before the
    // scheduler runs, so engines on other threads can process audio at the same time and wait for
    // each other only around GUI calls.
    std::unique_lock<std::mutex> gui;
    if (settings_.gui_lock != nullptr) gui = std::unique_lock(*settings_.gui_lock);
    gui_run_.BeforeBlock(start);
  }
  scheduler_.RunBlock(frames);
  // A failed block throws here, so its AfterBlock step is not run.
  if (!dsp_server_.Failure().empty()) throw HostError(PathText(patch_.file) + ": " + dsp_server_.Failure());
  std::unique_lock<std::mutex> gui;
  if (settings_.gui_lock != nullptr) gui = std::unique_lock(*settings_.gui_lock);
  gui_run_.AfterBlock(start, frames);
}

}  // namespace vk::host
