// Signal emulation: the one host handler for every intercepted signal, the
// kept SIGSEGV/SIGBUS actions, the shared guest action table, the
// per-thread signal state and pending queue, guest delivery at the top of
// the run loop and nested delivery from the host handler, the internal
// wake-up and stop requests, and the guest's SIGILL and SIGTRAP.
#pragma once

#include "runtime/locks.h"
#include "runtime/signal_queue.h"
#include "runtime/types.h"

struct ThreadRecord;
struct GuestCpuState;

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
  kSigHup = 1,
  kSigIll = 4,
  kSigTrap = 5,
  kSigBus = 7,
  kSigFpe = 8,
  kSigKill = 9,
  kSigSegv = 11,
  kSigChld = 17,
  kSigStop = 19,
  kSigCount = 65,  // signal numbers 0..64, entry 0 unused
  kSigDfl = 0,
  kSigIgn = 1,
  kSigErr = 0xffffffffu,
  kSaNocldstop = 0x1,
  kSaSiginfo = 0x4,
  kSaRestorer = 0x04000000,
  kSaOnstack = 0x08000000,
  kSaRestart = 0x10000000,
  kSaNodefer = 0x40000000,
  kSaResethand = 0x80000000,
  kSigBlock = 0,
  kSigUnblock = 1,
  kSigSetmask = 2,
  // The flags every host action of the runtime's handler has. SA_RESTART
  // comes only from the guest's own flags (and always for the kept
  // signals), so that a call interrupted by a handler without it returns
  // -EINTR as on ARM Linux.
  kHostActionFlags = kSaSiginfo | kSaRestorer | kSaOnstack,
  // si_code values.
  kSiUser = 0,
  kSiQueue = (u32)-1,
  kSiTkill = (u32)-6,
  kIllIllopc = 1,
  kTrapBrkpt = 1,
  kSegvMaperr = 1,
  kBusAdraln = 1,
  // The internal SIGSEGV messages.
  kInternalWake = 0xBEEF,   // deliver pending guest signals now
  kInternalStop = 0xBEEE,   // stop-the-world request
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

VM_INLINE u64 withoutKillStop(u64 set) { return set & ~(sigBit(kSigKill) | sigBit(kSigStop)); }
VM_INLINE u64 withoutKept(u64 set) { return set & ~(sigBit(kSigSegv) | sigBit(kSigBus)); }
VM_INLINE bool isKeptSignal(u32 sig) { return sig == kSigSegv || sig == kSigBus; }
VM_INLINE bool isGuestHandler(u32 handler) { return handler != kSigDfl && handler != kSigIgn && handler != kSigErr; }

// The SIGSEGV action in force before the runtime installed its own handler.
extern KernelSigaction savedFaultAction;
// The process's action table (0 until initSignalEmulation or first use).
extern SignalActionTable* signalActionTable;
// The per-process random value that authenticates the internal signals
// (carried as their si_uid; only the runtime knows it).
extern u32 internalSignalToken;

// Start-up: allocates the action table and installs the host handler for
// the kept signals, saving the previous SIGSEGV action. Failure stops the
// process.
void initSignalEmulation();
// The calling thread's signal state, for every thread that gets a block:
// host alternate stack, action table, pending queue, blocked mask (KILL and
// STOP removed).
void initThreadSignals(u64 initialBlockedMask);
// Frees what initThreadSignals made for a dead thread.
void freeThreadSignalState(ThreadRecord* record);
// The action table of the calling thread (attached to the process table on
// first use).
SignalActionTable* threadSignalActions();
// The calling thread's queue (made on first use).
PendingSignalQueue* threadSignalQueue();
// The one host handler.
extern "C" void hostSignalHandler(int sig, HostSiginfo* info, void* ucontext);
// The host action that delivers a signal to hostSignalHandler; guest flags
// (of a guest handler) add SA_RESTART and SIGCHLD's flags to it.
void hostHandlerAction(KernelSigaction* action, u32 guestFlags);

// Gives SIGSEGV and SIGBUS the saved SIGSEGV action; a failure stops the
// process.
void restoreSavedFaultAction();
// Host rt_sigprocmask with SIG_SETMASK and 8-byte sets; a failure stops
// the process.
void blockAllSignals(u64* oldMask);
void restoreSignalMask(u64 mask);
// Recomputes ThreadRecord.signalPending: 1 when a queued signal is not
// blocked and fewer than five deliveries are nested.
void refreshPendingFlag();
// 0 for the synchronous faults (a kernel si_code with SIGILL, SIGTRAP,
// SIGBUS, SIGFPE or SIGSEGV), 1 otherwise.
u32 isAsyncSignal(const HostSiginfo* info);
// A forked child starts with no pending signals: the calling thread's
// queue is emptied (every host signal blocked by the caller).
void clearPendingSignalsInForkChild();
// Pins again the blocks in which the calling thread's nested deliveries
// from translated code interrupted it (a fork child, which dropped every
// pin of the parent's threads).
void repinInterruptedBlocks();
// Queues a signal on the calling thread with every host signal blocked;
// false when a real-time signal finds the queue's records used up.
bool queueSignalOnSelf(const HostSiginfo* info, const u64* mask);
// Delivers at most one deliverable queued signal at the top of the run
// loop: the guest is prepared to run its handler.
void deliverPendingSignals();
// Called by the run loop before it dispatches a system call: the nesting
// levels of handlers that were left without sigreturn are dropped (for one
// delivered from the host handler, the call goes on in the run loop outside
// its nested one, which does not return).
void dropAbandonedSignalLevels();
// The common body of the two sigreturns: registers, flags, VFP state and
// the blocked mask from the signal frame (its ucontext) at frameAddress;
// false when the frame cannot be read.
bool restoreSignalFrame(u32 frameAddress);
// sigreturn (rt: rt_sigreturn) at the guest sp: restores the frame and
// pops its nesting level; gives the restored r0, or does not return when
// the level was delivered from the host handler.
u32 returnFromSignalFrame(GuestCpuState* cpu, bool rt);
// Entered by the host handler on the interrupted stack; runs the guest
// handler in a nested run loop and returns through the interrupted host
// context. Never returns.
extern "C" VM_NORETURN void runGuestSignalHandler();
// Sends the calling process's thread tid the internal SIGSEGV with the
// value; 1 when the host call succeeded.
u32 sendInternalSignal(u32 tid, u32 value);
// Raises a deliverable pending guest signal at once (the internal wake-up)
// before host code runs, or before a blocking system call (the guest call
// number) that a signal may interrupt, blocks.
void signalSelfIfPending(u32 syscallNumber);
// The guest's SIGILL (undefined instruction) and SIGTRAP (breakpoint) at
// the guest pc: delivered to the guest's handler at the next pass of the
// run loop, or, without one (or blocked), ending the process by that
// signal as ARM Linux does. Never return.
VM_NORETURN void deliverGuestSigill();
VM_NORETURN void deliverGuestSigtrap();
// A synchronous guest fault signal at the guest pc (address the fault
// address): queued for the guest's handler, or the end of the process.
VM_NORETURN void raiseSynchronousGuestSignal(u32 sig, u32 code, u32 address);
// Ends the process by sig with its default action (core dump included).
VM_NORETURN void terminateBySignal(u32 sig);

#if !VELMORA_STANDALONE
// The handlers that host code registered for SIGSEGV and SIGBUS through
// nb_sigaction, called for faults that are not the runtime's own.
struct NativeSignalTable {
  LockWord lock;
  KernelSigaction actions[kSigCount];
};
extern NativeSignalTable nativeSignalTable;
// The signals whose actions nb_sigaction takes: 1 to 64 but SIGKILL and
// SIGSTOP.
VM_INLINE bool isRegistrableSignal(u32 sig) { return sig >= 1 && sig <= 64 && sig != kSigKill && sig != kSigStop; }
// The back end of nb_sigaction (actions in the C library's 16-byte
// layout): 0, or -1 for a refused signal.
s32 registerNativeSignalHandler(u32 sig, const void* newAction, void* oldAction);
// The persistent cache file being written, unlinked by the fatal path
// (null or empty when there is none).
extern const char* committedCachePath;
#endif
