// The form engine behind the per-class bind and emit operations: each class
// has a table of encoding forms, tried in order; bind takes the first form
// whose checks pass and records its number, emit writes that form's bytes.
//
// A trial of one form, in this order:
//   1. the operand order equals the form's pattern (count and names);
//   2. the form's conditions (machine mode, operand size, repeat prefix,
//      absolute address) hold;
//   3. each operand passes its check, in order position order (register
//      binders set ModRM.reg, ModRM.rm or VEX.vvvv with their REX fields; a
//      memory operand must be present and of the form's width code);
//   4. the form's field settings (ModRM.mod 3, LOCK permitted, prefixes);
//   5. the form's parts in order (memory-operand bind, immediate and branch
//      displacement parts, bind rules), each only when the ones before it
//      accepted;
//   6. the form number is recorded, and the trial's result is that of step 5.
// Nothing of a failed trial is undone.
//
// Emit writes the opcode bytes, then the ModRM byte of the form's layout
// (or the register in the opcode's low three bits), then the emit twin of
// each part in the form's part order (SIB and displacement for the memory
// operand, then immediates), and last the form's trailing opcode bytes
// (the operation byte of a 3DNow! instruction follows its displacement).
#pragma once

#include "x86enc/encoder.h"
#include "x86enc/encoder_tables.h"

// The check applied to one operand-order position.
enum FormOperand : u8 {
  kOpNone,
  kOpImm,          // IMM0 present
  kOpImm1,         // IMM1 present
  kOpBranch,       // the branch displacement present
  kOpFar,          // the direct far-pointer flag set
  kOpAddress,      // the address-computation flag set (LEA)
  kOpMem,          // MEM0 present and of the form's width code
  kOpGpr8Rm,       // an 8-bit register into ModRM.rm
  kOpGpr8Reg,      // an 8-bit register into ModRM.reg
  kOpGprRm,        // a register of the operand size into ModRM.rm
  kOpGprReg,       // a register of the operand size into ModRM.reg
  kOpGpr16Rm,      // AX-R15W into ModRM.rm
  kOpGpr32Rm,      // EAX-R15D into ModRM.rm
  kOpGpr64Rm,      // RAX-R15 into ModRM.rm
  kOpSegReg,       // a segment register into ModRM.reg
  kOpSegDestReg,   // a segment register that can be written (not CS) into ModRM.reg
  kOpControlReg,   // CR0, CR2, CR3, CR4, CR8 into ModRM.reg
  kOpDebugReg,     // DR0-DR15 into ModRM.reg
  kOpAl,           // exactly AL
  kOpCl,           // exactly CL
  kOpDx,           // exactly DX
  kOpAcc,          // the accumulator of the operand size
  kOpAccInOut,     // AX at 16 bits, EAX at 32 or 64 bits
  kOpEs,           // exactly one segment register
  kOpCs,
  kOpSs,
  kOpDs,
  kOpFs,
  kOpGs,
  kOpXmmReg,       // XMM0-XMM15 into ModRM.reg
  kOpXmmRm,        // ... into ModRM.rm
  kOpXmmVvvv,      // ... into VEX.vvvv
  kOpYmmReg,       // YMM0-YMM15 into ModRM.reg
  kOpYmmRm,
  kOpYmmVvvv,
  kOpMmxReg,       // MM0-MM7 into ModRM.reg
  kOpMmxRm,
  kOpGpr32Reg,     // EAX-R15D into ModRM.reg
  kOpGpr64Reg,     // RAX-R15 into ModRM.reg
  kOpGprWideReg,   // a 64-bit register at a 64-bit operand size, else a 32-bit one, into ModRM.reg
  kOpGprWideRm,    // ... into ModRM.rm
  kOpX87Rm,        // ST0-ST7 into ModRM.rm
  kOpSt0,          // exactly ST0
  kOpEax,          // exactly EAX
  kOpEcx,          // exactly ECX
};

// Conditions of a form (bits).
enum : u16 {
  kCondNot64 = 0x0001,        // not in 64-bit mode
  kCondOnly64 = 0x0002,       // only in 64-bit mode
  kCondAbsolute = 0x0004,     // MEM0 has neither base nor index
  kCondSize16 = 0x0008,       // the operand size is 16 bits
  kCondSize32 = 0x0010,       // ... 32 bits
  kCondSize64 = 0x0020,       // ... 64 bits
  kCondNotSize16 = 0x0040,    // the operand size is not 16 bits
  kCondNoRep = 0x0080,        // no repeat prefix requested
  kCondRep = 0x0100,          // a repeat prefix requested
  kCondNotReal = 0x0200,      // not in real mode
  kCondNotNopXchg = 0x0400,   // not the one-byte XCHG of EAX with itself in 64-bit mode
  kCondOnly32 = 0x0800,       // only in 32-bit mode
};

// Field settings of a form (bits).
enum : u16 {
  kSetMod3 = 0x0001,              // ModRM.mod 3
  kSetOpSizePrefix0 = 0x0002,     // operand-size prefix flag 0
  kSetOpSizePrefix1 = 0x0004,     // operand-size prefix flag 1
  kSetLock = 0x0008,              // LOCK permitted
  kSetRepAccepted = 0x0010,       // the form takes the repeat prefix
  kSetClearRm = 0x0020,           // ModRM.rm and REX.B cleared
  kSetMandatoryNone = 0x0040,     // mandatory-prefix code 0
  kSetMandatoryF2 = 0x0080,       // mandatory-prefix code 2
  kSetMandatoryF3 = 0x0100,       // mandatory-prefix code 3
  kSetRexW0 = 0x0200,             // REX.W 0
  kSetRexW1 = 0x0400,             // REX.W 1 (VEX.W in a VEX form)
  kSetVex0F38 = 0x0800,           // a VEX form: opcode map 0F 38, implied 66
  kSetVexL0 = 0x1000,             // VEX.L 0 (128 bits)
  kSetVexL1 = 0x2000,             // VEX.L 1 (256 bits)
};

// Parts run after the settings, in order; their emit twins run in the same
// order after the ModRM byte.
enum FormPart : u8 {
  kPartNone,
  kPartMem,              // bindMemoryOperand / emitSibAndDisplacement
  kPartImm8,             // bindImm8 / emitImm8
  kPartSimm8,            // bindSimm8 / emitSimm8
  kPartImm16,            // bindImm16 / emitImm16
  kPartImmOpSize,        // bindImmOpSize / emitImmOpSize
  kPartImmFull,          // bindImmFull / emitImmFull
  kPartSecondImm8,       // bindSecondImm8 / emitSecondImm8
  kPartBranch8,          // bindBranchDisp8 / emitBranchDisp8
  kPartBranch32,         // bindBranchDisp32 / emitBranchDisp32
  kPartBranchOpSize,     // bindBranchDispOpSize / emitBranchDispOpSize
  kPartMoffs,            // bindMemDispAddrSize / emitMemDispAddrSize
  kPartDefault64,        // bindRuleDefault64
  kPartForce64,          // bindRuleForce64
  kPartModeWidth,        // bindRuleModeWidth
  kPartNoSegment,        // bindRuleNoSegment
  kPartSegmentOverride,  // bindRuleSegmentOverride
  kPartStringSegment,    // bindRuleStringSegment
};

// What follows the opcode bytes.
enum FormLayout : u8 {
  kLayoutNone,     // nothing (or only the parts' bytes)
  kLayoutRegMod3,  // ModRM with mod 3
  kLayoutModrm,    // ModRM with the request's ModRM.mod
  kLayoutPlusRm,   // the last opcode byte's high 5 bits, then ModRM.rm
  kLayoutPlusReg,  // the last opcode byte's high 5 bits, then ModRM.reg
};

enum : u8 {
  kRegFieldRequest = 8,  // the reg field is the request's ModRM.reg
  kNoWidth = 0xFF,       // no memory width check
};

struct EncoderForm {
  u8 form;          // the number recorded as the chosen form
  u8 order;         // OperandOrderPattern
  u8 operand[4];    // FormOperand per order position
  u8 widthCode;     // width code of the memory operand, or kNoWidth
  u16 conditions;
  u16 settings;
  u8 parts[3];      // FormPart, in order
  u8 opcodeLength;
  u8 opcode[9];     // up to nine bytes (the longest no-operation)
  u8 trailing;      // how many of the last opcode bytes follow the parts
  u8 layout;        // FormLayout
  u8 regField;      // ModRM.reg digit 0-7, or kRegFieldRequest
};

int bindForms(EncoderRequest* r, const EncoderForm* forms, u32 count);
int emitForms(EncoderRequest* r, const EncoderForm* forms, u32 count);
