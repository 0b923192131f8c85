// Stand-in for the back end and the x86 emitter until they exist: the back
// end forms the traces and drops the unreachable ones; emission has no code
// to give, so the unit ends there without a translation (guestInsnCount 0
// and the stack escape, as a dropped unit ends). Unless the translating
// test build asks for every hot pc to be translated again, the unit's pc
// joins the NoTranslatePcSet, so that it is not asked for at every later
// visit. Tests arm a failure (backEndStandInFailure, emitStandInFailure) to
// see the unit given up as the real stages do; the back end's own
// definitions replace this file.
#include "runtime/pc_sets.h"
#include "xlate/front/front_passes.h"
#include "xlate/front/neighbour_services.h"
#include "xlate/front/stage_failure.h"

StageFailure backEndStandInFailure;
StageFailure emitStandInFailure;
__attribute__((weak)) u32 translateHotPcsAgain = 0;
u32 emissionStandInEnds;

void runBackEnd() {
  TranslatorThreadState* s = currentTranslatorState();
  formTraces(&s->blockList, &s->traceList);
  removeEmptyTraceBlocks(&s->traceList);
  raiseArmedFailure(&backEndStandInFailure);
}

void emitTranslationUnit() {
  TranslatorThreadState* s = currentTranslatorState();
  if (!s->installRecord.code) s->installRecord.code = s->codeBuffer;
  s->installRecord.codeSize = 0;
  raiseArmedFailure(&emitStandInFailure);
  emissionStandInEnds++;
  if (!translateHotPcsAgain) addNoTranslatePc(s->entryPc);
  s->guestInsnCount = 0;
  checkStack(0);
}

u32 identityPointer(u32 value) { return value; }
