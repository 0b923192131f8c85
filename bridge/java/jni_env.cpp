#include "bridge/java/jni_env.h"

#include "bridge/java/draw_gl.h"
#include "bridge/java/native_call.h"
#include "bridge/java/runtime_callbacks.h"
#include "bridge/native/library_call_slow_path.h"
#include "runtime/activity.h"
#include "runtime/guarded_copy.h"
#include "runtime/log.h"
#include "runtime/pc_sets.h"
#include "runtime/runloop.h"
#include "runtime/syscall.h"
#include "runtime/thread_block.h"

namespace {

// ---------------------------------------------------------------------------
// The rows of the slots.

#define JNI_SLOT(slot, name, slotClass, returnType) {slot, kJni##slotClass, kJniReturn##returnType, #name},
constexpr JniSlotRow kJniSlots[] = {
#include "bridge/java/jni_env_slots.def"
};
#undef JNI_SLOT
static_assert(sizeof kJniSlots / sizeof kJniSlots[0] == kJniEnvStubCount, "one row per slot");

constexpr bool slotsInOrder() {
  for (u32 i = 0; i < kJniEnvStubCount; i++)
    if (kJniSlots[i].slot != kJniEnvFirstSlot + i) return false;
  return true;
}
static_assert(slotsInOrder(), "the rows in slot order, from slot 4");

// The invocation interface's functions that the bridge calls itself (the
// words of JNIInvokeInterface).
enum : u32 {
  kJavaVmAttachCurrentThread = 4,
  kJavaVmGetEnv = 6,
};

const char kNoJavaVmMessage[] =
    "JNI %s on thread %u: the thread has no host JNIEnv and there is no host JavaVM to attach it\n";
const char kNotAttachedMessage[] =
    "JNI %s on thread %u: the host JavaVM gave no JNIEnv (GetEnv %d, AttachCurrentThread %d)\n";
const char kNoHostFunctionMessage[] = "JNI %s: the host JNIEnv has no function in slot %u\n";
const char kNoShortyMessage[] = "JNI %s: method %x has no type string; its variable arguments cannot be laid out\n";
const char kTooManyParametersMessage[] =
    "JNI %s: method %x has %u parameters, more than the %u a Java method can have\n";

// One run of the handler.
struct JniCall {
  GuestCpuState* s;
  ThreadBlock* block;
  const JniSlotRow* row;
  u32 trapAddress;
  u32 env;
};

// A guest word the call's arguments lie in that cannot be read: on the
// processor the called function's load would fault, so the call is the
// guest's SIGSEGV at the trap word.
VM_NORETURN void guestFaultAtCall(JniCall& c, u32 address) {
  c.block->runState = kRunInRuntime;
  c.s->isaState = kIsaArm;
  c.s->r[15] = c.trapAddress;
  c.s->pcSplit = 1;
  raiseGuestSigsegv(address ? address : 1);
}

u32 stackWord(JniCall& c, u32 index) {
  u32 address = c.s->r[13] + 4 * index;
  u32 v;
  if (guardedReadWord(address, &v) != 0) guestFaultAtCall(c, address);
  return v;
}

// The host function of a slot of the host JNIEnv; an empty entry is a
// message and the fatal stop, never a call of address 0.
u32 hostFunction(JniCall& c, u32 slot) {
  u32 f = (*(const u32* const*)(uptr)c.env)[slot];
  if (!f) {
    logPrintf(kNoHostFunctionMessage, c.row->name, slot);
    fatalStop();
  }
  return f;
}

u64 callHost(u32 returnType, u32 function, const u32* words, u32 count) {
  switch (returnType) {
    case kJniReturnFloat: return hostCallFloatBits(function, words, count);
    case kJniReturnDouble: return hostCallDoubleBits(function, words, count);
    default: return hostCallWords(function, words, count);
  }
}

// The variable-argument classes: the host V form gets the buffer as its
// va_list. The buffer is the 512 bytes on this frame, or as many as the
// type string needs when that is more (never a cut list).
__attribute__((noinline)) u64 callWithVariableArguments(JniCall& c) {
  GuestCpuState* s = c.s;
  u32 slotClass = c.row->slotClass;
  bool methodInR3 = slotClass == kJniVarargsStack || slotClass == kJniVaListOnStack;
  u32 methodId = methodInR3 ? s->r[3] : s->r[2];
  const char* shorty = jniMethodShorty(methodId);
  if (!shorty) {
    logPrintf(kNoShortyMessage, c.row->name, methodId);
    fatalStop();
  }
  u32 parameters = 0;
  u32 bytes = jniArgumentBytes(shorty, &parameters);
  if (parameters > kJniMaxParameters) {
    logPrintf(kTooManyParametersMessage, c.row->name, methodId, parameters, (u32)kJniMaxParameters);
    fatalStop();
  }
  u8 fixed[kJniArgumentBufferBytes] __attribute__((aligned(8)));
  u8* room = bytes <= sizeof fixed ? fixed : (u8*)__builtin_alloca((bytes + 15) & ~15u);
  JniArgumentBuffer buffer = {room, bytes <= sizeof fixed ? (u32)sizeof fixed : bytes, 0, 0};
  u32 slot = c.row->slot;
  switch (slotClass) {
    case kJniVarargsRegisters:
      buildArgsFromRegisterVarargs(shorty, s->r[3], s->r[13], &buffer);
      slot++;  // the host's V form
      break;
    case kJniVarargsStack:
      buildArgsFromStackVarargs(shorty, s->r[13], &buffer);
      slot++;
      break;
    case kJniVaListInR3:
      buildArgsFromVaList(shorty, s->r[3], &buffer);
      break;
    default:  // kJniVaListOnStack
      buildArgsFromVaList(shorty, stackWord(c, 0), &buffer);
      break;
  }
  if (buffer.fault) guestFaultAtCall(c, buffer.fault);
  u32 words[5] = {c.env, s->r[1], s->r[2], 0, 0};
  u32 count;
  if (methodInR3) {
    words[3] = s->r[3];
    words[4] = (u32)(uptr)room;
    count = 5;
  } else {
    words[3] = (u32)(uptr)room;
    count = 4;
  }
  return callHost(c.row->returnType, hostFunction(c, slot), words, count);
}

// RegisterNatives (class r1, methods r2, count r3): the rows are visible
// to dvm2vlNeeded while the host registers them. A null array, a count
// that is not positive, or rows that cannot be read set nothing pending
// (isBeingRegistered would read them); the call is forwarded all the same.
u64 callRegisterNatives(JniCall& c) {
  GuestCpuState* s = c.s;
  ThreadRecord* rec = &c.block->rec;
  u32 rows = s->r[2], count = s->r[3];
  if (rows && (s32)count > 0) {
    // The rows must be readable where isBeingRegistered will read them.
    u32 last;
    u32 lastFnPtr = rows + ((count - 1) * sizeof(u32) * 3) + 8;
    bool readable = count <= 0x0FFFFFFFu && lastFnPtr > rows && guardedReadWord(rows + 8, &last) == 0 &&
                    guardedReadWord(lastFnPtr, &last) == 0;
    if (readable) {
      rec->pendingNatives = rows;
      rec->pendingNativeCount = count;
    }
  }
  const u32 words[4] = {c.env, s->r[1], rows, count};
  u64 result = hostCallWords(hostFunction(c, c.row->slot), words, 4);
  // The draw-functor methods among the rows, whatever the host answered.
  if (rec->pendingNatives) captureDrawFunctors(rows, count);
  rec->pendingNatives = 0;
  rec->pendingNativeCount = 0;
  return result;
}

// GetJavaVM (out-pointer r1): the host stores its JavaVM in HostJavaVm, the
// guest's variable gets the guest JavaVM whatever the host answered. A
// null variable is not written; one that cannot be written is the guest's
// fault at the call.
u64 callGetJavaVm(JniCall& c) {
  const u32 words[2] = {c.env, (u32)(uptr)&HostJavaVm};
  u64 result = hostCallWords(hostFunction(c, c.row->slot), words, 2);
  u32 out = c.s->r[1];
  if (out && guardedWriteWord(out, (u32)(uptr)GuestJavaVm) != 0) guestFaultAtCall(c, out);
  return result;
}

// The host call of one slot by its class.
u64 callSlot(JniCall& c) {
  GuestCpuState* s = c.s;
  const u32* r = s->r;
  u32 words[5] = {c.env, r[1], r[2], r[3], 0};
  u32 count;
  switch (c.row->slotClass) {
    case kJniNoParameter: count = 1; break;
    case kJniOneParameter: count = 2; break;
    case kJniTwoParameters: count = 3; break;
    case kJniThreeParameters:
    case kJniFloatValue:  // the float's 32 bits are its x86 stack word
      count = 4;
      break;
    case kJniFourthOnStack:
      words[4] = stackWord(c, 0);
      count = 5;
      break;
    case kJniWideValue:  // the 64 bits at stack words 0 and 1, r3 skipped
      words[3] = stackWord(c, 0);
      words[4] = stackWord(c, 1);
      count = 5;
      break;
    case kJniVarargsRegisters:
    case kJniVarargsStack:
    case kJniVaListInR3:
    case kJniVaListOnStack:
      return callWithVariableArguments(c);
    case kJniRegisterNatives:
      return callRegisterNatives(c);
    case kJniUnregisterNatives: {
      // The draw-functor records go, whatever class was named.
      u64 result = hostCallWords(hostFunction(c, c.row->slot), words, 2);
      resetDrawFunctors();
      return result;
    }
    case kJniGetJavaVM:
      return callGetJavaVm(c);
    default:
      fatalInternalError();
  }
  return callHost(c.row->returnType, hostFunction(c, c.row->slot), words, count);
}

// The result into r0 (and r1) by the JNI return type.
void storeResult(GuestCpuState* s, u32 returnType, u64 v) {
  u32 low = (u32)v;
  switch (returnType) {
    case kJniReturnVoid: return;
    case kJniReturnBoolean: s->r[0] = (u8)low; return;
    case kJniReturnByte: s->r[0] = (u32)(s32)(s8)low; return;
    case kJniReturnChar: s->r[0] = (u16)low; return;
    case kJniReturnShort: s->r[0] = (u32)(s32)(s16)low; return;
    case kJniReturnLong:
    case kJniReturnDouble:
      s->r[0] = low;
      s->r[1] = (u32)(v >> 32);
      return;
    default:  // Int, Float (its bits), Word
      s->r[0] = low;
      return;
  }
}

// The walk of the three builders from the guest area's first word.
void walkArguments(const char* shorty, u32 at, JniArgumentBuffer* b) {
  if (!shorty[0]) return;
  for (const char* p = shorty + 1; *p; p++) {
    u32 size = (*p == 'D' || *p == 'F' || *p == 'J') ? 8 : 4;
    if (size == 8) at = (at + 7) & ~7u;
    // The buffer was sized from this string.
    if (b->used + size > b->capacity) fatalInternalError();
    if (guardedCopy(b->bytes + b->used, (const void*)(uptr)at, size) != 0) {
      b->fault = at ? at : 1;
      return;
    }
    at += size;
    b->used += size;
  }
}

}  // namespace

const JniSlotRow* jniSlotRow(u32 slot) {
  if (slot < kJniEnvFirstSlot || slot > kJniEnvLastSlot) return nullptr;
  return &kJniSlots[slot - kJniEnvFirstSlot];
}

const char* jniMethodShorty(u32 methodId) {
  MethodShortyFunction f = methodShortyFunction;
  return f ? f(methodId) : nullptr;
}

u32 jniArgumentBytes(const char* shorty, u32* parameters) {
  u32 bytes = 0, n = 0;
  if (shorty[0]) {
    for (const char* p = shorty + 1; *p; p++, n++) bytes += (*p == 'D' || *p == 'F' || *p == 'J') ? 8 : 4;
  }
  *parameters = n;
  return bytes;
}

void buildArgsFromRegisterVarargs(const char* shorty, u32 r3, u32 sp, JniArgumentBuffer* buffer) {
  u32 area = sp - 4;
  if (guardedWriteWord(area, r3) != 0) {
    buffer->fault = area ? area : 1;
    return;
  }
  walkArguments(shorty, area, buffer);
}

void buildArgsFromStackVarargs(const char* shorty, u32 sp, JniArgumentBuffer* buffer) {
  walkArguments(shorty, sp, buffer);
}

void buildArgsFromVaList(const char* shorty, u32 vaList, JniArgumentBuffer* buffer) {
  walkArguments(shorty, vaList, buffer);
}

u32 hostJniEnvForCall(const char* functionName) {
  ThreadRecord* rec = currentThreadRecord();
  if (rec->hostJniEnv) return rec->hostJniEnv;
  u32 vm = HostJavaVm;
  if (!vm) {
    logPrintf(kNoJavaVmMessage, functionName, sysGettid());
    fatalStop();
  }
  const u32* invoke = *(const u32* const*)(uptr)vm;
  u32 env = 0;
  const u32 getEnv[3] = {vm, (u32)(uptr)&env, kJniVersion16};
  s32 gotEnv = (s32)(u32)hostCallWords(invoke[kJavaVmGetEnv], getEnv, 3);
  s32 attached = 0;
  if (gotEnv != 0 || !env) {
    env = 0;
    const u32 attach[3] = {vm, (u32)(uptr)&env, 0};
    attached = (s32)(u32)hostCallWords(invoke[kJavaVmAttachCurrentThread], attach, 3);
    if (attached != 0 || !env) {
      logPrintf(kNotAttachedMessage, functionName, sysGettid(), gotEnv, attached);
      fatalStop();
    }
  }
  rec->hostJniEnv = env;
  return env;
}

void handleJniEnvCall() {
  GuestCpuState* s = currentGuestState();
  ThreadBlock* block = currentThreadBlock();
  // r15 is the address after the SVC: split by the interpreter, an
  // interworking address from translated code. The stubs are ARM words; a
  // Thumb SVC carries no index.
  bool thumb = s->pcSplit ? s->isaState == kIsaThumb : (s->r[15] & 1) != 0;
  u32 trapAddress = (s->r[15] & ~1u) - 4;
  u32 word = 0;
  u32 index = 0;
  if (!thumb && probeGuestWord(trapAddress, &word) == 1) index = (word >> 4) & 0xFFFFF;
  s->r[15] = s->r[14];
  s->pcSplit = 0;
  block->runState = kRunHostCode;
  if (index < kJniEnvFirstSlot + 1 || index > kJniEnvLastSlot + 1) fatalStop();
  const JniSlotRow* row = jniSlotRow(index - 1);
  // The guest's r0 (its own JNIEnv pointer) is not read: the call goes to
  // the calling thread's host JNIEnv.
  JniCall c = {s, block, row, trapAddress, hostJniEnvForCall(row->name)};
  u64 result = callSlot(c);
  countNativeCallOfKind(index);
  block->runState = kRunInRuntime;
  storeResult(s, row->returnType, result);
}
