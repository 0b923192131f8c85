// The emulated ARM hardware-capability word (AT_HWCAP), read from the ARM
// CPU description file's "Features" line, and the text helpers around it.
#pragma once

#include "runtime/types.h"

// One row of the HwcapNameTable: a feature name and its Linux ARM HWCAP bit.
struct HwcapName {
  char name[24];
  u32 mask;
};
extern const HwcapName HwcapNameTable[23];

extern u32 guestHwcap;  // the emulated HWCAP word
extern u32 hwcapKnown;  // 1 once a "Features" line was parsed

// The description of the ARMv7-A processor that the interpreter emulates,
// in the layout of ARM Linux's /proc/cpuinfo. In velmora it stands in for
// the device's description file where none is readable (every machine that
// is not the device): its "Features" line gives the HWCAP word, and the
// guest reads it as /proc/cpuinfo. libvelmora runs on the device and has no
// such stand-in: without the file the word stays unknown.
extern const char BuiltinCpuDescription[];
u32 builtinCpuDescriptionLength();

// Start-up: reads "/system/lib/arm/cpuinfo" (through devicePath) into the
// word.
void initGuestHwcap();
// The same from a given description file; without a readable file the
// built-in description gives the word (velmora only). A readable file always wins, also
// one without a "Features" line (the word then stays unknown).
void initGuestHwcapFrom(const char* path);

// What loadGuestHwcapFrom found.
enum : u32 {
  kDescriptionUnreadable = 0,   // no file, or nothing could be read
  kDescriptionParsed = 1,       // the word is set
  kDescriptionNoFeatures = 2,   // read, but no "Features" line with a colon
};
// Reads a given description file into the word.
u32 loadGuestHwcapFrom(const char* path);
// Parses the text of a CPU description (at most length bytes): 1 with the
// word when a "Features" line with a colon is found.
u32 parseHwcapText(const char* text, u32 length, u32* word);
// 0 with the word when it is known, else -1.
s32 getGuestHwcap(u32* word);

struct CpuidLeaf1 {
  u32 signature;  // EAX
  u32 features;   // EDX
};
CpuidLeaf1 cpuidLeaf1();

// 1 when the first n bytes of text equal those of prefix. Within one page
// the bytes are compared from the last backwards; across a page boundary
// from the first forwards, so that a mismatch stops before the next page.
u32 startsWith(const char* text, const char* prefix, u32 n);
// 1 when the last n characters of text equal the first n of suffix; 0 for a
// null or shorter text.
u32 endsWith(const char* text, const char* suffix, u32 n);
