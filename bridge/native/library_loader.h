// The ARM library loader: finding, checking and mapping an ARM shared
// library in the guest library region, linking it against its dependencies
// (REL relocations), running its constructors as guest code and releasing
// it on its last reference. Everything runs under the loader's recursive
// lock with the thread at a safe point (RunState 5).
#pragma once

#include "bridge/native/library_record.h"

// The directory (up to its last slash) of the last library requested under
// "/data/app-lib/": the third place searched for a library named without
// a directory.
extern char AppLibraryDirectory[128];

// The linked record of the ARM library, loading and linking it when it is
// not loaded yet; null when it cannot be. requester: the library whose
// dependency this is, or null. The reference count is not changed.
LibraryRecord* loadLibrary(const char* name, LibraryRecord* requester);
// Finds, checks and maps one library: its new record (not linked) or null.
LibraryRecord* loadLibraryFile(const char* name);

// Reads the dynamic section, loads the dependencies, relocates and
// protects the library: 0 when linked, -1 when it failed (error flag set).
s32 linkLibrary(LibraryRecord* record);
// Applies count REL entries at table: 0, or -1 at the first entry that
// cannot be applied.
s32 relocateLibrary(LibraryRecord* record, u32 table, u32 count, bool classBridging);

// The symbol of a name in one ARM record's own hash table (global or weak,
// defined), or null; an internal-visibility symbol is replaced by the
// unsupported-symbol trap for an ordinary requester.
const Elf32Sym* lookupSymbolInLibrary(LibraryRecord* record, const char* name, LibraryRecord* requester);
// When the word at address (a symbol of definer) is a library-call trap
// word, looks the name up in the host libraries behind requester and
// stores the host function in the trap's library-call entry.
void resolveTrapWordOf(LibraryRecord* requester, LibraryRecord* definer, u32 address, const char* name);
// The first linked ARM library that holds the address, or null.
LibraryRecord* libraryForAddress(u32 address);
// The defined symbol of the record whose range covers the address, or null.
const Elf32Sym* symbolForAddress(u32 address, LibraryRecord* record);

// What the loader asks of the Java bridge above it: running a guest
// function without arguments to its return on the calling thread (the
// native-method call, for constructors and finalizers). compose/ fills it.
struct LoaderHooks {
  void (*callGuestFunction)(u32 function);
};
extern LoaderHooks loaderHooks;

// Runs the constructors of a library and of its dependencies (these
// first), once each, as guest code on the calling thread.
void runConstructors(LibraryRecord* record);
// Drops one reference; on the last one runs the finalizers and releases
// the library and its dependencies. The references left.
u32 unloadLibrary(LibraryRecord* record);
