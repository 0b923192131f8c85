#include "runtime/thread_block.h"

#include "runtime/heap.h"
#include "runtime/locks.h"
#include "runtime/rtlibc.h"
#include "runtime/log.h"
#include "runtime/syscall.h"
#include "runtime/threads.h"
#include "runtime/translated_code.h"

u32 guestJniEnvTableAddress;

namespace {

u32 guestBlockSizeValue;

}  // namespace

u32 guestBlockSize() { return guestBlockSizeValue; }
void setGuestBlockSize() { guestBlockSizeValue = kGuestBlockSize; }

ThreadBlock* newThreadBlock(bool shortBlock) {
  u32 size = shortBlock ? (u32)kShortBlockSize : guestBlockSizeValue;
  ThreadBlock* b = (ThreadBlock*)(uptr)allocPages(size);
  rtMemset(b, 0, size);
  b->self = b;
  b->record = &b->rec;
  if (shortBlock) {
    b->internal = 1;
    b->guestState = nullptr;
    b->runtimeArea = nullptr;
  } else {
    b->internal = 0;
    b->guestState = &b->cpu;
    b->runtimeArea = &b->area;
  }
  return b;
}

void initThreadBlock(ThreadBlock* b) {
  b->hostTid = sysGettid();
  b->listPrev = nullptr;
  b->listNext = nullptr;
  ThreadRecord* r = &b->rec;
  r->block = b;
  r->hostTlsSelf = 0;
  r->isWorker = 0;
  r->runFrame = nullptr;
#if !VELMORA_STANDALONE
  r->guestJniEnv = guestJniEnvTableAddress;
#endif
  r->logLine = nullptr;
  r->logFill = 0;
  r->filledByte0 = 1;
  r->filledByte1 = 0;
  if (!b->internal) protectGuardPage((u32)(uptr)b + kBlockGuardOffset);
}

void initThreadRuntime(ThreadBlock* b) {
  if (b->internal) return;
  b->area.runtimeStackTop = (u32)(uptr)b + guestBlockSizeValue;
  b->area.currentBlock = 1;
  translatedCode.clearThreadBranchCache(&b->area);
}

namespace {

// The first word of the thread's own TLS block (%gs:0): the host C
// library's thread pointer, or the word that guest code keeps first in
// the TLS block it set. 0 without a TLS segment.
VM_INLINE u32 hostTlsWord() {
  u32 gs, word;
  __asm__ volatile("movl %%gs, %0" : "=r"(gs));
  if ((gs & 0xFFFF) == 0) return 0;
  __asm__ volatile("movl %%gs:0, %0" : "=r"(word));
  return word;
}

}  // namespace

// A thread that host code starts inherits its creator's %fs selector, and
// with it the creator's block: the block's thread id must be this one.
// Proving that takes a gettid call, which callbacks from host code would
// pay on every call; so once proven, the block keeps the thread's TLS word
// and a thread that shows the same word is the owner. Each live thread has
// a TLS block of its own, so another thread never shows it; a changed word
// (the guest set a new TLS block) only sends the check back to gettid.
bool hasThreadBlock(u32* selectorOut) {
  u32 sel = currentFsSelector();
  if (selectorOut) *selectorOut = sel;
  if (sel == 0) return false;
  u32 tls = hostTlsWord(), kept, tid;
  __asm__ volatile("movl %%fs:%c1, %0" : "=r"(kept) : "i"(REC_OFF(hostTlsSelf)));
  if (tls != 0 && kept == tls) return true;
  __asm__ volatile("movl %%fs:0x1c, %0" : "=r"(tid));
  if (tid != sysGettid()) return false;
  __asm__ volatile("movl %0, %%fs:%c1" ::"r"(tls), "i"(REC_OFF(hostTlsSelf)) : "memory");
  return true;
}

u32 osCurrentTid() { return currentThreadBlock()->hostTid; }
u32 getGuestTls() { return currentGuestState()->tls; }
// The guest and the host share one TLS block: the host's TLS base follows.
void setGuestTls(u32 value) {
  currentGuestState()->tls = value;
  setHostThreadPointer(value);
}
