// runBackEnd, the back end's one entry per unit, and the two-operand form
// that brings every node into x86's operand shape (the destination of most
// instructions is also their first source).
#include "backend/backend.h"
#include "backend/backend_services.h"
#include "codecache/module_registry.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"

namespace {

// Classes whose operands are already in x86 form or have no tied source.
bool keptAsTheyAre(u32 cls) {
  if (cls >= X86_MOV && cls <= X86_MOVZX) return true;
  if (cls >= X86_SETB && cls <= X86_SETZ) return true;
  if (cls >= X86_CMOVB && cls <= X86_CMOVZ) return true;
  switch (cls) {
    case X86_BSR: case X86_CALL_FAR: case X86_CALL_NEAR: case X86_CMC: case X86_CMP:
    case X86_CVTDQ2PD: case X86_CVTDQ2PS: case X86_CVTPD2DQ: case X86_CVTPD2PS:
    case X86_CVTPS2DQ: case X86_CVTPS2PD:
    case X86_CVTSD2SI: case X86_CVTSD2SS: case X86_CVTSI2SD: case X86_CVTSI2SS: case X86_CVTSS2SD:
    case X86_CVTSS2SI: case X86_CVTTPD2DQ: case X86_CVTTPS2DQ: case X86_CVTTSD2SI: case X86_CVTTSS2SI:
    case X86_DIV: case X86_EMMS: case X86_FNINIT: case X86_IDIV: case X86_LAHF: case X86_LDMXCSR:
    case X86_LEA: case X86_MUL:
    case X86_PABSB: case X86_PABSD: case X86_PABSW: case X86_PEXTRW: case X86_PMOVMSKB: case X86_POP:
    case X86_PMOVSXBW: case X86_PMOVSXDQ: case X86_PMOVSXWD: case X86_PMOVZXBW: case X86_PMOVZXDQ: case X86_PMOVZXWD:
    case X86_POPFQ:
    case X86_PSHUFD: case X86_PSHUFHW: case X86_PSHUFLW: case X86_PUSH: case X86_PUSHFQ: case X86_SAHF:
    case X86_STMXCSR:
      return true;
    default:
      return false;
  }
}

bool isCommutative(u32 cls) {
  switch (cls) {
    case X86_ADC: case X86_ADD: case X86_ADDPD: case X86_ADDPS: case X86_ADDSD: case X86_ADDSS:
    case X86_AND: case X86_ANDPD: case X86_ANDPS: case X86_MULPD: case X86_MULPS: case X86_MULSD:
    case X86_MULSS: case X86_OR: case X86_ORPD: case X86_ORPS: case X86_PADDB: case X86_PADDD:
    case X86_PADDQ: case X86_PADDSB: case X86_PADDSW: case X86_PADDUSB: case X86_PADDUSW: case X86_PADDW:
    case X86_PAND: case X86_PMADDUBSW: case X86_PMADDWD: case X86_PMULDQ: case X86_PMULHUW:
    case X86_PMULHW: case X86_PMULLD: case X86_PMULLW: case X86_PMULUDQ: case X86_POR: case X86_PXOR:
    case X86_PMAXSB: case X86_PMAXSD: case X86_PMAXSW: case X86_PMAXUB: case X86_PMAXUD: case X86_PMAXUW:
    case X86_PMINSB: case X86_PMINSD: case X86_PMINSW: case X86_PMINUB: case X86_PMINUD: case X86_PMINUW:
    case X86_XOR: case X86_XORPD: case X86_XORPS:
      return true;
    default:
      return false;
  }
}

bool isRegisterKind(u32 id) {
  u32 k = regIdKind(id);
  return id != 0 && (k == kRegKindGpr || k == kRegKindVector);
}

// A copy dst := src made without a block and linked in before the node.
IrNode* insertCopyBefore(IrBlock* block, IrNode* node, IrNode* copy, u32 dstCode, u32 srcCode) {
  copy->subRegs[15] = (u8)dstCode;
  copy->subRegs[0] = (u8)srcCode;
  insertNodeBefore(block, node, copy);
  return copy;
}

// Saves a later source into a fresh temporary of its kind.
void saveSourceIntoTemporary(IrBlock* block, IrNode* node, u32 slot, TranslatorThreadState* s) {
  u32 src = node->operands[slot];
  u32 code = slot < kIrMaxSources ? node->subRegs[slot] : (u32)kSubWhole32;
  u32 t;
  IrNode* copy;
  if (regIdKind(src) == kRegKindGpr) {
    t = s->nextGprTemp;
    s->nextGprTemp = (u16)(t + kRegIdStep);
    copy = irDR(nullptr, X86_MOV, kSize32, t, src);
    insertCopyBefore(block, node, copy, kSubWhole32, kSubWhole32);
  } else {
    t = s->nextXmmTemp;
    s->nextXmmTemp = (u16)(t + kRegIdStep);
    copy = irDRV(nullptr, X86_MOVDQA, kSize128, t, src);
    insertCopyBefore(block, node, copy, kSubWhole, kSubWhole);
  }
  (void)code;
  node->operands[slot] = (u16)t;
}

// dst := src with the copy class of the source's kind and part.
void copyIntoDestination(IrBlock* block, IrNode* node, u32 d, u32 dCode, u32 src, u32 srcCode, bool byPart) {
  IrNode* copy;
  if (regIdKind(src) == kRegKindGpr) {
    copy = irDR(nullptr, X86_MOV, node->sizeCode, d, src);
    insertCopyBefore(block, node, copy, dCode, srcCode);
    return;
  }
  if (regIdKind(src) != kRegKindVector) fatalInternalError();
  if (!byPart) {
    copy = irDRV(nullptr, X86_MOVDQA, kSize128, d, src);
    insertCopyBefore(block, node, copy, kSubWhole, kSubWhole);
    return;
  }
  u32 written;
  switch (srcCode) {
    case kSubLowByte:
      copy = irDRV(nullptr, X86_MOVD, kSize32, d, src);
      written = kSubLowByte;
      break;
    case kSubLow16:
    case 12:
      copy = irDRV(nullptr, X86_MOVQ, kSize64, d, src);
      written = kSubLow16;
      break;
    case kSubWhole:
      copy = irDRV(nullptr, X86_MOVDQA, kSize128, d, src);
      written = kSubWhole;
      break;
    default:
      fatalInternalError();
  }
  insertCopyBefore(block, node, copy, written, srcCode);
}

// D := S1 op ...: later sources equal to D are saved first, then D gets S1.
void generalRewrite(IrBlock* block, IrNode* node, TranslatorThreadState* s) {
  s->nextGprTemp = kRegIdTwoOperandGpr;
  s->nextXmmTemp = kRegIdTwoOperandXmm;
  u32 d = irDestination(node, 0);
  for (u32 i = 1; i < kIrOperandSlots && node->operands[i]; i++)
    if (node->operands[i] == d) saveSourceIntoTemporary(block, node, i, s);
  u32 s1 = node->operands[0];
  copyIntoDestination(block, node, d, irDestinationSubReg(node, 0), s1, node->subRegs[0], true);
  node->operands[0] = (u16)d;
}

// IMUL and the memory forms of XCHG and XADD: the second source is tied to
// the destination.
void tiedSecondSourceRewrite(IrBlock* block, IrNode* node, TranslatorThreadState* s) {
  u32 d = irDestination(node, 0);
  u32 s1 = node->operands[0];
  if (s1 == d) {
    IrNode* copy;
    if (regIdKind(s1) == kRegKindGpr) {
      copy = irDR(nullptr, X86_MOV, kSize32, kRegIdTwoOperandGpr, s1);
      insertCopyBefore(block, node, copy, kSubWhole32, kSubWhole32);
      node->operands[0] = kRegIdTwoOperandGpr;
      s->nextGprTemp = kRegIdTwoOperandGpr + kRegIdStep;
      s->nextXmmTemp = kRegIdTwoOperandXmm;
    } else {
      copy = irDRV(nullptr, X86_MOVDQA, kSize128, kRegIdTwoOperandXmm, s1);
      insertCopyBefore(block, node, copy, kSubWhole, kSubWhole);
      node->operands[0] = kRegIdTwoOperandXmm;
      s->nextXmmTemp = kRegIdTwoOperandXmm + kRegIdStep;
      s->nextGprTemp = kRegIdTwoOperandGpr;
    }
  } else {
    s->nextGprTemp = kRegIdTwoOperandGpr;
    s->nextXmmTemp = kRegIdTwoOperandXmm;
  }
  u32 s2 = node->operands[1];
  copyIntoDestination(block, node, d, irDestinationSubReg(node, 0), s2, node->subRegs[1], false);
  node->operands[1] = (u16)d;
}

}  // namespace

void toTwoOperandForm(IrBlock* block, IrNode* node, TranslatorThreadState* s) {
  u32 cls = node->x86Class;
  if (keptAsTheyAre(cls)) return;
  u32 d = irDestination(node, 0);
  u32 s1 = node->operands[0];
  u32 s2 = s1 ? node->operands[1] : 0;
  if (cls == X86_IMUL) {
    if (s2 == d || (d == RegIdEdx && irDestination(node, 1) == RegIdEax)) return;
    tiedSecondSourceRewrite(block, node, s);
    return;
  }
  if (cls == X86_XCHG || cls == X86_XADD) {
    if (s2 == d || (cls == X86_XCHG && s1 == d)) return;
    if (regIdKind(s1) == kRegKindGpr)
      generalRewrite(block, node, s);
    else
      tiedSecondSourceRewrite(block, node, s);
    return;
  }
  if (!isRegisterKind(d) || !isRegisterKind(s1) || d == s1) return;
  if (isCommutative(cls) && s2 == d) {
    node->operands[0] = (u16)s2;
    node->operands[1] = (u16)s1;
    u8 c = node->subRegs[0];
    node->subRegs[0] = node->subRegs[1];
    node->subRegs[1] = c;
    return;
  }
  generalRewrite(block, node, s);
}

// A conditional move is (moved source, old destination) throughout the
// back end; one built with a memory source may come as (old destination,
// memory) and is turned round, so that no pass takes the old destination
// for the moved value (a move of a register onto itself is deleted).
void orderConditionalMoves(IrBlockListHead* blocks) {
  IrBlock* head = asBlock(blocks);
  for (IrBlock* b = head->next; b != head; b = b->next)
    for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) {
      IrNode* n = nodeOfLink(l);
      if (n->x86Class < X86_CMOVB || n->x86Class > X86_CMOVZ) continue;
      if (n->operands[1] != RegIdMemory || n->operands[0] == RegIdMemory) continue;
      n->operands[1] = n->operands[0];
      n->operands[0] = RegIdMemory;
      u8 c = n->subRegs[0];
      n->subRegs[0] = n->subRegs[1];
      n->subRegs[1] = c;
    }
}

void runBackEnd() {
  TranslatorThreadState* s = currentTranslatorState();
  u32 large = s->largeUnit || (backEndSwitches & kBackEndForceGlobal);
  rtMemset(s->guestLostBlocks, 0, sizeof s->guestLostBlocks);
  orderConditionalMoves(&s->blockList);
  formTraces(&s->blockList, &s->traceList);
  if (!(backEndSwitches & kBackEndNoValueTracking)) trackValues(s);
  removeEmptyTraceBlocks(&s->traceList);

  IrBlock* head = asBlock(&s->blockList);
  for (IrBlock* b = head->next; b != head; b = b->next) {
    for (IrListLink* l = b->nodes.next; l != &b->nodes;) {
      IrListLink* next = l->next;
      toTwoOperandForm(b, nodeOfLink(l), s);
      l = next;
    }
  }

  if (large) splitVectorTemporaries(s);
  s->registerIndexLimit = (u16)(s->virtualRegCount + 105);
  u32 bytes = 4u * s->registerIndexLimit;
  s->registerAssignmentTable = (void**)arenaTake(&s->nodeArena, bytes, 8);
  // Every entry starts null, so that a register outside an allocator's
  // range is found missing instead of reading a stale record.
  for (u32 i = 0; i < s->registerIndexLimit; i++) s->registerAssignmentTable[i] = nullptr;
  if (large) s->firstTrackedRegister = kIndexEax;

  if (!large) {
    allocateRegistersLocal(s);
  } else {
    computeBlockLiveness();
    allocateRegistersGlobal(s);
  }
  if (!(backEndSwitches & kBackEndNoCleanUp))
    cleanUpAfterAllocation(&s->blockList);
  else
    canonicaliseMoves(&s->blockList);
  emptyArena(&s->scratchArena);
}
