// Guest pc sets and the library-call address map.
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <string>
#include <vector>

#include "interp/interp_profile.h"
#include "runtime/pc_sets.h"
#include "tests/unit/test_support.h"

namespace {

class PcSetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testAttachThread();
    initInterpreterProfile();
    MarkedSiteSet.count = 0;
    memset(MarkedSiteSet.keys, 0, 128 * 4);
    for (LibCallNameRow& r : LibCallNameTable) r.referenceAddress = r.referenceLength = 0;
  }
};

TEST_F(PcSetsTest, SetsOverwriteTheOldestAfter128AndIgnoreMembers) {
  struct SetOps {
    void (*add)(u32);
    u32 (*has)(u32);
    SmallKeySet* set;
  };
  const SetOps ops[] = {{addNoTranslatePc, isNoTranslatePc, &NoTranslatePcSet},
                        {addFaultPc, isFaultPc, &FaultPcSet},
                        {addMarkedSite, isMarkedSite, &MarkedSiteSet}};
  for (const SetOps& o : ops) {
    for (u32 i = 0; i < 128; i++) o.add(0x1000 + 4 * i);
    EXPECT_EQ(o.set->count, 128u);
    o.add(0x1000);  // already a member
    EXPECT_EQ(o.set->count, 128u);
    EXPECT_TRUE(o.has(0x1000));
    o.add(0x9000);  // the 129th distinct pc replaces the first
    EXPECT_FALSE(o.has(0x1000));
    EXPECT_TRUE(o.has(0x9000));
    EXPECT_TRUE(o.has(0x1004));
    EXPECT_EQ(o.set->keys[0], 0x9000u);
  }
}

// Guest "code" for the map tests: two copies of one routine and a different
// one.
alignas(16) u8 routineA[32] = {1, 2, 3, 4, 5, 6, 7, 8};
alignas(16) u8 routineCopy[32] = {1, 2, 3, 4, 5, 6, 7, 8};
alignas(16) u8 routineOther[32] = {9, 9, 9, 9, 9, 9, 9, 9};

u32 addr(const void* p) { return (u32)(uptr)p; }

TEST_F(PcSetsTest, NonLearningBindNeedsAByteIdenticalCopyOfTheLearnedRoutine) {
  u32 slot, a, len;
  lockLibCallMap();
  bindLibCall("memcpy", addr(routineCopy), 8, 0);  // nothing learned yet
  unlockLibCallMap();
  EXPECT_FALSE(lookupLibCall(addr(routineCopy), &slot, &a, &len));

  lockLibCallMap();
  bindLibCall("memcpy", addr(routineA), 8, 1);       // the guest libc's own
  bindLibCall("memcpy", addr(routineCopy), 8, 0);    // identical copy
  bindLibCall("memcpy", addr(routineOther), 8, 0);   // other bytes
  bindLibCall("memmove", addr(routineOther), 8, 0);  // nothing learned for it
  bindLibCall("notARoutine", addr(routineOther), 8, 1);
  unlockLibCallMap();
  ASSERT_TRUE(lookupLibCall(addr(routineA), &slot, &a, &len));
  EXPECT_EQ(slot, 0u);
  EXPECT_EQ(len, 8u);
  EXPECT_TRUE(lookupLibCall(addr(routineCopy), &slot, &a, &len));
  EXPECT_FALSE(lookupLibCall(addr(routineOther), &slot, &a, &len));

  // Same bytes, other length: not the same routine.
  lockLibCallMap();
  dropLibCallsInRange(addr(routineCopy), addr(routineCopy) + 8);
  bindLibCall("memcpy", addr(routineCopy), 16, 0);
  unlockLibCallMap();
  EXPECT_FALSE(lookupLibCall(addr(routineCopy), &slot, &a, &len));
}

TEST_F(PcSetsTest, ThumbRoutineIsFoundWithoutItsThumbBit) {
  u32 slot = 0, a = 0, len = 0;
  lockLibCallMap();
  bindLibCall("__aeabi_idiv", 0x40001001, 40, 1);
  unlockLibCallMap();
  ASSERT_TRUE(lookupLibCall(0x40001000, &slot, &a, &len));
  EXPECT_EQ(slot, 14u);
  EXPECT_EQ(a, 0x40001001u);
  EXPECT_EQ(len, 40u);
  EXPECT_TRUE(lookupLibCall(0x40001001, &slot, &a, &len));
  EXPECT_FALSE(lookupLibCall(0x40001004, &slot, &a, &len));
}

// Names are found through a hash table: every row binds by its own name, and
// names one character away from a row's (longer, shorter, changed) bind
// nothing.
TEST_F(PcSetsTest, EveryRoutineNameBindsAndNearNamesDoNot) {
  const u32 base = 0x48000000;
  lockLibCallMap();
  for (u32 i = 0; i < kLibCallNameRows; i++) bindLibCall(LibCallNameTable[i].name, base + 64 * i, 32, 1);
  std::vector<std::string> near;
  for (const LibCallNameRow& r : LibCallNameTable) {
    std::string n = r.name;
    near.push_back(n + "x");
    near.push_back(n.substr(0, n.size() - 1));
    near.push_back("x" + n);
    std::string changed = n;
    changed[changed.size() - 1] ^= 1;
    near.push_back(changed);
  }
  for (u32 i = 0; i < near.size(); i++) bindLibCall(near[i].c_str(), base + 0x100000 + 64 * i, 32, 1);
  unlockLibCallMap();
  for (u32 i = 0; i < kLibCallNameRows; i++) {
    u32 slot = 0, a = 0, len = 0;
    ASSERT_TRUE(lookupLibCall(base + 64 * i, &slot, &a, &len)) << LibCallNameTable[i].name;
    EXPECT_EQ(slot, LibCallNameTable[i].slot) << LibCallNameTable[i].name;
  }
  for (u32 i = 0; i < near.size(); i++) {
    bool isRow = false;
    for (const LibCallNameRow& r : LibCallNameTable) isRow |= near[i] == r.name;
    u32 slot, a, len;
    EXPECT_EQ(lookupLibCall(base + 0x100000 + 64 * i, &slot, &a, &len) != 0, isRow) << near[i];
  }
  lockLibCallMap();
  dropLibCallsInRange(base, base + 0x200000);
  unlockLibCallMap();
}

TEST_F(PcSetsTest, DroppingTheBucketHeadKeepsItsChain) {
  // Three addresses of one bucket: the first is the head, two are chained.
  std::vector<u32> same;
  u32 bucket = libCallBucket(0x50000000);
  for (u32 a = 0x50000000; same.size() < 3; a += 16)
    if (libCallBucket(a) == bucket) same.push_back(a);
  lockLibCallMap();
  bindLibCall("sin", same[0], 16, 1);
  bindLibCall("cos", same[1], 16, 1);
  bindLibCall("sqrt", same[2], 16, 1);
  dropLibCallsInRange(same[0], same[0] + 16);
  unlockLibCallMap();
  u32 slot, a, len;
  EXPECT_FALSE(lookupLibCall(same[0], &slot, &a, &len));
  ASSERT_TRUE(lookupLibCall(same[1], &slot, &a, &len));
  EXPECT_EQ(slot, 59u);
  ASSERT_TRUE(lookupLibCall(same[2], &slot, &a, &len));
  EXPECT_EQ(slot, 53u);
  // A later bind reuses the empty head.
  lockLibCallMap();
  bindLibCall("sin", same[0], 16, 1);
  unlockLibCallMap();
  EXPECT_TRUE(lookupLibCall(same[0], &slot, &a, &len));
  EXPECT_EQ(LibCallAddressMap[bucket].address, same[0]);
}

TEST_F(PcSetsTest, PltStubLeadsToItsGotSlot) {
  // add ip, pc, #0, 12 ; add ip, ip, #0x1000 (rot) ; ldr pc, [ip, #0x10]!
  alignas(4) static u32 plt[3] = {0xE28FC600, 0xE28CCA01, 0xE5BCF010};
  u32 a = addr(plt);
  EXPECT_EQ(pltGotSlot(a), a + 8 + 0x00000000u + 0x1000u + 0x10u);
  plt[2] = 0xE59CF010;  // ldr pc, [ip, #0x10] without write-back: not a PLT stub
  EXPECT_EQ(pltGotSlot(a), 0u);
  plt[2] = 0xE5BCF010;
  EXPECT_EQ(pltGotSlot(0xFFFF0FA0), 0u);
  EXPECT_EQ(gotTargetInGuestLibraries(0), 0u);
}

// A lookup that races with removals of chained records reads only live
// records (the map lock orders the two).
TEST_F(PcSetsTest, LookupsRaceWithDropsSafely) {
  static volatile bool stop;
  stop = false;
  u32 bucket = libCallBucket(0x60000000);
  static std::vector<u32> same;
  same.clear();
  for (u32 a = 0x60000000; same.size() < 6; a += 16)
    if (libCallBucket(a) == bucket) same.push_back(a);
  pthread_t reader;
  pthread_create(&reader, nullptr, [](void*) -> void* {
    testAttachThread();
    u32 slot, a, len;
    while (!stop)
      for (u32 x : same) lookupLibCall(x, &slot, &a, &len);
    return nullptr;
  }, nullptr);
  for (int round = 0; round < 3000; round++) {
    lockLibCallMap();
    for (u32 x : same) bindLibCall("sqrtf", x, 16, 1);
    dropLibCallsInRange(same[1], same[5] + 16);
    unlockLibCallMap();
  }
  stop = true;
  pthread_join(reader, nullptr);
  u32 slot, a, len;
  EXPECT_TRUE(lookupLibCall(same[0], &slot, &a, &len));
  EXPECT_FALSE(lookupLibCall(same[3], &slot, &a, &len));
}

}  // namespace
