// Marks where the host runs a module's code on the audio path: every call of a process routine and of an
// event routine, and, inside them, the stretches where the host serves the module's own requests. The
// marks reach the real-time interposer (host/realtime_interposer.cpp) when it is preloaded into the
// process, so that it counts only what a module does there; otherwise they cost a test of a null pointer.
#pragma once

namespace vk::host {

// Around a call into a module's process or event routine.
class AudioPathCall {
 public:
  AudioPathCall();
  ~AudioPathCall();
  AudioPathCall(const AudioPathCall&) = delete;
  AudioPathCall& operator=(const AudioPathCall&) = delete;
};

// Around the host's answer to a module's request: what the host does there is not the module's doing.
class HostServing {
 public:
  HostServing();
  ~HostServing();
  HostServing(const HostServing&) = delete;
  HostServing& operator=(const HostServing&) = delete;
};

}  // namespace vk::host
