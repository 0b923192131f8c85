// The C names of the runtime's string routines. Only the deliverables link
// this file: the compiler emits calls to some of these names itself, and
// libvelmora exports them for translated code (helper segment routines).
#include "runtime/rtlibc.h"

extern "C" {
VM_EXPORT void* memcpy(void* d, const void* s, size_t n) { return rtMemcpy(d, s, n); }
VM_EXPORT void* memmove(void* d, const void* s, size_t n) { return rtMemmove(d, s, n); }
VM_EXPORT void* memset(void* d, int c, size_t n) { return rtMemset(d, c, n); }
VM_EXPORT int memcmp(const void* a, const void* b, size_t n) { return rtMemcmp(a, b, n); }
VM_EXPORT size_t strlen(const char* s) { return rtStrlen(s); }
VM_EXPORT void bzero(void* d, size_t n) { rtMemset(d, 0, n); }
VM_EXPORT char* strcpy(char* d, const char* s) { return rtStrcpy(d, s); }
VM_EXPORT char* strncpy(char* d, const char* s, size_t n) { return rtStrncpy(d, s, n); }
}
