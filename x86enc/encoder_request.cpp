// The operations that fill an EncoderRequest. Values are stored as 16-bit
// words; none is checked here, the bind stage refuses what cannot be encoded.
#include "runtime/rtlibc.h"
#include "x86enc/encoder.h"

namespace {

u16 signWord(u32 high) { return (high & 0x80000000u) ? 0xFFFF : 0; }

}  // namespace

void initEncoderRequest(EncoderRequest* r, const EncoderMachineState* state) {
  r->operandCount = 0;
  r->outputBuffer = nullptr;
  r->scratch = nullptr;
  setMachineMode(r, state);
}

void setMachineMode(EncoderRequest* r, const EncoderMachineState* state) {
  // Everything before the operand order is cleared; the order bytes, the
  // count and the two pointers stay.
  rtMemset(r, 0, offsetof(EncoderRequest, operandOrder));
  switch (state->mode) {
    case 1:
      r->modeCode = kMode64;
      r->stackAddressCode = 2;
      return;
    case 2:
    case 4:
      r->modeCode = kMode32;
      break;
    case 6:
      r->realMode = 1;
      r->modeCode = kMode16;
      break;
    default:  // 3, 5 and any unknown mode: 16-bit
      r->modeCode = kMode16;
      break;
  }
  r->stackAddressCode = state->stackWidth == 4 ? 1 : 0;
}

void setRequestClass(EncoderRequest* r, u32 cls) { r->x86Class = (u16)cls; }
u32 getRequestClass(const EncoderRequest* r) { return r->x86Class; }

void setOperandSize(EncoderRequest* r, u32 bits) {
  switch (bits) {
    case 8: r->operandSizeCode = 0; break;
    case 16: r->operandSizeCode = 1; break;
    case 32: r->operandSizeCode = 2; break;
    case 64: r->operandSizeCode = 3; break;
    default: break;
  }
}

void setAddressSize(EncoderRequest* r, u32 bits) {
  switch (bits) {
    case 16: r->addressSizeCode = 1; break;
    case 32: r->addressSizeCode = 2; break;
    case 64: r->addressSizeCode = 3; break;
    default: break;
  }
}

void setRepnePrefix(EncoderRequest* r) { r->repPrefix = 2; }
void setRepPrefix(EncoderRequest* r) { r->repPrefix = 3; }
void requestLock(EncoderRequest* r) { r->lockRequested = 1; }
void setBase(EncoderRequest* r, u32 reg) { r->mem0Base = (u16)reg; }
void setIndex(EncoderRequest* r, u32 reg) { r->mem0Index = (u16)reg; }
void setSegment(EncoderRequest* r, u32 reg) { r->mem0Segment = (u16)reg; }
void setScale(EncoderRequest* r, u32 scale) { r->scale = (u16)scale; }
void setMemoryWidth(EncoderRequest* r, u32 bytes) { r->memWidthBytes = (u16)bytes; }
void markMemoryOperand0(EncoderRequest* r) { r->mem0Present = 1; }
void markMemoryOperand1(EncoderRequest* r) { r->mem1Present = 1; }
void markAddressComputation(EncoderRequest* r) { r->addressComputation = 1; }
void markFarPointer(EncoderRequest* r) { r->farPointer = 1; }

void setDisplacementBits(EncoderRequest* r, u32 low, u32 high, u32 bits) {
  r->dispWidth = (u16)bits;
  u16 s = signWord(high);
  u16* v = r->dispValue;
  switch (bits) {
    case 0:
      v[0] = v[1] = v[2] = v[3] = 0;
      break;
    case 8:
      v[0] = (u16)(s16)(s8)low;
      v[1] = v[2] = v[3] = s;
      break;
    case 16:
      v[0] = (u16)low;
      v[1] = v[2] = v[3] = s;
      break;
    case 32:
      v[0] = (u16)low;
      v[1] = (u16)(low >> 16);
      v[2] = v[3] = s;
      break;
    case 64:
      v[0] = (u16)low;
      v[1] = (u16)(low >> 16);
      v[2] = (u16)high;
      v[3] = (u16)(high >> 16);
      break;
    default:  // only the width changes
      break;
  }
}

void setDisplacement(EncoderRequest* r, u32 low, u32 high, u32 bytes) {
  setDisplacementBits(r, low, high, bytes * 8);
}

void setBranchDisplacement(EncoderRequest* r, u32 value, u32 bytes) {
  r->branchDispWidth = (u16)(bytes * 8);
  u16 s = signWord(value);
  switch (bytes) {
    case 0:
      r->branchDispValue[0] = r->branchDispValue[1] = 0;
      break;
    case 1:
      r->branchDispValue[0] = (u16)(s16)(s8)value;
      r->branchDispValue[1] = s;
      break;
    case 2:
      r->branchDispValue[0] = (u16)value;
      r->branchDispValue[1] = s;
      break;
    case 4:
      r->branchDispValue[0] = (u16)value;
      r->branchDispValue[1] = (u16)(value >> 16);
      break;
    default:
      break;
  }
}

void markBranchDisplacement(EncoderRequest* r) { r->branchDispPresent = 1; }

void setImmediateBits(EncoderRequest* r, u32 low, u32 high, u32 bits) {
  r->immWidth = (u16)bits;
  r->immSigned = 0;
  r->imm0Present = 1;
  if (bits <= 16) {
    r->immLow = bits == 0 ? 0 : (u16)(low & ((1u << bits) - 1));
    r->immHigh[0] = r->immHigh[1] = r->immHigh[2] = 0;
  } else if (bits == 32) {
    r->immLow = (u16)low;
    r->immHigh[0] = (u16)(low >> 16);
    r->immHigh[1] = r->immHigh[2] = 0;
  } else if (bits == 64) {
    r->immLow = (u16)low;
    r->immHigh[0] = (u16)(low >> 16);
    r->immHigh[1] = (u16)high;
    r->immHigh[2] = (u16)(high >> 16);
  }
}

void setImmediateBytes(EncoderRequest* r, u32 low, u32 high, u32 bytes) {
  setImmediateBits(r, low, high, bytes * 8);
}

void setSignedImmediate(EncoderRequest* r, u32 value, u32 bytes) {
  r->immWidth = (u16)(bytes * 8);
  r->immSigned = 1;
  r->imm0Present = 1;
  u16 s = signWord(value);
  switch (bytes) {
    case 0:
      r->immLow = 0;
      r->immHigh[0] = r->immHigh[1] = r->immHigh[2] = 0;
      break;
    case 1:
      r->immLow = (u16)(s16)(s8)value;
      r->immHigh[0] = r->immHigh[1] = r->immHigh[2] = s;
      break;
    case 2:
      r->immLow = (u16)value;
      r->immHigh[0] = r->immHigh[1] = r->immHigh[2] = s;
      break;
    case 4:
    case 8:
      r->immLow = (u16)value;
      r->immHigh[0] = (u16)(value >> 16);
      r->immHigh[1] = r->immHigh[2] = s;
      break;
    default:
      break;
  }
}

void setSecondImmediate(EncoderRequest* r, u32 value) {
  r->imm1Present = 1;
  r->imm1Value = (u16)(value & 0xFF);
}

void setOperandOrder(EncoderRequest* r, u32 position, u32 name) {
  if (position >= sizeof(r->operandOrder)) return;
  r->operandOrder[position] = (u8)name;
  if (r->operandCount < position + 1) r->operandCount = (u8)(position + 1);
}

void setRequestField(EncoderRequest* r, u32 name, u32 reg) {
  if (name < kOperandReg0 || name > kOperandReg15) return;
  r->regOperand[name - kOperandReg0] = (u16)reg;
}
