// The dynamic-linking interface that ARM code and the Android runtime use:
// dlopen, dlsym, dlclose, dladdr, dlerror and dl_unwind_find_exidx over the
// loader's records. A handle is the address of a LibraryRecord. Errors are
// reported through one process-wide message buffer, never logged.
#pragma once

#include "bridge/native/library_record.h"

// The pseudo handles of dlsym: the default search order and the libraries
// after the caller's.
enum : u32 {
  kRtldDefault = 0xFFFFFFFFu,
  kRtldNext = 0xFFFFFFFEu,
};

// Puts the runtime library's own record, which exports these functions,
// at the head of the ARM and host library lists (start-up).
void initLibraryLists();

u32 guestDlopen(const char* name, u32 flags);
u32 guestDlsym(u32 handle, const char* name);
// 0 when the last reference went, else the references left (0 for a null
// handle).
u32 guestDlclose(u32 handle);
// {file name, file base, symbol name, symbol address}.
struct GuestDlInfo {
  u32 fileName;
  u32 fileBase;
  u32 symbolName;
  u32 symbolAddress;
};
u32 guestDladdr(u32 address, GuestDlInfo* info);
// The pending message, or null; reading clears it.
const char* guestDlerror();
u32 guestDlUnwindFindExidx(u32 pc, u32* count);
