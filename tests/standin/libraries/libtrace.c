// The trace that the test libraries' constructors append to, in the order
// they run.
char trace[64];
int traceLength;

void note(char c) {
  if (traceLength < 63) trace[traceLength++] = c;
}

__attribute__((constructor)) static void traceInit(void) { note('T'); }
