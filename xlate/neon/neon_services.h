// What the NEON lowering takes from its neighbours: instruction selection
// (the lazy guest flags, block splits, the D/Q register relation, block end
// states; xlate/isel/isel.h) and the helper segment's addresses through the
// helperAddress rule (xlate/isel/isel_externals.h).
#pragma once

#include "xlate/isel/isel.h"
#include "xlate/isel/isel_externals.h"

// Ends the block with a departure from the unit that leaves the instruction
// to the interpreter for one run: the flag word, r15 (the instruction), the
// guest SP and its saved mark go home, the interpret-next-run flag is set and
// the block jumps to exitToRedispatch. The interpreter then executes the
// instruction with everything it checks (the alignment fault of a hinted
// element or structure transfer, which it reports as the guest's SIGBUS).
void emitExitToInterpreter(IrBlock* block, GuestInsn* insn);
