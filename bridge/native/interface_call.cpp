#include "bridge/native/interface_call.h"

#include "bridge/native/guest_thunks.h"
#include "bridge/native/library_call_slow_path.h"
#include "runtime/guarded_copy.h"
#include "runtime/log.h"
#include "runtime/pc_sets.h"
#include "runtime/runloop.h"

namespace {

enum : u32 {
  kTrapReasonMask = 0xFF00003Fu,   // SVC, AL, bits 4-5 and the reason
};

// An argument word that cannot be read: on the processor the called
// method's own load would fault, so the guest gets SIGSEGV at its call.
VM_NORETURN void guestFaultAtCall(InterfaceCall& c, u32 address) {
  c.s->isaState = kIsaArm;
  c.s->r[15] = c.trapAddress;
  c.s->pcSplit = 1;
  raiseGuestSigsegv(address ? address : 1);
}

bool withoutResult(const InterfaceMethodRow* row) {
  return row->handling == kMethodNoResult || row->handling == kMethodDestroy;
}

}  // namespace

bool beginInterfaceCall(InterfaceCall& c, u32 reason) {
  GuestCpuState* s = currentGuestState();
  c.s = s;
  // r15 is the address after the SVC: split by the interpreter, an
  // interworking address from translated code. The stubs are ARM words; a
  // Thumb SVC carries no method.
  bool thumb = s->pcSplit ? s->isaState == kIsaThumb : (s->r[15] & 1) != 0;
  c.trapAddress = (s->r[15] & ~1u) - 4;
  u32 word = 0;
  bool isStub = !thumb && probeGuestWord(c.trapAddress, &word) == 1 &&
                (word & kTrapReasonMask) == (0xEF000000u | reason);
  s->r[15] = s->r[14];
  s->pcSplit = 0;
  if (!isStub) fatalStop();
  c.interfaceNumber = (word >> 14) & 0x3FF;
  c.byteOffset = (word >> 4) & 0x3FF;
  u32 method = c.byteOffset / 4;
  c.row = reason == kSlExitReason ? slMethodRow(c.interfaceNumber, method) : xaMethodRow(c.interfaceNumber, method);
  if (!c.row || c.row->handling == kMethodStop) fatalStop();
  c.proxy = s->r[0];
  c.host = reason == kSlExitReason ? slProxyToHost(c.proxy) : xaProxyToHost(c.proxy);
  if (!c.host) {
    if (!withoutResult(c.row)) s->r[0] = kInterfaceResultParameterInvalid;
    return false;
  }
  for (u32 i = 0; i < c.row->words; i++) {
    if (i < 3) {
      c.args[i] = s->r[1 + i];
      continue;
    }
    u32 address = s->r[13] + 4 * (i - 3);
    if (guardedReadWord(address, &c.args[i]) != 0) guestFaultAtCall(c, address);
  }
  return true;
}

u32 hostMethodOf(u32 hostInterface, u32 byteOffset) {
  const u32* table = *(const u32* const*)(uptr)hostInterface;
  return table ? table[byteOffset / 4] : 0;
}

u32 callHostMethod(InterfaceCall& c, const u32* words, u32 count) {
  u32 method = hostMethodOf(c.host, c.byteOffset);
  if (!method) return kInterfaceResultFeatureUnsupported;
  return markedCall(method, words, count);
}

void destroyHostObject(u32 hostObject) {
  u32 destroy = hostMethodOf(hostObject, kObjectMethodDestroy * 4);
  const u32 words[1] = {hostObject};
  if (destroy) markedCall(destroy, words, 1);
}

bool writeGuestWord(u32 address, u32 value) { return guardedWriteWord(address, value) == 0; }

void forwardPlain(InterfaceCall& c) {
  u32 words[1 + kMaxInterfaceMethodWords] = {c.host};
  for (u32 i = 0; i < c.row->words; i++) words[1 + i] = c.args[i];
  c.s->r[0] = callHostMethod(c, words, 1 + c.row->words);
}

void forwardWithoutResult(InterfaceCall& c) {
  const u32 words[1] = {c.host};
  callHostMethod(c, words, 1);
}

void registerCallback(InterfaceCall& c, u32 callbackWords) {
  u32 wrapped = wrapGuestFunctionWithConverter(c.args[0], (u32)(uptr)&callerToProxy, callbackWords);
  const u32 words[3] = {c.host, wrapped, c.args[1]};
  c.s->r[0] = callHostMethod(c, words, 3);
}

bool convertDataLocator(u32 guestRecord, DataLocatorCopy* copy, u32* out) {
  *out = guestRecord;
  if (!guestRecord) return true;
  u32 record[2];
  if (guardedCopy(record, (const void*)(uptr)guestRecord, sizeof record) != 0) return false;
  u32 type;
  // A record without a locator is the host's to judge.
  if (!record[0]) return true;
  if (guardedReadWord(record[0], &type) != 0) return false;
  u32 objectWord;
  if (type == kLocatorOutputMix) objectWord = 1;
  else if (type == kLocatorIoDevice) objectWord = 3;
  else return true;
  u32 locator[4] = {};
  if (guardedCopy(locator, (const void*)(uptr)record[0], 4 * (objectWord + 1)) != 0) return false;
  u32 object = locator[objectWord];
  u32 hostObject = object ? slProxyToHost(object) : 0;
  if (object && !hostObject) return false;
  for (u32 i = 0; i < 4; i++) copy->locator[i] = locator[i];
  copy->locator[objectWord] = hostObject;
  copy->record[0] = (u32)(uptr)copy->locator;
  copy->record[1] = record[1];
  *out = (u32)(uptr)copy->record;
  return true;
}

// The engine's creation methods: word 0 the out-pointer for the new
// object, the words of the row's mask data sources or sinks, the request
// last. The new object gets a row of its own with the OpenSL ES object
// table.
void createObject(InterfaceCall& c) {
  GuestCpuState* s = c.s;
  u32 count = c.row->words;
  u32 words[1 + kMaxInterfaceMethodWords] = {c.host};
  DataLocatorCopy copies[kMaxInterfaceMethodWords];
  bool readable = true;
  for (u32 i = 0; i < count; i++) {
    words[1 + i] = c.args[i];
    if (c.row->parameter & (1u << i)) readable &= convertDataLocator(c.args[i], &copies[i], &words[1 + i]);
  }
  u32 out = c.args[0];
  // The out-pointer is written before the host runs: an object the guest
  // could never be given is never made.
  if (!out || !writeGuestWord(out, 0) || !readable) {
    s->r[0] = kInterfaceResultParameterInvalid;
    return;
  }
  u32 object = 0;
  words[1] = (u32)(uptr)&object;
  u32 result = callHostMethod(c, words, 1 + count);
  if (result != kInterfaceResultSuccess) {
    writeGuestWord(out, 0);
    s->r[0] = result;
    return;
  }
  u32 proxy = registerHostObject((u32)(uptr)SlInterfaceTable[kSlObjectInterface].methodTable, object, 0, 0);
  if (!proxy) {
    // No row for it: the host object goes again and the guest gets the
    // memory failure with a null object.
    if (object) destroyHostObject(object);
    writeGuestWord(out, 0);
    s->r[0] = kInterfaceResultMemoryFailure;
    return;
  }
  writeGuestWord(out, proxy);
  s->r[0] = kInterfaceResultSuccess;
}
