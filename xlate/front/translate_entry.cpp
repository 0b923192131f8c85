#include "xlate/front/translate_entry.h"

#include "interp/interp_loop.h"

// Until the translator exists no unit is ever started, so an escape can
// only resume interpretation.
void handleStackEscape() { reenterInterpretLoop(); }
void handleLimitEscape() { reenterInterpretLoop(); }
void translateUnit(u32, u32, u32) { reenterInterpretLoop(); }
void translatorEscapeHook() {}
