#include "runtime/threads.h"

void sweepDeadThreads() {
  // Nothing is listed before threads register in the ThreadList, so there
  // is nothing a sweep could prove dead.
}
