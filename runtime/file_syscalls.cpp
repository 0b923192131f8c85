/*
 * Carries out the guest's file, socket, polling and epoll calls on an x86 host. Where the two ABIs
 * differ, a handler takes its arguments from the guest registers, copies guest records in with
 * guarded copies, converts them, makes the host call and converts the result back; the other
 * arguments go to the host unchanged. Opens also pass through path rewriting, which can lead to
 * the ARM library directory, a CPU description or the prepared auxv copy. In the library build,
 * opening and closing the process's own maps file are paired through mapsFd in the thread record.
 */
#include "runtime/file_syscalls.h"

#include "runtime/cpu_features.h"
#include "runtime/device_paths.h"
#include "runtime/guarded_copy.h"
#include "runtime/rtlibc.h"
#include "runtime/signal_calls.h"
#include "runtime/syscall.h"
#include "runtime/syscall_dispatch.h"
#include "runtime/syscall_hooks.h"

// Both ABIs use the same four bits in a different order: 0x4000 is O_DIRECTORY on ARM but O_DIRECT
// on x86. A flag word must therefore be translated exactly once in each direction.
const OpenFlagPair OpenFlagTable[4] = {
    {0x4000, 0x10000, "O_DIRECTORY"},
    {0x8000, 0x20000, "O_NOFOLLOW"},
    {0x10000, 0x4000, "O_DIRECT"},
    {0x20000, 0x8000, "O_LARGEFILE"},
};

// The two numberings do not run in parallel (290 maps to 11 but 291 to 10, 365 to 19 but 366 to
// 18), so the call number cannot be computed from an offset.
const SocketCallRow SocketCallTable[20] = {
    {281, 1, 3, "socket"},
    {282, 2, 3, "bind"},
    {283, 3, 3, "connect"},
    {284, 4, 2, "listen"},
    {285, 5, 3, "accept"},
    {286, 6, 3, "getsockname"},
    {287, 7, 3, "getpeername"},
    {288, 8, 4, "socketpair"},
    {289, 9, 4, "send"},
    {290, 11, 6, "sendto"},
    {291, 10, 4, "recv"},
    {292, 12, 6, "recvfrom"},
    {293, 13, 2, "shutdown"},
    {294, 14, 5, "setsockopt"},
    {295, 15, 5, "getsockopt"},
    {296, 16, 3, "sendmsg"},
    {297, 17, 3, "recvmsg"},
    {365, 19, 5, "recvmmsg"},
    {366, 18, 4, "accept4"},
    {374, 20, 4, "sendmmsg"},
};

// While present is 0 there is no copy to serve, and an open of the auxv path goes to the host's
// file.
EmulatedFile emulatedAuxvFile = {"/proc/self/auxv", "proc_auxv", "", 0, patchAuxvHwcap, isAuxvPath, emulatedAuxv};
// The null entry ends the loop in findEmulatedFile and must stay last.
EmulatedFile* const EmulatedFileTable[2] = {&emulatedAuxvFile, nullptr};

namespace {

enum : u32 {
  kX86MemfdCreate = 356,
  kMfdCloexec = 1,
  kOCloexec = 0x80000,  // the same bit on ARM and x86
  kOAccessMode = 3,
  kEio = (u32)-5,
  kX86Stat64 = 195,
  kX86Lstat64 = 196,
  kX86Fstat64 = 197,
  kX86Fcntl = 55,
  kX86Fcntl64 = 221,
  kX86EpollCtl = 255,
  kX86EpollWait = 256,
  kX86Statfs64 = 268,
  kX86Fstatfs64 = 269,
  kX86Fstatat64 = 300,
  kX86Readlinkat = 305,
  kX86Pselect6 = 308,
  kX86Ppoll = 309,
  kX86EpollPwait = 319,
  kX86Pipe2 = 331,
  kX86Getuid32 = 199,
  kAtFdcwd = (u32)-100,
  kFGetfl = 3,
  kFSetfl = 4,
  kFGetlk64 = 12,
  kFSetlk64 = 13,
  kFSetlkw64 = 14,
  kFOfdGetlk = 36,
  kFOfdSetlk = 37,
  kFOfdSetlkw = 38,
  kEpollCtlDel = 2,
  // 0x7fffffff / 16 = 134217727 events, which keeps the byte size of the ARM array within a signed
  // 32-bit value.
  kEpollMaxEvents = 0x7fffffff / sizeof(ArmEpollEvent),
  kEpollStackEvents = 64,
  kTcgets = 0x5401,
  kArmFioqsize = 0x545e,
  kX86Fioqsize = 0x5460,
  kArmStatfs64Size = 88,
  kX86Statfs64Size = 84,
  kOpenFlagBits = 0x4000 | 0x8000 | 0x10000 | 0x20000,
};

// stat64, lstat64, fstat64 and fstatat64: the guest record converted to the
// host layout and back. The host call is made by call(first, x86 buffer).
u32 stat64Call(u32 x86Number, u32 a0, u32 a1, u32 guestBuf, u32 a3, bool bufThird) {
  if (guestBuf == 0) return kEinval;
  ArmStat64 arm;
  // The guest record is read before the call, so that when the host fails and leaves x alone, the
  // guest gets its own field values back. An unreadable buffer gives EFAULT without any host call.
  if (guardedCopy(&arm, (const void*)(uptr)guestBuf, sizeof arm)) return kEfault;
  X86Stat64 x;
  armToX86Stat64(&arm, &x);
  // fstatat64 takes the buffer as its third argument and flags as its fourth; the other calls take
  // it second and ignore a1 and a3.
  u32 r = bufThird ? sys4(x86Number, a0, a1, ptrArg(&x), a3) : sys2(x86Number, a0, ptrArg(&x));
  x86ToArmStat64(&x, &arm);
  if (guardedCopy((void*)(uptr)guestBuf, &arm, sizeof arm)) return kEfault;
  return r;
}

// Memory for the epoll conversion arrays: on the stack for a few events,
// otherwise mapped for the call, so that no size stops the process.
struct EpollBuffers {
  // Both pointers lead either into the local arrays below or into one shared mapping, so a copy of
  // this struct would still point at the original's arrays.
  ArmEpollEvent* arm;
  X86EpollEvent* x86;
  // 0 means the local arrays are in use and there is nothing to unmap.
  u32 mappedSize;
  ArmEpollEvent armLocal[kEpollStackEvents];
  X86EpollEvent x86Local[kEpollStackEvents];
};

bool takeEpollBuffers(EpollBuffers* b, u32 count) {
  if (count <= kEpollStackEvents) {
    b->arm = b->armLocal;
    b->x86 = b->x86Local;
    b->mappedSize = 0;
    return true;
  }
  u64 size = (u64)count * (sizeof(ArmEpollEvent) + sizeof(X86EpollEvent));
  // Rounded up to whole pages: 65 events need 65 * 28 = 1820 bytes and map 4096. The sum is 64-bit
  // so that it cannot wrap before the limit test.
  size = (size + 4095) & ~4095ull;
  if (size > 0xfffff000ull) return false;
  u32 m = rawSyscall6(kSysMmap2, 0, (u32)size, kProtRead | kProtWrite, kMapPrivate | kMapAnonymous, (u32)-1, 0);
  if (isSyscallError(m)) return false;
  b->arm = (ArmEpollEvent*)(uptr)m;
  // The x86 array follows the ARM one directly; for 100 events it starts 1600 bytes into the
  // mapping.
  b->x86 = (X86EpollEvent*)(uptr)(m + count * sizeof(ArmEpollEvent));
  b->mappedSize = (u32)size;
  return true;
}

void releaseEpollBuffers(EpollBuffers* b) {
  // The ARM array begins the mapping, so its address serves to unmap both.
  if (b->mappedSize) sys2(kSysMunmap, (u32)(uptr)b->arm, b->mappedSize);
}

u32 epollWaitCommon(u32 x86Number, const u32* r, bool withMask) {
  u32 epfd = r[0], events = r[1], maxevents = r[2], timeout = r[3];
  if ((s32)maxevents <= 0 || maxevents > kEpollMaxEvents) return kEinval;
  if (events == 0) return kEinval;
  EpollBuffers b;
  if (!takeEpollBuffers(&b, maxevents)) return kEnomem;
  u32 result;
  if (guardedCopy(b.arm, (const void*)(uptr)events, maxevents * sizeof(ArmEpollEvent))) {
    result = kEfault;
  } else {
    // All maxevents entries are converted in both directions, not just those the host fills.
    // Entries it leaves untouched thus return to the guest with their former contents, and the ARM
    // padding survives in b.arm.
    for (u32 i = 0; i < maxevents; i++) armToX86EpollEvent(&b.arm[i], &b.x86[i]);
    if (withMask)
      result = blockingHostCall(x86Number, epfd, ptrArg(b.x86), maxevents, timeout, r[4], r[5]);
    else
      result = blockingHostCall(x86Number, epfd, ptrArg(b.x86), maxevents, timeout, 0, 0);
    for (u32 i = 0; i < maxevents; i++) x86ToArmEpollEvent(&b.x86[i], &b.arm[i]);
    if (guardedCopy((void*)(uptr)events, b.arm, maxevents * sizeof(ArmEpollEvent))) result = kEfault;
  }
  releaseEpollBuffers(&b);
  return result;
}

// Reads a whole guest path into buf; false when it faults or does not fit.
bool readGuestPath(char* buf, u32 size, const char* path) {
  if (guardedStringIn(buf, path, size)) return false;
  // A string that fills the buffer counts as too long: with 4096 bytes the longest accepted path
  // has 4094 characters.
  return rtStrlen(buf) + 1 < size;
}

u32 fcntlFlags(u32 x86Number, const u32* r) {
  u32 cmd = r[1];
  // Only F_SETFL carries open flags in its argument and only F_GETFL returns them; other commands
  // pass through untranslated.
  if (cmd == kFSetfl) return blockingHostCall(x86Number, r[0], cmd, armToX86OpenFlags(r[2]));
  u32 result = blockingHostCall(x86Number, r[0], cmd, r[2]);
  if (cmd == kFGetfl && !isSyscallError(result)) result = x86ToArmOpenFlags(result);
  return result;
}

// The library's open: the rewritten path when there is one, the copy of an
// emulated /proc file, the bookkeeping of the own maps file.
u32 openLibrary(u32 dirfd, u32 guestPath, u32 flags, u32 mode) {
  char path[kGuestPathMax];
  const char* open = (const char*)(uptr)guestPath;
  // rewriteGuestPath also uses path as scratch space, so its contents count only when it returns
  // 1; otherwise the path is read afresh for the auxv test.
  if (rewriteGuestPath(open, path)) {
    // The CPU description needs its own open because that one can fall back to the built-in text.
    if (isProcCpuinfo(open)) return openCpuDescription(dirfd, path, flags, mode);
    open = path;
  } else if (readGuestPath(path, sizeof path, open) && isAuxvPath(path) && emulatedAuxv()) {
    open = emulatedAuxv();
  }
  // Without a rewrite, open is still the guest's own pointer, so the host itself judges a path
  // that could not be read here.
  u32 fd = openGuestFile(dirfd, open, flags, mode);
#if VELMORA_LIBRARY
  char head[33];
  // Descriptor 0 is left out because mapsFd uses 0 for "no maps file open".
  if (!isSyscallError(fd) && fd > 0 && guardedStringIn(head, (const char*)(uptr)guestPath, sizeof head) == 0 &&
      isOwnMapsPath(head)) {
    // Runs before the guest can read from the descriptor; sysClose undoes it when the same
    // descriptor is closed.
    addExecToLibraryMappingsHook();
    currentThreadRecord()->mapsFd = (s32)fd;
  }
#endif
  return fd;
}

u32 applyGuestMaskAround(u32 x86Number, u32 a0, u32 a1, u32 a2, u32 a3, u32 a4, u32 a5, bool haveMask,
                         u64 mask) {
  // The temporary mask is applied to the thread's emulated signal state around the host call, and
  // the former mask is put back whatever the call returns.
  u64 saved = currentThreadRecord()->blockedMask;
  if (haveMask) applyTemporarySignalMask(mask);
  u32 r = blockingHostCall(x86Number, a0, a1, a2, a3, a4, a5);
  if (haveMask) applyTemporarySignalMask(saved);
  return r;
}

}  // namespace

// The layouts agree up to offset 44. After that the ARM paddings shift the members, st_size from
// 44 to 48 and st_blocks from 56 to 64, so a block copy would not do.
void armToX86Stat64(const ArmStat64* a, X86Stat64* x) {
  x->st_dev = a->st_dev;
  x->pad8 = a->pad8;
  x->st_ino32 = a->st_ino32;
  x->st_mode = a->st_mode;
  x->st_nlink = a->st_nlink;
  x->st_uid = a->st_uid;
  x->st_gid = a->st_gid;
  x->st_rdev = a->st_rdev;
  x->pad40 = a->pad40;
  x->st_size = a->st_size;
  x->st_blksize = a->st_blksize;
  x->st_blocks = a->st_blocks;
  x->st_atimeSec = a->st_atimeSec;
  x->st_atimeNsec = a->st_atimeNsec;
  x->st_mtimeSec = a->st_mtimeSec;
  x->st_mtimeNsec = a->st_mtimeNsec;
  x->st_ctimeSec = a->st_ctimeSec;
  x->st_ctimeNsec = a->st_ctimeNsec;
  x->st_ino = a->st_ino;
}

void x86ToArmStat64(const X86Stat64* x, ArmStat64* a) {
  a->st_dev = x->st_dev;
  a->pad8 = x->pad8;
  a->st_ino32 = x->st_ino32;
  a->st_mode = x->st_mode;
  a->st_nlink = x->st_nlink;
  a->st_uid = x->st_uid;
  a->st_gid = x->st_gid;
  a->st_rdev = x->st_rdev;
  a->pad40 = x->pad40;
  a->alignPad44 = 0;
  a->st_size = x->st_size;
  a->st_blksize = x->st_blksize;
  a->alignPad60 = 0;
  a->st_blocks = x->st_blocks;
  a->st_atimeSec = x->st_atimeSec;
  a->st_atimeNsec = x->st_atimeNsec;
  a->st_mtimeSec = x->st_mtimeSec;
  a->st_mtimeNsec = x->st_mtimeNsec;
  a->st_ctimeSec = x->st_ctimeSec;
  a->st_ctimeNsec = x->st_ctimeNsec;
  a->st_ino = x->st_ino;
}

void armToX86Flock64(const ArmFlock64* a, X86Flock64* x) {
  x->l_type = a->l_type;
  x->l_whence = a->l_whence;
  x->l_start = a->l_start;
  x->l_len = a->l_len;
  x->l_pid = a->l_pid;
}

void x86ToArmFlock64(const X86Flock64* x, ArmFlock64* a) {
  a->l_type = x->l_type;
  a->l_whence = x->l_whence;
  a->l_start = x->l_start;
  a->l_len = x->l_len;
  a->l_pid = x->l_pid;
}

void armToX86EpollEvent(const ArmEpollEvent* a, X86EpollEvent* x) {
  x->events = a->events;
  x->data = a->data;
}

void x86ToArmEpollEvent(const X86EpollEvent* x, ArmEpollEvent* a) {
  a->events = x->events;
  a->data = x->data;
}

u32 armToX86OpenFlags(u32 flags) {
  // All four bits are cleared first and the tests read the original flags. ARM 0x4000 becomes
  // 0x10000; if the old bit stayed, x86 would also see O_DIRECT.
  u32 r = flags & ~(u32)kOpenFlagBits;
  for (const OpenFlagPair& p : OpenFlagTable)
    if (flags & p.arm) r |= p.x86;
  return r;
}

u32 x86ToArmOpenFlags(u32 flags) {
  u32 r = flags & ~(u32)kOpenFlagBits;
  for (const OpenFlagPair& p : OpenFlagTable)
    if (flags & p.x86) r |= p.arm;
  return r;
}

const SocketCallRow* findSocketCall(u32 armNumber) {
  for (const SocketCallRow& row : SocketCallTable)
    if (row.armNumber == armNumber) return &row;
  return nullptr;
}

// A uid of 1010057 gives 10057.
u32 applicationId() { return sys0(kX86Getuid32) % 100000u; }

void cpuinfoPathFor(const char* listPath, u32 appId, char* out, u32 size) {
  bool listed = false;
  // The list is a plain sequence of 4-byte ids. If it cannot be opened, the application counts as
  // not listed.
  u32 fd = sys3(kSysOpen, ptrArg(listPath), kORdonly, 0);
  if (!isSyscallError(fd)) {
    u32 word;
    // The signed cast makes an error result negative, so the loop ends on a failed read as well as
    // at the end of the file.
    while (!listed && (s32)sysRead((int)fd, &word, 4) > 0)
      if (word == appId) listed = true;
    sysClose((int)fd);
  }
  devicePath(listed ? "/system/lib/arm/cpuinfo.neon" : "/system/lib/arm/cpuinfo", out, size);
}

void cpuinfoPath(char* out, u32 size) {
  char list[128];
  cpuinfoPathFor(devicePath("/data/data/.appwithABI2neon", list, sizeof list), applicationId(), out, size);
}

u32 isProcCpuinfo(const char* guestPath) {
  // The name needs 14 bytes with its terminator; the spare room lets a longer path show itself as
  // different.
  char name[16];
  return guardedStringIn(name, guestPath, sizeof name) == 0 && rtStrcmp(name, "/proc/cpuinfo") == 0 ? 1 : 0;
}

u32 openBuiltinCpuDescription(u32 armFlags) {
  u32 fd = sys2(kX86MemfdCreate, ptrArg("cpuinfo"), (armFlags & kOCloexec) ? kMfdCloexec : 0);
  if (isSyscallError(fd)) return fd;
  const char* text = BuiltinCpuDescription;
  u32 left = builtinCpuDescriptionLength();
  // A write may take only part of the text, so the loop goes on from where it stopped. A write of
  // 0 bytes gives EIO, as repeating it might never end.
  while (left > 0) {
    u32 n = sysWrite((int)fd, text, left);
    if (isSyscallError(n) || n == 0) {
      sysClose((int)fd);
      return isSyscallError(n) ? n : kEio;
    }
    text += n;
    left -= n;
  }
  // The writes left the file offset at the end; without this the guest's first read would find
  // nothing.
  sys3(kSysLseek, fd, 0, 0);
  return fd;
}

u32 openCpuDescription(u32 dirfd, const char* path, u32 armFlags, u32 mode) {
  u32 fd = openGuestFile(dirfd, path, armFlags, mode);
#if VELMORA_STANDALONE
  // velmora shows its built-in description where the device's is missing.
  if (isSyscallError(fd) && (armFlags & kOAccessMode) == kORdonly) return openBuiltinCpuDescription(armFlags);
#endif
  return fd;
}

u32 rewriteGuestPath(const char* guestPath, char* out) {
  if (!readGuestPath(out, kGuestPathMax, guestPath)) return 0;
  const u32 prefix = 11;  // "/system/lib"
  // The character after the prefix must be a slash or the end, so "/system/library" stays as it
  // is.
  if (rtStrncmp(out, "/system/lib", prefix) == 0 && (out[prefix] == '/' || out[prefix] == 0)) {
    u32 len = rtStrlen(out);
    if (len + 4 >= kGuestPathMax) return 0;
    // The ranges overlap, hence a move, and the + 1 takes the terminator along. For
    // "/system/lib/libc.so" (19 characters) 9 bytes go from offset 11 to 15, and "/arm" fills the
    // gap.
    rtMemmove(out + prefix + 4, out + prefix, len - prefix + 1);
    rtMemcpy(out + prefix, "/arm", 4);
    return 1;
  }
  if (rtStrcmp(out, "/proc/cpuinfo") == 0) {
    cpuinfoPath(out, kGuestPathMax);
    return 1;
  }
  return 0;
}

u32 isOwnMapsPath(const char* path) {
  if (!path) return 0;
  if (rtStrncmp(path, "/proc/self/maps", 15) == 0) return 1;
  if (!startsWith(path, "/proc/", 6) || !endsWith(path, "/maps", 5)) return 0;
  u32 len = rtStrlen(path);
  // "/proc/maps" passes both tests above because they share one slash; at 10 characters it would
  // make the subtraction below wrap.
  if (len < 11) return 0;
  u32 middle = len - 11;
  if (middle == 0 || middle > 19) return 0;
  char pid[24];
  rtSnprintf(pid, sizeof pid, "%u", sysGetpid());
  // The lengths must agree before the digits are compared, so process 12 does not match
  // "/proc/123/maps". For "/proc/1234/maps" middle is 15 - 11 = 4.
  return rtStrlen(pid) == middle && rtMemcmp(path + 6, pid, middle) == 0 ? 1 : 0;
}

u32 isAuxvPath(const char* path) {
  return path && startsWith(path, "/proc", 5) && endsWith(path, "/auxv", 5) ? 1 : 0;
}

const char* emulatedAuxv() { return emulatedAuxvFile.present == 1 ? emulatedAuxvFile.copyPath : nullptr; }

const char* findEmulatedFile(const char* path) {
  if (!path) return nullptr;
  for (u32 i = 0; EmulatedFileTable[i]; i++) {
    EmulatedFile* f = EmulatedFileTable[i];
    // The first matching entry decides: if its copy is not present the answer is null, and later
    // entries are not tried.
    if (f->match(path)) return f->present ? f->copyPath : nullptr;
  }
  return nullptr;
}

s32 patchAuxvHwcap(u8* buffer, u32 length) {
  u32 word = 0;
  if (getGuestHwcap(&word) != 0) word = 0;
  // An entry is two 32-bit words, type then value, so the value sits 4 bytes in. An incomplete
  // entry at the end is left alone.
  for (u32 off = 0; off + 8 <= length; off += 8)
    if (buffer[off] == 16) rtMemcpy(buffer + off + 4, &word, 4);
  return 0;
}

u32 openGuestFile(u32 dirfd, const char* path, u32 armFlags, u32 mode) {
  return blockingHostCall(kSysOpenat, dirfd, ptrArg(path), armToX86OpenFlags(armFlags), mode, 0, 0);
}

u32 sysStat64(GuestCpuState* cpu) { return stat64Call(kX86Stat64, cpu->r[0], 0, cpu->r[1], 0, false); }
u32 sysLstat64(GuestCpuState* cpu) { return stat64Call(kX86Lstat64, cpu->r[0], 0, cpu->r[1], 0, false); }
u32 sysFstat64(GuestCpuState* cpu) { return stat64Call(kX86Fstat64, cpu->r[0], 0, cpu->r[1], 0, false); }
u32 sysFstatat64(GuestCpuState* cpu) {
  return stat64Call(kX86Fstatat64, cpu->r[0], cpu->r[1], cpu->r[2], cpu->r[3], true);
}

u32 sysStatfs64(GuestCpuState* cpu) {
  // The ARM record ends in 4 bytes of padding that the x86 one lacks. Only 88 is translated to 84;
  // any other size reaches the host as given, for it to accept or refuse.
  u32 size = cpu->r[1] == kArmStatfs64Size ? (u32)kX86Statfs64Size : cpu->r[1];
  return blockingHostCall(kX86Statfs64, cpu->r[0], size, cpu->r[2]);
}

u32 sysFstatfs64(GuestCpuState* cpu) {
  u32 size = cpu->r[1] == kArmStatfs64Size ? (u32)kX86Statfs64Size : cpu->r[1];
  return blockingHostCall(kX86Fstatfs64, cpu->r[0], size, cpu->r[2]);
}

u32 sysFcntl(GuestCpuState* cpu) { return fcntlFlags(kX86Fcntl, cpu->r); }

u32 sysFcntl64(GuestCpuState* cpu) {
  u32 fd = cpu->r[0], cmd = cpu->r[1], arg = cpu->r[2];
  // These commands take a flock64, whose 64-bit members start at offset 8 on ARM and 4 on x86. The
  // rest need no record conversion.
  bool lock64 = cmd == kFGetlk64 || cmd == kFSetlk64 || cmd == kFSetlkw64 || cmd == kFOfdGetlk ||
                cmd == kFOfdSetlk || cmd == kFOfdSetlkw;
  if (!lock64) return fcntlFlags(kX86Fcntl64, cpu->r);
  if (arg == 0) return kEinval;
  ArmFlock64 arm;
  if (guardedCopy(&arm, (const void*)(uptr)arg, sizeof arm)) return kEfault;
  X86Flock64 x;
  armToX86Flock64(&arm, &x);
  u32 r = blockingHostCall(kX86Fcntl64, fd, cmd, ptrArg(&x));
  // The record goes back after setting a lock too, not only after a query; arm still holds the
  // guest's paddings.
  x86ToArmFlock64(&x, &arm);
  if (guardedCopy((void*)(uptr)arg, &arm, sizeof arm)) return kEfault;
  return r;
}

u32 sysEpollCtl(GuestCpuState* cpu) {
  u32 epfd = cpu->r[0], op = cpu->r[1], fd = cpu->r[2], event = cpu->r[3];
  // Deleting needs no event, so the guest's pointer is neither read nor checked and may be null.
  if (op == kEpollCtlDel) return sys4(kX86EpollCtl, epfd, op, fd, 0);
  if (event == 0) return kEinval;
  ArmEpollEvent arm;
  if (guardedCopy(&arm, (const void*)(uptr)event, sizeof arm)) return kEfault;
  X86EpollEvent x;
  armToX86EpollEvent(&arm, &x);
  u32 r = sys4(kX86EpollCtl, epfd, op, fd, ptrArg(&x));
  x86ToArmEpollEvent(&x, &arm);
  if (guardedCopy((void*)(uptr)event, &arm, sizeof arm)) return kEfault;
  return r;
}

u32 sysEpollWait(GuestCpuState* cpu) { return epollWaitCommon(kX86EpollWait, cpu->r, false); }
u32 sysEpollPwait(GuestCpuState* cpu) { return epollWaitCommon(kX86EpollPwait, cpu->r, true); }

u32 sysSocketCall(GuestCpuState* cpu) {
  const SocketCallRow* row = findSocketCall(cpu->exitValue);
  if (!row) return kEnosys;
  // Every row has at least two arguments, so the first two are filled unconditionally and the loop
  // adds the rest; socketcall takes them as an array.
  u32 args[6] = {cpu->r[0], cpu->r[1], 0, 0, 0, 0};
  for (u32 i = 2; i < row->argCount; i++) args[i] = cpu->r[i];
  return blockingHostCall(kSysSocketcall, row->call, ptrArg(args));
}

u32 sysOpen(GuestCpuState* cpu) { return openLibrary(kAtFdcwd, cpu->r[0], cpu->r[1], cpu->r[2]); }
u32 sysOpenat(GuestCpuState* cpu) { return openLibrary(cpu->r[0], cpu->r[1], cpu->r[2], cpu->r[3]); }

// FIOQSIZE is the one request whose number is translated, from 0x545e to 0x5460.
u32 sysIoctl(GuestCpuState* cpu) {
  // Every request goes to the host, TCGETS on standard output included:
  // the guest sees whether its descriptors really are terminals.
  u32 request = cpu->r[1] == kArmFioqsize ? (u32)kX86Fioqsize : cpu->r[1];
  return blockingHostCall(kSysIoctl, cpu->r[0], request, cpu->r[2]);
}

u32 sysRead(GuestCpuState* cpu) { return blockingHostCall(kSysRead, cpu->r[0], cpu->r[1], cpu->r[2]); }

u32 sysClose(GuestCpuState* cpu) {
  u32 fd = cpu->r[0];
#if VELMORA_LIBRARY
  ThreadRecord* rec = currentThreadRecord();
  if (rec->mapsFd != 0 && (u32)rec->mapsFd == fd) {
    removeExecFromLibraryMappingsHook();
    // Cleared so that a later file given the same descriptor number is not taken for the maps
    // file.
    rec->mapsFd = 0;
  }
#endif
  return sys1(kSysClose, fd);
}

u32 sysReadlink(GuestCpuState* cpu) { return sys4(kX86Readlinkat, kAtFdcwd, cpu->r[0], cpu->r[1], cpu->r[2]); }
u32 sysReadlinkat(GuestCpuState* cpu) { return sys4(kX86Readlinkat, cpu->r[0], cpu->r[1], cpu->r[2], cpu->r[3]); }

u32 sysPselect6(GuestCpuState* cpu) {
  const u32* r = cpu->r;
  bool haveMask = false;
  u64 mask = 0;
  // The sixth argument points to two words, the mask's address and its size. A null mask address
  // means no mask change, yet the size must still be 8.
  if (r[5] != 0) {
    u32 block[2];
    if (guardedReadWord(r[5], &block[0])) return kEfault;
    if (block[0] != 0) {
      if (guardedCopy(&mask, (const void*)(uptr)block[0], 8)) return kEfault;
      haveMask = true;
    }
    if (guardedReadWord(r[5] + 4, &block[1])) return kEfault;
    if (block[1] != 8) return kEinval;
  }
  return applyGuestMaskAround(kX86Pselect6, r[0], r[1], r[2], r[3], r[4], 0, haveMask, mask);
}

u32 sysPpoll(GuestCpuState* cpu) {
  const u32* r = cpu->r;
  bool haveMask = false;
  u64 mask = 0;
  if (r[3] != 0) {
    if (r[4] != 8) return kEinval;
    if (guardedCopy(&mask, (const void*)(uptr)r[3], 8)) return kEfault;
    haveMask = true;
  }
  // The host gets a null mask, since the guest's mask is already applied around the call.
  return applyGuestMaskAround(kX86Ppoll, r[0], r[1], r[2], 0, r[4], 0, haveMask, mask);
}

// The flags need translation because O_DIRECT, which pipe2 accepts, has a different bit on each
// side.
u32 sysPipe2(GuestCpuState* cpu) { return sys2(kX86Pipe2, cpu->r[0], armToX86OpenFlags(cpu->r[1])); }
