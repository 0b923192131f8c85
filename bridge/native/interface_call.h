// One run of an interface handler, and the steps that the OpenSL ES and
// OpenMAX AL handlers share: the entry (trap word, return address, proxy,
// argument words), the host call by method position, and the handlings
// that both standards have (plain forward, callback registration, the
// engine's creation methods with their data-locator conversion).
#pragma once

#include "bridge/native/interface_bridge.h"

struct InterfaceCall {
  GuestCpuState* s;
  u32 trapAddress;
  u32 interfaceNumber;
  u32 byteOffset;  // of the method in its table: 4 times its number
  const InterfaceMethodRow* row;
  u32 proxy;       // the guest's r0
  u32 host;        // the host interface or object behind it
  u32 args[kMaxInterfaceMethodWords];  // r1, r2, r3, then the stack words
};

// The entry of a handler of the exit reason (12 or 9): reads the trap word
// at r15 - 4, sets r15 = r14 and the pc-split flag 0, finds the method's
// row (a word that names none is the fatal stop, as is a method whose
// handling is Stop) and the host pointer behind r0, and reads the
// argument words. False when the call is over already: a proxy that is no
// row in use gives r0 = 2 (r0 kept for a method without result). Argument
// words on a guest stack that cannot be read are the guest's SIGSEGV at
// the trap word.
bool beginInterfaceCall(InterfaceCall& c, u32 reason);

// The host method of the call: the entry at the trap word's byte offset of
// the host interface's table. 0 when the host table has none.
u32 hostMethodOf(u32 hostInterface, u32 byteOffset);
// A host call in the bracket (RunState 3, a pending guest signal delivered
// first) of the call's method with words[0] the host interface; a host
// table without the method gives 12 (feature unsupported) without a call.
u32 callHostMethod(InterfaceCall& c, const u32* words, u32 count);
// The host's Destroy of a host object, in the bracket.
void destroyHostObject(u32 hostObject);

// The handlings shared by both standards.
void forwardPlain(InterfaceCall& c);
void forwardWithoutResult(InterfaceCall& c);
void registerCallback(InterfaceCall& c, u32 callbackWords);
void createObject(InterfaceCall& c);

// A data source or sink as the host receives it: the guest's own record,
// or for the locators that hold an object (output mix, I/O device) a copy
// of the record and of its locator with the object's host pointer. The
// guest's records are never written.
struct DataLocatorCopy {
  u32 record[2];   // {locator, format}
  u32 locator[4];
};
// The pointer for the host in *out. False when the guest's record or
// locator cannot be read or its object is not a proxy in use.
bool convertDataLocator(u32 guestRecord, DataLocatorCopy* copy, u32* out);
// Writes a word to a guest out-pointer; false when it cannot be written.
bool writeGuestWord(u32 address, u32 value);
