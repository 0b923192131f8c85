// The VFP interpreter on a GuestCpuState: instruction words (from the cross
// assembler; the first test checks them) run through vfpExecute under the
// guest MXCSR as an interpreted run has it. Where the ARM result is not
// obvious the expected values were taken from qemu-arm, and the QemuAgrees
// test runs every table case under qemu-arm again and compares the whole
// register file, the core registers, the FPSCR and the APSR flags.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "interp/decode/decode_tables.h"
#include "interp/vfp.h"
#include "runtime/thread_block.h"
#include "test_support.h"

namespace {

constexpr u32 kInsnAddr = 0x10000;

// Runs one word as the interpreter runs it: the guest's MXCSR image live.
u32 runWord(GuestCpuState* s, u32 word, u32 id) {
  u32 host = readHostMxcsr();
  loadHostMxcsr(s->mxcsrImage);
  u32 r = vfpExecute(kInsnAddr, id, nullptr, word, nullptr, s);
  s->mxcsrImage = readHostMxcsr();
  loadHostMxcsr(host);
  return r;
}

void resetState(GuestCpuState* s, u32 fpscr) {
  memset(s, 0, sizeof *s);
  s->alignStrict = 1;
  s->mxcsrImage = 0x1F80;
  writeFpscrFields(s, fpscr);
}

u32 fpscrOf(const GuestCpuState* s) { return composeFpscr(s, s->mxcsrImage); }
u32* words(GuestCpuState* s) { return (u32*)(void*)s->d; }

// FPSCR values.
constexpr u32 RP = 0x00400000, RM = 0x00800000, RZ = 0x00C00000, FZ = 0x01000000, DN = 0x02000000,
              AHP = 0x04000000;
// Cumulative flags.
constexpr u32 IOC = 0x01, DZC = 0x02, OFC = 0x04, UFC = 0x08, IXC = 0x10, IDC = 0x80;
// ARM opcode ids by kind (the dispatch only looks at the kind).
constexpr u32 kIdVmla = 367, kIdVmls = 368, kIdVnmla = 369, kIdVnmls = 370, kIdVmul = 371, kIdVnmul = 372,
              kIdVadd = 373, kIdVsub = 374, kIdVdiv = 375, kIdVmovImm = 378, kIdVmovReg = 379, kIdVabs = 380,
              kIdVneg = 381, kIdVsqrt = 382, kIdVcvtb = 383, kIdVcvtt = 384, kIdVcmp = 385, kIdVcmpZero = 386,
              kIdVcmpe = 387, kIdVcmpeZero = 388, kIdVcvtSD = 389, kIdVcvtDS = 390, kIdVcvtFixed = 391,
              kIdVcvtInt = 392, kIdVmovSR = 395, kIdVmovRS = 396, kIdVmsr = 397, kIdVmovScalarIn = 398,
              kIdVmrs = 400, kIdVmovScalarOut = 401, kIdVmov2RS = 338, kIdVmov2SR = 339, kIdVmov2RD = 340,
              kIdVmov2DR = 341, kIdVldr = 360, kIdVldrD = 361, kIdVstr = 354, kIdVstrD = 355, kIdVldmD = 351,
              kIdVpushD = 357, kIdVpopD = 349, kIdVpushS = 356, kIdVpopS = 348, kIdVldmdbS = 362,
              kIdVstmD = 343;

// A table case: single precision places d, n, m in s0, s1, s2; double
// precision in d0, d1, d2. The result is s0 or d0.
enum Place : u8 { kS = 0, kD = 1 };
struct VfpCase {
  const char* text;
  u32 word;
  u32 id;
  Place in, out;
  u32 fpscr;
  u64 d, n, m;
  u64 expect;
  u32 expectFpscr;
};

const VfpCase kCases[] = {
    // Arithmetic and ARM NaN results.
    {"vadd.f32 s0, s1, s2", 0xee300a81, kIdVadd, kS, kS, 0, 0, 0x3F800000, 0x40000000, 0x40400000, 0},
    {"vadd.f32 s0, s1, s2", 0xee300a81, kIdVadd, kS, kS, 0, 0, 0x7FC00005, 0x7F800002, 0x7FC00002, IOC},
    {"vadd.f32 s0, s1, s2", 0xee300a81, kIdVadd, kS, kS, 0, 0, 0x7FC00005, 0x7FC00006, 0x7FC00005, 0},
    {"vadd.f32 s0, s1, s2", 0xee300a81, kIdVadd, kS, kS, 0, 0, 0x3F800000, 0xFFC00006, 0xFFC00006, 0},
    {"vadd.f32 s0, s1, s2", 0xee300a81, kIdVadd, kS, kS, 0, 0, 0x7F800000, 0xFF800000, 0x7FC00000, IOC},
    {"vadd.f32 s0, s1, s2", 0xee300a81, kIdVadd, kS, kS, DN, 0, 0x7FC00005, 0x3F800000, 0x7FC00000, DN},
    {"vadd.f32 s0, s1, s2", 0xee300a81, kIdVadd, kS, kS, 0, 0, 0x3F800000, 0x33800000, 0x3F800000, IXC},
    {"vadd.f32 s0, s1, s2", 0xee300a81, kIdVadd, kS, kS, RP, 0, 0x3F800000, 0x33800000, 0x3F800001, RP | IXC},
    {"vadd.f32 s0, s1, s2", 0xee300a81, kIdVadd, kS, kS, FZ, 0, 0x00000001, 0x00000000, 0x00000000, FZ | IDC},
    {"vadd.f32 s0, s1, s2", 0xee300a81, kIdVadd, kS, kS, 0, 0, 0x00000001, 0x00000000, 0x00000001, 0},
    {"vmul.f32 s0, s1, s2", 0xee200a81, kIdVmul, kS, kS, FZ, 0, 0x00800000, 0x3F000000, 0x00000000, FZ | UFC},
    {"vmul.f32 s0, s1, s2", 0xee200a81, kIdVmul, kS, kS, FZ | IXC, 0, 0x00800000, 0x3F000000, 0, FZ | UFC | IXC},
    {"vmul.f32 s0, s1, s2", 0xee200a81, kIdVmul, kS, kS, 0, 0, 0x00800000, 0x3F000000, 0x00400000, 0},
    {"vmul.f32 s0, s1, s2", 0xee200a81, kIdVmul, kS, kS, 0, 0, 0x00800001, 0x3F000000, 0x00400000, UFC | IXC},
    {"vdiv.f64 d0, d1, d2", 0xee810b02, kIdVdiv, kD, kD, FZ, 0, 0x0010000000000000, 0x4008000000000000, 0,
     FZ | UFC},
    {"vcvt.f32.f64 s0, d1", 0xeeb70bc1, kIdVcvtDS, kD, kS, FZ, 0, 0x3800000000000000, 0, 0, FZ | UFC},
    {"vsub.f32 s0, s1, s2", 0xee300ac1, kIdVsub, kS, kS, RM, 0, 0x3F800000, 0x3F800000, 0x80000000, RM},
    {"vsub.f32 s0, s1, s2", 0xee300ac1, kIdVsub, kS, kS, 0, 0, 0x7F800000, 0x7F800000, 0x7FC00000, IOC},
    {"vmul.f32 s0, s1, s2", 0xee200a81, kIdVmul, kS, kS, 0, 0, 0x00000000, 0x7F800000, 0x7FC00000, IOC},
    {"vmul.f32 s0, s1, s2", 0xee200a81, kIdVmul, kS, kS, 0, 0, 0x7F7FFFFF, 0x40000000, 0x7F800000, OFC | IXC},
    {"vmul.f32 s0, s1, s2", 0xee200a81, kIdVmul, kS, kS, RZ, 0, 0x7F7FFFFF, 0x40000000, 0x7F7FFFFF, RZ | OFC | IXC},
    {"vnmul.f32 s0, s1, s2", 0xee200ac1, kIdVnmul, kS, kS, 0, 0, 0x00000000, 0x7F800000, 0xFFC00000, IOC},
    {"vnmul.f32 s0, s1, s2", 0xee200ac1, kIdVnmul, kS, kS, 0, 0, 0x7FC00001, 0x3F800000, 0xFFC00001, 0},
    {"vnmul.f32 s0, s1, s2", 0xee200ac1, kIdVnmul, kS, kS, 0, 0, 0x40000000, 0x40400000, 0xC0C00000, 0},
    {"vdiv.f32 s0, s1, s2", 0xee800a81, kIdVdiv, kS, kS, 0, 0, 0x3F800000, 0x00000000, 0x7F800000, DZC},
    {"vdiv.f32 s0, s1, s2", 0xee800a81, kIdVdiv, kS, kS, 0, 0, 0x00000000, 0x00000000, 0x7FC00000, IOC},
    {"vdiv.f32 s0, s1, s2", 0xee800a81, kIdVdiv, kS, kS, 0, 0, 0x3F800000, 0x40400000, 0x3EAAAAAB, IXC},
    {"vdiv.f32 s0, s1, s2", 0xee800a81, kIdVdiv, kS, kS, RZ, 0, 0x3F800000, 0x40400000, 0x3EAAAAAA, RZ | IXC},
    {"vmla.f32 s0, s1, s2", 0xee000a81, kIdVmla, kS, kS, 0, 0x3F800000, 0x40000000, 0x40400000, 0x40E00000, 0},
    {"vmla.f32 s0, s1, s2", 0xee000a81, kIdVmla, kS, kS, 0, 0x7FC00002, 0x7F800001, 0x3F800000, 0x7FC00002, IOC},
    {"vmla.f32 s0, s1, s2", 0xee000a81, kIdVmla, kS, kS, 0, 0x3F800000, 0x7F800001, 0x3F800000, 0x7FC00001, IOC},
    {"vmla.f32 s0, s1, s2", 0xee000a81, kIdVmla, kS, kS, 0, 0x7F800000, 0x7F800000, 0xBF800000, 0x7FC00000, IOC},
    {"vmls.f32 s0, s1, s2", 0xee000ac1, kIdVmls, kS, kS, 0, 0x3F800000, 0xFFC00003, 0x3F800000, 0x7FC00003, 0},
    {"vmls.f32 s0, s1, s2", 0xee000ac1, kIdVmls, kS, kS, 0, 0x3F800000, 0x40000000, 0x40400000, 0xC0A00000, 0},
    {"vnmla.f32 s0, s1, s2", 0xee100ac1, kIdVnmla, kS, kS, 0, 0xFFC00004, 0x3F800000, 0x3F800000, 0x7FC00004, 0},
    {"vnmla.f32 s0, s1, s2", 0xee100ac1, kIdVnmla, kS, kS, 0, 0x3F800000, 0x40000000, 0x40400000, 0xC0E00000, 0},
    {"vnmls.f32 s0, s1, s2", 0xee100a81, kIdVnmls, kS, kS, 0, 0x3F800000, 0x40000000, 0x40400000, 0x40A00000, 0},
    {"vnmls.f32 s0, s1, s2", 0xee100a81, kIdVnmls, kS, kS, 0, 0x7FC00007, 0x3F800000, 0x3F800000, 0xFFC00007, 0},
    {"vsqrt.f32 s0, s2", 0xeeb10ac1, kIdVsqrt, kS, kS, 0, 0, 0, 0xBF800000, 0x7FC00000, IOC},
    {"vsqrt.f32 s0, s2", 0xeeb10ac1, kIdVsqrt, kS, kS, 0, 0, 0, 0x40800000, 0x40000000, 0},
    {"vsqrt.f32 s0, s2", 0xeeb10ac1, kIdVsqrt, kS, kS, 0, 0, 0, 0xFF800001, 0xFFC00001, IOC},
    {"vsqrt.f32 s0, s2", 0xeeb10ac1, kIdVsqrt, kS, kS, 0, 0, 0, 0x80000000, 0x80000000, 0},
    {"vabs.f32 s0, s2", 0xeeb00ac1, kIdVabs, kS, kS, 0, 0, 0, 0xFFC00003, 0x7FC00003, 0},
    {"vneg.f32 s0, s2", 0xeeb10a41, kIdVneg, kS, kS, 0, 0, 0, 0x7F800001, 0xFF800001, 0},
    {"vmov.f32 s0, s2", 0xeeb00a41, kIdVmovReg, kS, kS, 0, 0, 0, 0x7F800001, 0x7F800001, 0},
    {"vmov.f32 s0, #1.0", 0xeeb70a00, kIdVmovImm, kS, kS, 0, 0, 0, 0, 0x3F800000, 0},
    {"vmov.f32 s0, #-0.125", 0xeebc0a00, kIdVmovImm, kS, kS, 0, 0, 0, 0, 0xBE000000, 0},
    {"vmov.f64 d0, #1.0", 0xeeb70b00, kIdVmovImm, kD, kD, 0, 0, 0, 0, 0x3FF0000000000000, 0},
    {"vmov.f64 d0, #31.0", 0xeeb30b0f, kIdVmovImm, kD, kD, 0, 0, 0, 0, 0x403F000000000000, 0},
    {"vadd.f64 d0, d1, d2", 0xee310b02, kIdVadd, kD, kD, 0, 0, 0x7FF8000000000005, 0x7FF0000000000002,
     0x7FF8000000000002, IOC},
    {"vadd.f64 d0, d1, d2", 0xee310b02, kIdVadd, kD, kD, 0, 0, 0x7FF0000000000000, 0xFFF0000000000000,
     0x7FF8000000000000, IOC},
    {"vmla.f64 d0, d1, d2", 0xee010b02, kIdVmla, kD, kD, 0, 0x3FF0000000000000, 0x4000000000000000,
     0x4008000000000000, 0x401C000000000000, 0},
    {"vdiv.f64 d0, d1, d2", 0xee810b02, kIdVdiv, kD, kD, 0, 0, 0x3FF0000000000000, 0x4008000000000000,
     0x3FD5555555555555, IXC},
    {"vsqrt.f64 d0, d2", 0xeeb10bc2, kIdVsqrt, kD, kD, 0, 0, 0, 0xBFF0000000000000, 0x7FF8000000000000, IOC},
    {"vsqrt.f64 d0, d2", 0xeeb10bc2, kIdVsqrt, kD, kD, DN, 0, 0, 0x7FF8000000000009, 0x7FF8000000000000, DN},
    // Compares: N 8, Z C 6, C 2, C V 3 in FPSCR bits 31-28.
    {"vcmp.f32 s1, s2", 0xeef40a41, kIdVcmp, kS, kS, 0, 0, 0x3F800000, 0x40000000, 0, 0x80000000},
    {"vcmp.f32 s1, s2", 0xeef40a41, kIdVcmp, kS, kS, 0, 0, 0x40000000, 0x3F800000, 0, 0x20000000},
    {"vcmp.f32 s1, s2", 0xeef40a41, kIdVcmp, kS, kS, 0, 0, 0x3F800000, 0x3F800000, 0, 0x60000000},
    {"vcmp.f32 s1, s2", 0xeef40a41, kIdVcmp, kS, kS, 0, 0, 0x3F800000, 0x7FC00000, 0, 0x30000000},
    {"vcmp.f32 s1, s2", 0xeef40a41, kIdVcmp, kS, kS, 0, 0, 0x3F800000, 0x7F800001, 0, 0x30000000 | IOC},
    {"vcmpe.f32 s1, s2", 0xeef40ac1, kIdVcmpe, kS, kS, 0, 0, 0x3F800000, 0x7FC00000, 0, 0x30000000 | IOC},
    {"vcmpe.f32 s1, s2", 0xeef40ac1, kIdVcmpe, kS, kS, 0, 0, 0xFF800000, 0x3F800000, 0, 0x80000000},
    {"vcmp.f32 s1, #0", 0xeef50a40, kIdVcmpZero, kS, kS, 0, 0, 0x80000000, 0, 0, 0x60000000},
    {"vcmp.f32 s1, #0", 0xeef50a40, kIdVcmpZero, kS, kS, FZ, 0, 0x80000001, 0, 0, FZ | 0x60000000 | IDC},
    {"vcmpe.f32 s1, #0", 0xeef50ac0, kIdVcmpeZero, kS, kS, 0, 0, 0x7FC00000, 0, 0, 0x30000000 | IOC},
    {"vcmp.f64 d1, d2", 0xeeb41b42, kIdVcmp, kD, kD, 0x60000000, 0, 0x3FF0000000000000, 0x4000000000000000, 0,
     0x80000000},
    // Single <-> double.
    {"vcvt.f64.f32 d0, s2", 0xeeb70ac1, kIdVcvtSD, kS, kD, 0, 0, 0, 0x3FC00000, 0x3FF8000000000000, 0},
    {"vcvt.f64.f32 d0, s2", 0xeeb70ac1, kIdVcvtSD, kS, kD, 0, 0, 0, 0x7F800001, 0x7FF8000020000000, IOC},
    {"vcvt.f64.f32 d0, s2", 0xeeb70ac1, kIdVcvtSD, kS, kD, DN, 0, 0, 0xFF800001, 0x7FF8000000000000, DN | IOC},
    {"vcvt.f32.f64 s0, d1", 0xeeb70bc1, kIdVcvtDS, kD, kS, 0, 0, 0x7E37E43C8800759C, 0, 0x7F800000, OFC | IXC},
    {"vcvt.f32.f64 s0, d1", 0xeeb70bc1, kIdVcvtDS, kD, kS, 0, 0, 0x7FF4000000000000, 0, 0x7FE00000, IOC},
    {"vcvt.f32.f64 s0, d1", 0xeeb70bc1, kIdVcvtDS, kD, kS, 0, 0, 0xFFF8000000000001, 0, 0xFFC00000, 0},
    // Floating point to integer: ARM saturation, NaN 0, the flags.
    {"vcvt.s32.f32 s0, s2", 0xeebd0ac1, kIdVcvtInt, kS, kS, 0, 0, 0, 0x7FC00000, 0, IOC},
    {"vcvt.s32.f32 s0, s2", 0xeebd0ac1, kIdVcvtInt, kS, kS, 0, 0, 0, 0x4F32D05E, 0x7FFFFFFF, IOC},
    {"vcvt.s32.f32 s0, s2", 0xeebd0ac1, kIdVcvtInt, kS, kS, 0, 0, 0, 0xCF32D05E, 0x80000000, IOC},
    {"vcvt.s32.f32 s0, s2", 0xeebd0ac1, kIdVcvtInt, kS, kS, 0, 0, 0, 0xCF000000, 0x80000000, 0},
    {"vcvt.s32.f32 s0, s2", 0xeebd0ac1, kIdVcvtInt, kS, kS, 0, 0, 0, 0x7F800000, 0x7FFFFFFF, IOC},
    {"vcvt.s32.f32 s0, s2", 0xeebd0ac1, kIdVcvtInt, kS, kS, 0, 0, 0, 0xC0200000, 0xFFFFFFFE, IXC},
    {"vcvt.s32.f32 s0, s2", 0xeebd0ac1, kIdVcvtInt, kS, kS, FZ, 0, 0, 0x00000001, 0, FZ | IDC},
    {"vcvt.s32.f32 s0, s2", 0xeebd0ac1, kIdVcvtInt, kS, kS, 0, 0, 0, 0x00000001, 0, IXC},
    {"vcvtr.s32.f32 s0, s2", 0xeebd0a41, kIdVcvtInt, kS, kS, 0, 0, 0, 0x40200000, 2, IXC},
    {"vcvtr.s32.f32 s0, s2", 0xeebd0a41, kIdVcvtInt, kS, kS, 0, 0, 0, 0x40600000, 4, IXC},
    {"vcvtr.s32.f32 s0, s2", 0xeebd0a41, kIdVcvtInt, kS, kS, RP, 0, 0, 0x40066666, 3, RP | IXC},
    {"vcvtr.s32.f32 s0, s2", 0xeebd0a41, kIdVcvtInt, kS, kS, RM, 0, 0, 0xC0066666, 0xFFFFFFFD, RM | IXC},
    {"vcvt.u32.f32 s0, s2", 0xeebc0ac1, kIdVcvtInt, kS, kS, 0, 0, 0, 0xBFC00000, 0, IOC},
    {"vcvt.u32.f32 s0, s2", 0xeebc0ac1, kIdVcvtInt, kS, kS, 0, 0, 0, 0xBF000000, 0, IXC},
    {"vcvt.u32.f32 s0, s2", 0xeebc0ac1, kIdVcvtInt, kS, kS, 0, 0, 0, 0x80000000, 0, 0},
    {"vcvt.u32.f32 s0, s2", 0xeebc0ac1, kIdVcvtInt, kS, kS, 0, 0, 0, 0xFFC00000, 0, IOC},
    {"vcvt.u32.f32 s0, s2", 0xeebc0ac1, kIdVcvtInt, kS, kS, 0, 0, 0, 0x4F7FFFFF, 0xFFFFFF00, 0},
    {"vcvt.u32.f32 s0, s2", 0xeebc0ac1, kIdVcvtInt, kS, kS, 0, 0, 0, 0x4F800000, 0xFFFFFFFF, IOC},
    {"vcvt.s32.f64 s0, d1", 0xeebd0bc1, kIdVcvtInt, kD, kS, 0, 0, 0x41E65A0BC0000000, 0, 0x7FFFFFFF, IOC},
    {"vcvt.s32.f64 s0, d1", 0xeebd0bc1, kIdVcvtInt, kD, kS, 0, 0, 0xC1E0000000100000, 0, 0x80000000, IXC},
    {"vcvt.s32.f64 s0, d1", 0xeebd0bc1, kIdVcvtInt, kD, kS, 0, 0, 0x41DFFFFFFFE00000, 0, 0x7FFFFFFF, IXC},
    {"vcvt.s32.f64 s0, d1", 0xeebd0bc1, kIdVcvtInt, kD, kS, 0, 0, 0xC1E0000000200000, 0, 0x80000000, IOC},
    {"vcvtr.s32.f64 s0, d1", 0xeebd0b41, kIdVcvtInt, kD, kS, 0, 0, 0x41DFFFFFFFE66666, 0, 0x7FFFFFFF, IOC},
    {"vcvtr.s32.f64 s0, d1", 0xeebd0b41, kIdVcvtInt, kD, kS, RP, 0, 0x41DFFFFFFF866666, 0, 0x7FFFFFFF, RP | IXC},
    {"vcvt.u32.f64 s0, d1", 0xeebc0bc1, kIdVcvtInt, kD, kS, 0, 0, 0x41F2A05F20000000, 0, 0xFFFFFFFF, IOC},
    {"vcvt.u32.f64 s0, d1", 0xeebc0bc1, kIdVcvtInt, kD, kS, 0, 0, 0x41E65A0BC0000000, 0, 3000000000u, 0},
    {"vcvt.u32.f64 s0, d1", 0xeebc0bc1, kIdVcvtInt, kD, kS, 0, 0, 0x41EFFFFFFFF00000, 0, 0xFFFFFFFF, IXC},
    {"vcvtr.u32.f64 s0, d1", 0xeebc0b41, kIdVcvtInt, kD, kS, 0, 0, 0x41EFFFFFFFF00000, 0, 0xFFFFFFFF, IOC},
    {"vcvt.u32.f64 s0, d1", 0xeebc0bc1, kIdVcvtInt, kD, kS, 0, 0, 0xBFF8000000000000, 0, 0, IOC},
    // Integer to floating point.
    {"vcvt.f32.s32 s0, s2", 0xeeb80ac1, kIdVcvtInt, kS, kS, 0, 0, 0, 0x7FFFFFFF, 0x4F000000, IXC},
    {"vcvt.f32.s32 s0, s2", 0xeeb80ac1, kIdVcvtInt, kS, kS, 0, 0, 0, 0xFFFFFFFD, 0xC0400000, 0},
    {"vcvt.f32.u32 s0, s2", 0xeeb80a41, kIdVcvtInt, kS, kS, 0, 0, 0, 0xFFFFFFFF, 0x4F800000, IXC},
    {"vcvt.f32.u32 s0, s2", 0xeeb80a41, kIdVcvtInt, kS, kS, RZ, 0, 0, 0xFFFFFFFF, 0x4F7FFFFF, RZ | IXC},
    {"vcvt.f32.u32 s0, s2", 0xeeb80a41, kIdVcvtInt, kS, kS, 0, 0, 0, 0x80000081, 0x4F000001, IXC},
    {"vcvt.f64.u32 d0, s2", 0xeeb80b41, kIdVcvtInt, kS, kD, 0, 0, 0, 0xFFFFFFFF, 0x41EFFFFFFFE00000, 0},
    {"vcvt.f64.s32 d0, s2", 0xeeb80bc1, kIdVcvtInt, kS, kD, 0, 0, 0, 0x80000000, 0xC1E0000000000000, 0},
    // Fixed point.
    {"vcvt.s32.f32 s0, s0, #16", 0xeebe0ac8, kIdVcvtFixed, kS, kS, 0, 0x3FC00000, 0, 0, 0x00018000, 0},
    {"vcvt.s32.f32 s0, s0, #16", 0xeebe0ac8, kIdVcvtFixed, kS, kS, 0, 0xBFC00000, 0, 0, 0xFFFE8000, 0},
    {"vcvt.s32.f32 s0, s0, #16", 0xeebe0ac8, kIdVcvtFixed, kS, kS, 0, 0x471C4000, 0, 0, 0x7FFFFFFF, IOC},
    {"vcvt.s32.f32 s0, s0, #16", 0xeebe0ac8, kIdVcvtFixed, kS, kS, 0, 0x7FC00000, 0, 0, 0, IOC},
    {"vcvt.s32.f32 s0, s0, #16", 0xeebe0ac8, kIdVcvtFixed, kS, kS, 0, 0x37800001, 0, 0, 1, IXC},
    {"vcvt.u16.f32 s0, s0, #8", 0xeebf0a44, kIdVcvtFixed, kS, kS, 0, 0x437FFD71, 0, 0, 0x0000FFFD, IXC},
    {"vcvt.u16.f32 s0, s0, #8", 0xeebf0a44, kIdVcvtFixed, kS, kS, 0, 0x43960000, 0, 0, 0x0000FFFF, IOC},
    {"vcvt.u16.f32 s0, s0, #8", 0xeebf0a44, kIdVcvtFixed, kS, kS, 0, 0xBF800000, 0, 0, 0, IOC},
    {"vcvt.s16.f64 d0, d0, #4", 0xeebe0b46, kIdVcvtFixed, kD, kD, 0, 0xBFF0000000000000, 0, 0, 0xFFFFFFFFFFFFFFF0,
     0},
    {"vcvt.s16.f64 d0, d0, #4", 0xeebe0b46, kIdVcvtFixed, kD, kD, 0, 0x40B3880000000000, 0, 0, 0x7FFF, IOC},
    {"vcvt.u32.f64 d0, d0, #32", 0xeebf0bc0, kIdVcvtFixed, kD, kD, 0, 0x3FE0000000000000, 0, 0, 0x80000000, 0},
    {"vcvt.f32.s32 s0, s0, #16", 0xeeba0ac8, kIdVcvtFixed, kS, kS, 0, 0xFFFE8000, 0, 0, 0xBFC00000, 0},
    {"vcvt.f32.s32 s0, s0, #16", 0xeeba0ac8, kIdVcvtFixed, kS, kS, 0, 0x7FFFFFFF, 0, 0, 0x47000000, IXC},
    {"vcvt.f64.u16 d0, d0, #8", 0xeebb0b44, kIdVcvtFixed, kD, kD, 0, 0x123400000000FFFF, 0, 0, 0x406FFFE000000000,
     0},
    // Half precision.
    {"vcvtb.f16.f32 s0, s2", 0xeeb30a41, kIdVcvtb, kS, kS, 0, 0x12340000, 0, 0x477FF000, 0x12347C00, OFC | IXC},
    {"vcvtb.f16.f32 s0, s2", 0xeeb30a41, kIdVcvtb, kS, kS, RZ, 0x12340000, 0, 0x477FF000, 0x12347BFF, RZ | IXC},
    {"vcvtb.f16.f32 s0, s2", 0xeeb30a41, kIdVcvtb, kS, kS, AHP, 0x12340000, 0, 0x477FF000, 0x12347C00, AHP | IXC},
    {"vcvtb.f16.f32 s0, s2", 0xeeb30a41, kIdVcvtb, kS, kS, AHP, 0, 0, 0x48000000, 0x7FFF, AHP | IOC},
    {"vcvtb.f16.f32 s0, s2", 0xeeb30a41, kIdVcvtb, kS, kS, 0, 0, 0, 0x3F800000, 0x3C00, 0},
    {"vcvtb.f16.f32 s0, s2", 0xeeb30a41, kIdVcvtb, kS, kS, 0, 0, 0, 0x7FC12000, 0x7E09, 0},
    {"vcvtb.f16.f32 s0, s2", 0xeeb30a41, kIdVcvtb, kS, kS, 0, 0, 0, 0xFF802000, 0xFE01, IOC},
    {"vcvtb.f16.f32 s0, s2", 0xeeb30a41, kIdVcvtb, kS, kS, DN, 0, 0, 0xFFC12000, 0x7E00, DN},
    {"vcvtb.f16.f32 s0, s2", 0xeeb30a41, kIdVcvtb, kS, kS, AHP, 0, 0, 0xFFC00000, 0x8000, AHP | IOC},
    {"vcvtb.f16.f32 s0, s2", 0xeeb30a41, kIdVcvtb, kS, kS, AHP, 0, 0, 0xFF800000, 0xFFFF, AHP | IOC},
    {"vcvtb.f16.f32 s0, s2", 0xeeb30a41, kIdVcvtb, kS, kS, 0, 0, 0, 0x322BCC77, 0x0000, UFC | IXC},
    {"vcvtb.f16.f32 s0, s2", 0xeeb30a41, kIdVcvtb, kS, kS, 0, 0, 0, 0x37FBA882, 0x01F7, UFC | IXC},
    {"vcvtb.f16.f32 s0, s2", 0xeeb30a41, kIdVcvtb, kS, kS, 0, 0, 0, 0x387FE000, 0x0400, UFC | IXC},
    {"vcvtb.f16.f32 s0, s2", 0xeeb30a41, kIdVcvtb, kS, kS, 0, 0, 0, 0x3F801000, 0x3C00, IXC},
    {"vcvtb.f16.f32 s0, s2", 0xeeb30a41, kIdVcvtb, kS, kS, 0, 0, 0, 0x3F803000, 0x3C02, IXC},
    {"vcvtt.f16.f32 s0, s2", 0xeeb30ac1, kIdVcvtt, kS, kS, 0, 0x00001234, 0, 0xC0000000, 0xC0001234, 0},
    {"vcvtb.f32.f16 s0, s2", 0xeeb20a41, kIdVcvtb, kS, kS, 0, 0, 0, 0xFFFF3C00, 0x3F800000, 0},
    {"vcvtb.f32.f16 s0, s2", 0xeeb20a41, kIdVcvtb, kS, kS, 0, 0, 0, 0x00000001, 0x33800000, 0},
    {"vcvtb.f32.f16 s0, s2", 0xeeb20a41, kIdVcvtb, kS, kS, 0, 0, 0, 0x00008200, 0xB8000000, 0},
    {"vcvtb.f32.f16 s0, s2", 0xeeb20a41, kIdVcvtb, kS, kS, 0, 0, 0, 0x0000FC00, 0xFF800000, 0},
    {"vcvtb.f32.f16 s0, s2", 0xeeb20a41, kIdVcvtb, kS, kS, 0, 0, 0, 0x00007E01, 0x7FC02000, 0},
    {"vcvtb.f32.f16 s0, s2", 0xeeb20a41, kIdVcvtb, kS, kS, 0, 0, 0, 0x00007D00, 0x7FE00000, IOC},
    {"vcvtb.f32.f16 s0, s2", 0xeeb20a41, kIdVcvtb, kS, kS, DN, 0, 0, 0x00007E01, 0x7FC00000, DN},
    {"vcvtb.f32.f16 s0, s2", 0xeeb20a41, kIdVcvtb, kS, kS, AHP, 0, 0, 0x00007C00, 0x47800000, AHP},
    {"vcvtt.f32.f16 s0, s2", 0xeeb20ac1, kIdVcvtt, kS, kS, 0, 0, 0, 0xC0000000, 0xC0000000, 0},
};

void placeInputs(GuestCpuState* s, const VfpCase& c) {
  if (c.in == kS) {
    words(s)[0] = (u32)c.d;
    words(s)[1] = (u32)c.n;
    words(s)[2] = (u32)c.m;
  } else {
    s->d[0] = c.d;
    s->d[1] = c.n;
    s->d[2] = c.m;
  }
}
u64 resultOf(GuestCpuState* s, const VfpCase& c) { return c.out == kS ? words(s)[0] : s->d[0]; }

TEST(VfpInterp, CaseTable) {
  GuestCpuState s;
  for (const VfpCase& c : kCases) {
    resetState(&s, c.fpscr);
    placeInputs(&s, c);
    ASSERT_EQ(runWord(&s, c.word, c.id), (u32)kVfpDone) << c.text;
    bool compare = c.id >= kIdVcmp && c.id <= kIdVcmpeZero;
    if (!compare)
      EXPECT_EQ(resultOf(&s, c), c.expect)
          << c.text << " fpscr " << std::hex << c.fpscr << " d " << c.d << " n " << c.n << " m " << c.m;
    u32 expectFpscr = c.expectFpscr | (compare ? (c.fpscr & 0x0FFFFFFF) : c.fpscr);
    EXPECT_EQ(fpscrOf(&s), expectFpscr) << c.text << " fpscr in " << std::hex << c.fpscr << " d " << c.d << " n "
                                        << c.n << " m " << c.m;
  }
}

// VMSR then VMRS through instruction words: the MXCSR image each FPSCR
// value stands for and what reads back.
TEST(VfpInterp, FpscrRoundTrips) {
  struct Row {
    u32 written, mxcsr, readBack;
  };
  const Row rows[] = {
      {0x03C00000, 0x1F80 | 0x6000 | 0x8040, 0x03C00000},  // RZ, FZ (FZ and DAZ), DN
      {0x00400000, 0x1F80 | 0x4000, 0x00400000},           // RP = round up
      {0x00800000, 0x1F80 | 0x2000, 0x00800000},           // RM = round down
      {0xFF370000, 0x1F80 | 0x8040, 0xFF370000},           // NZCV QC AHP DN FZ stride len
      {0x0000001F, 0x1F80 | 0x3D, 0x0000001F},             // IOC DZC OFC UFC IXC
      {0x00009F00, 0x1F80, 0x00000000},                    // trap enables: masked, read as zero
      {0x00000080, 0x1F80 | 0x02, 0x00000080},             // IDC
      {0x01000080, 0x1F80 | 0x8042, 0x01000080},
      {0x0008C860, 0x1F80, 0x00000000},                    // reserved bits
  };
  GuestCpuState s;
  for (const Row& r : rows) {
    resetState(&s, 0);
    s.r[0] = r.written;
    ASSERT_EQ(runWord(&s, 0xeee10a10, kIdVmsr), (u32)kVfpDone);  // vmsr fpscr, r0
    EXPECT_EQ(s.mxcsrImage, r.mxcsr) << std::hex << r.written;
    ASSERT_EQ(runWord(&s, 0xeef11a10, kIdVmrs), (u32)kVfpDone);  // vmrs r1, fpscr
    EXPECT_EQ(s.r[1], r.readBack) << std::hex << r.written;
  }
  // VMSR with r15, and the other VFP system registers, are undefined.
  EXPECT_EQ(runWord(&s, 0xeee1fa10, kIdVmsr), (u32)kVfpUndefined);  // vmsr fpscr, pc
  EXPECT_EQ(runWord(&s, 0xeef01a10, kIdVmrs), (u32)kVfpUndefined);  // vmrs r1, fpsid
  EXPECT_EQ(runWord(&s, 0xeef81a10, kIdVmrs), (u32)kVfpUndefined);  // vmrs r1, fpexc
}

// VCMP into the FPSCR, VMRS APSR_nzcv into the interpreter's flag bytes.
TEST(VfpInterp, CompareFlagsReachApsr) {
  struct Row {
    u32 a, b;
    u8 n, z, c, v;
  };
  const Row rows[] = {
      {0x3F800000, 0x7FC00000, 0, 0, 1, 1},  // 1.0 vs NaN: unordered
      {0x3F800000, 0x40000000, 1, 0, 0, 0},
      {0x40000000, 0x40000000, 0, 1, 1, 0},
      {0x40000000, 0x3F800000, 0, 0, 1, 0},
      {0x00000000, 0x80000000, 0, 1, 1, 0},  // +0 equals -0
  };
  GuestCpuState s;
  for (const Row& r : rows) {
    resetState(&s, 0);
    s.n = s.z = s.c = s.v = 1;
    s.n = 1 - r.n;
    words(&s)[1] = r.a;
    words(&s)[2] = r.b;
    ASSERT_EQ(runWord(&s, 0xeef40a41, kIdVcmp), (u32)kVfpDone);
    ASSERT_EQ(runWord(&s, 0xeef1fa10, kIdVmrs), (u32)kVfpDone);  // vmrs APSR_nzcv, fpscr
    EXPECT_EQ(s.n, r.n) << std::hex << r.a << " " << r.b;
    EXPECT_EQ(s.z, r.z);
    EXPECT_EQ(s.c, r.c);
    EXPECT_EQ(s.v, r.v);
    EXPECT_EQ(s.r[15], 0u);  // the flags, not r15
  }
}

// Short vectors: LEN and STRIDE apply to the data-processing instructions
// whose destination lies outside the first bank.
TEST(VfpInterp, ShortVectors) {
  GuestCpuState s;
  auto fill = [&]() {
    for (u32 i = 0; i < 32; i++) words(&s)[i] = 0x3F800000 + (i << 19);  // distinct values
  };
  auto f = [](u32 b) { float x; memcpy(&x, &b, 4); return x; };
  // LEN 3 (four elements), STRIDE 0: S8-S11 = S16-S19 + S24-S27.
  resetState(&s, 0x00030000);
  fill();
  GuestCpuState before = s;
  ASSERT_EQ(runWord(&s, 0xee384a0c, kIdVadd), (u32)kVfpDone);  // vadd.f32 s8, s16, s24
  for (u32 i = 0; i < 4; i++)
    EXPECT_EQ(f(words(&s)[8 + i]), f(words(&before)[16 + i]) + f(words(&before)[24 + i])) << i;
  EXPECT_EQ(words(&s)[12], words(&before)[12]);
  // The second source in the first bank is a scalar: each element + S0.
  resetState(&s, 0x00030000);
  fill();
  before = s;
  ASSERT_EQ(runWord(&s, 0xee384a00, kIdVadd), (u32)kVfpDone);  // vadd.f32 s8, s16, s0
  for (u32 i = 0; i < 4; i++) EXPECT_EQ(f(words(&s)[8 + i]), f(words(&before)[16 + i]) + f(words(&before)[0]));
  // A destination in the first bank makes it one scalar operation.
  resetState(&s, 0x00030000);
  fill();
  before = s;
  ASSERT_EQ(runWord(&s, 0xee382a0c, kIdVadd), (u32)kVfpDone);  // vadd.f32 s4, s16, s24
  EXPECT_EQ(f(words(&s)[4]), f(words(&before)[16]) + f(words(&before)[24]));
  EXPECT_EQ(words(&s)[5], words(&before)[5]);
  // LEN 1, STRIDE 3 (step 2): VMUL.F64 D6, D6, D6 writes D6 and then D4
  // (D6 + 2 wraps inside D4-D7).
  resetState(&s, 0x00310000);
  s.d[4] = 0x4008000000000000;  // 3.0
  s.d[6] = 0x4000000000000000;  // 2.0
  s.d[5] = s.d[7] = 0x3FF0000000000000;
  ASSERT_EQ(runWord(&s, 0xee266b06, kIdVmul), (u32)kVfpDone);  // vmul.f64 d6, d6, d6
  EXPECT_EQ(s.d[6], 0x4010000000000000u);  // 4.0
  EXPECT_EQ(s.d[4], 0x4022000000000000u);  // 9.0
  EXPECT_EQ(s.d[5], 0x3FF0000000000000u);
  EXPECT_EQ(s.d[7], 0x3FF0000000000000u);
  // LEN 7 wraps a bank of eight: S9..S15, S8 from S17.. and S25..
  resetState(&s, 0x00070000);
  fill();
  before = s;
  ASSERT_EQ(runWord(&s, 0xee784a8c, kIdVadd), (u32)kVfpDone);  // vadd.f32 s9, s17, s24
  for (u32 i = 0; i < 8; i++) {
    u32 d = 8 + ((1 + i) & 7), n = 16 + ((1 + i) & 7), m = 24 + (i & 7);
    EXPECT_EQ(f(words(&s)[d]), f(words(&before)[n]) + f(words(&before)[m])) << i;
  }
  // Compares and conversions stay scalar.
  resetState(&s, 0x00030000);
  fill();
  before = s;
  ASSERT_EQ(runWord(&s, 0xeeb74ac8, kIdVcvtSD), (u32)kVfpDone);  // vcvt.f64.f32 d4, s16
  EXPECT_EQ(s.d[5], before.d[5]);
}

// Loads and stores, byte order, alignment and the register-list checks.
TEST(VfpInterp, LoadsAndStores) {
  alignas(16) static u32 mem[16];
  GuestCpuState s;
  resetState(&s, 0);
  for (u32 i = 0; i < 16; i++) mem[i] = 0x11111111u * i;
  s.r[0] = (u32)(uptr)&mem[4];
  ASSERT_EQ(runWord(&s, 0xed900b01, kIdVldrD), (u32)kVfpDone);  // vldr d0, [r0, #4]
  EXPECT_EQ(s.d[0], ((u64)mem[6] << 32) | mem[5]);
  ASSERT_EQ(runWord(&s, 0xed500a02, kIdVldr), (u32)kVfpDone);  // vldr s1, [r0, #-8]
  EXPECT_EQ(words(&s)[1], mem[2]);
  s.d[0] = 0x0123456789ABCDEFull;
  ASSERT_EQ(runWord(&s, 0xed800b02, kIdVstrD), (u32)kVfpDone);  // vstr d0, [r0, #8]
  EXPECT_EQ(mem[6], 0x89ABCDEFu);
  EXPECT_EQ(mem[7], 0x01234567u);
  // Big-endian data: the high word at the lower address, each byte-reversed.
  s.bigEndianData = 1;
  ASSERT_EQ(runWord(&s, 0xed900b01, kIdVldrD), (u32)kVfpDone);  // vldr d0, [r0, #4]
  EXPECT_EQ(s.d[0], ((u64)__builtin_bswap32(mem[5]) << 32) | __builtin_bswap32(mem[6]));
  s.d[0] = 0x0123456789ABCDEFull;
  ASSERT_EQ(runWord(&s, 0xedc00a00, kIdVstr), (u32)kVfpDone);  // vstr s1, [r0]
  EXPECT_EQ(mem[4], 0x67452301u);
  s.bigEndianData = 0;
  // An unaligned address is made when both alignment bytes are clear.
  s.alignStrict = 0;
  s.r[0] = (u32)(uptr)&mem[4] + 2;
  ASSERT_EQ(runWord(&s, 0xedc00a00, kIdVstr), (u32)kVfpDone);
  EXPECT_EQ(mem[4] >> 16, 0x4567u);
  s.alignStrict = 1;
  // VPUSH/VPOP of D registers and S registers.
  s.r[13] = (u32)(uptr)&mem[16];
  s.d[8] = 0x1111222233334444ull;
  s.d[9] = 0x5555666677778888ull;
  ASSERT_EQ(runWord(&s, 0xed2d8b04, kIdVpushD), (u32)kVfpDone);  // vpush {d8-d9}
  EXPECT_EQ(s.r[13], (u32)(uptr)&mem[12]);
  EXPECT_EQ(mem[12], 0x33334444u);
  EXPECT_EQ(mem[15], 0x55556666u);
  s.d[8] = s.d[9] = 0;
  ASSERT_EQ(runWord(&s, 0xecbd8b04, kIdVpopD), (u32)kVfpDone);  // vpop {d8-d9}
  EXPECT_EQ(s.r[13], (u32)(uptr)&mem[16]);
  EXPECT_EQ(s.d[8], 0x1111222233334444ull);
  EXPECT_EQ(s.d[9], 0x5555666677778888ull);
  words(&s)[16] = 1, words(&s)[17] = 2, words(&s)[18] = 3;
  ASSERT_EQ(runWord(&s, 0xed2d8a03, kIdVpushS), (u32)kVfpDone);  // vpush {s16-s18}
  EXPECT_EQ(mem[13], 1u);
  EXPECT_EQ(mem[15], 3u);
  // VLDMDB r0!, {s4-s7}: r0 decreases first, the words load upward.
  s.r[0] = (u32)(uptr)&mem[8];
  ASSERT_EQ(runWord(&s, 0xed302a04, kIdVldmdbS), (u32)kVfpDone);
  EXPECT_EQ(s.r[0], (u32)(uptr)&mem[4]);
  EXPECT_EQ(words(&s)[4], mem[4]);
  EXPECT_EQ(words(&s)[7], mem[7]);
  // VLDM r0!, {d30-d33}: the write-back happens, then the list is undefined.
  s.r[0] = (u32)(uptr)&mem[0];
  EXPECT_EQ(runWord(&s, 0xecf0eb08, kIdVldmD), (u32)kVfpUndefined);
  EXPECT_EQ(s.r[0], (u32)(uptr)&mem[8]);
  // No registers, and base r15 with write-back, are undefined too.
  EXPECT_EQ(runWord(&s, 0xecb00b00, kIdVldmD), (u32)kVfpUndefined);  // vldmia r0!, {} (imm8 0)
  EXPECT_EQ(runWord(&s, 0xecbf0b02, kIdVldmD), (u32)kVfpUndefined);  // vldmia pc!, {d0}
}

TEST(VfpInterp, LiteralLoadAlignsThePc) {
  // vldr d1, [pc, #8] at an address ending in 4 (ARM): (addr + 8) & ~3 + 8.
  alignas(8) static u32 lit[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  GuestCpuState s;
  resetState(&s, 0);
  u32 addr = (u32)(uptr)&lit[0] - 4;  // ARM: pc reads addr + 8 = &lit[1]
  ASSERT_EQ(vfpLoad(kIdVldrD, nullptr, 0xed9f1b02, nullptr, &s, kIsaArm, addr), (u32)kVfpDone);
  EXPECT_EQ(s.d[1], ((u64)lit[4] << 32) | lit[3]);
  // Thumb: pc reads addr + 4, aligned down: from addr + 2 it is &lit[1].
  addr = (u32)(uptr)&lit[0] + 2;
  ASSERT_EQ(vfpLoad(kIdVldrD, nullptr, 0xed9f1b02, nullptr, &s, kIsaThumb, addr), (u32)kVfpDone);
  EXPECT_EQ(s.d[1], ((u64)lit[4] << 32) | lit[3]);
}

// Moves between core registers and the register file; bits unchanged.
TEST(VfpInterp, RegisterTransfers) {
  GuestCpuState s;
  resetState(&s, 0);
  s.r[2] = 0x7F800001;  // a signalling NaN is copied as it is
  s.r[3] = 0xCAFEBABE;
  ASSERT_EQ(runWord(&s, 0xee012a90, kIdVmovSR), (u32)kVfpDone);  // vmov s3, r2
  EXPECT_EQ(words(&s)[3], 0x7F800001u);
  ASSERT_EQ(runWord(&s, 0xec432a12, kIdVmov2RS), (u32)kVfpDone);  // vmov s4, s5, r2, r3
  EXPECT_EQ(words(&s)[4], 0x7F800001u);
  EXPECT_EQ(words(&s)[5], 0xCAFEBABEu);
  ASSERT_EQ(runWord(&s, 0xec432b13, kIdVmov2RD), (u32)kVfpDone);  // vmov d3, r2, r3
  EXPECT_EQ(s.d[3], 0xCAFEBABE7F800001ull);
  s.d[3] = 0x8877665544332211ull;
  ASSERT_EQ(runWord(&s, 0xec532b13, kIdVmov2DR), (u32)kVfpDone);  // vmov r2, r3, d3
  EXPECT_EQ(s.r[2], 0x44332211u);
  EXPECT_EQ(s.r[3], 0x88776655u);
  ASSERT_EQ(runWord(&s, 0xec532a12, kIdVmov2SR), (u32)kVfpDone);  // vmov r2, r3, s4, s5
  EXPECT_EQ(s.r[2], 0x7F800001u);
  EXPECT_EQ(s.r[3], 0xCAFEBABEu);
  ASSERT_EQ(runWord(&s, 0xee112a90, kIdVmovRS), (u32)kVfpDone);  // vmov r2, s3
  EXPECT_EQ(s.r[2], 0x7F800001u);
  // r15 as the source reads the pc read value.
  ASSERT_EQ(runWord(&s, 0xee01fa90, kIdVmovSR), (u32)kVfpDone);  // vmov s3, pc
  EXPECT_EQ(words(&s)[3], kInsnAddr + 8);
}

TEST(VfpInterp, ScalarMoves) {
  struct Row {
    const char* text;
    u32 word;
    u32 id;
    u64 dBefore;
    u32 rBefore;
    u64 dAfter;
    u32 rAfter;
  };
  const u64 d = 0x8877665544332211ull;
  const Row rows[] = {
      {"vmov.8 d3[5], r2", 0xee632b30, kIdVmovScalarIn, d, 0x123456AB, 0x8877AB5544332211ull, 0},
      {"vmov.16 d3[3], r2", 0xee232b70, kIdVmovScalarIn, d, 0x1234CDEF, 0xCDEF665544332211ull, 0},
      {"vmov.32 d3[1], r2", 0xee232b10, kIdVmovScalarIn, d, 0x12345678, 0x1234567844332211ull, 0},
      {"vmov.s8 r2, d3[5]", 0xee732b30, kIdVmovScalarOut, d, 0, d, 0x00000066},
      {"vmov.s8 r2, d3[7]", 0xee732b70, kIdVmovScalarOut, d, 0, d, 0xFFFFFF88},
      {"vmov.u8 r2, d3[7]", 0xeef32b70, kIdVmovScalarOut, d, 0, d, 0x00000088},
      {"vmov.s16 r2, d3[3]", 0xee332b70, kIdVmovScalarOut, d, 0, d, 0xFFFF8877},
      {"vmov.u16 r2, d3[3]", 0xeeb32b70, kIdVmovScalarOut, d, 0, d, 0x00008877},
      {"vmov.32 r2, d3[1]", 0xee332b10, kIdVmovScalarOut, d, 0, d, 0x88776655},
  };
  GuestCpuState s;
  for (const Row& r : rows) {
    resetState(&s, 0);
    s.d[3] = r.dBefore;
    s.r[2] = r.rBefore;
    ASSERT_EQ(runWord(&s, r.word, r.id), (u32)kVfpDone) << r.text;
    EXPECT_EQ(s.d[3], r.dAfter) << r.text;
    if (r.id == kIdVmovScalarOut) EXPECT_EQ(s.r[2], r.rAfter) << r.text;
  }
  // opc1 bit 1 clear with opc2 10 is undefined.
  EXPECT_EQ(runWord(&s, 0xee332b50, kIdVmovScalarOut), (u32)kVfpUndefined);
}

// Guest MXCSR images keep every exception masked, so nothing the guest
// writes can make the host take SIGFPE.
TEST(VfpInterp, TrapEnablesNeverUnmaskHostExceptions) {
  GuestCpuState s;
  resetState(&s, 0);
  s.r[0] = 0x00009F00;
  ASSERT_EQ(runWord(&s, 0xeee10a10, kIdVmsr), (u32)kVfpDone);
  words(&s)[1] = 0x3F800000;
  words(&s)[2] = 0;
  ASSERT_EQ(runWord(&s, 0xee800a81, kIdVdiv), (u32)kVfpDone);  // 1 / 0
  EXPECT_EQ(words(&s)[0], 0x7F800000u);
  EXPECT_EQ(fpscrOf(&s), DZC);
  EXPECT_EQ(s.mxcsrImage & 0x1F80, 0x1F80u);
}

// Every word of the tables above as the cross assembler encodes it.
TEST(VfpInterp, WordsMatchAssembler) {
  if (system("arm-linux-gnueabihf-as --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no cross assembler";
  std::vector<std::pair<std::string, u32>> all;
  for (const VfpCase& c : kCases) all.push_back({c.text, c.word});
  char dir[] = "/tmp/vfpasmXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string src = std::string(dir) + "/w.s", obj = std::string(dir) + "/w.o", bin = std::string(dir) + "/w.bin";
  FILE* f = fopen(src.c_str(), "w");
  fprintf(f, ".syntax unified\n.arm\n.fpu neon-vfpv3\n");
  for (auto& p : all) fprintf(f, "%s\n", p.first.c_str());
  fclose(f);
  std::string cmd = "arm-linux-gnueabihf-as -o " + obj + " " + src + " && arm-linux-gnueabihf-objcopy -O binary " +
                    obj + " " + bin;
  ASSERT_EQ(system(cmd.c_str()), 0);
  f = fopen(bin.c_str(), "rb");
  for (auto& p : all) {
    u32 w = 0;
    ASSERT_EQ(fread(&w, 4, 1, f), 1u);
    EXPECT_EQ(w, p.second) << p.first;
  }
  fclose(f);
  system(("rm -rf " + std::string(dir)).c_str());
}


// The oracle: an ARM program that runs one instruction word per input line
// on a given register file, FPSCR, APSR and r0-r3, and prints them after.
const char kOracleSource[] = R"(
#include <stdio.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
struct Ctx { uint32_t w[64]; uint32_t fpscr; uint32_t r[4]; uint32_t apsr; };
void runCase(struct Ctx*, void*);
__asm__(".text\n.arm\n.align 2\n.global runCase\n.type runCase,%function\nrunCase:\n"
  "push {r4-r11, lr}\n mov r4, r0\n mov r7, r1\n"
  "vldmia r4, {d0-d15}\n add r5, r4, #128\n vldmia r5, {d16-d31}\n"
  "ldr r6, [r4, #276]\n msr APSR_nzcvq, r6\n ldr r6, [r4, #256]\n vmsr fpscr, r6\n"
  "add r5, r4, #260\n ldm r5, {r0-r3}\n blx r7\n add r5, r4, #260\n stm r5, {r0-r3}\n"
  "mrs r6, APSR\n str r6, [r4, #276]\n vmrs r6, fpscr\n str r6, [r4, #256]\n"
  "vstmia r4, {d0-d15}\n add r5, r4, #128\n vstmia r5, {d16-d31}\n"
  "mov r6, #0\n vmsr fpscr, r6\n pop {r4-r11, pc}\n");
int main(void) {
  uint32_t* code = mmap(0, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  char line[8192];
  while (fgets(line, sizeof line, stdin)) {
    struct Ctx c;
    memset(&c, 0, sizeof c);
    unsigned word, k, i, idx, v;
    int used;
    char* p = line;
    if (sscanf(p, "%x %x %x %x %x %x %x %u%n", &word, &c.fpscr, &c.apsr, &c.r[0], &c.r[1], &c.r[2], &c.r[3], &k,
               &used) != 8) return 1;
    p += used;
    for (i = 0; i < k; i++) {
      if (sscanf(p, "%u %x%n", &idx, &v, &used) != 2) return 1;
      p += used;
      c.w[idx & 63] = v;
    }
    code[0] = word;
    code[1] = 0xe12fff1e;
    __builtin___clear_cache((char*)code, (char*)(code + 2));
    runCase(&c, code);
    printf("%08x %08x %08x %08x %08x %08x", c.fpscr, c.apsr & 0xF0000000u, c.r[0], c.r[1], c.r[2], c.r[3]);
    for (i = 0; i < 64; i++) printf(" %08x", c.w[i]);
    printf("\n");
  }
  return 0;
}
)";

// One machine state for the oracle comparison.
struct OracleCase {
  std::string text;
  u32 word, id, fpscr, apsr;
  u32 r[4];
  std::vector<std::pair<u32, u32>> in;  // register-file word index, value
};

std::string stateLine(GuestCpuState* s) {
  char buf[1024];
  int n = snprintf(buf, sizeof buf, "%08x %08x %08x %08x %08x %08x", fpscrOf(s),
                   ((u32)s->n << 31) | ((u32)s->z << 30) | ((u32)s->c << 29) | ((u32)s->v << 28), s->r[0], s->r[1],
                   s->r[2], s->r[3]);
  for (u32 i = 0; i < 64; i++) n += snprintf(buf + n, sizeof buf - n, " %08x", words(s)[i]);
  return buf;
}

std::vector<OracleCase> oracleCases() {
  std::vector<OracleCase> all;
  for (const VfpCase& c : kCases) {
    OracleCase o{c.text, c.word, c.id, c.fpscr, 0, {0, 0, 0, 0}, {}};
    if (c.in == kS) {
      o.in = {{0, (u32)c.d}, {1, (u32)c.n}, {2, (u32)c.m}};
    } else {
      o.in = {{0, (u32)c.d}, {1, (u32)(c.d >> 32)}, {2, (u32)c.n}, {3, (u32)(c.n >> 32)}, {4, (u32)c.m},
              {5, (u32)(c.m >> 32)}};
    }
    all.push_back(o);
  }
  // Short vectors and register transfers over a filled register file. Two
  // qemu-arm 7.2 departures from the architecture are left out: a
  // two-operand double-precision vector with a vector source (qemu writes
  // its second element to Vm+1) and single precision with stride 2 (qemu
  // steps by 4 registers).
  struct Extra {
    const char* text;
    u32 word, id, fpscr;
  };
  const Extra extras[] = {
      {"vadd.f32 s8, s16, s24", 0xee384a0c, kIdVadd, 0x00030000},
      {"vadd.f32 s8, s16, s0", 0xee384a00, kIdVadd, 0x00030000},
      {"vadd.f32 s4, s16, s24", 0xee382a0c, kIdVadd, 0x00030000},
      {"vadd.f32 s9, s17, s24", 0xee784a8c, kIdVadd, 0x00070000},
      {"vmla.f32 s14, s22, s30", 0xee0b7a0f, kIdVmla, 0x00020000},
      {"vmul.f64 d6, d6, d6", 0xee266b06, kIdVmul, 0x00310000},
      {"vmul.f64 d6, d6, d2", 0xee266b02, kIdVmul, 0x00310000},
      {"vsqrt.f32 s8, s16", 0xeeb14ac8, kIdVsqrt, 0x00020000},
      {"vneg.f64 d5, d3", 0xeeb15b43, kIdVneg, 0x00030000},
      {"vabs.f32 s10, s3", 0xeeb05ae1, kIdVabs, 0x00030000},
      {"vmov.f32 s12, #1.0", 0xeeb76a00, kIdVmovImm, 0x00130000},
      {"vmov.f32 s12, s20", 0xeeb06a4a, kIdVmovReg, 0x00130000},
      {"vcmp.f32 s8, s16", 0xeeb44a48, kIdVcmp, 0x00030000},
      {"vcvt.f64.f32 d4, s16", 0xeeb74ac8, kIdVcvtSD, 0x00030000},
      {"vmov r0, r1, d5", 0xec510b15, kIdVmov2DR, 0},
      {"vmov s7, r3", 0xee033a90, kIdVmovSR, 0},
      {"vmov.s16 r1, d4[2]", 0xee341b30, kIdVmovScalarOut, 0},
      {"vmov.8 d4[6], r2", 0xee642b50, kIdVmovScalarIn, 0},
      {"vmrs APSR_nzcv, fpscr", 0xeef1fa10, kIdVmrs, 0xA0000000},
      {"vmrs r2, fpscr", 0xeef12a10, kIdVmrs, 0x5AC3009F},
      {"vmsr fpscr, r3", 0xeee13a10, kIdVmsr, 0},
  };
  for (const Extra& e : extras) {
    OracleCase o{e.text, e.word, e.id, e.fpscr, 0x40000000, {0x11, 0x22, 0x12345678, 0x0AC39F9F}, {}};
    for (u32 i = 0; i < 64; i++) o.in.push_back({i, 0x3F800000 + (i << 19) + (i & 1 ? 0x80000000u : 0)});
    all.push_back(o);
  }
  return all;
}

TEST(VfpInterp, QemuAgrees) {
  if (system("arm-linux-gnueabihf-gcc --version >/dev/null 2>&1") != 0 ||
      system("qemu-arm --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no cross compiler or qemu-arm";
  char dir[] = "/tmp/vfporacleXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string d = dir;
  FILE* f = fopen((d + "/oracle.c").c_str(), "w");
  fputs(kOracleSource, f);
  fclose(f);
  ASSERT_EQ(system(("arm-linux-gnueabihf-gcc -O1 -marm -march=armv7-a -mfpu=neon-vfpv3 -static -o " + d +
                    "/oracle " + d + "/oracle.c")
                       .c_str()),
            0);
  std::vector<OracleCase> cases = oracleCases();
  f = fopen((d + "/in.txt").c_str(), "w");
  for (const OracleCase& c : cases) {
    fprintf(f, "%08x %08x %08x %08x %08x %08x %08x %u", c.word, c.fpscr, c.apsr, c.r[0], c.r[1], c.r[2], c.r[3],
            (u32)c.in.size());
    for (auto& p : c.in) fprintf(f, " %u %08x", p.first, p.second);
    fprintf(f, "\n");
  }
  fclose(f);
  ASSERT_EQ(system(("qemu-arm " + d + "/oracle <" + d + "/in.txt >" + d + "/out.txt").c_str()), 0);
  f = fopen((d + "/out.txt").c_str(), "r");
  char line[2048];
  for (const OracleCase& c : cases) {
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    std::string want = line;
    while (!want.empty() && want.back() == '\n') want.pop_back();
    GuestCpuState s;
    resetState(&s, c.fpscr);
    s.n = c.apsr >> 31, s.z = (c.apsr >> 30) & 1, s.c = (c.apsr >> 29) & 1, s.v = (c.apsr >> 28) & 1;
    for (u32 i = 0; i < 4; i++) s.r[i] = c.r[i];
    for (auto& p : c.in) words(&s)[p.first] = p.second;
    ASSERT_EQ(runWord(&s, c.word, c.id), (u32)kVfpDone) << c.text;
    EXPECT_EQ(stateLine(&s), want) << c.text << " (fpscr in " << std::hex << c.fpscr << ")";
  }
  fclose(f);
  system(("rm -rf " + d).c_str());
}

// The decode tables give every table word, as an ARM word and as the same
// 32-bit Thumb-2 instruction, a class-30 id of the kind the case names.
TEST(VfpInterp, DecodeTablesRouteTheWordsHere) {
  std::vector<OracleCase> cases = oracleCases();
  for (const OracleCase& c : cases) {
    u32 arm = decodeArm(c.word);
    EXPECT_EQ(DecodeInfoTable[arm].decodeClass, kClassVfp) << c.text;
    EXPECT_EQ(vfpOpOfId(arm), vfpOpOfId(c.id)) << c.text << " ARM id " << arm;
    u32 thumbWord = 0xE0000000u | (c.word & 0x0FFFFFFF);
    u32 mem = (thumbWord >> 16) | (thumbWord << 16), length = 0;
    u32 thumb = decodeThumb(&mem, &length);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(DecodeInfoTable[thumb].decodeClass, kClassVfp) << c.text;
    EXPECT_EQ(vfpOpOfId(thumb), vfpOpOfId(c.id)) << c.text << " Thumb id " << thumb;
  }
}

}  // namespace
