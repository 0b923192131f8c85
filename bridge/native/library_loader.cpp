#include "bridge/native/library_loader.h"

#include "bridge/native/class_bridge.h"
#include "bridge/native/host_binding.h"
#include "bridge/native/library_call_slow_path.h"
#include "bridge/native/library_calls.h"
#include "bridge/native/library_policy.h"
#include "bridge/native/library_region.h"
#include "codecache/file_digest.h"
#include "codecache/helper_segment.h"
#include "codecache/module_registry.h"
#include "platform/platform.h"
#include "codecache/invalidation.h"
#include "runtime/bridge_hooks.h"
#include "runtime/device_paths.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/mem_syscalls.h"
#include "runtime/pc_sets.h"
#include "runtime/rtlibc.h"
#include "runtime/startup.h"
#include "runtime/syscall.h"

LibraryList ArmLibraryList;
LoaderHooks loaderHooks;
char AppLibraryDirectory[128];

namespace {

enum : u32 {
  kPage = 4096,
  kHeaderBytes = 4096,
  kElfHeaderBytes = 52,
  kMachineArm = 40,
  kPtLoad = 1,
  kPtDynamic = 2,
  kPtGnuRelro = 0x6474E552,
  kPtArmExidx = 0x70000001,
  kPfW = 2,
  kPfR = 4,
  kSeekSet = 0,
  kSeekEnd = 2,
  kMessagePlacement = 2043,
  kMessageUnsupportedSymbol = 791,
  kMessageHostDependency = 3461,
  kMessageArmDependency = 3477,
  kMessageSystemUnload = 2600,
  // The largest block of the guest library region: a bigger library is a
  // malformed one, not a full region.
  kLargestLibrary = 0x10000000,
  kDtNull = 0,
  kDtNeeded = 1,
  kDtPltRelSz = 2,
  kDtPltGot = 3,
  kDtHash = 4,
  kDtStrtab = 5,
  kDtSymtab = 6,
  kDtRela = 7,
  kDtInit = 12,
  kDtFini = 13,
  kDtRel = 17,
  kDtRelSz = 18,
  kDtPltRel = 20,
  kDtDebug = 21,
  kDtJmpRel = 23,
  kDtInitArray = 25,
  kDtFiniArray = 26,
  kDtInitArraySz = 27,
  kDtFiniArraySz = 28,
  kDtPreinitArray = 32,
  kDtPreinitArraySz = 33,
  kDtGnuHash = 0x6FFFFEF5,
};

const char* const kUnsupportedLibraries[] = {"libETC1.so", "libnfc_ndef.so", "libsync.so"};

// One buffer for the first 4 KB of every library file; the loader lock
// serialises its users.
u8 headerBuffer[kHeaderBytes];

// The record the debugger's rendezvous word points at.
void debugBreak() {}
struct DebugRendezvousRecord {
  u32 version, map, breakFunction, state, linkerBase;
} DebugRendezvous = {1, 0, 0, 0, 0};

VM_INLINE u32 pageDown(u32 v) { return v & ~(kPage - 1); }
VM_INLINE u32 pageUp(u32 v) { return (v + kPage - 1) & ~(kPage - 1); }
VM_INLINE bool failed(u32 r) { return isSyscallError(r); }
VM_INLINE u32 word(u32 address) { return *(const u32*)(uptr)address; }

bool startsWithText(const char* s, const char* prefix) { return rtStrncmp(s, prefix, rtStrlen(prefix)) == 0; }

bool isUnsupportedLibrary(const char* fileName) {
  for (const char* n : kUnsupportedLibraries)
    if (rtStrcmp(fileName, n) == 0) return true;
  return false;
}

// A path that names a parent or the same directory somewhere: its text
// says nothing about where the file lies.
bool isNormalisedPath(const char* path) {
  for (const char* p = path; *p; p++) {
    if (*p != '/') continue;
    if (p[1] == '.' && (p[2] == '/' || p[2] == 0)) return false;
    if (p[1] == '.' && p[2] == '.' && (p[3] == '/' || p[3] == 0)) return false;
  }
  return true;
}

LibraryRecord* takeRecord(LibraryList* list) {
  LibraryRecord* r = list->freeList;
  if (r) {
    list->freeList = r->next;
  } else {
    if (list->poolUsed >= kLibraryPoolSize) return nullptr;
    r = &list->pool[list->poolUsed++];
  }
  rtMemset(r, 0, sizeof *r);
  return r;
}

void appendRecord(LibraryList* list, LibraryRecord* r) {
  r->next = nullptr;
  if (list->tail) list->tail->next = r;
  else list->head = r;
  list->tail = r;
}

void unlinkRecord(LibraryList* list, LibraryRecord* r) {
  LibraryRecord* prev = nullptr;
  for (LibraryRecord* p = list->head; p; prev = p, p = p->next) {
    if (p != r) continue;
    if (prev) prev->next = r->next;
    else list->head = r->next;
    if (list->tail == r) list->tail = prev;
    break;
  }
  r->next = list->freeList;
  list->freeList = r;
}

// Opens a library file read-only; -1 when it cannot be opened.
s32 openLibraryFile(const char* path) {
  u32 fd = sysOpen(path, kORdonly, 0);
  return failed(fd) ? -1 : (s32)fd;
}

// Opens the library by its path or, for a name without one, in the search
// directories. The path class of the file opened goes to *pathClass.
s32 openLibraryByName(const char* name, const char* fileName, u32* pathClass) {
  if (name[0] == '/') {
    // A path that cannot be opened is not looked for elsewhere: a library
    // of the same name in another directory is another library.
    *pathClass = classifyLibraryPath(name);
    return openLibraryFile(name);
  }
  char systemDir[128], emulDir[128];
  const char* dirs[] = {devicePath("/system/lib/arm/", systemDir, sizeof systemDir),
                        devicePath("/data/system/arm_emul/lib/", emulDir, sizeof emulDir), AppLibraryDirectory};
  for (const char* dir : dirs) {
    if (!dir[0]) continue;
    char path[512];
    int n = rtSnprintf(path, sizeof path, "%s/%s", dir, fileName);
    if (n < 0 || n >= (int)sizeof path) continue;
    s32 fd = openLibraryFile(path);
    if (fd >= 0) {
      *pathClass = classifyLibraryPath(path);
      return fd;
    }
  }
  return -1;
}

// The ELF header's program header table, when it lies inside the bytes
// read.
const Elf32Phdr* programHeaders(u32 bytesRead, u32* count) {
  if (bytesRead < kElfHeaderBytes) return nullptr;
  u32 phoff = *(const u32*)(headerBuffer + 28);
  u32 phentsize = *(const u16*)(headerBuffer + 42);
  u32 phnum = *(const u16*)(headerBuffer + 44);
  if (phnum == 0 || phentsize != sizeof(Elf32Phdr)) return nullptr;
  if (phoff > bytesRead || phnum * sizeof(Elf32Phdr) > bytesRead - phoff) return nullptr;
  *count = phnum;
  return (const Elf32Phdr*)(headerBuffer + phoff);
}

void placementFailed() {
  logPrintf(kFatal017, kMessagePlacement);
  fatalStop();
}

// The running total of the libraries' non-writable spans sets how many
// translation requests a snapshot waits for on model 0x5D processors: the
// more library code, the sooner.
void noteLibraryCodeSpan(u32 span) {
  static u32 total;
  total = total + span < total ? 0xffffffffu : total + span;
  snapshotThreshold = total > 0xa00000 ? 2047 : total > 0x150000 ? 1023 : 4095;
}

// The block that a restored cache's run gave the library of this name, so
// that its saved translations fit it again: the block holding the module's
// recorded start, when it is still reserved by the restored map, big enough
// and not held by a library loaded in this run. -1 otherwise.
s32 savedPlacement(const char* name, u32 size) {
  u32 start = 0, imageSize = 0, blockSize = 0;
  if (!ReuseLibraryPlacement || !findModuleByKindAndName(kModuleKindLibrary, name, &start, &imageSize)) return -1;
  const LibraryRegionAllocator* a = libraryRegionAllocator;
  if (start - a->regionBase >= a->regionSize || !buddyBlockAt(a, start, size, &blockSize)) return -1;
  s32 index = (s32)((start - a->regionBase) / a->blockSize);
  for (LibraryRecord* other = ArmLibraryList.head; other; other = other->next)
    if (other->blockIndex == index) return -1;
  return index;
}

// The failure path after the record was placed.
LibraryRecord* abandonLoad(LibraryRecord* r, s32 fd) {
  if (r->size) removeReadOnlyRange(r->base, r->size);
  r->flags |= kLibraryError;
  if (r->blockIndex >= 0) buddyFree(libraryRegionAllocator, r->blockIndex);
  r->blockIndex = -1;
  unlinkRecord(&ArmLibraryList, r);
  sysClose(fd);
  return nullptr;
}

// Maps one PT_LOAD segment; false when a mapping fails.
bool mapSegment(LibraryRecord* r, const Elf32Phdr& ph, s32 fd, u32* mappedTotal) {
  u32 protection = ((ph.p_flags & kPfR) ? kProtRead : 0) | ((ph.p_flags & kPfW) ? kProtWrite : 0);
  u32 start = r->base + pageDown(ph.p_vaddr);
  u32 segmentEnd = r->base + ph.p_vaddr + ph.p_memsz;
  u32 fileLength = ph.p_filesz + (ph.p_vaddr % kPage);
  if (fileLength) {
    u32 m = emulateMmap(start, fileLength, protection, kMapPrivate | kMapFixed, (u32)fd, ph.p_offset / kPage);
    if (m == (u32)-1) return false;
    if ((fileLength % kPage) && (ph.p_flags & kPfW))
      rtMemset((void*)(uptr)(start + fileLength), 0, kPage - fileLength % kPage);
  }
  u32 fileEnd = pageUp(start + fileLength);
  if (fileEnd < segmentEnd) {
    u32 m = emulateMmap(fileEnd, pageUp(segmentEnd) - fileEnd, protection, kMapPrivate | kMapFixed | kMapAnonymous,
                        (u32)-1, 0);
    if (m == (u32)-1) return false;
  }
  u32 end = pageUp(segmentEnd);
  *mappedTotal += end - start;
  if (!(ph.p_flags & kPfW)) {
    if (r->writeProtectStart == (u32)-1 || start < r->writeProtectStart) r->writeProtectStart = start;
    if (end > r->writeProtectEnd) r->writeProtectEnd = end;
    // Relocation writes to it; linking makes it read-only again.
    emulateMprotect(start, end - start, kProtRead | kProtWrite);
  }
  return true;
}

}  // namespace

LibraryRecord* loadLibraryFile(const char* name) {
  if (!name || rtStrlen(name) > 256) return nullptr;
  const char* fileName = fileNameOf(name);
  u32 pathClass = 3;
  s32 fd = openLibraryByName(name, fileName, &pathClass);
  if (fd < 0) return nullptr;
  u32 bytesRead = 0;
  if (!failed(sys3(kSysLseek, (u32)fd, 0, kSeekSet))) {
    u32 n = sysRead(fd, headerBuffer, kHeaderBytes);
    if (!failed(n)) bytesRead = n;
  }
  if (bytesRead < kElfHeaderBytes || headerBuffer[0] != 0x7F || headerBuffer[1] != 'E' || headerBuffer[2] != 'L' ||
      headerBuffer[3] != 'F' || *(const u16*)(headerBuffer + 18) != kMachineArm) {
    sysClose(fd);
    return nullptr;
  }
  // A prelinked library (a trailing "PRE " tag) expects fixed addresses
  // that the region cannot give: it is refused.
  u8 tail[8];
  if (!failed(sys3(kSysLseek, (u32)fd, (u32)-8, kSeekEnd)) && sysRead(fd, tail, 8) == 8 &&
      rtMemcmp(tail + 4, "PRE ", 4) == 0) {
    logPrintf("Prelinked library %s is not supported.\n", fileName);
    sysClose(fd);
    return nullptr;
  }
  u32 phnum = 0;
  const Elf32Phdr* ph = programHeaders(bytesRead, &phnum);
  if (!ph) {
    sysClose(fd);
    return nullptr;
  }
  // The image spans the PT_LOAD segments from address 0, so that base +
  // p_vaddr lies in the block whatever the lowest p_vaddr.
  u32 highest = 0;
  bool anyLoad = false;
  for (u32 i = 0; i < phnum; i++) {
    if (ph[i].p_type != kPtLoad) continue;
    u32 end = ph[i].p_vaddr + ph[i].p_memsz;
    if (end < ph[i].p_vaddr || ph[i].p_filesz > ph[i].p_memsz || end > kLargestLibrary ||
        ph[i].p_offset % kPage != ph[i].p_vaddr % kPage) {
      sysClose(fd);
      return nullptr;
    }
    anyLoad = true;
    if (end > highest) highest = end;
  }
  if (!anyLoad || rtStrlen(fileName) >= sizeof(LibraryRecord::name)) {
    sysClose(fd);
    return nullptr;
  }
  LibraryRecord* r = takeRecord(&ArmLibraryList);
  if (!r) {
    sysClose(fd);
    return nullptr;
  }
  rtStrcpy(r->name, fileName);
  appendRecord(&ArmLibraryList, r);
  r->blockIndex = -1;
  r->dynamic = (u32)-1;
  r->size = pageUp(highest);
  if (pathClass == 1) {
    r->kind = kSystemLibrary;
    r->refCount = 1;
  } else {
    r->kind = kOrdinaryLibrary;
  }
  // The module registry knows a library from another path only by its
  // file's digest; with the persistent cache on, system and application
  // libraries are digested too, so that one replaced by a file of the same
  // size is not taken for the one whose translations were saved.
  bool digested = (pathClass == 3 || persistentCacheEnabled) && digestLibraryFile(fd, r->fileDigest) == 0;
  s32 block = savedPlacement(r->name, r->size);
  if (block < 0) block = buddyAlloc(libraryRegionAllocator, r->size);
  if (block < 0) placementFailed();
  r->blockIndex = block;
  r->base = r->loadBias = buddyBlockAddress(libraryRegionAllocator, block);
  if (emulateMmap(r->base, r->size, kProtRead, kMapPrivate | kMapFixed | kMapAnonymous, (u32)-1, 0) == (u32)-1) {
    buddyFree(libraryRegionAllocator, block);
    r->blockIndex = -1;
    r->base = 0;
    placementFailed();
  }
  r->writeProtectStart = (u32)-1;
  r->writeProtectEnd = 0;
  u32 mappedTotal = 0;
  for (u32 i = 0; i < phnum; i++) {
    const Elf32Phdr& p = ph[i];
    if (p.p_type == kPtLoad) {
      if (!mapSegment(r, p, fd, &mappedTotal)) return abandonLoad(r, fd);
    } else if (p.p_type == kPtDynamic) {
      if (p.p_vaddr >= r->size) return abandonLoad(r, fd);
      r->dynamic = r->base + p.p_vaddr;
    } else if (p.p_type == kPtGnuRelro) {
      if (p.p_vaddr >= r->size || r->size < p.p_vaddr + p.p_memsz || r->base + p.p_vaddr + p.p_memsz < r->base)
        return abandonLoad(r, fd);
      r->relroStart = r->base + p.p_vaddr;
      r->relroSize = p.p_memsz;
    } else if (p.p_type == kPtArmExidx) {
      r->armExidx = p.p_vaddr;
      r->armExidxCount = p.p_memsz / 8;
    }
  }
  // Overlapping segments map more than the image holds.
  if (mappedTotal > r->size) return abandonLoad(r, fd);
  u32 phoff = *(const u32*)(headerBuffer + 28);
  r->phdr = r->base + phoff;
  r->phnum = phnum;
  r->classHash = 0;
  r->classHashSize = 0;
  sysClose(fd);
  if (persistentCacheEnabled && r->writeProtectStart != (u32)-1 && r->writeProtectEnd != 0) {
    u32 span = r->writeProtectEnd - r->writeProtectStart;
    registerModule(pathClass, kModuleKindLibrary, r->writeProtectStart, r->size, span, r->name,
                   digested ? r->fileDigest : nullptr);
    noteLibraryCodeSpan(span);
  }
  return r;
}

LibraryRecord* loadLibrary(const char* name, LibraryRecord* requester) {
  if (!name) return nullptr;
  const char* fileName = fileNameOf(name);
  if (isUnsupportedLibrary(fileName) && !(requester && requester->kind == kSystemLibrary))
    logPrintf("lib (%s) present in lib_unsupported\n", fileName);
  for (LibraryRecord* r = ArmLibraryList.head; r; r = r->next) {
    if (rtStrcmp(r->name, fileName) != 0) continue;
    if (r->flags & kLibraryError) return nullptr;
    if (!(r->flags & kLibraryLinked)) return nullptr;  // being linked further up: a cycle
    return r;
  }
  char dir[128];
  const char* openName = name;
  if (startsWithText(name, devicePath("/system/lib/", dir, sizeof dir))) {
    openName = fileName;
  } else if (startsWithText(name, devicePath("/data/app-lib/", dir, sizeof dir))) {
    // Only a plain path names the application's library directory.
    u32 dirLength = (u32)(fileName - name);
    if (isNormalisedPath(name) && dirLength < sizeof AppLibraryDirectory) {
      rtMemcpy(AppLibraryDirectory, name, dirLength);
      AppLibraryDirectory[dirLength] = 0;
    }
  }
  LibraryRecord* r = loadLibraryFile(openName);
  if (!r) return nullptr;
  if (linkLibrary(r) == 0) {
    if (r->relroStart && r->relroSize) removeReadOnlyRange(r->relroStart, r->relroSize);
    if (r->bindsHostData) removeReadOnlyRange(r->base, r->size);
    prepareBridgedMethodTable();
    return r;
  }
  removeReadOnlyRange(r->base, r->size);
  // Class bridging: what the failed library registered or made goes.
  releaseClassBridgeRows(r);
  freeClassSymbolHash(r);
  return nullptr;
}

// Linking ---------------------------------------------------------------

namespace {

// The string at an offset of the library's string table, when it lies in
// the image and ends there.
const char* stringAt(const LibraryRecord* r, u32 offset) {
  u32 start = r->strtab + offset;
  // The runtime's own record (kind 0) keeps its tables in the runtime's
  // data, not in a guest image.
  if (r->kind == 0) return (const char*)(uptr)start;
  if (offset >= r->size || !inLibraryImage(r, start, 1)) return nullptr;
  u32 end = r->base + r->size;
  for (u32 p = start; p < end; p++)
    if (*(const char*)(uptr)p == 0) return (const char*)(uptr)start;
  return nullptr;
}

const Elf32Sym* symbolAt(const LibraryRecord* r, u32 index) {
  if (index >= r->symbolCount) return nullptr;
  return (const Elf32Sym*)(uptr)(r->symtab + index * sizeof(Elf32Sym));
}

u32 sysvHash(const char* name) {
  u32 h = 0;
  for (const u8* p = (const u8*)name; *p; p++) {
    h = (h << 4) + *p;
    u32 g = h & 0xF0000000u;
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

u32 gnuHashOf(const char* name) {
  u32 h = 5381;
  for (const u8* p = (const u8*)name; *p; p++) h = h * 33 + *p;
  return h;
}

bool symbolMatches(const LibraryRecord* r, const Elf32Sym* s, const char* name) {
  u32 binding = s->st_info >> 4;
  if ((binding != 1 && binding != 2) || s->st_shndx == 0) return false;
  const char* n = stringAt(r, s->st_name);
  return n && rtStrcmp(n, name) == 0;
}

const Elf32Sym* findInSysvHash(const LibraryRecord* r, const char* name) {
  if (r->nbucket == 0) return nullptr;
  u32 index = word(r->bucket + 4 * (sysvHash(name) % r->nbucket));
  // A chain longer than the symbol count loops: stop there.
  for (u32 steps = 0; index != 0 && index < r->nchain && steps <= r->nchain; steps++) {
    const Elf32Sym* s = symbolAt(r, index);
    if (s && symbolMatches(r, s, name)) return s;
    index = word(r->chain + 4 * index);
  }
  return nullptr;
}

// The GNU hash table: {nbuckets, symoffset, bloom words, bloom shift},
// the bloom filter, the buckets, then one chain word per symbol from
// symoffset on (bit 0 ends a chain).
const Elf32Sym* findInGnuHash(const LibraryRecord* r, const char* name) {
  u32 t = r->gnuHash;
  u32 nbuckets = word(t), symoffset = word(t + 4), bloomWords = word(t + 8);
  if (nbuckets == 0) return nullptr;
  u32 buckets = t + 16 + 4 * bloomWords;
  u32 chains = buckets + 4 * nbuckets;
  u32 h = gnuHashOf(name);
  u32 index = word(buckets + 4 * (h % nbuckets));
  if (index < symoffset) return nullptr;
  for (; index < r->symbolCount; index++) {
    u32 c = word(chains + 4 * (index - symoffset));
    if ((c | 1) == (h | 1)) {
      const Elf32Sym* s = symbolAt(r, index);
      if (s && symbolMatches(r, s, name)) return s;
    }
    if (c & 1) break;
  }
  return nullptr;
}

// The symbol count that a GNU hash table implies: the end of the longest
// chain. 0 when the table does not lie in the image.
u32 gnuSymbolCount(const LibraryRecord* r) {
  u32 t = r->gnuHash;
  if (!inLibraryImage(r, t, 16)) return 0;
  u32 nbuckets = word(t), symoffset = word(t + 4), bloomWords = word(t + 8);
  if (nbuckets > r->size / 4 || bloomWords > r->size / 4) return 0;
  u32 buckets = t + 16 + 4 * bloomWords;
  if (!inLibraryImage(r, buckets, 4 * nbuckets)) return 0;
  u32 chains = buckets + 4 * nbuckets;
  u32 last = 0;
  for (u32 b = 0; b < nbuckets; b++)
    if (word(buckets + 4 * b) > last) last = word(buckets + 4 * b);
  if (last < symoffset) return symoffset;
  for (;;) {
    if (!inLibraryImage(r, chains + 4 * (last - symoffset), 4)) return 0;
    if (word(chains + 4 * (last - symoffset)) & 1) return last + 1;
    last++;
  }
}

const Elf32Sym* unsupportedSymbolFor(const LibraryRecord* found, const Elf32Sym* s) {
  Elf32Sym* copy = (Elf32Sym*)runtimeAlloc(sizeof(Elf32Sym));
  if (!copy) {
    logPrintf(kFatal001, kMessageUnsupportedSymbol);
    fatalStop();
  }
  *copy = *s;
  copy->st_value = helperAddressOf(&UnsupportedSymbolTrap) - found->base;
  return copy;
}

// Reads the dynamic section into the record; false for a malformed one.
bool readDynamicSection(LibraryRecord* r) {
  u32 end = r->base + r->size;
  bool terminated = false;
  u32 hash = 0;
  for (u32 d = r->dynamic; d + 8 <= end; d += 8) {
    u32 tag = word(d), value = word(d + 4);
    u32 address = r->base + value;
    switch (tag) {
      case kDtNull: terminated = true; break;
      case kDtPltRelSz: r->pltRelCount = value / 8; break;
      case kDtPltGot: r->pltGot = address; break;
      case kDtHash: hash = address; break;
      case kDtStrtab: r->strtab = address; break;
      case kDtSymtab: r->symtab = address; break;
      case kDtRela: return false;
      case kDtInit: r->initFunc = address; break;
      case kDtFini: r->finiFunc = address; break;
      case kDtRel: r->rel = address; break;
      case kDtRelSz: r->relCount = value / 8; break;
      case kDtPltRel: if (value != kDtRel) return false; break;
      case kDtDebug: *(u32*)(uptr)(d + 4) = (u32)(uptr)&DebugRendezvous; break;
      case kDtJmpRel: r->pltRel = address; break;
      case kDtInitArray: r->initArray = address; break;
      case kDtFiniArray: r->finiArray = address; break;
      case kDtInitArraySz: r->initArrayCount = value / 4; break;
      case kDtFiniArraySz: r->finiArrayCount = value / 4; break;
      case kDtPreinitArray: r->preinitArray = address; break;
      case kDtPreinitArraySz: r->preinitArrayCount = value / 4; break;
      case kDtGnuHash: r->gnuHash = address; break;
      default: break;
    }
    if (terminated) break;
  }
  if (!terminated || !r->strtab || !r->symtab) return false;
  if (!inLibraryImage(r, r->strtab, 1) || !inLibraryImage(r, r->symtab, sizeof(Elf32Sym))) return false;
  if (hash) {
    if (!inLibraryImage(r, hash, 8)) return false;
    r->nbucket = word(hash);
    r->nchain = word(hash + 4);
    r->bucket = hash + 8;
    r->chain = r->bucket + 4 * r->nbucket;
    if (r->nbucket > r->size / 4 || r->nchain > r->size / 4 ||
        !inLibraryImage(r, r->bucket, 4 * (r->nbucket + r->nchain)))
      return false;
    r->symbolCount = r->nchain;
  } else if (r->gnuHash) {
    // Libraries linked with --hash-style=gnu carry no SysV table.
    r->symbolCount = gnuSymbolCount(r);
    if (!r->symbolCount) return false;
  } else {
    return false;
  }
  if (!inLibraryImage(r, r->symtab, r->symbolCount * sizeof(Elf32Sym))) return false;
  // The tables that relocation and the constructors walk.
  if (r->pltRel && !inLibraryImage(r, r->pltRel, 8 * r->pltRelCount)) return false;
  if (r->rel && !inLibraryImage(r, r->rel, 8 * r->relCount)) return false;
  if (r->initArray && !inLibraryImage(r, r->initArray, 4 * r->initArrayCount)) return false;
  if (r->finiArray && !inLibraryImage(r, r->finiArray, 4 * r->finiArrayCount)) return false;
  return true;
}

s32 failLink(LibraryRecord* r) {
  r->flags |= kLibraryError;
  return -1;
}

// Resolves the symbol of a relocation: S, or false when it cannot be had.
// *found gets the library and symbol that defined it (0 for none).
bool resolveRelocationSymbol(LibraryRecord* r, u32 symbolIndex, u32* s, const Elf32Sym** definition,
                             LibraryRecord** definer) {
  *s = 0;
  *definition = nullptr;
  *definer = nullptr;
  const Elf32Sym* own = symbolAt(r, symbolIndex);
  if (!own) return false;
  const char* name = stringAt(r, own->st_name);
  if (!name) return false;
  // Host data, and host C++ functions that ARM code branches to, bind to
  // the host library itself.
  bool hostData = isHostDataSymbol(name);
  if (hostData || (name[0] == '_' && name[1] == 'Z' && isKnownHostFunction(name))) {
    if (hostData) r->bindsHostData = 1;
    u32 hostBase = 0;
    u32 address = resolveSymbol(r, name, &hostBase);
    if (address) {
      *s = address;
      *definition = own;
      return true;
    }
  }
  const Elf32Sym* match = lookupSymbolInLibrary(r, name, r);
  LibraryRecord* in = match ? r : nullptr;
  for (u32 d = r->dynamic; !match && word(d) != kDtNull; d += 8) {
    if (word(d) != kDtNeeded) continue;
    const NeededPair* pair = (const NeededPair*)(uptr)word(d + 4);
    if (!pair || !pair->arm) continue;
    match = lookupSymbolInLibrary(pair->arm, name, r);
    if (match) in = pair->arm;
  }
  if (match) {
    *s = in->base + match->st_value;
    *definition = match;
    *definer = in;
    resolveTrapWordOf(r, in, *s, name);
    return true;
  }
  // An undefined weak reference resolves to 0 for the types that allow it.
  return (own->st_info >> 4) == 2;
}

// ARM code sees the process's real environment: the ARM C library's
// environ (when it is global) gets the host's environ pointer.
void shareHostEnvironment(LibraryRecord* r) {
  const Elf32Sym* s = lookupSymbolInLibrary(r, "environ", nullptr);
  if (!s || (s->st_info >> 4) != 1 || r->base + s->st_value == 0 || !inLibraryImage(r, r->base + s->st_value, 4))
    return;
  u32 handle = openHostLibrary("libc.so");
  if (!handle) return;
  u32 hostEnviron = platform.findSymbol(handle, "environ");
  platform.closeLibrary(handle);
  if (!hostEnviron) return;
  r->bindsHostData = 1;
  *(u32*)(uptr)(r->base + s->st_value) = *(const u32*)(uptr)hostEnviron;
}

bool weakZeroAllowed(u32 type) { return type == 0 || type == 2 || type == 21 || type == 22 || type == 23; }

// Class bridging of a slot filled from a named symbol that resolved to ARM
// code of definer: a vtable slot of a bridged method gets its class-method
// thunk instead of the ARM address. Only the types that store an address
// (R_ARM_ABS32, R_ARM_GLOB_DAT) are asked; ARM stub functions (a trap word)
// are left to the library-call path.
u32 bridgedNamedTarget(LibraryRecord* r, u32 place, u32 type, u32 symbolIndex, u32 s, LibraryRecord* definer) {
  if (!definer || (type != 2 && type != 21)) return s;
  if (!(s & 3) && inLibraryImage(definer, s, 4) && isLibraryCallTrapWord(word(s))) return s;
  ClassTarget out;
  if (!classifyClassTarget(place, r, symbolIndex, 0, &out)) return s;
  return makeClassMethodThunk(&out, s, r);
}

}  // namespace

const Elf32Sym* lookupSymbolInLibrary(LibraryRecord* record, const char* name, LibraryRecord* requester) {
  if (!record || (record->flags & kLibraryHostProvided) || !record->symbolCount) return nullptr;
  const Elf32Sym* s = record->nbucket ? findInSysvHash(record, name) : nullptr;
  if (!s && !record->nbucket && record->gnuHash) s = findInGnuHash(record, name);
  if (!s) return nullptr;
  if (s->st_other == 1 && requester && requester->kind == kOrdinaryLibrary) return unsupportedSymbolFor(record, s);
  return s;
}

s32 relocateLibrary(LibraryRecord* r, u32 table, u32 count, bool classBridging) {
  if (classBridging) registerClassBridgeSlots(r, table, count);
  for (u32 i = 0; i < count; i++) {
    u32 offset = word(table + 8 * i), info = word(table + 8 * i + 4);
    u32 type = info & 0xFF, symbolIndex = info >> 8;
    u32 place = r->base + offset;
    // Every place written lies in the library's own image.
    if (type != 0 && !inLibraryImage(r, place, 4)) return -1;
    u32 s = 0;
    const Elf32Sym* definition = nullptr;
    LibraryRecord* definer = nullptr;
    if (symbolIndex != 0) {
      if (!resolveRelocationSymbol(r, symbolIndex, &s, &definition, &definer)) return -1;
      if (!definition && !weakZeroAllowed(type)) return -1;
      if (classBridging) s = bridgedNamedTarget(r, place, type, symbolIndex, s, definer);
    }
    u32* p = (u32*)(uptr)place;
    switch (type) {
      case 0: break;
      case 2: *p += s; break;
      case 3:
        // Against an undefined weak symbol the place has no meaning.
        if (symbolIndex != 0 && !definition) return -1;
        if (s != 0) *p = *p + s - offset - r->base;
        else *p = *p - offset;
        break;
      case 17: case 19: break;
      case 20: {
        if (!definition) return -1;
        u32 size = definition->st_size;
        // The copy stays inside the library's image and, from an ARM
        // library, inside that one's.
        if (!inLibraryImage(r, place, size) || (definer && !inLibraryImage(definer, s, size))) return -1;
        rtMemcpy(p, (const void*)(uptr)s, size);
        break;
      }
      case 21: case 22: *p = s; break;
      case 23: {
        if (symbolIndex != 0) return -1;
        u32 target = *p + r->base;
        ClassTarget out;
        if (classBridging && classifyClassTarget(place, r, 0, target, &out))
          target = makeClassMethodThunk(&out, target, r);
        *p = target;
        break;
      }
      default: return -1;
    }
  }
  return 0;
}

s32 linkLibrary(LibraryRecord* r) {
  if (r->dynamic == (u32)-1 || !readDynamicSection(r)) return failLink(r);
  bool classBridging = false;
  for (u32 d = r->dynamic; word(d) != kDtNull; d += 8) {
    if (word(d) != kDtNeeded) continue;
    NeededPair* pair = (NeededPair*)runtimeAlloc(sizeof(NeededPair));
    if (!pair) fatalStop();
    pair->host = nullptr;
    pair->arm = nullptr;
    const char* name = stringAt(r, word(d + 4));
    if (!name) {
      runtimeFree(pair);
      return failLink(r);
    }
    if (isUnsupportedLibrary(fileNameOf(name)) && r->kind != kSystemLibrary)
      logPrintf("lib(%s) present in lib_unsupported\n", name);
    if (!classBridging) {
      const LibraryPolicyRow* own = findLibraryPolicy(r->name);
      const LibraryPolicyRow* row = own ? own : findLibraryPolicy(name);
      classBridging = row && (row->flags & kPolicyHostProvided) && (row->flags & kPolicyClassBridging);
    }
    if (isHostBackedLibrary(name)) {
      LibraryRecord* host = bindHostBackedLibrary(name);
      if (!host) {
        logPrintf(kUnsupported106, kMessageHostDependency);
        runtimeFree(pair);
        return failLink(r);
      }
      host->refCount++;
      pair->host = host;
    }
    LibraryRecord* dep = loadLibrary(name, r);
    if (!dep) {
      logPrintf(kUnsupported106, kMessageArmDependency);
      // The entry keeps the pair, so that unloading drops the host half.
      *(u32*)(uptr)(d + 4) = (u32)(uptr)pair;
      return failLink(r);
    }
    dep->refCount++;
    pair->arm = dep;
    *(u32*)(uptr)(d + 4) = (u32)(uptr)pair;
  }
  if (r->pltRel && relocateLibrary(r, r->pltRel, r->pltRelCount, false) != 0) return failLink(r);
  if (r->rel && relocateLibrary(r, r->rel, r->relCount, classBridging) != 0) return failLink(r);
  if ((r->pltRel || r->rel) && r->symbolCount) {
    // The translator recognises calls of known C library routines by the
    // function symbols of every library.
    u32 libcOrLibm = rtStrcmp(r->name, "libc.so") == 0 || rtStrcmp(r->name, "libm.so") == 0;
    lockLibCallMap();
    for (u32 i = 0; i < r->symbolCount; i++) {
      const Elf32Sym* s = symbolAt(r, i);
      if ((s->st_info & 0xF) != 2 || s->st_shndx == 0) continue;
      const char* name = stringAt(r, s->st_name);
      if (name) bindLibCall(name, r->base + s->st_value, s->st_size, libcOrLibm);
    }
    unlockLibCallMap();
  }
  r->flags |= kLibraryLinked;
  if (r->writeProtectStart != (u32)-1 && r->writeProtectEnd != 0)
    emulateMprotect(r->writeProtectStart, r->writeProtectEnd - r->writeProtectStart, kProtRead);
  r->execAdded = 0;
  if (r->relroStart && r->relroSize) {
    u32 start = pageDown(r->relroStart);
    if (emulateMprotect(start, r->relroStart + r->relroSize - start, kProtRead) != 0) return failLink(r);
  }
  if (rtStrcmp(r->name, "libc.so") == 0) shareHostEnvironment(r);
  return 0;
}

void resolveTrapWordOf(LibraryRecord* requester, LibraryRecord* definer, u32 address, const char* name) {
  // A stub function begins with its ARM trap word (never a Thumb address).
  if ((address & 3) || !inLibraryImage(definer, address, 4)) return;
  u32 w = word(address);
  if (!isLibraryCallTrapWord(w)) return;
  LibraryCallEntry* entry = libraryCallEntry(trapWordIndex(w));
  if (!entry) return;
  u32 hostBase = 0;
  u32 host = resolveSymbol(requester, name, &hostBase);
  if (host) setLibraryCallHost(entry, host);
}

LibraryRecord* libraryForAddress(u32 address) {
  for (LibraryRecord* r = ArmLibraryList.head; r; r = r->next)
    if (address - r->base < r->size) return r;
  return nullptr;
}

const Elf32Sym* symbolForAddress(u32 address, LibraryRecord* r) {
  if (!r) return nullptr;
  for (u32 i = 0; i < r->symbolCount; i++) {
    const Elf32Sym* s = symbolAt(r, i);
    if (s->st_shndx == 0) continue;
    u32 start = s->st_value & ~1u;
    if (address - r->base - start < s->st_size) return s;
  }
  return nullptr;
}

// Constructors and unloading -------------------------------------------

namespace {

void callGuestFunction(u32 function) {
  if (loaderHooks.callGuestFunction) loaderHooks.callGuestFunction(function);
}

template <typename Fn>
void forEachDependency(LibraryRecord* r, Fn fn) {
  // A failed link may have left string offsets in the later entries.
  if (r->dynamic == (u32)-1 || (r->flags & kLibraryError)) return;
  for (u32 d = r->dynamic; word(d) != kDtNull; d += 8)
    if (word(d) == kDtNeeded && word(d + 4)) fn(d);
}

}  // namespace

void runConstructors(LibraryRecord* r) {
  if (r->constructorsCalled) return;
  r->constructorsCalled = 1;
  forEachDependency(r, [](u32 d) {
    NeededPair* pair = (NeededPair*)(uptr)word(d + 4);
    if (pair->arm) runConstructors(pair->arm);
  });
  // The ARM stubs of the device's system libraries are not initialised as
  // guest code.
  const LibraryPolicyRow* row = findLibraryPolicy(r->name);
  if (row && !(row->flags & kPolicyRunConstructors)) return;
  if (r->initFunc && r->initFunc != r->base) callGuestFunction(r->initFunc);
  for (u32 i = 0; i < r->initArrayCount; i++) {
    u32 f = word(r->initArray + 4 * i);
    if (f != 0 && f != (u32)-1) callGuestFunction(f);
  }
}

u32 unloadLibrary(LibraryRecord* r) {
  if (r->refCount != 1) {
    if (r->refCount) r->refCount--;
    return r->refCount;
  }
  if (r->flags & kLibraryHostProvided) {
    platform.closeLibrary(r->dynamic);
    freeClassSymbolHash(r);
    releaseHostRecord(r);
    r->refCount = 0;
    return 0;
  }
  if (r->kind == kSystemLibrary) logPrintf(kWarning015, kMessageSystemUnload);
  if (r->flags & kLibraryLinked) {
    for (u32 i = r->finiArrayCount; i-- > 0;) {
      u32 f = word(r->finiArray + 4 * i);
      if (f != 0 && f != (u32)-1) callGuestFunction(f);
    }
    if (r->finiFunc && r->finiFunc != r->base) callGuestFunction(r->finiFunc);
  }
  if (r->relroStart && r->relroSize) {
    u32 start = pageDown(r->relroStart);
    emulateMprotect(start, r->relroStart + r->relroSize - start, kProtRead | kProtWrite);
  }
  releaseClassBridgeRows(r);
  // Recorded draw-functor methods may have lived in this library.
  javaBridgeHooks.resetDrawFunctors();
  forEachDependency(r, [](u32 d) {
    NeededPair* pair = (NeededPair*)(uptr)word(d + 4);
    // The dynamic section may be read-only by now; the pair goes anyway.
    if (pair->host) unloadLibrary(pair->host);
    if (pair->arm) unloadLibrary(pair->arm);
    runtimeFree(pair);
  });
  removeReadOnlyRange(r->base, r->size);
  if (dropModuleCacheability(r->base)) {
    // The module stays registered, not cacheable: its translations stay
    // hidden until the registry purges them, and its block stays taken, so
    // that the library loaded again lands where they were made.
    flushAllLookupCaches();
  } else {
    if (persistentCacheEnabled) invalidateModuleAt(r->base);
    invalidateCodeRange(r->base, r->base + r->size);
    if (r->blockIndex >= 0) buddyFree(libraryRegionAllocator, r->blockIndex);
  }
  r->blockIndex = -1;
  freeClassSymbolHash(r);
  unlinkRecord(&ArmLibraryList, r);
  r->refCount = 0;
  return 0;
}
