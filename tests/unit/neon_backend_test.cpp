// Translated NEON code run for real: guest code decoded into a unit,
// selected (lowerSimd for the Advanced SIMD instructions), given to the
// back end (allocation, rewriting, clean-up, emission), mapped executable
// and entered with a guest thread block; its end state must be exactly the
// interpreter's. Every case of neon_cases.txt alone, then random sequences
// of them in a counted loop, in ARM and Thumb state, under the local and the
// global allocator. An exit to the interpreter (a misaligned hinted access)
// continues in the interpreter, as the run loop would.
//
// The test stands in for the register mapping, by tying every guest
// register to its home in the GuestCpuState the way the mapping does for
// values it cannot keep in a register (a load from the home before each
// node that reads one, a store to it after each node that writes one); the
// blocks are laid out by the back end's traces and the block-end pass, in
// the pipeline's order (after the back end, so that a block still ends in
// its conditional jump when the traces choose which successor falls
// through).
//
// Units the back end gives up (a limit) are interpreted in the run loop,
// so they count as agreeing; their number by reason is printed. To look
// into one case: NEON_BACKEND_ONLY="<case text>" runs only it,
// NEON_BACKEND_TRACE=1 prints the selected and allocated units and the IR
// executor's result for each, NEON_BACKEND_CODE=<file> keeps the emitted
// bytes, NEON_BACKEND_VERBOSE=1 names every program as it runs.
#include "tests/unit/backend_support.h"
#include "tests/unit/isel_unit_builder.h"
#include "tests/unit/neon_lowering_support.h"
#include "xlate/front/front_passes.h"
#include "xlate/front/ir_node.h"

namespace {

using namespace neon_test;

#include "neon_lowering_cases.h"

// Guest registers the mapping stand-in ties to their homes: r0-r12, r14,
// and S, D and Q registers (r13 lives in ESP).
bool homeOf(u32 id, u32* disp, u32* width) {
  u32 kind = regIdKind(id), n = regIdNumber(id);
  if (kind == kRegKindGpr && n >= kRegNumGuestR0 && n < kRegNumGuestR0 + 15 && n != kRegNumGuestR0 + 13) {
    *disp = homeOfCoreReg(n - kRegNumGuestR0);
    *width = 0;
    return true;
  }
  if (kind != kRegKindVector || n < kRegNumGuestS0 || n >= kRegNumGuestQ0 + 16) return false;
  *disp = simdHomeSlot(id);
  *width = n < kRegNumGuestD0 ? 4 : n < kRegNumGuestQ0 ? 8 : 16;
  return true;
}

IrNode* homeTraffic(u32 id, bool store) {
  u32 disp, width;
  homeOf(id, &disp, &width);
  IrNode* n;
  if (width == 0)
    n = store ? irSR(nullptr, X86_MOV, kSize32, RegIdEbp, 0, 0, disp, RegIdSegDs, id)
              : irDM(nullptr, X86_MOV, kSize32, id, RegIdEbp, 0, 0, disp, RegIdSegDs);
  else if (width == 4)
    n = store ? irSR(nullptr, X86_MOVD, kSize32, RegIdEbp, 0, 0, disp, RegIdSegDs, id)
              : irDMExtend(nullptr, X86_MOVD, kSize32, id, kSize32, RegIdEbp, 0, 0, disp, RegIdSegDs);
  else if (width == 8)
    n = store ? irSR(nullptr, X86_MOVQ, kSize64, RegIdEbp, 0, 0, disp, RegIdSegDs, id)
              : irDMExtend(nullptr, X86_MOVQ, kSize64, id, kSize64, RegIdEbp, 0, 0, disp, RegIdSegDs);
  else
    n = store ? irSRWidth(nullptr, X86_MOVDQA, kSize128, RegIdEbp, 0, 0, disp, RegIdSegDs, kSize128, id)
              : irDMWidth(nullptr, X86_MOVDQA, kSize128, id, kSize128, RegIdEbp, 0, 0, disp, RegIdSegDs);
  n->memAccess |= kMemKeepAccess;
  return n;
}

void tieGuestRegistersToHomes() {
  IrBlock* head = blockListHead();
  for (IrBlock* b = head->next; b != head; b = b->next) {
    std::vector<IrNode*> nodes;
    for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) nodes.push_back(nodeOfLink(l));
    for (IrNode* n : nodes) {
      u32 disp, width;
      std::vector<u32> reads, writes;
      for (u32 i = 0, c = irSourceCount(n); i < c; i++)
        if (homeOf(irSource(n, i), &disp, &width)) reads.push_back(irSource(n, i));
      for (u32 j = 0, c = irDestinationCount(n); j < c; j++)
        if (homeOf(irDestination(n, j), &disp, &width)) writes.push_back(irDestination(n, j));
      for (u32 id : reads) {
        IrNode* load = homeTraffic(id, false);
        load->blockId = b->id;
        load->guestAddress = n->guestAddress;
        load->flagState = n->flagState;
        listInsertBefore(&n->link, &load->link);
      }
      IrListLink* after = n->link.next;
      for (u32 id : writes) {
        IrNode* store = homeTraffic(id, true);
        store->blockId = b->id;
        store->guestAddress = n->guestAddress;
        store->flagState = n->flagState;
        listInsertBefore(after, &store->link);
      }
    }
  }
}

// With NEON_BACKEND_TRACE set: the unit's text, the nodes no encoder
// takes, and the IR executor's result for the unit from the same start
// (which tells a wrong selection from a wrong allocation or emission).
void traceUnit(const char* stage, bool allocated, const Start& st, const std::vector<u8>& code, bool thumb) {
  if (!getenv("NEON_BACKEND_TRACE")) return;
  std::string text = dumpText([](IrText* t, void*) { dumpIrBlockList(t); }, nullptr);
  fprintf(stderr, "-- %s\n%s\n", stage, text.c_str());
  IrBlock* head = blockListHead();
  for (IrBlock* b = head->next; b != head && allocated; b = b->next)
    for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) {
      IrNode* n = nodeOfLink(l);
      if (X86ClassFlagTable[n->x86Class] & kClassTransfer) continue;
      if (bt::fastBytes(n) == "-" && bt::generalBytes(n).empty()) {
        std::string one = dumpText([](IrText* t, void* p) { dumpIrNode(t, (IrNode*)p); }, n);
        fprintf(stderr, "no encoding: %s", one.c_str());
      }
    }
  neon_ir::Machine m(1);
  m.checkTemporaries = !allocated;
  m.run(head->next);
  GuestCpuState* g = currentGuestState();
  fprintf(stderr, "executor on the %s unit: %s\n", stage, m.error.c_str());
  for (u32 i = 0; i < 32; i++) fprintf(stderr, "  d%u %016llx\n", i, (unsigned long long)g->d[i]);
  loadProgram(st, code, thumb);
}

struct Config {
  const char* name;
  u32 switches;
  bool largeUnit;
};
const Config kConfigs[] = {
    {"local allocator", 0, false},
    {"global allocator", kBackEndForceGlobal, true},
    {"no clean-up", kBackEndNoCleanUp, false},
    {"no tracking", kBackEndNoValueTracking, false},
};

// What running the translation gave.
struct Run {
  std::string error;
  Outcome state;
  bool leftToInterpreter = false;
  u32 abandoned = 0;  // the AbandonReason when the unit was given up
};

// Units given up by reason: the run loop interprets their code instead, so
// they are not failures; the tests report how many there were.
std::map<u32, u32> gAbandoned;
u32 gTranslated;

Run translateAndRun(const Start& st, const std::vector<u8>& code, bool thumb, const Config& cfg) {
  Run out;
  initEncoderOnce();
  TranslatorThreadState* s = testTranslatorState();
  interp_harness::SnippetCase c;
  c.name = "neon";
  c.isa = thumb ? "thumb" : "arm";
  c.code = code;
  loadProgram(st, code, thumb);
  int r = runUnitStep([&] {
    isel_test::buildUnit(s, c, kUnitFixedSimdMxcsr);
    memset(s->codeBuffer, 0, sizeof s->codeBuffer);
    s->largeUnit = cfg.largeUnit ? 1 : 0;
    s->liveMapMask = 0;
    s->registerAssignmentTable = nullptr;
    s->firstTrackedRegister = 0;
    s->registerIndexLimit = 0;
    memset(s->guestLostBlocks, 0, sizeof s->guestLostBlocks);
    IrBlock* entry = blockListHead()->next;
    InstallRecord& rec = s->installRecord;
    entry->entryIndex = rec.entryCount;
    rec.entries[rec.entryCount].guestPc = kCodeBase | (thumb ? 1 : 0);
    rec.entryCount++;
    selectBlocks();
    tieGuestRegistersToHomes();
    traceUnit("selected", false, st, code, thumb);
    backEndSwitches = cfg.switches;
    runBackEnd();
    insertAllBlockEndJumps();
    traceUnit("allocated", true, st, code, thumb);
    emitTranslationUnit();
  });
  backEndSwitches = 0;
  if (r != kStepReturned) {
    if (r == kStepLimitEscape)
      out.abandoned = s->abandonReason;
    else
      out.error = "the translation left through the stack escape";
    return out;
  }
  // The lookup of BX LR's target and the way back to the run loop come back
  // to the test instead.
  InstallRecord& rec = s->installRecord;
  const u32 lookup = helperAddress((u32)(uptr)&lookupIndirectBranch);
  const u32 redispatch = helperAddress((u32)(uptr)&exitToRedispatch);
  const u32 lookupExit = 21;
  for (u32 i = 0; i < rec.relocationCount; i++) {
    u8* field = rec.code + rec.relocations[i].codeOffset;
    u32 v;
    memcpy(&v, field, 4);
    if (v == lookup) v = (u32)(uptr)(backendTestExits + lookupExit * kBackendTestExitSpacing);
    if (v == redispatch) v = (u32)(uptr)&backendTestRedispatch;
    memcpy(field, &v, 4);
  }
  // The code made executable at its final address: relocations applied,
  // exits pointed at the test's exit stubs.
  u32 size = (rec.codeSize + 4095) & ~4095u;
  u8* exe = (u8*)mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  memcpy(exe, rec.code, rec.codeSize);
  for (u32 i = 0; i < rec.relocationCount; i++) {
    u32 off = rec.relocations[i].codeOffset, v;
    memcpy(&v, exe + off, 4);
    v -= (u32)(uptr)(exe + off + 4);
    memcpy(exe + off, &v, 4);
  }
  for (u32 k = 0; k < kInstallMaxExits; k++)
    for (u32 j = 0; j < kInstallExitPositions; j++) {
      if (!(rec.exits[k].positionMask & (1u << j))) continue;
      u32 off = rec.exits[k].positions[j];
      u32 v = (u32)(uptr)(backendTestExits + k * kBackendTestExitSpacing) - (u32)(uptr)(exe + off + 4);
      memcpy(exe + off, &v, 4);
    }
  if (const char* path = getenv("NEON_BACKEND_CODE")) {  // the emitted bytes, for a disassembler
    FILE* f = fopen(path, "wb");
    fwrite(exe, 1, rec.codeSize, f);
    fclose(f);
  }
  u32 entryAddress = (u32)(uptr)exe + (rec.entries[0].hostAddress - (u32)(uptr)rec.code);
  // The thread's own ThreadBlock: the SimdHelpers reach the guest registers
  // through FS, as in the run loop.
  ThreadBlock* tb = currentThreadBlock();
  GuestCpuState* cpu = currentGuestState();
  EXPECT_EQ((u32)(uptr)tb % 16, 0u) << "the XMM spill slots need a 16-byte aligned ThreadBlock";
  static u32 hostStack[2048];
  ThreadRuntimeArea saved = tb->area;
  tb->area.hostStack = (u32)(uptr)&hostStack[2000];
  tb->area.hostMxcsr = 0x1F80;
  tb->area.forceInterpret = 0;
  u32 mxcsr = _mm_getcsr();
  u32 exit = backendTestEnter(tb, entryAddress);
  _mm_setcsr(mxcsr);
  munmap(exe, size);
  u8 forceInterpret = tb->area.forceInterpret;
  tb->area = saved;
  unpackFlags(cpu);  // translated code keeps the guest flags in the flag word only
  if (exit == 0xFFFF) {
    out.leftToInterpreter = true;
    if (forceInterpret != 1 || (cpu->r[15] & ~1u) < kCodeBase || (cpu->r[15] & ~1u) >= kCodeBase + code.size())
      out.error = "the exit to the interpreter set neither the interpret-next-run flag nor r15 to the instruction";
    runGuest();
  } else if (exit == lookupExit) {
    cpu->r[15] = kReturnStub;
  } else {
    out.error = "left through exit " + std::to_string(exit);
  }
  out.state = capture();
  return out;
}

// The case table's words by group, without the cases that name the loop
// counter.
std::vector<const NeonCase*> loopableCases() {
  std::vector<const NeonCase*> v;
  for (const NeonCase& c : kNeonCases)
    if (!strstr(c.text, "r10")) v.push_back(&c);
  return v;
}

class NeonBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    interp_harness::prepareHarness();
    gAbandoned.clear();
    gTranslated = 0;
  }
  void TearDown() override {
    printf("  %u units run translated\n", gTranslated);
    for (auto& kv : gAbandoned) printf("  %u units given up for reason %u\n", kv.second, kv.first);
  }
};

// flagsDead: the guest flags are dead wherever the code may fault (the
// loops, whose counter's SUBS writes them before any read).
bool check(const char* what, const Start& st, const std::vector<u8>& code, bool thumb, const Config& cfg,
           u64 seed, bool flagsDead = false) {
  if (getenv("NEON_BACKEND_VERBOSE")) fprintf(stderr, "%s (%s, %s)\n", what, thumb ? "Thumb" : "ARM", cfg.name);
  Outcome want;
  loadProgram(st, code, thumb);
  runGuest();
  want = capture();
  Run got = translateAndRun(st, code, thumb, cfg);
  if (got.abandoned) {
    if (getenv("NEON_BACKEND_VERBOSE")) fprintf(stderr, "given up for reason %u: %s\n", got.abandoned, what);
    gAbandoned[got.abandoned]++;
    return true;
  }
  gTranslated++;
  // A fault shows the guest flags as the unit last kept them: where they are
  // dead the unit need not have captured them, so they are not compared.
  if (flagsDead && want.signal && got.state.signal == want.signal)
    memcpy(got.state.nzcv, want.nzcv, sizeof want.nzcv);
  std::string diff = got.error.empty() ? compare(want, got.state, want.signal != 0) : " " + got.error;
  if (diff.empty()) return true;
  if (getenv("NEON_BACKEND_TRACE"))
    for (u32 i = 0; i < 8; i++)
      fprintf(stderr, "d%u start %016llx want %016llx got %016llx\n", i, (unsigned long long)st.d[i],
              (unsigned long long)want.d[i], (unsigned long long)got.state.d[i]);
  ADD_FAILURE() << what << " (" << (thumb ? "Thumb" : "ARM") << ", " << cfg.name << std::hex << ", seed 0x" << seed
                << "):" << diff;
  return false;
}

TEST_F(NeonBackendTest, EveryCaseAloneAsInterpreted) {
  u32 failures = 0;
  for (const Config& cfg : kConfigs)
    for (const NeonCase& c : kNeonCases)
      for (u32 isa = 0; isa < 2 && failures < 20; isa++)
        for (u32 k = 0; k < 3; k++) {
          u32 word = isa ? c.thumb : c.arm;
          const char* only = getenv("NEON_BACKEND_ONLY");
          if (only && strcmp(only, c.text) != 0) continue;
          u64 seed = (u64)word * 31 + k * 7 + isa;
          Operands op(seed);
          Start st = randomStart(op);
          std::vector<u8> code;
          appendWord(code, word, isa);
          appendReturn(code, isa);
          if (!check(c.text, st, code, isa, cfg, seed)) {
            failures++;
            break;
          }
        }
}

// Two to eight random cases in a loop counted down in r10 from 1 to 4.
TEST_F(NeonBackendTest, RandomLoopedSequencesAsInterpreted) {
  std::vector<const NeonCase*> pool = loopableCases();
  u32 failures = 0;
  for (const Config& cfg : kConfigs)
    for (u32 isa = 0; isa < 2; isa++)
      for (u32 k = 0; k < 150 && failures < 10; k++) {
        u64 seed = 0x5EED0000ull + k * 2 + isa;
        Operands op(seed);
        Start st = randomStart(op);
        st.r[10] = 1 + (u32)(op.next() % 4);
        u32 count = 2 + (u32)(op.next() % 7);
        std::vector<u8> code;
        std::string what;
        for (u32 i = 0; i < count; i++) {
          const NeonCase* c = pool[op.next() % pool.size()];
          appendWord(code, isa ? c->thumb : c->arm, isa);
          what += std::string(i ? "; " : "") + c->text;
        }
        u32 branch = (u32)code.size() + 4;  // after SUBS r10, r10, #1
        if (isa) {
          appendWord(code, 0xF1BA0A01, true);
          s32 off = (0 - (s32)(branch + 4)) / 2;
          u16 bne = (u16)(0xD100 | (off & 0xFF));
          code.push_back((u8)bne);
          code.push_back((u8)(bne >> 8));
        } else {
          appendWord(code, 0xE25AA001, false);
          s32 off = (0 - (s32)(branch + 8)) / 4;
          appendWord(code, 0x1A000000 | ((u32)off & 0xFFFFFF), false);
        }
        appendReturn(code, isa);
        if (!check(what.c_str(), st, code, isa, cfg, seed, true)) failures++;
      }
}

}  // namespace
