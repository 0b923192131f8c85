// The SimdHelper routines in process. The contract: EBX, ESI, EDI and EBP
// kept, XMM registers untouched by the integer routines and XMM5-7 by the
// floating-point ones, MXCSR's control bits (rounding toward zero,
// flush-to-zero, denormals-are-zero) as they were, any ESP alignment, at
// most 256 bytes of stack, and the same results from a copy of the routines
// at another address. The results: bit for bit those of the interpreter's
// handlers (neonExecute) over every shift byte, every byte pair of the
// polynomial multiplies, every estimate bucket under every rounding mode,
// every half-precision value and the special values of the Newton steps.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <xmmintrin.h>

#include <random>

#include "interp/neon_unit.h"
#include "tests/unit/test_support.h"
#include "xlate/neon/simd_helpers.h"

namespace {

// ---------------------------------------------------------------------------
// A call with canaries: EBX, ESI, EDI, EBP and XMM0-7 loaded with known
// values, ESP set to a chosen (possibly odd) address, the routine called
// with cdecl arguments; afterwards the four registers, XMM0-7 and MXCSR are
// recorded.

struct CanaryCall {
  // The number beside each field is its byte offset, which the assembly uses as a literal. Moving
  // or resizing a field means changing those literals too.
  u32 fn;            // 0
  // The push loop reads at base + 4 * ECX with ECX counting from argc down to 1. As args starts at
  // offset 4, ECX = 3 reaches args[2], so the last argument is pushed first, as cdecl wants.
  u32 args[4];       // 4
  u32 argc;          // 20
  // ESP before the arguments are pushed. It may have any alignment and must have room below it for
  // the arguments, the return address and the routine's own stack use.
  u32 stackTop;      // 24
  u32 regsAfter[4];  // 28: EBX, ESI, EDI, EBP
  // The caller's ESP is kept here because the routine runs on another stack, where nothing can be
  // popped to find the way back.
  u32 savedEsp;      // 44
  u32 mxcsrAfter;    // 48
  u32 pad[3];        // 52
  u8 xmmBefore[8][16];  // 64
  u8 xmmAfter[8][16];   // 192
};
// Checks the field after the padding, so a changed size among the scalar fields shows up at
// compile time. The order of those fields is not covered by it.
static_assert(offsetof(CanaryCall, xmmBefore) == 64, "trampoline offsets");

// The assembly finds the record through this symbol, hence the C linkage. After the call no
// register can be relied on to hold the pointer, since the four kept ones carry canaries, so it is
// loaded again from here. It must be set before callWithCanaries runs, and one call at a time can
// use it.
extern "C" CanaryCall* gCanaryCall;
CanaryCall* gCanaryCall;
extern "C" void callWithCanaries();

// The caller's registers are pushed on its own stack before ESP is saved, so reloading ESP at the
// end both drops the cdecl arguments and makes the pops match. The canaries go into EBX, ESI, EDI
// and EBP just before the call, and XMM0-7 are loaded before the stack switch; nothing in between
// changes them. After the call the results are stored before the caller's values come back, as the
// pops would overwrite them. An argc of 0 skips the push loop through jecxz.
__asm__(
    ".text\n"
    ".globl callWithCanaries\n"
    "callWithCanaries:\n"
    "  pushl %ebp\n  pushl %ebx\n  pushl %esi\n  pushl %edi\n"
    "  movl gCanaryCall, %eax\n"
    "  movl %esp, 44(%eax)\n"
    "  movdqu 64(%eax), %xmm0\n  movdqu 80(%eax), %xmm1\n  movdqu 96(%eax), %xmm2\n  movdqu 112(%eax), %xmm3\n"
    "  movdqu 128(%eax), %xmm4\n  movdqu 144(%eax), %xmm5\n  movdqu 160(%eax), %xmm6\n  movdqu 176(%eax), %xmm7\n"
    "  movl 24(%eax), %esp\n"
    "  movl 20(%eax), %ecx\n"
    "1: jecxz 2f\n"
    "  pushl (%eax,%ecx,4)\n"
    "  decl %ecx\n"
    "  jmp 1b\n"
    "2: movl (%eax), %eax\n"
    "  movl $0x1B1B1B1B, %ebx\n  movl $0x51515151, %esi\n  movl $0xD1D1D1D1, %edi\n  movl $0xEBEBEBEB, %ebp\n"
    "  call *%eax\n"
    "  movl gCanaryCall, %eax\n"
    "  movl %ebx, 28(%eax)\n  movl %esi, 32(%eax)\n  movl %edi, 36(%eax)\n  movl %ebp, 40(%eax)\n"
    "  stmxcsr 48(%eax)\n"
    "  movdqu %xmm0, 192(%eax)\n  movdqu %xmm1, 208(%eax)\n  movdqu %xmm2, 224(%eax)\n  movdqu %xmm3, 240(%eax)\n"
    "  movdqu %xmm4, 256(%eax)\n  movdqu %xmm5, 272(%eax)\n  movdqu %xmm6, 288(%eax)\n  movdqu %xmm7, 304(%eax)\n"
    "  movl 44(%eax), %esp\n"
    "  popl %edi\n  popl %esi\n  popl %ebx\n  popl %ebp\n"
    "  ret\n");

// One routine with a representative argument list.
struct HelperRow {
  const char* name;
  // A common type for routines with different argument lists. It must be cast to the real
  // signature, or called through the assembly, before arguments can be passed.
  void (*fn)();
  u32 argc;
  u32 args[4];
  // True for the Newton steps, which may change XMM0-4; for the other routines all eight XMM
  // registers must survive.
  bool usesXmm;
};

// Arguments are register numbers, sources first and destination last, counted in D or Q registers
// as the operand's width demands: simdVmullP8 with 2, 3, 0 reads D2 and D3 and writes Q0. For
// simdVcvtHalfSingle the third argument is the instruction word, whose bit 8 selects half to
// single. Shift rows leave their arguments empty for withShiftArgs to fill, and the simdVqshl
// family takes one more, an opcode id in front.
const HelperRow kHelpers[] = {
    {"simdVmulP8D", simdVmulP8D, 3, {1, 2, 0}, false},
    {"simdVmulP8Q", simdVmulP8Q, 3, {1, 2, 0}, false},
    {"simdVmullP8", simdVmullP8, 3, {2, 3, 0}, false},
    {"simdVrecpeU32D", simdVrecpeU32D, 2, {1, 0}, false},
    {"simdVrecpeU32Q", simdVrecpeU32Q, 2, {1, 0}, false},
    {"simdVrsqrteU32D", simdVrsqrteU32D, 2, {1, 0}, false},
    {"simdVrsqrteU32Q", simdVrsqrteU32Q, 2, {1, 0}, false},
    {"simdVrsqrteF32D", simdVrsqrteF32D, 2, {1, 0}, false},
    {"simdVrsqrteF32Q", simdVrsqrteF32Q, 2, {1, 0}, false},
    {"simdVrecpeF32D", simdVrecpeF32D, 2, {1, 0}, false},
    {"simdVrecpeF32Q", simdVrecpeF32Q, 2, {1, 0}, false},
    {"simdVrecpsF32D", simdVrecpsF32D, 3, {1, 2, 0}, true},
    {"simdVrecpsF32Q", simdVrecpsF32Q, 3, {1, 2, 0}, true},
    {"simdVrsqrtsF32D", simdVrsqrtsF32D, 3, {1, 2, 0}, true},
    {"simdVrsqrtsF32Q", simdVrsqrtsF32Q, 3, {1, 2, 0}, true},
    {"simdVcvtHalfSingle (to single)", simdVcvtHalfSingle, 3, {2, 0, 0x100}, false},
    {"simdVcvtHalfSingle (to half)", simdVcvtHalfSingle, 3, {1, 0, 0}, false},
#define SHIFT_ROWS(family, extra)                                                                  \
  {#family "S8D", family##S8D, extra + 3, {}, false}, {#family "S16D", family##S16D, extra + 3, {}, false}, \
      {#family "S32D", family##S32D, extra + 3, {}, false}, {#family "U8D", family##U8D, extra + 3, {}, false}, \
      {#family "U16D", family##U16D, extra + 3, {}, false}, {#family "U32D", family##U32D, extra + 3, {}, false}, \
      {#family "S8Q", family##S8Q, extra + 3, {}, false}, {#family "S16Q", family##S16Q, extra + 3, {}, false}, \
      {#family "S32Q", family##S32Q, extra + 3, {}, false}, {#family "U8Q", family##U8Q, extra + 3, {}, false}, \
      {#family "U16Q", family##U16Q, extra + 3, {}, false}, {#family "U32Q", family##U32Q, extra + 3, {}, false}
    SHIFT_ROWS(simdVshl, 0),
    SHIFT_ROWS(simdVrshl, 0),
    SHIFT_ROWS(simdVqshl, 1),
#undef SHIFT_ROWS
};

// Shift routines: (n, m, d) = (2, 1, 0) or (opcode id, 2, 1, 0).
HelperRow withShiftArgs(HelperRow r) {
  // The name test picks the simdVshl and simdVrshl rows; other three-argument rows keep the
  // arguments from the table.
  if (r.argc == 3 && strncmp(r.name, "simdV", 5) == 0 && strstr(r.name, "shl")) {
    r.args[0] = 2, r.args[1] = 1, r.args[2] = 0;
  } else if (r.argc == 4) {
    // 458 is one of the two ids that the shift test below uses with the simdVqshl routines.
    r.args[0] = 458, r.args[1] = 2, r.args[2] = 1, r.args[3] = 0;
  }
  return r;
}

// The tests call testAttachThread before they use this state.
GuestCpuState* guest() { return currentGuestState(); }

// The same seed gives the same registers, so a failing case can be repeated. QC is cleared, and a
// test that wants it set does so afterwards.
void randomRegisters(u64 seed) {
  std::mt19937_64 rng(seed);
  for (u32 i = 0; i < 32; i++) guest()->d[i] = rng();
  guest()->qc = 0;
}

// The helper segment's code placed elsewhere (read, write, execute).
const u8* relocatedCopy() {
  // Made on first use and then shared by all rows, so the routines' addresses in the copy stay the
  // same for the whole run.
  static u8* copy;
  if (!copy) {
    u32 size = (u32)(SimdHelpersEnd - SimdHelpersStart);
    // The extra page makes room for the offset below: the code starts 4048 bytes in, and 4048 +
    // size still fits in size + 4096.
    copy = (u8*)mmap(nullptr, size + 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // At an offset that moves every routine off its own alignment.
    copy += 4096 - 64 + 16;
    // The bytes are copied without any relocation. A relative call or jump from a routine to a
    // target outside the segment would therefore go astray in the copy, while references within
    // the segment keep their distance.
    memcpy(copy, SimdHelpersStart, size);
  }
  return copy;
}
void (*inCopy(void (*fn)()))() {
  // The routine keeps its offset from the segment's start, so fn has to lie between
  // SimdHelpersStart and SimdHelpersEnd.
  return (void (*)())(relocatedCopy() + ((const u8*)(uptr)fn - SimdHelpersStart));
}

TEST(SimdHelperContract, RegistersMxcsrStackAndCopy) {
  testAttachThread();
  static u8 stack[8192];
  for (const HelperRow& row0 : kHelpers) {
    HelperRow row = withShiftArgs(row0);
    SCOPED_TRACE(row.name);
    // Steps of 3 give 0, 3, 6, 9, 12 and 15, which cover every remainder modulo 4, odd addresses
    // included.
    for (u32 misalign = 0; misalign < 16; misalign += 3) {
      for (u32 copy = 0; copy < 2; copy++) {
        randomRegisters(misalign * 131 + copy);
        CanaryCall c = {};
        c.fn = (u32)(uptr)(copy ? inCopy(row.fn) : row.fn);
        memcpy(c.args, row.args, sizeof c.args);
        c.argc = row.argc;
        // The fill marks untouched stack, and is renewed for each call so that the depth measured
        // below belongs to this call alone.
        memset(stack, 0x5A, sizeof stack);
        c.stackTop = (u32)(uptr)&stack[sizeof stack - 64] - misalign;
        for (u32 i = 0; i < 8; i++)
          for (u32 k = 0; k < 16; k++) c.xmmBefore[i][k] = (u8)(0x10 * i + k + 1);
        // Rounding toward zero, flush-to-zero, denormals-are-zero.
        u32 mxcsr = _mm_getcsr();
        // This value also masks all the floating-point exceptions, so special operands can't trap.
        // The test's own MXCSR comes back right after the call, before any checking code runs.
        _mm_setcsr(0xFFC0);
        gCanaryCall = &c;
        callWithCanaries();
        _mm_setcsr(mxcsr);
        EXPECT_EQ(c.regsAfter[0], 0x1B1B1B1Bu);
        EXPECT_EQ(c.regsAfter[1], 0x51515151u);
        EXPECT_EQ(c.regsAfter[2], 0xD1D1D1D1u);
        EXPECT_EQ(c.regsAfter[3], 0xEBEBEBEBu);
        // The low six bits are sticky exception flags, which a floating-point routine may raise,
        // so they are left out.
        EXPECT_EQ(c.mxcsrAfter & 0xFFC0, 0xFFC0u) << std::hex << c.mxcsrAfter;
        for (u32 i = row.usesXmm ? 5 : 0; i < 8; i++)
          EXPECT_EQ(memcmp(c.xmmBefore[i], c.xmmAfter[i], 16), 0) << "xmm" << i;
        // Stack use: the lowest byte written below the arguments.
        u32 lowest = sizeof stack;
        // The stack grows down, so the first changed byte from the bottom marks the deepest write.
        for (u32 i = 0; i < sizeof stack; i++)
          if (stack[i] != 0x5A) {
            lowest = i;
            break;
          }
        // The arguments are subtracted but the return address counts. With misalign 0 and three
        // arguments, the arguments begin at index 8116; a routine that pushed nothing would leave
        // 8112 as the lowest byte and a use of 4.
        u32 used = (u32)((uptr)&stack[sizeof stack - 64] - misalign - 4 * row.argc - (uptr)&stack[lowest]);
        EXPECT_LE(used, 256u);
      }
    }
    // Original and copy on the same input.
    randomRegisters(77);
    // Both runs must start from the same registers, since a routine overwrites its destination, so
    // the input is saved here and put back before the copy runs.
    u64 before[32];
    memcpy(before, guest()->d, sizeof before);
    u32 a[4];
    // Four arguments are passed whatever the routine takes. Under cdecl the caller removes them,
    // so surplus ones do no harm.
    memcpy(a, row.args, sizeof a);
    ((void (*)(u32, u32, u32, u32))(uptr)row.fn)(a[0], a[1], a[2], a[3]);
    u64 original[32];
    memcpy(original, guest()->d, sizeof original);
    memcpy(guest()->d, before, sizeof before);
    ((void (*)(u32, u32, u32, u32))(uptr)inCopy(row.fn))(a[0], a[1], a[2], a[3]);
    EXPECT_EQ(memcmp(original, guest()->d, sizeof original), 0);
  }
}

// ---------------------------------------------------------------------------
// Results against the interpreter.

// Runs an ARM Advanced SIMD word in the interpreter's unit on a copy of the
// guest state; returns the copy.
GuestCpuState interpreted(u32 id, u32 word) {
  // Working on a copy leaves the guest's registers as they were, so the helper called next sees
  // the same input. Tests must therefore call this before the helper.
  GuestCpuState s = *guest();
  // The words are ARM encodings, and a cleared IT state keeps a leftover Thumb condition out of
  // the run.
  s.isaState = kIsaArm;
  s.itState = 0;
  u32 mxcsr = _mm_getcsr();
  neonExecute(id, nullptr, word, nullptr, 4, &s);
  // Whatever the handler leaves in MXCSR is undone, so it can't influence the helper run that
  // follows.
  _mm_setcsr(mxcsr);
  return s;
}

// The register fields of an ARM three-register word: d, n, m as D numbers.
u32 fields3(u32 d, u32 n, u32 m) {
  // The low four bits of each number and its fifth bit go to separate places in the word. Q
  // registers are given as their even D number: Q1 is 2. For example, fields3(6, 2, 4) is 0x26004.
  return ((d & 15) << 12) | ((d >> 4) << 22) | ((n & 15) << 16) | ((n >> 4) << 7) | (m & 15) | ((m >> 4) << 5);
}
u32 fields2(u32 d, u32 m) { return ((d & 15) << 12) | ((d >> 4) << 22) | (m & 15) | ((m >> 4) << 5); }

void expectSameRegisters(const GuestCpuState& want, const char* what, u32 extra) {
  // All 32 registers are compared, so a write outside the destination fails too. A failed ASSERT
  // here leaves this function and not the test that called it.
  for (u32 i = 0; i < 32; i++)
    ASSERT_EQ(guest()->d[i], want.d[i]) << what << " d" << i << " (0x" << std::hex << extra << ")";
  // QC is compared as set or clear, because the two sides may store different nonzero values.
  ASSERT_EQ(guest()->qc != 0, want.qc != 0) << what << " QC (0x" << std::hex << extra << ")";
}

TEST(SimdHelperResults, ShiftsByRegisterOverEveryShiftByte) {
  testAttachThread();
  // id and bits select the operation for the interpreter, routines the twelve helpers for it. The
  // helper tables are ordered by q, then unsigned, then lane size.
  struct Family {
    u32 id, bits;
    void (*const* routines)();
  };
  static void (*const vshl[12])() = {simdVshlS8D, simdVshlS16D, simdVshlS32D, simdVshlU8D, simdVshlU16D, simdVshlU32D,
                                    simdVshlS8Q, simdVshlS16Q, simdVshlS32Q, simdVshlU8Q, simdVshlU16Q, simdVshlU32Q};
  static void (*const vrshl[12])() = {simdVrshlS8D, simdVrshlS16D, simdVrshlS32D, simdVrshlU8D,
                                     simdVrshlU16D, simdVrshlU32D, simdVrshlS8Q, simdVrshlS16Q,
                                     simdVrshlS32Q, simdVrshlU8Q, simdVrshlU16Q, simdVrshlU32Q};
  static void (*const vqshl[12])() = {simdVqshlS8D, simdVqshlS16D, simdVqshlS32D, simdVqshlU8D,
                                     simdVqshlU16D, simdVqshlU32D, simdVqshlS8Q, simdVqshlS16Q,
                                     simdVqshlS32Q, simdVqshlU8Q, simdVqshlU16Q, simdVqshlU32Q};
  // The last two families share the vqshl table; the id passed as first argument tells those
  // routines which operation to perform.
  const Family families[4] = {{455, 0x400, vshl}, {457, 0x500, vrshl}, {456, 0x410, vqshl}, {458, 0x510, vqshl}};
  std::mt19937_64 rng(12);
  const u64 extremes[] = {0, ~0ull, 0x8080808080808080ull, 0x7F7F7F7F7F7F7F7Full, 0x0101010101010101ull,
                          0x8000800080008000ull, 0x7FFF7FFF7FFF7FFFull, 0x800000007FFFFFFFull, 0xFFFFFFFF00000001ull};
  for (const Family& f : families) {
    for (u32 q = 0; q < 2; q++) {
      for (u32 u = 0; u < 2; u++) {
        for (u32 size = 0; size < 3; size++) {
          // For instance q = 1, u = 0, size = 2 gives index 8, the S32Q routine. Size 3, 64-bit
          // lanes, has no entry in these tables.
          void (*routine)() = f.routines[q * 6 + u * 3 + size];
          u32 e = 8u << size;
          // Vd = D0 (Q0), Vm = D2 (Q1) values, Vn = D4 (Q2) amounts.
          u32 word = 0xF2000000 | f.bits | (u << 24) | (size << 20) | fields3(0, 4, 2) | (q << 6);
          for (u32 byte = 0; byte < 256; byte++) {
            for (u32 pattern = 0; pattern < 2; pattern++) {
              randomRegisters(rng());
              for (u32 k = 0; k < 2; k++) {
                // Every lane's amount the byte (other bits of the lane random),
                // or one lane the byte and the others random.
                u64 amount = rng();
                // The shift amount is the low byte of a lane, so the byte is placed there and the
                // lane's upper bits stay random to show that they are ignored.
                for (u32 i = 0; i < 64 / e; i++)
                  if (pattern == 0 || (i + k) % 3 == 0)
                    amount = (amount & ~(0xFFull << (i * e))) | ((u64)byte << (i * e));
                guest()->d[4 + k] = amount;
                guest()->d[2 + k] = (rng() & 1) ? extremes[rng() % 9] : rng();
              }
              // QC is sticky: starting it at random checks that a helper leaves a set flag alone
              // as well as that it sets the flag on saturation.
              guest()->qc = (u16)(rng() & 1);
              GuestCpuState want = interpreted(f.id, word);
              // The saturating routines alone take an id. For 458, odd bytes pass 939 instead,
              // which has to give the same result as the interpreter's run under 458.
              if (f.id == 456 || f.id == 458)
                ((SimdHelper4)(uptr)routine)(f.id == 458 && (byte & 1) ? 939 : f.id, q ? 2 : 4, q ? 1 : 2, 0);
              else
                ((SimdHelper3)(uptr)routine)(q ? 2 : 4, q ? 1 : 2, 0);
              // The shift byte is XORed into the top byte of the word, so one number in the
              // failure message identifies both.
              expectSameRegisters(want, "shift", word ^ (byte << 24));
            }
          }
        }
      }
    }
  }
}

TEST(SimdHelperResults, PolynomialMultipliesOverEveryBytePair) {
  testAttachThread();
  for (u32 a = 0; a < 256; a++) {
    for (u32 b0 = 0; b0 < 256; b0 += 16) {
      // n repeats a in all its lanes and m holds the sixteen values from b0 up, so the sixteen
      // steps of b0 pair a with all 256 bytes in the Q form.
      u64 n = 0x0101010101010101ull * a, m[2] = {0, 0};
      for (u32 i = 0; i < 16; i++) m[i / 8] |= (u64)(b0 + i) << (8 * (i % 8));
      guest()->d[2] = n, guest()->d[3] = n;
      guest()->d[4] = m[0], guest()->d[5] = m[1];
      // The three destinations, Q0, D6 and Q4, don't overlap the sources D2 to D5, so one load of
      // the operands serves all three forms.
      GuestCpuState want = interpreted(474, 0xF3000910 | fields3(0, 2, 4) | (1 << 6));
      ((SimdHelper3)(uptr)simdVmulP8Q)(1, 2, 0);
      expectSameRegisters(want, "VMUL.P8 Q", a);
      want = interpreted(474, 0xF3000910 | fields3(6, 2, 4));
      ((SimdHelper3)(uptr)simdVmulP8D)(2, 4, 6);
      expectSameRegisters(want, "VMUL.P8 D", a);
      // The long form reads D5, the upper eight values of m. The destination is D8 in the word but
      // Q4, hence 4, in the helper's arguments.
      want = interpreted(556, 0xF2800E00 | fields3(8, 2, 5));
      ((SimdHelper3)(uptr)simdVmullP8)(2, 5, 4);
      expectSameRegisters(want, "VMULL.P8", a);
    }
  }
}

TEST(SimdHelperResults, EstimatesOverEveryBucketAndRoundingMode) {
  testAttachThread();
  std::vector<u32> inputs;
  // The ten top bits take all their values, and the fixed low bits keep the inputs off the bucket
  // edges.
  for (u32 q = 0; q < 1024; q++) inputs.push_back(q << 22 | 0x2AAAA);  // every 9-bit bucket, both top bits
  for (u32 e = 0; e < 256; e++) inputs.push_back(e << 23 | 0x12345);    // every single exponent
  const u32 specials[] = {0, 0x80000000, 1, 0x80000001, 0x7F800000, 0xFF800000, 0x7FC00000, 0x7F800001,
                          0xFFC12345, 0x3F800000, 0x40800000, 0xBF800000, 0x7E800000, 0x7F000000, 0x7FFFFFFF,
                          0x80000000, 0xFFFFFFFF, 0x3FFFFFFF, 0x40000000, 0x00800000, 0x007FFFFF};
  inputs.insert(inputs.end(), std::begin(specials), std::end(specials));
  struct Est {
    u32 id, f;
    void (*d)();
    void (*q)();
  };
  const Est ests[] = {{612, 0, simdVrecpeU32D, simdVrecpeU32Q},
                      {612, 1, simdVrecpeF32D, simdVrecpeF32Q},
                      {613, 0, simdVrsqrteU32D, simdVrsqrteU32Q},
                      {613, 1, simdVrsqrteF32D, simdVrsqrteF32Q}};
  const u32 modes[4] = {0x1F80, 0x3F80, 0x5F80, 0xFFC0};  // nearest, down, up, toward zero with FTZ/DAZ
  for (const Est& est : ests) {
    // Bit 8 of the word selects the floating-point form, so f both labels the row and goes into
    // the encoding.
    u32 base = (est.id == 612 ? 0xF3BB0400 : 0xF3BB0480) | (est.f << 8);
    for (size_t i = 0; i < inputs.size(); i += 4) {
      // Word index 4 is the start of D2, so the inputs fill Q1. The 1301 inputs are no multiple of
      // four, so the last group wraps round to the first ones.
      for (u32 k = 0; k < 4; k++) ((u32*)guest()->d)[4 + k] = inputs[(i + k) % inputs.size()];
      // Computed once, outside the loop over modes: the estimates must not depend on the rounding
      // mode or on flushing.
      GuestCpuState want = interpreted(est.id, base | fields2(0, 2) | (1 << 6));
      for (u32 mode : modes) {
        // Clears Q0 so that a result left by the previous mode can't pass for a new one.
        memset(guest()->d, 0, 16);
        u32 saved = _mm_getcsr();
        _mm_setcsr(mode);
        ((SimdHelper2)(uptr)est.q)(1, 0);
        ((SimdHelper2)(uptr)est.d)(2, 6);
        u32 after = _mm_getcsr();
        _mm_setcsr(saved);
        ASSERT_EQ(after & 0xFFC0, mode & 0xFFC0);
        ASSERT_EQ(guest()->d[0], want.d[0]) << std::hex << inputs[i];
        ASSERT_EQ(guest()->d[1], want.d[1]) << std::hex << inputs[i];
        // The D form read D2, the low half of the same input, so its result in D6 must equal the
        // low half of the Q result.
        ASSERT_EQ(guest()->d[6], want.d[0]) << std::hex << inputs[i];
      }
    }
  }
}

TEST(SimdHelperResults, NewtonStepsWhateverMxcsr) {
  testAttachThread();
  std::mt19937_64 rng(5);
  const u32 specials[] = {0, 0x80000000, 1, 0x80000001, 0x7F800000, 0xFF800000, 0x7FC00000, 0x7F800001,
                          0xFFC00000, 0x3F800000, 0x40000000, 0x3F000000, 0x00800000, 0x80800000, 0x7F7FFFFF,
                          0x1F800000, 0x5F800000, 0x20000000, 0x00400000, 0xBF800000};
  // The last mode adds up to 0xFFC0: rounding toward zero with both flushing bits set.
  const u32 modes[4] = {0x1F80, 0x3F80, 0x5F80, 0x7F80 | 0x8040};
  for (u32 id : {502u, 503u}) {
    void (*qd)() = id == 502 ? simdVrecpsF32Q : simdVrsqrtsF32Q;
    void (*dd)() = id == 502 ? simdVrecpsF32D : simdVrsqrtsF32D;
    u32 base = id == 502 ? 0xF2000F10 : 0xF2200F10;
    for (u32 round = 0; round < 600; round++) {
      for (u32 k = 0; k < 4; k++) {
        u32 x = (rng() & 1) ? specials[rng() % 20] : (u32)rng();
        u32 y = (rng() & 1) ? specials[rng() % 20] : (u32)rng();
        // y gets x's sign and fraction and the mirrored exponent, so the product is positive and,
        // for normal operands, lies from 1 up to 4. For x = 3.0 (0x40400000) the exponent 128
        // becomes 126 and y is 0.75, product 2.25. An exponent of 255 wraps below zero and makes y
        // an infinity or NaN again.
        if (rng() % 4 == 0) y = (x & 0x807FFFFF) | ((254 - ((x >> 23) & 0xFF)) << 23);  // products near 1
        ((u32*)guest()->d)[4 + k] = x;
        ((u32*)guest()->d)[8 + k] = y;
      }
      // One expected result serves all four modes, so a step that rounded or flushed by the
      // caller's MXCSR would differ in some of them.
      GuestCpuState want = interpreted(id, base | fields3(0, 2, 4) | (1 << 6));
      for (u32 mode : modes) {
        u32 saved = _mm_getcsr();
        _mm_setcsr(mode);
        ((SimdHelper3)(uptr)qd)(1, 2, 0);
        ((SimdHelper3)(uptr)dd)(2, 4, 6);
        u32 after = _mm_getcsr();
        _mm_setcsr(saved);
        ASSERT_EQ(after & 0xFFC0, mode & 0xFFC0) << std::hex << after;
        ASSERT_EQ(guest()->d[0], want.d[0]) << std::hex << guest()->d[2] << " " << guest()->d[4];
        ASSERT_EQ(guest()->d[1], want.d[1]) << std::hex << guest()->d[3] << " " << guest()->d[5];
        ASSERT_EQ(guest()->d[6], want.d[0]);
      }
    }
  }
}

TEST(SimdHelperResults, HalfPrecisionOverEveryHalf) {
  testAttachThread();
  for (u32 ahp = 0; ahp < 2; ahp++) {
    // The format choice is part of the guest state, so interpreted() copies it with the registers,
    // and the helper gets no argument for it.
    guest()->fpAhp = ahp;
    for (u32 h = 0; h < 0x10000; h += 4) {
      // Four consecutive halves fill D2, so steps of 4 reach all 65536 values.
      guest()->d[2] = (u64)h | ((u64)(h + 1) << 16) | ((u64)(h + 2) << 32) | ((u64)(h + 3) << 48);
      GuestCpuState want = interpreted(609, 0xF3B60700 | fields2(0, 2));
      ((SimdHelper3)(uptr)simdVcvtHalfSingle)(2, 0, 0xF3B60700 | fields2(0, 2));
      expectSameRegisters(want, "half to single", h);
    }
    std::mt19937_64 rng(9 + ahp);
    for (u32 round = 0; round < 40000; round++) {
      for (u32 k = 0; k < 4; k++) {
        u32 x = (u32)rng();
        // Exponents 100 to 147 stand for 2^-27 to 2^20, which runs from below the smallest half
        // denormal, 2^-24, to beyond the overflow limit.
        if (k == 1) x = (x & 0x8000FFFF) | ((u32)(100 + rng() % 48) << 23);  // the half range and its edges
        // Starts at 0x477FF000, which is 65520, the tie where rounding first overflows, and runs
        // past 65536. The other two lanes keep fully random bits.
        if (k == 2) x = (x & 0x80000000) | (0x47800000 - 0x1000 + (u32)(rng() % 0x2000));
        ((u32*)guest()->d)[4 + k] = x;
      }
      // Narrowing reads Q1 and writes D0, so the helper gets 1 as its source here where widening
      // got 2 for D2.
      GuestCpuState want = interpreted(608, 0xF3B60600 | fields2(0, 2));
      ((SimdHelper3)(uptr)simdVcvtHalfSingle)(1, 0, 0xF3B60600 | fields2(0, 2));
      expectSameRegisters(want, "single to half", (u32)guest()->d[2]);
    }
  }
  // Puts the default format back for whatever test uses this guest state next.
  guest()->fpAhp = 0;
}

}  // namespace
