// Node helpers that every back-end phase uses: the parts of a node's
// memory operand, its immediate words, linking nodes in, and the register
// homes of the allocators.
#include "backend/backend.h"
#include "backend/backend_layout.h"
#include "runtime/log.h"

u32 backEndSwitches;

const RegisterBank RegisterBankTable[3] = {
    {0, 0},
    {kIndexEax, 7},
    {kIndexXmm0, 7},
};

u32 homeDisplacement(const RegisterAssignment* r) {
  u32 id = r->virtualReg;
  u32 n = regIdNumber(id);
  if (r->spillSlot >= 0) {
    if (r->spillSlot >= 32) fatalInternalError();
    return regIdKind(id) == kRegKindVector ? xmmSpillSlot((u32)r->spillSlot) : gprSpillSlot((u32)r->spillSlot);
  }
  if (isGuestCoreRegId(id)) return homeOfCoreReg(n - kIndexGuestR0);
  if (isGuestVectorRegId(id)) {
    if (n < kIndexGuestD0) return kHomeD0 + 4 * (n - kIndexGuestS0);
    if (n < kIndexGuestQ0) return kHomeD0 + 8 * (n - kIndexGuestD0);
    return kHomeD0 + 16 * (n - kIndexGuestQ0);
  }
  fatalInternalError();
}

u32 memoryBaseSlot(const IrNode* n) { return memDescBaseSlot(n->memDescriptor); }
u32 memoryBase(const IrNode* n) { return n->operands[memoryBaseSlot(n)]; }
u32 memoryIndex(const IrNode* n) { return n->operands[memoryBaseSlot(n) + 1]; }

u32 memoryDisplacement(const IrNode* n) {
  u32 ref = n->operands[memoryBaseSlot(n) + 2];
  return ref == RegIdImmediate2 ? n->imm1 : n->imm0;
}

void setMemoryDisplacement(IrNode* n, u32 value) {
  u32 ref = n->operands[memoryBaseSlot(n) + 2];
  if (ref == RegIdImmediate2)
    n->imm1 = value;
  else
    n->imm0 = value;
}

bool isEbpRelative(const IrNode* n) {
  if (!n->memDescriptor) return false;
  u32 index = memoryIndex(n);
  return memoryBase(n) == RegIdEbp && (index == RegIdNone || index == 0);
}

bool isXmmCallSaveMove(const IrNode* n) {
  if (n->x86Class != X86_MOVDQA || !isEbpRelative(n)) return false;
  u32 offset = memoryDisplacement(n) - (u32)AREA_OFF(xmmCallSave);
  if (offset >= 7 * 16 || offset % 16) return false;
  u32 xmm = hostXmm(1 + offset / 16);
  if (irDestinationCount(n) && irDestination(n, 0) == xmm) return true;
  for (u32 i = 0; i < kIrOperandSlots && n->operands[i]; i++)
    if (n->operands[i] == xmm) return true;
  return false;
}

u32 freeImmediateMarker(const IrNode* n) {
  bool first = false, second = false;
  for (u32 i = 0; i < kIrOperandSlots && n->operands[i]; i++) {
    if (n->operands[i] == RegIdImmediate) first = true;
    if (n->operands[i] == RegIdImmediate2) second = true;
  }
  if (!first) return RegIdImmediate;
  if (!second) return RegIdImmediate2;
  return 0;
}

u32 immediateValue(const IrNode* n, u32 marker) { return marker == RegIdImmediate2 ? n->imm1 : n->imm0; }

void setImmediateValue(IrNode* n, u32 marker, u32 value) {
  if (marker == RegIdImmediate2)
    n->imm1 = value;
  else
    n->imm0 = value;
}

void insertNodeBefore(IrBlock* block, IrNode* at, IrNode* n) {
  n->blockId = block->id;
  n->guestAddress = at->guestAddress;
  listInsertBefore(&at->link, &n->link);
}

void insertNodeAfter(IrBlock* block, IrNode* at, IrNode* n) {
  n->blockId = block->id;
  n->guestAddress = at->guestAddress;
  listInsertAfter(&at->link, &n->link);
}

namespace {

bool isBlockListHead(TranslatorThreadState* s, IrListLink* l) {
  return (u8*)l >= (u8*)s->blocks && (u8*)l < (u8*)(s->blocks + kMaxIrBlocks);
}

}  // namespace

void unlinkNode(IrNode* n) {
  // A node that defines a guest value, or carries the marks of removed
  // ones, leaves them to a neighbour where the code goes on without it: the
  // GuestStateMap must not take an older place of the value for its
  // current one.
  if (hasGuestMarks(n)) {
    TranslatorThreadState* s = currentTranslatorState();
    IrListLink* next = n->link.next;
    IrListLink* prev = n->link.prev;
    if (!isBlockListHead(s, next))
      passGuestMarks(nodeOfLink(next), true, n);
    else if (!isBlockListHead(s, prev))
      passGuestMarks(nodeOfLink(prev), false, n);
    else if (n->blockId < kMaxIrBlocks)
      s->guestLostBlocks[n->blockId >> 3] |= (u8)(1u << (n->blockId & 7));
  }
  clearGuestMarks(n);
  listRemove(&n->link);
}

void appendMemoryOperand(IrNode* n, u32 base, u32 index, u32 scale, u32 disp, u32 segmentCode, u32 accessSize) {
  u32 count = irSourceCount(n);
  u32 marker = freeImmediateMarker(n);
  if (!marker || count + 3 > kIrMaxSources || count + 3 > kIrOperandSlots - irDestinationCount(n))
    fatalInternalError();
  n->operands[count] = (u16)base;
  n->operands[count + 1] = (u16)index;
  n->operands[count + 2] = (u16)marker;
  n->subRegs[count] = kSubWhole32;
  n->subRegs[count + 1] = kSubWhole32;
  n->subRegs[count + 2] = kSubNone;
  setImmediateValue(n, marker, disp);
  n->memDescriptor = (u16)(scale * 1024 + kMemDescForm + kMemDescPresent + 2 * count);
  n->segmentWord = (u16)((n->segmentWord & ~kIrSegmentMask) | (segmentCode << kIrSegmentShift));
  n->addressSize = kSize32;
  n->accessSize = (u8)accessSize;
  n->addressDescriptor = nullptr;
}

u32 accessSizeOfPart(u32 kind, u32 part) {
  if (kind == kRegKindGpr) {
    switch (part) {
      case kSubLowByte: return kSize8;
      case kSubLow16: return kSize16;
      case kSubWhole32: return kSize32;
      case kSubWhole: return kSize64;
    }
  } else if (kind == kRegKindVector) {
    switch (part) {
      case kSubLowByte: return kSize32;
      case kSubLow16:
      case 12: return kSize64;
      case kSubWhole: return kSize128;
    }
  }
  fatalInternalError();
}

u32 destinationPartCode(const IrNode* n) {
  u32 d = irDestination(n, 0);
  if (d == RegIdAh) return kSubAh;
  if (d == RegIdAl) return kSubAl;
  if (regIdKind(d) == kRegKindVector) return kSubWhole;
  return irDestinationSubReg(n, 0);
}
