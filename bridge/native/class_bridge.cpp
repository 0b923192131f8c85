#include "bridge/native/class_bridge.h"

#include "bridge/native/guest_thunks.h"
#include "runtime/bridge_hooks.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"
#include "runtime/syscall.h"

// The methods of the host framework's classes that host code calls on ARM
// subclasses, by the end of their mangled names; the count includes the
// object pointer. The first row whose suffix matches wins.
BridgedMethodRow BridgedMethodTable[kBridgedMethodRows] = {
    {"8postDataEiRKN7android2spINS0_7IMemoryEEE", 3, 1, 0},
    {"D0Ev", 1, 1, 0},
    {"D1Ev", 1, 1, 0},
    {"5FlushEv", 1, 1, 0},
    {"do_splatEPvPKvj", 4, 1, 0},
    {"do_splatEPvS3_j", 4, 1, 0},
    {"do_compareEPKvSA_", 3, 1, 0},
    {"do_move_forwardEPvPKvj", 4, 1, 0},
    {"do_destroyEPvj", 3, 1, 0},
    {"do_move_backwardEPvPKvj", 4, 1, 0},
    {"do_copyEPvPKvj", 4, 1, 0},
    {"12onLockPixelsEPP12SkColorTable", 2, 1, 0},
    {"14onUnlockPixelsEv", 1, 1, 0},
    {"8postDataEiRKN7android2spINS0_7IMemoryEEEP21camera_frame_metadata", 4, 1, 0},
    {"Stream4readEPvj", 3, 1, 0},
    {"Stream6rewindEv", 1, 1, 0},
    {"5blitHEiii", 4, 1, 0},
    {"8blitRectEiiii", 5, 1, 0},
    {"onAsBinderEv", 1, 1, 0},
    {"queryLocalInterfaceERKNS_8String16E", 2, 1, 0},
    {"transactEjRKNS_6ParcelEPS1_j", 5, 1, 0},
    {"localBinderEv", 1, 1, 0},
    {"onLastStrongRefEPKv", 2, 1, 0},
    {"onLastWeakRefEPKv", 2, 1, 0},
    {"onBuffersReleasedEv", 1, 1, 0},
    {"onFrameAvailableEv", 1, 1, 0},
    {"reservedVectorImpl1Ev", 1, 1, 0},
    {"attachObjectEPKvPvS3_PFvS2_S3_S3_E", 5, 1, 0},
    {"findObjectEPKv", 2, 1, 0},
    {"pingBinderEv", 1, 1, 0},
    {"remoteBinderEv", 1, 1, 0},
    {"checkSubclassEPKv", 2, 1, 0},
    {"isStreamActiveE19audio_stream_type_tj", 3, 1, 0},
    {"getOutputE19audio_stream_type_tj14audio_format_tj20audio_output_flags_t", 6, 1, 0},
    {"getInputE14audio_source_tj14audio_format_tji", 6, 1, 0},
    {"10onTransactEjRKN7android6ParcelEPS1_j", 5, 1, 0},
    {"22getInterfaceDescriptorEv", 1, 1, 0},
};

ClassBridgeTableRecord ClassBridgeTable;
ClassMethodThunkTableRecord ClassMethodThunkTable;

// The class-method entry, reached by the jmp of a row with EAX = the row
// number and ESP at the host caller's return address: the body gets (row,
// host stack pointer) and leaves EDX:EAX for the caller.
asm(".text\n"
    ".globl classMethodEntry\n"
    ".hidden classMethodEntry\n"
    ".hidden callGuestMethodThunk\n"
    ".type classMethodEntry, @function\n"
    "classMethodEntry:\n"
    "\tpushl %esp\n"
    "\tpushl %eax\n"
    "\tcall callGuestMethodThunk\n"
    "\taddl $8, %esp\n"
    "\tret\n"
    ".size classMethodEntry, .-classMethodEntry\n");

namespace {

enum : u32 {
  kR_ARM_ABS32 = 2,
  kNoThunkTableCode = 1160,   // the thunk table cannot be mapped
  kNoBridgeKindCode = 1128,   // a row without a bridge kind
  kPage = 4096,
  // The thunk table is never left writable and executable: it is mapped
  // read-write, becomes read-execute at once, and a row is filled through
  // a write window over the pages it spans, closed before the row can be
  // published. The window keeps the pages executable because other threads
  // may be running earlier rows on them; where the system refuses writable
  // and executable memory it is read-write only, and such a caller would
  // fault for the few instructions it lasts.
  kThunkTableCode = kProtRead | kProtExec,
  kThunkTableWindow = kProtRead | kProtWrite | kProtExec,
  kThunkTableFill = kProtRead | kProtWrite,
};

const char* const kHiddenName = "<hidden>";

struct SlotLabel {
  s32 offset;  // from the relocated slot
  const char* label;
  u32 argumentCount;
};

// The eight virtual methods of android::VectorImpl before its first
// reserved one, as an ARM subclass implements them.
const SlotLabel kVectorSlots[] = {
    {-32, "Vector.~Vector1", 1},      {-28, "Vector.~Vector2", 1},       {-24, "Vector.do_construct", 3},
    {-20, "Vector.do_destroy", 3},    {-16, "Vector1.do_copy", 4},       {-12, "Vector1.do_splat", 4},
    {-8, "Vector1.do_move_forward", 4}, {-4, "Vector1.do_move_backward", 4},
};
// The two destructors of SkStream before SkMemoryStream::rewind.
const SlotLabel kStreamSlots[] = {
    {-8, "SkStream.~SkStream1", 1},
    {-4, "SkStream.~SkStream2", 1},
};

VM_INLINE u32 word(u32 address) { return *(const u32*)(uptr)address; }
VM_INLINE LockWord* thunkTableLock() { return systemLock(kLockClassThunks); }

bool startsWith(const char* s, const char* prefix) { return rtStrncmp(s, prefix, rtStrlen(prefix)) == 0; }

// The name of a symbol of the record, when it lies in the image and ends
// there; null otherwise.
const char* symbolName(const LibraryRecord* r, const Elf32Sym* s) {
  u32 start = r->strtab + s->st_name;
  if (!inLibraryImage(r, start, 1)) return nullptr;
  for (u32 p = start, end = r->base + r->size; p < end; p++)
    if (*(const char*)(uptr)p == 0) return (const char*)(uptr)start;
  return nullptr;
}

const Elf32Sym* symbolAt(const LibraryRecord* r, u32 index) {
  if (index >= r->symbolCount) return nullptr;
  return (const Elf32Sym*)(uptr)(r->symtab + index * sizeof(Elf32Sym));
}

VM_INLINE u32 hashKey(const LibraryRecord* r, u32 offset) { return (offset >> 4) & (r->classHashSize - 1); }

// Appends a node at the end of its bucket's chain; false when the heap has
// no room.
bool addNode(LibraryRecord* r, const Elf32Sym* s, u32 offset, u32 kind) {
  ClassSymbolNode* n = (ClassSymbolNode*)runtimeAlloc(sizeof(ClassSymbolNode));
  if (!n) return false;
  n->symbol = s;
  n->next = nullptr;
  n->thunk = 0;
  n->kind = kind;
  ClassSymbolNode** link = (ClassSymbolNode**)(uptr)(r->classHash + 4 * hashKey(r, offset));
  while (*link) link = &(*link)->next;
  *link = n;
  return true;
}

bool addSymbolNodes(LibraryRecord* r, const Elf32Sym* s, const char* name) {
  u32 value = s->st_value & ~1u;
  if (startsWith(name, "_ZTV") || startsWith(name, "_ZTC")) {
    // Every 16-byte step of the table, so that any slot finds it.
    u32 end = value + s->st_size;
    for (u32 at = value & ~15u; at < end; at += 16)
      if (!addNode(r, s, at, kClassNodeVtable)) return false;
    return true;
  }
  if (startsWith(name, "_ZTI") && !addNode(r, s, value, kClassNodeTypeInfo)) return false;
  if (startsWith(name, "_ZTT")) return addNode(r, s, value, kClassNodeVtt);
  if (startsWith(name, "_Z")) return addNode(r, s, value, kClassNodeFunction);
  if (startsWith(name, "__cxa_pure_virtual")) return addNode(r, s, value, kClassNodePureVirtual);
  return true;
}

bool covers(const LibraryRecord* r, const ClassSymbolNode* n, u32 address) {
  u32 start = n->symbol->st_value & ~1u;
  return address - r->base - start < n->symbol->st_size;
}

// The bridge index word of the first BridgedMethodTable row whose suffix
// ends the name, or 0.
u32 bridgedMethodIndex(const char* name) {
  prepareBridgedMethodTable();
  u32 length = rtStrlen(name);
  for (u32 row = 0; row < kBridgedMethodRows; row++) {
    const BridgedMethodRow& m = BridgedMethodTable[row];
    if (!m.bridged || m.suffixLength > length) continue;
    if (rtMemcmp(name + length - m.suffixLength, m.suffix, m.suffixLength) == 0) return (row << 2) + kBridgeKindMethod;
  }
  return 0;
}

bool hashReady(LibraryRecord* r) { return r->classHash || buildClassSymbolHash(r); }

// Maps the thunk table (read-execute, see above); the caller holds the
// table's lock.
void mapThunkTable() {
  u32 a = sysMmap(0, kClassMethodThunkTableBytes, kThunkTableFill, kMapPrivate | kMapAnonymous, -1, 0);
  if (a == (u32)-1) {
    futexUnlock(thunkTableLock());
    logPrintf(kFatal001, kNoThunkTableCode);
    fatalStop();
  }
  sysMprotect(a, kClassMethodThunkTableBytes, kThunkTableCode);
  ClassMethodThunkTable.rows = (ClassMethodThunk*)(uptr)a;
  ClassMethodThunkTable.count = 0;
  ClassMethodThunkTable.nextFree = 0;
  // The interpreter sends a guest branch into the table on to the row's
  // ARM method.
  __atomic_store_n(&methodThunkAreaBase, a, __ATOMIC_RELEASE);
}

// Opens (writable) or closes the write window over [address, address +
// length) of the thunk table.
void thunkTableWindow(u32 address, u32 length, bool open) {
  u32 start = address & ~(kPage - 1);
  u32 end = (address + length + kPage - 1) & ~(kPage - 1);
  if (!open) {
    sysMprotect(start, end - start, kThunkTableCode);
    return;
  }
  if (isSyscallError(sysMprotect(start, end - start, kThunkTableWindow)))
    sysMprotect(start, end - start, kThunkTableFill);
}

void putWord(u8* at, u32 v) { rtMemcpy(at, &v, 4); }

// The argument count of a bridge index word, or -1 when it names no row in
// use.
s32 argumentCountOf(u32 bridgeIndex) {
  u32 kind = bridgeIndex & 3, row = bridgeIndex >> 2;
  if (kind == kBridgeKindMethod) return row < kBridgedMethodRows ? (s32)BridgedMethodTable[row].argumentCount : -1;
  if (kind == kBridgeKindNone || row >= kClassBridgeRows) return -1;
  futexLock(&ClassBridgeTable.lock);
  const ClassBridgeRow& b = ClassBridgeTable.rows[row];
  s32 count = b.inUse ? (s32)b.argumentCount : -1;
  futexUnlock(&ClassBridgeTable.lock);
  return count;
}

bool sameLibrary(const LibraryRecord* a, const LibraryRecord* b) { return a && rtStrcmp(a->name, b->name) == 0; }

}  // namespace

void prepareBridgedMethodTable() {
  static u32 prepared;
  if (__atomic_load_n(&prepared, __ATOMIC_ACQUIRE)) return;
  for (BridgedMethodRow& m : BridgedMethodTable) m.suffixLength = rtStrlen(m.suffix);
  __atomic_store_n(&prepared, 1, __ATOMIC_RELEASE);
}

void resetClassBridgeTable() {
  ClassBridgeTable.count = 0;
  ClassBridgeTable.nextFree = 0;
  rtMemset(ClassBridgeTable.rows, 0, sizeof ClassBridgeTable.rows);
}

void registerClassBridgeSlot(LibraryRecord* r, u32 slotOffset, const char* label, u32 argumentCount) {
  // The slot's word is read here: it must lie in the library's image.
  if (slotOffset == 0 || !inLibraryImage(r, r->base + slotOffset, 4)) return;
  ClassBridgeTableRecord& t = ClassBridgeTable;
  futexLock(&t.lock);
  if (t.count < kClassBridgeRows) {
    u32 at = t.nextFree < kClassBridgeRows ? t.nextFree : 0;
    for (u32 tried = 0; tried < kClassBridgeRows && t.rows[at].inUse; tried++) at = (at + 1) % kClassBridgeRows;
    ClassBridgeRow& row = t.rows[at];
    row.slotOffset = slotOffset;
    row.slotWord = word(r->base + slotOffset);
    row.label = label;
    row.record = r;
    row.argumentCount = (u8)argumentCount;
    row.inUse = 1;
    t.count++;
    t.nextFree = at + 1;
  }
  futexUnlock(&t.lock);
}

void registerClassBridgeSlots(LibraryRecord* r, u32 table, u32 count) {
  for (u32 i = 0; i < count; i++) {
    u32 offset = word(table + 8 * i), info = word(table + 8 * i + 4);
    if ((info & 0xFF) != kR_ARM_ABS32 || (info >> 8) == 0) continue;
    const Elf32Sym* s = symbolAt(r, info >> 8);
    const char* name = s ? symbolName(r, s) : nullptr;
    if (!name || !name[0]) continue;
    const SlotLabel* slots = nullptr;
    u32 n = 0;
    if (startsWith(name, "_ZN7android10VectorImpl19reservedVectorImpl1Ev")) {
      slots = kVectorSlots;
      n = sizeof kVectorSlots / sizeof kVectorSlots[0];
    } else if (startsWith(name, "_ZN14SkMemoryStream6rewindEv")) {
      slots = kStreamSlots;
      n = sizeof kStreamSlots / sizeof kStreamSlots[0];
    }
    for (u32 k = 0; k < n; k++) {
      // A slot before the start of the image has no offset to record.
      if (offset < (u32)-slots[k].offset) continue;
      registerClassBridgeSlot(r, offset + slots[k].offset, slots[k].label, slots[k].argumentCount);
    }
  }
}

bool buildClassSymbolHash(LibraryRecord* r) {
  if (r->classHash) return true;
  u32 defined = 0;
  for (u32 i = 0; i < r->symbolCount; i++)
    if (symbolAt(r, i)->st_shndx != 0) defined++;
  u32 size = 1;
  while (size <= defined / 2) size <<= 1;
  void* buckets = runtimeAlloc(size * 4);
  if (!buckets) return false;
  rtMemset(buckets, 0, size * 4);
  r->classHash = (u32)(uptr)buckets;
  r->classHashSize = size;
  for (u32 i = 0; i < r->symbolCount; i++) {
    const Elf32Sym* s = symbolAt(r, i);
    if (s->st_shndx == 0) continue;
    const char* name = symbolName(r, s);
    if (!name) continue;
    if (!addSymbolNodes(r, s, name)) {
      freeClassSymbolHash(r);
      return false;
    }
  }
  return true;
}

void freeClassSymbolHash(LibraryRecord* r) {
  if (!r->classHash) return;
  ClassSymbolNode** buckets = (ClassSymbolNode**)(uptr)r->classHash;
  for (u32 b = 0; b < r->classHashSize; b++) {
    for (ClassSymbolNode* n = buckets[b]; n;) {
      ClassSymbolNode* next = n->next;
      runtimeFree(n);
      n = next;
    }
  }
  runtimeFree(buckets);
  r->classHash = 0;
  r->classHashSize = 0;
}

ClassSymbolNode* findClassSymbolNode(LibraryRecord* r, u32 address) {
  if (!r->classHash) return nullptr;
  ClassSymbolNode* n = ((ClassSymbolNode**)(uptr)r->classHash)[hashKey(r, address - r->base)];
  for (; n; n = n->next)
    if (covers(r, n, address)) return n;
  return nullptr;
}

u32 classifyClassTarget(u32 place, LibraryRecord* r, u32 symbolIndex, u32 target, ClassTarget* out) {
  if (!hashReady(r)) return 0;
  ClassSymbolNode* slot = findClassSymbolNode(r, place);
  if (slot && slot->kind == kClassNodeVtable) {
    const char* name = nullptr;
    if (symbolIndex != 0) {
      const Elf32Sym* s = symbolAt(r, symbolIndex);
      name = s ? symbolName(r, s) : nullptr;
      // Type information (and anything that is no C++ name) stays as it is.
      if (!name || !startsWith(name, "_Z") || startsWith(name, "_ZTI")) return 0;
    } else {
      if (target == 0) return 0;
      ClassSymbolNode* function = findClassSymbolNode(r, target);
      if (function && function->kind != kClassNodeFunction) return 0;
      name = function ? symbolName(r, function->symbol) : kHiddenName;
      if (!name) return 0;
    }
    u32 index = bridgedMethodIndex(name);
    if (!index) return 0;
    out->name = name;
    out->bridgeIndex = index;
    return 1;
  }
  if (slot || target == 0) return 0;
  // A slot that no symbol describes: one that the registration pass found.
  u32 found = 0;
  futexLock(&ClassBridgeTable.lock);
  for (u32 row = 0; row < kClassBridgeRows; row++) {
    const ClassBridgeRow& b = ClassBridgeTable.rows[row];
    if (!b.inUse || b.slotOffset == 0) continue;
    if (b.record->base + b.slotOffset != place || b.record->base + b.slotWord != target) continue;
    out->name = b.label;
    out->bridgeIndex = (row << 2) + kBridgeKindSlot;
    found = 1;
    break;
  }
  futexUnlock(&ClassBridgeTable.lock);
  return found;
}

u32 makeClassMethodThunk(const ClassTarget* out, u32 target, LibraryRecord* r) {
  ClassMethodThunkTableRecord& t = ClassMethodThunkTable;
  futexLock(thunkTableLock());
  if (!t.rows) mapThunkTable();
  // All slots of the library that point at one function share its thunk.
  ClassSymbolNode* node = hashReady(r) ? findClassSymbolNode(r, target) : nullptr;
  if (node && node->thunk) {
    futexUnlock(thunkTableLock());
    return node->thunk;
  }
  if (t.count >= kClassMethodThunkRows) fatalStop();
  u32 row = t.nextFree < kClassMethodThunkRows ? t.nextFree : 0;
  for (u32 tried = 0; tried < kClassMethodThunkRows && t.rows[row].inUse; tried++)
    row = (row + 1) % kClassMethodThunkRows;

  // The row is complete, its number and bridge index word written, before
  // it is marked in use.
  u8 bytes[kClassMethodThunkSize];
  bytes[0] = 0xB8;
  putWord(bytes + 1, row);
  bytes[5] = 0xB9;
  putWord(bytes + 6, (u32)(uptr)&classMethodEntry);
  bytes[10] = 0xFF;
  bytes[11] = 0xE1;
  putWord(bytes + offsetof(ClassMethodThunk, guest), target);
  putWord(bytes + offsetof(ClassMethodThunk, bridgeIndex), out->bridgeIndex);
  putWord(bytes + offsetof(ClassMethodThunk, record), (u32)(uptr)r);
  ClassMethodThunk* at = &t.rows[row];
  thunkTableWindow((u32)(uptr)at, kClassMethodThunkSize, true);
  rtMemcpy(at, bytes, offsetof(ClassMethodThunk, inUse));
  __atomic_store_n(&at->inUse, 1, __ATOMIC_RELEASE);
  thunkTableWindow((u32)(uptr)at, kClassMethodThunkSize, false);
  t.nextFree = row + 1;
  t.count++;
  u32 address = (u32)(uptr)at;
  if (node) node->thunk = address;
  futexUnlock(thunkTableLock());
  return address;
}

void releaseClassBridgeRows(LibraryRecord* r) {
  futexLock(&ClassBridgeTable.lock);
  for (ClassBridgeRow& b : ClassBridgeTable.rows) {
    if (!b.inUse || !sameLibrary(b.record, r)) continue;
    b.inUse = 0;
    ClassBridgeTable.count--;
  }
  futexUnlock(&ClassBridgeTable.lock);

  ClassMethodThunkTableRecord& t = ClassMethodThunkTable;
  futexLock(thunkTableLock());
  if (t.rows) {
    bool open = false;
    for (u32 row = 0; row < kClassMethodThunkRows; row++) {
      ClassMethodThunk& m = t.rows[row];
      if (!m.inUse || !sameLibrary(m.record, r)) continue;
      // One window over the whole table for all the rows of the library.
      if (!open) thunkTableWindow((u32)(uptr)t.rows, kClassMethodThunkTableBytes, true);
      open = true;
      m.inUse = 0;
      t.count--;
    }
    if (open) thunkTableWindow((u32)(uptr)t.rows, kClassMethodThunkTableBytes, false);
  }
  futexUnlock(thunkTableLock());
}

u32 isClassMethodThunk(u32 address) {
  u32 base = (u32)(uptr)__atomic_load_n(&ClassMethodThunkTable.rows, __ATOMIC_ACQUIRE);
  return base && address - base < kClassMethodThunkTableBytes ? 1 : 0;
}

// Entered from classMethodEntry with whatever stack the host caller had.
// A row that its library's unloading released, or whose ClassBridgeTable
// row was released, belongs to code that is gone: like a row without a
// bridge kind it is reported and stops the process rather than running
// whatever now lies at the old address.
__attribute__((force_align_arg_pointer)) u64 callGuestMethodThunk(u32 row, u32 hostSp) {
  s32 count = -1;
  const ClassMethodThunk* m = nullptr;
  if (row < kClassMethodThunkRows && ClassMethodThunkTable.rows) {
    m = &ClassMethodThunkTable.rows[row];
    if (__atomic_load_n(&m->inUse, __ATOMIC_ACQUIRE)) count = argumentCountOf(m->bridgeIndex);
  }
  if (count < 0) {
    logPrintf(kUnsupported104, kNoBridgeKindCode);
    fatalStop();
  }
  return callGuestFromThunk(m->guest, (u32)count, hostSp);
}
