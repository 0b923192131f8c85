// Bionic's fortify entry points, the stack protector guard, assertions and
// the BSD string functions that this glibc lacks. The checks are bionic's,
// written plainly: a size that the compiler knew (the last argument) is
// compared with what the call would touch, and a violation ends the
// process with SIGABRT after a "FORTIFY: ..." line on standard error.
//
// Exported here: __strlen_chk, __strchr_chk, __strrchr_chk, __strncat_chk,
// __strncpy_chk, __strncpy_chk2, __stpncpy_chk2, __strlcpy_chk,
// __strlcat_chk, __memchr_chk, __memrchr_chk, __read_chk, __write_chk,
// __sendto_chk, __umask_chk, __FD_SET_chk, __FD_CLR_chk, __FD_ISSET_chk,
// __stack_chk_guard, __assert, __assert2, android_set_abort_message,
// strlcpy, strlcat, wcslcpy, wcslcat. glibc's own fortify forms with
// bionic's signatures (__memcpy_chk, __strcpy_chk, __vsnprintf_chk, ...)
// and __stack_chk_fail are found in libc.so.6.
#define _GNU_SOURCE
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wchar.h>

#include "shim.h"

// Checks the sizes that fortified guest calls pass along, then does the work with the plain call
// of the host. A check that fails goes through the two macros here or straight to shimFatal and
// ends the process, so the code after it may rely on the condition. The BSD copy and append
// functions are written out in full, and their checked forms call them once the size is accepted.
// The stack guard is set by a constructor, and the assertion entry points end in the same fatal
// call.
#define OVERFLOW_WRITE(fn, n, size) \
  shimFatal("FORTIFY: %s: prevented %zu-byte write into %zu-byte buffer", fn, (size_t)(n), (size_t)(size))
// Reads and writes are named from the buffer's side. The casts make each argument fit the %zu in
// the message.
#define OVERFLOW_READ(fn, n, size) \
  shimFatal("FORTIFY: %s: prevented %zu-byte read from %zu-byte buffer", fn, (size_t)(n), (size_t)(size))

// The guard that ARM code's stack protector compares; filled from the
// kernel's random bytes before any ARM code runs (the low byte zero, so a
// string overflow cannot reproduce it).
static uintptr_t stackGuard;
BIONIC_EXPORT_DATA(stackGuard, __stack_chk_guard);

// Being a constructor, this runs when the library is loaded, ahead of the program's main.
__attribute__((constructor)) static void initStackGuard(void) {
  // AT_RANDOM gives the address of 16 random bytes from the kernel, or 0 when the entry is absent,
  // in which case the guard stays 0.
  const unsigned char* random = (const unsigned char*)getauxval(AT_RANDOM);
  uintptr_t guard = 0;
  // Copied with memcpy, since nothing promises that the address is aligned for a word.
  if (random) memcpy(&guard, random + 4, sizeof guard);
  // For example 0x12345678 becomes 0x12345600.
  stackGuard = guard & ~(uintptr_t)0xff;
}

// ---------------------------------------------------------------- strings
size_t bn___strlen_chk(const char* s, size_t size) BIONIC_EXPORT(__strlen_chk);
size_t bn___strlen_chk(const char* s, size_t size) {
  size_t n = strlen(s);
  // size must cover the terminator too: "abc" in a 3-byte buffer has n = 3 and is reported as a
  // 4-byte read.
  if (n >= size) OVERFLOW_READ("strlen", n + 1, size);
  return n;
}

char* bn___strchr_chk(const char* s, int c, size_t size) BIONIC_EXPORT(__strchr_chk);
char* bn___strchr_chk(const char* s, int c, size_t size) {
  for (size_t i = 0;; ++i) {
    // Tested before the byte is touched, so the scan never reads at or past size.
    if (i >= size) OVERFLOW_READ("strchr", i + 1, size);
    // The match comes before the end test, so searching for 0 returns the terminator's address, as
    // strchr must.
    if (s[i] == (char)c) return (char*)s + i;
    if (s[i] == 0) return NULL;
  }
}

char* bn___strrchr_chk(const char* s, int c, size_t size) BIONIC_EXPORT(__strrchr_chk);
char* bn___strrchr_chk(const char* s, int c, size_t size) {
  const char* last = NULL;
  for (size_t i = 0;; ++i) {
    if (i >= size) OVERFLOW_READ("strrchr", i + 1, size);
    // Also ahead of the end test, so a search for 0 finds the terminator; otherwise last keeps the
    // latest match, or NULL.
    if (s[i] == (char)c) last = s + i;
    if (s[i] == 0) return (char*)last;
  }
}

char* bn___strncat_chk(char* dst, const char* src, size_t n, size_t dstSize) BIONIC_EXPORT(__strncat_chk);
char* bn___strncat_chk(char* dst, const char* src, size_t n, size_t dstSize) {
  size_t have = strnlen(dst, dstSize);
  // No terminator within dstSize, so there is no place in the buffer to append at.
  if (have == dstSize) OVERFLOW_READ("strncat", dstSize + 1, dstSize);
  // At most n bytes of src are looked at, so src needs no terminator when it holds n bytes.
  size_t add = strnlen(src, n);
  // The 1 is for the terminator, which strncat writes in addition to n: 5 characters in an 8-byte
  // buffer plus 3 more need 9 bytes and fail.
  if (have + add + 1 > dstSize) OVERFLOW_WRITE("strncat", have + add + 1, dstSize);
  memcpy(dst + have, src, add);
  dst[have + add] = 0;
  return dst;
}

char* bn___strncpy_chk(char* dst, const char* src, size_t n, size_t dstSize) BIONIC_EXPORT(__strncpy_chk);
char* bn___strncpy_chk(char* dst, const char* src, size_t n, size_t dstSize) {
  // n is compared, not the length of src, because strncpy pads with zeros and so writes exactly n
  // bytes.
  if (n > dstSize) OVERFLOW_WRITE("strncpy", n, dstSize);
  return strncpy(dst, src, n);
}

// The 2 forms also know the source's size: strncpy reads at most
// min(n, strlen(src) + 1) bytes of it.
char* bn___strncpy_chk2(char* dst, const char* src, size_t n, size_t dstSize, size_t srcSize)
    BIONIC_EXPORT(__strncpy_chk2);
char* bn___strncpy_chk2(char* dst, const char* src, size_t n, size_t dstSize, size_t srcSize) {
  if (n > dstSize) OVERFLOW_WRITE("strncpy", n, dstSize);
  // With n no larger than srcSize the copy cannot read too far. Beyond that, src must end within
  // srcSize: "abc" in 4 bytes passes for n = 8, four characters without a terminator do not.
  if (n > srcSize) {
    size_t read = strnlen(src, srcSize);
    if (read == srcSize) OVERFLOW_READ("strncpy", srcSize + 1, srcSize);
  }
  return strncpy(dst, src, n);
}

char* bn___stpncpy_chk2(char* dst, const char* src, size_t n, size_t dstSize, size_t srcSize)
    BIONIC_EXPORT(__stpncpy_chk2);
// Same checks as for strncpy; only the result differs, pointing at the end of the copied text
// instead of its start.
char* bn___stpncpy_chk2(char* dst, const char* src, size_t n, size_t dstSize, size_t srcSize) {
  if (n > dstSize) OVERFLOW_WRITE("stpncpy", n, dstSize);
  if (n > srcSize) {
    size_t read = strnlen(src, srcSize);
    if (read == srcSize) OVERFLOW_READ("stpncpy", srcSize + 1, srcSize);
  }
  return stpncpy(dst, src, n);
}

// Returns the full length of src, so a result of size or more tells the caller that the text was
// cut: "hello" with size 4 stores "hel" and returns 5. src must be terminated, however small size
// is.
size_t bn_strlcpy(char* dst, const char* src, size_t size) BIONIC_EXPORT(strlcpy);
size_t bn_strlcpy(char* dst, const char* src, size_t size) {
  size_t n = strlen(src);
  // Size 0 writes nothing, and skipping it also keeps size - 1 from wrapping round.
  if (size) {
    size_t copy = n < size - 1 ? n : size - 1;
    memcpy(dst, src, copy);
    dst[copy] = 0;
  }
  return n;
}

size_t bn_strlcat(char* dst, const char* src, size_t size) BIONIC_EXPORT(strlcat);
size_t bn_strlcat(char* dst, const char* src, size_t size) {
  size_t have = strnlen(dst, size);
  // dst has no terminator within size, so nothing is written and the result reports truncation.
  if (have == size) return size + strlen(src);
  // Appending "cdef" to "ab" with size 5 leaves 3 places: dst becomes "abcd" and the result is 2 +
  // 4 = 6.
  return have + bn_strlcpy(dst + have, src, size - have);
}

// Sizes and results count wide characters, not bytes, hence wmemcpy.
size_t bn_wcslcpy(wchar_t* dst, const wchar_t* src, size_t size) BIONIC_EXPORT(wcslcpy);
size_t bn_wcslcpy(wchar_t* dst, const wchar_t* src, size_t size) {
  size_t n = wcslen(src);
  if (size) {
    size_t copy = n < size - 1 ? n : size - 1;
    wmemcpy(dst, src, copy);
    dst[copy] = 0;
  }
  return n;
}

size_t bn_wcslcat(wchar_t* dst, const wchar_t* src, size_t size) BIONIC_EXPORT(wcslcat);
size_t bn_wcslcat(wchar_t* dst, const wchar_t* src, size_t size) {
  size_t have = wcsnlen(dst, size);
  if (have == size) return size + wcslen(src);
  return have + bn_wcslcpy(dst + have, src, size - have);
}

size_t bn___strlcpy_chk(char* dst, const char* src, size_t size, size_t dstSize) BIONIC_EXPORT(__strlcpy_chk);
size_t bn___strlcpy_chk(char* dst, const char* src, size_t size, size_t dstSize) {
  // The size the caller claims is what must fit, even if src is short enough for the real buffer.
  if (size > dstSize) OVERFLOW_WRITE("strlcpy", size, dstSize);
  return bn_strlcpy(dst, src, size);
}

size_t bn___strlcat_chk(char* dst, const char* src, size_t size, size_t dstSize) BIONIC_EXPORT(__strlcat_chk);
size_t bn___strlcat_chk(char* dst, const char* src, size_t size, size_t dstSize) {
  if (size > dstSize) OVERFLOW_WRITE("strlcat", size, dstSize);
  return bn_strlcat(dst, src, size);
}

void* bn___memchr_chk(const void* s, int c, size_t n, size_t size) BIONIC_EXPORT(__memchr_chk);
void* bn___memchr_chk(const void* s, int c, size_t n, size_t size) {
  // All n bytes must lie in the buffer, even when an early match would end the search sooner.
  if (n > size) OVERFLOW_READ("memchr", n, size);
  return memchr(s, c, n);
}

void* bn___memrchr_chk(const void* s, int c, size_t n, size_t size) BIONIC_EXPORT(__memrchr_chk);
void* bn___memrchr_chk(const void* s, int c, size_t n, size_t size) {
  if (n > size) OVERFLOW_READ("memrchr", n, size);
  return memrchr(s, c, n);
}

// --------------------------------------------------------------- syscalls
ssize_t bn___read_chk(int fd, void* buf, size_t count, size_t size) BIONIC_EXPORT(__read_chk);
ssize_t bn___read_chk(int fd, void* buf, size_t count, size_t size) {
  // A larger count could not be returned as an ssize_t.
  if (count > SSIZE_MAX) shimFatal("FORTIFY: read: count %zu > SSIZE_MAX", count);
  // read stores into the buffer, so this counts as a write overflow; in write below the direction
  // is reversed.
  if (count > size) OVERFLOW_WRITE("read", count, size);
  return read(fd, buf, count);
}

ssize_t bn___write_chk(int fd, const void* buf, size_t count, size_t size) BIONIC_EXPORT(__write_chk);
ssize_t bn___write_chk(int fd, const void* buf, size_t count, size_t size) {
  if (count > SSIZE_MAX) shimFatal("FORTIFY: write: count %zu > SSIZE_MAX", count);
  if (count > size) OVERFLOW_READ("write", count, size);
  return write(fd, buf, count);
}

ssize_t bn___sendto_chk(int fd, const void* buf, size_t len, size_t size, int flags,
                        const struct sockaddr* to, socklen_t toLength) BIONIC_EXPORT(__sendto_chk);
ssize_t bn___sendto_chk(int fd, const void* buf, size_t len, size_t size, int flags,
                        const struct sockaddr* to, socklen_t toLength) {
  if (len > size) OVERFLOW_READ("sendto", len, size);
  return sendto(fd, buf, len, flags, to, toLength);
}

mode_t bn___umask_chk(mode_t mask) BIONIC_EXPORT(__umask_chk);
mode_t bn___umask_chk(mode_t mask) {
  // Only the nine permission bits are accepted; 01000, for instance, is fatal, where umask itself
  // would silently ignore it.
  if (mask & ~0777u) shimFatal("FORTIFY: umask: called with invalid mask %o", (unsigned)mask);
  return umask(mask);
}

// Guards the FD_ macros, which index the set's bit array by fd without a check: a negative fd or
// one of FD_SETSIZE or more would touch memory outside it. setSize is in bytes.
static void checkFd(const char* fn, int fd, size_t setSize) {
  if (fd < 0) shimFatal("FORTIFY: %s: file descriptor %d < 0", fn, fd);
  if (fd >= FD_SETSIZE) shimFatal("FORTIFY: %s: file descriptor %d >= FD_SETSIZE", fn, fd);
  if (setSize < sizeof(fd_set)) shimFatal("FORTIFY: %s: set is too small", fn);
}

void bn___FD_SET_chk(int fd, fd_set* set, size_t size) BIONIC_EXPORT(__FD_SET_chk);
void bn___FD_SET_chk(int fd, fd_set* set, size_t size) {
  checkFd("FD_SET", fd, size);
  FD_SET(fd, set);
}
void bn___FD_CLR_chk(int fd, fd_set* set, size_t size) BIONIC_EXPORT(__FD_CLR_chk);
void bn___FD_CLR_chk(int fd, fd_set* set, size_t size) {
  checkFd("FD_CLR", fd, size);
  FD_CLR(fd, set);
}
int bn___FD_ISSET_chk(int fd, const fd_set* set, size_t size) BIONIC_EXPORT(__FD_ISSET_chk);
int bn___FD_ISSET_chk(int fd, const fd_set* set, size_t size) {
  checkFd("FD_ISSET", fd, size);
  return FD_ISSET(fd, set);
}

// -------------------------------------------------------------- assertions
static const char* volatile abortMessage;

// The first message is kept and later ones are ignored. It is copied, so the caller may reuse its
// string; if the copy fails, a later call can still set one.
void bn_android_set_abort_message(const char* message) BIONIC_EXPORT(android_set_abort_message);
void bn_android_set_abort_message(const char* message) {
  if (!abortMessage && message) abortMessage = strdup(message);
}

// Takes a ready-made message, while __assert2 builds one from the function and the failed
// expression.
void bn___assert(const char* file, int line, const char* message) BIONIC_EXPORT(__assert);
void bn___assert(const char* file, int line, const char* message) {
  shimFatal("%s:%d: %s", file, line, message);
}

void bn___assert2(const char* file, int line, const char* function, const char* expression)
    BIONIC_EXPORT(__assert2);
void bn___assert2(const char* file, int line, const char* function, const char* expression) {
  shimFatal("%s:%d: %s: assertion \"%s\" failed", file, line, function, expression);
}
