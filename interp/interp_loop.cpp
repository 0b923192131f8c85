#include "interp/interp_loop.h"

#include "runtime/log.h"

// The interpreter is not built yet: a pass of the loop has nothing to run.
void enterInterpretLoop() { fatalInternalError(); }
void reenterInterpretLoop() { enterInterpretLoop(); }
