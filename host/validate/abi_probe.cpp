#include "host/validate/abi_probe.h"

#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <type_traits>

#if defined(_WIN32) && defined(__i386__)
#include <windows.h>
#define VK_ABI_GATE_I686 1
#elif defined(__x86_64__) && defined(__linux__)
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>

#include <iterator>
#define VK_ABI_GATE_X86_64 1
#endif

namespace vk::host {

AbiArg::AbiArg(float f) : word(std::bit_cast<uint32_t>(f)), is_float(true) {}

namespace {

// What a call left behind, read from either gate.
struct Observed {
  uint64_t value = 0;
  uint64_t saved[6] = {};
  int64_t stack_pointer_moved = 0;  // after the return against at the call
  uint64_t flags = 0;
  uint32_t mxcsr = 0;
  uint8_t fpu[108] = {};  // the x87 state as fnsave stores it
  uint32_t fault = 0;     // the exception code (Windows) or signal (Linux) of a fault inside the call
  uint64_t fault_address = 0;
  uint64_t fault_data = 0;
};

// Reads what a gate's frame holds after the call.
template <class Frame>
[[maybe_unused]] void Observe(const Frame& frame, Observed& seen) {
  seen.value = frame.value;
  for (size_t r = 0; r < std::size(frame.saved); ++r) seen.saved[r] = frame.saved[r];
  seen.stack_pointer_moved =
      static_cast<std::make_signed_t<decltype(frame.sp_after)>>(frame.sp_after - frame.sp_at_call);
  seen.flags = frame.flags;
  seen.mxcsr = frame.mxcsr_after;
  std::memcpy(seen.fpu, frame.fpu, sizeof seen.fpu);
  seen.fault = frame.fault;
  seen.fault_address = frame.fault_address;
  seen.fault_data = frame.fault_data;
}

[[maybe_unused]] std::string Hex(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

[[maybe_unused]] void Add(std::string& problem, const std::string& what) {
  if (!problem.empty()) problem += "; ";
  problem += what;
}

}  // namespace

#if defined(VK_ABI_GATE_I686)
namespace {

// What the 32-bit gate reads and writes; the offsets are those the assembly below uses.
struct AbiFrame {
  uint32_t routine;        // 0
  uint32_t residue;        // 4: esp mod 16 at the call
  uint32_t count;          // 8: argument words
  uint32_t args[8];        // 12
  uint32_t control_word;   // 44: loaded before the call (low 16 bits)
  uint32_t mxcsr;          // 48: loaded before the call
  uint32_t sentinels[4];   // 52: ebx, esi, edi, ebp before the call
  uint32_t value;          // 68: eax after the call
  uint32_t edx;            // 72
  uint32_t saved[4];       // 76: ebx, esi, edi, ebp after the call
  uint32_t sp_at_call;     // 92: esp
  uint32_t sp_after;       // 96
  uint32_t flags;          // 100: eflags
  uint32_t mxcsr_after;    // 104
  uint8_t fpu[108];        // 108: the x87 state after the call as fnsave stores it
  uint32_t host_esp;       // 216: the gate's own stack, to come back to
  uint32_t host_cw;        // 220: the host's own control word and MXCSR, put back afterwards
  uint32_t host_mxcsr;     // 224
  uint32_t fault;          // 228: the exception code, set by the fault handler
  uint32_t fault_address;  // 232
  uint32_t fault_data;     // 236: the address an access violation touched
};
static_assert(offsetof(AbiFrame, control_word) == 44 && offsetof(AbiFrame, value) == 68 &&
              offsetof(AbiFrame, fpu) == 108 && offsetof(AbiFrame, host_esp) == 216 &&
              offsetof(AbiFrame, fault) == 228);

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

// Whether `address` lies in a library of the system folder. The system raises and handles faults of its
// own there (probing a pointer, for one), which are not the routine's.
bool InSystemLibrary(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module))
    return false;
  wchar_t file[MAX_PATH];
  wchar_t system[MAX_PATH];
  const DWORD file_length = GetModuleFileNameW(module, file, MAX_PATH);
  const UINT system_length = GetSystemDirectoryW(system, MAX_PATH);
  return file_length > system_length && system_length > 0 && system_length < MAX_PATH &&
         CompareStringOrdinal(file, static_cast<int>(system_length), system, static_cast<int>(system_length),
                              TRUE) == CSTR_EQUAL;
}

// A fault inside the routine (error severity: access violations, misaligned vector stores, illegal
// instructions, unmasked float exceptions) resumes at the gate's exit on the gate's own stack. One in a
// system library goes on to the handlers there; if none takes it, the process ends as a crash.
LONG CALLBACK GateFault(EXCEPTION_POINTERS* info) {
  AbiFrame* frame = g_frame;
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (frame == nullptr || (code & 0xf0000000u) != 0xc0000000u) return EXCEPTION_CONTINUE_SEARCH;
  if (InSystemLibrary(info->ExceptionRecord->ExceptionAddress)) return EXCEPTION_CONTINUE_SEARCH;
  g_frame = nullptr;
  frame->fault = code;
  frame->fault_address =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress));
  if (code == EXCEPTION_ACCESS_VIOLATION && info->ExceptionRecord->NumberParameters >= 2)
    frame->fault_data = static_cast<uint32_t>(info->ExceptionRecord->ExceptionInformation[1]);
  info->ContextRecord->Esp = frame->host_esp;
  info->ContextRecord->Eip = static_cast<DWORD>(reinterpret_cast<uintptr_t>(&vk_abi_resume));
  return EXCEPTION_CONTINUE_EXECUTION;
}

constexpr int kSaved = 4;
constexpr uint64_t kSentinels[kSaved] = {0x1badb0b1u, 0x2badb0b2u, 0x3badb0b3u, 0x4badb0b4u};
constexpr const char* kRegisterNames[kSaved] = {"ebx", "esi", "edi", "ebp"};
constexpr const char* kStackPointer = "esp";
constexpr int kDigits = 8;

// False when the call cannot be made (too many arguments).
bool Gate(const void* routine, std::initializer_list<AbiArg> args, int residue, Observed& seen) {
  static const PVOID handler = AddVectoredExceptionHandler(1, &GateFault);
  (void)handler;
  if (args.size() > 8) return false;
  AbiFrame frame{};
  frame.routine = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(routine));
  frame.residue = static_cast<uint32_t>(residue) & 12u;
  for (const AbiArg& arg : args) frame.args[frame.count++] = static_cast<uint32_t>(arg.word);
  frame.control_word = kHostControlWord;
  frame.mxcsr = kHostMxcsr;
  for (int r = 0; r < kSaved; ++r) frame.sentinels[r] = static_cast<uint32_t>(kSentinels[r]);
  g_frame = &frame;
  vk_abi_gate(&frame);
  g_frame = nullptr;
  Observe(frame, seen);
  return true;
}

}  // namespace
#elif defined(VK_ABI_GATE_X86_64)
namespace {

// What the x86-64 gate reads and writes; the offsets are those the assembly below uses.
struct AbiFrame {
  uint64_t routine;       // 0
  uint64_t ints[6];       // 8: rdi, rsi, rdx, rcx, r8, r9
  uint32_t floats[8];     // 56: xmm0 to xmm7 (low 32 bits)
  uint64_t residue;       // 88: rsp mod 16 at the call
  uint32_t control_word;  // 96: loaded before the call (low 16 bits)
  uint32_t mxcsr;         // 100: loaded before the call
  uint64_t sentinels[6];  // 104: rbx, rbp, r12, r13, r14, r15 before the call
  uint64_t value;         // 152: rax after the call
  uint64_t saved[6];      // 160: rbx, rbp, r12, r13, r14, r15 after the call
  uint64_t sp_at_call;    // 208: rsp
  uint64_t sp_after;      // 216
  uint64_t flags;         // 224: rflags
  uint32_t mxcsr_after;   // 232
  uint32_t host_cw;       // 236: the host's own control word and MXCSR, put back afterwards
  uint32_t host_mxcsr;    // 240
  uint32_t unused;        // 244
  uint64_t host_rsp;      // 248: the gate's own stack, to come back to
  uint8_t fpu[108];       // 256: the x87 state after the call as fnsave stores it
  uint32_t fault;         // the signal, set by the fault handler
  uint64_t fault_address;
  uint64_t fault_data;  // the address a segmentation fault touched
};
static_assert(offsetof(AbiFrame, floats) == 56 && offsetof(AbiFrame, residue) == 88 &&
              offsetof(AbiFrame, sentinels) == 104 && offsetof(AbiFrame, saved) == 160 &&
              offsetof(AbiFrame, host_rsp) == 248 && offsetof(AbiFrame, fpu) == 256);

}  // namespace

extern "C" void vk_abi_gate(AbiFrame* frame) __asm__("vk_abi_gate");
extern "C" void vk_abi_resume() __asm__("vk_abi_resume");

// The gate: one argument (the frame, in rdi). It keeps its own callee-saved registers on its stack and
// the frame's address in a static, since during the call every register it could use holds a sentinel.
asm(R"(
    .data
    .balign 8
vk_abi_current:
    .quad 0
    .text
    .globl vk_abi_gate
    .hidden vk_abi_gate
    .type vk_abi_gate, @function
vk_abi_gate:
    push %rbp
    push %rbx
    push %r12
    push %r13
    push %r14
    push %r15
    mov %rdi, vk_abi_current(%rip)
    mov %rsp, 248(%rdi)
    fnstcw 236(%rdi)
    stmxcsr 240(%rdi)
    lea -256(%rsp), %rax
    and $-16, %rax
    add 88(%rdi), %rax
    mov %rax, 208(%rdi)
    fninit
    fldcw 96(%rdi)
    ldmxcsr 100(%rdi)
    cld
    movss 56(%rdi), %xmm0
    movss 60(%rdi), %xmm1
    movss 64(%rdi), %xmm2
    movss 68(%rdi), %xmm3
    movss 72(%rdi), %xmm4
    movss 76(%rdi), %xmm5
    movss 80(%rdi), %xmm6
    movss 84(%rdi), %xmm7
    mov 104(%rdi), %rbx
    mov 112(%rdi), %rbp
    mov 120(%rdi), %r12
    mov 128(%rdi), %r13
    mov 136(%rdi), %r14
    mov 144(%rdi), %r15
    mov %rax, %rsp
    mov 0(%rdi), %r11
    mov 16(%rdi), %rsi
    mov 24(%rdi), %rdx
    mov 32(%rdi), %rcx
    mov 40(%rdi), %r8
    mov 48(%rdi), %r9
    mov 8(%rdi), %rdi
    mov $8, %eax
    call *%r11
    mov vk_abi_current(%rip), %rcx
    mov %rax, 152(%rcx)
    mov %rbx, 160(%rcx)
    mov %rbp, 168(%rcx)
    mov %r12, 176(%rcx)
    mov %r13, 184(%rcx)
    mov %r14, 192(%rcx)
    mov %r15, 200(%rcx)
    mov %rsp, 216(%rcx)
    mov 248(%rcx), %rsp
    pushfq
    pop %rax
    mov %rax, 224(%rcx)
    stmxcsr 232(%rcx)
    fnsave 256(%rcx)
    jmp 3f
    .globl vk_abi_resume
    .hidden vk_abi_resume
vk_abi_resume:
    mov vk_abi_current(%rip), %rcx
    mov 248(%rcx), %rsp
    fninit
3:  fldcw 236(%rcx)
    ldmxcsr 240(%rcx)
    cld
    pop %r15
    pop %r14
    pop %r13
    pop %r12
    pop %rbx
    pop %rbp
    ret
    .size vk_abi_gate, . - vk_abi_gate
    .text
)");

namespace {

AbiFrame* g_frame = nullptr;  // the call in progress
pthread_t g_thread;           // the thread making it

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

void GateFault(int signal, siginfo_t* info, void* context);

// The fault handlers for the length of one call, and the actions they replaced.
class FaultHandlers {
 public:
  FaultHandlers() {
    struct sigaction action {};
    action.sa_sigaction = &GateFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kFaultSignals); ++i) sigaction(kFaultSignals[i], &action, &earlier[i]);
  }
  ~FaultHandlers() { PutBack(); }
  FaultHandlers(const FaultHandlers&) = delete;
  FaultHandlers& operator=(const FaultHandlers&) = delete;
  static void PutBack() {
    for (size_t i = 0; i < std::size(kFaultSignals); ++i) sigaction(kFaultSignals[i], &earlier[i], nullptr);
  }
  static inline struct sigaction earlier[std::size(kFaultSignals)] = {};
};

// A fault inside the routine on the calling thread resumes at the gate's exit on the gate's own stack;
// on another thread the earlier actions are put back and the fault happens again under them.
void GateFault(int signal, siginfo_t* info, void* context) {
  AbiFrame* frame = g_frame;
  if (frame == nullptr || !pthread_equal(pthread_self(), g_thread)) {
    FaultHandlers::PutBack();
    return;
  }
  g_frame = nullptr;
  auto* machine = static_cast<ucontext_t*>(context);
  frame->fault = static_cast<uint32_t>(signal);
  frame->fault_address = static_cast<uint64_t>(machine->uc_mcontext.gregs[REG_RIP]);
  frame->fault_data = reinterpret_cast<uintptr_t>(info->si_addr);
  machine->uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(frame->host_rsp);
  machine->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(reinterpret_cast<uintptr_t>(&vk_abi_resume));
}

constexpr int kSaved = 6;
constexpr uint64_t kSentinels[kSaved] = {0x1badb0b11badb0b1u, 0x2badb0b22badb0b2u, 0x3badb0b33badb0b3u,
                                         0x4badb0b44badb0b4u, 0x5badb0b55badb0b5u, 0x6badb0b66badb0b6u};
constexpr const char* kRegisterNames[kSaved] = {"rbx", "rbp", "r12", "r13", "r14", "r15"};
constexpr const char* kStackPointer = "rsp";
constexpr int kDigits = 16;

// False when the call cannot be made (more integers or floats than registers).
bool Gate(const void* routine, std::initializer_list<AbiArg> args, int residue, Observed& seen) {
  AbiFrame frame{};
  frame.routine = reinterpret_cast<uintptr_t>(routine);
  frame.residue = static_cast<uint64_t>(residue) & 12u;
  int ints = 0;
  int floats = 0;
  for (const AbiArg& arg : args) {
    if (arg.is_float) {
      if (floats == 8) return false;
      frame.floats[floats++] = static_cast<uint32_t>(arg.word);
    } else {
      if (ints == 6) return false;
      frame.ints[ints++] = arg.word;
    }
  }
  frame.control_word = kHostControlWord;
  frame.mxcsr = kHostMxcsr;
  std::memcpy(frame.sentinels, kSentinels, sizeof kSentinels);
  {
    const FaultHandlers handlers;
    g_thread = pthread_self();
    g_frame = &frame;
    vk_abi_gate(&frame);
    g_frame = nullptr;
  }
  Observe(frame, seen);
  return true;
}

}  // namespace
#endif

#if defined(VK_ABI_GATE_I686) || defined(VK_ABI_GATE_X86_64)

bool AbiProbeAvailable() { return true; }

const std::vector<int>& AbiResidues() {
  static const std::vector<int> residues =
      sizeof(void*) == 4 ? std::vector<int>{0, 4, 8, 12} : std::vector<int>{0};
  return residues;
}

AbiCallResult AbiCall(const void* routine, std::initializer_list<AbiArg> args, int residue,
                      bool returns_float) {
  AbiCallResult result;
  if (g_frame != nullptr) {  // a routine called through the gate called it again
    result.problem = "a call through the gate inside another (calls through it do not nest)";
    return result;
  }
  Observed seen;
  if (!Gate(routine, args, residue, seen)) {
    result.problem = "more arguments than the gate passes";
    return result;
  }
  result.value = static_cast<uintptr_t>(seen.value);
  if (seen.fault != 0) {
    result.faulted = true;
#if defined(VK_ABI_GATE_I686)
    result.problem = "exception " + Hex(seen.fault, 8);
    const char* touching = seen.fault == EXCEPTION_ACCESS_VIOLATION ? "an access violation" : nullptr;
#else
    result.problem = "signal " + std::to_string(seen.fault);
    const char* touching = seen.fault == SIGSEGV ? "a segmentation fault" : nullptr;
#endif
    result.problem += " at " + Hex(seen.fault_address, kDigits);
    if (touching != nullptr)
      result.problem += std::string(" (") + touching + " touching " + Hex(seen.fault_data, kDigits) + ")";
    return result;
  }
  for (int r = 0; r < kSaved; ++r) {
    if (seen.saved[r] != kSentinels[r]) {
      Add(result.problem, std::string(kRegisterNames[r]) + " is " + Hex(seen.saved[r], kDigits) +
                              " after the return, not " + Hex(kSentinels[r], kDigits) +
                              " as before the call");
    }
  }
  if (seen.stack_pointer_moved != 0) {
    Add(result.problem, std::string(kStackPointer) + " is off by " +
                            std::to_string(seen.stack_pointer_moved) +
                            " bytes after the return (the caller pops the arguments)");
  }
  if ((seen.flags & 0x400u) != 0) Add(result.problem, "the direction flag is set after the return");
  uint16_t control_word = 0;
  uint16_t status_word = 0;
  uint16_t tag_word = 0;
  std::memcpy(&control_word, seen.fpu + 0, 2);
  std::memcpy(&status_word, seen.fpu + 4, 2);
  std::memcpy(&tag_word, seen.fpu + 8, 2);
  if (control_word != kHostControlWord)
    Add(result.problem, "the x87 control word is " + Hex(control_word, 4) + " after the return, not " +
                            Hex(kHostControlWord, 4));
  constexpr uint32_t kMxcsrControl = 0xffc0;  // DAZ, the masks, rounding and FZ; the low six bits are flags
  if ((seen.mxcsr & kMxcsrControl) != (kHostMxcsr & kMxcsrControl))
    Add(result.problem, "MXCSR is " + Hex(seen.mxcsr, 4) + " after the return, not " + Hex(kHostMxcsr, 4) +
                            " (its control bits changed)");
  int depth = 0;
  for (int reg = 0; reg < 8; ++reg) depth += ((tag_word >> (2 * reg)) & 3u) != 3u ? 1 : 0;
  // Only the 32-bit convention returns floats on the x87 stack; x86-64 returns them in xmm0.
  const int expected = returns_float && sizeof(void*) == 4 ? 1 : 0;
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

const std::vector<int>& AbiResidues() {
  static const std::vector<int> none;
  return none;
}

AbiCallResult AbiCall(const void*, std::initializer_list<AbiArg>, int, bool) {
  AbiCallResult result;
  result.problem = "the ABI probe runs on the 32-bit Windows and x86-64 Linux builds";
  return result;
}

#endif

}  // namespace vk::host
