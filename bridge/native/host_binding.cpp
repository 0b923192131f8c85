#include "bridge/native/host_binding.h"

#include "bridge/native/interface_bridge.h"
#include "bridge/native/library_call_slow_path.h"

#include "bridge/native/library_policy.h"
#include "platform/platform.h"
#include "runtime/device_paths.h"
#include "runtime/rtlibc.h"

LibraryList HostBackedLibraryList;

namespace {

LibraryRecord* takeHostRecord() {
  LibraryList& list = HostBackedLibraryList;
  LibraryRecord* r = list.freeList;
  if (r) {
    list.freeList = r->next;
  } else {
    if (list.poolUsed >= kLibraryPoolSize) return nullptr;
    r = &list.pool[list.poolUsed++];
  }
  rtMemset(r, 0, sizeof *r);
  return r;
}

void appendHostRecord(LibraryRecord* r) {
  LibraryList& list = HostBackedLibraryList;
  r->next = nullptr;
  if (list.tail) list.tail->next = r;
  else list.head = r;
  list.tail = r;
}

}  // namespace

void releaseHostRecord(LibraryRecord* r) {
  LibraryList& list = HostBackedLibraryList;
  LibraryRecord* prev = nullptr;
  for (LibraryRecord* p = list.head; p; prev = p, p = p->next) {
    if (p != r) continue;
    if (prev) prev->next = r->next;
    else list.head = r->next;
    if (list.tail == r) list.tail = prev;
    break;
  }
  r->next = list.freeList;
  list.freeList = r;
}

u32 openHostLibrary(const char* name) {
  u32 handle = platform.openLibrary(name);
  if (handle) return handle;
  char fixed[512], full[512];
  rtSnprintf(fixed, sizeof fixed, "%s%s", "/system/lib/", name);
  return platform.openLibrary(devicePath(fixed, full, sizeof full));
}

LibraryRecord* bindHostBackedLibrary(const char* path) {
  if (!path) return nullptr;
  const char* name = fileNameOf(path);
  for (LibraryRecord* r = HostBackedLibraryList.head; r; r = r->next)
    if (rtStrcmp(r->name, name) == 0) return r;
  if (rtStrlen(name) > 127) return nullptr;
  LibraryRecord* r = takeHostRecord();
  if (!r) return nullptr;
  rtStrcpy(r->name, name);
  r->blockIndex = -1;
  appendHostRecord(r);
  u32 handle = openHostLibrary(name);
  if (!handle) {
    releaseHostRecord(r);
    return nullptr;
  }
  r->dynamic = handle;
  r->flags |= kLibraryHostProvided | kLibraryLinked;
  u32 size = 0;
  r->base = r->loadBias = platform.libraryRange(handle, &size);
  r->size = size;
  bindKnownHostLibrary(handle, name, r->base, r->size);
  // The sound libraries' interface IDs, by which their bridges recognise
  // the interfaces guest code asks for.
  bindInterfaceIds(r, name, lookupSymbolInLibraryCallback);
  return r;
}

u32 lookupHostSymbolAddress(u32 platformHandle, const char* name) {
  u32 address = platform.findSymbol(platformHandle, name);
  // ARM code that reads the Android runtime's static JavaVM pointer must
  // find the guest JavaVM; the host's goes to the JavaVM bridge.
  if (address && rtStrcmp(name, "_ZN7android14AndroidRuntime7mJavaVME") == 0)
    return javaBridgeHooks.bindRuntimeJavaVm(address);
  if (address) return address;
  // The ARM C++ ABI mangles va_list as std::__va_list, the x86 one as
  // char*.
  u32 n = rtStrlen(name);
  if (n < 13 || n > 255 || rtStrcmp(name + n - 12, "St9__va_list") != 0) return 0;
  char x86Name[256];
  rtMemcpy(x86Name, name, n - 12);
  rtStrcpy(x86Name + n - 12, "Pc");
  return platform.findSymbol(platformHandle, x86Name);
}

u32 resolveSymbol(LibraryRecord* requester, const char* name, u32* base) {
  if (!requester) return 0;
  if (isHostBackedLibrary(requester->name)) {
    LibraryRecord* host = bindHostBackedLibrary(requester->name);
    if (host) {
      u32 address = lookupHostSymbolAddress(host->dynamic, name);
      if (address) {
        *base = host->base;
        return address;
      }
    }
  }
  // A library whose link failed may hold string offsets in its entries.
  if (requester->dynamic == (u32)-1 || (requester->flags & kLibraryError)) return 0;
  for (u32 d = requester->dynamic; *(const u32*)(uptr)d != 0; d += 8) {
    if (*(const u32*)(uptr)d != 1) continue;
    const NeededPair* pair = (const NeededPair*)(uptr) * (const u32*)(uptr)(d + 4);
    if (!pair || !pair->host) continue;
    u32 address = lookupHostSymbolAddress(pair->host->dynamic, name);
    if (address) {
      *base = pair->host->base;
      return address;
    }
  }
  return 0;
}

namespace {

// The data names whose references bind to the host library's object.
const char* const HostDataSymbolList[] = {
#include "bridge/native/stubs/host_data_symbols.inc"
};

struct KnownHostFunction {
  const char* name;
  u8 library;         // HostLibraryRecord row
  u8 signatureClass;  // how a branch into it passes arguments and result
};

// The host libraries whose functions ARM code may branch to, in the rows
// the known-function table names; the text range is filled when the
// library is bound.
struct HostLibraryRow {
  const char* name;
  u32 textStart;
  u32 textSize;
};
HostLibraryRow HostLibraryRecord[] = {
    {"libskia.so", 0, 0},    {"libandroid_runtime.so", 0, 0}, {"libicuuc.so", 0, 0},
    {"libicui18n.so", 0, 0}, {"libstagefright.so", 0, 0},     {"libbinder.so", 0, 0},
    {"libmedia.so", 0, 0},   {"libcamera_client.so", 0, 0},   {"libgui.so", 0, 0},
    {"libutils.so", 0, 0},   {"libpixelflinger.so", 0, 0},    {"libaudioflinger.so", 0, 0},
    {"libui.so", 0, 0},      {"libc.so", 0, 0},               {"libz.so", 0, 0},
};
// The host functions that ARM code may reach by branching to their x86
// address, sorted by name.
#define KNOWN_HOST_FUNCTION(name, library, signatureClass) {name, library, signatureClass},
const KnownHostFunction KnownHostFunctionTable[] = {
#include "bridge/native/stubs/known_host_functions.inc"
};
#undef KNOWN_HOST_FUNCTION
// Their host addresses, 0 until the library is bound (and where it lacks
// the name).
u32 KnownHostFunctionAddress[sizeof KnownHostFunctionTable / sizeof KnownHostFunctionTable[0]];

template <typename T, u32 N>
s32 findSorted(const T (&table)[N], const char* name, const char* (*key)(const T&)) {
  u32 low = 0, high = N;
  while (low < high) {
    u32 mid = (low + high) / 2;
    int c = rtStrcmp(name, key(table[mid]));
    if (c == 0) return (s32)mid;
    if (c < 0) high = mid;
    else low = mid + 1;
  }
  return -1;
}

const char* dataName(const char* const& n) { return n; }
const char* functionName(const KnownHostFunction& f) { return f.name; }

}  // namespace

u32 HostFrameworkBound;

void bindKnownHostLibrary(u32 platformHandle, const char* name, u32 textStart, u32 textSize) {
  u32 row = 0;
  while (row < VM_ARRAY_SIZE(HostLibraryRecord) && rtStrcmp(HostLibraryRecord[row].name, name) != 0) row++;
  if (row == VM_ARRAY_SIZE(HostLibraryRecord)) return;
  HostLibraryRow& r = HostLibraryRecord[row];
  if (r.textStart == textStart && r.textSize == textSize) return;
  if (!HostFrameworkBound && rtStrcmp(name, "libc.so") != 0 && rtStrcmp(name, "libz.so") != 0) HostFrameworkBound = 1;
  r.textStart = textStart;
  r.textSize = textSize;
  for (u32 i = 0; i < VM_ARRAY_SIZE(KnownHostFunctionTable); i++)
    if (KnownHostFunctionTable[i].library == row)
      KnownHostFunctionAddress[i] = lookupHostSymbolAddress(platformHandle, KnownHostFunctionTable[i].name);
}

u32 knownHostFunctionAddress(const char* name) {
  s32 i = findSorted(KnownHostFunctionTable, name, functionName);
  return i < 0 ? 0 : KnownHostFunctionAddress[i];
}

void setKnownHostFunctionAddress(const char* name, u32 address) {
  s32 i = findSorted(KnownHostFunctionTable, name, functionName);
  if (i >= 0) KnownHostFunctionAddress[i] = address;
}

u32 hostFrameworkBound() { return HostFrameworkBound; }

bool isHostDataSymbol(const char* name) { return findSorted(HostDataSymbolList, name, dataName) >= 0; }
bool isKnownHostFunction(const char* name) { return findSorted(KnownHostFunctionTable, name, functionName) >= 0; }
