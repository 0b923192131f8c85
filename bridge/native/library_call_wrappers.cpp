#include "bridge/native/library_call_wrappers.h"

#include "bridge/native/guest_thunks.h"
#include "bridge/native/host_ranges.h"
#include "bridge/native/library_call_slow_path.h"
#include "codecache/helper_segment.h"
#include "runtime/bridge_hooks.h"
#include "runtime/cpu_features.h"
#include "runtime/file_syscalls.h"
#include "runtime/guarded_copy.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"
#include "runtime/runloop.h"
#include "runtime/signals.h"
#include "runtime/thread_block.h"

namespace {

enum : u32 {
  kEinval = 22,
  kEof = 0xFFFFFFFFu,
  kPageSize = 4096,
};

const u32 kDefaultThreadAttr[kThreadAttrWords] = {0, 0, kDefaultThreadStackSize, kDefaultThreadGuardSize, 0, 0};

const char kNoHostFunction[] = "Library call %s has no host function; the guest gets %d\n";

// The entry's host function, or 0 with the guest's r0 set to the failure
// value and a log line (a device library that lacks the name).
u32 hostOf(const LibraryCallEntry* e, GuestCpuState* s, const char* name, u32 failure) {
  u32 host = __atomic_load_n(&e->hostFunction, __ATOMIC_RELAXED);
  if (!host) {
    logPrintf(kNoHostFunction, name, (s32)failure);
    s->r[0] = failure;
  }
  return host;
}

VM_INLINE u32 roundUpToPage(u32 v) { return (v + kPageSize - 1) & ~(kPageSize - 1); }
}  // namespace

void prepareGuestThread(const GuestCpuState* caller, const u32* attr, u32 startRoutine, u32 argument,
                        PreparedThread* out) {
  ThreadStartBlock* start = (ThreadStartBlock*)runtimeAlloc(sizeof(ThreadStartBlock));
  if (!start) fatalStop();
  rtMemset(start, 0, sizeof *start);
  start->hostTls = 0;
  ThreadBlock* block = newThreadBlock(false);
  start->threadBlock = block;

  GuestCpuState* s = &start->startState;
  rtMemcpy(s, caller, sizeof(GuestCpuState));
  // Bit 0 of the start routine selects Thumb, since the pc is not split.
  s->r[15] = startRoutine;
  s->pcSplit = 0;
  s->itState = 0;
  s->tls = 0;  // the thread start gives the thread a TLS value of its own
  s->r[0] = argument;

  u32 guard = attr[3];
  u32 guestSize = roundUpToPage(attr[2]) + kPageSize;
  u32 guestBase = allocThreadStack(guestSize, guard);
  s->r[13] = guestBase + guestSize - kGuestStackTopReserve;
  block->rec.guestStackBase = guestBase;
  block->rec.guestStackSize = guestSize;
  // A return from the start routine ends the guest run.
  s->r[14] = helperAddressOf(&GuestReturnTrap);

  rtMemcpy(out->attr, attr, sizeof out->attr);
  u32 hostSize = guestSize < kMinHostThreadStack ? (u32)kMinHostThreadStack : guestSize;
  block->rec.hostStackBase = 0;
  block->rec.hostStackSize = 0;
  if (attr[1] == 0) {
    u32 hostBase = allocThreadStack(hostSize, guard);
    out->attr[1] = hostBase;
    out->attr[2] = hostSize;
    block->rec.hostStackBase = hostBase;
    block->rec.hostStackSize = hostSize;
  }
  out->start = start;
}

// Design: a creation that failed never ran the new thread, so its start
// block, its ThreadBlock and both stacks are still ours; they all go back.
void discardGuestThread(PreparedThread* p) {
  ThreadStartBlock* start = p->start;
  if (!start) return;
  ThreadBlock* block = start->threadBlock;
  ThreadRecord* rec = &block->rec;
  if (rec->guestStackBase) freeThreadStack(rec->guestStackBase, rec->guestStackSize);
  if (rec->hostStackBase) freeThreadStack(rec->hostStackBase, rec->hostStackSize);
  rec->guestStackBase = rec->hostStackBase = 0;
  freeThreadBlockPages(block);
  runtimeFree(start);
  p->start = nullptr;
}

// The runtime's guestThreadStart ends its thread with the exit system
// call, which suits the child of a guest clone (it has no caller). A
// thread of the host thread library has one: returning to it lets the
// library finish the thread and hand the guest's r0 to pthread_join.
extern "C" u32 hostThreadEntryOfGuest(ThreadStartBlock* start) {
  ThreadBlock* b = start->threadBlock;
  initThreadBlock(b);
  installThreadBlock(b);
  rtMemcpy(&b->cpu, &start->startState, sizeof(GuestCpuState));
  if (b->cpu.tls == 0)
    b->cpu.tls = hostThreadPointer();
  else
    setHostThreadPointer(b->cpu.tls);
  u64 mask = start->signalMask;
  initThreadSignals(mask);
  initThreadRuntime(b);
  registerThread(b);
  b->runState = kRunInRuntime;
  restoreSignalMask(mask);
  runtimeFree(start);
  runGuest();
  // From here on the thread is host code until it is gone.
  b->runState = kRunHostCode;
  return b->cpu.r[0];
}

void hostCallCreateThread(LibraryCallEntry* entry) {
  GuestCpuState* s = currentGuestState();
  u32 host = hostOf(entry, s, "pthread_create", kEinval);
  if (!host) return;
  // Design: the thread out-pointer and the attribute record are read and
  // written by the host, but a null out-pointer or an unreadable record
  // would fault here, before it: they get EINVAL, the thread library's
  // answer to an argument it cannot use, and nothing is taken.
  u32 attr[kThreadAttrWords];
  if (!s->r[0]) {
    s->r[0] = kEinval;
    return;
  }
  if (s->r[1] == 0) {
    rtMemcpy(attr, kDefaultThreadAttr, sizeof attr);
  } else if (guardedCopy(attr, (const void*)(uptr)s->r[1], sizeof attr) != 0) {
    s->r[0] = kEinval;
    return;
  }
  PreparedThread p;
  prepareGuestThread(s, attr, s->r[2], s->r[3], &p);
  u32 saved = markHostCall();
  blockAllSignals(&p.start->signalMask);
  u64 previous = p.start->signalMask;
  u32 words[4] = {s->r[0], (u32)(uptr)p.attr, (u32)(uptr)&hostThreadEntryOfGuest, (u32)(uptr)p.start};
  u32 r = (u32)hostCallWords(host, words, 4);
  restoreSignalMask(previous);
  unmarkHostCall(saved);
  // The thread library reports a failure by a nonzero error number (a
  // negative one by the raw clone): either way the thread never ran.
  if (r != 0) discardGuestThread(&p);
  s->r[0] = r;
}

void hostCallGetStack(LibraryCallEntry*) {
  GuestCpuState* s = currentGuestState();
  ThreadRecord* rec = currentThreadRecord();
  u32 baseOut = s->r[1], sizeOut = s->r[2];
  if (!baseOut || !sizeOut || guardedWriteWord(baseOut, rec->guestStackBase) != 0 ||
      guardedWriteWord(sizeOut, rec->guestStackSize) != 0) {
    s->r[0] = 0xFFFFFFFFu;
    return;
  }
  s->r[0] = 0;
}

void hostCallGetAuxValue(LibraryCallEntry* entry) {
  GuestCpuState* s = currentGuestState();
  u32 type = s->r[0];
  if (type == kAuxHwcap || type == kAuxHwcap2) {
    u32 saved = markHostCall();
    u32 word = 0;
    if (type == kAuxHwcap && getGuestHwcap(&word) != 0) word = 0;
    if (type == kAuxHwcap2) word = 0;
    unmarkHostCall(saved);
    s->r[0] = word;
    return;
  }
  u32 host = hostOf(entry, s, "getauxval", 0);
  if (!host) return;
  u32 words[1] = {type};
  s->r[0] = markedCall(host, words, 1);
}

void hostCallFopen(LibraryCallEntry* entry) {
  GuestCpuState* s = currentGuestState();
  u32 host = hostOf(entry, s, "fopen", 0);
  if (!host) return;
  const char* path = (const char*)(uptr)s->r[0];
  // The guest's path as read through a guarded copy: a null or unreadable
  // path matches nothing here and goes to the host unchanged, which gives
  // its own error for it.
  char guestPath[kGuestPathMax];
  bool readable = path && guardedStringIn(guestPath, path, sizeof guestPath) == 0;
  char cpuinfo[512];
  if (readable && rtStrcmp(guestPath, "/proc/cpuinfo") == 0) {
    // The same choice as the runtime's own open of the file: the NEON
    // description for an application in the device's list.
    cpuinfoPath(cpuinfo, sizeof cpuinfo);
    path = cpuinfo;
  } else if (readable) {
    const char* copy = findEmulatedFile(guestPath);
    if (copy) path = copy;
  }
  u32 words[2] = {(u32)(uptr)path, s->r[1]};
  u32 stream = markedCall(host, words, 2);
  if (stream && readable && isOwnMapsPath(guestPath)) {
    addExecToLibraryMappings();
    currentThreadRecord()->mapsFile = stream;
  }
  s->r[0] = stream;
}

void hostCallFclose(LibraryCallEntry* entry) {
  GuestCpuState* s = currentGuestState();
  u32 stream = s->r[0];
  // Design: no stream is no record to read or close; the guest gets EOF,
  // fclose's own error, where the host library would fault on it.
  if (!stream) {
    s->r[0] = kEof;
    return;
  }
  u32 host = hostOf(entry, s, "fclose", kEof);
  if (!host) return;
  // The close function of a bionic stream made by ARM code (funopen) is
  // guest code: the host calls it through its thunk. The word is read
  // through a guarded copy, since the stream may be any host record or
  // none; an unreadable one is left to the host.
  u32 slot = stream + kStreamCloseWord, close = 0;
  if (guardedReadWord(slot, &close) == 0 && inGuestLibraryRegion(close)) {
    u32 thunk = wrapGuestFunction(close, 1);
    if (thunk != close) guardedWriteWord(slot, thunk);
  }
  u32 words[1] = {stream};
  u32 r = markedCall(host, words, 1);
  ThreadRecord* rec = currentThreadRecord();
  if (rec->mapsFile && rec->mapsFile == stream) {
    removeExecFromLibraryMappings();
    rec->mapsFile = 0;
  }
  s->r[0] = r;
}
