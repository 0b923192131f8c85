#include "codecache/pc_map.h"

#include "codecache/guest_state_map.h"
#include "codecache/code_memory.h"
#include "runtime/log.h"
#include "runtime/thread_block.h"

namespace {

struct Writer {
  u8* out;
  u32 capacity;
  u32 size;     // every item counted
  u32 stored;   // the bytes actually written
  bool full;

  void item(u32 value, u32 bytes) {
    if (out && !full) {
      if (stored + bytes > capacity) {
        full = true;
      } else {
        for (u32 i = 0; i < bytes; i++) out[stored + i] = (u8)(value >> (8 * i));
        stored += bytes;
      }
    }
    size += bytes;
  }
};

}  // namespace

u32 encodePcMapPoints(const PcMapPoint* points, u32 count, u8* out, u32 capacity) {
  Writer w = {out, capacity, 4, 4, false};
  if (out && capacity < 4) return 0;
  u32 first = 0;
  while (first < count && !points[first].segmentStart) first++;
  if (first < count) {
    const PcMapPoint* cur = &points[first];
    w.item(points[first].entryIndex * 16u + 5, 1);
    for (u32 i = first + 1; i < count; i++) {
      const PcMapPoint* p = &points[i];
      if (p->segmentStart) {
        w.item(p->entryIndex * 16u + 5, 1);
        cur = p;
        continue;
      }
      s32 host = (s32)p->hostOffset - (s32)cur->hostOffset;
      s32 guest = (s32)(p->guestPc - cur->guestPc);
      if (host < 0) continue;  // not expressible: the map only moves forward
      if (guest < 0 && guest >= -63 && host <= 127) {
        w.item(0xD | ((u32)host << 4) | ((u32)(-guest / 2) << 11), 2);
      } else {
        if (guest > 0x3FFF || guest < 0) {
          w.item(p->guestPc & ~1u, 4);
          guest = 0;
        }
        u32 g = (u32)guest / 2;
        if (host != 0 || guest != 0) {
          if (host < 16 && g < 4)
            w.item(3 | ((u32)host << 2) | (g << 6), 1);
          else if (host < 128 && g < 32)
            w.item(9 | ((u32)host << 4) | (g << 11), 2);
          else
            w.item(1 | ((u32)host << 4) | (g << 19), 4);
        }
      }
      cur = p;
    }
  }
  if (out) {
    u32 stored = w.stored;
    out[0] = (u8)stored;
    out[1] = (u8)(stored >> 8);
    out[2] = (u8)(stored >> 16);
    out[3] = (u8)(stored >> 24);
  }
  return w.size > kPcMapMaxSize ? kPcMapMaxSize : w.size;
}

u32 guestPcOfHostAddress(CachedBlock* block, u32 host) {
  if (!block->codeAllocation) return 0;
  const CodeAllocation* code = (const CodeAllocation*)(uptr)block->codeAllocation;
  if (host - code->codeAddress >= codeAllocationSize(code)) return 0;
  const u8* map = blockPcMap(block);
  u32 size = blockMapSize(block);
  if (size < 4) return 0;
  u32 stored = loadUnaligned32(map);
  if (stored < size) size = stored;
  const BlockEntry* entries = blockEntries(block);
  u32 entryCount = blockEntryCount(block);
  u32 thumb = entryCount ? entries[0].guestPc & 1 : 0;
  u32 pos = 0, pc = 0, best = 0, bestPos = 0;
  bool seen = false;
  for (u32 i = 4; i < size;) {
    u8 b = map[i];
    bool moved = true;
    if (!(b & 1)) {
      if (i + 4 > size) break;
      pc = loadUnaligned32(map + i) & ~1u;
      i += 4;
      moved = false;
    } else if ((b & 3) == 3) {
      pos += (b >> 2) & 15;
      pc += 2u * ((b >> 6) & 3);
      i += 1;
    } else {
      u32 nibble = b & 15;
      if (nibble == 5) {
        u32 e = b >> 4;
        if (e >= entryCount) fatalInternalError();
        pc = entries[e].guestPc;
        pos = entries[e].hostAddress;
        i += 1;
      } else if (nibble == 9 || nibble == 0xD) {
        if (i + 2 > size) break;
        u32 v = (u32)map[i] | ((u32)map[i + 1] << 8);
        pos += (v >> 4) & 0x7F;
        pc = nibble == 9 ? pc + 2 * (v >> 11) : pc - 2 * (v >> 11);
        i += 2;
      } else if (nibble == 1) {
        if (i + 4 > size) break;
        u32 v = loadUnaligned32(map + i);
        pos += (v >> 4) & 0x7FFF;
        pc += 2 * (v >> 19);
        i += 4;
      } else {
        fatalInternalError();
      }
    }
    // The point at or closest below the address stands for it; an absolute
    // item restates the pc of the point it precedes.
    if ((moved || seen) && pos <= host && (!seen || pos >= bestPos)) {
      best = pc;
      bestPos = pos;
      seen = true;
    }
  }
  if (!seen || best == 0) return 0;
  return (best & ~1u) | thumb;
}

namespace {

// The block of the thread's current-block word, or 0.
CachedBlock* currentBlockOf(ThreadBlock* tb) {
  u32 current = tb->area.currentBlock;
  u32 slot = poolSlotOf(current);
  if (!slot) return nullptr;
  const BlockEntry* e = (const BlockEntry*)(uptr)current;
  CachedBlock* block = blockOfEntry(e);
  if ((u32)(uptr)block != slot || entryIndex(e) >= blockEntryCount(block)) return nullptr;
  return block;
}

}  // namespace

const GuestStateMap* blockGuestStateMap(CachedBlock* block) {
  if (!block->codeAllocation) return nullptr;
  const CodeAllocation* code = (const CodeAllocation*)(uptr)block->codeAllocation;
  u32 size = codeAllocationSize(code);
  if (size < 4) return nullptr;
  u32 at = loadUnaligned32((const u8*)(uptr)(code->codeAddress + size - 4));
  if (at == 0 || at + kGuestStateMapHeader > size - 4) return nullptr;
  const GuestStateMap* map = (const GuestStateMap*)(uptr)(code->codeAddress + at);
  if (at + map->size > size - 4) return nullptr;
  return map;
}

namespace {

// The three readers of the current block's GuestStateMap at host address
// host, each run under the block's lock.
enum : u32 { kMapRebuildState, kMapRebuildRegisters, kMapApplyRegisters };

// What reader gives at host in the thread's current block: kGuestStateNoMap
// without a block, a map or with host outside the block's code; the
// reader's own result goes to *done.
u32 readBlockMapAt(u32 reader, u32 host, const HostRegisterState* regs, const u32* values, u32* gpr,
                   u32* done) {
  ThreadBlock* tb = currentThreadBlock();
  CachedBlock* block = currentBlockOf(tb);
  if (!block) return kGuestStateNoMap;
  rtLock(&block->lock);
  const GuestStateMap* map = blockGuestStateMap(block);
  const CodeAllocation* code = (const CodeAllocation*)(uptr)block->codeAllocation;
  u32 result = kGuestStateNoMap;
  if (map && host - code->codeAddress < codeAllocationSize(code)) {
    u32 offset = host - code->codeAddress;
    if (reader == kMapRebuildState) *done = rebuildGuestState(map, offset, regs, tb);
    else if (reader == kMapRebuildRegisters) *done = rebuildGuestRegisters(map, offset, regs, tb);
    else *done = applyGuestRegisters(map, offset, values, gpr, tb);
    result = *done ? kGuestStateExact : kGuestStateInexact;
  }
  rtUnlock(&block->lock);
  return result;
}

}  // namespace

u32 rebuildGuestStateAtHostPc(u32 host, const HostRegisterState* regs) {
  u32 done = 0;
  return readBlockMapAt(kMapRebuildState, host, regs, nullptr, nullptr, &done);
}

u32 rebuildGuestRegistersAtHostPc(u32 host, const HostRegisterState* regs) {
  u32 done = 0;
  return readBlockMapAt(kMapRebuildRegisters, host, regs, nullptr, nullptr, &done);
}

u32 applyGuestRegistersAtHostPc(u32 host, const u32 values[16], u32 gpr[8]) {
  u32 mask = 0;
  readBlockMapAt(kMapApplyRegisters, host, nullptr, values, gpr, &mask);
  return mask;
}

u32 mapHostPcToGuestPc(u32 host) {
  ThreadBlock* tb = currentThreadBlock();
  CachedBlock* block = currentBlockOf(tb);
  if (!block) return 0;
  rtLock(&block->lock);
  u32 pc = guestPcOfHostAddress(block, host);
  rtUnlock(&block->lock);
  if (pc) {
    tb->cpu.r[15] = pc;
    tb->cpu.pcSplit = 0;
  }
  return pc;
}
