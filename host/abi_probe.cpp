#include "host/abi_probe.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#if defined(_WIN32) && defined(__i386__)
#include <windows.h>
#define VK_ABI_GATE 1
#endif

namespace vk::host {

#if defined(VK_ABI_GATE)
namespace {

// What the gate reads and writes; the offsets are those the assembly below uses.
struct AbiFrame {
  uint32_t routine;        // 0
  uint32_t residue;        // 4: esp mod 16 at the call
  uint32_t count;          // 8: argument words
  uint32_t args[8];        // 12
  uint32_t control_word;   // 44: loaded before the call (low 16 bits)
  uint32_t mxcsr;          // 48: loaded before the call
  uint32_t sentinels[4];   // 52: ebx, esi, edi, ebp before the call
  uint32_t eax;            // 68: after the call
  uint32_t edx;            // 72
  uint32_t saved[4];       // 76: ebx, esi, edi, ebp after the call
  uint32_t esp_at_call;    // 92
  uint32_t esp_after;      // 96
  uint32_t eflags;         // 100
  uint32_t mxcsr_after;    // 104
  uint8_t fpu[108];        // 108: the x87 state after the call as fnsave stores it
  uint32_t host_esp;       // 216: the gate's own stack, to come back to
  uint32_t host_cw;        // 220: the host's own control word and MXCSR, put back afterwards
  uint32_t host_mxcsr;     // 224
  uint32_t fault_code;     // 228: set by the fault handler
  uint32_t fault_address;  // 232
  uint32_t fault_data;     // 236: the address an access violation touched
};
static_assert(offsetof(AbiFrame, control_word) == 44 && offsetof(AbiFrame, eax) == 68 &&
              offsetof(AbiFrame, fpu) == 108 && offsetof(AbiFrame, host_esp) == 216 &&
              offsetof(AbiFrame, fault_code) == 228);

}  // namespace

extern "C" void vk_abi_gate(AbiFrame* frame) __asm__("vk_abi_gate");
extern "C" void vk_abi_resume() __asm__("vk_abi_resume");

// The gate: cdecl, one argument (the frame). It keeps its own callee-saved registers on its stack and the
// frame's address in a static, since during the call every register it could use holds a sentinel.
asm(R"(
    .data
    .balign 4
vk_abi_current:
    .long 0
    .text
    .globl vk_abi_gate
vk_abi_gate:
    push %ebp
    push %ebx
    push %esi
    push %edi
    mov 20(%esp), %eax
    mov %eax, vk_abi_current
    mov %esp, 216(%eax)
    fnstcw 220(%eax)
    stmxcsr 224(%eax)
    lea -256(%esp), %ecx
    and $-16, %ecx
    add 4(%eax), %ecx
    mov 8(%eax), %edx
1:  test %edx, %edx
    jz 2f
    dec %edx
    mov 12(%eax,%edx,4), %esi
    mov %esi, (%ecx,%edx,4)
    jmp 1b
2:  mov %ecx, 92(%eax)
    fninit
    fldcw 44(%eax)
    ldmxcsr 48(%eax)
    cld
    mov 52(%eax), %ebx
    mov 56(%eax), %esi
    mov 60(%eax), %edi
    mov 64(%eax), %ebp
    mov %ecx, %esp
    call *(%eax)
    mov vk_abi_current, %ecx
    mov %eax, 68(%ecx)
    mov %edx, 72(%ecx)
    mov %ebx, 76(%ecx)
    mov %esi, 80(%ecx)
    mov %edi, 84(%ecx)
    mov %ebp, 88(%ecx)
    mov %esp, 96(%ecx)
    mov 216(%ecx), %esp
    pushf
    pop %eax
    mov %eax, 100(%ecx)
    stmxcsr 104(%ecx)
    fnsave 108(%ecx)
    jmp 3f
    .globl vk_abi_resume
vk_abi_resume:
    mov vk_abi_current, %ecx
    mov 216(%ecx), %esp
    fninit
3:  fldcw 220(%ecx)
    ldmxcsr 224(%ecx)
    cld
    pop %edi
    pop %esi
    pop %ebx
    pop %ebp
    ret
    .text
)");

namespace {

AbiFrame* g_frame = nullptr;  // the call in progress, for the fault handler

// A fault inside the routine (error severity: access violations, misaligned vector stores, illegal
// instructions, unmasked float exceptions) resumes at the gate's exit on the gate's own stack.
LONG CALLBACK GateFault(EXCEPTION_POINTERS* info) {
  AbiFrame* frame = g_frame;
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (frame == nullptr || (code & 0xf0000000u) != 0xc0000000u) return EXCEPTION_CONTINUE_SEARCH;
  g_frame = nullptr;
  frame->fault_code = code;
  frame->fault_address =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress));
  if (code == EXCEPTION_ACCESS_VIOLATION && info->ExceptionRecord->NumberParameters >= 2)
    frame->fault_data = static_cast<uint32_t>(info->ExceptionRecord->ExceptionInformation[1]);
  info->ContextRecord->Esp = frame->host_esp;
  info->ContextRecord->Eip = static_cast<DWORD>(reinterpret_cast<uintptr_t>(&vk_abi_resume));
  return EXCEPTION_CONTINUE_EXECUTION;
}

constexpr uint32_t kSentinels[4] = {0x1badb0b1u, 0x2badb0b2u, 0x3badb0b3u, 0x4badb0b4u};
constexpr const char* kRegisterNames[4] = {"ebx", "esi", "edi", "ebp"};
constexpr uint32_t kMxcsrControl = 0xffc0;  // DAZ, the masks, rounding and FZ; the low six bits are flags

std::string Hex(uint32_t value, int digits = 8) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, static_cast<unsigned>(value));
  return text;
}

void Add(std::string& problem, const std::string& what) {
  if (!problem.empty()) problem += "; ";
  problem += what;
}

}  // namespace

bool AbiProbeAvailable() { return true; }

AbiCallResult AbiCall(const void* routine, std::initializer_list<uint32_t> args, int residue,
                      bool returns_float) {
  static const PVOID handler = AddVectoredExceptionHandler(1, &GateFault);
  (void)handler;
  AbiCallResult result;
  if (g_frame != nullptr) {  // a routine called through the gate called it again
    result.problem = "a call through the gate inside another (calls through it do not nest)";
    return result;
  }
  AbiFrame frame{};
  frame.routine = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(routine));
  frame.residue = static_cast<uint32_t>(residue) & 12u;
  for (const uint32_t word : args) {
    if (frame.count < 8) frame.args[frame.count++] = word;
  }
  frame.control_word = kHostControlWord;
  frame.mxcsr = kHostMxcsr;
  std::memcpy(frame.sentinels, kSentinels, sizeof kSentinels);
  g_frame = &frame;
  vk_abi_gate(&frame);
  g_frame = nullptr;

  result.eax = frame.eax;
  if (frame.fault_code != 0) {
    result.faulted = true;
    result.problem = "exception " + Hex(frame.fault_code) + " at " + Hex(frame.fault_address);
    if (frame.fault_code == EXCEPTION_ACCESS_VIOLATION)
      result.problem += " (an access violation touching " + Hex(frame.fault_data) + ")";
    return result;
  }
  for (int r = 0; r < 4; ++r) {
    if (frame.saved[r] != kSentinels[r]) {
      Add(result.problem, std::string(kRegisterNames[r]) + " is " + Hex(frame.saved[r]) +
                              " after the return, not " + Hex(kSentinels[r]) + " as before the call");
    }
  }
  if (frame.esp_after != frame.esp_at_call) {
    Add(result.problem, "esp is off by " +
                            std::to_string(static_cast<int32_t>(frame.esp_after - frame.esp_at_call)) +
                            " bytes after the return (the caller pops the arguments)");
  }
  if ((frame.eflags & 0x400u) != 0) Add(result.problem, "the direction flag is set after the return");
  uint16_t control_word = 0;
  uint16_t status_word = 0;
  uint16_t tag_word = 0;
  std::memcpy(&control_word, frame.fpu + 0, 2);
  std::memcpy(&status_word, frame.fpu + 4, 2);
  std::memcpy(&tag_word, frame.fpu + 8, 2);
  if (control_word != kHostControlWord)
    Add(result.problem, "the x87 control word is " + Hex(control_word, 4) + " after the return, not " +
                            Hex(kHostControlWord, 4));
  if ((frame.mxcsr_after & kMxcsrControl) != (kHostMxcsr & kMxcsrControl))
    Add(result.problem, "MXCSR is " + Hex(frame.mxcsr_after, 4) + " after the return, not " +
                            Hex(kHostMxcsr, 4) + " (its control bits changed)");
  int depth = 0;
  for (int reg = 0; reg < 8; ++reg) depth += ((tag_word >> (2 * reg)) & 3u) != 3u ? 1 : 0;
  const int expected = returns_float ? 1 : 0;
  if (depth != expected) {
    Add(result.problem, "the x87 stack holds " + std::to_string(depth) + " value(s) after the return, not " +
                            std::to_string(expected));
  } else if (depth == 1 && ((status_word >> 11) & 7u) != 7u) {
    Add(result.problem, "the x87 stack's top is not where one returned value leaves it");
  }
  return result;
}

#else

bool AbiProbeAvailable() { return false; }

AbiCallResult AbiCall(const void*, std::initializer_list<uint32_t>, int, bool) {
  AbiCallResult result;
  result.problem = "the ABI probe runs on the 32-bit Windows build";
  return result;
}

#endif

}  // namespace vk::host
