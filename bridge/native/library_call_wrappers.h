// The wrappers of the five C library functions that ARM code cannot call
// on the host as they are: thread creation (SignatureId 500) must start
// guest code on the new thread, the stack query (499) must report the
// guest stack, the auxiliary-vector query (456) the emulated ARM features,
// and fopen (450) / fclose (449) redirect the CPU description, serve the
// runtime's patched /proc copies and show ARM code as executable in the
// process's own maps file while it is open.
//
// The slow path calls each with the entry of its trap word after setting
// r15 to the guest's return address; the wrapper reads the guest
// registers and writes r0 itself. Their entries have no trampoline and no
// kLibraryCallMarkHostCall: the wrappers mark their host calls themselves.
#pragma once

#include "bridge/native/library_calls.h"
#include "runtime/threads.h"

enum : u32 {
  kThreadAttrWords = 6,               // flags, stack base, stack size, guard size, policy, priority
  kDefaultThreadStackSize = 0x100000, // the built-in record's 1 MB
  kDefaultThreadGuardSize = 4096,
  kGuestStackTopReserve = 0x1100,     // r13 of a new thread: its stack's end less this
  kMinHostThreadStack = 16384,
  kAuxHwcap = 16,
  kAuxHwcap2 = 26,
  kStreamCloseWord = 32,              // the close function's byte offset in bionic's FILE
};

// pthread_create(r0 thread out, r1 attribute record or 0, r2 start, r3 arg).
void hostCallCreateThread(LibraryCallEntry* entry);
// pthread_attr_getstack(r0 unused, r1 base out, r2 size out): the calling
// thread's guest stack, no host call.
void hostCallGetStack(LibraryCallEntry* entry);
// getauxval(r0 type).
void hostCallGetAuxValue(LibraryCallEntry* entry);
// fopen(r0 path, r1 mode).
void hostCallFopen(LibraryCallEntry* entry);
// fclose(r0 stream).
void hostCallFclose(LibraryCallEntry* entry);

// What hostCallCreateThread prepares, apart from the host call: the start
// block (from the runtime heap, with a new full ThreadBlock whose record
// holds both stacks) and the record copy for the host, its stack words
// naming the host stack when one was mapped. caller is the creating
// thread's state; attr the guest's six words. Exposed for the tests.
struct PreparedThread {
  ThreadStartBlock* start;
  u32 attr[kThreadAttrWords];
};
void prepareGuestThread(const GuestCpuState* caller, const u32* attr, u32 startRoutine, u32 argument,
                        PreparedThread* out);
// Frees everything prepareGuestThread took, for a creation that failed.
void discardGuestThread(PreparedThread* p);
// The host entry of a guest thread made through pthread_create: takes over
// the start block as the runtime's thread start does, runs the guest from
// its start routine until it returns through the GuestReturnTrap, and
// returns the guest's r0 to the host thread library as the thread's result.
extern "C" u32 hostThreadEntryOfGuest(ThreadStartBlock* start);
