// The device's x86 libraries behind the ARM stub libraries: one
// host-provided LibraryRecord per opened host library, and the lookups of
// names in them. A host library is opened with the platform's dynamic
// linker; its symbols are found through it.
#pragma once

#include "bridge/native/library_record.h"

extern LibraryList HostBackedLibraryList;

// Opens the host library of a file name with the platform linker, under
// its name, then under "/system/lib/"; 0 when neither opens.
u32 openHostLibrary(const char* name);
// The host-provided record of the path's file name, opening the host
// library when needed (under its name, then under "/system/lib/"); null
// when it cannot be opened.
LibraryRecord* bindHostBackedLibrary(const char* path);
// Unlinks a host-provided record and puts it on the free list.
void releaseHostRecord(LibraryRecord* record);
// The address of a name in one host library, with the retry of a name
// that ends in the ARM mangling of va_list ("St9__va_list") under the x86
// one ("Pc"); 0 when the library lacks it.
u32 lookupHostSymbolAddress(u32 platformHandle, const char* name);
// The address of a name in the host libraries behind an ARM library: its
// own host library when it is an ARM stub library, else those of its
// dependencies in order. 0 when none has it; *base gets the host record's
// base.
u32 resolveSymbol(LibraryRecord* requester, const char* name, u32* base);
// Whether references to the name bind to the host library's object (the
// host data symbols), and whether it is a host function that ARM code may
// branch to (the known host functions).
bool isHostDataSymbol(const char* name);
bool isKnownHostFunction(const char* name);
// Fills the host addresses of a host library's known functions (again
// only when its text range changed); a library other than libc.so and
// libz.so marks the host framework as bound.
void bindKnownHostLibrary(u32 platformHandle, const char* name, u32 textStart, u32 textSize);
// The host address of a known host function, 0 while unbound or unknown.
u32 knownHostFunctionAddress(const char* name);
// Records the host address of a known host function learnt at run time
// (the font library's allocation and stream functions); other names are
// ignored.
void setKnownHostFunctionAddress(const char* name, u32 address);
// 1 once a host library other than libc.so and libz.so has been bound.
u32 hostFrameworkBound();
