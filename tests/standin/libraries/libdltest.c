// Native methods that use the dynamic-linking interface from ARM code,
// through the ARM stub of libdl.so: the stand-in passes paths and names as
// pointers to its own strings and checks handles, results and messages.
void* dlopen(const char* path, int flags);
void* dlsym(void* handle, const char* name);
int dlclose(void* handle);
const char* dlerror(void);

enum { kRtldNow = 2 };

void* Java_Dl_open(void* env, void* cls, const char* path) { return dlopen(path, kRtldNow); }
void* Java_Dl_sym(void* env, void* cls, void* handle, const char* name) { return dlsym(handle, name); }
int Java_Dl_close(void* env, void* cls, void* handle) { return dlclose(handle); }
const char* Java_Dl_error(void* env, void* cls) { return dlerror(); }
// Calls a function that dlsym gave.
int Java_Dl_call(void* env, void* cls, int (*function)(int), int x) { return function(x); }
