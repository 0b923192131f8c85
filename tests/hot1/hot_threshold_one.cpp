// The test build of velmora that translates every region at once: the hot
// threshold that resetHotCounters restores is 1, so a pc asks for its
// translation at its second visit. Programs must keep their output and status.
#include "runtime/types.h"

u32 hotThresholdAtReset = 1;
