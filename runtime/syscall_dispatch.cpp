/*
 * Carries out the system call that a guest thread has stopped on, working on that thread's saved
 * registers. A number below kGuestSyscallCount goes to a build variant's routine if there is one,
 * otherwise through its table row to a host call or an emulation routine. Higher numbers are ARM
 * private calls and kernel helpers, handled in place. The number stays in exitValue until the call
 * is finished, because the blocking wrapper reads it there.
 */
#include "runtime/syscall_dispatch.h"

#include "runtime/atomic.h"
#include "runtime/guarded_copy.h"
#include "runtime/log.h"
#include "runtime/signals.h"
#include "runtime/syscall.h"
#include "runtime/syscall_hooks.h"


namespace {

enum : u32 {
  kSysPersonality = 136,
  kUtsFieldSize = 65,
  kUtsMachineField = 4,  // the fifth of the six fields
};

// The host call of a row: its x86 number and the guest registers arranged.
u32 rowHostCall(const GuestCpuState* cpu, const GuestSyscallRow* row, bool blocking) {
  const u32* r = cpu->r;
  u32 a[6];
  switch (row->args) {
    case kArgsPairSkipR3:
      // A 64-bit offset starts at an even register, so r3 is only padding: the halves in r4 and r5
      // move up to become the fourth and fifth host arguments.
      a[0] = r[0], a[1] = r[1], a[2] = r[2], a[3] = r[4], a[4] = r[5], a[5] = 0;
      break;
    case kArgsReadahead:
      a[0] = r[0], a[1] = r[2], a[2] = r[3], a[3] = r[4], a[4] = 0, a[5] = 0;
      break;
    case kArgsAdviceLast:
      a[0] = r[0], a[1] = r[2], a[2] = r[3], a[3] = r[4], a[4] = r[5], a[5] = r[1];
      break;
    case kArgsPairSkipR1:
      a[0] = r[0], a[1] = r[2], a[2] = r[3], a[3] = 0, a[4] = 0, a[5] = 0;
      break;
    default:
      for (u32 i = 0; i < 6; i++) a[i] = r[i];
      break;
  }
  if (blocking) return blockingHostCall(row->x86Number, a[0], a[1], a[2], a[3], a[4], a[5]);
  return rawSyscall6(row->x86Number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// Kernel helpers continue at lr, whose bit 0 selects Thumb.
void continueAtLr(GuestCpuState* cpu) {
  cpu->r[15] = cpu->r[14];
  cpu->pcSplit = 0;
}

void kuserCmpxchg(GuestCpuState* cpu) {
  u32 expected = cpu->r[0];
  u32 found = atomicCas<u32>((volatile u32*)(uptr)cpu->r[2], expected, cpu->r[1]);
  if (found == expected) {
    cpu->r[0] = 0;
    setGuestC(cpu);
    setGuestZ(cpu);
  } else {
    // The two values differ here, so r0 cannot be 0: expected 5 and found 7 gives 0xfffffffe.
    cpu->r[0] = expected - found;
    clearGuestC(cpu);
    clearGuestZ(cpu);
  }
}

void kuserCmpxchg64(GuestCpuState* cpu) {
  // Here r0 and r1 hold the addresses of the 64-bit values, not the values themselves.
  u64 expected = *(const volatile u64*)(uptr)cpu->r[0];
  u64 desired = *(const volatile u64*)(uptr)cpu->r[1];
  u64 found = atomicCas<u64>((volatile u64*)(uptr)cpu->r[2], expected, desired);
  if (found == expected) {
    cpu->r[0] = 0;
    setGuestC(cpu);
    setGuestZ(cpu);
  } else {
    // A truncated difference could be 0 although the values differ, as with 0x100000000 and 0, so
    // failure is a fixed -1.
    cpu->r[0] = (u32)-1;
    clearGuestC(cpu);
    clearGuestZ(cpu);
  }
}

// Numbers above the table: the private calls and the kernel helpers.
void privateCall(GuestCpuState* cpu, u32 n, void (*setTls)(u32)) {
  switch (n) {
    case kKuserGetTls:
      cpu->r[0] = getGuestTls();
      continueAtLr(cpu);
      return;
    case kArmSetTls:
      setTls(cpu->r[0]);
      cpu->r[0] = 0;
      return;
    case kArmCacheFlush:
      // The end is exclusive; an empty range still reaches the hook, a reversed one does not.
      if (cpu->r[2] == 0 && cpu->r[0] <= cpu->r[1]) invalidateCodeRangeHook(cpu->r[0], cpu->r[1]);
      cpu->r[0] = 0;
      return;
    case kKuserCmpxchg:
      kuserCmpxchg(cpu);
      continueAtLr(cpu);
      return;
    case kKuserCmpxchg64:
      kuserCmpxchg64(cpu);
      continueAtLr(cpu);
      return;
    case kKuserMemoryBarrier:
      fullFence();
      continueAtLr(cpu);
      return;
    default:
      cpu->r[0] = kEnosys;
      return;
  }
}

}  // namespace

#if VELMORA_STANDALONE
// velmora's start-up puts the runner's variants here.
const SyscallVariantSet* guestSyscallVariants;
#else
const SyscallVariantSet kLibraryVariants = {nullptr, 0, setGuestTls};
const SyscallVariantSet* guestSyscallVariants = &kLibraryVariants;
#endif

u32 setRunState(u32 value) {
  ThreadBlock* b = currentThreadBlock();
  u32 old = b->runState;
  b->runState = value;
  return old;
}

u32 getRunState() { return currentThreadBlock()->runState; }

u32 blockingHostCall(u32 x86Number, u32 a1, u32 a2, u32 a3, u32 a4, u32 a5, u32 a6) {
  // This state counts as stopped in every row of kStopModeTable, so a long host call does not hold
  // up a stop of the world. The caller's own state is put back afterwards.
  u32 saved = setRunState(kRunBlockingCall);
  signalSelfIfPending(currentGuestState()->exitValue);
  u32 r = rawSyscall6(x86Number, a1, a2, a3, a4, a5, a6);
  setRunState(saved);
  return r;
}

u32 applySyscallRow(GuestCpuState* cpu, const GuestSyscallRow* row) {
  switch (row->treatment) {
    case kTreatHost:
      return rowHostCall(cpu, row, false);
    case kTreatBlocking:
      return rowHostCall(cpu, row, true);
    case kTreatEmulated:
      return row->routine(cpu);
    default:
      return kEnosys;
  }
}

void dispatchGuestSyscallWith(const SyscallVariantSet* variants) {
  GuestCpuState* cpu = currentGuestState();
  u32 n = cpu->exitValue;
  if (n < kGuestSyscallCount) {
    SyscallRoutine routine = nullptr;
    // The scan runs to the end, so the last row for a number wins; a null routine falls back to
    // the table.
    for (u32 i = 0; i < variants->count; i++)
      if (variants->rows[i].armNumber == n) routine = variants->rows[i].routine;
    cpu->r[0] = routine ? routine(cpu) : applySyscallRow(cpu, &GuestSyscallTable[n]);
  } else {
    privateCall(cpu, n, variants->setTls);
  }
  // Cleared last, since blockingHostCall passes exitValue to the pending-signal check during the
  // call.
  cpu->exitValue = 0;
}

void dispatchGuestSyscall() {
  static const SyscallVariantSet kNoVariants = {nullptr, 0, setGuestTls};
  dispatchGuestSyscallWith(guestSyscallVariants ? guestSyscallVariants : &kNoVariants);
}

u32 sysUname(GuestCpuState* cpu) {
  u32 buf = cpu->r[0];
  u32 r = sys1(kSysUname, buf);
  // The machine field starts at byte 4 * 65 = 260 of the guest's buffer. It is overwritten only
  // after the host call succeeded, so that the guest sees an ARM machine.
  if (!isSyscallError(r))
    guardedStrncpy((char*)(uptr)(buf + kUtsMachineField * kUtsFieldSize), "armv7l", kUtsFieldSize);
  return r;
}

u32 sysPersonality(GuestCpuState* cpu) {
  // The argument 0xffffffff asks for the current personality without changing it. The guest may
  // query or repeat that value; a different one gets -22 and the host's setting stays.
  u32 current = sys1(kSysPersonality, 0xffffffffu);
  if (cpu->r[0] == current || cpu->r[0] == 0xffffffffu) return current;
  return kEinval;
}

u32 sysFallocate(GuestCpuState*) {
  logPrintf(kUnsupported114, 352);
  return kEnosys;
}
