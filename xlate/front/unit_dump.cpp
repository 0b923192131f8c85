// The text form of a whole translation unit, as tests compare it and as a
// developer prints it: the unit's words, its entries, pages, source ranges
// and hot credits, then every block of blockList (weight, why it ended,
// loop marks, flags live on entry, post-dominators and dominators, edges
// with probabilities and marks, and its instructions with the flags they
// read, write and leave live, or its nodes), then the traces.
#include "xlate/front/front_passes.h"
#include "xlate/front/ir_dump.h"

namespace {

// Prints the ids of the set bits of a 128-bit block set held in four words, in ascending order: id
// 37 is bit 5 of set[1]. An empty set prints nothing, not even its name.
void blockSet(IrText* t, const char* name, const u32* set) {
  if (!(set[0] | set[1] | set[2] | set[3])) return;
  irTextAppend(t, " %s {", name);
  const char* sep = "";
  for (u32 i = 0; i < 128; i++) {
    if (!((set[i / 32] >> (i % 32)) & 1)) continue;
    irTextAppend(t, "%s%u", sep, i);
    sep = " ";
  }
  irTextAppend(t, "}");
}

// Writes the unit's own words first, then the parts of its InstallRecord up to their counts, then
// the hot credits. Of compactRegion only bit 0 is shown, since that alone is the region-shape bit.
void unitHeader(IrText* t, const TranslatorThreadState* s) {
  irTextAppend(t, "unit 0x%08x %s insns %u options 0x%08x 0x%08x flags 0x%04x loops %u compact %u large %u heavy %u\n",
               s->entryPc, s->thumb ? "thumb" : "arm", s->guestInsnCount, s->options0, s->options1, s->unitFlags,
               s->loopCount, s->compactRegion & 1, s->largeUnit, s->heavyInsnCount);
  irTextAppend(t, "  decode 0x%08x preheader 0x%04x live-map 0x%04x", s->decodeFlags, s->preheaderFlags, s->liveMapMask);
  // The number shown is the excess over 128: a count of 131 prints "virtual 3", and exactly 128
  // prints nothing.
  if (s->virtualRegCount != 128) irTextAppend(t, " virtual %u", s->virtualRegCount - 128u);
  irTextAppend(t, "\n");
  const InstallRecord& r = s->installRecord;
  for (u32 i = 0; i < r.entryCount; i++) irTextAppend(t, "  entry %u 0x%08x\n", i, r.entries[i].guestPc);
  for (u32 i = 0; i < r.pageCount; i++)
    irTextAppend(t, "  page %u 0x%05x lines 0x%08x%s\n", i, r.pages[i].page & kPageRefNumberMask, r.pages[i].lineMask,
                 (r.pages[i].page & kPageRefCodeLines) ? " code" : "");
  for (u32 i = 0; i < r.sourceRangeCount; i++) {
    const SourceRange& g = r.sourceRanges[i];
    irTextAppend(t, "  range %u 0x%08x len %u flags 0x%04x bias %u", i, g.guestStart, g.length, g.flags, g.item0);
    if (g.flags & 0x80) irTextAppend(t, " entry %u", g.entryIndex);
    if (g.flags & 0x4000) irTextAppend(t, " next 0x%08x", g.itemWord);
    irTextAppend(t, "\n");
  }
  for (u32 i = 0; i < r.exitCount; i++)
    irTextAppend(t, "  exit %u 0x%08x%s\n", i, r.exits[i].targetPc, (r.exits[i].flags & kExitLive) ? "" : " dropped");
  for (u32 i = 0; i < s->hotCreditCount; i++)
    irTextAppend(t, "  credit 0x%08x %u\n", s->hotCredits[i].guestPc, s->hotCredits[i].credit);
}

// Prints one edge as seen from one of its ends: the target for an out-edge, the source for an
// in-edge. A consistent edge therefore appears twice in the dump under the same e number.
void edgeLine(IrText* t, const TranslatorThreadState* s, u32 i, bool out) {
  const IrEdge& e = s->edges[i];
  irTextAppend(t, "  %s e%u %s b%u p%u%s%s\n", out ? "out" : "in ", i, out ? "->" : "<-", out ? e.target : e.source,
               e.probability, (e.flags & kEdgeJump) ? " jump" : "", (e.flags & kEdgeBack) ? " back" : "");
}

// Most optional items are left out at their resting value, so a word missing from the line means
// zero or a clear flag; for bias it means 255.
void blockLines(IrText* t, TranslatorThreadState* s, IrBlock* b) {
  irTextAppend(t, "block %u 0x%08x weight %u", b->id, b->guestStart, b->weight);
  if (b->regionWord) irTextAppend(t, " exit %u", b->regionWord);
  if (b->entryFlags & kBlockEntry) irTextAppend(t, " entry %u", b->entryIndex);
  if (b->stateFlags & kBlockLoopHeader) irTextAppend(t, " header L%u", b->loopByte & kLoopLevelMask);
  if (b->loopMembers) irTextAppend(t, " loops 0x%02x", b->loopMembers);
  if (b->entryFlags & kBlockHomesAtStart) irTextAppend(t, " homes");
  if (b->splitMark & 1) irTextAppend(t, " split");
  if (b->bias != 255) irTextAppend(t, " bias 0x%02x", b->bias);
  if (b->lastInsnAddress) irTextAppend(t, " last 0x%08x", b->lastInsnAddress);
  irTextAppend(t, " live 0x%02x", b->liveFlags);
  blockSet(t, "pdom", b->postDominators);
  blockSet(t, "dom", b->dominators);
  irTextAppend(t, "\n");
  // Index 0 ends both edge lists; edgeCount starts at 1, so no real edge has that index.
  for (u32 i = b->firstOutEdge; i; i = s->edges[i].nextOut) edgeLine(t, s, i, true);
  for (u32 i = b->firstInEdge; i; i = s->edges[i].nextIn) edgeLine(t, s, i, false);
  // The same list links GuestInsns before lowering and IrNodes after it. This flag decides how
  // each link is cast, so it must be in step with what the list holds.
  bool insns = (b->stateFlags & kBlockPendingLowering) != 0;
  for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) {
    if (insns) {
      GuestInsn* g = insnOfLink(l);
      irTextAppend(t, "    live 0x%02x ", g->liveAfter & 0xFF);
      if (g->matchedCall) irTextAppend(t, "call 0x%08x ", guestInsnAddress(g->matchedCall));
      dumpGuestInsn(t, g);
    } else {
      irTextAppend(t, "    ");
      dumpIrNode(t, nodeOfLink(l));
    }
  }
}

}  // namespace

// Dumps the unit of the current translator state, appending to t and changing nothing in the unit,
// so it can be called between passes.
void dumpTranslationUnit(IrText* t) {
  TranslatorThreadState* s = currentTranslatorState();
  unitHeader(t, s);
  IrBlock* head = blockListHead();
  // The step count ends the walk after kMaxIrBlocks (73) blocks even if damaged links never lead
  // back to the head.
  u32 steps = 0;
  for (IrBlock* b = head->next; b != head && steps < kMaxIrBlocks; b = b->next, steps++) blockLines(t, s, b);
  Trace* h = asTrace(&s->traceList);
  for (Trace* tr = h->next; tr != h; tr = tr->next) {
    // The trace's number is its index in the traces array, while the lines follow traceList, so
    // the numbers need not ascend.
    irTextAppend(t, "trace %u:", (u32)(tr - s->traces));
    for (IrBlock* b = traceFirstBlock(tr); b != traceChainHead(tr); b = b->traceNext) irTextAppend(t, " b%u", b->id);
    irTextAppend(t, "\n");
  }
}
