#include "interp/interp_loop.h"

#include "codecache/block_hash.h"
#include "codecache/branch_cache.h"
#include "codecache/exit_linking.h"
#include "codecache/flush_reset.h"
#include "codecache/helper_segment.h"
#include "codecache/module_registry.h"
#include "codecache/translation_queue.h"
#include "interp/interp_profile.h"
#include "interp/interp_step.h"
#include "interp/stop_world_services.h"
#include "runtime/bridge_hooks.h"
#include "runtime/host_features.h"
#include "runtime/log.h"
#include "runtime/pc_sets.h"
#include "runtime/runloop.h"
#include "runtime/startup.h"
#include "runtime/syscall.h"

// Weak: the interpreting test build of velmora links one that declines
// every request.
__attribute__((weak)) u32 (*requestTranslationHook)() = requestTranslation;

u32 pcKindOf(u32 pc) {
#if VELMORA_STANDALONE
  // velmora has no host code ranges and no thunks.
  (void)pc;
  return kPcGuest;
#else
  u32 base = methodThunkAreaBase;
  if (base != 0 && pc - base < kMethodThunkAreaSize) return kPcMethodThunk;
  if (isHostCodeAddressHook(pc) && pc - ownImageRange.base >= ownImageRange.size) return kPcHostCode;
  if (isInThunkPageHook(pc)) return kPcGuestThunk;
  return kPcGuest;
#endif
}

namespace {

// What one pass knows when it leaves.
struct LoopExit {
  GuestCpuState* s;
  ThreadRuntimeArea* area;
  ThreadBlock* block;
  u32 pc;
  u32 hostAddress;
  BlockEntry* entry;
};

VM_INLINE void splitPc(GuestCpuState* s) {
  if (s->pcSplit) return;
  s->isaState = s->r[15] & 1;
  s->r[15] &= ~1u;
  s->pcSplit = 1;
}

VM_INLINE void joinPc(GuestCpuState* s) {
  if (s->pcSplit != 1) return;
  if (s->isaState == kIsaThumb) s->r[15] += 1;
  s->pcSplit = 0;
}

VM_NORETURN void exitSupervisorCall(LoopExit& x) {
  x.area->svcPending = 0;
  x.block->runState = kRunInRuntime;
  if (x.s->exitValue != 0) returnToRunLoop(x.s->exitValue & 0xF);
  x.s->exitValue = x.s->r[7];
  returnToRunLoop(kExitSyscall);
}

VM_NORETURN void exitEnterTranslation(LoopExit& x) {
  joinPc(x.s);
  if (x.hostAddress) {
    x.area->entryAddress = x.hostAddress;
    enterTranslatedCode();
  }
  enterBlock(x.entry);
}

VM_NORETURN void exitTranslateNow(LoopExit& x) {
#if !VELMORA_STANDALONE
  if (persistentCacheEnabled) {
    u32 limit = snapshotThreshold;
    bool due = isModel5DProcessor ? translationRequestCount >= limit && appCodeRequestCount >= limit / 2
                                  : translationRequestCount >= 4095;
    if (due) {
      translationRequestCount = 0;
      appCodeRequestCount = 0;
      snapshotCodeCache();
    } else {
      translationRequestCount++;
      u32 pc = x.pc;
      if (pc - GuestLibraryRegion.base < GuestLibraryRegion.size || pc - guestImageBase < guestImageSize)
        appCodeRequestCount++;
    }
  }
#endif
  raiseTranslatorEscape(kEscapeTranslate);
}

VM_NORETURN void exitHostCode(LoopExit& x) {
  x.s->exitValue = x.pc;
  returnToRunLoop(kExitHostAddress);
}

VM_NORETURN void exitKernelHelper(LoopExit& x) {
  switch (x.pc) {
    case kKernelHelperCmpxchg:
    case kKernelHelperCmpxchg64:
    case kKernelHelperGetTls:
    case kKernelHelperMemoryBarrier:
      x.s->exitValue = x.pc;
      returnToRunLoop(kExitSyscall);
    default:
      fatalInternalError();
  }
}

VM_NORETURN void exitSignalPending(LoopExit&) { returnToRunLoop(kExitContinue); }

enum LoopExitKind : u32 {
  kLoopExitSvc = 1,
  kLoopExitTranslation = 2,
  kLoopExitTranslateNow = 3,
  kLoopExitHostCode = 4,
  kLoopExitKernelHelper = 5,
  kLoopExitSignal = 6,
};

typedef void (*LoopExitAction)(LoopExit&);
const LoopExitAction kLoopExits[7] = {
    nullptr,
    exitSupervisorCall,    // 1 the run ended in an SVC
    exitEnterTranslation,  // 2 a translation was found
    exitTranslateNow,      // 3 hot, and this thread translates it now
    exitHostCode,          // 4 host code
    exitKernelHelper,      // 5 the kernel helper page
    exitSignalPending,     // 6 a guest signal is pending
};

VM_NORETURN void leaveLoop(u32 kind, LoopExit& x, bool flagsUnpacked) {
  if (flagsUnpacked) packFlags(x.s);
  kLoopExits[kind](x);
  fatalInternalError();
}

VM_INLINE bool mayLookUp(const GuestCpuState* s, const ThreadRuntimeArea* area) {
  return currentStopMode() <= 1 && area->forceInterpret == 0 && s->bigEndianData != 1;
}

VM_INLINE void storeHotEntry(HotCounterEntry* e, u16 tag, s32 count) {
  HotCounterEntry n = {tag, (s16)count};
  *(volatile u32*)e = *(u32*)&n;
}

}  // namespace

void interpretLoop() {
  GuestCpuState* s = currentGuestState();
  ThreadRuntimeArea* area = currentRuntimeArea();
  ThreadBlock* block = currentThreadBlock();
  bool flagsUnpacked = false;
  bool firstPassDone = false;
  LoopExit x;
  x.s = s;
  x.area = area;
  x.block = block;
  x.hostAddress = 0;
  x.entry = nullptr;
  for (;;) {
    u32 pc = s->r[15];
    x.pc = pc;
    if (pc == 0) {
      if (flagsUnpacked) packFlags(s);
      block->runState = kRunInRuntime;
      raiseGuestSigsegv(0);
    }
    u32 kind = pcKindOf(pc);
    block->runState = kRunInRuntime;
    if (mayLookUp(s, area)) {
      u32 key = s->r[15];
      if (s->pcSplit == 1) key = s->isaState == kIsaArm ? pc : s->isaState == kIsaThumb ? pc | 1 : 0;
      if (mayHaveTranslation(key)) {
        x.hostAddress = lookupThreadBranchCache(key);
        if (!x.hostAddress) x.entry = lookupBlockByPc(key);
        if (x.hostAddress || x.entry) leaveLoop(kLoopExitTranslation, x, flagsUnpacked);
      }
      splitPc(s);
      pc = x.pc = s->r[15];
      // Count the pc; the visit that finds the count at 0 or below asks for
      // a translation.
      HotCounterEntry* e = &HotCounterTable[hotCounterIndex(pc)];
      u16 tag = hotCounterTag(pc);
      HotCounterEntry old = *e;
      u32 visits = old.tag == tag ? hotThreshold - (u32)(s32)old.count : 0;
      bool hot = visits >= hotThreshold && s->itState == 0 && kind == kPcGuest &&
                 (pc == kKernelHelperCmpxchg || pc < kKernelHelperPage);
      bool count = true;
      if (hot) {
        if (isNoTranslatePc(pc) || isFaultPc(pc)) {
          storeHotEntry(e, tag, (s32)hotThreshold);
          count = false;
        } else if (requestTranslationHook()) {
          leaveLoop(kLoopExitTranslateNow, x, flagsUnpacked);
        }
      }
      if (count) {
        if (old.tag == tag)
          e->count = (s16)(old.count - 1);
        else
          storeHotEntry(e, tag, (s32)hotThreshold - 1);
      }
    }
    block->runState = kRunInterpreting;
    splitPc(s);
    pc = x.pc = s->r[15];
    if (!firstPassDone) {
      // A thread that still owns the global stop after a reset request
      // finishes the reset here.
      if (ownsGlobalStop()) {
        if (waitForThreadsStopped(128)) {
          bumpCodeChangeCounter();
          resetCodeCache();
        }
        releaseGlobalStop();
      }
      firstPassDone = true;
    }
    if (pc >= kKernelHelperPage) {
      block->runState = kRunInRuntime;
      leaveLoop(kLoopExitKernelHelper, x, flagsUnpacked);
    }
    if (kind == kPcMethodThunk || kind == kPcGuestThunk) {
      u32 target = kind == kPcMethodThunk ? *(const u32*)(uptr)(pc + 12) : thunkGuestTargetHook(pc);
      if (currentStopMode() <= 1) {
        block->runState = kRunInRuntime;
        addBlockAlias(target, pc);
        block->runState = kRunInterpreting;
      }
      s->isaState = target & 1;
      s->r[15] = target & ~1u;
      s->pcSplit = 1;
      pc = x.pc = s->r[15];
      if (mayLookUp(s, area)) {
        HotCounterEntry* e = &HotCounterTable[hotCounterIndex(pc)];
        u16 tag = hotCounterTag(pc);
        if (e->tag == tag) {
          e->count = (s16)(e->count - 1);
          if (e->count <= 0) continue;
        } else {
          storeHotEntry(e, tag, (s32)hotThreshold - 1);
        }
      }
    } else if (kind == kPcHostCode) {
      block->runState = kRunInRuntime;
      leaveLoop(kLoopExitHostCode, x, flagsUnpacked);
    }
    if (!flagsUnpacked) {
      unpackFlags(s);
      flagsUnpacked = true;
    }
    interpretRun(pc, s, area);
    area->forceInterpret = 0;
    if (area->svcPending == 1) {
      block->runState = kRunInRuntime;
      leaveLoop(kLoopExitSvc, x, true);
    }
    if (block->rec.signalPending != 0) {
      block->runState = kRunInRuntime;
      leaveLoop(kLoopExitSignal, x, true);
    }
  }
}

void enterInterpretLoop() { interpretLoop(); }
void reenterInterpretLoop() { interpretLoop(); }
