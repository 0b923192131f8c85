// Bionic records that glibc lays out differently, converted both ways.
//
//   struct passwd   no pw_gecos on 32-bit bionic: getpwnam, getpwuid,
//                   getpwent, getpwnam_r, getpwuid_r.
//   struct termios  the kernel's 36 bytes (glibc: 60): tcgetattr and
//                   tcsetattr are the ioctls themselves; the cf* functions
//                   work on c_cflag's CBAUD bits; openpty and forkpty take
//                   one.
//   regex_t         NetBSD's 16 bytes (glibc: 32) with the compiled glibc
//                   regex behind re_g; the compile flags are NetBSD's
//                   values (REG_NOSPEC is done by quoting the pattern).
//   addrinfo        BSD member order (ai_canonname before ai_addr) and
//                   BSD values of the AI_, NI_ and EAI_ constants:
//                   getaddrinfo copies glibc's list into bionic records,
//                   freeaddrinfo frees those, getnameinfo and gai_strerror
//                   map the constants.
//   sigevent        timer_create's SIGEV_THREAD carries a bionic
//                   pthread_attr_t.
#define _GNU_SOURCE
#include <errno.h>
#include <netdb.h>
#include <pthread.h>
#include <pty.h>
#include <pwd.h>
#include <regex.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>

#include "shim.h"

// ----------------------------------------------------------------- passwd
static struct bionic_passwd* narrowPasswd(const struct passwd* in, struct bionic_passwd* out) {
  // A null record from the host means "no such entry" or an error, and it is passed on without
  // touching out. On a match only the pointers are copied: the strings stay where the host lookup
  // put them, so out is good for only as long as that storage is.
  if (!in) return NULL;
  *out = (struct bionic_passwd){in->pw_name, in->pw_passwd, in->pw_uid, in->pw_gid, in->pw_dir, in->pw_shell};
  return out;
}

// Shared by getpwnam, getpwuid and getpwent, so a later call to any of them on the same thread
// overwrites the record an earlier one returned. Being per thread, it is not disturbed by lookups
// on other threads.
static __thread struct bionic_passwd passwdRecord;

struct bionic_passwd* bn_getpwnam(const char* name) BIONIC_EXPORT(getpwnam);
struct bionic_passwd* bn_getpwnam(const char* name) { return narrowPasswd(HOST(getpwnam)(name), &passwdRecord); }
struct bionic_passwd* bn_getpwuid(uid_t uid) BIONIC_EXPORT(getpwuid);
struct bionic_passwd* bn_getpwuid(uid_t uid) { return narrowPasswd(HOST(getpwuid)(uid), &passwdRecord); }
struct bionic_passwd* bn_getpwent(void) BIONIC_EXPORT(getpwent);
struct bionic_passwd* bn_getpwent(void) { return narrowPasswd(HOST(getpwent)(), &passwdRecord); }

// The host fills a local record of its own layout, while the strings it points to go into the
// caller's buf. That is why pw stays usable after host goes out of scope, but only while buf
// lives. An absent name gives return value 0 with *result null, so callers must test both.
int bn_getpwnam_r(const char* name, struct bionic_passwd* pw, char* buf, size_t size,
                  struct bionic_passwd** result) BIONIC_EXPORT(getpwnam_r);
int bn_getpwnam_r(const char* name, struct bionic_passwd* pw, char* buf, size_t size,
                  struct bionic_passwd** result) {
  struct passwd host, *found = NULL;
  int r = HOST(getpwnam_r)(name, &host, buf, size, &found);
  *result = r == 0 ? narrowPasswd(found, pw) : NULL;
  return r;
}
// Same contract as getpwnam_r above: 0 with a null *result means no such uid, a nonzero return is
// the error number, and pw is written only on a match.
int bn_getpwuid_r(uid_t uid, struct bionic_passwd* pw, char* buf, size_t size, struct bionic_passwd** result)
    BIONIC_EXPORT(getpwuid_r);
int bn_getpwuid_r(uid_t uid, struct bionic_passwd* pw, char* buf, size_t size, struct bionic_passwd** result) {
  struct passwd host, *found = NULL;
  int r = HOST(getpwuid_r)(uid, &host, buf, size, &found);
  *result = r == 0 ? narrowPasswd(found, pw) : NULL;
  return r;
}

// ---------------------------------------------------------------- termios
int bn_tcgetattr(int fd, struct bionic_termios* t) BIONIC_EXPORT(tcgetattr);
int bn_tcgetattr(int fd, struct bionic_termios* t) { return ioctl(fd, TCGETS, t); }

int bn_tcsetattr(int fd, int action, const struct bionic_termios* t) BIONIC_EXPORT(tcsetattr);
int bn_tcsetattr(int fd, int action, const struct bionic_termios* t) {
  // Indexed by action: TCSANOW (0) applies at once, TCSADRAIN (1) waits for pending output,
  // TCSAFLUSH (2) also discards unread input. The order must follow those values, and the range
  // check below keeps the index inside the table.
  static const unsigned long requests[] = {TCSETS, TCSETSW, TCSETSF};
  if (action < TCSANOW || action > TCSAFLUSH) {
    errno = EINVAL;
    return -1;
  }
  return ioctl(fd, requests[action], t);
}

speed_t bn_cfgetospeed(const struct bionic_termios* t) BIONIC_EXPORT(cfgetospeed);
speed_t bn_cfgetospeed(const struct bionic_termios* t) { return t->c_cflag & CBAUD; }
// Input and output speed share the one CBAUD field here, so this gives the same answer as
// cfgetospeed, and setting either speed changes both.
speed_t bn_cfgetispeed(const struct bionic_termios* t) BIONIC_EXPORT(cfgetispeed);
speed_t bn_cfgetispeed(const struct bionic_termios* t) { return t->c_cflag & CBAUD; }

int bn_cfsetospeed(struct bionic_termios* t, speed_t speed) BIONIC_EXPORT(cfsetospeed);
int bn_cfsetospeed(struct bionic_termios* t, speed_t speed) {
  // Speeds are the B* codes, not rates. B9600 is octal 15 and lies within CBAUD, but the plain
  // number 9600 has bits outside it and fails with EINVAL. Without the check such bits would spill
  // into unrelated c_cflag settings.
  if (speed & ~CBAUD) {
    errno = EINVAL;
    return -1;
  }
  // The old code has to be cleared before the new one is ORed in, or the two would merge: B9600
  // (octal 15) over B50 (octal 1) is harmless, but B50 over B9600 would stay B9600.
  t->c_cflag = (t->c_cflag & ~CBAUD) | speed;
  return 0;
}
int bn_cfsetispeed(struct bionic_termios* t, speed_t speed) BIONIC_EXPORT(cfsetispeed);
int bn_cfsetispeed(struct bionic_termios* t, speed_t speed) { return bn_cfsetospeed(t, speed); }
int bn_cfsetspeed(struct bionic_termios* t, speed_t speed) BIONIC_EXPORT(cfsetspeed);
int bn_cfsetspeed(struct bionic_termios* t, speed_t speed) { return bn_cfsetospeed(t, speed); }

void bn_cfmakeraw(struct bionic_termios* t) BIONIC_EXPORT(cfmakeraw);
void bn_cfmakeraw(struct bionic_termios* t) {
  t->c_iflag &= ~(unsigned)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t->c_oflag &= ~(unsigned)OPOST;
  t->c_lflag &= ~(unsigned)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // CSIZE is a multi-bit field, so it is cleared as a whole before CS8 is put in.
  t->c_cflag &= ~(unsigned)(CSIZE | PARENB);
  t->c_cflag |= CS8;
  // With VMIN 1 and VTIME 0 a read blocks until at least one byte is there and has no timeout.
  t->c_cc[VMIN] = 1;
  t->c_cc[VTIME] = 0;
}

int bn_openpty(int* master, int* slave, char* name, const struct bionic_termios* t, const struct winsize* w)
    BIONIC_EXPORT(openpty);
int bn_openpty(int* master, int* slave, char* name, const struct bionic_termios* t, const struct winsize* w) {
  // The host gets NULL for the termios because it would read its own larger layout from the
  // pointer. The settings are applied to the slave afterwards by ioctl, which takes the kernel
  // layout; a null t leaves the terminal's defaults.
  if (HOST(openpty)(master, slave, name, NULL, w) != 0) return -1;
  if (t && ioctl(*slave, TCSETS, t) != 0) {
    // close may overwrite errno, so the ioctl's error is kept for the caller. Both descriptors are
    // closed here, and the numbers left in *master and *slave must not be used after a failure.
    int saved = errno;
    close(*master);
    close(*slave);
    errno = saved;
    return -1;
  }
  return 0;
}

int bn_forkpty(int* master, char* name, const struct bionic_termios* t, const struct winsize* w)
    BIONIC_EXPORT(forkpty);
int bn_forkpty(int* master, char* name, const struct bionic_termios* t, const struct winsize* w) {
  int slave;
  // Opening through bn_openpty rather than calling the host's forkpty keeps t in the bionic layout
  // all the way to the ioctl.
  if (bn_openpty(master, &slave, name, t, w) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    close(*master);
    close(slave);
    return -1;
  }
  if (pid == 0) {
    close(*master);
    // login_tty starts a new session with the slave as controlling terminal and as stdin, stdout
    // and stderr. If it fails the child must not return into the caller's code as a second copy of
    // the parent; _exit also skips atexit handlers and the flushing of inherited stdio buffers.
    if (login_tty(slave) != 0) _exit(1);
    return 0;
  }
  // The parent keeps only the master. Were the slave left open here, reads on the master would not
  // report the hangup when the child's side closes.
  close(slave);
  return pid;
}

// ------------------------------------------------------------------ regex
BIONIC_ASSERT_LAYOUT(sizeof(regmatch_t) == sizeof(bionic_regmatch_t));
#define REGEX_MAGIC 0xf265  // NetBSD's MAGIC1
#define BIONIC_REG_PEND 0040

// glibc's compile errors past REG_BADRPT in bionic's numbering.
static int bionicRegError(int hostError) {
  // Codes 14 to 16 mean other things in bionic, as the table in bn_regerror shows: glibc's
  // REG_EEND (14) passed through unchanged would be reported as "empty (sub)expression". Each is
  // replaced by the nearest code that both sides share.
  switch (hostError) {
    case REG_EEND: return 2;     // REG_BADPAT
    case REG_ESIZE: return 12;   // REG_ESPACE
    case REG_ERPAREN: return 8;  // REG_EPAREN
    default: return hostError;
  }
}

// The pattern with every special character of an extended expression
// quoted (REG_NOSPEC).
static char* quotePattern(const char* pattern, size_t length) {
  // Worst case is a backslash before each character, plus the terminator. As an example, "a.b*"
  // becomes "a\.b\*". The closing ] and } are not quoted, since they are ordinary characters once
  // their openers are. The caller frees the result.
  char* out = malloc(length * 2 + 1);
  if (!out) return NULL;
  char* at = out;
  for (size_t i = 0; i < length; ++i) {
    if (strchr(".[\\()*+?{|^$", pattern[i])) *at++ = '\\';
    *at++ = pattern[i];
  }
  *at = 0;
  return out;
}

int bn_regcomp(bionic_regex_t* re, const char* pattern, int flags) BIONIC_EXPORT(regcomp);
int bn_regcomp(bionic_regex_t* re, const char* pattern, int flags) {
  int hostFlags = 0;
  if (flags & BIONIC_REG_EXTENDED) hostFlags |= REG_EXTENDED;
  if (flags & BIONIC_REG_ICASE) hostFlags |= REG_ICASE;
  if (flags & BIONIC_REG_NOSUB) hostFlags |= REG_NOSUB;
  if (flags & BIONIC_REG_NEWLINE) hostFlags |= REG_NEWLINE;
  // With REG_PEND the caller must set re_endp before the call. It points one past the last pattern
  // character, so the length is a pointer difference and no terminator is needed.
  size_t length = (flags & BIONIC_REG_PEND) ? (size_t)(re->re_endp - pattern) : strlen(pattern);
  char* text;
  if (flags & BIONIC_REG_NOSPEC) {
    text = quotePattern(pattern, length);
    // The quoting is written for extended syntax. In basic syntax a backslash would do the
    // opposite for some characters, turning \( into the start of a group.
    hostFlags |= REG_EXTENDED;
  } else {
    text = strndup(pattern, length);
  }
  regex_t* host = malloc(sizeof *host);
  // Either allocation may have failed; free accepts null, so one path releases whichever
  // succeeded.
  if (!text || !host) {
    free(text);
    free(host);
    return 12;  // REG_ESPACE
  }
  int r = HOST(regcomp)(host, text, hostFlags);
  free(text);
  if (r != 0) {
    free(host);
    return bionicRegError(r);
  }
  // The record is filled in only after a successful compile. From here re owns the heap regex_t
  // until bn_regfree, and the magic is what the other functions check before they use re_g.
  re->re_magic = REGEX_MAGIC;
  re->re_nsub = host->re_nsub;
  re->re_g = host;
  return 0;
}

int bn_regexec(const bionic_regex_t* re, const char* s, size_t n, bionic_regmatch_t* m, int flags)
    BIONIC_EXPORT(regexec);
int bn_regexec(const bionic_regex_t* re, const char* s, size_t n, bionic_regmatch_t* m, int flags) {
  if (re->re_magic != REGEX_MAGIC || !re->re_g) return 2;  // REG_BADPAT
  // REG_NOTBOL, REG_NOTEOL and REG_STARTEND have glibc's values.
  int hostFlags = flags & (BIONIC_REG_NOTBOL | BIONIC_REG_NOTEOL | BIONIC_REG_STARTEND);
  // The cast relies on the size assertion above: the host writes matches straight into the
  // caller's array. With REG_STARTEND, m[0] is also input and gives the range to search.
  return HOST(regexec)((regex_t*)re->re_g, s, n, (regmatch_t*)m, hostFlags);
}

size_t bn_regerror(int error, const bionic_regex_t* re, char* buf, size_t size) BIONIC_EXPORT(regerror);
size_t bn_regerror(int error, const bionic_regex_t* re, char* buf, size_t size) {
  static const char* const bionicOnly[] = {"empty (sub)expression", "\"can't happen\" -- you found a bug",
                                           "invalid argument to regex routine", "illegal byte sequence"};
  // These four codes get bionic's own text, error 14 being index 0. The result is the full size
  // needed, terminator included, even when the text is cut: error 17 with size 8 stores "illegal"
  // and returns 22. Size 0 writes nothing and only measures.
  if (error >= 14 && error <= 17) {
    const char* text = bionicOnly[error - 14];
    if (size) {
      strncpy(buf, text, size - 1);
      buf[size - 1] = 0;
    }
    return strlen(text) + 1;
  }
  const regex_t* host = (re && re->re_magic == REGEX_MAGIC) ? re->re_g : NULL;
  return HOST(regerror)(error, host, buf, size);
}

void bn_regfree(bionic_regex_t* re) BIONIC_EXPORT(regfree);
void bn_regfree(bionic_regex_t* re) {
  if (re->re_magic != REGEX_MAGIC || !re->re_g) return;
  HOST(regfree)((regex_t*)re->re_g);
  free(re->re_g);
  // Clearing the pointer and the magic makes a second bn_regfree do nothing and a later bn_regexec
  // return REG_BADPAT instead of using freed memory.
  re->re_g = NULL;
  re->re_magic = 0;
}

// ------------------------------------------------------------------ netdb
typedef struct {
  // One constant in both numberings. The flag tables are read from bionic to host, the error table
  // in both directions.
  int bionic, host;
} FlagRow;
static const FlagRow aiFlags[] = {
    {BIONIC_AI_PASSIVE, AI_PASSIVE},         {BIONIC_AI_CANONNAME, AI_CANONNAME},
    {BIONIC_AI_NUMERICHOST, AI_NUMERICHOST}, {BIONIC_AI_NUMERICSERV, AI_NUMERICSERV},
    {BIONIC_AI_ALL, AI_ALL},                 {BIONIC_AI_V4MAPPED_CFG, 0},
    {BIONIC_AI_ADDRCONFIG, AI_ADDRCONFIG},   {BIONIC_AI_V4MAPPED, AI_V4MAPPED},
};
static const FlagRow niFlags[] = {
    {BIONIC_NI_NOFQDN, NI_NOFQDN},           {BIONIC_NI_NUMERICHOST, NI_NUMERICHOST},
    {BIONIC_NI_NAMEREQD, NI_NAMEREQD},       {BIONIC_NI_NUMERICSERV, NI_NUMERICSERV},
    {BIONIC_NI_DGRAM, NI_DGRAM},
};
static const FlagRow eaiCodes[] = {
    {BIONIC_EAI_ADDRFAMILY, EAI_ADDRFAMILY}, {BIONIC_EAI_AGAIN, EAI_AGAIN},
    {BIONIC_EAI_BADFLAGS, EAI_BADFLAGS},     {BIONIC_EAI_FAIL, EAI_FAIL},
    {BIONIC_EAI_FAMILY, EAI_FAMILY},         {BIONIC_EAI_MEMORY, EAI_MEMORY},
    {BIONIC_EAI_NODATA, EAI_NODATA},         {BIONIC_EAI_NONAME, EAI_NONAME},
    {BIONIC_EAI_SERVICE, EAI_SERVICE},       {BIONIC_EAI_SOCKTYPE, EAI_SOCKTYPE},
    {BIONIC_EAI_SYSTEM, EAI_SYSTEM},         {BIONIC_EAI_OVERFLOW, EAI_OVERFLOW},
};
#define COUNT(rows) (sizeof rows / sizeof rows[0])

// -1 when flags holds a bit that the table does not name.
static int hostFlags(const FlagRow* rows, size_t n, int flags) {
  int out = 0;
  for (size_t i = 0; i < n; ++i)
    if (flags & rows[i].bionic) {
      out |= rows[i].host;
      // Each recognised bit is struck off, so whatever remains at the end is unknown to the table.
      // A row whose host value is 0, such as AI_V4MAPPED_CFG, is accepted this way but has no
      // effect.
      flags &= ~rows[i].bionic;
    }
  return flags ? -1 : out;
}
static int bionicEai(int hostCode) {
  if (hostCode == 0) return 0;
  for (size_t i = 0; i < COUNT(eaiCodes); ++i)
    if (eaiCodes[i].host == hostCode) return eaiCodes[i].bionic;
  // Host codes without a row, those that bionic has no number for, are reported as a general
  // failure, so the result is still nonzero.
  return BIONIC_EAI_FAIL;
}

void bn_freeaddrinfo(struct bionic_addrinfo* list) BIONIC_EXPORT(freeaddrinfo);
void bn_freeaddrinfo(struct bionic_addrinfo* list) {
  while (list) {
    // The link must be read before its record is freed. One free per record is enough because
    // address and name lie in the same block; a null list is a no-op.
    struct bionic_addrinfo* next = list->ai_next;
    free(list);
    list = next;
  }
}

int bn_getaddrinfo(const char* node, const char* service, const struct bionic_addrinfo* hints,
                   struct bionic_addrinfo** result) BIONIC_EXPORT(getaddrinfo);
int bn_getaddrinfo(const char* node, const char* service, const struct bionic_addrinfo* hints,
                   struct bionic_addrinfo** result) {
  struct addrinfo hostHints, *list;
  *result = NULL;
  if (hints) {
    // Only flags, family, socket type and protocol may be set in hints; anything in the other
    // members is refused before the host is asked.
    if (hints->ai_addrlen || hints->ai_canonname || hints->ai_addr || hints->ai_next) return BIONIC_EAI_BADHINTS;
    int flags = hostFlags(aiFlags, COUNT(aiFlags), hints->ai_flags);
    if (flags < 0) return BIONIC_EAI_BADFLAGS;
    memset(&hostHints, 0, sizeof hostHints);
    hostHints.ai_flags = flags;
    hostHints.ai_family = hints->ai_family;
    hostHints.ai_socktype = hints->ai_socktype;
    hostHints.ai_protocol = hints->ai_protocol;
  }
  int r = HOST(getaddrinfo)(node, service, hints ? &hostHints : NULL, &list);
  if (r != 0) return bionicEai(r);
  // Each bionic record is one block: the record, its address, its name.
  struct bionic_addrinfo** tail = result;
  for (struct addrinfo* in = list; in; in = in->ai_next) {
    size_t nameLength = in->ai_canonname ? strlen(in->ai_canonname) + 1 : 0;
    // For a 16-byte IPv4 address and the name "host" this asks for the record plus 16 plus 5
    // bytes. calloc leaves ai_next null, which ends the list, and ai_canonname null when there is
    // no name.
    struct bionic_addrinfo* out = calloc(1, sizeof *out + in->ai_addrlen + nameLength);
    if (!out) {
      // Both lists are dropped here, the host's by its own function and the partly built one by
      // ours. It is well formed at this point because records are linked only once complete.
      HOST(freeaddrinfo)(list);
      bn_freeaddrinfo(*result);
      *result = NULL;
      return BIONIC_EAI_MEMORY;
    }
    out->ai_flags = in->ai_flags;
    out->ai_family = in->ai_family;
    out->ai_socktype = in->ai_socktype;
    out->ai_protocol = in->ai_protocol;
    out->ai_addrlen = in->ai_addrlen;
    out->ai_addr = out + 1;
    memcpy(out->ai_addr, in->ai_addr, in->ai_addrlen);
    if (nameLength) {
      out->ai_canonname = (char*)out->ai_addr + in->ai_addrlen;
      memcpy(out->ai_canonname, in->ai_canonname, nameLength);
    }
    *tail = out;
    tail = &out->ai_next;
  }
  HOST(freeaddrinfo)(list);
  return 0;
}

int bn_getnameinfo(const struct sockaddr* sa, socklen_t length, char* host, size_t hostLength, char* serv,
                   size_t servLength, int flags) BIONIC_EXPORT(getnameinfo);
int bn_getnameinfo(const struct sockaddr* sa, socklen_t length, char* host, size_t hostLength, char* serv,
                   size_t servLength, int flags) {
  // Flags are translated before the call and the result after it, so an unknown NI_ bit gives
  // EAI_BADFLAGS without reaching the host.
  int mapped = hostFlags(niFlags, COUNT(niFlags), flags);
  if (mapped < 0) return BIONIC_EAI_BADFLAGS;
  return bionicEai(HOST(getnameinfo)(sa, length, host, hostLength, serv, servLength, mapped));
}

const char* bn_gai_strerror(int code) BIONIC_EXPORT(gai_strerror);
const char* bn_gai_strerror(int code) {
  if (code == 0) return "Success";
  // BADHINTS and PROTOCOL have no row in eaiCodes, so their text is supplied here; the rest is
  // looked up by bionic code and worded by the host.
  if (code == BIONIC_EAI_BADHINTS) return "Invalid value for hints";
  if (code == BIONIC_EAI_PROTOCOL) return "Resolved protocol is unknown";
  for (size_t i = 0; i < COUNT(eaiCodes); ++i)
    if (eaiCodes[i].bionic == code) return HOST(gai_strerror)(eaiCodes[i].host);
  return "Unknown error";
}

// ------------------------------------------------------------ timer_create
int bn_timer_create(clockid_t clock, const struct sigevent* event, timer_t* timer) BIONIC_EXPORT(timer_create);
int bn_timer_create(clockid_t clock, const struct sigevent* event, timer_t* timer) {
  // Only a thread notification with attributes needs converting; everything else goes to the host
  // as it came.
  if (!event || event->sigev_notify != SIGEV_THREAD || !event->sigev_notify_attributes)
    return HOST(timer_create)(clock, (struct sigevent*)event, timer);
  struct sigevent copy = *event;
  pthread_attr_t attr;
  int r = shimAttrToHost((const bionic_pthread_attr_t*)event->sigev_notify_attributes, &attr);
  // shimAttrToHost returns an error number, whereas timer_create reports through -1 and errno.
  if (r) {
    errno = r;
    return -1;
  }
  // The caller's event is const and keeps its bionic attributes; only the copy points at the
  // converted ones. These are local to the call and are destroyed whether or not the timer was
  // created.
  copy.sigev_notify_attributes = &attr;
  r = HOST(timer_create)(clock, &copy, timer);
  HOST(pthread_attr_destroy)(&attr);
  return r;
}
