#include "xlate/front/translate_entry.h"

#include "codecache/translation_queue.h"
#include "interp/interp_loop.h"
#include "runtime/pc_sets.h"
#include "runtime/thread_block.h"

// Until the translator exists no unit is ever built: a request ends at
// once the way a unit that is given up ends. Its pc goes to the
// NoTranslatePcSet (so that it is not asked for at every later visit), and
// the completion step gives the translator state and the request back.
void handleStackEscape() { reenterInterpretLoop(); }
void handleLimitEscape() { reenterInterpretLoop(); }
void translateUnit(u32, u32, u32) {
  TranslationRequest* request = currentThreadBlock()->translationRequest;
  if (request) addNoTranslatePc(request->pc);
  releaseTranslatorThreadState();
  reenterInterpretLoop();
}
void translatorEscapeHook() {}
