// The routines that translated code calls keep the register contract of
// their calling sequences: they return with EBX, ESI, EDI and EBP as they
// found them, with every XMM register that the sequence does not save, and
// with the direction flag clear. Each routine runs from a harness that
// loads every register with a pattern, pushes the arguments (the first
// last), calls it and records every register after it. The string routines
// are also compared with the C library's over lengths, alignments and
// overlaps.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "runtime/exclusive_monitor.h"
#include "tests/unit/test_support.h"
#include "xlate/isel/isel_externals.h"

namespace {

struct HostRegs {
  u32 ebx, ecx, edx, esi, edi, ebp, eax, eflags;
  u8 xmm[8][16];
};
static_assert(offsetof(HostRegs, xmm) == 32, "xmm offset");

}  // namespace

extern "C" void callUnderContract(const void* fn, const u32* args, u32 count, const HostRegs* in, HostRegs* out);

asm(R"(
	.data
	.balign 4
contractFn:	.long 0
contractOut:	.long 0
contractEsp:	.long 0
	.text
	.globl callUnderContract
	.type callUnderContract, @function
callUnderContract:
	pushl %ebp
	pushl %ebx
	pushl %esi
	pushl %edi
	movl 20(%esp), %eax
	movl %eax, contractFn
	movl 36(%esp), %eax
	movl %eax, contractOut
	movl 24(%esp), %esi
	movl 28(%esp), %ecx
	movl 32(%esp), %eax
	movl %esp, contractEsp
	andl $-16, %esp
1:	testl %ecx, %ecx
	je 2f
	decl %ecx
	pushl (%esi,%ecx,4)
	jmp 1b
2:	movdqu 32(%eax), %xmm0
	movdqu 48(%eax), %xmm1
	movdqu 64(%eax), %xmm2
	movdqu 80(%eax), %xmm3
	movdqu 96(%eax), %xmm4
	movdqu 112(%eax), %xmm5
	movdqu 128(%eax), %xmm6
	movdqu 144(%eax), %xmm7
	movl 0(%eax), %ebx
	movl 4(%eax), %ecx
	movl 8(%eax), %edx
	movl 12(%eax), %esi
	movl 16(%eax), %edi
	movl 20(%eax), %ebp
	call *contractFn
	pushfl
	pushl %eax
	movl contractOut, %eax
	movl %ebx, 0(%eax)
	movl %ecx, 4(%eax)
	movl %edx, 8(%eax)
	movl %esi, 12(%eax)
	movl %edi, 16(%eax)
	movl %ebp, 20(%eax)
	popl %ebx
	movl %ebx, 24(%eax)
	popl %ebx
	movl %ebx, 28(%eax)
	movdqu %xmm0, 32(%eax)
	movdqu %xmm1, 48(%eax)
	movdqu %xmm2, 64(%eax)
	movdqu %xmm3, 80(%eax)
	movdqu %xmm4, 96(%eax)
	movdqu %xmm5, 112(%eax)
	movdqu %xmm6, 128(%eax)
	movdqu %xmm7, 144(%eax)
	movl contractEsp, %esp
	popl %edi
	popl %esi
	popl %ebx
	popl %ebp
	ret
	.size callUnderContract, .-callUnderContract
)");

namespace {

constexpr u32 kDirectionFlag = 0x400;

HostRegs patterns() {
  HostRegs r;
  r.ebx = 0xB0B0B0B1;
  r.ecx = 0xC0C0C0C1;
  r.edx = 0xD0D0D0D1;
  r.esi = 0x51515151;
  r.edi = 0xD1D1D1D1;
  r.ebp = 0xB9B9B9B9;
  r.eax = 0;
  r.eflags = 0;
  for (u32 x = 0; x < 8; x++)
    for (u32 b = 0; b < 16; b++) r.xmm[x][b] = (u8)(0x11 * x + b * 7 + 3);
  return r;
}

struct Contract {
  const char* name;
  const void* routine;
  u32 keptXmmMask;   // the XMM registers the routine must keep (bit n: XMMn)
  bool keepsEcxEdx;  // the string routines keep ECX and EDX too
};

// Runs the routine under the harness; failures name the registers it changed.
u32 runChecked(const Contract& c, std::vector<u32> args) {
  HostRegs in = patterns(), out;
  callUnderContract(c.routine, args.data(), (u32)args.size(), &in, &out);
  EXPECT_EQ(out.ebx, in.ebx) << c.name << " EBX";
  EXPECT_EQ(out.esi, in.esi) << c.name << " ESI";
  EXPECT_EQ(out.edi, in.edi) << c.name << " EDI";
  EXPECT_EQ(out.ebp, in.ebp) << c.name << " EBP";
  if (c.keepsEcxEdx) {
    EXPECT_EQ(out.ecx, in.ecx) << c.name << " ECX";
    EXPECT_EQ(out.edx, in.edx) << c.name << " EDX";
  }
  EXPECT_EQ(out.eflags & kDirectionFlag, 0u) << c.name << " direction flag";
  for (u32 x = 0; x < 8; x++)
    if (c.keptXmmMask & (1u << x)) EXPECT_EQ(memcmp(out.xmm[x], in.xmm[x], 16), 0) << c.name << " XMM" << x;
  return out.eax;
}

u32 addr(const void* p) { return (u32)(uptr)p; }

// The XMM registers each calling sequence leaves to the routine: XMM1-7
// saved around memcpy and memmove, XMM1-2 around strcmp and strncmp, XMM1
// around memcmp, none around memset and bzero; XMM0 is never live.
// ECX and EDX need not be kept either; these routines keep them.
const Contract kMemcpy = {"memcpy", (const void*)&helperMemcpy, 0x00, true};
const Contract kMemmove = {"memmove", (const void*)&helperMemmove, 0x00, true};
const Contract kMemset = {"memset", (const void*)&helperMemset, 0xFE, true};
const Contract kBzero = {"bzero", (const void*)&helperBzero, 0xFE, true};
const Contract kStrcmp = {"strcmp", (const void*)&helperStrcmp, 0xF8, true};
const Contract kStrncmp = {"strncmp", (const void*)&helperStrncmp, 0xF8, true};
const Contract kMemcmp = {"memcmp", (const void*)&helperMemcmp, 0xFC, true};

void fill(u8* p, u32 n, u32 seed) {
  for (u32 i = 0; i < n; i++) p[i] = (u8)(seed * 31 + i * 17 + (i >> 3));
}

TEST(HelperStringRoutines, CopiesEqualTheCLibrary) {
  const u32 kLengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 31, 63, 64, 65, 255, 1000, 4099};
  for (u32 len : kLengths)
    for (u32 so = 0; so < 4; so++)
      for (u32 dof = 0; dof < 4; dof++) {
        std::vector<u8> src(len + 16), got(len + 16, 0xEE), want(len + 16, 0xEE);
        fill(src.data(), (u32)src.size(), len + so);
        u32 r = runChecked(kMemcpy, {addr(got.data() + dof), addr(src.data() + so), len});
        memcpy(want.data() + dof, src.data() + so, len);
        EXPECT_EQ(got, want) << "memcpy len " << len << " offsets " << so << " " << dof;
        EXPECT_EQ(r, addr(got.data() + dof));
      }
}

TEST(HelperStringRoutines, MoveHandlesOverlapBothWays) {
  const u32 kLengths[] = {0, 1, 3, 4, 5, 8, 17, 64, 129, 1000};
  const int kShifts[] = {-9, -4, -3, -1, 0, 1, 2, 4, 7, 16};
  for (u32 len : kLengths)
    for (int shift : kShifts) {
      std::vector<u8> got(len + 64), want;
      fill(got.data(), (u32)got.size(), len);
      want = got;
      u8* src = got.data() + 24;
      u8* dst = src + shift;
      u32 r = runChecked(kMemmove, {addr(dst), addr(src), len});
      memmove(want.data() + 24 + shift, want.data() + 24, len);
      EXPECT_EQ(got, want) << "memmove len " << len << " shift " << shift;
      EXPECT_EQ(r, addr(dst));
    }
}

TEST(HelperStringRoutines, FillsEqualTheCLibrary) {
  const u32 kLengths[] = {0, 1, 3, 4, 5, 9, 16, 33, 1000};
  const u32 kValues[] = {0, 0xAB, 0x1FF, 0xFFFFFF80};  // only the low byte counts
  for (u32 len : kLengths)
    for (u32 off = 0; off < 4; off++) {
      for (u32 v : kValues) {
        std::vector<u8> got(len + 8, 0x5A), want(len + 8, 0x5A);
        u32 r = runChecked(kMemset, {addr(got.data() + off), v, len});
        memset(want.data() + off, (int)v, len);
        EXPECT_EQ(got, want) << "memset len " << len << " value " << v;
        EXPECT_EQ(r, addr(got.data() + off));
      }
      std::vector<u8> got(len + 8, 0x5A), want(len + 8, 0x5A);
      runChecked(kBzero, {addr(got.data() + off), len});
      memset(want.data() + off, 0, len);
      EXPECT_EQ(got, want) << "bzero len " << len;
    }
}

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(HelperStringRoutines, ComparesGiveTheFirstByteDifference) {
  struct Pair {
    const char* a;
    const char* b;
    u32 n;
  };
  const Pair kPairs[] = {
      {"", "", 4},          {"a", "", 4},         {"", "a", 4},        {"abc", "abc", 8},
      {"abc", "abd", 8},    {"abd", "abc", 8},    {"abc", "abd", 2},   {"abc", "abcd", 8},
      {"abcd", "abc", 3},   {"\x80", "\x7f", 4},  {"\xff", "\x01", 4}, {"same prefix x", "same prefix y", 13},
      {"same prefix x", "same prefix y", 12},     {"abc", "xyz", 0},
  };
  for (const Pair& p : kPairs) {
    u32 a = addr(p.a), b = addr(p.b);
    int s = (int)runChecked(kStrcmp, {a, b});
    int n = (int)runChecked(kStrncmp, {a, b, p.n});
    EXPECT_EQ(sign(s), sign(strcmp(p.a, p.b))) << "strcmp " << p.a << " " << p.b;
    EXPECT_EQ(sign(n), sign(strncmp(p.a, p.b, p.n))) << "strncmp " << p.a << " " << p.b << " " << p.n;
    // The difference of the first differing bytes, as unsigned chars.
    u32 i = 0;
    while (p.a[i] && p.a[i] == p.b[i]) i++;
    EXPECT_EQ(s, (int)(u8)p.a[i] - (int)(u8)p.b[i]) << "strcmp " << p.a << " " << p.b;
    u32 la = (u32)strlen(p.a) + 1, lb = (u32)strlen(p.b) + 1;
    u32 m = std::min(p.n, std::min(la, lb));
    int c = (int)runChecked(kMemcmp, {a, b, m});
    EXPECT_EQ(sign(c), sign(memcmp(p.a, p.b, m))) << "memcmp " << p.a << " " << p.b << " " << m;
  }
  // No byte past the terminator, the first difference or n is read: the
  // operands end at the end of a page whose next page is not mapped.
  u8* page = (u8*)mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  ASSERT_EQ(mprotect(page + 4096, 4096, PROT_NONE), 0);
  u8* x = page + 4096 - 8;
  u8* y = page + 4096 - 16;
  memcpy(x, "abcdefg", 8);
  memcpy(y, "abcdefg", 8);
  EXPECT_EQ(runChecked(kStrcmp, {addr(x), addr(y)}), 0u);
  EXPECT_EQ(runChecked(kStrncmp, {addr(x), addr(y), 100}), 0u);
  EXPECT_EQ(runChecked(kMemcmp, {addr(x), addr(y), 8}), 0u);
  x[7] = 'h';
  EXPECT_GT((int)runChecked(kMemcmp, {addr(x), addr(y), 8}), 0);
  EXPECT_GT((int)runChecked(kStrcmp, {addr(x), addr(y)}), 0);
  munmap(page, 8192);
}

// memcmp compares four bytes at a time while four are left: the result is
// still the difference of the first differing bytes as unsigned chars,
// wherever in a word (or in the tail) the difference lies, and nothing past
// n is read at the end of a page.
TEST(HelperStringRoutines, MemcmpGivesTheFirstDifferenceOfBytes) {
  const u8 kPairs[][2] = {{0x80, 0x7f}, {0x01, 0xff}, {'a', 'b'}};
  for (u32 n = 1; n <= 13; n++)
    for (u32 k = 0; k <= n; k++)
      for (const auto& pair : kPairs) {
        u8 a[16], b[16];
        fill(a, sizeof a, n);
        memcpy(b, a, sizeof b);
        if (k < n) a[k] = pair[0], b[k] = pair[1];
        // A later difference must not count.
        if (k + 1 < n) b[k + 1] ^= 0x55;
        int want = k < n ? (int)pair[0] - (int)pair[1] : 0;
        EXPECT_EQ((int)runChecked(kMemcmp, {addr(a), addr(b), n}), want) << "n " << n << " k " << k;
      }
  u8* page = (u8*)mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  ASSERT_EQ(mprotect(page + 4096, 4096, PROT_NONE), 0);
  for (u32 n = 1; n <= 7; n++) {
    u8* x = page + 4096 - n;
    u8* y = page + 4096 - 16 - n;
    memset(x, 'q', n);
    memset(y, 'q', n);
    EXPECT_EQ(runChecked(kMemcmp, {addr(x), addr(y), n}), 0u) << n;
    y[n - 1] = 'r';
    EXPECT_EQ((int)runChecked(kMemcmp, {addr(x), addr(y), n}), 'q' - 'r') << n;
  }
  munmap(page, 8192);
}

// The exclusive-access helpers are called with no XMM register saved: they
// keep XMM1-7 (XMM0, like ECX, is the back end's scratch register, never
// live across a call).
TEST(HelperContract, ExclusiveHelpersKeepTheXmmRegisters) {
  testAttachThread();
  initExclusiveMonitor();
  alignas(8) static u32 words[4] = {5, 0, 0, 0};
  const Contract load = {"guestLoadExclusive", (const void*)&guestLoadExclusive, 0xFE, false};
  const Contract store = {"guestStoreExclusive", (const void*)&guestStoreExclusive, 0xFE, false};
  const Contract loadD = {"guestLoadExclusiveDouble", (const void*)&guestLoadExclusiveDouble, 0xFE, false};
  const Contract storeD = {"guestStoreExclusiveDouble", (const void*)&guestStoreExclusiveDouble, 0xFE, false};
  const Contract loadB = {"guestLoadExclusiveByte", (const void*)&guestLoadExclusiveByte, 0xFE, false};
  const Contract storeB = {"guestStoreExclusiveByte", (const void*)&guestStoreExclusiveByte, 0xFE, false};
  EXPECT_EQ(runChecked(load, {addr(&words[0])}), 5u);
  EXPECT_EQ(runChecked(store, {addr(&words[0]), 6}), 0u);
  EXPECT_EQ(words[0], 6u);
  words[2] = 0x11223344;
  words[3] = 0x55667788;
  runChecked(loadD, {addr(&words[2])});
  EXPECT_EQ(runChecked(storeD, {addr(&words[2]), 1, 2}), 0u);
  EXPECT_EQ(words[2], 1u);
  EXPECT_EQ(words[3], 2u);
  EXPECT_EQ(runChecked(loadB, {addr(&words[1])}), 0u);
  EXPECT_EQ(runChecked(storeB, {addr(&words[1]), 0x1FF}), 0u);
  EXPECT_EQ(words[1], 0xFFu);
}

}  // namespace
