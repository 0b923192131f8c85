// IR nodes: allocation from the unit's nodeArena, the operand rule that
// turns a register and a size into a SubRegisterCode, and the constructor
// family through which every later pass makes its nodes.
#include "xlate/front/ir_node.h"

#include "runtime/rtlibc.h"
#include "xlate/front/translator_state.h"

const u32 SizeCodeBits[8] = {0, 8, 16, 32, 64, 80, 128, 256};

IrNode* newIrNode(IrBlock* block, u32 x86Class, u32 sizeCode) {
  TranslatorThreadState* s = currentTranslatorState();
  IrNode* n = (IrNode*)arenaTake(&s->nodeArena, sizeof(IrNode), 8);
  rtMemset(n, 0, sizeof(IrNode));
  n->x86Class = (u16)x86Class;
  n->sizeCode = (u8)sizeCode;
  n->guestAddress = s->nodeGuestAddress;
  if (s->lowering) n->flagState = irFlagState(s->lazyFlags, s->carryPending);
  listInit(&n->link);
  if (block) {
    listInsertBefore(&block->nodes, &n->link);
    n->blockId = block->id;
  }
  return n;
}

namespace {

const u8 kVirtualGprCode[8] = {0, 1, 3, 7, 15, 0, 0, 0};
const u8 kVirtualVectorCode[8] = {0, 0, 0, 1, 3, 0, 15, 0};

// The 32-bit parent number of an 8- or 16-bit host register number, or 0
// when the number has none (SPL, BPL, SIL and DIL keep their own).
u32 parentRegisterNumber(u32 n) {
  if (n >= kRegNumAx && n < kRegNumAx + 8) return kRegNumEax + (n - kRegNumAx);
  if (n >= kRegNumFurther16 && n < kRegNumFurther16 + 8) return kRegNumFurther32 + (n - kRegNumFurther16);
  if (n >= kRegNumAl && n < kRegNumAl + 4) return kRegNumEax + (n - kRegNumAl);
  if (n >= kRegNumFurther8 && n < kRegNumFurther8 + 8) return kRegNumFurther32 + (n - kRegNumFurther8);
  if (n >= kRegNumAh && n < kRegNumAh + 4) return kRegNumEax + (n - kRegNumAh);
  return 0;
}

}  // namespace

u32 foldRegisterOperand(u32* id, u32 sizeCode) {
  u32 r = *id;
  u32 kind = regIdKind(r);
  if (isVirtualRegId(r)) {
    if (kind == kRegKindGpr) return kVirtualGprCode[sizeCode & 7];
    if (kind == kRegKindVector) return kVirtualVectorCode[sizeCode & 7];
    return kSubNone;
  }
  switch (kind) {
    case kRegKindGpr: {
      u32 code = kSubNone;
      if (r >= 1089 && r <= 1313)
        code = kSubWhole32;
      else if (r >= 1601 && r <= 1825)
        code = kSubLow16;
      else if (r >= 2625 && r <= 2721)
        code = kSubHighByte;
      else if (r >= 2113 && r <= 2337)
        code = kSubLowByte;
      u32 parent = parentRegisterNumber(regIdNumber(r));
      if (parent) *id = makeRegId(parent, kRegKindGpr);
      return code;
    }
    case kRegKindVector:
    case kRegKindAs128:
      return kSubWhole;
    case kRegKindAs32:
    case kRegKindControl:
      return kSubWhole32;
    case kRegKindAs16:
      return kSubLow16;
    default:
      return kSubNone;
  }
}

namespace {

// Fills one node: sources from slot 0 up, destinations from the last slot
// down, the memory operand's parts and the immediates.
struct NodeFill {
  IrNode* n;
  u32 sources;
  u32 destinations;
  bool imm0Used;

  NodeFill(IrBlock* block, u32 cls, u32 size, u32 effective) : sources(0), destinations(0), imm0Used(false) {
    n = newIrNode(block, cls, size);
    n->effectiveSize = (u8)effective;
  }

  // A register operand through the operand rule, under the size code.
  void source(u32 id, u32 size) {
    u32 code = foldRegisterOperand(&id, size);
    n->operands[sources] = (u16)id;
    if (sources < kIrMaxSources) n->subRegs[sources] = (u8)code;
    sources++;
  }
  void sourceWithCode(u32 id, u32 code) {
    n->operands[sources] = (u16)id;
    if (sources < kIrMaxSources) n->subRegs[sources] = (u8)code;
    sources++;
  }
  void destination(u32 id, u32 size) {
    u32 code = foldRegisterOperand(&id, size);
    n->operands[kIrOperandSlots - 1 - destinations] = (u16)id;
    n->subRegs[15 - destinations] = (u8)code;
    destinations++;
  }
  void memoryMarkerSource() { sourceWithCode(RegIdMemory, kSubNone); }
  void memoryMarkerDestination() {
    n->operands[kIrOperandSlots - 1 - destinations] = RegIdMemory;
    n->subRegs[15 - destinations] = kSubNone;
    destinations++;
  }
  void immediate(u32 value) {
    n->imm0 = value;
    imm0Used = true;
    sourceWithCode(RegIdImmediate, kSubNone);
  }
  // The memory operand's three parts as sources: base and index (RegIdNone
  // for none, code 7, not folded) and the displacement in the first free
  // immediate.
  void memory(u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 accessSize) {
    u32 baseSlot = sources;
    sourceWithCode(base ? base : (u32)RegIdNone, kSubWhole32);
    sourceWithCode(index ? index : (u32)RegIdNone, kSubWhole32);
    if (!imm0Used) {
      n->imm0 = disp;
      imm0Used = true;
      sourceWithCode(RegIdImmediate, kSubNone);
    } else {
      n->imm1 = disp;
      sourceWithCode(RegIdImmediate2, kSubNone);
    }
    if (seg) n->segmentWord = (u16)((regIdNumber(seg) % 8) << kIrSegmentShift);
    n->addressSize = kSize32;
    n->memDescriptor = (u16)(scale * 1024 + 497 + 2 * baseSlot);
    n->accessSize = (u8)accessSize;
  }
  // The memory access bits, after all operands are stored.
  IrNode* done() {
    u8 bits = 0;
    for (u32 i = 0; i < kIrOperandSlots && n->operands[i]; i++)
      if (regIdKind(n->operands[i]) == kRegKindMemory) bits |= kMemReads;
    if (regIdKind(n->operands[kIrOperandSlots - 1]) == kRegKindMemory && n->operands[kIrOperandSlots - 1])
      bits |= kMemWrites;
    if (n->memDescriptor) n->memAccess = bits;
    return n;
  }
};

// The effective operand size: 8-bit and 64-bit operations count as 32.
u32 effectiveOf(u32 size) { return (size == kSize8 || size == kSize64) ? kSize32 : size; }

}  // namespace

IrNode* irOp(IrBlock* b, u32 cls) { return NodeFill(b, cls, kSizeNone, kSizeNone).done(); }

IrNode* irR(IrBlock* b, u32 cls, u32 size, u32 src) {
  NodeFill f(b, cls, size, effectiveOf(size));
  f.source(src, size);
  return f.done();
}

IrNode* irI(IrBlock* b, u32 cls, u32 imm) {
  NodeFill f(b, cls, kSize32, kSize32);
  f.immediate(imm);
  return f.done();
}

IrNode* irD(IrBlock* b, u32 cls, u32 size, u32 dst) {
  NodeFill f(b, cls, size, effectiveOf(size));
  f.destination(dst, size);
  return f.done();
}

IrNode* irM(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg) {
  NodeFill f(b, cls, size, effectiveOf(size));
  f.memoryMarkerSource();
  f.memory(base, index, scale, disp, seg, size);
  return f.done();
}

IrNode* irMR(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 src) {
  NodeFill f(b, cls, size, effectiveOf(size));
  f.memoryMarkerSource();
  f.source(src, size);
  f.memory(base, index, scale, disp, seg, size);
  return f.done();
}

IrNode* irMRLock(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 src) {
  IrNode* n = irMR(b, cls, size, base, index, scale, disp, seg, src);
  n->prefix = kPrefixLock;
  return n;
}

IrNode* irMRR(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 src1, u32 src2) {
  NodeFill f(b, cls, size, effectiveOf(size));
  f.memoryMarkerSource();
  f.source(src1, size);
  f.source(src2, size);
  f.memory(base, index, scale, disp, seg, size);
  return f.done();
}

IrNode* irMI(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 imm) {
  NodeFill f(b, cls, size, effectiveOf(size));
  f.memoryMarkerSource();
  f.immediate(imm);
  f.memory(base, index, scale, disp, seg, size);
  return f.done();
}

namespace {

IrNode* twoSources(IrBlock* b, u32 cls, u32 size, u32 effective, u32 src1, u32 src2) {
  NodeFill f(b, cls, size, effective);
  f.source(src1, size);
  f.source(src2, size);
  return f.done();
}

IrNode* destinationSource(IrBlock* b, u32 cls, u32 size, u32 effective, u32 dst, u32 src) {
  NodeFill f(b, cls, size, effective);
  f.source(src, size);
  f.destination(dst, size);
  return f.done();
}

IrNode* destinationSourceImmediate(IrBlock* b, u32 cls, u32 size, u32 effective, u32 dst, u32 src, u32 imm) {
  NodeFill f(b, cls, size, effective);
  f.source(src, size);
  f.immediate(imm);
  f.destination(dst, size);
  return f.done();
}

IrNode* destinationTwoSources(IrBlock* b, u32 cls, u32 size, u32 effective, u32 dst, u32 src1, u32 src2) {
  NodeFill f(b, cls, size, effective);
  f.source(src1, size);
  f.source(src2, size);
  f.destination(dst, size);
  return f.done();
}

IrNode* destinationTwoSourcesImmediate(IrBlock* b, u32 cls, u32 size, u32 effective, u32 dst, u32 src1, u32 src2,
                                       u32 imm) {
  NodeFill f(b, cls, size, effective);
  f.source(src1, size);
  f.source(src2, size);
  f.immediate(imm);
  f.destination(dst, size);
  return f.done();
}

// irDRM and its V form: source, then the memory source, into dst.
IrNode* destinationSourceMemory(IrBlock* b, u32 cls, u32 size, u32 effective, u32 base, u32 index, u32 scale,
                                u32 disp, u32 seg, u32 dst, u32 src) {
  NodeFill f(b, cls, size, effective);
  f.source(src, size);
  f.memoryMarkerSource();
  f.memory(base, index, scale, disp, seg, size);
  f.destination(dst, size);
  return f.done();
}

u32 largerSize(u32 a, u32 b) { return SizeCodeBits[a & 7] >= SizeCodeBits[b & 7] ? a : b; }

}  // namespace

IrNode* irRR(IrBlock* b, u32 cls, u32 size, u32 src1, u32 src2) {
  return twoSources(b, cls, size, effectiveOf(size), src1, src2);
}

IrNode* irRRV(IrBlock* b, u32 cls, u32 size, u32 src1, u32 src2) {
  return twoSources(b, cls, size, kSize32, src1, src2);
}

IrNode* irRI(IrBlock* b, u32 cls, u32 size, u32 src, u32 imm) {
  NodeFill f(b, cls, size, effectiveOf(size));
  f.source(src, size);
  f.immediate(imm);
  return f.done();
}

IrNode* irDI(IrBlock* b, u32 cls, u32 size, u32 dst, u32 imm) {
  NodeFill f(b, cls, size, effectiveOf(size));
  f.immediate(imm);
  f.destination(dst, size);
  return f.done();
}

IrNode* irDR(IrBlock* b, u32 cls, u32 size, u32 dst, u32 src) {
  return destinationSource(b, cls, size, effectiveOf(size), dst, src);
}

IrNode* irDRV(IrBlock* b, u32 cls, u32 size, u32 dst, u32 src) {
  return destinationSource(b, cls, size, kSize32, dst, src);
}

IrNode* irDRMixed(IrBlock* b, u32 cls, u32 dstSize, u32 dst, u32 srcSize, u32 src) {
  NodeFill f(b, cls, srcSize, kSize32);
  f.source(src, srcSize);
  f.destination(dst, dstSize);
  return f.done();
}

IrNode* irDM(IrBlock* b, u32 cls, u32 size, u32 dst, u32 base, u32 index, u32 scale, u32 disp, u32 seg) {
  NodeFill f(b, cls, size, effectiveOf(size));
  f.memoryMarkerSource();
  f.memory(base, index, scale, disp, seg, size);
  f.destination(dst, size);
  return f.done();
}

IrNode* irDMExtend(IrBlock* b, u32 cls, u32 size, u32 dst, u32 accessSize, u32 base, u32 index, u32 scale, u32 disp,
                   u32 seg) {
  NodeFill f(b, cls, size, kSize32);
  f.memoryMarkerSource();
  f.memory(base, index, scale, disp, seg, accessSize);
  f.destination(dst, largerSize(size, accessSize));
  return f.done();
}

IrNode* irDMWidth(IrBlock* b, u32 cls, u32 size, u32 dst, u32 accessSize, u32 base, u32 index, u32 scale, u32 disp,
                  u32 seg) {
  NodeFill f(b, cls, size, kSize32);
  f.memoryMarkerSource();
  f.memory(base, index, scale, disp, seg, accessSize);
  f.destination(dst, size);
  return f.done();
}

IrNode* irSR(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 src) {
  NodeFill f(b, cls, size, effectiveOf(size));
  f.source(src, size);
  f.memory(base, index, scale, disp, seg, size);
  f.memoryMarkerDestination();
  return f.done();
}

IrNode* irSRWidth(IrBlock* b, u32 cls, u32 accessSize, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 size,
                  u32 src) {
  NodeFill f(b, cls, size, kSize32);
  f.source(src, largerSize(size, accessSize));
  f.memory(base, index, scale, disp, seg, accessSize);
  f.memoryMarkerDestination();
  return f.done();
}

IrNode* irSI(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 imm) {
  NodeFill f(b, cls, size, effectiveOf(size));
  f.immediate(imm);
  f.memory(base, index, scale, disp, seg, size);
  f.memoryMarkerDestination();
  return f.done();
}

IrNode* irS(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg) {
  NodeFill f(b, cls, size, effectiveOf(size));
  f.memory(base, index, scale, disp, seg, size);
  f.memoryMarkerDestination();
  return f.done();
}

IrNode* irSMR(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 src) {
  NodeFill f(b, cls, size, effectiveOf(size));
  f.memoryMarkerSource();
  f.source(src, size);
  f.memory(base, index, scale, disp, seg, size);
  f.memoryMarkerDestination();
  return f.done();
}

IrNode* irSMI(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 imm) {
  NodeFill f(b, cls, size, effectiveOf(size));
  f.memoryMarkerSource();
  f.immediate(imm);
  f.memory(base, index, scale, disp, seg, size);
  f.memoryMarkerDestination();
  return f.done();
}

IrNode* irDRI(IrBlock* b, u32 cls, u32 size, u32 dst, u32 src, u32 imm) {
  return destinationSourceImmediate(b, cls, size, effectiveOf(size), dst, src, imm);
}

IrNode* irDRIV(IrBlock* b, u32 cls, u32 size, u32 dst, u32 src, u32 imm) {
  return destinationSourceImmediate(b, cls, size, kSize32, dst, src, imm);
}

IrNode* irDRIExtract(IrBlock* b, u32 cls, u32 size, u32 dst, u32 src, u32 imm) {
  NodeFill f(b, cls, size, kSize32);
  if (isVirtualRegId(src))
    f.sourceWithCode(src, regIdKind(src) == kRegKindVector ? kSubWhole : kSubNone);
  else
    f.source(src, size);
  f.immediate(imm);
  f.destination(dst, size);
  return f.done();
}

IrNode* irDRIJV(IrBlock* b, u32 cls, u32 size, u32 dst, u32 src, u32 imm, u32 imm2) {
  NodeFill f(b, cls, size, kSize32);
  f.source(src, size);
  f.n->imm0 = imm;
  f.imm0Used = true;
  f.n->imm1 = imm2;
  f.sourceWithCode(RegIdImmediate2, kSubNone);
  f.destination(dst, size);
  return f.done();
}

IrNode* irDRR(IrBlock* b, u32 cls, u32 size, u32 dst, u32 src1, u32 src2) {
  return destinationTwoSources(b, cls, size, effectiveOf(size), dst, src1, src2);
}

IrNode* irDRRV(IrBlock* b, u32 cls, u32 size, u32 dst, u32 src1, u32 src2) {
  return destinationTwoSources(b, cls, size, kSize32, dst, src1, src2);
}

IrNode* irDRRI(IrBlock* b, u32 cls, u32 size, u32 dst, u32 src1, u32 src2, u32 imm) {
  return destinationTwoSourcesImmediate(b, cls, size, effectiveOf(size), dst, src1, src2, imm);
}

IrNode* irDRRIV(IrBlock* b, u32 cls, u32 size, u32 dst, u32 src1, u32 src2, u32 imm) {
  return destinationTwoSourcesImmediate(b, cls, size, kSize32, dst, src1, src2, imm);
}

IrNode* irDRRIMixed(IrBlock* b, u32 cls, u32 size, u32 dst, u32 src1, u32 size2, u32 src2, u32 imm) {
  NodeFill f(b, cls, size2, kSize32);
  f.source(src1, size);
  f.source(src2, size2);
  f.immediate(imm);
  f.destination(dst, size);
  return f.done();
}

IrNode* irDMR(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 dst, u32 src) {
  NodeFill f(b, cls, size, effectiveOf(size));
  f.memoryMarkerSource();
  f.source(src, size);
  f.memory(base, index, scale, disp, seg, size);
  f.destination(dst, size);
  return f.done();
}

IrNode* irDRM(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 dst, u32 src) {
  return destinationSourceMemory(b, cls, size, effectiveOf(size), base, index, scale, disp, seg, dst, src);
}

IrNode* irDRMV(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 dst, u32 src) {
  return destinationSourceMemory(b, cls, size, kSize32, base, index, scale, disp, seg, dst, src);
}

IrNode* irDRMIV(IrBlock* b, u32 cls, u32 size, u32 base, u32 index, u32 scale, u32 disp, u32 seg, u32 dst, u32 src,
                u32 imm) {
  NodeFill f(b, cls, size, kSize32);
  f.source(src, size);
  f.memoryMarkerSource();
  f.immediate(imm);
  f.memory(base, index, scale, disp, seg, size);
  f.destination(dst, size);
  return f.done();
}

IrNode* irDERR(IrBlock* b, u32 cls, u32 size, u32 dst1, u32 dst2, u32 src1, u32 src2) {
  NodeFill f(b, cls, size, effectiveOf(size));
  f.source(src1, size);
  f.source(src2, size);
  f.destination(dst1, size);
  f.destination(dst2, size);
  return f.done();
}

IrNode* irDERRR(IrBlock* b, u32 cls, u32 size, u32 dst1, u32 dst2, u32 src1, u32 src2, u32 src3) {
  NodeFill f(b, cls, size, effectiveOf(size));
  f.source(src1, size);
  f.source(src2, size);
  f.source(src3, size);
  f.destination(dst1, size);
  f.destination(dst2, size);
  return f.done();
}
