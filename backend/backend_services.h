// What the back end and the emitter call of their neighbours: the front
// end's trace passes and the code cache's InstallRecord operations and
// helper addresses (declared here as their owners define them, so that the
// back end includes no stage above it).
#pragma once

#include "codecache/install_record.h"
#include "xlate/front/ir_block.h"

// Front end: groups the unit's blocks into Traces (each block followed by
// its preferred successor), and drops the Traces and trailing blocks that
// cannot be reached, unlinking from the block list every block left in no
// Trace.
void formTraces(IrBlockListHead* blocks, TraceListHead* traces);
void removeEmptyTraceBlocks(TraceListHead* traces);

// Code cache: the InstallRecord's add operations that the emitter calls.
// A relocation {code offset, kind 4} of a 32-bit absolute target address;
// the 64th gives the unit up.
u32 addRelocation(InstallRecord* record, u32 codeOffset, u32 kind);
// The ExitStub address of an exit word (slot number in bits 0-11).
u32 exitStubAddress(const InstallRecord* record, u32 exitWord, u32 position);
// Records the position of an exit jump's 32-bit displacement and returns
// the exit's ExitStub address.
u32 bindExitToStub(InstallRecord* record, u32 exitWord, u32 position);
// Pc-map points: a segment start at a block entry (the entry is one of the
// record's four), an ordinary point where host code for a new guest pc
// begins.
void addEmitFixup(InstallRecord* record, const BlockEntry* entry, u32 hostOffset, u32 guestPc);
void addEmitFixupPlain(InstallRecord* record, u32 hostOffset, u32 guestPc);
// 1 when code of this size (rounded to the code cache's granularity) plus
// extra bytes still fits in one code-cache chunk.
u32 fitsInChunk(u32 size, u32 extra);
// Called for every node whose flags carry bit 3 or 4; its result is unused.
u32 alwaysTrue(InstallRecord* record, u32 position, u32 zero, u32* out);
// Records that the unit depends on the guest bytes [address, address + length).
void addPageRef(InstallRecord* record, u32 address, u32 length);
// A helper-segment address as generated code must use it (moved into the
// segment's copy when one is in use).
u32 helperAddress(u32 address);

extern "C" {
// The stub that leaves translated code for the run loop with ExitReason 0.
void exitToRedispatch();
// The stub that finds r15's translation in the branch caches (or leaves
// for the run loop); GPRs other than EAX, ESP and EBP are dead there.
void lookupIndirectBranch();
}
