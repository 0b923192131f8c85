// The stand-in liblog.so: each message is written to standard error as
// "<priority letter>/<tag>: <text>" lines (one per line of the text), each
// line in one write so that threads do not interleave within a line.
// __android_log_assert logs at FATAL and aborts. Binary event logs are
// accepted and dropped.
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "shim.h"

// Formats log messages and writes them to descriptor 2, dropping those below a process-wide
// minimum priority. The print, buffer and assert entry points build a bounded text and hand it to
// bn___android_log_write, which filters, splits into lines and writes. The minimum priority and
// the default tag are shared by all callers and changed through the setters at the end. The order
// of these constants matters, since priorities are compared as numbers and index the letter table.
enum { LOG_UNKNOWN, LOG_DEFAULT, LOG_VERBOSE, LOG_DEBUG, LOG_INFO, LOG_WARN, LOG_ERROR, LOG_FATAL, LOG_SILENT };

// LOG_DEFAULT also stands for "no minimum set": bn___android_log_is_loggable then uses its
// caller's fallback.
static int minimumPriority = LOG_DEFAULT;
static const char* volatile defaultTag;

static char priorityLetter(int priority) {
  // Indexed by priority: LOG_INFO is 4 and gives I, while UNKNOWN and DEFAULT give a question
  // mark.
  static const char letters[] = "??VDIWEFS";
  return priority >= 0 && priority <= LOG_SILENT ? letters[priority] : '?';
}

// LOG_SILENT is refused as a message priority; used as the minimum, it turns all output off.
static int loggable(int priority) { return priority >= minimumPriority && priority < LOG_SILENT; }

int bn___android_log_write(int priority, const char* tag, const char* text) BIONIC_EXPORT(__android_log_write);
// Returns the bytes written, prefixes and newlines included, 0 for a filtered message, or a
// negative errno value.
int bn___android_log_write(int priority, const char* tag, const char* text) {
  if (!loggable(priority)) return 0;
  if (!tag) tag = defaultTag ? defaultTag : program_invocation_short_name;
  if (!text) text = "";
  int written = 0;
  // The test comes last so that an empty text still produces one line. "a\nb\n" gives two lines,
  // as the final newline starts no third.
  do {
    size_t length = strcspn(text, "\n");
    char line[4096];
    int n = snprintf(line, sizeof line - 1, "%c/%s: %.*s", priorityLetter(priority), tag, (int)length, text);
    if (n < 0) return -EIO;
    // snprintf returns the length it wanted, which may exceed the buffer. Cutting n to 4094 leaves
    // index 4094 for the newline; the rest of an overlong line is dropped.
    if ((size_t)n > sizeof line - 2) n = sizeof line - 2;
    line[n++] = '\n';
    // write may take only part of the line or be interrupted by a signal, so it is repeated from
    // the first unwritten byte.
    for (int done = 0; done < n;) {
      ssize_t r = write(2, line + done, (size_t)(n - done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return -errno;
      done += (int)r;
    }
    written += n;
    text += length;
    if (*text == '\n') ++text;
  } while (*text);
  return written;
}

int bn___android_log_vprint(int priority, const char* tag, const char* format, va_list ap)
    BIONIC_EXPORT(__android_log_vprint);
int bn___android_log_vprint(int priority, const char* tag, const char* format, va_list ap) {
  // Longer messages are cut to 4095 bytes before they are split into lines.
  char text[4096];
  vsnprintf(text, sizeof text, format, ap);
  return bn___android_log_write(priority, tag, text);
}

int bn___android_log_print(int priority, const char* tag, const char* format, ...)
    BIONIC_EXPORT(__android_log_print);
int bn___android_log_print(int priority, const char* tag, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = bn___android_log_vprint(priority, tag, format, ap);
  va_end(ap);
  return r;
}

int bn___android_log_buf_write(int buffer, int priority, const char* tag, const char* text)
    BIONIC_EXPORT(__android_log_buf_write);
int bn___android_log_buf_write(int buffer, int priority, const char* tag, const char* text) {
  (void)buffer;
  return bn___android_log_write(priority, tag, text);
}

int bn___android_log_buf_print(int buffer, int priority, const char* tag, const char* format, ...)
    BIONIC_EXPORT(__android_log_buf_print);
int bn___android_log_buf_print(int buffer, int priority, const char* tag, const char* format, ...) {
  (void)buffer;
  va_list ap;
  va_start(ap, format);
  int r = bn___android_log_vprint(priority, tag, format, ap);
  va_end(ap);
  return r;
}

__attribute__((noreturn)) void bn___android_log_assert(const char* condition, const char* tag, const char* format, ...)
    BIONIC_EXPORT(__android_log_assert);
void bn___android_log_assert(const char* condition, const char* tag, const char* format, ...) {
  char text[4096];
  // The caller's format takes precedence; condition is reported only when there is none.
  if (format) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
  } else if (condition) {
    snprintf(text, sizeof text, "Assertion failed: %s", condition);
  } else {
    snprintf(text, sizeof text, "Unspecified assertion failed");
  }
  bn___android_log_write(LOG_FATAL, tag, text);
  // Runs even when the minimum priority suppressed the message, which keeps the noreturn promise.
  abort();
}

int bn___android_log_bwrite(int tag, const void* payload, size_t length) BIONIC_EXPORT(__android_log_bwrite);
int bn___android_log_bwrite(int tag, const void* payload, size_t length) {
  (void)tag, (void)payload;
  // Reports the full length, as if the payload had been written.
  return (int)length;
}
int bn___android_log_btwrite(int tag, char type, const void* payload, size_t length)
    BIONIC_EXPORT(__android_log_btwrite);
int bn___android_log_btwrite(int tag, char type, const void* payload, size_t length) {
  (void)tag, (void)type, (void)payload;
  return (int)length;
}

int bn___android_log_is_loggable(int priority, const char* tag, int fallback) BIONIC_EXPORT(__android_log_is_loggable);
int bn___android_log_is_loggable(int priority, const char* tag, int fallback) {
  (void)tag;
  // A minimum that has been set overrides fallback. With none set and a fallback of LOG_INFO (4),
  // LOG_DEBUG (3) gives 0; with the minimum at LOG_WARN (5), LOG_INFO gives 0 whatever the
  // fallback.
  int floor = minimumPriority != LOG_DEFAULT ? minimumPriority : fallback;
  return priority >= floor && priority < LOG_SILENT;
}
int bn___android_log_is_loggable_len(int priority, const char* tag, size_t length, int fallback)
    BIONIC_EXPORT(__android_log_is_loggable_len);
int bn___android_log_is_loggable_len(int priority, const char* tag, size_t length, int fallback) {
  (void)length;
  return bn___android_log_is_loggable(priority, tag, fallback);
}
int bn___android_log_set_minimum_priority(int priority) BIONIC_EXPORT(__android_log_set_minimum_priority);
// Returns the previous minimum so that a caller can restore it later.
int bn___android_log_set_minimum_priority(int priority) {
  int old = minimumPriority;
  minimumPriority = priority;
  return old;
}
int bn___android_log_get_minimum_priority(void) BIONIC_EXPORT(__android_log_get_minimum_priority);
int bn___android_log_get_minimum_priority(void) { return minimumPriority; }
void bn___android_log_set_default_tag(const char* tag) BIONIC_EXPORT(__android_log_set_default_tag);
// Keeps a copy, so the caller may reuse its buffer; null brings back the program's short name as
// the tag.
void bn___android_log_set_default_tag(const char* tag) { defaultTag = tag ? strdup(tag) : NULL; }
