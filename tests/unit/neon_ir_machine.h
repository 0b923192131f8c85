// An executor of the IrNodes that the NEON lowering emits, with the x86
// semantics of each class (the SSE operations run as the real instructions
// where their results depend on the hardware: float arithmetic, rounding,
// NaNs, flush-to-zero), on the calling thread's GuestCpuState and real
// memory. It lets the lowering be compared with the interpreter before
// register allocation and emission exist: a guest D register read into an
// XMM register brings a garbage upper half, a SimdHelper call clobbers EAX,
// ECX and EDX, and a node that changes the host flags while the guest
// flags still live in them is an error.
#pragma once

#include <gtest/gtest.h>
#include <emmintrin.h>
#include <pmmintrin.h>
#include <tmmintrin.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "runtime/thread_block.h"
#include "x86enc/encoder_tables.h"
#include "x86enc/x86_class.h"
#include "xlate/front/ir_block.h"
#include "xlate/front/ir_dump.h"

namespace neon_ir {

// The views overlap in little-endian order, so lane 0 is the lowest in each of them: d[1] is w[2]
// and w[3], or b[4] to b[7]. The helpers below rely on this when they write one view and read
// another.
union V128 {
  u8 b[16];
  u16 w[8];
  u32 d[4];
  u64 q[2];
  __m128i x;
};

inline V128 fromX(__m128i x) {
  V128 v;
  v.x = x;
  return v;
}

enum Outcome : u32 {
  kRanToEnd = 0,            // every path ended without leaving the unit
  kLeftToInterpreter = 1,   // an exit that hands the instruction to the interpreter
  kMachineError = 2,        // something the executor cannot do or that would be wrong
};

// Executes one unit. Guest registers live in the thread block's GuestCpuState and are changed in
// place, while temporaries and host registers live in the two maps below. Loads, stores and calls
// use real 32-bit addresses, so whatever a node addresses has to be mapped in this process.
struct Machine {
  ThreadBlock* tb;
  GuestCpuState* s;
  // Both maps are keyed by the full register id, not the number within a kind. Guest registers
  // never get an entry, because the read and write methods route them to the CPU state first.
  std::map<u32, V128> vec;   // temporaries and host XMM registers
  std::map<u32, u32> gpr;    // temporaries and host general registers
  u64 upper[32];             // the garbage above each guest D register in its XMM register
  // ZF is the only host flag with a modelled value. JZ and JNZ are the only conditional jumps
  // executed, and both need nothing else.
  bool zf = false;
  // The live guest flags (N, Z, C, V mask) still held only in the host flags: LAHF
  // captures N, Z and C, SETO captures V.
  u32 flagsInHost = 0;
  // A non-empty string is the stop signal: run() tests it after each node and returns
  // kMachineError.
  std::string error;
  u32 nodes = 0;
  std::string log;           // the executed nodes when tracing
  bool trace = false;
  bool checkTemporaries = true;  // off for allocated units (host registers, numbers past the temporaries)

  explicit Machine(u64 garbageSeed) {
    tb = currentThreadBlock();
    s = &tb->cpu;
    // The xorshift below would stay at zero forever if it started at zero, so bit 0 is forced on.
    // As a result seeds 2 and 3 give the same garbage.
    u64 g = garbageSeed | 1;
    for (u32 i = 0; i < 32; i++) {
      g ^= g << 13;
      g ^= g >> 7;
      g ^= g << 17;
      upper[i] = g;
    }
    // These four count as written from the start, so reading them is no error. ESP holds only a
    // pattern here, yet PUSH and CALL go to real memory through it, so it needs a usable stack
    // address before either is executed.
    gpr[RegIdEax] = 0x8d00 | 0x01;
    gpr[RegIdEcx] = 0x0ECC0ECC;
    gpr[RegIdEdx] = 0x0EDD0EDD;
    gpr[RegIdEsp] = 0x0E5B0E5B;
  }

  // Only the first failure is kept, since later ones tend to follow from it. The node may be null
  // when the fault belongs to no single node, as in run(). Recording an error does not unwind: the
  // caller carries on until run() sees the string.
  void fail(const std::string& why, const IrNode* n) {
    if (!error.empty()) return;
    char buf[512];
    IrText t;
    irTextInit(&t, buf, sizeof buf);
    if (n) dumpIrNode(&t, n);
    error = why + " at: " + std::string(buf, t.length);
  }

  // ----- registers
  static bool isGuestVector(u32 id) {
    // The range takes in the S, D and Q numbers in one test, which works because they ascend in
    // that order. S registers are included so that readVec and writeVec report them instead of
    // treating them as temporaries.
    u32 n = regIdNumber(id);
    return regIdKind(id) == kRegKindVector && n >= kRegNumGuestS0 && n < kRegNumGuestQ0 + 16;
  }
  V128 readVec(u32 id, const IrNode* node) {
    V128 v = {};
    u32 n = regIdNumber(id);
    if (isGuestVector(id)) {
      // The Q range is tested first because every Q number is also at or above the first D number.
      // Q3, for example, is d[6] and d[7].
      if (n >= kRegNumGuestQ0) {
        u32 q = n - kRegNumGuestQ0;
        v.q[0] = s->d[2 * q];
        v.q[1] = s->d[2 * q + 1];
      } else if (n >= kRegNumGuestD0) {
        u32 d = n - kRegNumGuestD0;
        v.q[0] = s->d[d];
        // Pairing the guest value with garbage exposes a lowering that lets the upper half of a D
        // operand reach its result.
        v.q[1] = upper[d];
      } else {
        fail("S register in NEON code", node);
      }
      return v;
    }
    // Unlike readGpr, this does not fail on a register that was never written, as some nodes read
    // a register whose old contents do not matter. The pattern depends on number and lane:
    // register 214 gives 0xBADC0EB6 in lane 0.
    auto it = vec.find(id);
    if (it == vec.end()) {
      // An unwritten temporary: garbage.
      for (u32 i = 0; i < 4; i++) v.d[i] = 0xBADC0DE0 + i + n;
      return v;
    }
    return it->second;
  }
  void writeVec(u32 id, V128 v, u32 subCode, const IrNode* node) {
    u32 n = regIdNumber(id);
    if (isGuestVector(id)) {
      if (n >= kRegNumGuestQ0) {
        u32 q = n - kRegNumGuestQ0;
        // A Q write leaves the two upper[] entries alone, so a later read of either D half still
        // brings its earlier garbage.
        s->d[2 * q] = v.q[0];
        s->d[2 * q + 1] = v.q[1];
      } else if (n >= kRegNumGuestD0) {
        u32 d = n - kRegNumGuestD0;
        s->d[d] = v.q[0];
        // What the node left in the high half is kept, so a later read of the same D register sees
        // all 128 bits, as it would in the XMM register.
        upper[d] = v.q[1];
      } else {
        fail("S register in NEON code", node);
      }
      return;
    }
    (void)subCode;
    vec[id] = v;
  }
  u32 readGpr(u32 id, const IrNode* node) {
    // An absent register reads as zero, which lets operandsOf add a missing base without a special
    // case.
    if (id == RegIdNone || id == 0) return 0;
    // EBP stands for the thread block's address, so memory operands based on it reach the real
    // block. The cast keeps 32 bits, so the block has to lie in the low 4 GB.
    if (id == RegIdEbp) return (u32)(uptr)tb;
    u32 n = regIdNumber(id);
    if (regIdKind(id) == kRegKindGpr && n >= kRegNumGuestR0 && n < kRegNumGuestR0 + 16) return s->r[n - kRegNumGuestR0];
    auto it = gpr.find(id);
    if (it == gpr.end()) {
      fail("read of an unwritten general register", node);
      return 0;
    }
    return it->second;
  }
  void writeGpr(u32 id, u32 v) {
    u32 n = regIdNumber(id);
    if (regIdKind(id) == kRegKindGpr && n >= kRegNumGuestR0 && n < kRegNumGuestR0 + 16) {
      s->r[n - kRegNumGuestR0] = v;
      return;
    }
    gpr[id] = v;
  }

  // ----- operands
  struct Operands {
    // Entries are in operand slot order. Address parts are not among them; a memory source appears
    // as the single marker RegIdMemory, and its location is in address.
    u32 src[6];    // value sources: register ids, or the markers below
    u32 count = 0;
    bool hasMem = false;
    u32 address = 0;
    u32 dst = 0;   // 0 none, RegIdMemory a memory destination
  };
  Operands operandsOf(const IrNode* n) {
    Operands o;
    u32 baseSlot = kIrOperandSlots;
    // The descriptor says where the base, index and displacement slots start. Value sources lie
    // below that slot, which is why the same number also bounds the loop further down.
    if (n->memDescriptor) {
      o.hasMem = true;
      baseSlot = memDescBaseSlot(n->memDescriptor);
      u32 base = n->operands[baseSlot], index = n->operands[baseSlot + 1], dispId = n->operands[baseSlot + 2];
      // A node may carry both an immediate and a displacement, so the marker tells which field
      // holds the displacement.
      u32 disp = dispId == RegIdImmediate2 ? n->imm1 : n->imm0;
      u32 scale = memDescScale(n->memDescriptor);
      // The sum wraps at 32 bits, so a displacement of 0xFFFFFFF8 subtracts 8. With base 0x1000,
      // index 3, scale 4 and displacement 8 the address is 0x1014. It is computed before the node
      // writes anything, so a load may overwrite its own base register.
      o.address = readGpr(base, n) + (index == RegIdNone ? 0 : readGpr(index, n) * scale) + disp;
    }
    // Sources are packed from slot 0 and the first zero slot ends them.
    for (u32 i = 0; i < baseSlot && i < kIrOperandSlots && n->operands[i]; i++) o.src[o.count++] = n->operands[i];
    o.dst = n->operands[kIrOperandSlots - 1];
    return o;
  }
  u32 immOf(const IrNode* n, const Operands& o) {
    // The marker among the sources selects the field. A displacement is never mistaken for the
    // immediate, because operandsOf leaves the address slots out of src.
    for (u32 i = 0; i < o.count; i++) {
      if (o.src[i] == RegIdImmediate) return n->imm0;
      if (o.src[i] == RegIdImmediate2) return n->imm1;
    }
    fail("no immediate", n);
    return 0;
  }
  // The vector value of source i (a register or the memory operand, read
  // with bytes bytes).
  V128 vecSource(const IrNode* n, const Operands& o, u32 i, u32 bytes = 16) {
    // The bytes past the requested size stay zero, and no memory beyond them is touched. For a
    // register source the size is ignored and all 128 bits come back.
    V128 v = {};
    if (o.src[i] == RegIdMemory) {
      memcpy(v.b, (const void*)(uptr)o.address, bytes);
      return v;
    }
    return readVec(o.src[i], n);
  }
  // The register sources in order (immediates skipped).
  u32 registerSources(const Operands& o, u32* out) {
    // The output holds indices into o.src, not register ids. A memory operand counts as a source
    // here, because only the immediate markers are skipped.
    u32 k = 0;
    for (u32 i = 0; i < o.count; i++)
      if (o.src[i] != RegIdImmediate && o.src[i] != RegIdImmediate2) out[k++] = i;
    return k;
  }

  // ----- execution
  Outcome run(IrBlock* first);
  // Returns true to go on to the next node and false to end the block. A conditional jump sets
  // *next to 1 or 0, and a fixed JMP sets *leave. False alone does not mean failure: that is told
  // by error.
  bool execute(IrBlock* block, const IrNode* n, u32* next, bool* leave);
};

// Permutations and shifts with immediates.
inline V128 pshufd(V128 a, u32 imm) {
  V128 r;
  // Each two-bit field picks the source lane for one result lane. With 0x1B the fields are 3, 2,
  // 1, 0 from the lowest up, so the four lanes are reversed.
  for (u32 i = 0; i < 4; i++) r.d[i] = a.d[(imm >> (2 * i)) & 3];
  return r;
}
inline V128 pshuflw(V128 a, u32 imm) {
  // Starting from a copy keeps the upper four words, which the instruction passes through
  // unchanged.
  V128 r = a;
  for (u32 i = 0; i < 4; i++) r.w[i] = a.w[(imm >> (2 * i)) & 3];
  return r;
}
inline V128 pshufhw(V128 a, u32 imm) {
  V128 r = a;
  // The fields choose among words 4 to 7 only. With 0x4E the lowest field is 2, so word 4 receives
  // word 6.
  for (u32 i = 0; i < 4; i++) r.w[4 + i] = a.w[4 + ((imm >> (2 * i)) & 3)];
  return r;
}
inline V128 byteShift(V128 a, s32 bytes) {  // positive: towards the high bytes (PSLLDQ)
  V128 r = {};
  for (s32 i = 0; i < 16; i++) {
    // Result byte i comes from byte i - bytes, and positions outside the source give zero. A shift
    // of 4 moves byte 0 to byte 4, a shift of -4 moves byte 4 to byte 0, and 16 or more either way
    // clears everything.
    s32 j = i - bytes;
    r.b[i] = (j >= 0 && j < 16) ? a.b[j] : 0;
  }
  return r;
}
inline V128 palignr(V128 hi, V128 lo, u32 imm) {
  u8 cat[32];
  // The low operand has to come first: the result is a 16-byte window that starts imm bytes into
  // the pair. With 5 it is bytes 5 to 15 of lo followed by bytes 0 to 4 of hi. Positions past the
  // pair read as zero.
  memcpy(cat, lo.b, 16);
  memcpy(cat + 16, hi.b, 16);
  V128 r = {};
  for (u32 i = 0; i < 16; i++) r.b[i] = i + imm < 32 ? cat[i + imm] : 0;
  return r;
}

// Expands to a lambda without captures, so it converts to the plain function pointer that binary()
// takes. In this AT&T order b is the source and a the destination. That order shows in the
// results: MAXPS and MINPS return b when a lane holds a NaN, and ADDPS prefers a's NaN when both
// are NaNs.
#define FP_BINARY(insn)                                        \
  [](V128 a, V128 b) {                                         \
    __asm__ volatile(insn " %1, %0" : "+x"(a.x) : "x"(b.x));   \
    return a;                                                  \
  }

inline V128 cmpps(V128 a, V128 b, u32 p) {
  // The predicate is part of the instruction's encoding, so a run-time value needs one case for
  // each. The negated forms are true for unordered lanes: comparing 1.0 with a NaN gives zeros for
  // cmpltps but all ones for cmpnltps, so "not less" must not be read as "greater or equal".
  switch (p & 7) {
    case 0: __asm__ volatile("cmpeqps %1, %0" : "+x"(a.x) : "x"(b.x)); break;
    case 1: __asm__ volatile("cmpltps %1, %0" : "+x"(a.x) : "x"(b.x)); break;
    case 2: __asm__ volatile("cmpleps %1, %0" : "+x"(a.x) : "x"(b.x)); break;
    case 3: __asm__ volatile("cmpunordps %1, %0" : "+x"(a.x) : "x"(b.x)); break;
    case 4: __asm__ volatile("cmpneqps %1, %0" : "+x"(a.x) : "x"(b.x)); break;
    case 5: __asm__ volatile("cmpnltps %1, %0" : "+x"(a.x) : "x"(b.x)); break;
    case 6: __asm__ volatile("cmpnleps %1, %0" : "+x"(a.x) : "x"(b.x)); break;
    default: __asm__ volatile("cmpordps %1, %0" : "+x"(a.x) : "x"(b.x)); break;
  }
  return a;
}
inline V128 cmppd(V128 a, V128 b, u32 p) {
  // Same predicates as cmpps, but each result mask fills a 64-bit lane.
  switch (p & 7) {
    case 0: __asm__ volatile("cmpeqpd %1, %0" : "+x"(a.x) : "x"(b.x)); break;
    case 1: __asm__ volatile("cmpltpd %1, %0" : "+x"(a.x) : "x"(b.x)); break;
    case 2: __asm__ volatile("cmplepd %1, %0" : "+x"(a.x) : "x"(b.x)); break;
    case 3: __asm__ volatile("cmpunordpd %1, %0" : "+x"(a.x) : "x"(b.x)); break;
    case 4: __asm__ volatile("cmpneqpd %1, %0" : "+x"(a.x) : "x"(b.x)); break;
    case 5: __asm__ volatile("cmpnltpd %1, %0" : "+x"(a.x) : "x"(b.x)); break;
    case 6: __asm__ volatile("cmpnlepd %1, %0" : "+x"(a.x) : "x"(b.x)); break;
    default: __asm__ volatile("cmpordpd %1, %0" : "+x"(a.x) : "x"(b.x)); break;
  }
  return a;
}

// Resolves the operands, checks that the node is one a lowering may emit and the encoder can
// express, then acts by class. A class that changes the host flags calls clobbersFlags before it
// does anything else.
inline bool Machine::execute(IrBlock* block, const IrNode* n, u32* next, bool* leave) {
  Operands o = operandsOf(n);
  u32 cls = n->x86Class;
  // Temporaries are per instruction, and the back end's two-operand form
  // takes the last two of each kind (general 132-133, XMM 228-229); general
  // 131 is the pending carry's register. So a lowering has thirteen general
  // (118-130) and fourteen XMM temporaries (214-227).
  for (u32 i = 0; i < kIrOperandSlots && checkTemporaries; i++) {
    // Every slot is looked at, the destination and the address parts included, not just the value
    // sources.
    u32 id = n->operands[i], num = regIdNumber(id);
    bool gpr = regIdKind(id) == kRegKindGpr, xmm = regIdKind(id) == kRegKindVector;
    if ((gpr && num >= kRegNumGprTemp0 + 13 && num < kRegNumGuestS0) || (xmm && num >= kRegNumXmmTemp0 + 14 && num < 1125)) {
      fail("a temporary past those a lowering may take", n);
      return false;
    }
  }
  // Every register source is an operand of the class's encoding: a source
  // slot the encoding does not name would never reach the instruction.
  for (u32 i = 0; i < o.count; i++) {
    if (o.src[i] == RegIdImmediate || o.src[i] == RegIdImmediate2 || o.src[i] == RegIdEsp) continue;
    bool named = false;
    // In the encoding's operand table the entry 16 + i names source slot i. A memory source is
    // checked as well, since only immediates and ESP are passed over above.
    for (u32 k = 0; k < 6; k++) named |= X86ClassOperandLayout[cls][0][k] == 16 + i;
    if (!named) {
      fail("source slot " + std::to_string(i) + " is no operand of the class's encoding", n);
      return false;
    }
  }
  u32 regs[6];
  u32 rc = registerSources(o, regs);
  // k counts the non-immediate sources, so src(1) is the second value even when an immediate sits
  // between the two.
  auto src = [&](u32 k, u32 bytes = 16) { return vecSource(n, o, regs[k], bytes); };
  auto put = [&](V128 v) {
    // Vector stores are handled in the move cases themselves, which know how many bytes to write:
    // 4 for MOVD, 8 for MOVQ, 16 for MOVDQA and MOVDQU.
    if (o.dst == RegIdMemory) {
      fail("vector store through the generic path", n);
      return;
    }
    writeVec(o.dst, v, n->subRegs[15], n);
  };
  auto clobbersFlags = [&]() {
    // The execution only ever removes bits from flagsInHost. The check therefore has an effect
    // only when the mask was set before run().
    if (flagsInHost) fail("host flags changed while the guest flags live in them (mask " + std::to_string(flagsInHost) + ")", n);
  };
  auto binary = [&](V128 (*f)(V128, V128)) {
    if (rc < 2) {
      fail("two sources expected", n);
      return;
    }
    // The first source plays the x86 destination operand. The order matters for subtractions,
    // packs, unpacks and PANDN, which complements the first source.
    put(f(src(0), src(1)));
  };
  auto shiftByCount = [&](__m128i (*f)(__m128i, __m128i)) {
    V128 a = src(0);
    __m128i count;
    // A second value source is a count in its low 64 bits; otherwise the immediate is moved into a
    // vector, so both forms take the same intrinsic. Counts past the lane width need no special
    // care: logical shifts give zero and arithmetic ones fill the lane with its sign.
    if (rc >= 2)
      count = src(1).x;
    else
      count = _mm_cvtsi32_si128((int)immOf(n, o));
    put(fromX(f(a.x, count)));
  };
#define INT_BINARY(intrinsic) binary([](V128 a, V128 b) { return fromX(intrinsic(a.x, b.x)); })
  switch (cls) {
    // ----- general registers and memory
    case X86_MOV: {
      // MOV, MOVZX and LEA leave the host flags alone, so they may stand where guest flags are
      // still live and make no clobbersFlags call.
      u32 bytes = SizeCodeBits[n->sizeCode] / 8;
      u32 value;
      if (o.src[0] == RegIdImmediate)
        value = n->imm0;
      else if (o.src[0] == RegIdMemory)
        memcpy(&value, (const void*)(uptr)o.address, 4);
      else
        value = readGpr(o.src[0], n);
      if (o.dst == RegIdMemory) {
        memcpy((void*)(uptr)o.address, &value, bytes);
      } else {
        // A narrower move into a register clears the bits above it: two bytes of 0x12345678 become
        // 0x5678. The test also avoids a shift by 32, which C++ leaves undefined.
        if (bytes < 4) value &= (1u << (8 * bytes)) - 1;
        writeGpr(o.dst, value);
      }
      return true;
    }
    case X86_MOVZX: {
      // The zero start supplies the extension, as memcpy fills only the low one or two bytes.
      u32 bytes = SizeCodeBits[n->accessSize] / 8, value = 0;
      memcpy(&value, (const void*)(uptr)o.address, bytes);
      writeGpr(o.dst, value);
      return true;
    }
    case X86_LEA:
      writeGpr(o.dst, o.address);
      return true;
    case X86_AND:
    case X86_OR:
    case X86_XOR: {
      clobbersFlags();
      u32 bytes = SizeCodeBits[n->sizeCode] / 8;
      u32 mask = bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
      u32 a, b;
      if (o.src[0] == RegIdMemory) {
        a = 0;
        memcpy(&a, (const void*)(uptr)o.address, bytes);
        b = o.src[1] == RegIdImmediate ? n->imm0 : readGpr(o.src[1], n);
      } else {
        a = readGpr(o.src[0], n);
        b = o.src[1] == RegIdImmediate ? n->imm0 : readGpr(o.src[1], n);
      }
      u32 r = cls == X86_AND ? a & b : cls == X86_OR ? a | b : a ^ b;
      r &= mask;
      // ZF is taken after masking, so only the operand's own width counts: a two-byte XOR of
      // 0x12340001 with 1 leaves 0x0000 and sets it.
      zf = r == 0;
      if (o.dst == RegIdMemory)
        memcpy((void*)(uptr)o.address, &r, bytes);
      else
        writeGpr(o.dst, r);
      return true;
    }
    case X86_CMP:
      clobbersFlags();
      zf = readGpr(o.src[0], n) == n->imm0;
      return true;
    case X86_TEST:  // register and immediate (the alignment test of a transfer)
      clobbersFlags();
      zf = (readGpr(o.src[0], n) & n->imm0) == 0;
      return true;
    case X86_LAHF:
      // Only the bookkeeping changes; no register is written. A mask of 0x0F becomes 0x08 here and
      // 0 after SETO, and from then on flag-changing nodes are accepted.
      flagsInHost &= 0x08;
      return true;
    case X86_SETO:
      flagsInHost &= ~0x08u;
      return true;
    case X86_LDMXCSR:  // the guest image before an exit of the unit
      return true;
    case X86_PUSH: {
      u32 esp = readGpr(RegIdEsp, n) - 4;
      // The value is read before ESP is updated, so pushing ESP stores its old value, as on x86.
      u32 v = readGpr(o.src[0], n);
      memcpy((void*)(uptr)esp, &v, 4);
      gpr[RegIdEsp] = esp;
      return true;
    }
    case X86_CALL_NEAR: {
      clobbersFlags();
      u32 esp = readGpr(RegIdEsp, n);
      u32 a[4];
      // Four words are always taken from the stack top, the last one pushed being the first
      // argument. A cdecl helper with fewer parameters ignores the rest. ESP is not moved, since
      // with this convention the caller removes the arguments.
      memcpy(a, (const void*)(uptr)esp, 16);
      if (tb->area.onHostStack != 1 || tb->area.guestSpSaved != 1) fail("helper call outside the host-stack state", n);
      ((void (*)(u32, u32, u32, u32))(uptr)n->imm0)(a[0], a[1], a[2], a[3]);
      // Overwriting the registers a cdecl callee may change makes a lowering that keeps a value in
      // them across the call give a wrong result.
      gpr[RegIdEax] = 0xDEAD0EAA;
      gpr[RegIdEcx] = 0xDEAD0ECC;
      gpr[RegIdEdx] = 0xDEAD0EDD;
      return true;
    }
    case X86_JMP:
      if (n->flags & kNodeFixedBranch) {
        *leave = true;
        return false;
      }
      fail("plain JMP", n);
      return false;
    case X86_JNZ:
    case X86_JZ: {
      // The target is the block's out-edge marked as the jump's.
      bool taken = cls == X86_JNZ ? !zf : zf;
      *next = taken ? 1u : 0u;
      return false;
    }
    case X86_PMOVMSKB: {
      V128 a = src(0);
      u32 m = 0;
      for (u32 i = 0; i < 16; i++) m |= (u32)(a.b[i] >> 7) << i;
      writeGpr(o.dst, m);
      return true;
    }
    // ----- moves between vector registers, general registers and memory
    case X86_MOVD: {
      if (o.dst == RegIdMemory) {
        V128 a = readVec(o.src[0], n);
        memcpy((void*)(uptr)o.address, a.d, 4);
      } else if (regIdKind(o.dst) == kRegKindGpr) {
        writeGpr(o.dst, readVec(o.src[0], n).d[0]);
      } else {
        // Loading from memory or a general register clears the upper 96 bits, so nothing of the
        // destination's old value survives.
        V128 v = {};
        if (o.src[0] == RegIdMemory)
          memcpy(v.d, (const void*)(uptr)o.address, 4);
        else
          v.d[0] = readGpr(o.src[0], n);
        put(v);
      }
      return true;
    }
    case X86_MOVQ: {
      if (o.dst == RegIdMemory) {
        V128 a = readVec(o.src[0], n);
        memcpy((void*)(uptr)o.address, a.q, 8);
        return true;
      }
      V128 v = {};
      v.q[0] = src(0, 8).q[0];
      put(v);
      return true;
    }
    case X86_MOVDQA:
    case X86_MOVDQU: {
      // The hardware would fault on such an address, so it is reported before the access is made.
      // 0x1008, for instance, leaves 8 and fails, while MOVDQU accepts it.
      if (cls == X86_MOVDQA && o.hasMem && (o.address & 15)) {
        fail("misaligned MOVDQA", n);
        return true;
      }
      if (o.dst == RegIdMemory) {
        V128 a = readVec(o.src[0], n);
        memcpy((void*)(uptr)o.address, a.b, 16);
        return true;
      }
      put(src(0));
      return true;
    }
    case X86_MOVDDUP: {
      V128 v = src(0, 8);
      v.q[1] = v.q[0];
      put(v);
      return true;
    }
    case X86_MOVLHPS: {  // one source: the destination keeps its low half
      V128 a = readVec(o.dst, n), b = src(0);
      a.q[1] = b.q[0];
      put(a);
      return true;
    }
    case X86_PINSRW: {
      V128 a = src(0);
      // Only the low three bits of the immediate select the word, so 10 means word 2. The value's
      // index comes from regs because the immediate also occupies a source slot.
      a.w[immOf(n, o) & 7] = (u16)readGpr(o.src[regs[1]], n);
      put(a);
      return true;
    }
    // ----- integer SSE
    case X86_PADDB: INT_BINARY(_mm_add_epi8); return true;
    case X86_PADDW: INT_BINARY(_mm_add_epi16); return true;
    case X86_PADDD: INT_BINARY(_mm_add_epi32); return true;
    case X86_PADDQ: INT_BINARY(_mm_add_epi64); return true;
    case X86_PSUBB: INT_BINARY(_mm_sub_epi8); return true;
    case X86_PSUBW: INT_BINARY(_mm_sub_epi16); return true;
    case X86_PSUBD: INT_BINARY(_mm_sub_epi32); return true;
    case X86_PSUBQ: INT_BINARY(_mm_sub_epi64); return true;
    case X86_PADDSB: INT_BINARY(_mm_adds_epi8); return true;
    case X86_PADDSW: INT_BINARY(_mm_adds_epi16); return true;
    case X86_PADDUSB: INT_BINARY(_mm_adds_epu8); return true;
    case X86_PADDUSW: INT_BINARY(_mm_adds_epu16); return true;
    case X86_PSUBSB: INT_BINARY(_mm_subs_epi8); return true;
    case X86_PSUBSW: INT_BINARY(_mm_subs_epi16); return true;
    case X86_PSUBUSB: INT_BINARY(_mm_subs_epu8); return true;
    case X86_PSUBUSW: INT_BINARY(_mm_subs_epu16); return true;
    case X86_PAND: case X86_ANDPS: case X86_ANDPD: INT_BINARY(_mm_and_si128); return true;
    case X86_PANDN: INT_BINARY(_mm_andnot_si128); return true;
    case X86_POR: INT_BINARY(_mm_or_si128); return true;
    case X86_PXOR: case X86_XORPS: INT_BINARY(_mm_xor_si128); return true;
    case X86_PCMPEQB: INT_BINARY(_mm_cmpeq_epi8); return true;
    case X86_PCMPEQW: INT_BINARY(_mm_cmpeq_epi16); return true;
    case X86_PCMPEQD: INT_BINARY(_mm_cmpeq_epi32); return true;
    case X86_PCMPGTB: INT_BINARY(_mm_cmpgt_epi8); return true;
    case X86_PCMPGTW: INT_BINARY(_mm_cmpgt_epi16); return true;
    case X86_PCMPGTD: INT_BINARY(_mm_cmpgt_epi32); return true;
    case X86_PAVGB: INT_BINARY(_mm_avg_epu8); return true;
    case X86_PAVGW: INT_BINARY(_mm_avg_epu16); return true;
    case X86_PMAXUB: INT_BINARY(_mm_max_epu8); return true;
    case X86_PMINUB: INT_BINARY(_mm_min_epu8); return true;
    case X86_PMAXSW: INT_BINARY(_mm_max_epi16); return true;
    case X86_PMINSW: INT_BINARY(_mm_min_epi16); return true;
    // SSE4.1 widening of the low half.
    case X86_PMOVZXBW: case X86_PMOVZXWD: case X86_PMOVZXDQ:
    case X86_PMOVSXBW: case X86_PMOVSXWD: case X86_PMOVSXDQ: {
      V128 a = src(0), r;
      // The sign-extending forms cast to the signed type of the source width first: byte 0x80
      // becomes 0xFF80, against 0x0080 for the zero-extending form.
      bool sign = cls == X86_PMOVSXBW || cls == X86_PMOVSXWD || cls == X86_PMOVSXDQ;
      if (cls == X86_PMOVZXBW || cls == X86_PMOVSXBW)
        for (int i = 0; i < 8; i++) r.w[i] = sign ? (u16)(int8_t)a.b[i] : a.b[i];
      if (cls == X86_PMOVZXWD || cls == X86_PMOVSXWD)
        for (int i = 0; i < 4; i++) r.d[i] = sign ? (u32)(int16_t)a.w[i] : a.w[i];
      if (cls == X86_PMOVZXDQ || cls == X86_PMOVSXDQ)
        for (int i = 0; i < 2; i++) r.q[i] = sign ? (u64)(int32_t)a.d[i] : a.d[i];
      put(r);
      return true;
    }
    // SSE4.1 maxima and minima, lane by lane.
    case X86_PMAXSB: case X86_PMINSB: case X86_PMAXUW: case X86_PMINUW:
    case X86_PMAXSD: case X86_PMINSD: case X86_PMAXUD: case X86_PMINUD: {
      if (rc < 2) {
        fail("two sources expected", n);
        return true;
      }
      V128 a = src(0), b = src(1), r;
      bool max = cls == X86_PMAXSB || cls == X86_PMAXUW || cls == X86_PMAXSD || cls == X86_PMAXUD;
      auto pick = [max](auto x, auto y) { return (max ? x > y : x < y) ? x : y; };
      // Signed bytes are computed for every class; the wider classes then overwrite all sixteen
      // bytes. Signedness comes from the casts: for 0xFFFFFFFF and 1 the signed maximum is 1 and
      // the unsigned one 0xFFFFFFFF.
      for (int i = 0; i < 16; i++) r.b[i] = (u8)pick((int8_t)a.b[i], (int8_t)b.b[i]);
      if (cls == X86_PMAXUW || cls == X86_PMINUW)
        for (int i = 0; i < 8; i++) r.w[i] = pick(a.w[i], b.w[i]);
      if (cls == X86_PMAXSD || cls == X86_PMINSD)
        for (int i = 0; i < 4; i++) r.d[i] = (u32)pick((int32_t)a.d[i], (int32_t)b.d[i]);
      if (cls == X86_PMAXUD || cls == X86_PMINUD)
        for (int i = 0; i < 4; i++) r.d[i] = pick(a.d[i], b.d[i]);
      put(r);
      return true;
    }
    case X86_PMULLW: INT_BINARY(_mm_mullo_epi16); return true;
    case X86_PMULHW: INT_BINARY(_mm_mulhi_epi16); return true;
    case X86_PMULHUW: INT_BINARY(_mm_mulhi_epu16); return true;
    case X86_PMULUDQ: INT_BINARY(_mm_mul_epu32); return true;
    case X86_PMADDWD: INT_BINARY(_mm_madd_epi16); return true;
    case X86_PACKSSWB: INT_BINARY(_mm_packs_epi16); return true;
    case X86_PACKSSDW: INT_BINARY(_mm_packs_epi32); return true;
    case X86_PACKUSWB: INT_BINARY(_mm_packus_epi16); return true;
    case X86_PUNPCKLBW: INT_BINARY(_mm_unpacklo_epi8); return true;
    case X86_PUNPCKLWD: INT_BINARY(_mm_unpacklo_epi16); return true;
    case X86_PUNPCKLDQ: INT_BINARY(_mm_unpacklo_epi32); return true;
    case X86_PUNPCKLQDQ: INT_BINARY(_mm_unpacklo_epi64); return true;
    case X86_PUNPCKHBW: INT_BINARY(_mm_unpackhi_epi8); return true;
    case X86_PUNPCKHWD: INT_BINARY(_mm_unpackhi_epi16); return true;
    case X86_PUNPCKHDQ: INT_BINARY(_mm_unpackhi_epi32); return true;
    case X86_PUNPCKHQDQ: INT_BINARY(_mm_unpackhi_epi64); return true;
    case X86_PSHUFB: INT_BINARY(_mm_shuffle_epi8); return true;
    case X86_PSIGNB: INT_BINARY(_mm_sign_epi8); return true;
    case X86_PHADDW: INT_BINARY(_mm_hadd_epi16); return true;
    case X86_PHADDD: INT_BINARY(_mm_hadd_epi32); return true;
    case X86_PABSB: put(fromX(_mm_abs_epi8(src(0).x))); return true;
    case X86_PABSW: put(fromX(_mm_abs_epi16(src(0).x))); return true;
    case X86_PABSD: put(fromX(_mm_abs_epi32(src(0).x))); return true;
    case X86_PSHUFD: put(pshufd(src(0), immOf(n, o))); return true;
    case X86_PSHUFLW: put(pshuflw(src(0), immOf(n, o))); return true;
    case X86_PSHUFHW: put(pshufhw(src(0), immOf(n, o))); return true;
    case X86_PSLLDQ: put(byteShift(src(0), (s32)immOf(n, o))); return true;
    // The negated count turns byteShift towards the low bytes.
    case X86_PSRLDQ: put(byteShift(src(0), -(s32)immOf(n, o))); return true;
    // The first source is the upper half of the pair, as in the instruction's destination operand.
    case X86_PALIGNR: put(palignr(src(0), src(1), immOf(n, o))); return true;
    case X86_PSLLW: shiftByCount([](__m128i a, __m128i c) { return _mm_sll_epi16(a, c); }); return true;
    case X86_PSLLD: shiftByCount([](__m128i a, __m128i c) { return _mm_sll_epi32(a, c); }); return true;
    case X86_PSLLQ: shiftByCount([](__m128i a, __m128i c) { return _mm_sll_epi64(a, c); }); return true;
    case X86_PSRLW: shiftByCount([](__m128i a, __m128i c) { return _mm_srl_epi16(a, c); }); return true;
    case X86_PSRLD: shiftByCount([](__m128i a, __m128i c) { return _mm_srl_epi32(a, c); }); return true;
    case X86_PSRLQ: shiftByCount([](__m128i a, __m128i c) { return _mm_srl_epi64(a, c); }); return true;
    case X86_PSRAW: shiftByCount([](__m128i a, __m128i c) { return _mm_sra_epi16(a, c); }); return true;
    case X86_PSRAD: shiftByCount([](__m128i a, __m128i c) { return _mm_sra_epi32(a, c); }); return true;
    // ----- floating point (the real instructions, under the live MXCSR)
    case X86_ADDPS: binary(FP_BINARY("addps")); return true;
    case X86_SUBPS: binary(FP_BINARY("subps")); return true;
    case X86_MULPS: binary(FP_BINARY("mulps")); return true;
    case X86_DIVPS: binary(FP_BINARY("divps")); return true;
    case X86_MAXPS: binary(FP_BINARY("maxps")); return true;
    case X86_MINPS: binary(FP_BINARY("minps")); return true;
    case X86_HADDPS: binary(FP_BINARY("haddps")); return true;
    case X86_ADDPD: binary(FP_BINARY("addpd")); return true;
    case X86_SUBPD: binary(FP_BINARY("subpd")); return true;
    case X86_MULPD: binary(FP_BINARY("mulpd")); return true;
    case X86_DIVPD: binary(FP_BINARY("divpd")); return true;
    case X86_CMPPS: put(cmpps(src(0), src(1), immOf(n, o))); return true;
    case X86_CMPPD: put(cmppd(src(0), src(1), immOf(n, o))); return true;
    case X86_CVTDQ2PS: {
      V128 a = src(0);
      __asm__ volatile("cvtdq2ps %0, %0" : "+x"(a.x));
      put(a);
      return true;
    }
    case X86_CVTTPS2DQ: {
      // A NaN or out-of-range lane comes out as 0x80000000, where NEON saturates and turns a NaN
      // into 0. The x86 result is kept, so any correction has to be made by other nodes of the
      // unit.
      V128 a = src(0);
      __asm__ volatile("cvttps2dq %0, %0" : "+x"(a.x));
      put(a);
      return true;
    }
    case X86_CVTPS2PD: {
      V128 a = src(0);
      __asm__ volatile("cvtps2pd %0, %0" : "+x"(a.x));
      put(a);
      return true;
    }
    case X86_CVTPD2PS: {
      // The two results land in the low half and the upper half becomes zero; CVTTPD2DQ does the
      // same.
      V128 a = src(0);
      __asm__ volatile("cvtpd2ps %0, %0" : "+x"(a.x));
      put(a);
      return true;
    }
    case X86_CVTDQ2PD: {
      V128 a = src(0);
      __asm__ volatile("cvtdq2pd %0, %0" : "+x"(a.x));
      put(a);
      return true;
    }
    case X86_CVTTPD2DQ: {
      V128 a = src(0);
      __asm__ volatile("cvttpd2dq %0, %0" : "+x"(a.x));
      put(a);
      return true;
    }
    default:
      // An unknown class stops the run, since skipping it would let the comparison go on with a
      // wrong state.
      fail(std::string("class without semantics ") + std::to_string(cls), n);
      return false;
  }
#undef INT_BINARY
}

// Follows one path through the blocks: it executes a block's nodes, then picks the out-edge that
// matches how the block ended. The path is over when no edge matches or when it reaches a block
// still pending lowering.
inline Outcome Machine::run(IrBlock* first) {
  IrBlock* block = first;
  u32 steps = 0;
  while (block && error.empty()) {
    // Sixteen blocks are allowed and the seventeenth is an error, which also ends a unit that
    // loops.
    if (++steps > 16) {
      fail("too many blocks", nullptr);
      break;
    }
    // next: kIrBlockNone when the block ran to its end, else 1 for a taken
    // conditional jump and 0 for one not taken.
    u32 next = kIrBlockNone;
    bool leave = false;
    // The list is circular with the block's own link as its end, so an empty block runs no node.
    for (IrListLink* l = block->nodes.next; l != &block->nodes; l = l->next) {
      if (block->stateFlags & kBlockPendingLowering) break;  // a block of the next instruction
      const IrNode* node = nodeOfLink(l);
      nodes++;
      if (trace) {
        char buf[512];
        IrText t;
        irTextInit(&t, buf, sizeof buf);
        dumpIrNode(&t, node);
        log += std::string(buf, t.length) + "\n";
      }
      if (!execute(block, node, &next, &leave)) break;
      if (!error.empty()) break;
    }
    // An error takes precedence over an exit noted in the same block.
    if (!error.empty()) return kMachineError;
    if (leave) return kLeftToInterpreter;
    // The same flag that kept the block's nodes from running also ends the path here, which counts
    // as running to the end.
    if (block->stateFlags & kBlockPendingLowering) break;
    IrBlock* on = nullptr;
    for (u32 e = block->firstOutEdge; e; e = irEdge(e)->nextOut) {
      bool jump = (irEdge(e)->flags & kEdgeJump) != 0;
      // After a taken jump only the edge marked kEdgeJump qualifies, after one not taken only the
      // unmarked edge, and without a conditional jump whichever edge there is.
      if (next == kIrBlockNone || (next == 1) == jump) on = irBlockById(irEdge(e)->target);
    }
    // Without a jump nothing decides between two edges, so this is reported rather than letting
    // the last one win.
    if (next == kIrBlockNone && block->firstOutEdge && irEdge(block->firstOutEdge)->nextOut)
      fail("a block with two ways on and no conditional jump", nullptr);
    block = on;
  }
  return error.empty() ? kRanToEnd : kMachineError;
}

}  // namespace neon_ir
