// Threads: the ThreadList, attach, creation, start and teardown.
#pragma once

#include "runtime/locks.h"
#include "runtime/thread_block.h"

// The 432-byte record handed to a new thread (from the runtime heap; the
// child frees it once it has started).
struct ThreadStartBlock {
  u32 reserved0;              // 0
  ThreadBlock* threadBlock;   // 4: the prepared block, or 0
  u32 hostTls;                // 8: runtime threads: the GS base; guest threads 0
  u64 signalMask;             // 12: the mask to install
  u8 reserved20[12];          // 20
  union {                     // 32
    struct {
      void (*startFn)(void*);
      void* startArg;
    } runtime;
    GuestCpuState startState;  // guest thread: its whole CPU state
  };
};
static_assert(sizeof(ThreadStartBlock) == 432, "ThreadStartBlock size");
static_assert(offsetof(ThreadStartBlock, threadBlock) == 4, "threadBlock");
static_assert(offsetof(ThreadStartBlock, hostTls) == 8, "hostTls");
static_assert(offsetof(ThreadStartBlock, signalMask) == 12, "signalMask");
static_assert(offsetof(ThreadStartBlock, startState) == 32, "startState");

// The sentinel of the ThreadList (its links point at itself when empty).
extern ThreadBlock threadListSentinel;

void initThreadList();
// Makes sure the calling thread has a block; returns its previous RunState
// and leaves runState at 0 (3 for a thread attached now).
u32 attachHostThread();
void installThreadBlock(ThreadBlock* block);
void registerThread(ThreadBlock* block);
void unlinkThread(ThreadBlock* block);  // the caller holds the list lock
void forEachThread(void (*fn)(ThreadBlock*, void*), void* arg);
// Frees the blocks and stacks of listed threads that have died.
void sweepDeadThreads();
void reapIfDead(ThreadBlock* block);
void forgetOtherThread(ThreadBlock* block, void* tid);
void forkChildHook(ThreadBlock* block, void* arg);
void destroyThreadRecord(ThreadRecord* record);
void threadExitHook(ThreadRuntimeArea* area);
// Starts a runtime-internal thread running fn(arg), which must not return;
// returns the host thread id (negative error from clone).
s32 createRuntimeThread(void (*fn)(void*), void* arg, bool withBlock);
// The raw clone (x86 120); the child calls runtimeThreadStart or
// guestThreadStart with the word at the top of its new stack.
extern "C" {
s32 cloneRuntimeThread(u32 flags, u32 stack, u32 parentTid, u32 tls, u32 childTid);
s32 cloneGuestThread(u32 flags, u32 stack, u32 parentTid, u32 tls, u32 childTid);
}
VM_NORETURN void runtimeThreadStart(ThreadStartBlock* start);
VM_NORETURN void guestThreadStart(ThreadStartBlock* start);
// 1 for the ARM system calls that may block (the 59 numbers of the
// blocking-call classification), else 0.
u32 isBlockingSyscall(u32 armNumber);
void setHostThreadPointer(u32 base);

// velmora's forms: an 8 MB guest stack for the main thread and the guest
// TLS value equal to the initial r13 (the host's TLS is never shared).
u32 attachHostThreadStandalone();
// The child of a guest clone in velmora; a null start block gives the
// thread a stack of its own as the attach does. Ends the process if the
// run loop ever returns.
VM_NORETURN void guestThreadStartStandalone(ThreadStartBlock* start);

// The proof of death that the sweep uses, under a /proc directory of the
// caller's choosing: 1 only when that directory is this process's /proc
// (its "self" names our pid) and the thread's entry is gone or its status
// shows the zombie state. Anything that cannot be read means alive.
bool threadIsDead(const char* procRoot, u32 tid);
