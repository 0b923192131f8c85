// Built twice, as libcyclea.so and libcycleb.so, each needing the other.
int CYCLE_NAME(void) { return 1; }
