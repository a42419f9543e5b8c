// Calls a module's routine as a host built by another compiler may: on the 32-bit Windows build every
// call goes through a small assembly gate that leaves the stack at a chosen 4-byte residue of 16, loads
// sentinels into the callee-saved registers, sets the x87 control word and MXCSR as such a host does,
// and afterwards reads back everything the routine had to keep. A hardware fault inside the routine is
// caught there too and reported instead of ending the process.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace vk::host {

// Whether this build has the gate (32-bit x86 Windows); elsewhere AbiCall is never made.
bool AbiProbeAvailable();

// What the gate sets before the call: the control word a Microsoft-compiled 32-bit host runs with (all
// exceptions masked, 53-bit precision, round to nearest) and the default MXCSR.
inline constexpr uint16_t kHostControlWord = 0x027f;
inline constexpr uint32_t kHostMxcsr = 0x1f80;

// One call through the gate and what it found.
struct AbiCallResult {
  uint32_t eax = 0;
  std::string problem;   // empty when the routine kept the convention
  bool faulted = false;  // a hardware fault inside the routine: the object is not to be called again
};

// Calls `routine` (cdecl) with `args` as 32-bit words (at most 8) at esp = 16n + `residue` at the call.
// A routine that returns a float is expected to leave one value on the x87 stack, any other none. One
// thread at a time; a call from inside a gated call is refused with a problem.
AbiCallResult AbiCall(const void* routine, std::initializer_list<uint32_t> args, int residue,
                      bool returns_float = false);

}  // namespace vk::host
