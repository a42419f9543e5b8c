// Calls a module's routine as a host built by another compiler may, and checks what the routine had to
// keep. On the 32-bit Windows build every call goes through a small assembly gate that leaves the stack at
// a chosen 4-byte residue of 16, loads sentinels into the callee-saved registers (ebx, esi, edi, ebp),
// sets the x87 control word and MXCSR as a Microsoft-compiled host does, and afterwards reads back the
// registers, esp, the direction flag, the control word, MXCSR and the x87 stack; a hardware fault inside
// the routine is caught there too and reported instead of ending the process. The x86-64 Linux build has
// the same gate for its own convention (rbx, rbp, r12 to r15; the stack always 16-byte aligned at the
// call), catching the fault signals of the calling thread during the call.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vk::host {

// Whether this build has the gate (32-bit x86 Windows, x86-64 Linux); elsewhere AbiCall is never made.
bool AbiProbeAvailable();

// The stack residues (esp or rsp mod 16 at the call) a host may leave on this build: all four 4-byte
// ones on 32-bit x86, only 0 on x86-64, whose convention requires 16-byte alignment at every call.
const std::vector<int>& AbiResidues();

// What the gate sets before the call: on 32-bit Windows the control word a Microsoft-compiled host runs
// with (all exceptions masked, 53-bit precision, round to nearest), elsewhere the x87 default; MXCSR at
// its default (all exceptions masked, round to nearest, no flush-to-zero).
#if defined(_WIN32)
inline constexpr uint16_t kHostControlWord = 0x027f;
#else
inline constexpr uint16_t kHostControlWord = 0x037f;
#endif
inline constexpr uint32_t kHostMxcsr = 0x1f80;

// One argument: an integer or pointer word, or a float (a stack word on 32-bit x86, an SSE register on
// x86-64).
struct AbiArg {
  AbiArg(int32_t i) : word(static_cast<uint32_t>(i)) {}
  AbiArg(uint32_t u) : word(u) {}
  AbiArg(const void* p) : word(reinterpret_cast<uintptr_t>(p)) {}
  AbiArg(float f);
  uint64_t word = 0;
  bool is_float = false;
};

// One call through the gate and what it found.
struct AbiCallResult {
  uintptr_t value = 0;   // the integer or pointer the routine returned
  std::string problem;   // empty when the routine kept the convention
  bool faulted = false;  // a hardware fault inside the routine: the object is not to be called again
};

// Calls `routine` (the C calling convention of the build) with `args` (at most 8; on x86-64 at most 6
// integers and 8 floats) with the stack pointer at 16n + `residue` at the call. A routine that returns a
// float on the 32-bit build is expected to leave one value on the x87 stack, any other none. One thread
// at a time; a call from inside a gated call is refused with a problem.
AbiCallResult AbiCall(const void* routine, std::initializer_list<AbiArg> args, int residue,
                      bool returns_float = false);

}  // namespace vk::host
