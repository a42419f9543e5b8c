/*
 * Opens a LADSPA library, instantiates one plug-in from it and runs it on buffers the peer owns.
 * Load connects every port up front, so afterwards a caller writes through AudioIn and SetControl,
 * calls Run and reads through AudioOut. The plug-in keeps the raw addresses it was given, so
 * audio_ and controls_ must not be resized after Load. Its descriptor and code live in the
 * library, which stays open until the destructor has cleaned up the instance.
 */
#include "bench/support/ladspa_peer.h"

#include <dlfcn.h>
#include <ladspa.h>

#include <cstdlib>
#include <sstream>

namespace vk::bench {
namespace {

const LADSPA_Descriptor* Descriptor(const void* d) { return static_cast<const LADSPA_Descriptor*>(d); }

// Order is priority, since Load takes the first candidate that opens. With LADSPA_PATH set to
// "/a::/b" the result is /a, /b, /usr/lib/ladspa; unset, only the last.
std::vector<std::string> SearchPath() {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("LADSPA_PATH")) {
    std::stringstream list(path);
    for (std::string folder; std::getline(list, folder, ':');)
      if (!folder.empty()) folders.push_back(folder);
  }
  folders.push_back("/usr/lib/ladspa");
  return folders;
}

}  // namespace

std::unique_ptr<LadspaPeer> LadspaPeer::Load(const std::string& file, const std::string& label, float rate,
                                             int32_t block, std::string& error) {
  // Owned from the start, so an early return below runs the destructor, which closes an opened
  // library and skips an instance that is still null.
  std::unique_ptr<LadspaPeer> peer(new LadspaPeer);
  std::vector<std::string> candidates;
  if (file.find('/') != std::string::npos) {
    candidates.push_back(file);
  } else {
    for (const std::string& folder : SearchPath()) candidates.push_back(folder + "/" + file);
  }
  for (const std::string& path : candidates) {
    peer->library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (peer->library_ != nullptr) break;
  }
  if (peer->library_ == nullptr) {
    error = "LADSPA plug-in library " + file + " not found (install the Debian package that ships it)";
    return nullptr;
  }
  auto entry = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(peer->library_, "ladspa_descriptor"));
  if (entry == nullptr) {
    error = file + " has no ladspa_descriptor";
    return nullptr;
  }
  const LADSPA_Descriptor* descriptor = nullptr;
  // A LADSPA library answers null past its last plug-in, so a null descriptor after the loop means
  // that no label matched.
  for (unsigned long i = 0; (descriptor = entry(i)) != nullptr; ++i)
    if (label == descriptor->Label) break;
  if (descriptor == nullptr) {
    error = file + " has no plug-in labelled " + label;
    return nullptr;
  }
  peer->descriptor_ = descriptor;
  peer->name_ = descriptor->Name;
  peer->instance_ = descriptor->instantiate(descriptor, static_cast<unsigned long>(rate));
  if (peer->instance_ == nullptr) {
    error = label + " could not be instantiated";
    return nullptr;
  }
  // Sized before the loop hands out addresses of its elements; growing it later could move them
  // away from the plug-in.
  peer->controls_.assign(descriptor->PortCount, 0.0f);
  for (unsigned long port = 0; port < descriptor->PortCount; ++port) {
    const LADSPA_PortDescriptor kind = descriptor->PortDescriptors[port];
    if (LADSPA_IS_PORT_AUDIO(kind)) {
      // Growing audio_ may move the inner vectors, but a moved vector keeps its heap storage, so
      // addresses connected earlier stay valid.
      peer->audio_.emplace_back(static_cast<size_t>(block), 0.0f);
      (LADSPA_IS_PORT_INPUT(kind) ? peer->audio_in_ : peer->audio_out_).push_back(static_cast<int32_t>(port));
      descriptor->connect_port(peer->instance_, port, peer->audio_.back().data());
    } else {
      // Controls start at the lower bound the plug-in states, or 0.
      const LADSPA_PortRangeHint& hint = descriptor->PortRangeHints[port];
      if (LADSPA_IS_HINT_BOUNDED_BELOW(hint.HintDescriptor)) peer->controls_[port] = hint.LowerBound;
      descriptor->connect_port(peer->instance_, port, &peer->controls_[port]);
    }
  }
  return peer;
}

LadspaPeer::~LadspaPeer() {
  const LADSPA_Descriptor* descriptor = Descriptor(descriptor_);
  if (instance_ != nullptr) {
    if (active_ && descriptor->deactivate != nullptr) descriptor->deactivate(instance_);
    descriptor->cleanup(instance_);
  }
  if (library_ != nullptr) dlclose(library_);
}

bool LadspaPeer::SetControl(const std::string& port, float value) {
  const LADSPA_Descriptor* descriptor = Descriptor(descriptor_);
  for (unsigned long i = 0; i < descriptor->PortCount; ++i) {
    if (LADSPA_IS_PORT_CONTROL(descriptor->PortDescriptors[i]) && port == descriptor->PortNames[i]) {
      controls_[i] = value;
      return true;
    }
  }
  return false;
}

float* LadspaPeer::AudioIn(int32_t n) {
  // audio_ holds the buffers in port order; find the n-th input's place among all audio ports.
  if (n < 0 || static_cast<size_t>(n) >= audio_in_.size()) return nullptr;
  const LADSPA_Descriptor* descriptor = Descriptor(descriptor_);
  // With ports audio in, control, audio in, audio out, AudioIn(1) is port 2; one audio port
  // precedes it, so its buffer is audio_[1].
  size_t slot = 0;
  for (int32_t port = 0; port < audio_in_[static_cast<size_t>(n)]; ++port)
    if (LADSPA_IS_PORT_AUDIO(descriptor->PortDescriptors[port])) ++slot;
  return audio_[slot].data();
}

float* LadspaPeer::AudioOut(int32_t n) {
  if (n < 0 || static_cast<size_t>(n) >= audio_out_.size()) return nullptr;
  const LADSPA_Descriptor* descriptor = Descriptor(descriptor_);
  size_t slot = 0;
  for (int32_t port = 0; port < audio_out_[static_cast<size_t>(n)]; ++port)
    if (LADSPA_IS_PORT_AUDIO(descriptor->PortDescriptors[port])) ++slot;
  return audio_[slot].data();
}

void LadspaPeer::Run(int32_t frames) {
  const LADSPA_Descriptor* descriptor = Descriptor(descriptor_);
  // Activation waits for the first Run, so controls set after Load are already in place; active_
  // also tells the destructor whether deactivate is due.
  if (!active_) {
    if (descriptor->activate != nullptr) descriptor->activate(instance_);
    active_ = true;
  }
  descriptor->run(instance_, static_cast<unsigned long>(frames));
}

}  // namespace vk::bench
