// The FPSCR <-> MXCSR map.
//
// FPSCR bit           MXCSR bit (or GuestCpuState piece)
//   31-28 NZCV          fpscrNzcv
//   27 QC               qc
//   26 AHP, 25 DN       fpAhp, fpDn
//   24 FZ               15 FZ (and 6 DAZ when written)
//   23, 22 RMode        13, 14 (RN = RC 00, RP = RC 10, RM = RC 01, RZ = RC 11)
//   21-20 Stride        fpStride
//   18-16 Len           fpLen
//   15, 12-8 enables    read as zero, writes ignored; MXCSR keeps all masks
//   7 IDC               fpIdc, or 1 DE under FZ (see below)
//   4 IXC, 3 UFC        5 PE, 4 UE
//   2 OFC, 1 DZC, 0 IOC 3 OE, 2 ZE, 0 IE (mxcsrFlagsOf and
//                       fpscrFlagsOf, which the Advanced SIMD code shares)
//
// Input-denormal: without flushing ARM never raises IDC, and translated
// arithmetic lets SSE see denormal operands then (it raises DE, which means
// nothing for the guest); under FZ (DAZ) SSE raises no DE, and DE is set
// only where a flushed input raises IDC. So IDC is the bit as last written
// (fpIdc, kept in DE too) or DE while FZ is set; FZ changes only with a
// write of the whole FPSCR, which sets both.
#include "runtime/fpscr.h"

u32 composeFpscr(const GuestCpuState* s, u32 mx) {
  u32 f = (u32)(s->fpscrNzcv & 0xF) << 28;
  if (s->qc) f |= 1u << 27;
  f |= (s->fpAhp & 1) << 26;
  f |= (s->fpDn & 1) << 25;
  f |= ((mx >> 15) & 1) << 24;
  f |= ((mx >> 13) & 1) << 23;
  f |= ((mx >> 14) & 1) << 22;
  f |= (u32)(s->fpStride & 3) << 20;
  f |= (u32)(s->fpLen & 7) << 16;
  f |= fpscrFlagsOf(mx);
  if (s->fpIdc || ((mx & kMxFZ) && (mx & kMxDE))) f |= 1u << 7;
  return f;
}

u32 fpscrToMxcsr(u32 fpscr) {
  u32 mx = kMxMasks;
  if (fpscr & (1u << 24)) mx |= kMxFZ | kMxDAZ;
  mx |= ((fpscr >> 23) & 1) << 13;
  mx |= ((fpscr >> 22) & 1) << 14;
  if (fpscr & (1u << 7)) mx |= kMxDE;
  mx |= mxcsrFlagsOf(fpscr);
  return mx;
}

void writeFpscrFields(GuestCpuState* s, u32 fpscr) {
  s->mxcsrImage = fpscrToMxcsr(fpscr);
  s->fpscrNzcv = (u8)(fpscr >> 28);
  s->fpIdc = (u8)((fpscr >> 7) & 1);
  s->qc = (u16)((fpscr >> 27) & 1);
  s->fpAhp = (fpscr >> 26) & 1;
  s->fpDn = (fpscr >> 25) & 1;
  s->fpStride = (u8)((fpscr >> 20) & 3);
  s->fpLen = (u8)((fpscr >> 16) & 7);
}
