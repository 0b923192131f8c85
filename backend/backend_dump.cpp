// Text form of allocation and emission results.
#include "backend/backend_dump.h"

#include "backend/backend.h"
#include "backend/backend_layout.h"
#include "codecache/guest_state_map.h"

void dumpAllocation(IrText* t, TranslatorThreadState* s) {
  irTextAppend(t, "allocation\n");
  if (!s->registerAssignmentTable) return;
  for (u32 i = s->firstTrackedRegister; i < s->registerIndexLimit; i++) {
    const RegisterAssignment* r = (const RegisterAssignment*)s->registerAssignmentTable[i];
    if (!r || !r->virtualReg || !r->spillCost) continue;
    irTextAppend(t, "  ");
    irRegisterName(t, r->virtualReg, regIdKind(r->virtualReg) == kRegKindVector ? kSubWhole : kSubWhole32);
    irTextAppend(t, " <- ");
    if (r->hostReg)
      irRegisterName(t, r->hostReg, regIdKind(r->hostReg) == kRegKindVector ? kSubWhole : kSubWhole32);
    else if (r->spillSlot == kSlotGuestHome)
      irTextAppend(t, "home");
    else if (r->spillSlot >= 0)
      irTextAppend(t, "spill %d", r->spillSlot);
    else
      irTextAppend(t, "none");
    irTextAppend(t, "  cost 0x%x\n", r->spillCost);
  }
}

void dumpEmission(IrText* t, TranslatorThreadState* s) {
  const InstallRecord& r = s->installRecord;
  const u8* code = r.code ? r.code : s->codeBuffer;
  irTextAppend(t, "code %u bytes\n", r.codeSize);
  for (u32 i = 0; i < r.entryCount && i < kInstallMaxEntries; i++) {
    if (!(r.entryMask & (1u << i))) continue;
    irTextAppend(t, "  entry %u pc 0x%08x at 0x%x\n", i, r.entries[i].guestPc,
                 (u32)(r.entries[i].hostAddress - (u32)(uptr)code));
  }
  for (u32 k = 0; k < kInstallMaxExits; k++) {
    const ExitDescriptor& e = r.exits[k];
    if (!(e.flags & kExitLive) && !e.positionMask) continue;
    irTextAppend(t, "  exit %u to 0x%08x%s at", k, e.targetPc, (e.flags & kExitLive) ? "" : " (dropped)");
    for (u32 j = 0; j < kInstallExitPositions; j++)
      if (e.positionMask & (1u << j)) irTextAppend(t, " 0x%x", e.positions[j]);
    irTextAppend(t, "\n");
  }
  for (u32 i = 0; i < r.relocationCount; i++)
    irTextAppend(t, "  relocation at 0x%x kind %u\n", r.relocations[i].codeOffset, r.relocations[i].kind);
  for (u32 i = 0; i < r.pcMapCount && i < kPcMapCapacity; i++) {
    const PcMapPoint& p = r.pcMapPoints[i];
    if (p.segmentStart)
      irTextAppend(t, "  pc-map 0x%x entry %u\n", p.hostOffset, p.entryIndex);
    else
      irTextAppend(t, "  pc-map 0x%x pc 0x%08x\n", p.hostOffset, p.guestPc);
  }
  if (r.guestStateMap) {
    const GuestStateMap* m = (const GuestStateMap*)(uptr)r.guestStateMap;
    irTextAppend(t, "  guest state%s\n", (m->flags & kGuestStatePlacesDropped) ? " (places dropped)" : "");
    for (u32 i = 0; i < m->pointCount; i++)
      irTextAppend(t, "  flags at 0x%x state 0x%02x\n", m->points[i].hostOffset, m->points[i].flagState);
    static const char* const kNames[8] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"};
    u32 at = 0, previous = 0;
    GuestPlaceChange change;
    while (nextGuestPlaceChange(m, &at, previous, &change)) {
      previous = change.hostOffset;
      u32 v = change.value, p = change.place;
      irTextAppend(t, "  place at 0x%x ", change.hostOffset);
      if (v < 16)
        irTextAppend(t, "r%u", v);
      else if (v == kGuestValueCarry)
        irTextAppend(t, "carry");
      else if (v < kGuestValueD0)
        irTextAppend(t, "S%u", v - kGuestValueS0);
      else if (v < kGuestValueQ0)
        irTextAppend(t, "D%u", v - kGuestValueD0);
      else
        irTextAppend(t, "Q%u", v - kGuestValueQ0);
      if (p == kGuestPlaceHome)
        irTextAppend(t, " home\n");
      else if (p >= kGuestPlaceGpr && p < kGuestPlaceGpr + 8)
        irTextAppend(t, " %s\n", kNames[p - kGuestPlaceGpr]);
      else if (p >= kGuestPlaceXmm && p < kGuestPlaceXmm + 8)
        irTextAppend(t, " xmm%u\n", p - kGuestPlaceXmm);
      else if (p >= kGuestPlaceWord && p < kGuestPlaceWord + kGuestPlaceWords)
        irTextAppend(t, " word 0x%x\n", kGprSpill0 + 4 * (p - kGuestPlaceWord));
      else if (p >= kGuestPlaceSlot && p < kGuestPlaceSlot + kGuestPlaceSlots)
        irTextAppend(t, " slot 0x%x\n", kXmmSpill0 + 16 * (p - kGuestPlaceSlot));
      else
        irTextAppend(t, " unknown\n");
    }
  }
  // The four bytes of each relocated field hold an absolute address until
  // installation: shown as "xx", since they depend on where things are.
  for (u32 i = 0; i < r.codeSize; i += 16) {
    irTextAppend(t, "  %04x ", i);
    for (u32 j = i; j < i + 16 && j < r.codeSize; j++) {
      bool relocated = false;
      for (u32 k = 0; k < r.relocationCount; k++)
        if (j >= r.relocations[k].codeOffset && j < r.relocations[k].codeOffset + 4) relocated = true;
      if (relocated)
        irTextAppend(t, " xx");
      else
        irTextAppend(t, " %02x", code[j]);
    }
    irTextAppend(t, "\n");
  }
}
