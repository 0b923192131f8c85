// The JNIEnv bridge: ARM code gets a JNI function table of
// its own whose entries are trap words; each trap (ExitReason 15) calls the
// same function of the thread's host JNIEnv with the arguments carried from
// the ARM EABI (soft-float) to the x86 convention, and writes the result
// back into the guest registers. References, identifiers, strings and
// buffers pass unchanged: guest and host share one address space.
#pragma once

#include "runtime/types.h"

enum : u32 {
  kJniEnvTableWords = 233,  // JNINativeInterface: 4 reserved words, slots 4..232
  kJniEnvFirstSlot = 4,     // GetVersion
  kJniEnvLastSlot = 232,    // GetObjectRefType
  kJniEnvStubCount = 229,
  // The host-stack buffer of variable arguments in the common case; a
  // method whose arguments need more gets a buffer sized from its type
  // string, never a cut list.
  kJniArgumentBufferBytes = 512,
  // A Java method has at most 255 parameters; a type string with more is
  // refused (a fatal stop with a message) rather than laid out.
  kJniMaxParameters = 255,
  kJniVersion16 = 0x00010006,  // JNI_VERSION_1_6, for the host JavaVM's GetEnv
};

// The guest-visible function table and the stub words (jni_env_stubs.S).
extern "C" const u32 GuestJniEnvTable[kJniEnvTableWords];
extern "C" const u32 GuestJniEnvStubs[kJniEnvStubCount];

// The trap word of a slot: SVC with the immediate (slot + 1) * 16 + 15.
constexpr u32 jniEnvTrapWord(u32 slot) { return 0xEF000000u + (slot + 1) * 16 + 15; }

// How a slot's ARM arguments reach the host function (jni_env_slots.def).
enum JniSlotClass : u8 {
  kJniNoParameter,
  kJniOneParameter,
  kJniTwoParameters,
  kJniThreeParameters,
  kJniFourthOnStack,
  kJniFloatValue,
  kJniWideValue,
  kJniVarargsRegisters,
  kJniVarargsStack,
  kJniVaListInR3,
  kJniVaListOnStack,
  kJniRegisterNatives,
  kJniUnregisterNatives,
  kJniGetJavaVM,
  kJniSlotClassCount,
};

// The function's JNI return type: how the host result is written back.
enum JniReturnType : u8 {
  kJniReturnVoid,
  kJniReturnBoolean,
  kJniReturnByte,
  kJniReturnChar,
  kJniReturnShort,
  kJniReturnInt,
  kJniReturnLong,
  kJniReturnFloat,
  kJniReturnDouble,
  kJniReturnWord,  // references, identifiers, pointers
};

struct JniSlotRow {
  u16 slot;
  u8 slotClass;   // JniSlotClass
  u8 returnType;  // JniReturnType
  const char* name;
};

// The row of a slot, 4 to 232; null for any other number.
const JniSlotRow* jniSlotRow(u32 slot);

// exitReasonHandlers[kExitJniEnv]. r15 holds the address after the trap
// word (split by the interpreter, or from translated code). Leaves r15 =
// r14 and the pc-split flag 0, and RunState 0. A trap index outside 5 to
// 233 is the fatal stop without a message.
void handleJniEnvCall();

// The thread's host JNIEnv: ThreadRecord.hostJniEnv, or, when the thread
// has none yet, the one that the host JavaVM (HostJavaVm) gives it through
// GetEnv, attaching the thread with AttachCurrentThread when GetEnv says it
// is not attached; the result is kept in ThreadRecord.hostJniEnv. Without a
// host JavaVM, or when it cannot attach the thread, a message naming the
// function and the fatal stop: never a call through address 0.
u32 hostJniEnvForCall(const char* functionName);

// The variable arguments of one call, in the host's va_list layout
// (consecutive argument words; a float travels as a double).
struct JniArgumentBuffer {
  u8* bytes;
  u32 capacity;  // at least jniArgumentBytes of the type string
  u32 used;
  u32 fault;     // the first guest address that could not be read or written, 0 none
};

// The method's type string from RuntimeCallbacks.methodShorty; null when
// the runtime gave no function or the function no string.
const char* jniMethodShorty(u32 methodId);
// The buffer bytes that the parameters of a type string need (the return
// letter first, not counted): 8 for D, F and J, 4 for the others. The
// number of parameters goes to *parameters.
u32 jniArgumentBytes(const char* shorty, u32* parameters);

// The three builders run one walk over the parameters of the type string
// (from its second letter): D, F and J move the guest read position up to
// a multiple of 8 and copy 8 bytes, every other letter 4; the buffer packs
// them without alignment. They differ in where the guest area begins:
//   register varargs  r3 is stored at r13 - 4 (the word below the guest
//                     stack pointer is overwritten); the area begins there
//   stack varargs     at r13
//   va_list           at the address the ARM va_list holds
// Guest memory is read (and r3 stored) guarded: the first address that
// fails goes to buffer->fault and the walk stops. The buffer must hold
// jniArgumentBytes of the string.
void buildArgsFromRegisterVarargs(const char* shorty, u32 r3, u32 sp, JniArgumentBuffer* buffer);
void buildArgsFromStackVarargs(const char* shorty, u32 sp, JniArgumentBuffer* buffer);
void buildArgsFromVaList(const char* shorty, u32 vaList, JniArgumentBuffer* buffer);
