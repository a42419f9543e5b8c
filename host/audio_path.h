// Marks where the host runs a module's code on the audio path: every call of a process routine and of an
// event routine, and, inside them, the stretches where the host serves the module's own requests. The
// marks reach the real-time interposer (host/validate/realtime_interposer.cpp) when it is preloaded into the
// process, so that it counts only what a module does there; otherwise they cost a test of a null pointer,
// inlined at every call.
#pragma once

#if !defined(_WIN32)
#include "host/realtime_marks.h"  // weak: null unless the interposer is preloaded
#endif

namespace vk::host {

// Around a call into a module's process or event routine.
class AudioPathCall {
 public:
#if defined(_WIN32)
  AudioPathCall() {}  // no interposer on Windows; user-provided, so a mark is never an unused variable
  ~AudioPathCall() {}
#else
  AudioPathCall() {
    if (vk_rt_enter != nullptr) vk_rt_enter();
  }
  ~AudioPathCall() {
    if (vk_rt_leave != nullptr) vk_rt_leave();
  }
#endif
  AudioPathCall(const AudioPathCall&) = delete;
  AudioPathCall& operator=(const AudioPathCall&) = delete;
};

// Around the host's answer to a module's request: what the host does there is not the module's doing.
class HostServing {
 public:
#if defined(_WIN32)
  HostServing() {}
  ~HostServing() {}
#else
  HostServing() {
    if (vk_rt_host_begin != nullptr) vk_rt_host_begin();
  }
  ~HostServing() {
    if (vk_rt_host_end != nullptr) vk_rt_host_end();
  }
#endif
  HostServing(const HostServing&) = delete;
  HostServing& operator=(const HostServing&) = delete;
};

}  // namespace vk::host
