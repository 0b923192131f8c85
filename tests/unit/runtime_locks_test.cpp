// Lock words, the recursive lock, events and the lock segments.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/locks.h"
#include "tests/unit/test_support.h"

// The word is 0 when free and 1 when held with nobody waiting. futexTryLock returns 1 if it took
// the lock and 0 if it was held already.
TEST(LockWord, UncontendedLeavesZero) {
  LockWord w = 0;
  futexLock(&w);
  EXPECT_EQ(w, 1u);
  futexUnlock(&w);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(futexTryLock(&w), 1);
  EXPECT_EQ(futexTryLock(&w), 0);
  futexUnlock(&w);
}

TEST(LockWord, ContendedCounterStaysExact) {
  static LockWord w;
  static long counter;
  static std::atomic<bool> sawTwo;
  w = 0;
  counter = 0;
  sawTwo = false;
  const int kThreads = 6, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; i++) {
        futexLock(&w);
        // The counter is deliberately read and written back in separate steps, with a yield
        // between them in every 256th round. Two threads inside at once would lose an increment,
        // and the sum would fall short of 6 * 20000 = 120000.
        long c = counter;
        if (w == 2) sawTwo = true;
        if ((i & 255) == 0) sched_yield();
        counter = c + 1;
        futexUnlock(&w);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, (long)kThreads * kRounds);
  EXPECT_EQ(w, 0u);
  EXPECT_TRUE(sawTwo.load()) << "a waiter should have marked the word contended";
}

TEST(LockWord, WaiterTakesWithTwo) {
  static LockWord w;
  w = 0;
  futexLock(&w);
  std::atomic<u32> seenInside{0};
  std::thread waiter([&] {
    futexLock(&w);
    seenInside = w;
    futexUnlock(&w);
  });
  while (w != 2) usleep(1000);  // the waiter marked it contended
  futexUnlock(&w);
  waiter.join();
  // A thread that had to wait takes the word as 2, not 1, which keeps it marked for others that
  // may still be waiting.
  EXPECT_EQ(seenInside.load(), 2u);
  EXPECT_EQ(w, 0u);
}

TEST(RecursiveLock, ReleasedByTheLastUnlockOnly) {
  static RecursiveLock lock;
  recursiveLockInit(&lock);
  recursiveLock(&lock);
  recursiveLock(&lock);
  recursiveLock(&lock);
  std::atomic<int> taken{0};
  std::thread other([&] {
    recursiveLock(&lock);
    taken = 1;
    recursiveUnlock(&lock);
  });
  // Three locks and two unlocks leave a depth of 1, so the other thread must still be kept out.
  // The pause gives it time to get in wrongly.
  recursiveUnlock(&lock);
  recursiveUnlock(&lock);
  usleep(20000);
  EXPECT_EQ(taken.load(), 0);
  recursiveUnlock(&lock);
  other.join();
  EXPECT_EQ(taken.load(), 1);
  EXPECT_EQ(lock.word, 0u);
  EXPECT_EQ(lock.owner, 0u);
  EXPECT_EQ(lock.depth, 0u);
}

TEST(Event, WaitConsumesTheSignal) {
  static LockWord ev;
  // The event starts signalled, so the first wait returns at once and sets it back to 0. The
  // second wait therefore blocks until eventSignal.
  eventInit(&ev, 1);
  EXPECT_EQ(eventWait(&ev), 0);
  EXPECT_EQ(ev, 0u);
  std::atomic<int> woke{0};
  std::thread waiter([&] {
    eventWait(&ev);
    woke = 1;
  });
  usleep(20000);
  EXPECT_EQ(woke.load(), 0);
  eventSignal(&ev);
  waiter.join();
  EXPECT_EQ(woke.load(), 1);
  EXPECT_EQ(ev, 0u);
}

TEST(LockSegments, MarkersBoundTheRuns) {
  extern char __data_lock_seg_0[], __data_lock_seg_1[], __data_lock_seg_2[], __data_lock_seg_3[];
  // The runs hold 12, 131 and 3 lock words of four bytes each; a lock placed in the wrong run
  // changes these distances.
  EXPECT_EQ(__data_lock_seg_1 - __data_lock_seg_0, 12 * 4);
  EXPECT_EQ(__data_lock_seg_2 - __data_lock_seg_1, 131 * 4);
  EXPECT_EQ(__data_lock_seg_3 - __data_lock_seg_2, 3 * 4);
  EXPECT_EQ((void*)__data_lock_seg_1, (void*)&lockSegments.seg1[0]);
}

TEST(LockSegments, LockAllUnlockAllAndReset) {
  rtLockAllLocks();
  for (u32 i = 0; i < 131; i++) ASSERT_EQ(lockSegments.seg1[i], 1u);
  rtUnlockAllLocks();
  for (u32 i = 0; i < 131; i++) ASSERT_EQ(lockSegments.seg1[i], 0u);
  rtLockAllLocks();
  // The reset clears the words while they are held, with no unlock before it.
  rtResetAllLocks();
  for (u32 i = 0; i < 131; i++) ASSERT_EQ(lockSegments.seg1[i], 0u);
}
