// The exclusive-access monitor through the helpers of translated code.
#include <gtest/gtest.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>

#include "runtime/exclusive_monitor.h"
#include "tests/unit/test_support.h"

namespace {

// Two distinct addresses of one bucket.
void sameBucketPair(u32* words, u32 count, u32** a, u32** b) {
  for (u32 i = 0; i < count; i++)
    for (u32 j = i + 1; j < count; j++)
      if (monitorBucketIndex((u32)(uptr)&words[i]) == monitorBucketIndex((u32)(uptr)&words[j])) {
        *a = &words[i];
        *b = &words[j];
        return;
      }
  FAIL() << "no pair";
}

alignas(8) u32 pool[4096];

u32 addr(const void* p) { return (u32)(uptr)p; }

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testAttachThread();
    initExclusiveMonitor();
  }
};

TEST_F(MonitorTest, StoreSucceedsOnceAfterItsLoad) {
  u32* x = &pool[0];
  *x = 5;
  EXPECT_EQ(guestLoadExclusive(addr(x)), 5u);
  EXPECT_EQ(guestStoreExclusive(addr(x), 6), 0u);
  EXPECT_EQ(*x, 6u);
  EXPECT_EQ(guestStoreExclusive(addr(x), 7), 1u);
  EXPECT_EQ(*x, 6u);
}

TEST_F(MonitorTest, SameBucketOtherAddressFailsAndInvalidates) {
  u32 *a, *b;
  sameBucketPair(pool, 4096, &a, &b);
  *a = 1;
  *b = 2;
  guestLoadExclusive(addr(a));
  guestLoadExclusive(addr(b));
  EXPECT_EQ(guestStoreExclusive(addr(a), 9), 1u);
  EXPECT_EQ(*a, 1u);
  EXPECT_EQ(ExclusiveMonitor[monitorBucketIndex(addr(a))].valid, 0u);
  EXPECT_EQ(guestStoreExclusive(addr(b), 9), 1u);  // its reservation went with it
}

TEST_F(MonitorTest, ChangedMemoryMakesTheStoreFail) {
  u32* x = &pool[8];
  *x = 1;
  guestLoadExclusive(addr(x));
  *x = 2;
  EXPECT_EQ(guestStoreExclusive(addr(x), 3), 1u);
  EXPECT_EQ(*x, 2u);
}

TEST_F(MonitorTest, NarrowLoadsKeepTheOtherBytesOfTheKeptValue) {
  ThreadRuntimeArea* area = currentRuntimeArea();
  area->exclusiveValue = 0x1122334455667788ull;
  u8* bytes = (u8*)&pool[16];
  bytes[0] = 0xAB;
  EXPECT_EQ(guestLoadExclusiveByte(addr(bytes)), 0xABu);
  EXPECT_EQ(area->exclusiveValue, 0x11223344556677ABull);
  *(u16*)bytes = 0xCDEF;
  EXPECT_EQ(guestLoadExclusiveHalf(addr(bytes)), 0xCDEFu);
  EXPECT_EQ(area->exclusiveValue, 0x112233445566CDEFull);
  pool[18] = 0x01020304;
  pool[19] = 0x05060708;
  EXPECT_EQ(guestLoadExclusiveDouble(addr(&pool[18])), 0x0506070801020304ull);
  EXPECT_EQ(guestStoreExclusiveDouble(addr(&pool[18]), 1, 2), 0u);
  EXPECT_EQ(pool[18], 1u);
  EXPECT_EQ(pool[19], 2u);
  EXPECT_EQ(guestStoreExclusiveByte(addr(bytes), 0x77), 1u);  // no reservation
}

TEST_F(MonitorTest, AnotherThreadsLoadTakesTheReservation) {
  static u32* a;
  static u32* b;
  sameBucketPair(pool, 4096, &a, &b);
  guestLoadExclusive(addr(a));
  pthread_t t;
  pthread_create(&t, nullptr, [](void*) -> void* {
    testAttachThread();
    guestLoadExclusive(addr(b));
    return nullptr;
  }, nullptr);
  pthread_join(t, nullptr);
  EXPECT_EQ(guestStoreExclusive(addr(a), 1), 1u);
}

TEST_F(MonitorTest, WordStoreGivesUpOnABusyBucketByteStoreWaits) {
  u32* x = &pool[40];
  *x = 0;
  static std::atomic<int> phase;
  phase = 0;
  u32 index = monitorBucketIndex(addr(x));
  static LockWord* lock;
  lock = monitorBucketLock(index);
  guestLoadExclusive(addr(x));
  rtLock(lock);  // another party holds the bucket
  EXPECT_EQ(guestStoreExclusive(addr(x), 1), 1u);
  EXPECT_EQ(*x, 0u);
  rtUnlock(lock);

  guestLoadExclusiveByte(addr(x));
  rtLock(lock);
  pthread_t t;
  pthread_create(&t, nullptr, [](void*) -> void* {
    while (phase.load() == 0) {}
    usleep(20000);
    phase = 2;
    rtUnlock(lock);
    return nullptr;
  }, nullptr);
  phase = 1;
  EXPECT_EQ(guestStoreExclusiveByte(addr(x), 0x55), 0u);
  EXPECT_EQ(phase.load(), 2);  // it waited for the release
  EXPECT_EQ(*(u8*)x, 0x55);
  pthread_join(t, nullptr);
}

TEST_F(MonitorTest, ClearingTheReservationMakesTheStoreFail) {
  u32* x = &pool[60];
  guestLoadExclusive(addr(x));
  clearExclusiveReservation(osCurrentTid());
  EXPECT_EQ(guestStoreExclusive(addr(x), 1), 1u);
}

sigjmp_buf faultJump;
void onFault(int) { siglongjmp(faultJump, 1); }

TEST_F(MonitorTest, AFaultingAccessLeavesNoBucketLocked) {
  void* ro = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  void* none = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  struct sigaction sa = {}, old;
  sa.sa_handler = onFault;
  sigaction(SIGSEGV, &sa, &old);
  u32 a = addr(ro);
  guestLoadExclusive(a);  // readable
  if (sigsetjmp(faultJump, 1) == 0) {
    guestStoreExclusive(a, 1);
    ADD_FAILURE() << "store to a read-only page did not fault";
  }
  EXPECT_EQ(*monitorBucketLock(monitorBucketIndex(a)), 0u);
  if (sigsetjmp(faultJump, 1) == 0) {
    guestLoadExclusiveDouble(addr(none));
    ADD_FAILURE() << "load from an unmapped page did not fault";
  }
  EXPECT_EQ(*monitorBucketLock(monitorBucketIndex(addr(none))), 0u);
  sigaction(SIGSEGV, &old, nullptr);
  munmap(ro, 4096);
  munmap(none, 4096);
}

TEST_F(MonitorTest, TwoThreadsIncrementingOneCounterLoseNothing) {
  static u32 counter;
  counter = 0;
  auto body = [](void*) -> void* {
    testAttachThread();
    for (int i = 0; i < 200000; i++) {
      for (;;) {
        u32 v = guestLoadExclusive(addr(&counter));
        if (guestStoreExclusive(addr(&counter), v + 1) == 0) break;
      }
    }
    return nullptr;
  };
  pthread_t t1, t2;
  pthread_create(&t1, nullptr, body, nullptr);
  pthread_create(&t2, nullptr, body, nullptr);
  pthread_join(t1, nullptr);
  pthread_join(t2, nullptr);
  EXPECT_EQ(counter, 400000u);
}

}  // namespace
