#include "bridge/native/interface_bridge.h"

#include "bridge/native/host_binding.h"
#include "runtime/guarded_copy.h"
#include "runtime/heap.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"
#include "runtime/syscall.h"

// ---------------------------------------------------------------------------
// The directories, from the rows of interface_directory.def.

#define SL_INTERFACE(number, name, count) extern "C" const u32 GuestSlMethodTable##number[count];
#define XA_INTERFACE(number, name, count) extern "C" const u32 GuestXaMethodTable##number[count];
#include "bridge/native/interface_directory.def"
#undef SL_INTERFACE
#undef XA_INTERFACE

#define SL_INTERFACE(number, name, count) {GuestSlMethodTable##number, 0, #name},
#define XA_INTERFACE(number, name, count)
InterfaceRow SlInterfaceTable[kSlInterfaceCount] = {
#include "bridge/native/interface_directory.def"
};
#undef SL_INTERFACE
#undef XA_INTERFACE

#define SL_INTERFACE(number, name, count)
#define XA_INTERFACE(number, name, count) {GuestXaMethodTable##number, 0, #name},
InterfaceRow XaInterfaceTable[kXaInterfaceCount] = {
#include "bridge/native/interface_directory.def"
};
#undef SL_INTERFACE
#undef XA_INTERFACE

u32 objectMapAddress;

namespace {

// What the checks below and the method lookup need of a directory row.
struct DirectoryShape {
  u32 number;
  const char* name;
  u32 methodCount;
};

#define SL_INTERFACE(number, name, count) {number, #name, count},
#define XA_INTERFACE(number, name, count)
constexpr DirectoryShape kSlShapes[] = {
#include "bridge/native/interface_directory.def"
};
#undef SL_INTERFACE
#undef XA_INTERFACE
#define SL_INTERFACE(number, name, count)
#define XA_INTERFACE(number, name, count) {number, #name, count},
constexpr DirectoryShape kXaShapes[] = {
#include "bridge/native/interface_directory.def"
};
#undef SL_INTERFACE
#undef XA_INTERFACE

#define SL_METHOD(interfaceName, method, name, words, handling, parameter) \
  {#interfaceName, method, words, kMethod##handling, parameter, #name},
constexpr InterfaceMethodRow kSlMethods[] = {
#include "bridge/native/interface_methods_sl.def"
};
#undef SL_METHOD
#define XA_METHOD(interfaceName, method, name, words, handling, parameter) \
  {#interfaceName, method, words, kMethod##handling, parameter, #name},
constexpr InterfaceMethodRow kXaMethods[] = {
#include "bridge/native/interface_methods_xa.def"
};
#undef XA_METHOD

static_assert(sizeof kSlShapes / sizeof kSlShapes[0] == kSlInterfaceCount, "49 OpenSL ES interfaces");
static_assert(sizeof kXaShapes / sizeof kXaShapes[0] == kXaInterfaceCount, "40 OpenMAX AL interfaces");
static_assert(sizeof kSlMethods / sizeof kSlMethods[0] == kSlStubCount, "a row per OpenSL ES stub word");
static_assert(sizeof kXaMethods / sizeof kXaMethods[0] == kXaStubCount, "a row per OpenMAX AL stub word");

constexpr bool sameName(const char* a, const char* b) {
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}

// The rows of each interface follow one another in directory order, with
// the interface's own name and its methods numbered from 0.
template <u32 N, u32 M>
constexpr bool methodsFollowDirectory(const DirectoryShape (&shapes)[N], const InterfaceMethodRow (&rows)[M]) {
  u32 row = 0;
  for (u32 i = 0; i < N; i++) {
    if (shapes[i].number != i) return false;
    for (u32 m = 0; m < shapes[i].methodCount; m++, row++)
      if (row >= M || rows[row].method != m || !sameName(rows[row].interfaceName, shapes[i].name) ||
          rows[row].words > kMaxInterfaceMethodWords)
        return false;
  }
  return row == M;
}
static_assert(methodsFollowDirectory(kSlShapes, kSlMethods), "OpenSL ES method rows in directory order");
static_assert(methodsFollowDirectory(kXaShapes, kXaMethods), "OpenMAX AL method rows in directory order");

// The index of each interface's first method row.
struct FirstRows {
  u16 sl[kSlInterfaceCount];
  u16 xa[kXaInterfaceCount];
};
constexpr FirstRows firstRows() {
  FirstRows f = {};
  u32 at = 0;
  for (u32 i = 0; i < kSlInterfaceCount; i++) f.sl[i] = (u16)at, at += kSlShapes[i].methodCount;
  at = 0;
  for (u32 i = 0; i < kXaInterfaceCount; i++) f.xa[i] = (u16)at, at += kXaShapes[i].methodCount;
  return f;
}
constexpr FirstRows kFirstRows = firstRows();

// The interfaces the bridge names by number.
static_assert(sameName(kSlShapes[kSlObjectInterface].name, "SL_IID_OBJECT"), "object row");
static_assert(sameName(kSlShapes[kSlEngineInterface].name, "SL_IID_ENGINE"), "engine row");
static_assert(sameName(kSlShapes[kSlEffectSendInterface].name, "SL_IID_EFFECTSEND"), "effect-send row");
static_assert(sameName(kXaShapes[kXaObjectInterface].name, "XA_IID_OBJECT"), "object row");
static_assert(sameName(kXaShapes[kXaEngineInterface].name, "XA_IID_ENGINE"), "engine row");
static_assert(sameName(kXaShapes[kXaRdsInterface].name, "XA_IID_RDS"), "RDS row");

VM_INLINE LockWord* objectMapLock() { return systemLock(kLockObjectMap); }

VM_INLINE ObjectMapRow* rowAt(ObjectMapRow* map, u32 number) { return map + number; }

// The directory of a host library's name, with its length of comparison
// and its null ID; null for any other name.
struct BoundDirectory {
  const char* libraryName;
  u32 compared;
  InterfaceRow* rows;
  u32 count;
  const char* nullName;
};
const BoundDirectory kBoundDirectories[] = {
    {"libOpenSLES.so", 14, SlInterfaceTable, kSlInterfaceCount, "SL_IID_NULL"},
    {"libOpenMAXAL.so", 15, XaInterfaceTable, kXaInterfaceCount, "XA_IID_NULL"},
};

// r0 of a callback: its caller's proxy, or 0. No lock: a row is filled and
// cleared with plain word stores.
void replaceCallerByProxy(GuestCpuState* state) {
  u32 caller = state->r[0];
  if (!caller) return;  // a null caller stays null (row 0 is never a proxy)
  ObjectMapRow* map = objectMap();
  u32 proxy = 0;
  for (u32 i = 0; i < kObjectMapRows; i++) {
    if (__atomic_load_n(&map[i].hostPointer, __ATOMIC_RELAXED) == caller) {
      proxy = (u32)(uptr)&map[i];
      break;
    }
  }
  state->r[0] = proxy;
}

}  // namespace

const InterfaceMethodRow* slMethodRow(u32 interfaceNumber, u32 method) {
  if (interfaceNumber >= kSlInterfaceCount || method >= kSlShapes[interfaceNumber].methodCount) return nullptr;
  return &kSlMethods[kFirstRows.sl[interfaceNumber] + method];
}

const InterfaceMethodRow* xaMethodRow(u32 interfaceNumber, u32 method) {
  if (interfaceNumber >= kXaInterfaceCount || method >= kXaShapes[interfaceNumber].methodCount) return nullptr;
  return &kXaMethods[kFirstRows.xa[interfaceNumber] + method];
}

u32 lookupSymbolInLibraryCallback(LibraryRecord* record, const char* name) {
  if (!record || !name) return 0;
  return lookupHostSymbolAddress(record->dynamic, name);
}

void bindInterfaceIds(LibraryRecord* record, const char* name, InterfaceSymbolLookup lookup) {
  if (!name) return;
  const BoundDirectory* d = nullptr;
  for (const BoundDirectory& b : kBoundDirectories)
    if (rtStrncmp(name, b.libraryName, b.compared) == 0) d = &b;
  if (!d) return;
  for (u32 i = 0; i < d->count; i++) {
    u32 address = lookup(record, d->rows[i].iidName);
    if (!address) fatalStop();
    d->rows[i].hostIid = *(const u32*)(uptr)address;
  }
  if (!lookup(record, d->nullName)) fatalStop();
}

ObjectMapRow* objectMap() {
  u32 map = __atomic_load_n(&objectMapAddress, __ATOMIC_ACQUIRE);
  if (map) return (ObjectMapRow*)(uptr)map;
  u32 fresh = sysMmap(0, kObjectMapBytes, kProtRead | kProtWrite, kMapPrivate | kMapAnonymous, -1, 0);
  if (fresh == 0xFFFFFFFFu) {
    logPrintf(kFatal001, (u32)kObjectMapFatalCode);
    fatalStop();
  }
  // Two threads may both get here: the first store wins and the other's
  // memory goes back.
  u32 expected = 0;
  if (!__atomic_compare_exchange_n(&objectMapAddress, &expected, fresh, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    sysMunmap(fresh, kObjectMapBytes);
    return (ObjectMapRow*)(uptr)expected;
  }
  return (ObjectMapRow*)(uptr)fresh;
}

u32 objectRowNumber(u32 proxy) {
  u32 map = __atomic_load_n(&objectMapAddress, __ATOMIC_ACQUIRE);
  if (!map) return 0;
  u32 offset = proxy - map;
  if (offset >= kObjectMapBytes || offset % kObjectMapRowBytes != 0) return 0;
  u32 number = offset / kObjectMapRowBytes;
  if (number == 0 || !__atomic_load_n(&rowAt((ObjectMapRow*)(uptr)map, number)->hostPointer, __ATOMIC_RELAXED))
    return 0;
  return number;
}

u32 slProxyToHost(u32 proxy) {
  u32 number = objectRowNumber(proxy);
  if (!number) return 0;
  return __atomic_load_n(&rowAt(objectMap(), number)->hostPointer, __ATOMIC_RELAXED);
}

u32 xaProxyToHost(u32 proxy) { return slProxyToHost(proxy); }

u32 registerHostObject(u32 methodTable, u32 hostPointer, u32 parentRow, u32 countAgain) {
  // 0 marks a free row: a null host pointer has no row.
  if (!hostPointer) return 0;
  ObjectMapRow* map = objectMap();
  futexLock(objectMapLock());
  ObjectMapRow* answer = nullptr;
  ObjectMapRow* lowestFree = nullptr;
  for (u32 i = 1; i < kObjectMapRows; i++) {
    ObjectMapRow* r = rowAt(map, i);
    if (r->hostPointer == hostPointer) {
      answer = r;
      break;
    }
    if (!r->hostPointer && !lowestFree) lowestFree = r;
  }
  if (answer) {
    if (countAgain) answer->useCount++;
  } else if (lowestFree) {
    answer = lowestFree;
    answer->methodTable = methodTable;
    answer->parentRow = parentRow;
    answer->useCount = 1;
    // The host pointer last: a lock-free reader that finds it finds the
    // rest of the row.
    __atomic_store_n(&answer->hostPointer, hostPointer, __ATOMIC_RELEASE);
  }
  futexUnlock(objectMapLock());
  return answer ? (u32)(uptr)answer : 0;
}

void releaseObjectRow(u32 proxy) {
  ObjectMapRow* map = objectMap();
  futexLock(objectMapLock());
  u32 number = objectRowNumber(proxy);
  ObjectMapRow* r = number ? rowAt(map, number) : nullptr;
  if (r && r->useCount && --r->useCount == 0) {
    r->parentRow = 0;
    r->methodTable = 0;
    __atomic_store_n(&r->hostPointer, 0, __ATOMIC_RELEASE);
    for (u32 i = 1; i < kObjectMapRows; i++) {
      ObjectMapRow* child = rowAt(map, i);
      if (child->parentRow != number) continue;
      child->methodTable = 0;
      __atomic_store_n(&child->hostPointer, 0, __ATOMIC_RELEASE);
      child->parentRow = 0;
      child->useCount = 0;
    }
  }
  futexUnlock(objectMapLock());
}

void callerToProxy(GuestCpuState* state) { replaceCallerByProxy(state); }

void odaDataConverter(GuestCpuState* state) {
  replaceCallerByProxy(state);
  // The thunk left the message's low word in r3 and its high word at the
  // stack pointer: the low word goes into a new word below it.
  state->r[13] -= 4;
  guardedWriteWord(state->r[13], state->r[3]);
}
