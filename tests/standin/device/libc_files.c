// Bionic's file-system calls over glibc's.
//
// Direct (one layout, glibc's other name): struct stat and stat64 are the
// kernel's stat64, which is glibc's struct stat64, so stat, fstat, lstat
// and fstatat call glibc's stat64 forms (bionic's own stat64 names are
// glibc's, found in libc.so.6); struct statfs is glibc's statfs64; struct
// dirent is glibc's dirent64, so readdir, readdir_r, scandir and alphasort
// call the 64 forms. open, openat, creat and the fortify __open_2 and
// __openat_2 add O_LARGEFILE, as bionic's do on 32-bit.
// Converted: struct statvfs (eleven 32-bit words against glibc's 72 or 96
// bytes); fnmatch's flags (BSD values); basename and dirname (POSIX forms
// that never write to their argument, as bionic's; glibc exports the GNU
// basename and a dirname that does) and bionic's basename_r / dirname_r.
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "shim.h"

// Serves bionic's file calls by handing each one to the glibc call that does the same work. Where
// both libraries lay a struct out alike, the guest's pointer is only cast and glibc fills the
// guest's memory directly, so the assertions here are what those casts rest on. Where layouts or
// values differ, the call goes through a local glibc struct or a translated flag word. Path
// splitting is done here in full: the reentrant forms find a span of the input, one helper copies
// it out, and the plain forms wrap them with per-thread buffers.
BIONIC_ASSERT_LAYOUT(sizeof(struct stat64) == sizeof(struct bionic_stat));
BIONIC_ASSERT_LAYOUT(offsetof(struct stat64, st_mode) == offsetof(struct bionic_stat, st_mode));
BIONIC_ASSERT_LAYOUT(offsetof(struct stat64, st_size) == offsetof(struct bionic_stat, st_size));
BIONIC_ASSERT_LAYOUT(offsetof(struct stat64, st_blocks) == offsetof(struct bionic_stat, st_blocks));
BIONIC_ASSERT_LAYOUT(offsetof(struct stat64, st_mtim) == offsetof(struct bionic_stat, st_mtim));
BIONIC_ASSERT_LAYOUT(offsetof(struct stat64, st_ino) == offsetof(struct bionic_stat, st_ino));
// glibc writes a whole statfs64 through the guest's pointer, so a larger host struct would run
// past the end of the guest's object.
BIONIC_ASSERT_LAYOUT(sizeof(struct statfs64) == sizeof(struct bionic_statfs));
BIONIC_ASSERT_LAYOUT(offsetof(struct statfs64, f_fsid) == offsetof(struct bionic_statfs, f_fsid));
BIONIC_ASSERT_LAYOUT(offsetof(struct statfs64, f_flags) == offsetof(struct bionic_statfs, f_flags));
// readdir hands out glibc's own entries and readdir_r has glibc fill the guest's, so the size and
// the place of the name must both agree.
BIONIC_ASSERT_LAYOUT(sizeof(struct dirent64) == sizeof(struct bionic_dirent));
BIONIC_ASSERT_LAYOUT(offsetof(struct dirent64, d_name) == offsetof(struct bionic_dirent, d_name));

// ------------------------------------------------------------------- stat
int bn_stat(const char* path, struct bionic_stat* st) BIONIC_EXPORT(stat);
int bn_stat(const char* path, struct bionic_stat* st) { return stat64(path, (struct stat64*)st); }
int bn_lstat(const char* path, struct bionic_stat* st) BIONIC_EXPORT(lstat);
int bn_lstat(const char* path, struct bionic_stat* st) { return lstat64(path, (struct stat64*)st); }
int bn_fstat(int fd, struct bionic_stat* st) BIONIC_EXPORT(fstat);
int bn_fstat(int fd, struct bionic_stat* st) { return fstat64(fd, (struct stat64*)st); }
int bn_fstatat(int dirfd, const char* path, struct bionic_stat* st, int flags) BIONIC_EXPORT(fstatat);
int bn_fstatat(int dirfd, const char* path, struct bionic_stat* st, int flags) {
  // dirfd and flags need no translation, as the AT_ constants belong to the kernel's interface,
  // which both libraries share.
  return fstatat64(dirfd, path, (struct stat64*)st, flags);
}

int bn_statfs(const char* path, struct bionic_statfs* st) BIONIC_EXPORT(statfs);
int bn_statfs(const char* path, struct bionic_statfs* st) { return statfs64(path, (struct statfs64*)st); }
int bn_fstatfs(int fd, struct bionic_statfs* st) BIONIC_EXPORT(fstatfs);
int bn_fstatfs(int fd, struct bionic_statfs* st) { return fstatfs64(fd, (struct statfs64*)st); }

// statvfs: glibc's 64-bit counts, cut to bionic's 32-bit words as bionic
// cuts the kernel's statfs64. statvfs64 is exported here too (one layout
// with statvfs), so glibc's is reached through HOST.
static void narrowStatvfs(const struct statvfs64* in, struct bionic_statvfs* out) {
  // Each of the eleven words is assigned, so the caller need not clear the struct first.
  out->f_bsize = in->f_bsize;
  out->f_frsize = in->f_frsize;
  // The casts keep the low 32 bits: 5,000,000,000 blocks come out as 705,032,704.
  out->f_blocks = (unsigned long)in->f_blocks;
  out->f_bfree = (unsigned long)in->f_bfree;
  out->f_bavail = (unsigned long)in->f_bavail;
  out->f_files = (unsigned long)in->f_files;
  out->f_ffree = (unsigned long)in->f_ffree;
  out->f_favail = (unsigned long)in->f_favail;
  out->f_fsid = in->f_fsid;
  out->f_flag = in->f_flag;
  out->f_namemax = in->f_namemax;
}

// Defines one exported call. glibc fills a local struct because its larger record would not fit
// the guest's; on failure the guest's struct stays untouched and glibc's errno stands.
#define STATVFS_FORM(name, argtype, host)                                  \
  int bn_##name(argtype where, struct bionic_statvfs* out) BIONIC_EXPORT(name); \
  int bn_##name(argtype where, struct bionic_statvfs* out) {              \
    struct statvfs64 st;                                                  \
    if (HOST(host)(where, &st) != 0) return -1;                           \
    narrowStatvfs(&st, out);                                              \
    return 0;                                                             \
  }
// The plain and the 64 names both use glibc's 64-bit call, so a count too large for 32 bits is cut
// rather than refused with EOVERFLOW.
STATVFS_FORM(statvfs, const char*, statvfs64)
STATVFS_FORM(statvfs64, const char*, statvfs64)
STATVFS_FORM(fstatvfs, int, fstatvfs64)
STATVFS_FORM(fstatvfs64, int, fstatvfs64)

// ------------------------------------------------------------ directories
struct bionic_dirent* bn_readdir(DIR* dir) BIONIC_EXPORT(readdir);
// The entry belongs to the directory stream and may be overwritten by the next readdir on it. NULL
// means the end or an error, which only errno tells apart.
struct bionic_dirent* bn_readdir(DIR* dir) { return (struct bionic_dirent*)readdir64(dir); }
int bn_readdir_r(DIR* dir, struct bionic_dirent* entry, struct bionic_dirent** result) BIONIC_EXPORT(readdir_r);
int bn_readdir_r(DIR* dir, struct bionic_dirent* entry, struct bionic_dirent** result) {
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return readdir64_r(dir, (struct dirent64*)entry, (struct dirent64**)result);
}
int bn_alphasort(const struct bionic_dirent** a, const struct bionic_dirent** b) BIONIC_EXPORT(alphasort);
int bn_alphasort(const struct bionic_dirent** a, const struct bionic_dirent** b) {
  return alphasort64((const struct dirent64**)a, (const struct dirent64**)b);
}
typedef int (*ScandirFilter)(const struct dirent64*);
typedef int (*ScandirCompare)(const struct dirent64**, const struct dirent64**);
int bn_scandir(const char* path, struct bionic_dirent*** list, int (*filter)(const struct bionic_dirent*),
               int (*compare)(const struct bionic_dirent**, const struct bionic_dirent**))
    BIONIC_EXPORT(scandir);
int bn_scandir(const char* path, struct bionic_dirent*** list, int (*filter)(const struct bionic_dirent*),
               int (*compare)(const struct bionic_dirent**, const struct bionic_dirent**)) {
  // The guest's callbacks are called by glibc with dirent64 pointers, which they read as bionic
  // entries. The list and its entries come from malloc, and the caller frees them.
  return scandir64(path, (struct dirent64***)list, (ScandirFilter)filter, (ScandirCompare)compare);
}

// ------------------------------------------------------------------- open
static int needsMode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

int bn_open(const char* path, int flags, ...) BIONIC_EXPORT(open);
int bn_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  // The mode argument may be read only when the caller had to pass one. O_TMPFILE includes the
  // O_DIRECTORY bit, so needsMode compares the whole value; a plain bit test would also match an
  // ordinary directory open.
  if (needsMode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = (mode_t)va_arg(ap, int);
    va_end(ap);
  }
  // Without O_CREAT or O_TMPFILE the mode is 0 here and the kernel ignores it.
  return open64(path, flags | O_LARGEFILE, mode);
}

int bn_openat(int dirfd, const char* path, int flags, ...) BIONIC_EXPORT(openat);
int bn_openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  // Same rule as in bn_open: an absent variadic argument must not be fetched.
  if (needsMode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = (mode_t)va_arg(ap, int);
    va_end(ap);
  }
  return openat64(dirfd, path, flags | O_LARGEFILE, mode);
}

int bn_creat(const char* path, mode_t mode) BIONIC_EXPORT(creat);
int bn_creat(const char* path, mode_t mode) { return open64(path, O_CREAT | O_TRUNC | O_WRONLY | O_LARGEFILE, mode); }

// The form for calls with no mode argument. Flags that need a mode end the process, since the new
// file's permissions would otherwise come from an undefined value.
int bn___open_2(const char* path, int flags) BIONIC_EXPORT(__open_2);
int bn___open_2(const char* path, int flags) {
  if (needsMode(flags)) shimFatal("FORTIFY: open: called with O_CREAT/O_TMPFILE, but missing mode");
  return open64(path, flags | O_LARGEFILE);
}

int bn___openat_2(int dirfd, const char* path, int flags) BIONIC_EXPORT(__openat_2);
int bn___openat_2(int dirfd, const char* path, int flags) {
  if (needsMode(flags)) shimFatal("FORTIFY: open: called with O_CREAT/O_TMPFILE, but missing mode");
  return openat64(dirfd, path, flags | O_LARGEFILE);
}

// ---------------------------------------------------------------- fnmatch
int bn_fnmatch(const char* pattern, const char* string, int flags) BIONIC_EXPORT(fnmatch);
// Translates flag by flag, because the numbers differ: BSD has NOESCAPE as 1 and PATHNAME as 2,
// glibc the reverse, so an untranslated 1 would switch on path matching. Flag bits outside the
// table are dropped.
int bn_fnmatch(const char* pattern, const char* string, int flags) {
  static const struct { int bionic, host; } rows[] = {
      {BIONIC_FNM_NOESCAPE, FNM_NOESCAPE},       {BIONIC_FNM_PATHNAME, FNM_PATHNAME},
      {BIONIC_FNM_PERIOD, FNM_PERIOD},           {BIONIC_FNM_LEADING_DIR, FNM_LEADING_DIR},
      {BIONIC_FNM_CASEFOLD, FNM_CASEFOLD},
  };
  int hostFlags = 0;
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    if (flags & rows[i].bionic) hostFlags |= rows[i].host;
  return HOST(fnmatch)(pattern, string, hostFlags);
}

// ------------------------------------------------------ basename, dirname
// POSIX answers written into the caller's buffer; the length, or -1 with
// ERANGE (or ENAMETOOLONG for a result past PATH_MAX).
static int putResult(const char* start, size_t length, char* buffer, size_t size) {
  // Checked before the buffer, so a caller that only asks for the length gets this error too.
  if (length >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // A null buffer asks for the length alone, without the terminator.
  if (!buffer) return (int)length;
  // The terminator needs a byte as well: "lib" has length 3 and needs a size of at least 4.
  if (length >= size) {
    errno = ERANGE;
    return -1;
  }
  // memmove, because the caller's buffer may overlap the path that start points into.
  memmove(buffer, start, length);
  buffer[length] = 0;
  return (int)length;
}

int bn_basename_r(const char* path, char* buffer, size_t size) BIONIC_EXPORT(basename_r);
int bn_basename_r(const char* path, char* buffer, size_t size) {
  // A null or empty path gives ".", which also keeps the strlen - 1 below from stepping before the
  // string.
  if (!path || !*path) return putResult(".", 1, buffer, size);
  const char* end = path + strlen(path) - 1;
  while (end > path && *end == '/') --end;
  // Only slashes were left, as in "/" or "///", so the answer is the root.
  if (end == path && *end == '/') return putResult("/", 1, buffer, size);
  const char* start = end;
  while (start > path && start[-1] != '/') --start;
  // end is the last character of the component, hence the + 1: "/usr/lib/" gives the 3 characters
  // "lib".
  return putResult(start, (size_t)(end - start + 1), buffer, size);
}

int bn_dirname_r(const char* path, char* buffer, size_t size) BIONIC_EXPORT(dirname_r);
int bn_dirname_r(const char* path, char* buffer, size_t size) {
  if (!path || !*path) return putResult(".", 1, buffer, size);
  const char* end = path + strlen(path) - 1;
  while (end > path && *end == '/') --end;  // trailing slashes
  while (end > path && *end != '/') --end;  // the last component
  // The scan reached the first character: "/lib" stops on the slash and gives "/", while "lib" has
  // no slash and gives ".".
  if (end == path) return putResult(*end == '/' ? "/" : ".", 1, buffer, size);
  while (end > path && *end == '/') --end;  // the slashes before it
  // For "/usr/lib/" end has come back to the "r", so the first 4 characters, "/usr", are the
  // answer.
  return putResult(path, (size_t)(end - path + 1), buffer, size);
}

// One buffer for each call and thread, so a basename result survives a dirname call but not the
// next basename on the same thread.
static __thread char basenameBuffer[PATH_MAX];
static __thread char dirnameBuffer[PATH_MAX];

char* bn_basename(const char* path) BIONIC_EXPORT(basename);
char* bn_basename(const char* path) {
  // The buffer holds PATH_MAX bytes, so the only failure that can come back is ENAMETOOLONG,
  // reported as NULL.
  return bn_basename_r(path, basenameBuffer, sizeof basenameBuffer) < 0 ? NULL : basenameBuffer;
}
char* bn_dirname(const char* path) BIONIC_EXPORT(dirname);
char* bn_dirname(const char* path) {
  return bn_dirname_r(path, dirnameBuffer, sizeof dirnameBuffer) < 0 ? NULL : dirnameBuffer;
}
