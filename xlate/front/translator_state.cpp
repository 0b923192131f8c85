// The limit checks of a translation unit. A check that trips records the
// proposed option words and the reason in the failure record and leaves
// the unit through the run loop's translator escape; the driver's escape
// handlers retry with smaller limits or give the request up.
#include "xlate/front/translator_state.h"

#include "runtime/runloop.h"

u32 installCodeCounts[kInstallCodeSlots];

void checkLimit(u32 failed, u32 proposed0, u32 proposed1, u32 reason) {
  if (VM_LIKELY(!failed)) return;
  TranslatorThreadState* s = currentTranslatorState();
  s->failureOptions0 = proposed0;
  s->failureOptions1 = proposed1;
  s->abandonReason = reason;
  raiseTranslatorEscape(kEscapeLimit);
}

void checkStack(u32 ok) {
  if (VM_LIKELY(ok)) return;
  raiseTranslatorEscape(kEscapeStack);
}

void abandonUnit(u32 installCode) {
  if (installCode < kInstallCodeSlots) installCodeCounts[installCode]++;
  TranslatorThreadState* s = currentTranslatorState();
  checkLimit(1, s->options0, s->options1, kAbandonInstall);
  __builtin_unreachable();
}
