// What the real-time interposer (libvoltkit_realtime.so, host/validate/realtime_interposer.cpp) exports, for
// the host's audio path marks and for `voltkit validate`'s realtime and leaks checks. The host sees every
// routine as weak: each is null unless the interposer is preloaded. The interposer defines VK_RT_ROUTINE
// as an exported definition before it includes this header.
#pragma once

#include <cstdint>

#ifndef VK_RT_ROUTINE
#define VK_RT_ROUTINE __attribute__((weak))
#endif

extern "C" {

// The calls the interposer counts, by kind.
enum VkRealtimeKind { VK_RT_ALLOCATION = 0, VK_RT_LOCK = 1, VK_RT_SLEEP = 2, VK_RT_FILE = 3 };

// Enter and leave a module's routine on the audio path (nested calls count once).
VK_RT_ROUTINE void vk_rt_enter(void);
VK_RT_ROUTINE void vk_rt_leave(void);
// Begin and end the host's answer to a module's request, inside such a routine.
VK_RT_ROUTINE void vk_rt_host_begin(void);
VK_RT_ROUTINE void vk_rt_host_end(void);
// Enter and leave a stretch where every call counts, the host's answers included: a plug-in's whole
// audio routine as a host of it sees it (the LV2 bridge's run(), the host's engine inside it).
VK_RT_ROUTINE void vk_rt_whole_enter(void);
VK_RT_ROUTINE void vk_rt_whole_leave(void);

// The calls counted so far inside audio path routines: how many routines are watched (index 0 up to the
// count), each one's name and kind and how often it was called there.
VK_RT_ROUTINE int32_t vk_rt_watched(void);
VK_RT_ROUTINE const char* vk_rt_name(int32_t index);
VK_RT_ROUTINE int32_t vk_rt_kind(int32_t index);
VK_RT_ROUTINE uint64_t vk_rt_count(int32_t index);
VK_RT_ROUTINE void vk_rt_reset(void);

// What the whole process holds on the heap now (every thread, inside the audio path or not): blocks and
// their usable bytes allocated and not yet freed since the interposer was loaded.
VK_RT_ROUTINE int64_t vk_rt_live_blocks(void);
VK_RT_ROUTINE int64_t vk_rt_live_bytes(void);
}
