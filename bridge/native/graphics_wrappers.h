// The slow path's wrappers of the library calls that hand back host
// function addresses which ARM code will later call:
//
// - hostCallGetProcAddress (SignatureId 448): the graphics libraries'
//   query of a function address by name. The guest gets the ARM stub
//   function of the name (searched in libEGL.so, libGLESv1_CM.so,
//   libGLESv2.so in that order), whose library-call entry then holds the
//   host function the host's query returned; it never sees the host
//   address itself.
// - hostCallFontInit (42) and hostCallFontOpenFace (45): FreeType's
//   start-up and face opening in the host's libskia.so. After the host
//   call they take the allocation, release and stream-read functions out
//   of FreeType's records, so that a branch of guest code to one of them
//   is recognised as the known host function "ft_alloc", "ft_free" or
//   "ft_ansi_stream_io".
//
// Each takes the entry of the trap word (r15 already set to the return
// address), reads the guest registers, marks its host call itself (RunState
// 3 with a pending guest signal delivered first) and writes r0.
#pragma once

#include "bridge/native/library_calls.h"

enum : u32 {
  kGraphicsStubLibraryCount = 3,
  kProcNameMax = 256,          // a longer name is not searched in the stubs
  // FreeType's records as the host library lays them out (32-bit).
  kFtLibraryMemoryWord = 0,    // library record: its memory record
  kFtMemoryAllocWord = 4,      // memory record: the allocation function
  kFtMemoryFreeWord = 8,       // ... and the release function
  kFtFaceStreamWord = 104,     // face record: its stream record
  kFtStreamReadWord = 20,      // stream record: the read function
};

// The graphics stub libraries in the order the name is searched.
extern const char* const kGraphicsStubLibraries[kGraphicsStubLibraryCount];

// eglGetProcAddress and its GLES forms(r0 name).
void hostCallGetProcAddress(LibraryCallEntry* entry);
// FT_Init_FreeType(r0 library out).
void hostCallFontInit(LibraryCallEntry* entry);
// FT_New_Face-like open (r0 library, r1 path or stream, r2 face index,
// r3 face out).
void hostCallFontOpenFace(LibraryCallEntry* entry);

// What the wrappers ask of the loader and of the host binding, one record
// so that tests can put their own stub libraries and tables in.
struct GraphicsWrapperLookups {
  // The guest dlopen of an ARM stub library (flags 0): its handle, or 0.
  u32 (*openStubLibrary)(const char* name);
  // The guest dlsym in a handle: the ARM address of the name, or 0.
  u32 (*findStubSymbol)(u32 handle, const char* name);
  // Stores the host address in the known host function row of the name.
  // Null while the host binding offers no such store: the font wrappers
  // then fill no row.
  void (*setKnownHostFunction)(const char* name, u32 address);
};
extern GraphicsWrapperLookups graphicsWrapperLookups;
// The lookups of the build (what graphicsWrapperLookups holds at start).
extern const GraphicsWrapperLookups kDefaultGraphicsWrapperLookups;
