// A library without dependencies, the original of the malformed copies.
static int counter = 3;
int* counterPointer = &counter;

int Java_Plain_next(void* env, void* cls) { return ++*counterPointer; }
