// Status-register moves, load/store exclusive on the shared monitor, the
// emulated coprocessor 15 accesses, and the undefined path of 32-bit
// instructions.
#include "interp/interp_handlers.h"
#include "runtime/atomic.h"
#include "runtime/exclusive_monitor.h"
#include "runtime/log.h"
#include "runtime/runloop.h"

namespace {

VM_INLINE u32 reg(const DecodeInfo* row, u32 slot, u32 word) { return operandRegisterNumber(row, slot, word); }

}  // namespace

// Builds the status word in the ARM layout: N, Z, C, V and Q from bit 31 down, GE in bits 19 to
// 16, data byte order in bit 9 and user mode, 0x10. With Z and C alone set it is 0x60000010. The
// Thumb and IT state are not included.
u32 guestStatusWord(const GuestCpuState* s) {
  u32 w = ((u32)(s->n & 1) << 31) | ((u32)(s->z & 1) << 30) | ((u32)(s->c & 1) << 29) |
          ((u32)(s->v & 1) << 28) | ((s->q & 1) << 27);
  for (u32 k = 0; k < 4; k++) w |= (u32)(s->ge[k] & 1) << (16 + k);
  if (s->bigEndianData) w |= 1u << 9;
  return w | 0x10;
}

void execStatusRegister(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s) {
  if (!instructionConditionPassed(word, s, id)) return;
  switch (id) {
    case 39:
    case 40:
    case 1135:
      s->r[reg(row, 0, word)] = guestStatusWord(s);
      return;
    case 41:
    case 42:
    case 173:
    case 1118: {
      bool thumb = id == 1118;
      u32 value = frame[2];
      // Mask bits in the instruction choose the parts to write: bit 19 (Thumb: 11) the flags, bit
      // 18 (Thumb: 10) the GE bits. Other bits of the value, such as the byte order, are ignored.
      if (thumb ? bit(word, 11) : bit(word, 19)) {
        s->n = (u8)bit(value, 31);
        s->z = (u8)bit(value, 30);
        s->c = (u8)bit(value, 29);
        s->v = (u8)bit(value, 28);
        s->q = bit(value, 27);
      }
      // A GE flag is held as a full byte, 0xFF or 0x00; guestStatusWord reduces it to one bit
      // again.
      if (thumb ? bit(word, 10) : bit(word, 18))
        for (u32 k = 0; k < 4; k++) s->ge[k] = bit(value, 16 + k) ? 0xFF : 0x00;
      return;
    }
    default:
      return;
  }
}

namespace {

// Access size in bytes for loads and stores alike. Unlisted ids count as 4, so both callers reject
// foreign ids first.
VM_INLINE u32 exclusiveSize(u32 id) {
  switch (id) {
    case 69: case 68: case 811: case 809: return 1;
    case 71: case 70: case 812: case 810: return 2;
    case 67: case 66: case 819: case 815: return 8;
    default: return 4;
  }
}

}  // namespace

// Under the bucket's lock, claims the monitor bucket for this thread and reads memory. The value
// read is kept in area->exclusiveValue, in register byte order, as the expected value for
// execStoreExclusive.
void execLoadExclusive(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s,
                       ThreadRuntimeArea* area) {
  if (!instructionConditionPassed(word, s, id)) return;
  switch (id) {
    case 65: case 67: case 69: case 71: case 811: case 812: case 814: case 819: break;
    default: fatalInternalError();
  }
  u32 a = frame[2];
  if (id == 814) a += frame[3];
  u32 size = exclusiveSize(id);
  bool big = s->bigEndianData != 0;
  // Touch the memory first: a fault must never be taken while the bucket
  // lock is held.
  probeExclusiveRead(a, size);
  u32 index = monitorBucketIndex(a);
  LockWord* lock = monitorBucketLock(index);
  rtLock(lock);
  // A bucket holds one reservation, so claiming it displaces that of another thread whose address
  // falls into the same bucket.
  MonitorBucket& b = ExclusiveMonitor[index];
  b.owner = osCurrentTid();
  b.address = a;
  b.valid = 1;
  u8* kept = (u8*)&area->exclusiveValue;
  u32 rt = reg(row, 0, word);
  switch (size) {
    case 1: {
      u32 v = *(volatile u8*)(uptr)a;
      kept[0] = (u8)v;
      rtUnlock(lock);
      s->r[rt] = v;
      return;
    }
    case 2: {
      u32 v = *(volatile u16*)(uptr)a;
      if (big) v = swapHalf(v);
      *(u16*)kept = (u16)v;
      rtUnlock(lock);
      s->r[rt] = v;
      return;
    }
    case 4: {
      u32 v = *(volatile u32*)(uptr)a;
      if (big) v = swapWord(v);
      *(u32*)kept = v;
      rtUnlock(lock);
      s->r[rt] = v;
      return;
    }
    default: {
      u64 raw = *(volatile u64*)(uptr)a;
      u32 w0 = (u32)raw;
      u32 w1 = (u32)(raw >> 32);
      // In big-endian mode the words are swapped separately and the first goes into the upper
      // half: memory bytes 00 to 07 are kept as 0x0001020304050607. execStoreExclusive undoes
      // exactly this arrangement.
      if (big) {
        w0 = swapWord(w0);
        w1 = swapWord(w1);
        area->exclusiveValue = ((u64)w0 << 32) | w1;
      } else {
        area->exclusiveValue = raw;
      }
      rtUnlock(lock);
      // Id 819 names its second register; the other form uses the one after rt. The mask keeps the
      // index inside the register array.
      u32 rt2 = id == 819 ? reg(row, 1, word) : rt + 1;
      s->r[rt] = w0;
      s->r[rt2 & 15] = w1;
      return;
    }
  }
}

// Writes status 0 on success and 1 on failure. Beyond owning the reservation, the store needs
// memory to still hold the loaded value, so a change made by an ordinary store, which bypasses the
// monitor, also makes it fail.
void execStoreExclusive(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s,
                        ThreadRuntimeArea* area) {
  if (!instructionConditionPassed(word, s, id)) return;
  switch (id) {
    case 64: case 66: case 68: case 70: case 809: case 810: case 813: case 815: break;
    default: fatalInternalError();
  }
  u32 size = exclusiveSize(id);
  u32 a;
  // Id 815 has two data registers, which moves its address to slot 4. Id 813 uses slot 4 for an
  // offset.
  if (id == 815)
    a = frame[4];
  else
    a = frame[3];
  if (id == 813) a += frame[4];
  bool big = s->bigEndianData != 0;
  u32 rd = reg(row, 0, word);
  u32 rt = reg(row, 2, word);
  // The new contents and the expected old contents, in memory byte order.
  u64 value;
  u64 expected = area->exclusiveValue;
  switch (size) {
    case 1: value = s->r[rt] & 0xFF; break;
    case 2:
      value = big ? swapHalf(s->r[rt]) : s->r[rt] & 0xFFFF;
      if (big) expected = swapHalf((u32)expected);
      break;
    case 4:
      value = big ? swapWord(s->r[rt]) : s->r[rt];
      if (big) expected = swapWord((u32)expected);
      break;
    default: {
      u32 rt2 = id == 815 ? reg(row, 3, word) : (rt + 1) & 15;
      u32 w0 = s->r[rt];
      u32 w1 = s->r[rt2];
      if (big) {
        w0 = swapWord(w0);
        w1 = swapWord(w1);
        u32 e0 = swapWord((u32)(expected >> 32));
        u32 e1 = swapWord((u32)expected);
        expected = ((u64)e1 << 32) | e0;
      }
      value = ((u64)w1 << 32) | w0;
      break;
    }
  }
  // Takes a possible write fault before the lock is held, even if the reservation turns out to be
  // gone.
  probeExclusiveWrite(a, size);
  u32 index = monitorBucketIndex(a);
  LockWord* lock = monitorBucketLock(index);
  rtLock(lock);
  MonitorBucket& b = ExclusiveMonitor[index];
  u32 status = 1;
  if (b.owner == osCurrentTid() && b.valid) {
    if (b.address == a) {
      switch (size) {
        case 1: status = atomicCas((volatile u8*)(uptr)a, (u8)expected, (u8)value) != (u8)expected; break;
        case 2: status = atomicCas((volatile u16*)(uptr)a, (u16)expected, (u16)value) != (u16)expected; break;
        case 4: status = atomicCas((volatile u32*)(uptr)a, (u32)expected, (u32)value) != (u32)expected; break;
        default: status = atomicCas((volatile u64*)(uptr)a, expected, value) != expected; break;
      }
    }
    // An attempt by the owner uses up the reservation, even with a different address, so repeating
    // the store needs a new load exclusive. Another thread's reservation is left alone.
    b.valid = 0;
  }
  rtUnlock(lock);
  s->r[rd] = status;
}

// Expects r15 to be 4 past the start of the instruction. It does not return, which callers rely
// on.
void interpUndefined32(GuestCpuState* s) {
  u32 address = s->r[15] - 4;
  u32 w = *(const u32*)(uptr)address;
  // The word is read straight from memory, so a Thumb instruction's first halfword is in the low
  // half.
  bool breakpoint = s->isaState == kIsaArm ? (w & 0x0FFFFFFF) == 0x07F001F0
                                           : (w & 0xFFFF) == 0xF7F0 && (w >> 16) == 0xA000;
  currentRuntimeArea()->currentInsnAddr = s->r[15];
  s->r[15] = address;
  packFlags(s);
  if (breakpoint) raiseGuestSigtrap(address);
  raiseGuestSigill(address);
}

namespace {

// Coprocessor 15 registers that ARM Linux lets user code reach but that
// are not emulated here; other non-emulated coprocessor 15 accesses are
// privileged, and the guest gets SIGILL for them.
bool userAccessibleCp15(u32 opc1, u32 crn, u32 crm, u32 opc2) {
  // With a nonzero opc1, just the registers under crn 14 count as reachable.
  if (opc1 != 0) return crn == 14;
  if (crn == 13 && crm == 0 && (opc2 == 2 || opc2 == 3)) return true;  // thread id registers
  if (crn == 7 && ((crm == 10 && (opc2 == 4 || opc2 == 5)) || (crm == 5 && opc2 == 4))) return true;
  if (crn == 9 && crm >= 12 && crm <= 14) return true;  // performance monitors
  if (crn == 14) return true;                           // generic timer
  return false;
}

}  // namespace

// Emulates a few coprocessor 15 accesses. Of the rest, privileged ones raise SIGILL, and those
// user code could reach end in a fatal error, as do other coprocessors.
void execCoprocessor(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s) {
  if (!instructionConditionPassed(word, s, id)) return;
  switch (id) {
    case 328: case 628: case 882: case 1014:  // MRRC, MRRC2
      interpUndefined32(s);
    default:
      break;
  }
  u32 cp = (word >> 8) & 0xF;
  u32 opc1 = frame[2];
  u32 crn = frame[3];
  u32 crm = frame[4];
  u32 opc2 = frame[5];
  u32 rt = reg(row, 0, word);
  if (cp == 15 && opc1 == 0) {
    if (id == 323 || id == 923) {  // MRC
      u32 value = 0;
      bool emulated = false;
      if (crn == 13 && crm == 0 && opc2 == 3) {
        value = getGuestTls();
        emulated = true;
      } else if (crn == 9 && crm >= 12 && crm <= 14) {
        emulated = true;
      }
      if (emulated) {
        // As a destination, r15 stands for the flags: the top four bits of the value go to N, Z, C
        // and V, and the pc is not changed.
        if (rt == 15) {
          s->n = (u8)bit(value, 31);
          s->z = (u8)bit(value, 30);
          s->c = (u8)bit(value, 29);
          s->v = (u8)bit(value, 28);
        } else {
          s->r[rt] = value;
        }
        return;
      }
    } else if (crn == 7 && crm == 10 && opc2 == 5 && (id == 322 || id == 922)) {
      // The coprocessor data memory barrier is a full fence, as DMB is.
      __asm__ volatile("mfence" ::: "memory");
      return;
    } else if (id == 322) {  // MCR
      if (crn == 9 && crm >= 12 && crm <= 14) return;
      if (crn == 7 && opc2 == 0 && (crm == 5 || crm == 7)) interpUndefined32(s);
    }
  }
  printError(kUnsupported209, id);
  if (cp == 15 && !userAccessibleCp15(opc1, crn, crm, opc2)) interpUndefined32(s);
  fatalInternalError();
}
