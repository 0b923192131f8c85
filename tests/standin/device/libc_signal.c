// Bionic's signal calls over glibc's. bionic's sigset_t is one word
// (signals 1 to 32), glibc's 128 bytes; struct sigaction carries that word
// ({handler, mask, flags, restorer}, 16 bytes). Every function that takes
// or fills a sigset_t is converted here: the set functions work on the one
// word (a signal past 32 is EINVAL), the others widen it into a glibc set
// and narrow glibc's answer back (signals past 32 are not seen).
//
// Exported: sigemptyset, sigfillset, sigaddset, sigdelset, sigismember,
// sigaction, sigprocmask, pthread_sigmask, sigpending, sigsuspend, sigwait,
// sigwaitinfo, sigtimedwait, signalfd, ppoll, __ppoll_chk, pselect,
// epoll_pwait, sys_siglist, sys_signame. signal, bsd_signal, raise, kill
// and the rest take no set and are glibc's.
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/signalfd.h>

#include "shim.h"

// Signal numbers start at 1, so signal 1 is bit 0, signal 9 is 0x100 and signal 32 is 0x80000000.
// The argument must have passed inWord first: a shift by a negative count, or by the full width of
// the word, is undefined in C.
#define SIGNAL_BIT(sig) (1UL << ((sig) - 1))
static int inWord(int sig) { return sig >= 1 && sig <= 32; }

// ------------------------------------------------------------ set functions
int bn_sigemptyset(bionic_sigset_t* set) BIONIC_EXPORT(sigemptyset);
// The export marker stands on a declaration of its own, because a trailing attribute or asm label
// is not accepted between the parameters and the body of a definition. The other exported
// functions follow the same pair form.
int bn_sigemptyset(bionic_sigset_t* set) {
  if (!set) {
    errno = EINVAL;
    return -1;
  }
  *set = 0;
  return 0;
}
int bn_sigfillset(bionic_sigset_t* set) BIONIC_EXPORT(sigfillset);
int bn_sigfillset(bionic_sigset_t* set) {
  if (!set) {
    errno = EINVAL;
    return -1;
  }
  *set = ~0UL;
  return 0;
}
int bn_sigaddset(bionic_sigset_t* set, int sig) BIONIC_EXPORT(sigaddset);
int bn_sigaddset(bionic_sigset_t* set, int sig) {
  // The range test comes before SIGNAL_BIT is evaluated. Signal 0, which kill accepts as a probe,
  // is refused here, and a refused call leaves the set as it was.
  if (!set || !inWord(sig)) {
    errno = EINVAL;
    return -1;
  }
  *set |= SIGNAL_BIT(sig);
  return 0;
}
int bn_sigdelset(bionic_sigset_t* set, int sig) BIONIC_EXPORT(sigdelset);
int bn_sigdelset(bionic_sigset_t* set, int sig) {
  if (!set || !inWord(sig)) {
    errno = EINVAL;
    return -1;
  }
  *set &= ~SIGNAL_BIT(sig);
  return 0;
}
int bn_sigismember(const bionic_sigset_t* set, int sig) BIONIC_EXPORT(sigismember);
int bn_sigismember(const bionic_sigset_t* set, int sig) {
  if (!set || !inWord(sig)) {
    errno = EINVAL;
    return -1;
  }
  // The comparison turns the masked bit into 0 or 1. Without it signal 32 would give 0x80000000,
  // which is negative as an int and would look like the error result.
  return (*set & SIGNAL_BIT(sig)) != 0;
}

// ------------------------------------------------------------- sigaction
int bn_sigaction(int sig, const struct bionic_sigaction* act, struct bionic_sigaction* old)
    BIONIC_EXPORT(sigaction);
// The new action is copied into a glibc record before the call and the old one is written after
// it, so act and old may point at the same record.
int bn_sigaction(int sig, const struct bionic_sigaction* act, struct bionic_sigaction* old) {
  struct sigaction hostAct, hostOld;
  if (act) {
    memset(&hostAct, 0, sizeof hostAct);
    // glibc keeps sa_handler and sa_sigaction in one union, so copying this one pointer also
    // carries a three-argument SA_SIGINFO handler.
    hostAct.sa_handler = act->u.handler;
    shimSigsetToHost(&act->mask, &hostAct.sa_mask);
    // glibc supplies its own restorer.
    hostAct.sa_flags = act->flags & ~BIONIC_SA_RESTORER;
  }
  // Null pointers are passed on as null, which keeps the query form (act null) and the form that
  // ignores the previous action. On failure old is not written.
  if (HOST(sigaction)(sig, act ? &hostAct : NULL, old ? &hostOld : NULL) != 0) return -1;
  if (old) {
    memset(old, 0, sizeof *old);
    old->u.handler = hostOld.sa_handler;
    shimSigsetFromHost(&hostOld.sa_mask, &old->mask);
    old->flags = hostOld.sa_flags;
    old->restorer = hostOld.sa_restorer;
  }
  return 0;
}

// ----------------------------------------------------------------- masks
static int maskCall(int (*host)(int, const sigset_t*, sigset_t*), int how, const bionic_sigset_t* set,
                    bionic_sigset_t* old) {
  // Shared by sigprocmask and pthread_sigmask, which differ in how they report failure: -1 with
  // errno against a returned error number. Both return 0 on success, so one test decides whether
  // old is filled, and the result goes back unchanged. The new set is widened before old is
  // written, so both may be the same word.
  sigset_t hostSet, hostOld;
  if (set) shimSigsetToHost(set, &hostSet);
  int r = host(how, set ? &hostSet : NULL, old ? &hostOld : NULL);
  if (r == 0 && old) shimSigsetFromHost(&hostOld, old);
  return r;
}

int bn_sigprocmask(int how, const bionic_sigset_t* set, bionic_sigset_t* old) BIONIC_EXPORT(sigprocmask);
int bn_sigprocmask(int how, const bionic_sigset_t* set, bionic_sigset_t* old) {
  return maskCall(HOST(sigprocmask), how, set, old);
}
int bn_pthread_sigmask(int how, const bionic_sigset_t* set, bionic_sigset_t* old) BIONIC_EXPORT(pthread_sigmask);
int bn_pthread_sigmask(int how, const bionic_sigset_t* set, bionic_sigset_t* old) {
  return maskCall(HOST(pthread_sigmask), how, set, old);
}

int bn_sigpending(bionic_sigset_t* set) BIONIC_EXPORT(sigpending);
int bn_sigpending(bionic_sigset_t* set) {
  sigset_t hostSet;
  // The result goes through a local glibc set, since glibc would write 128 bytes over the caller's
  // single word.
  if (HOST(sigpending)(&hostSet) != 0) return -1;
  shimSigsetFromHost(&hostSet, set);
  return 0;
}

int bn_sigsuspend(const bionic_sigset_t* set) BIONIC_EXPORT(sigsuspend);
int bn_sigsuspend(const bionic_sigset_t* set) {
  // The set is required here, unlike the optional masks of the poll calls below. sigsuspend has no
  // success result: it returns -1 once a handler has run.
  sigset_t hostSet;
  shimSigsetToHost(set, &hostSet);
  return HOST(sigsuspend)(&hostSet);
}

int bn_sigwait(const bionic_sigset_t* set, int* sig) BIONIC_EXPORT(sigwait);
int bn_sigwait(const bionic_sigset_t* set, int* sig) {
  sigset_t hostSet;
  shimSigsetToHost(set, &hostSet);
  // sigwait returns an error number directly and does not use -1, so the result must not be turned
  // into the errno form.
  return HOST(sigwait)(&hostSet, sig);
}

int bn_sigwaitinfo(const bionic_sigset_t* set, siginfo_t* info) BIONIC_EXPORT(sigwaitinfo);
int bn_sigwaitinfo(const bionic_sigset_t* set, siginfo_t* info) {
  sigset_t hostSet;
  shimSigsetToHost(set, &hostSet);
  // Only the set is converted. The siginfo_t goes straight to glibc, which relies on both
  // libraries using the kernel's layout for it.
  return HOST(sigwaitinfo)(&hostSet, info);
}

int bn_sigtimedwait(const bionic_sigset_t* set, siginfo_t* info, const struct timespec* timeout)
    BIONIC_EXPORT(sigtimedwait);
int bn_sigtimedwait(const bionic_sigset_t* set, siginfo_t* info, const struct timespec* timeout) {
  sigset_t hostSet;
  shimSigsetToHost(set, &hostSet);
  return HOST(sigtimedwait)(&hostSet, info, timeout);
}

int bn_signalfd(int fd, const bionic_sigset_t* set, int flags) BIONIC_EXPORT(signalfd);
int bn_signalfd(int fd, const bionic_sigset_t* set, int flags) {
  sigset_t hostSet;
  shimSigsetToHost(set, &hostSet);
  // With fd -1 a new descriptor is made; with an existing signalfd its set is replaced by this
  // one.
  return HOST(signalfd)(fd, &hostSet, flags);
}

// ------------------------------------------------- waits with a signal mask
int bn_ppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const bionic_sigset_t* set)
    BIONIC_EXPORT(ppoll);
int bn_ppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const bionic_sigset_t* set) {
  sigset_t hostSet;
  if (set) shimSigsetToHost(set, &hostSet);
  // A null set must stay null: it means that the signal mask is left alone, while an empty set
  // would unblock everything during the wait. pselect and epoll_pwait below keep the same
  // distinction.
  return HOST(ppoll)(fds, n, timeout, set ? &hostSet : NULL);
}

int bn___ppoll_chk(struct pollfd* fds, nfds_t n, const struct timespec* timeout,
                   const bionic_sigset_t* set, size_t fdsSize) BIONIC_EXPORT(__ppoll_chk);
int bn___ppoll_chk(struct pollfd* fds, nfds_t n, const struct timespec* timeout,
                   const bionic_sigset_t* set, size_t fdsSize) {
  // Dividing the buffer size avoids the overflow that n * sizeof could have. A pollfd is 8 bytes,
  // so a 20-byte buffer holds 2 entries and n = 3 is fatal.
  if (fdsSize / sizeof(struct pollfd) < n)
    shimFatal("FORTIFY: ppoll: %u-element pollfd array too small for %u fds",
              (unsigned)(fdsSize / sizeof(struct pollfd)), (unsigned)n);
  return bn_ppoll(fds, n, timeout, set);
}

int bn_pselect(int n, fd_set* r, fd_set* w, fd_set* e, const struct timespec* timeout,
               const bionic_sigset_t* set) BIONIC_EXPORT(pselect);
int bn_pselect(int n, fd_set* r, fd_set* w, fd_set* e, const struct timespec* timeout,
               const bionic_sigset_t* set) {
  sigset_t hostSet;
  if (set) shimSigsetToHost(set, &hostSet);
  return HOST(pselect)(n, r, w, e, timeout, set ? &hostSet : NULL);
}

int bn_epoll_pwait(int fd, struct epoll_event* events, int max, int timeout, const bionic_sigset_t* set)
    BIONIC_EXPORT(epoll_pwait);
int bn_epoll_pwait(int fd, struct epoll_event* events, int max, int timeout, const bionic_sigset_t* set) {
  sigset_t hostSet;
  if (set) shimSigsetToHost(set, &hostSet);
  return HOST(epoll_pwait)(fd, events, max, timeout, set ? &hostSet : NULL);
}

// ------------------------------------------------------------ name tables
// glibc keeps sys_siglist only as a compat symbol that dlsym does not find;
// bionic exports both tables, NSIG (65) entries each.
static const char* siglist[BIONIC_NSIG];
// Both tables are indexed by the signal number itself, so entry 0 stays null, as do numbers for
// which glibc has no name.
static const char* signame[BIONIC_NSIG];
BIONIC_EXPORT_DATA(siglist, sys_siglist);
BIONIC_EXPORT_DATA(signame, sys_signame);

// Runs when the library is loaded, because the tables are exported as plain data and no call could
// fill them on first use. sigabbrev_np gives names without the prefix, such as HUP for SIGHUP.
__attribute__((constructor)) static void fillSignalNames(void) {
  for (int sig = 1; sig < BIONIC_NSIG; ++sig) {
    siglist[sig] = sigdescr_np(sig);
    signame[sig] = sigabbrev_np(sig);
  }
}
