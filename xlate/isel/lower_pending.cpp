/*
 * Raises an internal error from every lowering entry point defined here, without reading the
 * instruction or adding a node to the block, so a guest instruction routed to one of them ends in
 * that error instead of yielding incomplete host code.
 */
#include "xlate/isel/isel.h"
void lowerLoadExclusive(GuestInsn*, IrBlock*) { fatalInternalError(); }
void lowerStoreExclusive(GuestInsn*, IrBlock*) { fatalInternalError(); }
void lowerUnsignedLongMultiply(GuestInsn*, IrBlock*) { fatalInternalError(); }
void lowerMultiply(GuestInsn*, IrBlock*) { fatalInternalError(); }
void lowerSignedMultiply(GuestInsn*, IrBlock*) { fatalInternalError(); }
void lowerDualMultiply(GuestInsn*, IrBlock*) { fatalInternalError(); }
void lowerExtend(GuestInsn*, IrBlock*) { fatalInternalError(); }
void lowerSaturate(GuestInsn*, IrBlock*) { fatalInternalError(); }
void lowerStatusRegister(GuestInsn*, IrBlock*) { fatalInternalError(); }
void lowerCoprocessorTransfer(GuestInsn*, IrBlock*) { fatalInternalError(); }
void lowerKuserCmpxchg(GuestInsn*, IrBlock*) { fatalInternalError(); }
void lowerCall(GuestInsn*, IrBlock*, u32, TranslatorThreadState*) { fatalInternalError(); }
