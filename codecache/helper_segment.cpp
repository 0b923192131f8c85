#include "codecache/helper_segment.h"

#include "runtime/bridge_hooks.h"
#include "runtime/rtlibc.h"
#include "runtime/startup.h"
#include "runtime/syscall.h"
#include "runtime/thread_block.h"

const u8 kEntryPrologue[6] = {0xC7, 0x85, 0x28, 0x05, 0x00, 0x00};

static_assert(TB_OFF(runState) == TB_RUN_STATE, "stub RunState");
static_assert(TB_OFF(record) == TB_RECORD, "stub ThreadRecord pointer");
static_assert(CPU_OFF(r) == TB_GUEST_R0, "stub r0");
static_assert(CPU_OFF(r) + 13 * 4 == TB_GUEST_R13, "stub r13");
static_assert(CPU_OFF(r) + 14 * 4 == TB_GUEST_R14, "stub r14");
static_assert(CPU_OFF(pcSplit) == TB_GUEST_PC_SPLIT, "stub pc split");
static_assert(AREA_OFF(forceInterpret) == TB_FORCE_INTERPRET, "stub forceInterpret");
#if VELMORA_LIBRARY
static_assert(offsetof(ThreadRecord, hostJniEnv) == REC_HOST_JNI_ENV, "stub host JNIEnv");
#endif
static_assert(offsetof(TrampolineGlobals, libraryCallTable) == TG_LIBRARY_CALL_TABLE, "trampoline table");
static_assert(offsetof(TrampolineGlobals, codeChangeCounter) == TG_CODE_CHANGE_COUNTER, "trampoline counter");
static_assert(offsetof(TrampolineGlobals, globalStopLock) == TG_GLOBAL_STOP_LOCK, "trampoline stop lock");
static_assert(CPU_OFF(r) + 15 * 4 == TB_GUEST_R15, "stub r15");
static_assert(CPU_OFF(flags) == TB_GUEST_FLAGS, "stub flag word");
static_assert(CPU_OFF(mxcsrImage) == TB_GUEST_MXCSR, "stub guest MXCSR");
static_assert(AREA_OFF(currentBlock) == TB_CURRENT_BLOCK, "stub current block");
static_assert(AREA_OFF(hostMxcsr) == TB_HOST_MXCSR, "stub host MXCSR");
static_assert(AREA_OFF(entryAddress) == TB_ENTRY_ADDRESS, "stub entry address");
static_assert(AREA_OFF(hostStack) == TB_HOST_STACK, "stub host stack");
static_assert(AREA_OFF(onHostStack) == TB_ON_HOST_STACK, "stub on-host-stack");
static_assert(AREA_OFF(guestSpSaved) == TB_GUEST_SP_SAVED, "stub guest-SP-saved");
static_assert(AREA_OFF(xmmScratchSave) == TB_XMM_SCRATCH_SAVE, "stub XMM scratch slot");
static_assert(AREA_OFF(branchCache) == TB_BRANCH_CACHE, "stub branch cache");
static_assert(REC_OFF(signalPending) == TB_SIGNAL_PENDING, "stub signal-pending flag");

namespace {

VM_INLINE u32 addr(const void* p) { return (u32)(uptr)p; }
VM_INLINE bool copyInUse() { return persistentCacheEnabled && helperCopyBase != 0; }
// The copy's counterpart of a segment address.
VM_INLINE u32 inCopy(u32 a) { return a - segmentStart() + helperCopyBase; }

// Either copy. Units made while the copy was in use keep its addresses
// after the persistent cache has been switched off (the copy stays
// mapped), so a copy that exists counts whether or not it is still handed
// out.
bool inRange(u32 address, u32 start, u32 end) {
  if (address - start < end - start) return true;
  return helperCopyBase != 0 && address - inCopy(start) < end - start;
}

}  // namespace

u32 helperAddress(u32 address) {
  if (copyInUse() && address - segmentStart() < segmentSize()) return inCopy(address);
  return address;
}

u32 exitStubForSlotNumber(u32 k) { return helperAddress(addr(exitStubs) + EXIT_STUB_SPACING * k); }

u32 outwardRoutineTable[kOutwardRoutineSlots];

void registerOutwardRoutine(u32 routine) {
  for (u32 k = 0; k < kOutwardRoutineSlots; k++) {
    if (outwardRoutineTable[k] == routine) return;
    if (outwardRoutineTable[k] == 0) {
      outwardRoutineTable[k] = routine;
      return;
    }
  }
}

u32 outwardCallAddress(u32 routine) {
#if VELMORA_LIBRARY
  if (copyInUse() && routine && routine - segmentStart() >= segmentSize()) {
    for (u32 k = 0; k < kOutwardRoutineSlots; k++)
      if (outwardRoutineTable[k] == routine) return inCopy(addr(outwardForwarders) + kForwarderSpacing * k);
  }
#endif
  return helperAddress(routine);
}

s32 exitStubSlotOf(u32 address) {
  u32 span = (u32)EXIT_STUB_COUNT * EXIT_STUB_SPACING;
  u32 start = addr(exitStubs);
  if (address - start >= span && helperCopyBase) start = inCopy(start);
  if (address - start >= span) return -1;
  return (s32)((address - start) / EXIT_STUB_SPACING);
}

bool inIndirectBranchStubs(u32 address) {
  return inRange(address, addr((void*)lookupIndirectBranch), addr(exitToRunLoopFiller));
}

bool inLookupStub(u32 address) {
  return inRange(address, addr((void*)lookupIndirectBranch), addr((void*)exitToRunLoop));
}

u32 lookupStubStartFor(u32 address) {
  u32 start = addr((void*)lookupIndirectBranch);
  if (address - start < addr((void*)exitToRunLoop) - start) return start;
  return inCopy(start);
}

bool inEnterTranslatedCode(u32 address) {
  u32 start = addr((void*)enterTranslatedCode);
  return address - start < addr(enterTranslatedCodeEnd) - start;
}

void applyHelperFixups(u32 base) {
  u32 count = __text_rel_tbl_0[0];
  u32 delta = segmentStart() - base;
  for (u32 i = 0; i < count; i++) {
    u32* field = (u32*)(uptr)(base + __text_rel_tbl_0[1 + i]);
    *field += delta;
  }
}

u32 copyHelperSegment(u32 base) {
  u32 size = segmentSize();
  rtMemcpy((void*)(uptr)base, __text_rel_seg_0, size);
  applyHelperFixups(base);
  u32 rounded = (size + 0x3FFF) & ~0x3FFFu;
  sysMprotect(base, rounded, kProtRead | kProtExec);
  return rounded;
}
