// A small unit builder for the instruction-selection tests: it decodes a
// recorded snippet (tests/interp/expected/<group>.txt) at the harness's
// code address with the translator's own decoder, cuts it into blocks at
// branches and branch targets, gives a conditionally executed instruction
// a block of its own behind the conditional block-end pseudo-instruction
// (as region formation does), links the edges, marks the entry block and
// the loop headers, and computes the guest-flag liveness with every flag
// live at the unit's exits. Then selection runs and the unit's text form
// (nodes, node flags, edges, the lazy-flag state at each block end and the
// exits) is what the golden files hold.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/unit/interp_harness.h"
#include "tests/unit/xlate_support.h"
#include "xlate/front/front_passes.h"
#include "xlate/isel/isel.h"
#include "xlate/isel/isel_externals.h"

namespace isel_test {

using interp_harness::SnippetCase;
using interp_harness::kCodeBase;

struct BuiltUnit {
  std::vector<IrBlock*> blocks;
};

inline bool isConditionalPlain(const GuestInsn* g, const GuestInsn* next) {
  u32 cond = g->condition & 0xF;
  if (cond >= 14 || g->decodeClass == kClassBranch) return false;
  if (g->decodeClass >= 34) return false;
  // The front end's conditional moves stay in the block (CMOV).
  return !isSimpleConditionalMove(g, next);
}

inline bool endsBlock(const GuestInsn* g) {
  if (g->decodeClass == kClassBranch || g->decodeClass == kClassPseudoCompareBranch) return true;
  if (g->opcode & kOpcodeWritesPc) return true;
  u32 id = insnOpcodeId(g);
  if (g->decodeClass == kClassMiscellaneous && (id == 320 || id == 781)) return true;  // SVC
  if (g->decodeClass == kClassPseudoLibCallWithReturn && (id == 674 || id == 675)) return true;
  if (g->decodeClass == kClassLoadMultiple || g->decodeClass == kClassPop)
    if (g->imm0 & 0x8000) return true;
  return false;
}

// Decodes the code at kCodeBase and builds the unit into the state.
inline void buildUnit(TranslatorThreadState* s, const SnippetCase& c, u32 unitFlags = 0) {
  u32 thumb = c.isa == "thumb" ? 1 : 0;
  resetUnit(s, thumb);
  memcpy((void*)(uptr)kCodeBase, c.code.data(), c.code.size());
  u32 end = kCodeBase + (u32)c.code.size();
  // Decode the whole snippet linearly.
  IrBlock* scratch = newIrBlock();
  scratch->guestStart = kCodeBase;
  std::vector<GuestInsn*> insns;
  for (u32 a = kCodeBase; a < end;) {
    GuestInsn* g = fetchGuestInsn(scratch, a);
    if (!g) break;
    insns.push_back(g);
    a += insnLength(g);
  }
  for (GuestInsn* g : insns) listRemove(&g->link);
  // IT blocks: the instructions that follow an IT take its conditions, and
  // their 16-bit data-processing forms set no flags.
  static const u8 kCondFlags[15] = {1, 1, 2, 2, 4, 4, 8, 8, 3, 3, 12, 12, 13, 13, 0};
  for (size_t i = 0; i < insns.size(); i++) {
    if (insnOpcodeId(insns[i]) != 756) continue;
    u32 w = insns[i]->word & 0xFFFF;
    u32 first = (w >> 4) & 0xF, mask = w & 0xF;
    u32 count = 4 - (u32)__builtin_ctz(mask);
    for (u32 k = 0; k < count && i + 1 + k < insns.size(); k++) {
      GuestInsn* g = insns[i + 1 + k];
      u32 cond = k == 0 ? first : ((first & 0xE) | ((mask >> (4 - k)) & 1));
      g->condition = (u8)cond;
      g->flagsRead |= kCondFlags[cond];
      if (insnLength(g) == 2 && g->decodeClass >= kClassAddSub && g->decodeClass <= kClassMultiply &&
          g->decodeClass != kClassCompare && g->decodeClass != kClassTest)
        g->flagsWritten &= (u8)~kGuestFlagNzcv;
    }
  }
  // '@set libcall=SLOT' turns the first branch into the recognised library
  // call of that slot; '@set trampoline=ADDRESS index=N' into the direct
  // call of a resolved library-call trampoline.
  // '@set pseudo=ID kind0=X kind1=Y' turns the first instruction into the
  // translator's pseudo-instruction ID with those per-kind words.
  auto pseudo = c.settings.find("pseudo");
  if (pseudo != c.settings.end() && !insns.empty()) {
    GuestInsn* g = insns[0];
    u32 len = insnLength(g);
    setInsnOpcode(g, pseudo->second);
    g->opcode = (u16)((g->opcode & ~kOpcodeWritesPc) | (len << kOpcodeLengthShift));
    auto k0 = c.settings.find("kind0");
    auto k1 = c.settings.find("kind1");
    g->kind0 = k0 != c.settings.end() ? k0->second : 0;
    g->kind1 = k1 != c.settings.end() ? k1->second : 0;
    g->flagsRead = 0;
    g->condition = 14;
    g->successor = kSuccFallThrough | (g->decodeClass == kClassPseudoCompareBranch ? kSuccTarget : 0);
  }
  u32 libCalls = 0;
  for (GuestInsn* g : insns) {
    if (g->decodeClass != kClassBranch) continue;
    bool link = (DecodeInfoTable[insnOpcodeId(g)].attributes & kAttrWritesLink) != 0;
    u32 len = insnLength(g);
    bool thumb32 = insnOpcodeId(g) == 1138 || insnOpcodeId(g) == 1139;
    auto lib = c.settings.find("libcall");
    auto tramp = c.settings.find("trampoline");
    if (lib != c.settings.end()) {
      // The first branch of a library-call case and every later BL call
      // the routine.
      if (libCalls++ && !link) continue;
      setInsnOpcode(g, thumb32 ? 671 : 670);
      g->kind0 = lib->second | (link ? 0 : 0x70000000u);
      g->opcode = (u16)((g->opcode & ~kOpcodeWritesPc) | (len << kOpcodeLengthShift));
      g->flagsRead = 0;
      g->successor = kSuccFallThrough;
      continue;
    } else if (tramp != c.settings.end()) {
      u32 id = link ? (thumb ? 673 : 672) : (thumb ? 675 : 674);
      setInsnOpcode(g, id);
      g->kind0 = tramp->second;
      auto index = c.settings.find("index");
      g->imm0 = index != c.settings.end() ? index->second : 0;
    } else {
      continue;
    }
    g->opcode = (u16)((g->opcode & ~kOpcodeWritesPc) | (len << kOpcodeLengthShift));
    g->flagsRead = 0;
    g->successor = kSuccFallThrough;
    break;
  }
  // Leaders: branch targets and the instructions after block ends first;
  // then each conditional instruction that the front end would guard is a
  // block of its own (whether it would is decided with the instruction after
  // it in its block).
  std::map<u32, int> leader;
  leader[kCodeBase] = 1;
  for (size_t i = 0; i < insns.size(); i++) {
    GuestInsn* g = insns[i];
    if (endsBlock(g)) leader[guestInsnAddress(g) + insnLength(g)] = 1;
    if (g->decodeClass == kClassBranch && g->branchTarget >= kCodeBase && g->branchTarget < end)
      leader[g->branchTarget & ~1u] = 1;
  }
  std::set<const GuestInsn*> plain;
  for (size_t i = 0; i < insns.size(); i++) {
    GuestInsn* g = insns[i];
    u32 next = guestInsnAddress(g) + insnLength(g);
    GuestInsn* after = i + 1 < insns.size() && !leader.count(next) ? insns[i + 1] : nullptr;
    if (isConditionalPlain(g, after)) plain.insert(g);
  }
  for (const GuestInsn* g : plain) {
    leader[guestInsnAddress(g)] = 1;
    leader[guestInsnAddress(g) + insnLength(g)] = 1;
  }
  // Blocks: one per leader inside the code, in address order.
  s->blockCount = 0;
  initUnitLists(s);
  newRegisterStateRecord(s);
  s->unitFlags = (u16)unitFlags;
  std::map<u32, IrBlock*> byStart;
  std::vector<u32> starts;
  for (auto& kv : leader)
    if (kv.first < end) starts.push_back(kv.first);
  std::map<u32, GuestInsn*> condPseudo;
  for (u32 st : starts) {
    IrBlock* b = newBlockAtPc(st);
    appendToBlockList(b);
    byStart[st] = b;
  }
  auto blockOf = [&](u32 a) {
    IrBlock* r = nullptr;
    for (auto& kv : byStart)
      if (kv.first <= a) r = kv.second;
    return r;
  };
  for (GuestInsn* g : insns) {
    IrBlock* b = blockOf(guestInsnAddress(g));
    u32 off = guestInsnAddress(g) - b->guestStart;
    setInsnBlockId(g, b->id);
    setInsnOffset(g, off);
    listInsertBefore(&b->nodes, &g->link);
  }
  // The conditional block-end pseudo-instruction before each conditional
  // instruction: it ends the block before it.
  std::vector<IrBlock*> order;
  for (u32 st : starts) order.push_back(byStart[st]);
  std::map<IrBlock*, GuestInsn*> pseudoOf;
  for (size_t i = 0; i < order.size(); i++) {
    IrBlock* b = order[i];
    GuestInsn* g = firstInsn(b);
    if (!g || !plain.count(g) || i == 0) continue;
    IrBlock* prev = order[i - 1];
    GuestInsn* p = newGuestInsn();
    p->position = g->position;
    setInsnBlockId(p, prev->id);
    setInsnOffset(p, guestInsnAddress(g) - prev->guestStart);
    setInsnOpcode(p, 668);
    p->opcode &= (u16)~kOpcodeLengthMask;
    p->condition = g->condition;
    p->flagsRead = g->flagsRead;
    p->successor = kSuccFallThrough | kSuccTarget;
    listInsertBefore(&prev->nodes, &p->link);
    pseudoOf[prev] = p;
    // Behind its guard the instruction runs unconditionally, as the front
    // end leaves it.
    g->condition = 14;
  }
  // Edges.
  std::map<u32, IrBlock*> outside;
  auto target = [&](u32 a) -> IrBlock* {
    a &= ~1u;
    if (a >= kCodeBase && a < end) return byStart[a];
    return nullptr;
  };
  for (size_t i = 0; i < order.size(); i++) {
    IrBlock* b = order[i];
    IrBlock* next = i + 1 < order.size() ? order[i + 1] : nullptr;
    GuestInsn* g = lastInsn(b);
    if (!g) continue;
    if (pseudoOf.count(b)) {
      // Jump over the conditional instruction's block to the one after it.
      IrBlock* skip = i + 2 < order.size() ? order[i + 2] : nullptr;
      if (next) addIrEdge(b, next);
      if (skip) addIrEdge(b, skip)->flags |= kEdgeJump;
      continue;
    }
    if (g->decodeClass == kClassPseudoCompareBranch) {
      // Taken: the block after the next; not taken: the next.
      IrBlock* skip = i + 2 < order.size() ? order[i + 2] : nullptr;
      if (next) addIrEdge(b, next);
      if (skip) addIrEdge(b, skip)->flags |= kEdgeJump;
      continue;
    }
    if (g->decodeClass == kClassBranch) {
      bool direct = (DecodeInfoTable[insnOpcodeId(g)].attributes & kAttrDirectBranch) != 0;
      bool conditional = (g->condition & 0xF) < 14 || hasOpcodeProperty(insnOpcodeId(g), kPropCompareAndBranch);
      bool link = (DecodeInfoTable[insnOpcodeId(g)].attributes & kAttrWritesLink) != 0;
      if (!direct || link) continue;
      IrBlock* t = target(g->branchTarget);
      if (conditional) {
        if (!t) {
          t = newBlockAtPc(g->branchTarget & ~1u);
          appendToBlockList(t);
        }
        if (next) addIrEdge(b, next);
        addIrEdge(b, t)->flags |= kEdgeJump;
      } else if (t) {
        addIrEdge(b, t)->flags |= kEdgeJump;
      }
      continue;
    }
    if (endsBlock(g)) continue;
    if (next) addIrEdge(b, next);
  }
  // Back edges and loop headers; the entry block.
  IrBlock* head = blockListHead();
  for (IrBlock* b = head->next; b != head; b = b->next)
    for (u32 e = b->firstOutEdge; e; e = s->edges[e].nextOut) {
      IrBlock* t = &s->blocks[s->edges[e].target];
      s->edges[e].probability = 64;
      if (t->guestStart <= b->guestStart && t != b->next) {
        s->edges[e].flags |= kEdgeBack;
        t->stateFlags |= kBlockLoopHeader;
      } else if (t == b) {
        s->edges[e].flags |= kEdgeBack;
        t->stateFlags |= kBlockLoopHeader;
      }
    }
  head->next->entryFlags |= kBlockEntry;
  // Flag liveness: every flag (and GE and the FPSCR nibble) live at exits.
  bool changed = true;
  std::map<IrBlock*, u32> liveIn;
  while (changed) {
    changed = false;
    for (IrBlock* b = head->prev; b != head; b = b->prev) {
      u32 live = 0;
      if (!b->firstOutEdge) live = 0x3F;
      for (u32 e = b->firstOutEdge; e; e = s->edges[e].nextOut) live |= liveIn[&s->blocks[s->edges[e].target]];
      for (IrListLink* l = b->nodes.prev; l != &b->nodes; l = l->prev) {
        GuestInsn* g = insnOfLink(l);
        g->liveAfter = live;
        bool always = (g->condition & 0xF) >= 14 && g->decodeClass != 34;
        if (always) live &= ~(u32)g->flagsWritten;
        live |= g->flagsRead;
      }
      if (liveIn[b] != live) {
        liveIn[b] = live;
        changed = true;
      }
      b->liveFlags = (u8)live;
    }
  }
}

// Known helper addresses in the text, by name, so that the golden text
// does not depend on where the link put them.
inline std::string symbolize(std::string text) {
  const std::pair<u32, const char*> names[] = {
      {helperCodeAddress(lookupIndirectBranch), "lookupIndirectBranch"},
      {helperCodeAddress(exitToRedispatch), "exitToRedispatch"},
      {helperCodeAddress(exitForSyscall), "exitForSyscall"},
      {helperCodeAddress(exitGuestReturned), "exitGuestReturned"},
      {helperCodeAddress(exitForJniEnvCall), "exitForJniEnvCall"},
      {helperCodeAddress(exitForJavaVmCall), "exitForJavaVmCall"},
      {helperCodeAddress(exitForLibraryCall), "exitForLibraryCall"},
      {helperCodeAddress(exitForSlCall), "exitForSlCall"},
      {helperCodeAddress(exitForXaCall), "exitForXaCall"},
      {helperCodeAddress(helperMemcpy), "memcpy"},
      {helperCodeAddress(helperMemmove), "memmove"},
      {helperCodeAddress(helperMemset), "memset"},
      {helperCodeAddress(helperBzero), "bzero"},
      {helperCodeAddress(helperStrcmp), "strcmp"},
      {helperCodeAddress(helperMemcmp), "memcmp"},
      {helperCodeAddress(helperStrncmp), "strncmp"},
      {(u32)(uptr)&guestLoadExclusive, "guestLoadExclusive"},
      {(u32)(uptr)&guestLoadExclusiveByte, "guestLoadExclusiveByte"},
      {(u32)(uptr)&guestLoadExclusiveHalf, "guestLoadExclusiveHalf"},
      {(u32)(uptr)&guestLoadExclusiveDouble, "guestLoadExclusiveDouble"},
      {(u32)(uptr)&guestStoreExclusive, "guestStoreExclusive"},
      {(u32)(uptr)&guestStoreExclusiveByte, "guestStoreExclusiveByte"},
      {(u32)(uptr)&guestStoreExclusiveHalf, "guestStoreExclusiveHalf"},
      {(u32)(uptr)&guestStoreExclusiveDouble, "guestStoreExclusiveDouble"},
      {helperDataAddress(SimdPool.guestMxcsr), "GuestMxcsr"},
      {helperDataAddress(&SoftFloatMxcsr), "SoftFloatMxcsr"},
      {helperDataAddress(SimdPool.zero128), "SimdConstZero128"},
      {helperDataAddress(SimdPool.wordSignBit), "SimdConstWordSignBit"},
      {helperDataAddress(SimdPool.lowDwordOne), "SimdConstLowDwordOne"},
  };
  auto replaceAll = [&](const std::string& from, const std::string& to) {
    for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
      text.replace(p, from.size(), to);
  };
  for (auto& n : names) {
    char hex[16];
    snprintf(hex, sizeof hex, "0x%x", n.first);
    replaceAll(std::string("#") + hex, std::string("#") + n.second);
    replaceAll(std::string("[") + hex, std::string("[") + n.second);
  }
  for (u32 row = 0; row < 16; row++)
    for (int which = 0; which < 2; which++) {
      const void* entry = which ? (const void*)SimdPool.sat16MinPlusOne[row] : (const void*)SimdPool.sat16Max[row];
      char hex[16], name[64];
      snprintf(hex, sizeof hex, "[0x%x]", helperDataAddress(entry));
      snprintf(name, sizeof name, "[%s+%u]", which ? "SimdConstSat16MinPlusOne" : "SimdConstSat16Max", 16 * row);
      replaceAll(hex, name);
    }
  return text;
}

// The unit after selection: the blocks as dumpIrBlockList shows them, each
// followed by its end state, then the exits and the unit option bits.
inline std::string selectAndDump(TranslatorThreadState* s) {
  static char buffer[1 << 18];
  IrText t;
  irTextInit(&t, buffer, sizeof buffer);
  lowerAllBlocks();
  IrBlock* head = blockListHead();
  for (IrBlock* b = head->next; b != head; b = b->next) {
    dumpIrBlock(&t, b);
    irTextAppend(&t, "  end lazyFlags 0x%08x carryPending %u%s%s\n", b->endFlags, b->endCarryPending,
                 (b->finalState & kBlockClosed) ? " closed" : "", (b->entryFlags & kBlockDirectExit) ? " direct-exit" : "");
  }
  for (u32 i = 0; i < s->installRecord.exitCount; i++)
    irTextAppend(&t, "exit %u target 0x%08x flags 0x%02x\n", i, s->installRecord.exits[i].targetPc,
                 s->installRecord.exits[i].flags);
  irTextAppend(&t, "unit flags 0x%04x\n", s->unitFlags);
  finishSelection();
  return symbolize(std::string(buffer, t.length));
}

}  // namespace isel_test
