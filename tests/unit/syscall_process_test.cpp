// Process calls: the fork emulation (child state and locks), vfork, clone
// without and with CLONE_VM (a guest thread with a copy of the registers),
// exit and exit_group, ptrace's register requests and unsupported ones, and
// execve.
#include <gtest/gtest.h>
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/locks.h"
#include "runtime/mem_syscalls.h"
#include "runtime/proc_syscalls.h"
#include "runtime/runloop.h"
#include "runtime/syscall.h"
#include "runtime/threads.h"
#include "tests/unit/syscall_test_helpers.h"

namespace {

// The calling thread listed in the ThreadList, beside a block of a thread
// that the fork child must forget.
ThreadBlock* listedThread() {
  ThreadBlock* b = syscallTestThread();
  if (threadListSentinel.listNext == nullptr) initThreadList();
  if (!b->listNext) registerThread(b);
  static ThreadBlock* other = nullptr;
  if (!other) {
    other = newThreadBlock(false);
    other->hostTid = 0x7ffffff0;
    // Blocked in a system call: fork's stop of the world counts it as
    // stopped (it is not swept first), so the child has to forget it.
    other->runState = kRunBlockingCall;
    registerThread(other);
  }
  return b;
}

// In a fork child: 0 when every runtime lock can be taken at once and the
// thread list holds only this thread's block.
int childState() {
  int bad = 0;
  for (u32 i = 0; i < VM_ARRAY_SIZE(lockSegments.seg0); i++)
    if (!futexTryLock(systemLock(i))) bad |= 1;
  for (u32 i = 0; i < VM_ARRAY_SIZE(lockSegments.seg1); i++)
    if (!futexTryLock(translatorLock(i))) bad |= 2;
  if (loaderLock()->word != 0 || loaderLock()->depth != 0) bad |= 4;
  for (u32 i = 0; i < VM_ARRAY_SIZE(lockSegments.seg0); i++) futexUnlock(systemLock(i));
  ThreadBlock* self = currentThreadBlock();
  if (self->hostTid != sysGettid()) bad |= 8;
  int listed = 0;
  for (ThreadBlock* b = threadListSentinel.listNext; b != &threadListSentinel; b = b->listNext) {
    listed++;
    if (b != self) bad |= 16;
  }
  if (listed != 1) bad |= 32;
  return bad;
}

int waitExit(u32 pid) {
  int status = 0;
  if (waitpid((pid_t)pid, &status, 0) != (pid_t)pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

TEST(ForkEmulation, ForkAndVfork) {
  ThreadBlock* b = listedThread();
  for (u32 call : {2u, 190u}) {
    b->runState = kRunInterpreting;
    u32 r = guestCall(call);
    if (r == 0) _exit(childState() | (b->runState == kRunInterpreting ? 0 : 64));
    ASSERT_FALSE(isSyscallError(r)) << call;
    EXPECT_EQ(b->runState, (u32)kRunInterpreting);
    EXPECT_EQ(waitExit(r), 0) << call;
    // The parent released everything it took.
    for (u32 i = 0; i < VM_ARRAY_SIZE(lockSegments.seg0); i++) EXPECT_EQ(*systemLock(i), 0u);
    EXPECT_EQ(*translatorLock(0), 0u);
  }
}

TEST(ForkEmulation, LibraryFormTakesTheLoaderLockToo) {
  listedThread();
  u32 r = emulateFork(kSigchld, 0, 0, 0, 0);
  if (r == 0) _exit(childState());
  EXPECT_EQ(waitExit(r), 0);
  EXPECT_EQ(loaderLock()->word, 0u);
}

TEST(ForkEmulation, CloneWithoutVmAndANewStack) {
  ThreadBlock* b = listedThread();
  b->cpu.r[13] = 0x5000;
  b->cpu.tls = 0x7777;
  u32 r = guestCall(120, kSigchld | kCloneSettls, 0x123450, 0, 0xabc0, 0);
  if (r == 0) _exit((b->cpu.r[13] == 0x123450 ? 0 : 1) | (b->cpu.tls == 0xabc0 ? 0 : 2) | childState());
  EXPECT_EQ(waitExit(r), 0);
  EXPECT_EQ(b->cpu.r[13], 0x5000u) << "the parent's sp is unchanged";
  EXPECT_EQ(b->cpu.tls, 0x7777u);
  EXPECT_EQ(guestCall(120, kSigchld | kCloneSettls, 0, 0, 0, 0), (u32)-22) << "CLONE_SETTLS with TLS 0";
  EXPECT_EQ(guestCall(120, kCloneVm | kCloneSettls, 0, 0, 0, 0), (u32)-22);
}

// What the new guest thread found when it first ran.
struct ChildView {
  volatile u32 ran, r0, r13, tls, r8, blockedLow, hostStackBase, overlap;
};
ChildView childView;

// Stands for the interpreter loop on the new thread: notes the state and
// leaves with the exit system call, which ends only this thread.
void childLoop() {
  GuestCpuState* cpu = currentGuestState();
  ThreadRecord* rec = currentThreadRecord();
  childView.r0 = cpu->r[0];
  childView.r13 = cpu->r[13];
  childView.tls = cpu->tls;
  childView.r8 = cpu->r[8];
  childView.blockedLow = (u32)rec->blockedMask;
  childView.hostStackBase = rec->hostStackBase;
  childView.overlap = (u32)checkRuntimeOverlap(rec->hostStackBase, 4096);
  childView.ran = 1;
  cpu->r[0] = 0;
  cpu->exitValue = 1;
  dispatchGuestSyscall();
}

void waitForClear(volatile u32* word) {
  while (*word != 0) syscall(SYS_futex, word, FUTEX_WAIT, *word, nullptr, nullptr, 0);
}

TEST(GuestThreads, CloneWithVmStartsAGuestThread) {
  ThreadBlock* b = listedThread();
  void (*savedEntry)() = runLoopEntry;
  runLoopEntry = childLoop;
  const u32 flags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM |
                    CLONE_SETTLS | CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  sigprocmask(SIG_BLOCK, &blocked, &old);
  for (u32 newSp : {0x45670u, 0u}) {
    memset((void*)&childView, 0, sizeof childView);
    volatile u32 parentTid = 0, childTid = 0xffffffff;
    b->cpu.r[13] = 0x99990;
    b->cpu.tls = 0x1111;
    b->cpu.r[8] = 0x55;
    u32 tid = guestCall(120, flags, newSp, addr(&parentTid), 0xbeef0, addr(&childTid));
    ASSERT_FALSE(isSyscallError(tid));
    EXPECT_EQ(b->cpu.r[0], tid);
    EXPECT_EQ(parentTid, tid);
    waitForClear(&childTid);
    EXPECT_EQ(childView.ran, 1u);
    EXPECT_EQ(childView.r0, 0u) << "the child's clone result";
    EXPECT_EQ(childView.r13, newSp ? newSp : 0x99990u);
    EXPECT_EQ(childView.tls, 0xbeef0u);
    EXPECT_EQ(childView.r8, 0x55u) << "the other registers are copied";
    EXPECT_EQ(childView.blockedLow & (1u << (SIGUSR2 - 1)), 1u << (SIGUSR2 - 1)) << "the creator's mask";
    EXPECT_NE(childView.hostStackBase, 0u);
    EXPECT_EQ(childView.overlap, (u32)-22) << "the host stack is the runtime's";
    EXPECT_EQ(b->cpu.tls, 0x1111u);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  runLoopEntry = savedEntry;
}

TEST(ExitCalls, ExitGroupAndExit) {
  syscallTestThread();
  EXPECT_EXIT(guestCall(248, 42), ::testing::ExitedWithCode(42), "");
  EXPECT_EXIT(guestCall(1, 7), ::testing::ExitedWithCode(7), "");
}

TEST(ExitCalls, ExecveGoesToTheHost) {
  syscallTestThread();
  const char* argv[] = {"x", nullptr};
  EXPECT_EQ(guestCall(11, addr("/nonexistent/velmora"), addr(argv), 0), (u32)-ENOENT);
}

TEST(Ptrace, UnsupportedRequestsAreLoggedAndRefused) {
  syscallTestThread();
  LogCapture log;
  for (u32 request : {3u /* PEEKUSR */, 9u /* SINGLESTEP */, 14u /* GETFPREGS */, 24u, 0xffffffffu})
    EXPECT_EQ(guestCall(26, request, getpid(), 0, 0), (u32)-38) << request;
  ASSERT_EQ(LogCapture::lines().size(), 5u);
  EXPECT_EQ(LogCapture::lines()[0], "Unsupported feature (ID:0x1140001a).\n");
  u32 word;
  EXPECT_EQ(guestCall(26, 2 /* PEEKDATA */, getpid(), addr(&word), 0), (u32)-ESRCH) << "passed to the host";
  EXPECT_EQ(LogCapture::lines().size(), 5u);
}

// GETREGS and SETREGS of a stopped tracee that runs this runtime: a forked
// copy of this program, found through its ThreadList by its thread id.
TEST(Ptrace, RegisterRequestsOfATraceeRunningTheRuntime) {
  ThreadBlock* b = listedThread();
  GuestCpuState* cpu = &b->cpu;
  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    b->hostTid = sysGettid();
    for (u32 i = 0; i < 16; i++) cpu->r[i] = 0x100 + i;
    cpu->n = 1;
    cpu->c = 1;
    cpu->ge[2] = 0xFF;
    syscall(SYS_ptrace, 0 /* TRACEME */, 0, 0, 0);
    raise(SIGSTOP);
    // The tracer has written r0-r15.
    bool ok = true;
    for (u32 i = 0; i < 16; i++) ok &= cpu->r[i] == 0x200 + i;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  u32 regs[18] = {};
  EXPECT_EQ(guestCall(26, 12, (u32)child, 0, addr(regs)), 0u);
  for (u32 i = 0; i < 16; i++) EXPECT_EQ(regs[i], 0x100 + i) << i;
  EXPECT_EQ(regs[16], 0xA0040010u) << "N, C, GE2 and the user mode";
  EXPECT_EQ(regs[17], regs[0]);
  for (u32 i = 0; i < 16; i++) regs[i] = 0x200 + i;
  EXPECT_EQ(guestCall(26, 13, (u32)child, 0, addr(regs)), 0u);
  EXPECT_EQ(guestCall(26, 12, (u32)getppid(), 0, addr(regs)), (u32)-EBUSY) << "not traced by us";
  EXPECT_EQ(guestCall(26, 7 /* CONT */, (u32)child, 0, 0), 0u);
  EXPECT_EQ(waitExit(child), 0);
}

}  // namespace
