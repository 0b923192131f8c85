// The helper segment (codecache/helper_segment.S): its markers and fix-up
// tables, the stubs through which translated code leaves, the entry into
// translated code, and the rule by which helper addresses handed to
// generated code follow the segment's copy.
#pragma once

#include "codecache/stub_offsets.h"
#include "runtime/types.h"

extern "C" {
extern const u8 __text_rel_seg_0[], __text_rel_seg_1[], __text_rel_seg_2[], __text_rel_seg_3[],
    __text_rel_seg_4[];
extern const u32 __text_rel_tbl_0[], __text_rel_tbl_1[];

extern const u32 GuestReturnTrap;
extern const u32 UnsupportedSymbolTrap;
extern const u32 GuestMxcsr;
// The MXCSR of units whose only floating point is inline soft-float.
extern const u32 SoftFloatMxcsr;

// The 22 ExitStubs, EXIT_STUB_SPACING bytes apart from exitStubs.
extern const u8 exitStubs[], exitStubsEnd[];
// The indirect-branch stubs: lookupIndirectBranch, then exitToRunLoop, up to
// the filler after it.
void lookupIndirectBranch();
void exitToRunLoop();
extern const u8 exitToRunLoopFiller[];
// The service exits, 20 bytes each, from serviceExits in this order.
extern const u8 serviceExits[];
void exitForSyscall();
void exitGuestReturned();
void exitForJniEnvCall();
void exitForJavaVmCall();
void exitForLibraryCall();
void exitForSlCall();
void exitForXaCall();
void exitToRedispatch();

#if VELMORA_LIBRARY
// The library-call trampolines (codecache/library_call_trampolines.inc):
// the routines' range, and the trampoline of every SignatureId as linked
// (0 for a SignatureId without one).
extern const u8 libraryCallTrampolines[], libraryCallTrampolinesEnd[];
extern const u32 LibraryCallTrampolineOfSignature[587];
// The forwarders: every kForwarderSpacing bytes a JMP rel32, listed in
// the fix-up table, on to word k of outwardRoutineTable.
extern const u8 outwardForwarders[], outwardForwardersEnd[];
#endif
// The routines outside the segment that translated code calls, one word
// each (0: a free slot); forwarder k leads to word k.
extern u32 outwardRoutineTable[];

// Enters translated code at ThreadRuntimeArea.entryAddress of the calling
// thread (the caller has packed the flags and put r15 in interworking form).
VM_NORETURN void enterTranslatedCode();
extern const u8 enterTranslatedCodeEnd[];
}

// The block-entry prologue: MOV dword [EBP + 0x528], imm32, the immediate
// being the entry's own address.
extern const u8 kEntryPrologue[6];
VM_INLINE bool beginsWithEntryPrologue(u32 host) {
  const u8* p = (const u8*)(uptr)host;
  return p[0] == 0xC7 && p[1] == 0x85 && p[2] == 0x28 && p[3] == 0x05 && p[4] == 0 && p[5] == 0;
}

VM_INLINE u32 segmentStart() { return (u32)(uptr)__text_rel_seg_0; }
VM_INLINE u32 segmentEnd() { return (u32)(uptr)__text_rel_seg_4; }
VM_INLINE u32 segmentSize() { return segmentEnd() - segmentStart(); }

// An address of a helper-segment routine or constant, moved into the
// segment's copy when one is in use; any other address unchanged.
u32 helperAddress(u32 address);
template <typename T>
VM_INLINE u32 helperAddressOf(T* p) {
  return helperAddress((u32)(uptr)p);
}
enum : u32 { kForwarderSpacing = 8, kOutwardRoutineSlots = 8 };
// Gives a routine outside the segment (of a higher floor) that translated
// code calls its slot in outwardRoutineTable, once; the translator does
// it at start-up, before any unit is made. A routine that finds no free
// slot keeps being called directly.
void registerOutwardRoutine(u32 routine);
// The address that translated code calls or jumps to for a routine: a
// helper-segment routine moved as helperAddress moves it; while the copy
// is in use, a registered routine outside the segment becomes its
// forwarder's copy (libvelmora only), so that the unit reaches the routine
// of whatever process runs it; any other address unchanged (velmora calls
// such routines directly).
u32 outwardCallAddress(u32 routine);
// The address of ExitStub k (a helper address).
u32 exitStubForSlotNumber(u32 k);
// The slot of a helper address inside the ExitStubs, or -1.
s32 exitStubSlotOf(u32 address);
// Whether a host address lies in the indirect-branch stubs (either copy).
bool inIndirectBranchStubs(u32 address);
// Whether a host address lies in lookupIndirectBranch itself (either copy);
// a signal that interrupts it restarts it from its first instruction, which
// lookupStubStartFor gives for the copy that holds the address.
bool inLookupStub(u32 address);
u32 lookupStubStartFor(u32 address);
bool inEnterTranslatedCode(u32 address);

// Copies the segment to base, corrects its outward displacements and makes
// the copy read-and-execute; returns the copy's size rounded up to 16 KB.
u32 copyHelperSegment(u32 base);
// The correction alone, for a copy at base.
void applyHelperFixups(u32 base);
