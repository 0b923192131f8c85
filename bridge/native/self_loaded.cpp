#include "bridge/native/self_loaded.h"

#include "runtime/pc_sets.h"
#include "runtime/rtlibc.h"

namespace {

enum : u32 {
  kGuestProgramLow = 0x400000,
  kGuestProgramHigh = 0x4000000,
  kPtDynamic = 2,
  kDtNull = 0,
  kDtHash = 4,
  kDtStrtab = 5,
  kDtSymtab = 6,
  kDtSoname = 14,
};

// The first 20 bytes of a 32-bit little-endian ARM shared object.
const u8 kArmSharedObjectHeader[20] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 40, 0};

// The record that the guest mprotect path fills for the image it saw.
LibraryRecord selfMappedRecord;

VM_INLINE u32 word(u32 address) { return *(const u32*)(uptr)address; }
VM_INLINE bool inImage(u32 image, u32 length, u32 address, u32 size) {
  return address - image <= length && size <= length - (address - image);
}

}  // namespace

u32 recognizeSelfMappedLibrary(u32 address, u32 length, void** library) {
  if (length <= 20 || address < kGuestProgramLow || address + length >= kGuestProgramHigh ||
      address + length < address)
    return 0;
  if (rtMemcmp((const void*)(uptr)address, kArmSharedObjectHeader, sizeof kArmSharedObjectHeader) != 0) return 0;
  *library = &selfMappedRecord;
  return registerSelfLoadedLibrary(address, length, &selfMappedRecord);
}

u32 registerSelfLoadedLibrary(u32 image, u32 length, LibraryRecord* r) {
  if (length < 52) return 0;
  const u8* h = (const u8*)(uptr)image;
  if (h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F' || *(const u16*)(h + 18) != 40) return 0;
  r->strtab = 0;
  r->dynamic = 0;
  r->symtab = 0;
  r->base = image;
  r->size = length;
  r->nbucket = r->nchain = r->bucket = r->chain = 0;
  r->symbolCount = 0;
  r->gnuHash = 0;
  u32 phoff = word(image + 28), phnum = *(const u16*)(h + 44);
  if (phoff > length || phnum * sizeof(Elf32Phdr) > length - phoff) return 0;
  const Elf32Phdr* ph = (const Elf32Phdr*)(uptr)(image + phoff);
  u32 dynamic = 0;
  for (u32 i = 0; i < phnum && !dynamic; i++)
    if (ph[i].p_type == kPtDynamic) dynamic = image + ph[i].p_vaddr;
  if (!dynamic) return 0;
  r->dynamic = dynamic;
  u32 soname = (u32)-1, taken = 0, hash = 0;
  for (u32 d = dynamic; taken < 4 && inImage(image, length, d, 8) && word(d) != kDtNull; d += 8) {
    u32 value = word(d + 4);
    switch (word(d)) {
      case kDtHash: hash = image + value; taken++; break;
      case kDtStrtab: r->strtab = image + value; taken++; break;
      case kDtSymtab: r->symtab = image + value; taken++; break;
      case kDtSoname: soname = value; taken++; break;
      default: break;
    }
  }
  if (hash && inImage(image, length, hash, 8)) {
    u32 nbucket = word(hash), nchain = word(hash + 4);
    if (nbucket <= length / 4 && nchain <= length / 4 && inImage(image, length, hash + 8, 4 * (nbucket + nchain))) {
      r->nbucket = nbucket;
      r->nchain = nchain;
      r->bucket = hash + 8;
      r->chain = r->bucket + 4 * nbucket;
      if (r->symtab && inImage(image, length, r->symtab, nchain * sizeof(Elf32Sym))) r->symbolCount = nchain;
    }
  }
  // The name, when the string lies in the image and ends there.
  const char* name = "<self-load.so>";
  if (soname != (u32)-1 && r->strtab && inImage(image, length, r->strtab + soname, 1)) {
    u32 start = r->strtab + soname;
    for (u32 p = start; p < image + length; p++)
      if (*(const char*)(uptr)p == 0) {
        if (p - start < sizeof r->name) name = (const char*)(uptr)start;
        break;
      }
  }
  rtStrcpy(r->name, name);
  return 1;
}

void bindLibcAndLibm(void* library) {
  LibraryRecord* r = (LibraryRecord*)library;
  if (!r || !r->symtab || !r->symbolCount || !r->strtab) return;
  u32 libcOrLibm = rtStrcmp(r->name, "libc.so") == 0 || rtStrcmp(r->name, "libm.so") == 0;
  u32 end = r->base + r->size;
  lockLibCallMap();
  for (u32 i = 0; i < r->symbolCount; i++) {
    const Elf32Sym* s = (const Elf32Sym*)(uptr)(r->symtab + i * sizeof(Elf32Sym));
    if ((s->st_info & 0xF) != 2 || s->st_shndx == 0) continue;
    u32 name = r->strtab + s->st_name;
    if (name < r->base || name >= end) continue;
    bool terminated = false;
    for (u32 p = name; p < end && !terminated; p++) terminated = *(const char*)(uptr)p == 0;
    if (terminated) bindLibCall((const char*)(uptr)name, r->base + s->st_value, s->st_size, libcOrLibm);
  }
  unlockLibCallMap();
}
