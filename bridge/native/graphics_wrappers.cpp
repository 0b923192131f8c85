#include "bridge/native/graphics_wrappers.h"

#include "bridge/native/host_binding.h"

#include "bridge/native/guest_dl.h"
#include "bridge/native/library_call_slow_path.h"
#include "runtime/guarded_copy.h"
#include "runtime/log.h"
#include "runtime/pc_sets.h"
#include "runtime/rtlibc.h"
#include "runtime/signals.h"
#include "runtime/thread_block.h"

const char* const kGraphicsStubLibraries[kGraphicsStubLibraryCount] = {
    "libEGL.so",
    "libGLESv1_CM.so",
    "libGLESv2.so",
};

namespace {

const char kNoHostFunction[] = "Library call %s has no host function; the guest gets %d\n";

enum : u32 { kFontFailure = 0xFFFFFFFFu };

u32 openStubLibraryDefault(const char* name) { return guestDlopen(name, 0); }

// The word at base + offset of a host record; 0 for a null record or one
// that cannot be read (the host gave us something other than its record).
u32 recordWord(u32 base, u32 offset) {
  u32 v = 0;
  if (!base || guardedReadWord(base + offset, &v) != 0) return 0;
  return v;
}

// A row is filled only with a function the host has: a 0 word (a memory
// stream has no read function) leaves what an earlier call stored.
void fillKnownRow(const char* name, u32 address) {
  if (address && graphicsWrapperLookups.setKnownHostFunction)
    graphicsWrapperLookups.setKnownHostFunction(name, address);
}

// The ARM stub function of the name: the first stub library that opens and
// has it, or 0.
u32 findStubFunction(const char* name) {
  for (const char* library : kGraphicsStubLibraries) {
    u32 handle = graphicsWrapperLookups.openStubLibrary(library);
    if (!handle) continue;
    u32 address = graphicsWrapperLookups.findStubSymbol(handle, name);
    if (address) return address;
  }
  return 0;
}

}  // namespace

const GraphicsWrapperLookups kDefaultGraphicsWrapperLookups = {
    openStubLibraryDefault,
    guestDlsym,
    setKnownHostFunctionAddress,
};
GraphicsWrapperLookups graphicsWrapperLookups = kDefaultGraphicsWrapperLookups;

void hostCallGetProcAddress(LibraryCallEntry* entry) {
  GuestCpuState* s = currentGuestState();
  u32 guestName = s->r[0];
  // Design: the name is searched in the stubs through a guarded copy. A
  // null, unreadable or overlong name finds no stub, and the host still
  // gets the guest's pointer: its own answer to such a name (a null
  // function) is what the guest sees, never a fault inside the bridge.
  char name[kProcNameMax];
  u32 stub = 0;
  if (guestName && guardedStringIn(name, (const char*)(uptr)guestName, sizeof name) == 0 &&
      rtStrlen(name) + 1 < sizeof name)
    stub = findStubFunction(name);
  u32 host = loadHost(entry);
  u32 found = 0;
  if (host) {
    u32 words[1] = {guestName};
    found = markedCall(host, words, 1);
  } else {
    logPrintf(kNoHostFunction, "eglGetProcAddress", (s32)stub);
  }
  // The stub's entry takes the host function, so the guest's calls of the
  // stub reach it. A stub without a trap word of the table keeps its entry.
  u32 word;
  if (found && stub && probeGuestWord(stub, &word) == 1 && isLibraryCallTrapWord(word)) {
    LibraryCallEntry* e = libraryCallEntry(trapWordIndex(word));
    if (e) setLibraryCallHost(e, found);
  }
  s->r[0] = stub;
}

void hostCallFontInit(LibraryCallEntry* entry) {
  GuestCpuState* s = currentGuestState();
  u32 host = loadHost(entry);
  if (!host) {
    logPrintf(kNoHostFunction, "FT_Init_FreeType", (s32)kFontFailure);
    s->r[0] = kFontFailure;
    return;
  }
  u32 out = s->r[0];
  u32 words[1] = {out};
  u32 r = markedCall(host, words, 1);
  // Design: the records are read only after a success and through guarded
  // reads. A null out-pointer gets the host's own error (FreeType's
  // invalid argument) and a failed or foreign record fills no row.
  if (r == 0 && out) {
    u32 memory = recordWord(recordWord(out, 0), kFtLibraryMemoryWord);
    if (memory) {
      fillKnownRow("ft_alloc", recordWord(memory, kFtMemoryAllocWord));
      fillKnownRow("ft_free", recordWord(memory, kFtMemoryFreeWord));
    }
  }
  s->r[0] = r;
}

void hostCallFontOpenFace(LibraryCallEntry* entry) {
  GuestCpuState* s = currentGuestState();
  u32 host = loadHost(entry);
  if (!host) {
    logPrintf(kNoHostFunction, "FT_Open_Face", (s32)kFontFailure);
    s->r[0] = kFontFailure;
    return;
  }
  u32 out = s->r[3];
  u32 words[4] = {s->r[0], s->r[1], s->r[2], out};
  u32 r = markedCall(host, words, 4);
  // Design: the face record is the word the host stored at the face
  // out-pointer itself, whatever the face index (FreeType stores the one
  // face there for every index, a negative one too). Read as for font
  // init: after a success, guarded, a null out-pointer left to the host.
  if (r == 0 && out) {
    u32 stream = recordWord(recordWord(out, 0), kFtFaceStreamWord);
    if (stream) fillKnownRow("ft_ansi_stream_io", recordWord(stream, kFtStreamReadWord));
  }
  s->r[0] = r;
}
