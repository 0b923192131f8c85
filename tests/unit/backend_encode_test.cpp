// The hand-written encoders against the general encoder: over every class
// with a fast form and its operand shapes, the fast bytes must equal the
// general encoder's, and objdump must read them as the instruction meant.
// Rows whose preconditions fail (a byte operand without a byte form, a
// count outside CL, a prefix, a 16-bit branch) must go to the general
// encoder. The general front end's retry form must bind a byte immediate.
#include <algorithm>

#include "tests/unit/backend_support.h"
#include "tests/unit/x86enc/harness.h"

using namespace bt;

namespace {

struct Row {
  std::string what;
  IrNode* node;
  bool fast;          // a fast form is expected
  std::string text;   // objdump's text; {T} the branch target; "" none (not encodable)
  bool retry = false; // the general encoder needs its retry form
};

class EncodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initEncoderOnce();
    s = testTranslatorState();
    resetUnit(s);
  }
  TranslatorThreadState* s;
};

// The arithmetic and logic family over its shapes.
void aluRows(std::vector<Row>& rows) {
  struct Cls {
    u32 cls;
    const char* name;
  };
  const Cls classes[] = {{X86_ADD, "add"}, {X86_OR, "or"},   {X86_AND, "and"},
                         {X86_SUB, "sub"}, {X86_XOR, "xor"}, {X86_CMP, "cmp"}};
  for (const Cls& c : classes) {
    std::string m = c.name;
    auto two = [&](u32 size, u32 a, u32 b) {
      return c.cls == X86_CMP ? irRR(nullptr, c.cls, size, a, b) : irDRR(nullptr, c.cls, size, a, a, b);
    };
    auto imm = [&](u32 size, u32 a, u32 v) {
      return c.cls == X86_CMP ? irRI(nullptr, c.cls, size, a, v) : irDRI(nullptr, c.cls, size, a, a, v);
    };
    rows.push_back({m + " R,R", two(kSize32, EBX, ECX), true, m + " ebx,ecx"});
    rows.push_back({m + " EAX,127", imm(kSize32, EAX, 127), true, m + " eax,0x7f"});
    rows.push_back({m + " EAX,128", imm(kSize32, EAX, 128), true, m + " eax,0x80"});
    rows.push_back({m + " ECX,128", imm(kSize32, ECX, 128), true, m + " ecx,0x80"});
    rows.push_back({m + " ECX,-128", imm(kSize32, ECX, 0xFFFFFF80), true, m + " ecx,0xffffff80"});
    rows.push_back({m + " AL,0x0F", imm(kSize8, AL, 0x0F), true, m + " al,0xf"});
    rows.push_back({m + " BL,7", imm(kSize8, BL, 7), true, m + " bl,0x7"});
    IrNode* mr = c.cls == X86_CMP ? irMR(nullptr, c.cls, kSize32, EBP, 0, 0, 0x10, DS, EBX)
                                  : irSMR(nullptr, c.cls, kSize32, EBP, 0, 0, 0x10, DS, EBX);
    rows.push_back({m + " M,R", mr, true, m + " DWORD PTR [ebp+0x10],ebx"});
    IrNode* rm = irDRM(nullptr, c.cls, kSize32, ESI, EAX, 4, 0xFFFFFF80, DS, EBX, EBX);
    // CMP register, memory: the same sources without a destination.
    if (c.cls == X86_CMP) rm->operands[kIrOperandSlots - 1] = 0;
    rows.push_back({m + " R,M", rm, true, m + " ebx,DWORD PTR [esi+eax*4-0x80]"});
    auto mi = [&](u32 size, u32 v) {
      return c.cls == X86_CMP ? irMI(nullptr, c.cls, size, EBP, 0, 0, 0x8, DS, v)
                              : irSMI(nullptr, c.cls, size, EBP, 0, 0, 0x8, DS, v);
    };
    rows.push_back({m + " M,I32", mi(kSize32, 0x1234), true, m + " DWORD PTR [ebp+0x8],0x1234"});
    rows.push_back({m + " M,I8", mi(kSize32, 5), true, m + " DWORD PTR [ebp+0x8],0x5"});
    rows.push_back({m + " M16,I8", mi(kSize16, 5), true, m + " WORD PTR [ebp+0x8],0x5"});
    IrNode* fs = c.cls == X86_CMP ? irMI(nullptr, c.cls, kSize32, EBX, 0, 0, 4, FS, 1)
                                  : irSMI(nullptr, c.cls, kSize32, EBX, 0, 0, 4, FS, 1);
    rows.push_back({m + " FS M,I", fs, true, m + " DWORD PTR fs:[ebx+0x4],0x1"});
  }
}

void otherRows(std::vector<Row>& rows) {
  // TEST
  rows.push_back({"test R,R", irRR(nullptr, X86_TEST, kSize32, EBX, ECX), true, "test ebx,ecx"});
  rows.push_back({"test EAX,I", irRI(nullptr, X86_TEST, kSize32, EAX, 0x100), true, "test eax,0x100"});
  rows.push_back({"test R,I", irRI(nullptr, X86_TEST, kSize32, EBX, 0x100), true, "test ebx,0x100"});
  rows.push_back({"test M,R", irMR(nullptr, X86_TEST, kSize32, EBP, 0, 0, 4, DS, EBX), true,
                  "test DWORD PTR [ebp+0x4],ebx"});
  rows.push_back({"test M,I", irMI(nullptr, X86_TEST, kSize32, EBP, 0, 0, 4, DS, 1), true,
                  "test DWORD PTR [ebp+0x4],0x1"});
  // MOV
  rows.push_back({"mov R,R", irDR(nullptr, X86_MOV, kSize32, EBX, ECX), true, "mov ebx,ecx"});
  rows.push_back({"mov R,I", irDI(nullptr, X86_MOV, kSize32, EDI, 0x12345678), true, "mov edi,0x12345678"});
  rows.push_back({"mov R,M", irDM(nullptr, X86_MOV, kSize32, EDX, EBP, 0, 0, 0x30, DS), true,
                  "mov edx,DWORD PTR [ebp+0x30]"});
  rows.push_back({"mov [EBP]", irDM(nullptr, X86_MOV, kSize32, EBX, EBP, 0, 0, 0, DS), true,
                  "mov ebx,DWORD PTR [ebp+0x0]"});
  rows.push_back({"mov disp -128", irDM(nullptr, X86_MOV, kSize32, EBX, EBP, 0, 0, (u32)-128, DS), true,
                  "mov ebx,DWORD PTR [ebp-0x80]"});
  rows.push_back({"mov disp -129", irDM(nullptr, X86_MOV, kSize32, EBX, EBP, 0, 0, (u32)-129, DS), true,
                  "mov ebx,DWORD PTR [ebp-0x81]"});
  rows.push_back({"mov [ESP+8]", irDM(nullptr, X86_MOV, kSize32, EBX, ESP, 0, 0, 8, DS), true,
                  "mov ebx,DWORD PTR [esp+0x8]"});
  rows.push_back({"mov index only", irDM(nullptr, X86_MOV, kSize32, EBX, 0, ECX, 4, 0x100, DS), true,
                  "mov ebx,DWORD PTR [ecx*4+0x100]"});
  rows.push_back({"mov EAX,abs DS", irDM(nullptr, X86_MOV, kSize32, EAX, 0, 0, 0, 0x1000, DS), true,
                  "mov eax,ds:0x1000"});
  rows.push_back({"mov EBX,abs", irDM(nullptr, X86_MOV, kSize32, EBX, 0, 0, 0, 0x1000, DS), true,
                  "mov ebx,DWORD PTR ds:0x1000"});
  rows.push_back({"mov EBX,abs FS", irDM(nullptr, X86_MOV, kSize32, EBX, 0, 0, 0, 0x18, FS), true,
                  "mov ebx,DWORD PTR fs:0x18"});
  rows.push_back({"mov R8,M", irDM(nullptr, X86_MOV, kSize8, BL, ESI, 0, 0, 0, DS), true,
                  "mov bl,BYTE PTR [esi+0x0]"});
  rows.push_back({"mov AL,abs", irDM(nullptr, X86_MOV, kSize8, AL, 0, 0, 0, 0x1000, DS), true, "mov al,ds:0x1000"});
  rows.push_back({"mov M,R", irSR(nullptr, X86_MOV, kSize32, EBP, 0, 0, 0x30, DS, EDX), true,
                  "mov DWORD PTR [ebp+0x30],edx"});
  rows.push_back({"mov abs,EAX", irSR(nullptr, X86_MOV, kSize32, 0, 0, 0, 0x1000, DS, EAX), true,
                  "mov ds:0x1000,eax"});
  rows.push_back({"mov M8,R", irSR(nullptr, X86_MOV, kSize8, ESP, 0, 0, 8, DS, CL), true,
                  "mov BYTE PTR [esp+0x8],cl"});
  rows.push_back({"mov abs,AL", irSR(nullptr, X86_MOV, kSize8, 0, 0, 0, 0x1000, DS, AL), true, "mov ds:0x1000,al"});
  rows.push_back({"mov M16,R", irSR(nullptr, X86_MOV, kSize16, EDI, 0, 0, (u32)-2, DS, BX), true,
                  "mov WORD PTR [edi-0x2],bx"});
  rows.push_back({"mov FS M16,R", irSR(nullptr, X86_MOV, kSize16, EBX, 0, 0, 0, FS, CX), true,
                  "mov WORD PTR fs:[ebx+0x0],cx"});
  rows.push_back({"mov M,I", irSI(nullptr, X86_MOV, kSize32, EBP, 0, 0, 0x40, DS, 0xDEADBEEF), true,
                  "mov DWORD PTR [ebp+0x40],0xdeadbeef"});
  rows.push_back({"mov M16,I", irSI(nullptr, X86_MOV, kSize16, EBP, 0, 0, 0x40, DS, 0x1234), true,
                  "mov WORD PTR [ebp+0x40],0x1234"});
  // LEA, MOVZX
  rows.push_back({"lea", irDM(nullptr, X86_LEA, kSize32, EAX, EBX, ECX, 2, 0x10, 0), true,
                  "lea eax,[ebx+ecx*2+0x10]"});
  rows.push_back({"movzx R,R8", irDRMixed(nullptr, X86_MOVZX, kSize32, EBX, kSize8, CL), true, "movzx ebx,cl"});
  rows.push_back({"movzx R,R16", irDRMixed(nullptr, X86_MOVZX, kSize32, EBX, kSize16, CX), true, "movzx ebx,cx"});
  rows.push_back({"movzx R,M8", irDMExtend(nullptr, X86_MOVZX, kSize32, EDX, kSize8, ESI, 0, 0, 1, DS), true,
                  "movzx edx,BYTE PTR [esi+0x1]"});
  rows.push_back({"movzx R,M16", irDMExtend(nullptr, X86_MOVZX, kSize32, EDX, kSize16, ESI, 0, 0, 2, DS), true,
                  "movzx edx,WORD PTR [esi+0x2]"});
  // CMOVcc
  struct Cmov {
    u32 cls;
    const char* name;
  };
  const Cmov cmovs[] = {{X86_CMOVB, "cmovb"},   {X86_CMOVNB, "cmovae"}, {X86_CMOVZ, "cmove"}, {X86_CMOVNZ, "cmovne"},
                        {X86_CMOVNBE, "cmova"}, {X86_CMOVP, "cmovp"},   {X86_CMOVL, "cmovl"}, {X86_CMOVNL, "cmovge"},
                        {X86_CMOVLE, "cmovle"}, {X86_CMOVNLE, "cmovg"}};
  for (const Cmov& c : cmovs)
    rows.push_back({std::string(c.name) + " R,R", irDRR(nullptr, c.cls, kSize32, EBX, ECX, EBX), true,
                    std::string(c.name) + " ebx,ecx"});
  rows.push_back({"cmove R,M", irDM(nullptr, X86_CMOVZ, kSize32, EDX, EBP, 0, 0, 4, DS), true,
                  "cmove edx,DWORD PTR [ebp+0x4]"});
  // Shifts
  rows.push_back({"shl R,CL", irDRR(nullptr, X86_SHL, kSize32, EBX, EBX, CL), true, "shl ebx,cl"});
  rows.push_back({"shr R,CL", irDRR(nullptr, X86_SHR, kSize32, ESI, ESI, CL), true, "shr esi,cl"});
  rows.push_back({"shl R,I", irDRI(nullptr, X86_SHL, kSize32, EBX, EBX, 3), true, "shl ebx,0x3"});
  rows.push_back({"shr R,I", irDRI(nullptr, X86_SHR, kSize32, EDI, EDI, 31), true, "shr edi,0x1f"});
  rows.push_back({"shl M16,I", irSMI(nullptr, X86_SHL, kSize16, EBP, 0, 0, 8, DS, 2), true,
                  "shl WORD PTR [ebp+0x8],0x2"});
  rows.push_back({"sar R,I", irDRI(nullptr, X86_SAR, kSize32, EDX, EDX, 4), true, "sar edx,0x4"});
  // BT
  rows.push_back({"bt R16,I", irRI(nullptr, X86_BT, kSize16, BX, 3), true, "bt bx,0x3"});
  rows.push_back({"bt M,I", irMI(nullptr, X86_BT, kSize32, EBP, 0, 0, 0x10, DS, 5), true,
                  "bt DWORD PTR [ebp+0x10],0x5"});
  rows.push_back({"bt M16,I", irMI(nullptr, X86_BT, kSize16, EBP, 0, 0, 0x10, DS, 5), true,
                  "bt WORD PTR [ebp+0x10],0x5"});
  // PUSH, SETcc, flags
  rows.push_back({"push R", irR(nullptr, X86_PUSH, kSize32, EBX), true, "push ebx"});
  IrNode* push8 = irR(nullptr, X86_PUSH, kSize32, RegIdImmediate);
  push8->imm0 = 0x7F;
  push8->subRegs[0] = 0;
  rows.push_back({"push I8", push8, true, "push 0x7f"});
  IrNode* push32 = irR(nullptr, X86_PUSH, kSize32, RegIdImmediate);
  push32->imm0 = 0x1000;
  push32->subRegs[0] = 0;
  rows.push_back({"push I32", push32, true, "push 0x1000"});
  rows.push_back({"setnb M", irS(nullptr, X86_SETNB, kSize8, EBP, 0, 0, 0x20, DS), true, "setae BYTE PTR [ebp+0x20]"});
  rows.push_back({"seto AL", irD(nullptr, X86_SETO, kSize8, AL), true, "seto al"});
  rows.push_back({"seto CL", irD(nullptr, X86_SETO, kSize8, CL), true, "seto cl"});
  rows.push_back({"seto DL", irD(nullptr, X86_SETO, kSize8, DL), true, "seto dl"});
  rows.push_back({"lahf", irD(nullptr, X86_LAHF, kSize8, RegIdAh), true, "lahf"});
  rows.push_back({"sahf", irR(nullptr, X86_SAHF, kSize8, RegIdAh), true, "sahf"});
  rows.push_back({"cmc", irOp(nullptr, X86_CMC), true, "cmc"});
  // Branches (the immediate is the displacement from the instruction's end).
  rows.push_back({"jmp R", irR(nullptr, X86_JMP, kSize32, EBX), true, "jmp ebx"});
  IrNode* jshort = irI(nullptr, X86_JMP, 0x10);
  jshort->sizeCode = kSize8;
  rows.push_back({"jmp rel8", jshort, true, "jmp {T}"});
  rows.push_back({"jmp rel32", irI(nullptr, X86_JMP, 0x1000), true, "jmp {T}"});
  struct Jcc {
    u32 cls;
    const char* name;
  };
  const Jcc jccs[] = {{X86_JO, "jo"},  {X86_JNO, "jno"}, {X86_JB, "jb"},  {X86_JNB, "jae"}, {X86_JZ, "je"},  {X86_JNZ, "jne"},
                      {X86_JBE, "jbe"}, {X86_JNBE, "ja"}, {X86_JS, "js"},  {X86_JNS, "jns"}, {X86_JP, "jp"},  {X86_JNP, "jnp"},
                      {X86_JL, "jl"},  {X86_JNL, "jge"}, {X86_JLE, "jle"}, {X86_JNLE, "jg"}};
  for (const Jcc& j : jccs) {
    IrNode* s8 = irI(nullptr, j.cls, (u32)-2);
    s8->sizeCode = kSize8;
    rows.push_back({std::string(j.name) + " rel8", s8, true, std::string(j.name) + " {T}"});
    rows.push_back({std::string(j.name) + " rel32", irI(nullptr, j.cls, 0x200), true, std::string(j.name) + " {T}"});
  }
  rows.push_back({"call rel32", irI(nullptr, X86_CALL_NEAR, 0x100), true, "call {T}"});
  // Vector moves and scalar single arithmetic
  rows.push_back({"movd X,M", irDM(nullptr, X86_MOVD, kSize32, xmm(1), EBP, 0, 0, 0x90, DS), true,
                  "movd xmm1,DWORD PTR [ebp+0x90]"});
  rows.push_back({"movd M,X", irSR(nullptr, X86_MOVD, kSize32, EBP, 0, 0, 0x94, DS, xmm(2)), true,
                  "movd DWORD PTR [ebp+0x94],xmm2"});
  rows.push_back({"movd FS X,M", irDM(nullptr, X86_MOVD, kSize32, xmm(1), EBX, 0, 0, 4, FS), true,
                  "movd xmm1,DWORD PTR fs:[ebx+0x4]"});
  rows.push_back({"movq X,M", irDM(nullptr, X86_MOVQ, kSize64, xmm(1), EBP, 0, 0, 0x98, DS), true,
                  "movq xmm1,QWORD PTR [ebp+0x98]"});
  rows.push_back({"movq M,X", irSR(nullptr, X86_MOVQ, kSize64, EBP, 0, 0, 0x98, DS, xmm(3)), true,
                  "movq QWORD PTR [ebp+0x98],xmm3"});
  rows.push_back({"movdqa X,M", irDMExtend(nullptr, X86_MOVDQA, kSize128, xmm(4), kSize128, EBP, 0, 0, 0x280, DS),
                  true, "movdqa xmm4,XMMWORD PTR [ebp+0x280]"});
  rows.push_back({"movdqa M,X", irSRWidth(nullptr, X86_MOVDQA, kSize128, EBP, 0, 0, 0x280, DS, kSize128, xmm(4)),
                  true, "movdqa XMMWORD PTR [ebp+0x280],xmm4"});
  rows.push_back({"movdqa X,X", irDRV(nullptr, X86_MOVDQA, kSize128, xmm(1), xmm(2)), true, "movdqa xmm1,xmm2"});
  rows.push_back({"movdqu X,M", irDMExtend(nullptr, X86_MOVDQU, kSize128, xmm(5), kSize128, EAX, 0, 0, 0, DS), true,
                  "movdqu xmm5,XMMWORD PTR [eax+0x0]"});
  rows.push_back({"movdqu M,X", irSRWidth(nullptr, X86_MOVDQU, kSize128, EAX, 0, 0, 0x10, DS, kSize128, xmm(5)),
                  true, "movdqu XMMWORD PTR [eax+0x10],xmm5"});
  struct Scalar {
    u32 cls;
    const char* name;
  };
  const Scalar scalars[] = {{X86_ADDSS, "addss"}, {X86_SUBSS, "subss"}, {X86_MULSS, "mulss"}, {X86_DIVSS, "divss"}};
  for (const Scalar& c : scalars) {
    rows.push_back({std::string(c.name) + " X,X", irDRRV(nullptr, c.cls, kSize32, xmm(1), xmm(1), xmm(2)), true,
                    std::string(c.name) + " xmm1,xmm2"});
    rows.push_back({std::string(c.name) + " X,M",
                    irDRMV(nullptr, c.cls, kSize32, EBP, 0, 0, 0x90, DS, xmm(3), xmm(3)), true,
                    std::string(c.name) + " xmm3,DWORD PTR [ebp+0x90]"});
  }
  rows.push_back({"cvtss2sd X,X", irDRV(nullptr, X86_CVTSS2SD, kSize32, xmm(1), xmm(2)), true, "cvtss2sd xmm1,xmm2"});
  rows.push_back({"cvtsd2ss X,X", irDRV(nullptr, X86_CVTSD2SS, kSize64, xmm(1), xmm(2)), true, "cvtsd2ss xmm1,xmm2"});
  IrNode* cvtm = irDM(nullptr, X86_CVTSD2SS, kSize64, xmm(1), EBP, 0, 0, 0x98, DS);
  rows.push_back({"cvtsd2ss X,M", cvtm, true, "cvtsd2ss xmm1,QWORD PTR [ebp+0x98]"});
  IrNode* cvts = irDM(nullptr, X86_CVTSS2SD, kSize32, xmm(2), EBP, 0, 0, 0x90, DS);
  rows.push_back({"cvtss2sd X,M", cvts, true, "cvtss2sd xmm2,DWORD PTR [ebp+0x90]"});

  // No fast form: the general encoder takes these, or nothing can.
  IrNode* locked = irSMR(nullptr, X86_ADD, kSize32, EBX, 0, 0, 0, DS, ECX);
  locked->prefix = kPrefixLock;
  rows.push_back({"lock add", locked, false, "lock add DWORD PTR [ebx+0x0],ecx"});
  rows.push_back({"mov EAX,abs no segment", irDM(nullptr, X86_MOV, kSize32, EAX, 0, 0, 0, 0x1000, 0), false,
                  "mov eax,ds:0x1000"});
  rows.push_back({"seto BL", irD(nullptr, X86_SETO, kSize8, BL), false, "seto bl"});
  rows.push_back({"shr M,I", irSMI(nullptr, X86_SHR, kSize32, EBP, 0, 0, 8, DS, 2), false,
                  "shr DWORD PTR [ebp+0x8],0x2"});
  rows.push_back({"movzx from SIL", irDRMixed(nullptr, X86_MOVZX, kSize32, EBX, kSize8, makeRegId(40, 1) + 0), false,
                  ""});
  IrNode* shlEdx = irDRR(nullptr, X86_SHL, kSize32, EBX, EBX, EDX);
  rows.push_back({"shl by EDX", shlEdx, false, ""});
  IrNode* cmpSil = irRI(nullptr, X86_CMP, kSize8, EBX, 5);
  cmpSil->operands[0] = (u16)ESI;
  cmpSil->subRegs[0] = kSubLowByte;
  rows.push_back({"cmp SIL,I", cmpSil, false, ""});
  // A shift count that does not fit a signed byte: the first form asks for
  // a 32-bit immediate, which no form takes; the retry gives one byte.
  rows.push_back({"shl R,128", irDRI(nullptr, X86_SHL, kSize32, EBX, EBX, 0x80), false, "shl ebx,0x80", true});
  rows.push_back({"bt M,200", irMI(nullptr, X86_BT, kSize32, EBP, 0, 0, 0x10, DS, 200), false,
                  "bt DWORD PTR [ebp+0x10],0xc8", true});
}

TEST_F(EncodeTest, FastFormsEqualTheGeneralEncoder) {
  std::vector<Row> rows;
  aluRows(rows);
  otherRows(rows);
  std::vector<x86test::OracleItem> items;
  u32 offset = 0;
  std::vector<u32> fastClasses;
  for (Row& r : rows) {
    // The movzx-from-SIL row names ESI's byte register, which the builder
    // keeps as its own id: make it ESI with the low-byte code, as the
    // allocator would have left it.
    if (r.what == "movzx from SIL") {
      r.node->operands[0] = (u16)ESI;
      r.node->subRegs[0] = kSubLowByte;
    }
    bool retried = false;
    std::string general = generalBytes(r.node, &retried);
    std::string fast = fastBytes(r.node);
    if (r.fast) {
      EXPECT_EQ(fast, general) << r.what;
      EXPECT_NE(fast, "-") << r.what;
      fastClasses.push_back(r.node->x86Class);
    } else {
      EXPECT_EQ(fast, "-") << r.what << ": no fast form expected";
    }
    if (r.text.empty()) {
      EXPECT_EQ(general, "") << r.what << ": not encodable";
      continue;
    }
    ASSERT_NE(general, "") << r.what;
    EXPECT_EQ(retried, r.retry) << r.what;
    std::vector<u8> bytes = parseHex(general);
    std::string text = r.text;
    size_t at = text.find("{T}");
    if (at != std::string::npos) {
      char buf[32];
      snprintf(buf, sizeof buf, "0x%x", offset + (u32)bytes.size() + r.node->imm0);
      text = text.substr(0, at) + buf + text.substr(at + 3);
    }
    items.push_back({text, bytes, r.what});
    offset += (u32)bytes.size();
  }
  x86test::runOracle(32, items);
  // Every class that has a fast form is in the table.
  std::sort(fastClasses.begin(), fastClasses.end());
  fastClasses.erase(std::unique(fastClasses.begin(), fastClasses.end()), fastClasses.end());
  EXPECT_EQ(fastClasses.size(), 58u);
}

// Branch widths the emitter gives: a 16-bit displacement would cut EIP to
// 16 bits, so no fast form writes one.
TEST_F(EncodeTest, NoSixteenBitBranches) {
  for (u32 cls : {(u32)X86_JMP, (u32)X86_JZ, (u32)X86_CALL_NEAR}) {
    IrNode* n = irI(nullptr, cls, 0x10);
    n->sizeCode = kSize16;
    EXPECT_EQ(fastBytes(n), "-") << x86ClassName(cls);
  }
}

}  // namespace
