// Weak stand-ins for what the back end calls of the front end's trace
// passes and of the code cache, until those stages land; their real
// definitions replace these. They keep the limits that the emitter relies
// on (63 relocations, 22 exits) and do nothing else.
#include "backend/backend_services.h"
#include "runtime/log.h"
#include "xlate/front/translator_state.h"

#define WEAK __attribute__((weak))

// One Trace holding every block of the block list in list order.
WEAK void formTraces(IrBlockListHead* blocks, TraceListHead* traces) {
  TranslatorThreadState* s = currentTranslatorState();
  traces->next = traces->prev = asTrace(traces);
  s->traceCount = 0;
  IrBlock* head = asBlock(blocks);
  if (head->next == head) return;
  Trace* t = &s->traces[s->traceCount++];
  IrBlock* chain = traceChainHead(t);
  t->chain.next = t->chain.prev = chain;
  t->chain.traceNext = t->chain.tracePrev = chain;
  t->flags = 0;
  for (IrBlock* b = head->next; b != head; b = b->next) {
    b->traceNumber = 0;
    b->traceNext = chain;
    b->tracePrev = t->chain.tracePrev;
    t->chain.tracePrev->traceNext = b;
    t->chain.tracePrev = b;
  }
  t->next = asTrace(traces);
  t->prev = traces->prev;
  traces->prev->next = t;
  traces->prev = t;
}

WEAK void removeEmptyTraceBlocks(TraceListHead*) {}

WEAK u32 addRelocation(InstallRecord* record, u32 codeOffset, u32 kind) {
  if (record->relocationCount >= kInstallMaxRelocations) abandonUnit(kInstallFullRelocations);
  Relocation& r = record->relocations[record->relocationCount];
  r.codeOffset = codeOffset;
  r.kind = kind;
  return record->relocationCount++;
}

WEAK u32 exitStubAddress(InstallRecord*, u32, u32) { return (u32)(uptr)&exitToRedispatch; }

WEAK u32 bindExitToStub(InstallRecord* record, u32 exitWord, u32 position) {
  u32 k = exitWord & 0xFFF, j = (exitWord >> 25) & 31;
  if (k >= kInstallMaxExits || j >= kInstallExitPositions) fatalInternalError();
  ExitDescriptor& e = record->exits[k];
  e.positionMask = (u16)(e.positionMask | (1u << j));
  e.positions[j] = (u16)position;
  return exitStubAddress(record, exitWord, position);
}

WEAK void addEmitFixup(InstallRecord* record, const BlockEntry* entry, u32 hostOffset, u32 guestPc) {
  if (record->pcMapCount >= kPcMapCapacity) abandonUnit(kInstallFullPcMap);
  PcMapPoint& p = record->pcMapPoints[record->pcMapCount++];
  p.segmentStart = 1;
  p.entryIndex = (u8)(entry - record->entries);
  p.hostOffset = (u16)hostOffset;
  p.guestPc = guestPc;
}

WEAK void addEmitFixupPlain(InstallRecord* record, u32 hostOffset, u32 guestPc) {
  if (record->pcMapCount >= kPcMapCapacity) abandonUnit(kInstallFullPcMap);
  PcMapPoint& p = record->pcMapPoints[record->pcMapCount++];
  p.segmentStart = 0;
  p.entryIndex = 0;
  p.hostOffset = (u16)hostOffset;
  p.guestPc = guestPc;
}

WEAK u32 fitsInChunk(u32 size, u32 extra) { return ((size + 3) & ~3u) + extra + 16 < 16356; }

WEAK u32 alwaysTrue(InstallRecord*, u32, u32, u32*) { return 1; }

WEAK void addPageRef(InstallRecord* record, u32 address, u32 length) {
  s32 i = addPageRefByOffset(record, address, address);
  if (i < 0) return;
  PageRef& p = record->pages[i];
  p.page |= kPageRefCodeLines;
  u32 first = (address >> 7) & 31, last = ((address + length - 1) >> 7) & 31;
  if (((address + length - 1) >> 12) != (address >> 12)) last = 31;
  for (u32 l = first; l <= last; l++) p.lineMask |= 1u << l;
}

WEAK u32 helperAddress(u32 address) { return address; }

extern "C" WEAK void exitToRedispatch() { fatalInternalError(); }
