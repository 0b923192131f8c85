// The loader's record of one ARM library (and of each host-provided library
// and list head). Its first 260 bytes follow the platform linker's library
// record, because the record's address is the handle that ARM code gets
// from dlopen; the offsets below are fixed.
#pragma once

#include <stddef.h>

#include "runtime/types.h"

struct LibraryRecord {
  char name[128];             // file name without directories
  u32 phdr;                   // program header table in the mapped image
  u32 phnum;
  u32 entry;                  // 0
  u32 base;                   // load address: start of the library's block
  u32 size;                   // page-rounded extent of the PT_LOAD segments
  s32 blockIndex;             // block of the guest library region, -1 for none
  u32 dynamic;                // dynamic section, -1 until found (host record: platform handle)
  u32 writeProtectStart;      // lowest start of a non-writable segment, -1 for none
  u32 writeProtectEnd;        // highest page-rounded end of one, 0 for none
  LibraryRecord* next;        // next record of the same list
  u32 flags;                  // kLibraryLinked, kLibraryError, kLibraryHostProvided
  u32 strtab;
  u32 symtab;                 // 16-byte ELF symbols
  u32 nbucket;                // SysV hash
  u32 nchain;                 // SysV hash chain count (= number of symbols)
  u32 bucket;
  u32 chain;
  u32 pltGot;
  u32 pltRel;
  u32 pltRelCount;
  u32 rel;
  u32 relCount;
  u32 preinitArray;
  u32 preinitArrayCount;
  u32 initArray;
  u32 initArrayCount;
  u32 finiArray;
  u32 finiArrayCount;
  u32 initFunc;
  u32 finiFunc;
  u32 armExidx;               // p_vaddr of PT_ARM_EXIDX, not relocated
  u32 armExidxCount;
  u32 refCount;
  u32 linkMap[5];             // reserved, zero
  u32 constructorsCalled;
  u32 loadBias;               // equal to base
  u32 relroStart;             // base + p_vaddr of PT_GNU_RELRO, 0 for none
  u32 relroSize;
  u32 classHash;              // the library's class symbol hash, 0 until built
  u32 classHashSize;
  u32 kind;                   // kOrdinaryLibrary or kSystemLibrary
  u32 bindsHostData;          // 1 when linking bound a host data symbol
  u32 execAdded;              // execute permission added to its maps lines
  u8 fileDigest[16];          // MD5 of the file (persistent cache)
  // The GNU hash table (DT_GNU_HASH), for libraries that carry no SysV
  // hash: its address (0 for none) and the symbol count it implies.
  u32 gnuHash;
  u32 symbolCount;
};

#define LIB_OFF(f) offsetof(LibraryRecord, f)
static_assert(LIB_OFF(phdr) == 128, "phdr");
static_assert(LIB_OFF(phnum) == 132, "phnum");
static_assert(LIB_OFF(entry) == 136, "entry");
static_assert(LIB_OFF(base) == 140, "base");
static_assert(LIB_OFF(size) == 144, "size");
static_assert(LIB_OFF(blockIndex) == 148, "blockIndex");
static_assert(LIB_OFF(dynamic) == 152, "dynamic");
static_assert(LIB_OFF(writeProtectStart) == 156, "writeProtectStart");
static_assert(LIB_OFF(writeProtectEnd) == 160, "writeProtectEnd");
static_assert(LIB_OFF(next) == 164, "next");
static_assert(LIB_OFF(flags) == 168, "flags");
static_assert(LIB_OFF(strtab) == 172, "strtab");
static_assert(LIB_OFF(symtab) == 176, "symtab");
static_assert(LIB_OFF(nbucket) == 180, "nbucket");
static_assert(LIB_OFF(nchain) == 184, "nchain");
static_assert(LIB_OFF(bucket) == 188, "bucket");
static_assert(LIB_OFF(chain) == 192, "chain");
static_assert(LIB_OFF(pltGot) == 196, "pltGot");
static_assert(LIB_OFF(pltRel) == 200, "pltRel");
static_assert(LIB_OFF(pltRelCount) == 204, "pltRelCount");
static_assert(LIB_OFF(rel) == 208, "rel");
static_assert(LIB_OFF(relCount) == 212, "relCount");
static_assert(LIB_OFF(preinitArray) == 216, "preinitArray");
static_assert(LIB_OFF(preinitArrayCount) == 220, "preinitArrayCount");
static_assert(LIB_OFF(initArray) == 224, "initArray");
static_assert(LIB_OFF(initArrayCount) == 228, "initArrayCount");
static_assert(LIB_OFF(finiArray) == 232, "finiArray");
static_assert(LIB_OFF(finiArrayCount) == 236, "finiArrayCount");
static_assert(LIB_OFF(initFunc) == 240, "initFunc");
static_assert(LIB_OFF(finiFunc) == 244, "finiFunc");
static_assert(LIB_OFF(armExidx) == 248, "armExidx");
static_assert(LIB_OFF(armExidxCount) == 252, "armExidxCount");
static_assert(LIB_OFF(refCount) == 256, "refCount");
static_assert(LIB_OFF(linkMap) == 260, "link map");
static_assert(LIB_OFF(constructorsCalled) == 280, "constructorsCalled");
static_assert(LIB_OFF(loadBias) == 284, "loadBias");
static_assert(LIB_OFF(relroStart) == 288, "relroStart");
static_assert(LIB_OFF(relroSize) == 292, "relroSize");
static_assert(LIB_OFF(classHash) == 296, "classHash");
static_assert(LIB_OFF(classHashSize) == 300, "classHashSize");
static_assert(LIB_OFF(kind) == 304, "kind");
static_assert(LIB_OFF(bindsHostData) == 308, "bindsHostData");
static_assert(LIB_OFF(execAdded) == 312, "execAdded");
static_assert(LIB_OFF(fileDigest) == 316, "fileDigest");
static_assert(LIB_OFF(gnuHash) == 332, "gnuHash");

enum : u32 {
  kLibraryLinked = 1u << 0,
  kLibraryError = 1u << 1,
  kLibraryHostProvided = 1u << 31,
  kOrdinaryLibrary = 1,
  kSystemLibrary = 2,
  kLibraryPoolSize = 128,
};

// {host-provided record or 0, ARM record}: one per DT_NEEDED entry, its
// address stored in the entry's d_val once the library is linked.
struct NeededPair {
  LibraryRecord* host;
  LibraryRecord* arm;
};
static_assert(sizeof(NeededPair) == 8, "NeededPair");

// A list of records with its head, tail, pool and free list.
struct LibraryList {
  LibraryRecord* head;
  LibraryRecord* tail;
  LibraryRecord* freeList;
  u32 poolUsed;
  LibraryRecord pool[kLibraryPoolSize];
};
extern LibraryList ArmLibraryList;

// The ELF words the loader reads.
struct Elf32Sym {
  u32 st_name;
  u32 st_value;
  u32 st_size;
  u8 st_info;
  u8 st_other;
  u16 st_shndx;
};
static_assert(sizeof(Elf32Sym) == 16, "Elf32_Sym");

struct Elf32Phdr {
  u32 p_type;
  u32 p_offset;
  u32 p_vaddr;
  u32 p_paddr;
  u32 p_filesz;
  u32 p_memsz;
  u32 p_flags;
  u32 p_align;
};
static_assert(sizeof(Elf32Phdr) == 32, "Elf32_Phdr");

VM_INLINE const char* fileNameOf(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; p++)
    if (*p == '/') name = p + 1;
  return name;
}

// 1 when [address, address + length) lies inside the library's image.
VM_INLINE bool inLibraryImage(const LibraryRecord* r, u32 address, u32 length) {
  return address - r->base <= r->size && length <= r->size - (address - r->base);
}
