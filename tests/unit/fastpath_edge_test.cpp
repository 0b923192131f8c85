// Edge cases of the ARM and Thumb fast paths and their helpers, one row
// each: the instruction, the state it starts from, what the fast path must
// answer (an opcode id, or 0 to decline) and the state it must leave. Rows
// marked "then table" run the table path after the decline, to show where
// a declined instruction ends up.
#include <functional>
#include <vector>

#include "tests/unit/fastpath_support.h"

namespace {

using namespace fastpath_test;

// The three addresses share one scratch area that baseState clears for each row. Data starts at
// +0x2000, code at +0x4000 and the stack pointer at +0x6000, so they lie 0x2000 bytes apart. Rows
// stay within a few bytes of their base; the farthest data access here is at kData + 0xFFF, still
// short of the code.
constexpr u32 kCode = kScratchBase + 0x4000;
constexpr u32 kData = kScratchBase + 0x2000;
// Initial sp. Pushes write below this address and pops read from it upwards, so a row that pops
// must store its words at kStack and above in its Given.
constexpr u32 kStack = kScratchBase + 0x6000;
constexpr u32 kAnyId = 0xFFFFFFFF;

// Collects the mismatches of one row.
struct Checker {
  // Empty means the row has passed so far. Each mismatch is appended instead of ending the check,
  // so one failure message lists every wrong register or flag of the row.
  std::string text;
  void eq(const char* what, u32 got, u32 want) {
    if (got != want) text += std::string(" ") + what + "=" + hex(got) + " want " + hex(want);
  }
};

// Runs after baseState and before the instruction is written at pc. It may therefore move r15, but
// bytes it stores at the instruction's own address are overwritten. A row with nothing to set
// still passes an empty lambda, because calling an empty std::function throws.
typedef std::function<void(GuestCpuState*)> Given;
// Gets the live state after the last run of the row. An empty body does not leave a declined row
// unchecked: runRows compares its snapshots and tests its id and outcome anyway.
typedef std::function<void(const GuestCpuState*, Checker&)> Expect;

// One row of the tables, filled by aggregate initialisation in member order, so a new member
// belongs at the end with a default value; otherwise the existing rows would shift.
struct EdgeRow {
  const char* name;
  u32 isa;
  // An element left out is zero, so a 16-bit Thumb instruction is followed in memory by the
  // halfword 0x0000. ARM rows use only the first element.
  u32 code[2];  // ARM word, or the Thumb halfwords (one for a 16-bit instruction)
  Given given;
  // Zero is expected for a guest SIGILL or a host fault too, so a decline is recognised by zero
  // together with kRanToEnd in wantOutcome.
  u32 wantId;       // 0: the fast path declines
  u32 wantOutcome;  // kRanToEnd, kGuestSigill or kHostFault
  Expect expect;
  // When set, wantOutcome and expect describe the state after the table path has run, while wantId
  // stays 0 for the decline that came first.
  bool thenTable = false;
};

// Guest addresses are used directly as host addresses. The value is read in host byte order, which
// is why rows with big-endian data expect it reversed: 0x11223344 stored by such a guest reads
// back here as 0x44332211.
u32 word(u32 address) { return *(const u32*)(uptr)address; }
void setWord(u32 address, u32 v) { *(u32*)(uptr)address = v; }
// Stores bytes in ascending address order whatever the guest's data endianness, so a row can spell
// out the exact memory image. The address parameter is a copy and serves as the cursor.
void setBytes(u32 address, std::initializer_list<u8> bytes) {
  for (u8 b : bytes) *(u8*)(uptr)address++ = b;
}
ConditionHistoryEntry historyAt(u32 address) { return ConditionHistoryTable[conditionHistoryIndex(address)]; }
// Looks through the six slots a site may occupy and returns the first entry that carries the site.
// With no match both fields are zero, so a check for a non-zero target also fails when nothing was
// recorded.
IndirectTargetEntry indirectFor(u32 site) {
  for (u32 i = 0; i < 6; i++) {
    IndirectTargetEntry e = IndirectTargetTable[indirectSlot(site, i)];
    if (e.site == site) return e;
  }
  return {0, 0};
}

// Brings state, scratch memory and the side tables to a known start, so that no row sees what an
// earlier one left. It must run before the row's Given, since it wipes everything a Given may set.
void baseState(u32 isa) {
  GuestCpuState* s = currentGuestState();
  // All registers and flags start at zero, and rows with an empty Given rely on it: BEQ is not
  // taken because Z is 0, and BGT is taken because Z is 0 and N equals V.
  memset(s, 0, sizeof *s);
  memset((void*)(uptr)kScratchBase, 0, kScratchSize);
  s->r[13] = kStack;
  s->r[15] = kCode;
  s->isaState = isa;
  s->pcSplit = 1;
  s->alignStrict = 1;
  // 0x1F80 is the x86 default for MXCSR, with all SIMD floating-point exceptions masked. The zero
  // left by the memset would stand for all of them unmasked.
  s->mxcsrImage = 0x1F80;
  // This flag and the instruction address below live in the runtime area, which the memset of the
  // guest state does not reach, so they are reset separately.
  currentRuntimeArea()->svcPending = 0;
  currentRuntimeArea()->currentInsnAddr = kStaleInsnAddr;
  // Only the slots around kCode are cleared, because the rows look up no other site. Without this,
  // a target recorded by an earlier row at the same address could satisfy the check of a later
  // one.
  for (u32 i = 0; i < kIndirectNeighbourhood; i++) IndirectTargetTable[indirectSlot(kCode, i)] = {0, 0};
  // The zero tag lets a row tell an untouched entry from one that recorded a condition that
  // failed; both have a history of 0.
  ConditionHistoryTable[conditionHistoryIndex(kCode)] = {0, 0};
  // Emptying both sets makes their contents attributable to the current row: a marked site or a
  // fault pc count of 1 cannot come from an earlier one.
  MarkedSiteSet.count = 0;
  FaultPcSet.count = 0;
}


// Callers pass 0 or 1 for each flag. Rows choose values that an unwanted flag update would change,
// so that "keeps the flags" can be told from "computed the same flags".
void nzcv(GuestCpuState* s, u32 n, u32 z, u32 c, u32 v) {
  s->n = (u8)n;
  s->z = (u8)z;
  s->c = (u8)c;
  s->v = (u8)v;
}

// Checks all four flags under separate names, so a failure shows which one differs. The carry
// parameter is called cf because c is the checker here.
void expectNzcv(const GuestCpuState* s, Checker& c, u32 n, u32 z, u32 cf, u32 v) {
  c.eq("n", s->n, n);
  c.eq("z", s->z, z);
  c.eq("c", s->c, cf);
  c.eq("v", s->v, v);
}

// ARM rows, each starting at kCode with a cleared state. The ids are literal opcode ids, so
// renumbering the opcodes means changing them here too. kFastPathSkipped stands in for the id
// where the fast path executes the instruction without reporting which one it was.
std::vector<EdgeRow> armRows() {
  return {
      {"MOVNE r0, r0 with Z set is skipped; only the condition history changes", kIsaArm, {0x1A000000},
       [](GuestCpuState* s) { s->z = 1; s->r[0] = 7; }, kFastPathSkipped, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         c.eq("r0", s->r[0], 7);
         c.eq("pc", s->r[15], kCode + 4);
         // NE fails with Z set, so the recorded outcome is 0, the same as in a cleared entry. The
         // tag is what shows that the entry was written.
         c.eq("history.tag", historyAt(kCode).tag, conditionHistoryTag(kCode));
         c.eq("history", historyAt(kCode).history, 0);
       }},
      {"BX lr to a Thumb address", kIsaArm, {0xE12FFF1E}, [](GuestCpuState* s) { s->r[14] = 0x8001; }, 43, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // Bit 0 of 0x8001 selects Thumb and is dropped from pc, but the indirect-target table
         // keeps the value as it stood in the register, bit included.
         c.eq("pc", s->r[15], 0x8000);
         c.eq("isa", s->isaState, kIsaThumb);
         c.eq("indirect", indirectFor(kCode).target, 0x8001);
       }},
      {"BX lr with bits 1-0 = 10 raises SIGILL", kIsaArm, {0xE12FFF1E}, [](GuestCpuState* s) { s->r[14] = 0x8002; },
       0, kGuestSigill, [](const GuestCpuState* s, Checker& c) { c.eq("pc", s->r[15], kCode); }},
      {"MOV pc, lr interworks and writes no flags", kIsaArm, {0xE1A0F00E},
       [](GuestCpuState* s) { s->r[14] = 0x9001; nzcv(s, 1, 0, 1, 1); }, kFastPathSkipped, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // In ARM state a MOV to pc interworks as BX does: 0x9001 gives pc 0x9000 in Thumb state,
         // and the table again holds the raw 0x9001.
         c.eq("pc", s->r[15], 0x9000);
         c.eq("isa", s->isaState, kIsaThumb);
         expectNzcv(s, c, 1, 0, 1, 1);
         c.eq("indirect", indirectFor(kCode).target, 0x9001);
       }},
      {"MOVS pc, lr writes no flags either", kIsaArm, {0xE1B0F00E},
       [](GuestCpuState* s) { s->r[14] = 0x9000; nzcv(s, 0, 1, 0, 1); }, kFastPathSkipped, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         c.eq("pc", s->r[15], 0x9000);
         c.eq("isa", s->isaState, kIsaArm);
         // Z starts at 1 although the moved value 0x9000 is not zero, so an ordinary MOVS flag
         // update would clear it and fail here.
         expectNzcv(s, c, 0, 1, 0, 1);
       }},
      {"LDR r0, [pc] reads the instruction's address + 8", kIsaArm, {0xE59F0000},
       [](GuestCpuState*) { setWord(kCode + 8, 0xCAFEF00D); }, 196, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) { c.eq("r0", s->r[0], 0xCAFEF00D); }},
      {"LDR r0, [r1] from the kernel TLS word is declined, the table path gives the TLS value", kIsaArm,
       {0xE5910000}, [](GuestCpuState* s) { s->r[1] = 0xFFFF0FF0; s->tls = 0x7E57; }, 0, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // 0xFFFF0FF0 is the TLS word of the Linux kernel helper page on ARM. The value must come
         // from the guest state's tls field, not from host memory at that address, which need not
         // be mapped.
         c.eq("r0", s->r[0], 0x7E57);
         c.eq("fault pc recorded", FaultPcSet.count, 1);
       },
       true},
      {"LDR r0, [r1, r2] from the kernel version word is declined", kIsaArm, {0xE7910002},
       [](GuestCpuState* s) { s->r[1] = 0xFFFF0F00; s->r[2] = 0xFC; }, 0, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) { c.eq("r0", s->r[0], 5); }, true},
      {"ANDS pc, r0, r1, LSL #1 branches with interworking and keeps N, Z, C", kIsaArm, {0xE010F081},
       [](GuestCpuState* s) { s->r[0] = 0xFFFFFFFF; s->r[1] = 0x4800; nzcv(s, 1, 1, 0, 0); }, 74, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // 0x4800 shifted left by one is 0x9000, and ANDing it with all ones leaves 0x9000. Bits
         // 1-0 are clear, so the target is ARM code.
         c.eq("pc", s->r[15], 0x9000);
         c.eq("isa", s->isaState, kIsaArm);
         // The result 0x9000 is neither negative nor zero, so a flag update would clear the N and
         // Z that the row sets beforehand.
         expectNzcv(s, c, 1, 1, 0, 0);
       }},
      {"SUBS r0, r0, #1 reports the skipped id", kIsaArm, {0xE2500001}, [](GuestCpuState* s) { s->r[0] = 1; },
       kFastPathSkipped, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         c.eq("r0", s->r[0], 0);
         // 1 - 1 gives zero without a borrow. ARM subtraction sets C when there is no borrow,
         // hence Z and C are both 1.
         expectNzcv(s, c, 0, 1, 1, 0);
       }},
      {"SUBS r0, r0, r1 reports its id", kIsaArm, {0xE0500001}, [](GuestCpuState* s) { s->r[0] = 1; s->r[1] = 2; },
       76, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         c.eq("r0", s->r[0], 0xFFFFFFFF);
         // 1 - 2 borrows, so C is 0; the result 0xFFFFFFFF is negative, and there is no signed
         // overflow, so V is 0.
         expectNzcv(s, c, 1, 0, 0, 0);
       }},
      {"PUSH {r4, lr}", kIsaArm, {0xE92D4010}, [](GuestCpuState* s) { s->r[4] = 0x44; s->r[14] = 0xEE; }, 304,
       kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // The lowest-numbered register goes to the lowest address whatever the order in the list:
         // r4 at sp - 8, lr at sp - 4.
         c.eq("[sp-8]", word(kStack - 8), 0x44);
         c.eq("[sp-4]", word(kStack - 4), 0xEE);
         c.eq("sp", s->r[13], kStack - 8);
       }},
      {"PUSH {r4, lr} with big-endian data swaps both words", kIsaArm, {0xE92D4010},
       [](GuestCpuState* s) { s->r[4] = 0x11223344; s->r[14] = 0x55667788; s->bigEndianData = 1; }, 304,
       kRanToEnd,
       [](const GuestCpuState*, Checker& c) {
         // The bytes are swapped within each word only. r4 still takes the lower address, so
         // swapping the block as a whole would fail here.
         c.eq("[sp-8]", word(kStack - 8), 0x44332211);
         c.eq("[sp-4]", word(kStack - 4), 0x88776655);
       }},
      {"LDM with the S bit is declined", kIsaArm, {0xE8FD8000}, [](GuestCpuState*) {}, 0, kRanToEnd,
       [](const GuestCpuState*, Checker&) {}},
      {"MOV pc, #16 takes the MOV-immediate shortcut with interworking", kIsaArm, {0xE3A0F010},
       [](GuestCpuState*) {}, 163, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         c.eq("pc", s->r[15], 16);
         c.eq("isa", s->isaState, kIsaArm);
         c.eq("indirect", indirectFor(kCode).target, 16);
       }},
      {"PLD [r0, #4] is a hint", kIsaArm, {0xF5D0F004}, [](GuestCpuState*) {}, kFastPathSkipped, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) { c.eq("pc", s->r[15], kCode + 4); }},
      {"an unconditional word other than PLD is declined (BLX immediate)", kIsaArm, {0xFA000000},
       [](GuestCpuState*) {}, 0, kRanToEnd, [](const GuestCpuState*, Checker&) {}},
      {"a conditional word the fast path does not know is declined before its condition is tested", kIsaArm,
       {0x17F000F0}, [](GuestCpuState* s) { s->z = 1; }, 0, kRanToEnd,
       [](const GuestCpuState*, Checker& c) { c.eq("history.tag", historyAt(kCode).tag, 0); }},
      {"SUB pc, r3, #63 reaching the compare-and-swap helper marks the site", kIsaArm, {0xE243F03F},
       [](GuestCpuState* s) { s->r[3] = 0xFFFF0FFF; }, kFastPathSkipped, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // 0xFFFF0FFF - 63 is 0xFFFF0FC0, the kernel's compare-and-swap helper. The site is marked
         // for this computed jump, while the BX row below reaches the same address and must leave
         // its site unmarked.
         c.eq("pc", s->r[15], 0xFFFF0FC0);
         c.eq("marked", isMarkedSite(kCode), 1);
         c.eq("indirect", indirectFor(kCode).target, 0xFFFF0FC0);
       }},
      {"BX to the compare-and-swap helper does not mark the site", kIsaArm, {0xE12FFF13},
       [](GuestCpuState* s) { s->r[3] = 0xFFFF0FC0; }, 43, kRanToEnd,
       [](const GuestCpuState*, Checker& c) { c.eq("marked", isMarkedSite(kCode), 0); }},
      {"LDR r0, [r0, #4]! (base also loaded) is left to the table path", kIsaArm, {0xE5B00004},
       [](GuestCpuState* s) { s->r[0] = kData; setWord(kData + 4, 0x1234); }, 0, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) { c.eq("r0", s->r[0], 0x1234); }, true},
      {"POP {r0, sp} (SIGILL for the table path) is declined", kIsaArm, {0xE8BD2001}, [](GuestCpuState*) {}, 0,
       kRanToEnd, [](const GuestCpuState*, Checker&) {}},
      {"LDR pc from an address ending in 2 raises SIGILL", kIsaArm, {0xE591F000},
       [](GuestCpuState* s) { s->r[1] = kData + 2; }, 0, kGuestSigill,
       [](const GuestCpuState* s, Checker& c) { c.eq("pc", s->r[15], kCode); }},
      {"BL stores the return address and branches", kIsaArm, {0xEB000010}, [](GuestCpuState*) {}, 317, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // The return address is that of the next word, with bit 0 clear because the caller is ARM
         // code.
         c.eq("lr", s->r[14], kCode + 4);
         // The offset field 0x10 counts words, giving 0x40 bytes, and is added to the ARM pc,
         // which reads as the instruction's address + 8.
         c.eq("pc", s->r[15], kCode + 8 + 0x40);
       }},
      {"SVC #0x123456", kIsaArm, {0xEF123456}, [](GuestCpuState*) {}, 320, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // The 24-bit immediate is passed on whole in the guest state, while the pending flag is
         // kept in the runtime area.
         c.eq("exitValue", s->exitValue, 0x123456);
         c.eq("svcPending", currentRuntimeArea()->svcPending, 1);
       }},
      {"LDM from a base ending in 2 is made at that base (start-up alignment bytes)", kIsaArm, {0xE8900006},
       [](GuestCpuState* s) { s->r[0] = kData + 2; setBytes(kData + 2, {1, 0, 0, 0, 2, 0, 0, 0}); }, 308,
       kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // The words lie at kData + 2 and kData + 6. If the base were rounded down to kData, r1
         // would come out as 0x00010000 and r2 as 0x00020000.
         c.eq("r1", s->r[1], 1);
         c.eq("r2", s->r[2], 2);
       }},
      {"with alignCheck set an unaligned LDR goes to the table path", kIsaArm, {0xE5910000},
       [](GuestCpuState* s) { s->r[1] = kData + 1; s->alignCheck = 1; }, 0, kRanToEnd,
       [](const GuestCpuState*, Checker&) {}},
      {"with alignCheck set an aligned LDR is executed", kIsaArm, {0xE5910000},
       [](GuestCpuState* s) { s->r[1] = kData; s->alignCheck = 1; setWord(kData, 9); }, 197, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) { c.eq("r0", s->r[0], 9); }},
  };
}

// Thumb rows for both instruction sizes. An itState of 0x08 describes the last instruction of an
// EQ block; each of the three encodings tried in that state must be declined with itState
// unchanged, which the snapshot comparison and the first row's check cover.
std::vector<EdgeRow> thumbRows() {
  return {
      {"inside an IT block a 16-bit instruction is declined", kIsaThumb, {0x0000},
       [](GuestCpuState* s) { s->itState = 0x08; }, 0, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) { c.eq("itState", s->itState, 0x08); }},
      {"inside an IT block BL is declined", kIsaThumb, {0xF001, 0xF800}, [](GuestCpuState* s) { s->itState = 0x08; },
       0, kRanToEnd, [](const GuestCpuState*, Checker&) {}},
      {"inside an IT block a 32-bit instruction is declined", kIsaThumb, {0xEA41, 0x0002},
       [](GuestCpuState* s) { s->itState = 0x08; }, 0, kRanToEnd, [](const GuestCpuState*, Checker&) {}},
      {"MOVS r0, r0 sets N and Z and keeps C", kIsaThumb, {0x0000},
       [](GuestCpuState* s) { s->r[0] = 0x80000000; s->c = 1; }, 691, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) { expectNzcv(s, c, 1, 0, 1, 0); }},
      {"LSR r0, r0, #32 is declined", kIsaThumb, {0x0800}, [](GuestCpuState*) {}, 0, kRanToEnd,
       [](const GuestCpuState*, Checker&) {}},
      {"ASRS r0, r1 by a register whose low byte is 0 is declined", kIsaThumb, {0x4108},
       [](GuestCpuState* s) { s->r[1] = 0x100; }, 0, kRanToEnd, [](const GuestCpuState*, Checker&) {}},
      {"ASRS r0, r1 by 40", kIsaThumb, {0x4108}, [](GuestCpuState* s) { s->r[0] = 0x80000000; s->r[1] = 40; }, 708,
       kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // A register shift takes its amount from the low byte, here 40. Beyond 31 an arithmetic
         // shift fills the result with the sign bit and C receives that bit too, so 0x80000000
         // becomes 0xFFFFFFFF with C set.
         c.eq("r0", s->r[0], 0xFFFFFFFF);
         c.eq("c", s->c, 1);
       }},
      {"IT EQ", kIsaThumb, {0xBF08}, [](GuestCpuState*) {}, 756, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) { c.eq("itState", s->itState, 0x08); }},
      {"NOP", kIsaThumb, {0xBF00}, [](GuestCpuState*) {}, 771, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // NOP shares its encoding space with IT and differs by a zero mask field, so itState has
         // to stay 0 here where 0xBF08 above sets it.
         c.eq("itState", s->itState, 0);
         c.eq("pc", s->r[15], kCode + 2);
       }},
      {"YIELD is declined", kIsaThumb, {0xBF10}, [](GuestCpuState*) {}, 0, kRanToEnd,
       [](const GuestCpuState*, Checker&) {}},
      {"BEQ to itself, taken", kIsaThumb, {0xD0FE}, [](GuestCpuState* s) { s->z = 1; }, 780, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // The branch offset is -4 and Thumb pc reads as the instruction's address + 4, so the
         // target is the branch itself. pc is then the same as before the run; the history bit
         // below is what shows the branch as taken.
         c.eq("pc", s->r[15], kCode);
         c.eq("history", historyAt(kCode).history, 1);
       }},
      {"BEQ to itself, not taken", kIsaThumb, {0xD0FE}, [](GuestCpuState*) {}, 780, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         c.eq("pc", s->r[15], kCode + 2);
         c.eq("history", historyAt(kCode).history, 0);
       }},
      {"BGT to itself, taken", kIsaThumb, {0xDCFE}, [](GuestCpuState*) {}, 780, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         c.eq("pc", s->r[15], kCode);
         c.eq("history", historyAt(kCode).history, 1);
       }},
      {"UDF is declined", kIsaThumb, {0xDE00}, [](GuestCpuState*) {}, 0, kRanToEnd,
       [](const GuestCpuState*, Checker&) {}},
      {"CBZ r0 taken records no outcome", kIsaThumb, {0xB108}, [](GuestCpuState*) {}, 759, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // The encoded offset is 2 bytes, added to the instruction's address + 4, hence kCode + 6.
         c.eq("pc", s->r[15], kCode + 6);
         // BEQ records a 1 when taken, whereas CBZ must leave the cleared entry alone even though
         // it branches.
         c.eq("history", historyAt(kCode).history, 0);
       }},
      {"CBNZ r0 not taken", kIsaThumb, {0xB908}, [](GuestCpuState*) {}, 765, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) { c.eq("pc", s->r[15], kCode + 2); }},
      {"SUB sp, sp, #508", kIsaThumb, {0xB0FF}, [](GuestCpuState* s) { s->r[13] = 0x1000; }, 758, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) { c.eq("sp", s->r[13], 0x1000 - 508); }},
      {"MOV pc, r0 stays in Thumb and records nothing", kIsaThumb, {0x4687}, [](GuestCpuState* s) { s->r[0] = 0x9001; },
       724, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // Unlike BX, the Thumb MOV to pc does not interwork: bit 0 of 0x9001 is discarded and the
         // state stays Thumb.
         c.eq("pc", s->r[15], 0x9000);
         c.eq("isa", s->isaState, kIsaThumb);
         // The site field is checked because indirectFor answers a site of 0 when no slot holds
         // kCode, which is how a missing record shows.
         c.eq("indirect", indirectFor(kCode).site, 0);
       }},
      {"BX r0 records the target", kIsaThumb, {0x4700}, [](GuestCpuState* s) { s->r[0] = 0x9001; }, 725, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         c.eq("pc", s->r[15], 0x9000);
         c.eq("indirect", indirectFor(kCode).target, 0x9001);
       }},
      {"BLX r0 to ARM links with the Thumb bit", kIsaThumb, {0x4780}, [](GuestCpuState* s) { s->r[0] = 0x9000; }, 726,
       kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // BLX here is 16 bits long, so the link points at kCode + 2. Bit 0 is set so that a later
         // BX lr from ARM code returns in Thumb state.
         c.eq("lr", s->r[14], (kCode + 2) | 1);
         c.eq("isa", s->isaState, kIsaArm);
       }},
      {"ADD sp, r0 is declined", kIsaThumb, {0x4485}, [](GuestCpuState*) {}, 0, kRanToEnd,
       [](const GuestCpuState*, Checker&) {}},
      {"ADD r0, sp is declined", kIsaThumb, {0x4468}, [](GuestCpuState*) {}, 0, kRanToEnd,
       [](const GuestCpuState*, Checker&) {}},
      {"ADD pc, pc raises SIGILL", kIsaThumb, {0x44FF}, [](GuestCpuState*) {}, 0, kGuestSigill,
       [](const GuestCpuState* s, Checker& c) { c.eq("pc", s->r[15], kCode); }},
      {"POP {r0, pc} to an ARM address", kIsaThumb, {0xBD01},
       [](GuestCpuState*) { setWord(kStack, 5); setWord(kStack + 4, 0x8000); }, 769, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // The word at sp goes to r0 and the one above it to pc. 0x8000 has bit 0 clear, so this
         // pop leaves Thumb state, and sp moves past both words.
         c.eq("r0", s->r[0], 5);
         c.eq("pc", s->r[15], 0x8000);
         c.eq("isa", s->isaState, kIsaArm);
         c.eq("sp", s->r[13], kStack + 8);
       }},
      {"POP {r0, pc} with bits 1-0 = 10 raises SIGILL after r0, sp unchanged", kIsaThumb, {0xBD01},
       [](GuestCpuState*) { setWord(kStack, 5); setWord(kStack + 4, 0x8002); }, 0, kGuestSigill,
       [](const GuestCpuState* s, Checker& c) {
         // The registers below pc are loaded before the target 0x8002 is rejected, so r0 already
         // holds 5, while sp is not yet written. runRows compares snapshots only for declines, so
         // this partial effect is allowed.
         c.eq("r0", s->r[0], 5);
         c.eq("sp", s->r[13], kStack);
       }},
      {"STMIA r0!, {r0, r1} stores the old r0", kIsaThumb, {0xC003},
       [](GuestCpuState* s) { s->r[0] = kData; s->r[1] = 11; }, 778, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // r0 is the lowest register in the list, so its original value is stored first and the
         // write-back of kData + 8 comes afterwards.
         c.eq("[data]", word(kData), kData);
         c.eq("[data+4]", word(kData + 4), 11);
         c.eq("r0", s->r[0], kData + 8);
       }},
      {"LDMIA r0!, {r0, r1} does not write r0 back", kIsaThumb, {0xC803},
       [](GuestCpuState* s) { s->r[0] = kData; setWord(kData, 3); setWord(kData + 4, 4); }, 779, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // With the base in the list the loaded value wins: r0 ends as 3, not as the write-back
         // address kData + 8.
         c.eq("r0", s->r[0], 3);
         c.eq("r1", s->r[1], 4);
       }},
      {"BL with offset +0x1000", kIsaThumb, {0xF001, 0xF800}, [](GuestCpuState*) {}, 1138, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // BL takes two halfwords, so the link is kCode + 4 with the Thumb bit set. The target is
         // that same address plus the offset.
         c.eq("lr", s->r[14], (kCode + 4) | 1);
         c.eq("pc", s->r[15], kCode + 4 + 0x1000);
         c.eq("isa", s->isaState, kIsaThumb);
       }},
      {"BLX immediate switches to ARM at a word-aligned target", kIsaThumb, {0xF000, 0xE802},
       [](GuestCpuState* s) { s->r[15] = kCode + 2; }, 1139, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         c.eq("lr", s->r[14], (kCode + 6) | 1);
         // The row starts at kCode + 2 so that pc, which reads as kCode + 6, has to be rounded
         // down to a word before the offset of 4 is added. Leaving out the rounding would put the
         // ARM target 2 bytes too high.
         c.eq("pc", s->r[15], ((kCode + 6) & ~3u) + 4);
         c.eq("isa", s->isaState, kIsaArm);
       }},
      {"B<c>.W with J1 set (negative offset), taken", kIsaThumb, {0xF43F, 0xAFFE}, [](GuestCpuState* s) { s->z = 1; },
       1117, kRanToEnd, [](const GuestCpuState* s, Checker& c) { c.eq("pc", s->r[15], kCode); }},
      {"NOP.W, a control instruction in the branch space, is declined", kIsaThumb, {0xF3AF, 0x8000},
       [](GuestCpuState*) {}, 0, kRanToEnd, [](const GuestCpuState*, Checker&) {}},
      {"B.W backward", kIsaThumb, {0xF7FF, 0xBFFC}, [](GuestCpuState*) {}, 1137, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) { c.eq("pc", s->r[15], kCode - 4); }},
      {"MOVS.W r0, #0x80000000 takes C from the rotated constant", kIsaThumb, {0xF05F, 0x4000},
       [](GuestCpuState*) {}, 1082, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // The immediate fields form 0x400: a rotation of 8 and the value 0x80, and 0x80 rotated
         // right by 8 is 0x80000000. Bit 31 of a rotated constant goes to C, so N and C are both
         // set.
         c.eq("r0", s->r[0], 0x80000000);
         expectNzcv(s, c, 1, 0, 1, 0);
       }},
      {"CMN.W r0, #1 wraps to zero with carry", kIsaThumb, {0xF110, 0x0F01}, [](GuestCpuState* s) { s->r[0] = ~0u; },
       1089, kRanToEnd, [](const GuestCpuState* s, Checker& c) { expectNzcv(s, c, 0, 1, 1, 0); }},
      {"MOVT r1 keeps the low half", kIsaThumb, {0xF2C1, 0x2134}, [](GuestCpuState* s) { s->r[1] = 0xAAAA5678; },
       1105, kRanToEnd, [](const GuestCpuState* s, Checker& c) { c.eq("r1", s->r[1], 0x12345678); }},
      {"UBFX with a field past bit 31 is declined", kIsaThumb, {0xF3C0, 0x71C1}, [](GuestCpuState*) {}, 0,
       kRanToEnd, [](const GuestCpuState*, Checker&) {}},
      {"B<c>.W forward, taken", kIsaThumb, {0xF000, 0x8010}, [](GuestCpuState* s) { s->z = 1; }, 1117, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) { c.eq("pc", s->r[15], kCode + 4 + 0x20); }},
      {"PUSH {r0} from an sp ending in 2 is made there", kIsaThumb, {0xB401},
       [](GuestCpuState* s) { s->r[13] = kStack + 2; s->r[0] = 0xA1B2C3D4; }, 764, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // sp goes from kStack + 2 to kStack - 2 and the word is written exactly there; neither
         // address is rounded to a word boundary.
         c.eq("[sp-2]", word(kStack - 2), 0xA1B2C3D4);
         c.eq("sp", s->r[13], kStack - 2);
       }},
      {"POP.W {r0, r1} from an sp ending in 2 is made there", kIsaThumb, {0xE8BD, 0x0003},
       [](GuestCpuState* s) { s->r[13] = kStack + 2; setWord(kStack + 2, 7); setWord(kStack + 6, 8); }, 823,
       kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // The two words are read at kStack + 2 and kStack + 6, and sp ends 8 bytes above its
         // misaligned start, at kStack + 10.
         c.eq("r0", s->r[0], 7);
         c.eq("r1", s->r[1], 8);
         c.eq("sp", s->r[13], kStack + 10);
       }},
      {"POP.W with r13 listed (SIGILL for the table path) is declined", kIsaThumb, {0xE8BD, 0x2001},
       [](GuestCpuState*) {}, 0, kRanToEnd, [](const GuestCpuState*, Checker&) {}},
      {"PUSH.W with pc listed is declined", kIsaThumb, {0xE92D, 0x8001}, [](GuestCpuState*) {}, 0, kRanToEnd,
       [](const GuestCpuState*, Checker&) {}},
      {"PUSH.W {r4, lr}", kIsaThumb, {0xE92D, 0x4010}, [](GuestCpuState* s) { s->r[4] = 4; s->r[14] = 14; }, 825,
       kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         c.eq("[sp-8]", word(kStack - 8), 4);
         c.eq("[sp-4]", word(kStack - 4), 14);
         c.eq("sp", s->r[13], kStack - 8);
       }},
      {"CMP.W r0, #1", kIsaThumb, {0xF1B0, 0x0F01}, [](GuestCpuState* s) { s->r[0] = 1; }, 1094, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) { expectNzcv(s, c, 0, 1, 1, 0); }},
      {"SUB.W with Rd = 15 and S clear (undefined) is declined", kIsaThumb, {0xF1A0, 0x0F01}, [](GuestCpuState*) {},
       0, kRanToEnd, [](const GuestCpuState*, Checker&) {}},
      {"BICS.W pc, r0, r1 writes pc and no flag", kIsaThumb, {0xEA30, 0x0F01},
       [](GuestCpuState* s) { s->r[0] = 0x9003; s->r[1] = 2; nzcv(s, 0, 0, 1, 0); }, 835, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // 0x9003 with bit 1 cleared is 0x9001. Bit 0 is then dropped from pc without selecting a
         // state, so execution stays in Thumb at 0x9000.
         c.eq("pc", s->r[15], 0x9000);
         c.eq("isa", s->isaState, kIsaThumb);
         expectNzcv(s, c, 0, 0, 1, 0);
       }},
      {"EORS.W r0, r1, #0xFF00FF00", kIsaThumb, {0xF091, 0x20FF}, [](GuestCpuState* s) { s->r[1] = 0xFF00FF00; },
       1085, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // The immediate 0x2FF is a replicated pattern: the byte 0xFF placed in bits 31-24 and
         // 15-8 gives 0xFF00FF00, which cancels r1 exactly.
         c.eq("r0", s->r[0], 0);
         c.eq("z", s->z, 1);
       }},
      {"LDRB.W r0, [r1, #0xFFF]", kIsaThumb, {0xF891, 0x0FFF},
       [](GuestCpuState* s) { s->r[1] = kData; setBytes(kData + 0xFFF, {0x9C}); }, 1201, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) { c.eq("r0", s->r[0], 0x9C); }},
      {"STRH.W r0, [r1, #2] with big-endian data", kIsaThumb, {0xF8A1, 0x0002},
       [](GuestCpuState* s) { s->r[0] = 0x1122; s->r[1] = kData; s->bigEndianData = 1; }, 1146, kRanToEnd,
       [](const GuestCpuState*, Checker& c) { c.eq("[data]", word(kData), 0x22110000); }},
  };
}

// The kernel helper page's addresses are ordinary host addresses, and a 32-bit
// process's stack can reach 0xFFFF0000 under address randomisation. The page is
// kept without access when nothing of the process lies there, so that a read of
// it faults; otherwise the read finds the process's own memory.
bool reserveKernelHelperPage() {
  void* want = (void*)(uptr)0xFFFF0000u;
  // MAP_FIXED_NOREPLACE fails when something is already mapped there. Plain MAP_FIXED would
  // replace it, which could destroy part of the process's own stack.
  void* p = mmap(want, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  // The mapping is left in place on success, because the rows that depend on it run only after
  // this function has returned.
  if (p == want) return true;
  if (p != MAP_FAILED) munmap(p, 4096);  // a kernel that took the address as a hint
  return false;
}

// Rows for the load, store, shift and immediate helpers reached through Thumb instructions.
// Building them also tries to reserve the kernel helper page, so calling this function has a
// lasting effect on the process.
std::vector<EdgeRow> helperRows() {
  // Decided before the table is built because one row takes its expected id and outcome from it.
  // That row's lambda captures the value by copy, as it runs after this function has returned.
  const bool helperPageFaults = reserveKernelHelperPage();
  return {
      {"big-endian LDR of 11 22 33 44", kIsaThumb, {0x6808},
       [](GuestCpuState* s) { s->r[1] = kData; s->bigEndianData = 1; setBytes(kData, {0x11, 0x22, 0x33, 0x44}); }, 741,
       kRanToEnd, [](const GuestCpuState* s, Checker& c) { c.eq("r0", s->r[0], 0x11223344); }},
      {"big-endian LDRH of 11 22", kIsaThumb, {0x8808},
       [](GuestCpuState* s) { s->r[1] = kData; s->bigEndianData = 1; setBytes(kData, {0x11, 0x22}); }, 747,
       kRanToEnd, [](const GuestCpuState* s, Checker& c) { c.eq("r0", s->r[0], 0x1122); }},
      {"big-endian LDRSH of 80 00", kIsaThumb, {0x5E88},
       [](GuestCpuState* s) { s->r[1] = kData; s->bigEndianData = 1; setBytes(kData, {0x80, 0x00}); }, 737,
       kRanToEnd, [](const GuestCpuState* s, Checker& c) { c.eq("r0", s->r[0], 0xFFFF8000); }},
      {"big-endian LDRB is unchanged", kIsaThumb, {0x7808},
       [](GuestCpuState* s) { s->r[1] = kData; s->bigEndianData = 1; setBytes(kData, {0x11, 0x22}); }, 743,
       kRanToEnd, [](const GuestCpuState* s, Checker& c) { c.eq("r0", s->r[0], 0x11); }},
      {"LDR r0, [r1] from an address ending in 2 loads the unaligned word", kIsaThumb, {0x6808},
       [](GuestCpuState* s) { s->r[1] = kData + 2; setBytes(kData + 2, {1, 2, 3, 4}); }, 741, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) { c.eq("r0", s->r[0], 0x04030201); }},
      {"with alignCheck set LDRB r0, [r1, #1] at an odd address goes to the table path, which loads it", kIsaThumb,
       {0x7848}, [](GuestCpuState* s) { s->r[1] = kData; s->alignCheck = 1; setBytes(kData + 1, {0x5A}); }, 0,
       kRanToEnd, [](const GuestCpuState* s, Checker& c) { c.eq("r0", s->r[0], 0x5A); }, true},
      {"LDR r0, [r1] from the kernel version word is declined", kIsaThumb, {0x6808},
       [](GuestCpuState* s) { s->r[1] = 0xFFFF0FFC; }, 0, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) { c.eq("r0", s->r[0], 5); }, true},
      {"LDR r0, [r1, r2] reaching the kernel TLS word is declined", kIsaThumb, {0x5888},
       [](GuestCpuState* s) { s->r[1] = 0xFFFF0F00; s->r[2] = 0xF0; s->tls = 0x7E57; }, 0, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) { c.eq("r0", s->r[0], 0x7E57); }, true},
      {"LDR r0, [sp] at the kernel version word is declined", kIsaThumb, {0x9800},
       [](GuestCpuState* s) { s->r[13] = 0xFFFF0FFC; }, 0, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) { c.eq("r0", s->r[0], 5); }, true},
      {"LDR.W r0, [r1, #0xFF0] at the kernel TLS word is declined", kIsaThumb, {0xF8D1, 0x0FF0},
       [](GuestCpuState* s) { s->r[1] = 0xFFFF0000; s->tls = 0x7E57; }, 0, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) { c.eq("r0", s->r[0], 0x7E57); }, true},
      {"LDRB r0, [r1] from the kernel version word reads memory", kIsaThumb, {0x7808},
       [](GuestCpuState* s) { s->r[1] = 0xFFFF0FFC; }, helperPageFaults ? 0u : 743u,
       helperPageFaults ? (u32)kHostFault : (u32)kRanToEnd,
       [helperPageFaults](const GuestCpuState* s, Checker& c) {
         // The expected byte is read from the same host address the guest used. The guard is
         // needed because the page has no access when it was reserved, and this read would then
         // fault in the test itself.
         if (!helperPageFaults) c.eq("r0", s->r[0], *(const u8*)(uptr)0xFFFF0FFCu);
       }},
      {"PUSH {r4, lr}", kIsaThumb, {0xB510}, [](GuestCpuState* s) { s->r[4] = 0x44; s->r[14] = 0xEE; }, 764,
       kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // In the 16-bit PUSH lr has its own bit beside the list of low registers, but it still
         // goes above them in memory.
         c.eq("[sp-8]", word(kStack - 8), 0x44);
         c.eq("[sp-4]", word(kStack - 4), 0xEE);
         c.eq("sp", s->r[13], kStack - 8);
       }},
      {"POP {r4, pc} into Thumb", kIsaThumb, {0xBD10},
       [](GuestCpuState*) { setWord(kStack, 1); setWord(kStack + 4, 0x8001); }, 769, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         c.eq("r4", s->r[4], 1);
         c.eq("pc", s->r[15], 0x8000);
         c.eq("isa", s->isaState, kIsaThumb);
         // The POP into pc is recorded as an indirect branch of this site, with the popped word
         // 0x8001 kept whole although pc drops its bit 0.
         c.eq("indirect", indirectFor(kCode).target, 0x8001);
         c.eq("sp", s->r[13], kStack + 8);
       }},
      {"ORRS.W r0, r1, r2, LSR #32", kIsaThumb, {0xEA51, 0x0012},
       [](GuestCpuState* s) { s->r[1] = 0x10; s->r[2] = 0x80000000; }, 836, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // A zero shift amount encodes LSR #32, not a shift by 0. The shifted operand is therefore
         // 0 and r0 receives r1 unchanged, while C takes bit 31 of r2.
         c.eq("r0", s->r[0], 0x10);
         c.eq("c", s->c, 1);
       }},
      {"ORRS.W r0, r1, r2, RRX takes the old C into bit 31", kIsaThumb, {0xEA51, 0x0032},
       [](GuestCpuState* s) { s->r[2] = 3; s->c = 1; }, 836, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // RRX shifts r2 right by one with the old C entering at the top: 3 becomes 1 with bit 31
         // set. The bit shifted out, a 1, is the new C.
         c.eq("r0", s->r[0], 0x80000001);
         c.eq("c", s->c, 1);
         c.eq("n", s->n, 1);
       }},
      {"ADD.W r0, r1, #0x00010001", kIsaThumb, {0xF101, 0x1001}, [](GuestCpuState* s) { s->r[1] = 1; }, 1087,
       kRanToEnd, [](const GuestCpuState* s, Checker& c) { c.eq("r0", s->r[0], 0x00010002); }},
      {"ADD.W with a replicated pattern of imm8 0 raises SIGILL", kIsaThumb, {0xF101, 0x1000},
       [](GuestCpuState*) {}, 0, kGuestSigill, [](const GuestCpuState* s, Checker& c) { c.eq("pc", s->r[15], kCode); }},
      {"ANDS.W r0, r1, #0x80000000 sets C from the rotated constant", kIsaThumb, {0xF011, 0x4000},
       [](GuestCpuState* s) { s->r[1] = 0xFFFFFFFF; }, 1078, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // The constant is encoded as in the MOVS.W row of the previous table, so C again comes
         // from its bit 31 and not from the AND.
         c.eq("r0", s->r[0], 0x80000000);
         c.eq("c", s->c, 1);
       }},
      {"LDR.W r0, [r1, r2, LSL #2]", kIsaThumb, {0xF851, 0x0022},
       [](GuestCpuState* s) { s->r[1] = kData; s->r[2] = 3; setWord(kData + 12, 0x77); }, 1223, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) { c.eq("r0", s->r[0], 0x77); }},
      {"LDR.W r0, [r1, #-4]", kIsaThumb, {0xF851, 0x0C04},
       [](GuestCpuState* s) { s->r[1] = kData + 4; setWord(kData, 0x55); }, 1222, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         c.eq("r0", s->r[0], 0x55);
         // This form has an offset but no write-back, so the base must still be kData + 4 after
         // the load.
         c.eq("r1", s->r[1], kData + 4);
       }},
      {"LDR r1, [r1, #4]! loads over the base it wrote back", kIsaThumb, {0xF851, 0x1F04},
       [](GuestCpuState* s) { s->r[1] = kData; setWord(kData + 4, 0x66); }, 1222, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) { c.eq("r1", s->r[1], 0x66); }},
      {"STR r1, [r1], #-8 stores the old base, then writes it back", kIsaThumb, {0xF841, 0x1908},
       [](GuestCpuState* s) { s->r[1] = kData + 8; }, 1151, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         // Post-indexing uses the base as it stands for the access and subtracts 8 afterwards.
         // Since the same register is stored, memory must hold the old base, kData + 8.
         c.eq("stored", word(kData + 8), kData + 8);
         c.eq("r1", s->r[1], kData);
       }},
      {"LDRD r0, r1, [r2, #-8]!", kIsaThumb, {0xE972, 0x0102},
       [](GuestCpuState* s) { s->r[2] = kData + 8; setWord(kData, 1); setWord(kData + 4, 2); }, 820, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) {
         c.eq("r0", s->r[0], 1);
         c.eq("r1", s->r[1], 2);
         // The offset field 2 counts words, so the pair is read at kData, and write-back leaves
         // that same address in r2.
         c.eq("r2", s->r[2], kData);
       }},
      {"LDRT r0, [r1, #4] is declined", kIsaThumb, {0xF851, 0x0E04}, [](GuestCpuState* s) { s->r[1] = kData; }, 0,
       kRanToEnd, [](const GuestCpuState*, Checker&) {}},
      {"LDR.W r0, [pc, #-4] reads below the aligned pc", kIsaThumb, {0xF85F, 0x0004},
       [](GuestCpuState* s) { s->r[15] = kCode + 2; setWord(kCode, 0xF85F0004); }, 1224, kRanToEnd,
       [](const GuestCpuState* s, Checker& c) { c.eq("r0", s->r[0], 0xF85F0004); }},
  };
}

// Runs each row in the order baseState, Given, instruction, snapshot, fast path, then the checks.
// State and memory are shared between rows, so this order matters, and a row's effects last only
// until the next baseState.
void runRows(const std::vector<EdgeRow>& rows) {
  prepare();
  for (const EdgeRow& row : rows) {
    baseState(row.isa);
    GuestCpuState* s = currentGuestState();
    row.given(s);
    // Read after the Given, because some rows move the instruction to kCode + 2. The instruction
    // is written last, so the loaded word of the pc-relative LDR.W row overlaps it: the upper half
    // of 0xF85F0004 is the instruction's own first halfword.
    u32 pc = s->r[15];
    if (row.isa == kIsaArm) {
      setWord(pc, row.code[0]);
    } else {
      *(u16*)(uptr)pc = (u16)row.code[0];
      *(u16*)(uptr)(pc + 2) = (u16)row.code[1];
    }
    static Snapshot before, after;
    // Taken once the instruction is in memory, so that none of the row's setup shows up as a
    // difference.
    takeSnapshot(before, pc);
    RunResult r = runOnce(kFastPath);
    Checker c;
    // An id of 0 alone is not enough: a SIGILL or a host fault gives it as well, and those may
    // leave partial effects such as the r0 loaded by the failing POP.
    if (r.outcome == kRanToEnd && r.id == 0) {
      // A decline changes nothing (currentInsnAddr aside).
      takeSnapshot(after, pc);
      // The fast path may set this address even when it declines. Copying the earlier value leaves
      // it out of the comparison, while all other snapshot fields must match.
      after.currentInsnAddr = before.currentInsnAddr;
      std::string d = describeDifferences(before, after, "before", "after");
      if (!d.empty()) c.text += " the decline left a trace:" + d;
      // The table path starts from the state the decline left. Its outcome replaces the first one,
      // and its id is cleared so that the row can still expect the 0 of the decline.
      if (row.thenTable) r = runOnce(kTablePath), r.id = 0;
    }
    c.eq("id", r.id, row.wantId == kAnyId ? r.id : row.wantId);
    c.eq("outcome", r.outcome, row.wantOutcome);
    // Called even when the id or outcome was wrong, so the message also shows the state that came
    // out.
    row.expect(s, c);
    // A non-fatal expectation, so one failing row does not keep the rows after it from running.
    EXPECT_TRUE(c.text.empty()) << row.name << ":" << c.text;
  }
}

TEST(FastPathEdges, Arm) { runRows(armRows()); }
TEST(FastPathEdges, Thumb) { runRows(thumbRows()); }
// helperRows is evaluated as the argument, so the helper page has been tried before runRows calls
// prepare or runs a row.
TEST(FastPathEdges, ThumbHelpers) { runRows(helperRows()); }

}  // namespace
