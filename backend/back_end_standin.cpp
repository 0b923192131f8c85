// Stand-in for the back end and the x86 emitter until they exist: the back
// end forms the traces and drops the unreachable ones, emission writes no
// code. Tests arm a failure (backEndStandInFailure, emitStandInFailure) to
// see the unit given up as the real stages do; the back end's own
// definitions replace this file.
#include "xlate/front/front_passes.h"
#include "xlate/front/neighbour_services.h"
#include "xlate/front/stage_failure.h"

StageFailure backEndStandInFailure;
StageFailure emitStandInFailure;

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
}

u32 identityPointer(u32 value) { return value; }

void clearExitEntryFlag(InstallRecord* record, u32 exitHandle) {
  record->exits[(exitHandle & 0xFFF) % kInstallMaxExits].flags &= (u8)~kExitLive;
}
