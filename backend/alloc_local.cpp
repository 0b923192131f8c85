// The local register allocator: one place per register index for the whole
// unit. Indexes are ranked by a spill cost summed over their uses; the few
// free host registers (EDX, EBX, ESI, EDI; XMM1-XMM7) go to the most
// expensive ones, every other index lives in memory (a guest register in its
// GuestCpuState home, a temporary in a spill slot). Then every block is
// rewritten, and the guest core registers that live in host registers are
// loaded at the start of every entry block.
#include "backend/backend.h"
#include "backend/backend_layout.h"
#include "backend/memory_operand_classes.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"
#include "x86enc/x86_class_set.h"

namespace {

enum : u32 {
  kTakenStartGpr = 0xFFFFFF33,  // free: EDX, EBX, ESI, EDI
  kTakenStartXmm = 0xFFFFFF01,  // free: XMM1-XMM7
  kExcludeEax = 1u << 0,
  kExcludeEdx = 1u << 2,
  kExcludeEsp = 1u << 4,
  kExcludeNoByteForm = 0xF0,    // ESP, EBP, ESI, EDI
};

bool isCmov(u32 cls) { return cls >= X86_CMOVB && cls <= X86_CMOVZ; }

bool validPart(u32 kind, u32 code) {
  if (kind == kRegKindGpr) return code == kSubLowByte || code == kSubLow16 || code == kSubWhole32 || code == kSubWhole;
  if (kind == kRegKindVector) return code == kSubLowByte || code == kSubLow16 || code == 12 || code == kSubWhole;
  return false;
}

RegisterAssignment* handledRecord(TranslatorThreadState* s, u32 id) {
  u32 n = regIdNumber(id);
  if (n < s->firstTrackedRegister || n >= s->registerIndexLimit) fatalInternalError();
  RegisterAssignment* r = assignmentOf(s, id);
  if (!r || regIdKind(r->virtualReg) != regIdKind(id)) fatalInternalError();
  return r;
}

void markHostExclusions(RegisterAssignment* r, u32 id, u32 code, bool edxSpan, bool eaxSpan) {
  if (edxSpan) r->excludedHosts |= kExcludeEdx;
  if (eaxSpan) r->excludedHosts |= kExcludeEax;
  if (regIdKind(id) == kRegKindGpr && code == kSubLowByte) r->excludedHosts |= kExcludeNoByteForm;
}

}  // namespace

void accumulateSpillCosts(IrBlock* block, TranslatorThreadState* s) {
  u32 h = block->weight;
  u32 m = (u32)block->loopMembers << 24;
  bool edxSpan = false, eaxSpan = false;
  for (IrListLink* l = block->nodes.next; l != &block->nodes; l = l->next) {
    IrNode* n = nodeOfLink(l);
    if (n->memAccess & kMemSavesEdx) {
      edxSpan = true;
      continue;
    }
    if (n->memAccess & kMemRestoresEdx) {
      edxSpan = false;
      continue;
    }
    if (n->memAccess & kMemSavesEax) {
      eaxSpan = true;
      continue;
    }
    if (n->memAccess & kMemRestoresEax) {
      eaxSpan = false;
      continue;
    }
    u32 cls = n->x86Class;
    bool mem = n->memDescriptor != 0;
    u32 s0 = n->operands[0], s1 = s0 ? n->operands[1] : 0;
    bool firstFoldable =
        !mem && ((regIdKind(s0) == kRegKindGpr && (inX86ClassList<kMemoryFirstGpr>(cls) || isCmov(cls))) ||
                 (regIdKind(s0) == kRegKindVector && inX86ClassList<kMemoryFirstXmm>(cls)));
    bool secondFoldable =
        !mem && s1 &&
        ((regIdKind(s1) == kRegKindGpr && inX86ClassList<kMemorySecondGpr>(cls)) ||
         (regIdKind(s1) == kRegKindVector && inX86ClassList<kMemorySecondXmm>(cls)));
    u32 baseSlot = mem ? memoryBaseSlot(n) : 99;
    for (u32 i = 0; i < kIrOperandSlots && n->operands[i]; i++) {
      u32 id = n->operands[i];
      if (!isVirtualRegId(id)) continue;
      u32 code = i < kIrMaxSources ? n->subRegs[i] : (u32)kSubWhole32;
      if (!validPart(regIdKind(id), code)) fatalInternalError();
      RegisterAssignment* r = handledRecord(s, id);
      markHostExclusions(r, id, code, edxSpan, eaxSpan);
      if (mem && i == baseSlot + 1) r->excludedHosts |= kExcludeEsp;
      if (i == 0 && firstFoldable)
        r->spillCost += 1;
      else if (i == 0 && !mem && inX86ClassList<kReadModifyWrite>(cls) && s0 != s1)
        r->spillCost = (r->spillCost + h / 2 + 1) | m;
      else if (i == 1 && secondFoldable)
        r->spillCost += h / 4 + 1;
      else if (!mem)
        r->spillCost = (r->spillCost + h + 1) | m;
      else
        r->spillCost = (r->spillCost + 2 * h + 2 + ((i == baseSlot || i == baseSlot + 1) ? h : 0)) | m;
    }
    u32 d = irDestination(n, 0);
    if (isVirtualRegId(d)) {
      u32 code = irDestinationSubReg(n, 0);
      if (!validPart(regIdKind(d), code)) fatalInternalError();
      RegisterAssignment* r = handledRecord(s, d);
      markHostExclusions(r, d, code, edxSpan, eaxSpan);
      r->spillCost = (r->spillCost + (mem ? 2 * h + 2 : h + 1)) | m;
    }
  }
}

void allocateRegistersLocal(TranslatorThreadState* s) {
  // 1. The handled range.
  bool fp = (s->unitFlags & kUnitVectorRegs) != 0;
  s->firstTrackedRegister = kIndexGuestR0;
  s->registerIndexLimit = (u16)(fp ? kIndexGuestR0 + s->virtualRegCount : kIndexLocalGprLimit);
  u32 first = s->firstTrackedRegister, limit = s->registerIndexLimit;

  // 2. Start values.
  RegisterAssignment head, end;
  rtMemset(&head, 0, sizeof head);
  rtMemset(&end, 0, sizeof end);
  head.spillCost = 0xFFFFFFFF;
  head.spillSlot = kSlotInRegister;
  head.costOrderNext = &end;
  s->takenHosts[0] = kTakenStartGpr;
  s->takenHosts[1] = kTakenStartXmm;
  s->lastHost[0] = 3;
  s->lastHost[1] = 0;

  // 3. One record per handled index.
  u32 count = limit - first;
  RegisterAssignment* records =
      (RegisterAssignment*)arenaTake(&s->nodeArena, ((count + 3) & ~3u) * sizeof(RegisterAssignment), 8);
  rtMemset(records, 0, count * sizeof(RegisterAssignment));
  for (u32 i = first; i < limit; i++) {
    RegisterAssignment* r = &records[i - first];
    u32 kind = registerClass(s->registerState, i) == kRegisterClassVector ? kRegKindVector : kRegKindGpr;
    r->virtualReg = (u16)makeRegId(i, kind);
    r->spillSlot = kSlotInRegister;
    s->registerAssignmentTable[i] = r;
  }

  // 4. Costs.
  IrBlock* blocks = asBlock(&s->blockList);
  for (IrBlock* b = blocks->next; b != blocks; b = b->next) accumulateSpillCosts(b, s);

  // 5. Descending cost order, by the insertion rule.
  RegisterAssignment* prev = &head;
  RegisterAssignment* cur = &end;
  for (u32 i = first; i < limit; i++) {
    RegisterAssignment* r = &records[i - first];
    if (!r->spillCost) continue;
    if (r->spillCost > prev->spillCost) {
      prev = &head;
      cur = head.costOrderNext;
    }
    while (r->spillCost < cur->spillCost) {
      prev = cur;
      cur = cur->costOrderNext;
    }
    prev->costOrderNext = r;
    r->costOrderNext = cur;
    cur = r;
  }

  // 6. and 7. Assignment.
  s->spillSlotCount[0] = s->spillSlotCount[1] = 0;
  for (RegisterAssignment* r = head.costOrderNext; r != &end; r = r->costOrderNext) {
    if (r->virtualReg == kRegIdGuestR13) {
      r->hostReg = RegIdEsp;
      continue;
    }
    u32 kind = regIdKind(r->virtualReg);
    const RegisterBank& bank = RegisterBankTable[kind];
    u32 k = kind - 1;
    bool found = false;
    if (s->takenHosts[k] != 0xFFFFFFFF) {
      u32 p = (s->lastHost[k] - 1u) & bank.mask;
      for (u32 tries = 0; tries < bank.mask; tries++, p = (p - 1u) & bank.mask) {
        if (s->takenHosts[k] & (1u << p)) continue;
        if (kind == kRegKindGpr && (r->excludedHosts & (1u << p))) continue;
        r->hostReg = (u16)makeRegId(bank.first + p, kind);
        r->spillSlot = kSlotInRegister;
        s->takenHosts[k] |= 1u << p;
        s->lastHost[k] = (u16)p;
        found = true;
        break;
      }
    }
    if (found) continue;
    u32 id = r->virtualReg;
    if ((id >= kRegIdGuestCoreFirst && id <= kRegIdGuestCoreLast) ||
        (id >= kRegIdGuestVectorFirst && id <= kRegIdGuestVectorLast))
      r->spillSlot = kSlotGuestHome;
    else
      r->spillSlot = s->spillSlotCount[k]++;
  }

  // 8. The spill limits: the 32nd slot of a kind gives the unit up.
  checkLimit(s->spillSlotCount[0] >= 32, s->options0, s->options1, kAbandonSpillSlots);
  checkLimit(s->spillSlotCount[1] >= 32, s->options0, s->options1, kAbandonSpillSlots);

  // 9. Rewriting, then the entry loads. Besides the registers that the
  // unit reads before writing (liveMapMask), every guest register that
  // has a host register is loaded at the entries, so that from there on its
  // host register always holds its current value: a fault anywhere in the
  // unit finds it there (the GuestStateMap). Those further loads keep their
  // access (the clean-up would drop them as dead).
  for (IrBlock* b = blocks->next; b != blocks; b = b->next) {
    rewriteOperands(b, s);
    if (!(b->entryFlags & kBlockEntry)) continue;
    IrListLink* firstLink = b->nodes.next;
    u32 pc = firstLink != &b->nodes ? nodeOfLink(firstLink)->guestAddress : b->guestStart;
    for (u32 i = kIndexGuestR0; i < kIndexGuestR0 + 16 && i < limit; i++) {
      RegisterAssignment* r = (RegisterAssignment*)s->registerAssignmentTable[i];
      u32 rn = i - kIndexGuestR0;
      // The pc of a fault comes from the pc map: r15 is loaded only when
      // the unit reads it.
      if (!r->spillCost || rn == 13 || !r->hostReg) continue;
      if (rn == 15 && !(s->liveMapMask & (1u << 15))) continue;
      IrNode* load = irDM(nullptr, X86_MOV, kSize32, r->hostReg, RegIdEbp, 0, 0, homeOfCoreReg(rn), RegIdSegDs);
      if (!(s->liveMapMask & (1u << rn))) load->memAccess |= kMemKeepAccess;
      load->blockId = b->id;
      load->guestAddress = pc;
      listInsertBefore(firstLink, &load->link);
    }
    for (u32 i = kIndexGuestS0; i < kIndexXmmTempFirst && i < limit; i++) {
      RegisterAssignment* r = (RegisterAssignment*)s->registerAssignmentTable[i];
      if (!r->spillCost || !r->hostReg) continue;
      IrNode* load;
      u32 home = homeDisplacement(r);
      if (i < kIndexGuestD0)
        load = irDM(nullptr, X86_MOVD, kSize32, r->hostReg, RegIdEbp, 0, 0, home, RegIdSegDs);
      else if (i < kIndexGuestQ0)
        load = irDM(nullptr, X86_MOVQ, kSize64, r->hostReg, RegIdEbp, 0, 0, home, RegIdSegDs);
      else
        load = irDMExtend(nullptr, X86_MOVDQA, kSize128, r->hostReg, kSize128, RegIdEbp, 0, 0, home, RegIdSegDs);
      load->memAccess |= kMemKeepAccess;
      load->blockId = b->id;
      load->guestAddress = pc;
      listInsertBefore(firstLink, &load->link);
    }
  }
}
