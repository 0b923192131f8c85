// A failure that a test arms in one of the stand-ins of the stages around
// the front end (instruction selection, the back end, emission and the code
// cache's installation): the next `count` calls of that stand-in give the
// unit up with the chosen AbandonReason (with reason 0, through abandonUnit
// with the chosen installation code), as the real stage does when its
// limit trips.
#pragma once

#include "xlate/front/translator_state.h"

struct StageFailure {
  u32 count;        // calls that still fail
  u32 reason;       // the AbandonReason they raise
  u32 installCode;  // with reason 0: the installation code
  u32 proposed1;    // non-zero: the option word 1 proposed for the retry (else the unit's own)
};

VM_INLINE void raiseArmedFailure(StageFailure* f) {
  if (!f->count) return;
  f->count--;
  if (f->reason == kAbandonInstall) abandonUnit(f->installCode);
  TranslatorThreadState* s = currentTranslatorState();
  if (f->reason == kAbandonStack) checkStack(0);
  checkLimit(1, s->options0, f->proposed1 ? f->proposed1 : s->options1, f->reason);
}
