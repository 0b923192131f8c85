// Bionic's process-wide names over glibc: errno, the system properties,
// sysconf and pathconf names, the POSIX strerror_r, locale records, the
// long double conversions and the data objects that only bionic exports.
//
// Exported: __errno, __get_h_errno, sysconf, pathconf, fpathconf,
// __system_property_get/_set/_find/_find_nth/_read/_read_callback/
// _foreach/_serial/_area_serial/_wait, getprogname, setprogname,
// strerror_r (POSIX; glibc's name is the GNU form), __gnu_strerror_r,
// localeconv (BSD member order), strtold, strtold_l, wcstold (long double
// is double on x86 Android), _ctype_, _tolower_tab_, _toupper_tab_,
// optreset, __isthreaded.
#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <locale.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wchar.h>

#include "shim.h"

#ifndef STANDIN_DEVICE_ROOT
// A build may define this; loadPropertyFile puts it in front of /system/build.prop.
#define STANDIN_DEVICE_ROOT ""
#endif

// ------------------------------------------------------------------ errno
int* bn___errno(void) BIONIC_EXPORT(__errno);
// Returns the address of glibc's errno for the calling thread, so a value set by glibc or by the
// wrappers is what the caller reads, with no copying between two variables.
int* bn___errno(void) { return __errno_location(); }

int* bn___get_h_errno(void) BIONIC_EXPORT(__get_h_errno);
int* bn___get_h_errno(void) { return __h_errno_location(); }

// ------------------------------------------------------ sysconf, pathconf
// bionic numbers the names in its own order; the tables in bionic_abi.h
// give glibc's name for each. glibc has no _SC_XOPEN_UUCP: that row
// answers EINVAL.
#define _SC_XOPEN_UUCP (-1)
// Pairs the number that a caller passes with the number glibc uses for the same name.
typedef struct {
  int bionic, host;
} NameRow;
// Builds one row from a list entry by pasting the name onto _SC_. glibc must define every name in
// the list or the table does not compile, hence the define above for the one it lacks.
#define SYSCONF_ROW(name, value) {value, _SC_##name},
static const NameRow sysconfRows[] = {BIONIC_SYSCONF_NAMES(SYSCONF_ROW)};
#define PATHCONF_ROW(name, value) {value, _PC_##name},
static const NameRow pathconfRows[] = {BIONIC_PATHCONF_NAMES(PATHCONF_ROW)};

// The result is -1 both for a number that is not in the table and for a row whose glibc name is
// -1, so callers have one failure case to test.
static int hostName(const NameRow* rows, size_t count, int bionic) {
  for (size_t i = 0; i < count; ++i)
    if (rows[i].bionic == bionic) return rows[i].host;
  return -1;
}

long bn_sysconf(int name) BIONIC_EXPORT(sysconf);
long bn_sysconf(int name) {
  int host = hostName(sysconfRows, sizeof sysconfRows / sizeof sysconfRows[0], name);
  // Only negative values mean failure. 0 is a real name in glibc: _SC_ARG_MAX for sysconf and
  // _PC_LINK_MAX for pathconf.
  if (host < 0) {
    errno = EINVAL;
    return -1;
  }
  // A -1 from glibc goes back unchanged, and errno tells the caller whether it stands for an error
  // or for no limit.
  return HOST(sysconf)(host);
}

long bn_pathconf(const char* path, int name) BIONIC_EXPORT(pathconf);
long bn_pathconf(const char* path, int name) {
  int host = hostName(pathconfRows, sizeof pathconfRows / sizeof pathconfRows[0], name);
  if (host < 0) {
    errno = EINVAL;
    return -1;
  }
  return HOST(pathconf)(path, host);
}

long bn_fpathconf(int fd, int name) BIONIC_EXPORT(fpathconf);
// Uses the same rows as pathconf, since the two calls share the _PC_ names and differ only in how
// the file is given.
long bn_fpathconf(int fd, int name) {
  int host = hostName(pathconfRows, sizeof pathconfRows / sizeof pathconfRows[0], name);
  if (host < 0) {
    errno = EINVAL;
    return -1;
  }
  return HOST(fpathconf)(fd, host);
}

// ----------------------------------------------------- system properties
// The properties of this stand-in device, then any "name=value" lines of
// <device root>/system/build.prop, which replace or add to them.
// __system_property_set changes the table in memory.
static const char* const builtinProperties[][2] = {
    {"ro.build.version.sdk", "21"},
    {"ro.build.version.release", "5.0"},
    {"ro.build.version.codename", "REL"},
    {"ro.build.id", "STANDIN"},
    {"ro.build.type", "userdebug"},
    {"ro.debuggable", "1"},
    {"ro.product.cpu.abi", "x86"},
    {"ro.product.cpu.abi2", "armeabi-v7a"},
    {"ro.product.cpu.abilist", "x86,armeabi-v7a,armeabi"},
    {"ro.product.cpu.abilist32", "x86,armeabi-v7a,armeabi"},
    {"ro.product.manufacturer", "Velmora"},
    {"ro.product.brand", "velmora"},
    {"ro.product.model", "Velmora x86 stand-in"},
    {"ro.product.device", "standin_x86"},
    {"ro.product.name", "standin_x86"},
    {"ro.hardware", "standin"},
    {"ro.dalvik.vm.native.bridge", "libvelmora.so"},
    {"ro.enable.native.bridge.exec", "1"},
};

#define MAX_PROPERTIES 256
// Entries are added at the end and are not moved or removed, so a pointer to one stays valid for
// the life of the process. The find functions depend on this when they hand pointers out.
static bionic_prop_info properties[MAX_PROPERTIES];
static int propertyCount;
// Guards the table, its count and the loaded flag. The serials are also read without it, so they
// are accessed atomically.
static volatile int propertyLock;
static volatile int areaSerial;
static int propertiesLoaded;

// The caller must hold propertyLock. The names are compared in full and with case.
static bionic_prop_info* findLocked(const char* name) {
  for (int i = 0; i < propertyCount; ++i)
    if (strcmp(properties[i].name, name) == 0) return &properties[i];
  return NULL;
}

// Adds or replaces one property; the caller must hold propertyLock. Null means that nothing was
// changed. A full table refuses new names but still accepts new values for the names it holds.
static bionic_prop_info* setLocked(const char* name, const char* value) {
  // The limits include the terminating zero, so equal length is already too long. The test comes
  // first because the strcpy calls below have no bound of their own.
  if (strlen(name) >= BIONIC_PROP_NAME_MAX || strlen(value) >= BIONIC_PROP_VALUE_MAX) return NULL;
  bionic_prop_info* p = findLocked(name);
  if (!p) {
    if (propertyCount == MAX_PROPERTIES) return NULL;
    p = &properties[propertyCount++];
    strcpy(p->name, name);
  }
  strcpy(p->value, value);
  // The value is written before the serial moves. A new entry goes from 0 to 2, a second set makes
  // it 4, and setting an equal value counts as well. Steps of 2 keep the low bit clear, which
  // bionic uses to mark an entry that is being written.
  __atomic_add_fetch(&p->serial, 2, __ATOMIC_RELEASE);
  __atomic_add_fetch(&areaSerial, 2, __ATOMIC_RELEASE);
  return p;
}

// Runs with propertyLock held, from lockProperties, and therefore stores through setLocked;
// calling one of the exported property functions here would wait for the lock forever.
static void loadPropertyFile(void) {
  char path[PATH_MAX];
  snprintf(path, sizeof path, "%s/system/build.prop", STANDIN_DEVICE_ROOT);
  FILE* f = HOST(fopen)(path, "re");
  // A missing file is not an error: the built-in properties stand alone.
  if (!f) return;
  char line[256];
  while (HOST(fgets)(line, sizeof line, f)) {
    // strcspn stops at the first line ending or at the terminator, so a last line without a
    // newline is handled by the same statement.
    line[strcspn(line, "\r\n")] = 0;
    char* eq = strchr(line, '=');
    // Only the first equals sign splits the line: a=b=c gives the name a and the value b=c. Spaces
    // are not trimmed and stay part of the name or the value.
    if (line[0] == '#' || !eq) continue;
    *eq = 0;
    // The result is ignored on purpose of continuing: an entry that is too long or finds the table
    // full is skipped and the next line is read.
    setLocked(line, eq + 1);
  }
  HOST(fclose)(f);
}

// Returns with propertyLock held, and the caller must release it. The first caller also fills the
// table while others wait, so none of them sees it half loaded.
static void lockProperties(void) {
  shimLock(&propertyLock);
  if (!propertiesLoaded) {
    propertiesLoaded = 1;
    // The built-in values go in before the file so that the file wins. A line ro.debuggable=0
    // replaces the built-in 1, and the serial of that entry is then 4 instead of 2.
    for (size_t i = 0; i < sizeof builtinProperties / sizeof builtinProperties[0]; ++i)
      setLocked(builtinProperties[i][0], builtinProperties[i][1]);
    loadPropertyFile();
  }
}

const bionic_prop_info* bn___system_property_find(const char* name) BIONIC_EXPORT(__system_property_find);
// The pointer may be used after the lock is released, because entries stay in place; their values
// may still change, so they should be read through the read functions.
const bionic_prop_info* bn___system_property_find(const char* name) {
  lockProperties();
  bionic_prop_info* p = findLocked(name);
  shimUnlock(&propertyLock);
  return p;
}

int bn___system_property_read(const bionic_prop_info* p, char* name, char* value)
    BIONIC_EXPORT(__system_property_read);
// Takes the plain lock without loading, since a caller that holds an entry got it from a function
// that had loaded the table. name may be null, value may not, and the buffers must have room for
// BIONIC_PROP_NAME_MAX and BIONIC_PROP_VALUE_MAX bytes.
int bn___system_property_read(const bionic_prop_info* p, char* name, char* value) {
  shimLock(&propertyLock);
  if (name) strcpy(name, p->name);
  strcpy(value, p->value);
  // Measured under the same lock as the copy, so the length matches the value returned even if
  // another thread sets the property next.
  int length = (int)strlen(p->value);
  shimUnlock(&propertyLock);
  return length;
}

int bn___system_property_get(const char* name, char* value) BIONIC_EXPORT(__system_property_get);
int bn___system_property_get(const char* name, char* value) {
  const bionic_prop_info* p = bn___system_property_find(name);
  // An unknown name gives an empty string and length 0, which the caller cannot tell from a
  // property whose value is empty.
  if (!p) {
    value[0] = 0;
    return 0;
  }
  return bn___system_property_read(p, NULL, value);
}

int bn___system_property_set(const char* name, const char* value) BIONIC_EXPORT(__system_property_set);
int bn___system_property_set(const char* name, const char* value) {
  if (!name || !value) return -1;
  lockProperties();
  bionic_prop_info* p = setLocked(name, value);
  shimUnlock(&propertyLock);
  if (!p) return -1;
  // Waiters may sleep on the serial of this entry or on that of the whole area, so both are woken.
  // setLocked has already moved the serials, and the lock is released by now, so a woken thread
  // can read the property at once.
  shimFutexWake((volatile int*)&p->serial, 0, INT_MAX);
  shimFutexWake(&areaSerial, 0, INT_MAX);
  return 0;
}

void bn___system_property_read_callback(const bionic_prop_info* p,
                                        void (*callback)(void*, const char*, const char*, unsigned),
                                        void* cookie) BIONIC_EXPORT(__system_property_read_callback);
void bn___system_property_read_callback(const bionic_prop_info* p,
                                        void (*callback)(void*, const char*, const char*, unsigned),
                                        void* cookie) {
  // The callback gets local copies and runs without the lock, so it may call the property
  // functions itself. The strings are gone when it returns, so it must copy what it wants to keep.
  char name[BIONIC_PROP_NAME_MAX], value[BIONIC_PROP_VALUE_MAX];
  bn___system_property_read(p, name, value);
  callback(cookie, name, value, p->serial);
}

const bionic_prop_info* bn___system_property_find_nth(unsigned n) BIONIC_EXPORT(__system_property_find_nth);
// Indexes follow the order of insertion, with the built-in properties first, and an index keeps
// its entry once assigned. Null marks the end.
const bionic_prop_info* bn___system_property_find_nth(unsigned n) {
  lockProperties();
  const bionic_prop_info* p = n < (unsigned)propertyCount ? &properties[n] : NULL;
  shimUnlock(&propertyLock);
  return p;
}

int bn___system_property_foreach(void (*fn)(const bionic_prop_info*, void*), void* cookie)
    BIONIC_EXPORT(__system_property_foreach);
// The lock is taken anew for each index and is free while fn runs, so fn may read or set
// properties. Those it adds are visited later in the same walk.
int bn___system_property_foreach(void (*fn)(const bionic_prop_info*, void*), void* cookie) {
  for (unsigned i = 0;; ++i) {
    const bionic_prop_info* p = bn___system_property_find_nth(i);
    if (!p) return 0;
    fn(p, cookie);
  }
}

unsigned bn___system_property_serial(const bionic_prop_info* p) BIONIC_EXPORT(__system_property_serial);
unsigned bn___system_property_serial(const bionic_prop_info* p) {
  return __atomic_load_n(&p->serial, __ATOMIC_ACQUIRE);
}

unsigned bn___system_property_area_serial(void) BIONIC_EXPORT(__system_property_area_serial);
unsigned bn___system_property_area_serial(void) {
  // The lock is taken only to make sure the table is loaded. The 18 built-in entries alone bring
  // the area serial to 36; read before that it would be 0 and seem to change later without any
  // set.
  lockProperties();
  shimUnlock(&propertyLock);
  return (unsigned)__atomic_load_n(&areaSerial, __ATOMIC_ACQUIRE);
}

// Waits until the serial of p (or of the whole area when p is null) moves
// past oldSerial; false when the relative timeout runs out first.
_Bool bn___system_property_wait(const bionic_prop_info* p, unsigned oldSerial, unsigned* newSerial,
                                const struct timespec* timeout) BIONIC_EXPORT(__system_property_wait);
_Bool bn___system_property_wait(const bionic_prop_info* p, unsigned oldSerial, unsigned* newSerial,
                                const struct timespec* timeout) {
  volatile int* word = p ? (volatile int*)&p->serial : &areaSerial;
  struct timespec deadline;
  // The relative timeout becomes a fixed deadline once, before the loop, so repeated wake-ups do
  // not extend the wait. 1 s and 500000000 ns make 1500000000 ns; the long long matters because 3
  // s already exceeds 32 bits.
  if (timeout) shimMonotonicDeadline(&deadline, (long long)timeout->tv_sec * 1000000000LL + timeout->tv_nsec);
  for (;;) {
    unsigned now = (unsigned)__atomic_load_n(word, __ATOMIC_ACQUIRE);
    // Any difference counts as a change, not only a larger number, so a caller with an outdated
    // serial returns at once without sleeping.
    if (now != oldSerial) {
      if (newSerial) *newSerial = now;
      return 1;
    }
    // Only a timeout ends the wait here. After any other return the serial is read again, so a
    // wake-up without a change just goes back to sleep.
    if (shimFutexWait(word, (int)oldSerial, 0, timeout ? &deadline : NULL, 0) == ETIMEDOUT) return 0;
  }
}

// ----------------------------------------------------------- program name
const char* bn_getprogname(void) BIONIC_EXPORT(getprogname);
const char* bn_getprogname(void) { return program_invocation_short_name; }
void bn_setprogname(const char* name) BIONIC_EXPORT(setprogname);
// Keeps a pointer into name and copies nothing, so the string must stay valid as long as the
// program name is used. /system/bin/sh becomes sh, and a name without a slash is kept whole.
void bn_setprogname(const char* name) {
  const char* slash = strrchr(name, '/');
  program_invocation_short_name = (char*)(slash ? slash + 1 : name);
}

// ---------------------------------------------------------------- strerror
extern int __xpg_strerror_r(int, char*, size_t);
int bn_strerror_r(int error, char* buffer, size_t size) BIONIC_EXPORT(strerror_r);
// glibc exports the POSIX form under this name. It returns 0 or an error number and puts the text
// into buffer.
int bn_strerror_r(int error, char* buffer, size_t size) { return __xpg_strerror_r(error, buffer, size); }
char* bn___gnu_strerror_r(int error, char* buffer, size_t size) BIONIC_EXPORT(__gnu_strerror_r);
// The GNU form returns the text, which may be a constant string instead of buffer, so callers must
// use the returned pointer.
char* bn___gnu_strerror_r(int error, char* buffer, size_t size) {
  return HOST(strerror_r)(error, buffer, size);
}

// ---------------------------------------------------------------- locale
struct bionic_lconv* bn_localeconv(void) BIONIC_EXPORT(localeconv);
struct bionic_lconv* bn_localeconv(void) {
  // One record per thread: a later call in the same thread overwrites it, while other threads keep
  // theirs. The strings it points to still belong to glibc.
  static __thread struct bionic_lconv out;
  const struct lconv* in = HOST(localeconv)();
  // The values are matched by position, so this order must follow the members of bionic_lconv
  // exactly. Swapping two neighbours of the same type would still compile.
  out = (struct bionic_lconv){
      in->decimal_point,     in->thousands_sep,     in->grouping,          in->int_curr_symbol,
      in->currency_symbol,   in->mon_decimal_point, in->mon_thousands_sep, in->mon_grouping,
      in->positive_sign,     in->negative_sign,     in->int_frac_digits,   in->frac_digits,
      in->p_cs_precedes,     in->p_sep_by_space,    in->n_cs_precedes,     in->n_sep_by_space,
      in->p_sign_posn,       in->n_sign_posn,       in->int_p_cs_precedes, in->int_n_cs_precedes,
      in->int_p_sep_by_space, in->int_n_sep_by_space, in->int_p_sign_posn, in->int_n_sign_posn,
  };
  return &out;
}

// ----------------------------------------------------------- long double
// bionic's long double on x86 is double: parse to double directly (a long
// double result would be rounded twice).
double bn_strtold(const char* s, char** end) BIONIC_EXPORT(strtold);
double bn_strtold(const char* s, char** end) { return strtod(s, end); }
double bn_strtold_l(const char* s, char** end, locale_t locale) BIONIC_EXPORT(strtold_l);
double bn_strtold_l(const char* s, char** end, locale_t locale) { return strtod_l(s, end, locale); }
double bn_wcstold(const wchar_t* s, wchar_t** end) BIONIC_EXPORT(wcstold);
double bn_wcstold(const wchar_t* s, wchar_t** end) { return wcstod(s, end); }

// -------------------------------------------------------------- ctype tables
// The C locale's classes and case maps, each indexed by 1 + c (entry 0 is EOF).
static char ctypeTable[257];
// The entries are short so that -1 for EOF stays distinct from the character 255.
static short lowerTable[257], upperTable[257];
// The exported symbols are pointers to the tables, not the tables themselves, so callers load the
// pointer first and then index it with 1 + c.
const char* bn__ctype_ BIONIC_EXPORT(_ctype_) = ctypeTable;
const short* bn__tolower_tab_ BIONIC_EXPORT(_tolower_tab_) = lowerTable;
const short* bn__toupper_tab_ BIONIC_EXPORT(_toupper_tab_) = upperTable;

__attribute__((constructor)) static void fillCtypeTables(void) {
  // EOF maps to itself in both case tables. Its class entry is left at zero, so it belongs to no
  // class.
  lowerTable[0] = upperTable[0] = -1;
  for (int c = 0; c < 256; ++c) {
    int flags = 0;
    // The ranges are written out instead of calling isupper and the like, so a locale set by the
    // program cannot change the result. Bytes from 128 up get no class.
    if (c >= 'A' && c <= 'Z') flags |= BIONIC_CTYPE_U;
    if (c >= 'a' && c <= 'z') flags |= BIONIC_CTYPE_L;
    if (c >= '0' && c <= '9') flags |= BIONIC_CTYPE_N;
    if (c == ' ' || (c >= '\t' && c <= '\r')) flags |= BIONIC_CTYPE_S;
    // Punctuation is any visible character that is not a letter or a digit, so this test has to
    // come after those three flags are set.
    if (c > ' ' && c < 0x7f && !(flags & (BIONIC_CTYPE_U | BIONIC_CTYPE_L | BIONIC_CTYPE_N)))
      flags |= BIONIC_CTYPE_P;
    if (c < ' ' || c == 0x7f) flags |= BIONIC_CTYPE_C;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) flags |= BIONIC_CTYPE_X;
    // Classes overlap: a space is S and B, a tab is S, C and B, and the letter a is L and X.
    if (c == ' ' || c == '\t') flags |= BIONIC_CTYPE_B;
    ctypeTable[1 + c] = (char)flags;
    // Upper and lower case are 32 apart in ASCII: A is 65 and maps to 97. Everything else maps to
    // itself.
    lowerTable[1 + c] = (short)(c >= 'A' && c <= 'Z' ? c + 32 : c);
    upperTable[1 + c] = (short)(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
}

// ------------------------------------------------------------ other data
// BSD getopt's reset flag (glibc's getopt resets on optind = 0 and ignores it).
int bn_optreset BIONIC_EXPORT(optreset);
// BSD-derived code locks its streams when this is set; an app process may
// always have threads.
int bn___isthreaded BIONIC_EXPORT(__isthreaded) = 1;
