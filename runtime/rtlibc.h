// The runtime's own small C library: string routines and a bounded
// formatter. They carry their own names so that the runtime's objects link
// into test programs beside the host C library; only the deliverables export
// the C names (libc_exports.cpp).
#pragma once

#include <stdarg.h>

#include "runtime/types.h"

void* rtMemcpy(void* dst, const void* src, size_t n);
void* rtMemmove(void* dst, const void* src, size_t n);
void* rtMemset(void* dst, int c, size_t n);
int rtMemcmp(const void* a, const void* b, size_t n);
size_t rtStrlen(const char* s);
size_t rtStrnlen(const char* s, size_t max);
int rtStrcmp(const char* a, const char* b);
int rtStrncmp(const char* a, const char* b, size_t n);
char* rtStrcpy(char* dst, const char* src);
char* rtStrncpy(char* dst, const char* src, size_t n);
// Copies at most size-1 characters and always terminates (size > 0);
// returns the length of src.
size_t rtStrlcpy(char* dst, const char* src, size_t size);
const char* rtStrchr(const char* s, int c);
const char* rtStrrchr(const char* s, int c);
const char* rtStrstr(const char* hay, const char* needle);
bool rtStartsWith(const char* s, const char* prefix);
bool rtEndsWith(const char* s, const char* suffix);

// Bounded formatter. Conversions: %d %i %u %x %X %o %c %s %p %%, with the
// flags '-', '0', ' ', '+', '#', a width and a precision (also '*'), and the
// length modifiers h, hh, l, ll, z, j, t. Writes at most size-1 characters
// and a terminating NUL (when size > 0); returns the number of characters
// written, not counting the NUL (never more than size-1).
int rtVsnprintf(char* buf, size_t size, const char* format, va_list ap);
int rtSnprintf(char* buf, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Parses an unsigned decimal number; returns the number of digits used.
int rtParseDecimal(const char* s, u32* out);
