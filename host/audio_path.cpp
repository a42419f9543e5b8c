/*
 * Turns the lifetime of each guard object into a paired begin and end call on the real-time
 * interposer; on Windows the guards do nothing.
 */
#include "host/audio_path.h"

#if !defined(_WIN32)
#include "host/realtime_marks.h"  // weak: null unless the interposer is preloaded
#endif

namespace vk::host {

#if defined(_WIN32)
AudioPathCall::AudioPathCall() = default;
AudioPathCall::~AudioPathCall() = default;
HostServing::HostServing() = default;
HostServing::~HostServing() = default;
#else
AudioPathCall::AudioPathCall() {
  // A weak function left unresolved has a null address, and calling it would crash.
  if (vk_rt_enter != nullptr) vk_rt_enter();
}
AudioPathCall::~AudioPathCall() {
  if (vk_rt_leave != nullptr) vk_rt_leave();
}
HostServing::HostServing() {
  if (vk_rt_host_begin != nullptr) vk_rt_host_begin();
}
HostServing::~HostServing() {
  if (vk_rt_host_end != nullptr) vk_rt_host_end();
}
#endif

}  // namespace vk::host
