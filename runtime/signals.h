// Signal emulation: the host handler, the kept fault actions, the shared
// guest action table, the per-thread signal state, the pending queues and
// guest delivery.
#pragma once

#include "runtime/locks.h"
#include "runtime/types.h"

struct ThreadRecord;

// The x86 kernel's rt_sigaction record; the guest action records have the
// same 20-byte layout.
struct KernelSigaction {
  u32 handler;
  u32 flags;
  u32 restorer;
  u64 mask;
};
static_assert(sizeof(KernelSigaction) == 20, "rt_sigaction record");

enum : u32 {
  kSigBus = 7,
  kSigKill = 9,
  kSigSegv = 11,
  kSigStop = 19,
  kSigCount = 65,  // signal numbers 0..64, entry 0 unused
  kSigDfl = 0,
  kSigIgn = 1,
  kSigErr = 0xffffffffu,
  kSaSiginfo = 0x4,
  kSaRestorer = 0x04000000,
  kSaOnstack = 0x08000000,
  kSaRestart = 0x10000000,
  kSaNodefer = 0x40000000,
  kSaResethand = 0x80000000,
  kSigBlock = 0,
  kSigUnblock = 1,
  kSigSetmask = 2,
  // The flags of every host action the runtime installs for its handler.
  kHostActionFlags = kSaSiginfo | kSaRestorer | kSaOnstack | kSaRestart,
};

// The signals whose host action is always the runtime's handler (SIGSEGV,
// SIGBUS), ended by -1. A guest action for them is only recorded.
extern const s32 KeptSignalList[3];

// The process's guest signal actions, shared by every thread of the group:
// a reference count, its lock word and one action per signal number.
struct SignalActionTable {
  u32 refCount;
  LockWord lock;
  KernelSigaction actions[kSigCount];
};

// The host siginfo fields the handler reads.
struct HostSiginfo {
  s32 signo;
  s32 errnoValue;
  s32 code;
  union {
    u32 addr;  // faults
    struct {
      s32 pid;
      u32 uid;
      u32 value;  // SI_QUEUE
    } queued;
  };
  u8 rest[128 - 24];
};
static_assert(sizeof(HostSiginfo) == 128, "siginfo size");
// Byte position of uc_sigmask in the x86 kernel's ucontext.
enum : u32 { kUcontextSigmaskOffset = 108 };

// 64-bit signal sets: bit n-1 for signal n.
VM_INLINE u64 sigBit(u32 sig) { return 1ull << (sig - 1); }
VM_INLINE u64 withoutKillStop(u64 set) { return set & ~(sigBit(kSigKill) | sigBit(kSigStop)); }
VM_INLINE u64 withoutKept(u64 set) { return set & ~(sigBit(kSigSegv) | sigBit(kSigBus)); }
VM_INLINE bool isKeptSignal(u32 sig) { return sig == kSigSegv || sig == kSigBus; }

// The SIGSEGV action in force before the runtime installed its own handler.
extern KernelSigaction savedFaultAction;
// The process's action table (0 until initSignalEmulation or first use).
extern SignalActionTable* signalActionTable;

// Start-up: allocates the action table and installs the host handler for
// the kept signals, saving the previous SIGSEGV action. Failure stops the
// process.
void initSignalEmulation();
// The calling thread's signal state, for every thread that gets a block:
// host alternate stack, action table, blocked mask (KILL and STOP removed).
void initThreadSignals(u64 initialBlockedMask);
// Frees what initThreadSignals made for a dead thread.
void freeThreadSignalState(ThreadRecord* record);
// The action table of the calling thread (attached to the process table on
// first use).
SignalActionTable* threadSignalActions();
// The one host handler.
extern "C" void hostSignalHandler(int sig, HostSiginfo* info, void* ucontext);

// Notes the host's current SIGSEGV action as the one the fatal paths put
// back.
void saveFaultAction();
// Gives SIGSEGV and SIGBUS the saved SIGSEGV action.
void restoreSavedFaultAction();
// Host rt_sigprocmask (SIG_SETMASK, 8-byte sets); a failure stops the
// process.
void blockAllSignals(u64* oldMask);
void restoreSignalMask(u64 mask);
// Recomputes ThreadRecord.signalPending: 1 when a queued signal is
// deliverable. Nothing is queued before guest delivery exists.
void refreshPendingFlag();
// Delivers the calling thread's deliverable pending guest signals at the top
// of the run loop.
void deliverPendingSignals();
// Raises a deliverable pending guest signal at once (the internal wake-up);
// with a system-call number, as the blocking wrapper asks before a call.
void signalSelfIfPending(u32 syscallNumber);
// The interpreters' entries for an undefined instruction and a breakpoint
// are in the run loop (raiseGuestSigill, raiseGuestSigtrap).
