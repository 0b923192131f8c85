// Load and store handlers: single, doubleword, unprivileged and multiple
// transfers, push and pop, with the guest's byte order and alignment
// settings and the two emulated words of the kernel helper page.
#include "runtime/bridge_hooks.h"
#include "interp/interp_handlers.h"
#include "runtime/log.h"
#include "runtime/pc_sets.h"
#include "runtime/runloop.h"

namespace {

enum : u32 {
  kRefusedSingle = 0x863,    // single word or halfword
  kRefusedTransfer = 0x859,  // doubleword or multiple transfer
  kKernelHelperVersion = 5,
};

VM_NORETURN void refuseUnaligned(u32 code) {
  if (code == kRefusedTransfer) onUnalignedGuestAccessHook();
  printError(kUnsupported20b, code);
  fatalInternalError();
}

// The alignment rules by kind of access.
enum AlignKind : u32 {
  kAlignWord,        // single word
  kAlignHalf,        // single halfword
  kAlignLoadDouble,  // LDRD
  kAlignStoreDouble, // STRD
  kAlignMultiple,    // LDM, STM, POP with a list
  kAlignPushList,    // PUSH with a list
  kAlignStackSingle, // single-register PUSH and POP
};

// Checks an access against alignCheck and alignStrict; returns the address
// to use (a multiple transfer with both bytes 0 is rounded down). With the
// start-up settings (alignStrict 1, alignCheck 0) misaligned doubleword and
// multiple transfers are carried out at the misaligned address, as the ARM
// Linux kernel's alignment fix-up does.
u32 alignedAccess(const GuestCpuState* s, u32 address, AlignKind kind) {
  u32 misaligned = kind == kAlignHalf ? address & 1 : address & 3;
  if (!misaligned) return address;
  bool check = s->alignCheck != 0;
  bool strict = s->alignStrict != 0;
  switch (kind) {
    case kAlignWord:
    case kAlignHalf:
      if (check) refuseUnaligned(kRefusedSingle);
      if (!strict) fatalInternalError();
      return address;
    case kAlignStackSingle:
      if (check) refuseUnaligned(kRefusedSingle);
      return address;
    case kAlignLoadDouble:
      if (check) refuseUnaligned(kRefusedTransfer);
      if (!strict) fatalInternalError();
      return address;
    case kAlignStoreDouble:
    case kAlignPushList:
      if (check) refuseUnaligned(kRefusedTransfer);
      return address;
    case kAlignMultiple:
      if (check) refuseUnaligned(kRefusedTransfer);
      return strict ? address : address & ~3u;
  }
  fatalInternalError();
}

VM_NORETURN void sigillAtInstruction(GuestCpuState* s) {
  u32 address = currentRuntimeArea()->currentInsnAddr;
  s->r[15] = address;
  packFlags(s);
  raiseGuestSigill(address);
}

VM_INLINE u32 accessSize(const DecodeInfo* row) { return (row->attributes & kAttrSizeMask) >> kAttrSizeShift; }
VM_INLINE u32 reg(const DecodeInfo* row, u32 slot, u32 word) { return operandRegisterNumber(row, slot, word); }

struct Addressing {
  u32 p, u, w;
};

VM_INLINE Addressing armAddressing(u32 word) { return {bit(word, 24), bit(word, 23), bit(word, 21)}; }

Addressing loadAddressing(u32 id, u32 word, u32 isa) {
  if (isa == kIsaArm) return armAddressing(word);
  switch (id) {
    case 1202: case 1207: case 1212: case 1213: case 1217: case 1222:
      return {bit(word, 10), bit(word, 9), bit(word, 8)};
    case 1200: case 1205: case 1210: case 1215: case 1224: case 821:
      return {1, bit(word, 23), 0};
    case 820:
      return armAddressing(word);
    default:
      return {1, 1, 0};
  }
}

Addressing storeAddressing(u32 id, u32 word, u32 isa) {
  if (isa == kIsaArm) return armAddressing(word);
  switch (id) {
    case 1143: case 1147: case 1151: return {bit(word, 10), bit(word, 9), bit(word, 8)};
    case 816: return armAddressing(word);
    default: return {1, 1, 0};
  }
}

VM_INLINE u32 extendLoaded(const DecodeInfo* row, u32 v, u32 bits) {
  if (row->attributes & kAttrZeroExtend) return v;
  if (row->attributes & kAttrSigned) return (u32)((s32)(v << (32 - bits)) >> (32 - bits));
  fatalInternalError();
}

// A loaded r15 interworks; a word load into r15 from a misaligned address
// is undefined.
VM_INLINE void loadPc(GuestCpuState* s, u32 value) { writePcInterworking(s, value); }

VM_INLINE u32 pcRead(const GuestCpuState*, u32 isa) {
  if (isa > kIsaThumb) fatalInternalError();
  return currentRuntimeArea()->currentInsnAddr + (isa == kIsaThumb ? 4 : 8);
}

VM_INLINE u32 countRegisters(u32 list) { return (u32)__builtin_popcount(list & 0xFFFF); }

}  // namespace

void execLoad(u32 insnAddress, u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s,
              u32 isa) {
  if (!instructionConditionPassed(word, s, id)) return;
  Addressing m = loadAddressing(id, word, isa);
  bool pcRelative = (row->attributes & kAttrPcRelative) != 0;
  u32 base = pcRelative ? pcRead(s, isa) & ~3u : frame[2];
  u32 offset = frame[3];
  u32 offsetAddress = m.u ? base + offset : base - offset;
  u32 address = m.p ? offsetAddress : base;
  u32 rd = reg(row, 0, word);
  if (!pcRelative && (m.p == 0 || m.w == 1)) s->r[reg(row, 2, word)] = offsetAddress;
  switch (accessSize(row)) {
    case 0: {  // word
      u32 v;
      if (address == kKernelTlsWord || address == kKernelVersionWord) {
        addFaultPc(insnAddress);
        v = address == kKernelTlsWord ? getGuestTls() : (u32)kKernelHelperVersion;
      } else {
        address = alignedAccess(s, address, kAlignWord);
        v = loadWord(s, address);
      }
      if (rd != 15) {
        s->r[rd] = v;
        return;
      }
      if (address & 3) sigillAtInstruction(s);
      loadPc(s, v);
      return;
    }
    case 1:
      s->r[rd] = extendLoaded(row, loadByte(address), 8);
      return;
    case 2:
      address = alignedAccess(s, address, kAlignHalf);
      s->r[rd] = extendLoaded(row, loadHalf(s, address), 16);
      return;
    default: {  // doubleword
      address = alignedAccess(s, address, kAlignLoadDouble);
      u32 second = (id == 820 || id == 821) ? (word >> 8) & 0xF : rd + 1;
      u32 w0 = loadWord(s, address);
      u32 w1 = loadWord(s, address + 4);
      s->r[rd] = w0;
      if (second != 15) s->r[second & 15] = w1;
      return;
    }
  }
}

void execLoadUnprivileged(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s) {
  if (!instructionConditionPassed(word, s, id)) return;
  u32 base = frame[2];
  u32 offset = frame[3];
  u32 rd = reg(row, 0, word);
  u32 address = id == 1220 ? base + offset : base;
  u32 v;
  switch (accessSize(row)) {
    case 0: v = loadWord(s, alignedAccess(s, address, kAlignWord)); break;
    case 1: v = extendLoaded(row, loadByte(address), 8); break;
    case 2: v = extendLoaded(row, loadHalf(s, alignedAccess(s, address, kAlignHalf)), 16); break;
    default: fatalInternalError();
  }
  s->r[rd] = v;
  if (id != 1220) s->r[reg(row, 2, word)] = bit(word, 23) ? base + offset : base - offset;
}

void execStore(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s, u32 isa) {
  if (!instructionConditionPassed(word, s, id)) return;
  Addressing m = storeAddressing(id, word, isa);
  u32 baseSlot = id == 816 ? 4 : 3;
  u32 base = frame[baseSlot];
  u32 offset = frame[baseSlot + 1];
  u32 offsetAddress = m.u ? base + offset : base - offset;
  u32 address = m.p ? offsetAddress : base;
  u32 rt = reg(row, 2, word);
  switch (accessSize(row)) {
    case 0:  // word: r15 stores its pc read value
      storeWord(s, alignedAccess(s, address, kAlignWord), frame[2]);
      break;
    case 1:
      storeByte(address, s->r[rt]);
      break;
    case 2:
      storeHalf(s, alignedAccess(s, address, kAlignHalf), s->r[rt]);
      break;
    default: {
      address = alignedAccess(s, address, kAlignStoreDouble);
      u32 second = id == 816 ? (word >> 8) & 0xF : (rt + 1) & 15;
      storeWord(s, address, s->r[rt]);
      storeWord(s, address + 4, s->r[second]);
      break;
    }
  }
  if (m.p == 0 || m.w == 1) s->r[reg(row, baseSlot, word)] = offsetAddress;
}

void execStoreUnprivileged(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s, u32) {
  if (!instructionConditionPassed(word, s, id)) return;
  u32 base = frame[3];
  u32 offset = frame[4];
  u32 rt = reg(row, 2, word);
  switch (accessSize(row)) {
    case 0: storeWord(s, alignedAccess(s, base, kAlignWord), frame[2]); break;
    case 1: storeByte(base, s->r[rt]); break;
    case 2: storeHalf(s, alignedAccess(s, base, kAlignHalf), s->r[rt]); break;
    default: fatalInternalError();
  }
  s->r[reg(row, 3, word)] = bit(word, 23) ? base + offset : base - offset;
}

namespace {

// Lowest address and final base of the four forms of a multiple transfer.
struct MultipleForm {
  u32 start;
  u32 finalBase;
};

MultipleForm multipleForm(u32 kind, u32 base, u32 n) {
  switch (kind) {
    case 0: return {base, base + 4 * n};              // increment after
    case 1: return {base + 4, base + 4 * n};          // increment before
    case 2: return {base - 4 * n, base - 4 * n};      // decrement before
    default: return {base - 4 * n + 4, base - 4 * n}; // decrement after
  }
}

u32 loadMultipleKind(u32 id) {
  switch (id) {
    case 308: case 779: case 824: return 0;
    case 312: return 1;
    case 310: case 828: return 2;
    case 306: return 3;
    default: fatalInternalError();
  }
}

u32 storeMultipleKind(u32 id) {
  switch (id) {
    case 307: case 778: case 822: return 0;
    case 311: return 1;
    case 309: case 827: return 2;
    case 305: return 3;
    default: fatalInternalError();
  }
}

}  // namespace

void execLoadMultiple(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s) {
  if (!instructionConditionPassed(word, s, id)) return;
  u32 list = frame[0] & 0xFFFF;
  u32 rn = reg(row, 2, word);
  if (rn == 15 && list == 0) sigillAtInstruction(s);
  MultipleForm f = multipleForm(loadMultipleKind(id), frame[2], countRegisters(list));
  bool writeBack = id == 779 ? (list & (1u << rn)) == 0 : bit(word, 21) != 0;
  u32 address = alignedAccess(s, f.start, kAlignMultiple);
  for (u32 i = 0; i < 15; i++) {
    if (!(list & (1u << i))) continue;
    s->r[i] = loadWord(s, address);
    address += 4;
  }
  if (list & 0x8000) loadPc(s, loadWord(s, address));
  if (writeBack && !(list & (1u << rn))) s->r[rn] = f.finalBase;
}

void execStoreMultiple(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s, u32 isa) {
  if (!instructionConditionPassed(word, s, id)) return;
  u32 list = frame[3] & 0xFFFF;
  u32 rn = reg(row, 2, word);
  if (rn == 15 && list == 0) sigillAtInstruction(s);
  MultipleForm f = multipleForm(storeMultipleKind(id), frame[2], countRegisters(list));
  bool writeBack = id == 778 || bit(word, 21) != 0;
  u32 address = alignedAccess(s, f.start, kAlignMultiple);
  for (u32 i = 0; i < 15; i++) {
    if (!(list & (1u << i))) continue;
    storeWord(s, address, s->r[i]);
    address += 4;
  }
  if (list & 0x8000) storeWord(s, address, pcRead(s, isa));
  if (writeBack) s->r[rn] = f.finalBase;
}

void execPush(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s, u32 isa) {
  bool listForm = id == 304 || id == 825 || id == 764;
  u32 sp = s->r[13];
  if (listForm) {
    sp = alignedAccess(s, sp, kAlignPushList);
  } else {
    if (reg(row, 2, word) == 13) sigillAtInstruction(s);
    sp = alignedAccess(s, sp, kAlignStackSingle);
  }
  if (!instructionConditionPassed(word, s, id)) return;
  if (!listForm) {
    sp -= 4;
    storeWord(s, sp, frame[2]);
    s->r[13] = sp;
    return;
  }
  u32 list = frame[3] & 0xFFFF;
  if (list & 0x8000) {
    sp -= 4;
    storeWord(s, sp, pcRead(s, isa));
  }
  for (s32 i = 14; i >= 0; i--) {
    if (!(list & (1u << i))) continue;
    sp -= 4;
    storeWord(s, sp, s->r[i]);
  }
  s->r[13] = sp;
}

void execPop(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s) {
  bool listForm = id == 303 || id == 823 || id == 769;
  u32 list = listForm ? frame[0] & 0xFFFF : 0;
  u32 sp = s->r[13];
  if (listForm) {
    if (list & (1u << 13)) sigillAtInstruction(s);
    sp = alignedAccess(s, sp, kAlignMultiple);
  } else {
    sp = alignedAccess(s, sp, kAlignStackSingle);
  }
  if (!instructionConditionPassed(word, s, id)) return;
  if (!listForm) {
    u32 rt = reg(row, 0, word);
    u32 v = loadWord(s, sp);
    if (rt == 15) {
      loadPc(s, v);
      s->r[13] = sp + 4;
      return;
    }
    s->r[13] = sp + 4;
    s->r[rt] = v;
    return;
  }
  for (u32 i = 0; i < 15; i++) {
    if (!(list & (1u << i))) continue;
    s->r[i] = loadWord(s, sp);
    sp += 4;
  }
  if (list & 0x8000) {
    loadPc(s, loadWord(s, sp));
    sp += 4;
  }
  s->r[13] = sp;
}
