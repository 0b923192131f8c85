// Branches into host code: the run loop's handler of ExitReason 11. ARM
// code reaches the x86 address of a host function by a pointer (an import
// of a host-provided library bound to a known host function, a host
// object's virtual table, a function pointer in a host record). A known
// host function is called with the guest's arguments laid out by its
// signature class, its result written back by the ARM soft-float EABI, and
// the guest continues at lr. Any other host address is sent on to the
// guest symbol of the same name (normally the ARM stub library's trap
// word), which then takes the library-call path.
#pragma once

#include "bridge/native/guest_dl.h"

enum : u32 {
  kHostSignatureClassCount = 85,
  kHostNoSymbolNameCode = 19139,  // "Unsupported feature (ID:0x104...)" of a nameless address
  kHostUnsupportedClass = 50,
  kHostUnsupportedClassCode = 113,
};

// exitReasonHandlers[kExitHostAddress]. The exit value of the thread's
// GuestCpuState is the host address. Known function: r15 := r14 with the
// pc-split flag 0, the RunState as it was found. Fallback: r15 := the stub
// symbol's address, pc-split flag 0, every other register untouched (lr
// included). Class 50, a nameless address and one no lookup places end in
// the fatal stop.
void handleHostAddressCall();

// The lookups the handler makes, one record so that tests can put their own
// host functions and libraries in.
struct HostAddressLookups {
  // The signature class of the bound known host function at the address;
  // false when no known function is bound there.
  bool (*knownFunctionAt)(u32 address, u32* signatureClass);
  // The platform linker's dladdr: {file name, file base, symbol name,
  // symbol address}; false when it knows nothing of the address.
  bool (*platformDladdr)(u32 address, GuestDlInfo* info);
  // The symbol scan of the first host-provided record that covers the
  // address; 0 when none places it.
  u32 (*findSymbolForHostAddressCall)(u32 address, GuestDlInfo* info);
  // The address of a name in the loaded libraries, searched as
  // dlsym(RTLD_DEFAULT); 0 when none defines it.
  u32 (*lookupGlobalSymbol)(const char* name);
  // Makes translated code that branches to alias reach target's translation.
  void (*addBlockAlias)(u32 target, u32 alias);
};
extern HostAddressLookups hostAddressLookups;
// The lookups of the build (what hostAddressLookups holds at start).
extern const HostAddressLookups kDefaultHostAddressLookups;

// The ARM name of a host function whose x86 mangling differs, from the
// VaListNamePairTable; null when the x86 name has no row.
const char* armNameOfHostFunction(const char* x86Name);
