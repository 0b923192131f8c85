// Element and structure loads and stores: VLD1-VLD4 and VST1-VST4 of
// multiple structures, of one lane, and VLD1-VLD4 to all lanes. Order: the
// encoding checks (undefined instruction), the register list and the base
// register (SIGILL), the address against the alignment the instruction asks
// for (SIGBUS, as ARM Linux reports an alignment fault), the transfers one
// element at a time, and the base-register write-back. Nothing is written
// before the transfers; a fault during them leaves what was completed (a
// loaded register is written after its last element) and no write-back.
#include "interp/neon_ops.h"

namespace {

// One element of n bytes, in the guest's data byte order.
u64 neonLoadGuest(const GuestCpuState* s, u32 address, u32 n) {
  switch (n) {
    case 1: return loadByte(address);
    case 2: return loadHalf(s, address);
    case 4: return loadWord(s, address);
    default: {
      u64 v;
      __builtin_memcpy(&v, (const void*)(uptr)address, 8);
      return s->bigEndianData ? __builtin_bswap64(v) : v;
    }
  }
}

void neonStoreGuest(const GuestCpuState* s, u32 address, u32 n, u64 value) {
  switch (n) {
    case 1: storeByte(address, (u32)value); break;
    case 2: storeHalf(s, address, (u32)value); break;
    case 4: storeWord(s, address, (u32)value); break;
    default: {
      u64 v = s->bigEndianData ? __builtin_bswap64(value) : value;
      __builtin_memcpy((void*)(uptr)address, &v, 8);
      break;
    }
  }
}

u64 neonExtractLane(u32 lane, u32 esize, u64 value) { return neonLaneOf(value, lane, esize); }

u64 neonInsertLane(u32 lane, u32 esize, u64 value, u64 element) {
  u32 shift = lane * esize;
  u64 mask = neonLaneMask(esize) << shift;
  return (value & ~mask) | ((element << shift) & mask);
}

VM_INLINE bool isStoreId(u32 id) { return (id >= 631 && id <= 645) || (id >= 1155 && id <= 1169); }

// Rn and Rm and their values: stores in descriptors and slots 3 and 4,
// loads in 2 and 3.
struct Base {
  u32 n, m;
  u32 address, offset;
};

Base baseOf(u32 id, const DecodeInfo* row, u32 w, const u32* frame) {
  u32 k = isStoreId(id) ? 3 : 2;
  Base b;
  b.n = neonOperandRegister(row, k, w);
  b.m = neonOperandRegister(row, k + 1, w);
  b.address = frame[k];
  b.offset = frame[k + 1];
  return b;
}

// Steps 2 and 3: the list past D31 or Rn = 15 (SIGILL), then the alignment.
void checkTransfer(const Base& b, u32 last, u32 alignment, u32 length, GuestCpuState* s) {
  if (last > 31 || b.n == 15) {
    currentRuntimeArea()->currentInsnAddr = s->r[15];
    s->r[15] -= length;
    packFlags(s);
    raiseGuestSigill(s->r[15]);
  }
  if (b.address & (alignment - 1)) neonAlignmentFault(s, length, b.address);
}

void writeBack(const Base& b, u32 bytes, GuestCpuState* s) {
  if (b.m == 15) return;
  neonSetCoreRegister(s, b.n, b.address + (b.m == 13 ? bytes : b.offset));
}

// Multiple structures by type (bits 11-8): structure elements, registers
// per element (VLD1) or pairs (VLD2), register spacing, the reserved
// alignments (a mask of align values 0-3).
struct MultipleType {
  u8 elements, regs, inc, badAlign;
};
const MultipleType kMultipleTypes[11] = {
    {4, 1, 1, 0x0},  // 0000 VLD4
    {4, 1, 2, 0x0},  // 0001 VLD4, spaced
    {1, 4, 1, 0x0},  // 0010 VLD1, four registers
    {2, 2, 2, 0x0},  // 0011 VLD2, two pairs
    {3, 1, 1, 0x0},  // 0100 VLD3
    {3, 1, 2, 0x0},  // 0101 VLD3, spaced
    {1, 3, 1, 0xC},  // 0110 VLD1, three registers
    {1, 1, 1, 0xC},  // 0111 VLD1, one register
    {2, 1, 1, 0x8},  // 1000 VLD2
    {2, 1, 2, 0x8},  // 1001 VLD2, spaced
    {1, 2, 1, 0x8},  // 1010 VLD1, two registers
};

}  // namespace

void neonLoadStoreMultiple(u32 id, const DecodeInfo* row, u32 w, const u32* frame, u32 length, GuestCpuState* s) {
  u32 type = (w >> 8) & 0xF, size = (w >> 6) & 3, align = (w >> 4) & 3;
  if (type > 10) fatalInternalError();
  const MultipleType& t = kMultipleTypes[type];
  if ((t.elements == 2 || t.elements == 4) && size == 3) neonUndefinedInstruction(s, length);
  if (t.elements == 3 && (size == 3 || (align & 2))) neonUndefinedInstruction(s, length);
  if ((t.badAlign >> align) & 1) neonUndefinedInstruction(s, length);
  u32 d = fieldDd(w), ebytes = 1u << size, lanes = 8 / ebytes, esize = 8 * ebytes;
  // The registers of the list in transfer order of their elements.
  u32 list[4], count;
  if (t.elements == 1) {
    count = t.regs;
    for (u32 r = 0; r < count; r++) list[r] = d + r;
  } else if (t.elements == 2) {
    count = 2 * t.regs;
    for (u32 p = 0; p < t.regs; p++) list[2 * p] = d + p, list[2 * p + 1] = d + t.inc + p;
  } else {
    count = t.elements;
    for (u32 r = 0; r < count; r++) list[r] = d + r * t.inc;
  }
  u32 last = 0;
  for (u32 r = 0; r < count; r++) last = list[r] > last ? list[r] : last;
  Base b = baseOf(id, row, w, frame);
  checkTransfer(b, last, align ? 4u << align : 1, length, s);
  bool store = isStoreId(id);
  u32 address = b.address;
  // Groups of registers whose elements interleave: one register (VLD1), a
  // pair (VLD2), or the whole list (VLD3, VLD4).
  u32 group = t.elements;
  for (u32 g = 0; g < count; g += group) {
    u64 v[4];
    for (u32 j = 0; j < group; j++) v[j] = readD(s, list[g + j]);
    for (u32 e = 0; e < lanes; e++) {
      for (u32 j = 0; j < group; j++) {
        if (store)
          neonStoreGuest(s, address, ebytes, neonExtractLane(e, esize, v[j]));
        else
          v[j] = neonInsertLane(e, esize, v[j], neonLoadGuest(s, address, ebytes));
        address += ebytes;
      }
    }
    if (!store)
      for (u32 j = 0; j < group; j++) writeD(s, list[g + j], v[j]);
  }
  writeBack(b, 8 * count, s);
}

void neonLoadStoreLane(u32 id, const DecodeInfo* row, u32 w, const u32* frame, u32 length, GuestCpuState* s) {
  u32 size = (w >> 10) & 3, ia = (w >> 4) & 0xF;
  u32 n = ((w >> 8) & 3) + 1;
  u32 lane, alignment = 1, inc = 1;
  bool bad;
  switch (size) {
    case 0:
      lane = ia >> 1;
      bad = (n == 1 || n == 3) && (ia & 1);
      if (n == 2 && (ia & 1)) alignment = 2;
      if (n == 4 && (ia & 1)) alignment = 4;
      break;
    case 1:
      lane = ia >> 2;
      bad = (n == 1 && (ia & 2)) || (n == 3 && (ia & 1));
      if (ia & 1) alignment = n == 1 ? 2 : n == 2 ? 4 : n == 4 ? 8 : 1;
      if (n > 1 && (ia & 2)) inc = 2;
      break;
    case 2: {
      lane = ia >> 3;
      u32 low = ia & 3;
      switch (n) {
        case 1: bad = (ia & 4) || low == 1 || low == 2; alignment = low ? 4 : 1; break;
        case 2: bad = (ia & 2) != 0; alignment = (ia & 1) ? 8 : 1; break;
        case 3: bad = low != 0; break;
        default: bad = low == 3; alignment = low ? 4u << low : 1; break;
      }
      if (n > 1 && (ia & 4)) inc = 2;
      break;
    }
    default: fatalInternalError();
  }
  if (bad) neonUndefinedInstruction(s, length);
  u32 d = fieldDd(w), ebytes = 1u << size, esize = 8 * ebytes;
  Base b = baseOf(id, row, w, frame);
  checkTransfer(b, d + (n - 1) * inc, alignment, length, s);
  u32 address = b.address;
  if (isStoreId(id)) {
    for (u32 k = 0; k < n; k++, address += ebytes)
      neonStoreGuest(s, address, ebytes, neonExtractLane(lane, esize, readD(s, d + k * inc)));
  } else {
    u64 v[4];
    for (u32 k = 0; k < n; k++, address += ebytes)
      v[k] = neonInsertLane(lane, esize, readD(s, d + k * inc), neonLoadGuest(s, address, ebytes));
    for (u32 k = 0; k < n; k++) writeD(s, d + k * inc, v[k]);
  }
  writeBack(b, n * ebytes, s);
}

void neonLoadAllLanes(u32 id, const DecodeInfo* row, u32 w, const u32* frame, u32 length, GuestCpuState* s) {
  u32 size = (w >> 6) & 3, t = bit(w, 5), a = bit(w, 4);
  u32 n = ((w >> 8) & 3) + 1;
  u32 ebytes = 1u << size, alignment = 1, inc = t ? 2 : 1, regs = n;
  bool bad;
  switch (n) {
    case 1:
      bad = size == 3 || (size == 0 && a);
      alignment = a ? ebytes : 1;
      inc = 1, regs = t ? 2 : 1;
      break;
    case 2: bad = size == 3; alignment = a ? 2 * ebytes : 1; break;
    case 3: bad = size == 3 || a; break;
    default:
      bad = size == 3 && !a;
      if (size == 3)
        ebytes = 4, alignment = 16;
      else if (size == 2)
        alignment = a ? 8 : 1;
      else
        alignment = a ? 4 * ebytes : 1;
      break;
  }
  if (bad) neonUndefinedInstruction(s, length);
  u32 d = fieldDd(w), esize = 8 * ebytes;
  Base b = baseOf(id, row, w, frame);
  checkTransfer(b, d + (regs - 1) * inc, alignment, length, s);
  u32 address = b.address;
  if (n == 1) {
    u64 v = neonReplicate(neonLoadGuest(s, address, ebytes), esize);
    for (u32 r = 0; r < regs; r++) writeD(s, d + r, v);
  } else {
    for (u32 k = 0; k < n; k++, address += ebytes)
      writeD(s, d + k * inc, neonReplicate(neonLoadGuest(s, address, ebytes), esize));
  }
  writeBack(b, n * ebytes, s);
}
