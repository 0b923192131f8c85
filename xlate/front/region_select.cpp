// Region selection: which guest code one unit covers. From the requested pc
// a graph of blocks grows by decoding guest instructions, always taking the
// pending block of highest priority, so that the region follows the code
// the interpreter found hot: a block's weight (0 to 100) flows along edges
// in proportion to their probabilities, and only hot blocks (weight 24 or
// more) grow. Growth stops at the region's limits, at instructions that
// cannot be translated, at system calls and where control reaches code that
// already has a translation. Calls of recognised library routines become
// pseudo instructions, PLT stubs are bypassed, indirect branches follow the
// target the interpreter recorded, and returns continue after their calls.
// At the end empty and unreachable blocks are dropped, the blocks go into
// blockList, and the region's exits credit the hot counters of the code
// they lead to.
#include "runtime/bridge_hooks.h"
#include "interp/interp_profile.h"
#include "runtime/log.h"
#include "runtime/mem_syscalls.h"
#include "runtime/pc_sets.h"
#include "runtime/rtlibc.h"
#include "xlate/front/front_passes.h"
#include "xlate/front/neighbour_services.h"
#include "xlate/front/opcode_props.h"

u32 RegionParameters[kRegionParameterSlots];
LockWord regionSelectionLock;
u32 (*installedTranslationAt)(u32 pc) = lookupBlockForTranslator;

namespace {

enum : u32 {
  kHashBuckets = 128,
  kHashEntries = 480,
  kMaxRegionBlocks = 73,
  kHotWeight = 24,
  kFullWeight = 100,
  kKernelPage = 0xFFFF0000,
  kKernelCmpxchg = 0xFFFF0FC0,
  kMaxRaisedInsns = 480,
  kMaxLoopEdges = 8,
  kMaxSideEntries = 2,
  kNoCondition = 14,
  kDefaultOptions0Mask = 0x1F9FFF,
};

enum : u32 {
  kOpcodeArmSvc = 320,
  kOpcodeThumbSvc = 781,
  kOpcodeArmVmsr = 397,
  kOpcodeThumbVmsr = 918,
  kOpcodeIt = 756,
  kOpcodeArmBlxImm = 11,
  kOpcodeThumbBlxImm = 1139,
  kOpcodeThumbBl = 1138,
  kOpcodeArmB = 316,
  kOpcodeArmBl = 317,
  kOpcodeLibCall = 670,
  kOpcodeThumbLibCall = 671,
  kOpcodeTrampolineArmCall = 672,
  kOpcodeTrampolineThumbCall = 673,
  kOpcodeTrampolineArmBranch = 674,
  kOpcodeTrampolineThumbBranch = 675,
  kOpcodeFixedWordCompare = 678,
  kOpcodeSwitchTest = 679,
  kOpcodeThumbCmpImm8 = 699,
  kOpcodeThumbCmpImm = 1094,
  kConditionHi = 8,
  kConditionLs = 9,
  kOpcodeArmCmpImm = 160,
  kLibCallNoLink = 0x70000000,
  kMaxSwitchEntries = 256,
  kMaxSwitchRanges = 12,
  kMaxSwitches = 8,
};

// Classes of instructions counted as heavy for the back end.
bool heavyClass(u32 cls) { return cls == 12 || cls == 13 || cls == 15 || cls == 17; }
bool isThumbDirectBranch(u32 id) { return id == 1138 || id == 780 || id == 784 || id == 1117 || id == 1137; }
bool isRunEndingBranch(u32 id) { return id == 316 || id == 780 || id == 784 || id == 1117 || id == 1137; }
bool isLiteralLoad(u32 id) { return id == 196 || id == 727 || id == 1224; }
bool isFpClass(u32 cls) { return cls == 30 || cls == 32; }

const u8 kConditionFlags[16] = {1, 1, 2, 2, 4, 4, 8, 8, 3, 3, 12, 12, 13, 13, 0, 0};

struct HashEntry {
  u32 pc;
  u8 block;
  u16 next;  // entry index + 1, 0 ends
};

struct Region {
  u8 flags;
  u8 blockIds[kMaxRegionBlocks];
  u32 blockCount;
  u32 entryPc;
  u32 cost;
  u32 costLimit;
  u32 runCondition;
  u32 itState;
  u32 sideEntries;
  u32 sideLimit;
  u32 literalPc;
  u32 literalEnd;
  u32 literalReg;
  u32 literalPending;
  u16 buckets[kHashBuckets];
  HashEntry entries[kHashEntries];
  u32 entryCount;
  u8 worklist[kMaxRegionBlocks];
  u32 worklistCount;
  u32 worklistStop;
  // The switches built: the block of each one's first test, and the block
  // of the table branch kept for indexes past the table (Thumb forms).
  u8 switchBlocks[kMaxSwitches];
  u8 switchFallbacks[kMaxSwitches];
  u32 switchCount;
};
Region region;

TranslatorThreadState* st() { return currentTranslatorState(); }
u32& slot(u32 i) { return RegionParameters[i]; }
IrEdge* edgeAt(u32 i) { return &st()->edges[i]; }
IrBlock* blockOf(const GuestInsn* insn) { return irBlockById(insnBlockId(insn)); }

u8 rflags(const IrBlock* b) { return (u8)(b->priority >> 8); }
void setRflags(IrBlock* b, u8 bits) { b->priority |= (u16)(bits << 8); }
void clearRflags(IrBlock* b, u8 bits) { b->priority &= (u16)~(bits << 8); }
bool isHot(const IrBlock* b) { return rflags(b) & kRegionHot; }
u32 exitKindOf(const IrBlock* b) { return b->exitKind & 0xFF; }
void setExitKind(IrBlock* b, u32 k) { b->exitKind = (b->exitKind & ~0xFFu) | (k & 0xFF); }

u32 thumbUnit() { return st()->thumb ? 1 : 0; }

// ---------------------------------------------------------------------------
// The RegionPcHash and the worklist.

u32 bucketOf(u32 pc) { return (pc ^ (pc >> 7)) & 0x7F; }

void hashAdd(u32 pc, IrBlock* b) {
  TranslatorThreadState* s = st();
  checkLimit(region.entryCount >= kHashEntries, s->options0, s->options1, kAbandonRegionPcHash);
  u32 i = region.entryCount++;
  u32 bucket = bucketOf(pc);
  region.entries[i].pc = pc;
  region.entries[i].block = b->id;
  region.entries[i].next = region.buckets[bucket];
  region.buckets[bucket] = (u16)(i + 1);
}

IrBlock* findRegionPc(u32 pc) {
  for (u32 i = region.buckets[bucketOf(pc)]; i; i = region.entries[i - 1].next)
    if (region.entries[i - 1].pc == pc && region.entries[i - 1].block != kIrBlockNone)
      return irBlockById(region.entries[i - 1].block);
  return nullptr;
}

// The block at pc as a successor may use it: a block that continues a
// return at its call's return address is not reused.
IrBlock* reusableBlockAt(u32 pc) {
  IrBlock* b = findRegionPc(pc);
  return b && (b->regionFlags1 & kRegionContinuesReturn) ? nullptr : b;
}

// Drops the pcs of the block's instructions (its start stays mapped).
void forgetBlockPcs(IrBlock* b) {
  for (u32 i = 0; i < region.entryCount; i++) {
    HashEntry& e = region.entries[i];
    if (e.block == b->id && e.pc != b->guestStart) e.block = kIrBlockNone;
  }
}

void pushWorklist(IrBlock* b) {
  if (region.worklistCount >= kMaxRegionBlocks) return;
  region.worklist[region.worklistCount++] = b->id;
}

IrBlock* popRegionWorklist() {
  if (!region.worklistCount) return nullptr;
  u32 best = 0;
  for (u32 i = 1; i < region.worklistCount; i++) {
    IrBlock* a = irBlockById(region.worklist[i]);
    IrBlock* c = irBlockById(region.worklist[best]);
    if (a->priority > c->priority || (a->priority == c->priority && a->guestStart < c->guestStart)) best = i;
  }
  IrBlock* b = irBlockById(region.worklist[best]);
  region.worklist[best] = region.worklist[--region.worklistCount];
  return b;
}

// ---------------------------------------------------------------------------
// Blocks, edges and weights.

u32 insnCount(IrBlock* b) {
  u32 n = 0;
  for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) n++;
  return n;
}

IrBlock* newRegionBlock(u32 pc, u32 stack) {
  TranslatorThreadState* s = st();
  checkLimit(slot(kRegionBlocks) >= kMaxRegionBlocks, s->options0, s->options1, kAbandonRegionBlocks);
  IrBlock* b = newBlockAtPc(pc);
  region.blockIds[region.blockCount++] = b->id;
  slot(kRegionBlocks)++;
  b->priority = 0x0300;
  b->callStack = stack;
  return b;
}

// The call-stack rules of growth for one instruction (without the return
// recording); returns the new stack word.
u32 applyCallStack(u32 stack, GuestInsn* insn, bool record) {
  TranslatorThreadState* s = st();
  u32 c = insnSuccessorCode(insn);
  u32 kind = c & kSuccKindMask;
  bool marked = (insn->position >> kPosMarkShift) != 0;
  u32 topIndex = (stack >> 16) & 0xF;
  if (record && kind == kSuccReturn && topIndex && s->targets[topIndex])
    insn->matchedCall = (GuestInsn*)(uptr)s->targets[topIndex];
  bool push = kind == kSuccCall || (((c & 6) == 4 || kind == kSuccReturn) && marked);
  if (push) {
    u32 index = 0;
    if (s->targetCount < kRegionTargets) {
      index = s->targetCount++;
      s->targets[index] = (u32)(uptr)insn;
    }
    u32 high = (((stack >> 16) << 4) | index) & 0xFFFF;
    return (stack & 0xFFFF) | (high << 16);
  }
  if (kind == kSuccReturn) return (stack & 0xFFFF) | (((stack >> 16) >> 4) << 16);
  return stack;
}

u32 callStackWordAt(IrBlock* b, u32 pc) {
  u32 stack = b->callStack;
  for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) {
    GuestInsn* insn = insnOfLink(l);
    if (guestInsnAddress(insn) >= pc) break;
    // A walk that only reads the stack word must not hand out new target
    // indexes: it follows the stack shape without recording.
    u32 c = insnSuccessorCode(insn);
    u32 kind = c & kSuccKindMask;
    bool marked = (insn->position >> kPosMarkShift) != 0;
    if (kind == kSuccCall || (((c & 6) == 4 || kind == kSuccReturn) && marked)) {
      u32 index = 0;
      TranslatorThreadState* s = st();
      for (u32 k = 1; k < s->targetCount; k++)
        if (s->targets[k] == (u32)(uptr)insn) index = k;
      stack = (stack & 0xFFFF) | (((((stack >> 16) << 4) | index) & 0xFFFF) << 16);
    } else if (kind == kSuccReturn) {
      stack = (stack & 0xFFFF) | (((stack >> 16) >> 4) << 16);
    }
  }
  return stack;
}

IrBlock* splitRegionBlock(IrBlock* b, u32 pc) {
  TranslatorThreadState* s = st();
  checkLimit(slot(kRegionBlocks) >= kMaxRegionBlocks, s->options0, s->options1, kAbandonRegionBlocks);
  u32 stack = callStackWordAt(b, pc);
  GuestInsn* at = nullptr;
  for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next)
    if (guestInsnAddress(insnOfLink(l)) == pc) at = insnOfLink(l);
  if (!at) fatalInternalError();
  IrBlock* n = splitBlockAt(b, at);
  n->priority = 0x0300;
  // A tail cut from a block keeps the block's weight and heat: it runs
  // whenever the head does.
  n->weight = b->weight;
  setRflags(n, rflags(b) & kRegionHot);
  n->splitStack = (u16)(stack >> 16);
  n->regionFlags0 = kRegionDealtWith | (b->regionFlags0 & kRegionIndirectTarget);
  b->regionFlags0 &= (u8)~kRegionIndirectTarget;
  n->callStack = stack;
  setExitKind(n, exitKindOf(b));
  setExitKind(b, 0);
  region.blockIds[region.blockCount++] = n->id;
  slot(kRegionBlocks)++;
  IrEdge* e = addIrEdge(b, n);
  e->flags = kEdgeJump;
  e->probability = 128;
  for (u32 i = 0; i < region.entryCount; i++) {
    HashEntry& h = region.entries[i];
    if (h.block == b->id && h.pc >= n->guestStart) h.block = n->id;
  }
  return n;
}

IrEdge* addRegionEdge(IrBlock* from, IrBlock* to) {
  if (to->firstInEdge) {
    if (rflags(from) & kRegionSideEntries) setRflags(to, kRegionSideEntries);
  } else if (!(rflags(from) & kRegionSideEntries)) {
    clearRflags(to, kRegionSideEntries);
  }
  return addIrEdge(from, to);
}

void propagateWeight(IrBlock* b, u32 delta) {
  checkStack(nativeStackGuardHolds());
  u32 old = b->weight;
  u32 now = old + delta > kFullWeight ? kFullWeight : old + delta;
  if (now <= old) return;
  if (now >= slot(kRegionHotWeight)) setRflags(b, kRegionHot);
  b->weight = now;
  for (u32 i = b->firstOutEdge; i; i = edgeAt(i)->nextOut) {
    IrEdge* e = edgeAt(i);
    if (e->flags & kEdgeBack) continue;
    u32 p = e->probability;
    propagateWeight(irBlockById(e->target), now * p / 128 - old * p / 128);
  }
}

bool searchReaches(IrBlock* from, IrBlock* to) {
  checkStack(nativeStackGuardHolds());
  if (from == to) return true;
  if (from->regionFlags0 & kRegionVisitMark) return false;
  from->regionFlags0 |= kRegionVisitMark;
  for (u32 i = from->firstOutEdge; i; i = edgeAt(i)->nextOut) {
    IrEdge* e = edgeAt(i);
    if (!(e->flags & kEdgeBack) && searchReaches(irBlockById(e->target), to)) return true;
  }
  return false;
}

u32 reachesBlock(IrBlock* from, IrBlock* to) {
  bool r = searchReaches(from, to);
  TranslatorThreadState* s = st();
  for (u32 i = 0; i < s->blockCount; i++) s->blocks[i].regionFlags0 &= (u8)~kRegionVisitMark;
  return r;
}

// The loop test of a new edge: a loop edge is marked and counted, any other
// edge carries the weight on.
void loopTestOrPropagate(IrEdge* e, IrBlock* from, IrBlock* to, u32 delta) {
  if (reachesBlock(to, from)) {
    slot(kRegionLoopEdges)++;
    e->flags |= kEdgeBack;
  } else {
    propagateWeight(to, delta);
  }
}

u32 classifyTarget(u32 pc) {
  if (!(region.flags & kRegionConsultTranslations)) return 0;
  u32 answer = installedTranslationAt(pc | thumbUnit());
  if (answer == 1) return kExitKindTranslated;
  if (answer == 2)
    return slot(kRegionGrownBlocks) == 0 && region.worklistCount == 0 && slot(kRegionInsns) <= 1 ? kExitKindTranslated
                                                                                                  : kExitKindTranslatedEnd;
  return 0;
}

bool stopsRegion(u32 kind) { return kind != 0 && kind != kExitKindTranslated; }

u32 visitsOf(u32 pc) { return hotCounterVisits(pc); }

IrBlock* headBlockOf(IrBlock* b) {
  for (u32 i = b->firstInEdge; i; i = edgeAt(i)->nextIn) {
    IrBlock* p = irBlockById(edgeAt(i)->source);
    if (p->guestStart == b->guestStart && blockNodesEmpty(p) && !(rflags(p) & kRegionNotEntry)) return p;
  }
  return nullptr;
}

IrBlock* makeHead(IrBlock* found, u32 weight, bool hot) {
  IrBlock* h = newRegionBlock(found->guestStart, found->callStack);
  clearRflags(h, kRegionNotEntry);
  h->weight = weight;
  if (hot) setRflags(h, kRegionHot);
  setRflags(found, kRegionNotEntry);
  found->regionFlags0 |= kRegionHasHead;
  IrEdge* e = addIrEdge(h, found);
  e->flags = kEdgeJump;
  e->probability = 128;
  return h;
}

IrBlock* successorBlock(IrBlock* found, u32 pc, bool cont, u32 stack, bool continuesReturn = false) {
  IrBlock* r;
  if (!found || ((found->regionFlags1 & kRegionContinuesReturn) && isHot(found))) {
    r = newRegionBlock(pc, stack);
    r->regionFlags1 &= (u8)~kRegionContinuesReturn;
    if (cont)
      clearRflags(r, kRegionSideEntries);
    else
      setRflags(r, kRegionSideEntries);
    hashAdd(pc, r);
    pushWorklist(r);
  } else if (found->guestStart != pc) {
    r = splitRegionBlock(found, pc);
  } else {
    r = found;
    if (!(rflags(found) & kRegionNotEntry) && !(continuesReturn && (found->regionFlags0 & kRegionSideOrReturn))) {
      makeHead(found, 0, slot(kRegionHotWeight) == 0);
      propagateWeight(found, 0);
    }
  }
  if (continuesReturn)
    r->regionFlags0 |= kRegionSideOrReturn;
  else
    r->regionFlags0 &= (u8)~kRegionSideOrReturn;
  return r;
}

void addSideEntry(u32 pc, u32 visits) {
  IrBlock* b = findRegionPc(pc);
  u32 weight = visits > kFullWeight ? kFullWeight : visits;
  bool hot = visits >= slot(kRegionHotWeight);
  if (b) {
    if (b->guestStart != pc) b = splitRegionBlock(b, pc);
    if (!(rflags(b) & kRegionNotEntry)) {
      propagateWeight(b, visits);
    } else if (b->regionFlags0 & kRegionHasHead) {
      if (IrBlock* h = headBlockOf(b)) propagateWeight(h, visits);
    } else {
      makeHead(b, weight, hot);
      propagateWeight(b, visits);
    }
    return;
  }
  b = newRegionBlock(pc, 0);
  clearRflags(b, kRegionNotEntry);
  if (hot) setRflags(b, kRegionHot);
  b->weight = weight;
  b->regionFlags0 |= kRegionSideOrReturn;
  b->regionFlags1 &= (u8)~kRegionContinuesReturn;
  hashAdd(pc, b);
  pushWorklist(b);
}

void maybeAddSideEntry(IrBlock* b, u32 pc) {
  if ((rflags(b) & kRegionSideEntries) && classifyTarget(pc) == 0 && region.sideEntries < kMaxSideEntries) {
    addSideEntry(pc, visitsOf(pc));
    region.sideEntries++;
  }
}

// Drops every instruction of a block that may not grow further.
void dropInstructions(IrBlock* b) {
  TranslatorThreadState* s = st();
  u32 n = insnCount(b);
  if (!n) return;
  forgetBlockPcs(b);
  s->guestInsnCount -= n;
  truncateBlockAt(firstInsn(b));
}

// The block at pc for a new edge from a conditional or exit side: an
// existing block, or a stub carrying the exit kind, or a new one.
IrBlock* sideSuccessor(u32 pc, u32 stack, bool* stub) {
  IrBlock* found = reusableBlockAt(pc);
  u32 kind = found ? 0 : classifyTarget(pc);
  *stub = false;
  if (stopsRegion(kind)) {
    IrBlock* s = newRegionBlock(pc, stack);
    setExitKind(s, kind);
    s->regionFlags0 |= kRegionDealtWith;
    *stub = true;
    return s;
  }
  return successorBlock(found, pc, kind == kExitKindTranslated, stack);
}

// An in-edge of next's block comes from a block whose last instruction is
// a conditional direct branch to next.
bool reachedByConditionalBranch(IrBlock* at, u32 next) {
  if (!at) return false;
  for (u32 i = at->firstInEdge; i; i = edgeAt(i)->nextIn) {
    GuestInsn* l = lastInsn(irBlockById(edgeAt(i)->source));
    if (l && (insnSuccessorCode(l) & 3) == 3 && l->branchTarget == next) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Taking one instruction.

bool inOwnImage(u32 pc) { return pc - ownImageRange.base < ownImageRange.size; }

u32 addressRegister(const GuestInsn* insn) {
  u32 id = insnOpcodeId(insn);
  return hasOpcodeProperty(id, kPropFlagsOnly) ? insn->operands[0].reg : insn->operands[1].reg;
}

void noteRegisterClass(u32 code) {
  TranslatorThreadState* s = st();
  if (code < 16)
    setRegisterClass(s->registerState, kRegNumGuestR0 + code, kRegisterClassGeneral);
  else if (code < kRegCodeEnd)
    setRegisterClass(s->registerState, 118 + code, kRegisterClassVector);
}

// The literal word of a pc-relative load, when it lies in read-only memory.
bool literalWord(const GuestInsn* insn, u32 pc, u32* word) {
  u32 base = (pc + (thumbUnit() ? 4 : 8)) & ~3u;
  u32 address = (insn->attributes & kInsnAddSubU) ? base + insn->imm0 : base - insn->imm0;
  return findReadOnlyWord(address, word) != 0;
}

bool isVfpArithmetic(const GuestInsn* insn) {
  u32 id = insnOpcodeId(insn);
  if (insn->decodeClass != 30) return false;
  return !hasOpcodeProperty(id, kPropVfpLoadMultiple) && !hasOpcodeProperty(id, kPropVfpStoreMultiple) &&
         !hasOpcodeProperty(id, kPropVldr) && !hasOpcodeProperty(id, kPropVstr) && !hasOpcodeProperty(id, kPropVfpMove);
}

bool isSimdFloat(const GuestInsn* insn) {
  return insn->decodeClass == 32 && ((insn->attributes & kInsnSimdFloat) || hasOpcodeProperty(insnOpcodeId(insn), kPropSimdFloat));
}

GuestInsn* takeRegionInsn(IrBlock* b, u32 pc) {
  TranslatorThreadState* s = st();
  if (region.worklistStop) {
    setExitKind(b, kExitKindStopped);
    return nullptr;
  }
  // Every kernel-helper address but the compare-and-swap entry (the page's
  // first word included) is left to the interpreter.
  if (pc >= kKernelPage && pc != kKernelCmpxchg) {
    setExitKind(b, kExitKindUntranslatable);
    return nullptr;
  }
  bool untranslatable = (methodThunkAreaBase && pc - methodThunkAreaBase < kMethodThunkAreaSize) ||
                        (isHostCodeAddressHook(pc) && !inOwnImage(pc)) || isInThunkPageHook(pc) || isFaultPc(pc) ||
                        isNoTranslatePc(pc);
  if (untranslatable) {
    setExitKind(b, kExitKindUntranslatable);
    return nullptr;
  }
  GuestInsn* insn = fetchGuestInsn(b, pc);
  if (!insn) {
    setExitKind(b, kExitKindUntranslatable);
    region.literalPending = 0;
    return nullptr;
  }
  u32 id = insnOpcodeId(insn);
  if (insn->decodeClass == 8) {
    u32 reg = addressRegister(insn);
    // A load through the register that a literal load of a kernel-helper
    // address just filled stays interpreted.
    if (region.literalPending && region.literalEnd == pc && reg == region.literalReg && insn->imm0 == 0) {
      region.literalPending = 0;
      addNoTranslatePc(pc);
      truncateBlockAt(insn);
      setExitKind(b, kExitKindUntranslatable);
      return nullptr;
    }
    noteRegisterClass(reg);
    region.literalPending = 0;
    u32 word;
    if (isLiteralLoad(id) && (insn->attributes & kInsnIndexP) && literalWord(insn, pc, &word) &&
        (word == 0xFFFF0FFC || word == 0xFFFF0FF0)) {
      region.literalPending = 1;
      region.literalPc = pc;
      region.literalEnd = pc + insnLength(insn);
      region.literalReg = insn->operands[0].reg;
    }
  } else {
    region.literalPending = 0;
  }
  bool vfp = isVfpArithmetic(insn), simd = isSimdFloat(insn);
  if (vfp || simd) {
    u16 mine = vfp ? kUnitVfpFloat : kUnitSimdFloat;
    u16 other = vfp ? kUnitSimdFloat : kUnitVfpFloat;
    if (s->unitFlags & other) {
      truncateBlockAt(insn);
      setExitKind(b, kExitKindUntranslatable);
      return nullptr;
    }
    s->unitFlags |= mine;
  }
  if (heavyClass(insn->decodeClass) || hasOpcodeProperty(id, kPropShiftByRegister)) slot(kRegionHeavyInsns)++;
  if (isFpClass(insn->decodeClass) && !s->fpRegion) {
    s->fpRegion = 1;
    slot(kRegionInsnLimit) = slot(kRegionFpInsnLimit);
  }
  slot(kRegionInsns)++;
  s->guestInsnCount++;
  return insn;
}

// ---------------------------------------------------------------------------
// Growing one block.

struct Grow {
  IrBlock* block;    // the block that holds the current instruction
  GuestInsn* insn;
  u32 stack;
  u32 coldCount;
  bool added;
  bool itLeftOpen;   // an IT block ends at an instruction that stays interpreted
};

bool isDefaultUnit(const TranslatorThreadState* s) {
  TranslationOptions d = defaultOptions(0);
  const u32 mask = (kOpt1InsnMask << kOpt1MaxInsnsShift) | (kOpt1InsnMask << kOpt1MaxFpInsnsShift) |
                   (kOpt1SpareMask << kOpt1SpareShift);
  return (s->options1 & mask) == (d.word1 & mask) && (s->options0 & kDefaultOptions0Mask) == 0;
}

bool overLimits(const TranslatorThreadState* s) {
  return s->guestInsnCount >= slot(kRegionInsnLimit) || region.cost > region.costLimit ||
         (slot(kRegionBlocks) + region.cost) * 2 > 63;
}

void joinBlock(Grow& g, IrBlock* found, u32 next) {
  IrBlock* succ = successorBlock(found, next, false, g.stack);
  g.block = blockOf(g.insn);
  IrEdge* e = addRegionEdge(g.block, succ);
  e->flags = kEdgeJump;
  e->probability = 128;
  loopTestOrPropagate(e, g.block, succ, g.block->weight);
}

GuestInsn* continueRegionBlock(Grow& g, u32 next) {
  TranslatorThreadState* s = st();
  IrBlock* b = g.block;
  IrBlock* found = reusableBlockAt(next);
  u32 kind = found ? 0 : classifyTarget(next);
  bool mustStop = !found && stopsRegion(kind);
  if (overLimits(s)) {
    if (!region.worklistStop && !slot(kRegionLimitReached) && isDefaultUnit(s)) {
      u32 maxFp = optMaxFpInsns(s->options1), maxInsns = optMaxInsns(s->options1);
      slot(kRegionFpInsnLimit) = maxFp + maxFp / 8;
      u32 raised = maxInsns + maxInsns / 8;
      slot(kRegionInsnLimit) = s->fpRegion ? slot(kRegionFpInsnLimit) : (raised > kMaxRaisedInsns ? kMaxRaisedInsns : raised);
      slot(kRegionLimitReached) = 1;
    } else {
      slot(kRegionLimitReached) = 1;
      if (mustStop || !found) {
        if (slot(kRegionGrownBlocks) != 0 && insnCount(b) < slot(kRegionInsnLimit) / 8) dropInstructions(b);
        setExitKind(b, kExitKindLimit);
        return nullptr;
      }
    }
  }
  if (found || mustStop) {
    if (isHot(b) || mustStop) {
      if (mustStop) {
        setExitKind(b, kind);
        return nullptr;
      }
      joinBlock(g, found, next);
      return nullptr;
    }
    if (reachedByConditionalBranch(found, next)) {
      setRflags(b, kRegionMayGrow);
      joinBlock(g, found, next);
      return nullptr;
    }
    setExitKind(b, kExitKindDropped);
    return nullptr;
  }
  GuestInsn* insn = takeRegionInsn(b, next);
  if (insn) hashAdd(next, b);
  return insn;
}

// The bias byte belongs to the block that ends with the branch, which a
// split made while its successors were found may have moved.
void moveBias(Grow& g, IrBlock* biased) {
  IrBlock* holder = blockOf(g.insn);
  if (holder == biased) return;
  holder->bias = biased->bias;
  biased->bias = 255;
}

void addConditionalSuccessors(Grow& g, u32 pc) {
  GuestInsn* branch = g.insn;
  IrBlock* b = g.block;
  IrBlock* biased = b;
  u32 p = branchBias(pc, branch, b, 0);
  u32 next = pc + insnLength(branch);
  u32 target = branch->branchTarget;
  if (!isHot(b)) {
    if (reachedByConditionalBranch(reusableBlockAt(next), next)) {
      setRflags(b, kRegionMayGrow);
    } else {
      dropInstructions(b);
      setExitKind(b, kExitKindDropped);
    }
  }
  u32 id = insnOpcodeId(branch);
  if (id == kOpcodeArmBlxImm || id == kOpcodeThumbBlxImm) {
    setExitKind(b, kExitKindInstructionSet);
    return;
  }
  // The fall-through side, then the taken side.
  const u32 sides[2] = {next, target};
  const u32 probs[2] = {128 - p, p};
  for (u32 k = 0; k < 2; k++) {
    bool stub;
    IrBlock* succ = sideSuccessor(sides[k], g.stack, &stub);
    // A split may have moved the branch into a block of its own.
    b = g.block = blockOf(branch);
    succ->regionFlags0 |= kRegionCondSuccessor;
    IrEdge* e = addRegionEdge(b, succ);
    e->probability = (u8)probs[k];
    e->flags = k ? kEdgeJump : 0;
    u32 w = probs[k] * b->weight / 128;
    if (stub)
      propagateWeight(succ, w);
    else
      loopTestOrPropagate(e, b, succ, w);
    if (k == 0 && next < target && target - next <= slot(kRegionShortSkip) && !(succ->regionFlags1 & 0x10) &&
        succ->weight > 7)
      succ->regionFlags1 |= kRegionShortSkipMark;
  }
  moveBias(g, biased);
}

void addExitSuccessor(Grow& g, u32 pc, u32 p) {
  IrBlock* biased = g.block;
  bool stub;
  IrBlock* succ = sideSuccessor(pc, g.stack, &stub);
  IrBlock* b = g.block = blockOf(g.insn);
  succ->regionFlags0 |= kRegionCondSuccessor;
  IrEdge* e = addRegionEdge(b, succ);
  e->probability = (u8)p;
  u32 w = p * b->weight / 128;
  if (stub)
    propagateWeight(succ, w);
  else
    loopTestOrPropagate(e, b, succ, w);
  moveBias(g, biased);
}

void followTarget(Grow& g, u32 t) {
  IrBlock* found = reusableBlockAt(t);
  u32 kind = found ? 0 : classifyTarget(t);
  if (stopsRegion(kind)) {
    setExitKind(g.block, kind);
    return;
  }
  g.block->regionFlags0 |= kRegionIndirectTarget;
  region.flags |= kRegionFollowedIndirect;
  st()->preheaderFlags |= 0x4000;
  IrBlock* succ = successorBlock(found, t, kind == kExitKindTranslated, g.stack);
  g.block = blockOf(g.insn);
  IrEdge* e = addRegionEdge(g.block, succ);
  e->flags = kEdgeJump;
  e->probability = 128;
  loopTestOrPropagate(e, g.block, succ, g.block->weight);
}

u32 recordedIndirectTarget(u32 site) {
  u32 h = (site >> 19) ^ (site >> 10) ^ (site >> 1);
  for (u32 i = 0; i < 6; i++) {
    const IndirectTargetEntry& e = IndirectTargetTable[(h + i) & 0x7FF];
    if (e.site == site) return e.target;
  }
  return 0;
}

void followIndirectExit(Grow& g, u32 pc) {
  TranslatorThreadState* s = st();
  GuestInsn* insn = g.insn;
  IrBlock* b = g.block;
  if (!isHot(b)) {
    dropInstructions(b);
    setExitKind(b, kExitKindDropped);
    return;
  }
  u32 c = insnSuccessorCode(insn);
  u32 kind = c & kSuccKindMask;
  bool marked = (insn->position >> kPosMarkShift) != 0;
  bool markedTransfer = marked && (kind == kSuccReturn || kind == kSuccIndirect);
  u32 end = pc + insnLength(insn);
  if (kind == kSuccCall || markedTransfer) maybeAddSideEntry(b, end);
  GuestInsn* call = insn->matchedCall;
  if (kind == kSuccReturn && !marked && call && (call->condition & 0xF) == 14) {
    u32 r = guestInsnEndAddress(call);
    IrBlock* found = reusableBlockAt(r);
    s->preheaderFlags |= 0x800;
    const HotCounterEntry& e = HotCounterTable[hotCounterIndex(r)];
    if (e.tag == hotCounterTag(r) && (u32)(s32)e.count != hotThreshold) {
      IrBlock* succ = successorBlock(found, r, false, g.stack, true);
      g.block = blockOf(g.insn);
      IrEdge* edge = addRegionEdge(g.block, succ);
      edge->flags = kEdgeJump;
      edge->probability = 128;
      loopTestOrPropagate(edge, g.block, succ, g.block->weight);
      // The returning block now belongs to this call's context: no other
      // path may reuse it.
      g.block->regionFlags1 |= kRegionContinuesReturn;
      return;
    }
  }
  if (!hasOpcodeProperty(insnOpcodeId(insn), kPropFlagsOnly)) noteRegisterClass(insn->operands[0].reg);
  u32 id = insnOpcodeId(insn);
  u32 word;
  if (isLiteralLoad(id) && (insn->attributes & kInsnIndexP) && insn->operands[0].reg == 15 &&
      literalWord(insn, pc, &word)) {
    if ((word & 1) != thumbUnit()) {
      setExitKind(b, kExitKindOtherSet);
      return;
    }
    followTarget(g, word & ~1u);
    return;
  }
  if (kind != kSuccPlain && isNotPseudoInsn(insn)) {
    u32 t = recordedIndirectTarget(pc);
    if (t && t != kIndirectTargetMany) {
      if ((t & 1) != thumbUnit()) {
        setExitKind(b, kExitKindOtherSet);
        return;
      }
      insn->successor = (u16)(insn->successor | kSuccIndirect);
      followTarget(g, t & ~1u);
      return;
    }
  }
  if (kind == kSuccCall || markedTransfer) {
    setExitKind(b, kExitKindIndirectCall);
  } else if (kind == kSuccReturn) {
    setExitKind(b, kExitKindReturn);
    region.flags |= kRegionReturnEnded;
  } else if ((c & 6) == 4 || kind == kSuccIndirect) {
    setExitKind(b, kExitKindIndirect);
  } else {
    setExitKind(b, kExitKindOtherTransfer);
  }
}

// ---------------------------------------------------------------------------
// Table branches as switches.
//
// A TBB or TBH whose table follows it in read-only memory, or an ARM jump
// table after a compare (ADDLS PC or LDRLS PC), becomes a switch inside the
// unit: the table is read now, each run of indexes with one target is a
// case, and a tree of unsigned compares of the index register
// (switch-test pseudo instructions, each ending a block of its own at the
// table branch's address) leads to the cases, which grow like any other
// successor. An index at or past the end of the entries read takes the
// table branch itself, kept in a block of its own, through the indirect
// path (the ARM forms: their own fall-through). The table's bytes join the
// unit's page coverage, so that anything that invalidates them (an
// unmapping, a change of protection, a cache flush over them) invalidates
// the unit; memory that is not read-only is never read this way. The
// tests neither read nor write guest flags: a signal or a fault between
// them sees the guest state before the table branch, which runs again.

struct SwitchRange {
  u32 first;   // the range's first index
  u32 target;  // its case
};

struct SwitchBuild {
  SwitchRange ranges[kMaxSwitchRanges];
  u32 rangeCount;
  u32 entries;  // indexes below this have their case in ranges
  u32 pc;
  u32 stack;
  GuestInsn* tableBranch;  // the original, until it becomes the first test
  u32 reg;                 // the index register
  u16 length;              // the table branch's length bits
  u32 word;
  u32 tableStart;          // the bytes read
  u32 tableBytes;
};

// An entry of a table in read-only memory: a byte, or an aligned halfword.
bool readOnlyTableEntry(u32 address, bool half, u32* value) {
  u32 word;
  if (!findReadOnlyWord(address & ~3u, &word)) return false;
  u32 v = word >> ((address & 3) * 8);
  *value = half ? v & 0xFFFF : v & 0xFF;
  return true;
}

// The length that a compare and an unsigned branch just before the table
// branch give its table (CMP Rm, #K; BHI default): K + 1 entries, else 0.
u32 dominatingTableLength(IrBlock* b, GuestInsn* insn, u32 m) {
  if (firstInsn(b) != insn || !b->firstInEdge || edgeAt(b->firstInEdge)->nextIn) return 0;
  IrEdge* in = edgeAt(b->firstInEdge);
  if (in->flags & kEdgeJump) return 0;
  IrBlock* p = irBlockById(in->source);
  GuestInsn* branch = lastInsn(p);
  if (!branch || (insnSuccessorCode(branch) & 3) != 3 || (branch->condition & 0xF) != kConditionHi) return 0;
  if (branch->link.prev == &p->nodes) return 0;
  GuestInsn* cmp = insnOfLink(branch->link.prev);
  u32 id = insnOpcodeId(cmp);
  if ((id != kOpcodeThumbCmpImm8 && id != kOpcodeThumbCmpImm) || (cmp->condition & 0xF) != kNoCondition) return 0;
  if (cmp->operands[0].reg != m) return 0;
  return cmp->imm0 + 1;
}

// Turns insn into a switch test of the index register against value.
void makeSwitchTest(GuestInsn* t, const SwitchBuild& w, u32 value) {
  setInsnOpcode(t, kOpcodeSwitchTest);
  t->opcode = (u16)((t->opcode & ~kOpcodeWritesPc) | w.length);
  t->attributes = kInsnPseudo;
  t->word = w.word;
  t->imm0 = value;
  t->condition = (u8)((t->condition & 0xF0) | kNoCondition);
  t->flagsRead = 0;
  t->flagsWritten = 0;
  t->branchTarget = 0;
  t->successor = (u16)((t->successor & ~kSuccCodeMask) | kSuccFallThrough | kSuccTarget);
  rtMemset(t->operands, 0, sizeof t->operands);
  t->operands[0].reg = (u8)w.reg;
  t->operands[0].flags = kOperandRegister | kOperandSource;
}

// A block of the switch at the table branch's address, with the heat and
// weight of the block that held the table branch. It is not in the
// RegionPcHash: the table branch's block stays the one found at that pc.
IrBlock* newSwitchBlock(const SwitchBuild& w, IrBlock* model) {
  IrBlock* b = newRegionBlock(w.pc, w.stack);
  b->weight = model->weight;
  setRflags(b, rflags(model) & kRegionHot);
  if (!(rflags(model) & kRegionSideEntries)) clearRflags(b, kRegionSideEntries);
  b->regionFlags0 |= kRegionDealtWith;
  return b;
}

// An instruction of a switch block at the table branch's address, reading
// the table branch's bytes (its source range is the table branch's).
GuestInsn* appendSwitchInsn(IrBlock* b, const SwitchBuild& w) {
  TranslatorThreadState* s = st();
  GuestInsn* t = appendGuestInsnAt(b, w.pc, &s->installRecord);
  checkStack(t != nullptr);
  u32 place = t->position;
  const u32 own = kPosOffsetMask | (kPosBlockMask << kPosBlockShift);
  rtMemcpy(&t->kind0, &w.tableBranch->kind0, sizeof(GuestInsn) - offsetof(GuestInsn, kind0));
  t->position = (w.tableBranch->position & ~own) | (place & own);
  t->matchedCall = nullptr;
  return t;
}

void linkSwitchSide(IrBlock* from, IrBlock* to, bool stub, bool jump, u32 probability = 64) {
  IrEdge* e = addRegionEdge(from, to);
  e->flags = jump ? kEdgeJump : 0;
  e->probability = (u8)probability;
  // Every case gets the weight of the switch: the interpreter keeps no
  // profile of the table branch's targets.
  if (stub)
    propagateWeight(to, from->weight);
  else
    loopTestOrPropagate(e, from, to, from->weight);
}

// Links block from (which ends with a switch test) on its side to the
// dispatch of ranges lo..hi-1: their one case, or a further test.
void linkSwitchRanges(SwitchBuild& w, IrBlock* from, u32 lo, u32 hi, bool jump) {
  checkStack(nativeStackGuardHolds());
  if (hi - lo == 1) {
    bool stub;
    IrBlock* c = sideSuccessor(w.ranges[lo].target, w.stack, &stub);
    c->regionFlags0 |= kRegionCondSuccessor;
    linkSwitchSide(from, c, stub, jump);
    return;
  }
  u32 mid = lo + (hi - lo) / 2;
  IrBlock* t = newSwitchBlock(w, from);
  makeSwitchTest(appendSwitchInsn(t, w), w, w.ranges[mid].first);
  linkSwitchSide(from, t, false, jump);
  linkSwitchRanges(w, t, lo, mid, false);
  linkSwitchRanges(w, t, mid, hi, true);
}

// Adds a case for index count leading to target; false when the switch
// has more cases than a unit's exits could take (it stays indirect).
bool addSwitchCase(SwitchBuild& w, u32 count, u32 target) {
  if (w.rangeCount && w.ranges[w.rangeCount - 1].target == target) return true;
  if (w.rangeCount == kMaxSwitchRanges) return false;
  w.ranges[w.rangeCount].first = count;
  w.ranges[w.rangeCount].target = target;
  w.rangeCount++;
  return true;
}

void startSwitch(SwitchBuild& w, Grow& g, u32 pc, u32 reg) {
  w.rangeCount = 0;
  w.entries = 0;
  w.pc = pc;
  w.stack = g.stack;
  w.tableBranch = g.insn;
  w.reg = reg;
  w.length = (u16)(g.insn->opcode & kOpcodeLengthMask);
  w.word = g.insn->word;
}

// Whether the switch's blocks (the tests, the other side of the first
// test, the cases, a split) fit the region.
bool switchFits(const SwitchBuild& w) { return w.rangeCount && slot(kRegionBlocks) + 2 * w.rangeCount + 2 <= kMaxRegionBlocks; }

// TBB [PC, Rm] and TBH [PC, Rm, LSL #1]: the table follows the instruction,
// its entries are halfword offsets from the instruction's PC value.
bool readThumbTable(SwitchBuild& w, Grow& g, u32 pc) {
  GuestInsn* insn = g.insn;
  if (!hasOpcodeProperty(insnOpcodeId(insn), kPropTableBranch) || !thumbUnit()) return false;
  if ((insn->condition & 0xF) != kNoCondition || region.itState) return false;
  u32 n = insn->operands[0].reg, m = insn->operands[1].reg;
  if (n != 15 || m >= 13) return false;
  bool half = (insn->word >> 4) & 1;
  u32 size = half ? 2 : 1;
  u32 table = pc + 4;
  startSwitch(w, g, pc, m);
  u32 limit = dominatingTableLength(g.block, insn, m);
  if (!limit || limit > kMaxSwitchEntries) limit = kMaxSwitchEntries;
  // Without a visible bound the table ends at the lowest case seen so far
  // (the cases follow it) or where an entry would lead into the table.
  u32 lowest = ~0u, count = 0;
  for (; count < limit; count++) {
    u32 a = table + count * size, v;
    if (a + size > lowest || !readOnlyTableEntry(a, half, &v)) break;
    u32 t = table + 2 * v;
    if (t < a + size) break;
    if (!addSwitchCase(w, count, t)) return false;
    if (t < lowest) lowest = t;
  }
  w.entries = count;
  w.tableStart = table;
  w.tableBytes = count * size;
  return switchFits(w);
}

// The ARM forms after CMP Rm, #K: ADDLS PC, PC, Rm, LSL #2 over a table of
// branches (a case is the branch's target, or the table slot itself when
// it holds another instruction), and LDRLS PC, [PC, Rm, LSL #2] over a
// table of ARM addresses. LS after the compare is exactly Rm < K + 1, so
// the first test takes the instruction's own fall-through for every index
// the table does not hold.
bool readArmTable(SwitchBuild& w, Grow& g, u32 pc) {
  GuestInsn* insn = g.insn;
  if (thumbUnit() || (insn->condition & 0xF) != kConditionLs) return false;
  u32 word = insn->word;
  bool add = (word & 0x0FFFFFF0) == 0x008FF100, load = (word & 0x0FFFFFF0) == 0x079FF100;
  u32 m = word & 0xF;
  if ((!add && !load) || m >= 13) return false;
  GuestInsn* cmp = insn->link.prev == &g.block->nodes ? nullptr : insnOfLink(insn->link.prev);
  if (!cmp || insnOpcodeId(cmp) != kOpcodeArmCmpImm || (cmp->condition & 0xF) != kNoCondition) return false;
  if (cmp->operands[0].reg != m || cmp->imm0 >= kMaxSwitchEntries) return false;
  u32 count = cmp->imm0 + 1;
  u32 table = pc + 8;
  startSwitch(w, g, pc, m);
  for (u32 k = 0; k < count; k++) {
    u32 slotPc = table + 4 * k, v;
    if (!findReadOnlyWord(slotPc, &v)) return false;
    u32 t;
    if (load) {
      if (v & 3) return false;  // a Thumb or unaligned target
      t = v;
    } else if ((v & 0xFF000000) == 0xEA000000) {
      t = slotPc + 8 + (u32)((s32)(v << 8) >> 6);
    } else {
      t = slotPc;
    }
    if (!addSwitchCase(w, k, t)) return false;
  }
  w.entries = count;
  w.tableStart = table;
  w.tableBytes = 4 * count;
  return switchFits(w);
}

// Returns false when the instruction stays an indirect transfer.
bool buildTableSwitch(Grow& g, u32 pc) {
  TranslatorThreadState* s = st();
  GuestInsn* insn = g.insn;
  SwitchBuild w;
  if (!isHot(g.block)) return false;
  bool thumb = thumbUnit();
  if (!(thumb ? readThumbTable(w, g, pc) : readArmTable(w, g, pc))) return false;
  IrBlock* b = g.block;
  if (firstInsn(b) != insn) b = g.block = splitRegionBlock(b, pc);
  addPageRef(&s->installRecord, w.tableStart, w.tableBytes);
  // The other side of the first test, for indexes past the entries: the
  // table branch itself through the indirect path, or the ARM form's own
  // fall-through.
  IrBlock* over;
  bool overStub = false;
  if (thumb) {
    over = newSwitchBlock(w, b);
    appendSwitchInsn(over, w);
    setExitKind(over, kExitKindIndirect);
    s->guestInsnCount++;
    slot(kRegionInsns)++;
  } else {
    over = sideSuccessor(pc + 4, w.stack, &overStub);
    over->regionFlags0 |= kRegionCondSuccessor;
    b = g.block = blockOf(insn);
  }
  // The table branch's own block tests the index against the entries.
  makeSwitchTest(insn, w, w.entries);
  linkSwitchSide(b, over, overStub, true, thumb ? 0 : 64);
  linkSwitchRanges(w, b, 0, w.rangeCount, false);
  if (thumb && region.switchCount < kMaxSwitches) {
    region.switchBlocks[region.switchCount] = b->id;
    region.switchFallbacks[region.switchCount] = over->id;
    region.switchCount++;
  }
  return true;
}

// Library routines: a recognised routine entered, or called or branched to
// through a PLT stub. Returns false when the block ends here.
bool rewriteLibraryCalls(Grow& g, u32* pc) {
  TranslatorThreadState* s = st();
  GuestInsn* insn = g.insn;
  IrBlock* b = g.block;
  u32 c = insnSuccessorCode(insn);
  u32 slotNumber, entry, length;
  if (!(c & kSuccTarget)) {
    if (!lookupLibCallViaPlt(*pc, &slotNumber, &entry, &length) || !libCallSlotLowered(slotNumber)) return true;
    u16 len = (u16)(insn->opcode & kOpcodeLengthMask);
    setInsnOpcode(insn, kOpcodeLibCall);
    insn->opcode |= len;
    insn->kind0 = slotNumber | kLibCallNoLink;
    insn->kind1 = 0;
    insn->flagsRead = 0;
    insn->attributes = 0;
    insn->successor = (u16)((insn->successor & ~kSuccCodeMask) | kSuccFallThrough);
    if (slotNumber >= 12 && slotNumber <= 15) slot(kRegionHeavyInsns)++;
    addPageRef(&s->installRecord, entry & ~1u, length);
    u32 at = *pc + insnLength(insn);
    GuestInsn* ret = appendReturnInsn(b, at);
    g.insn = ret;
    *pc = at;
    return true;
  }
  u32 id = insnOpcodeId(insn);
  u32 target = insn->branchTarget;
  u32 got = gotTargetInGuestLibraries(pltGotSlot(target));
  bool isCall = hasOpcodeProperty(id, kPropDirectCall);
  u32 found = 0;
  if (isCall) found = got ? lookupLibCall(got, &slotNumber, &entry, &length) : lookupLibCallViaPlt(target, &slotNumber, &entry, &length);
  if (found && !libCallSlotLowered(slotNumber)) found = 0;
  if (found) {
    u16 len = (u16)(insn->opcode & kOpcodeLengthMask);
    setInsnOpcode(insn, (id == kOpcodeThumbBl || id == kOpcodeThumbBlxImm) ? kOpcodeThumbLibCall : kOpcodeLibCall);
    insn->opcode |= len;
    insn->kind0 = slotNumber;
    // 1: the call changed state (BLX): the routine's own code, which the
    // inline sequence may still call, runs in the other instruction set.
    insn->kind1 = hasOpcodeProperty(id, kPropBlxImmediate) ? 1 : 0;
    insn->flagsRead = 0;
    insn->attributes = 0;
    insn->successor = (u16)((insn->successor & ~kSuccCodeMask) | kSuccFallThrough);
    if (slotNumber >= 12 && slotNumber <= 15) slot(kRegionHeavyInsns)++;
    addPageRef(&s->installRecord, entry & ~1u, length);
    return true;
  }
  u32 index = 0;
  u32 trampoline = 0;
  if (got && (hasOpcodeProperty(id, kPropDirectBranch) || isCall)) trampoline = rtTrampolineAtGuestAddress(got, &index);
  if (trampoline) {
    bool thumbForm = hasOpcodeProperty(id, kPropThumbDirectBranch);
    u32 pseudo = isCall ? (thumbForm ? kOpcodeTrampolineThumbCall : kOpcodeTrampolineArmCall)
                        : (thumbForm ? kOpcodeTrampolineThumbBranch : kOpcodeTrampolineArmBranch);
    u16 len = (u16)(insn->opcode & kOpcodeLengthMask);
    setInsnOpcode(insn, pseudo);
    insn->opcode |= len;
    insn->kind0 = trampoline;
    insn->imm0 = index;
    insn->imm1 = 0;
    insn->kind1 = 0;
    insn->flagsRead = 0;
    insn->attributes = kInsnLibCallReturn;
    s->decodeFlags |= kInsnLibCallReturn;
    if (isCall && region.sideEntries < kMaxSideEntries) {
      u32 back = *pc + insnLength(insn);
      addSideEntry(back, visitsOf(back));
      region.sideEntries++;
    }
    setExitKind(blockOf(insn), kExitKindLibraryCall);
    return false;
  }
  if (got && !hasOpcodeProperty(id, kPropBlxImmediate)) {
    if ((id == kOpcodeArmB || id == kOpcodeArmBl) && !(got & 1))
      insn->branchTarget = got;
    else if (isThumbDirectBranch(id) && (got & 3))
      insn->branchTarget = got & ~1u;
  }
  return true;
}

// IT blocks and the condition cost.
void conditionCost(Grow& g) {
  TranslatorThreadState* s = st();
  GuestInsn* insn = g.insn;
  u32 id = insnOpcodeId(insn);
  if (id == kOpcodeIt) {
    u32 v = insn->imm0 & 0xFF;
    region.itState = (v >> 4) == 15 ? 1 : (v & 0xF) == 0 ? 14 : v;
    region.cost += s->guestInsnCount + 5 < slot(kRegionInsnLimit) ? 4 : 4 + region.costLimit;
    return;
  }
  if (region.itState) {
    u32 st8 = region.itState;
    insn->condition = (u8)((insn->condition & 0xF0) | (st8 >> 4));
    region.itState = (st8 & 7) == 0 ? 0 : (st8 & 0xE0) | ((st8 << 1) & 0x1F);
    // A B<c> inside an IT block takes the IT condition: its own condition
    // field, and the fall-through that decoding gave it, no longer count.
    if (id == 780 || id == 1117) insn->successor &= (u16)~kSuccFallThrough;
    if ((insn->condition & 0xF) != 14) insn->successor |= kSuccFallThrough;
    if (insnLength(insn) == 2 && !hasOpcodeProperty(id, kPropThumbCompareTest)) insn->flagsWritten = 0;
    insn->flagsRead |= kConditionFlags[insn->condition & 0xF];
    return;
  }
  u32 cond = insn->condition & 0xF;
  if (cond >= 14) {
    region.runCondition = kNoCondition;
    return;
  }
  // A conditional instruction that becomes a CMOV starts no run (the
  // instruction after it is not decoded yet: a logical operation counts as
  // a run).
  if (isRunEndingBranch(id) || isSimpleConditionalMove(insn, nullptr)) {
    region.runCondition = kNoCondition;
    return;
  }
  if (cond != region.runCondition) {
    region.cost++;
    region.runCondition = cond;
  }
}

void endGrowth(Grow& g) {
  TranslatorThreadState* s = st();
  IrBlock* b = g.block;
  if (g.added) slot(kRegionGrownBlocks)++;
  checkStack(b->firstOutEdge != 0 || exitKindOf(b) != 0);
  // An IT block left open: its instructions go back to the interpreter.
  u32 kind = exitKindOf(b);
  if (kind && (region.itState || g.itLeftOpen)) {
    GuestInsn* it = nullptr;
    for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next)
      if (insnOpcodeId(insnOfLink(l)) == kOpcodeIt) it = insnOfLink(l);
    if (it) {
      u32 itPc = guestInsnAddress(it);
      if (it == firstInsn(b))
        dropInstructions(b);
      else
        dropInstructions(splitRegionBlock(b, itPc));
      if (kind == kExitKindUntranslatable || kind == kExitKindVmsr) addNoTranslatePc(itPc);
    }
  }
  region.itState = 0;
  (void)s;
}

void growBlock(IrBlock* start) {
  TranslatorThreadState* s = st();
  Grow g;
  g.block = start;
  g.stack = start->callStack;
  g.coldCount = 0;
  g.added = false;
  g.itLeftOpen = false;
  region.itState = 0;
  u32 pc = start->guestStart;
  g.insn = takeRegionInsn(start, pc);
  while (g.insn) {
    g.added = true;
    g.block = blockOf(g.insn);
    pc = guestInsnAddress(g.insn);
    // 2. The call stack.
    g.stack = applyCallStack(g.stack, g.insn, true);
    // 3. System calls and VMSR end the block.
    u32 id = insnOpcodeId(g.insn);
    if (id == kOpcodeArmSvc || id == kOpcodeThumbSvc) {
      setExitKind(g.block, kExitKindSvc);
      break;
    }
    if (id == kOpcodeArmVmsr || id == kOpcodeThumbVmsr) {
      setExitKind(g.block, kExitKindVmsr);
      break;
    }
    // 4. Library routines.
    GuestInsn* before = g.insn;
    if (!rewriteLibraryCalls(g, &pc)) break;
    if (g.insn != before) {
      g.stack = applyCallStack(g.stack, g.insn, true);
      id = insnOpcodeId(g.insn);
    }
    // 5. IT blocks and the condition cost.
    bool inIt = region.itState != 0;
    conditionCost(g);
    // An IT block whose first condition is "always" and that has an else
    // slot gives that slot condition 15, a state the interpreter stops at:
    // no translation can have it, and the IT block stays interpreted.
    if (inIt && (g.insn->condition & 0xF) == 15) {
      bool itHere = false;
      for (IrListLink* l = g.block->nodes.next; l != &g.block->nodes; l = l->next)
        if (insnOpcodeId(insnOfLink(l)) == kOpcodeIt) itHere = true;
      if (!itHere) {
        // The IT instruction is in an earlier block: this one ends before
        // the instruction.
        forgetBlockPcs(g.block);
        s->guestInsnCount--;
        truncateBlockAt(g.insn);
      }
      g.itLeftOpen = true;
      setExitKind(g.block, kExitKindUntranslatable);
      break;
    }
    // 6. Successors.
    u32 c = insnSuccessorCode(g.insn);
    u32 kind = c & kSuccKindMask;
    u32 length = insnLength(g.insn);
    if ((c & 3) == 3) {
      addConditionalSuccessors(g, pc);
      break;
    }
    if ((c & 3) == 2) {
      IrBlock* b = g.block;
      if (!isHot(b)) {
        dropInstructions(b);
        setExitKind(b, kExitKindDropped);
        break;
      }
      bool marked = (g.insn->position >> kPosMarkShift) != 0;
      if (kind == kSuccCall || (marked && (kind == kSuccReturn || kind == kSuccIndirect))) maybeAddSideEntry(b, pc + length);
      if (hasOpcodeProperty(id, kPropBlxImmediate)) {
        setExitKind(b, kExitKindInstructionSet);
        break;
      }
      u32 target = g.insn->branchTarget;
      IrBlock* found = reusableBlockAt(target);
      u32 tkind = found ? 0 : classifyTarget(target);
      if (id == kOpcodeFixedWordCompare) {
        tkind = 0;
        found = nullptr;
      }
      if (stopsRegion(tkind)) {
        setExitKind(b, tkind);
        break;
      }
      IrBlock* succ = successorBlock(found, target, tkind == kExitKindTranslated, g.stack);
      g.block = blockOf(g.insn);
      IrEdge* e = addRegionEdge(g.block, succ);
      e->flags = kEdgeJump;
      e->probability = 128;
      if (kind == kSuccCall) setRflags(succ, kRegionCallTarget);
      loopTestOrPropagate(e, g.block, succ, g.block->weight);
      break;
    }
    if ((c & 3) == 0) {
      if (!buildTableSwitch(g, pc)) followIndirectExit(g, pc);
      break;
    }
    // Fall-through only.
    bool condIndirect = (g.insn->condition & 0xF) < 14 && ((c & 6) == 4 || kind == kSuccReturn);
    if (condIndirect && buildTableSwitch(g, pc)) break;
    if (condIndirect) {
      addExitSuccessor(g, pc + length, branchBias(pc, g.insn, g.block, 1));
      break;
    }
    IrBlock* b = g.block;
    if (!isHot(b)) {
      g.coldCount++;
      if (g.coldCount > slot(kRegionColdInsnLimit)) {
        dropInstructions(b);
        setExitKind(b, kExitKindDropped);
        break;
      }
    }
    if (region.cost > region.costLimit || (slot(kRegionBlocks) + region.cost) * 2 > 63) {
      GuestInsn* last = lastInsn(b);
      if (last && insnOpcodeId(last) == kOpcodeIt) {
        forgetBlockPcs(b);
        s->guestInsnCount--;
        truncateBlockAt(last);
      }
      region.itState = 0;
      setExitKind(b, kExitKindConditionCost);
      break;
    }
    g.insn = continueRegionBlock(g, pc + length);
  }
  endGrowth(g);
}

void growRegion(u32 weight) {
  TranslatorThreadState* s = st();
  IrBlock* e = newRegionBlock(region.entryPc, 0);
  clearRflags(e, kRegionNotEntry);
  if (weight >= slot(kRegionHotWeight)) {
    setRflags(e, kRegionHot);
    if (weight > kFullWeight) weight = kFullWeight;
  }
  e->weight = weight;
  hashAdd(region.entryPc, e);
  region.sideEntries++;
  s->guestInsnCount = 0;
  e->regionFlags0 |= kRegionDealtWith;
  if (slot(kRegionInsnLimit) != 0) {
    growBlock(e);
    if (blockNodesEmpty(e)) {
      addNoTranslatePc(region.entryPc);
      giveUpRegionAt(e);
    }
  }
  while (IrBlock* b = popRegionWorklist()) {
    b->regionFlags0 |= kRegionDealtWith;
    if (!(rflags(b) & (kRegionHot | kRegionMayGrow)))
      setExitKind(b, kExitKindCold);
    else if (s->guestInsnCount >= slot(kRegionInsnLimit) || slot(kRegionLimitReached) || region.cost > region.costLimit)
      setExitKind(b, kExitKindLimit);
    else if (slot(kRegionGrownBlocks) >= slot(kRegionGrownLimit) || slot(kRegionLoopEdges) >= kMaxLoopEdges)
      setExitKind(b, kExitKindGrowthLimit);
    else
      growBlock(b);
  }
}

// ---------------------------------------------------------------------------
// The end of selection.

void credit(u32 pc, u32 w) {
  TranslatorThreadState* s = st();
  if (!w) return;
  checkLimit(s->hotCreditCount >= kHotCredits, s->options0, s->options1, kAbandonHotCredits);
  u32 threshold = hotTableThreshold(s->hotTableSelector);
  u32 c = w * threshold / 100;
  s->hotCredits[s->hotCreditCount].guestPc = pc;
  s->hotCredits[s->hotCreditCount].credit = c < threshold ? c : threshold;
  s->hotCreditCount++;
}

void creditRegionExits(IrBlock* b) {
  GuestInsn* last = lastInsn(b);
  if (!last) {
    u32 sum = 0;
    for (u32 i = b->firstInEdge; i; i = edgeAt(i)->nextIn) {
      IrEdge* e = edgeAt(i);
      IrBlock* p = irBlockById(e->source);
      GuestInsn* pl = lastInsn(p);
      if (p->guestStart >= b->guestStart) continue;
      if (pl && (insnSuccessorCode(pl) & kSuccKindMask) == kSuccCall) continue;
      sum += e->probability * p->weight / 128;
    }
    credit(b->guestStart, sum);
    return;
  }
  u32 c = insnSuccessorCode(last);
  if ((c & kSuccKindMask) == kSuccCall) return;
  if ((c & kSuccTarget) && last->branchTarget > b->guestStart) credit(last->branchTarget, b->weight);
  if (c & kSuccFallThrough) credit(guestInsnEndAddress(last), b->weight);
}

bool conditionalOrReturnEnd(IrBlock* p) {
  GuestInsn* l = lastInsn(p);
  if (!l) return false;
  u32 c = insnSuccessorCode(l);
  return (c & 3) == 3 || (c & kSuccKindMask) == kSuccReturn;
}

void removeFromRegionList(u32 index) { region.blockIds[index] = region.blockIds[--region.blockCount]; }

// A Thumb switch whose block, once the region is complete, is reached only
// by the fall-through of CMP Rm, #K; BHI: the index is below the table's
// length there, so the first test and the table branch kept for larger
// indexes go, and the block leads straight to the tests of the cases.
void dropBoundedSwitchTests() {
  for (u32 k = 0; k < region.switchCount; k++) {
    IrBlock* b = irBlockById(region.switchBlocks[k]);
    IrBlock* over = irBlockById(region.switchFallbacks[k]);
    GuestInsn* t = firstInsn(b);
    if (!t || t != lastInsn(b) || insnOpcodeId(t) != kOpcodeSwitchTest) continue;
    if (dominatingTableLength(b, t, t->operands[0].reg) != t->imm0) continue;
    IrEdge* toOver = nullptr;
    IrEdge* toCases = nullptr;
    for (u32 i = b->firstOutEdge; i; i = edgeAt(i)->nextOut) {
      IrEdge* e = edgeAt(i);
      if (e->target == over->id)
        toOver = e;
      else
        toCases = e;
    }
    if (!toOver || !toCases || over->firstInEdge != (u8)(toOver - st()->edges) || toOver->nextIn) continue;
    unlinkBlockEdges(over);
    for (u32 i = 0; i < region.blockCount; i++) {
      if (region.blockIds[i] != over->id) continue;
      removeFromRegionList(i);
      break;
    }
    listRemove(&t->link);
    toCases->flags = (u8)((toCases->flags & kEdgeBack) | kEdgeJump);
    toCases->probability = 128;
  }
}

void finishRegion() {
  TranslatorThreadState* s = st();
  dropBoundedSwitchTests();
  bool loopFound = false;
  for (s32 i = (s32)region.blockCount - 1; i >= 0; i--) {
    IrBlock* b = irBlockById(region.blockIds[i]);
    if (b->firstOutEdge) {
      for (u32 k = b->firstOutEdge; k; k = edgeAt(k)->nextOut) {
        if (edgeAt(k)->flags & kEdgeBack) loopFound = true;
        edgeAt(k)->flags &= (u8)~kEdgeBack;
      }
      IrBlock* t = irBlockById(edgeAt(b->firstOutEdge)->target);
      if (!b->firstInEdge && blockNodesEmpty(b) && blockNodesEmpty(t)) {
        unlinkBlockEdges(b);
        removeFromRegionList((u32)i);
      }
      continue;
    }
    if (!blockNodesEmpty(b)) continue;
    if (b->firstInEdge && (b->regionFlags0 & (kRegionCondSuccessor | kRegionSideOrReturn))) {
      bool kept = false;
      for (u32 k = b->firstInEdge; k;) {
        IrEdge* e = edgeAt(k);
        k = e->nextIn;
        IrBlock* p = irBlockById(e->source);
        if (!conditionalOrReturnEnd(p)) {
          removeFromInList(e);
          removeFromOutList(e);
          continue;
        }
        if (!kept) {
          kept = true;
          continue;
        }
        IrBlock* copy = newRegionBlock(b->guestStart, b->callStack);
        copy->regionFlags0 |= kRegionDealtWith | kRegionCondSuccessor;
        setExitKind(copy, exitKindOf(b));
        retargetIrEdge(e, copy);
      }
      if (b->firstInEdge) continue;
    }
    if (exitKindOf(b)) {
      for (u32 k = b->firstInEdge; k; k = edgeAt(k)->nextIn) {
        IrBlock* p = irBlockById(edgeAt(k)->source);
        if (!exitKindOf(p))
          setExitKind(p, exitKindOf(b));
        else if (exitKindOf(p) != kExitKindGrowthLimit)
          checkStack(0);
      }
    }
    unlinkBlockEdges(b);
    removeFromRegionList((u32)i);
  }
  bool heavyFollower = false;
  for (u32 i = 0; i < region.blockCount; i++) {
    IrBlock* b = irBlockById(region.blockIds[i]);
    if (i > 0 && b->weight > 90) heavyFollower = true;
    u32 kind = exitKindOf(b);
    bool credited = kind != 0 && kind != kExitKindTranslatedEnd && kind != kExitKindIndirectCall &&
                    kind != kExitKindIndirect && kind != kExitKindReturn && kind != kExitKindOtherTransfer;
    if (!b->firstOutEdge && credited && (rflags(b) & kRegionSideEntries)) creditRegionExits(b);
    // The exit kind stays readable in region selection's own word.
    b->regionWord = kind;
    clearRegionWords(b);
    appendToBlockList(b);
  }
  u32 loops = slot(kRegionLoopEdges), grown = slot(kRegionGrownBlocks), n = s->guestInsnCount;
  if (loopFound)
    s->compactRegion = (loops == 1 && grown < 3 && n <= 8) || (loops == 2 && heavyFollower && grown < 4 && n <= 24);
  else
    s->compactRegion = n <= 16 || ((region.flags & kRegionReturnEnded) && grown == 1 && n <= 24);
  s->heavyInsnCount = slot(kRegionHeavyInsns);
  s->unitFlags = (u16)((s->unitFlags & ~kUnitVectorRegs) | (s->fpRegion ? kUnitVectorRegs : 0));
}

}  // namespace

u8 regionFlagsByte() { return region.flags; }

void selectRegion(u32 pc) {
  TranslatorThreadState* s = st();
  rtLock(&regionSelectionLock);
  s->regionLockHeld = 1;
  for (u32 i = 0; i < kRegionParameterSlots; i++) RegionParameters[i] = 0;
  slot(kRegionHotWeight) = kHotWeight;
  slot(kRegionInsnLimit) = optMaxInsns(s->options1);
  slot(kRegionFpInsnLimit) = optMaxFpInsns(s->options1);
  slot(kRegionGrownLimit) = optMaxGrownBlocks(s->options1);
  slot(kRegionColdInsnLimit) = s->thumb ? 12 : 4;
  slot(kRegionShortSkip) = s->thumb ? 24 : 16;
  s->hotCreditCount = 0;
  u32 half = optMaxInsns(s->options1) / 2;
  region.costLimit = half < 24 ? half : 24;
  region.cost = 0;
  region.sideEntries = 0;
  region.sideLimit = kMaxSideEntries;
  region.flags = kRegionConsultTranslations;
  region.runCondition = kNoCondition;
  region.itState = 0;
  region.literalPending = 0;
  region.blockCount = 0;
  rtMemset(region.buckets, 0, sizeof region.buckets);
  region.entryCount = 0;
  region.worklistCount = 0;
  region.worklistStop = 0;
  region.switchCount = 0;
  region.entryPc = pc;
  growRegion(kFullWeight);
  finishRegion();
  checkStack(slot(kRegionInsns) != 0 && slot(kRegionBlocks) != 0);
  s->regionLockHeld = 0;
  rtUnlock(&regionSelectionLock);
}

// Every slot has its lowering: the string and memory routines are calls of
// the helper segment's own.
u32 libCallSlotLowered(u32) { return 1; }
