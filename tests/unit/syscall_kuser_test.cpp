// The kernel-helper emulations and the ARM private calls: results, guest
// flags, the continuation at lr and the TLS value.
#include <gtest/gtest.h>

#include "runner/standalone_syscalls.h"
#include "tests/unit/syscall_test_helpers.h"

namespace {

// Runs the kernel-helper addresses and the two ARM private calls through dispatchGuestSyscall on
// the test thread's guest state and checks what the guest would see afterwards. The fixture resets
// registers, flags and pcSplit before each test; a test then loads its arguments into r0-r2 and
// puts the request into exitValue, through callHelper or directly. Helpers must continue at lr,
// while the private calls must leave r15 at the 0x40000 that the fixture set.
class KernelHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    cpu = &syscallTestThread()->cpu;
    memset(cpu->r, 0, sizeof cpu->r);
    cpu->flags = 0;
    // Starts as 1 so that the 0 expected by expectContinuedAtLr can only come from the helper's
    // return.
    cpu->pcSplit = 1;
    cpu->r[14] = 0x20001;  // a Thumb caller
    cpu->r[15] = 0x40000;
  }
  // A branch into the helper page: the interpreter leaves the helper's
  // address in exitValue.
  void callHelper(u32 address) {
    cpu->exitValue = address;
    dispatchGuestSyscall();
    EXPECT_EQ(cpu->exitValue, 0u);
  }
  // The carry bit is stored inverted: a clear 0x100 means C is set. Flags of 0 therefore read as C
  // set and Z clear, and 0x4000 reads as both set.
  bool guestC() const { return (cpu->flags & 0x100) == 0; }
  bool guestZ() const { return (cpu->flags & 0x4000) != 0; }
  void expectContinuedAtLr() {
    EXPECT_EQ(cpu->r[15], 0x20001u);
    EXPECT_EQ(cpu->pcSplit, 0u) << "bit 0 of lr selects Thumb";
  }
  GuestCpuState* cpu;
};

TEST_F(KernelHelpers, CmpxchgExchangesWhenTheWordMatches) {
  volatile u32 word = 7;
  cpu->r[0] = 7;
  cpu->r[1] = 9;
  cpu->r[2] = addr(&word);
  callHelper(kKuserCmpxchg);
  EXPECT_EQ(word, 9u);
  EXPECT_EQ(cpu->r[0], 0u);
  EXPECT_TRUE(guestC());
  EXPECT_TRUE(guestZ());
  expectContinuedAtLr();
}

TEST_F(KernelHelpers, CmpxchgFailureLeavesMemoryAndClearsCZ) {
  volatile u32 word = 5;
  cpu->flags = 0x4000;  // Z set, C set (bit 8 clear)
  cpu->r[0] = 7;
  cpu->r[1] = 9;
  cpu->r[2] = addr(&word);
  callHelper(kKuserCmpxchg);
  EXPECT_EQ(word, 5u);
  EXPECT_NE(cpu->r[0], 0u);
  EXPECT_FALSE(guestC());
  EXPECT_FALSE(guestZ());
  expectContinuedAtLr();
}

TEST_F(KernelHelpers, Cmpxchg64BothWays) {
  volatile u64 word = 0x1111222233334444ull;
  u64 expected = 0x1111222233334444ull, desired = 0xaaaabbbbccccddddull;
  cpu->r[0] = addr(&expected);
  cpu->r[1] = addr(&desired);
  cpu->r[2] = addr(&word);
  callHelper(kKuserCmpxchg64);
  EXPECT_EQ(word, desired);
  EXPECT_EQ(cpu->r[0], 0u);
  EXPECT_TRUE(guestC() && guestZ());
  expectContinuedAtLr();

  cpu->r[0] = addr(&expected);  // no longer the value in memory
  cpu->r[1] = addr(&desired);
  cpu->r[2] = addr(&word);
  // An even lr this time: r15 must take it unchanged, as 0x20000.
  cpu->r[14] = 0x20000;
  callHelper(kKuserCmpxchg64);
  EXPECT_EQ(word, desired);
  EXPECT_EQ(cpu->r[0], 0xffffffffu);
  EXPECT_FALSE(guestC() || guestZ());
  EXPECT_EQ(cpu->r[15], 0x20000u);
}

TEST_F(KernelHelpers, BarrierChangesNothingButThePc) {
  // Each register gets its own value, so r14 holds 0x10e and r15 must end there.
  for (u32 i = 0; i < 15; i++) cpu->r[i] = 0x100 + i;
  cpu->flags = 0x8101;
  GuestCpuState before = *cpu;
  callHelper(kKuserMemoryBarrier);
  for (u32 i = 0; i < 15; i++) EXPECT_EQ(cpu->r[i], before.r[i]);
  EXPECT_EQ(cpu->flags, before.flags);
  EXPECT_EQ(cpu->r[15], before.r[14]);
}

TEST_F(KernelHelpers, SetTlsThenGetTls) {
  u32 hostGs;
  // The first word of the host's gs segment is read before and after the call: setting the guest's
  // TLS must leave the host thread's own TLS alone.
  __asm__ volatile("movl %%gs:0, %0" : "=r"(hostGs));
  cpu->r[0] = 0x12345678;
  cpu->exitValue = kArmSetTls;
  dispatchGuestSyscall();
  EXPECT_EQ(cpu->r[0], 0u);
  EXPECT_EQ(cpu->r[15], 0x40000u) << "the private call continues after the SVC";
  EXPECT_EQ(cpu->tls, 0x12345678u);
  u32 gsAfter;
  __asm__ volatile("movl %%gs:0, %0" : "=r"(gsAfter));
  EXPECT_EQ(gsAfter, hostGs) << "velmora's guest TLS is a plain guest value";
  // Cleared so that the value can only come back from the stored TLS.
  cpu->r[0] = 0;
  callHelper(kKuserGetTls);
  EXPECT_EQ(cpu->r[0], 0x12345678u);
  expectContinuedAtLr();
}

TEST_F(KernelHelpers, CacheFlushAlwaysGivesZero) {
  for (u32 flags : {0u, 1u}) {
    cpu->r[0] = 0x1000;
    cpu->r[1] = 0x2000;
    cpu->r[2] = flags;
    cpu->exitValue = kArmCacheFlush;
    dispatchGuestSyscall();
    EXPECT_EQ(cpu->r[0], 0u);
  }
  cpu->r[0] = 0x3000;  // start above end
  cpu->r[1] = 0x2000;
  cpu->r[2] = 0;
  cpu->exitValue = kArmCacheFlush;
  dispatchGuestSyscall();
  EXPECT_EQ(cpu->r[0], 0u);
  EXPECT_EQ(cpu->r[15], 0x40000u);
}

}  // namespace
