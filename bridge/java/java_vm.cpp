#include "bridge/java/java_vm.h"

#include "bridge/java/native_call.h"
#include "runtime/guarded_copy.h"
#include "runtime/log.h"
#include "runtime/thread_block.h"

const u32 GuestJavaVmTable[kJavaVmTableWords] = {
    0,
    0,
    0,
    (u32)(uptr)&GuestJavaVmStubs[kJavaVmDestroy],
    (u32)(uptr)&GuestJavaVmStubs[kJavaVmAttach],
    (u32)(uptr)&GuestJavaVmStubs[kJavaVmDetach],
    (u32)(uptr)&GuestJavaVmStubs[kJavaVmGetEnv],
    (u32)(uptr)&GuestJavaVmStubs[kJavaVmAttachAsDaemon],
};

u32 GuestJavaVmPointer;

namespace {

// The host's JNIInvokeInterface, called with the x86 C convention; every
// pointer is a 32-bit word here.
typedef s32 (*HostVmCall)(u32 vm);
enum : s32 { kJniErr = -1 };
typedef s32 (*HostVmEnvCall)(u32 vm, u32* env, u32 argument);

VM_INLINE u32 hostVmFunction(u32 vm, u32 n) {
  const u32* table = *(const u32* const*)(uptr)vm;
  return table[kJavaVmReservedSlots + n];
}

}  // namespace

u32 bindRuntimeJavaVm(u32 hostVariable) {
  u32 vm = 0;
  if (guardedReadWord(hostVariable, &vm) == 0 && vm) HostJavaVm = vm;
  return (u32)(uptr)&GuestJavaVmPointer;
}

void initGuestJavaVm() {
  GuestJavaVm[0] = (u32)(uptr)GuestJavaVmTable;
  GuestJavaVmPointer = (u32)(uptr)GuestJavaVm;
}

void handleJavaVmCall() {
  ThreadBlock* block = currentThreadBlock();
  GuestCpuState* s = &block->cpu;
  ThreadRecord* rec = &block->rec;
  // r15 is the address after the SVC: split by the interpreter, an
  // interworking address from translated code. A Thumb SVC has no word
  // before it that could be a trap word.
  bool thumb = s->pcSplit ? s->isaState == kIsaThumb : (s->r[15] & 1) != 0;
  if (thumb) fatalStop();
  u32 word = *(const u32*)(uptr)((s->r[15] & ~1u) - 4);
  u32 index = (word >> 4) & 0xFFFFF;
  s->r[15] = s->r[14];
  s->pcSplit = 0;
  block->runState = kRunHostCode;
  u32 n = index - kJavaVmFirstTrapIndex;
  if (n >= kJavaVmFunctionCount) fatalStop();

  // The guest's r0 (its JavaVM pointer) is not read: there is one VM.
  // Before any JNI_OnLoad or activity has named it there is none to call:
  // the guest gets JNI_ERR (and GetEnv's variable 0), as from a host that
  // refuses.
  u32 vm = HostJavaVm;
  s32 result;
  if (!vm) {
    result = kJniErr;
    if (n == kJavaVmGetEnv) *(u32*)(uptr)s->r[1] = 0;
  } else if (n == kJavaVmDestroy || n == kJavaVmDetach) {
    u32 host = hostVmFunction(vm, n);
    result = ((HostVmCall)(uptr)host)(vm);
  } else {
    u32 host = hostVmFunction(vm, n);
    // r2, the attach arguments {version, name, group} or the requested
    // version, has the same layout on both sides.
    result = ((HostVmEnvCall)(uptr)host)(vm, &rec->hostJniEnv, s->r[2]);
    u32* guestEnv = (u32*)(uptr)s->r[1];
    // A failed attach leaves the guest's variable as it was; a failed
    // GetEnv clears it.
    if (result == 0) *guestEnv = (u32)(uptr)&rec->guestJniEnv;
    else if (n == kJavaVmGetEnv) *guestEnv = 0;
  }
  block->runState = kRunInRuntime;
  s->r[0] = (u32)result;
}
