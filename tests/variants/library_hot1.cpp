// libvelmora_hot1: the test library translating every pc at its second
// visit, so that the stand-in runtime's scenarios run ARM library code
// translated, library calls through the trampolines included.
#include "runtime/types.h"

u32 startHotThreshold = 1;
