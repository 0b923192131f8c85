#include "runtime/pc_sets.h"

#include "runtime/bridge_hooks.h"
#include "runtime/heap.h"
#include "runtime/locks.h"
#include "runtime/rtlibc.h"

namespace {

u32 noTranslateKeys[kSmallKeySetSlots];
u32 faultKeys[kSmallKeySetSlots];
u32 markedKeys[kSmallKeySetSlots];

VM_INLINE u32 keySetMembers(const SmallKeySet& set) {
  return set.count < kSmallKeySetSlots ? set.count : (u32)kSmallKeySetSlots;
}

u32 keySetHas(const SmallKeySet& set, u32 key) {
  const volatile u32* keys = set.keys;
  u32 n = keySetMembers(set);
  for (u32 i = 0; i < n; i++)
    if (keys[i] == key) return 1;
  return 0;
}

void keySetAdd(SmallKeySet& set, u32 key) {
  if (keySetHas(set, key)) return;
  set.keys[set.count & (kSmallKeySetSlots - 1)] = key;
  set.count++;
}

}  // namespace

SmallKeySet NoTranslatePcSet = {noTranslateKeys, 0};
SmallKeySet FaultPcSet = {faultKeys, 0};
SmallKeySet MarkedSiteSet = {markedKeys, 0};

void allocGuestPcSets() {
  rtMemset(noTranslateKeys, 0, sizeof noTranslateKeys);
  rtMemset(faultKeys, 0, sizeof faultKeys);
  NoTranslatePcSet.count = 0;
  FaultPcSet.count = 0;
}

u32 isNoTranslatePc(u32 pc) { return keySetHas(NoTranslatePcSet, pc); }
u32 isFaultPc(u32 pc) { return keySetHas(FaultPcSet, pc); }
void addNoTranslatePc(u32 pc) { keySetAdd(NoTranslatePcSet, pc); }

void addFaultPc(u32 pc) {
  LockWord* lock = translatorLock(kLockPcSets);
  rtLock(lock);
  keySetAdd(FaultPcSet, pc);
  rtUnlock(lock);
}

void addMarkedSite(u32 address) { keySetAdd(MarkedSiteSet, address); }
u32 isMarkedSite(u32 address) { return keySetHas(MarkedSiteSet, address); }

// ---------------------------------------------------------------------------
// Library-call address map.

LibCallNameRow LibCallNameTable[kLibCallNameRows] = {
    {"memset", 2, 0, 0, 0},
    {"memcpy", 0, 0, 0, 0},
    {"memmove", 1, 0, 0, 0},
    {"strcmp", 4, 0, 0, 0},
    {"memcmp", 5, 0, 0, 0},
    {"strncmp", 6, 0, 0, 0},
    {"__aeabi_memcpy", 7, 0, 0, 0},
    {"__aeabi_memcpy4", 7, 0, 0, 0},
    {"__aeabi_memcpy8", 7, 0, 0, 0},
    {"__aeabi_memmove", 8, 0, 0, 0},
    {"__aeabi_memmove4", 8, 0, 0, 0},
    {"__aeabi_memmove8", 8, 0, 0, 0},
    {"__aeabi_memset", 9, 0, 0, 0},
    {"__aeabi_memset4", 9, 0, 0, 0},
    {"__aeabi_memset8", 9, 0, 0, 0},
    {"bzero", 3, 0, 0, 0},
    {"__aeabi_memclr", 3, 0, 0, 0},
    {"__aeabi_memclr4", 3, 0, 0, 0},
    {"__aeabi_memclr8", 3, 0, 0, 0},
    {"__aeabi_read_tp", 11, 0, 0, 0},
    {"__aeabi_uidiv", 12, 0, 0, 0},
    {"__aeabi_uidivmod", 13, 0, 0, 0},
    {"__aeabi_idiv", 14, 0, 0, 0},
    {"__aeabi_idivmod", 15, 0, 0, 0},
    {"__aeabi_fadd", 16, 0, 0, 0},
    {"__aeabi_fdiv", 17, 0, 0, 0},
    {"__aeabi_fmul", 18, 0, 0, 0},
    {"__aeabi_frsub", 19, 0, 0, 0},
    {"__aeabi_fsub", 20, 0, 0, 0},
    {"__aeabi_f2d", 21, 0, 0, 0},
    {"__aeabi_dadd", 22, 0, 0, 0},
    {"__aeabi_dsub", 23, 0, 0, 0},
    {"__aeabi_drsub", 24, 0, 0, 0},
    {"__aeabi_dmul", 25, 0, 0, 0},
    {"__aeabi_ddiv", 26, 0, 0, 0},
    {"__aeabi_d2f", 27, 0, 0, 0},
    {"__aeabi_i2d", 28, 0, 0, 0},
    {"__aeabi_i2f", 29, 0, 0, 0},
    {"__aeabi_l2f", 30, 0, 0, 0},
    {"__aeabi_l2d", 31, 0, 0, 0},
    {"__aeabi_cdcmpeq", 32, 0, 0, 0},
    {"__aeabi_cdcmple", 33, 0, 0, 0},
    {"__aeabi_cdrcmple", 34, 0, 0, 0},
    {"__aeabi_cfcmpeq", 35, 0, 0, 0},
    {"__aeabi_cfcmple", 36, 0, 0, 0},
    {"__aeabi_cfrcmple", 37, 0, 0, 0},
    {"__aeabi_dcmpeq", 38, 0, 0, 0},
    {"__aeabi_dcmplt", 39, 0, 0, 0},
    {"__aeabi_dcmple", 40, 0, 0, 0},
    {"__aeabi_dcmpge", 41, 0, 0, 0},
    {"__aeabi_dcmpgt", 42, 0, 0, 0},
    {"__aeabi_dcmpun", 43, 0, 0, 0},
    {"__aeabi_fcmpeq", 44, 0, 0, 0},
    {"__aeabi_fcmplt", 45, 0, 0, 0},
    {"__aeabi_fcmple", 46, 0, 0, 0},
    {"__aeabi_fcmpge", 47, 0, 0, 0},
    {"__aeabi_fcmpgt", 48, 0, 0, 0},
    {"__aeabi_fcmpun", 49, 0, 0, 0},
    {"__aeabi_llsl", 50, 0, 0, 0},
    {"__aeabi_llsr", 51, 0, 0, 0},
    {"__addsf3", 16, 0, 0, 0},
    {"__adddf3", 22, 0, 0, 0},
    {"__subsf3", 20, 0, 0, 0},
    {"__subdf3", 23, 0, 0, 0},
    {"__divdf3", 26, 0, 0, 0},
    {"__divsf3", 17, 0, 0, 0},
    {"__divsi3", 14, 0, 0, 0},
    {"__udivsi3", 12, 0, 0, 0},
    {"__muldf3", 25, 0, 0, 0},
    {"__mulsf3", 18, 0, 0, 0},
    {"__atomic_cmpxchg", 54, 0, 0, 0},
    {"__atomic_dec", 55, 0, 0, 0},
    {"__atomic_inc", 56, 0, 0, 0},
    {"__atomic_swap", 57, 0, 0, 0},
    {"sin", 58, 0, 0, 0},
    {"cos", 59, 0, 0, 0},
    {"sqrtf", 52, 0, 0, 0},
    {"sqrt", 53, 0, 0, 0},
};

LibCallEntry LibCallAddressMap[kLibCallBuckets];

namespace {

VM_INLINE bool sameEntryAddress(u32 a, u32 b) { return ((a ^ b) & ~1u) == 0; }

// The entry for address in its bucket (head first, then the chain), or 0.
// The caller holds the map lock.
LibCallEntry* findEntry(u32 address, const char* name) {
  for (LibCallEntry* e = &LibCallAddressMap[libCallBucket(address & ~1u)]; e; e = e->next) {
    if (e->address == 0) continue;
    if (!sameEntryAddress(e->address, address)) continue;
    if (name && e->name != name) continue;
    return e;
  }
  return nullptr;
}

}  // namespace

void lockLibCallMap() { rtLock(systemLock(kLockLibCallMap)); }
void unlockLibCallMap() { rtUnlock(systemLock(kLockLibCallMap)); }

namespace {

// FNV-1a of a routine name. The loader offers every function symbol of a
// program (thousands in a static C library), so a name is compared only
// with the rows in its hash's slots.
VM_INLINE u32 libCallNameHash(const char* name) {
  u32 h = 2166136261u;
  for (const u8* c = (const u8*)name; *c; c++) h = (h ^ *c) * 16777619u;
  return h;
}

// Rows by hash: slot h % 256 and the ones after it hold 1 + a row number
// until an empty slot (0).
enum : u32 { kNameSlots = 256 };
static_assert(kLibCallNameRows < kNameSlots / 2, "name slots");
u8 libCallNameSlots[kNameSlots];
bool libCallNameSlotsReady;

}  // namespace

void bindLibCall(const char* name, u32 address, u32 length, u32 learn) {
  if (!libCallNameSlotsReady) {
    for (u32 i = 0; i < kLibCallNameRows; i++) {
      u32 k = libCallNameHash(LibCallNameTable[i].name) % kNameSlots;
      while (libCallNameSlots[k]) k = (k + 1) % kNameSlots;
      libCallNameSlots[k] = (u8)(i + 1);
    }
    libCallNameSlotsReady = true;
  }
  LibCallNameRow* row = nullptr;
  for (u32 k = libCallNameHash(name) % kNameSlots; libCallNameSlots[k]; k = (k + 1) % kNameSlots) {
    LibCallNameRow* r = &LibCallNameTable[libCallNameSlots[k] - 1];
    if (rtStrcmp(r->name, name) == 0) {
      row = r;
      break;
    }
  }
  if (!row) return;
  if (findEntry(address, row->name)) return;
  if (learn == 1) {
    row->referenceAddress = address;
    row->referenceLength = length;
  } else {
    // Only a byte-identical copy of the C library's own routine is the same
    // operation.
    if (row->referenceAddress == 0 || row->referenceLength != length) return;
    if (rtMemcmp((const void*)(uptr)(address & ~1u), (const void*)(uptr)(row->referenceAddress & ~1u),
                 length) != 0)
      return;
  }
  LibCallEntry* head = &LibCallAddressMap[libCallBucket(address & ~1u)];
  LibCallEntry* e = head;
  if (head->address != 0) {
    e = (LibCallEntry*)rtAlloc(sizeof(LibCallEntry));
    if (!e) return;
    e->next = head->next;
  }
  e->length = length;
  e->name = row->name;
  e->slot = row->slot;
  e->address = address;
  if (e != head) head->next = e;
}

// Read under the map lock, so that dropLibCallsInRange can unlink and free
// chained records while the translator looks addresses up.
u32 lookupLibCall(u32 address, u32* slot, u32* entryAddress, u32* length) {
  lockLibCallMap();
  LibCallEntry* e = findEntry(address, nullptr);
  u32 found = 0;
  if (e) {
    if (slot) *slot = e->slot;
    if (entryAddress) *entryAddress = e->address;
    if (length) *length = e->length;
    found = 1;
  }
  unlockLibCallMap();
  return found;
}

namespace {

VM_INLINE u32 armImmediate(u32 word) {
  u32 imm8 = word & 0xFF;
  u32 rot = ((word >> 8) & 0xF) * 2;
  return rot ? (imm8 >> rot) | (imm8 << (32 - rot)) : imm8;
}

}  // namespace

u32 pltGotSlot(u32 address) {
  if (address > 0xFFFF0000u || (address >> 16) == 0xFFFF) return 0;
  u32 w[3];
  for (u32 i = 0; i < 3; i++)
    if (probeGuestWord(address + 4 * i, &w[i]) != 1) return 0;
  if ((w[0] & ~0xFFFu) != 0xE28FC000u || (w[1] & ~0xFFFu) != 0xE28CC000u ||
      (w[2] & ~0xFFFu) != 0xE5BCF000u)
    return 0;
  return address + 8 + armImmediate(w[0]) + armImmediate(w[1]) + (w[2] & 0xFFF);
}

u32 gotTargetInGuestLibraries(u32 gotSlot) {
  if (gotSlot == 0) return 0;
  u32 target;
  if (probeGuestWord(gotSlot, &target) != 1) return 0;
#if VELMORA_STANDALONE
  return target;
#else
  u32 base = GuestLibraryRegion.base;
  if (target < base || target - base >= GuestLibraryRegion.size) return 0;
  return target;
#endif
}

u32 lookupLibCallViaPlt(u32 address, u32* slot, u32* entryAddress, u32* length) {
  if (lookupLibCall(address, slot, entryAddress, length)) return 1;
#if VELMORA_STANDALONE
  // velmora loads no ARM libraries through a PLT of its own binding.
  return 0;
#else
  u32 target = gotTargetInGuestLibraries(pltGotSlot(address));
  if (target == 0) return 0;
  return lookupLibCall(target, slot, entryAddress, length);
#endif
}

void dropLibCallsInRange(u32 low, u32 high) {
  for (u32 b = 0; b < kLibCallBuckets; b++) {
    LibCallEntry* head = &LibCallAddressMap[b];
    auto overlaps = [low, high](const LibCallEntry* e) {
      u32 a = e->address & ~1u;
      u32 end = a + e->length;
      return (a >= low && a < high) || (end > low && end <= high);
    };
    if (head->address != 0 && overlaps(head)) {
      head->address = 0;
      head->name = nullptr;
      head->slot = 0;
    }
    LibCallEntry* prev = head;
    for (LibCallEntry* e = head->next; e;) {
      LibCallEntry* next = e->next;
      if (overlaps(e)) {
        prev->next = next;
        rtFree(e);
      } else {
        prev = e;
      }
      e = next;
    }
  }
}

void clearLibCallMap() {
  for (LibCallEntry& e : LibCallAddressMap) {
    e.address = 0;
    e.length = 0;
    e.name = nullptr;
    e.slot = 0;
    e.next = nullptr;
  }
}

u32 rtTrampolineAtGuestAddress(u32 address, u32* index) { return trampolineAtGuestAddressHook(address, index); }
u32 rtTrampolineForIndex(u32 index) { return trampolineForIndexHook(index); }
