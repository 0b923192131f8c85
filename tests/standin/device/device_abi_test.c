// The stand-in device libraries called as ARM code calls them: each
// library is opened by path from <device root>/system/lib, each function
// looked up by handle, and called with bionic's layouts (bionic_abi.h).
// One group of cases per run (device_abi_test <lib dir> <group> [args]);
// each case prints one line, which the runner compares with
// expected/<group>.txt. A record that a call fills is followed by a guard
// word, so that a glibc layout written into bionic's storage shows.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/auxv.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include "bionic_abi.h"

// Sits straight after each record that a call fills. A store longer than bionic's layout reaches
// this word first: bionic_sem_t has 4 bytes and glibc's i386 sem_t 16, so a glibc initialisation
// of the whole object would change the guard.
#define GUARD 0x5a5aa5a5u

// Set once by main from argv[1], before a group runs. owner() compares it as a plain prefix with
// the path that dladdr reports, so the libraries have to be opened under this same spelling, as
// openLibrary does.
static const char* libDir;
// Number of checks that failed in this process. main turns a nonzero count into exit status 1.
static int failures;

// ------------------------------------------------------------------ helpers
static void* openLibrary(const char* name) {
  char path[PATH_MAX];
  snprintf(path, sizeof path, "%s/%s", libDir, name);
  void* h = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
  if (!h) {
    printf("cannot open %s: %s\n", path, dlerror());
    // Status 2 marks a run that could not be set up, apart from the 1 that main returns for failed
    // checks. exit() also flushes stdout, so the reason printed above is not lost.
    exit(2);
  }
  return h;
}

// For names the test cannot go on without: a missing one ends the run, so callers use the result
// unchecked. Where absence is a legitimate answer, as for compress in groupLibraries, the code
// calls dlsym itself.
static void* symbol(void* handle, const char* name) {
  void* p = dlsym(handle, name);
  if (!p) {
    printf("missing %s\n", name);
    exit(2);
  }
  return p;
}
// The cast is the sole statement of the function's signature, and nothing compares it with the
// library. It has to spell bionic's types: groupLibm takes sinl as double(double), where glibc's
// header says long double.
#define FN(handle, type, name) ((type)symbol(handle, name))

// Opens libc.so on first use and keeps the handle open for the rest of the run. The first-use test
// takes no lock. exitWithCleanup calls this from a second thread, which works because groupThreads
// has already made the first call on the main thread.
static void* libc(void) {
  static void* h;
  if (!h) h = openLibrary("libc.so");
  return h;
}
// Each use performs a fresh lookup by name, so a function needed more than once is kept in a local
// pointer.
#define LIBC(type, name) FN(libc(), type, name)

// A failed check prints its line with "FAIL" and counts; the runner's
// comparison fails on it too.
static void check(int ok, const char* format, ...) {
  // The caller evaluates the message arguments whether or not the check passed. A case that calls
  // the tested function in both the condition and the arguments runs it twice, and needs a
  // function that gives the same answer again.
  va_list ap;
  va_start(ap, format);
  vprintf(format, ap);
  va_end(ap);
  // Completes the line that vprintf left open, which is why the formats passed in carry no newline
  // of their own.
  printf(ok ? "\n" : " FAIL\n");
  if (!ok) ++failures;
}

// Takes any nonzero value as true, so a masked flag such as flags & O_LARGEFILE can be passed as
// it is. Printing yes or no keeps machine-dependent values out of lines that are compared with a
// fixed text.
static const char* yes(int b) { return b ? "yes" : "no"; }

// Path of the scratch directory, shared by makeTempDir, the group that builds paths below it and
// removeTempDir. The template has 22 characters, so it fits with its terminator.
static char tempDir[64];
static void makeTempDir(void) {
  // mkdtemp overwrites the six X in place. The template therefore has to be copied into writable
  // storage afresh for each call.
  strcpy(tempDir, "/tmp/device_abi.XXXXXX");
  if (!mkdtemp(tempDir)) {
    perror("mkdtemp");
    exit(2);
  }
}
// Deletes the directory with whatever the group left in it, so groups need not unlink their files.
// It has to follow the last use of a path under tempDir. A failed removal prints an extra line but
// does not raise the failure count.
static void removeTempDir(void) {
  char command[128];
  snprintf(command, sizeof command, "rm -rf '%s'", tempDir);
  if (system(command) != 0) printf("cannot remove %s\n", tempDir);
}

// Runs fn in a child; "<signal name> '<first stderr line>'" or "exit N".
static void inChild(char* out, size_t size, void (*fn)(void*), void* arg) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) exit(2);
  // Text still in the stdio buffer would be duplicated by fork and could appear twice if the child
  // flushed its copy.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    // Descriptor 2 alone goes to the pipe, so the message printed by an aborting library function
    // is captured while stdout stays with the runner.
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    fn(arg);
    // Reached when fn returns, that is, when the tested call did not abort. The outcome then
    // begins with "exit 0", which fails the callers' test for "ABRT".
    _exit(0);
  }
  // The parent has to drop its own copy of the write end before it reads. Otherwise the pipe would
  // still have a writer after the child died, and read would block instead of reporting the end.
  close(pipeFds[1]);
  // Zero-filled, and the read loop stops at 511 bytes, so the text is terminated whatever the
  // child writes.
  char text[512] = {0};
  size_t have = 0;
  ssize_t n;
  while (have < sizeof text - 1 && (n = read(pipeFds[0], text + have, sizeof text - 1 - have)) > 0) have += (size_t)n;
  close(pipeFds[0]);
  int status;
  waitpid(pid, &status, 0);
  // Cuts the text after its first line. Without a newline strcspn returns the full length, and the
  // store lands on the terminator already there.
  text[strcspn(text, "\n")] = 0;
  // sigabbrev_np gives the name without its SIG prefix, so an abort yields "ABRT 'message'".
  // Callers compare just those first four characters, and the message itself is left to the
  // runner's comparison.
  if (WIFSIGNALED(status))
    snprintf(out, size, "%s '%s'", sigabbrev_np(WTERMSIG(status)), text);
  else
    snprintf(out, size, "exit %d '%s'", WEXITSTATUS(status), text);
}

// Which file a symbol lives in: "stand-in" for this directory, else the
// file name.
static const char* owner(void* p) {
  Dl_info info;
  // A null pointer, as dlsym returns for a missing name, and an address in no loaded file both
  // give "none", which matches no expected owner in the tables of groupLookup.
  if (!p || !dladdr(p, &info) || !info.dli_fname) return "none";
  if (strncmp(info.dli_fname, libDir, strlen(libDir)) == 0) return "stand-in";
  // Drops the directory, which differs between systems: /lib/i386-linux-gnu/libc.so.6 becomes
  // libc.so.6.
  const char* slash = strrchr(info.dli_fname, '/');
  return slash ? slash + 1 : info.dli_fname;
}

// ---------------------------------------------------------------- libraries
// The SONAME and the first DT_NEEDED of a library file.
static void dynamicNames(const char* path, char* soname, char* needed) {
  // Both results start empty, so a file that cannot be opened yields an empty SONAME and fails the
  // comparison in groupLibraries.
  soname[0] = needed[0] = 0;
  FILE* f = fopen(path, "rb");
  if (!f) return;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  rewind(f);
  unsigned char* image = malloc((size_t)size);
  if (fread(image, 1, (size_t)size, f) != (size_t)size) size = 0;
  fclose(f);
  // The records are read with the 32-bit ELF types. That suits these libraries, since the ABI
  // header asserts 4-byte pointers for this program, which loads the same files into itself.
  Elf32_Ehdr* eh = (Elf32_Ehdr*)image;
  Elf32_Shdr* sh = (Elf32_Shdr*)(image + eh->e_shoff);
  for (int i = 0; size && i < eh->e_shnum; ++i) {
    if (sh[i].sh_type != SHT_DYNAMIC) continue;
    // For a dynamic section, sh_link is the index of its string table. The DT_SONAME and DT_NEEDED
    // values are byte offsets into that table, not pointers.
    const char* strings = (const char*)image + sh[sh[i].sh_link].sh_offset;
    // The dynamic table has no count in itself; the walk ends at its DT_NULL entry.
    for (Elf32_Dyn* d = (Elf32_Dyn*)(image + sh[i].sh_offset); d->d_tag != DT_NULL; ++d) {
      if (d->d_tag == DT_SONAME) strcpy(soname, strings + d->d_un.d_val);
      // The test on needed[0] keeps the first dependency and ignores later ones, so the printed
      // name depends on the order in which the library was linked.
      if (d->d_tag == DT_NEEDED && !needed[0]) strcpy(needed, strings + d->d_un.d_val);
    }
  }
  free(image);
}

// The one group that takes extra arguments: argv[0] here is the word after the group name. "real"
// expects a working compress and uncompress; any other word, or none, expects them to be absent.
static void groupLibraries(int argc, char** argv) {
  static const char* const names[] = {"libc.so", "libm.so", "libdl.so", "liblog.so", "libz.so",
                                      "libandroid.so", "libjnigraphics.so", "libEGL.so", "libGLESv1_CM.so",
                                      "libGLESv2.so", "libOpenSLES.so", "libOpenMAXAL.so"};
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    char path[PATH_MAX], soname[64], needed[64];
    snprintf(path, sizeof path, "%s/%s", libDir, names[i]);
    dynamicNames(path, soname, needed);
    // Opened directly and not through openLibrary, so a library that fails to load costs one
    // failed line and the remaining ones are still examined.
    void* h = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
    // What libz.so depends on varies with how it was built, so its dependency is shown as "-" to
    // keep the expected line the same for both builds.
    const char* shown = strcmp(names[i], "libz.so") == 0 ? "-" : needed[0] ? needed : "none";
    check(h && strcmp(soname, names[i]) == 0, "%s opens: %s soname %s needs %s", names[i], yes(h != NULL),
          soname, shown);
  }
  // libz: a real zlib behind it, or the checksums only, as the build chose.
  const char* mode = argc > 0 ? argv[0] : "fallback";
  void* z = openLibrary("libz.so");
  unsigned long (*crc32)(unsigned long, const unsigned char*, unsigned) = symbol(z, "crc32");
  unsigned long (*adler32)(unsigned long, const unsigned char*, unsigned) = symbol(z, "adler32");
  const char* (*zlibVersion)(void) = symbol(z, "zlibVersion");
  // The array counts 44 bytes with its terminator. The checksums take sizeof text - 1, the 43
  // letters and spaces; the compression round trip takes all 44, so the result can be compared as
  // a whole array.
  const unsigned char text[] = "The quick brown fox jumps over the lazy dog";
  // A CRC-32 starts from 0 and an Adler-32 from 1, the initial values zlib defines, hence the
  // different first arguments in the two calls.
  check(crc32(0, text, sizeof text - 1) == 0x414fa339UL, "zlib crc32 %08lx", crc32(0, text, sizeof text - 1));
  check(adler32(1, text, sizeof text - 1) == 0x5bdc0fdaUL, "zlib adler32 %08lx",
        adler32(1, text, sizeof text - 1));
  check(zlibVersion()[0] == '1', "zlib version starts with 1: %s", yes(zlibVersion()[0] == '1'));
  // Looked up with dlsym since null is the expected answer when the library offers checksums
  // alone; symbol() would end the run.
  int (*compress)(unsigned char*, unsigned long*, const unsigned char*, unsigned long) = dlsym(z, "compress");
  int (*uncompress)(unsigned char*, unsigned long*, const unsigned char*, unsigned long) = dlsym(z, "uncompress");
  int ok;
  if (strcmp(mode, "real") == 0) {
    unsigned char packed[128], back[128];
    // Both lengths go in as buffer capacities and come out as the bytes used. The && chain
    // guarantees that compress has stored packedLength before uncompress receives it.
    unsigned long packedLength = sizeof packed, backLength = sizeof back;
    ok = compress && uncompress && compress(packed, &packedLength, text, sizeof text) == 0 &&
         uncompress(back, &backLength, packed, packedLength) == 0 && backLength == sizeof text &&
         memcmp(back, text, sizeof text) == 0;
  } else {
    // Both names must be missing. Having one of the pair fails just as having both does.
    ok = !compress && !uncompress;
  }
  check(ok, "zlib compression as built: %s", yes(ok));
}

// ------------------------------------------------------------------ lookup
// Who answers a name looked up by handle: the stand-in or glibc.
static void groupLookup(void) {
  static const char* const libcRows[][2] = {
      {"malloc", "libc.so.6"},        {"strlen", "libc.so.6"},         {"memcpy", "libc.so.6"},
      {"fopen", "libc.so.6"},         {"stat64", "libc.so.6"},         {"__cxa_atexit", "libc.so.6"},
      {"__cxa_finalize", "libc.so.6"}, {"__stack_chk_fail", "libc.so.6"}, {"pthread_once", "libc.so.6"},
      {"pthread_rwlock_rdlock", "libc.so.6"}, {"pthread_mutexattr_settype", "libc.so.6"},
      {"getauxval", "libc.so.6"},     {"environ", "libc.so.6"},        {"__errno", "stand-in"},
      {"__sF", "stand-in"},           {"stdout", "stand-in"},          {"stat", "stand-in"},
      {"readdir", "stand-in"},        {"sigaction", "stand-in"},       {"sigemptyset", "stand-in"},
      {"pthread_mutex_lock", "stand-in"}, {"pthread_cond_wait", "stand-in"}, {"pthread_create", "stand-in"},
      {"pthread_rwlock_init", "stand-in"}, {"sem_wait", "stand-in"},  {"__register_atfork", "stand-in"},
      {"sysconf", "stand-in"},        {"__system_property_get", "stand-in"}, {"__strlen_chk", "stand-in"},
      {"__stack_chk_guard", "stand-in"}, {"fprintf", "stand-in"},      {"mbrtowc", "stand-in"},
      {"strerror_r", "stand-in"},     {"getaddrinfo", "stand-in"},
  };
  for (size_t i = 0; i < sizeof libcRows / sizeof libcRows[0]; ++i) {
    const char* who = owner(dlsym(libc(), libcRows[i][0]));
    check(strcmp(who, libcRows[i][1]) == 0, "libc.so %s: %s", libcRows[i][0], who);
  }
  // The same function as the process's own glibc.
  check(dlsym(libc(), "malloc") == (void*)malloc, "libc.so malloc is the process's malloc: %s",
        yes(dlsym(libc(), "malloc") == (void*)malloc));
  // dlsym returns the address of a symbol. __sF is the record array itself, while stdout is a
  // pointer variable, so it needs one more level of indirection.
  bionic_FILE* sF = LIBC(bionic_FILE*, "__sF");
  bionic_FILE** out = LIBC(bionic_FILE**, "stdout");
  check(*out == &sF[1], "stdout is &__sF[1]: %s", yes(*out == &sF[1]));

  // sin works on double under both ABIs and can be glibc's own. sinl and powl cannot: bionic's
  // long double is a double, while i686 glibc's is the x87 80-bit type.
  void* m = openLibrary("libm.so");
  static const char* const libmRows[][2] = {
      {"sin", "libm.so.6"}, {"pow", "libm.so.6"},           {"sinl", "stand-in"},
      {"powl", "stand-in"}, {"__fpclassifyd", "stand-in"}, {"nexttoward", "stand-in"},
  };
  for (size_t i = 0; i < sizeof libmRows / sizeof libmRows[0]; ++i) {
    const char* who = owner(dlsym(m, libmRows[i][0]));
    check(strcmp(who, libmRows[i][1]) == 0, "libm.so %s: %s", libmRows[i][0], who);
  }
  void* dl = openLibrary("libdl.so");
  static const char* const libdlRows[][2] = {
      {"dlopen", "stand-in"}, {"dlsym", "stand-in"}, {"dlclose", "libc.so.6"}, {"dladdr", "libc.so.6"},
      {"dl_iterate_phdr", "libc.so.6"},
  };
  for (size_t i = 0; i < sizeof libdlRows / sizeof libdlRows[0]; ++i) {
    const char* who = owner(dlsym(dl, libdlRows[i][0]));
    check(strcmp(who, libdlRows[i][1]) == 0, "libdl.so %s: %s", libdlRows[i][0], who);
  }

  // Loading the stand-ins changes nothing for the process's own glibc users.
  struct stat st;
  // /proc/self/exe is a file that exists for any running program and is not empty, which makes
  // st_size > 0 a usable test of glibc's struct stat.
  int fd = open("/proc/self/exe", O_RDONLY);
  int ok = fd >= 0 && fstat(fd, &st) == 0 && st.st_size > 0;
  pthread_mutex_t hostMutex = PTHREAD_MUTEX_INITIALIZER;
  // These calls pass glibc's own 24-byte mutex. Trying a held normal mutex again gives EBUSY even
  // in the owning thread, so the sequence runs without a second thread.
  ok = ok && pthread_mutex_lock(&hostMutex) == 0 && pthread_mutex_trylock(&hostMutex) == EBUSY &&
       pthread_mutex_unlock(&hostMutex) == 0;
  sigset_t full;
  // Signal 40 does not fit in bionic's 32-bit set, so membership can be reported only by a
  // function that works on glibc's larger sigset_t.
  ok = ok && sigfillset(&full) == 0 && sigismember(&full, 40) == 1;
  if (fd >= 0) close(fd);
  check(ok, "the program's own stat, mutex and sigset after loading: %s", yes(ok));
}

// ------------------------------------------------------------------ errno
static void groupErrno(void) {
  int* (*errnoFn)(void) = LIBC(int* (*)(void), "__errno");
  int (*openFn)(const char*, int, ...) = LIBC(int (*)(const char*, int, ...), "open");
  int (*strerrorR)(int, char*, size_t) = LIBC(int (*)(int, char*, size_t), "strerror_r");
  char* (*gnuStrerrorR)(int, char*, size_t) = LIBC(char* (*)(int, char*, size_t), "__gnu_strerror_r");
  check(errnoFn() == &errno, "__errno() is this thread's errno: %s", yes(errnoFn() == &errno));
  *errnoFn() = 0;
  int r = openFn("/nonexistent/device_abi", O_RDONLY);
  check(r == -1 && *errnoFn() == ENOENT, "open of a missing file: %d errno %s", r, strerrorname_np(*errnoFn()));
  char buffer[64];
  // Two functions differ under similar names: this one returns 0 or an error number and fills the
  // buffer, while __gnu_strerror_r returns the text as a pointer.
  r = strerrorR(ENOENT, buffer, sizeof buffer);
  check(r == 0, "strerror_r (POSIX): %d '%s'", r, buffer);
  // Four bytes cannot hold the message for ENOENT. The error comes back as the return value and
  // not through errno, so r itself is compared with ERANGE.
  r = strerrorR(ENOENT, buffer, 4);
  check(r == ERANGE, "strerror_r into 4 bytes: %s", strerrorname_np(r));
  check(strcmp(gnuStrerrorR(EPERM, buffer, sizeof buffer), "Operation not permitted") == 0,
        "__gnu_strerror_r: '%s'", gnuStrerrorR(EPERM, buffer, sizeof buffer));
}

// ------------------------------------------------------------------- files
static void groupFiles(void) {
  makeTempDir();
  char data[PATH_MAX], link[PATH_MAX], sub[PATH_MAX];
  snprintf(data, sizeof data, "%s/data", tempDir);
  snprintf(link, sizeof link, "%s/link", tempDir);
  snprintf(sub, sizeof sub, "%s/sub", tempDir);
  int (*openFn)(const char*, int, ...) = LIBC(int (*)(const char*, int, ...), "open");
  int (*open2)(const char*, int) = LIBC(int (*)(const char*, int), "__open_2");
  // The mode travels as a variadic argument, which open reads only when the flags create a file.
  int fd = openFn(data, O_CREAT | O_WRONLY | O_TRUNC, 0600);
  char bytes[1234];
  memset(bytes, 'x', sizeof bytes);
  // The umask could alter the mode given to open, but fchmod ignores it. Setting 0640 here lets
  // the stat line below print a fixed mode of 100640 beside the size 1234.
  check(fd >= 0 && write(fd, bytes, sizeof bytes) == (ssize_t)sizeof bytes && fchmod(fd, 0640) == 0,
        "open O_CREAT with a mode: %s", yes(fd >= 0));
  int flags = fcntl(fd, F_GETFL);
  check(flags & O_LARGEFILE, "open adds O_LARGEFILE: %s", yes(flags & O_LARGEFILE));
  close(fd);
  // The link's target is the relative name "data", so lstat should report a size of 4, the length
  // of that text. With data, link and sub, plus . and .., the directory has the five entries that
  // the scandir check expects.
  if (symlink("data", link) != 0 || mkdir(sub, 0755) != 0) exit(2);

  struct {
    struct bionic_stat st;
    unsigned guard;
  } b = {.guard = GUARD};
  int (*statFn)(const char*, struct bionic_stat*) = LIBC(int (*)(const char*, struct bionic_stat*), "stat");
  int (*lstatFn)(const char*, struct bionic_stat*) = LIBC(int (*)(const char*, struct bionic_stat*), "lstat");
  int (*fstatFn)(int, struct bionic_stat*) = LIBC(int (*)(int, struct bionic_stat*), "fstat");
  int (*fstatatFn)(int, const char*, struct bionic_stat*, int) =
      LIBC(int (*)(int, const char*, struct bionic_stat*, int), "fstatat");
  // The same file read through glibc gives the reference values. The size, mode and link count are
  // fixed by this test and can be printed; the fields that vary by machine are compared below and
  // reduced to one yes.
  struct stat64 host;
  stat64(data, &host);
  int r = statFn(data, &b.st);
  check(r == 0 && b.guard == GUARD, "stat: size %lld mode %o nlink %u guard %s", b.st.st_size, b.st.st_mode,
        b.st.st_nlink, yes(b.guard == GUARD));
  int same = b.st.st_ino == host.st_ino && b.st.st_dev == host.st_dev && b.st.st_uid == host.st_uid &&
             b.st.st_blocks == (unsigned long long)host.st_blocks && b.st.st_blksize == (unsigned long)host.st_blksize &&
             b.st.st_mtim.tv_sec == host.st_mtim.tv_sec && b.st.st_mtim.tv_nsec == host.st_mtim.tv_nsec &&
             b.st.__st_ino == (unsigned long)host.__st_ino;
  check(same, "stat fields agree with the kernel's: %s", yes(same));
  r = lstatFn(link, &b.st);
  check(r == 0 && S_ISLNK(b.st.st_mode), "lstat of a link: mode %o size %lld", b.st.st_mode, b.st.st_size);
  // __open_2 is the entry for an open without a mode argument. It accepts O_RDONLY here;
  // groupFortify shows that it refuses O_CREAT.
  fd = open2(data, O_RDONLY);
  r = fstatFn(fd, &b.st);
  check(r == 0 && b.st.st_size == 1234, "__open_2 then fstat: size %lld", b.st.st_size);
  close(fd);
  int dirFd = open(tempDir, O_RDONLY | O_DIRECTORY);
  // The name is resolved against dirFd, not the working directory. Without AT_SYMLINK_NOFOLLOW the
  // call would describe the regular file behind the link and S_ISLNK would fail.
  r = fstatatFn(dirFd, "link", &b.st, AT_SYMLINK_NOFOLLOW);
  check(r == 0 && S_ISLNK(b.st.st_mode), "fstatat AT_SYMLINK_NOFOLLOW: link %s", yes(S_ISLNK(b.st.st_mode)));
  r = fstatatFn(dirFd, "sub", &b.st, 0);
  check(r == 0 && S_ISDIR(b.st.st_mode), "fstatat of a directory: mode %o", b.st.st_mode);
  close(dirFd);

  struct {
    struct bionic_statfs st;
    unsigned guard;
  } fs = {.guard = GUARD};
  int (*statfsFn)(const char*, struct bionic_statfs*) = LIBC(int (*)(const char*, struct bionic_statfs*), "statfs");
  struct statfs64 hostFs;
  statfs64(tempDir, &hostFs);
  r = statfsFn(tempDir, &fs.st);
  // The casts bring glibc's signed words to bionic's unsigned 32-bit fields, so a type number with
  // its top bit set still compares equal. Free counts can change between the two calls; the total
  // in f_blocks is the steadier value to compare.
  check(r == 0 && fs.st.f_type == (uint32_t)hostFs.f_type && fs.st.f_bsize == (uint32_t)hostFs.f_bsize &&
            fs.st.f_blocks == hostFs.f_blocks && fs.st.f_namelen == (uint32_t)hostFs.f_namelen && fs.guard == GUARD,
        "statfs agrees with the kernel's, guard %s", yes(fs.guard == GUARD));
  struct {
    struct bionic_statvfs st;
    unsigned guard;
  } vfs = {.guard = GUARD};
  int (*statvfsFn)(const char*, struct bionic_statvfs*) =
      LIBC(int (*)(const char*, struct bionic_statvfs*), "statvfs");
  struct statvfs64 hostVfs;
  statvfs64(tempDir, &hostVfs);
  r = statvfsFn(tempDir, &vfs.st);
  // bionic's f_blocks has 32 bits and glibc's 64, so just the low half is compared: 0x100000005
  // blocks would have to appear as 5.
  check(r == 0 && vfs.st.f_bsize == hostVfs.f_bsize && vfs.st.f_flag == hostVfs.f_flag &&
            vfs.st.f_namemax == hostVfs.f_namemax && vfs.st.f_blocks == (unsigned long)hostVfs.f_blocks &&
            vfs.guard == GUARD,
        "statvfs agrees with the kernel's, guard %s", yes(vfs.guard == GUARD));

  struct bionic_dirent* (*readdirFn)(DIR*) = LIBC(struct bionic_dirent* (*)(DIR*), "readdir");
  char listing[1600] = "";
  // The filter and the comparator both receive bionic's dirent records. A null filter keeps all
  // entries.
  int (*scandirFn)(const char*, struct bionic_dirent***, int (*)(const struct bionic_dirent*),
                   int (*)(const struct bionic_dirent**, const struct bionic_dirent**)) =
      LIBC(int (*)(const char*, struct bionic_dirent***, int (*)(const struct bionic_dirent*),
                   int (*)(const struct bionic_dirent**, const struct bionic_dirent**)),
           "scandir");
  int (*alphasortFn)(const struct bionic_dirent**, const struct bionic_dirent**) =
      LIBC(int (*)(const struct bionic_dirent**, const struct bionic_dirent**), "alphasort");
  // scandir allocates the array and each entry separately. The loop frees each entry once its name
  // has been copied, and the array goes last.
  struct bionic_dirent** list;
  int n = scandirFn(tempDir, &list, NULL, alphasortFn);
  for (int i = 0; i < n; ++i) {
    char entry[300];
    // The number after the slash is d_type: 4 for a directory, 8 for a regular file, 10 for a
    // link. Sorted, the listing reads "./4 ../4 data/8 link/10 sub/4".
    snprintf(entry, sizeof entry, "%s%s/%u", i ? " " : "", list[i]->d_name, list[i]->d_type);
    strcat(listing, entry);
    free(list[i]);
  }
  free(list);
  check(n == 5, "scandir with alphasort: %s", listing);
  DIR* dir = opendir(tempDir);
  int seen = 0;
  // An entry is valid until the next readdir on the same stream, so it is tested at once. The
  // record length must be at least 24: d_name begins at offset 19, and "data" with its terminator
  // takes 5 bytes.
  for (struct bionic_dirent* e; (e = readdirFn(dir));)
    if (strcmp(e->d_name, "data") == 0 && e->d_type == DT_REG && e->d_reclen >= 24) seen = 1;
  closedir(dir);
  check(seen, "readdir finds data as a regular file: %s", yes(seen));

  char* (*basenameFn)(const char*) = LIBC(char* (*)(const char*), "basename");
  char* (*dirnameFn)(const char*) = LIBC(char* (*)(const char*), "dirname");
  // The inputs are string literals, so both functions must leave their argument unmodified.
  // glibc's dirname writes into its argument and could not be handed these directly.
  static const char* const paths[] = {"/usr/lib/", "usr", "/", "", "//a//b//", "a/b"};
  for (size_t i = 0; i < sizeof paths / sizeof paths[0]; ++i) {
    char base[64], parent[64];
    // Each result is copied out before the next call, since these functions may return storage
    // that they use again.
    strcpy(base, basenameFn(paths[i]));
    strcpy(parent, dirnameFn(paths[i]));
    // Printed without a check: these answers are judged solely by the runner's comparison with the
    // expected text.
    printf("basename/dirname '%s': '%s' '%s'\n", paths[i], base, parent);
  }

  int (*fnmatchFn)(const char*, const char*, int) = LIBC(int (*)(const char*, const char*, int), "fnmatch");
  check(fnmatchFn("*.c", "main.c", 0) == 0, "fnmatch *.c main.c: %d", fnmatchFn("*.c", "main.c", 0));
  // FNM_PATHNAME and FNM_NOESCAPE have each other's values in glibc. bionic's 2 passed on
  // untranslated would mean NOESCAPE, the star would then match the slash, and the answer would be
  // 0 and not 1.
  check(fnmatchFn("*b", "a/b", BIONIC_FNM_PATHNAME) == 1, "fnmatch *b a/b FNM_PATHNAME: %d",
        fnmatchFn("*b", "a/b", BIONIC_FNM_PATHNAME));
  // With NOESCAPE the backslash is an ordinary character, so the pattern means a backslash
  // followed by anything. Read as glibc's PATHNAME, the same flag value would leave it an escape,
  // and only a literal star would match.
  check(fnmatchFn("\\*", "\\abc", BIONIC_FNM_NOESCAPE) == 0, "fnmatch \\* \\abc FNM_NOESCAPE: %d",
        fnmatchFn("\\*", "\\abc", BIONIC_FNM_NOESCAPE));
  check(fnmatchFn("A*", "abc", BIONIC_FNM_CASEFOLD) == 0, "fnmatch A* abc FNM_CASEFOLD: %d",
        fnmatchFn("A*", "abc", BIONIC_FNM_CASEFOLD));
  removeTempDir();
}

// ------------------------------------------------------------------- stdio
static char funopenBuffer[64];
// Set by the close callback, so the test can tell that fclose reached it.
static int funopenClosed;
// Appends after the text already there, so the stream may deliver its output in pieces. The static
// buffer starts zeroed, which leaves a terminator behind the copied bytes while the total stays
// below 64. Returning n reports all bytes as taken.
static int funopenWrite(void* cookie, const char* data, int n) {
  size_t have = strlen(funopenBuffer);
  memcpy(funopenBuffer + have, data, (size_t)n);
  (void)cookie;
  return n;
}
static int funopenClose(void* cookie) {
  (void)cookie;
  funopenClosed = 1;
  return 0;
}

static void groupStdio(void) {
  bionic_FILE* sF = LIBC(bionic_FILE*, "__sF");
  int (*fprintfFn)(void*, const char*, ...) = LIBC(int (*)(void*, const char*, ...), "fprintf");
  int (*fputsFn)(const char*, void*) = LIBC(int (*)(const char*, void*), "fputs");
  int (*fputcFn)(int, void*) = LIBC(int (*)(int, void*), "fputc");
  size_t (*fwriteFn)(const void*, size_t, size_t, void*) = LIBC(size_t (*)(const void*, size_t, size_t, void*), "fwrite");
  int (*fflushFn)(void*) = LIBC(int (*)(void*), "fflush");
  int (*filenoFn)(void*) = LIBC(int (*)(void*), "fileno");
  check(sizeof(bionic_FILE) == 84, "the FILE record is %u bytes", (unsigned)sizeof(bionic_FILE));
  printf("printf before the stand-in's output\n");
  fprintfFn(&sF[1], "fprintf(&__sF[1]): %d %s\n", 42, "forty-two");
  fputsFn("fputs(&__sF[1])\n", &sF[1]);
  fputcFn('c', &sF[1]);
  fwriteFn("\n", 1, 1, &sF[1]);
  bionic_FILE** stdoutVar = LIBC(bionic_FILE**, "stdout");
  fprintfFn(*stdoutVar, "fprintf(stdout): through the exported pointer\n");
  fflushFn(&sF[1]);
  printf("printf after the stand-in's output\n");
  // The three records have to map to descriptors 0, 1 and 2 by their position in the array, since
  // code built for bionic passes nothing but the address &__sF[n].
  check(filenoFn(&sF[0]) == 0 && filenoFn(&sF[1]) == 1 && filenoFn(&sF[2]) == 2,
        "fileno of __sF[0..2]: %d %d %d", filenoFn(&sF[0]), filenoFn(&sF[1]), filenoFn(&sF[2]));
  check(sF[1]._file == 1 && (sF[1]._flags & BIONIC_SWR) && (sF[2]._flags & BIONIC_SNBF) && (sF[0]._flags & BIONIC_SRD),
        "__sF records carry _file and _flags: %d %d %d", sF[0]._file, sF[1]._file, sF[2]._file);

  // A glibc FILE* from fopen, through the stand-in's functions.
  makeTempDir();
  char path[PATH_MAX];
  snprintf(path, sizeof path, "%s/stream", tempDir);
  void* (*fopenFn)(const char*, const char*) = LIBC(void* (*)(const char*, const char*), "fopen");
  int (*fcloseFn)(void*) = LIBC(int (*)(void*), "fclose");
  int (*fgetposFn)(void*, void*) = LIBC(int (*)(void*, void*), "fgetpos");
  int (*fsetposFn)(void*, const void*) = LIBC(int (*)(void*, const void*), "fsetpos");
  int (*fgetpos64Fn)(void*, void*) = LIBC(int (*)(void*, void*), "fgetpos64");
  char* (*fgetsFn)(char*, int, void*) = LIBC(char* (*)(char*, int, void*), "fgets");
  int (*feofFn)(void*) = LIBC(int (*)(void*), "feof");
  int (*fgetcFn)(void*) = LIBC(int (*)(void*), "fgetc");
  void* f = fopenFn(path, "w+");
  fprintfFn(f, "0123456789\nsecond\n");
  // The position starts at 0, so the fsetpos that follows rewinds the stream. A stream opened with
  // "w+" needs such a positioning call between writing and reading.
  struct {
    bionic_fpos_t pos;
    unsigned guard;
  } p = {0, GUARD};
  fsetposFn(f, &p.pos);
  char line[32];
  fgetsFn(line, sizeof line, f);
  // The first line is ten digits and a newline, so the position is 11. glibc's fpos_t also carries
  // a conversion state and is longer than bionic's 4 bytes; stored here, it would run into the
  // guard.
  int r = fgetposFn(f, &p.pos);
  check(r == 0 && p.pos == 11 && p.guard == GUARD, "fgetpos after one line: %ld guard %s", p.pos, yes(p.guard == GUARD));
  struct {
    bionic_fpos64_t pos;
    unsigned guard;
  } p64 = {0, GUARD};
  r = fgetpos64Fn(f, &p64.pos);
  check(r == 0 && p64.pos == 11 && p64.guard == GUARD, "fgetpos64: %lld guard %s", p64.pos, yes(p64.guard == GUARD));
  fgetsFn(line, sizeof line, f);
  line[strcspn(line, "\n")] = 0;
  check(strcmp(line, "second") == 0, "fgets of the second line: %s", line);
  // The end-of-file mark is set by a read that finds nothing more, so feof is asked after fgetc
  // has returned EOF.
  int c = fgetcFn(f);
  check(c == EOF && feofFn(f), "fgetc at the end: EOF %s feof %d", yes(c == EOF), feofFn(f));
  check(fcloseFn(f) == 0, "fclose of a glibc FILE*: 0");
  char* (*fgetsChk)(char*, int, void*, size_t) = LIBC(char* (*)(char*, int, void*, size_t), "__fgets_chk");
  f = fopenFn(path, "r");
  // A size of 8 reads at most seven characters and adds a terminator, giving "0123456". The last
  // argument states the real buffer size, 32, so the request passes the check.
  check(fgetsChk(line, 8, f, sizeof line) != NULL && strcmp(line, "0123456") == 0, "__fgets_chk within the buffer: %s",
        line);
  fcloseFn(f);

  void* (*funopenFn)(const void*, int (*)(void*, char*, int), int (*)(void*, const char*, int),
                     bionic_fpos_t (*)(void*, bionic_fpos_t, int), int (*)(void*)) =
      LIBC(void* (*)(const void*, int (*)(void*, char*, int), int (*)(void*, const char*, int),
                     bionic_fpos_t (*)(void*, bionic_fpos_t, int), int (*)(void*)),
           "funopen");
  // The read and seek callbacks are null, so the stream can only be written. The null cookie is
  // what funopenWrite and funopenClose receive and ignore.
  f = funopenFn(NULL, NULL, funopenWrite, NULL, funopenClose);
  fprintfFn(f, "cookie %d", 7);
  // Output may stay in the stream's buffer until it is closed. fclose must deliver it through the
  // write callback before it calls the close callback, so both results are examined after this
  // call.
  fcloseFn(f);
  check(strcmp(funopenBuffer, "cookie 7") == 0 && funopenClosed, "funopen writes '%s' closed %s", funopenBuffer,
        yes(funopenClosed));
  removeTempDir();
}

// ----------------------------------------------------------------- threads
typedef int (*MutexFn)(bionic_pthread_mutex_t*);
// Set by groupThreads before it creates a thread. The thread functions read these pointers without
// a lock and do not look them up themselves.
static MutexFn mutexLock, mutexUnlock, mutexTrylock;
typedef int (*CreateFn)(pthread_t*, const bionic_pthread_attr_t*, void* (*)(void*), void*);
static CreateFn createThread;

// Guard words stand on both sides of the mutex, so a store before or after its 4 bytes shows. The
// mutex is used straight from its static initializer, without a call to pthread_mutex_init.
static struct {
  unsigned before;
  bionic_pthread_mutex_t m;
  unsigned after;
} counterLock = {GUARD, BIONIC_PTHREAD_MUTEX_INITIALIZER, GUARD};
// volatile does not make the increment atomic; counterLock does. Two threads of 100000 rounds
// reach exactly 200000 only if no update is lost.
static volatile long counter;

static void* countUp(void* arg) {
  (void)arg;
  for (int i = 0; i < 100000; ++i) {
    mutexLock(&counterLock.m);
    counter = counter + 1;
    mutexUnlock(&counterLock.m);
  }
  return NULL;
}

// The type can be read back from bits 14 and 15: 0x4000 >> 14 is 1, the recursive type, and 0x8000
// >> 14 is 2, the error-checking one.
static bionic_pthread_mutex_t recursive = BIONIC_PTHREAD_RECURSIVE_MUTEX_INITIALIZER;
static bionic_pthread_mutex_t errorcheck = BIONIC_PTHREAD_ERRORCHECK_MUTEX_INITIALIZER;
// The error code travels as the thread's result pointer, and pthread_join hands it back to the
// main thread.
static void* tryRecursive(void* arg) { return (void*)(intptr_t)mutexTrylock((bionic_pthread_mutex_t*)arg); }
static void* unlockErrorcheck(void* arg) { return (void*)(intptr_t)mutexUnlock((bionic_pthread_mutex_t*)arg); }

static bionic_pthread_mutex_t condMutex = BIONIC_PTHREAD_MUTEX_INITIALIZER;
static bionic_pthread_cond_t cond = BIONIC_PTHREAD_COND_INITIALIZER;
// condFlag is the condition that waiters test, and condAwake counts those that got past it. Both
// change with condMutex held while waiters exist.
static volatile int condFlag, condAwake;
static int (*condWait)(bionic_pthread_cond_t*, bionic_pthread_mutex_t*);
static void* condWaiter(void* arg) {
  (void)arg;
  // The flag is tested under the mutex and again after each wake-up. This covers a spurious
  // wake-up as well as a thread that arrives after the flag was set, which then passes without
  // waiting.
  mutexLock(&condMutex);
  while (!condFlag) condWait(&cond, &condMutex);
  ++condAwake;
  mutexUnlock(&condMutex);
  return NULL;
}

static int (*semWaitFn)(bionic_sem_t*);
static int (*semPostFn)(bionic_sem_t*);
static void* postLater(void* arg) {
  // The 20 ms give the main thread time to block in sem_wait first. The result does not depend on
  // it, since an early post stays in the semaphore's count.
  struct timespec t = {0, 20 * 1000000};
  nanosleep(&t, NULL);
  semPostFn((bionic_sem_t*)arg);
  return NULL;
}

// Reports its id on the first semaphore, then stays until the second.
static pid_t reportedTid;
static bionic_sem_t tidReported, tidRelease;
static void* reportTid(void* arg) {
  (void)arg;
  // Stored before the post, so the main thread can read it once semWaitFn(&tidReported) returns.
  reportedTid = (pid_t)syscall(SYS_gettid);
  semPostFn(&tidReported);
  // Keeps the thread alive while the main thread queries it. It is detached, so its pthread_t
  // would no longer be usable after it had ended.
  semWaitFn(&tidRelease);
  return NULL;
}

static int cleanupRan;
// Stores the integer carried in the pointer, so a result of 7 shows both that the handler ran and
// that its argument arrived.
static void cleanupHandler(void* arg) { cleanupRan = (int)(intptr_t)arg; }
static void* exitWithCleanup(void* arg) {
  (void)arg;
  // The caller supplies the record, and it lives in this stack frame. With no matching pop, the
  // handler is left for pthread_exit to run while the frame still exists.
  bionic_pthread_cleanup_t record;
  LIBC(void (*)(bionic_pthread_cleanup_t*, void (*)(void*), void*), "__pthread_cleanup_push")(&record, cleanupHandler,
                                                                                            (void*)7);
  LIBC(void (*)(void*), "pthread_exit")(NULL);
  return NULL;
}

static int prepared, inParent;
static void onPrepare(void) { ++prepared; }
static void onParent(void) { ++inParent; }
// Ends the child inside the fork handler, before it reaches the _exit(0) in groupThreads. Status
// 33 therefore means the handler ran, and 0 means it did not.
static void onChild(void) { _exit(33); }

static double elapsedMs(const struct timespec* from) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The nanosecond difference may be negative and then corrects the seconds: from 1.9 s to 2.1 s
  // gives 1000 - 800 = 200 ms. The starting point has to come from CLOCK_MONOTONIC too.
  return (now.tv_sec - from->tv_sec) * 1e3 + (now.tv_nsec - from->tv_nsec) / 1e6;
}

// Makes an absolute time on the given clock, as the timed calls expect. Any overflow of the
// nanoseconds moves into the seconds: 980000000 plus 50 ms is 1030000000, which becomes one second
// and 30000000. tv_nsec is a 32-bit long, so ms must not exceed 1147 for the sum to fit.
static void deadlineIn(struct timespec* t, clockid_t clock, long ms) {
  clock_gettime(clock, t);
  t->tv_nsec += ms * 1000000L;
  t->tv_sec += t->tv_nsec / 1000000000L;
  t->tv_nsec %= 1000000000L;
}

static void groupThreads(void) {
  mutexLock = LIBC(MutexFn, "pthread_mutex_lock");
  mutexUnlock = LIBC(MutexFn, "pthread_mutex_unlock");
  mutexTrylock = LIBC(MutexFn, "pthread_mutex_trylock");
  createThread = LIBC(CreateFn, "pthread_create");
  int (*attrInit)(bionic_pthread_attr_t*) = LIBC(int (*)(bionic_pthread_attr_t*), "pthread_attr_init");
  int (*attrSetStackSize)(bionic_pthread_attr_t*, size_t) =
      LIBC(int (*)(bionic_pthread_attr_t*, size_t), "pthread_attr_setstacksize");
  int (*attrGetStackSize)(const bionic_pthread_attr_t*, size_t*) =
      LIBC(int (*)(const bionic_pthread_attr_t*, size_t*), "pthread_attr_getstacksize");
  int (*attrSetDetach)(bionic_pthread_attr_t*, int) = LIBC(int (*)(bionic_pthread_attr_t*, int), "pthread_attr_setdetachstate");
  int (*getattr)(pthread_t, bionic_pthread_attr_t*) = LIBC(int (*)(pthread_t, bionic_pthread_attr_t*), "pthread_getattr_np");

  // bionic's attribute record has 24 bytes and glibc's 36 on i386, so a glibc attribute written
  // here would overrun the guard.
  struct {
    bionic_pthread_attr_t a;
    unsigned guard;
  } attr = {.guard = GUARD};
  attrInit(&attr.a);
  size_t size = 0;
  attrGetStackSize(&attr.a, &size);
  check(size == 1024 * 1024, "pthread_attr_init stack size: %zu", size);
  // 4096 lies below BIONIC_PTHREAD_STACK_MIN, 8192, and must be refused. The 128 KiB set next is
  // accepted, and applies to both counting threads and later to the detached one.
  check(attrSetStackSize(&attr.a, 4096) == EINVAL, "pthread_attr_setstacksize(4096): EINVAL");
  attrSetStackSize(&attr.a, 128 * 1024);

  pthread_t t1, t2;
  createThread(&t1, &attr.a, countUp, NULL);
  createThread(&t2, &attr.a, countUp, NULL);
  pthread_join(t1, NULL);
  pthread_join(t2, NULL);
  check(counter == 200000 && counterLock.before == GUARD && counterLock.after == GUARD,
        "4-byte mutex, 2 threads x 100000 increments: %ld guards %s", counter,
        yes(counterLock.before == GUARD && counterLock.after == GUARD));
  // The && chain fixes the order: take the free mutex, find it held, release it. On a normal mutex
  // even the owner's second trylock reports EBUSY.
  check(mutexTrylock(&counterLock.m) == 0 && mutexTrylock(&counterLock.m) == EBUSY && mutexUnlock(&counterLock.m) == 0,
        "normal mutex: trylock 0, again EBUSY, unlock 0");

  void* result;
  int r1 = mutexLock(&recursive), r2 = mutexLock(&recursive);
  // The second thread tries the lock while this one holds it twice, and is joined before the first
  // unlock, so EBUSY does not depend on timing.
  createThread(&t1, NULL, tryRecursive, &recursive);
  pthread_join(t1, &result);
  // Declarators are evaluated from left to right, so these are three unlocks in sequence. Two
  // match the two locks; the third finds the mutex without an owner and gets EPERM.
  int r3 = mutexUnlock(&recursive), r4 = mutexUnlock(&recursive), r5 = mutexUnlock(&recursive);
  check(r1 == 0 && r2 == 0 && (intptr_t)result == EBUSY && r3 == 0 && r4 == 0 && r5 == EPERM,
        "recursive initializer: lock lock, other thread %s, unlock unlock, then %s", strerrorname_np((int)(intptr_t)result),
        strerrorname_np(r5));
  r1 = mutexLock(&errorcheck);
  // An error-checking mutex reports EDEADLK to its owner. On a normal mutex this second lock would
  // block for ever.
  r2 = mutexLock(&errorcheck);
  createThread(&t1, NULL, unlockErrorcheck, &errorcheck);
  pthread_join(t1, &result);
  // Succeeds only if the other thread's refused unlock left the mutex held by this one.
  r3 = mutexUnlock(&errorcheck);
  r4 = mutexUnlock(&errorcheck);
  check(r1 == 0 && r2 == EDEADLK && (intptr_t)result == EPERM && r3 == 0 && r4 == EPERM,
        "errorcheck initializer: relock %s, unlock by another %s, unlock 0, again %s", strerrorname_np(r2),
        strerrorname_np((int)(intptr_t)result), strerrorname_np(r4));

  // pthread_mutexattr_t is glibc's: the stand-in reads its type.
  pthread_mutexattr_t ma;
  LIBC(int (*)(pthread_mutexattr_t*), "pthread_mutexattr_init")(&ma);
  // bionic and glibc number the three basic mutex types alike, with 1 for recursive, so bionic's
  // constant can go to glibc's settype without translation.
  LIBC(int (*)(pthread_mutexattr_t*, int), "pthread_mutexattr_settype")(&ma, BIONIC_PTHREAD_MUTEX_RECURSIVE);
  bionic_pthread_mutex_t fromAttr;
  LIBC(int (*)(bionic_pthread_mutex_t*, const pthread_mutexattr_t*), "pthread_mutex_init")(&fromAttr, &ma);
  r1 = mutexLock(&fromAttr);
  r2 = mutexLock(&fromAttr);
  // Examined while the mutex is locked twice: the type must still be readable in bits 14 and 15
  // after the lock count has changed other parts of the word.
  check(r1 == 0 && r2 == 0 && ((fromAttr.value >> 14) & 3) == 1, "pthread_mutex_init with a recursive attribute: relock %d",
        r2);
  mutexUnlock(&fromAttr);
  mutexUnlock(&fromAttr);

  int (*timedlock)(bionic_pthread_mutex_t*, const struct timespec*) =
      LIBC(int (*)(bionic_pthread_mutex_t*, const struct timespec*), "pthread_mutex_timedlock");
  struct timespec deadline, start;
  mutexLock(&condMutex);
  // The deadline is absolute on CLOCK_REALTIME, as pthread_mutex_timedlock requires, while the
  // wait is measured on the monotonic clock, which setting the time does not move. The mutex is
  // held by this same thread, so the call can only time out.
  deadlineIn(&deadline, CLOCK_REALTIME, 50);
  clock_gettime(CLOCK_MONOTONIC, &start);
  int r = timedlock(&condMutex, &deadline);
  double waited = elapsedMs(&start);
  check(r == ETIMEDOUT && waited >= 40, "pthread_mutex_timedlock on a held mutex: %s after >= 40 ms: %s",
        strerrorname_np(r), yes(waited >= 40));
  mutexUnlock(&condMutex);

  condWait = LIBC(int (*)(bionic_pthread_cond_t*, bionic_pthread_mutex_t*), "pthread_cond_wait");
  int (*condSignal)(bionic_pthread_cond_t*) = LIBC(int (*)(bionic_pthread_cond_t*), "pthread_cond_signal");
  int (*condBroadcast)(bionic_pthread_cond_t*) = LIBC(int (*)(bionic_pthread_cond_t*), "pthread_cond_broadcast");
  int (*condTimedwait)(bionic_pthread_cond_t*, bionic_pthread_mutex_t*, const struct timespec*) =
      LIBC(int (*)(bionic_pthread_cond_t*, bionic_pthread_mutex_t*, const struct timespec*), "pthread_cond_timedwait");
  createThread(&t1, NULL, condWaiter, NULL);
  struct timespec pause = {0, 20 * 1000000};
  // Gives the new thread time to reach the wait. If it is slower than that, the flag set below
  // lets it through without waiting, and the count is still 1.
  nanosleep(&pause, NULL);
  mutexLock(&condMutex);
  condFlag = 1;
  condSignal(&cond);
  mutexUnlock(&condMutex);
  pthread_join(t1, NULL);
  check(condAwake == 1, "condition variable wakes its waiter: %d", condAwake);
  // Resetting without the mutex is allowed here: the one waiter has been joined and the next three
  // have not been started.
  condFlag = 0;
  condAwake = 0;
  pthread_t waiters[3];
  for (int i = 0; i < 3; ++i) createThread(&waiters[i], NULL, condWaiter, NULL);
  nanosleep(&pause, NULL);
  mutexLock(&condMutex);
  condFlag = 1;
  // All three must wake from this one call; had it woken fewer, the joins below would not return.
  // The waiters pass one at a time, since each needs condMutex back before its wait returns.
  condBroadcast(&cond);
  mutexUnlock(&condMutex);
  for (int i = 0; i < 3; ++i) pthread_join(waiters[i], NULL);
  check(condAwake == 3, "broadcast wakes all waiters: %d", condAwake);
  // The wait requires the mutex to be held, and it stays held through the three timed waits below.
  // No thread is left to signal, so the deadline is what ends the first of them.
  mutexLock(&condMutex);
  deadlineIn(&deadline, CLOCK_REALTIME, 50);
  clock_gettime(CLOCK_MONOTONIC, &start);
  r = condTimedwait(&cond, &condMutex, &deadline);
  waited = elapsedMs(&start);
  check(r == ETIMEDOUT && waited >= 40, "pthread_cond_timedwait unsignalled: %s after >= 40 ms: %s", strerrorname_np(r),
        yes(waited >= 40));
  // 2000000000 fits in a 32-bit long but is beyond the valid 999999999 nanoseconds. The time is
  // also long past, so EINVAL and not ETIMEDOUT shows that the range is checked first.
  r = condTimedwait(&cond, &condMutex, &(struct timespec){0, 2000000000L});
  check(r == EINVAL, "pthread_cond_timedwait with tv_nsec 2e9: %s", strerrorname_np(r));
  // A monotonic condition (glibc's condattr) times out on its own clock.
  pthread_condattr_t ca;
  LIBC(int (*)(pthread_condattr_t*), "pthread_condattr_init")(&ca);
  LIBC(int (*)(pthread_condattr_t*, clockid_t), "pthread_condattr_setclock")(&ca, CLOCK_MONOTONIC);
  bionic_pthread_cond_t monotonic;
  LIBC(int (*)(bionic_pthread_cond_t*, const pthread_condattr_t*), "pthread_cond_init")(&monotonic, &ca);
  deadlineIn(&deadline, CLOCK_MONOTONIC, 50);
  clock_gettime(CLOCK_MONOTONIC, &start);
  // Monotonic time normally counts from boot and is far below the calendar time. Measured against
  // CLOCK_REALTIME, this deadline would be long past and the call would return at once, failing
  // the 40 ms limit.
  r = condTimedwait(&monotonic, &condMutex, &deadline);
  waited = elapsedMs(&start);
  check(r == ETIMEDOUT && waited >= 40 && waited < 5000, "CLOCK_MONOTONIC condition: %s after 40 ms to 5 s: %s",
        strerrorname_np(r), yes(waited >= 40 && waited < 5000));
  mutexUnlock(&condMutex);

  // Read-write lock: glibc's object in bionic's 40 bytes, bionic's attribute.
  struct {
    bionic_pthread_rwlock_t rw;
    unsigned guard;
  } rw = {BIONIC_PTHREAD_RWLOCK_INITIALIZER, GUARD};
  // The lock calls take void* because they are glibc's own functions working on bionic's storage.
  // glibc's i386 lock needs 32 bytes and so fits in the 40, and its static initial state is all
  // zeros as well.
  int (*rdlock)(void*) = LIBC(int (*)(void*), "pthread_rwlock_rdlock");
  int (*trywrlock)(void*) = LIBC(int (*)(void*), "pthread_rwlock_trywrlock");
  int (*tryrdlock)(void*) = LIBC(int (*)(void*), "pthread_rwlock_tryrdlock");
  int (*wrlock)(void*) = LIBC(int (*)(void*), "pthread_rwlock_wrlock");
  int (*rwunlock)(void*) = LIBC(int (*)(void*), "pthread_rwlock_unlock");
  r1 = rdlock(&rw.rw);
  r2 = rdlock(&rw.rw);
  // The try variants return at once, which lets one thread test both conflicts. A blocking write
  // lock here would wait for this thread's own read locks.
  r3 = trywrlock(&rw.rw);
  rwunlock(&rw.rw);
  rwunlock(&rw.rw);
  r4 = wrlock(&rw.rw);
  r5 = tryrdlock(&rw.rw);
  rwunlock(&rw.rw);
  check(r1 == 0 && r2 == 0 && r3 == EBUSY && r4 == 0 && r5 == EBUSY && rw.guard == GUARD,
        "static rwlock: two readers, writer %s; writer, reader %s; guard %s", strerrorname_np(r3), strerrorname_np(r5),
        yes(rw.guard == GUARD));
  // glibc's read-write lock attribute has 8 bytes and bionic's 4, so glibc's init function would
  // write into the guard.
  struct {
    bionic_pthread_rwlockattr_t a;
    unsigned guard;
  } rwa = {0, GUARD};
  LIBC(int (*)(void*), "pthread_rwlockattr_init")(&rwa.a);
  // bionic's value 1 corresponds to glibc's 2. In glibc 1 names a different kind, so the value
  // cannot be passed on as it is.
  r1 = LIBC(int (*)(void*, int), "pthread_rwlockattr_setkind_np")(&rwa.a, BIONIC_PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  // Initialising the same lock again is allowed since both earlier uses have released it.
  r2 = LIBC(int (*)(void*, const void*), "pthread_rwlock_init")(&rw.rw, &rwa.a);
  r3 = wrlock(&rw.rw);
  rwunlock(&rw.rw);
  check(r1 == 0 && r2 == 0 && r3 == 0 && rwa.guard == GUARD && rw.guard == GUARD,
        "rwlock from a writer-preferring attribute: guards %s", yes(rwa.guard == GUARD && rw.guard == GUARD));

  // Semaphores in 4 bytes.
  semWaitFn = LIBC(int (*)(bionic_sem_t*), "sem_wait");
  semPostFn = LIBC(int (*)(bionic_sem_t*), "sem_post");
  int (*semInit)(bionic_sem_t*, int, unsigned) = LIBC(int (*)(bionic_sem_t*, int, unsigned), "sem_init");
  int (*semTrywait)(bionic_sem_t*) = LIBC(int (*)(bionic_sem_t*), "sem_trywait");
  int (*semGetvalue)(bionic_sem_t*, int*) = LIBC(int (*)(bionic_sem_t*, int*), "sem_getvalue");
  int (*semTimedwait)(bionic_sem_t*, const struct timespec*) =
      LIBC(int (*)(bionic_sem_t*, const struct timespec*), "sem_timedwait");
  struct {
    bionic_sem_t s;
    unsigned guard;
  } sem = {{0}, GUARD};
  semInit(&sem.s, 0, 0);
  createThread(&t1, NULL, postLater, &sem.s);
  r1 = semWaitFn(&sem.s);
  pthread_join(t1, NULL);
  errno = 0;
  r2 = semTrywait(&sem.s);
  // errno is saved at once, because the calls that follow may change it before it is printed.
  int e2 = errno;
  semPostFn(&sem.s);
  semPostFn(&sem.s);
  semPostFn(&sem.s);
  int value = -1;
  semGetvalue(&sem.s, &value);
  // The semaphore stood at 0 after the failed trywait, so three posts must read back as 3.
  check(r1 == 0 && r2 == -1 && e2 == EAGAIN && value == 3 && sem.guard == GUARD,
        "sem_t: wait for a post, trywait %s, three posts give %d, guard %s", strerrorname_np(e2), value,
        yes(sem.guard == GUARD));
  // Sets the count from 3 back to 0; otherwise the timed wait below would succeed immediately.
  semInit(&sem.s, 0, 0);
  deadlineIn(&deadline, CLOCK_REALTIME, 30);
  errno = 0;
  r = semTimedwait(&sem.s, &deadline);
  check(r == -1 && errno == ETIMEDOUT, "sem_timedwait on zero: %s", strerrorname_np(errno));
  errno = 0;
  // One past the limit, 0x40000000, is the smallest value that has to be refused.
  r = semInit(&sem.s, 0, BIONIC_SEM_VALUE_MAX + 1u);
  check(r == -1 && errno == EINVAL, "sem_init past SEM_VALUE_MAX: %s", strerrorname_np(errno));

  // Detached thread, pthread_gettid_np, pthread_getattr_np.
  semInit(&tidReported, 0, 0);
  semInit(&tidRelease, 0, 0);
  // The threads joined earlier were created before this change. From here on the attribute makes
  // detached threads, so the one created next is not joined.
  attrSetDetach(&attr.a, BIONIC_PTHREAD_CREATE_DETACHED);
  r = createThread(&t1, &attr.a, reportTid, NULL);
  semWaitFn(&tidReported);
  // The thread is parked on tidRelease, so its handle is still valid. The main thread's id equals
  // the process id, and the last comparison excludes an answer that describes the caller instead.
  pid_t tid = LIBC(pid_t (*)(pthread_t), "pthread_gettid_np")(t1);
  check(r == 0 && tid == reportedTid && tid != getpid(), "pthread_gettid_np of a detached thread: its own id %s",
        yes(tid == reportedTid));
  struct {
    bionic_pthread_attr_t a;
    unsigned guard;
  } other = {.guard = GUARD};
  int detached = -1;
  getattr(t1, &other.a);
  LIBC(int (*)(const bionic_pthread_attr_t*, int*), "pthread_attr_getdetachstate")(&other.a, &detached);
  check(detached == BIONIC_PTHREAD_CREATE_DETACHED && other.guard == GUARD,
        "pthread_getattr_np of that thread: detached %s, guard %s", yes(detached == BIONIC_PTHREAD_CREATE_DETACHED),
        yes(other.guard == GUARD));
  // Lets the detached thread end, and so has to come after the last use of its handle t1.
  semPostFn(&tidRelease);
  struct {
    bionic_pthread_attr_t a;
    unsigned guard;
  } self = {.guard = GUARD};
  r = getattr(pthread_self(), &self.a);
  int stackHere = 0;
  // stack_base is the lowest address of the stack, so a local variable of this frame must lie at
  // or above it and below base plus size.
  int inside = (char*)&stackHere >= (char*)self.a.stack_base &&
               (char*)&stackHere < (char*)self.a.stack_base + self.a.stack_size;
  check(r == 0 && inside && self.guard == GUARD, "pthread_getattr_np of the main thread: stack holds this frame %s, guard %s",
        yes(inside), yes(self.guard == GUARD));

  createThread(&t1, NULL, exitWithCleanup, NULL);
  pthread_join(t1, NULL);
  check(cleanupRan == 7, "pthread_exit runs __pthread_cleanup_push handlers: %d", cleanupRan);

  // Fork handlers: registered through the stand-in, run by glibc's fork.
  int (*registerAtfork)(void (*)(void), void (*)(void), void (*)(void), void*) =
      LIBC(int (*)(void (*)(void), void (*)(void), void (*)(void), void*), "__register_atfork");
  void (*unregisterAtfork)(void*) = LIBC(void (*)(void*), "__unregister_atfork");
  // Only the address of this variable matters: it is the key under which the handlers are
  // registered, and later removed together.
  static int dsoToken;
  registerAtfork(onPrepare, onParent, onChild, &dsoToken);
  fflush(stdout);
  pid_t child = fork();
  // Normally not reached in this first fork, as onChild has already ended the child with 33.
  if (child == 0) _exit(0);
  int status;
  waitpid(child, &status, 0);
  check(prepared == 1 && inParent == 1 && WEXITSTATUS(status) == 33, "fork runs the handlers: prepare %d parent %d child exit %d",
        prepared, inParent, WEXITSTATUS(status));
  unregisterAtfork(&dsoToken);
  fflush(stdout);
  child = fork();
  if (child == 0) _exit(0);
  waitpid(child, &status, 0);
  // The prepare count must still be 1 and the child must reach its own _exit(0), so neither
  // handler ran in the second fork.
  check(prepared == 1 && WEXITSTATUS(status) == 0, "after __unregister_atfork: prepare %d child exit %d", prepared,
        WEXITSTATUS(status));
}

// ----------------------------------------------------------------- signals
typedef int (*SigsetFn)(bionic_sigset_t*);
typedef int (*SigsetSigFn)(bionic_sigset_t*, int);
typedef int (*SigmaskFn)(int, const bionic_sigset_t*, bionic_sigset_t*);
static SigmaskFn sigprocmaskFn;
static volatile int handled;
static volatile bionic_sigset_t maskInHandler;
// Records the signal mask in force while the handler runs. SIG_BLOCK with a null set changes
// nothing and only reads the current mask, a form that groupSignals uses as well.
static void onUsr1(int sig) {
  handled = sig;
  bionic_sigset_t now;
  sigprocmaskFn(SIG_BLOCK, NULL, &now);
  maskInHandler = now;
}
static volatile int infoSigno, infoCode;
static void onUsr2(int sig, void* info, void* context) {
  (void)sig, (void)context;
  infoSigno = ((siginfo_t*)info)->si_signo;
  infoCode = ((siginfo_t*)info)->si_code;
}

// Bit for a signal in bionic's one-word set: SIGINT, 2, gives 0x2; SIGUSR1, 10, gives 0x200;
// signal 32 gives 0x80000000, the last one that fits.
#define BIT(sig) (1UL << ((sig) - 1))

static void groupSignals(void) {
  SigsetFn emptyset = LIBC(SigsetFn, "sigemptyset"), fillset = LIBC(SigsetFn, "sigfillset");
  SigsetSigFn addset = LIBC(SigsetSigFn, "sigaddset"), delset = LIBC(SigsetSigFn, "sigdelset");
  int (*ismember)(const bionic_sigset_t*, int) = LIBC(int (*)(const bionic_sigset_t*, int), "sigismember");
  sigprocmaskFn = LIBC(SigmaskFn, "sigprocmask");
  SigmaskFn threadMask = LIBC(SigmaskFn, "pthread_sigmask");
  int (*sigactionFn)(int, const struct bionic_sigaction*, struct bionic_sigaction*) =
      LIBC(int (*)(int, const struct bionic_sigaction*, struct bionic_sigaction*), "sigaction");
  int (*sigpendingFn)(bionic_sigset_t*) = LIBC(int (*)(bionic_sigset_t*), "sigpending");
  int (*sigtimedwaitFn)(const bionic_sigset_t*, siginfo_t*, const struct timespec*) =
      LIBC(int (*)(const bionic_sigset_t*, siginfo_t*, const struct timespec*), "sigtimedwait");

  // glibc's sigset_t has 128 bytes and bionic's 4, so a glibc set operation on this storage would
  // clear or fill the guard at once.
  struct {
    bionic_sigset_t set;
    unsigned guard;
  } s = {0, GUARD};
  fillset(&s.set);
  check(s.set == 0xffffffffUL && s.guard == GUARD, "sigfillset: %08lx guard %s", s.set, yes(s.guard == GUARD));
  emptyset(&s.set);
  addset(&s.set, SIGUSR1);
  addset(&s.set, SIGINT);
  // The two bits are 0x200 and 0x2, so the word prints as 00000202.
  check(s.set == (BIT(SIGUSR1) | BIT(SIGINT)), "sigaddset SIGUSR1 SIGINT: %08lx", s.set);
  delset(&s.set, SIGINT);
  check(ismember(&s.set, SIGUSR1) == 1 && ismember(&s.set, SIGINT) == 0, "sigdelset SIGINT, sigismember: %d %d",
        ismember(&s.set, SIGUSR1), ismember(&s.set, SIGINT));
  errno = 0;
  int r = addset(&s.set, 40);
  check(r == -1 && errno == EINVAL, "sigaddset of signal 40 (past the word): %s", strerrorname_np(errno));
  // Read before the signal is added, so the check shows that the bit went from 0 to 1.
  int before32 = ismember(&s.set, 32);
  r = addset(&s.set, 32);
  check(before32 == 0 && r == 0 && s.set >> 31 == 1, "signal 32 is the top bit: %s", yes(s.set >> 31 == 1));

  struct bionic_sigaction act = {{0}, 0, 0, NULL};
  act.u.handler = onUsr1;
  act.mask = BIT(SIGUSR2);
  act.flags = SA_RESTART;
  r = sigactionFn(SIGUSR1, &act, NULL);
  // raise returns after the handler has run, because the signal is not blocked in this thread. The
  // results can therefore be checked immediately.
  raise(SIGUSR1);
  check(r == 0 && handled == SIGUSR1, "sigaction installs a handler and raise runs it: %d", handled);
  // SIGUSR2 comes from act.mask. SIGUSR1 is blocked by the system for the length of its own
  // handler, as SA_NODEFER was not given.
  int both = (maskInHandler & BIT(SIGUSR1)) && (maskInHandler & BIT(SIGUSR2));
  check(both, "in the handler SIGUSR1 and the mask's SIGUSR2 are blocked: %s", yes(both));
  struct {
    struct bionic_sigaction a;
    unsigned guard;
  } old = {.guard = GUARD};
  // A null new action leaves the installed one in place and only reads it. Testing the single
  // SA_RESTART bit allows further flag bits in the answer.
  r = sigactionFn(SIGUSR1, NULL, &old.a);
  check(r == 0 && old.a.u.handler == onUsr1 && old.a.mask == BIT(SIGUSR2) && (old.a.flags & SA_RESTART) &&
            old.guard == GUARD,
        "sigaction reads back handler, mask %08lx, SA_RESTART %s, guard %s", old.a.mask, yes(old.a.flags & SA_RESTART),
        yes(old.guard == GUARD));
  struct bionic_sigaction info = {{0}, 0, SA_SIGINFO, NULL};
  info.u.action = onUsr2;
  sigactionFn(SIGUSR2, &info, NULL);
  raise(SIGUSR2);
  // raise sends the signal to the calling thread, which the kernel marks with SI_TKILL and not
  // with the SI_USER of a plain kill.
  check(infoSigno == SIGUSR2 && infoCode == SI_TKILL, "SA_SIGINFO handler gets siginfo: signo %d code SI_TKILL %s",
        infoSigno, yes(infoCode == SI_TKILL));

  bionic_sigset_t block = BIT(SIGUSR1), before, now;
  // before receives the mask from ahead of this call; it is what the pthread_sigmask call below
  // restores.
  sigprocmaskFn(SIG_BLOCK, &block, &before);
  sigprocmaskFn(SIG_BLOCK, NULL, &now);
  sigset_t hostView;
  pthread_sigmask(SIG_BLOCK, NULL, &hostView);
  check((now & BIT(SIGUSR1)) && !(before & BIT(SIGUSR1)) && sigismember(&hostView, SIGUSR1) == 1,
        "sigprocmask blocks SIGUSR1, as glibc sees too: %s", yes(sigismember(&hostView, SIGUSR1) == 1));
  handled = 0;
  raise(SIGUSR1);
  bionic_sigset_t pending = 0;
  sigpendingFn(&pending);
  check(handled == 0 && (pending & BIT(SIGUSR1)), "blocked SIGUSR1 is pending: %s", yes(pending & BIT(SIGUSR1)));
  siginfo_t waitedInfo;
  // Takes the pending signal without running its handler, so handled stays 0. The signal has to be
  // blocked for this, which it still is.
  r = sigtimedwaitFn(&block, &waitedInfo, &(struct timespec){1, 0});
  check(r == SIGUSR1, "sigtimedwait takes it: %d", r);
  // The earlier instance has been consumed, so this raise makes a new one pending. Restoring the
  // old mask then delivers it before the call returns.
  raise(SIGUSR1);
  threadMask(SIG_SETMASK, &before, NULL);
  sigprocmaskFn(SIG_BLOCK, NULL, &now);
  check(handled == SIGUSR1 && !(now & BIT(SIGUSR1)), "pthread_sigmask restores the mask and the handler runs: %d", handled);

  const char** siglist = LIBC(const char**, "sys_siglist");
  const char** signame = LIBC(const char**, "sys_signame");
  printf("sys_siglist[SIGINT] '%s' sys_signame[SIGINT] '%s'\n", siglist[SIGINT], signame[SIGINT]);
}

// ----------------------------------------------------------------- fortify
typedef struct {
  const char* name;
  void (*call)(void);
} FortifyCase;

// Adapts a case without arguments to the callback type that inChild calls with one pointer.
static void callInChild(void* arg) { ((FortifyCase*)arg)->call(); }
// The string needs six bytes with its terminator, but the stated size is 3, so the length cannot
// be found within it.
static void strlenSmall(void) { LIBC(size_t (*)(const char*, size_t), "__strlen_chk")("hello", 3); }
// The letter is absent, so the search has to go on towards the terminator at index 5 and passes
// the stated size of 4.
static void strchrPast(void) { LIBC(char* (*)(const char*, int, size_t), "__strchr_chk")("hello", 'z', 4); }
// Both l's lie inside the stated 5 bytes, but finding the last one means reading up to the
// terminator at index 5, one byte too far.
static void strrchrPast(void) { LIBC(char* (*)(const char*, int, size_t), "__strrchr_chk")("hello", 'l', 5); }
// strncpy pads to the full count, so a count of 8 writes 8 bytes into 4 although the text itself
// would fit.
static void strncpyLarge(void) {
  char dst[4];
  LIBC(char* (*)(char*, const char*, size_t, size_t), "__strncpy_chk")(dst, "abc", 8, sizeof dst);
}
// The destination is large enough for the count of 8. What fails is the source: its three bytes
// hold no terminator, so copying would read a fourth.
static void strncpy2Source(void) {
  char dst[16];
  char src[3] = {'a', 'b', 'c'};
  LIBC(char* (*)(char*, const char*, size_t, size_t, size_t), "__strncpy_chk2")(dst, src, 8, sizeof dst, sizeof src);
}
// Three letters already there, five more and a terminator need 9 bytes, against the 6 available.
static void strncatLarge(void) {
  char dst[6] = "abc";
  LIBC(char* (*)(char*, const char*, size_t, size_t), "__strncat_chk")(dst, "defgh", 5, sizeof dst);
}
// The request for 16 bytes has to be refused before any reading, since descriptor 0 might
// otherwise wait for input.
static void readLarge(void) {
  char buf[4];
  LIBC(ssize_t (*)(int, void*, size_t, size_t), "__read_chk")(0, buf, 16, sizeof buf);
}
static void fgetsLarge(void) {
  char buf[4];
  bionic_FILE* sF = LIBC(bionic_FILE*, "__sF");
  LIBC(char* (*)(char*, int, void*, size_t), "__fgets_chk")(buf, 16, &sF[0], sizeof buf);
}
// Creating a file needs a mode, and this two-argument entry has no way to receive one, so O_CREAT
// itself is the error.
static void openCreat(void) { LIBC(int (*)(const char*, int), "__open_2")("/tmp/never", O_CREAT | O_WRONLY); }
// 01000 is the first bit above the nine permission bits, 0777, that a umask may hold.
static void umaskBad(void) { LIBC(mode_t (*)(mode_t), "__umask_chk")(01000); }
static void fdSetNegative(void) {
  fd_set set;
  LIBC(void (*)(int, fd_set*, size_t), "__FD_SET_chk")(-1, &set, sizeof set);
}
static void assert2(void) {
  LIBC(void (*)(const char*, int, const char*, const char*), "__assert2")("file.c", 12, "main", "x > 0");
}
static void stackChkFail(void) { LIBC(void (*)(void), "__stack_chk_fail")(); }

static void groupFortify(void) {
  size_t (*strlenChk)(const char*, size_t) = LIBC(size_t (*)(const char*, size_t), "__strlen_chk");
  // Six is the smallest size that passes: five letters and the terminator.
  check(strlenChk("hello", 6) == 5, "__strlen_chk within the buffer: %zu", strlenChk("hello", 6));
  char* (*strchrChk)(const char*, int, size_t) = LIBC(char* (*)(const char*, int, size_t), "__strchr_chk");
  const char* hello = "hello";
  check(strchrChk(hello, 'l', 6) == hello + 2 && strchrChk(hello, 'z', 6) == NULL, "__strchr_chk finds l, not z");
  char dst[8] = "ab";
  // "ab" and three characters of "cdef" make "abcde", six bytes with the terminator in a buffer of
  // 8. The limit of 3 stops the copy before f.
  LIBC(char* (*)(char*, const char*, size_t, size_t), "__strncat_chk")(dst, "cdef", 3, sizeof dst);
  check(strcmp(dst, "abcde") == 0, "__strncat_chk within the buffer: %s", dst);
  char copy[8];
  // The count of 8 exceeds the source size of 4, which is allowed because the terminator in the
  // fourth byte ends the reading. The rest is filled with zeros; copy was not initialised, so
  // copy[7] being 0 shows the padding.
  LIBC(char* (*)(char*, const char*, size_t, size_t, size_t), "__strncpy_chk2")(copy, "xyz", 8, sizeof copy, 4);
  check(strcmp(copy, "xyz") == 0 && copy[7] == 0, "__strncpy_chk2 pads: %s", copy);
  size_t (*strlcpyFn)(char*, const char*, size_t) = LIBC(size_t (*)(char*, const char*, size_t), "strlcpy");
  // strlcpy returns the length of the whole source, 9, so a caller can detect the cut. It stores
  // three characters and a terminator.
  size_t n = strlcpyFn(copy, "truncated", 4);
  check(n == 9 && strcmp(copy, "tru") == 0, "strlcpy: %zu '%s'", n, copy);
  // The symbol is a variable, so its value is read through the looked-up address. The value itself
  // stays out of the output, and only its properties are printed. On little-endian x86 the low
  // byte comes first in memory.
  uintptr_t guard = *LIBC(uintptr_t*, "__stack_chk_guard");
  check(guard != 0 && (guard & 0xff) == 0, "__stack_chk_guard set, low byte 0: %s", yes(guard != 0 && (guard & 0xff) == 0));

  static FortifyCase cases[] = {
      {"__strlen_chk", strlenSmall},      {"__strchr_chk", strchrPast},    {"__strrchr_chk", strrchrPast},
      {"__strncpy_chk", strncpyLarge},    {"__strncpy_chk2", strncpy2Source}, {"__strncat_chk", strncatLarge},
      {"__read_chk", readLarge},          {"__fgets_chk", fgetsLarge},     {"__open_2", openCreat},
      {"__umask_chk", umaskBad},          {"__FD_SET_chk", fdSetNegative}, {"__assert2", assert2},
      {"__stack_chk_fail", stackChkFail},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char outcome[600];
    // Each case ends its process when it works as intended, so each gets a child of its own and
    // the loop goes on to the next.
    inChild(outcome, sizeof outcome, callInChild, &cases[i]);
    check(strncmp(outcome, "ABRT", 4) == 0, "%s: %s", cases[i].name, outcome);
  }
}

// ------------------------------------------------------------------ system
static void countProperty(const bionic_prop_info* p, void* cookie) {
  (void)p;
  ++*(int*)cookie;
}
// Set by groupSystem before it starts setLater, which calls through it from another thread.
static int (*propertySet)(const char*, const char*);
static void* setLater(void* arg) {
  struct timespec t = {0, 20 * 1000000};
  nanosleep(&t, NULL);
  propertySet((const char*)arg, "changed");
  return NULL;
}

static void groupSystem(void) {
  long (*sysconfFn)(int) = LIBC(long (*)(int), "sysconf");
  check(sysconfFn(BIONIC_SC_PAGESIZE) == 4096 && sysconfFn(BIONIC_SC_PAGE_SIZE) == 4096,
        "sysconf _SC_PAGESIZE (0x27) and _SC_PAGE_SIZE (0x28): %ld", sysconfFn(BIONIC_SC_PAGESIZE));
  check(sysconfFn(BIONIC_SC_NPROCESSORS_ONLN) == sysconf(_SC_NPROCESSORS_ONLN), "sysconf _SC_NPROCESSORS_ONLN is glibc's: %s",
        yes(sysconfFn(BIONIC_SC_NPROCESSORS_ONLN) == sysconf(_SC_NPROCESSORS_ONLN)));
  check(sysconfFn(BIONIC_SC_CLK_TCK) == 100, "sysconf _SC_CLK_TCK (6): %ld", sysconfFn(BIONIC_SC_CLK_TCK));
  check(sysconfFn(BIONIC_SC_OPEN_MAX) == sysconf(_SC_OPEN_MAX), "sysconf _SC_OPEN_MAX (0xb) is glibc's: %s",
        yes(sysconfFn(BIONIC_SC_OPEN_MAX) == sysconf(_SC_OPEN_MAX)));
  // 30 is glibc's own number for _SC_PAGESIZE. Passed through without translation it would answer
  // 4096 and not 1.
  check(sysconfFn(30) == 1, "sysconf 0x1e is _SC_XOPEN_ENH_I18N, not glibc's _SC_PAGESIZE: %ld", sysconfFn(30));
  errno = 0;
  // 0x56 falls in the gap of the name table between 0x55 and 0x60. Since sysconf may also return
  // -1 for a value without a limit, errno is cleared first and must be EINVAL afterwards.
  long v = sysconfFn(0x56);
  check(v == -1 && errno == EINVAL, "sysconf of an unused name: %ld %s", v, strerrorname_np(errno));
  long (*pathconfFn)(const char*, int) = LIBC(long (*)(const char*, int), "pathconf");
  // glibc numbers these names differently: its _PC_NAME_MAX is 3, and 4 is _PC_PATH_MAX. Both
  // sides ask about the same directory, so equal answers show that the name was translated.
  check(pathconfFn("/", BIONIC_PC_NAME_MAX) == pathconf("/", _PC_NAME_MAX) &&
            pathconfFn("/", BIONIC_PC_FILESIZEBITS) == pathconf("/", _PC_FILESIZEBITS),
        "pathconf _PC_NAME_MAX (4) and _PC_FILESIZEBITS (0) are glibc's: %s",
        yes(pathconfFn("/", BIONIC_PC_NAME_MAX) == pathconf("/", _PC_NAME_MAX)));
  check(getauxval(AT_PAGESZ) == LIBC(unsigned long (*)(unsigned long), "getauxval")(AT_PAGESZ), "getauxval AT_PAGESZ: %lu",
        getauxval(AT_PAGESZ));

  int (*propertyGet)(const char*, char*) = LIBC(int (*)(const char*, char*), "__system_property_get");
  const bionic_prop_info* (*propertyFind)(const char*) = LIBC(const bionic_prop_info* (*)(const char*), "__system_property_find");
  int (*propertyRead)(const bionic_prop_info*, char*, char*) =
      LIBC(int (*)(const bionic_prop_info*, char*, char*), "__system_property_read");
  int (*propertyForeach)(void (*)(const bionic_prop_info*, void*), void*) =
      LIBC(int (*)(void (*)(const bionic_prop_info*, void*), void*), "__system_property_foreach");
  _Bool (*propertyWait)(const bionic_prop_info*, unsigned, unsigned*, const struct timespec*) =
      LIBC(_Bool (*)(const bionic_prop_info*, unsigned, unsigned*, const struct timespec*), "__system_property_wait");
  unsigned (*propertySerial)(const bionic_prop_info*) = LIBC(unsigned (*)(const bionic_prop_info*), "__system_property_serial");
  propertySet = LIBC(int (*)(const char*, const char*), "__system_property_set");
  char value[BIONIC_PROP_VALUE_MAX], name[BIONIC_PROP_NAME_MAX];
  int length = propertyGet("ro.product.cpu.abi", value);
  check(length == 3 && strcmp(value, "x86") == 0, "__system_property_get ro.product.cpu.abi: %d '%s'", length, value);
  length = propertyGet("ro.build.version.sdk", value);
  printf("__system_property_get ro.build.version.sdk: %d '%s'\n", length, value);
  // Fills the buffer with other text, so the empty result below must have been written by the
  // call.
  strcpy(value, "junk");
  length = propertyGet("no.such.property", value);
  check(length == 0 && value[0] == 0, "__system_property_get of an unknown name: %d '%s'", length, value);
  const bionic_prop_info* pi = propertyFind("ro.product.cpu.abilist");
  // The read runs only when the name was found; otherwise the length becomes -1 and fails the
  // check.
  length = pi ? propertyRead(pi, name, value) : -1;
  check(length > 0 && strcmp(name, "ro.product.cpu.abilist") == 0, "__system_property_find + read: %s=%s", name, value);
  int count = 0;
  propertyForeach(countProperty, &count);
  check(count >= 18, "__system_property_foreach visits the table: %s", yes(count >= 18));
  check(propertySet("debug.standin.value", "1") == 0 && propertyGet("debug.standin.value", value) == 1,
        "__system_property_set then get: '%s'", value);
  // Looked up after the set above, which is what brings the property into existence.
  pi = propertyFind("debug.standin.value");
  unsigned serial = propertySerial(pi), newSerial = 0;
  // The timeout is a duration, here 20 ms, and not a point in time. The serial is the one just
  // read, so without a change the wait has to report false.
  check(!propertyWait(pi, serial, &newSerial, &(struct timespec){0, 20 * 1000000}),
        "__system_property_wait without a change: times out");
  pthread_t t;
  pthread_create(&t, NULL, setLater, (void*)"debug.standin.value");
  // The wait is given the serial from before the thread started. The change is recognised by a
  // differing serial, so it counts even if it happens before this call begins to wait. Five
  // seconds bound the wait.
  int changed = propertyWait(pi, serial, &newSerial, &(struct timespec){5, 0});
  pthread_join(t, NULL);
  propertyGet("debug.standin.value", value);
  check(changed && newSerial != serial && strcmp(value, "changed") == 0, "__system_property_wait sees a set: '%s'", value);

  // The exported symbols are pointer variables and not the tables themselves, so each address from
  // the lookup is dereferenced once.
  const unsigned char* ctype = *LIBC(const unsigned char**, "_ctype_");
  const short* lower = *LIBC(const short**, "_tolower_tab_");
  const short* upper = *LIBC(const short**, "_toupper_tab_");
  // The offset of 1 gives EOF, which is -1, the entry at index 0. A is upper case and a hex digit:
  // 0x01 | 0x40 prints as 41. The newline is control and space, 28.
  check(ctype[1 + 'A'] == (BIONIC_CTYPE_U | BIONIC_CTYPE_X) && ctype[1 + ' '] == (BIONIC_CTYPE_S | BIONIC_CTYPE_B) &&
            ctype[1 + '7'] == (BIONIC_CTYPE_N | BIONIC_CTYPE_X) && ctype[1 + '!'] == BIONIC_CTYPE_P &&
            ctype[1 + '\n'] == (BIONIC_CTYPE_C | BIONIC_CTYPE_S) && ctype[1 + 0xe9] == 0 && ctype[0] == 0,
        "_ctype_ classes of A, space, 7, !, newline, 0xe9, EOF: %02x %02x %02x %02x %02x %02x %02x", ctype[1 + 'A'],
        ctype[1 + ' '], ctype[1 + '7'], ctype[1 + '!'], ctype[1 + '\n'], ctype[1 + 0xe9], ctype[0]);
  // Entry 0 maps EOF to itself, which is why the tables hold shorts and not bytes. A character
  // without another case, such as 1, maps to itself too.
  check(lower[1 + 'Q'] == 'q' && upper[1 + 'q'] == 'Q' && lower[1 + '1'] == '1' && lower[0] == -1,
        "_tolower_tab_ and _toupper_tab_: %c %c %d", lower[1 + 'Q'], upper[1 + 'q'], lower[0]);

  const char* (*getprognameFn)(void) = LIBC(const char* (*)(void), "getprogname");
  printf("getprogname: %s\n", getprognameFn());
  double (*strtoldFn)(const char*, char**) = LIBC(double (*)(const char*, char**), "strtold");
  char* end;
  double d = strtoldFn("0.1xyz", &end);
  check(d == 0.1 && strcmp(end, "xyz") == 0, "strtold returns a double: %.17g rest '%s'", d, end);
  struct bionic_lconv* lc = LIBC(struct bionic_lconv* (*)(void), "localeconv")();
  // In the C locale the numeric char fields that have no value are CHAR_MAX. The two fields tested
  // lie at the end of bionic's record, so both its length and its order come into play.
  check(strcmp(lc->decimal_point, ".") == 0 && lc->int_n_cs_precedes == CHAR_MAX && lc->int_n_sign_posn == CHAR_MAX,
        "localeconv: decimal point '%s', int_n_cs_precedes %d", lc->decimal_point, lc->int_n_cs_precedes);

  struct bionic_passwd* (*getpwuidFn)(uid_t) = LIBC(struct bionic_passwd* (*)(uid_t), "getpwuid");
  struct bionic_passwd* root = getpwuidFn(0);
  check(root && strcmp(root->pw_name, "root") == 0 && strcmp(root->pw_dir, "/root") == 0 && root->pw_uid == 0,
        "getpwuid(0): %s dir %s shell set %s", root ? root->pw_name : "-", root ? root->pw_dir : "-",
        yes(root && root->pw_shell && root->pw_shell[0] == '/'));
  // glibc's passwd has the extra field pw_gecos and takes 28 bytes, against bionic's 24. Stored
  // here, it would put the shell pointer into the guard.
  struct {
    struct bionic_passwd pw;
    unsigned guard;
  } pw = {.guard = GUARD};
  struct bionic_passwd* found = NULL;
  char buf[1024];
  int r = LIBC(int (*)(const char*, struct bionic_passwd*, char*, size_t, struct bionic_passwd**), "getpwnam_r")(
      "root", &pw.pw, buf, sizeof buf, &found);
  // On success found points at the caller's own record. Its strings live in buf, so they remain
  // valid as long as that array does.
  check(r == 0 && found == &pw.pw && pw.pw.pw_uid == 0 && strcmp(pw.pw.pw_dir, "/root") == 0 && pw.guard == GUARD,
        "getpwnam_r(root): dir %s guard %s", pw.pw.pw_dir, yes(pw.guard == GUARD));

  int (*openptyFn)(int*, int*, char*, const struct bionic_termios*, const void*) =
      LIBC(int (*)(int*, int*, char*, const struct bionic_termios*, const void*), "openpty");
  int (*tcgetattrFn)(int, struct bionic_termios*) = LIBC(int (*)(int, struct bionic_termios*), "tcgetattr");
  int (*tcsetattrFn)(int, int, const struct bionic_termios*) = LIBC(int (*)(int, int, const struct bionic_termios*), "tcsetattr");
  void (*cfmakerawFn)(struct bionic_termios*) = LIBC(void (*)(struct bionic_termios*), "cfmakeraw");
  int (*cfsetospeedFn)(struct bionic_termios*, speed_t) = LIBC(int (*)(struct bionic_termios*, speed_t), "cfsetospeed");
  speed_t (*cfgetospeedFn)(const struct bionic_termios*) = LIBC(speed_t (*)(const struct bionic_termios*), "cfgetospeed");
  int master, slave;
  struct {
    struct bionic_termios t;
    unsigned guard;
  } tio = {.guard = GUARD};
  r = openptyFn(&master, &slave, NULL, NULL, NULL);
  check(r == 0, "openpty: %d", r);
  // Without a pseudo-terminal the rest is skipped; the failed check above has already recorded it.
  if (r == 0) {
    r = tcgetattrFn(slave, &tio.t);
    // Read before cfmakeraw clears the bit, so the check can show the change from canonical to raw
    // mode.
    int canonical = (tio.t.c_lflag & ICANON) != 0;
    cfmakerawFn(&tio.t);
    cfsetospeedFn(&tio.t, B9600);
    tcsetattrFn(slave, TCSANOW, &tio.t);
    // Clears the record so that the values tested below must come from the terminal through
    // tcgetattr, and not from what was just sent.
    memset(&tio.t, 0, sizeof tio.t);
    tcgetattrFn(slave, &tio.t);
    struct termios host;
    // Reads the same terminal with glibc's own struct termios, so the speed set through bionic's
    // layout is confirmed independently.
    tcgetattr(slave, &host);
    check(r == 0 && canonical && !(tio.t.c_lflag & ICANON) && cfgetospeedFn(&tio.t) == B9600 &&
              cfgetospeed(&host) == B9600 && tio.t.c_cc[VMIN] == 1 && tio.guard == GUARD,
          "termios on a pty: canonical at first %s, raw after tcsetattr %s, 9600 baud %s, guard %s", yes(canonical),
          yes(!(tio.t.c_lflag & ICANON)), yes(cfgetospeed(&host) == B9600), yes(tio.guard == GUARD));
    close(master);
    close(slave);
  }

  int (*regcompFn)(bionic_regex_t*, const char*, int) = LIBC(int (*)(bionic_regex_t*, const char*, int), "regcomp");
  int (*regexecFn)(const bionic_regex_t*, const char*, size_t, bionic_regmatch_t*, int) =
      LIBC(int (*)(const bionic_regex_t*, const char*, size_t, bionic_regmatch_t*, int), "regexec");
  size_t (*regerrorFn)(int, const bionic_regex_t*, char*, size_t) =
      LIBC(size_t (*)(int, const bionic_regex_t*, char*, size_t), "regerror");
  void (*regfreeFn)(bionic_regex_t*) = LIBC(void (*)(bionic_regex_t*), "regfree");
  struct {
    bionic_regex_t re;
    unsigned guard;
  } rx = {.guard = GUARD};
  bionic_regmatch_t match[2];
  // Offsets count from the start of the text, and the end is exclusive: in "xxabbbc" the whole
  // match is 2-7 and the group b+ is 3-6. One group makes re_nsub 1.
  r = regcompFn(&rx.re, "a(b+)c", BIONIC_REG_EXTENDED);
  int e = regexecFn(&rx.re, "xxabbbc", 2, match, 0);
  check(r == 0 && rx.re.re_nsub == 1 && e == 0 && rx.guard == GUARD, "regex a(b+)c in xxabbbc: %ld-%ld %ld-%ld nsub %zu guard %s",
        match[0].rm_so, match[0].rm_eo, match[1].rm_so, match[1].rm_eo, rx.re.re_nsub, yes(rx.guard == GUARD));
  regfreeFn(&rx.re);
  // bionic's REG_NEWLINE is 8, which in glibc means REG_NOSUB, so the flag needs translating. With
  // it, ^ also matches just after a newline, giving offset 2 in "a\nb".
  regcompFn(&rx.re, "^b", BIONIC_REG_NEWLINE);
  e = regexecFn(&rx.re, "a\nb", 1, match, 0);
  check(e == 0 && match[0].rm_so == 2, "REG_NEWLINE: ^b matches after a newline at %ld", match[0].rm_so);
  regfreeFn(&rx.re);
  // NOSPEC makes the whole pattern literal, so the dot matches nothing but a dot: "xa.c" is found,
  // "xabc" is not. ICASE still applies to the letters.
  regcompFn(&rx.re, "A.C", BIONIC_REG_ICASE | BIONIC_REG_NOSPEC);
  int literal = regexecFn(&rx.re, "xa.c", 0, NULL, 0);
  int wild = regexecFn(&rx.re, "xabc", 0, NULL, 0);
  check(literal == 0 && wild == BIONIC_REG_NOMATCH, "REG_NOSPEC|REG_ICASE: A.C matches a.c %d, abc %d", literal, wild);
  char message[64];
  // Called before regfree, as it is handed the compiled expression along with the code.
  regerrorFn(wild, &rx.re, message, sizeof message);
  regfreeFn(&rx.re);
  printf("regerror(REG_NOMATCH): %s\n", message);
  // A failed regcomp leaves no compiled expression behind, so no regfree follows.
  r = regcompFn(&rx.re, "a(b", BIONIC_REG_EXTENDED);
  check(r == 8, "an unbalanced ( is REG_EPAREN: %d", r);

  int (*getaddrinfoFn)(const char*, const char*, const struct bionic_addrinfo*, struct bionic_addrinfo**) =
      LIBC(int (*)(const char*, const char*, const struct bionic_addrinfo*, struct bionic_addrinfo**), "getaddrinfo");
  void (*freeaddrinfoFn)(struct bionic_addrinfo*) = LIBC(void (*)(struct bionic_addrinfo*), "freeaddrinfo");
  const char* (*gaiStrerror)(int) = LIBC(const char* (*)(int), "gai_strerror");
  int (*getnameinfoFn)(const void*, socklen_t, char*, size_t, char*, size_t, int) =
      LIBC(int (*)(const void*, socklen_t, char*, size_t, char*, size_t, int), "getnameinfo");
  // The initialiser is positional and follows bionic's field order. Both numeric flags rule out
  // host and service lookups, so the case needs no network.
  struct bionic_addrinfo hints = {BIONIC_AI_NUMERICHOST | BIONIC_AI_NUMERICSERV | BIONIC_AI_CANONNAME, AF_INET,
                                  SOCK_STREAM, 0, 0, NULL, NULL, NULL};
  struct bionic_addrinfo* list = NULL;
  r = getaddrinfoFn("127.0.0.1", "8080", &hints, &list);
  if (r == 0 && list) {
    // In bionic's order ai_addr follows ai_canonname, the reverse of glibc. With the two swapped,
    // this pointer would refer to the text of the name.
    struct sockaddr_in* in = list->ai_addr;
    char text[32];
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    check(list->ai_family == AF_INET && list->ai_addrlen == sizeof *in && ntohs(in->sin_port) == 8080 &&
              list->ai_canonname && strcmp(list->ai_canonname, "127.0.0.1") == 0 && !list->ai_next,
          "getaddrinfo 127.0.0.1:8080: %s port %d canonname %s", text, ntohs(in->sin_port),
          list->ai_canonname ? list->ai_canonname : "(null)");
    char host[64], serv[16];
    e = getnameinfoFn(in, sizeof *in, host, sizeof host, serv, sizeof serv, BIONIC_NI_NUMERICHOST | BIONIC_NI_NUMERICSERV);
    check(e == 0, "getnameinfo numeric: %s %s", host, serv);
    freeaddrinfoFn(list);
  } else {
    check(0, "getaddrinfo 127.0.0.1:8080: %d", r);
  }
  hints.ai_flags = BIONIC_AI_NUMERICHOST;
  r = getaddrinfoFn("not an address", NULL, &hints, &list);
  // bionic's error numbers are positive, 8 for NONAME, where glibc's are negative. The text must
  // come from the gai_strerror that knows these numbers.
  check(r == BIONIC_EAI_NONAME, "getaddrinfo of a non-numeric host with AI_NUMERICHOST: %d '%s'", r, gaiStrerror(r));
  // 0x40000 is none of the BIONIC_AI_ flags, so the call has to reject it although the address
  // itself is valid.
  hints.ai_flags = 0x40000;
  r = getaddrinfoFn("127.0.0.1", NULL, &hints, &list);
  check(r == BIONIC_EAI_BADFLAGS, "getaddrinfo with an unknown flag: %d", r);
}

// ------------------------------------------------------------------ wchar
static void groupWchar(void) {
  size_t (*mbrtowcFn)(wchar_t*, const char*, size_t, bionic_mbstate_t*) =
      LIBC(size_t (*)(wchar_t*, const char*, size_t, bionic_mbstate_t*), "mbrtowc");
  size_t (*wcrtombFn)(char*, wchar_t, bionic_mbstate_t*) = LIBC(size_t (*)(char*, wchar_t, bionic_mbstate_t*), "wcrtomb");
  int (*mbsinitFn)(const bionic_mbstate_t*) = LIBC(int (*)(const bionic_mbstate_t*), "mbsinit");
  size_t (*mbsrtowcsFn)(wchar_t*, const char**, size_t, bionic_mbstate_t*) =
      LIBC(size_t (*)(wchar_t*, const char**, size_t, bionic_mbstate_t*), "mbsrtowcs");
  size_t (*wcsrtombsFn)(char*, const wchar_t**, size_t, bionic_mbstate_t*) =
      LIBC(size_t (*)(char*, const wchar_t**, size_t, bionic_mbstate_t*), "wcsrtombs");
  int (*mbtowcFn)(wchar_t*, const char*, size_t) = LIBC(int (*)(wchar_t*, const char*, size_t), "mbtowc");
  // glibc's mbstate_t has 8 bytes and bionic's 4, so a conversion state written in glibc's form
  // would reach the guard.
  struct {
    bionic_mbstate_t st;
    unsigned guard;
  } s = {{{0}}, GUARD};
  wchar_t wc = 0;
  // main does not call setlocale, so the process is in the C locale, yet the function must decode
  // UTF-8: c3 a9 gives 3 << 6 | 0x29, which is 0xe9.
  size_t r = mbrtowcFn(&wc, "\xc3\xa9", 2, &s.st);
  check(r == 2 && wc == 0xe9, "mbrtowc of e-acute: %zu U+%04X", r, (unsigned)wc);
  // One byte of a three-byte sequence returns -2, incomplete, and is remembered in the state, so
  // mbsinit must then say that the state is not initial.
  size_t first = mbrtowcFn(&wc, "\xe2", 1, &s.st);
  int pending = !mbsinitFn(&s.st);
  // The result counts the bytes taken by this call, 2, and not the 3 of the whole character.
  // Afterwards the state must be initial again.
  size_t rest = mbrtowcFn(&wc, "\x82\xac", 2, &s.st);
  check(first == (size_t)-2 && pending && rest == 2 && wc == 0x20ac && mbsinitFn(&s.st) && s.guard == GUARD,
        "mbrtowc of the euro sign in two calls: -2 then %zu U+%04X guard %s", rest, (unsigned)wc, yes(s.guard == GUARD));
  errno = 0;
  // c0 80 would decode to zero in two bytes. UTF-8 forbids encodings longer than necessary, so it
  // must be refused and not read as a terminator.
  r = mbrtowcFn(&wc, "\xc0\x80", 2, &s.st);
  check(r == (size_t)-1 && errno == EILSEQ, "mbrtowc of an overlong NUL: %s", strerrorname_np(errno));
  r = mbrtowcFn(&wc, "\xed\xa0\x80", 3, &s.st);
  check(r == (size_t)-1, "mbrtowc of a surrogate: refused %s", yes(r == (size_t)-1));
  char bytes[8] = {0};
  // wchar_t has 32 bits here, so a code point above 0xffff is one wide character; in UTF-8 it
  // takes four bytes.
  r = wcrtombFn(bytes, 0x1f600, &s.st);
  check(r == 4 && memcmp(bytes, "\xf0\x9f\x98\x80", 4) == 0, "wcrtomb U+1F600: %zu bytes %02x %02x %02x %02x", r,
        (unsigned char)bytes[0], (unsigned char)bytes[1], (unsigned char)bytes[2], (unsigned char)bytes[3]);
  r = wcrtombFn(bytes, 0xd800, &s.st);
  check(r == (size_t)-1, "wcrtomb of a surrogate: refused %s", yes(r == (size_t)-1));
  const char* text = "h\xc3\xa9llo \xe2\x82\xac";
  const char* from = text;
  wchar_t wide[16];
  r = mbsrtowcsFn(wide, &from, 16, &s.st);
  // Seven characters are counted without the terminator. The source pointer becomes null when the
  // whole string, terminator included, has been converted.
  check(r == 7 && from == NULL && wide[1] == 0xe9 && wide[6] == 0x20ac, "mbsrtowcs: %zu characters", r);
  const wchar_t* back = wide;
  char narrow[32];
  r = wcsrtombsFn(narrow, &back, sizeof narrow, &s.st);
  check(r == strlen(text) && strcmp(narrow, text) == 0 && back == NULL, "wcsrtombs back: %zu bytes, equal %s", r,
        yes(strcmp(narrow, text) == 0));
  // A null destination asks for the length alone, so the size of 0 does not limit the result. The
  // compound literal supplies a temporary pointer, which leaves back untouched.
  r = wcsrtombsFn(NULL, (const wchar_t**)&(const wchar_t*){wide}, 0, &s.st);
  check(r == strlen(text), "wcsrtombs length only: %zu", r);
  // mbtowc has no separate answer for an incomplete sequence, so two of the three bytes give -1,
  // where mbrtowc would return -2.
  int n = mbtowcFn(&wc, "\xe2\x82", 2);
  int m = mbtowcFn(&wc, "\xe2\x82\xac", 3);
  check(n == -1 && m == 3 && wc == 0x20ac, "mbtowc of a cut sequence %d, of a whole one %d", n, m);
}

// -------------------------------------------------------------------- libm
static void groupLibm(void) {
  void* m = openLibrary("libm.so");
  // These local names hide libm's own long double functions and declare them with double, the type
  // that bionic's callers pass and expect back.
  double (*sinl)(double) = FN(m, double (*)(double), "sinl");
  double (*powl)(double, double) = FN(m, double (*)(double, double), "powl");
  double (*fabsl)(double) = FN(m, double (*)(double), "fabsl");
  double (*frexpl)(double, int*) = FN(m, double (*)(double, int*), "frexpl");
  double (*ldexpl)(double, int) = FN(m, double (*)(double, int), "ldexpl");
  double (*nexttoward)(double, double) = FN(m, double (*)(double, double), "nexttoward");
  float (*nexttowardf)(float, double) = FN(m, float (*)(float, double), "nexttowardf");
  double (*fmal)(double, double, double) = FN(m, double (*)(double, double, double), "fmal");
  long long (*llroundl)(double) = FN(m, long long (*)(double), "llroundl");
  int (*fpclassifyd)(double) = FN(m, int (*)(double), "__fpclassifyd");
  int (*fpclassifyf)(float) = FN(m, int (*)(float), "__fpclassifyf");
  int (*isinfFn)(double) = FN(m, int (*)(double), "__isinf");
  int (*isnormal)(double) = FN(m, int (*)(double), "__isnormal");
  int (*signbitl)(double) = FN(m, int (*)(double), "__signbitl");
  double (*sinFn)(double) = FN(m, double (*)(double), "sin");
  check(sinl(0.5) == sinFn(0.5), "sinl takes and returns a double: %.17g", sinl(0.5));
  check(powl(2.0, 10.0) == 1024.0 && fabsl(-2.5) == 2.5, "powl(2, 10) %g fabsl(-2.5) %g", powl(2.0, 10.0), fabsl(-2.5));
  int exponent;
  // The fraction is kept in the range from 0.5 to below 1, so 48 splits into 0.75 times 2 to the
  // power 6.
  double mantissa = frexpl(48.0, &exponent);
  check(mantissa == 0.75 && exponent == 6 && ldexpl(0.75, 6) == 48.0, "frexpl(48) %g * 2^%d, ldexpl back %g", mantissa,
        exponent, ldexpl(0.75, 6));
  // From 1 towards 2 the next double is one unit in the last place away, 2 to the power -52. For
  // the float version below it is 2 to the power -23, so a step of the wrong width shows.
  check(nexttoward(1.0, 2.0) == 1.0 + 0x1p-52, "nexttoward(1, 2) is the next double: %a", nexttoward(1.0, 2.0));
  check(nexttowardf(1.0f, 2.0) == 1.0f + 0x1p-23f, "nexttowardf(1, 2) is the next float: %a", (double)nexttowardf(1.0f, 2.0));
  // llroundl rounds halfway cases away from zero, so 2.5 gives 3; rounding to even would give 2.
  check(fmal(2.0, 3.0, 1.0) == 7.0 && llroundl(2.5) == 3, "fmal(2, 3, 1) %g llroundl(2.5) %lld", fmal(2.0, 3.0, 1.0),
        llroundl(2.5));
  // 1e-310 is below the smallest normal double, about 2.2e-308, and so is subnormal. bionic's
  // classes are single bits, while glibc numbers its own from 0 to 4, so the answers need
  // translating.
  check(fpclassifyd(0.0) == BIONIC_FP_ZERO && fpclassifyd(1.0) == BIONIC_FP_NORMAL &&
            fpclassifyd(__builtin_inf()) == BIONIC_FP_INFINITE && fpclassifyd(__builtin_nan("")) == BIONIC_FP_NAN &&
            fpclassifyd(1e-310) == BIONIC_FP_SUBNORMAL,
        "__fpclassifyd of 0, 1, inf, nan, 1e-310: %d %d %d %d %d", fpclassifyd(0.0), fpclassifyd(1.0),
        fpclassifyd(__builtin_inf()), fpclassifyd(__builtin_nan("")), fpclassifyd(1e-310));
  check(fpclassifyf(1e-40f) == BIONIC_FP_SUBNORMAL, "__fpclassifyf(1e-40): %d", fpclassifyf(1e-40f));
  // glibc's __isinf returns -1 for negative infinity; the answer expected here is 1 for either
  // sign.
  check(isinfFn(-__builtin_inf()) == 1 && isnormal(1e-310) == 0 && signbitl(-0.0) == 1,
        "__isinf(-inf) %d __isnormal(1e-310) %d __signbitl(-0) %d", isinfFn(-__builtin_inf()), isnormal(1e-310),
        signbitl(-0.0));
}

// ------------------------------------------------------------------ liblog
static void logAssert(void* arg) {
  void* log = arg;
  FN(log, void (*)(const char*, const char*, const char*, ...), "__android_log_assert")("x > 0", "tag", NULL);
}

static void groupLiblog(void) {
  void* log = openLibrary("liblog.so");
  int (*print)(int, const char*, const char*, ...) = FN(log, int (*)(int, const char*, const char*, ...), "__android_log_print");
  int (*writeFn)(int, const char*, const char*) = FN(log, int (*)(int, const char*, const char*), "__android_log_write");
  int (*bufWrite)(int, int, const char*, const char*) = FN(log, int (*)(int, int, const char*, const char*), "__android_log_buf_write");
  int (*setMinimum)(int) = FN(log, int (*)(int), "__android_log_set_minimum_priority");
  int (*isLoggable)(int, const char*, int) = FN(log, int (*)(int, const char*, int), "__android_log_is_loggable");
  int pipeFds[2];
  if (pipe(pipeFds) != 0) exit(2);
  // Keeps the real stderr so that it can be restored. Until then the log output goes into the
  // pipe. Nothing reads it in the meantime, so the output has to stay within what a pipe can hold.
  int saved = dup(2);
  dup2(pipeFds[1], 2);
  int n = print(4, "standin", "value %d of %s", 42, "answers");
  writeFn(6, "T", "two\nlines\n");
  writeFn(3, NULL, "no tag");
  bufWrite(3, 5, "radio", "from another buffer");
  // With the minimum at 5 the next print, at priority 4, must write nothing and return 0.
  // is_loggable has to agree, accepting 5 and refusing 4 although the default passed in is 4.
  setMinimum(5);
  int dropped = print(4, "standin", "below the minimum");
  int loggable = isLoggable(5, "x", 4) && !isLoggable(4, "x", 4);
  // Lowers the minimum again so that the verbose line at priority 2 gets through.
  setMinimum(1);
  print(2, "v", "verbose");
  // Replacing descriptor 2 closes one write end of the pipe, and the close of pipeFds[1] below
  // closes the other. Both must be gone, or the read loop would wait for more data and not end.
  dup2(saved, 2);
  close(saved);
  close(pipeFds[1]);
  char text[1024] = {0};
  size_t have = 0;
  ssize_t got;
  while ((got = read(pipeFds[0], text + have, sizeof text - 1 - have)) > 0) have += (size_t)got;
  close(pipeFds[0]);
  // Repeats each captured line on stdout with a prefix, where the runner can compare it. strtok
  // skips empty lines.
  for (char* line = strtok(text, "\n"); line; line = strtok(NULL, "\n")) printf("stderr: %s\n", line);
  // The count covers the prefix, the text and the newline: 11 + 19 + 1 = 31 bytes.
  check(n == (int)strlen("I/standin: value 42 of answers\n"), "__android_log_print returns the bytes written: %d", n);
  check(dropped == 0 && loggable, "below the minimum priority: dropped %s, is_loggable agrees %s", yes(dropped == 0),
        yes(loggable));
  char outcome[600];
  inChild(outcome, sizeof outcome, logAssert, log);
  check(strncmp(outcome, "ABRT", 4) == 0, "__android_log_assert: %s", outcome);
}

// ------------------------------------------------------------------- libdl
int deviceTestMarker = 1234;

static void groupLibdl(void) {
  void* dl = openLibrary("libdl.so");
  void* (*dlopenFn)(const char*, int) = FN(dl, void* (*)(const char*, int), "dlopen");
  void* (*dlsymFn)(void*, const char*) = FN(dl, void* (*)(void*, const char*), "dlsym");
  char* (*dlerrorFn)(void) = FN(dl, char* (*)(void), "dlerror");
  int (*dlcloseFn)(void*) = FN(dl, int (*)(void*), "dlclose");
  void* (*dlopenExt)(const char*, int, const void*) = FN(dl, void* (*)(const char*, int, const void*), "android_dlopen_ext");
  char path[PATH_MAX];
  snprintf(path, sizeof path, "%s/libOpenMAXAL.so", libDir);
  // This group has not opened the library before, so a request that forbids loading has to return
  // null.
  void* h = dlopenFn(path, BIONIC_RTLD_NOLOAD);
  check(h == NULL, "RTLD_NOLOAD (4) of a library not loaded: null %s", yes(h == NULL));
  dlerrorFn();
  h = dlopenFn(path, BIONIC_RTLD_NOW);
  check(h != NULL, "RTLD_NOW (0) loads it: %s", yes(h != NULL));
  // bionic's RTLD_GLOBAL is 2, the value of glibc's RTLD_NOW. A successful call returns the same
  // handle and adds a reference, which is why two dlclose calls follow below.
  void* again = dlopenFn(path, BIONIC_RTLD_NOLOAD | BIONIC_RTLD_GLOBAL);
  check(again == h, "RTLD_NOLOAD|RTLD_GLOBAL (6) finds it: %s", yes(again == h));
  void* sym = dlsymFn(h, "XA_IID_ENGINE");
  check(sym != NULL && dlsym(RTLD_DEFAULT, "XA_IID_ENGINE") == sym, "after RTLD_GLOBAL the program sees XA_IID_ENGINE: %s",
        yes(sym != NULL && dlsym(RTLD_DEFAULT, "XA_IID_ENGINE") == sym));
  dlcloseFn(again);
  dlcloseFn(h);
  h = dlopenFn(path, 0x80);
  // The message is fetched straight after the failure, since a further dl call could replace it.
  const char* message = dlerrorFn();
  check(h == NULL && message && strstr(message, "invalid flags"), "dlopen with an unknown flag: %s", message ? message : "-");
  check(dlerrorFn() == NULL, "dlerror is cleared once read: %s", yes(1));
  // The marker is found by name at run time, so it must not be static and the program has to be
  // linked to export its symbols, as with -rdynamic.
  void* marker = dlsymFn(BIONIC_RTLD_DEFAULT, "deviceTestMarker");
  check(marker == &deviceTestMarker, "dlsym(RTLD_DEFAULT 0xffffffff) finds the program's symbol: %s",
        yes(marker == &deviceTestMarker));
  void* viaDefault = dlsymFn(BIONIC_RTLD_DEFAULT, "malloc");
  check(viaDefault == (void*)malloc, "dlsym(RTLD_DEFAULT, malloc) is glibc's: %s", yes(viaDefault == (void*)malloc));
  // glibc's RTLD_DEFAULT is the null pointer, so a null handle passed on as it is would find
  // malloc. Under bionic's rules it is an error.
  void* null = dlsymFn(NULL, "malloc");
  message = dlerrorFn();
  check(null == NULL && message && strstr(message, "null"), "dlsym with a null handle: %s", message ? message : "-");
  h = dlopenExt(path, BIONIC_RTLD_NOW, NULL);
  check(h != NULL, "android_dlopen_ext without extinfo: %s", yes(h != NULL));
  dlcloseFn(h);
}

// --------------------------------------------------------- interface ids
static void groupInterfaceIds(void) {
  void* sl = openLibrary("libOpenSLES.so");
  void* xa = openLibrary("libOpenMAXAL.so");
  // Each symbol is a variable that holds a pointer to an ID record, so one dereference gives the
  // record's address.
  const void* const* engine = symbol(sl, "SL_IID_ENGINE");
  const void* const* play = symbol(sl, "SL_IID_PLAY");
  const void* const* xaEngine = symbol(xa, "XA_IID_ENGINE");
  // The pointers are tested before memcmp reads through them. Comparing the 16 bytes as well as
  // the addresses catches two records that are separate but have equal contents.
  check(*engine && *play && *engine != *play && *xaEngine && *xaEngine != *engine && memcmp(*engine, *play, 16) != 0,
        "interface IDs: SL_IID_ENGINE, SL_IID_PLAY, XA_IID_ENGINE are distinct records: %s",
        yes(*engine != *play && *xaEngine != *engine));
  check(dlsym(sl, "SL_IID_ANDROIDSIMPLEBUFFERQUEUE") && dlsym(xa, "XA_IID_ANDROIDBUFFERQUEUESOURCE"),
        "Android's own interface IDs exist: yes");
}

int main(int argc, char** argv) {
  // The groups that run without arguments. "libraries" is handled on its own in main, as it takes
  // the remaining command-line words.
  static const struct {
    const char* name;
    void (*run)(void);
  } groups[] = {
      {"lookup", groupLookup},   {"errno", groupErrno},     {"files", groupFiles},         {"stdio", groupStdio},
      {"threads", groupThreads}, {"signals", groupSignals}, {"fortify", groupFortify},     {"system", groupSystem},
      {"wchar", groupWchar},     {"libm", groupLibm},       {"liblog", groupLiblog},       {"libdl", groupLibdl},
      {"interface_ids", groupInterfaceIds},
  };
  if (argc < 3) {
    fprintf(stderr, "usage: %s <lib dir> <group> [args]\n", argv[0]);
    return 2;
  }
  libDir = argv[1];
  // Line buffering holds even when stdout is a pipe or a file, so completed lines are written out
  // before a later case forks or ends the process.
  setvbuf(stdout, NULL, _IOLBF, 0);
  if (strcmp(argv[2], "libraries") == 0) {
    groupLibraries(argc - 3, argv + 3);
  } else {
    size_t i;
    for (i = 0; i < sizeof groups / sizeof groups[0]; ++i)
      if (strcmp(argv[2], groups[i].name) == 0) break;
    // The loop stops early at a match, so an index equal to the table size means the name was not
    // found.
    if (i == sizeof groups / sizeof groups[0]) {
      fprintf(stderr, "unknown group %s\n", argv[2]);
      return 2;
    }
    groups[i].run();
  }
  // Status 0 means that all checks of the group passed and 1 that some failed; 2 is kept for runs
  // that could not be carried out.
  return failures ? 1 : 0;
}
