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
  r->reserved04 = 0;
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

bool hasThreadBlock(u32* selectorOut) {
  u32 sel = currentFsSelector();
  if (selectorOut) *selectorOut = sel;
  if (sel == 0) return false;
  u32 tid;
  __asm__ volatile("movl %%fs:0x1c, %0" : "=r"(tid));
  return tid == sysGettid();
}

u32 osCurrentTid() { return currentThreadBlock()->hostTid; }
u32 getGuestTls() { return currentGuestState()->tls; }
// The guest and the host share one TLS block: the host's TLS base follows.
void setGuestTls(u32 value) {
  currentGuestState()->tls = value;
  setHostThreadPointer(value);
}
