// The processor checks against the processor's own words: CPUID and, for the 256-bit registers, the
// operating system's XCR0 (what it saves on a task switch). A check that answered yes where either says
// no would send a module into instructions that fault.
#include "framework/cpu_features.h"

#include <cpuid.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace vk::cpu {
namespace {

struct Words {
  unsigned a = 0, b = 0, c = 0, d = 0;
};

Words Leaf(unsigned leaf) {
  Words w;
  if (leaf > __get_cpuid_max(0, nullptr)) return w;  // an absent leaf has no bits set
  __cpuid_count(leaf, 0, w.a, w.b, w.c, w.d);
  return w;
}

bool Bit(unsigned word, int bit) { return ((word >> bit) & 1u) != 0; }

// XMM and YMM state saved by the system (XCR0 bits 1 and 2), readable only where OSXSAVE is set.
bool SystemSavesYmm() {
  if (!Bit(Leaf(1).c, 27)) return false;
  uint32_t low = 0, high = 0;
  asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (low & 6u) == 6u;
}

TEST(CpuFeaturesTest, AnswersAsCpuidAndTheSystemSay) {
  const Words one = Leaf(1), seven = Leaf(7);
  const bool avx = Bit(one.c, 28) && SystemSavesYmm();
  EXPECT_EQ(HasSse(), Bit(one.d, 25));
  EXPECT_EQ(HasAvx(), avx);
  EXPECT_EQ(HasAvx2Fma(), avx && Bit(seven.b, 5) && Bit(one.c, 12));
#if defined(__SSE2__)
  EXPECT_TRUE(HasSse()) << "this build's baseline has SSE2, so the processor running it has SSE";
#endif
  // Asked again: the same answers (the run-time library's table is filled once).
  EXPECT_EQ(HasAvx2Fma(), avx && Bit(seven.b, 5) && Bit(one.c, 12));
}

}  // namespace
}  // namespace vk::cpu
