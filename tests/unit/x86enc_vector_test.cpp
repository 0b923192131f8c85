// The SSE, MMX, x87, 3DNow!, virtualisation and fused multiply-add class
// encoders, request by request: every row is checked for its result and
// bytes, and the bytes of every encoded row with a text are disassembled by
// objdump, which must read them as that instruction.
#include <gtest/gtest.h>
#include <stdio.h>

#include <set>
#include <string>
#include <vector>

#include "tests/unit/x86enc/harness.h"
#include "x86enc/encoder.h"
#include "x86enc/encoder_parts.h"
#include "x86enc/encoder_tables.h"

using namespace x86test;

namespace {

// --- Row builders for the families whose classes share a shape ---------------------------------

// One memory operand for the shape rows: a base, a scaled index and an 8-bit
// displacement, so that ModRM, SIB and displacement all appear.
const char* const kAddress = "[esi+edi*8+d8=0x10]";
const char* const kAddressText = "[esi+edi*8+0x10]";

const char* sizeName(u32 bits) {
  switch (bits) {
    case 8: return "BYTE";
    case 16: return "WORD";
    case 32: return "DWORD";
    case 64: return "QWORD";
    case 80: return "TBYTE";
    case 128: return "XMMWORD";
    case 256: return "YMMWORD";
    default: return "?";
  }
}

std::string memOperand(u32 bits) { return "m" + std::to_string(bits) + kAddress; }
std::string memText(u32 bits) { return std::string(sizeName(bits)) + " PTR " + kAddressText; }

// ModRM (reg field reg), SIB and displacement of kAddress.
std::string memBytes(u32 reg) {
  char buf[16];
  snprintf(buf, sizeof(buf), "%02x fe 10", 0x44 | reg << 3);
  return buf;
}

std::string cat(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// A width that the class refuses for its memory form.
u32 otherWidth(u32 bits) { return bits == 128 ? 64 : 128; }

void add(std::vector<OwnedRow>* rows, u16 cls, const std::string& setup, const std::string& ops,
         const std::string& bytes, const std::string& text, const char* origin) {
  rows->push_back(OwnedRow{cls, setup, ops, bytes, text, origin});
}

// XMM destination, XMM or memory source: prefix 0F op /r.
struct XmmPair {
  u16 cls;
  const char* mnemonic;
  const char* prefix;  // "", "66", "f2", "f3"
  const char* opcode;
  u32 memBits;
};

void xmmPairRows(std::vector<OwnedRow>* rows, const std::vector<XmmPair>& list) {
  for (const XmmPair& c : list) {
    std::string m = c.mnemonic;
    add(rows, c.cls, "", "xmm1, xmm2", cat({c.prefix, c.opcode, "ca"}), m + " xmm1,xmm2", "xmm pair");
    add(rows, c.cls, "", "xmm3, " + memOperand(c.memBits), cat({c.prefix, c.opcode, memBytes(3)}),
        m + " xmm3," + memText(c.memBits), "xmm pair");
    add(rows, c.cls, "", "xmm3, " + memOperand(otherWidth(c.memBits)), "!2", "", "xmm pair");
    add(rows, c.cls, "", "mm1, mm2", "!2", "", "xmm pair");
    add(rows, c.cls, "", "m128[eax], xmm1", "!2", "", "xmm pair");
  }
}

// MMX and XMM forms of one opcode (no prefix with MMX registers, 66 with
// XMM registers); mmxBits 0 for a class without MMX forms.
struct Packed {
  u16 cls;
  const char* mnemonic;
  const char* opcode;
  u32 mmxBits;
};

void packedRows(std::vector<OwnedRow>* rows, const std::vector<Packed>& list) {
  for (const Packed& c : list) {
    std::string m = c.mnemonic;
    if (c.mmxBits) {
      add(rows, c.cls, "", "mm1, mm2", cat({c.opcode, "ca"}), m + " mm1,mm2", "packed");
      add(rows, c.cls, "", "mm3, " + memOperand(c.mmxBits), cat({c.opcode, memBytes(3)}),
          m + " mm3," + memText(c.mmxBits), "packed");
      add(rows, c.cls, "", "mm3, " + memOperand(c.mmxBits == 64 ? 32 : 64), "!2", "", "packed");
    } else {
      add(rows, c.cls, "", "mm1, mm2", "!2", "", "packed");
    }
    add(rows, c.cls, "", "xmm1, xmm2", cat({"66", c.opcode, "ca"}), m + " xmm1,xmm2", "packed");
    add(rows, c.cls, "", "xmm3, " + memOperand(128), cat({"66", c.opcode, memBytes(3)}),
        m + " xmm3," + memText(128), "packed");
    add(rows, c.cls, "", "xmm3, " + memOperand(64), "!2", "", "packed");
    add(rows, c.cls, "", "mm1, xmm2", "!2", "", "packed");
    add(rows, c.cls, "", "xmm1, mm2", "!2", "", "packed");
  }
}

// Element shifts: count in a register or memory, or an immediate with a digit.
struct Shift {
  u16 cls;
  const char* mnemonic;
  const char* countOpcode;
  const char* immOpcode;
  u32 digit;
};

void shiftRows(std::vector<OwnedRow>* rows, const std::vector<Shift>& list) {
  char buf[16];
  for (const Shift& c : list) {
    std::string m = c.mnemonic;
    add(rows, c.cls, "", "mm1, mm2", cat({c.countOpcode, "ca"}), m + " mm1,mm2", "shift");
    snprintf(buf, sizeof(buf), "%02x 03", 0xC0 | c.digit << 3);
    add(rows, c.cls, "", "mm0, i8:3", cat({c.immOpcode, buf}), m + " mm0,0x3", "shift");
    add(rows, c.cls, "", "mm3, " + memOperand(64), cat({c.countOpcode, memBytes(3)}),
        m + " mm3," + memText(64), "shift");
    add(rows, c.cls, "", "xmm1, xmm2", cat({"66", c.countOpcode, "ca"}), m + " xmm1,xmm2", "shift");
    snprintf(buf, sizeof(buf), "%02x 05", 0xC1 | c.digit << 3);
    add(rows, c.cls, "", "xmm1, i8:5", cat({"66", c.immOpcode, buf}), m + " xmm1,0x5", "shift");
    add(rows, c.cls, "", "xmm3, " + memOperand(128), cat({"66", c.countOpcode, memBytes(3)}),
        m + " xmm3," + memText(128), "shift");
    add(rows, c.cls, "", "xmm3, " + memOperand(64), "!2", "", "shift");
    add(rows, c.cls, "", "mm3, " + memOperand(128), "!2", "", "shift");
    add(rows, c.cls, "", "xmm1, i16:5", "!2", "", "shift");
  }
}

// 3DNow!: 0F 0F /r and the operation byte last.
struct Amd3dnow {
  u16 cls;
  const char* mnemonic;
  const char* suffix;
};

void amd3dnowRows(std::vector<OwnedRow>* rows, const std::vector<Amd3dnow>& list) {
  for (const Amd3dnow& c : list) {
    std::string m = c.mnemonic;
    add(rows, c.cls, "", "mm1, mm2", cat({"0f 0f ca", c.suffix}), m + " mm1,mm2", "3dnow");
    add(rows, c.cls, "", "mm3, " + memOperand(64), cat({"0f 0f", memBytes(3), c.suffix}),
        m + " mm3," + memText(64), "3dnow");
    add(rows, c.cls, "", "mm3, " + memOperand(128), "!2", "", "3dnow");
    add(rows, c.cls, "", "xmm1, xmm2", "!2", "", "3dnow");
  }
}

// Fused multiply-add: VEX (C4, map 0F 38, implied 66), the opcode, ModRM.
struct Fma {
  u16 cls;
  const char* mnemonic;
  u32 opcode;
  u32 w;
  u32 scalarBits;  // 0 for a packed member
};

void fmaRows(std::vector<OwnedRow>* rows, const std::vector<Fma>& list) {
  char buf[64];
  for (const Fma& c : list) {
    std::string m = c.mnemonic;
    // xmm2 in VEX.vvvv: 1101; xmm4: 1011.
    snprintf(buf, sizeof(buf), "c4 e2 %02x %02x cb", c.w << 7 | 0x69, c.opcode);
    add(rows, c.cls, "", "xmm1, xmm2, xmm3", buf, m + " xmm1,xmm2,xmm3", "fma");
    u32 bits = c.scalarBits ? c.scalarBits : 128;
    snprintf(buf, sizeof(buf), "c4 e2 %02x %02x", c.w << 7 | 0x59, c.opcode);
    add(rows, c.cls, "", "xmm3, xmm4, " + memOperand(bits), cat({buf, memBytes(3)}),
        m + " xmm3,xmm4," + memText(bits), "fma");
    add(rows, c.cls, "", "xmm3, xmm4, " + memOperand(otherWidth(bits)), "!2", "", "fma");
    if (c.scalarBits) {
      add(rows, c.cls, "", "ymm1, ymm2, ymm3", "!2", "", "fma");
    } else {
      snprintf(buf, sizeof(buf), "c4 e2 %02x %02x cb", c.w << 7 | 0x6D, c.opcode);
      add(rows, c.cls, "", "ymm1, ymm2, ymm3", buf, m + " ymm1,ymm2,ymm3", "fma");
      snprintf(buf, sizeof(buf), "c4 e2 %02x %02x", c.w << 7 | 0x5D, c.opcode);
      add(rows, c.cls, "", "ymm3, ymm4, " + memOperand(256), cat({buf, memBytes(3)}),
          m + " ymm3,ymm4," + memText(256), "fma");
      add(rows, c.cls, "", "ymm3, ymm4, " + memOperand(128), "!2", "", "fma");
      add(rows, c.cls, "", "xmm1, ymm2, xmm3", "!2", "", "fma");
    }
    add(rows, c.cls, "", "xmm1, xmm2", "!2", "", "fma");
    add(rows, c.cls, "", "xmm1, " + memOperand(bits) + ", xmm2", "!2", "", "fma");
  }
}

// --- The families' classes ----------------------------------------------------------------------

const std::vector<XmmPair> SseArith = {
    {X86_ADDPD, "addpd", "66", "0f 58", 128},     {X86_ADDPS, "addps", "", "0f 58", 128},
    {X86_ADDSD, "addsd", "f2", "0f 58", 64},      {X86_ADDSS, "addss", "f3", "0f 58", 32},
    {X86_ANDPD, "andpd", "66", "0f 54", 128},     {X86_ANDPS, "andps", "", "0f 54", 128},
    {X86_DIVPD, "divpd", "66", "0f 5e", 128},     {X86_DIVPS, "divps", "", "0f 5e", 128},
    {X86_DIVSD, "divsd", "f2", "0f 5e", 64},      {X86_DIVSS, "divss", "f3", "0f 5e", 32},
    {X86_HADDPS, "haddps", "f2", "0f 7c", 128},   {X86_MAXPS, "maxps", "", "0f 5f", 128},
    {X86_MINPS, "minps", "", "0f 5d", 128},       {X86_MULPD, "mulpd", "66", "0f 59", 128},
    {X86_MULPS, "mulps", "", "0f 59", 128},       {X86_MULSD, "mulsd", "f2", "0f 59", 64},
    {X86_MULSS, "mulss", "f3", "0f 59", 32},      {X86_ORPD, "orpd", "66", "0f 56", 128},
    {X86_ORPS, "orps", "", "0f 56", 128},         {X86_SQRTSD, "sqrtsd", "f2", "0f 51", 64},
    {X86_SQRTSS, "sqrtss", "f3", "0f 51", 32},    {X86_SUBPD, "subpd", "66", "0f 5c", 128},
    {X86_SUBPS, "subps", "", "0f 5c", 128},       {X86_SUBSD, "subsd", "f2", "0f 5c", 64},
    {X86_SUBSS, "subss", "f3", "0f 5c", 32},      {X86_XORPD, "xorpd", "66", "0f 57", 128},
    {X86_XORPS, "xorps", "", "0f 57", 128},
    // The ordered and unordered scalar compares.
    {X86_COMISD, "comisd", "66", "0f 2f", 64},    {X86_COMISS, "comiss", "", "0f 2f", 32},
    {X86_UCOMISD, "ucomisd", "66", "0f 2e", 64},  {X86_UCOMISS, "ucomiss", "", "0f 2e", 32},
    // The conversions between XMM registers.
    {X86_CVTDQ2PD, "cvtdq2pd", "f3", "0f e6", 64},   {X86_CVTDQ2PS, "cvtdq2ps", "", "0f 5b", 128},
    {X86_CVTPD2DQ, "cvtpd2dq", "f2", "0f e6", 128},  {X86_CVTPD2PS, "cvtpd2ps", "66", "0f 5a", 128},
    {X86_CVTPS2DQ, "cvtps2dq", "66", "0f 5b", 128},  {X86_CVTPS2PD, "cvtps2pd", "", "0f 5a", 64},
    {X86_CVTSD2SS, "cvtsd2ss", "f2", "0f 5a", 64},   {X86_CVTSS2SD, "cvtss2sd", "f3", "0f 5a", 32},
    {X86_CVTTPD2DQ, "cvttpd2dq", "66", "0f e6", 128}, {X86_CVTTPS2DQ, "cvttps2dq", "f3", "0f 5b", 128},
    // SSE4.1 two-operand classes.
    {X86_PACKUSDW, "packusdw", "66", "0f 38 2b", 128}, {X86_PCMPEQQ, "pcmpeqq", "66", "0f 38 29", 128},
    {X86_PMAXSB, "pmaxsb", "66", "0f 38 3c", 128},     {X86_PMAXSD, "pmaxsd", "66", "0f 38 3d", 128},
    {X86_PMAXUD, "pmaxud", "66", "0f 38 3f", 128},     {X86_PMAXUW, "pmaxuw", "66", "0f 38 3e", 128},
    {X86_PMINSB, "pminsb", "66", "0f 38 38", 128},     {X86_PMINSD, "pminsd", "66", "0f 38 39", 128},
    {X86_PMINUD, "pminud", "66", "0f 38 3b", 128},     {X86_PMINUW, "pminuw", "66", "0f 38 3a", 128},
    {X86_PMOVSXBW, "pmovsxbw", "66", "0f 38 20", 64},  {X86_PMOVSXDQ, "pmovsxdq", "66", "0f 38 25", 64},
    {X86_PMOVSXWD, "pmovsxwd", "66", "0f 38 23", 64},  {X86_PMOVZXBW, "pmovzxbw", "66", "0f 38 30", 64},
    {X86_PMOVZXDQ, "pmovzxdq", "66", "0f 38 35", 64},  {X86_PMOVZXWD, "pmovzxwd", "66", "0f 38 33", 64},
    {X86_PMULDQ, "pmuldq", "66", "0f 38 28", 128},     {X86_PMULLD, "pmulld", "66", "0f 38 40", 128},
    // Moves whose only forms are these two.
    {X86_MOVDDUP, "movddup", "f2", "0f 12", 64},
};

const std::vector<Packed> PackedInteger = {
    {X86_PACKSSDW, "packssdw", "0f 6b", 64},  {X86_PACKSSWB, "packsswb", "0f 63", 64},
    {X86_PACKUSWB, "packuswb", "0f 67", 64},  {X86_PADDB, "paddb", "0f fc", 64},
    {X86_PADDD, "paddd", "0f fe", 64},        {X86_PADDQ, "paddq", "0f d4", 64},
    {X86_PADDSB, "paddsb", "0f ec", 64},      {X86_PADDSW, "paddsw", "0f ed", 64},
    {X86_PADDUSB, "paddusb", "0f dc", 64},    {X86_PADDUSW, "paddusw", "0f dd", 64},
    {X86_PADDW, "paddw", "0f fd", 64},        {X86_PAND, "pand", "0f db", 64},
    {X86_PANDN, "pandn", "0f df", 64},        {X86_PAVGB, "pavgb", "0f e0", 64},
    {X86_PAVGW, "pavgw", "0f e3", 64},        {X86_PCMPEQB, "pcmpeqb", "0f 74", 64},
    {X86_PCMPEQD, "pcmpeqd", "0f 76", 64},    {X86_PCMPEQW, "pcmpeqw", "0f 75", 64},
    {X86_PCMPGTB, "pcmpgtb", "0f 64", 64},    {X86_PCMPGTD, "pcmpgtd", "0f 66", 64},
    {X86_PCMPGTW, "pcmpgtw", "0f 65", 64},    {X86_PMADDWD, "pmaddwd", "0f f5", 64},
    {X86_PMAXSW, "pmaxsw", "0f ee", 64},      {X86_PMAXUB, "pmaxub", "0f de", 64},
    {X86_PMINSW, "pminsw", "0f ea", 64},      {X86_PMINUB, "pminub", "0f da", 64},
    {X86_PMULHUW, "pmulhuw", "0f e4", 64},    {X86_PMULHW, "pmulhw", "0f e5", 64},
    {X86_PMULLW, "pmullw", "0f d5", 64},      {X86_PMULUDQ, "pmuludq", "0f f4", 64},
    {X86_POR, "por", "0f eb", 64},            {X86_PSADBW, "psadbw", "0f f6", 64},
    {X86_PSUBB, "psubb", "0f f8", 64},        {X86_PSUBD, "psubd", "0f fa", 64},
    {X86_PSUBQ, "psubq", "0f fb", 64},        {X86_PSUBSB, "psubsb", "0f e8", 64},
    {X86_PSUBSW, "psubsw", "0f e9", 64},      {X86_PSUBUSB, "psubusb", "0f d8", 64},
    {X86_PSUBUSW, "psubusw", "0f d9", 64},    {X86_PSUBW, "psubw", "0f f9", 64},
    {X86_PUNPCKHBW, "punpckhbw", "0f 68", 64}, {X86_PUNPCKHDQ, "punpckhdq", "0f 6a", 64},
    {X86_PUNPCKHQDQ, "punpckhqdq", "0f 6d", 0}, {X86_PUNPCKHWD, "punpckhwd", "0f 69", 64},
    {X86_PUNPCKLBW, "punpcklbw", "0f 60", 32}, {X86_PUNPCKLDQ, "punpckldq", "0f 62", 32},
    {X86_PUNPCKLQDQ, "punpcklqdq", "0f 6c", 0}, {X86_PUNPCKLWD, "punpcklwd", "0f 61", 32},
    {X86_PXOR, "pxor", "0f ef", 64},
    // SSSE3: the same shapes in the 0F 38 map.
    {X86_PABSB, "pabsb", "0f 38 1c", 64},     {X86_PABSD, "pabsd", "0f 38 1e", 64},
    {X86_PABSW, "pabsw", "0f 38 1d", 64},     {X86_PHADDD, "phaddd", "0f 38 02", 64},
    {X86_PHADDW, "phaddw", "0f 38 01", 64},   {X86_PHSUBW, "phsubw", "0f 38 05", 64},
    {X86_PMADDUBSW, "pmaddubsw", "0f 38 04", 64}, {X86_PMULHRSW, "pmulhrsw", "0f 38 0b", 64},
    {X86_PSHUFB, "pshufb", "0f 38 00", 64},   {X86_PSIGNB, "psignb", "0f 38 08", 64},
    {X86_PSIGND, "psignd", "0f 38 0a", 64},   {X86_PSIGNW, "psignw", "0f 38 09", 64},
};

const std::vector<Shift> PackedShifts = {
    {X86_PSLLD, "pslld", "0f f2", "0f 72", 6}, {X86_PSLLQ, "psllq", "0f f3", "0f 73", 6},
    {X86_PSLLW, "psllw", "0f f1", "0f 71", 6}, {X86_PSRAD, "psrad", "0f e2", "0f 72", 4},
    {X86_PSRAW, "psraw", "0f e1", "0f 71", 4}, {X86_PSRLD, "psrld", "0f d2", "0f 72", 2},
    {X86_PSRLQ, "psrlq", "0f d3", "0f 73", 2}, {X86_PSRLW, "psrlw", "0f d1", "0f 71", 2},
};

const std::vector<Amd3dnow> Amd3dnowOps = {
    {X86_PI2FW, "pi2fw", "0c"},      {X86_PI2FD, "pi2fd", "0d"},      {X86_PF2IW, "pf2iw", "1c"},
    {X86_PF2ID, "pf2id", "1d"},      {X86_PFNACC, "pfnacc", "8a"},    {X86_PFPNACC, "pfpnacc", "8e"},
    {X86_PFCMPGE, "pfcmpge", "90"},  {X86_PFMIN, "pfmin", "94"},      {X86_PFRCP, "pfrcp", "96"},
    {X86_PFSQRT, "pfrsqrt", "97"},   {X86_PFSUB, "pfsub", "9a"},      {X86_PFADD, "pfadd", "9e"},
    {X86_PFCMPGT, "pfcmpgt", "a0"},  {X86_PFMAX, "pfmax", "a4"},      {X86_PFCPIT1, "pfrcpit1", "a6"},
    {X86_PFRSQIT1, "pfrsqit1", "a7"}, {X86_PFSUBR, "pfsubr", "aa"},   {X86_PFACC, "pfacc", "ae"},
    {X86_PFCMPEQ, "pfcmpeq", "b0"},  {X86_PFMUL, "pfmul", "b4"},      {X86_PFRCPIT2, "pfrcpit2", "b6"},
    {X86_PMULHRW, "pmulhrw", "b7"},  {X86_PSWAPD, "pswapd", "bb"},    {X86_PAVGUSB, "pavgusb", "bf"},
};

const std::vector<Fma> FmaOps = {
    {X86_VFMADD132PD, "vfmadd132pd", 0x98, 1, 0},       {X86_VFMADD132PS, "vfmadd132ps", 0x98, 0, 0},
    {X86_VFMADD132SD, "vfmadd132sd", 0x99, 1, 64},      {X86_VFMADD132SS, "vfmadd132ss", 0x99, 0, 32},
    {X86_VFMADD213PD, "vfmadd213pd", 0xa8, 1, 0},       {X86_VFMADD213PS, "vfmadd213ps", 0xa8, 0, 0},
    {X86_VFMADD213SD, "vfmadd213sd", 0xa9, 1, 64},      {X86_VFMADD213SS, "vfmadd213ss", 0xa9, 0, 32},
    {X86_VFMADD231PD, "vfmadd231pd", 0xb8, 1, 0},       {X86_VFMADD231PS, "vfmadd231ps", 0xb8, 0, 0},
    {X86_VFMADD231SD, "vfmadd231sd", 0xb9, 1, 64},      {X86_VFMADD231SS, "vfmadd231ss", 0xb9, 0, 32},
    {X86_VFMADDSUB132PD, "vfmaddsub132pd", 0x96, 1, 0}, {X86_VFMADDSUB132PS, "vfmaddsub132ps", 0x96, 0, 0},
    {X86_VFMADDSUB213PD, "vfmaddsub213pd", 0xa6, 1, 0}, {X86_VFMADDSUB213PS, "vfmaddsub213ps", 0xa6, 0, 0},
    {X86_VFMADDSUB231PD, "vfmaddsub231pd", 0xb6, 1, 0}, {X86_VFMADDSUB231PS, "vfmaddsub231ps", 0xb6, 0, 0},
    {X86_VFMSUB132PD, "vfmsub132pd", 0x9a, 1, 0},       {X86_VFMSUB132PS, "vfmsub132ps", 0x9a, 0, 0},
    {X86_VFMSUB132SD, "vfmsub132sd", 0x9b, 1, 64},      {X86_VFMSUB132SS, "vfmsub132ss", 0x9b, 0, 32},
    {X86_VFMSUB213PD, "vfmsub213pd", 0xaa, 1, 0},       {X86_VFMSUB213PS, "vfmsub213ps", 0xaa, 0, 0},
    {X86_VFMSUB213SD, "vfmsub213sd", 0xab, 1, 64},      {X86_VFMSUB213SS, "vfmsub213ss", 0xab, 0, 32},
    {X86_VFMSUB231PD, "vfmsub231pd", 0xba, 1, 0},       {X86_VFMSUB231PS, "vfmsub231ps", 0xba, 0, 0},
    {X86_VFMSUB231SD, "vfmsub231sd", 0xbb, 1, 64},      {X86_VFMSUB231SS, "vfmsub231ss", 0xbb, 0, 32},
    {X86_VFMSUBADD132PD, "vfmsubadd132pd", 0x97, 1, 0}, {X86_VFMSUBADD132PS, "vfmsubadd132ps", 0x97, 0, 0},
    {X86_VFMSUBADD213PD, "vfmsubadd213pd", 0xa7, 1, 0}, {X86_VFMSUBADD213PS, "vfmsubadd213ps", 0xa7, 0, 0},
    {X86_VFMSUBADD231PD, "vfmsubadd231pd", 0xb7, 1, 0}, {X86_VFMSUBADD231PS, "vfmsubadd231ps", 0xb7, 0, 0},
    {X86_VFNMADD132PD, "vfnmadd132pd", 0x9c, 1, 0},     {X86_VFNMADD132PS, "vfnmadd132ps", 0x9c, 0, 0},
    {X86_VFNMADD132SD, "vfnmadd132sd", 0x9d, 1, 64},    {X86_VFNMADD132SS, "vfnmadd132ss", 0x9d, 0, 32},
    {X86_VFNMADD213PD, "vfnmadd213pd", 0xac, 1, 0},     {X86_VFNMADD213PS, "vfnmadd213ps", 0xac, 0, 0},
    {X86_VFNMADD213SD, "vfnmadd213sd", 0xad, 1, 64},    {X86_VFNMADD213SS, "vfnmadd213ss", 0xad, 0, 32},
    {X86_VFNMADD231PD, "vfnmadd231pd", 0xbc, 1, 0},     {X86_VFNMADD231PS, "vfnmadd231ps", 0xbc, 0, 0},
    {X86_VFNMADD231SD, "vfnmadd231sd", 0xbd, 1, 64},    {X86_VFNMADD231SS, "vfnmadd231ss", 0xbd, 0, 32},
    {X86_VFNMSUB132PD, "vfnmsub132pd", 0x9e, 1, 0},     {X86_VFNMSUB132PS, "vfnmsub132ps", 0x9e, 0, 0},
    {X86_VFNMSUB132SD, "vfnmsub132sd", 0x9f, 1, 64},    {X86_VFNMSUB132SS, "vfnmsub132ss", 0x9f, 0, 32},
    {X86_VFNMSUB213PD, "vfnmsub213pd", 0xae, 1, 0},     {X86_VFNMSUB213PS, "vfnmsub213ps", 0xae, 0, 0},
    {X86_VFNMSUB213SD, "vfnmsub213sd", 0xaf, 1, 64},    {X86_VFNMSUB213SS, "vfnmsub213ss", 0xaf, 0, 32},
    {X86_VFNMSUB231PD, "vfnmsub231pd", 0xbe, 1, 0},     {X86_VFNMSUB231PS, "vfnmsub231ps", 0xbe, 0, 0},
    {X86_VFNMSUB231SD, "vfnmsub231sd", 0xbf, 1, 64},    {X86_VFNMSUB231SS, "vfnmsub231ss", 0xbf, 0, 32},
};

// --- Rows written out: the classes of their own shape and the edge cases -----------------------

const EncRow SseRows[] = {
    {X86_ADDSD, "", "xmm0, xmm1", "f2 0f 58 c1", "addsd xmm0,xmm1"},
    {X86_ADDPS, "", "xmm0, xmm7", "0f 58 c7", "addps xmm0,xmm7"},
    {X86_XORPS, "", "xmm0, xmm0", "0f 57 c0", "xorps xmm0,xmm0"},
    {X86_SQRTSD, "", "xmm1, xmm1", "f2 0f 51 c9", "sqrtsd xmm1,xmm1"},
    {X86_HADDPS, "", "xmm1, xmm2", "f2 0f 7c ca", "haddps xmm1,xmm2"},
    {X86_MINPS, "", "xmm3, xmm4", "0f 5d dc", "minps xmm3,xmm4"},
    {X86_ADDSS, "", "xmm2, m32[eax]", "f3 0f 58 10", "addss xmm2,DWORD PTR [eax]"},
    {X86_ADDSS, "", "xmm2, m64[eax]", "!2", ""},
    {X86_SQRTSD, "", "xmm2, m32[eax]", "!2", ""},
    {X86_ANDPS, "", "xmm0, m128[ebp]", "0f 54 45 00", "andps xmm0,XMMWORD PTR [ebp+0x0]"},
    {X86_ADDPD, "", "xmm0, m128 fs:[eax]", "66 64 0f 58 00", "addpd xmm0,XMMWORD PTR fs:[eax]"},
    // The 66 of a 16-bit operand size comes from the driver whatever the
    // form: the back end never asks for it on a vector class.
    {X86_ADDPS, "o16", "xmm1, xmm2", "66 0f 58 ca", ""},
    {X86_ADDSD, "o16", "xmm1, xmm2", "f2 66 0f 58 ca", ""},
    {X86_SUBSD, "m64", "xmm8, xmm1", "f2 44 0f 5c c1", "subsd xmm8,xmm1"},
    {X86_MULPS, "m64", "xmm1, m128[r9+r10*2]", "43 0f 59 0c 51", "mulps xmm1,XMMWORD PTR [r9+r10*2]"},
    {X86_SUBSD, "", "xmm8, xmm1", "!2", ""},
    {X86_ADDPD, "", "xmm1, eax", "!2", ""},
    {X86_ADDPD, "", "xmm1, xmm2, xmm3", "!2", ""},
    // Predicate compares: the predicate byte follows ModRM and any displacement.
    {X86_CMPPS, "", "xmm1, xmm2, i8:4", "0f c2 ca 04", "cmpneqps xmm1,xmm2"},
    {X86_CMPSS, "", "xmm0, xmm1, i8:1", "f3 0f c2 c1 01", "cmpltss xmm0,xmm1"},
    {X86_CMPSD_XMM, "", "xmm2, m64[ecx], i8:2", "f2 0f c2 11 02", "cmplesd xmm2,QWORD PTR [ecx]"},
    {X86_CMPPD, "", "xmm0, m128[eax+d8=4], i8:0", "66 0f c2 40 04 00",
     "cmpeqpd xmm0,XMMWORD PTR [eax+0x4]"},
    {X86_CMPPD, "", "xmm1, xmm2, i8:3", "66 0f c2 ca 03", "cmpunordpd xmm1,xmm2"},
    {X86_CMPPS, "", "xmm3, m128[esi+edi*8+d8=0x10], i8:7", "0f c2 5c fe 10 07",
     "cmpordps xmm3,XMMWORD PTR [esi+edi*8+0x10]"},
    {X86_CMPSS, "", "xmm3, m32[esi+edi*8+d8=0x10], i8:5", "f3 0f c2 5c fe 10 05",
     "cmpnltss xmm3,DWORD PTR [esi+edi*8+0x10]"},
    {X86_CMPSD_XMM, "", "xmm1, xmm2, i8:6", "f2 0f c2 ca 06", "cmpnlesd xmm1,xmm2"},
    {X86_CMPPS, "", "xmm1, xmm2, i8:8", "0f c2 ca 08", "cmpps xmm1,xmm2,0x8"},  // any predicate byte
    {X86_CMPPS, "", "xmm1, xmm2, i16:4", "!2", ""},
    {X86_CMPPS, "", "xmm1, xmm2, i32:4", "!2", ""},
    {X86_CMPPS, "", "xmm1, xmm2", "!2", ""},
    {X86_CMPSS, "", "xmm1, m128[eax], i8:0", "!2", ""},
    {X86_CMPPS, "", "xmm1, m64[eax], i8:0", "!2", ""},
    {X86_CMPSD_XMM, "", "xmm1, m32[eax], i8:0", "!2", ""},
    {X86_CMPPD, "", "xmm1, mm2, i8:0", "!2", ""},
    {X86_UCOMISD, "", "xmm0, xmm1", "66 0f 2e c1", "ucomisd xmm0,xmm1"},
    {X86_COMISS, "", "xmm2, m32[ebx]", "0f 2f 13", "comiss xmm2,DWORD PTR [ebx]"},
    // Conversions with a general register: the integer width chooses REX.W.
    {X86_CVTSI2SD, "", "xmm0, eax", "f2 0f 2a c0", "cvtsi2sd xmm0,eax"},
    {X86_CVTSI2SD, "", "xmm1, m32[eax]", "f2 0f 2a 08", "cvtsi2sd xmm1,DWORD PTR [eax]"},
    {X86_CVTSI2SD, "m64", "xmm0, rax", "f2 48 0f 2a c0", "cvtsi2sd xmm0,rax"},
    {X86_CVTSI2SD, "m64", "xmm1, m64[rax]", "f2 48 0f 2a 08", "cvtsi2sd xmm1,QWORD PTR [rax]"},
    {X86_CVTSI2SD, "m64", "xmm9, r10d", "f2 45 0f 2a ca", "cvtsi2sd xmm9,r10d"},
    {X86_CVTSI2SS, "", "xmm3, ecx", "f3 0f 2a d9", "cvtsi2ss xmm3,ecx"},
    {X86_CVTSI2SS, "", "xmm3, " "m32[esi+edi*8+d8=0x10]", "f3 0f 2a 5c fe 10",
     "cvtsi2ss xmm3,DWORD PTR [esi+edi*8+0x10]"},
    {X86_CVTSI2SS, "m64", "xmm2, r10", "f3 49 0f 2a d2", "cvtsi2ss xmm2,r10"},
    {X86_CVTSI2SS, "", "xmm0, m64[eax]", "!2", ""},  // the 64-bit form, refused outside 64-bit mode
    {X86_CVTSI2SS, "", "xmm0, m16[eax]", "!2", ""},
    {X86_CVTSI2SD, "", "xmm0, ax", "!2", ""},
    {X86_CVTSI2SD, "", "xmm0, xmm1", "!2", ""},
    {X86_CVTTSD2SI, "", "eax, xmm1", "f2 0f 2c c1", "cvttsd2si eax,xmm1"},
    {X86_CVTTSD2SI, "", "eax, m64[eax]", "f2 0f 2c 00", "cvttsd2si eax,QWORD PTR [eax]"},
    {X86_CVTTSD2SI, "m64", "rax, xmm1", "f2 48 0f 2c c1", "cvttsd2si rax,xmm1"},
    {X86_CVTTSD2SI, "m64", "r8, m64[rax]", "f2 4c 0f 2c 00", "cvttsd2si r8,QWORD PTR [rax]"},
    {X86_CVTTSD2SI, "", "eax, m32[eax]", "!2", ""},
    {X86_CVTTSS2SI, "", "eax, m32[eax]", "f3 0f 2c 00", "cvttss2si eax,DWORD PTR [eax]"},
    {X86_CVTTSS2SI, "", "edx, xmm3", "f3 0f 2c d3", "cvttss2si edx,xmm3"},
    {X86_CVTTSS2SI, "", "eax, m64[eax]", "!2", ""},
    {X86_CVTSD2SI, "", "ecx, xmm2", "f2 0f 2d ca", "cvtsd2si ecx,xmm2"},
    {X86_CVTSD2SI, "", "ecx, m64[eax]", "f2 0f 2d 08", "cvtsd2si ecx,QWORD PTR [eax]"},
    {X86_CVTSS2SI, "", "edx, xmm3", "f3 0f 2d d3", "cvtss2si edx,xmm3"},
    {X86_CVTSS2SI, "m64", "r8, m32[rax]", "f3 4c 0f 2d 00", "cvtss2si r8,DWORD PTR [rax]"},
    {X86_CVTSS2SI, "", "rax, xmm1", "!2", ""},  // the REX.W form, refused outside 64-bit mode
    {X86_CVTSS2SI, "", "xmm1, xmm2", "!2", ""},
    {X86_CVTTPS2DQ, "", "m128[eax], xmm0", "!2", ""},
    {X86_CVTDQ2PS, "", "xmm0, xmm1", "0f 5b c1", "cvtdq2ps xmm0,xmm1"},
    {X86_CVTPD2PS, "", "xmm2, xmm3", "66 0f 5a d3", "cvtpd2ps xmm2,xmm3"},
    {X86_CVTTPS2DQ, "", "xmm0, m128[eax]", "f3 0f 5b 00", "cvttps2dq xmm0,XMMWORD PTR [eax]"},
};

const EncRow MoveRows[] = {
    // MOVD outside 64-bit mode: forms 1-4, 6, 8, 10, 12.
    {X86_MOVD, "", "mm1, ecx", "0f 6e c9", "movd mm1,ecx"},
    {X86_MOVD, "", "ecx, mm1", "0f 7e c9", "movd ecx,mm1"},
    {X86_MOVD, "", "xmm0, ecx", "66 0f 6e c1", "movd xmm0,ecx"},
    {X86_MOVD, "", "ecx, xmm0", "66 0f 7e c1", "movd ecx,xmm0"},
    {X86_MOVD, "", "mm1, m32[eax]", "0f 6e 08", "movd mm1,DWORD PTR [eax]"},
    {X86_MOVD, "", "m32[eax], mm1", "0f 7e 08", "movd DWORD PTR [eax],mm1"},
    {X86_MOVD, "", "xmm3, m32[esi+edi*8+d8=0x10]", "66 0f 6e 5c fe 10",
     "movd xmm3,DWORD PTR [esi+edi*8+0x10]"},
    {X86_MOVD, "", "m32[eax], xmm1", "66 0f 7e 08", "movd DWORD PTR [eax],xmm1"},
    {X86_MOVD, "m16", "xmm0, ecx", "66 0f 6e c1", "movd xmm0,ecx"},
    // In 64-bit mode: forms 5, 7, 9, 11, 13-16 (REX.W cleared).
    {X86_MOVD, "m64", "mm1, r9d", "41 0f 6e c9", "movd mm1,r9d"},
    {X86_MOVD, "m64", "r9d, mm1", "41 0f 7e c9", "movd r9d,mm1"},
    {X86_MOVD, "m64", "xmm0, ecx", "66 0f 6e c1", "movd xmm0,ecx"},
    {X86_MOVD, "m64", "xmm9, ecx", "66 44 0f 6e c9", "movd xmm9,ecx"},
    {X86_MOVD, "m64", "ecx, xmm0", "66 0f 7e c1", "movd ecx,xmm0"},
    {X86_MOVD, "m64", "mm1, m32[rax]", "0f 6e 08", "movd mm1,DWORD PTR [rax]"},
    {X86_MOVD, "m64", "m32[rax], mm1", "0f 7e 08", "movd DWORD PTR [rax],mm1"},
    {X86_MOVD, "m64", "xmm1, m32[r8]", "66 41 0f 6e 08", "movd xmm1,DWORD PTR [r8]"},
    {X86_MOVD, "m64", "m32[rax], xmm1", "66 0f 7e 08", "movd DWORD PTR [rax],xmm1"},
    {X86_MOVD, "", "xmm0, m64[eax]", "!2", ""},
    {X86_MOVD, "m64", "xmm0, rax", "!2", ""},
    {X86_MOVD, "", "xmm0, mm1", "!2", ""},
    {X86_MOVD, "", "xmm0, ecx, i8:1", "!2", ""},
    // MOVQ: between XMM registers and XMM loads F3 0F 7E, stores 66 0F D6.
    {X86_MOVQ, "", "xmm1, xmm2", "f3 0f 7e ca", "movq xmm1,xmm2"},
    {X86_MOVQ, "", "mm1, mm2", "0f 6f ca", "movq mm1,mm2"},
    {X86_MOVQ, "", "xmm3, m64[eax]", "f3 0f 7e 18", "movq xmm3,QWORD PTR [eax]"},
    {X86_MOVQ, "", "mm1, m64[eax]", "0f 6f 08", "movq mm1,QWORD PTR [eax]"},
    {X86_MOVQ, "", "m64[eax], mm1", "0f 7f 08", "movq QWORD PTR [eax],mm1"},
    {X86_MOVQ, "", "m64[eax], xmm3", "66 0f d6 18", "movq QWORD PTR [eax],xmm3"},
    {X86_MOVQ, "", "m64[esi+edi*8+d8=0x10], xmm3", "66 0f d6 5c fe 10",
     "movq QWORD PTR [esi+edi*8+0x10],xmm3"},
    {X86_MOVQ, "m64", "mm1, rax", "48 0f 6e c8", "movq mm1,rax"},
    {X86_MOVQ, "m64", "rax, mm1", "48 0f 7e c8", "movq rax,mm1"},
    {X86_MOVQ, "m64", "xmm0, rax", "66 48 0f 6e c0", "movq xmm0,rax"},
    {X86_MOVQ, "m64", "rax, xmm0", "66 48 0f 7e c0", "movq rax,xmm0"},
    {X86_MOVQ, "m64", "r9, xmm10", "66 4d 0f 7e d1", "movq r9,xmm10"},
    {X86_MOVQ, "m64", "xmm3, m64[rax]", "f3 0f 7e 18", "movq xmm3,QWORD PTR [rax]"},
    {X86_MOVQ, "m64", "m64[rax], xmm3", "66 0f d6 18", "movq QWORD PTR [rax],xmm3"},
    {X86_MOVQ, "", "xmm0, rax", "!2", ""},
    {X86_MOVQ, "", "xmm0, ecx", "!2", ""},
    {X86_MOVQ, "", "xmm0, m32[eax]", "!2", ""},
    {X86_MOVQ, "", "mm1, xmm2", "!2", ""},
    // The whole-register and scalar moves.
    {X86_MOVDQA, "", "xmm1, xmm2", "66 0f 7f d1", "movdqa xmm1,xmm2"},
    {X86_MOVDQA, "", "xmm1, m128[eax]", "66 0f 6f 08", "movdqa xmm1,XMMWORD PTR [eax]"},
    {X86_MOVDQA, "", "m128[eax], xmm1", "66 0f 7f 08", "movdqa XMMWORD PTR [eax],xmm1"},
    {X86_MOVDQA, "m64", "xmm9, xmm2", "66 41 0f 7f d1", "movdqa xmm9,xmm2"},
    {X86_MOVDQA, "", "xmm1, m64[eax]", "!2", ""},
    {X86_MOVDQU, "", "xmm1, xmm2", "f3 0f 6f ca", "movdqu xmm1,xmm2"},
    {X86_MOVDQU, "", "xmm1, m128[eax]", "f3 0f 6f 08", "movdqu xmm1,XMMWORD PTR [eax]"},
    {X86_MOVDQU, "", "m128[esi+edi*8+d8=0x10], xmm3", "f3 0f 7f 5c fe 10",
     "movdqu XMMWORD PTR [esi+edi*8+0x10],xmm3"},
    {X86_MOVDQU, "", "mm1, mm2", "!2", ""},
    {X86_MOVSS, "", "xmm0, xmm1", "f3 0f 10 c1", "movss xmm0,xmm1"},
    {X86_MOVSS, "", "xmm0, m32[eax]", "f3 0f 10 00", "movss xmm0,DWORD PTR [eax]"},
    {X86_MOVSS, "", "m32[eax], xmm2", "f3 0f 11 10", "movss DWORD PTR [eax],xmm2"},
    {X86_MOVSS, "", "xmm0, m64[eax]", "!2", ""},
    {X86_MOVSD_XMM, "", "xmm0, xmm1", "f2 0f 10 c1", "movsd xmm0,xmm1"},
    {X86_MOVSD_XMM, "", "xmm2, m64[eax]", "f2 0f 10 10", "movsd xmm2,QWORD PTR [eax]"},
    {X86_MOVSD_XMM, "", "m64[eax], xmm2", "f2 0f 11 10", "movsd QWORD PTR [eax],xmm2"},
    {X86_MOVSD_XMM, "", "m32[eax], xmm2", "!2", ""},
    {X86_MOVDDUP, "", "xmm1, m128[eax]", "!2", ""},
    {X86_MOVHLPS, "", "xmm1, xmm2", "0f 12 ca", "movhlps xmm1,xmm2"},
    {X86_MOVHLPS, "", "xmm1, m64[eax]", "!2", ""},
    {X86_MOVLHPS, "", "xmm1, xmm2", "0f 16 ca", "movlhps xmm1,xmm2"},
    {X86_MOVLHPS, "", "xmm1, m64[eax]", "!2", ""},
    {X86_MOVNTSD, "", "m64[eax], xmm1", "f2 0f 2b 08", "movntsd QWORD PTR [eax],xmm1"},
    {X86_MOVNTSD, "", "m128[eax], xmm1", "!2", ""},
    {X86_MOVNTSS, "", "m32[eax], xmm1", "f3 0f 2b 08", "movntss DWORD PTR [eax],xmm1"},
    {X86_MOVNTSS, "", "xmm1, xmm2", "!2", ""},
    {X86_MOVNTSS, "", "xmm1, m32[eax]", "!2", ""},
    {X86_PMOVMSKB, "", "eax, xmm1", "66 0f d7 c1", "pmovmskb eax,xmm1"},
    {X86_PMOVMSKB, "", "edx, mm7", "0f d7 d7", "pmovmskb edx,mm7"},
    {X86_PMOVMSKB, "", "eax, m128[eax]", "!2", ""},
    {X86_PMOVMSKB, "", "ax, xmm1", "!2", ""},
    {X86_MOVDQA, "", "xmm1, xmm2, xmm3", "!2", ""},
};

const EncRow ShuffleRows[] = {
    {X86_PSHUFD, "", "xmm0, xmm1, i8:0x1b", "66 0f 70 c1 1b", "pshufd xmm0,xmm1,0x1b"},
    {X86_PSHUFD, "", "xmm3, m128[esi+edi*8+d8=0x10], i8:0x4e", "66 0f 70 5c fe 10 4e",
     "pshufd xmm3,XMMWORD PTR [esi+edi*8+0x10],0x4e"},
    {X86_PSHUFLW, "", "xmm2, m128[eax], i8:0", "f2 0f 70 10 00", "pshuflw xmm2,XMMWORD PTR [eax],0x0"},
    {X86_PSHUFLW, "", "xmm1, xmm2, i8:0xb1", "f2 0f 70 ca b1", "pshuflw xmm1,xmm2,0xb1"},
    {X86_PSHUFHW, "", "xmm0, xmm0, i8:0xe4", "f3 0f 70 c0 e4", "pshufhw xmm0,xmm0,0xe4"},
    {X86_PSHUFHW, "", "xmm3, m128[esi+edi*8+d8=0x10], i8:1", "f3 0f 70 5c fe 10 01",
     "pshufhw xmm3,XMMWORD PTR [esi+edi*8+0x10],0x1"},
    {X86_PSHUFHW, "", "xmm0, m64[eax], i8:1", "!2", ""},
    {X86_PSHUFD, "", "mm0, mm1, i8:1", "!2", ""},
    {X86_PSHUFD, "", "xmm0, xmm1, i16:1", "!2", ""},
    {X86_PSHUFD, "", "xmm0, xmm1", "!2", ""},
    {X86_PEXTRW, "", "eax, xmm1, i8:3", "66 0f c5 c1 03", "pextrw eax,xmm1,0x3"},
    {X86_PEXTRW, "", "eax, mm1, i8:2", "0f c5 c1 02", "pextrw eax,mm1,0x2"},
    {X86_PEXTRW, "", "m16[eax], xmm1, i8:3", "66 0f 3a 15 08 03", "pextrw WORD PTR [eax],xmm1,0x3"},
    {X86_PEXTRW, "o16", "eax, xmm1, i8:3", "66 0f c5 c1 03", ""},  // a 32-bit register at 16 bits
    {X86_PEXTRW, "m64", "r9d, xmm10, i8:7", "66 45 0f c5 ca 07", "pextrw r9d,xmm10,0x7"},
    {X86_PEXTRW, "", "m16[eax], mm1, i8:3", "!2", ""},
    {X86_PEXTRW, "", "ax, xmm1, i8:3", "!2", ""},
    {X86_PEXTRW, "", "rax, xmm1, i8:3", "!2", ""},
    {X86_PEXTRW, "", "m32[eax], xmm1, i8:3", "!2", ""},
    {X86_PEXTRW, "", "eax, xmm1, i32:3", "!2", ""},
    {X86_PINSRW, "", "xmm1, eax, i8:5", "66 0f c4 c8 05", "pinsrw xmm1,eax,0x5"},
    {X86_PINSRW, "", "mm1, m16[eax], i8:1", "0f c4 08 01", "pinsrw mm1,WORD PTR [eax],0x1"},
    {X86_PINSRW, "", "mm2, edx, i8:3", "0f c4 d2 03", "pinsrw mm2,edx,0x3"},
    {X86_PINSRW, "", "xmm3, m16[esi+edi*8+d8=0x10], i8:7", "66 0f c4 5c fe 10 07",
     "pinsrw xmm3,WORD PTR [esi+edi*8+0x10],0x7"},
    {X86_PINSRW, "", "xmm1, m32[eax], i8:1", "!2", ""},
    {X86_PINSRW, "", "xmm1, ax, i8:1", "!2", ""},
    {X86_PINSRW, "", "xmm1, eax", "!2", ""},
    // SSE4.1 extract and insert: the general register is in ModRM.rm.
    {X86_PEXTRD, "", "eax, xmm1, i8:2", "66 0f 3a 16 c8 02", "pextrd eax,xmm1,0x2"},
    {X86_PEXTRD, "", "m32[eax], xmm1, i8:2", "66 0f 3a 16 08 02", "pextrd DWORD PTR [eax],xmm1,0x2"},
    {X86_PEXTRD, "", "m32[esi+edi*8+d8=0x10], xmm3, i8:1", "66 0f 3a 16 5c fe 10 01",
     "pextrd DWORD PTR [esi+edi*8+0x10],xmm3,0x1"},
    {X86_PEXTRD, "m64", "r9d, xmm1, i8:2", "66 41 0f 3a 16 c9 02", "pextrd r9d,xmm1,0x2"},
    {X86_PEXTRD, "", "ax, xmm1, i8:2", "!2", ""},
    {X86_PEXTRD, "m64", "rax, xmm1, i8:2", "!2", ""},
    {X86_PEXTRD, "", "m64[eax], xmm1, i8:2", "!2", ""},
    {X86_PEXTRB, "", "eax, xmm1, i8:1", "66 0f 3a 14 c8 01", "pextrb eax,xmm1,0x1"},
    {X86_PEXTRB, "", "m8[eax], xmm1, i8:1", "66 0f 3a 14 08 01", "pextrb BYTE PTR [eax],xmm1,0x1"},
    {X86_PEXTRB, "", "xmm1, m8[eax], i8:1", "!2", ""},
    {X86_PEXTRB, "", "m16[eax], xmm1, i8:1", "!2", ""},
    {X86_PINSRB, "", "xmm1, eax, i8:2", "66 0f 3a 20 c8 02", "pinsrb xmm1,eax,0x2"},
    {X86_PINSRB, "", "xmm1, m8[eax], i8:2", "66 0f 3a 20 08 02", "pinsrb xmm1,BYTE PTR [eax],0x2"},
    {X86_PINSRB, "", "m8[eax], xmm1, i8:2", "!2", ""},
    {X86_PINSRD, "", "xmm3, ecx, i8:1", "66 0f 3a 22 d9 01", "pinsrd xmm3,ecx,0x1"},
    {X86_PINSRD, "", "xmm1, m32[esi+edi*8+d8=0x10], i8:3", "66 0f 3a 22 4c fe 10 03",
     "pinsrd xmm1,DWORD PTR [esi+edi*8+0x10],0x3"},
    {X86_PINSRD, "", "xmm1, mm1, i8:3", "!2", ""},
    {X86_PINSRD, "", "xmm1, ecx, i16:3", "!2", ""},
    // PALIGNR: the immediate after the displacement.
    {X86_PALIGNR, "", "xmm1, xmm2, i8:8", "66 0f 3a 0f ca 08", "palignr xmm1,xmm2,0x8"},
    {X86_PALIGNR, "", "mm1, mm2, i8:3", "0f 3a 0f ca 03", "palignr mm1,mm2,0x3"},
    {X86_PALIGNR, "", "mm3, m64[esi+edi*8+d8=0x10], i8:3", "0f 3a 0f 5c fe 10 03",
     "palignr mm3,QWORD PTR [esi+edi*8+0x10],0x3"},
    {X86_PALIGNR, "", "xmm3, m128[esi+edi*8+d8=0x10], i8:4", "66 0f 3a 0f 5c fe 10 04",
     "palignr xmm3,XMMWORD PTR [esi+edi*8+0x10],0x4"},
    {X86_PALIGNR, "", "xmm1, xmm2, i32:8", "!2", ""},
    {X86_PALIGNR, "", "xmm1, xmm2", "!2", ""},
    {X86_PALIGNR, "", "xmm1, m64[eax], i8:8", "!2", ""},
    {X86_PALIGNR, "", "mm1, xmm2, i8:8", "!2", ""},
    // Edge cases of the shared shapes.
    {X86_PSHUFB, "", "mm3, mm5", "0f 38 00 dd", "pshufb mm3,mm5"},
    {X86_PSHUFB, "m64", "xmm8, xmm9", "66 45 0f 38 00 c1", "pshufb xmm8,xmm9"},
    {X86_PSIGNW, "", "mm1, xmm2", "!2", ""},
    {X86_PMULLD, "", "xmm1, xmm2", "66 0f 38 40 ca", "pmulld xmm1,xmm2"},
    {X86_PCMPEQQ, "", "xmm1, xmm2", "66 0f 38 29 ca", "pcmpeqq xmm1,xmm2"},
    {X86_PMULLD, "", "mm1, mm2", "!2", ""},
};

const EncRow PackedEdgeRows[] = {
    {X86_PADDB, "", "mm1, mm2", "0f fc ca", "paddb mm1,mm2"},
    {X86_POR, "", "xmm0, xmm7", "66 0f eb c7", "por xmm0,xmm7"},
    {X86_PXOR, "", "mm3, mm3", "0f ef db", "pxor mm3,mm3"},
    {X86_PADDB, "m64", "xmm9, xmm2", "66 44 0f fc ca", "paddb xmm9,xmm2"},
    {X86_PADDB, "", "xmm9, xmm2", "!2", ""},
    {X86_PUNPCKLBW, "", "mm0, m32[eax]", "0f 60 00", "punpcklbw mm0,DWORD PTR [eax]"},
    {X86_PUNPCKHBW, "", "mm0, m32[eax]", "!2", ""},
    {X86_PUNPCKLQDQ, "", "xmm1, xmm2", "66 0f 6c ca", "punpcklqdq xmm1,xmm2"},
    {X86_PAND, "", "m128[eax], xmm1", "!2", ""},
    {X86_PAND, "", "xmm1, xmm2, xmm3", "!2", ""},
    {X86_PAND, "", "xmm1, i8:1", "!2", ""},
    {X86_PAND, "", "xmm1, ecx", "!2", ""},
    // Shifts.
    {X86_PSLLD, "", "xmm1, i8:5", "66 0f 72 f1 05", "pslld xmm1,0x5"},
    {X86_PSRAW, "", "mm0, i8:3", "0f 71 e0 03", "psraw mm0,0x3"},
    {X86_PSRLQ, "", "xmm2, xmm3", "66 0f d3 d3", "psrlq xmm2,xmm3"},
    {X86_PSLLD, "m64", "xmm9, i8:5", "66 41 0f 72 f1 05", "pslld xmm9,0x5"},
    {X86_PSLLDQ, "", "xmm2, i8:8", "66 0f 73 fa 08", "pslldq xmm2,0x8"},
    {X86_PSRLDQ, "", "xmm2, i8:8", "66 0f 73 da 08", "psrldq xmm2,0x8"},
    {X86_PSRLDQ, "m64", "xmm12, i8:1", "66 41 0f 73 dc 01", "psrldq xmm12,0x1"},
    {X86_PSLLDQ, "", "mm1, i8:8", "!2", ""},
    {X86_PSLLDQ, "", "xmm1, xmm2", "!2", ""},
    {X86_PSLLDQ, "", "xmm1, m128[eax]", "!2", ""},
    {X86_PSRLDQ, "", "xmm1, i16:8", "!2", ""},
    {X86_PSRLW, "", "xmm1, i8:1, i8:2", "!2", ""},
    // SSE4a.
    {X86_EXTRQ, "", "xmm1, xmm2", "66 0f 79 ca", "extrq xmm1,xmm2"},
    {X86_EXTRQ, "", "xmm2, i8:4, i8:8", "66 0f 78 c2 04 08", "extrq xmm2,0x4,0x8"},
    {X86_EXTRQ, "m64", "xmm9, xmm10", "66 45 0f 79 ca", "extrq xmm9,xmm10"},
    {X86_EXTRQ, "m64", "xmm11, i8:1, i8:2", "66 41 0f 78 c3 01 02", "extrq xmm11,0x1,0x2"},
    {X86_INSERTQ, "", "xmm1, xmm2", "f2 0f 79 ca", "insertq xmm1,xmm2"},
    {X86_INSERTQ, "", "xmm1, xmm2, i8:4, i8:8", "f2 0f 78 ca 04 08", "insertq xmm1,xmm2,0x4,0x8"},
    {X86_INSERTQ, "", "xmm1, xmm2, i8:4", "!2", ""},
    {X86_EXTRQ, "", "xmm1, i8:4", "!2", ""},
    {X86_EXTRQ, "", "xmm1, i16:4, i8:8", "!2", ""},
    {X86_EXTRQ, "", "xmm1, m64[eax]", "!2", ""},
    {X86_INSERTQ, "", "mm1, mm2", "!2", ""},
    // 3DNow!: the operation byte is always last.
    {X86_PFMUL, "", "mm0, m64[esp+d8=8]", "0f 0f 44 24 08 b4", "pfmul mm0,QWORD PTR [esp+0x8]"},
    {X86_PFADD, "", "mm7, mm0", "0f 0f f8 9e", "pfadd mm7,mm0"},
    {X86_PSWAPD, "", "mm1, m128[eax]", "!2", ""},
    {X86_PSWAPD, "", "mm1, eax", "!2", ""},
};

const EncRow X87Rows[] = {
    {X86_FLD, "", "st0, st3", "d9 c3", "fld st(3)"},
    {X86_FLD, "", "st0, st0", "d9 c0", "fld st(0)"},
    {X86_FLD, "", "st0, m32[eax]", "d9 00", "fld DWORD PTR [eax]"},
    {X86_FLD, "", "st0, m64[eax]", "dd 00", "fld QWORD PTR [eax]"},
    {X86_FLD, "", "st0, m80[eax]", "db 28", "fld TBYTE PTR [eax]"},
    {X86_FLD, "", "st0, m64[esp+d8=8]", "dd 44 24 08", "fld QWORD PTR [esp+0x8]"},
    {X86_FLD, "", "st0, m16[eax]", "!2", ""},
    {X86_FLD, "", "st1, st2", "!2", ""},
    {X86_FLD, "", "st1, m32[eax]", "!2", ""},
    {X86_FLD, "", "st0, xmm1", "!2", ""},
    {X86_FSTP, "", "st2, st0", "dd da", "fstp st(2)"},
    {X86_FSTP, "", "st0, st0", "dd d8", "fstp st(0)"},
    {X86_FSTP, "", "m32[eax], st0", "d9 18", "fstp DWORD PTR [eax]"},
    {X86_FSTP, "", "m64[eax], st0", "dd 18", "fstp QWORD PTR [eax]"},
    {X86_FSTP, "", "m80[eax], st0", "db 38", "fstp TBYTE PTR [eax]"},
    {X86_FSTP, "", "st2, st1", "!2", ""},
    {X86_FSTP, "", "m16[eax], st0", "!2", ""},
    {X86_FILD, "", "st0, m16[eax]", "df 00", "fild WORD PTR [eax]"},
    {X86_FILD, "", "st0, m32[eax]", "db 00", "fild DWORD PTR [eax]"},
    {X86_FILD, "", "st0, m64[eax]", "df 28", "fild QWORD PTR [eax]"},
    {X86_FILD, "", "st0, m80[eax]", "!2", ""},
    {X86_FILD, "", "st0, st1", "!2", ""},
    {X86_FISTP, "", "m16[eax], st0", "df 18", "fistp WORD PTR [eax]"},
    {X86_FISTP, "", "m32[eax], st0", "db 18", "fistp DWORD PTR [eax]"},
    {X86_FISTP, "", "m64[esi+edi*8+d8=0x10], st0", "df 7c fe 10", "fistp QWORD PTR [esi+edi*8+0x10]"},
    {X86_FISTP, "", "m64[eax], st1", "!2", ""},
    {X86_FLDCW, "", "m16[eax]", "d9 28", "fldcw WORD PTR [eax]"},
    {X86_FNSTCW, "", "m16[eax]", "d9 38", "fnstcw WORD PTR [eax]"},
    {X86_FLDCW, "", "m32[eax]", "!2", ""},
    {X86_FNSTCW, "", "m32[eax]", "!2", ""},
    {X86_FNINIT, "", "", "db e3", "fninit"},
    {X86_FSIN, "", "st0", "d9 fe", "fsin"},
    {X86_FCOS, "", "st0", "d9 ff", "fcos"},
    {X86_FSIN, "", "st1", "!2", ""},
    {X86_FCOS, "", "", "!2", ""},
    {X86_FNINIT, "", "st0", "!2", ""},
};

const EncRow VirtualisationRows[] = {
    {X86_CLGI, "", "", "0f 01 dd", "clgi"},
    {X86_STGI, "", "", "0f 01 dc", "stgi"},
    {X86_VMMCALL, "", "", "0f 01 d9", "vmmcall"},
    {X86_VMSAVE, "", "", "0f 01 db", "vmsave"},
    {X86_CLGI, "m16", "", "0f 01 dd", "clgi"},
    {X86_VMSAVE, "m64", "", "0f 01 db", "vmsave"},
    {X86_STGI, "", "eax", "!2", ""},
    {X86_VMSAVE, "", "eax", "!2", ""},
    {X86_VMRUN, "", "eax", "0f 01 d8", "vmrun"},
    {X86_VMLOAD, "", "eax", "0f 01 da", "vmload"},
    {X86_VMRUN, "m64 o64", "rax", "48 0f 01 d8", ""},
    {X86_VMRUN, "", "ecx", "!2", ""},
    {X86_VMRUN, "o16", "eax", "!2", ""},
    {X86_VMLOAD, "", "", "!2", ""},
    {X86_SKINIT, "", "eax", "0f 01 de", "skinit"},
    {X86_SKINIT, "", "ecx", "!2", ""},
    {X86_INVLPGA, "", "eax, ecx", "0f 01 df", "invlpga"},
    {X86_INVLPGA, "", "eax, edx", "!2", ""},
    {X86_INVLPGA, "", "ecx, eax", "!2", ""},
    {X86_INVEPT, "", "eax, m128[eax]", "66 0f 38 80 00", "invept eax,OWORD PTR [eax]"},
    {X86_INVEPT, "", "edx, m128[esi+edi*8+d8=0x10]", "66 0f 38 80 54 fe 10",
     "invept edx,OWORD PTR [esi+edi*8+0x10]"},
    {X86_INVVPID, "", "eax, m128[eax]", "66 0f 38 81 00", "invvpid eax,OWORD PTR [eax]"},
    {X86_INVEPT, "m64", "rax, m128[rax]", "66 0f 38 80 00", "invept rax,OWORD PTR [rax]"},
    {X86_INVVPID, "m64", "r9, m128[rbx]", "66 44 0f 38 81 0b", "invvpid r9,OWORD PTR [rbx]"},
    {X86_INVEPT, "m64", "eax, m128[rax]", "!2", ""},
    {X86_INVEPT, "", "rax, m128[eax]", "!2", ""},
    {X86_INVEPT, "m16", "eax, m128[bx]", "!2", ""},
    {X86_INVEPT, "", "eax, m64[eax]", "!2", ""},
    {X86_INVVPID, "", "m128[eax], eax", "!2", ""},
};

// The fused multiply-adds: the driver writes the VEX prefix.
const EncRow FmaEdgeRows[] = {
    {X86_VFMADD132PS, "", "xmm1, xmm2, xmm3", "c4 e2 69 98 cb", "vfmadd132ps xmm1,xmm2,xmm3"},
    {X86_VFMADD132PD, "", "xmm1, xmm2, xmm3", "c4 e2 e9 98 cb", "vfmadd132pd xmm1,xmm2,xmm3"},
    {X86_VFMADD231SD, "", "xmm0, xmm7, m64[eax]", "c4 e2 c1 b9 00", "vfmadd231sd xmm0,xmm7,QWORD PTR [eax]"},
    {X86_VFMADD231SD, "", "xmm0, xmm7, m32[eax]", "!2", ""},
    {X86_VFMADD231SS, "", "xmm0, xmm7, m32[eax]", "c4 e2 41 b9 00", "vfmadd231ss xmm0,xmm7,DWORD PTR [eax]"},
    {X86_VFMADD132PS, "", "xmm0, xmm0, xmm0", "c4 e2 79 98 c0", "vfmadd132ps xmm0,xmm0,xmm0"},
    {X86_VFNMSUB213PS, "", "ymm7, ymm6, ymm5", "c4 e2 4d ae fd", "vfnmsub213ps ymm7,ymm6,ymm5"},
    // Segment and address-size prefixes go before the VEX prefix.
    {X86_VFMADD132PS, "", "xmm1, xmm2, m128 fs:[eax]", "64 c4 e2 69 98 08",
     "vfmadd132ps xmm1,xmm2,XMMWORD PTR fs:[eax]"},
    {X86_VFMADD132PS, "a16", "xmm1, xmm2, m128[bx+si]", "67 c4 e2 69 98 08",
     "vfmadd132ps xmm1,xmm2,XMMWORD PTR [bx+si]"},
    // 64-bit mode: REX.R, X and B are carried inverted in the VEX prefix.
    {X86_VFMADD231SD, "m64", "xmm8, xmm9, xmm10", "c4 42 b1 b9 c2", "vfmadd231sd xmm8,xmm9,xmm10"},
    {X86_VFMADD132PS, "m64", "xmm15, xmm15, xmm15", "c4 42 01 98 ff", "vfmadd132ps xmm15,xmm15,xmm15"},
    {X86_VFMSUB213PD, "m64", "ymm1, ymm2, m256[r8+r9*4]", "c4 82 ed aa 0c 88",
     "vfmsub213pd ymm1,ymm2,YMMWORD PTR [r8+r9*4]"},
    {X86_VFMADD132PS, "m64", "xmm1, xmm2, xmm3", "c4 e2 69 98 cb", "vfmadd132ps xmm1,xmm2,xmm3"},
    {X86_VFMADD132PD, "m64 o64", "xmm1, xmm2, xmm3", "c4 e2 e9 98 cb", "vfmadd132pd xmm1,xmm2,xmm3"},
    {X86_VFMADD132PS, "m16", "xmm1, xmm2, xmm3", "c4 e2 69 98 cb", "vfmadd132ps xmm1,xmm2,xmm3"},
    // What a VEX prefix cannot carry.
    {X86_VFMADD132PS, "", "xmm8, xmm2, xmm3", "!2", ""},
    {X86_VFMADD132PS, "", "xmm1, xmm9, xmm3", "!2", ""},
    {X86_VFMADD132PS, "", "xmm1, xmm2, xmm11", "!2", ""},
    {X86_VFMADD132PS, "o16", "xmm1, xmm2, xmm3", "!2", ""},
    {X86_VFMADD132PS, "m64 o64", "xmm1, xmm2, xmm3", "!2", ""},
    {X86_VFMADD132PS, "real", "xmm1, xmm2, xmm3", "!2", ""},
    {X86_VFMADD132PS, "lock", "xmm1, xmm2, m128[eax]", "!2", ""},
    {X86_VFMADD132PS, "rep", "xmm1, xmm2, xmm3", "!2", ""},
    {X86_VFMADD132PS, "", "xmm1, xmm2, mm3", "!2", ""},
    {X86_VFMADD132PS, "", "xmm1, xmm2, m128[eax], xmm3", "!2", ""},
};

// Full buffers: the last byte of the buffer is never written.
const EncRow CapacityRows[] = {
    {X86_PFADD, "cap=4", "mm1, mm2", "!1 0f 0f ca", ""},
    {X86_PFADD, "cap=5", "mm1, mm2", "0f 0f ca 9e", ""},
    {X86_EXTRQ, "cap=6", "xmm2, i8:4, i8:8", "!1 66 0f 78 c2 04", ""},
    {X86_EXTRQ, "cap=7", "xmm2, i8:4, i8:8", "66 0f 78 c2 04 08", ""},
    {X86_VFMADD132PS, "cap=2", "xmm1, xmm2, xmm3", "!1 c4", ""},
    {X86_VFMADD132PS, "cap=5", "xmm1, xmm2, xmm3", "!1 c4 e2 69 98", ""},
    {X86_VFMADD132PS, "cap=6", "xmm1, xmm2, xmm3", "c4 e2 69 98 cb", ""},
    {X86_PINSRD, "cap=8", "xmm1, m32[esi+edi*8+d8=0x10], i8:3", "!1 66 0f 3a 22 4c fe 10", ""},
    {X86_FNINIT, "cap=2", "", "!1 db", ""},
    {X86_FNINIT, "cap=3", "", "db e3", ""},
};

template <size_t N>
void addRows(std::vector<OwnedRow>* rows, const EncRow (&list)[N], const char* origin) {
  for (const EncRow& r : list) rows->push_back(own(r, origin));
}

std::vector<OwnedRow> vectorRows() {
  std::vector<OwnedRow> rows;
  xmmPairRows(&rows, SseArith);
  packedRows(&rows, PackedInteger);
  shiftRows(&rows, PackedShifts);
  amd3dnowRows(&rows, Amd3dnowOps);
  fmaRows(&rows, FmaOps);
  addRows(&rows, SseRows, "sse");
  addRows(&rows, MoveRows, "moves");
  addRows(&rows, ShuffleRows, "shuffles");
  addRows(&rows, PackedEdgeRows, "packed");
  addRows(&rows, X87Rows, "x87");
  addRows(&rows, VirtualisationRows, "virtualisation");
  addRows(&rows, FmaEdgeRows, "fma");
  return rows;
}

}  // namespace

TEST(VectorClasses, FamilyRowsEncodeAndDisassemble) { checkRowsWithOracle(vectorRows()); }

TEST(VectorClasses, BufferCapacity) {
  for (const EncRow& r : CapacityRows) checkRow(own(r, "capacity"), nullptr);
}

// Every class of the families has rows, and every class that the NEON and
// VFP lowerings emit has a row in 32-bit mode with XMM registers that encodes.
TEST(VectorClasses, EveryClassHasRowsAndTheLoweringsFormsEncode) {
  initEncoderOnce();
  std::vector<OwnedRow> rows = vectorRows();
  std::set<u32> any, xmm32;
  for (const OwnedRow& row : rows) {
    any.insert(row.cls);
    bool ok = !row.expect.empty() && row.expect[0] != '!';
    if (ok && row.setup.find("m64") == std::string::npos &&
        row.setup.find("m16") == std::string::npos &&
        row.operands.find("xmm") != std::string::npos) {
      xmm32.insert(row.cls);
    }
  }
  // The classes of the integer families are covered by their own test.
  const char* integerFamilyClasses[] = {"ADC", "ADD", "AND", "CMP", "OR", "SBB", "SUB", "XOR", "TEST",
      "INC", "DEC", "NOT", "NEG", "MUL", "IMUL", "DIV", "IDIV", "BT", "BSR", "LZCNT", "MOVSB",
      "MOVSW", "MOVSD", "MOVSQ", "MOV", "MOVSX", "MOVZX", "LEA", "XCHG", "XADD", "CMPXCHG", "BSWAP",
      "MOV_CR", "MOV_DR", "ROL", "ROR", "RCL", "RCR", "SHL", "SHR", "SAR", "PUSH", "POP", "PUSHFQ",
      "POPFQ", "JMP", "CALL_NEAR", "JMP_FAR", "CALL_FAR", "RET_NEAR", "RET_FAR", "LOOP", "LOOPE",
      "LOOPNE", "JRCXZ", "CMC", "LAHF", "SAHF", "INT", "INT1", "INT3", "INTO", "IN", "OUT",
      "SYSCALL_AMD", "SYSRET_AMD", "MFENCE", "EMMS", "FEMMS", "LDMXCSR", "STMXCSR",
      "PREFETCH_EXCLUSIVE", "PREFETCH_MODIFIED", "PREFETCH_RESERVED", "NOP", "NOP2", "NOP3", "NOP4",
      "NOP5", "NOP6", "NOP7", "NOP8", "NOP9"};
  std::set<std::string> integer(std::begin(integerFamilyClasses), std::end(integerFamilyClasses));
  u32 vectorClasses = 0;
  for (u32 cls = 0; cls < kX86ClassCount; cls++) {
    std::string name = x86ClassName(cls);
    if (!X86ClassEncodable[cls] || integer.count(name) || name.compare(0, 4, "CMOV") == 0 ||
        name.compare(0, 3, "SET") == 0 || name[0] == 'J') {
      continue;
    }
    vectorClasses++;
    EXPECT_TRUE(any.count(cls)) << name << " has no row";
  }
  EXPECT_EQ(vectorClasses, 267u);
  const char* lowered[] = {"ADDPD", "ADDPS", "ANDPD", "ANDPS", "CMPPD", "CMPPS", "CVTDQ2PD",
      "CVTDQ2PS", "CVTPD2PS", "CVTPS2PD", "CVTTPD2DQ", "CVTTPS2DQ", "DIVPD", "DIVPS", "HADDPS",
      "MAXPS", "MINPS", "MOVD", "MOVDDUP", "MOVDQA", "MOVDQU", "MOVLHPS", "MOVQ", "MULPD", "MULPS",
      "PABSB", "PABSD", "PABSW", "PACKSSDW", "PACKSSWB", "PACKUSWB", "PADDB", "PADDD", "PADDQ",
      "PADDSB", "PADDSW", "PADDUSB", "PADDUSW", "PADDW", "PALIGNR", "PAND", "PANDN", "PAVGB", "PAVGW",
      "PCMPEQB", "PCMPEQD", "PCMPEQW", "PCMPGTB", "PCMPGTD", "PCMPGTW", "PHADDD", "PHADDW", "PINSRW",
      "PMADDWD", "PMAXSW", "PMAXUB", "PMINSW", "PMINUB", "PMOVMSKB", "PMULHUW", "PMULHW", "PMULLW",
      "PMULUDQ", "POR", "PSHUFB", "PSHUFD", "PSHUFHW", "PSHUFLW", "PSIGNB", "PSLLD", "PSLLDQ",
      "PSLLQ", "PSLLW", "PSRAD", "PSRAW", "PSRLD", "PSRLDQ", "PSRLQ", "PSRLW", "PSUBB", "PSUBD",
      "PSUBQ", "PSUBSB", "PSUBSW", "PSUBUSB", "PSUBUSW", "PSUBW", "PUNPCKHBW", "PUNPCKHDQ",
      "PUNPCKHQDQ", "PUNPCKHWD", "PUNPCKLBW", "PUNPCKLDQ", "PUNPCKLQDQ", "PUNPCKLWD", "PXOR", "SUBPD",
      "SUBPS", "XORPS",
      // the scalar classes of the VFP lowering and of the inline library routines
      "ADDSD", "ADDSS", "SUBSD", "SUBSS", "MULSD", "MULSS", "DIVSD", "DIVSS", "SQRTSD", "SQRTSS",
      "CMPSD_XMM", "CMPSS", "CVTSD2SS", "CVTSS2SD", "CVTSI2SD", "CVTSI2SS", "MOVSS", "MOVSD_XMM",
      "ORPD", "PEXTRW", "PCMPEQQ", "PMULLD"};
  for (const char* name : lowered) {
    u32 cls = 0;
    while (cls < kX86ClassCount && name != std::string(x86ClassName(cls))) cls++;
    ASSERT_LT(cls, kX86ClassCount) << name;
    EXPECT_TRUE(xmm32.count(cls)) << name << " has no encoded 32-bit XMM row";
  }
}

namespace {

struct FormRow {
  u16 cls;
  const char* setup;
  const char* operands;
  u16 form;
};

// The form numbers that the binds record, where the numbering has gaps or
// depends on the machine mode.
const FormRow ChosenForms[] = {
    {X86_ADDPD, "", "xmm1, m128[eax]", 2},
    {X86_MOVD, "", "m32[eax], xmm1", 12},
    {X86_MOVD, "m64", "xmm0, ecx", 9},
    {X86_MOVD, "m64", "ecx, xmm0", 11},
    {X86_MOVD, "m64", "m32[rax], xmm1", 16},
    {X86_MOVQ, "", "xmm1, m64[eax]", 5},
    {X86_MOVQ, "", "m64[eax], xmm1", 12},
    {X86_MOVQ, "m64", "rax, xmm0", 11},
    {X86_MOVDQA, "", "xmm1, m128[eax]", 4},
    {X86_MOVDQU, "", "m128[eax], xmm1", 4},
    {X86_MOVSD_XMM, "", "xmm1, m64[eax]", 3},
    {X86_CVTSI2SS, "", "xmm0, m64[eax]", 4},
    {X86_CVTTSD2SI, "", "eax, m64[eax]", 3},
    {X86_PEXTRW, "", "m16[eax], xmm1, i8:1", 4},
    {X86_PINSRW, "", "xmm1, m16[eax], i8:1", 4},
    {X86_FLD, "", "st0, m64[eax]", 4},
    {X86_FSTP, "", "m32[eax], st0", 4},
    {X86_FSTP, "", "m80[eax], st0", 5},
    {X86_FILD, "", "st0, m64[eax]", 3},
    {X86_PADDB, "", "xmm1, m128[eax]", 4},
    {X86_PUNPCKLQDQ, "", "xmm1, m128[eax]", 2},
    {X86_PSLLD, "", "xmm1, i8:1", 5},
    {X86_PSLLD, "", "mm1, m64[eax]", 3},
    {X86_PALIGNR, "", "xmm1, m128[eax], i8:1", 4},
    {X86_PEXTRD, "", "m32[eax], xmm1, i8:1", 2},
    {X86_EXTRQ, "", "xmm1, i8:1, i8:2", 3},
    {X86_INSERTQ, "", "xmm1, xmm2, i8:1, i8:2", 3},
    {X86_INVEPT, "", "eax, m128[eax]", 2},
    {X86_INVEPT, "m64", "rax, m128[rax]", 1},
    {X86_VFMADD132PD, "", "ymm1, ymm2, ymm3", 2},
    {X86_VFMADD132PD, "", "ymm1, ymm2, m256[eax]", 4},
    {X86_VFMADD132SD, "", "xmm1, xmm2, m64[eax]", 2},
};

}  // namespace

TEST(VectorClasses, ChosenFormNumbers) {
  initEncoderOnce();
  for (const FormRow& f : ChosenForms) {
    RowRun run;
    parseRow(OwnedRow{f.cls, f.setup, f.operands, "", "", "form"}, &run);
    ASSERT_TRUE(run.parsed) << run.parseError;
    EncoderScratch scratch = {};
    scratch.capacityBytes = 16;
    run.request.scratch = &scratch;
    run.request.outputBuffer = run.buffer;
    // The driver's bind stage: mode defaults, the class's bind, the prefix
    // rules (which refuse the REX.W forms outside 64-bit mode).
    bindInstruction(&run.request);
    EXPECT_EQ(scratch.chosenForm, f.form) << x86ClassName(f.cls) << " " << f.setup << " " << f.operands;
  }
}

// An emit whose chosen form is not one of its class's forms writes nothing;
// the numbers that the forms skip are not forms.
TEST(VectorClasses, EmitOfAFormTheClassDoesNotHave) {
  initEncoderOnce();
  const FormRow rows[] = {
      {X86_ADDPD, "", "", 3},     {X86_MOVQ, "", "", 3},    {X86_MOVQ, "", "", 4},
      {X86_MOVDQA, "", "", 2},    {X86_FSTP, "", "", 2},    {X86_PEXTRW, "", "", 3},
      {X86_EXTRQ, "", "", 2},     {X86_PFADD, "", "", 3},   {X86_VFMADD132SS, "", "", 3},
      {X86_PSLLDQ, "", "", 2},    {X86_FNINIT, "", "", 0},  {X86_CLGI, "", "", 2},
  };
  for (const FormRow& f : rows) {
    EncoderRequest r;
    EncoderMachineState state = {4, 4};
    initEncoderRequest(&r, &state);
    setRequestClass(&r, f.cls);
    EncoderScratch scratch = {};
    scratch.capacityBytes = 16;
    scratch.chosenForm = f.form;
    u8 out[16] = {};
    r.scratch = &scratch;
    r.outputBuffer = out;
    EXPECT_EQ(callClassEmit(&r), 0) << x86ClassName(f.cls) << " form " << f.form;
    EXPECT_EQ(scratch.bitsWritten, 0u) << x86ClassName(f.cls);
  }
}

// The binds of the fused multiply-adds fill the VEX fields; the emit alone
// writes the opcode byte and ModRM.
TEST(VectorClasses, FusedMultiplyAddFields) {
  initEncoderOnce();
  struct Case {
    u16 cls;
    const char* setup;
    const char* operands;
    u16 vvvvHigh, vvvvLow, l, w;
  } cases[] = {
      {X86_VFMADD132PS, "", "xmm1, xmm2, xmm3", 1, 5, 0, 0},
      {X86_VFMADD132PS, "m64", "xmm1, xmm9, xmm3", 0, 6, 0, 0},
      {X86_VFMADD132PS, "m64", "xmm1, xmm15, xmm3", 0, 0, 0, 0},
      {X86_VFMADD132PS, "", "xmm1, xmm0, xmm3", 1, 7, 0, 0},
      {X86_VFMADD132PD, "", "ymm1, ymm2, ymm3", 1, 5, 1, 1},
      {X86_VFMADD231SD, "", "xmm0, xmm7, m64[eax]", 1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    RowRun run;
    parseRow(OwnedRow{c.cls, c.setup, c.operands, "", "", "vex"}, &run);
    ASSERT_TRUE(run.parsed) << run.parseError;
    EncoderScratch scratch = {};
    scratch.capacityBytes = 16;
    EncoderRequest& r = run.request;
    r.scratch = &scratch;
    r.outputBuffer = run.buffer;
    ASSERT_EQ(bindInstruction(&r), 1) << c.operands;
    EXPECT_EQ(r.vexForm, 1);
    EXPECT_EQ(r.opcodeMap, 2);
    EXPECT_EQ(r.vexPp, 1);
    EXPECT_EQ(r.vexVvvvHigh, c.vvvvHigh) << c.operands;
    EXPECT_EQ(r.vexVvvvLow, c.vvvvLow) << c.operands;
    EXPECT_EQ(r.vexL, c.l) << c.operands;
    EXPECT_EQ(r.rexW, c.w) << c.operands;
    EXPECT_EQ(r.operandSizePrefix, 0);
    EXPECT_EQ(r.mandatoryPrefix, 0);
  }
  // The emit of the first case alone: 98 CB.
  RowRun run;
  parseRow(OwnedRow{X86_VFMADD132PS, "", "xmm1, xmm2, xmm3", "", "", "vex"}, &run);
  EncoderScratch scratch = {};
  scratch.capacityBytes = 16;
  run.request.scratch = &scratch;
  run.request.outputBuffer = run.buffer;
  ASSERT_EQ(bindInstruction(&run.request), 1);
  ASSERT_EQ(callClassEmit(&run.request), 1);
  EXPECT_EQ(hexOf(run.buffer, scratch.bitsWritten / 8), "98 cb");
}
