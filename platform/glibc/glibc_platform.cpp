// The back end of a glibc system (this machine's tests): glibc's sonames,
// and its dynamic linker, which refuses a mode without RTLD_LAZY or
// RTLD_NOW.
#include "platform/dynamic_linker.h"
#include "platform/platform.h"

namespace {

enum : int { kRtldLazy = 1 };

u32 openLibrary(const char* name) { return (u32)(uptr)dlopen(name, kRtldLazy); }

// glibc's handle is its link map; the extent of the segments comes from
// the program headers of the object whose load address the map gives.
struct LinkMap {
  u32 loadAddress;  // l_addr
  const char* name;
  u32 dynamic;
  LinkMap* next;
  LinkMap* previous;
};
struct PhdrInfo {
  u32 address;  // dlpi_addr
  const char* name;
  const u32* phdr;  // Elf32_Phdr, 8 words each
  u16 phnum;
};
extern "C" int dl_iterate_phdr(int (*callback)(PhdrInfo*, u32, void*), void* data);
extern "C" int dlinfo(void* handle, int request, void* out);
enum : int { kRtldDiLinkmap = 2 };

// The page-rounded extent of an object's PT_LOAD segments; false without
// any.
bool loadExtent(const PhdrInfo* info, u32* start, u32* end) {
  u32 low = 0xFFFFFFFFu, high = 0;
  for (u32 i = 0; i < info->phnum; i++) {
    const u32* p = info->phdr + 8 * i;
    if (p[0] != 1) continue;  // PT_LOAD
    if (p[2] < low) low = p[2];
    if (p[2] + p[5] > high) high = p[2] + p[5];
  }
  if (low > high) return false;
  *start = info->address + (low & ~0xFFFu);
  *end = info->address + ((high + 0xFFF) & ~0xFFFu);
  return true;
}

struct RangeQuery {
  const char* name;
  u32 address;
  u32 start, end;
  bool found;
};

int findSegments(PhdrInfo* info, u32, void* data) {
  RangeQuery* q = (RangeQuery*)data;
  if (info->address != q->address || !info->name || !q->name) return 0;
  const char* a = info->name;
  const char* b = q->name;
  while (*a && *a == *b) a++, b++;
  if (*a != *b) return 0;
  if (!loadExtent(info, &q->start, &q->end)) return 0;
  q->found = true;
  return 1;
}

u32 libraryRange(u32 handle, u32* size) {
  LinkMap* map = nullptr;
  if (!handle || dlinfo((void*)(uptr)handle, kRtldDiLinkmap, &map) != 0 || !map) return 0;
  RangeQuery q = {map->name, map->loadAddress, 0, 0, false};
  dl_iterate_phdr(findSegments, &q);
  if (!q.found) return 0;
  *size = q.end - q.start;
  return q.start;
}

struct LibraryWalk {
  void (*visit)(const char* name, u32 base, u32 size, void* data);
  void* data;
  u32 seen;
};

int visitLoaded(PhdrInfo* info, u32, void* data) {
  LibraryWalk* w = (LibraryWalk*)data;
  // The first object is the program itself.
  if (w->seen++ == 0) return 0;
  u32 start, end;
  if (!loadExtent(info, &start, &end)) return 0;
  const char* name = info->name ? info->name : "";
  const char* file = name;
  for (const char* p = name; *p; p++)
    if (*p == '/') file = p + 1;
  w->visit(file, start, end - start, w->data);
  return 0;
}

bool forEachLoadedLibrary(void (*visit)(const char* name, u32 base, u32 size, void* data), void* data) {
  LibraryWalk w = {visit, data, 0};
  dl_iterate_phdr(visitLoaded, &w);
  return w.seen > 0;
}

}  // namespace

const Platform platform = {
    "glibc",
    {"libc.so.6"},
    openLibrary,
    findHostSymbol,
    hostLinkerError,
    libraryRange,
    closeHostLibrary,
    hostLibraryPathOf,
    describeHostAddress,
    forEachLoadedLibrary,
};
