// The general x86 encoder: its request record, the per-call scratch record,
// the register numbering, the setters that fill a request and the driver that
// binds and emits it.
//
// Encoding one instruction: initEncoderRequest, the setters, then
// encodeInstruction. The bind stage completes the sizes from the machine mode,
// lets the class's bind operation (ClassEncoderTable) choose an encoding form
// and decides the prefixes; the emit stage writes the legacy prefixes, REX (or,
// for a VEX form, the VEX prefix) and then the class's bytes through emitBits.
#pragma once

#include <stddef.h>

#include "runtime/types.h"
#include "x86enc/x86_class.h"

// The code of each position of a request's operand order.
enum EncoderOperandName : u8 {
  kOperandAddress = 1,     // the address computation of LEA
  kOperandImm0 = 27,
  kOperandImm1 = 28,
  kOperandMem0 = 34,
  kOperandMem1 = 35,
  kOperandFarOffset = 50,  // offset of a direct far pointer (branch-displacement fields)
  kOperandReg0 = 54,       // REGk is 54 + k
  kOperandReg1 = 55,
  kOperandReg2 = 56,
  kOperandReg15 = 69,
  kOperandBranch = 70,     // relative branch target
};

// The encoder's register numbers. Within each run of sixteen general
// registers the register's hardware number is its offset in the run.
enum EncoderReg : u16 {
  kEncNone = 0,
  kEncCr0 = 1,      // CR0-CR15: 1-16
  kEncDr0 = 17,     // DR0-DR15: 17-32
  kEncFlags = 34,
  kEncAx = 36, kEncCx, kEncDx, kEncBx, kEncSp, kEncBp, kEncSi, kEncDi, kEncR8w,      // 36-51
  kEncEax = 52, kEncEcx, kEncEdx, kEncEbx, kEncEsp, kEncEbp, kEncEsi, kEncEdi, kEncR8d,  // 52-67
  kEncRax = 68, kEncRcx, kEncRdx, kEncRbx, kEncRsp, kEncRbp, kEncRsi, kEncRdi, kEncR8,   // 68-83
  kEncAl = 84, kEncCl, kEncDl, kEncBl,
  kEncSpl = 88, kEncBpl, kEncSil, kEncDil,
  kEncR8b = 92,     // R8B-R15B: 92-99
  kEncAh = 100, kEncCh, kEncDh, kEncBh,
  kEncRip = 105,    // as a base: a RIP-relative address
  kEncIp = 106,     // the instruction pointer as the IR names it; no binder takes it
  kEncMm0 = 108,    // MM0-MM7: 108-115
  kEncMxcsr = 116,
  kEncCs = 133, kEncDs, kEncEs, kEncSs, kEncFs, kEncGs,  // 133-138
  kEncSt0 = 155,    // ST0-ST7: 155-162
  kEncXmm0 = 163,   // XMM0-XMM15: 163-178
  kEncYmm0 = 179,   // YMM0-YMM15: 179-194
};

// Result of encodeInstruction and the request's error field.
enum EncoderError : u16 {
  kEncodeDone = 0,
  kEncodeBufferFull = 1,
  kEncodeNotEncodable = 2,
};

// Machine modes of the request (modeCode).
enum : u16 {
  kMode16 = 0,
  kMode32 = 1,
  kMode64 = 2,
};

// What initEncoderRequest is given: the machine mode (1 64-bit; 2 or 4
// 32-bit; 3, 5 or 6 16-bit, 6 being real mode) and the stack-address width
// in bytes (2 or 4).
struct EncoderMachineState {
  u32 mode;
  u32 stackWidth;
};

struct EncoderScratch;

// The request for one instruction. All fields are 16-bit words unless noted;
// initEncoderRequest clears everything before operandOrder.
struct EncoderRequest {
  u16 addressComputation;   // 1: memory operand 0 is LEA's address computation
  u16 addressSizePrefix;    // 1: the 67 prefix is needed
  u16 mem0Base;             // EncoderReg, 0 none
  u16 mem1Base;
  u16 branchDispWidth;      // bits: 0, 8, 16, 32
  u16 branchDispValue[2];   // low word first
  u16 baseDefaultsToSs;     // the base's default segment is SS (bindMemoryOperand)
  u16 opSize32In16;         // 16-bit mode: a 32-bit operand size needs no 66
  u16 defaultOpSize64;      // 64-bit mode: 64 bits is the default operand size
  u16 dispWidth;            // bits: 0, 8, 16, 32, 64
  u16 dispValue[4];         // 64-bit value, least significant word first
  u16 addressSizeCode;      // 0 unset, 1 16-bit, 2 32-bit, 3 64-bit
  u16 operandSizeCode;      // 0 8-bit or unset, 1 16-bit, 2 32-bit, 3 64-bit
  u16 error;                // EncoderError
  u16 branchHint;           // 3 asks for 2E, 4 for 3E
  u16 x86Class;
  u16 immWidth;             // bits of the first immediate: 0, 8, 16, 32, 64
  u16 immSigned;            // the first immediate is sign-extended by the processor
  u16 imm0Present;
  u16 imm1Present;
  u16 mem0Index;            // EncoderReg, 0 none
  u16 lockRequested;
  u16 lockPermitted;        // the chosen form takes LOCK
  u16 opcodeMap;            // set by the fused multiply-add classes
  u16 memWidthBytes;
  u16 mem0Present;
  u16 mem1Present;
  u16 modrmMod;
  u16 modeCode;             // kMode16, kMode32, kMode64
  u16 rexRequired;          // an operand is SPL, BPL, SIL or DIL
  u16 rexForbidden;         // an operand is AH, CH, DH or BH
  u16 operandSizePrefix;    // 1: the 66 prefix is needed
  u16 farPointer;           // 1: the request carries a direct far pointer
  u16 realMode;             // the machine runs in real mode
  u16 mandatoryPrefix;      // the chosen form's own prefix: 0 none, 2 F2, 3 F3
  u16 modrmReg;
  u16 regOperand[16];       // REG0-REG15 (EncoderReg)
  u16 branchDispPresent;
  u16 repPrefix;            // 0 none, 2 REPNE (F2), 3 REP (F3)
  u16 repAccepted;          // the chosen form takes the repeat prefix
  u16 rexB;
  u16 rexR;
  u16 rexW;
  u16 rexX;
  u16 modrmRm;
  u16 scale;                // 0 or 1, 2, 4, 8
  u16 segmentOverride;      // 0 none, 1 CS, 2 DS, 3 ES, 4 FS, 5 GS, 6 SS
  u16 mem0Segment;          // EncoderReg 133-138, 0 none
  u16 mem1Segment;
  u16 sibNeeded;
  u16 sibBase;
  u16 sibIndex;
  u16 sibScale;
  u16 stackAddressCode;     // 0 16-bit, 1 32-bit, 2 64-bit stack addresses
  u16 immLow;               // bits 0-15 of the first immediate
  u16 imm1Value;            // the second immediate (its low byte is used)
  u16 immHigh[3];           // bits 16-63 of the first immediate
  u16 vexForm;              // the VEX fields: set only by the VEX classes; the
                            // driver writes a VEX prefix instead of REX for them
  u16 vexVvvvHigh;          // inverted bit 3 of the VEX.vvvv register
  u16 vexVvvvLow;           // inverted bits 2-0 of the VEX.vvvv register
  u16 vexPp;
  u16 vexL;
  u16 spare[21];            // unused; keeps the record at its fixed size
  u8 operandOrder[5];       // EncoderOperandName per position
  u8 operandCount;          // positions in use
  u8* outputBuffer;         // output of the call in progress
  EncoderScratch* scratch;  // scratch record of the call in progress; null outside
};

// The record of one encodeInstruction call, on that call's stack: the bind
// stage's decisions for the emit stage.
struct EncoderScratch {
  u16 branchDisp32Chosen;
  u16 secondImm8Chosen;
  u16 memDispAddrSizeCode;   // 1, 2, 3: 16-, 32-, 64-bit absolute offset
  u16 imm8Chosen;
  u16 emitSib;
  u16 imm16Chosen;
  u16 emitRex;
  u16 chosenForm;            // the class bind's form, 0 none
  u16 immOpSizeCode;         // 1 16-bit, 2 32-bit, 3 32-bit sign-extended to 64
  u16 simm8Chosen;
  u16 immFullCode;           // 1, 2, 3: 16-, 32-, 64-bit
  u16 dispCode;              // 0 none, 1 8-bit, 2 16-bit, 3 32-bit, 4 64-bit
  u16 prefixFlags;           // legacy prefixes to write (kPrefix bits)
  u16 branchDisp8Chosen;
  u16 branchDispOpSizeCode;  // 1 16-bit, 2 and 3 32-bit
  u32 capacityBytes;
  u32 bitsWritten;
};

#define VM_ENC_OFFSET(field, off) \
  static_assert(offsetof(EncoderRequest, field) == (off), "EncoderRequest." #field)
VM_ENC_OFFSET(addressComputation, 0);
VM_ENC_OFFSET(addressSizePrefix, 2);
VM_ENC_OFFSET(mem0Base, 4);
VM_ENC_OFFSET(mem1Base, 6);
VM_ENC_OFFSET(branchDispWidth, 8);
VM_ENC_OFFSET(branchDispValue, 10);
VM_ENC_OFFSET(baseDefaultsToSs, 14);
VM_ENC_OFFSET(opSize32In16, 16);
VM_ENC_OFFSET(defaultOpSize64, 18);
VM_ENC_OFFSET(dispWidth, 20);
VM_ENC_OFFSET(dispValue, 22);
VM_ENC_OFFSET(addressSizeCode, 30);
VM_ENC_OFFSET(operandSizeCode, 32);
VM_ENC_OFFSET(error, 34);
VM_ENC_OFFSET(branchHint, 36);
VM_ENC_OFFSET(x86Class, 38);
VM_ENC_OFFSET(immWidth, 40);
VM_ENC_OFFSET(immSigned, 42);
VM_ENC_OFFSET(imm0Present, 44);
VM_ENC_OFFSET(imm1Present, 46);
VM_ENC_OFFSET(mem0Index, 48);
VM_ENC_OFFSET(lockRequested, 50);
VM_ENC_OFFSET(lockPermitted, 52);
VM_ENC_OFFSET(opcodeMap, 54);
VM_ENC_OFFSET(memWidthBytes, 56);
VM_ENC_OFFSET(mem0Present, 58);
VM_ENC_OFFSET(mem1Present, 60);
VM_ENC_OFFSET(modrmMod, 62);
VM_ENC_OFFSET(modeCode, 64);
VM_ENC_OFFSET(rexRequired, 66);
VM_ENC_OFFSET(rexForbidden, 68);
VM_ENC_OFFSET(operandSizePrefix, 70);
VM_ENC_OFFSET(farPointer, 72);
VM_ENC_OFFSET(realMode, 74);
VM_ENC_OFFSET(mandatoryPrefix, 76);
VM_ENC_OFFSET(modrmReg, 78);
VM_ENC_OFFSET(regOperand, 80);
VM_ENC_OFFSET(branchDispPresent, 112);
VM_ENC_OFFSET(repPrefix, 114);
VM_ENC_OFFSET(repAccepted, 116);
VM_ENC_OFFSET(rexB, 118);
VM_ENC_OFFSET(rexR, 120);
VM_ENC_OFFSET(rexW, 122);
VM_ENC_OFFSET(rexX, 124);
VM_ENC_OFFSET(modrmRm, 126);
VM_ENC_OFFSET(scale, 128);
VM_ENC_OFFSET(segmentOverride, 130);
VM_ENC_OFFSET(mem0Segment, 132);
VM_ENC_OFFSET(mem1Segment, 134);
VM_ENC_OFFSET(sibNeeded, 136);
VM_ENC_OFFSET(sibBase, 138);
VM_ENC_OFFSET(sibIndex, 140);
VM_ENC_OFFSET(sibScale, 142);
VM_ENC_OFFSET(stackAddressCode, 144);
VM_ENC_OFFSET(immLow, 146);
VM_ENC_OFFSET(imm1Value, 148);
VM_ENC_OFFSET(immHigh, 150);
VM_ENC_OFFSET(vexForm, 156);
VM_ENC_OFFSET(vexVvvvHigh, 158);
VM_ENC_OFFSET(vexVvvvLow, 160);
VM_ENC_OFFSET(vexPp, 162);
VM_ENC_OFFSET(vexL, 164);
VM_ENC_OFFSET(spare, 166);
VM_ENC_OFFSET(operandOrder, 208);
VM_ENC_OFFSET(operandCount, 213);
VM_ENC_OFFSET(outputBuffer, 216);
VM_ENC_OFFSET(scratch, 220);
#undef VM_ENC_OFFSET
static_assert(sizeof(EncoderRequest) == 224, "EncoderRequest size");

#define VM_SCRATCH_OFFSET(field, off) \
  static_assert(offsetof(EncoderScratch, field) == (off), "EncoderScratch." #field)
VM_SCRATCH_OFFSET(branchDisp32Chosen, 0);
VM_SCRATCH_OFFSET(secondImm8Chosen, 2);
VM_SCRATCH_OFFSET(memDispAddrSizeCode, 4);
VM_SCRATCH_OFFSET(imm8Chosen, 6);
VM_SCRATCH_OFFSET(emitSib, 8);
VM_SCRATCH_OFFSET(imm16Chosen, 10);
VM_SCRATCH_OFFSET(emitRex, 12);
VM_SCRATCH_OFFSET(chosenForm, 14);
VM_SCRATCH_OFFSET(immOpSizeCode, 16);
VM_SCRATCH_OFFSET(simm8Chosen, 18);
VM_SCRATCH_OFFSET(immFullCode, 20);
VM_SCRATCH_OFFSET(dispCode, 22);
VM_SCRATCH_OFFSET(prefixFlags, 24);
VM_SCRATCH_OFFSET(branchDisp8Chosen, 26);
VM_SCRATCH_OFFSET(branchDispOpSizeCode, 28);
VM_SCRATCH_OFFSET(capacityBytes, 32);
VM_SCRATCH_OFFSET(bitsWritten, 36);
#undef VM_SCRATCH_OFFSET
static_assert(sizeof(EncoderScratch) == 40, "EncoderScratch size");

// prefixFlags bits, written in ascending bit order.
enum : u16 {
  kPrefixF2 = 0x0002,
  kPrefixF3 = 0x0004,
  kPrefix66 = 0x0008,
  kPrefix67 = 0x0010,
  kPrefixF0 = 0x0020,    // LOCK
  kPrefixFs = 0x0040,
  kPrefixGs = 0x0080,
  kPrefixHint2E = 0x0100,  // branch hint 3
  kPrefixHint3E = 0x0200,  // branch hint 4
  kPrefixCs = 0x0400,
  kPrefixDs = 0x0800,
  kPrefixEs = 0x1000,
  kPrefixSs = 0x2000,
};

// --- Filling a request ---------------------------------------------------
// No setter checks its value; the bind stage refuses what cannot be encoded.

void initEncoderRequest(EncoderRequest* r, const EncoderMachineState* state);
void setMachineMode(EncoderRequest* r, const EncoderMachineState* state);
void setRequestClass(EncoderRequest* r, u32 cls);
u32 getRequestClass(const EncoderRequest* r);
void setOperandSize(EncoderRequest* r, u32 bits);   // 8 → 0, 16 → 1, 32 → 2, 64 → 3
void setAddressSize(EncoderRequest* r, u32 bits);   // 16 → 1, 32 → 2, 64 → 3
void setRepnePrefix(EncoderRequest* r);
void setRepPrefix(EncoderRequest* r);
void requestLock(EncoderRequest* r);
void setBase(EncoderRequest* r, u32 reg);
void setIndex(EncoderRequest* r, u32 reg);
void setSegment(EncoderRequest* r, u32 reg);
void setScale(EncoderRequest* r, u32 scale);
void setMemoryWidth(EncoderRequest* r, u32 bytes);
void markMemoryOperand0(EncoderRequest* r);
void markMemoryOperand1(EncoderRequest* r);
void markAddressComputation(EncoderRequest* r);
void markFarPointer(EncoderRequest* r);
void setDisplacement(EncoderRequest* r, u32 low, u32 high, u32 bytes);
void setDisplacementBits(EncoderRequest* r, u32 low, u32 high, u32 bits);
void setBranchDisplacement(EncoderRequest* r, u32 value, u32 bytes);
void markBranchDisplacement(EncoderRequest* r);
void setImmediateBytes(EncoderRequest* r, u32 low, u32 high, u32 bytes);
void setImmediateBits(EncoderRequest* r, u32 low, u32 high, u32 bits);
void setSignedImmediate(EncoderRequest* r, u32 value, u32 bytes);
void setSecondImmediate(EncoderRequest* r, u32 value);
void setOperandOrder(EncoderRequest* r, u32 position, u32 name);
void setRequestField(EncoderRequest* r, u32 name, u32 reg);  // name 54 + k: REGk

// --- Driver ----------------------------------------------------------------

// Encodes the request into buffer (capacity bytes; the last byte is never
// written). Returns an EncoderError; on 0 the length is stored in *length.
u32 encodeInstruction(EncoderRequest* r, u8* buffer, u32 capacity, u32* length);
int bindAndEmit(EncoderRequest* r);
int bindInstruction(EncoderRequest* r);
int bindRuleAddressSize(EncoderRequest* r);
int callClassBind(EncoderRequest* r);
int callClassEmit(EncoderRequest* r);
// Appends the low n bits of {low, high} at the output's bit position.
void emitBits(EncoderRequest* r, u32 n, u32 low, u32 high);
// Writes the standard n-byte no-operation sequence (n 1-9) and returns 0;
// any other n writes nothing and returns 2.
u32 encodeNop(u8* buffer, u32 n);
