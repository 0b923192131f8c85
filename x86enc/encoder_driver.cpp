// The bind and emit driver of the general encoder, the bit writer and the
// no-operation filler.
#include "runtime/rtlibc.h"
#include "x86enc/encoder.h"
#include "x86enc/encoder_tables.h"

namespace {

// Row n - 1 holds the standard n-byte no-operation sequence.
const u8 NopTable[9][9] = {
    {0x90},
    {0x66, 0x90},
    {0x0F, 0x1F, 0x00},
    {0x0F, 0x1F, 0x40, 0x00},
    {0x0F, 0x1F, 0x44, 0x00, 0x00},
    {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
    {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
    {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
};

// The legacy prefix byte of each prefixFlags bit, in writing order.
struct PrefixByte {
  u16 bit;
  u8 byte;
};
const PrefixByte PrefixOrder[] = {
    {kPrefixF2, 0xF2},     {kPrefixF3, 0xF3},     {kPrefix66, 0x66}, {kPrefix67, 0x67},
    {kPrefixF0, 0xF0},   {kPrefixFs, 0x64},     {kPrefixGs, 0x65}, {kPrefixHint2E, 0x2E},
    {kPrefixHint3E, 0x3E}, {kPrefixCs, 0x2E},     {kPrefixDs, 0x3E}, {kPrefixEs, 0x26},
    {kPrefixSs, 0x36},
};

// Step 6 of the bind stage: the operand size against the machine mode.
int applyOperandSizeRule(EncoderRequest* r) {
  u16 size = r->operandSizeCode;
  switch (r->modeCode) {
    case kMode16:
      if (size == 1) return 1;
      if (size == 2) {
        if (r->opSize32In16 == 0) {
          r->operandSizePrefix = 1;
          return 1;
        }
        return r->opSize32In16 == 1;
      }
      return 0;
    case kMode32:
      if (size == 1) {
        r->operandSizePrefix = 1;
        return 1;
      }
      return size == 2;
    case kMode64:
      if (size == 1) {
        r->operandSizePrefix = 1;
        return 1;
      }
      if (size == 2) {
        if (r->defaultOpSize64 == 0) return 1;
        if (r->defaultOpSize64 == 1) r->error = kEncodeNotEncodable;
        return 0;
      }
      if (size == 3) {
        if (r->defaultOpSize64 == 0) {
          r->rexW = 1;
          return 1;
        }
        return r->defaultOpSize64 == 1;
      }
      return 0;
    default:
      return 0;
  }
}

// Step 7: which legacy prefixes the instruction needs.
u16 prefixFlagsOf(const EncoderRequest* r) {
  u16 f = 0;
  if (r->mandatoryPrefix == 2 || r->repPrefix == 2) f |= kPrefixF2;
  if (r->mandatoryPrefix == 3 || r->repPrefix == 3) f |= kPrefixF3;
  if (r->operandSizePrefix == 1) f |= kPrefix66;
  if (r->addressSizePrefix == 1) f |= kPrefix67;
  if (r->lockRequested == 1 && r->lockPermitted == 1) f |= kPrefixF0;
  if (r->segmentOverride == 4) f |= kPrefixFs;
  if (r->segmentOverride == 5) f |= kPrefixGs;
  if (r->branchHint == 3) f |= kPrefixHint2E;
  if (r->branchHint == 4) f |= kPrefixHint3E;
  if (r->modeCode != kMode64) {
    // A branch hint and the override of the same segment are one byte.
    if (r->segmentOverride == 1 && !(f & kPrefixHint2E)) f |= kPrefixCs;
    if (r->segmentOverride == 2 && !(f & kPrefixHint3E)) f |= kPrefixDs;
    if (r->segmentOverride == 3) f |= kPrefixEs;
    if (r->segmentOverride == 6) f |= kPrefixSs;
  }
  return f;
}

// A VEX form (the fused multiply-adds) carries its mandatory prefix, W and
// the register bits in the VEX prefix: a legacy 66, F2, F3 or LOCK in front
// of it makes the instruction undefined, and an operand-size rule that sets
// REX.W would turn W 0 into W 1 (PS into PD). VEX does not exist in real mode.
int checkVexRequest(const EncoderRequest* r, u16 formW) {
  const u16 refused = kPrefixF2 | kPrefixF3 | kPrefix66 | kPrefixF0;
  if (r->realMode || (r->scratch->prefixFlags & refused) || r->rexW != formW) return 0;
  return r->opcodeMap >= 1 && r->opcodeMap <= 3 && r->vexPp <= 3 && r->vexL <= 1;
}

// Step 8: whether a REX prefix is needed and allowed.
int applyRexRule(EncoderRequest* r) {
  if (r->vexForm == 1) {
    // REX.R, X and B travel inverted in the VEX prefix, which has room for
    // them only in 64-bit mode (elsewhere they would turn C4 into LES).
    if (r->modeCode == kMode64) return 1;
    if ((r->modeCode == kMode16 || r->modeCode == kMode32) && !(r->rexR | r->rexX | r->rexB)) {
      return 1;
    }
    r->error = kEncodeNotEncodable;
    return 0;
  }
  u16 need = r->rexRequired | r->rexW | r->rexR | r->rexX | r->rexB;
  if (r->modeCode == kMode64) {
    if (!need) return 1;
    if (r->rexForbidden == 0) {
      r->scratch->emitRex = 1;
      return 1;
    }
  } else if (r->modeCode == kMode16 || r->modeCode == kMode32) {
    // Outside 64-bit mode there is no REX: registers 8-15 and SPL-DIL cannot
    // be named (SIL would silently become DH).
    if (!need) return 1;
  }
  r->error = kEncodeNotEncodable;
  return 0;
}

}  // namespace

int bindRuleAddressSize(EncoderRequest* r) {
  u16 a = r->addressSizeCode;
  switch (r->modeCode) {
    case kMode16:
      if (a == 1) return 1;
      if (a == 2) {
        r->addressSizePrefix = 1;
        return 1;
      }
      return 0;
    case kMode32:
      if (a == 2) return 1;
      if (a == 1) {
        r->addressSizePrefix = 1;
        return 1;
      }
      return 0;
    case kMode64:
      if (a == 3) return 1;
      if (a == 2) {
        r->addressSizePrefix = 1;
        return 1;
      }
      return 0;
    default:
      return 0;
  }
}

int callClassBind(EncoderRequest* r) {
  u32 cls = getRequestClass(r);
  if (cls >= kX86ClassCount || !ClassEncoderTable[cls].bind) return 0;
  return ClassEncoderTable[cls].bind(r);
}

int callClassEmit(EncoderRequest* r) {
  u32 cls = getRequestClass(r);
  if (cls >= kX86ClassCount || !ClassEncoderTable[cls].emit) return 0;
  return ClassEncoderTable[cls].emit(r);
}

int bindInstruction(EncoderRequest* r) {
  // 1. Mode defaults (an 8-bit operand size, code 0, is replaced too).
  if (r->modeCode == kMode16) {
    if (r->operandSizeCode == 0) r->operandSizeCode = 1;
    if (r->addressSizeCode == 0) r->addressSizeCode = 1;
  } else if (r->modeCode == kMode32) {
    if (r->operandSizeCode == 0) r->operandSizeCode = 2;
    if (r->addressSizeCode == 0) r->addressSizeCode = 2;
  } else if (r->modeCode == kMode64) {
    if (r->operandSizeCode == 0) r->operandSizeCode = 2;
    if (r->addressSizeCode == 0) r->addressSizeCode = 3;
  }
  if (!bindRuleAddressSize(r)) return 0;
  if (!callClassBind(r)) return 0;
  if (r->lockRequested == 1 && r->lockPermitted == 0) {
    r->error = kEncodeNotEncodable;
    return 0;
  }
  if (r->repAccepted == 0 && (r->repPrefix == 2 || r->repPrefix == 3) && r->mandatoryPrefix == 0) {
    r->error = kEncodeNotEncodable;
    return 0;
  }
  u16 formW = r->rexW;
  if (!applyOperandSizeRule(r)) return 0;
  r->scratch->prefixFlags = prefixFlagsOf(r);
  if (r->vexForm == 1 && !checkVexRequest(r, formW)) {
    r->error = kEncodeNotEncodable;
    return 0;
  }
  return applyRexRule(r);
}

namespace {

// The three-byte VEX prefix: C4, then R X B inverted and the opcode map,
// then W, the inverted VEX.vvvv register, L and the implied prefix.
void emitVexPrefix(EncoderRequest* r) {
  u32 rxb = (u32)((r->rexR ^ 1) << 2 | (r->rexX ^ 1) << 1 | (r->rexB ^ 1));
  u32 vvvv = (u32)((r->vexVvvvHigh & 1) << 3 | (r->vexVvvvLow & 7));
  emitBits(r, 8, 0xC4, 0);
  emitBits(r, 8, rxb << 5 | r->opcodeMap, 0);
  emitBits(r, 8, (u32)r->rexW << 7 | vvvv << 3 | (u32)r->vexL << 2 | r->vexPp, 0);
}

}  // namespace

int bindAndEmit(EncoderRequest* r) {
  if (!bindInstruction(r)) return 0;
  u16 flags = r->scratch->prefixFlags;
  for (const PrefixByte& p : PrefixOrder) {
    if (flags & p.bit) emitBits(r, 8, p.byte, 0);
  }
  if (r->error) return 0;
  if (r->vexForm == 1) {
    emitVexPrefix(r);
    if (r->error) return 0;
  } else if (r->scratch->emitRex == 1) {
    emitBits(r, 4, 0x4, 0);
    emitBits(r, 4, (u32)(r->rexW << 3 | r->rexR << 2 | r->rexX << 1 | r->rexB), 0);
    if (r->error) return 0;
  }
  return callClassEmit(r) ? 1 : 0;
}

u32 encodeInstruction(EncoderRequest* r, u8* buffer, u32 capacity, u32* length) {
  if (r->x86Class == X86_INVALID || r->x86Class >= X86_LAST || capacity == 0 || !buffer) {
    return kEncodeNotEncodable;
  }
  r->outputBuffer = buffer;
  EncoderScratch scratch;
  rtMemset(&scratch, 0, sizeof(scratch));
  scratch.capacityBytes = capacity;
  r->scratch = &scratch;
  // A RIP-relative address always carries a 32-bit displacement.
  if (r->mem0Base == kEncRip) {
    if (r->dispWidth == 0) {
      setDisplacementBits(r, 0, 0, 32);
    } else if (r->dispWidth == 8) {
      u32 v = (u32)(s32)(s16)r->dispValue[0];
      setDisplacementBits(r, v, (s32)v < 0 ? 0xFFFFFFFFu : 0, 32);
    }
  }
  int ok = bindAndEmit(r);
  r->scratch = nullptr;
  if (ok) {
    if (length) *length = scratch.bitsWritten / 8;
    return kEncodeDone;
  }
  return r->error ? r->error : (u32)kEncodeNotEncodable;
}

void emitBits(EncoderRequest* r, u32 n, u32 low, u32 high) {
  EncoderScratch* s = r->scratch;
  u32 p = s->bitsWritten;
  // Once the buffer is full nothing more is written: a smaller field after
  // a refused one would otherwise still land in the buffer's last byte.
  if (r->error == kEncodeBufferFull) return;
  // The last byte of the buffer is never written.
  if (p + n >= 8 * s->capacityBytes) {
    r->error = kEncodeBufferFull;
    return;
  }
  u8* out = r->outputBuffer;
  u64 value = (u64)high << 32 | low;
  if ((p & 7) == 0 && (n == 8 || n == 16 || n == 32 || n == 64)) {
    for (u32 i = 0; i < n / 8; i++) out[p / 8 + i] = (u8)(value >> (8 * i));
    s->bitsWritten = p + n;
    return;
  }
  // Sub-byte fields: most significant bit first into the highest free bits.
  u32 remaining = n;
  while (remaining) {
    u32 used = p & 7;
    u32 free = 8 - used;
    u32 take = remaining < free ? remaining : free;
    if (used == 0) out[p / 8] = 0;
    u32 chunk = (u32)(value >> (remaining - take)) & ((1u << take) - 1);
    out[p / 8] |= (u8)(chunk << (free - take));
    p += take;
    remaining -= take;
  }
  s->bitsWritten = p;
}

u32 encodeNop(u8* buffer, u32 n) {
  if (n < 1 || n > 9) return kEncodeNotEncodable;
  rtMemcpy(buffer, NopTable[n - 1], n);
  return kEncodeDone;
}
