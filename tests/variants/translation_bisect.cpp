// velmora_bisect, the test build that finds the unit that goes wrong: with
// the hot threshold of 1, it installs only the first VELMORA_BISECT_LIMIT units that
// reach installation (the rest stay interpreted), writes that last installed
// unit to standard error (blocks, nodes, allocation, emitted bytes) and, at
// the guest's exit, how many units reached installation. With the limit
// halved until the program's output goes right, the first unit that makes it
// go wrong is found (scripts/bisect-unit).
#include "backend/backend_dump.h"
#include "codecache/install_record.h"
#include "runtime/rtlibc.h"
#include "runtime/syscall.h"
#include "xlate/front/front_passes.h"
#include "xlate/front/ir_dump.h"
#include "xlate/translate_entry.h"
#include "xlate/front/translator_state.h"

#ifndef VELMORA_BISECT_LIMIT
#define VELMORA_BISECT_LIMIT 0xFFFFFFFFu
#endif
// A unit entry pc (without the Thumb bit) whose units are written out too.
#ifndef VELMORA_BISECT_DUMP_PC
#define VELMORA_BISECT_DUMP_PC 0u
#endif

u32 startHotThreshold = 1;

namespace {
u32 unitsReachingInstall;
char unitText[1 << 20];
// The unit after region selection, instruction selection and the block-end
// jumps, kept
// for the unit that is written out.
char passText[1 << 20];
IrText passes;

void keepPasses(u32 pass) {
  if (pass == kPassRegion) irTextInit(&passes, passText, sizeof passText);
  if (pass != kPassRegion && pass != kPassSelect && pass != kPassBlockEnds) return;
  irTextAppend(&passes, "=== after %s\n", UnitPassNames[pass]);
  dumpTranslationUnit(&passes);
}
}  // namespace

u32 translationInstallGate(TranslatorThreadState* s) {
  u32 n = ++unitsReachingInstall;
  translationPassObserver = keepPasses;
  if (n != (u32)(VELMORA_BISECT_LIMIT) && s->entryPc != (u32)(VELMORA_BISECT_DUMP_PC))
    return n <= (u32)(VELMORA_BISECT_LIMIT);
  IrText t;
  irTextInit(&t, unitText, sizeof unitText);
  irTextAppend(&t, "velmora-bisect: unit %u at 0x%08x%s\n", n, s->entryPc, s->thumb ? " (Thumb)" : "");
  dumpTranslationUnit(&t);
  // The allocation table is the local allocator's; a large unit's nodes
  // show the global allocator's choices.
  if (!s->largeUnit) dumpAllocation(&t, s);
  dumpEmission(&t, s);
  sysWrite(2, passText, passes.length);
  sysWrite(2, unitText, t.length);
  return n <= (u32)(VELMORA_BISECT_LIMIT);
}

void reportAtGuestExit() {
  char text[96];
  u32 n = (u32)rtSnprintf(text, sizeof text, "velmora-bisect: %u units reached installation\n", unitsReachingInstall);
  sysWrite(2, text, n);
}
