#include "codecache/exit_linking.h"

#include "codecache/block_hash.h"
#include "codecache/branch_cache.h"
#include "codecache/code_memory.h"
#include "codecache/helper_segment.h"
#include "codecache/install.h"
#include "runtime/atomic.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/runloop.h"
#include "runtime/startup.h"
#include "runtime/stop_world.h"
#include "runtime/thread_block.h"

namespace {

enum : u32 { kMessageNoPinRecord = 267 };

VM_INLINE u32 addr(const volatile void* p) { return (u32)(uptr)p; }
VM_INLINE BlockExit* exitAt(u32 index) { return (BlockExit*)(uptr)linkAddressOf(index); }
VM_INLINE u32 codeStart(const CachedBlock* b) {
  return b->codeAllocation ? ((const CodeAllocation*)(uptr)b->codeAllocation)->codeAddress : 0;
}

// Changes the bits of an exit's link word under mask, keeping the others
// (the busy bit among them) as other threads set them.
void updateExitLink(BlockExit* x, u32 mask, u32 value) {
  u32 old = x->link;
  for (;;) {
    u32 seen = atomicCas<u32>(&x->link, old, (old & ~mask) | (value & mask));
    if (seen == old) return;
    old = seen;
  }
}

VM_INLINE u32 chainNext(const BlockExit* x) { return (x->link & kExitChainMask) >> kExitChainShift; }
VM_INLINE void setChainNext(BlockExit* x, u32 index) { updateExitLink(x, kExitChainMask, index << kExitChainShift); }
VM_INLINE u32 chainHead(const CachedBlock* b) { return b->chainAndTable & kLinkIndexMask; }
VM_INLINE void setChainHead(CachedBlock* b, u32 index) {
  b->chainAndTable = (b->chainAndTable & ~kLinkIndexMask) | (index & kLinkIndexMask);
}

// Clears an exit's busy bit; it must be set.
void clearBusy(BlockExit* x) {
  u32 old = x->link;
  for (;;) {
    if (!(old & kExitBusyBit)) fatalInternalError();
    u32 seen = atomicCas<u32>(&x->link, old, old & ~kExitBusyBit);
    if (seen == old) return;
    old = seen;
  }
}

VM_NORETURN void reenterInterpreter() { reenterInterpretLoopOnRuntimeStack(); }

// A BlockEntry that the current-block word or a prologue may name: an entry
// slot of a live block record.
BlockEntry* validEntry(u32 a) {
  if (!a) return nullptr;
  u32 slot = poolSlotOf(a);
  if (!slot) return nullptr;
  BlockEntry* e = (BlockEntry*)(uptr)a;
  u32 i = entryIndex(e);
  CachedBlock* b = blockOfEntry(e);
  if (addr(b) != slot || i >= blockEntryCount(b)) return nullptr;
  return e;
}

CachedBlock* blockOfEntryWord(u32 a) {
  BlockEntry* e = validEntry(a);
  return e ? blockOfEntry(e) : nullptr;
}

u32 prologueEntry(u32 host) { return beginsWithEntryPrologue(host) ? *(const u32*)(uptr)(host + 6) : 0; }

bool inTranslationArea(u32 a) { return a - translationAreaStart < translationAreaSize; }

// ---------------------------------------------------------------------------
// The operations of the table.

u32 exitStubForSlot(const InstallRecord*, u32 exitWord) { return exitStubForSlotNumber(exitWord & 0xFFF); }

u32 patchExitJump(CachedBlock* block, BlockExit* exit, u32, u32 target) {
  u32 site = exitJumpSite(block, exit);
  u32 previous = jumpTargetAt(site);
  *(volatile u32*)(uptr)site = target ? target - (site + 4) : 0;
  return previous;
}

VM_NORETURN void unsupportedOperation() { fatalInternalError(); }

void removeFromIncomingChain(BlockExit* exit) {
  if (!exitIsLinked(exit)) return;
  CachedBlock* target = targetBlockOfExit(exit);
  u32 me = linkIndexOf(exit);
  u32 next = chainNext(exit);
  if (chainHead(target) == me) {
    setChainHead(target, next);
  } else {
    for (u32 i = chainHead(target); i; i = chainNext(exitAt(i))) {
      BlockExit* x = exitAt(i);
      if (chainNext(x) == me) {
        setChainNext(x, next);
        break;
      }
    }
  }
  setChainNext(exit, 0);
}

void resetExitToStub(CachedBlock* block, BlockExit* exit, u32 chainWalk) {
  if (!chainWalk) removeFromIncomingChain(exit);
  u32 k = (u32)(exit - blockExits(block));
  u32 site = exitJumpSite(block, exit);
  *(volatile u32*)(uptr)site = exitStubForSlotNumber(k) - (site + 4);
  u32 t = exit->target;
  if (poolSlotOf(t)) exit->target = ((const BlockEntry*)(uptr)t)->guestPc;
}

BlockExit* unlinkExit(CachedBlock*, BlockExit* exit) {
  CachedBlock* owner = (CachedBlock*)(uptr)poolSlotOf(addr(exit));
  if (!owner) fatalInternalError();
  u32 next = chainNext(exit);
  blockOperations.resetExitToStub(owner, exit, 1);
  setChainNext(exit, 0);
  return exitAt(next);
}

}  // namespace

const BlockOperationTable blockOperations = {
    "normal",
    copyExitDescriptor,
    exitStubForSlot,
    patchExitJump,
    unsupportedOperation,
    unlinkExit,
    removeFromIncomingChain,
    resetExitToStub,
};
const u32 blockOperationMask = 0;

// ---------------------------------------------------------------------------
// Exits.

u32 exitJumpSite(CachedBlock* block, const BlockExit* exit) {
  u32 position = exit->link & kExitPositionMask;
  if (block->chainAndTable & kBlockWideTableBit) {
    const u16* table = (const u16*)blockJumpTable(block);
    position = table[position];
  }
  return codeStart(block) + position;
}

u32 jumpTargetAt(u32 site) { return site + 4 + *(const volatile u32*)(uptr)site; }

bool exitIsLinked(const BlockExit* exit) { return poolSlotOf(exit->target) != 0; }

CachedBlock* targetBlockOfExit(const BlockExit* exit) { return blockOfEntry((const BlockEntry*)(uptr)exit->target); }

void linkExitToTarget(BlockExit* exit, BlockEntry* entry) {
  CachedBlock* target = blockOfEntry(entry);
  setChainNext(exit, chainHead(target));
  setChainHead(target, linkIndexOf(exit));
  exit->target = addr(entry);
}

void unlinkIncomingExits(CachedBlock* block) {
  for (BlockExit* x = exitAt(chainHead(block)); x;) x = blockOperations.unlinkExit(block, x);
  setChainHead(block, 0);
}

void unlinkOwnExits(CachedBlock* block) {
  u32 n = blockExitCount(block);
  BlockExit* exits = blockExits(block);
  for (u32 i = 0; i < n; i++) {
    BlockExit* x = &exits[i];
    if (!exitIsLinked(x)) continue;
    CachedBlock* target = targetBlockOfExit(x);
    bool self = target == block;
    if (!self) rtLock(&target->lock);
    // Another thread may have unlinked it while the lock was awaited.
    if (exitIsLinked(x) && targetBlockOfExit(x) == target) blockOperations.removeFromIncomingChain(x);
    if (!self) rtUnlock(&target->lock);
  }
}

// ---------------------------------------------------------------------------
// Entry.

void jumpToBlock(BlockEntry* entry) {
  currentRuntimeArea()->entryAddress = entry->hostAddress;
  enterTranslatedCode();
}

void enterBlock(BlockEntry* entry) {
  fillBranchCaches(entry->guestPc, entry->hostAddress);
  jumpToBlock(entry);
}

extern "C" void handleBranchCacheMiss() {
  // While the world is being stopped (beyond the first phase of an
  // invalidation) the guest goes on in the interpreter, as the run loop's
  // own lookups do.
  if (currentStopMode() > kStopInvalidateFirst) reenterInterpreter();
  BlockEntry* e = lookupBlockByPc(currentGuestState()->r[15]);
  if (!e) reenterInterpreter();
  enterBlock(e);
}

extern "C" void linkBlockExit(u32 slot) {
  ThreadBlock* tb = currentThreadBlock();
  CachedBlock* source = blockOfEntryWord(tb->area.currentBlock);
  if (!source || slot >= blockExitCount(source)) fatalInternalError();
  rtLock(&source->lock);
  BlockExit* exit = &blockExits(source)[slot];
  u32 t = exit->target;
  if (poolSlotOf(t)) t = ((const BlockEntry*)(uptr)t)->guestPc;
  tb->cpu.r[15] = t;
  bool allowed = currentStopMode() <= kStopInvalidateFirst;
  u32 free = exit->link & ~kExitBusyBit;
  bool took = atomicCas<u32>(&exit->link, free, free | kExitBusyBit) == free;
  if (!allowed || !took || exitIsLinked(exit)) {
    if (took) clearBusy(exit);
    rtUnlock(&source->lock);
    reenterInterpreter();
  }
  rtUnlock(&source->lock);
  BlockEntry* entry = lookupBlockByPc(t);
  if (!entry) {
    clearBusy(exit);
    reenterInterpreter();
  }
  CachedBlock* target = blockOfEntry(entry);
  rtLock(&target->lock);
  linkExitToTarget(exit, entry);
  blockOperations.patchExitJump(source, exit, 0, entry->hostAddress);
  rtUnlock(&target->lock);
  clearBusy(exit);
  jumpToBlock(entry);
}

// ---------------------------------------------------------------------------
// Pinning.

namespace {

LockWord pinListLock;
PinRecord* pinList;

}  // namespace

CachedBlock* blockOfHostPc(u32 hostPc) {
  u32 current = currentRuntimeArea()->currentBlock;
  if (inTranslationArea(hostPc)) {
    u32 e = prologueEntry(hostPc);
    if (beginsWithEntryPrologue(hostPc) && e) return blockOfEntryWord(e);
    return blockOfEntryWord(current);
  }
  if (inEnterTranslatedCode(hostPc)) {
    u32 host = currentRuntimeArea()->entryAddress;
    return blockOfEntryWord(prologueEntry(host));
  }
  if (inIndirectBranchStubs(hostPc)) {
    u32 host = lookupThreadBranchCache(currentGuestState()->r[15]);
    return host ? blockOfEntryWord(prologueEntry(host)) : nullptr;
  }
  return blockOfEntryWord(current);
}

void pinBlock(CachedBlock* block) {
  rtLock(&pinListLock);
  PinRecord* p = pinList;
  while (p && p->block != block) p = p->next;
  if (!p) {
    p = (PinRecord*)runtimeAlloc(sizeof(PinRecord));
    if (!p) {
      rtUnlock(&pinListLock);
      printError(kFatal001, kMessageNoPinRecord);
      fatalStop();
    }
    p->block = block;
    p->count = 0;
    p->next = pinList;
    pinList = p;
  }
  p->count++;
  block->exitsAndFlags |= kBlockPinnedBit;
  rtUnlock(&pinListLock);
}

void unpinBlock(CachedBlock* block) {
  rtLock(&pinListLock);
  PinRecord** link = &pinList;
  while (*link && (*link)->block != block) link = &(*link)->next;
  PinRecord* p = *link;
  if (p && --p->count == 0) {
    *link = p->next;
    runtimeFree(p);
    block->exitsAndFlags &= ~kBlockPinnedBit;
  }
  rtUnlock(&pinListLock);
}

bool anyBlockPinned() { return pinList != nullptr; }

u32 suspendBlockAtPc(u32 hostPc, u32 anyPc) {
  if (!inTranslationArea(hostPc) && !anyPc) return 0;
  CachedBlock* b = blockOfHostPc(hostPc);
  if (b) {
    rtLock(&b->lock);
    pinBlock(b);
    rtUnlock(&b->lock);
  }
  return 1;
}

void resumeBlockAtPc(u32 hostPc, u32 anyPc) {
  if (!inTranslationArea(hostPc) && !anyPc) fatalInternalError();
  CachedBlock* b = blockOfHostPc(hostPc);
  if (b) {
    rtLock(&b->lock);
    unpinBlock(b);
    rtUnlock(&b->lock);
  }
}

void enableCodeCacheReset() {
  rtLockInit(&pinListLock);
  while (pinList) {
    PinRecord* p = pinList;
    pinList = p->next;
    p->block->exitsAndFlags &= ~kBlockPinnedBit;
    runtimeFree(p);
  }
}

void dropAllPins() {
  rtLock(&pinListLock);
  while (pinList) {
    PinRecord* p = pinList;
    pinList = p->next;
    p->block->exitsAndFlags &= ~kBlockPinnedBit;
    runtimeFree(p);
  }
  rtUnlock(&pinListLock);
}

void unlinkBlockAtPc(u32 hostPc) {
  CachedBlock* b = blockOfHostPc(hostPc);
  // The caches would take the thread from block to block without an exit.
  clearThreadBranchCache(currentRuntimeArea());
  clearGlobalBranchCache();
  if (!b) return;
  rtLock(&b->lock);
  u32 n = blockExitCount(b);
  BlockExit* exits = blockExits(b);
  for (u32 i = 0; i < n; i++) {
    BlockExit* x = &exits[i];
    if (!exitIsLinked(x)) continue;
    CachedBlock* target = targetBlockOfExit(x);
    bool self = target == b;
    if (!self) rtLock(&target->lock);
    if (exitIsLinked(x) && targetBlockOfExit(x) == target) blockOperations.resetExitToStub(b, x, 0);
    if (!self) rtUnlock(&target->lock);
  }
  rtUnlock(&b->lock);
}
