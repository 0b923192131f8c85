#include "bridge/native/guest_dl.h"

#include "bridge/native/host_binding.h"
#include "bridge/native/library_loader.h"
#include "bridge/native/library_policy.h"
#include "platform/platform.h"
#include "runtime/locks.h"
#include "runtime/rtlibc.h"
#include "runtime/thread_block.h"

namespace {

enum : u32 { kRunStateSafePoint = 5 };

char DlErrorBuffer[1024];
const char* volatile dlErrorPending;

void setDlError(const char* text) {
  rtSnprintf(DlErrorBuffer, sizeof DlErrorBuffer, "%s: %s", text, "");
  dlErrorPending = DlErrorBuffer;
}

// The bracket of every call: a safe point for stop-the-world while the
// loader lock is held, the caller's RunState back afterwards.
struct LoaderSection {
  u32 saved;
};
LoaderSection enterLoader() {
  LoaderSection s = {0};
  if (hasThreadBlock(nullptr)) {
    ThreadBlock* b = currentThreadBlock();
    s.saved = b->runState;
    b->runState = kRunStateSafePoint;
  }
  recursiveLock(loaderLock());
  return s;
}
void leaveLoader(LoaderSection s) {
  recursiveUnlock(loaderLock());
  if (hasThreadBlock(nullptr)) currentThreadBlock()->runState = s.saved;
}

bool isArmRecord(u32 handle) {
  for (LibraryRecord* r = ArmLibraryList.head; r; r = r->next)
    if ((u32)(uptr)r == handle) return true;
  return false;
}

// The symbol that the host lookups return: its value relative to the host
// record's base, global, defined.
Elf32Sym ResolvedSymbolRecord;

// The search of dlsym with a pseudo handle, or restricted to the records
// named like *found when it is given: host data names and known host
// functions in the host-provided records, any other name in the ARM
// records (from start, or the list's head).
const Elf32Sym* lookupGlobalSymbol(const char* name, LibraryRecord** found, LibraryRecord* start,
                                   LibraryRecord* requester) {
  LibraryRecord* only = *found;
  if (isHostDataSymbol(name) || (name[0] == '_' && name[1] == 'Z' && isKnownHostFunction(name))) {
    for (LibraryRecord* r = start ? start : HostBackedLibraryList.head; r; r = r->next) {
      if ((r->flags & kLibraryError) || !(r->flags & kLibraryHostProvided)) continue;
      if (only && rtStrcmp(r->name, only->name) != 0) continue;
      u32 address = lookupHostSymbolAddress(r->dynamic, name);
      if (!address) continue;
      ResolvedSymbolRecord.st_value = address - r->base;
      ResolvedSymbolRecord.st_info = 0x10;
      ResolvedSymbolRecord.st_shndx = 1;
      *found = r;
      return &ResolvedSymbolRecord;
    }
    return nullptr;
  }
  for (LibraryRecord* r = start ? start : ArmLibraryList.head; r; r = r->next) {
    if ((r->flags & kLibraryError) || (r->flags & kLibraryHostProvided)) continue;
    if (only && rtStrcmp(r->name, only->name) != 0) continue;
    const Elf32Sym* s = lookupSymbolInLibrary(r, name, requester);
    if (!s) continue;
    *found = r;
    resolveTrapWordOf(r, r, r->base + s->st_value, name);
    return s;
  }
  return nullptr;
}

// The head of both library lists: the runtime library itself, exporting
// its dynamic-linking functions under their C names.
const char kPseudoStrings[] = "dlopen\0dlclose\0dlsym\0dlerror\0dladdr\0dl_unwind_find_exidx";
enum : u32 { kPseudoSymbols = 8 };
Elf32Sym pseudoSymbols[kPseudoSymbols];
// One bucket holding symbol 1; the chain walks symbols 1 to 6.
const u32 kPseudoHash[2 + 1 + kPseudoSymbols] = {1, kPseudoSymbols, 1, 0, 2, 3, 4, 5, 6, 0, 0};
LibraryRecord pseudoArmRecord, pseudoHostRecord;

void fillPseudoRecord(LibraryRecord* r) {
  rtMemset(r, 0, sizeof *r);
  rtStrcpy(r->name, "libvelmora.so");
  r->flags = kLibraryLinked;
  r->blockIndex = -1;
  r->dynamic = (u32)-1;
  r->strtab = (u32)(uptr)kPseudoStrings;
  r->symtab = (u32)(uptr)pseudoSymbols;
  r->nbucket = kPseudoHash[0];
  r->nchain = kPseudoHash[1];
  r->bucket = (u32)(uptr)&kPseudoHash[2];
  r->chain = r->bucket + 4 * r->nbucket;
  r->symbolCount = kPseudoSymbols;
}

}  // namespace

void initLibraryLists() {
  const u32 functions[] = {(u32)(uptr)&guestDlopen, (u32)(uptr)&guestDlclose, (u32)(uptr)&guestDlsym,
                           (u32)(uptr)&guestDlerror, (u32)(uptr)&guestDladdr, (u32)(uptr)&guestDlUnwindFindExidx};
  u32 name = 0;
  for (u32 i = 0; i < 6; i++) {
    pseudoSymbols[1 + i] = {name, functions[i], 0, 0x10, 0, 1};
    name += rtStrlen(kPseudoStrings + name) + 1;
  }
  // Symbol 0 has the empty name at the end of the strings.
  pseudoSymbols[0].st_name = sizeof kPseudoStrings - 1;
  fillPseudoRecord(&pseudoArmRecord);
  fillPseudoRecord(&pseudoHostRecord);
  ArmLibraryList.head = ArmLibraryList.tail = &pseudoArmRecord;
  HostBackedLibraryList.head = HostBackedLibraryList.tail = &pseudoHostRecord;
}

u32 guestDlopen(const char* name, u32 flags) {
  // No name: the host program itself, as the platform linker gives it.
  if (!name) return platform.openLibrary(nullptr);
  LoaderSection section = enterLoader();
  // A library the device provides: its host build behind the ARM stub.
  if (isHostBackedLibrary(name)) {
    LibraryRecord* host = bindHostBackedLibrary(name);
    if (host) host->refCount++;
    else setDlError("Cannot load library");
  }
  LibraryRecord* r = loadLibrary(name, nullptr);
  if (r) {
    r->refCount++;
    runConstructors(r);
  } else {
    setDlError("Cannot load library");
  }
  leaveLoader(section);
  return (u32)(uptr)r;
}

u32 guestDlsym(u32 handle, const char* name) {
  LoaderSection section = enterLoader();
  const Elf32Sym* s = nullptr;
  LibraryRecord* found = nullptr;
  const char* error = nullptr;
  if (!handle) {
    error = "Invalid library handle";
  } else if (!name) {
    error = "Invalid symbol name";
  } else if (handle == kRtldDefault) {
    s = lookupGlobalSymbol(name, &found, nullptr, nullptr);
  } else if (handle == kRtldNext) {
    u32 lr = hasThreadBlock(nullptr) ? currentThreadBlock()->cpu.r[14] : 0;
    LibraryRecord* caller = libraryForAddress(lr);
    if (caller && caller->next) s = lookupGlobalSymbol(name, &found, caller->next, nullptr);
  } else if (!isArmRecord(handle)) {
    // A stale or made-up handle is not followed.
    error = "Invalid library handle";
  } else if (isHostBackedLibrary(((LibraryRecord*)(uptr)handle)->name)) {
    // A library the device provides: host data and known host functions
    // from the host library, other names from the ARM stub.
    found = (LibraryRecord*)(uptr)handle;
    s = lookupGlobalSymbol(name, &found, nullptr, found);
  } else {
    found = (LibraryRecord*)(uptr)handle;
    s = lookupSymbolInLibrary(found, name, found);
    if (s) resolveTrapWordOf(found, found, found->base + s->st_value, name);
  }
  u32 result = 0;
  if (!error) {
    if (!s) error = "Symbol not found";
    else if ((s->st_info >> 4) != 1 || s->st_shndx == 0) error = "Symbol is not global";
    else result = found->base + s->st_value;
  }
  if (error) setDlError(error);
  leaveLoader(section);
  return result;
}

u32 guestDlclose(u32 handle) {
  if (!handle) return 0;
  LoaderSection section = enterLoader();
  u32 left = 0;
  if (isArmRecord(handle)) {
    char name[sizeof(LibraryRecord::name)];
    rtStrcpy(name, ((LibraryRecord*)(uptr)handle)->name);
    for (LibraryRecord* r = ArmLibraryList.head; r;) {
      LibraryRecord* next = r->next;
      if (rtStrcmp(r->name, name) == 0) left = unloadLibrary(r);
      r = next;
    }
  } else {
    setDlError("Invalid library handle");
  }
  leaveLoader(section);
  return left;
}

u32 guestDladdr(u32 address, GuestDlInfo* info) {
  // Host code or data: what the platform linker knows, with the queried
  // address as the symbol's.
  u32 words[4];
  if (platform.describeAddress(address, words)) {
    *info = {words[0], words[1], words[2], address};
    return 1;
  }
  LoaderSection section = enterLoader();
  u32 result = 0;
  LibraryRecord* r = libraryForAddress(address);
  if (r) {
    *info = {(u32)(uptr)r->name, r->base, 0, 0};
    const Elf32Sym* s = symbolForAddress(address, r);
    if (s) {
      info->symbolName = r->strtab + s->st_name;
      info->symbolAddress = r->base + s->st_value;
    }
    result = 1;
  }
  leaveLoader(section);
  return result;
}

const char* guestDlerror() {
  const char* e = dlErrorPending;
  dlErrorPending = nullptr;
  return e;
}

u32 guestDlUnwindFindExidx(u32 pc, u32* count) {
  for (LibraryRecord* r = ArmLibraryList.head; r; r = r->next)
    if ((r->flags & kLibraryLinked) && pc - r->base < r->size) {
      *count = r->armExidxCount;
      return r->base + r->armExidx;
    }
  *count = 0;
  return 0;
}
