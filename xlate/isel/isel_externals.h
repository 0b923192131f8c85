// What instruction selection takes from its neighbours: the helper-segment
// code that translated code jumps to or calls, the helperAddress rule, the
// library-call trampolines, the constants of the SimdConstantPool that the
// integer lowerings load, and the page references of the InstallRecord.
// Until the code cache and the VFP/NEON halves provide them, weak stand-ins
// (isel_standins.cpp) keep the translator linkable.
#pragma once

#include "codecache/install_record.h"
#include "runtime/types.h"

extern "C" {
// HelperSegment stubs and routines (addresses only; translated code jumps
// to or calls them).
void lookupIndirectBranch();
void exitToRedispatch();
void exitForSyscall();
void exitGuestReturned();
void exitForJniEnvCall();
void exitForJavaVmCall();
void exitForLibraryCall();
void exitForSlCall();
void exitForXaCall();
void helperMemcpy();
void helperMemmove();
void helperMemset();
void helperBzero();
void helperStrcmp();
void helperMemcmp();
void helperStrncmp();
}

// An address handed to generated code: moved into the HelperSegment copy
// when that copy is in use.
u32 helperAddress(u32 address);
// The resolved trampoline of a library-call table index, or 0.
u32 rtTrampolineForIndex(u32 index);
// Records that the unit depends on the guest bytes [address, address + length).
void addPageRef(InstallRecord* record, u32 address, u32 length);

// SimdConstantPool entries that the integer lowerings load.
extern const u8 GuestMxcsr[4];
extern const u8 SimdConstZero128[16];
extern const u8 SimdConstWordSignBit[16];
extern const u8 SimdConstLowDwordOne[16];
extern const u8 SimdConstSat16Max[16 * 16];
extern const u8 SimdConstSat16MinPlusOne[16 * 16];

VM_INLINE u32 helperCodeAddress(void (*f)()) { return helperAddress((u32)(uptr)f); }
VM_INLINE u32 helperDataAddress(const void* p) { return helperAddress((u32)(uptr)p); }
