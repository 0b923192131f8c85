#include "runtime/cpu_features.h"

#include "runtime/device_paths.h"
#include "runtime/heap.h"
#include "runtime/rtlibc.h"
#include "runtime/syscall.h"

// Linux ARM HWCAP bits by feature name; "idiv" is idiva | idivt.
const HwcapName HwcapNameTable[23] = {
    {"swp", 1u << 0},
    {"half", 1u << 1},
    {"thumb", 1u << 2},
    {"26bit", 1u << 3},
    {"fastmult", 1u << 4},
    {"fpa", 1u << 5},
    {"vfp", 1u << 6},
    {"edsp", 1u << 7},
    {"java", 1u << 8},
    {"iwmmxt", 1u << 9},
    {"crunch", 1u << 10},
    {"thumbee", 1u << 11},
    {"neon", 1u << 12},
    {"vfpv3", 1u << 13},
    {"vfpv3d16", 1u << 14},
    {"tls", 1u << 15},
    {"vfpv4", 1u << 16},
    {"idiva", 1u << 17},
    {"idivt", 1u << 18},
    {"vfpd32", 1u << 19},
    {"idiv", (1u << 17) | (1u << 18)},
    {"lpae", 1u << 20},
    {"evtstrm", 1u << 21},
};

// A Cortex-A9 class core with VFPv3, 32 double registers and NEON, without
// the integer divide instructions. The "Features" line is the one place that
// lists what the guest may use.
const char BuiltinCpuDescription[] =
    "processor\t: 0\n"
    "model name\t: ARMv7 Processor rev 0 (v7l)\n"
    "BogoMIPS\t: 100.00\n"
    "Features\t: swp half thumb fastmult vfp edsp neon vfpv3 tls vfpd32\n"
    "CPU implementer\t: 0x41\n"
    "CPU architecture: 7\n"
    "CPU variant\t: 0x0\n"
    "CPU part\t: 0xc09\n"
    "CPU revision\t: 0\n"
    "\n"
    "Hardware\t: Velmora ARMv7-A\n"
    "Revision\t: 0000\n"
    "Serial\t\t: 0000000000000000\n";

u32 builtinCpuDescriptionLength() { return sizeof BuiltinCpuDescription - 1; }

u32 guestHwcap;
u32 hwcapKnown;

namespace {

enum : u32 {
  kDescriptionBytes = 1024,
  kLineBytes = 128,
  kWordBytes = 48,
};

VM_INLINE bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The mask of one feature word: the first row whose first n characters
// equal the word (n its length).
u32 featureMask(const char* word, u32 n) {
  for (const HwcapName& row : HwcapNameTable)
    if (rtStrnlen(row.name, sizeof row.name) >= n && rtMemcmp(row.name, word, n) == 0) return row.mask;
  return 0;
}

// Parses one "Features" line: 1 with the word, 0 without a colon.
u32 parseFeaturesLine(const char* line, u32* out) {
  const char* p = rtStrchr(line, ':');
  if (!p) return 0;
  p++;
  u32 word = 0;
  for (;;) {
    while (isBlank(*p)) p++;
    if (*p == 0) break;
    const char* start = p;
    while (*p && !isBlank(*p)) p++;
    u32 n = (u32)(p - start);
    // A word longer than any name matches nothing.
    if (n < kWordBytes) word |= featureMask(start, n);
  }
  *out = word;
  return 1;
}

}  // namespace

u32 parseHwcapText(const char* text, u32 length, u32* word) {
  u32 pos = 0;
  while (pos < length) {
    u32 end = pos;
    while (end < length && text[end] != '\n' && text[end] != 0) end++;
    u32 n = end - pos;
    // The line goes into a 128-byte buffer; a longer one matches nothing.
    if (n < kLineBytes) {
      char line[kLineBytes];
      rtMemcpy(line, text + pos, n);
      line[n] = 0;
      if (startsWith(line, "Features", 8)) return parseFeaturesLine(line, word);
    }
    pos = end + 1;
  }
  return 0;
}

u32 loadGuestHwcapFrom(const char* path) {
  char* buf = (char*)runtimeAlloc(kDescriptionBytes);
  if (!buf) return kDescriptionUnreadable;
  u32 result = kDescriptionUnreadable;
  u32 fd = sys3(kSysOpen, ptrArg(path), kORdonly, 0);
  if (!isSyscallError(fd) && fd != 0) {
    u32 n = sysRead((int)fd, buf, kDescriptionBytes);
    u32 word;
    if (!isSyscallError(n) && n > 0) {
      result = kDescriptionNoFeatures;
      if (parseHwcapText(buf, n, &word)) {
        guestHwcap = word;
        hwcapKnown = 1;
        result = kDescriptionParsed;
      }
    }
    sysClose((int)fd);
  }
  runtimeFree(buf);
  return result;
}

void initGuestHwcapFrom(const char* path) {
  hwcapKnown = 0;
  if (loadGuestHwcapFrom(path) != kDescriptionUnreadable) return;
#if VELMORA_STANDALONE
  // velmora runs on machines without the device's description; libvelmora
  // runs on the device, where a missing file leaves the word unknown.
  u32 word;
  if (parseHwcapText(BuiltinCpuDescription, builtinCpuDescriptionLength(), &word)) {
    guestHwcap = word;
    hwcapKnown = 1;
  }
#endif
}

void initGuestHwcap() {
  char path[128];
  initGuestHwcapFrom(devicePath("/system/lib/arm/cpuinfo", path, sizeof path));
}

s32 getGuestHwcap(u32* word) {
  if (!hwcapKnown) return -1;
  *word = guestHwcap;
  return 0;
}

CpuidLeaf1 cpuidLeaf1() {
  u32 a = 1, b, c, d;
  __asm__ volatile("cpuid" : "+a"(a), "=b"(b), "=c"(c), "=d"(d));
  return CpuidLeaf1{a, d};
}

u32 startsWith(const char* text, const char* prefix, u32 n) {
  if (n == 0) return 1;
  u32 first = (u32)(uptr)text, last = first + n - 1;
  if ((first >> 12) == (last >> 12)) {
    for (u32 i = n; i-- > 0;)
      if (text[i] != prefix[i]) return 0;
    return 1;
  }
  for (u32 i = 0; i < n; i++)
    if (text[i] != prefix[i]) return 0;
  return 1;
}

u32 endsWith(const char* text, const char* suffix, u32 n) {
  if (!text) return 0;
  u32 len = rtStrlen(text);
  if (len < n) return 0;
  return rtMemcmp(text + len - n, suffix, n) == 0 ? 1 : 0;
}
