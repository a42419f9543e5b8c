// The ABI probe's gate on its own, with routines written in assembly: it calls at the residue asked for
// with the arguments in order, passes what keeps the convention (scratch registers, status flags, one
// returned float), names every breach, and comes back from a fault able to call again.
#include "host/abi_probe.h"

#include <gtest/gtest.h>

#include <string>

#if defined(_WIN32) && defined(__i386__)
extern "C" {
void probe_entry_esp() __asm__("probe_entry_esp");
void probe_third_argument() __asm__("probe_third_argument");
void probe_scratch() __asm__("probe_scratch");
void probe_inexact() __asm__("probe_inexact");
void probe_float() __asm__("probe_float");
void probe_esi() __asm__("probe_esi");
void probe_ebp() __asm__("probe_ebp");
void probe_rounding() __asm__("probe_rounding");
void probe_null_read() __asm__("probe_null_read");
}
asm(R"(
    .text
probe_entry_esp:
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
probe_esi:
    xor %esi, %esi
    ret
probe_ebp:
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
#endif

namespace vk::host {
namespace {

TEST(AbiProbe, CallsAtTheResidueWithTheArgumentsInOrder) {
  if (!AbiProbeAvailable()) GTEST_SKIP() << "the gate is on the 32-bit Windows build only";
#if defined(_WIN32) && defined(__i386__)
  for (const int residue : {0, 4, 8, 12}) {
    const AbiCallResult r = AbiCall(reinterpret_cast<const void*>(&probe_entry_esp), {}, residue);
    EXPECT_EQ(r.problem, "");
    // At entry the return address is on the stack: 4 bytes below the esp of the call.
    EXPECT_EQ((r.eax + 4) % 16, static_cast<uint32_t>(residue));
  }
  const AbiCallResult r = AbiCall(reinterpret_cast<const void*>(&probe_third_argument), {11, 22, 33, 44}, 4);
  EXPECT_EQ(r.eax, 33u);
#endif
}

TEST(AbiProbe, PassesWhatKeepsTheConventionAndNamesEveryBreach) {
  if (!AbiProbeAvailable()) GTEST_SKIP() << "the gate is on the 32-bit Windows build only";
#if defined(_WIN32) && defined(__i386__)
  struct Case {
    const char* name;
    void (*routine)();
    bool returns_float;
    const char* says;  // empty: no problem
    bool faulted;
  };
  const Case cases[] = {
      {"scratch registers and a restored control word", &probe_scratch, false, "", false},
      {"an inexact division sets MXCSR's flags only", &probe_inexact, false, "", false},
      {"one float returned on the x87 stack", &probe_float, true, "", false},
      {"a value left on the x87 stack", &probe_float, false, "the x87 stack holds 1 value(s)", false},
      {"esi cleared", &probe_esi, false, "esi is 0x00000000 after the return, not 0x2badb0b2", false},
      {"ebp changed", &probe_ebp, false, "ebp is 0x00000001", false},
      {"rounding toward zero left in MXCSR", &probe_rounding, false, "MXCSR is 0x7f80", false},
      {"a read through null", &probe_null_read, false, "(an access violation touching 0x00000000)", true},
      {"the gate calls again after a fault", &probe_scratch, false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AbiCallResult r = AbiCall(reinterpret_cast<const void*>(c.routine), {1, 2, 3}, 8, c.returns_float);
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
