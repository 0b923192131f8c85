// What instruction selection takes from its neighbours: the helper-segment
// code that translated code jumps to or calls, the library-call
// trampolines and the page references of the InstallRecord (the
// helperAddress rule and the SimdConstantPool are in simd_pool.h). The code
// cache's helper segment (codecache/helper_segment.S) and the guest runtime
// define them.
#pragma once

#include "codecache/install_record.h"
#include "runtime/types.h"
#include "xlate/isel/simd_pool.h"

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

// The resolved trampoline of a library-call table index, or 0.
u32 rtTrampolineForIndex(u32 index);
// Records that the unit depends on the guest bytes [address, address + length).
void addPageRef(InstallRecord* record, u32 address, u32 length);

VM_INLINE u32 helperCodeAddress(void (*f)()) { return helperAddress((u32)(uptr)f); }
VM_INLINE u32 helperDataAddress(const void* p) { return simdConstAddress(p); }
