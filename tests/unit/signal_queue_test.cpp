// The pending-signal queue: one record per standard signal number and one
// per send of a real-time signal (within the records that the standard
// signals leave), delivery in
// sequence order past blocked signals, a signal queued again keeping its
// place, every record in use and reused, discarding, the pending set, and
// the pending flag that five nested deliveries turn off.
#include <gtest/gtest.h>
#include <signal.h>

#include <vector>

#include "runtime/signal_queue.h"
#include "runtime/signals.h"
#include "tests/unit/test_support.h"

namespace {

HostSiginfo infoFor(u32 sig, u32 value = 0) {
  HostSiginfo i = {};
  i.signo = (s32)sig;
  i.code = -1;
  i.sender.value = value;
  return i;
}

class Queue : public ::testing::Test {
 protected:
  void SetUp() override {
    testRuntimeInit();
    q = newPendingSignalQueue();
    ASSERT_NE(q, nullptr);
  }
  void TearDown() override { freePendingSignalQueue(q); }
  void put(u32 sig, u32 seq, u32 value = 0, const u64* mask = nullptr) {
    HostSiginfo i = infoFor(sig, value);
    enqueuePendingSignal(q, &i, seq, mask);
  }
  // Every signal, in delivery order, past blocked.
  std::vector<u32> drain(u64 blocked = 0) {
    std::vector<u32> got;
    HostSiginfo i;
    while (u32 s = dequeuePendingSignal(q, blocked, &i, nullptr, nullptr, nullptr)) got.push_back(s);
    return got;
  }
  PendingSignalQueue* q;
};

TEST_F(Queue, StartsEmptyWithTheFreeListInOrder) {
  EXPECT_EQ(q->head, -1);
  EXPECT_EQ(q->tail, -1);
  EXPECT_EQ(q->count, 0u);
  EXPECT_EQ(q->pendingSet, 0u);
  s32 i = q->freeHead;
  for (s32 want = 0; want < 64; want++) {
    ASSERT_EQ(i, want);
    i = q->records[i].next;
  }
  EXPECT_EQ(i, -1);
}

TEST_F(Queue, OneRecordPerStandardSignal) {
  put(SIGUSR1, 1, 0xaa);
  put(SIGUSR1, 2, 0xbb);
  EXPECT_EQ(q->count, 1u);
  EXPECT_EQ(q->counts[SIGUSR1], 1);
  EXPECT_EQ(q->pendingSet, sigBit(SIGUSR1));
  HostSiginfo i;
  EXPECT_EQ(dequeuePendingSignal(q, 0, &i, nullptr, nullptr, nullptr), (u32)SIGUSR1);
  EXPECT_EQ(i.sender.value, 0xaau) << "the first instance is kept";
  EXPECT_EQ(dequeuePendingSignal(q, 0, &i, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(q->pendingSet, 0u);
  EXPECT_EQ(q->counts[SIGUSR1], 0);
}

TEST_F(Queue, RealtimeSignalsQueueOncePerSend) {
  for (u32 i = 0; i < 3; i++) put(SIGRTMIN + 1, 10 + i, 100 + i);
  put(SIGUSR1, 20);
  put(SIGUSR1, 21);
  EXPECT_EQ(q->count, 4u);
  EXPECT_EQ(q->counts[SIGRTMIN + 1], 3);
  std::vector<u32> values;
  HostSiginfo i;
  while (u32 s = dequeuePendingSignal(q, sigBit(SIGUSR1), &i, nullptr, nullptr, nullptr)) {
    EXPECT_EQ(s, (u32)SIGRTMIN + 1);
    values.push_back(i.sender.value);
  }
  EXPECT_EQ(values, (std::vector<u32>{100, 101, 102})) << "in the order sent";
  EXPECT_FALSE(sigsetTest(q->pendingSet, SIGRTMIN + 1));
  EXPECT_EQ(drain(), (std::vector<u32>{SIGUSR1}));
  // Real-time records stop where the standard signals' records begin: every
  // standard signal still finds one.
  HostSiginfo rt = infoFor(40);
  u32 accepted = 0;
  for (u32 n = 0; n < 64; n++) accepted += enqueuePendingSignal(q, &rt, n, nullptr) ? 1 : 0;
  EXPECT_EQ(accepted, 33u);
  for (u32 sig = 1; sig < 32; sig++) put(sig, 100 + sig);
  EXPECT_EQ(q->count, 64u);
  discardPendingSignal(q, 40);
  EXPECT_EQ(q->count, 31u) << "discarding drops every instance";
}

TEST_F(Queue, SequenceOrderPastBlockedSignals) {
  put(SIGUSR2, 5);
  put(SIGUSR1, 3);
  put(SIGTERM, 4);
  put(40, 9);
  EXPECT_EQ(drain(sigBit(SIGTERM)), (std::vector<u32>{SIGUSR1, SIGUSR2, 40}));
  EXPECT_TRUE(hasDeliverablePending(q, 0));
  EXPECT_FALSE(hasDeliverablePending(q, sigBit(SIGTERM))) << "only a blocked one is left";
  EXPECT_EQ(drain(), (std::vector<u32>{SIGTERM}));
  EXPECT_EQ(q->head, -1);
  EXPECT_EQ(q->tail, -1);
  EXPECT_EQ(q->count, 0u);
}

TEST_F(Queue, QueuedAgainKeepsItsPlaceAndMask) {
  // What sigsuspend does: takes the signal, queues it again with the mask
  // from before the call, in front of later signals.
  put(SIGUSR1, 10);
  put(SIGUSR2, 20);
  HostSiginfo i;
  u32 seq = 0, valid = 7;
  u64 mask = 1;
  ASSERT_EQ(dequeuePendingSignal(q, 0, &i, &valid, &mask, &seq), (u32)SIGUSR1);
  EXPECT_EQ(valid, 0u);
  put(SIGHUP, 15);
  u64 before = sigBit(SIGINT) | sigBit(50);
  enqueuePendingSignal(q, &i, seq, &before);
  ASSERT_EQ(dequeuePendingSignal(q, 0, &i, &valid, &mask, &seq), (u32)SIGUSR1);
  EXPECT_EQ(seq, 10u);
  EXPECT_EQ(valid, 1u);
  EXPECT_EQ(mask, before);
  EXPECT_EQ(drain(), (std::vector<u32>{SIGHUP, SIGUSR2}));
}

TEST_F(Queue, EverySignalNumberAtOnceAndRecordsReused) {
  for (u32 sig = 64; sig >= 1; sig--) put(sig, 100 - sig);
  EXPECT_EQ(q->count, 64u);
  EXPECT_EQ(q->freeHead, -1);
  EXPECT_EQ(q->pendingSet, ~0ull);
  u32 words[3] = {1, 1, 1};
  copyPendingSet(q, 3, words);
  EXPECT_EQ(words[0], ~0u);
  EXPECT_EQ(words[1], ~0u);
  EXPECT_EQ(words[2], 0u) << "words past the set are zeroed";
  std::vector<u32> order = drain();
  ASSERT_EQ(order.size(), 64u);
  EXPECT_EQ(order.front(), 64u);
  EXPECT_EQ(order.back(), 1u);
  // Freed records come back at the head of the free list.
  for (u32 sig = 1; sig <= 64; sig++) put(sig, sig);
  EXPECT_EQ(q->count, 64u);
  EXPECT_EQ(drain().size(), 64u);
}

TEST_F(Queue, DiscardTakeAndPendingWords) {
  put(SIGUSR1, 1);
  put(SIGALRM, 2);
  put(33, 3);
  discardPendingSignal(q, SIGALRM);
  discardPendingSignal(q, SIGTERM);  // not queued: nothing happens
  EXPECT_EQ(q->count, 2u);
  u32 low = 9;
  copyPendingSet(q, 1, &low);
  EXPECT_EQ(low, 1u << (SIGUSR1 - 1)) << "one word: signals 1 to 32";
  HostSiginfo i;
  EXPECT_EQ(takePendingSignalIn(q, sigBit(33) | sigBit(SIGALRM), &i), 33u);
  EXPECT_EQ(takePendingSignalIn(q, sigBit(SIGALRM), &i), 0u);
  EXPECT_EQ(drain(), (std::vector<u32>{SIGUSR1}));
}

TEST(PendingFlag, FollowsTheMaskAndTheNestingDepth) {
  ThreadBlock* b = testAttachThread();
  ThreadRecord* rec = &b->rec;
  PendingSignalQueue* q = threadSignalQueue();
  while (dequeuePendingSignal(q, 0, nullptr, nullptr, nullptr, nullptr)) {
  }
  rec->blockedMask = sigBit(SIGUSR1);
  rec->signalDepth = 0;
  HostSiginfo i = infoFor(SIGUSR1);
  queueSignalOnSelf(&i, nullptr);
  EXPECT_EQ(rec->signalPending, 0u) << "blocked";
  rec->blockedMask = 0;
  refreshPendingFlag();
  EXPECT_EQ(rec->signalPending, 1u);
  rec->signalDepth = 5;
  refreshPendingFlag();
  EXPECT_EQ(rec->signalPending, 0u) << "five deliveries nest: signals wait";
  rec->signalDepth = 4;
  refreshPendingFlag();
  EXPECT_EQ(rec->signalPending, 1u);
  rec->signalDepth = 0;
  EXPECT_EQ(dequeuePendingSignal(q, 0, nullptr, nullptr, nullptr, nullptr), (u32)SIGUSR1);
  refreshPendingFlag();
  EXPECT_EQ(rec->signalPending, 0u);
}

}  // namespace
