// The ABI probe's gate on its own, with routines written in assembly: it calls at the residue asked for
// with the arguments in order, passes what keeps the convention (scratch registers, status flags, a
// returned float), names every breach, and comes back from a fault able to call again.
#include "host/validate/abi_probe.h"

#include <gtest/gtest.h>

#include <string>

#if (defined(_WIN32) && defined(__i386__)) || (defined(__x86_64__) && defined(__linux__))
#define VK_GATED 1
extern "C" {
void probe_entry_sp() __asm__("probe_entry_sp");
void probe_third_argument() __asm__("probe_third_argument");
void probe_scratch() __asm__("probe_scratch");
void probe_inexact() __asm__("probe_inexact");
void probe_float() __asm__("probe_float");
void probe_callee_saved() __asm__("probe_callee_saved");
void probe_frame_pointer() __asm__("probe_frame_pointer");
void probe_rounding() __asm__("probe_rounding");
void probe_null_read() __asm__("probe_null_read");
}
#endif

#if defined(_WIN32) && defined(__i386__)
asm(R"(
    .text
probe_entry_sp:
    mov %esp, %eax
    ret
probe_third_argument:
    mov 12(%esp), %eax
    ret
probe_scratch:
    mov $1, %eax
    mov $2, %ecx
    mov $3, %edx
    sub $12, %esp
    fnstcw (%esp)
    movw $0x0c7f, 4(%esp)
    fldcw 4(%esp)
    fldcw (%esp)
    add $12, %esp
    ret
probe_callee_saved:
    xor %esi, %esi
    ret
probe_frame_pointer:
    mov $1, %ebp
    ret
probe_rounding:
    sub $4, %esp
    stmxcsr (%esp)
    orl $0x6000, (%esp)
    ldmxcsr (%esp)
    add $4, %esp
    ret
probe_null_read:
    xor %eax, %eax
    mov (%eax), %eax
    ret
)");
#elif defined(__x86_64__) && defined(__linux__)
asm(R"(
    .text
probe_entry_sp:
    mov %rsp, %rax
    ret
probe_third_argument:
    mov %rdx, %rax
    ret
probe_scratch:
    mov $1, %eax
    mov $2, %ecx
    mov $3, %edx
    mov $4, %esi
    mov $5, %edi
    mov $6, %r8
    mov $7, %r9
    mov $8, %r10
    mov $9, %r11
    fnstcw -8(%rsp)
    movw $0x0c7f, -4(%rsp)
    fldcw -4(%rsp)
    fldcw -8(%rsp)
    ret
probe_callee_saved:
    xor %r12d, %r12d
    ret
probe_frame_pointer:
    mov $1, %ebp
    ret
probe_rounding:
    stmxcsr -4(%rsp)
    orl $0x6000, -4(%rsp)
    ldmxcsr -4(%rsp)
    ret
probe_null_read:
    xor %eax, %eax
    mov (%rax), %eax
    ret
)");
#endif

#if defined(VK_GATED)
// The instructions are the same on both: an inexact division, and one value left on the x87 stack.
asm(R"(
    .text
probe_inexact:
    mov $3, %eax
    cvtsi2ss %eax, %xmm0
    mov $7, %eax
    cvtsi2ss %eax, %xmm1
    divss %xmm1, %xmm0
    ret
probe_float:
    fld1
    ret
)");
#endif

namespace vk::host {
namespace {

TEST(AbiProbe, CallsAtTheResidueWithTheArgumentsInOrder) {
  if (!AbiProbeAvailable()) GTEST_SKIP() << "no gate on this build";
#if defined(VK_GATED)
  for (const int residue : AbiResidues()) {
    const AbiCallResult r = AbiCall(reinterpret_cast<const void*>(&probe_entry_sp), {}, residue);
    EXPECT_EQ(r.problem, "");
    // At entry the return address is on the stack, just below the stack pointer of the call.
    EXPECT_EQ((r.value + sizeof(void*)) % 16, static_cast<uintptr_t>(residue));
  }
  const AbiCallResult r = AbiCall(reinterpret_cast<const void*>(&probe_third_argument), {11, 22, 33, 44}, 0);
  EXPECT_EQ(r.value, 33u);
#endif
}

TEST(AbiProbe, PassesWhatKeepsTheConventionAndNamesEveryBreach) {
  if (!AbiProbeAvailable()) GTEST_SKIP() << "no gate on this build";
#if defined(VK_GATED)
  struct Case {
    const char* name;
    void (*routine)();
    bool returns_float;
    const char* says;  // empty: no problem
    bool faulted;
  };
  const bool x86 = sizeof(void*) == 4;
  std::vector<Case> cases = {
      {"scratch registers and a restored control word", &probe_scratch, false, "", false},
      {"an inexact division sets MXCSR's flags only", &probe_inexact, false, "", false},
      // The 32-bit convention returns a float on the x87 stack; x86-64 in xmm0, leaving the stack empty.
      {"a float returned on the x87 stack", &probe_float, true, x86 ? "" : "the x87 stack holds 1 value(s)",
       false},
      {"a value left on the x87 stack", &probe_float, false, "the x87 stack holds 1 value(s)", false},
      {"a callee-saved register cleared", &probe_callee_saved, false,
       x86 ? "esi is 0x00000000 after the return, not 0x2badb0b2"
           : "r12 is 0x0000000000000000 after the return, not 0x3badb0b33badb0b3",
       false},
      {"the frame pointer changed", &probe_frame_pointer, false,
       x86 ? "ebp is 0x00000001" : "rbp is 0x0000000000000001", false},
      {"rounding toward zero left in MXCSR", &probe_rounding, false, "MXCSR is 0x7f80", false},
  };
  cases.push_back({"a read through null", &probe_null_read, false,
                   x86 ? "(an access violation touching 0x00000000)"
                       : "(a segmentation fault touching 0x0000000000000000)",
                   true});
  cases.push_back({"the gate calls again after a fault", &probe_scratch, false, "", false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AbiCallResult r =
        AbiCall(reinterpret_cast<const void*>(c.routine), {1, 2, 3}, AbiResidues().back(), c.returns_float);
    EXPECT_EQ(r.faulted, c.faulted);
    if (*c.says == '\0') {
      EXPECT_EQ(r.problem, "");
    } else {
      EXPECT_NE(r.problem.find(c.says), std::string::npos) << r.problem;
    }
  }
#endif
}

}  // namespace
}  // namespace vk::host
