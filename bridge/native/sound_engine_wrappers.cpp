// The slow path's wrapper of the two engine factories, slCreateEngine and
// xaCreateEngine: the engine they make reaches ARM code as a proxy.
#include "bridge/native/host_binding.h"
#include "bridge/native/interface_call.h"
#include "bridge/native/library_call_slow_path.h"
#include "runtime/guarded_copy.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/thread_block.h"

namespace {

enum : u32 { kXaCreateEngineSignature = 585 };

const char kNoHostFunction[] = "Library call %s has no host function; the guest gets %d\n";

// The host library of the factory, bound under the loader lock (at a safe
// point for stop-the-world), and its interface IDs with it.
void bindFactoryLibraryDefault(const char* libraryName) {
  ThreadBlock* b = currentThreadBlock();
  u32 saved = b->runState;
  b->runState = kRunSafePoint;
  recursiveLock(loaderLock());
  LibraryRecord* record = bindHostBackedLibrary(libraryName);
  if (record) bindInterfaceIds(record, record->name, lookupSymbolInLibraryCallback);
  recursiveUnlock(loaderLock());
  b->runState = saved;
}

}  // namespace

const SoundEngineLookups kDefaultSoundEngineLookups = {bindFactoryLibraryDefault};
SoundEngineLookups soundEngineLookups = kDefaultSoundEngineLookups;

void hostCallCreateEngine(LibraryCallEntry* entry) {
  GuestCpuState* s = currentGuestState();
  bool openMax = entry->signatureId == kXaCreateEngineSignature;
  u32 out = s->r[0];
  // Writing the out-pointer first keeps the engine from being made when
  // the guest could not be given it.
  if (!out || !writeGuestWord(out, 0)) {
    s->r[0] = kInterfaceResultParameterInvalid;
    return;
  }
  u32 host = loadHost(entry);
  if (!host) {
    logPrintf(kNoHostFunction, openMax ? "xaCreateEngine" : "slCreateEngine", -1);
    s->r[0] = 0xFFFFFFFFu;
    return;
  }
  soundEngineLookups.bindFactoryLibrary(openMax ? "libOpenMAXAL.so" : "libOpenSLES.so");
  // The slow path checked that the two stack words can be read.
  u32 stack[2] = {};
  guardedCopy(stack, (const void*)(uptr)s->r[13], sizeof stack);
  u32 engine = 0;
  const u32 words[6] = {(u32)(uptr)&engine, s->r[1], s->r[2], s->r[3], stack[0], stack[1]};
  u32 result = markedCall(host, words, 6);
  if (result != kInterfaceResultSuccess) {
    writeGuestWord(out, 0);
    s->r[0] = result;
    return;
  }
  u32 proxy = registerHostObject((u32)(uptr)SlInterfaceTable[kSlObjectInterface].methodTable, engine, 0, 1);
  if (!proxy) {
    // No row for it: the engine goes again and the guest gets the memory
    // failure with a null engine.
    if (engine) destroyHostObject(engine);
    s->r[0] = kInterfaceResultMemoryFailure;
    return;
  }
  writeGuestWord(out, proxy);
  s->r[0] = kInterfaceResultSuccess;
}
