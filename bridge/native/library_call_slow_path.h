// The library-call slow path: the run loop's handler of ExitReason 14. It
// runs a library-call trap word for guest code that reached it without a
// trampoline (every call of interpreted code, and of translated code whose
// entry had none or was unresolved): resolves the entry on first use,
// carries the arguments from the ARM soft-float calling convention to the
// x86 C one by the CallSignature of the entry's SignatureId
// (bridge/native/stubs/signatures.txt, generated into call_signatures.inc),
// calls the host function and writes the result into the guest registers.
// The guest then goes on at its return address.
#pragma once

#include "bridge/native/guest_dl.h"
#include "bridge/native/library_calls.h"

// exitReasonHandlers[kExitLibraryCall]. r15 holds the address after the
// trap word. Leaves r15 = r14 and the pc-split flag 0, and the thread's
// RunState as it found it. A word at r15 - 4 that is no trap word, or
// whose index lies past the table, is an undefined instruction: the guest
// gets SIGILL at that word (the table is never read past its end).
void handleLibraryCall();

// What the library calls need of the Java bridge above this folder, filled
// by compose: the host activity of a guest activity (0 for none), the
// draw-functor methods among the rows of a RegisterNatives, forgetting
// them when a library goes, and the runtime's JavaVM variable. The
// defaults answer 0 (the variable: its own address) and do nothing.
struct JavaBridgeHooks {
  u32 (*hostActivityOf)(u32 guestActivity);
  void (*captureDrawFunctors)(u32 methods, u32 count);
  void (*resetDrawFunctors)();
  // The Android runtime's static JavaVM pointer variable found at host
  // address: the host JavaVM is read from it, and the address that ARM code
  // gets for the variable (a word holding the guest JavaVM) comes back.
  u32 (*bindRuntimeJavaVm)(u32 hostVariable);
};
extern JavaBridgeHooks javaBridgeHooks;

// The guest JavaVM object that JNI_GetCreatedJavaVMs hands out
// (SignatureId 47); the JNI bridge above this folder owns it and start-up
// stores its address here. 0 until then.
extern u32 libraryCallGuestJavaVm;

// The callback records that SignatureIds 435 to 440, 492 and 493 hand to
// the host: the words at bytes 32 (kind 3) and 36 (kind 2) of the record at
// r0 (mask bit 0) and at r1 (bit 1) become host-callable thunks, unless
// they are 0, host code or a thunk already (a word inside the guest library
// region is always guest code). A null or unreadable record is skipped. The
// slow path and the trampolines (through nativeBridgeHooks) share it.
void patchCallbackRecords(u32 r0, u32 r1, u32 mask);

// The ARM library that holds the address and the symbol there, for the
// name of a stub function from its trap word's address: 0 when no linked
// ARM library holds it; else 1 with {the record (its name first), its base,
// the symbol's name, the symbol's address}, the last two 0 when no symbol
// covers the address. The caller holds the loader lock.
u32 findSymbolForLibraryCall(u32 address, GuestDlInfo* info);
// Looks the name up in the host library of the ARM library's file name
// (opened when needed) and stores the host address in the entry; leaves
// the entry 0 when the library cannot be opened or lacks the name. The
// caller holds the loader lock.
void resolveLibraryCallEntry(LibraryCallEntry* entry, const char* symbolName, const char* libraryName);

// The x86 routines of host_call.S: call the host function with count
// argument words copied to the host stack in cdecl order (words[0] at the
// lowest address, ESP 16-byte aligned at the call) and give back EDX:EAX;
// the float and double forms give back the x87 result stored as a 32-bit
// float (its bits in the low word) or as a 64-bit double. A host function
// that removes its first argument itself (a structure result) is fine:
// the stack is restored from the frame.
extern "C" {
u64 hostCallWords(u32 function, const u32* words, u32 count);
u64 hostCallFloatBits(u32 function, const u32* words, u32 count);
u64 hostCallDoubleBits(u32 function, const u32* words, u32 count);
}

// The bracket of every host call the slow path and its wrappers make:
// RunState 3 (in host code), with a guest signal that is already
// deliverable delivered first; markHostCall gives the RunState before, for
// unmarkHostCall. markedCall is a bracketed call of N words with EAX as
// its result.
u32 markHostCall();
void unmarkHostCall(u32 saved);
u32 markedCall(u32 host, const u32* words, u32 count);
