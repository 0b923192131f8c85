// The read-only per-class tables, the tables filled at start-up and the
// encoder's one-time initialisation.
#include "x86enc/encoder_tables.h"

#include "runtime/rtlibc.h"
#include "x86enc/classes/class_encoders.h"

// --- Per-class tables from the class list ------------------------------------

const u32 X86ClassFlagTable[kX86ClassCount] = {
#define X86_CLASS(name, flags, layout, encodable) (u32)(flags),
#include "x86enc/x86_classes.def"
#undef X86_CLASS
};

// Operand lists: 16 + k source slot k, 32 + j destination slot j.
#define LAYOUT_NONE {{0}, {0}, {0}}
#define LAYOUT_S0 {{16}, {0}, {0}}
#define LAYOUT_D0 {{32}, {0}, {0}}
#define LAYOUT_S0_S1 {{16, 17}, {0}, {0}}
#define LAYOUT_S1_S0 {{17, 16}, {0}, {0}}
#define LAYOUT_D0_S0 {{32, 16}, {0}, {0}}
#define LAYOUT_D0_S1 {{32, 17}, {0}, {0}}
#define LAYOUT_S0_D0 {{16, 32}, {0}, {0}}
#define LAYOUT_S0_D1 {{16, 33}, {0}, {0}}
#define LAYOUT_S0_S1_S2 {{16, 17, 18}, {0}, {0}}
#define LAYOUT_D0_S0_S1 {{32, 16, 17}, {0}, {0}}
#define LAYOUT_D0_S1_S2 {{32, 17, 18}, {0}, {0}}
// One-operand, two-operand and three-operand forms.
#define LAYOUT_IMUL {{16}, {17, 16}, {32, 16, 17}}
const u8 X86ClassOperandLayout[kX86ClassCount][3][6] = {
#define X86_CLASS(name, flags, layout, encodable) LAYOUT_##layout,
#include "x86enc/x86_classes.def"
#undef X86_CLASS
};

const u8 X86ClassEncodable[kX86ClassCount] = {
#define X86_CLASS(name, flags, layout, encodable) encodable,
#include "x86enc/x86_classes.def"
#undef X86_CLASS
};

namespace {

const char* const X86ClassNames[kX86ClassCount] = {
#define X86_CLASS(name, flags, layout, encodable) #name,
#include "x86enc/x86_classes.def"
#undef X86_CLASS
};

// --- Host register map ---------------------------------------------------------

// Runs of host register numbers (RegId >> 5) and the EncoderReg of the first.
struct HostRegRun {
  u16 first;
  u16 count;
  u16 encoderReg;
};
const HostRegRun HostRegRuns[] = {
    {2, 8, kEncSt0},       // ST0-ST7
    {10, 8, kEncMm0},      // MM0-MM7
    {18, 16, kEncRax},     // RAX-R15
    {34, 16, kEncEax},     // EAX-R15D
    {50, 16, kEncAx},      // AX-R15W
    {66, 20, kEncAl},      // the twenty 8-bit registers
    {86, 16, kEncXmm0},    // XMM0-XMM15
    {1641, 6, kEncCs},     // CS DS ES SS FS GS
    {1647, 1, kEncFlags},  // flags
    {1648, 1, kEncIp},     // instruction pointer
    {1657, 1, kEncMxcsr},  // MXCSR
};

struct HostRegMapTable {
  u32 entry[kHostRegMapSize];
};

constexpr HostRegMapTable makeHostRegMap() {
  HostRegMapTable t = {};
  for (const HostRegRun& run : HostRegRuns) {
    for (u32 i = 0; i < run.count; i++) t.entry[run.first + i] = run.encoderReg + i;
  }
  return t;
}
constexpr HostRegMapTable HostRegMap = makeHostRegMap();

// --- Memory width codes ----------------------------------------------------------

// Width codes first..last and their widths in bits for operand-size codes 0-3.
struct WidthRow {
  u8 first;
  u8 last;
  u16 bits[4];
};
const WidthRow WidthRows[] = {
    {0, 0, {0, 0, 0, 0}},         {1, 2, {0, 16, 32, 64}},      {3, 3, {0, 0, 0, 0}},
    {4, 4, {32, 32, 32, 32}},     {5, 5, {64, 64, 64, 64}},     {6, 6, {8, 8, 8, 8}},
    {7, 7, {32, 32, 32, 32}},     {8, 17, {128, 128, 128, 128}}, {18, 23, {64, 64, 64, 64}},
    {24, 24, {864, 864, 864, 864}}, {25, 25, {112, 112, 112, 112}}, {26, 27, {16, 16, 16, 16}},
    {28, 28, {224, 224, 224, 224}}, {29, 30, {32, 32, 32, 32}},  {31, 33, {80, 80, 80, 80}},
    {34, 34, {752, 752, 752, 752}}, {35, 35, {4096, 4096, 4096, 4096}},
    {36, 36, {4608, 4608, 4608, 4608}}, {37, 37, {512, 512, 512, 512}},
    {38, 38, {0, 32, 48, 48}},    {39, 39, {0, 32, 48, 80}},    {40, 41, {128, 128, 128, 128}},
    {42, 43, {64, 64, 64, 64}},   {44, 44, {0, 48, 80, 80}},    {45, 45, {80, 80, 80, 80}},
    {46, 46, {64, 64, 64, 64}},   {47, 48, {32, 32, 32, 32}},   {49, 49, {0, 16, 32, 64}},
    {50, 50, {0, 32, 32, 64}},    {51, 51, {16, 16, 16, 16}},   {52, 52, {0, 16, 32, 32}},
    {53, 53, {0, 128, 256, 0}},   {54, 54, {0, 16, 32, 64}},    {55, 55, {0, 48, 96, 192}},
    {56, 56, {0, 32, 64, 96}},    {57, 57, {1, 1, 1, 1}},       {58, 58, {2, 2, 2, 2}},
    {59, 59, {3, 3, 3, 3}},       {60, 60, {4, 4, 4, 4}},       {61, 61, {5, 5, 5, 5}},
    {62, 62, {6, 6, 6, 6}},       {63, 63, {7, 7, 7, 7}},       {64, 64, {8, 8, 8, 8}},
    {65, 65, {0, 0, 0, 0}},       {66, 77, {256, 256, 256, 256}},
};

// --- Operand-order patterns ----------------------------------------------------

const OperandOrderPatternRow OrderPatternRows[kOrderPatternCount] = {
    {2, {kOperandReg0, kOperandMem0}},                              // kOrderRegMem
    {2, {kOperandReg0, kOperandReg1}},                              // kOrderRegReg
    {1, {kOperandBranch}},                                          // kOrderBranch
    {1, {kOperandMem0}},                                            // kOrderMem
    {1, {kOperandReg0}},                                            // kOrderReg
    {3, {kOperandReg0, kOperandReg1, kOperandMem0}},                // kOrderRegRegMem
    {3, {kOperandReg0, kOperandReg1, kOperandReg2}},                // kOrderRegRegReg
    {2, {kOperandMem0, kOperandImm0}},                              // kOrderMemImm
    {2, {kOperandReg0, kOperandImm0}},                              // kOrderRegImm
    {2, {kOperandMem0, kOperandReg0}},                              // kOrderMemReg
    {0, {0}},                                                       // kOrderEmpty
    {4, {kOperandReg0, kOperandReg1, kOperandImm0, kOperandImm1}},  // kOrderRegRegImmImm
    {1, {kOperandImm0}},                                            // kOrderImm
    {3, {kOperandReg0, kOperandImm0, kOperandImm1}},                // kOrderRegImmImm
    {3, {kOperandReg0, kOperandMem0, kOperandImm0}},                // kOrderRegMemImm
    {3, {kOperandReg0, kOperandReg1, kOperandImm0}},                // kOrderRegRegImm
    {2, {kOperandImm0, kOperandReg0}},                              // kOrderImmReg
    {2, {kOperandFarOffset, kOperandImm0}},                         // kOrderFarImm
    {3, {kOperandMem0, kOperandReg0, kOperandImm0}},                // kOrderMemRegImm
    {2, {kOperandReg0, kOperandAddress}},                           // kOrderRegAddress
};

bool encoderOnceDone = false;
bool encoderTablesDone = false;

}  // namespace

const char* x86ClassName(u32 cls) { return cls < kX86ClassCount ? X86ClassNames[cls] : ""; }

u32 hostRegMap(u32 hostReg) { return hostReg < kHostRegMapSize ? HostRegMap.entry[hostReg] : 0; }

// --- Tables filled at start-up ---------------------------------------------------

ClassEncoderEntry ClassEncoderTable[kX86ClassCount];
u16 EncoderWidthTable[kEncoderWidthCodes][4];
OperandOrderPatternRow OperandOrderPatterns[kOrderPatternCount];

int matchOperandOrder(const EncoderRequest* r, u32 pattern) {
  if (pattern >= kOrderPatternCount) return 0;
  const OperandOrderPatternRow& p = OperandOrderPatterns[pattern];
  if (r->operandCount != p.length) return 0;
  for (u32 i = 0; i < p.length; i++) {
    if (r->operandOrder[i] != p.names[i]) return 0;
  }
  return 1;
}

void fillEncoderWidthTable() {
  for (const WidthRow& row : WidthRows) {
    for (u32 c = row.first; c <= row.last; c++) {
      for (u32 s = 0; s < 4; s++) EncoderWidthTable[c][s] = row.bits[s];
    }
  }
}

void fillClassEncoderTable() {
  for (u32 f = 0; f < ClassEncoderFamilyCount; f++) {
    const ClassEncoderFamily& family = ClassEncoderFamilies[f];
    for (u32 i = 0; i < *family.count; i++) {
      const ClassEncoderRegistration& e = family.entries[i];
      ClassEncoderTable[e.cls].bind = e.bind;
      ClassEncoderTable[e.cls].emit = e.emit;
    }
  }
}

void initEncoderTables() {
  if (encoderTablesDone) return;
  fillEncoderWidthTable();
  fillClassEncoderTable();
  rtMemcpy(OperandOrderPatterns, OrderPatternRows, sizeof(OperandOrderPatterns));
  encoderTablesDone = true;
}

// Runs during the single-threaded start-up, before any translation thread.
int initEncoderOnce() {
  if (encoderOnceDone) return 0;
  initEncoderTables();
  encoderOnceDone = true;
  return 0;
}
