// Weak stand-ins for the front end's trace passes, until that stage lands;
// its real definitions replace these.
#include "backend/backend_services.h"
#include "xlate/front/translator_state.h"

#define WEAK __attribute__((weak))

// One Trace holding every block of the block list in list order.
WEAK void formTraces(IrBlockListHead* blocks, TraceListHead* traces) {
  TranslatorThreadState* s = currentTranslatorState();
  traces->next = traces->prev = asTrace(traces);
  s->traceCount = 0;
  IrBlock* head = asBlock(blocks);
  if (head->next == head) return;
  Trace* t = &s->traces[s->traceCount++];
  IrBlock* chain = traceChainHead(t);
  t->chain.next = t->chain.prev = chain;
  t->chain.traceNext = t->chain.tracePrev = chain;
  t->flags = 0;
  for (IrBlock* b = head->next; b != head; b = b->next) {
    b->traceNumber = 0;
    b->traceNext = chain;
    b->tracePrev = t->chain.tracePrev;
    t->chain.tracePrev->traceNext = b;
    t->chain.tracePrev = b;
  }
  t->next = asTrace(traces);
  t->prev = traces->prev;
  traces->prev->next = t;
  traces->prev = t;
}

WEAK void removeEmptyTraceBlocks(TraceListHead*) {}
