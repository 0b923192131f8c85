// The guarded copies: -14 for null and unmapped pointers with the process
// going on, on any thread; a fault outside a guarded copy is not swallowed.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include "runtime/guarded_copy.h"
#include "tests/unit/syscall_test_helpers.h"

namespace {

// A readable page followed by an unmapped one.
struct PageEdge {
  PageEdge() {
    base = (char*)mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(base + 4096, 4096);
  }
  ~PageEdge() { munmap(base, 4096); }
  char* end() { return base + 4096; }
  char* base;
};

TEST(GuardedCopy, CopiesWordsAndTail) {
  syscallTestThread();
  char src[11] = "abcdefghij", dst[11] = {};
  EXPECT_EQ(guardedCopy(dst, src, 11), 0);
  EXPECT_STREQ(dst, "abcdefghij");
  char pad[8];
  memset(pad, 'x', sizeof pad);
  EXPECT_EQ(guardedStrncpy(pad, "ab", 6), 0);
  EXPECT_EQ(std::string(pad, 8), std::string("ab\0\0\0\0xx", 8)) << "strncpy pads to the limit";
}

TEST(GuardedCopy, BadPointersGiveEfault) {
  ThreadRecord* rec = &syscallTestThread()->rec;
  PageEdge edge;
  char buf[64];
  EXPECT_EQ(guardedCopy(nullptr, buf, 4), -14);
  EXPECT_EQ(guardedCopy(buf, nullptr, 4), -14);
  EXPECT_EQ(guardedCopy(buf, (void*)16, 4), -14);
  EXPECT_EQ(guardedCopy(buf, edge.end() - 2, 8), -14) << "a copy that runs off the page";
  EXPECT_EQ(guardedCopy(edge.end(), buf, 1), -14) << "an unmapped destination";
  EXPECT_EQ(guardedStrncpy(buf, nullptr, 8), -14);
  EXPECT_EQ(guardedStrncpy(nullptr, "a", 8), -14);
  memcpy(edge.end() - 3, "abc", 3);  // no terminator before the hole
  EXPECT_EQ(guardedStrncpy(buf, edge.end() - 3, 16), -14);
  EXPECT_EQ(guardedStringIn(buf, edge.end() - 3, 16), -14);
  EXPECT_EQ(rec->inGuardedCopy, 0u);
  // The process goes on, and the next copy works.
  EXPECT_EQ(guardedStrncpy(buf, "ok", 3), 0);
  EXPECT_STREQ(buf, "ok");
}

TEST(GuardedCopy, FaultsKeepTheSignalMask) {
  syscallTestThread();
  sigset_t before, after;
  sigemptyset(&before);
  sigaddset(&before, SIGUSR2);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  char buf[4];
  EXPECT_EQ(guardedCopy(buf, (void*)32, 4), -14);
  sigprocmask(SIG_SETMASK, nullptr, &after);
  EXPECT_TRUE(sigismember(&after, SIGUSR2));
  EXPECT_FALSE(sigismember(&after, SIGSEGV));
  EXPECT_FALSE(sigismember(&after, SIGINT)) << "the handler's all-blocked mask is not kept";
  sigemptyset(&before);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void* copyOnOwnThread(void*) {
  syscallTestThread();
  char buf[4];
  intptr_t r = guardedCopy(buf, (void*)64, 4);
  return (void*)r;
}

TEST(GuardedCopy, EachThreadUsesItsOwnFrame) {
  syscallTestThread();
  pthread_t t;
  void* result;
  pthread_create(&t, nullptr, copyOnOwnThread, nullptr);
  pthread_join(t, &result);
  EXPECT_EQ((intptr_t)result, -14);
}

TEST(GuardedCopyDeathTest, FaultOutsideACopyIsNotSwallowed) {
  syscallTestThread();
  EXPECT_EXIT(
      {
        syscallTestThread();
        *(volatile int*)16 = 1;
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
