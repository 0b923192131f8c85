// Emission of a unit's x86 code: one forward pass over the Traces that
// writes entry prologues and every node, places block labels and patches
// the forward branches waiting for them, chooses each branch's width, keeps
// every patchable exit displacement inside one 16-byte line, and reports
// entries, exits, relocations and pc-map points to the InstallRecord.
#include "backend/backend.h"
#include "backend/backend_layout.h"
#include "backend/backend_services.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"
#include "x86enc/encoder_tables.h"

namespace {

enum : u32 {
  kLabelPlaced = 0x8000,
  kBranchTargetMask = 0x3FFFFFFF,
  kEntryPlaceholder = 0x12345678,
};

void put32(u8* p, u32 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
  p[2] = (u8)(v >> 16);
  p[3] = (u8)(v >> 24);
}

void put16(u8* p, u32 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
}

bool isRelativeBranch(u32 cls) {
  u32 f = X86ClassFlagTable[cls];
  return (f & kClassTransfer) && !(f & (kClassCall | kClassReturn));
}

// The first node of the block a branch goes to: an empty block passes on to
// the target of its first out-edge.
IrNode* branchTargetNode(TranslatorThreadState* s, u32 blockId) {
  for (u32 guard = 0; guard <= kMaxIrBlocks; guard++) {
    if (blockId >= kMaxIrBlocks) break;
    IrBlock* b = &s->blocks[blockId];
    if (!blockNodesEmpty(b)) return firstNode(b);
    if (!b->firstOutEdge) break;
    blockId = s->edges[b->firstOutEdge].target;
  }
  fatalInternalError();
}

// Patches every branch waiting for the label, now placed at n.
void resolveLabel(TranslatorThreadState* s, u8* code, BranchLabelEntry* labels, u32 label, u32 n) {
  BranchLabelEntry* entry = &labels[label];
  u32 p = entry->position;
  BranchFixup* next = entry->next;
  for (;;) {
    u8 op = code[p];
    if (op == 0x0F) {
      put32(code + p + 2, n - p - 6);
    } else if (op == 0xE9) {
      put32(code + p + 1, n - p - 5);
    } else if ((op >= 0x70 && op <= 0x7F) || op == 0xEB) {
      s32 d = (s32)(n - p - 2);
      checkLimit(d > 127, s->options0, s->options1, kAbandonShortBranch);
      code[p + 1] = (u8)d;
    } else {
      fatalInternalError();
    }
    if (!next) break;
    p = next->position;
    next = next->next;
  }
}

// The entry prologue: the current-block store whose immediate installation
// replaces with the entry's BlockEntry, and, for a unit translated for one
// VFP vector stride and length, the check of that pair. A failed check
// leaves for the run loop, which interprets from the block's pc: the guest
// flags (EAX) and stack pointer (ESP) go to their homes first, since the
// stub that leaves saves nothing.
//
// A unit that runs with a fixed MXCSR (Advanced SIMD float, inline
// soft-float) loads it in its entry block and loads the guest image at its
// exits; code that enters it (the run loop, another unit through a linked
// exit or the lookup) runs with the guest's MXCSR live, whose exception flags
// may not be in the image yet, so the prologue stores it there first. Branches
// inside the unit go to the entry block's first node, after the prologue,
// so the fixed value never reaches the image.
u32 entryPrologueLength(const TranslatorThreadState* s) {
  return kEntryPrologueSize + (unitHasFixedMxcsr(s->unitFlags) ? (u32)kMxcsrSaveSize : 0u) +
         ((s->unitFlags & kUnitVectorStateCheck) ? (u32)kVectorCheckSize : 0u);
}

u32 writeEntryPrologue(TranslatorThreadState* s, IrBlock* block, u8* code, u32 n) {
  u8* p = code + n;
  p[0] = 0xC7;
  p[1] = 0x85;
  put32(p + 2, kCurrentBlockWord);
  put32(p + 6, kEntryPlaceholder);
  p += 10;
  if (unitHasFixedMxcsr(s->unitFlags)) {
    // STMXCSR [EBP + mxcsrImage]
    p[0] = 0x0F, p[1] = 0xAE, p[2] = 0x9D;
    put32(p + 3, kHomeMxcsrImage);
    p += kMxcsrSaveSize;
  }
  if (!(s->unitFlags & kUnitVectorStateCheck)) return entryPrologueLength(s);
  // MOV CX, [EBP + stride/length]
  p[0] = 0x66, p[1] = 0x8B, p[2] = 0x8D;
  put32(p + 3, kHomeVfpCodes);
  p += 7;
  // MOV byte [EBP + interpret-next-run], 1
  p[0] = 0xC6, p[1] = 0x85;
  put32(p + 2, kInterpretNextRun);
  p[6] = 1;
  p += 7;
  // CMP CX, imm16
  p[0] = 0x66, p[1] = 0x81, p[2] = 0xF9;
  put16(p + 3, s->vfpCodes);
  p += 5;
  // JZ over the way out
  p[0] = 0x74, p[1] = kVectorCheckExitSize;
  p += 2;
  // MOV [EBP + flag word], EAX; MOV [EBP + r13], ESP
  p[0] = 0x89, p[1] = 0x85;
  put32(p + 2, kHomeFlags);
  p[6] = 0x89, p[7] = 0xA5;
  put32(p + 8, kGuestSpHome);
  p += 12;
  // MOV dword [EBP + r15], the block's guest pc (bit 0 for Thumb)
  p[0] = 0xC7, p[1] = 0x85;
  put32(p + 2, kGuestPcHome);
  put32(p + 6, block->guestStart | (s->thumb ? 1u : 0u));
  p += 10;
  // MOV ECX, exitToRedispatch; JMP ECX
  p[0] = 0xB9;
  put32(p + 1, helperAddress((u32)(uptr)&exitToRedispatch));
  p[5] = 0xFF, p[6] = 0xE1;
  p += 7;
  // MOV byte [EBP + interpret-next-run], 0
  p[0] = 0xC6, p[1] = 0x85;
  put32(p + 2, kInterpretNextRun);
  p[6] = 0;
  return entryPrologueLength(s);
}

// The InstallRecord entry whose guest pc is the block's start.
s32 entryOfBlock(const InstallRecord* r, const IrBlock* b) {
  for (u32 i = 0; i < r->entryCount && i < kInstallMaxEntries; i++)
    if ((r->entries[i].guestPc & ~1u) == (b->guestStart & ~1u)) return (s32)i;
  return -1;
}

// A node's code length as emission will write it (relative branches at
// their long forms, a patchable exit with its most padding).
u32 estimatedLength(const IrNode* node) {
  u32 cls = node->x86Class;
  if (isRelativeBranch(cls)) {
    u32 longForm = cls == X86_JMP ? 5 : 6;
    bool exit = (node->flags & kNodeFixedBranch) &&
                (node->flags & (kNodeExitLow | kNodePatchableExit)) == kNodePatchableExit;
    return exit ? longForm + 3 : longForm;
  }
  u8 scratch[16];
  u32 length = 0;
  if (encodeFast(node, scratch, &length)) return length;
  EncoderRequest request;
  if (!encodeGeneral(&request, node)) return 15;
  if (encodeInstruction(&request, scratch, 16, &length) == kEncodeDone) return length;
  if (encodeGeneralRetry(&request, node) && encodeInstruction(&request, scratch, 16, &length) == kEncodeDone)
    return length;
  return 15;
}

}  // namespace

u32 emitHostInstruction(IrBlock* block, IrNode* node, u8* code, u32 n, u32 capacity, BranchLabelEntry* labels) {
  TranslatorThreadState* s = currentTranslatorState();
  InstallRecord* record = &s->installRecord;
  // 1. Label placement.
  if (firstNode(block) == node) {
    u32 label = node->labelWord;
    if (label && !(label & kLabelPlaced)) resolveLabel(s, code, labels, label, n);
    node->labelWord = (u16)(n | kLabelPlaced);
  }
  // 2. and 3. Branches: width and target inside the unit, or the exit stub.
  u32 cls = node->x86Class;
  if (isRelativeBranch(cls)) {
    if (node->flags & kNodeFixedBranch) {
      if ((node->flags & (kNodeExitLow | kNodePatchableExit)) == kNodePatchableExit) {
        u32 k = cls == X86_JMP ? 1 : 2;
        u32 line = (n + k) & 15;
        if (line > 12) {
          u32 pad = 16 - line;
          checkLimit(capacity - n <= pad, s->options0, s->options1, kAbandonCodeBuffer);
          encodeNop(code + n, pad);
          n += pad;
        }
        u32 handle = node->imm0;
        node->imm0 = exitStubAddress(record, handle, n);
        bindExitToStub(record, handle, n + k);
        node->sizeCode = kSize32;
        node->effectiveSize = kSize32;
        node->flags &= ~(u32)(kNodeExitLow | kNodePatchableExit);
      }
    } else {
      IrNode* target = branchTargetNode(s, node->imm0 & kBranchTargetMask);
      // The ordinals are estimated byte positions (branches at their long
      // forms): the short form reaches 127 bytes past its own 2 bytes, or
      // back 128 bytes from there.
      s32 from = (s32)target->ordinal - (s32)node->ordinal;
      s32 past = from - (s32)(cls == X86_JMP ? 5 : 6);
      u32 estimate = (from >= -126 && past <= 127) ? kSize8 : kSize32;
      u32 disp, size;
      if (target->labelWord & kLabelPlaced) {
        s32 d = (s32)(target->labelWord & ~kLabelPlaced) - (s32)n;
        if (d >= -126) {
          disp = (u32)(d - 2);
          size = kSize8;
        } else {
          disp = (u32)(d - (cls == X86_JMP ? 5 : 6));
          size = kSize32;
        }
      } else {
        if (target->labelWord == 0) {
          s->labelCounter++;
          target->labelWord = s->labelCounter;
          labels[s->labelCounter].position = (u16)n;
          labels[s->labelCounter].next = nullptr;
        } else {
          BranchFixup* f = (BranchFixup*)arenaTake(&s->scratchArena, sizeof(BranchFixup), 8);
          f->position = (u16)n;
          f->next = nullptr;
          BranchLabelEntry* entry = &labels[target->labelWord];
          if (!entry->next) {
            entry->next = f;
          } else {
            BranchFixup* last = entry->next;
            while (last->next) last = last->next;
            last->next = f;
          }
        }
        disp = 0;
        size = estimate;
      }
      node->imm0 = disp;
      node->sizeCode = (u8)size;
      node->effectiveSize = kSize32;
    }
  }
  // 4. Room.
  checkLimit((s32)(capacity - n) <= 15, s->options0, s->options1, kAbandonCodeBuffer);
  // 5. Encoding.
  u32 length = 0;
  if (!encodeFast(node, code + n, &length)) {
    EncoderRequest request;
    if (!encodeGeneral(&request, node)) fatalInternalError();
    if (encodeInstruction(&request, code + n, 16, &length) != kEncodeDone) {
      if (!encodeGeneralRetry(&request, node)) fatalInternalError();
      if (encodeInstruction(&request, code + n, 16, &length) != kEncodeDone) fatalInternalError();
      if (node->flags & kNodeRelocate) fatalInternalError();
    }
  }
  // 6. Relocation of an absolute target in the last four bytes.
  if (node->flags & kNodeRelocate) addRelocation(record, n + length - 4, 4);
  return n + length;
}

void emitTranslationUnit() {
  TranslatorThreadState* s = currentTranslatorState();
  InstallRecord* record = &s->installRecord;
  if (!record->code) record->code = s->codeBuffer;
  u8* code = record->code;
  TraceListHead* traces = &s->traceList;

  // Numbering pass: the ordinals the branch-width estimate works from, each
  // node's estimated byte position (a node's own encoding, a relative branch
  // at its long form, an exit jump with the most padding it can get), so
  // that long nodes (SSE operations on the thread block) do not make a
  // forward branch look short when it is not.
  u32 ordinal = 0;
  for (Trace* t = traces->next; t != asTrace(traces); t = t->next)
    for (IrBlock* b = traceFirstBlock(t); b != traceChainHead(t); b = b->traceNext) {
      if (!b->kept) continue;
      if (b->entryFlags & kBlockEntry) ordinal += entryPrologueLength(s);
      for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) {
        IrNode* node = nodeOfLink(l);
        node->ordinal = (u16)(ordinal < 0xFFFF ? ordinal : 0xFFFF);
        ordinal += estimatedLength(node);
      }
    }

  BranchLabelEntry* labels =
      (BranchLabelEntry*)arenaTake(&s->scratchArena, kBranchLabels * sizeof(BranchLabelEntry), 16);
  rtMemset(labels, 0, kBranchLabels * sizeof(BranchLabelEntry));
  s->branchLabelTable = labels;
  s->labelCounter = 0;

  // The GuestStateMap's pass over the blocks runs before emission turns the
  // branches' block numbers into displacements.
  initGuestStateMap(s);
  u32 capacity = kArenaChunkUsable - 24 * record->entryCount;
  u32 thumbBit = s->thumb ? 1 : 0;
  u32 n = 0;
  // The guest pc of the last pc-map point: a point is added where code for
  // another guest pc begins (a segment start sets it to the entry's pc).
  u32 lastPc = 0;
  for (Trace* t = traces->next; t != asTrace(traces); t = t->next) {
    // An entry's host address is its prologue's position, set where the
    // prologue is written (an entry block is the first of its Trace).
    for (IrBlock* b = traceFirstBlock(t); b != traceChainHead(t); b = b->traceNext) {
      if (!b->kept) continue;
      noteGuestBlockStart(s, b, n);
      if (b->entryFlags & kBlockEntry) {
        s32 e = entryOfBlock(record, b);
        if (e < 0) fatalInternalError();
        record->entryMask = (u8)(record->entryMask | (1u << e));
        record->entries[e].hostAddress = (u32)(uptr)(code + n);
        addEmitFixup(record, &record->entries[e], n, record->entries[e].guestPc);
        lastPc = record->entries[e].guestPc & ~1u;
        n += writeEntryPrologue(s, b, code, n);
      }
      for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) {
        IrNode* node = nodeOfLink(l);
        if (node->x86Class == 0) fatalInternalError();
        if (node->flags & (kNodeExitLow | kNodePatchableExit)) alwaysTrue(record, n, 0, nullptr);
        u32 pc = node->guestAddress;
        if (pc != lastPc && pc != 0 && pc != 0xEEEEEEEE) {
          addEmitFixupPlain(record, n, pc | thumbBit);
          lastPc = pc;
        }
        u32 start = n;
        n = emitHostInstruction(b, node, code, n, capacity, labels);
        noteGuestNode(s, node, start, n);
        node->flags &= ~(u32)(kNodeExitLow | kNodePatchableExit);
      }
    }
  }
  n = (n + 3) & ~3u;
  checkLimit(!fitsInChunk(n, 8), s->options0, s->options1, kAbandonCodeTooLarge);
  record->codeSize = n;
  finishGuestStateMap(s, n);
}

u32 identityPointer(u32 value) { return value; }
