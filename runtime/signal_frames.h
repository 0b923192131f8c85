// The guest-visible ARM Linux signal frame (siginfo, ucontext with the ARM
// sigcontext and the VFP coprocessor area in uc_regspace), the code a
// handler returns to when it gives no restorer, the CPSR as the frame
// carries it, and the x86 kernel's rt frame that nested delivery copies.
#pragma once

#include "runtime/signal_queue.h"
#include "runtime/thread_block.h"

// ARM Linux's struct sigcontext (84 bytes).
struct ArmSigcontext {
  u32 trapNo;
  u32 errorCode;
  u32 oldmask;
  u32 r[11];  // arm_r0 .. arm_r10
  u32 fp;
  u32 ip;
  u32 sp;
  u32 lr;
  u32 pc;
  u32 cpsr;
  u32 faultAddress;
};

// The VFP part of uc_regspace (struct vfp_sigframe).
struct ArmVfpSigframe {
  u32 magic;  // kVfpMagic
  u32 size;   // sizeof(ArmVfpSigframe)
  u64 fpregs[32];
  u32 fpscr;
  u32 reserved;
  u32 fpexc;
  u32 fpinst;
  u32 fpinst2;
  u32 padding;
};

// ARM Linux's struct ucontext (744 bytes).
struct ArmUcontext {
  u32 flags;
  u32 link;
  u32 stackSp;  // uc_stack
  u32 stackFlags;
  u32 stackSize;
  ArmSigcontext mc;
  u64 sigmask;
  u32 unused[30];  // room for a 1024-bit sigset
  union {
    u32 regspace[128];
    struct {
      ArmVfpSigframe vfp;
      u32 endMagic;  // 0 ends the coprocessor records
    } aux;
  };
};

// The signal part of a frame (struct sigframe, 760 bytes) and the rt frame
// (struct rt_sigframe: the siginfo first).
struct ArmSigframe {
  ArmUcontext uc;
  u32 retcode[4];
};
struct ArmRtSigframe {
  HostSiginfo info;
  ArmSigframe sig;
};

enum : u32 {
  kVfpMagic = 0x56465001,
  kSigframeSize = 760,
  kRtSigframeSize = 888,
  kSigframeBelowSp = 64,      // the frame goes this far below the guest sp
  kNonRtUcFlags = 0x5ac3c35a,  // uc_flags of a frame without SA_SIGINFO
  kFpexcEnabled = 0x40000000,
  // CPSR bits of the frame.
  kCpsrN = 1u << 31,
  kCpsrZ = 1u << 30,
  kCpsrC = 1u << 29,
  kCpsrV = 1u << 28,
  kCpsrQ = 1u << 27,
  kCpsrGeShift = 16,
  kCpsrE = 1u << 9,
  kCpsrT = 1u << 5,
  kCpsrUserMode = 0x10,
};

static_assert(sizeof(ArmSigcontext) == 84, "sigcontext size");
static_assert(offsetof(ArmUcontext, stackSp) == 8, "uc_stack");
static_assert(offsetof(ArmUcontext, mc) == 20, "uc_mcontext");
static_assert(offsetof(ArmUcontext, mc.trapNo) == 20, "trap_no");
static_assert(offsetof(ArmUcontext, mc.errorCode) == 24, "error_code");
static_assert(offsetof(ArmUcontext, mc.oldmask) == 28, "oldmask");
static_assert(offsetof(ArmUcontext, mc.r) == 32, "arm_r0");
static_assert(offsetof(ArmUcontext, mc.fp) == 76, "arm_fp");
static_assert(offsetof(ArmUcontext, mc.ip) == 80, "arm_ip");
static_assert(offsetof(ArmUcontext, mc.sp) == 84, "arm_sp");
static_assert(offsetof(ArmUcontext, mc.lr) == 88, "arm_lr");
static_assert(offsetof(ArmUcontext, mc.pc) == 92, "arm_pc");
static_assert(offsetof(ArmUcontext, mc.cpsr) == 96, "arm_cpsr");
static_assert(offsetof(ArmUcontext, mc.faultAddress) == 100, "fault_address");
static_assert(offsetof(ArmUcontext, sigmask) == 104, "uc_sigmask");
static_assert(offsetof(ArmUcontext, regspace) == 232, "uc_regspace");
static_assert(sizeof(ArmVfpSigframe) == 288, "vfp_sigframe size");
static_assert(offsetof(ArmVfpSigframe, fpregs) == 8, "ufp.fpregs");
static_assert(offsetof(ArmVfpSigframe, fpscr) == 264, "ufp.fpscr");
static_assert(offsetof(ArmVfpSigframe, fpexc) == 272, "ufp_exc.fpexc");
static_assert(offsetof(ArmUcontext, aux.endMagic) == 520, "end_magic");
static_assert(sizeof(ArmUcontext) == 744, "ucontext size");
static_assert(sizeof(ArmSigframe) == kSigframeSize, "sigframe size");
static_assert(sizeof(ArmRtSigframe) == kRtSigframeSize, "rt_sigframe size");
static_assert(offsetof(ArmRtSigframe, sig) == 128, "ucontext after the siginfo");

// The guest code to which a handler returns without SA_RESTORER:
// ARM sigreturn at 0, ARM rt_sigreturn at 8, Thumb sigreturn at 16, Thumb
// rt_sigreturn at 20.
extern "C" const u32 GuestSigreturnCode[6];
enum : u32 {
  kSigreturnArm = 0,
  kRtSigreturnArm = 8,
  kSigreturnThumb = 16,
  kRtSigreturnThumb = 20,
};

// The CPSR of the frame from the guest state: N Z C V from the flag word,
// Q, GE, IT, E, T and the user mode bits, as ARM Linux writes them.
u32 composeFrameCpsr(const GuestCpuState* s);
// The reverse: flag word, Q, GE, IT and E from a frame's CPSR (the
// instruction set comes with the pc, see restoreFrameRegisters).
void applyFrameCpsr(GuestCpuState* s, u32 cpsr);

// What a delivery needs to lay out a frame.
struct FrameRequest {
  u32 sig;
  u32 flags;     // the action's flags
  u32 handler;
  u32 restorer;
  const HostSiginfo* info;
  u64 savedMask;  // the mask the frame saves (and sigreturn restores)
  u32 altSp, altFlags, altSize;  // the guest alternate stack
};
// The frame's start address below the guest sp (or the alternate stack's
// top), 8-byte aligned.
u32 signalFrameAddress(const GuestCpuState* s, const FrameRequest* req, bool* onAltStack);
// Fills frame (kRtSigframeSize bytes with SA_SIGINFO, else kSigframeSize,
// in the runtime's memory) for the interrupted state s placed at address
// at; the guest state is not changed.
void fillSignalFrame(u8* frame, u32 at, const GuestCpuState* s, const FrameRequest* req);
// Points the guest at its handler for a frame placed at address at.
void enterSignalHandler(GuestCpuState* s, u32 at, const FrameRequest* req);
// sigreturn's part on the registers: r0-r15 and the instruction set, the
// CPSR's flags, and the VFP registers and FPSCR of a VFP record.
void restoreFrameRegisters(GuestCpuState* s, const ArmUcontext* uc);

// The x86 kernel's rt signal frame and ucontext (i386), as nested delivery
// copies and returns through them.
struct X86Sigcontext {
  u32 gs, fs, es, ds;
  u32 edi, esi, ebp, esp, ebx, edx, ecx, eax;
  u32 trapno, err, eip, cs, eflags, espAtSignal, ss;
  u32 fpstate;
  u32 oldmask;
  u32 cr2;
};
struct X86Ucontext {
  u32 flags;
  u32 link;
  u32 stackSp;
  s32 stackFlags;
  u32 stackSize;
  X86Sigcontext mc;
  u64 sigmask;
};
struct X86RtSigframe {
  u32 pretcode;
  s32 sig;
  u32 pinfo;
  u32 puc;
  HostSiginfo info;
  X86Ucontext uc;
  u8 retcode[8];
};
static_assert(sizeof(X86Sigcontext) == 88, "x86 sigcontext");
static_assert(offsetof(X86Ucontext, mc) == 20, "x86 uc_mcontext");
static_assert(offsetof(X86Ucontext, sigmask) == 108, "x86 uc_sigmask");
static_assert(offsetof(X86RtSigframe, uc) == 144, "x86 ucontext in the rt frame");
static_assert(sizeof(X86RtSigframe) == 268, "x86 rt frame");
enum : u32 {
  kX86FpstateSize = 624,        // the i387 header and the FXSAVE image
  kX86FpstateFxsaveOffset = 112,
  kX86FpstateMxcsrOffset = 112 + 24,
  kX86FpstateXmmOffset = 112 + 160,  // XMM0-7 in the FXSAVE image
  kX86FpstateMagic1Offset = 112 + 464,  // sw_reserved.magic1 of an XSAVE frame
};
