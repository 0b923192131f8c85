// The per-thread ThreadBlock and the records embedded in it: GuestCpuState,
// ThreadRuntimeArea and ThreadRecord. Translated code (EBP-relative), the
// helper-segment stubs and the runtime (FS-relative) all address these
// fields at fixed displacements, so every position below is an interface;
// the static assertions pin each one.
#pragma once

#include "runtime/types.h"

// The Thumb-state and pc-split conventions of GuestCpuState.
enum IsaState : u32 { kIsaArm = 0, kIsaThumb = 1 };

// What a thread is doing; read by stop-the-world and the signal handler.
enum RunState : u32 {
  kRunInRuntime = 0,
  kRunTranslated = 1,
  kRunInterpreting = 2,
  kRunHostCode = 3,
  kRunBlockingCall = 4,
  kRunSafePoint = 5,
  kRunTranslating = 6,
};

// The emulated ARM processor of one guest thread (400 bytes).
struct GuestCpuState {
  u32 r[16];          // 0x000 r0..r15
  u32 flags;          // 0x040 LAHF/SETO layout: N bit 15, Z bit 14, !C bit 8, V low byte
  u8 itState;         // 0x044
  u8 alignStrict;     // 0x045 doubleword and multiple transfers must be aligned
  u8 alignCheck;      // 0x046 every unaligned access fails
  u8 bigEndianData;   // 0x047 CPSR.E
  u8 n, z, c, v;      // 0x048 the interpreter's flags, 0 or 1
  u32 q;              // 0x04c sticky saturation flag
  u8 ge[4];           // 0x050 0xFF set, 0x00 clear
  u8 reserved54[12];  // 0x054
  u64 d[32];          // 0x060 D0..D31; Qn is D2n,D2n+1
  u32 mxcsrImage;     // 0x160
  u8 fpscrNzcv;       // 0x164 FPSCR bits 31..28
  u8 fpIdc;           // 0x165 FPSCR.IDC as last written (MXCSR DE counts only under FZ)
  u16 qc;             // 0x166 FPSCR.QC
  u8 fpStride;        // 0x168 FPSCR bits 21..20
  u8 fpLen;           // 0x169 FPSCR bits 18..16
  u8 reserved16a[2];  // 0x16a
  u32 fpAhp;          // 0x16c FPSCR.AHP
  u32 fpDn;           // 0x170 FPSCR.DN
  u32 reserved174;    // 0x174
  u32 isaState;       // 0x178 0 ARM, 1 Thumb
  u32 exitValue;      // 0x17c operand of the pending exit
  u32 tls;            // 0x180 TPIDRURO
  u32 pcSplit;        // 0x184 1: r15 is the instruction address
  u8 reserved188[8];  // 0x188
};

// One way of the per-thread branch-target cache.
struct BranchCacheWay {
  u32 guestPc;
  u32 hostAddress;
};

// The part of the ThreadBlock that translated code and the run loop use
// (9,104 bytes from block byte 0x1c0). Offsets in comments are block bytes.
struct ThreadRuntimeArea {
  u32 gprSpill[32];              // 0x1c0
  u32 scratchSave[8];            // 0x240 a general register the back end borrows around one instruction, by x86 number
  u32 savedEax;                  // 0x260 EAX across a call into host code
  u32 savedEcx;                  // 0x264 the ECX value that instruction selection's sequences expect
  u32 savedEdx;                  // 0x268 EDX across a call into host code
  u8 reserved26c[20];            // 0x26c
  u8 xmmSpill[32][16];           // 0x280
  u8 xmmScratchSave[16];         // 0x480 an XMM register the back end borrows around one instruction
  u8 xmmCallSave[7][16];         // 0x490 XMM1..XMM7 across a call into host code
  u32 loweringScratch[8];        // 0x500 scratch words of the code of one guest instruction
  u64 exclusiveValue;            // 0x520
  u32 currentBlock;              // 0x528
  u32 hostMxcsr;                 // 0x52c
  u32 entryAddress;              // 0x530
  u32 hostStack;                 // 0x534
  u32 onHostStack;               // 0x538
  u32 guestSpSaved;              // 0x53c
  u32 currentInsnAddr;           // 0x540
  u32 svcPending;                // 0x544
  u8 forceInterpret;             // 0x548
  u8 leaveRequested;             // 0x549 set by a stop that waits for the thread to leave translated code;
                                 // loop back edges test it and leave the unit at the loop header
  u8 reserved54a[2];             // 0x54a
  u32 runtimeStackTop;           // 0x54c
  BranchCacheWay branchCache[512][2];  // 0x550
};

// The 36-byte recovery frame of the guarded copies and translation workers.
struct GuardFrame {
  u32 eax, ebx, ecx, edx, esi, edi, ebp, esp, resume;
};

// The run loop's recovery frame (Part: run loop).
struct RunFrame {
  u32 ebp;
  u32 esp;
  u32 resume;
  u32 ebx;
  RunFrame* previous;
};

// A saved context of one level of nested guest signal delivery: state,
// interrupted RunState and four buffers taken from the runtime heap.
struct SavedContextSlot {
  u32 state;        // 0 free, 1 in use, 2 returned through sigreturn
  u32 runState;     // RunState at interruption
  void* runtimeAreaCopy;
  void* hostFrameCopy;
  void* hostFpState;
  void* guestStateCopy;
};

struct PendingSignalQueue;
struct SignalActionTable;

// The runtime's per-thread record (320 bytes in libvelmora, 312 in velmora,
// which has no JNIEnv words).
struct ThreadRecord {
  s32 logEchoFd;                 // 0x00
  u32 hostTlsSelf;               // 0x04 the word at %gs:0 when the thread was last proven the owner, 0 unknown
  struct ThreadBlock* block;     // 0x08
  u32 guestStackBase;            // 0x0c
  u32 guestStackSize;            // 0x10
  u32 hostStackBase;             // 0x14
  u32 hostStackSize;             // 0x18
#if !VELMORA_STANDALONE
  u32 hostJniEnv;                // 0x1c
  u32 guestJniEnv;               // 0x20
#endif
  u8 filledByte0;                // 0x24 (0x1c): set to 1, never read
  u8 filledByte1;                // set to 0, never read
  u8 reservedBytes[2];
  RunFrame* runFrame;            // 0x28 (0x20)
  SignalActionTable* signalActions;
  PendingSignalQueue* pendingQueue;
  u64 blockedMask;
  u32 guestAltStack[3];          // {sp, flags, size}
  u32 hostAltStack;
  u32 signalDepth;
  SavedContextSlot* savedContextStack[5];
  SavedContextSlot savedContexts[5];
  SavedContextSlot* currentContext;
  u32 suspendInterrupted;
  u32 signalPending;             // 0xe4 (0xdc)
  GuardFrame guardFrame;
  GuardFrame* workerFrame;
  u32 inGuardedCopy;
  u32 pendingNatives;            // the JNINativeMethod rows ARM code is registering, or 0
  u32 pendingNativeCount;
  u32 isWorker;
  u32 holdsTranslatorState;
  u32 workerCpu;                 // the processor a translation worker is bound to
  u32 modulePurgePending;
  u32 cacheTransactionOpen;
  u32 mapsFile;
  s32 mapsFd;
  char* logLine;
  u32 logFill;
};

struct TranslationRequest;
struct TranslatorThreadState;

// The thread block: header words, then the embedded records, a guard page
// and the runtime stack (guest blocks) up to the block size.
struct ThreadBlock {
  ThreadBlock* self;                  // 0x000
  GuestCpuState* guestState;          // 0x004
  ThreadRuntimeArea* runtimeArea;     // 0x008
  ThreadRecord* record;               // 0x00c
  u32 runState;                       // 0x010
  TranslationRequest* translationRequest;  // 0x014
  TranslatorThreadState* translatorState;  // 0x018
  u32 hostTid;                        // 0x01c
  u32 internal;                       // 0x020
  ThreadBlock* listPrev;              // 0x024
  ThreadBlock* listNext;              // 0x028
  u32 suspendState;                   // 0x02c
  GuestCpuState cpu;                  // 0x030
  ThreadRuntimeArea area;             // 0x1c0
  ThreadRecord rec;                   // 0x2550
};

enum : u32 {
  kGuestBlockSize = 0x12000,      // 73,728 bytes
  kShortBlockSize = 0x2690,       // 9,872 bytes
  kBlockGuardOffset = 0x3000,     // guard page below the runtime stack
  kBlockRuntimeStackOffset = 0x4000,
  kBlockRecordOffset = 0x2550,
};

// Block positions that generated code and stubs use.
#define TB_OFF(field) ((u32)offsetof(ThreadBlock, field))
#define CPU_OFF(field) ((u32)offsetof(ThreadBlock, cpu) + (u32)offsetof(GuestCpuState, field))
#define AREA_OFF(field) ((u32)offsetof(ThreadBlock, area) + (u32)offsetof(ThreadRuntimeArea, field))
#define REC_OFF(field) ((u32)offsetof(ThreadBlock, rec) + (u32)offsetof(ThreadRecord, field))

static_assert(sizeof(GuestCpuState) == 400, "GuestCpuState size");
static_assert(offsetof(GuestCpuState, r) == 0x000, "r0");
static_assert(offsetof(GuestCpuState, flags) == 0x040, "flags");
static_assert(offsetof(GuestCpuState, itState) == 0x044, "itState");
static_assert(offsetof(GuestCpuState, alignStrict) == 0x045, "alignStrict");
static_assert(offsetof(GuestCpuState, alignCheck) == 0x046, "alignCheck");
static_assert(offsetof(GuestCpuState, bigEndianData) == 0x047, "bigEndianData");
static_assert(offsetof(GuestCpuState, n) == 0x048, "n");
static_assert(offsetof(GuestCpuState, z) == 0x049, "z");
static_assert(offsetof(GuestCpuState, c) == 0x04a, "c");
static_assert(offsetof(GuestCpuState, v) == 0x04b, "v");
static_assert(offsetof(GuestCpuState, q) == 0x04c, "q");
static_assert(offsetof(GuestCpuState, ge) == 0x050, "ge");
static_assert(offsetof(GuestCpuState, d) == 0x060, "d0");
static_assert(offsetof(GuestCpuState, mxcsrImage) == 0x160, "mxcsrImage");
static_assert(offsetof(GuestCpuState, fpscrNzcv) == 0x164, "fpscrNzcv");
static_assert(offsetof(GuestCpuState, fpIdc) == 0x165, "fpIdc");
static_assert(offsetof(GuestCpuState, qc) == 0x166, "qc");
static_assert(offsetof(GuestCpuState, fpStride) == 0x168, "fpStride");
static_assert(offsetof(GuestCpuState, fpLen) == 0x169, "fpLen");
static_assert(offsetof(GuestCpuState, fpAhp) == 0x16c, "fpAhp");
static_assert(offsetof(GuestCpuState, fpDn) == 0x170, "fpDn");
static_assert(offsetof(GuestCpuState, isaState) == 0x178, "isaState");
static_assert(offsetof(GuestCpuState, exitValue) == 0x17c, "exitValue");
static_assert(offsetof(GuestCpuState, tls) == 0x180, "tls");
static_assert(offsetof(GuestCpuState, pcSplit) == 0x184, "pcSplit");

static_assert(TB_OFF(self) == 0x000, "self");
static_assert(TB_OFF(guestState) == 0x004, "guestState");
static_assert(TB_OFF(runtimeArea) == 0x008, "runtimeArea");
static_assert(TB_OFF(record) == 0x00c, "record");
static_assert(TB_OFF(runState) == 0x010, "runState");
static_assert(TB_OFF(translationRequest) == 0x014, "translationRequest");
static_assert(TB_OFF(translatorState) == 0x018, "translatorState");
static_assert(TB_OFF(hostTid) == 0x01c, "hostTid");
static_assert(TB_OFF(internal) == 0x020, "internal");
static_assert(TB_OFF(listPrev) == 0x024, "listPrev");
static_assert(TB_OFF(listNext) == 0x028, "listNext");
static_assert(TB_OFF(suspendState) == 0x02c, "suspendState");
static_assert(TB_OFF(cpu) == 0x030, "GuestCpuState");
static_assert(CPU_OFF(r) + 13 * 4 == 0x064, "r13");
static_assert(CPU_OFF(r) + 15 * 4 == 0x06c, "r15");
static_assert(CPU_OFF(flags) == 0x070, "flag word");
static_assert(TB_OFF(area) == 0x1c0, "ThreadRuntimeArea");
static_assert(sizeof(ThreadRuntimeArea) == 0x2390, "ThreadRuntimeArea size");
static_assert(AREA_OFF(gprSpill) == 0x1c0, "gprSpill");
static_assert(AREA_OFF(savedEax) == 0x260, "savedEax");
static_assert(AREA_OFF(savedEdx) == 0x268, "savedEdx");
static_assert(AREA_OFF(xmmSpill) == 0x280, "xmmSpill");
static_assert(AREA_OFF(scratchSave) == 0x240, "scratchSave");
static_assert(AREA_OFF(savedEcx) == 0x264, "savedEcx");
static_assert(AREA_OFF(xmmScratchSave) == 0x480, "xmmScratchSave");
static_assert(AREA_OFF(xmmCallSave) == 0x490, "xmmCallSave");
static_assert(AREA_OFF(xmmCallSave) % 16 == 0, "xmmCallSave alignment");
static_assert(AREA_OFF(loweringScratch) == 0x500, "loweringScratch");
static_assert(AREA_OFF(exclusiveValue) == 0x520, "exclusiveValue");
static_assert(AREA_OFF(currentBlock) == 0x528, "currentBlock");
static_assert(AREA_OFF(hostMxcsr) == 0x52c, "hostMxcsr");
static_assert(AREA_OFF(entryAddress) == 0x530, "entryAddress");
static_assert(AREA_OFF(hostStack) == 0x534, "hostStack");
static_assert(AREA_OFF(onHostStack) == 0x538, "onHostStack");
static_assert(AREA_OFF(guestSpSaved) == 0x53c, "guestSpSaved");
static_assert(AREA_OFF(currentInsnAddr) == 0x540, "currentInsnAddr");
static_assert(AREA_OFF(svcPending) == 0x544, "svcPending");
static_assert(AREA_OFF(forceInterpret) == 0x548, "forceInterpret");
static_assert(AREA_OFF(leaveRequested) == 0x549, "leaveRequested");
static_assert(AREA_OFF(runtimeStackTop) == 0x54c, "runtimeStackTop");
static_assert(AREA_OFF(branchCache) == 0x550, "branchCache");
static_assert(TB_OFF(rec) == kBlockRecordOffset, "ThreadRecord");
static_assert(sizeof(GuardFrame) == 36, "GuardFrame size");
static_assert(sizeof(RunFrame) == 20, "RunFrame size");
static_assert(sizeof(SavedContextSlot) == 24, "SavedContextSlot size");
#if VELMORA_STANDALONE
static_assert(sizeof(ThreadRecord) == 312, "ThreadRecord size (velmora)");
static_assert(offsetof(ThreadRecord, runFrame) == 0x20, "runFrame (velmora)");
static_assert(offsetof(ThreadRecord, signalPending) == 0xdc, "signalPending (velmora)");
static_assert(REC_OFF(signalPending) == 0x262c, "signalPending block byte (velmora)");
#else
static_assert(sizeof(ThreadRecord) == 320, "ThreadRecord size");
static_assert(offsetof(ThreadRecord, hostJniEnv) == 0x1c, "hostJniEnv");
static_assert(offsetof(ThreadRecord, guestJniEnv) == 0x20, "guestJniEnv");
static_assert(offsetof(ThreadRecord, runFrame) == 0x28, "runFrame");
static_assert(offsetof(ThreadRecord, signalPending) == 0xe4, "signalPending");
static_assert(REC_OFF(signalPending) == 0x2634, "signalPending block byte");
static_assert(sizeof(ThreadBlock) == kShortBlockSize, "short block size");
#endif
static_assert(sizeof(ThreadBlock) <= kBlockGuardOffset, "fixed part below the guard page");

// Flag-word packing between the interpreter's bytes and translated code's
// LAHF/SETO word. Every packing site uses these two.
VM_INLINE void packFlags(GuestCpuState* s) {
  u32 w = s->flags;
  w = (w & ~0x8000u) | ((u32)(s->n & 1) << 15);
  w = (w & ~0x4000u) | ((u32)(s->z & 1) << 14);
  w = (s->c == 1) ? (w & ~0x100u) : (w | 0x100u);
  w = (w & ~0xffu) | (u32)s->v;
  s->flags = w;
}
VM_INLINE void unpackFlags(GuestCpuState* s) {
  u32 w = s->flags;
  s->n = (u8)((w >> 15) & 1);
  s->z = (u8)((w >> 14) & 1);
  s->c = (u8)(((w >> 8) & 1) ^ 1);
  s->v = (u8)(w & 1);
}

// Block of the calling thread, through the FS segment.
VM_INLINE ThreadBlock* currentThreadBlock() {
  ThreadBlock* b;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(b));
  return b;
}
VM_INLINE GuestCpuState* currentGuestState() {
  GuestCpuState* s;
  __asm__ volatile("movl %%fs:4, %0" : "=r"(s));
  return s;
}
VM_INLINE TranslatorThreadState* currentTranslatorState() {
  TranslatorThreadState* t;
  __asm__ volatile("movl %%fs:0x18, %0" : "=r"(t));
  return t;
}
VM_INLINE ThreadRecord* currentThreadRecord() {
  ThreadRecord* r;
  __asm__ volatile("movl %%fs:0xc, %0" : "=r"(r));
  return r;
}
VM_INLINE ThreadRuntimeArea* currentRuntimeArea() {
  ThreadRuntimeArea* a;
  __asm__ volatile("movl %%fs:8, %0" : "=r"(a));
  return a;
}
VM_INLINE u32 currentFsSelector() {
  u32 sel;
  __asm__ volatile("movl %%fs, %0" : "=r"(sel));
  return sel & 0xffff;
}
// The host TLS base (GS:0).
VM_INLINE u32 hostThreadPointer() {
  u32 p;
  __asm__ volatile("movl %%gs:0, %0" : "=r"(p));
  return p;
}

u32 guestBlockSize();
void setGuestBlockSize();
ThreadBlock* newThreadBlock(bool shortBlock);
void initThreadBlock(ThreadBlock* block);
void initThreadRuntime(ThreadBlock* block);
VM_INLINE ThreadBlock* threadBlockOfRecord(ThreadRecord* r) {
  return (ThreadBlock*)((u8*)r - kBlockRecordOffset);
}
// 1 when FS holds a selector and the block's hostTid is the caller's tid.
bool hasThreadBlock(u32* selectorOut);
u32 osCurrentTid();
u32 getGuestTls();
// Sets the tls field and points the host TLS base at it.
void setGuestTls(u32 value);
// The guest JNIEnv function table (the Java bridge's); 0 until it exists.
extern u32 guestJniEnvTableAddress;
