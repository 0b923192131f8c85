#include "runtime/threads.h"

#include "runtime/atomic.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"
#include "runtime/runloop.h"
#include "runtime/signals.h"
#include "runtime/syscall.h"

ThreadBlock threadListSentinel;

namespace {

// x86 system calls used only here.
enum : u32 {
  kNrAccess = 33,
};
const u32 kErrNoEntry = (u32)-2;  // -ENOENT

// The kernel's user_desc of set_thread_area / get_thread_area.
struct UserDesc {
  u32 entryNumber;
  u32 baseAddr;
  u32 limit;
  u32 flags;  // bit 0 32-bit, bit 4 limit in pages, bit 5 not present, bit 6 usable
};
const u32 kDescFlags = 0x51;  // 32-bit segment, limit counted in pages, usable
const u32 kDescNotPresent = 0x20;

// The one descriptor entry that every installation of a thread block uses
// (each thread has its own copy of the entry); the kernel chooses the number
// the first time. Under lock word 3 of segment 0.
UserDesc keptDescriptor = {(u32)-1, 0, 0, kDescFlags};

const u32 kMainGuestStack = 0x400000;        // 4 MB
const u32 kMainGuestStackStandalone = 0x800000;  // 8 MB
const u32 kOtherGuestStack = 0x100000;       // 1 MB
const u32 kGuestStackGuard = 4096;
const u32 kInitialSpBelowTop = 0x1100;
const u32 kRuntimeThreadStack = 0x100000;
const u32 kRuntimeThreadTls = 560;
const u32 kRuntimeThreadCloneFlags = 0x450F00;  // VM FS FILES SIGHAND THREAD SYSVSEM DETACHED

// Host signal masks (rt_sigprocmask with an 8-byte set); a failure stops
// the process.
void setHostMask(u32 how, const u64* set, u64* old) {
  u32 r = sys4(kSysRtSigprocmask, how, ptrArg(set), ptrArg(old), 8);
  if (isSyscallError(r)) fatalStop();
}
void blockAllHostSignals(u64* old) {
  u64 all = ~0ull;
  setHostMask(0 /* SIG_BLOCK */, &all, old);
}
void blockAllButSegv(u64* old) {
  u64 all = ~(1ull << (11 - 1));
  setHostMask(0 /* SIG_BLOCK */, &all, old);
}
void restoreHostMask(u64 mask) { setHostMask(2 /* SIG_SETMASK */, &mask, nullptr); }

// The initial guest state of an attached thread: a guest stack of its own
// and the start values of the floating-point and alignment controls.
void prepareAttachedState(ThreadBlock* b, u32 mainStackSize, bool tlsFromSp) {
  u32 size = sysGettid() == sysGetpid() ? mainStackSize : kOtherGuestStack;
  u32 base = allocThreadStack(size, kGuestStackGuard);
  GuestCpuState* s = &b->cpu;
  s->r[13] = base + size - kInitialSpBelowTop;
  s->tls = tlsFromSp ? s->r[13] : hostThreadPointer();
  b->rec.guestStackBase = base;
  b->rec.guestStackSize = size;
  b->rec.hostStackBase = 0;
  b->rec.hostStackSize = 0;
  s->pcSplit = 0;
  s->alignStrict = 1;
  s->alignCheck = 0;
  s->bigEndianData = 0;
  s->mxcsrImage = 0x1F80;
  s->fpscrNzcv = 0;
  s->fpIdc = 0;
  s->qc = 0;
  s->fpStride = 0;
  s->fpLen = 0;
}

u32 attachWith(u32 mainStackSize, bool tlsFromSp) {
  if (hasThreadBlock(nullptr)) {
    ThreadBlock* b = currentThreadBlock();
    u32 previous = b->runState;
    b->runState = kRunInRuntime;
    return previous;
  }
  // A host signal handler entering the runtime on this thread must not
  // attach it a second time halfway: build the block with signals blocked.
  u64 saved;
  blockAllHostSignals(&saved);
  if (hasThreadBlock(nullptr)) {
    restoreHostMask(saved);
    ThreadBlock* b = currentThreadBlock();
    u32 previous = b->runState;
    b->runState = kRunInRuntime;
    return previous;
  }
  ThreadBlock* b = newThreadBlock(false);
  initThreadBlock(b);
  installThreadBlock(b);
  prepareAttachedState(b, mainStackSize, tlsFromSp);
  initThreadSignals(saved);
  initThreadRuntime(b);
  registerThread(b);
  restoreHostMask(saved);
  b->runState = kRunInRuntime;
  return kRunHostCode;
}

// Steps shared by the guest-thread starts: the prepared block takes over
// the creator's copy of the CPU state.
ThreadBlock* takeOverStartBlock(ThreadStartBlock* start) {
  ThreadBlock* b = start->threadBlock;
  initThreadBlock(b);
  installThreadBlock(b);
  rtMemcpy(&b->cpu, &start->startState, sizeof(GuestCpuState));
  return b;
}

void finishGuestStart(ThreadBlock* b, ThreadStartBlock* start) {
  u64 mask = start->signalMask;
  initThreadSignals(mask);
  initThreadRuntime(b);
  registerThread(b);
  b->runState = kRunInRuntime;
  restoreHostMask(mask);
  runtimeFree(start);
}

// Reads a small file (one read); the count read, or 0 on any failure.
u32 readSmallFile(const char* path, char* buf, u32 size) {
  u32 fd = sysOpen(path, kORdonly, 0);
  if (isSyscallError(fd)) return 0;
  u32 n = sysRead((int)fd, buf, size - 1);
  sysClose((int)fd);
  if (isSyscallError(n)) return 0;
  buf[n] = 0;
  return n;
}

// 1 when procRoot is the /proc of this process: its "self" link names our
// own process id. Without that, no entry under it says anything about our
// threads.
bool procRootIsOurs(const char* procRoot) {
  char path[128], link[32], want[16];
  rtSnprintf(path, sizeof path, "%s/self", procRoot);
  u32 n = sys3(kSysReadlink, ptrArg(path), ptrArg(link), sizeof link - 1);
  if (isSyscallError(n)) return false;
  link[n] = 0;
  rtSnprintf(want, sizeof want, "%u", sysGetpid());
  return rtStrcmp(link, want) == 0;
}

// The state letter of a /proc status text: the first non-blank character
// after "State:" at the start of a line; 0 when there is none.
char statusStateLetter(const char* text) {
  const char* p = text;
  for (;;) {
    if (rtStartsWith(p, "State:")) {
      p += 6;
      while (*p == ' ' || *p == '\t') p++;
      return *p == '\n' ? 0 : *p;
    }
    const char* nl = rtStrchr(p, '\n');
    if (!nl) return 0;
    p = nl + 1;
  }
}

}  // namespace

extern "C" VM_NORETURN void threadChildStartRuntime(ThreadStartBlock* start) { runtimeThreadStart(start); }
extern "C" VM_NORETURN void threadChildStartGuest(ThreadStartBlock* start) {
#if VELMORA_STANDALONE
  guestThreadStartStandalone(start);
#else
  guestThreadStart(start);
#endif
}

void initThreadList() {
  threadListSentinel.listNext = &threadListSentinel;
  threadListSentinel.listPrev = &threadListSentinel;
  threadListSentinel.hostTid = 0;
}

u32 attachHostThread() { return attachWith(kMainGuestStack, false); }
#if VELMORA_STANDALONE
u32 attachHostThreadStandalone() { return attachWith(kMainGuestStackStandalone, true); }
#endif

void installThreadBlock(ThreadBlock* block) {
  LockWord* lock = systemLock(kLockSegmentInstall);
  futexLock(lock);
  if (keptDescriptor.entryNumber != (u32)-1) {
    // The entry may have been taken over for something else in this thread
    // (a present entry of another size): let the kernel choose a new one.
    UserDesc probe = {keptDescriptor.entryNumber, 0, 0, 0};
    u32 r = sys1(kSysGetThreadArea, ptrArg(&probe));
    if (!isSyscallError(r) && !(probe.flags & kDescNotPresent) && probe.limit != guestBlockSize())
      keptDescriptor.entryNumber = (u32)-1;
  }
  keptDescriptor.baseAddr = (u32)(uptr)block;
  keptDescriptor.limit = guestBlockSize();
  keptDescriptor.flags = kDescFlags;
  UserDesc d = keptDescriptor;
  u32 r = sys1(kSysSetThreadArea, ptrArg(&d));
  if (!isSyscallError(r)) keptDescriptor.entryNumber = d.entryNumber;
  futexUnlock(lock);
  if (isSyscallError(r)) fatalStop();
  u32 selector = (d.entryNumber << 3) | 3;
  __asm__ volatile("movw %w0, %%fs" ::"r"(selector) : "memory");
}

void registerThread(ThreadBlock* block) {
  LockWord* lock = systemLock(kLockThreadList);
  futexLock(lock);
  ThreadBlock* first = threadListSentinel.listNext;
  block->listPrev = &threadListSentinel;
  block->listNext = first;
  first->listPrev = block;
  threadListSentinel.listNext = block;
  futexUnlock(lock);
}

void unlinkThread(ThreadBlock* block) {
  if (!block->listNext || !block->listPrev) return;  // not listed
  block->listPrev->listNext = block->listNext;
  block->listNext->listPrev = block->listPrev;
  block->listPrev = nullptr;
  block->listNext = nullptr;
}

void forEachThread(void (*fn)(ThreadBlock*, void*), void* arg) {
  LockWord* lock = systemLock(kLockThreadList);
  futexLock(lock);
  ThreadBlock* b = threadListSentinel.listNext;
  while (b != &threadListSentinel) {
    ThreadBlock* next = b->listNext;  // fn may unlink b
    fn(b, arg);
    b = next;
  }
  futexUnlock(lock);
}

namespace {
void reapCallback(ThreadBlock* block, void*) { reapIfDead(block); }
}  // namespace

void sweepDeadThreads() {
  if (threadListSentinel.listNext == nullptr) return;  // no list yet
  forEachThread(reapCallback, nullptr);
}

bool threadIsDead(const char* procRoot, u32 tid) {
  if (tid == 0 || !procRootIsOurs(procRoot)) return false;
  char path[128];
  rtSnprintf(path, sizeof path, "%s/%u", procRoot, tid);
  u32 r = sys2(kNrAccess, ptrArg(path), 0);
  if (r == kErrNoEntry) return true;
  if (isSyscallError(r)) return false;  // could not look: not proven dead
  char status[512];
  rtSnprintf(path, sizeof path, "%s/%u/status", procRoot, tid);
  if (readSmallFile(path, status, sizeof status) == 0) return false;
  return statusStateLetter(status) == 'Z';
}

void reapIfDead(ThreadBlock* block) {
  if (block->internal) return;
  if (!threadIsDead("/proc", block->hostTid)) return;
  unlinkThread(block);
  destroyThreadRecord(&block->rec);
}

void forgetOtherThread(ThreadBlock* block, void* tid) {
  if (!block->internal && block->hostTid != (u32)(uptr)tid) unlinkThread(block);
}

void forkChildHook(ThreadBlock*, void*) {}

void threadExitHook(ThreadRuntimeArea*) {}

void destroyThreadRecord(ThreadRecord* record) {
  ThreadBlock* block = threadBlockOfRecord(record);
  if (record->guestStackBase) freeThreadStack(record->guestStackBase, record->guestStackSize);
  if (record->hostStackBase) freeThreadStack(record->hostStackBase, record->hostStackSize);
  threadExitHook(&block->area);
  freeThreadSignalState(record);
  if (record->logLine) runtimeFree(record->logLine);
  freeThreadBlockPages(block);
}

s32 createRuntimeThread(void (*fn)(void*), void* arg, bool withBlock) {
  u32 stack = allocPages(kRuntimeThreadStack);
  if (stack == 0) {
    logPrintf(kFatal001, 290);
    fatalStop();
  }
  protectGuardPage(stack);
  ThreadStartBlock* start = (ThreadStartBlock*)runtimeAlloc(sizeof(ThreadStartBlock));
  if (!start) fatalStop();
  rtMemset(start, 0, sizeof *start);
  start->runtime.startFn = fn;
  start->runtime.startArg = arg;
  start->threadBlock = withBlock ? newThreadBlock(true) : nullptr;
  u32 tls = stack + kRuntimeThreadStack - kRuntimeThreadTls;
  rtMemset((void*)(uptr)tls, 0, kRuntimeThreadTls);
  *(u32*)(uptr)tls = tls;
  start->hostTls = tls;
  u32 sp = (tls & ~15u) - 16;
  *(ThreadStartBlock**)(uptr)sp = start;
  // The child frees the start block as soon as it has started, so the
  // mask to restore here is kept on this side.
  u64 old;
  blockAllButSegv(&old);
  start->signalMask = old;
  s32 r = cloneRuntimeThread(kRuntimeThreadCloneFlags, sp, 0, 0, 0);
  if (r == 0) fatalStop();
  restoreHostMask(old);
  return r;
}

void runtimeThreadStart(ThreadStartBlock* start) {
  if (start->hostTls) setHostThreadPointer(start->hostTls);
  ThreadBlock* b = start->threadBlock;
  if (b) {
    initThreadBlock(b);
    installThreadBlock(b);
    initThreadSignals(start->signalMask);
    registerThread(b);
    b->runState = kRunInRuntime;
  }
  void (*fn)(void*) = start->runtime.startFn;
  void* arg = start->runtime.startArg;
  runtimeFree(start);
  fn(arg);
  fatalStop();
}

void guestThreadStart(ThreadStartBlock* start) {
  ThreadBlock* b = takeOverStartBlock(start);
  if (b->cpu.tls == 0)
    b->cpu.tls = hostThreadPointer();
  else
    setHostThreadPointer(b->cpu.tls);
  finishGuestStart(b, start);
  runGuest();
  // A guest thread leaves guest code only through the exit system call;
  // there is no host caller to return r0 to.
  b->runState = kRunHostCode;
  sysExitThread((int)b->cpu.r[0]);
}

#if VELMORA_STANDALONE
void guestThreadStartStandalone(ThreadStartBlock* start) {
  if (!start) {
    attachHostThreadStandalone();
  } else {
    ThreadBlock* b = takeOverStartBlock(start);
    finishGuestStart(b, start);
  }
  runGuestStandalone();
  fatalExit();
}
#endif

namespace {

// The ARM system calls that may block, by number.
struct BlockingCallRow {
  u16 number;
  const char* name;
};
const BlockingCallRow kBlockingCalls[] = {
    {3, "read"},           {4, "write"},           {5, "open"},
    {6, "close"},          {8, "creat"},           {29, "pause"},
    {54, "ioctl"},         {55, "fcntl"},          {63, "dup2"},
    {72, "sigsuspend"},    {82, "select"},         {92, "truncate"},
    {99, "statfs"},        {100, "fstatfs"},       {102, "socketcall"},
    {114, "wait4"},        {117, "ipc"},           {142, "_newselect"},
    {143, "flock"},        {145, "readv"},         {146, "writev"},
    {162, "nanosleep"},    {168, "poll"},          {177, "rt_sigtimedwait"},
    {179, "rt_sigsuspend"}, {193, "truncate64"},   {194, "ftruncate64"},
    {221, "fcntl64"},      {240, "futex"},         {245, "io_getevents"},
    {252, "epoll_wait"},   {265, "clock_nanosleep"}, {266, "statfs64"},
    {267, "fstatfs64"},    {276, "mq_timedsend"},  {277, "mq_timedreceive"},
    {280, "waitid"},       {281, "socket"},        {282, "bind"},
    {283, "connect"},      {284, "listen"},        {285, "accept"},
    {286, "getsockname"},  {287, "getpeername"},   {288, "socketpair"},
    {289, "send"},         {290, "sendto"},        {291, "recv"},
    {292, "recvfrom"},     {293, "shutdown"},      {294, "setsockopt"},
    {295, "getsockopt"},   {296, "sendmsg"},       {297, "recvmsg"},
    {322, "openat"},       {335, "pselect6"},      {336, "ppoll"},
    {346, "epoll_pwait"},  {358, "dup3"},
};
static_assert(VM_ARRAY_SIZE(kBlockingCalls) == 59, "the blocking-call classification");

}  // namespace

u32 isBlockingSyscall(u32 armNumber) {
  for (const BlockingCallRow& row : kBlockingCalls)
    if (row.number == armNumber) return 1;
  return 0;
}

void setHostThreadPointer(u32 base) {
  u32 selector;
  __asm__ volatile("movl %%gs, %0" : "=r"(selector));
  selector &= 0xffff;
  // A thread without a host TLS segment (selector 0) gets a new entry.
  UserDesc d = {selector ? selector >> 3 : (u32)-1, base, 0x1000, kDescFlags};
  u32 r = sys1(kSysSetThreadArea, ptrArg(&d));
  if (isSyscallError(r)) fatalStop();
  selector = (d.entryNumber << 3) | 3;
  __asm__ volatile("movw %w0, %%gs" ::"r"(selector) : "memory");
}
