// Thread block layout, flag-word packing and fresh blocks.
#include <gtest/gtest.h>

#include "codecache/branch_cache.h"
#include "runtime/heap.h"
#include "runtime/syscall.h"
#include "runtime/thread_block.h"
#include "tests/unit/test_support.h"

TEST(FlagWord, PackAndUnpack) {
  struct Row {
    u32 before;
    u8 n, z, c, v;
    u32 after;
  };
  const Row rows[] = {
      // Other bits are kept; C is stored inverted in bit 8; V replaces the low byte.
      {0xffffffffu, 1, 0, 1, 0, 0xffffbe00u},
      {0x00000000u, 0, 0, 0, 0, 0x00000100u},
      {0x00000000u, 1, 1, 1, 1, 0x0000c001u},
      {0x12340000u, 0, 1, 0, 1, 0x12344101u},
      {0x000000ffu, 0, 0, 1, 1, 0x00000001u},
  };
  for (const Row& r : rows) {
    GuestCpuState s = {};
    s.flags = r.before;
    s.n = r.n; s.z = r.z; s.c = r.c; s.v = r.v;
    packFlags(&s);
    EXPECT_EQ(s.flags, r.after) << std::hex << r.before;
    s.n = s.z = s.c = s.v = 9;
    unpackFlags(&s);
    EXPECT_EQ(s.n, r.n);
    EXPECT_EQ(s.z, r.z);
    EXPECT_EQ(s.c, r.c);
    EXPECT_EQ(s.v, r.v);
  }
  GuestCpuState s = {};
  s.flags = 0;  // bit 8 clear: carry set
  unpackFlags(&s);
  EXPECT_EQ(s.c, 1);
}

TEST(ThreadBlock, ShortBlockHasNoGuestState) {
  testRuntimeInit();
  ThreadBlock* b = newThreadBlock(true);
  EXPECT_EQ(b->self, b);
  EXPECT_EQ(b->guestState, nullptr);
  EXPECT_EQ(b->runtimeArea, nullptr);
  EXPECT_EQ(b->internal, 1u);
  EXPECT_EQ((u8*)b->record - (u8*)b, 0x2550);
  freePages((u32)(uptr)b, kShortBlockSize);
}

TEST(ThreadBlock, FreshGuestBlock) {
  ThreadBlock* b = testAttachThread();
  EXPECT_EQ(b->self, b);
  EXPECT_EQ((u8*)b->guestState - (u8*)b, 0x30);
  EXPECT_EQ((u8*)b->runtimeArea - (u8*)b, 0x1c0);
  EXPECT_EQ(b->internal, 0u);
  EXPECT_EQ(b->hostTid, sysGettid());
  EXPECT_EQ(b->rec.block, b);
  EXPECT_EQ(b->area.currentBlock, 1u);
  EXPECT_EQ(b->area.runtimeStackTop, (u32)(uptr)b + 0x12000);
  // The emptied branch cache: zeros except pc 16 in both ways of set 0.
  EXPECT_EQ(b->area.branchCache[0][0].guestPc, 16u);
  EXPECT_EQ(b->area.branchCache[0][1].guestPc, 16u);
  for (u32 set = 1; set < 512; set++)
    for (u32 w = 0; w < 2; w++) {
      ASSERT_EQ(b->area.branchCache[set][w].guestPc, 0u);
      ASSERT_EQ(b->area.branchCache[set][w].hostAddress, 0u);
    }
  EXPECT_EQ(lookupThreadBranchCache(0), 0u);
  // FS-relative accessors reach the same block.
  EXPECT_TRUE(hasThreadBlock(nullptr));
  EXPECT_EQ(currentThreadBlock(), b);
  EXPECT_EQ(currentGuestState(), &b->cpu);
  EXPECT_EQ(currentThreadRecord(), &b->rec);
  EXPECT_EQ(threadBlockOfRecord(&b->rec), b);
}

TEST(ThreadBlock, GuardPageBelowRuntimeStack) {
  ThreadBlock* b = testAttachThread();
  u8* guard = (u8*)b + 0x3000;
  EXPECT_DEATH({ *(volatile u8*)guard = 1; }, "");
  // The runtime stack above it is writable.
  *(volatile u8*)((u8*)b + 0x4000) = 1;
}
