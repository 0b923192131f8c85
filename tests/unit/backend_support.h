// Shared pieces of the back-end tests: host register ids as the IR names
// them, the two encoders of one node, and a unit built by hand in the shape
// instruction selection gives it (blocks in the block list, edges, nodes).
#pragma once

#include <string>
#include <vector>

#include "backend/backend.h"
#include "backend/backend_layout.h"
#include "tests/unit/xlate_support.h"

namespace bt {

// 32-bit host registers, their 8- and 16-bit names (the builders fold them
// into the 32-bit register with a SubRegisterCode), XMM registers.
constexpr u32 EAX = RegIdEax, ECX = RegIdEcx, EDX = RegIdEdx, EBX = RegIdEbx, ESP = RegIdEsp, EBP = RegIdEbp,
              ESI = RegIdEsi, EDI = RegIdEdi;
constexpr u32 gpr8(u32 n) { return makeRegId(66 + n, kRegKindGpr); }
constexpr u32 gpr16(u32 n) { return makeRegId(50 + n, kRegKindGpr); }
constexpr u32 AL = gpr8(0), CL = gpr8(1), DL = gpr8(2), BL = gpr8(3);
constexpr u32 AX = gpr16(0), CX = gpr16(1), BX = gpr16(3), SI = gpr16(6);
constexpr u32 xmm(u32 n) { return hostXmm(n); }
constexpr u32 DS = RegIdSegDs, FS = RegIdSegFs;

inline std::string hex(const u8* p, u32 n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (u32 i = 0; i < n; i++) {
    if (i) s += ' ';
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// The general encoder's bytes for a node, with the emitter's retry; "" when
// neither form encodes.
inline std::string generalBytes(const IrNode* n, bool* retried = nullptr) {
  EncoderRequest r;
  u8 out[16];
  u32 length = 0;
  if (retried) *retried = false;
  encodeGeneral(&r, n);
  if (encodeInstruction(&r, out, sizeof out, &length) == kEncodeDone) return hex(out, length);
  if (retried) *retried = true;
  encodeGeneralRetry(&r, n);
  if (encodeInstruction(&r, out, sizeof out, &length) == kEncodeDone) return hex(out, length);
  return "";
}

// The hand-written encoder's bytes, or "-" without a fast form.
inline std::string fastBytes(const IrNode* n) {
  u8 out[16];
  u32 length = 0;
  if (!encodeFast(n, out, &length)) return "-";
  return hex(out, length);
}

inline std::vector<u8> parseHex(const std::string& s) {
  std::vector<u8> v;
  for (size_t i = 0; i + 1 < s.size() + 1; i += 3) v.push_back((u8)strtoul(s.substr(i, 2).c_str(), nullptr, 16));
  return v;
}

}  // namespace bt

#include <sys/mman.h>

#include <cstring>

#include "backend/backend_dump.h"
#include "backend/backend_services.h"
#include "codecache/helper_segment.h"
#include "x86enc/encoder_tables.h"

// Entered from C: runs translated code at entry with EBP = block, EAX = the
// guest flag word, ESP = guest r13; an exit through test stub k stores EAX
// and ESP back into the block and returns k.
extern "C" u32 backendTestEnter(ThreadBlock* block, u32 entry);
// The same with EAX and ESP given (not taken from the block).
extern "C" u32 backendTestEnterWith(ThreadBlock* block, u32 entry, u32 eax, u32 esp);
// A way out that saves nothing and returns 0xFFFF (in place of the stub
// that leaves for the run loop).
extern "C" void backendTestRedispatch();
// In place of the indirect-branch lookup: saves EAX and ESP like an exit
// and returns 0xFFFE (the guest target is in r15's home).
extern "C" void backendTestLookup();
extern "C" const u8 backendTestExits[];
enum : u32 { kBackendTestExitSpacing = 16 };

// The entry and the 22 exit stubs, 16 bytes apart (one test program per
// test file includes this header once).
asm(R"(
  .text
  .globl backendTestEnter
  .type backendTestEnter, @function
backendTestEnter:
  pushl %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl %esp, backendTestHostStack
  movl 20(%esp), %ebp
  movl 24(%esp), %ecx
  stmxcsr 0x52c(%ebp)
  ldmxcsr 0x190(%ebp)
  movl 0x70(%ebp), %eax
  movl 0x64(%ebp), %esp
  jmp *%ecx
  .globl backendTestEnterWith
  .type backendTestEnterWith, @function
backendTestEnterWith:
  pushl %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl %esp, backendTestHostStack
  movl 20(%esp), %ebp
  movl 24(%esp), %ecx
  movl 28(%esp), %eax
  movl 32(%esp), %esp
  jmp *%ecx
  .globl backendTestRedispatch
backendTestRedispatch:
  movl backendTestHostStack, %esp
  movl $0xFFFF, %eax
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
  .globl backendTestLookup
backendTestLookup:
  movl $0xFFFE, %ecx
backendTestExitCommon:
  movl %eax, 0x70(%ebp)
  movl %esp, 0x64(%ebp)
  stmxcsr 0x190(%ebp)
  ldmxcsr 0x52c(%ebp)
  movl backendTestHostStack, %esp
  movl %ecx, %eax
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
  .balign 16
  .globl backendTestExits
backendTestExits:
  .irp k, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21
  .balign 16
  movl $\k, %ecx
  jmp backendTestExitCommon
  .endr
  .data
  .balign 4
backendTestHostStack:
  .long 0
  .text
)");

namespace bt {

// A hand-built unit: blocks in the block list, in layout order, with the
// jumps between them written by the test; exits numbered as selection
// numbers them.
struct Unit {
  TranslatorThreadState* s;
  u32 exitCount = 0;

  explicit Unit(u32 thumb = 0) {
    initEncoderOnce();
    s = testTranslatorState();
    resetUnit(s, thumb);
    memset(s->codeBuffer, 0, sizeof s->codeBuffer);
    s->installRecord.code = nullptr;
    s->largeUnit = 0;
    s->unitFlags = 0;
    s->liveMapMask = 0;
    s->registerAssignmentTable = nullptr;
    s->firstTrackedRegister = 0;
    s->registerIndexLimit = 0;
    memset(s->guestLostBlocks, 0, sizeof s->guestLostBlocks);
    s->lowering = 1;
    s->lazyFlags = kLazyFlagsAtStart;
    s->carryPending = 0;
  }

  IrBlock* block(u32 pc, u32 weight = 50, bool entry = false) {
    IrBlock* b = newBlockAtPc(pc);
    b->stateFlags = (u8)((b->stateFlags & ~kBlockPendingLowering) | kBlockSelected);
    b->weight = weight;
    if (entry) {
      InstallRecord& r = s->installRecord;
      b->entryFlags |= kBlockEntry;
      b->entryIndex = r.entryCount;
      r.entries[r.entryCount].guestPc = pc | (s->thumb ? 1 : 0);
      r.entryCount++;
    }
    appendToBlockList(b);
    s->nodeGuestAddress = pc;
    return b;
  }

  // The unit's next exit to target, jumped to at the end of b.
  IrNode* exitJump(IrBlock* b, u32 target, u32 cls = X86_JMP) {
    u32 k = exitCount++;
    ExitDescriptor& e = s->installRecord.exits[k];
    e.targetPc = target;
    e.flags = kExitLive;
    s->installRecord.exitCount = (u8)exitCount;
    b->entryFlags |= kBlockDirectExit;
    IrNode* j = irI(b, cls, k | 0x1000000);
    j->flags |= kNodePatchableExit | kNodeRelocate | kNodeFixedBranch;
    return j;
  }

  IrEdge* edge(IrBlock* from, IrBlock* to, u8 flags = 0) {
    IrEdge* e = addIrEdge(from, to);
    e->flags = flags;
    e->probability = 64;
    return e;
  }

  // A jump inside the unit to block to, taking edge flag 0x80.
  IrNode* jumpTo(IrBlock* from, IrBlock* to, u32 cls = X86_JMP) {
    IrNode* j = irI(from, cls, to->id);
    if (cls != X86_JMP) j->flags |= kNodeReadsFlags;
    return j;
  }

  // runBackEnd and emission, as a translation worker runs them: 0 when they
  // returned, else the AbandonReason of the escape (100 + 1 for the stack
  // escape).
  int translate() {
    TranslatorThreadState* st = s;
    int r = runUnitStep([] {
      runBackEnd();
      emitTranslationUnit();
    });
    if (r == kStepLimitEscape) return (int)st->abandonReason;
    if (r == kStepStackEscape) return 101;
    return 0;
  }
  int backEndOnly() {
    TranslatorThreadState* st = s;
    int r = runUnitStep([] { runBackEnd(); });
    if (r == kStepLimitEscape) return (int)st->abandonReason;
    return r == kStepStackEscape ? 101 : 0;
  }

  std::string dump() {
    return dumpText(
        [](IrText* t, void* p) {
          dumpIrBlockList(t);
          dumpAllocation(t, (TranslatorThreadState*)p);
        },
        s);
  }
  std::string emission() {
    return dumpText([](IrText* t, void* p) { dumpEmission(t, (TranslatorThreadState*)p); }, s);
  }
};

// The emitted code of a unit, made executable: relocations applied for its
// final address, exit jumps pointed at the test exit stubs.
struct Executable {
  u8* code = nullptr;
  u32 size = 0;
  const InstallRecord* record = nullptr;

  explicit Executable(const Unit& u) : Executable(u.s->installRecord) {}
  explicit Executable(const InstallRecord& r) {
    record = &r;
    size = (record->codeSize + 4095) & ~4095u;
    code = (u8*)mmap(nullptr, size ? size : 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
    memcpy(code, record->code, record->codeSize);
    for (u32 i = 0; i < record->relocationCount; i++) {
      u32 off = record->relocations[i].codeOffset;
      u32 v;
      memcpy(&v, code + off, 4);
      v -= (u32)(uptr)(code + off + 4);
      memcpy(code + off, &v, 4);
    }
    // Jumps to the indirect-branch lookup go to the test's stand-in.
    u32 lookup = helperAddress((u32)(uptr)&lookupIndirectBranch);
    for (u32 i = 0; i < record->relocationCount; i++) {
      u32 off = record->relocations[i].codeOffset;
      u32 v;
      memcpy(&v, record->code + off, 4);
      if (v != lookup) continue;
      v = (u32)(uptr)&backendTestLookup - (u32)(uptr)(code + off + 4);
      memcpy(code + off, &v, 4);
    }
    for (u32 k = 0; k < kInstallMaxExits; k++) {
      const ExitDescriptor& e = record->exits[k];
      for (u32 j = 0; j < kInstallExitPositions; j++) {
        if (!(e.positionMask & (1u << j))) continue;
        u32 off = e.positions[j];
        u32 v = (u32)(uptr)(backendTestExits + k * kBackendTestExitSpacing) - (u32)(uptr)(code + off + 4);
        memcpy(code + off, &v, 4);
      }
    }
  }
  ~Executable() { munmap(code, size ? size : 4096); }
  u32 entry(u32 k) const { return (u32)(uptr)code + (record->entries[k].hostAddress - (u32)(uptr)record->code); }
};

// A guest thread block for translated code: 64-byte aligned (the XMM spill
// slots are), registers and a guest stack of the test's choosing.
struct GuestBlock {
  ThreadBlock* tb;
  u8* stack;
  GuestBlock() {
    tb = (ThreadBlock*)aligned_alloc(64, (sizeof(ThreadBlock) + 63) & ~63u);
    memset(tb, 0, sizeof(ThreadBlock));
    stack = (u8*)aligned_alloc(64, 65536);
    memset(stack, 0, 65536);
    tb->cpu.r[13] = (u32)(uptr)(stack + 32768);
    tb->cpu.flags = 0x100;  // C clear
    tb->cpu.mxcsrImage = 0x1F80;
  }
  ~GuestBlock() {
    free(tb);
    free(stack);
  }
  u32 run(const Executable& x, u32 entry = 0) { return backendTestEnter(tb, x.entry(entry)); }
  u32 runWith(const Executable& x, u32 eax, u32 esp, u32 entry = 0) {
    return backendTestEnterWith(tb, x.entry(entry), eax, esp);
  }
};

// The nodes of one block, or of every block of the unit when none is given,
// one per line without the guest pc column.
inline std::string nodeText(IrBlock* only = nullptr) {
  std::string text = dumpText(
      [](IrText* tx, void* p) {
        IrBlock* head = blockListHead();
        IrBlock* first = p ? (IrBlock*)p : head->next;
        for (IrBlock* b = first; b != head; b = b->next) {
          for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) dumpIrNode(tx, nodeOfLink(l));
          if (p) break;
        }
      },
      only);
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    out += line.substr(line.find(' ') + 1) + "\n";
    at = end + 1;
  }
  return out;
}

}  // namespace bt

