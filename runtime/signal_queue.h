// The per-thread queue of guest signals waiting for delivery, and the
// 64-bit signal sets (bit n-1 for signal n) that the signal layer works
// with. The queue operations here assume that the caller has blocked every
// host signal (the host handler is the only other writer of a thread's
// queue and runs on the same thread).
#pragma once

#include "runtime/types.h"

struct RunFrame;

// The x86 siginfo as the host handler receives it; ARM and x86 32-bit
// Linux share this layout, so a queued siginfo goes to the guest as is.
struct HostSiginfo {
  s32 signo;
  s32 errnoValue;
  s32 code;
  union {
    u32 addr;  // faults: the fault address
    struct {
      s32 pid;
      u32 uid;
      u32 value;  // SI_QUEUE: the value; SIGCHLD: the status
    } sender;
  };
  u8 rest[128 - 24];
};
static_assert(sizeof(HostSiginfo) == 128, "siginfo size");
static_assert(offsetof(HostSiginfo, code) == 8, "si_code");
static_assert(offsetof(HostSiginfo, addr) == 12, "si_addr");
static_assert(offsetof(HostSiginfo, sender.uid) == 16, "si_uid");
static_assert(offsetof(HostSiginfo, sender.value) == 20, "si_value");

enum : u32 {
  kPendingRecords = 64,
  kSignalNumbers = 65,  // 0..64, 0 unused
  kMaxSignalDepth = 5,
  kFirstRealtimeSignal = 32,
  // Real-time signals may take the records that the 31 standard signals
  // (one record each) leave.
  kRealtimeRecords = kPendingRecords - (kFirstRealtimeSignal - 1),
};

// One queued signal: the queue is a list of these in ascending sequence
// order, with at most one record per standard signal number and one per
// send of a real-time signal.
struct PendingSignal {
  s32 next;  // record index, -1 for none
  u32 sequence;
  HostSiginfo info;
  u64 mask;  // the mask to save in the frame (sigsuspend), when maskValid
  u32 maskValid;
};

// Where the guest frame of one nesting level lies, so that a handler that
// was left without sigreturn (siglongjmp) can be told from a running one.
struct SignalLevel {
  u32 frame;            // guest address of the frame's signal part (ucontext)
  u32 frameStart;       // lowest address of the frame (siginfo when rt)
  u32 onAltStack;       // the frame lies on the guest alternate stack
  RunFrame* outerFrame; // nested levels: the run frame that was innermost
};

struct PendingSignalQueue {
  PendingSignal* records;  // 64 records from the runtime heap
  u32 areaBytes;
  s32 head;
  s32 tail;
  s32 freeHead;
  u32 count;
  u64 pendingSet;  // signals with a queued record
  u8 counts[kSignalNumbers];
  SignalLevel levels[kMaxSignalDepth];
};

// 64-bit set helpers. The word-wise operations work on the first words
// 32-bit words (1: signals 1 to 32, 2: all); the other word of a stays.
VM_INLINE u64 sigBit(u32 sig) { return 1ull << (sig - 1); }
VM_INLINE void sigsetClear(u64* s) { *s = 0; }
VM_INLINE void sigsetAdd(u64* s, u32 sig) { *s |= sigBit(sig); }
VM_INLINE void sigsetDelete(u64* s, u32 sig) { *s &= ~sigBit(sig); }
VM_INLINE bool sigsetTest(u64 s, u32 sig) { return sig >= 1 && sig <= 64 && (s & sigBit(sig)) != 0; }
VM_INLINE u64 sigsetWordMask(u32 words) { return words >= 2 ? ~0ull : 0xffffffffull; }
VM_INLINE bool sigsetIsEmpty(u64 s, u32 words) { return (s & sigsetWordMask(words)) == 0; }
VM_INLINE u64 sigsetAnd(u64 a, u64 b, u32 words) {
  u64 m = sigsetWordMask(words);
  return (a & b & m) | (a & ~m);
}
VM_INLINE u64 sigsetOr(u64 a, u64 b, u32 words) { return a | (b & sigsetWordMask(words)); }
VM_INLINE u64 sigsetAndNot(u64 a, u64 b, u32 words) { return a & ~(b & sigsetWordMask(words)); }

// A new queue: the free list holds records 0..63 in order, nothing queued.
// Null when the runtime heap has no room.
PendingSignalQueue* newPendingSignalQueue();
void freePendingSignalQueue(PendingSignalQueue* queue);
// Queues a signal: a standard signal unless one of its number is queued
// already (it coalesces), a real-time signal (32 and above) once per call;
// the record goes after every record of a lower sequence number. mask is
// the frame mask to keep with it, or null. false when a real-time signal
// finds its records used up (it is not queued); an exhausted free list
// otherwise stops the process.
bool enqueuePendingSignal(PendingSignalQueue* queue, const HostSiginfo* info, u32 sequence, const u64* mask);
// Takes the first record (in sequence order) whose signal is not in
// blocked; its signal number, or 0 when nothing is deliverable.
u32 dequeuePendingSignal(PendingSignalQueue* queue, u64 blocked, HostSiginfo* info, u32* maskValid, u64* mask,
                         u32* sequence);
// The same for the first record whose signal is in set (rt_sigtimedwait).
u32 takePendingSignalIn(PendingSignalQueue* queue, u64 set, HostSiginfo* info);
// Removes every record of a signal.
void discardPendingSignal(PendingSignalQueue* queue, u32 sig);
// 1 when a queued signal lies outside blocked.
bool hasDeliverablePending(const PendingSignalQueue* queue, u64 blocked);
// Zeroes words 32-bit words of out and copies as many words of the
// pending set.
void copyPendingSet(const PendingSignalQueue* queue, u32 words, u32* out);
// The next sequence number (a plain process-wide counter: it only orders
// queued signals).
u32 nextPendingSequence();
