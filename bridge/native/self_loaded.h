// ARM shared objects that guest code maps by itself (its own loader) rather
// than through dlopen: when guest code makes such an image readable and
// executable, the bridge fills a record of it from its dynamic section so
// that the translator recognises its C library routines.
#pragma once

#include "bridge/native/library_record.h"

// 1 when [address, address + length) holds an ARM shared object's header
// in the guest program's range, after filling *library with the record of
// it (a record of the caller's own); else 0.
u32 recognizeSelfMappedLibrary(u32 address, u32 length, void** library);
// 1 when the image is an ARM ELF shared object with a dynamic segment,
// after filling the record (its name from DT_SONAME, or "<self-load.so>");
// else 0. Tables that lie outside the image are not taken.
u32 registerSelfLoadedLibrary(u32 image, u32 length, LibraryRecord* record);
// Offers the image's function symbols to the translator's table of
// recognised library routines.
void bindLibcAndLibm(void* library);
