#include "runner/loader.h"


#include "runtime/device_paths.h"
#include "runtime/heap.h"
#include "runtime/locks.h"
#include "runtime/mem_syscalls.h"
#include "runtime/pc_sets.h"
#include "runtime/random.h"
#include "runtime/rtlibc.h"
#include "runtime/startup.h"
#include "runtime/syscall.h"
#include "runtime/thread_block.h"

namespace {

// x86 system calls used only here.
enum : u32 {
  kNrGetuid16 = 24,
  kNrGetgid16 = 47,
  kNrGeteuid16 = 49,
  kNrGetegid16 = 50,
  kNrPersonality = 136,
  kNrPread64 = 180,
  kNrUgetrlimit = 191,
};
const u32 kErrIntr = (u32)-4;
const u32 kErrNoSys = (u32)-38;
const u32 kMapFixedNoReplace = 0x100000;
const u32 kRlimitData = 2;
const u32 kBreakSlack = 0x2000;  // always mapped beyond the image
const u32 kMaxInterpSize = 4096;
const u32 kEnvStringBound = 0x20000;

VM_INLINE u32 pageUp(u32 v) { return (v + 4095) & ~4095u; }
VM_INLINE u32 pageDown(u32 v) { return v & ~4095u; }

// The loader's mappings go through the runtime's own memory calls, which
// refuse fixed mappings over the runtime's area and keep the read-only
// ranges.
u32 loaderMmap(u32 address, u32 length, u32 protection, u32 flags, s32 fd, u32 pageOffset) {
  return emulateMmap(address, length, protection, flags, (u32)fd, pageOffset);
}
bool loaderMprotect(u32 address, u32 length, u32 protection) { return emulateMprotect(address, length, protection) == 0; }
bool loaderMunmap(u32 address, u32 length) { return !isSyscallError(emulateMunmap(address, length)); }

// Reads exactly n bytes at a file offset.
bool readAt(int fd, void* buf, u32 n, u32 offset) {
  if (offset + n < offset) return false;
  u8* p = (u8*)buf;
  u32 done = 0;
  while (done < n) {
    u32 r = rawSyscall5(kNrPread64, (u32)fd, ptrArg(p + done), n - done, offset + done, 0);
    if (r == kErrIntr) continue;
    if (isSyscallError(r) || r == 0) return false;
    done += r;
  }
  return true;
}

const char* failureReason = "";

// One ELF file being loaded: its descriptor, size and headers.
struct ElfFile {
  s32 fd;
  u32 size;
  ElfHeader* header;
  ElfProgramHeader* phdrs;
};

void closeElf(ElfFile* f) {
  runtimeFree(f->header);
  runtimeFree(f->phdrs);
  f->header = nullptr;
  f->phdrs = nullptr;
  if (f->fd >= 0) sysClose(f->fd);
  f->fd = -1;
}

bool fail(const char* reason) {
  failureReason = reason;
  return false;
}

// Opens and checks an ELF file: the header, then the program headers.
bool openElf(const char* path, ElfFile* f) {
  f->fd = -1;
  f->header = nullptr;
  f->phdrs = nullptr;
  u32 fd = sysOpen(path, kORdonly, 0);
  if (isSyscallError(fd)) return fail("Can not open file");
  f->fd = (s32)fd;
  u32 size = sys3(kSysLseek, fd, 0, 2 /* SEEK_END */);
  if (isSyscallError(size)) return fail("Can not read file");
  f->size = size;
  f->header = (ElfHeader*)runtimeAlloc(sizeof(ElfHeader));
  if (!f->header) return fail("Can not alloc memory for ehdr");
  if (!readAt(f->fd, f->header, sizeof(ElfHeader), 0)) return fail("Can not read file");
  const ElfHeader* h = f->header;
  if (h->machine != kElfMachineArm || h->ident[0] != 0x7F || h->ident[1] != 'E' || h->ident[2] != 'L' ||
      h->ident[3] != 'F')
    return fail("Not an ELF file, or incorrect architecture");
  // Only a 32-bit little-endian executable or shared object can be read by
  // the rest of the loader.
  if (h->ident[4] != 1 || h->ident[5] != 1) return fail("Not an ELF file, or incorrect architecture");
  if (h->type != kElfTypeExec && h->type != kElfTypeDyn) return fail("Not an executable");
  if (h->phnum == 0 || h->phentsize != sizeof(ElfProgramHeader)) return fail("Bad program header table");
  u32 bytes = (u32)h->phnum * sizeof(ElfProgramHeader);
  f->phdrs = (ElfProgramHeader*)runtimeAlloc(bytes);
  if (!f->phdrs) return fail("Can not alloc memory for phdr");
  if (!readAt(f->fd, f->phdrs, bytes, h->phoff)) return fail("Can not read program header table");
  return true;
}

// One loadable segment as it is mapped.
struct SegmentPlan {
  const ElfProgramHeader* ph;
  u32 alignedStart;
  u32 filePageEnd;
  u32 fileEnd;
  u32 memEnd;
  u32 alignedOffset;
  u32 protection;
};

u32 protectionOf(u32 flags, u32 personality) {
  u32 p = 0;
  if (flags & kPfR) p |= kProtRead | ((personality & kReadImpliesExec) ? (u32)kProtExec : 0u);
  if (flags & kPfW) p |= kProtWrite;
  if (flags & kPfX) p |= kProtExec;
  return p;
}

// The file size, for the checks of segments against the file; learnt from
// the descriptor.
u32 fileSizeOf(int fd) {
  u32 cur = sys3(kSysLseek, (u32)fd, 0, 1 /* SEEK_CUR */);
  u32 size = sys3(kSysLseek, (u32)fd, 0, 2 /* SEEK_END */);
  if (!isSyscallError(cur)) sys3(kSysLseek, (u32)fd, cur, 0);
  return isSyscallError(size) ? 0 : size;
}

// Fills the plan; false for an image the loader cannot map soundly.
bool buildPlan(const ElfHeader* h, const ElfProgramHeader* phdrs, u32 fileSize, u32 personality, SegmentPlan* plan,
               u32* count, bool* holes, u32* phdrAddress, bool* phdrKnown) {
  u32 n = 0;
  u32 previousEnd = 0;
  *holes = false;
  for (u32 i = 0; i < h->phnum; i++) {
    const ElfProgramHeader* ph = &phdrs[i];
    if (ph->type == kPtPhdr && !*phdrKnown) {
      *phdrAddress = ph->vaddr;
      *phdrKnown = true;
    }
    if (ph->type != kPtLoad) continue;
    u32 align = ph->align;
    if (align == 0 || align % 4096) return fail("Bad segment alignment");
    // Segments the kernel would not map either: file data reaching past the
    // file or the memory size, addresses that wrap, a file offset that does
    // not match the address modulo the alignment, and segments out of
    // order or overlapping one another.
    if (ph->filesz > ph->memsz || ph->offset + ph->filesz < ph->offset || ph->offset + ph->filesz > fileSize ||
        ph->vaddr + ph->memsz < ph->vaddr || ph->vaddr + ph->memsz > 0xFFFF0000u - kBreakSlack ||
        ph->vaddr % align != ph->offset % align || (n > 0 && ph->vaddr < previousEnd))
      return fail("Bad segment");
    previousEnd = ph->vaddr + ph->memsz;
    SegmentPlan* e = &plan[n];
    e->ph = ph;
    e->alignedStart = ph->vaddr - ph->vaddr % align;
    e->alignedOffset = ph->offset - ph->offset % align;
    e->fileEnd = ph->vaddr + ph->filesz;
    e->filePageEnd = pageUp(e->fileEnd);
    e->memEnd = ph->vaddr + ph->memsz;
    e->protection = protectionOf(ph->flags, personality);
    if (n > 0 && e->alignedStart != plan[n - 1].filePageEnd) *holes = true;
    n++;
  }
  if (n == 0) return fail("No loadable segment");
  *count = n;
  return true;
}

bool mapFixed(u32 address, u32 length, u32 protection, u32 flags, s32 fd, u32 pageOffset) {
  return loaderMmap(address, length, protection, flags | kMapPrivate | kMapFixed, fd, pageOffset) == address;
}

}  // namespace

u32 mapElfSegments(int fd, const ElfHeader* h, const ElfProgramHeader* phdrs, u32 isInterpreter, u32* biasOut,
                   u32* phdrAddressOut, LoaderRecord* record, u32 personality) {
  u32 loads = 0;
  for (u32 i = 0; i < h->phnum; i++) loads += phdrs[i].type == kPtLoad;
  if (loads == 0) return fail("No loadable segment");
  SegmentPlan* plan = (SegmentPlan*)runtimeAlloc(loads * sizeof(SegmentPlan));
  if (!plan) return fail("Can not alloc memory for the segment plan");
  u32 ok = 0;
  u32 n = 0, phdrAddress = 0, bias = 0;
  bool holes = false, phdrKnown = false;
  u32 fileSize = fileSizeOf(fd);
  do {
    if (!buildPlan(h, phdrs, fileSize, personality, plan, &n, &holes, &phdrAddress, &phdrKnown)) break;
    SegmentPlan* first = &plan[0];
    SegmentPlan* last = &plan[n - 1];
    last->memEnd += kBreakSlack;
    u32 spanEnd = pageUp(last->memEnd);
    u32 span = spanEnd - first->alignedStart;
    if (h->type == kElfTypeDyn) {
      u32 at = loaderMmap(0, span, first->protection, kMapPrivate, fd, first->alignedOffset / 4096);
      if (at == (u32)-1) {
        fail("Can not map the image");
        break;
      }
      bias = at - first->alignedStart;
      if (holes && !loaderMprotect(first->filePageEnd + bias, spanEnd - first->filePageEnd, kProtNone)) {
        fail("Can not map the image");
        break;
      }
    } else {
      // A fixed image must not land on anything already mapped (the
      // runtime's own program, its areas, the guest stack): claim the whole
      // span first, without replacing, and map the segments over the claim.
      u32 at = loaderMmap(first->alignedStart, span, kProtNone, kMapPrivate | kMapAnonymous | kMapNoReserve |
                          kMapFixedNoReplace, -1, 0);
      if (at != first->alignedStart) {
        if (at != (u32)-1) loaderMunmap(at, span);
        fail("The image overlaps mapped memory");
        break;
      }
    }
    bool mapped = true;
    for (u32 i = 0; i < n && mapped; i++) {
      SegmentPlan* e = &plan[i];
      const ElfProgramHeader* ph = e->ph;
      if (e->alignedStart < e->filePageEnd &&
          !mapFixed(e->alignedStart + bias, e->filePageEnd - e->alignedStart, e->protection, 0, fd,
                    e->alignedOffset / 4096)) {
        mapped = false;
        break;
      }
      if (!phdrKnown && e->alignedOffset <= h->phoff &&
          h->phoff + (u32)h->phnum * sizeof(ElfProgramHeader) <= ph->offset + ph->filesz) {
        phdrAddress = e->alignedStart - e->alignedOffset + h->phoff;
        phdrKnown = true;
      }
      if (e->memEnd > e->fileEnd) {
        if (e->fileEnd & 4095) {
          u32 page = pageDown(e->fileEnd) + bias;
          bool writable = e->protection & kProtWrite;
          if (!writable && !loaderMprotect(page, 4096, e->protection | kProtWrite)) {
            mapped = false;
            break;
          }
          rtMemset((void*)(uptr)(e->fileEnd + bias), 0, e->filePageEnd - e->fileEnd);
          if (!writable) loaderMprotect(page, 4096, e->protection);
        }
        u32 memPageEnd = pageUp(e->memEnd);
        if (memPageEnd > e->filePageEnd &&
            !mapFixed(e->filePageEnd + bias, memPageEnd - e->filePageEnd, e->protection, kMapAnonymous, -1, 0)) {
          mapped = false;
          break;
        }
      }
    }
    if (!mapped) {
      fail("Can not map a segment");
      break;
    }
    if (!phdrKnown) {
      fail("No program header address");
      break;
    }
    if (biasOut) *biasOut = bias;
    if (phdrAddressOut) *phdrAddressOut = phdrAddress + bias;
    if (!isInterpreter && record) {
      const ElfProgramHeader* lp = last->ph;
      record->initialBreak = lp->vaddr + lp->memsz + bias;
      record->currentBreak = record->initialBreak;
      record->dataStart = lp->vaddr + bias;
      record->dataFileEnd = lp->vaddr + lp->filesz + bias;
    }
    ok = 1;
  } while (false);
  runtimeFree(plan);
  return ok;
}

void forEachFunctionSymbol(int fd, const ElfHeader* h, u32 bias,
                           void (*offer)(const char* name, u32 address, u32 size, void* context), void* context) {
  if (h->shnum == 0 || h->shentsize != sizeof(ElfSectionHeader)) return;
  u32 fileSize = fileSizeOf(fd);
  u32 bytes = (u32)h->shnum * sizeof(ElfSectionHeader);
  if (h->shoff > fileSize || bytes > fileSize - h->shoff) return;
  ElfSectionHeader* sh = (ElfSectionHeader*)runtimeAlloc(bytes);
  if (!sh) return;
  if (!readAt(fd, sh, bytes, h->shoff)) {
    runtimeFree(sh);
    return;
  }
  auto inFile = [fileSize](const ElfSectionHeader* s) {
    return s->size > 0 && s->offset <= fileSize && s->size <= fileSize - s->offset;
  };
  for (u32 i = 0; i < h->shnum; i++) {
    const ElfSectionHeader* s = &sh[i];
    if ((s->type != 2 && s->type != 11) || s->entsize != sizeof(ElfSymbol)) continue;
    if (s->link >= h->shnum || !inFile(s) || !inFile(&sh[s->link])) continue;
    const ElfSectionHeader* strs = &sh[s->link];
    ElfSymbol* syms = (ElfSymbol*)runtimeAlloc(s->size);
    char* names = (char*)runtimeAlloc(strs->size + 1);
    if (syms && names && readAt(fd, syms, s->size, s->offset) && readAt(fd, names, strs->size, strs->offset)) {
      names[strs->size] = 0;  // a last name without its terminator ends here
      for (u32 k = 0; k < s->size / sizeof(ElfSymbol); k++) {
        const ElfSymbol* sym = &syms[k];
        if ((sym->info & 15) != 2 /* STT_FUNC */ || sym->shndx == 0) continue;
        if (sym->name >= strs->size) continue;
        offer(names + sym->name, sym->value + bias, sym->size, context);
      }
    }
    runtimeFree(syms);
    runtimeFree(names);
  }
  runtimeFree(sh);
}

namespace {

// A static program carries its own C library and compiler run-time
// routines, and no "libc.so" is ever mapped to learn their reference
// copies from: its own symbols are the reference (learn 1). A dynamic
// program's symbols bind only as copies of what its libraries taught.
// The maths routines' replacements take their operands in core registers,
// as the soft-float calling convention passes them; a program of the
// hard-float convention passes them in VFP registers, so its maths routines
// are not entered (context: 0 dynamic, 1 static, 2 static hard-float).
enum : u32 { kEfArmAbiFloatHard = 0x400 };
const char* const kCoreRegisterMathsRoutines[] = {"sin", "cos", "sqrt", "sqrtf"};

void offerToLibCallMap(const char* name, u32 address, u32 size, void* context) {
  u32 kind = (u32)(uptr)context;
  if (kind == 2)
    for (const char* m : kCoreRegisterMathsRoutines)
      if (rtStrcmp(name, m) == 0) return;
  bindLibCall(name, address, size, kind ? 1 : 0);
}

// The host's auxiliary vector, indexed by type: the position of each
// type's value as a word of the vector, 0 for an absent type (which then
// reads as the vector's first word).
struct HostAuxv {
  const u32* words;
  u8 index[kAuxvIndexTypes];
};

void readHostAuxv(int argc, char** argv, char** envp, HostAuxv* aux) {
  char** p = envp ? envp : argv + argc;
  while (*p) p++;
  aux->words = (const u32*)(p + 1);
  rtMemset(aux->index, 0, sizeof aux->index);
  for (u32 i = 0; aux->words[2 * i] != kAtNull && 2 * i + 1 < 256; i++) {
    u32 type = aux->words[2 * i];
    if (type >= 1 && type < kAuxvIndexTypes) aux->index[type] = (u8)(2 * i + 1);
  }
}

u32 hostAuxValue(const HostAuxv* aux, u32 type) { return aux->words[aux->index[type]]; }

// The process name velmora.elf under which the program path itself becomes
// the guest's argv[0].
bool startedAsVelmoraElf(const char* argv0) {
  char comm[32];
  rtMemset(comm, 0, sizeof comm);
  u32 fd = sysOpen("/proc/self/comm", kORdonly, 0);
  if (isSyscallError(fd)) return false;
  u32 n = sysRead((int)fd, comm, sizeof comm - 1);
  sysClose((int)fd);
  if (isSyscallError(n) || rtStrcmp(comm, "velmora.elf\n") != 0) return false;
  const char* slash = rtStrrchr(argv0, '/');
  return slash && rtStrcmp(slash + 1, "velmora.elf") == 0;
}

// Moves the kept argument strings down to the start of the host's argument
// area, zeroes the freed tail and recomputes the pointers; the slots no
// longer used become null. Returns the guest's argument count.
u32 rewriteArguments(int argc, char** argv, u32 firstKept) {
  if ((u32)argc <= firstKept) {
    for (int i = 0; i < argc; i++) argv[i] = nullptr;
    return 0;
  }
  char* areaStart = argv[0];
  char* areaEnd = argv[argc - 1] + rtStrlen(argv[argc - 1]) + 1;
  char* from = argv[firstKept];
  u32 keptBytes = (u32)(areaEnd - from);
  u32 kept = (u32)argc - firstKept;
  bool contiguous = areaStart < from && from < areaEnd;
  for (int i = 0; contiguous && i + 1 < argc; i++)
    contiguous = argv[i + 1] == argv[i] + rtStrlen(argv[i]) + 1;
  if (contiguous) {
    rtMemmove(areaStart, from, keptBytes);
    rtMemset(areaStart + keptBytes, 0, (u32)(areaEnd - areaStart) - keptBytes);
    char* s = areaStart;
    for (u32 i = 0; i < kept; i++) {
      argv[i] = s;
      s += rtStrlen(s) + 1;
    }
  } else {
    // Not the kernel's layout: keep the strings where they are.
    for (u32 i = 0; i < kept; i++) argv[i] = argv[i + firstKept];
  }
  for (u32 i = kept; i < (u32)argc; i++) argv[i] = nullptr;
  return kept;
}

struct AuxEntry {
  u32 type;
  u32 value;
};

// The room the initial stack may take below the top: the calling thread's
// guest stack above its guard page, less room for the program's own use.
u32 stackRoomBelow(u32 top) {
  if (!hasThreadBlock(nullptr)) return 0xFFFFFFFFu;
  ThreadRecord* rec = currentThreadRecord();
  u32 base = rec->guestStackBase, size = rec->guestStackSize;
  if (!base || top <= base || top > base + size) return 0xFFFFFFFFu;
  u32 room = top - base;
  return room > 0x11000 ? room - 0x11000 : 0;
}

// The facts of the loaded images that the stack needs.
struct LoadedImages {
  u32 programEntry;   // e_entry + bias
  u32 programPhdr;    // program-header address + bias
  u32 programPhnum;
  u32 interpreterBias;  // 0 for a static program
};

bool buildInitialStack(int argc, char** argv, char** envp, const HostAuxv* aux, const LoadedImages* img,
                       u32 stackTop, u32* spOut) {
  u32 envc = 0;
  u32 envBytes = 0;
  if (envp)
    for (; envp[envc]; envc++) envBytes += (u32)rtStrnlen(envp[envc], kEnvStringBound) + 1;
  const char* path = argv[1];
  u32 pathBytes = (u32)rtStrlen(path) + 1;
  bool secure = aux->index[kAtSecure] != 0;
  u32 auxvBytes = secure ? 128 : 120;
  // The argument rule is applied after the path has been copied: argv[1]
  // is rewritten by it.
  u32 firstKept = startedAsVelmoraElf(argv[0]) ? 1 : 2;
  u32 guestArgc = (u32)argc > firstKept ? (u32)argc - firstKept : 0;
  u32 need = 4 + pathBytes + envBytes + 8 + auxvBytes + 4 * envc + 4 * guestArgc + 28;
  if (need > stackRoomBelow(stackTop)) return fail("Environment too large for the stack");

  u32 pathCopy = stackTop - 4 - pathBytes;
  rtMemcpy((void*)(uptr)pathCopy, path, pathBytes);
  u32 envCopy = pathCopy - envBytes;
  char* q = (char*)(uptr)envCopy;
  for (u32 i = 0; i < envc; i++) {
    u32 n = (u32)rtStrnlen(envp[i], kEnvStringBound);
    rtMemcpy(q, envp[i], n);
    q[n] = 0;
    q += n + 1;
  }
  u32 below = envc ? envCopy : pathCopy;
  u32 sp = (below - (auxvBytes + 4 * envc + 4 * guestArgc + 28)) & ~7u;

  u32 argcNow = rewriteArguments(argc, argv, firstKept);
  u32* w = (u32*)(uptr)sp;
  *w++ = argcNow;
  for (u32 i = 0; i < argcNow; i++) *w++ = (u32)(uptr)argv[i];
  *w++ = 0;
  q = (char*)(uptr)envCopy;
  for (u32 i = 0; i < envc; i++) {
    *w++ = (u32)(uptr)q;
    q += rtStrnlen(q, kEnvStringBound) + 1;
  }
  *w++ = 0;
  AuxEntry* av = (AuxEntry*)w;
  u8* random = (u8*)av + auxvBytes;
  if (!readRandomBytes(random, 16)) return fail("No random bytes");
  const AuxEntry entries[] = {
      {kAtRandom, (u32)(uptr)random},
      {kAtEgid, sys0(kNrGetegid16)},
      {kAtGid, sys0(kNrGetgid16)},
      {kAtEuid, sys0(kNrGeteuid16)},
      {kAtUid, sys0(kNrGetuid16)},
      {kAtEntry, img->programEntry},
      {kAtFlags, 0},
      {kAtBase, img->interpreterBias},
      {kAtPhnum, img->programPhnum},
      {kAtPhent, sizeof(ElfProgramHeader)},
      {kAtPhdr, img->programPhdr},
      {kAtClktck, 100},
      {kAtPagesz, 4096},
      {kAtHwcap, guestHwcapOrZero()},
  };
  for (const AuxEntry& e : entries) *av++ = e;
  if (secure) *av++ = {kAtSecure, hostAuxValue(aux, kAtSecure)};
  *av++ = {kAtNull, 0};
  *spOut = sp;
  return true;
}

// The first PT_INTERP names a dynamic program when its text can be read
// whole and ends in its terminator; the text itself is not used.
bool namesInterpreter(const ElfFile* f) {
  for (u32 i = 0; i < f->header->phnum; i++) {
    const ElfProgramHeader* ph = &f->phdrs[i];
    if (ph->type != kPtInterp) continue;
    if (ph->filesz < 1 || ph->filesz > kMaxInterpSize) return false;
    char text[kMaxInterpSize];
    if (!readAt(f->fd, text, ph->filesz, ph->offset)) return false;
    return text[ph->filesz - 1] == 0;
  }
  return false;
}

// The entry address must lie in one of the image's loadable segments.
bool entryInImage(const ElfFile* f) {
  u32 entry = f->header->entry & ~1u;
  for (u32 i = 0; i < f->header->phnum; i++) {
    const ElfProgramHeader* ph = &f->phdrs[i];
    if (ph->type == kPtLoad && entry >= ph->vaddr && entry - ph->vaddr < ph->memsz) return true;
  }
  return false;
}

LockWord breakLock;
LoaderRecord* breakRecord;

}  // namespace

const char* lastLoadFailure() { return failureReason; }

u32 loadGuestProgram(int argc, char** argv, char** envp, LoaderRecord* record, u32 stackTop, u32* personality) {
  failureReason = "";
  if (isSyscallError(sys1(kNrPersonality, kPerLinux32))) return fail("Can not set the personality");
  if (argc < 2 || !argv[1]) return fail("No program");
  HostAuxv aux;
  readHostAuxv(argc, argv, envp, &aux);
  ElfFile prog, linker;
  linker.fd = -1;
  linker.header = nullptr;
  linker.phdrs = nullptr;
  bool ok = false;
  do {
    if (!openElf(argv[1], &prog)) break;
    if (!entryInImage(&prog)) {
      fail("Entry outside the image");
      break;
    }
    bool hasGnuStack = false;
    for (u32 i = 0; i < prog.header->phnum; i++) hasGnuStack |= prog.phdrs[i].type == kPtGnuStack;
    if (!hasGnuStack && hostAuxValue(&aux, kAtUid) == hostAuxValue(&aux, kAtEuid)) *personality |= kReadImpliesExec;
    u32 bias = 0, phdr = 0;
    if (!mapElfSegments(prog.fd, prog.header, prog.phdrs, 0, &bias, &phdr, record, *personality)) break;
    bool dynamic = namesInterpreter(&prog);
    lockLibCallMap();
    u32 kind = dynamic ? 0 : (prog.header->flags & kEfArmAbiFloatHard) ? 2 : 1;
    forEachFunctionSymbol(prog.fd, prog.header, bias, offerToLibCallMap, (void*)(uptr)kind);
    unlockLibCallMap();
    LoadedImages img;
    img.programEntry = prog.header->entry + bias;
    img.programPhdr = phdr;
    img.programPhnum = prog.header->phnum;
    img.interpreterBias = 0;
    sysClose(prog.fd);
    prog.fd = -1;
    if (dynamic) {
      char path[256];
      if (!openElf(devicePath(kArmLinkerPath, path, sizeof path), &linker)) break;
      if (!entryInImage(&linker)) {
        fail("Entry outside the image");
        break;
      }
      u32 linkerBias = 0;
      if (!mapElfSegments(linker.fd, linker.header, linker.phdrs, 1, &linkerBias, nullptr, record, *personality))
        break;
      record->entryAddress = linker.header->entry + linkerBias;
      img.interpreterBias = linkerBias;
    } else {
      record->entryAddress = img.programEntry;
    }
    u32 sp;
    if (!buildInitialStack(argc, argv, envp, &aux, &img, stackTop, &sp)) break;
    record->initialStackPointer = sp;
    breakRecord = record;
    ok = true;
  } while (false);
  closeElf(&prog);
  closeElf(&linker);
  return ok ? 1 : 0;
}

u32 guestBrk(u32 request) {
  futexLock(&breakLock);
  LoaderRecord* r = breakRecord;
  if (!r) {
    futexUnlock(&breakLock);
    return 0;
  }
  u32 current = r->currentBreak;
  u32 mappedEnd = r->initialBreak + kBreakSlack;
  bool grant = false;
  struct {
    u32 cur, max;
  } limit;
  bool limited = !isSyscallError(sys2(kNrUgetrlimit, kRlimitData, ptrArg(&limit))) && limit.cur != 0xFFFFFFFFu;
  if (request < r->initialBreak) {
    grant = false;
  } else if (limited && (u64)(request - r->initialBreak) + (r->dataFileEnd - r->dataStart) > limit.cur) {
    grant = false;
  } else if ((request >> 12) == (current >> 12)) {
    grant = true;
  } else if (request < current) {
    grant = true;
    if (current > mappedEnd) {
      u32 from = pageUp(request > mappedEnd ? request : mappedEnd);
      u32 to = pageUp(current);
      if (from < to && !loaderMunmap(from, to - from)) grant = false;
    }
  } else if (request <= mappedEnd) {
    grant = true;
  } else {
    u32 from = pageUp(current > mappedEnd ? current : mappedEnd);
    u32 to = pageUp(request);
    grant = true;
    if (to < from) {
      grant = false;  // the request wraps
    } else if (from < to) {
      u32 at = loaderMmap(from, to - from, kProtRead | kProtWrite, kMapPrivate | kMapAnonymous, -1, 0);
      if (at != from) {
        if (at != (u32)-1) loaderMunmap(at, to - from);
        grant = false;
      }
    }
  }
  if (grant) r->currentBreak = request;
  u32 result = r->currentBreak;
  futexUnlock(&breakLock);
  return result;
}
