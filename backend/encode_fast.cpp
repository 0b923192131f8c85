// The hand-written encoders: the commonest instructions of the IR written
// straight from the node, byte for byte what the general encoder gives for
// them. A node without a fast form (or whose operands break a form's
// preconditions) returns 0 and goes to the general encoder.
#include "backend/backend.h"
#include "runtime/log.h"
#include "x86enc/encoder_tables.h"

namespace {

// HostRegField: the 3-bit x86 register field of each host register number.
struct HostRegFieldRun {
  u16 first;
  u16 count;
  u8 field;
};
constexpr HostRegFieldRun kFieldRuns[] = {
    {2, 8, 0},    // ST0-ST7
    {34, 8, 0},   // EAX..EDI
    {50, 8, 0},   // AX..DI
    {66, 4, 0},   // AL CL DL BL
    {82, 4, 4},   // AH CH DH BH
    {86, 8, 0},   // XMM0-XMM7
};

struct FieldTable {
  u8 v[kHostRegFieldEntries];
};
constexpr FieldTable makeFieldTable() {
  FieldTable t{};
  for (const HostRegFieldRun& r : kFieldRuns)
    for (u32 i = 0; i < r.count; i++) t.v[r.first + i] = (u8)(r.field + i);
  return t;
}
constexpr FieldTable kHostRegField = makeFieldTable();

}  // namespace

u32 hostRegField(u32 number) { return number < kHostRegFieldEntries ? kHostRegField.v[number] : 0; }

namespace {

enum Shape : u32 {
  kShapeNone = 0,
  kShapeR = 1,
  kShapeI = 13,
  kShapeM = 14,
  kShapeRR = 33,
  kShapeMR = 46,
  kShapeXX = 66,
  kShapeMX = 78,
  kShapeRI = 417,
  kShapeMI = 430,
  kShapeRM = 449,
  kShapeXM = 450,
};

struct Operands {
  u32 shape;
  u32 id[6];
  u32 code[6];
};

void gatherOperands(const IrNode* n, Operands* o) {
  const u8* list = X86ClassOperandLayout[n->x86Class][0];
  o->shape = 0;
  for (u32 i = 0; i < 6 && list[i]; i++) {
    u32 sel = list[i];
    if (sel >= 32) {
      o->id[i] = irDestination(n, sel - 32);
      o->code[i] = irDestinationSubReg(n, sel - 32);
    } else {
      o->id[i] = n->operands[sel - 16];
      o->code[i] = sel - 16 < kIrMaxSources ? n->subRegs[sel - 16] : (u32)kSubWhole32;
    }
    o->shape += (o->id[i] & 31) << (5 * i);
  }
}

bool fits8(u32 v) { return (s32)v >= -128 && (s32)v <= 127; }

// The 3-bit field of a host register operand; -1 for anything that is not a
// host general register (a register the allocator left virtual, or one of
// the further registers that need REX).
s32 gprField(u32 id) {
  u32 n = regIdNumber(id);
  if (regIdKind(id) != kRegKindGpr || n < 34 || n > 41) return -1;
  return (s32)(n - 34);
}
s32 xmmField(u32 id) {
  u32 n = regIdNumber(id);
  if (regIdKind(id) != kRegKindVector || n < 86 || n > 93) return -1;
  return (s32)(n - 86);
}
// A byte operand is written with its 32-bit register's field, which names
// AL, CL, DL or BL only for EAX to EBX.
bool byteCapable(u32 id) { return gprField(id) >= 0 && gprField(id) < 4; }

struct Out {
  u8* p;
  u32 n;
  void b(u32 v) { p[n++] = (u8)v; }
  void d(u32 v) {
    b(v);
    b(v >> 8);
    b(v >> 16);
    b(v >> 24);
  }
  void w(u32 v) {
    b(v);
    b(v >> 8);
  }
};

// The memory operand's segment prefix: 0 none, 0x64 FS, -1 no fast form.
s32 segmentPrefix(const IrNode* n) {
  u32 seg = irSegmentCode(n);
  if (seg == kSegNone || seg == kSegDs) return 0;
  if (seg == kSegFs) return 0x64;
  return -1;
}

bool hasIndex(const IrNode* n) {
  u32 i = memoryIndex(n);
  return i && i != RegIdNone;
}
bool hasBase(const IrNode* n) {
  u32 b = memoryBase(n);
  return b && b != RegIdNone;
}
bool isAbsolute(const IrNode* n) { return !hasBase(n) && !hasIndex(n); }

// ModRM (with the reg field given), SIB and displacement of the node's
// memory operand; false when the operand has no fast form.
bool memoryPart(Out* o, const IrNode* n, u32 reg) {
  u32 slot = memoryBaseSlot(n);
  u32 base = memoryBase(n), index = memoryIndex(n);
  bool hb = hasBase(n), hi = hasIndex(n);
  if (hb && n->subRegs[slot] != kSubWhole32 && n->subRegs[slot] != kSubNone) return false;
  if (hi && n->subRegs[slot + 1] != kSubWhole32 && n->subRegs[slot + 1] != kSubNone) return false;
  s32 bf = hb ? gprField(base) : 5, xf = hi ? gprField(index) : 4;
  if (bf < 0 || xf < 0 || (hi && xf == 4)) return false;
  u32 scale = memDescScale(n->memDescriptor);
  u32 ss = scale == 8 ? 3 : (scale ? scale : 1) >> 1;
  u32 disp = memoryDisplacement(n);
  reg &= 7;
  if (hb) {
    u32 mod = fits8(disp) ? 1 : 2;
    if (!hi) {
      o->b(mod << 6 | reg << 3 | (u32)bf);
      if (bf == 4) o->b(0x24);
    } else {
      o->b(mod << 6 | reg << 3 | 4);
      o->b(ss << 6 | (u32)xf << 3 | (u32)bf);
    }
    if (mod == 1)
      o->b(disp);
    else
      o->d(disp);
    return true;
  }
  if (hi) {
    o->b(reg << 3 | 4);
    o->b(ss << 6 | (u32)xf << 3 | 5);
  } else {
    o->b(reg << 3 | 5);
  }
  o->d(disp);
  return true;
}

// Legacy prefixes in the general encoder's order (F2 F3 66 ... 64), then the
// opcode bytes and the memory part; false without a fast form.
bool memoryForm(Out* o, const IrNode* n, u32 mandatory, bool operand16, const u8* opcode, u32 opcodeLength,
                u32 reg) {
  if (n->addressSize != kSize32) return false;
  s32 seg = segmentPrefix(n);
  if (seg < 0) return false;
  if (mandatory) o->b(mandatory);
  if (operand16) o->b(0x66);
  if (seg) o->b((u32)seg);
  for (u32 i = 0; i < opcodeLength; i++) o->b(opcode[i]);
  return memoryPart(o, n, reg);
}
bool memoryForm1(Out* o, const IrNode* n, u32 mandatory, bool operand16, u32 op, u32 reg) {
  u8 b[1] = {(u8)op};
  return memoryForm(o, n, mandatory, operand16, b, 1, reg);
}
bool memoryForm2(Out* o, const IrNode* n, u32 mandatory, bool operand16, u32 op0, u32 op1, u32 reg) {
  u8 b[2] = {(u8)op0, (u8)op1};
  return memoryForm(o, n, mandatory, operand16, b, 2, reg);
}

// --- The arithmetic and logic family ---------------------------------------

struct AluCodes {
  u16 cls;
  u8 rmR, rRm, digit, eaxImm32, alImm8;
};
const AluCodes kAluCodes[] = {
    {X86_ADD, 0x01, 0x03, 0, 0x05, 0x04}, {X86_OR, 0x09, 0x0B, 1, 0x0D, 0x0C},
    {X86_AND, 0x21, 0x23, 4, 0x25, 0x24}, {X86_SUB, 0x29, 0x2B, 5, 0x2D, 0x2C},
    {X86_XOR, 0x31, 0x33, 6, 0x35, 0x34}, {X86_CMP, 0x39, 0x3B, 7, 0x3D, 0x3C},
};

bool encodeAlu(const AluCodes& c, const IrNode* n, const Operands& op, Out* o) {
  switch (op.shape) {
    case kShapeRR: {
      if (op.code[0] != kSubWhole32 || op.code[1] != kSubWhole32 || n->effectiveSize != kSize32) return false;
      s32 r = gprField(op.id[0]), s = gprField(op.id[1]);
      if (r < 0 || s < 0) return false;
      o->b(c.rmR);
      o->b(0xC0 | (u32)s << 3 | (u32)r);
      return true;
    }
    case kShapeRI: {
      s32 r = gprField(op.id[0]);
      if (r < 0) return false;
      u32 imm = immediateValue(n, op.id[1]);
      if (op.code[0] == kSubWhole32) {
        if (n->sizeCode != kSize32 || n->effectiveSize != kSize32) return false;
        if (fits8(imm)) {
          o->b(0x83);
          o->b(0xC0 + 8 * c.digit + (u32)r);
          o->b(imm);
        } else if (r == 0) {
          o->b(c.eaxImm32);
          o->d(imm);
        } else {
          o->b(0x81);
          o->b(0xC0 + 8 * c.digit + (u32)r);
          o->d(imm);
        }
        return true;
      }
      if (op.code[0] == kSubLowByte) {
        if (n->sizeCode != kSize8 || !byteCapable(op.id[0])) return false;
        if (r == 0) {
          o->b(c.alImm8);
        } else {
          o->b(0x80);
          o->b(0xC0 + 8 * c.digit + (u32)r);
        }
        o->b(imm);
        return true;
      }
      return false;
    }
    case kShapeMR: {
      s32 s = gprField(op.id[1]);
      if (s < 0 || op.code[1] != kSubWhole32 || n->accessSize != kSize32 || n->effectiveSize != kSize32) return false;
      return memoryForm1(o, n, 0, false, c.rmR, (u32)s);
    }
    case kShapeRM: {
      s32 r = gprField(op.id[0]);
      if (r < 0 || op.code[0] != kSubWhole32 || n->accessSize != kSize32 || n->effectiveSize != kSize32) return false;
      return memoryForm1(o, n, 0, false, c.rRm, (u32)r);
    }
    case kShapeMI: {
      if (hasIndex(n)) return false;
      u32 imm = immediateValue(n, op.id[1]);
      if (n->sizeCode == kSize32 && n->accessSize == kSize32 && n->effectiveSize == kSize32) {
        if (!memoryForm1(o, n, 0, false, fits8(imm) ? 0x83 : 0x81, c.digit)) return false;
        if (fits8(imm))
          o->b(imm);
        else
          o->d(imm);
        return true;
      }
      if (n->sizeCode == kSize16 && n->accessSize == kSize16 && n->effectiveSize == kSize16 && fits8(imm)) {
        if (!memoryForm1(o, n, 0, true, 0x83, c.digit)) return false;
        o->b(imm);
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

// --- The other classes -------------------------------------------------------

bool encodeTest(const IrNode* n, const Operands& op, Out* o) {
  if (n->effectiveSize != kSize32) return false;
  switch (op.shape) {
    case kShapeRR: {
      s32 r = gprField(op.id[0]), s = gprField(op.id[1]);
      if (r < 0 || s < 0 || op.code[0] != kSubWhole32 || op.code[1] != kSubWhole32) return false;
      o->b(0x85);
      o->b(0xC0 | (u32)s << 3 | (u32)r);
      return true;
    }
    case kShapeRI: {
      s32 r = gprField(op.id[0]);
      if (r < 0 || op.code[0] != kSubWhole32 || n->sizeCode != kSize32) return false;
      if (r == 0) {
        o->b(0xA9);
      } else {
        o->b(0xF7);
        o->b(0xC0 + (u32)r);
      }
      o->d(immediateValue(n, op.id[1]));
      return true;
    }
    case kShapeMR: {
      s32 s = gprField(op.id[1]);
      if (s < 0 || op.code[1] != kSubWhole32 || n->accessSize != kSize32) return false;
      return memoryForm1(o, n, 0, false, 0x85, (u32)s);
    }
    case kShapeMI:
      if (n->accessSize != kSize32 || n->sizeCode != kSize32 || hasIndex(n)) return false;
      if (!memoryForm1(o, n, 0, false, 0xF7, 0)) return false;
      o->d(immediateValue(n, op.id[1]));
      return true;
    default:
      return false;
  }
}

bool encodeMov(const IrNode* n, const Operands& op, Out* o) {
  bool ds = irSegmentCode(n) == kSegDs;
  switch (op.shape) {
    case kShapeRR: {
      s32 r = gprField(op.id[0]), s = gprField(op.id[1]);
      if (r < 0 || s < 0 || op.code[0] != kSubWhole32 || op.code[1] != kSubWhole32 ||
          n->effectiveSize != kSize32)
        return false;
      o->b(0x89);
      o->b(0xC0 | (u32)s << 3 | (u32)r);
      return true;
    }
    case kShapeRI: {
      s32 r = gprField(op.id[0]);
      if (r < 0 || op.code[0] != kSubWhole32 || n->sizeCode != kSize32 || n->effectiveSize != kSize32) return false;
      o->b(0xB8 + (u32)r);
      o->d(immediateValue(n, op.id[1]));
      return true;
    }
    case kShapeRM: {
      s32 r = gprField(op.id[0]);
      if (r < 0 || n->addressSize != kSize32) return false;
      if (op.code[0] == kSubWhole32) {
        if (n->accessSize != kSize32 || n->effectiveSize != kSize32) return false;
        if (r == 0 && isAbsolute(n)) {
          if (!ds) return false;
          o->b(0xA1);
          o->d(memoryDisplacement(n));
          return true;
        }
        return memoryForm1(o, n, 0, false, 0x8B, (u32)r);
      }
      if (op.code[0] == kSubLowByte) {
        if (n->accessSize != kSize8 || !byteCapable(op.id[0])) return false;
        if (r == 0 && isAbsolute(n)) {
          if (!ds) return false;
          o->b(0xA0);
          o->d(memoryDisplacement(n));
          return true;
        }
        return memoryForm1(o, n, 0, false, 0x8A, (u32)r);
      }
      return false;
    }
    case kShapeMR: {
      s32 s = gprField(op.id[1]);
      if (s < 0 || n->addressSize != kSize32) return false;
      if (op.code[1] == kSubWhole32) {
        if (n->accessSize != kSize32 || n->effectiveSize != kSize32) return false;
        if (s == 0 && isAbsolute(n)) {
          if (!ds) return false;
          o->b(0xA3);
          o->d(memoryDisplacement(n));
          return true;
        }
        return memoryForm1(o, n, 0, false, 0x89, (u32)s);
      }
      if (op.code[1] == kSubLowByte) {
        if (n->accessSize != kSize8 || !byteCapable(op.id[1])) return false;
        if (s == 0 && isAbsolute(n)) {
          if (!ds) return false;
          o->b(0xA2);
          o->d(memoryDisplacement(n));
          return true;
        }
        return memoryForm1(o, n, 0, false, 0x88, (u32)s);
      }
      if (op.code[1] == kSubLow16) {
        if (n->accessSize != kSize16 || n->effectiveSize != kSize16) return false;
        if (s == 0 && isAbsolute(n)) return false;
        return memoryForm1(o, n, 0, true, 0x89, (u32)s);
      }
      return false;
    }
    case kShapeMI: {
      if (n->addressSize != kSize32 || hasIndex(n)) return false;
      u32 imm = immediateValue(n, op.id[1]);
      if (n->sizeCode == kSize32 && n->accessSize == kSize32 && n->effectiveSize == kSize32) {
        if (!memoryForm1(o, n, 0, false, 0xC7, 0)) return false;
        o->d(imm);
        return true;
      }
      if (n->sizeCode == kSize16 && n->accessSize == kSize16 && n->effectiveSize == kSize16) {
        if (!memoryForm1(o, n, 0, true, 0xC7, 0)) return false;
        o->w(imm);
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

bool encodeLea(const IrNode* n, const Operands& op, Out* o) {
  if (op.shape != kShapeRM || op.code[0] != kSubWhole32 || n->effectiveSize != kSize32) return false;
  s32 r = gprField(op.id[0]);
  if (r < 0) return false;
  return memoryForm1(o, n, 0, false, 0x8D, (u32)r);
}

bool encodeMovzx(const IrNode* n, const Operands& op, Out* o) {
  if (op.code[0] != kSubWhole32 || n->effectiveSize != kSize32) return false;
  s32 r = gprField(op.id[0]);
  if (r < 0) return false;
  if (op.shape == kShapeRR) {
    s32 s = gprField(op.id[1]);
    if (s < 0) return false;
    u32 second;
    if (op.code[1] == kSubLowByte && byteCapable(op.id[1]))
      second = 0xB6;
    else if (op.code[1] == kSubLow16)
      second = 0xB7;
    else
      return false;
    o->b(0x0F);
    o->b(second);
    o->b(0xC0 | (u32)r << 3 | (u32)s);
    return true;
  }
  if (op.shape == kShapeRM) {
    if (n->accessSize == kSize8) return memoryForm2(o, n, 0, false, 0x0F, 0xB6, (u32)r);
    if (n->accessSize == kSize16) return memoryForm2(o, n, 0, false, 0x0F, 0xB7, (u32)r);
  }
  return false;
}

s32 cmovOpcode(u32 cls) {
  switch (cls) {
    case X86_CMOVB: return 0x42;
    case X86_CMOVNB: return 0x43;
    case X86_CMOVZ: return 0x44;
    case X86_CMOVNZ: return 0x45;
    case X86_CMOVNBE: return 0x47;
    case X86_CMOVP: return 0x4A;
    case X86_CMOVL: return 0x4C;
    case X86_CMOVNL: return 0x4D;
    case X86_CMOVLE: return 0x4E;
    case X86_CMOVNLE: return 0x4F;
    default: return -1;
  }
}

bool encodeCmov(const IrNode* n, u32 opcode, const Operands& op, Out* o) {
  if (op.code[0] != kSubWhole32 || n->effectiveSize != kSize32) return false;
  s32 r = gprField(op.id[0]);
  if (r < 0) return false;
  if (op.shape == kShapeRR) {
    s32 s = gprField(op.id[1]);
    if (s < 0 || op.code[1] != kSubWhole32) return false;
    o->b(0x0F);
    o->b(opcode);
    o->b(0xC0 | (u32)r << 3 | (u32)s);
    return true;
  }
  if (op.shape == kShapeRM && n->accessSize == kSize32) return memoryForm2(o, n, 0, false, 0x0F, opcode, (u32)r);
  return false;
}

bool encodeShift(const IrNode* n, u32 digit, const Operands& op, Out* o) {
  if (op.shape == kShapeRR || op.shape == kShapeRI) {
    s32 r = gprField(op.id[0]);
    if (r < 0 || op.code[0] != kSubWhole32 || n->effectiveSize != kSize32) return false;
    if (op.shape == kShapeRR) {
      // The count must be CL: D3 takes no other register.
      if (op.id[1] != RegIdEcx || op.code[1] != kSubLowByte) return false;
      o->b(0xD3);
      o->b(0xC0 + 8 * digit + (u32)r);
      return true;
    }
    u32 imm = immediateValue(n, op.id[1]);
    if (!fits8(imm)) return false;
    o->b(0xC1);
    o->b(0xC0 + 8 * digit + (u32)r);
    o->b(imm);
    return true;
  }
  if (op.shape == kShapeMI && digit == 4 && n->sizeCode == kSize16 && n->accessSize == kSize16 &&
      n->effectiveSize == kSize16 && !hasIndex(n)) {
    u32 imm = immediateValue(n, op.id[1]);
    if (!fits8(imm)) return false;
    if (!memoryForm1(o, n, 0, true, 0xC1, 4)) return false;
    o->b(imm);
    return true;
  }
  return false;
}

bool encodeSar(const IrNode* n, const Operands& op, Out* o) {
  if (op.shape != kShapeRI || n->sizeCode != kSize32 || op.code[0] != kSubWhole32 ||
      n->effectiveSize != kSize32)
    return false;
  s32 r = gprField(op.id[0]);
  if (r < 0) return false;
  o->b(0xC1);
  o->b(0xF8 + (u32)r);
  o->b(immediateValue(n, op.id[1]));
  return true;
}

bool encodeBt(const IrNode* n, const Operands& op, Out* o) {
  if (op.shape == kShapeRI) {
    s32 r = gprField(op.id[0]);
    u32 imm = immediateValue(n, op.id[1]);
    if (r < 0 || op.code[0] != kSubLow16 || n->effectiveSize != kSize16 || !fits8(imm)) return false;
    o->b(0x66);
    o->b(0x0F);
    o->b(0xBA);
    o->b(0xE0 + (u32)r);
    o->b(imm);
    return true;
  }
  if (op.shape == kShapeMI && !hasIndex(n)) {
    u32 imm = immediateValue(n, op.id[1]);
    if (!fits8(imm)) return false;
    bool w16 = n->sizeCode == kSize16;
    if (!(w16 || n->sizeCode == kSize32) || n->effectiveSize != n->sizeCode || n->accessSize != n->sizeCode)
      return false;
    if (!memoryForm2(o, n, 0, w16, 0x0F, 0xBA, 4)) return false;
    o->b(imm);
    return true;
  }
  return false;
}

bool encodePush(const IrNode* n, const Operands& op, Out* o) {
  if (n->sizeCode != kSize32 || n->effectiveSize != kSize32) return false;
  if (op.shape == kShapeR) {
    s32 r = gprField(op.id[0]);
    if (r < 0 || op.code[0] != kSubWhole32) return false;
    o->b(0x50 + (u32)r);
    return true;
  }
  if (op.shape == kShapeI) {
    u32 imm = immediateValue(n, op.id[0]);
    if (fits8(imm)) {
      o->b(0x6A);
      o->b(imm);
    } else {
      o->b(0x68);
      o->d(imm);
    }
    return true;
  }
  return false;
}

bool encodeSetnb(const IrNode* n, const Operands& op, Out* o) {
  if (op.shape != kShapeM || n->accessSize != kSize8) return false;
  return memoryForm2(o, n, 0, false, 0x0F, 0x93, 0);
}

bool encodeSeto(const IrNode* n, const Operands& op, Out* o) {
  if (op.shape != kShapeR) return false;
  u32 code = op.code[0];
  if (code == 4) fatalInternalError();
  s32 r = gprField(op.id[0]);
  if (r < 0) return false;
  // After folding the register must be AL, CL or DL.
  if (code == kSubAl)
    r = 0;
  else if (code != kSubLowByte || r > 2)
    return false;
  o->b(0x0F);
  o->b(0x90);
  o->b(0xC0 + (u32)r);
  return true;
}

bool encodeJump(const IrNode* n, const Operands& op, Out* o) {
  if (op.shape == kShapeR) {
    s32 r = gprField(op.id[0]);
    if (r < 0 || op.code[0] != kSubWhole32) return false;
    o->b(0xFF);
    o->b(0xE0 + (u32)r);
    return true;
  }
  if (op.shape != kShapeI) return false;
  u32 v = immediateValue(n, op.id[0]);
  if (n->sizeCode == kSize8) {
    o->b(0xEB);
    o->b(v);
    return true;
  }
  // No 16-bit form: 66 E9 would cut EIP to 16 bits.
  if (n->sizeCode == kSize32) {
    o->b(0xE9);
    o->d(v);
    return true;
  }
  return false;
}

s32 jccShortOpcode(u32 cls) {
  switch (cls) {
    case X86_JO: return 0x70;
    case X86_JNO: return 0x71;
    case X86_JB: return 0x72;
    case X86_JNB: return 0x73;
    case X86_JZ: return 0x74;
    case X86_JNZ: return 0x75;
    case X86_JBE: return 0x76;
    case X86_JNBE: return 0x77;
    case X86_JS: return 0x78;
    case X86_JNS: return 0x79;
    case X86_JP: return 0x7A;
    case X86_JNP: return 0x7B;
    case X86_JL: return 0x7C;
    case X86_JNL: return 0x7D;
    case X86_JLE: return 0x7E;
    case X86_JNLE: return 0x7F;
    default: return -1;
  }
}

bool encodeJcc(const IrNode* n, u32 shortOpcode, const Operands& op, Out* o) {
  if (op.shape != kShapeI) return false;
  u32 v = immediateValue(n, op.id[0]);
  if (n->sizeCode == kSize8) {
    o->b(shortOpcode);
    o->b(v);
    return true;
  }
  if (n->sizeCode == kSize32) {
    o->b(0x0F);
    o->b(shortOpcode + 0x10);
    o->d(v);
    return true;
  }
  return false;
}

bool encodeCall(const IrNode* n, const Operands& op, Out* o) {
  if (op.shape != kShapeI || n->sizeCode != kSize32) return false;
  o->b(0xE8);
  o->d(immediateValue(n, op.id[0]));
  return true;
}

// The vector moves and scalar single arithmetic: {class, mandatory prefix of
// the load form, load opcode, prefix of the store form, store opcode, access
// size}.
struct VectorCodes {
  u16 cls;
  u8 loadPrefix, loadOpcode, storePrefix, storeOpcode, access;
};
const VectorCodes kVectorMoves[] = {
    {X86_MOVD, 0x66, 0x6E, 0x66, 0x7E, kSize32},
    {X86_MOVQ, 0xF3, 0x7E, 0x66, 0xD6, kSize64},
    {X86_MOVDQA, 0x66, 0x6F, 0x66, 0x7F, kSize128},
    {X86_MOVDQU, 0xF3, 0x6F, 0xF3, 0x7F, kSize128},
};

bool encodeVectorMove(const IrNode* n, const VectorCodes& c, const Operands& op, Out* o) {
  if (op.shape == kShapeXM) {
    s32 r = xmmField(op.id[0]);
    if (r < 0 || n->accessSize != c.access) return false;
    return memoryForm2(o, n, c.loadPrefix, false, 0x0F, c.loadOpcode, (u32)r);
  }
  if (op.shape == kShapeMX) {
    s32 s = xmmField(op.id[1]);
    if (s < 0 || n->accessSize != c.access) return false;
    return memoryForm2(o, n, c.storePrefix, false, 0x0F, c.storeOpcode, (u32)s);
  }
  if (op.shape == kShapeXX && c.cls == X86_MOVDQA) {
    s32 r = xmmField(op.id[0]), s = xmmField(op.id[1]);
    if (r < 0 || s < 0) return false;
    o->b(0x66);
    o->b(0x0F);
    o->b(0x7F);
    o->b(0xC0 | (u32)s << 3 | (u32)r);
    return true;
  }
  return false;
}

bool encodeScalar(const IrNode* n, u32 prefix, u32 opcode, u32 access, const Operands& op, Out* o) {
  s32 r = xmmField(op.id[0]);
  if (r < 0) return false;
  if (op.shape == kShapeXX) {
    s32 s = xmmField(op.id[1]);
    if (s < 0) return false;
    o->b(prefix);
    o->b(0x0F);
    o->b(opcode);
    o->b(0xC0 | (u32)r << 3 | (u32)s);
    return true;
  }
  if (op.shape == kShapeXM && n->accessSize == access) return memoryForm2(o, n, prefix, false, 0x0F, opcode, (u32)r);
  return false;
}

}  // namespace

u32 encodeFast(const IrNode* n, u8* destination, u32* length) {
  if (n->prefix != kPrefixNone) return 0;
  u32 cls = n->x86Class;
  Operands op;
  gatherOperands(n, &op);
  Out o = {destination, 0};
  bool ok = false;
  for (const AluCodes& c : kAluCodes)
    if (c.cls == cls) {
      ok = encodeAlu(c, n, op, &o);
      goto done;
    }
  for (const VectorCodes& c : kVectorMoves)
    if (c.cls == cls) {
      ok = encodeVectorMove(n, c, op, &o);
      goto done;
    }
  if (cmovOpcode(cls) >= 0) {
    ok = encodeCmov(n, (u32)cmovOpcode(cls), op, &o);
    goto done;
  }
  if (jccShortOpcode(cls) >= 0) {
    ok = encodeJcc(n, (u32)jccShortOpcode(cls), op, &o);
    goto done;
  }
  switch (cls) {
    case X86_TEST: ok = encodeTest(n, op, &o); break;
    case X86_MOV: ok = encodeMov(n, op, &o); break;
    case X86_LEA: ok = encodeLea(n, op, &o); break;
    case X86_MOVZX: ok = encodeMovzx(n, op, &o); break;
    case X86_SHL: ok = encodeShift(n, 4, op, &o); break;
    case X86_SHR: ok = encodeShift(n, 5, op, &o); break;
    case X86_SAR: ok = encodeSar(n, op, &o); break;
    case X86_BT: ok = encodeBt(n, op, &o); break;
    case X86_PUSH: ok = encodePush(n, op, &o); break;
    case X86_SETNB: ok = encodeSetnb(n, op, &o); break;
    case X86_SETO: ok = encodeSeto(n, op, &o); break;
    case X86_LAHF: o.b(0x9F); ok = true; break;
    case X86_SAHF: o.b(0x9E); ok = true; break;
    case X86_CMC: o.b(0xF5); ok = true; break;
    case X86_JMP: ok = encodeJump(n, op, &o); break;
    case X86_CALL_NEAR: ok = encodeCall(n, op, &o); break;
    case X86_ADDSS: ok = encodeScalar(n, 0xF3, 0x58, kSize32, op, &o); break;
    case X86_MULSS: ok = encodeScalar(n, 0xF3, 0x59, kSize32, op, &o); break;
    case X86_SUBSS: ok = encodeScalar(n, 0xF3, 0x5C, kSize32, op, &o); break;
    case X86_DIVSS: ok = encodeScalar(n, 0xF3, 0x5E, kSize32, op, &o); break;
    case X86_CVTSS2SD: ok = encodeScalar(n, 0xF3, 0x5A, kSize32, op, &o); break;
    case X86_CVTSD2SS: ok = encodeScalar(n, 0xF2, 0x5A, kSize64, op, &o); break;
    default: break;
  }
done:
  if (!ok) return 0;
  *length = o.n;
  return 1;
}
