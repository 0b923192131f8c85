// The JavaVM bridge (ExitReason 13): one guest JavaVM object for all
// threads, whose function table holds trap words, and the handler that
// forwards each trapped call to the same function of the host's JavaVM.
// Where the host hands out a JNIEnv pointer, ARM code gets the calling
// thread's guest JNIEnv pointer (the address of ThreadRecord.guestJniEnv)
// and the host's pointer is kept in ThreadRecord.hostJniEnv, where the
// JNIEnv bridge forwards the thread's later calls.
#pragma once

#include "runtime/types.h"

// The five functions of the invocation interface, by function number (the
// trap index less 4); the table slot of number n is 3 + n, on the guest's
// side as on the host's.
enum JavaVmFunction : u32 {
  kJavaVmDestroy = 0,             // DestroyJavaVM(vm)
  kJavaVmAttach = 1,              // AttachCurrentThread(vm, env out, args)
  kJavaVmDetach = 2,              // DetachCurrentThread(vm)
  kJavaVmGetEnv = 3,              // GetEnv(vm, env out, version)
  kJavaVmAttachAsDaemon = 4,      // AttachCurrentThreadAsDaemon(vm, env out, args)
  kJavaVmFunctionCount = 5,
};
enum : u32 {
  kJavaVmReservedSlots = 3,       // the standard's three reserved words, 0
  kJavaVmTableWords = kJavaVmReservedSlots + kJavaVmFunctionCount,  // 8
  kJavaVmFirstTrapIndex = 4,      // the trap index of function 0
};

// The trap word of function n: SVC #(((n + 4) << 4) | 13), an ARM-state
// GuestTrapWord with ExitReason 13 (0xEF00004D .. 0xEF00008D).
VM_INLINE u32 javaVmTrapWord(u32 n) { return 0xEF000000u | ((n + kJavaVmFirstTrapIndex) << 4) | 13u; }

extern "C" {
// The five GuestEntryStubs in the library's read-only text (java_vm.S), in
// function-number order; the interpreter runs them as guest code, since
// they lie in the library's own image.
extern const u32 GuestJavaVmStubs[kJavaVmFunctionCount];
}
// The guest-visible JNIInvokeInterface: words 0-2 are 0, word 3 + n the
// address of stub n.
extern const u32 GuestJavaVmTable[kJavaVmTableWords];
// A data word holding the address of GuestJavaVm: what the loader binds ARM
// references to the runtime's static JavaVM pointer variable to.
extern u32 GuestJavaVmPointer;

// The Android runtime's static JavaVM pointer variable at hostVariable:
// its value (the host JavaVM, when it can be read and is not 0) becomes
// HostJavaVm, and ARM code gets the address of GuestJavaVmPointer for it.
u32 bindRuntimeJavaVm(u32 hostVariable);

// Start-up (library build): GuestJavaVm's first word = GuestJavaVmTable,
// GuestJavaVmPointer = GuestJavaVm.
void initGuestJavaVm();

// The ExitReason 13 handler: reads the trap word before the guest pc,
// returns the guest to its lr, calls the host JavaVM function (RunState 3
// around the call) and leaves the host's result in r0. An index outside 4
// to 8 (or a Thumb SVC, which can carry no trap word) is a fatal stop.
void handleJavaVmCall();
