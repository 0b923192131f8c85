// The limit checks of a translation unit. A check that trips records the
// proposed option words and the reason in the failure record and leaves
// the unit through the run loop's translator escape; the driver's escape
// handlers retry with smaller limits or give the request up.
#include "xlate/front/translator_state.h"

#include "interp/interp_profile.h"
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

namespace {
enum : u32 { kNativeStackSpan = 0xD000 };
}  // namespace

u32 nativeStackGuardHolds() {
  ThreadBlock* b = currentThreadBlock();
  if (b->internal) return 1;
  u32 sp = (u32)(uptr)__builtin_frame_address(0);
  u32 top = b->area.runtimeStackTop;
  return sp > top - kNativeStackSpan && sp < top;
}

TranslationOptions defaultOptions(u32 grownBlocksArgument) {
  u32 grown = grownBlocksArgument ? (grownBlocksArgument & kOpt1GrownMask) : kDefaultMaxGrownBlocks;
  TranslationOptions o;
  o.word0 = 0;
  o.word1 = (kDefaultMaxInsns << kOpt1MaxInsnsShift) | (kDefaultMaxFpInsns << kOpt1MaxFpInsnsShift) |
            (grown << kOpt1MaxGrownShift) | (kDefaultSpareLimit << kOpt1SpareShift);
  return o;
}

u32 hotTableThreshold(u32) { return hotThreshold; }
