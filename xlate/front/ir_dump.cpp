// Text form of IrNodes, GuestInsns and IrBlocks.
#include "xlate/front/ir_dump.h"

#include <stdarg.h>

#include "runtime/rtlibc.h"
#include "xlate/front/translator_state.h"

void irTextInit(IrText* t, char* buffer, u32 capacity) {
  t->data = buffer;
  t->capacity = capacity;
  t->length = 0;
  if (capacity) buffer[0] = 0;
}

void irTextAppend(IrText* t, const char* format, ...) {
  if (t->length + 1 >= t->capacity) return;
  va_list ap;
  va_start(ap, format);
  int n = rtVsnprintf(t->data + t->length, t->capacity - t->length, format, ap);
  va_end(ap);
  if (n > 0) t->length += (u32)n;
}

namespace {

const char* const kGpr32[8] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"};
const char* const kGpr16[8] = {"AX", "CX", "DX", "BX", "SP", "BP", "SI", "DI"};
const char* const kGpr8[8] = {"AL", "CL", "DL", "BL", "SPL", "BPL", "SIL", "DIL"};
const char* const kGprHigh[4] = {"AH", "CH", "DH", "BH"};
const char* const kSegments[6] = {"CS", "DS", "ES", "SS", "FS", "GS"};

// The part suffix of a virtual register whose code is not the whole
// register.
void partSuffix(IrText* t, u32 kind, u32 code) {
  if (kind == kRegKindGpr) {
    switch (code) {
      case kSubWhole32: return;
      case kSubLowByte: irTextAppend(t, ":8"); return;
      case kSubHighByte: irTextAppend(t, ":8h"); return;
      case kSubLow16: irTextAppend(t, ":16"); return;
      case kSubWhole: irTextAppend(t, ":64"); return;
      default: irTextAppend(t, ":p%u", code); return;
    }
  }
  switch (code) {
    case kSubWhole: return;
    case kSubLowByte: irTextAppend(t, ":32"); return;
    case kSubLow16: irTextAppend(t, ":64"); return;
    default: irTextAppend(t, ":p%u", code); return;
  }
}

}  // namespace

void irRegisterName(IrText* t, u32 id, u32 subCode) {
  u32 n = regIdNumber(id), kind = regIdKind(id);
  if (id == 0) {
    irTextAppend(t, "-");
    return;
  }
  if (id == RegIdNone) {
    irTextAppend(t, "none");
    return;
  }
  if (kind == kRegKindGpr && n >= kRegNumEax && n < kRegNumEax + 8) {
    u32 r = n - kRegNumEax;
    if (subCode == kSubLowByte) irTextAppend(t, "%s", kGpr8[r]);
    else if (subCode == kSubHighByte && r < 4) irTextAppend(t, "%s", kGprHigh[r]);
    else if (subCode == kSubLow16) irTextAppend(t, "%s", kGpr16[r]);
    else irTextAppend(t, "%s", kGpr32[r]);
    return;
  }
  if (kind == kRegKindGpr && n >= kRegNumFurther32 && n < kRegNumFurther32 + 8) {
    irTextAppend(t, "R%uD", n - kRegNumFurther32 + 8);
    return;
  }
  if (kind == kRegKindGpr && n >= kRegNumAx && n < kRegNumAx + 8) {
    irTextAppend(t, "%s", kGpr16[n - kRegNumAx]);
    return;
  }
  if (kind == kRegKindGpr && n >= kRegNumFurther16 && n < kRegNumFurther16 + 8) {
    irTextAppend(t, "R%uW", n - kRegNumFurther16 + 8);
    return;
  }
  if (kind == kRegKindGpr && n >= kRegNumAl && n < kRegNumAl + 8) {
    irTextAppend(t, "%s", kGpr8[n - kRegNumAl]);
    return;
  }
  if (kind == kRegKindGpr && n >= kRegNumFurther8 && n < kRegNumFurther8 + 8) {
    irTextAppend(t, "R%uB", n - kRegNumFurther8 + 8);
    return;
  }
  if (kind == kRegKindGpr && n >= kRegNumAh && n < kRegNumAh + 4) {
    irTextAppend(t, "%s", kGprHigh[n - kRegNumAh]);
    return;
  }
  if (kind == kRegKindVector && n >= kRegNumXmm0 && n < kRegNumXmm0 + 16) {
    irTextAppend(t, "xmm%u", n - kRegNumXmm0);
    return;
  }
  if (kind == kRegKindGpr && n >= kRegNumGuestR0 && n < kRegNumGprTemp0) {
    irTextAppend(t, "r%u", n - kRegNumGuestR0);
    partSuffix(t, kind, subCode);
    return;
  }
  if (kind == kRegKindGpr && n >= kRegNumGprTemp0 && isVirtualRegId(id)) {
    irTextAppend(t, "t%u", n - kRegNumGprTemp0);
    partSuffix(t, kind, subCode);
    return;
  }
  if (kind == kRegKindVector && n >= kRegNumGuestS0 && n < kRegNumXmmTemp0) {
    if (n < kRegNumGuestD0) irTextAppend(t, "S%u", n - kRegNumGuestS0);
    else if (n < kRegNumGuestQ0) irTextAppend(t, "D%u", n - kRegNumGuestD0);
    else irTextAppend(t, "Q%u", n - kRegNumGuestQ0);
    partSuffix(t, kind, subCode);
    return;
  }
  if (kind == kRegKindVector && n >= kRegNumXmmTemp0 && isVirtualRegId(id)) {
    irTextAppend(t, "vt%u", n - kRegNumXmmTemp0);
    partSuffix(t, kind, subCode);
    return;
  }
  if (kind == kRegKindSegment && n >= kRegNumSegCs && n < kRegNumSegCs + 6) {
    irTextAppend(t, "%s", kSegments[n - kRegNumSegCs]);
    return;
  }
  if (id == RegIdMxcsr) {
    irTextAppend(t, "MXCSR");
    return;
  }
  irTextAppend(t, "reg%u/%u", n, kind);
}

namespace {

// The memory operand of a node: segment, base, index with scale, and the
// displacement from the immediate its third part names.
void memoryOperand(IrText* t, const IrNode* n) {
  u32 b = memDescBaseSlot(n->memDescriptor);
  u32 base = n->operands[b], index = n->operands[b + 1], dispRef = n->operands[b + 2];
  u32 disp = dispRef == RegIdImmediate2 ? n->imm1 : n->imm0;
  u32 seg = irSegmentCode(n);
  if (seg && seg != kSegDs) irTextAppend(t, "%s:", kSegments[seg - 1]);
  irTextAppend(t, "[");
  bool any = false;
  if (base && base != RegIdNone) {
    irRegisterName(t, base, kSubWhole32);
    any = true;
  }
  if (index && index != RegIdNone) {
    if (any) irTextAppend(t, "+");
    irRegisterName(t, index, kSubWhole32);
    irTextAppend(t, "*%u", memDescScale(n->memDescriptor));
    any = true;
  }
  if (!any)
    irTextAppend(t, "0x%x", disp);
  else if ((s32)disp < 0)
    irTextAppend(t, "-0x%x", 0u - disp);
  else if (disp)
    irTextAppend(t, "+0x%x", disp);
  irTextAppend(t, "]");
  if (n->accessSize != n->sizeCode) irTextAppend(t, ":%u", SizeCodeBits[n->accessSize & 7]);
}

// One operand of the node's lists: the memory marker stands for the whole
// memory operand, immediate references show their value.
void operand(IrText* t, const IrNode* n, u32 id, u32 code) {
  if (id == RegIdMemory && n->memDescriptor)
    memoryOperand(t, n);
  else if (id == RegIdImmediate)
    irTextAppend(t, "#0x%x", n->imm0);
  else if (id == RegIdImmediate2)
    irTextAppend(t, "#0x%x", n->imm1);
  else
    irRegisterName(t, id, code);
}

}  // namespace

void dumpIrNode(IrText* t, const IrNode* n) {
  if (n->guestAddress == 0xEEEEEEEE)
    irTextAppend(t, "exit       ");
  else
    irTextAppend(t, "0x%08x ", n->guestAddress);
  const char* prefixes[4] = {"", "LOCK ", "REP ", "REPNE "};
  irTextAppend(t, "%s%s", prefixes[n->prefix & 3], x86ClassName(n->x86Class));
  if (n->sizeCode) irTextAppend(t, ".%u", SizeCodeBits[n->sizeCode & 7]);
  u32 dsts = irDestinationCount(n), srcs = irSourceCount(n);
  // The three parts of the memory operand follow its marker as sources;
  // they are shown inside the operand, not as sources of their own.
  u32 partsFirst = n->memDescriptor ? memDescBaseSlot(n->memDescriptor) : kIrOperandSlots;
  const char* sep = " ";
  for (u32 j = 0; j < dsts; j++) {
    irTextAppend(t, "%s", sep);
    operand(t, n, irDestination(n, j), irDestinationSubReg(n, j));
    sep = ", ";
  }
  if (dsts) irTextAppend(t, " <-");
  sep = " ";
  for (u32 i = 0; i < srcs; i++) {
    if (i >= partsFirst && i < partsFirst + 3) continue;
    irTextAppend(t, "%s", sep);
    operand(t, n, n->operands[i], i < kIrMaxSources ? n->subRegs[i] : (u32)kSubWhole32);
    sep = ", ";
  }
  if (n->flags) irTextAppend(t, "  flags=0x%x", n->flags);
  irTextAppend(t, "\n");
}

void dumpGuestInsn(IrText* t, const GuestInsn* insn) {
  u32 id = insnOpcodeId(insn);
  const char* name = DecodeInfoTable[id].name;
  irTextAppend(t, "0x%08x ", guestInsnAddress(insn));
  if (name && *name) irTextAppend(t, "%s ", name);
  irTextAppend(t, "[id %u len %u cond %u succ %u cls %u] r=0x%02x w=0x%02x", id, insnLength(insn), insn->condition,
               insnSuccessorCode(insn), insn->decodeClass, insn->flagsRead, insn->flagsWritten);
  const char* sep = " ops ";
  for (u32 i = 0; i < 6; i++) {
    const GuestOperand& op = insn->operands[i];
    if (!op.flags && !op.reg && !op.shiftType) continue;
    irTextAppend(t, "%s", sep);
    sep = ",";
    if (op.flags & kOperandRegister) {
      if (op.reg < kRegCodeS0) irTextAppend(t, "r%u", op.reg);
      else if (op.reg < kRegCodeD0) irTextAppend(t, "S%u", op.reg - kRegCodeS0);
      else if (op.reg < kRegCodeQ0) irTextAppend(t, "D%u", op.reg - kRegCodeD0);
      else irTextAppend(t, "Q%u", op.reg - kRegCodeQ0);
    } else {
      irTextAppend(t, "imm");
    }
    if (op.flags & kOperandShift) {
      const char* const shifts[5] = {"lsl", "lsr", "asr", "ror", "rrx"};
      irTextAppend(t, "/%s", op.shiftType < 5 ? shifts[op.shiftType] : "?");
    }
    if (op.flags & kOperandRotated) irTextAppend(t, "/rot");
  }
  if (insn->imm0 || insn->imm1) irTextAppend(t, " imm 0x%x 0x%x", insn->imm0, insn->imm1);
  if (insn->branchTarget) irTextAppend(t, " target 0x%08x", insn->branchTarget);
  if (insn->opcode & kOpcodeWritesPc) irTextAppend(t, " writes-pc");
  if (insn->attributes & kInsnPseudo) irTextAppend(t, " pseudo");
  irTextAppend(t, "\n");
}

namespace {

void edgeLine(IrText* t, const TranslatorThreadState* s, u32 index, bool out) {
  const IrEdge& e = s->edges[index];
  irTextAppend(t, "  %s e%u %s b%u p%u", out ? "out" : "in ", index, out ? "->" : "<-", out ? e.target : e.source,
               e.probability);
  if (e.flags & kEdgeJump) irTextAppend(t, " jump");
  if (e.flags & kEdgeBack) irTextAppend(t, " back");
  if (e.flags & ~(kEdgeJump | kEdgeBack)) irTextAppend(t, " flags=0x%x", e.flags);
  irTextAppend(t, "\n");
}

}  // namespace

void dumpIrBlock(IrText* t, IrBlock* b) {
  TranslatorThreadState* s = currentTranslatorState();
  irTextAppend(t, "block %u start 0x%08x weight %u state 0x%02x entry 0x%02x\n", b->id, b->guestStart, b->weight,
               b->stateFlags, b->entryFlags);
  for (u32 i = b->firstOutEdge; i; i = s->edges[i].nextOut) edgeLine(t, s, i, true);
  for (u32 i = b->firstInEdge; i; i = s->edges[i].nextIn) edgeLine(t, s, i, false);
  bool insns = (b->stateFlags & kBlockPendingLowering) != 0;
  for (IrListLink* l = b->nodes.next; l && l != &b->nodes; l = l->next) {
    irTextAppend(t, "    ");
    if (insns)
      dumpGuestInsn(t, insnOfLink(l));
    else
      dumpIrNode(t, nodeOfLink(l));
  }
}

void dumpIrBlockList(IrText* t) {
  IrBlock* head = blockListHead();
  for (IrBlock* b = head->next; b != head; b = b->next) dumpIrBlock(t, b);
}
