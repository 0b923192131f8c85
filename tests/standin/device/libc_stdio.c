// Bionic's stdio over glibc's.
//
// FILE: the three records of __sF stand for glibc's stdin, stdout and
// stderr (stdin, stdout and stderr are exported as &__sF[0..2], as bionic
// has them). Every other FILE* is glibc's own: fopen, fdopen, tmpfile,
// popen, fmemopen and open_memstream are glibc's, found through libc.so.6,
// and return glibc FILE*s; funopen here returns one made by fopencookie.
// Each function that takes a FILE* maps an __sF record to glibc's stream
// and passes any other pointer through, so both kinds work everywhere.
// The records hold bionic's _flags and _file so that old NDK macros reading
// them see the right values; their buffers stay empty (the macros' fast
// paths always fall back to function calls).
//
// Converted besides: fpos_t (bionic: a 32-bit offset; glibc: 12 bytes,
// whose conversion state glibc writes for stateful encodings only) and
// fpos64_t (8 bytes against 16) in fgetpos/fsetpos, and the fortify
// forms __fgets_chk, __fread_chk, __fwrite_chk, whose argument order
// differs from glibc's.
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <wchar.h>

#include "shim.h"

// The index of a record is also its descriptor number and its position in the name list of
// hostFile, so the three orders must stay the same. Members not named here start as zero.
static bionic_FILE sF[3] = {
    {._flags = BIONIC_SRD, ._file = 0},
    {._flags = BIONIC_SWR, ._file = 1},
    {._flags = BIONIC_SWR | BIONIC_SNBF, ._file = 2},
};
BIONIC_EXPORT_DATA(sF, __sF);
// These are variables that hold the address of a record, so code that loads stdin and code that
// takes &__sF[0] end up with the same pointer.
bionic_FILE* bn_stdin BIONIC_EXPORT(stdin) = &sF[0];
bionic_FILE* bn_stdout BIONIC_EXPORT(stdout) = &sF[1];
bionic_FILE* bn_stderr BIONIC_EXPORT(stderr) = &sF[2];

// The glibc stream behind a FILE* that ARM code holds.
static FILE* hostFile(void* f) {
  // Caches the addresses of glibc's stdin, stdout and stderr variables, not the streams they hold.
  // That is the reason for the double pointer.
  static FILE** streams[3];
  static const char* const names[3] = {"stdin", "stdout", "stderr"};
  // The subtraction is unsigned, so an address below sF wraps to a very large offset and the
  // single comparison that follows covers both ends of the array.
  uintptr_t offset = (uintptr_t)f - (uintptr_t)sF;
  // Only the exact start of a record counts as a standard stream. A null pointer also falls
  // through here and stays null, so fflush(NULL) still reaches glibc as the request to flush all
  // output streams.
  if (offset >= sizeof sF || offset % sizeof(bionic_FILE) != 0) return (FILE*)f;
  unsigned index = offset / sizeof(bionic_FILE);
  // The acquire load pairs with the release store below. No lock is taken, so two threads may both
  // find the entry empty and both look the name up.
  FILE** slot = __atomic_load_n(&streams[index], __ATOMIC_ACQUIRE);
  if (!slot) {
    slot = (FILE**)shimGlobalData(names[index]);
    __atomic_store_n(&streams[index], slot, __ATOMIC_RELEASE);
  }
  // The variable is read again on each call, so if glibc's stdout is assigned another stream, the
  // record follows it.
  return *slot;
}

// Makes the same test as hostFile, and the two must agree. freopen needs to know which kind of
// pointer it was given in order to choose what to return.
static int isStdRecord(void* f) {
  uintptr_t offset = (uintptr_t)f - (uintptr_t)sF;
  return offset < sizeof sF && offset % sizeof(bionic_FILE) == 0;
}

// ---------------------------------------------------------------- one FILE*
#define FILE_FN(ret, name)                                 \
  ret bn_##name(void* f) BIONIC_EXPORT(name);              \
  ret bn_##name(void* f) { return HOST(name)(hostFile(f)); }
// The void functions need their own macro, since ISO C does not allow returning a void expression
// from a void function. Names with leading underscores paste as they are: __fpurge becomes
// bn___fpurge.
#define FILE_FN_VOID(name)                                 \
  void bn_##name(void* f) BIONIC_EXPORT(name);             \
  void bn_##name(void* f) { HOST(name)(hostFile(f)); }

// Each line expands to a declaration with the export name and a definition that maps the pointer
// and calls glibc's function of the same name. A function fits this list only if the FILE* is its
// single argument.
FILE_FN_VOID(clearerr)
FILE_FN_VOID(clearerr_unlocked)
FILE_FN(int, fclose)
FILE_FN(int, feof)
FILE_FN(int, feof_unlocked)
FILE_FN(int, ferror)
FILE_FN(int, ferror_unlocked)
FILE_FN(int, fflush)
FILE_FN(int, fgetc)
FILE_FN(int, fileno)
FILE_FN(int, fileno_unlocked)
FILE_FN_VOID(flockfile)
FILE_FN(int, ftrylockfile)
FILE_FN_VOID(funlockfile)
FILE_FN(long, ftell)
FILE_FN(off_t, ftello)
FILE_FN(off64_t, ftello64)
FILE_FN(int, getc)
FILE_FN(int, getc_unlocked)
FILE_FN_VOID(rewind)
FILE_FN_VOID(setlinebuf)
FILE_FN(wint_t, fgetwc)
FILE_FN(wint_t, getwc)

// <stdio_ext.h>
FILE_FN(size_t, __fbufsize)
FILE_FN(int, __freading)
FILE_FN(int, __fwriting)
FILE_FN(int, __freadable)
FILE_FN(int, __fwritable)
FILE_FN(int, __flbf)
FILE_FN(size_t, __fpending)
FILE_FN_VOID(__fpurge)
int bn___fsetlocking(void* f, int type) BIONIC_EXPORT(__fsetlocking);
int bn___fsetlocking(void* f, int type) { return HOST(__fsetlocking)(hostFile(f), type); }

// fpurge is bionic's name for glibc's __fpurge.
int bn_fpurge(void* f) BIONIC_EXPORT(fpurge);
// glibc's __fpurge returns nothing, so the int result that callers of fpurge expect is always 0.
int bn_fpurge(void* f) {
  HOST(__fpurge)(hostFile(f));
  return 0;
}

// ------------------------------------------------- a value, then the FILE*
int bn_fputc(int c, void* f) BIONIC_EXPORT(fputc);
// The stream parameter is void* because the caller's pointer may be either a bionic_FILE or a
// glibc FILE; hostFile must be applied before glibc sees it.
int bn_fputc(int c, void* f) { return HOST(fputc)(c, hostFile(f)); }
int bn_putc(int c, void* f) BIONIC_EXPORT(putc);
int bn_putc(int c, void* f) { return HOST(putc)(c, hostFile(f)); }
int bn_putc_unlocked(int c, void* f) BIONIC_EXPORT(putc_unlocked);
int bn_putc_unlocked(int c, void* f) { return HOST(putc_unlocked)(c, hostFile(f)); }
int bn_ungetc(int c, void* f) BIONIC_EXPORT(ungetc);
int bn_ungetc(int c, void* f) { return HOST(ungetc)(c, hostFile(f)); }
int bn_fputs(const char* s, void* f) BIONIC_EXPORT(fputs);
int bn_fputs(const char* s, void* f) { return HOST(fputs)(s, hostFile(f)); }
char* bn_fgets(char* s, int n, void* f) BIONIC_EXPORT(fgets);
char* bn_fgets(char* s, int n, void* f) { return HOST(fgets)(s, n, hostFile(f)); }
size_t bn_fread(void* p, size_t size, size_t n, void* f) BIONIC_EXPORT(fread);
size_t bn_fread(void* p, size_t size, size_t n, void* f) { return HOST(fread)(p, size, n, hostFile(f)); }
size_t bn_fwrite(const void* p, size_t size, size_t n, void* f) BIONIC_EXPORT(fwrite);
size_t bn_fwrite(const void* p, size_t size, size_t n, void* f) {
  return HOST(fwrite)(p, size, n, hostFile(f));
}
int bn_fseek(void* f, long offset, int whence) BIONIC_EXPORT(fseek);
// whence is passed on unchanged, as SEEK_SET, SEEK_CUR and SEEK_END are 0, 1 and 2 in both
// libraries.
int bn_fseek(void* f, long offset, int whence) { return HOST(fseek)(hostFile(f), offset, whence); }
int bn_fseeko(void* f, off_t offset, int whence) BIONIC_EXPORT(fseeko);
int bn_fseeko(void* f, off_t offset, int whence) { return HOST(fseeko)(hostFile(f), offset, whence); }
int bn_fseeko64(void* f, off64_t offset, int whence) BIONIC_EXPORT(fseeko64);
int bn_fseeko64(void* f, off64_t offset, int whence) {
  return HOST(fseeko64)(hostFile(f), offset, whence);
}
void bn_setbuf(void* f, char* buffer) BIONIC_EXPORT(setbuf);
void bn_setbuf(void* f, char* buffer) { HOST(setbuf)(hostFile(f), buffer); }
void bn_setbuffer(void* f, char* buffer, size_t size) BIONIC_EXPORT(setbuffer);
void bn_setbuffer(void* f, char* buffer, size_t size) { HOST(setbuffer)(hostFile(f), buffer, size); }
int bn_setvbuf(void* f, char* buffer, int mode, size_t size) BIONIC_EXPORT(setvbuf);
// Changes the buffering of glibc's stream only. The _flags of an __sF record are not updated, so
// they go on showing the initial state. The mode needs no conversion, as _IOFBF, _IOLBF and _IONBF
// have the same values in both libraries.
int bn_setvbuf(void* f, char* buffer, int mode, size_t size) {
  return HOST(setvbuf)(hostFile(f), buffer, mode, size);
}
ssize_t bn_getdelim(char** line, size_t* n, int delimiter, void* f) BIONIC_EXPORT(getdelim);
ssize_t bn_getdelim(char** line, size_t* n, int delimiter, void* f) {
  // glibc may reallocate *line and update *n, so a buffer passed in must come from the same heap
  // that glibc uses, and the caller frees the result through that heap.
  return HOST(getdelim)(line, n, delimiter, hostFile(f));
}
ssize_t bn_getline(char** line, size_t* n, void* f) BIONIC_EXPORT(getline);
ssize_t bn_getline(char** line, size_t* n, void* f) { return HOST(getline)(line, n, hostFile(f)); }
wint_t bn_fputwc(wchar_t c, void* f) BIONIC_EXPORT(fputwc);
wint_t bn_fputwc(wchar_t c, void* f) { return HOST(fputwc)(c, hostFile(f)); }
wint_t bn_putwc(wchar_t c, void* f) BIONIC_EXPORT(putwc);
wint_t bn_putwc(wchar_t c, void* f) { return HOST(putwc)(c, hostFile(f)); }
wint_t bn_ungetwc(wint_t c, void* f) BIONIC_EXPORT(ungetwc);
wint_t bn_ungetwc(wint_t c, void* f) { return HOST(ungetwc)(c, hostFile(f)); }
int bn_fputws(const wchar_t* s, void* f) BIONIC_EXPORT(fputws);
int bn_fputws(const wchar_t* s, void* f) { return HOST(fputws)(s, hostFile(f)); }
wchar_t* bn_fgetws(wchar_t* s, int n, void* f) BIONIC_EXPORT(fgetws);
wchar_t* bn_fgetws(wchar_t* s, int n, void* f) { return HOST(fgetws)(s, n, hostFile(f)); }
int bn_fwide(void* f, int mode) BIONIC_EXPORT(fwide);
int bn_fwide(void* f, int mode) { return HOST(fwide)(hostFile(f), mode); }

void* bn_freopen(const char* path, const char* mode, void* f) BIONIC_EXPORT(freopen);
// glibc reopens the stream in the same FILE object, so the mapping from an __sF record stays valid
// afterwards.
void* bn_freopen(const char* path, const char* mode, void* f) {
  FILE* reopened = HOST(freopen)(path, mode, hostFile(f));
  if (!reopened) return NULL;
  // A caller that passed &__sF[1] gets &__sF[1] back, and a comparison with its own stdout still
  // holds. Returning glibc's pointer would make that comparison fail.
  return isStdRecord(f) ? f : (void*)reopened;
}

// ----------------------------------------------------------- fpos_t forms
int bn_fgetpos(void* f, bionic_fpos_t* pos) BIONIC_EXPORT(fgetpos);
// The saved position is the plain offset from ftello, which fits bionic's small type where glibc's
// fpos_t would not. *pos is written only on success.
int bn_fgetpos(void* f, bionic_fpos_t* pos) {
  off_t at = HOST(ftello)(hostFile(f));
  if (at < 0) return -1;
  *pos = at;
  return 0;
}
int bn_fsetpos(void* f, const bionic_fpos_t* pos) BIONIC_EXPORT(fsetpos);
// The stored value is an absolute offset, so SEEK_SET restores it. Like a real fsetpos, fseeko
// also clears the end-of-file mark and drops characters pushed back by ungetc.
int bn_fsetpos(void* f, const bionic_fpos_t* pos) { return HOST(fseeko)(hostFile(f), *pos, SEEK_SET); }
int bn_fgetpos64(void* f, bionic_fpos64_t* pos) BIONIC_EXPORT(fgetpos64);
// The wide form holds offsets that a 32-bit position cannot, such as 3000000000. It must be paired
// with fsetpos64, since the two position types differ in size.
int bn_fgetpos64(void* f, bionic_fpos64_t* pos) {
  off64_t at = HOST(ftello64)(hostFile(f));
  if (at < 0) return -1;
  *pos = at;
  return 0;
}
int bn_fsetpos64(void* f, const bionic_fpos64_t* pos) BIONIC_EXPORT(fsetpos64);
int bn_fsetpos64(void* f, const bionic_fpos64_t* pos) {
  return HOST(fseeko64)(hostFile(f), *pos, SEEK_SET);
}

// --------------------------------------------------------- formatted forms
int bn_vfprintf(void* f, const char* format, va_list ap) BIONIC_EXPORT(vfprintf);
// The va_list is handed on as it is, which needs the caller and glibc to agree on its form. After
// the call its value is indeterminate, and the caller still has to end it.
int bn_vfprintf(void* f, const char* format, va_list ap) {
  return HOST(vfprintf)(hostFile(f), format, ap);
}
int bn_fprintf(void* f, const char* format, ...) BIONIC_EXPORT(fprintf);
// A variable argument list cannot be forwarded to another variadic function, so this calls the
// va_list form directly. fscanf, fwprintf and fwscanf do the same.
int bn_fprintf(void* f, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = HOST(vfprintf)(hostFile(f), format, ap);
  va_end(ap);
  return n;
}
int bn_vfscanf(void* f, const char* format, va_list ap) BIONIC_EXPORT(vfscanf);
int bn_vfscanf(void* f, const char* format, va_list ap) { return HOST(vfscanf)(hostFile(f), format, ap); }
int bn_fscanf(void* f, const char* format, ...) BIONIC_EXPORT(fscanf);
int bn_fscanf(void* f, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = HOST(vfscanf)(hostFile(f), format, ap);
  va_end(ap);
  return n;
}
int bn_vfwprintf(void* f, const wchar_t* format, va_list ap) BIONIC_EXPORT(vfwprintf);
int bn_vfwprintf(void* f, const wchar_t* format, va_list ap) {
  return HOST(vfwprintf)(hostFile(f), format, ap);
}
int bn_fwprintf(void* f, const wchar_t* format, ...) BIONIC_EXPORT(fwprintf);
int bn_fwprintf(void* f, const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = HOST(vfwprintf)(hostFile(f), format, ap);
  va_end(ap);
  return n;
}
int bn_vfwscanf(void* f, const wchar_t* format, va_list ap) BIONIC_EXPORT(vfwscanf);
int bn_vfwscanf(void* f, const wchar_t* format, va_list ap) {
  return HOST(vfwscanf)(hostFile(f), format, ap);
}
int bn_fwscanf(void* f, const wchar_t* format, ...) BIONIC_EXPORT(fwscanf);
int bn_fwscanf(void* f, const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = HOST(vfwscanf)(hostFile(f), format, ap);
  va_end(ap);
  return n;
}

// ------------------------------------------------------------ fortify forms
char* bn___fgets_chk(char* dst, int size, void* f, size_t dstSize) BIONIC_EXPORT(__fgets_chk);
// The checks rely on shimFatal not returning, as nothing else stops the call that follows. size
// includes the terminating zero, so size equal to dstSize is allowed, while 64 into a 32-byte
// buffer is fatal.
char* bn___fgets_chk(char* dst, int size, void* f, size_t dstSize) {
  // Negative sizes must be caught before the cast below: -1 becomes 4294967295 as a 32-bit size_t
  // and would be reported as an oversized write.
  if (size < 0) shimFatal("FORTIFY: fgets: buffer size %d < 0", size);
  if ((size_t)size > dstSize)
    shimFatal("FORTIFY: fgets: prevented %d-byte write into %zu-byte buffer", size, dstSize);
  return HOST(fgets)(dst, size, hostFile(f));
}
size_t bn___fread_chk(void* buf, size_t size, size_t count, void* f, size_t bufSize)
    BIONIC_EXPORT(__fread_chk);
// The limit applies to what was requested, not to what the stream can deliver: 10 items of 4 bytes
// into a 32-byte buffer is fatal even if only one item is left to read.
size_t bn___fread_chk(void* buf, size_t size, size_t count, void* f, size_t bufSize) {
  size_t total;
  // A wrapped product would slip past the next test. With a 32-bit size_t, 65536 * 65536 wraps to
  // 0, which is smaller than any buffer.
  if (__builtin_mul_overflow(size, count, &total))
    shimFatal("FORTIFY: fread: size * count overflows");
  if (total > bufSize)
    shimFatal("FORTIFY: fread: prevented %zu-byte write into %zu-byte buffer", total, bufSize);
  return HOST(fread)(buf, size, count, hostFile(f));
}
size_t bn___fwrite_chk(const void* buf, size_t size, size_t count, void* f, size_t bufSize)
    BIONIC_EXPORT(__fwrite_chk);
// The mirror of __fread_chk: here the buffer is the source, so the limit prevents reading past its
// end.
size_t bn___fwrite_chk(const void* buf, size_t size, size_t count, void* f, size_t bufSize) {
  size_t total;
  if (__builtin_mul_overflow(size, count, &total))
    shimFatal("FORTIFY: fwrite: size * count overflows");
  if (total > bufSize)
    shimFatal("FORTIFY: fwrite: prevented %zu-byte read from %zu-byte buffer", total, bufSize);
  return HOST(fwrite)(buf, size, count, hostFile(f));
}

// ----------------------------------------------------------------- funopen
// BSD's funopen over glibc's fopencookie; bionic's seek function takes and
// returns a 32-bit fpos_t.
typedef struct {
  // Held without being used here and handed to the callbacks, which take a plain void*; that is
  // why the const is cast away at each call.
  const void* cookie;
  int (*readFn)(void*, char*, int);
  int (*writeFn)(void*, const char*, int);
  // When this is null the stream gets no seek hook, so funopenSeek can call it without a test.
  // readFn and writeFn are handled the same way.
  bionic_fpos_t (*seekFn)(void*, bionic_fpos_t, int);
  int (*closeFn)(void*);
} FunopenCookie;

// The callback counts in int, so a request above INT32_MAX is cut to that value instead of turning
// negative. A shorter read is allowed. The callback's -1 for an error and 0 for end of file mean
// the same to fopencookie.
static ssize_t funopenRead(void* c, char* buf, size_t size) {
  FunopenCookie* k = c;
  return k->readFn((void*)k->cookie, buf, size > INT32_MAX ? INT32_MAX : (int)size);
}
static ssize_t funopenWrite(void* c, const char* buf, size_t size) {
  FunopenCookie* k = c;
  int n = k->writeFn((void*)k->cookie, buf, size > INT32_MAX ? INT32_MAX : (int)size);
  // fopencookie's write hook reports failure as 0 and must not return a negative number, whereas a
  // BSD callback returns -1.
  return n < 0 ? 0 : n;
}
// offset works both ways: it brings the requested offset and must hold the resulting absolute
// position on success.
static int funopenSeek(void* c, off64_t* offset, int whence) {
  FunopenCookie* k = c;
  // The round trip through the 32-bit type detects offsets that do not fit. 3000000000 would come
  // back as -1294967296, so the call fails before the callback could move to a wrong place.
  if (*offset != (bionic_fpos_t)*offset) {
    errno = EOVERFLOW;
    return -1;
  }
  bionic_fpos_t at = k->seekFn((void*)k->cookie, (bionic_fpos_t)*offset, whence);
  if (at == -1) return -1;
  *offset = at;
  return 0;
}
// Ends the life of the FunopenCookie. It is freed whatever closeFn returns, and the callback's
// result becomes the result of the close.
static int funopenClose(void* c) {
  FunopenCookie* k = c;
  int r = k->closeFn ? k->closeFn((void*)k->cookie) : 0;
  free(k);
  return r;
}

void* bn_funopen(const void* cookie, int (*readFn)(void*, char*, int),
                 int (*writeFn)(void*, const char*, int),
                 bionic_fpos_t (*seekFn)(void*, bionic_fpos_t, int), int (*closeFn)(void*))
    BIONIC_EXPORT(funopen);
void* bn_funopen(const void* cookie, int (*readFn)(void*, char*, int),
                 int (*writeFn)(void*, const char*, int),
                 bionic_fpos_t (*seekFn)(void*, bionic_fpos_t, int), int (*closeFn)(void*)) {
  if (!readFn && !writeFn) {
    errno = EINVAL;
    return NULL;
  }
  // The record must outlive this call, as the hooks receive it on each operation. Once fopencookie
  // succeeds it belongs to the stream and funopenClose frees it.
  FunopenCookie* k = malloc(sizeof *k);
  if (!k) return NULL;
  *k = (FunopenCookie){cookie, readFn, writeFn, seekFn, closeFn};
  // Missing callbacks become null hooks, so glibc applies its own default for them. The close hook
  // is set even without a closeFn, because it has to free the record.
  cookie_io_functions_t io = {
      .read = readFn ? funopenRead : NULL,
      .write = writeFn ? funopenWrite : NULL,
      .seek = seekFn ? funopenSeek : NULL,
      .close = funopenClose,
  };
  // The mode follows from the callbacks: both give r+, only readFn gives r, only writeFn gives w.
  // The case with neither was refused above.
  FILE* f = fopencookie(k, readFn && writeFn ? "r+" : readFn ? "r" : "w", io);
  // No stream exists in this case, so the close hook will not run and the record has to be freed
  // here.
  if (!f) free(k);
  return f;
}
