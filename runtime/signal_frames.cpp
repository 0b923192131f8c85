#include "runtime/signal_frames.h"

#include "runtime/fpscr.h"

#include "runtime/rtlibc.h"

extern "C" const u32 GuestSigreturnCode[6] = {
    0xE3A07077, 0xEF000000,  // 0: mov r7, #119; svc #0 (sigreturn)
    0xE3A070AD, 0xEF000000,  // 8: mov r7, #173; svc #0 (rt_sigreturn)
    0xDF002777,              // 16: movs r7, #119; svc #0 (Thumb)
    0xDF0027AD,              // 20: movs r7, #173; svc #0 (Thumb)
};

namespace {

enum : u32 {
  kSaSiginfo = 0x4,
  kSaRestorer = 0x04000000,
  kSaOnstack = 0x08000000,
  kSsOnstack = 1,
  kSsDisable = 2,
};

// The IT state's bits in the CPSR: IT[1:0] at 26:25, IT[7:2] at 15:10.
VM_INLINE u32 itToCpsr(u32 it) { return ((it & 3) << 25) | ((it >> 2) << 10); }
VM_INLINE u32 cpsrToIt(u32 cpsr) { return ((cpsr >> 25) & 3) | (((cpsr >> 10) & 0x3f) << 2); }

bool altStackUsable(const FrameRequest* r) { return r->altSize != 0 && r->altFlags != kSsDisable; }
bool onAltStack(const FrameRequest* r, u32 sp) { return altStackUsable(r) && sp - r->altSp < r->altSize; }

}  // namespace

u32 composeFrameCpsr(const GuestCpuState* s) {
  u32 f = s->flags;
  u32 cpsr = kCpsrUserMode;
  if (f & 0x8000) cpsr |= kCpsrN;
  if (f & 0x4000) cpsr |= kCpsrZ;
  if (!(f & 0x100)) cpsr |= kCpsrC;
  if (f & 1) cpsr |= kCpsrV;
  if (s->q) cpsr |= kCpsrQ;
  for (u32 i = 0; i < 4; i++)
    if (s->ge[i] & 1) cpsr |= 1u << (kCpsrGeShift + i);
  if (s->bigEndianData) cpsr |= kCpsrE;
  cpsr |= itToCpsr(s->itState);
  bool thumb = s->pcSplit ? s->isaState == kIsaThumb : (s->r[15] & 1) != 0;
  if (thumb) cpsr |= kCpsrT;
  return cpsr;
}

void applyFrameCpsr(GuestCpuState* s, u32 cpsr) {
  u32 f = s->flags & ~(0x8000u | 0x4000u | 0x100u | 0xffu);
  if (cpsr & kCpsrN) f |= 0x8000;
  if (cpsr & kCpsrZ) f |= 0x4000;
  if (!(cpsr & kCpsrC)) f |= 0x100;
  if (cpsr & kCpsrV) f |= 1;
  s->flags = f;
  s->q = (cpsr & kCpsrQ) ? 1 : 0;
  for (u32 i = 0; i < 4; i++) s->ge[i] = (cpsr >> (kCpsrGeShift + i)) & 1 ? 0xFF : 0x00;
  s->bigEndianData = (cpsr & kCpsrE) ? 1 : 0;
  s->itState = (u8)cpsrToIt(cpsr);
}

u32 signalFrameAddress(const GuestCpuState* s, const FrameRequest* req, bool* onAlt) {
  u32 sp = s->r[13] - kSigframeBelowSp;
  *onAlt = false;
  if ((req->flags & kSaOnstack) && altStackUsable(req) && !onAltStack(req, sp)) {
    sp = req->altSp + req->altSize;
    *onAlt = true;
  } else if (onAltStack(req, sp)) {
    *onAlt = true;
  }
  u32 size = (req->flags & kSaSiginfo) ? kRtSigframeSize : kSigframeSize;
  return (sp - size) & ~7u;
}

void fillSignalFrame(u8* frame, u32 at, const GuestCpuState* s, const FrameRequest* req) {
  bool rt = (req->flags & kSaSiginfo) != 0;
  u32 size = rt ? kRtSigframeSize : kSigframeSize;
  rtMemset(frame, 0, size);
  ArmUcontext* uc;
  if (rt) {
    ArmRtSigframe* f = (ArmRtSigframe*)frame;
    rtMemcpy(&f->info, req->info, sizeof f->info);
    uc = &f->sig.uc;
    uc->flags = 0;
  } else {
    uc = &((ArmSigframe*)frame)->uc;
    uc->flags = kNonRtUcFlags;
  }
  uc->link = 0;
  // uc_stack: the alternate stack as the interrupted code saw it.
  uc->stackSp = req->altSp;
  uc->stackSize = req->altSize;
  uc->stackFlags = !altStackUsable(req) ? (u32)kSsDisable : onAltStack(req, s->r[13]) ? (u32)kSsOnstack : 0u;
  (void)at;
  ArmSigcontext* mc = &uc->mc;
  mc->trapNo = 0;
  mc->errorCode = 0;
  mc->oldmask = (u32)req->savedMask;
  for (u32 i = 0; i < 11; i++) mc->r[i] = s->r[i];
  mc->fp = s->r[11];
  mc->ip = s->r[12];
  mc->sp = s->r[13];
  mc->lr = s->r[14];
  // The pc without the Thumb bit: the CPSR's T bit tells the set.
  mc->pc = s->r[15] & ~1u;
  mc->cpsr = composeFrameCpsr(s);
  mc->faultAddress = 0;
  uc->sigmask = req->savedMask;
  ArmVfpSigframe* vfp = &uc->aux.vfp;
  vfp->magic = kVfpMagic;
  vfp->size = sizeof(ArmVfpSigframe);
  rtMemcpy(vfp->fpregs, s->d, sizeof vfp->fpregs);
  vfp->fpscr = composeFpscr(s, s->mxcsrImage);
  vfp->fpexc = kFpexcEnabled;
  uc->aux.endMagic = 0;
}

void enterSignalHandler(GuestCpuState* s, u32 at, const FrameRequest* req) {
  bool rt = (req->flags & kSaSiginfo) != 0;
  s->r[13] = at;
  s->r[0] = req->sig;
  if (rt) {
    s->r[1] = at;
    s->r[2] = at + (u32)offsetof(ArmRtSigframe, sig);
  }
  if (req->flags & kSaRestorer) {
    s->r[14] = req->restorer;
  } else {
    u32 base = (u32)(uptr)GuestSigreturnCode;
    if (req->handler & 1)
      s->r[14] = base + (rt ? kRtSigreturnThumb : kSigreturnThumb) + 1;
    else
      s->r[14] = base + (rt ? kRtSigreturnArm : kSigreturnArm);
  }
  s->r[15] = req->handler;
  s->pcSplit = 0;
  // The handler starts outside any IT block, little-endian, with the
  // vector length and stride cleared as the procedure call standard wants.
  s->itState = 0;
  s->bigEndianData = 0;
  s->fpLen = 0;
  s->fpStride = 0;
}

void restoreFrameRegisters(GuestCpuState* s, const ArmUcontext* uc) {
  const ArmSigcontext* mc = &uc->mc;
  for (u32 i = 0; i < 11; i++) s->r[i] = mc->r[i];
  s->r[11] = mc->fp;
  s->r[12] = mc->ip;
  s->r[13] = mc->sp;
  s->r[14] = mc->lr;
  // Thumb when the T bit says so; a handler that stored an interworking
  // address (bit 0 set) is taken at its word too.
  bool thumb = (mc->cpsr & kCpsrT) || (mc->pc & 1);
  s->r[15] = thumb ? (mc->pc | 1) : (mc->pc & ~3u);
  s->pcSplit = 0;
  applyFrameCpsr(s, mc->cpsr);
  const ArmVfpSigframe* vfp = &uc->aux.vfp;
  if (vfp->magic == kVfpMagic && vfp->size == sizeof(ArmVfpSigframe)) {
    rtMemcpy(s->d, vfp->fpregs, sizeof s->d);
    writeFpscrFields(s, vfp->fpscr);
  }
}
