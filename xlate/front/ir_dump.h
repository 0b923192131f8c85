// The text form of the front end's records: one line per IrNode and per
// GuestInsn, and a block with its edges and its list. Tests compare it as
// golden text; a developer prints it when a translation goes wrong. Later
// stages add their own parts (allocation, emitted bytes) to the same text.
//
//   IrNode:    <guest pc> <CLASS>.<bits> <destinations> <- <sources> [flags]
//              registers: EAX AL AH AX, r0-r15, t0.. (general temporaries),
//              xmm0-xmm15, S0 D0 Q0 (guest vector), vt0.. (vector
//              temporaries), a part suffix (:8 :16 :64 :32) where the
//              SubRegisterCode is not the whole register; immediates #0x..;
//              memory [EBP+ESI*4+0x40] with FS: for a segment and :<bits>
//              when the access size differs from the node's.
//   GuestInsn: <address> <name> with id, length, condition, successor code,
//              flags read/written, operands, immediates and branch target.
//   IrBlock:   a header line (id, guest start, weight, state and entry
//              flags), its out- and in-edges (index, other end, probability,
//              jump/back marks), then its list: GuestInsns while the block
//              waits for instruction selection, IrNodes afterwards.
#pragma once

#include "xlate/front/ir_block.h"

// A bounded text buffer; text beyond its capacity is dropped (length keeps
// counting what fitted).
struct IrText {
  char* data;
  u32 capacity;
  u32 length;
};

void irTextInit(IrText* t, char* buffer, u32 capacity);
void irTextAppend(IrText* t, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The name of a RegId used with a SubRegisterCode (code 7 for a plain id).
void irRegisterName(IrText* t, u32 id, u32 subCode);
void dumpIrNode(IrText* t, const IrNode* node);
void dumpGuestInsn(IrText* t, const GuestInsn* insn);
void dumpIrBlock(IrText* t, IrBlock* block);
// Every block of the unit's blockList, in order.
void dumpIrBlockList(IrText* t);
