// Bionic's 32-bit x86 ABI: the record layouts and constant values that ARM
// code compiled against the NDK hands to the device's x86 libraries, where
// they differ from (or must be checked against) i686 glibc. The stand-in
// device libraries convert from these; the device ABI test calls them with
// these. Every name carries a bionic_ / BIONIC_ prefix so that the header
// can sit beside glibc's own headers. Each fixed offset has its static
// assertion; a layout that moves breaks the build, not a test run.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#define BIONIC_ASSERT_LAYOUT(cond) _Static_assert(cond, #cond)

BIONIC_ASSERT_LAYOUT(sizeof(void*) == 4);
BIONIC_ASSERT_LAYOUT(sizeof(long) == 4);
BIONIC_ASSERT_LAYOUT(sizeof(struct timespec) == 8);

// ------------------------------------------------------------- errno, stdio
// FILE is reached through __sF: stdin = &__sF[0], stdout = &__sF[1],
// stderr = &__sF[2]. The record is BSD's __sFILE; only the leading fields
// that old NDK macros read are named.
typedef struct bionic_FILE {
  unsigned char* _p;   // read/write position
  int _r;              // read space left
  int _w;              // write space left
  short _flags;        // __SRD, __SWR, __SNBF...
  short _file;         // descriptor
  unsigned char rest[68];
} bionic_FILE;
BIONIC_ASSERT_LAYOUT(sizeof(bionic_FILE) == 84);
BIONIC_ASSERT_LAYOUT(offsetof(bionic_FILE, _flags) == 12);
BIONIC_ASSERT_LAYOUT(offsetof(bionic_FILE, _file) == 14);
#define BIONIC_SRD 0x0004
#define BIONIC_SWR 0x0008
#define BIONIC_SNBF 0x0002
#define BIONIC_SLBF 0x0001

// fpos_t is off_t (32 bits), fpos64_t is off64_t.
typedef long bionic_fpos_t;
typedef long long bionic_fpos64_t;

// ------------------------------------------------------------------- files
// struct stat and struct stat64 are one layout: the kernel's stat64.
struct bionic_stat {
  unsigned long long st_dev;
  unsigned char __pad0[4];
  unsigned long __st_ino;
  unsigned int st_mode;
  unsigned int st_nlink;
  unsigned int st_uid;
  unsigned int st_gid;
  unsigned long long st_rdev;
  unsigned char __pad3[4];
  long long st_size;
  unsigned long st_blksize;
  unsigned long long st_blocks;
  struct timespec st_atim;
  struct timespec st_mtim;
  struct timespec st_ctim;
  unsigned long long st_ino;
};
BIONIC_ASSERT_LAYOUT(sizeof(struct bionic_stat) == 96);
BIONIC_ASSERT_LAYOUT(offsetof(struct bionic_stat, st_mode) == 16);
BIONIC_ASSERT_LAYOUT(offsetof(struct bionic_stat, st_nlink) == 20);
BIONIC_ASSERT_LAYOUT(offsetof(struct bionic_stat, st_uid) == 24);
BIONIC_ASSERT_LAYOUT(offsetof(struct bionic_stat, st_rdev) == 32);
BIONIC_ASSERT_LAYOUT(offsetof(struct bionic_stat, st_size) == 44);
BIONIC_ASSERT_LAYOUT(offsetof(struct bionic_stat, st_blksize) == 52);
BIONIC_ASSERT_LAYOUT(offsetof(struct bionic_stat, st_blocks) == 56);
BIONIC_ASSERT_LAYOUT(offsetof(struct bionic_stat, st_atim) == 64);
BIONIC_ASSERT_LAYOUT(offsetof(struct bionic_stat, st_mtim) == 72);
BIONIC_ASSERT_LAYOUT(offsetof(struct bionic_stat, st_ino) == 88);

// struct statfs and statfs64: the kernel's statfs64.
struct bionic_statfs {
  uint32_t f_type;
  uint32_t f_bsize;
  uint64_t f_blocks;
  uint64_t f_bfree;
  uint64_t f_bavail;
  uint64_t f_files;
  uint64_t f_ffree;
  int32_t f_fsid[2];
  uint32_t f_namelen;
  uint32_t f_frsize;
  uint32_t f_flags;
  uint32_t f_spare[4];
};
BIONIC_ASSERT_LAYOUT(sizeof(struct bionic_statfs) == 84);
BIONIC_ASSERT_LAYOUT(offsetof(struct bionic_statfs, f_fsid) == 48);
BIONIC_ASSERT_LAYOUT(offsetof(struct bionic_statfs, f_namelen) == 56);

// struct statvfs and statvfs64: eleven unsigned longs (fsblkcnt_t and
// fsfilcnt_t are 32 bits), no spare words on 32-bit.
struct bionic_statvfs {
  unsigned long f_bsize;
  unsigned long f_frsize;
  unsigned long f_blocks;
  unsigned long f_bfree;
  unsigned long f_bavail;
  unsigned long f_files;
  unsigned long f_ffree;
  unsigned long f_favail;
  unsigned long f_fsid;
  unsigned long f_flag;
  unsigned long f_namemax;
};
BIONIC_ASSERT_LAYOUT(sizeof(struct bionic_statvfs) == 44);
BIONIC_ASSERT_LAYOUT(offsetof(struct bionic_statvfs, f_flag) == 36);

// struct dirent is glibc's dirent64.
struct bionic_dirent {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[256];
};
BIONIC_ASSERT_LAYOUT(sizeof(struct bionic_dirent) == 276);
BIONIC_ASSERT_LAYOUT(offsetof(struct bionic_dirent, d_reclen) == 16);
BIONIC_ASSERT_LAYOUT(offsetof(struct bionic_dirent, d_type) == 18);
BIONIC_ASSERT_LAYOUT(offsetof(struct bionic_dirent, d_name) == 19);

// ----------------------------------------------------------------- signals
// sigset_t is one word: signals 1 to 32 (bit n-1 is signal n).
typedef unsigned long bionic_sigset_t;
struct bionic_sigaction {
  union {
    void (*handler)(int);
    void (*action)(int, void* info, void* context);
  } u;
  bionic_sigset_t mask;
  int flags;
  void (*restorer)(void);
};
BIONIC_ASSERT_LAYOUT(sizeof(struct bionic_sigaction) == 16);
BIONIC_ASSERT_LAYOUT(offsetof(struct bionic_sigaction, mask) == 4);
BIONIC_ASSERT_LAYOUT(offsetof(struct bionic_sigaction, flags) == 8);
BIONIC_ASSERT_LAYOUT(offsetof(struct bionic_sigaction, restorer) == 12);
#define BIONIC_SA_RESTORER 0x04000000
#define BIONIC_NSIG 65

// ----------------------------------------------------------------- threads
typedef struct { int32_t value; } bionic_pthread_mutex_t;
typedef struct { int32_t value; } bionic_pthread_cond_t;
typedef struct { int32_t priv[10]; } bionic_pthread_rwlock_t;
typedef struct { int32_t priv[8]; } bionic_pthread_barrier_t;
typedef struct { int32_t priv[2]; } bionic_pthread_spinlock_t;
typedef long bionic_pthread_mutexattr_t;
typedef long bionic_pthread_condattr_t;
typedef long bionic_pthread_rwlockattr_t;
typedef int bionic_pthread_barrierattr_t;
typedef struct {
  uint32_t flags;
  void* stack_base;
  size_t stack_size;
  size_t guard_size;
  int32_t sched_policy;
  int32_t sched_priority;
} bionic_pthread_attr_t;
typedef struct { unsigned int count; } bionic_sem_t;
BIONIC_ASSERT_LAYOUT(sizeof(bionic_pthread_mutex_t) == 4);
BIONIC_ASSERT_LAYOUT(sizeof(bionic_pthread_cond_t) == 4);
BIONIC_ASSERT_LAYOUT(sizeof(bionic_pthread_rwlock_t) == 40);
BIONIC_ASSERT_LAYOUT(sizeof(bionic_pthread_attr_t) == 24);
BIONIC_ASSERT_LAYOUT(offsetof(bionic_pthread_attr_t, stack_size) == 8);
BIONIC_ASSERT_LAYOUT(sizeof(bionic_sem_t) == 4);

// Static initializers: the mutex type sits in bits 14-15 of the word.
#define BIONIC_PTHREAD_MUTEX_INITIALIZER {0}
#define BIONIC_PTHREAD_RECURSIVE_MUTEX_INITIALIZER {0x4000}
#define BIONIC_PTHREAD_ERRORCHECK_MUTEX_INITIALIZER {0x8000}
#define BIONIC_PTHREAD_COND_INITIALIZER {0}
#define BIONIC_PTHREAD_RWLOCK_INITIALIZER {{0}}
#define BIONIC_PTHREAD_MUTEX_NORMAL 0
#define BIONIC_PTHREAD_MUTEX_RECURSIVE 1
#define BIONIC_PTHREAD_MUTEX_ERRORCHECK 2
#define BIONIC_PTHREAD_CREATE_JOINABLE 0
#define BIONIC_PTHREAD_CREATE_DETACHED 1
#define BIONIC_PTHREAD_EXPLICIT_SCHED 0
#define BIONIC_PTHREAD_INHERIT_SCHED 1
#define BIONIC_PTHREAD_PROCESS_PRIVATE 0
#define BIONIC_PTHREAD_PROCESS_SHARED 1
#define BIONIC_PTHREAD_RWLOCK_PREFER_READER_NP 0
#define BIONIC_PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP 1
#define BIONIC_PTHREAD_STACK_MIN 8192
#define BIONIC_SEM_VALUE_MAX 0x3fffffff

// Cleanup records of __pthread_cleanup_push / __pthread_cleanup_pop.
typedef struct bionic_pthread_cleanup {
  struct bionic_pthread_cleanup* prev;
  void (*routine)(void*);
  void* arg;
} bionic_pthread_cleanup_t;

// ------------------------------------------------------------------ system
// prop_info as the property area held it: name, serial, value.
#define BIONIC_PROP_NAME_MAX 32
#define BIONIC_PROP_VALUE_MAX 92
typedef struct bionic_prop_info {
  char name[BIONIC_PROP_NAME_MAX];
  volatile unsigned int serial;
  char value[BIONIC_PROP_VALUE_MAX];
} bionic_prop_info;
BIONIC_ASSERT_LAYOUT(sizeof(bionic_prop_info) == 128);

// struct passwd has no pw_gecos on 32-bit.
struct bionic_passwd {
  char* pw_name;
  char* pw_passwd;
  unsigned int pw_uid;
  unsigned int pw_gid;
  char* pw_dir;
  char* pw_shell;
};
BIONIC_ASSERT_LAYOUT(sizeof(struct bionic_passwd) == 24);
BIONIC_ASSERT_LAYOUT(offsetof(struct bionic_passwd, pw_dir) == 16);

// struct termios is the kernel's (19 control characters, no speed words).
#define BIONIC_NCCS 19
struct bionic_termios {
  unsigned int c_iflag;
  unsigned int c_oflag;
  unsigned int c_cflag;
  unsigned int c_lflag;
  unsigned char c_line;
  unsigned char c_cc[BIONIC_NCCS];
};
BIONIC_ASSERT_LAYOUT(sizeof(struct bionic_termios) == 36);

// struct addrinfo in BSD order: ai_canonname before ai_addr.
struct bionic_addrinfo {
  int ai_flags;
  int ai_family;
  int ai_socktype;
  int ai_protocol;
  unsigned int ai_addrlen;
  char* ai_canonname;
  void* ai_addr;
  struct bionic_addrinfo* ai_next;
};
BIONIC_ASSERT_LAYOUT(sizeof(struct bionic_addrinfo) == 32);
BIONIC_ASSERT_LAYOUT(offsetof(struct bionic_addrinfo, ai_canonname) == 20);
BIONIC_ASSERT_LAYOUT(offsetof(struct bionic_addrinfo, ai_addr) == 24);
#define BIONIC_AI_PASSIVE 0x1
#define BIONIC_AI_CANONNAME 0x2
#define BIONIC_AI_NUMERICHOST 0x4
#define BIONIC_AI_NUMERICSERV 0x8
#define BIONIC_AI_ALL 0x100
#define BIONIC_AI_V4MAPPED_CFG 0x200
#define BIONIC_AI_ADDRCONFIG 0x400
#define BIONIC_AI_V4MAPPED 0x800
#define BIONIC_EAI_ADDRFAMILY 1
#define BIONIC_EAI_AGAIN 2
#define BIONIC_EAI_BADFLAGS 3
#define BIONIC_EAI_FAIL 4
#define BIONIC_EAI_FAMILY 5
#define BIONIC_EAI_MEMORY 6
#define BIONIC_EAI_NODATA 7
#define BIONIC_EAI_NONAME 8
#define BIONIC_EAI_SERVICE 9
#define BIONIC_EAI_SOCKTYPE 10
#define BIONIC_EAI_SYSTEM 11
#define BIONIC_EAI_BADHINTS 12
#define BIONIC_EAI_PROTOCOL 13
#define BIONIC_EAI_OVERFLOW 14
#define BIONIC_NI_NOFQDN 0x1
#define BIONIC_NI_NUMERICHOST 0x2
#define BIONIC_NI_NAMEREQD 0x4
#define BIONIC_NI_NUMERICSERV 0x8
#define BIONIC_NI_DGRAM 0x10

// regex_t is NetBSD's: the compiled program sits behind re_g.
typedef struct {
  int re_magic;
  size_t re_nsub;
  const char* re_endp;
  void* re_g;
} bionic_regex_t;
typedef struct { long rm_so; long rm_eo; } bionic_regmatch_t;
BIONIC_ASSERT_LAYOUT(sizeof(bionic_regex_t) == 16);
#define BIONIC_REG_EXTENDED 0001
#define BIONIC_REG_ICASE 0002
#define BIONIC_REG_NOSUB 0004
#define BIONIC_REG_NEWLINE 0010
#define BIONIC_REG_NOSPEC 0020
#define BIONIC_REG_NOMATCH 1
#define BIONIC_REG_NOTBOL 1
#define BIONIC_REG_NOTEOL 2
#define BIONIC_REG_STARTEND 4

#define BIONIC_FNM_NOESCAPE 0x01
#define BIONIC_FNM_PATHNAME 0x02
#define BIONIC_FNM_PERIOD 0x04
#define BIONIC_FNM_LEADING_DIR 0x08
#define BIONIC_FNM_CASEFOLD 0x10

// mbstate_t is four bytes on 32-bit.
typedef struct { uint8_t seq[4]; } bionic_mbstate_t;
BIONIC_ASSERT_LAYOUT(sizeof(bionic_mbstate_t) == 4);

// struct lconv in BSD order (int_n_cs_precedes before int_p_sep_by_space).
struct bionic_lconv {
  char* decimal_point;
  char* thousands_sep;
  char* grouping;
  char* int_curr_symbol;
  char* currency_symbol;
  char* mon_decimal_point;
  char* mon_thousands_sep;
  char* mon_grouping;
  char* positive_sign;
  char* negative_sign;
  char int_frac_digits;
  char frac_digits;
  char p_cs_precedes;
  char p_sep_by_space;
  char n_cs_precedes;
  char n_sep_by_space;
  char p_sign_posn;
  char n_sign_posn;
  char int_p_cs_precedes;
  char int_n_cs_precedes;
  char int_p_sep_by_space;
  char int_n_sep_by_space;
  char int_p_sign_posn;
  char int_n_sign_posn;
};
BIONIC_ASSERT_LAYOUT(sizeof(struct bionic_lconv) == 56);

// <ctype.h> tables of old NDK inlines: flags per character at _ctype_[1 + c].
#define BIONIC_CTYPE_U 0x01
#define BIONIC_CTYPE_L 0x02
#define BIONIC_CTYPE_N 0x04
#define BIONIC_CTYPE_S 0x08
#define BIONIC_CTYPE_P 0x10
#define BIONIC_CTYPE_C 0x20
#define BIONIC_CTYPE_X 0x40
#define BIONIC_CTYPE_B 0x80

// ---------------------------------------------------------------- libdl
#define BIONIC_RTLD_NOW 0
#define BIONIC_RTLD_LAZY 1
#define BIONIC_RTLD_LOCAL 0
#define BIONIC_RTLD_GLOBAL 2
#define BIONIC_RTLD_NOLOAD 4
#define BIONIC_RTLD_NODELETE 0x1000
#define BIONIC_RTLD_DEFAULT ((void*)0xffffffff)
#define BIONIC_RTLD_NEXT ((void*)0xfffffffe)

// ----------------------------------------------------------------- libm
// long double is double; fpclassify answers FreeBSD's values.
#define BIONIC_FP_INFINITE 0x01
#define BIONIC_FP_NAN 0x02
#define BIONIC_FP_NORMAL 0x04
#define BIONIC_FP_SUBNORMAL 0x08
#define BIONIC_FP_ZERO 0x10

// ------------------------------------------------------------- constants
// pathconf names.
#define BIONIC_PATHCONF_NAMES(X) \
  X(FILESIZEBITS, 0) X(LINK_MAX, 1) X(MAX_CANON, 2) X(MAX_INPUT, 3) X(NAME_MAX, 4) \
  X(PATH_MAX, 5) X(PIPE_BUF, 6) X(2_SYMLINKS, 7) X(ALLOC_SIZE_MIN, 8) \
  X(REC_INCR_XFER_SIZE, 9) X(REC_MAX_XFER_SIZE, 10) X(REC_MIN_XFER_SIZE, 11) \
  X(REC_XFER_ALIGN, 12) X(SYMLINK_MAX, 13) X(CHOWN_RESTRICTED, 14) X(NO_TRUNC, 15) \
  X(VDISABLE, 16) X(ASYNC_IO, 17) X(PRIO_IO, 18) X(SYNC_IO, 19)

// sysconf names, one row per name: the glibc name without _SC_, bionic's value.
#define BIONIC_SYSCONF_NAMES(X) \
  X(ARG_MAX, 0x00) X(BC_BASE_MAX, 0x01) X(BC_DIM_MAX, 0x02) X(BC_SCALE_MAX, 0x03) \
  X(BC_STRING_MAX, 0x04) X(CHILD_MAX, 0x05) X(CLK_TCK, 0x06) X(COLL_WEIGHTS_MAX, 0x07) \
  X(EXPR_NEST_MAX, 0x08) X(LINE_MAX, 0x09) X(NGROUPS_MAX, 0x0a) X(OPEN_MAX, 0x0b) \
  X(PASS_MAX, 0x0c) X(2_C_BIND, 0x0d) X(2_C_DEV, 0x0e) X(2_C_VERSION, 0x0f) \
  X(2_CHAR_TERM, 0x10) X(2_FORT_DEV, 0x11) X(2_FORT_RUN, 0x12) X(2_LOCALEDEF, 0x13) \
  X(2_SW_DEV, 0x14) X(2_UPE, 0x15) X(2_VERSION, 0x16) X(JOB_CONTROL, 0x17) \
  X(SAVED_IDS, 0x18) X(VERSION, 0x19) X(RE_DUP_MAX, 0x1a) X(STREAM_MAX, 0x1b) \
  X(TZNAME_MAX, 0x1c) X(XOPEN_CRYPT, 0x1d) X(XOPEN_ENH_I18N, 0x1e) X(XOPEN_SHM, 0x1f) \
  X(XOPEN_VERSION, 0x20) X(XOPEN_XCU_VERSION, 0x21) X(XOPEN_REALTIME, 0x22) \
  X(XOPEN_REALTIME_THREADS, 0x23) X(XOPEN_LEGACY, 0x24) X(ATEXIT_MAX, 0x25) \
  X(IOV_MAX, 0x26) X(PAGESIZE, 0x27) X(PAGE_SIZE, 0x28) X(XOPEN_UNIX, 0x29) \
  X(XBS5_ILP32_OFF32, 0x2a) X(XBS5_ILP32_OFFBIG, 0x2b) X(XBS5_LP64_OFF64, 0x2c) \
  X(XBS5_LPBIG_OFFBIG, 0x2d) X(AIO_LISTIO_MAX, 0x2e) X(AIO_MAX, 0x2f) \
  X(AIO_PRIO_DELTA_MAX, 0x30) X(DELAYTIMER_MAX, 0x31) X(MQ_OPEN_MAX, 0x32) \
  X(MQ_PRIO_MAX, 0x33) X(RTSIG_MAX, 0x34) X(SEM_NSEMS_MAX, 0x35) X(SEM_VALUE_MAX, 0x36) \
  X(SIGQUEUE_MAX, 0x37) X(TIMER_MAX, 0x38) X(ASYNCHRONOUS_IO, 0x39) X(FSYNC, 0x3a) \
  X(MAPPED_FILES, 0x3b) X(MEMLOCK, 0x3c) X(MEMLOCK_RANGE, 0x3d) \
  X(MEMORY_PROTECTION, 0x3e) X(MESSAGE_PASSING, 0x3f) X(PRIORITIZED_IO, 0x40) \
  X(PRIORITY_SCHEDULING, 0x41) X(REALTIME_SIGNALS, 0x42) X(SEMAPHORES, 0x43) \
  X(SHARED_MEMORY_OBJECTS, 0x44) X(SYNCHRONIZED_IO, 0x45) X(TIMERS, 0x46) \
  X(GETGR_R_SIZE_MAX, 0x47) X(GETPW_R_SIZE_MAX, 0x48) X(LOGIN_NAME_MAX, 0x49) \
  X(THREAD_DESTRUCTOR_ITERATIONS, 0x4a) X(THREAD_KEYS_MAX, 0x4b) \
  X(THREAD_STACK_MIN, 0x4c) X(THREAD_THREADS_MAX, 0x4d) X(TTY_NAME_MAX, 0x4e) \
  X(THREADS, 0x4f) X(THREAD_ATTR_STACKADDR, 0x50) X(THREAD_ATTR_STACKSIZE, 0x51) \
  X(THREAD_PRIORITY_SCHEDULING, 0x52) X(THREAD_PRIO_INHERIT, 0x53) \
  X(THREAD_PRIO_PROTECT, 0x54) X(THREAD_SAFE_FUNCTIONS, 0x55) \
  X(NPROCESSORS_CONF, 0x60) X(NPROCESSORS_ONLN, 0x61) X(PHYS_PAGES, 0x62) \
  X(AVPHYS_PAGES, 0x63) X(MONOTONIC_CLOCK, 0x64) X(2_PBS, 0x65) \
  X(2_PBS_ACCOUNTING, 0x66) X(2_PBS_CHECKPOINT, 0x67) X(2_PBS_LOCATE, 0x68) \
  X(2_PBS_MESSAGE, 0x69) X(2_PBS_TRACK, 0x6a) X(ADVISORY_INFO, 0x6b) X(BARRIERS, 0x6c) \
  X(CLOCK_SELECTION, 0x6d) X(CPUTIME, 0x6e) X(HOST_NAME_MAX, 0x6f) X(IPV6, 0x70) \
  X(RAW_SOCKETS, 0x71) X(READER_WRITER_LOCKS, 0x72) X(REGEXP, 0x73) X(SHELL, 0x74) \
  X(SPAWN, 0x75) X(SPIN_LOCKS, 0x76) X(SPORADIC_SERVER, 0x77) X(SS_REPL_MAX, 0x78) \
  X(SYMLOOP_MAX, 0x79) X(THREAD_CPUTIME, 0x7a) X(THREAD_PROCESS_SHARED, 0x7b) \
  X(THREAD_ROBUST_PRIO_INHERIT, 0x7c) X(THREAD_ROBUST_PRIO_PROTECT, 0x7d) \
  X(THREAD_SPORADIC_SERVER, 0x7e) X(TIMEOUTS, 0x7f) X(TRACE, 0x80) \
  X(TRACE_EVENT_FILTER, 0x81) X(TRACE_EVENT_NAME_MAX, 0x82) X(TRACE_INHERIT, 0x83) \
  X(TRACE_LOG, 0x84) X(TRACE_NAME_MAX, 0x85) X(TRACE_SYS_MAX, 0x86) \
  X(TRACE_USER_EVENT_MAX, 0x87) X(TYPED_MEMORY_OBJECTS, 0x88) X(V7_ILP32_OFF32, 0x89) \
  X(V7_ILP32_OFFBIG, 0x8a) X(V7_LP64_OFF64, 0x8b) X(V7_LPBIG_OFFBIG, 0x8c) \
  X(XOPEN_STREAMS, 0x8d) X(XOPEN_UUCP, 0x8e) X(LEVEL1_ICACHE_SIZE, 0x8f) \
  X(LEVEL1_ICACHE_ASSOC, 0x90) X(LEVEL1_ICACHE_LINESIZE, 0x91) \
  X(LEVEL1_DCACHE_SIZE, 0x92) X(LEVEL1_DCACHE_ASSOC, 0x93) \
  X(LEVEL1_DCACHE_LINESIZE, 0x94) X(LEVEL2_CACHE_SIZE, 0x95) \
  X(LEVEL2_CACHE_ASSOC, 0x96) X(LEVEL2_CACHE_LINESIZE, 0x97) \
  X(LEVEL3_CACHE_SIZE, 0x98) X(LEVEL3_CACHE_ASSOC, 0x99) \
  X(LEVEL3_CACHE_LINESIZE, 0x9a) X(LEVEL4_CACHE_SIZE, 0x9b) \
  X(LEVEL4_CACHE_ASSOC, 0x9c) X(LEVEL4_CACHE_LINESIZE, 0x9d)

#define BIONIC_SC_CONSTANT(name, value) BIONIC_SC_##name = value,
enum { BIONIC_SYSCONF_NAMES(BIONIC_SC_CONSTANT) };
#define BIONIC_PC_CONSTANT(name, value) BIONIC_PC_##name = value,
enum { BIONIC_PATHCONF_NAMES(BIONIC_PC_CONSTANT) };
