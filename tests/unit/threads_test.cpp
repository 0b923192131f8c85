// Threads: attach, the thread list, the dead-thread sweep, runtime threads
// and guest threads started from a ThreadStartBlock, the blocking-call
// classification.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "runtime/heap.h"
#include "runtime/locks.h"
#include "runtime/runloop.h"
#include "runtime/syscall.h"
#include "runtime/threads.h"
#include "tests/unit/test_support.h"

namespace {

// Drives thread attach, the thread list, the dead-thread sweep and thread creation directly, then
// reads the outcome back from the ThreadBlock, the list, the page-region bitmaps and /proc. Checks
// that need a main thread run in a forked child, and those that need an unattached thread run on a
// new one; they hand back a number for the test to judge. Threads started by the runtime fill the
// global report and set done last, so one such thread may run at a time. The list is made once per
// process, and tests that link blocks into it take them out again.
void setUpRuntime() {
  testRuntimeInit();
  static bool listMade = false;
  if (!listMade) {
    initThreadList();
    listMade = true;
  }
}

// The list is a ring through the sentinel, so the walk ends on coming back to it and an empty list
// gives false at once. It compares pointers without reading b, which lets a test ask about a block
// that has been freed. No lock is taken here.
bool isListed(ThreadBlock* b) {
  for (ThreadBlock* p = threadListSentinel.listNext; p != &threadListSentinel; p = p->listNext)
    if (p == b) return true;
  return false;
}

// mincore fails for a range that is not mapped, so its return value is the answer and the
// residency byte is ignored. The address must be page-aligned, as the call fails for others too.
bool isMapped(u32 address) {
  unsigned char v;
  return mincore((void*)(uptr)address, 4096, &v) == 0;
}

// The permissions ("rw-p", "---p", ...) of the mapping holding an address,
// or "" when none does.
std::string protectionOf(u32 address) {
  FILE* f = fopen("/proc/self/maps", "r");
  char line[512];
  std::string result;
  while (f && fgets(line, sizeof line, f)) {
    unsigned long lo, hi;
    char perms[8];
    // The upper bound is exclusive: an address equal to hi belongs to the next mapping, if there
    // is one.
    if (sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) == 3 && address >= lo && address < hi) {
      result = perms;
      break;
    }
  }
  if (f) fclose(f);
  return result;
}

bool pageInUse(u32 address) {
  for (PageRegion& r : pageRegions) {
    // A region with base 0 is an empty slot. The lower bound is tested before the subtraction,
    // which would otherwise wrap around for an address below the region.
    if (!r.base || address < r.base || address - r.base >= kPageRegionSize) continue;
    u32 i = (address - r.base) / 4096;
    // One bit stands for a 4 KB page, 32 to a word. Offset 0x23000 is page 35, which is bit 3 of
    // word 1.
    return (r.bitmap[i >> 5] >> (i & 31)) & 1;
  }
  return false;
}

// Runs fn in a forked child, where the calling thread is the process's main
// thread; fn returns 0 or the number of the check that failed.
int inChild(int (*fn)()) {
  pid_t pid = fork();
  // _exit skips the exit handlers and the stdio buffers that the child inherited from the test
  // program, so nothing is run or printed twice.
  if (pid == 0) _exit(fn());
  int status = 0;
  waitpid(pid, &status, 0);
  // Signal numbers are moved up by 100 to keep them apart from the small check numbers: a child
  // ended by signal 11 gives 111.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// The attach checks shared by every kind of thread: returns 0 or the
// failing check's number.
int checkAttach(u32 (*attach)(), u32 wantStack, bool tlsIsSp) {
  sigset_t before, after;
  sigemptyset(&before);
  // Blocks SIGUSR1 alone before attaching. Finding it still blocked and SIGUSR2 still open
  // afterwards shows that attach left the caller's mask as it was.
  sigaddset(&before, SIGUSR1);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (hasThreadBlock(nullptr)) return 1;
  // Attach returns the state the thread was in before. A thread without a block counts as running
  // host code, while the second attach below must report the safe-point state set just before it.
  if (attach() != kRunHostCode) return 2;
  ThreadBlock* b = currentThreadBlock();
  if (b->runState != kRunInRuntime || b->hostTid != sysGettid()) return 3;
  if (b->rec.guestStackSize != wantStack) return 4;
  // The guest stack pointer starts 0x1100 bytes below the top. For a 1 MB stack that is the base
  // plus 0xFEF00.
  if (b->cpu.r[13] != b->rec.guestStackBase + wantStack - 0x1100) return 5;
  // The two attach functions differ here: one gives the guest its own stack pointer as the TLS
  // value, the other the host's thread pointer.
  if (tlsIsSp ? b->cpu.tls != b->cpu.r[13] : b->cpu.tls != hostThreadPointer()) return 6;
  if (b->cpu.alignStrict != 1 || b->cpu.mxcsrImage != 0x1F80 || b->cpu.pcSplit != 0) return 7;
  if (!isListed(b)) return 8;
  if (protectionOf(b->rec.guestStackBase) != "---p") return 9;  // the guard page
  if (protectionOf(b->rec.guestStackBase + 4096) != "rw-p") return 10;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  if (!sigismember(&after, SIGUSR1) || sigismember(&after, SIGUSR2)) return 11;
  b->runState = kRunSafePoint;
  // A second attach must find the same block instead of making a new one, and put the thread back
  // into the runtime state.
  if (attach() != kRunSafePoint || currentThreadBlock() != b || b->runState != kRunInRuntime) return 12;
  return 0;
}

struct AttachCase {
  u32 (*attach)();
  u32 wantStack;
  bool tlsIsSp;
  // Set to -1 by the test, so a thread that did not get as far as its checks cannot look like a
  // success.
  int result;
};

void* attachOnThread(void* p) {
  AttachCase* c = (AttachCase*)p;
  c->result = checkAttach(c->attach, c->wantStack, c->tlsIsSp);
  return nullptr;
}

}  // namespace

TEST(ThreadsTest, MainThreadAttachGetsTheMainStack) {
  setUpRuntime();
  // In a forked child the calling thread is the main thread, which gets 4 MB from one attach
  // function and 8 MB from the other. The set-up ran before the fork, so the child inherits its
  // mappings.
  EXPECT_EQ(inChild([] { return checkAttach(attachHostThread, 0x400000, false); }), 0);
  EXPECT_EQ(inChild([] { return checkAttach(attachHostThreadStandalone, 0x800000, true); }), 0);
}

TEST(ThreadsTest, OtherThreadsGetOneMegabyte) {
  setUpRuntime();
  AttachCase cases[] = {{attachHostThread, 0x100000, false, -1},
                        {attachHostThreadStandalone, 0x100000, true, -1}};
  for (AttachCase& c : cases) {
    pthread_t t;
    pthread_create(&t, nullptr, attachOnThread, &c);
    pthread_join(t, nullptr);
    EXPECT_EQ(c.result, 0);
  }
}

namespace {
// Plain memory is enough here, because the test reads it after joining the thread that wrote it.
u32 selectorOnThread;
void* installOnThread(void*) {
  testAttachThread();
  selectorOnThread = currentFsSelector();
  return nullptr;
}
}  // namespace

TEST(ThreadsTest, InstallationsShareOneDescriptorEntry) {
  setUpRuntime();
  pthread_t t;
  pthread_create(&t, nullptr, installOnThread, nullptr);
  pthread_join(t, nullptr);
  // Kept aside because the second thread writes its selector to the same variable. Equal selectors
  // mean that both threads used the same descriptor entry number.
  u32 first = selectorOnThread;
  pthread_create(&t, nullptr, installOnThread, nullptr);
  pthread_join(t, nullptr);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(selectorOnThread, first);
}

namespace {
int retakenResult = -1;
void* retakeEntryOnThread(void*) {
  ThreadBlock* b = testAttachThread();
  // The low three bits of a selector hold the privilege level and the table choice; the rest is
  // the entry number. Selector 0x63, for example, means entry 12.
  u32 entry = currentFsSelector() >> 3;
  // Something else of this thread takes the kept entry for a segment of
  // another size: the next installation must leave it alone.
  struct { u32 entry, base, limit, flags; } d = {entry, 0x1000, 0xfffff, 0x51};
  // Number 243 is set_thread_area on i386, and 244 below is get_thread_area. The kernel keeps
  // these entries per thread, so overwriting one here does not disturb the test's own thread.
  syscall(243, &d);
  ThreadBlock* nb = newThreadBlock(false);
  initThreadBlock(nb);
  installThreadBlock(nb);
  struct { u32 entry, base, limit, flags; } q = {entry, 0, 0, 0};
  syscall(244, &q);
  // Three things must hold together: FS now uses another entry, the foreign segment still has its
  // limit, and the new block is the current one. Since q.limit started at 0, the 0xfffff was read
  // back from the kernel.
  retakenResult = (currentFsSelector() >> 3) != entry && q.limit == 0xfffff && currentThreadBlock() == nb ? 0 : 1;
  (void)b;
  return nullptr;
}
}  // namespace

TEST(ThreadsTest, EntryTakenForAnotherSegmentIsReplaced) {
  setUpRuntime();
  pthread_t t;
  pthread_create(&t, nullptr, retakeEntryOnThread, nullptr);
  pthread_join(t, nullptr);
  EXPECT_EQ(retakenResult, 0);
}

namespace {
// These point at vectors on the test's stack and are valid for the one forEachThread call that
// follows their assignment.
std::vector<ThreadBlock*>* visited;
std::vector<ThreadBlock*>* toUnlink;
// Unlinking clears the block's own links, as the test checks, so the walk must know its next block
// before it calls this function.
void visitAndUnlink(ThreadBlock* b, void*) {
  visited->push_back(b);
  for (ThreadBlock* u : *toUnlink)
    if (u == b) unlinkThread(b);
}
}  // namespace

TEST(ThreadsTest, ForEachThreadSurvivesUnlinkingTheVisitedBlock) {
  setUpRuntime();
  std::vector<ThreadBlock*> ours;
  for (int i = 0; i < 5; i++) {
    ThreadBlock* b = newThreadBlock(true);
    registerThread(b);
    ours.push_back(b);
  }
  EXPECT_EQ(threadListSentinel.listNext, ours[4]);  // inserted at the head
  // New blocks go in at the head, so the walk meets 4, 3, 2, 1, 0. Removing 4 and 3 takes out two
  // neighbours in a row beginning at the head; removing 1 takes a block between two that stay.
  std::vector<ThreadBlock*> seen, unlinkThese = {ours[1], ours[3], ours[4]};
  visited = &seen;
  toUnlink = &unlinkThese;
  forEachThread(visitAndUnlink, nullptr);
  // Counts its own blocks instead of comparing the whole sequence, since the shared list may hold
  // others.
  for (ThreadBlock* b : ours) EXPECT_EQ(std::count(seen.begin(), seen.end(), b), 1);
  EXPECT_TRUE(isListed(ours[0]));
  EXPECT_TRUE(isListed(ours[2]));
  for (ThreadBlock* b : unlinkThese) {
    EXPECT_FALSE(isListed(b));
    EXPECT_EQ(b->listNext, nullptr);
    EXPECT_EQ(b->listPrev, nullptr);
  }
  futexLock(systemLock(kLockThreadList));
  unlinkThread(ours[0]);
  unlinkThread(ours[2]);
  futexUnlock(systemLock(kLockThreadList));
}

namespace {

// A fake /proc under a temporary directory.
struct FakeProc {
  std::string root;
  FakeProc() {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char t[] = "/tmp/vm_proc_XXXXXX";
    root = mkdtemp(t);
  }
  ~FakeProc() { system(("rm -rf " + root).c_str()); }
  void linkSelf(pid_t pid) { symlink(std::to_string(pid).c_str(), (root + "/self").c_str()); }
  // May be called again for the same tid: a directory that exists already makes mkdir fail, which
  // is ignored.
  std::string entry(u32 tid) {
    std::string d = root + "/" + std::to_string(tid);
    mkdir(d.c_str(), 0755);
    return d;
  }
  void status(u32 tid, const std::string& text) {
    std::string p = entry(tid) + "/status";
    FILE* f = fopen(p.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
  }
};

}  // namespace

TEST(ThreadsTest, DeathIsProvenOnlyByOurOwnProc) {
  struct Row {
    const char* what;
    bool selfIsOurs;
    // Kind 3 makes the directory without a status file. It must not count as dead, unlike kind 0,
    // where the whole entry is gone.
    int entryKind;  // 0 none, 1 status text, 2 status unreadable (a directory)
    const char* status;
    bool dead;
  };
  const Row rows[] = {
      {"no /proc of ours: nothing is proven", false, 0, "", false},
      {"entry gone", true, 0, "", true},
      {"zombie after the Umask line", true, 1, "Name:\tworker\nUmask:\t0022\nState:\tZ (zombie)\nTgid:\t1\n", true},
      {"zombie on the second line", true, 1, "Name:\tworker\nState:\tZ (zombie)\n", true},
      {"sleeping", true, 1, "Name:\tworker\nUmask:\t0022\nState:\tS (sleeping)\n", false},
      {"Z only in the name", true, 1, "Name:\tZ\nUmask:\t0022\nState:\tR (running)\n", false},
      {"status unreadable", true, 2, "", false},
      {"entry without status", true, 3, "", false},
  };
  const u32 tid = 4000123;
  for (const Row& r : rows) {
    FakeProc p;
    // The self link tells whether this /proc shows our own process. With another pid in it, even a
    // missing entry proves nothing, which is the first row.
    if (r.selfIsOurs) p.linkSelf(getpid()); else p.linkSelf(getpid() + 1);
    if (r.entryKind == 1) p.status(tid, r.status);
    // A directory in place of the file makes reading fail for root as well, which permission bits
    // would not do.
    if (r.entryKind == 2) mkdir((p.entry(tid) + "/status").c_str(), 0755);
    if (r.entryKind == 3) p.entry(tid);
    EXPECT_EQ(threadIsDead(p.root.c_str(), tid), r.dead) << r.what;
  }
  EXPECT_FALSE(threadIsDead("/proc", sysGettid()));
}

TEST(ThreadsTest, SweepFreesAZombieAndKeepsTheLiving) {
  setUpRuntime();
  pid_t pid = fork();
  // The child exits at once and stays a zombie until the waitpid near the end, so its /proc entry
  // is there for the sweep to read.
  if (pid == 0) _exit(0);
  // Wait until the child is a zombie (it is not reaped yet).
  std::string statusPath = "/proc/" + std::to_string(pid) + "/status";
  for (int i = 0; i < 2000; i++) {
    FILE* f = fopen(statusPath.c_str(), "r");
    char buf[256] = {0};
    if (f) {
      // Reads one byte less than the zeroed buffer holds, which leaves a NUL for strstr.
      fread(buf, 1, sizeof buf - 1, f);
      fclose(f);
    }
    if (strstr(buf, "State:\tZ")) break;
    usleep(1000);
  }
  ThreadBlock* zombie = newThreadBlock(false);
  zombie->hostTid = (u32)pid;
  // Gives the zombie a real stack, so that the test can see the sweep unmap it along with freeing
  // the block.
  zombie->rec.guestStackBase = allocThreadStack(0x10000, 4096);
  zombie->rec.guestStackSize = 0x10000;
  registerThread(zombie);
  ThreadBlock* living = newThreadBlock(false);
  living->hostTid = sysGettid();
  registerThread(living);
  ThreadBlock* internal = newThreadBlock(true);
  internal->hostTid = (u32)pid;  // runtime-internal blocks are never reaped
  registerThread(internal);
  // Must be read before the sweep, which frees the block; afterwards the zombie pointer serves
  // only as a value to compare.
  u32 stack = zombie->rec.guestStackBase;
  sweepDeadThreads();
  EXPECT_FALSE(isListed(zombie));
  EXPECT_FALSE(isMapped(stack + 4096));
  EXPECT_FALSE(pageInUse((u32)(uptr)zombie));
  EXPECT_TRUE(isListed(living));
  EXPECT_TRUE(isListed(internal));
  waitpid(pid, nullptr, 0);
  futexLock(systemLock(kLockThreadList));
  unlinkThread(living);
  unlinkThread(internal);
  futexUnlock(systemLock(kLockThreadList));
}

namespace {

// What a new thread saw, written by the thread itself before it exits.
struct ChildReport {
  // Polled by waitDone while the other thread runs, hence volatile, and also the futex word for
  // the wake in finishChild.
  volatile u32 done;
  u32 tid;
  bool hasBlock;
  u32 internal;
  u32 gsWord;
  u32 listed;
  GuestCpuState state;
  u32 runState;
  u64 blockedMask;
  u32 hostMask[2];
};
ChildReport report;

void waitDone() {
  // Gives up after about five seconds, so callers must check report.done before they trust the
  // other fields.
  for (int i = 0; i < 5000 && !report.done; i++) usleep(1000);
}
VM_NORETURN void finishChild() {
  // Set after the caller has filled its fields, since the test begins to read the report as soon
  // as it sees this.
  report.done = 1;
  sys3(kSysFutex, ptrArg(&report.done), kFutexWake, 1);
  sysExitThread(0);
}

u32 gsWord() {
  u32 v;
  __asm__ volatile("movl %%gs:0, %0" : "=r"(v));
  return v;
}

void runtimeThreadBody(void*) {
  report.tid = sysGettid();
  report.hasBlock = hasThreadBlock(nullptr);
  // Guards the block's fields, because the same body also runs on a thread created without one.
  if (report.hasBlock) {
    report.internal = currentThreadBlock()->internal;
    report.listed = isListed(currentThreadBlock());
  }
  report.gsWord = gsWord();
  // The body must end the thread itself: returning from a runtime thread's function ends the whole
  // process, which a later test checks.
  finishChild();
}

void returningBody(void*) {}

}  // namespace

TEST(ThreadsTest, RuntimeThreadWithAndWithoutBlock) {
  setUpRuntime();
  for (bool withBlock : {true, false}) {
    report = ChildReport{};
    s32 tid = createRuntimeThread(runtimeThreadBody, nullptr, withBlock);
    ASSERT_GT(tid, 0);
    waitDone();
    ASSERT_TRUE(report.done);
    EXPECT_EQ(report.tid, (u32)tid);
    EXPECT_EQ(report.hasBlock, withBlock);
    if (withBlock) {
      EXPECT_EQ(report.internal, 1u);
      EXPECT_TRUE(report.listed);
    }
    // The GS base is the TLS area, whose first word holds its own address,
    // at the top of a 1 MB page-region stack.
    EXPECT_TRUE(pageInUse(report.gsWord));
    // The area starts 560 bytes below a page boundary, so its address ends in 0xdd0.
    EXPECT_EQ((report.gsWord + 560) & 0xfff, 0u);
  }
}

TEST(ThreadsTest, RuntimeThreadWhoseFunctionReturnsStopsTheProcess) {
  setUpRuntime();
  // The statement runs in a child process whose main thread only pauses. Exit code 255 must
  // therefore come from the runtime thread after its function returned.
  EXPECT_EXIT(
      {
        createRuntimeThread(returningBody, nullptr, true);
        for (;;) pause();
      },
      ::testing::ExitedWithCode(255), "");
}

namespace {

u32 tlsTarget = 0x5eed1234;

// Stand-in for the interpreter loop on the new guest thread.
void guestLoopStandIn() {
  ThreadBlock* b = currentThreadBlock();
  report.tid = sysGettid();
  report.hasBlock = hasThreadBlock(nullptr);
  report.listed = isListed(b);
  // Copies the whole guest state before anything runs on it, so the test sees exactly what the
  // thread was started with.
  report.state = b->cpu;
  report.runState = b->runState;
  report.blockedMask = b->rec.blockedMask;
  report.gsWord = gsWord();
  u64 m;
  // A null new set makes the call a plain query of the kernel's mask; 8 is the size of that mask
  // in bytes.
  sys4(kSysRtSigprocmask, 0, 0, ptrArg(&m), 8);
  report.hostMask[0] = (u32)m;
  report.hostMask[1] = (u32)(m >> 32);
  finishChild();
}

ThreadStartBlock* makeGuestStart(u32 tls) {
  ThreadStartBlock* s = (ThreadStartBlock*)runtimeAlloc(sizeof(ThreadStartBlock));
  memset(s, 0, sizeof *s);
  s->threadBlock = newThreadBlock(false);
  // Distinct values show a register that was lost or swapped: r13 must arrive as 0x10d. r0 is then
  // set to 0, the value clone returns in the new thread.
  for (int i = 0; i < 16; i++) s->startState.r[i] = 0x100 + i;
  s->startState.r[0] = 0;
  s->startState.tls = tls;
  s->startState.mxcsrImage = 0x1F80;
  s->startState.alignStrict = 1;
  // Signal n is bit n - 1, so SIGUSR2 (12) is bit 11 and SIGKILL (9) is bit 8. SIGKILL is included
  // to show that the start removes it from the mask.
  s->signalMask = 1ull << (SIGUSR2 - 1) | 1ull << (SIGKILL - 1);
  return s;
}

void callLibraryGuestStart(void* start) { guestThreadStart((ThreadStartBlock*)start); }

}  // namespace

TEST(ThreadsTest, GuestCloneStartsFromTheCopiedState) {
  setUpRuntime();
  void (*saved)() = runLoopEntry;
  // The new thread enters the guest through this pointer. It must stay replaced until the thread
  // has reported, so it is restored after waitDone.
  runLoopEntry = guestLoopStandIn;
  report = ChildReport{};
  ThreadStartBlock* s = makeGuestStart(0x77);
  u32 stack = allocThreadStack(0x40000, 4096);
  s->threadBlock->rec.hostStackBase = stack;
  s->threadBlock->rec.hostStackSize = 0x40000;
  // The start block's address is stored in the word at top, 16 bytes below the end of the stack,
  // and top is also the stack passed to the clone.
  u32 top = stack + 0x40000 - 16;
  *(ThreadStartBlock**)(uptr)top = s;
  ThreadBlock* b = s->threadBlock;
  sigset_t all, old;
  sigfillset(&all);
  // The thread is created with all signals blocked. The report must later show SIGUSR2 alone,
  // which proves that the mask from the start block was installed.
  pthread_sigmask(SIG_SETMASK, &all, &old);
  s32 tid = cloneGuestThread(CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM, top, 0,
                             0, 0);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_GT(tid, 0);
  waitDone();
  runLoopEntry = saved;
  ASSERT_TRUE(report.done);
  EXPECT_EQ(report.tid, (u32)tid);
  EXPECT_TRUE(report.hasBlock);
  EXPECT_TRUE(report.listed);
  EXPECT_EQ(b->hostTid, (u32)tid);
  EXPECT_EQ(report.state.r[0], 0u);
  EXPECT_EQ(report.state.r[13], 0x10du);
  EXPECT_EQ(report.state.tls, 0x77u);  // velmora: a plain guest value
  EXPECT_EQ(report.runState, (u32)kRunInRuntime);
  EXPECT_EQ(report.blockedMask, 1ull << (SIGUSR2 - 1));  // never SIGKILL
  EXPECT_EQ(report.hostMask[0], 1u << (SIGUSR2 - 1));  // the creator's mask is back
  EXPECT_EQ(b->rec.hostStackBase, stack);
}

TEST(ThreadsTest, LibraryGuestStartSharesTheTls) {
  setUpRuntime();
  void (*saved)() = runLoopEntry;
  runLoopEntry = guestLoopStandIn;
  // tls 0: the thread keeps the host's TLS (here the runtime thread's area)
  // and the guest sees it; tls set: the host TLS base moves to it.
  for (u32 tls : {0u, (u32)(uptr)&tlsTarget}) {
    report = ChildReport{};
    ThreadStartBlock* s = makeGuestStart(tls);
    // Created without a block of its own, because guestThreadStart brings the one held in the
    // start block.
    ASSERT_GT(createRuntimeThread(callLibraryGuestStart, s, false), 0);
    waitDone();
    ASSERT_TRUE(report.done);
    if (tls == 0) {
      EXPECT_NE(report.state.tls, 0u);
      EXPECT_EQ(report.gsWord, report.state.tls);  // the area's first word is its address
    } else {
      EXPECT_EQ(report.state.tls, tls);
      EXPECT_EQ(report.gsWord, tlsTarget);
    }
  }
  runLoopEntry = saved;
}

TEST(ThreadsTest, BlockingCallClassification) {
  const u32 blocking[] = {3,   4,   5,   6,   8,   29,  54,  55,  63,  72,  82,  92,  99,  100, 102,
                          114, 117, 142, 143, 145, 146, 162, 168, 177, 179, 193, 194, 221, 240, 245,
                          252, 265, 266, 267, 276, 277, 280, 281, 282, 283, 284, 285, 286, 287, 288,
                          289, 290, 291, 292, 293, 294, 295, 296, 297, 322, 335, 336, 346, 358};
  for (u32 n = 0; n < 1024; n++) {
    // Tests every number below 1024, so a call wrongly treated as blocking fails just like one
    // that was missed.
    bool want = std::find(std::begin(blocking), std::end(blocking), n) != std::end(blocking);
    EXPECT_EQ(isBlockingSyscall(n), want ? 1u : 0u) << n;
  }
  // The low 16 bits are 5, a blocking number, so the classification must look at the whole value.
  EXPECT_EQ(isBlockingSyscall(0xF0005), 0u);
}

TEST(ThreadsTest, ForkChildForgetsTheOtherGuestThreads) {
  setUpRuntime();
  // No thread needs to have this id; it is compared with the blocks' hostTid. The test takes a
  // fork child's steps without forking.
  const u32 me = 424242;
  ThreadBlock* mine = newThreadBlock(false);
  mine->hostTid = me;
  ThreadBlock* other = newThreadBlock(false);
  other->hostTid = me + 1;
  ThreadBlock* worker = newThreadBlock(true);
  worker->hostTid = me + 2;
  for (ThreadBlock* b : {mine, other, worker}) registerThread(b);
  // The own thread id travels in the pointer argument. The worker has a different id too, but
  // being internal it must stay listed.
  forEachThread(forgetOtherThread, (void*)(uptr)me);
  forEachThread(forkChildHook, nullptr);
  EXPECT_TRUE(isListed(mine));
  EXPECT_FALSE(isListed(other));
  EXPECT_TRUE(isListed(worker));  // runtime-internal blocks stay
  EXPECT_TRUE(pageInUse((u32)(uptr)other));  // forgotten, not freed
  futexLock(systemLock(kLockThreadList));
  unlinkThread(mine);
  unlinkThread(worker);
  futexUnlock(systemLock(kLockThreadList));
}
