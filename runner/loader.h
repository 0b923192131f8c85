// The ARM program loader of velmora: maps a static or dynamic ARM ELF
// executable (and the ARM dynamic linker for a dynamic one), builds the
// guest's initial stack with its argument, environment and auxiliary
// vectors, and emulates the program break.
#pragma once

#include "runtime/types.h"

// The 32-bit ELF file header and program header.
struct ElfHeader {
  u8 ident[16];
  u16 type;
  u16 machine;
  u32 version;
  u32 entry;
  u32 phoff;
  u32 shoff;
  u32 flags;
  u16 ehsize;
  u16 phentsize;
  u16 phnum;
  u16 shentsize;
  u16 shnum;
  u16 shstrndx;
};
static_assert(sizeof(ElfHeader) == 52, "ELF header");

struct ElfProgramHeader {
  u32 type;
  u32 offset;
  u32 vaddr;
  u32 paddr;
  u32 filesz;
  u32 memsz;
  u32 flags;
  u32 align;
};
static_assert(sizeof(ElfProgramHeader) == 32, "ELF program header");

struct ElfSectionHeader {
  u32 name;
  u32 type;
  u32 flags;
  u32 addr;
  u32 offset;
  u32 size;
  u32 link;
  u32 info;
  u32 addralign;
  u32 entsize;
};
static_assert(sizeof(ElfSectionHeader) == 40, "ELF section header");

struct ElfSymbol {
  u32 name;
  u32 value;
  u32 size;
  u8 info;
  u8 other;
  u16 shndx;
};
static_assert(sizeof(ElfSymbol) == 16, "ELF symbol");

enum : u32 {
  kElfTypeExec = 2,
  kElfTypeDyn = 3,
  kElfMachineArm = 40,
  kPtLoad = 1,
  kPtInterp = 3,
  kPtPhdr = 6,
  kPtGnuStack = 0x6474e551,
  kPfX = 1,
  kPfW = 2,
  kPfR = 4,
  kReadImpliesExec = 0x400000,
  kPerLinux32 = 8,
};

// Auxiliary-vector types the loader reads or writes.
enum : u32 {
  kAtNull = 0,
  kAtPhdr = 3,
  kAtPhent = 4,
  kAtPhnum = 5,
  kAtPagesz = 6,
  kAtBase = 7,
  kAtFlags = 8,
  kAtEntry = 9,
  kAtUid = 11,
  kAtEuid = 12,
  kAtGid = 13,
  kAtEgid = 14,
  kAtHwcap = 16,
  kAtClktck = 17,
  kAtSecure = 23,
  kAtRandom = 25,
  kAuxvIndexTypes = 44,  // types 1..43
};

// What the loader leaves for the runner and for guestBrk.
struct LoaderRecord {
  u32 initialBreak;         // the main program's end in memory (not rounded)
  u32 dataStart;            // the last loadable segment's start
  u32 dataFileEnd;          // the last loadable segment's end of file data
  u32 initialStackPointer;  // the guest sp at the start
  u32 currentBreak;         // changed only by guestBrk
  u32 entryAddress;         // the dynamic linker's entry, else the program's
};

// The device path of the ARM dynamic linker that every dynamic program gets.
#define kArmLinkerPath "/system/lib/arm/linker"

// Loads argv[1] and builds the initial stack below stackTop; the host's
// argv array and argument strings are rewritten in place. 1 on success, 0
// on any failure (nothing is shown).
u32 loadGuestProgram(int argc, char** argv, char** envp, LoaderRecord* record, u32 stackTop, u32* personality);
// Maps the loadable segments of one ELF file; the main program's call
// (isInterpreter 0) also sets the record's break and data fields.
u32 mapElfSegments(int fd, const ElfHeader* header, const ElfProgramHeader* phdrs, u32 isInterpreter, u32* biasOut,
                   u32* phdrAddressOut, LoaderRecord* record, u32 personality);
// Why the last load failed (never shown; for tests and debugging).
const char* lastLoadFailure();
// The program break: the break in force after the request.
u32 guestBrk(u32 request);

// Calls offer(name, address, size, context) for every defined function
// symbol of the file's symbol tables (address = value + bias). Sections that
// cannot be read, or that reach outside the file, are skipped.
void forEachFunctionSymbol(int fd, const ElfHeader* header, u32 bias,
                           void (*offer)(const char* name, u32 address, u32 size, void* context), void* context);
