// The logger, numbered messages and the fatal stop.
#pragma once

#include <stdarg.h>

#include "runtime/types.h"

// Numbered message formats: the three digits after "0x" name the reporting
// module, the code the call site passes fills "%05x".
#define kFatal001 "Fatal error (ID:0x001%05x).\n"
#define kFatal002 "Fatal error (ID:0x002%05x).\n"
#define kFatal013 "Fatal error (ID:0x013%05x).\n"
#define kFatal017 "Fatal error (ID:0x017%05x).\n"
#define kWarning014 "Warning error (ID:0x014%05x).\n"
#define kWarning015 "Warning error (ID:0x015%05x).\n"
#define kUnsupported103 "Unsupported feature (ID:0x103%05x).\n"
#define kUnsupported104 "Unsupported feature (ID:0x104%05x).\n"
#define kUnsupported105 "Unsupported feature (ID:0x105%05x).\n"
#define kUnsupported106 "Unsupported feature (ID:0x106%05x).\n"
#define kUnsupported108 "Unsupported feature (ID:0x108%05x).\n"
#define kUnsupported114 "Unsupported feature (ID:0x114%05x).\n"
#define kUnsupported209 "Unsupported feature (ID:0x209%05x).\n"
#define kUnsupported20a "Unsupported feature (ID:0x20a%05x).\n"
#define kUnsupported20b "Unsupported feature (ID:0x20b%05x).\n"
#define kUnsupported20c "Unsupported feature (ID:0x20c%05x).\n"
#define kUnsupported20e "Unsupported feature (ID:0x20e%05x).\n"

// The Android runtime's log function (priority, tag, format, ...), handed
// over at initialisation; 0 while there is none (velmora never has one).
typedef int (*RuntimeLogFunction)(int priority, const char* tag, const char* format, ...);
extern RuntimeLogFunction runtimeLogFunction;
// The process-wide echo descriptor: finished lines also go here, preceded by
// "[%d] " and the thread id, when it is above 0. -1 at load.
extern s32 logEchoDescriptor;

void logPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logVprintf(const char* format, va_list ap);
void printError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logPreformatted(const char* text);

// The fatal stop of this build: the crash sequence in libvelmora, exit_group
// with -1 in velmora.
VM_NORETURN void fatalStop();
VM_NORETURN void fatalInternalError();
// The library's crash sequence: unblock SIGSEGV, SIGILL and SIGABRT, put
// back the SIGSEGV action found at start-up, write to an unmapped address,
// then SIGILL, SIGABRT and exit_group(-1).
VM_NORETURN void fatalCrashSequence();
// The standalone fatal stop: exit_group(-1) and nothing else.
VM_NORETURN void fatalExit();
