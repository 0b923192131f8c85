// File, socket and /proc system calls: the record layouts that differ
// between the ARM EABI and the x86 ABI (stat64, flock64, epoll_event) and
// their conversions, the open-flag translation, the socket calls through
// socketcall, the path rewriting of open and openat, the emulated
// /proc/self/auxv and the process's own maps file.
#pragma once

#include "runtime/thread_block.h"

// struct stat64 as the ARM EABI lays it out (104 bytes): 64-bit members
// aligned to 8.
struct ArmStat64 {
  u64 st_dev;          // 0
  u32 pad8;            // 8
  u32 st_ino32;        // 12 (__st_ino)
  u32 st_mode;         // 16
  u32 st_nlink;        // 20
  u32 st_uid;          // 24
  u32 st_gid;          // 28
  u64 st_rdev;         // 32
  u32 pad40;           // 40
  u32 alignPad44;      // 44 (ARM only)
  s64 st_size;         // 48
  u32 st_blksize;      // 56
  u32 alignPad60;      // 60 (ARM only)
  u64 st_blocks;       // 64
  u32 st_atimeSec;        // 72
  u32 st_atimeNsec;   // 76
  u32 st_mtimeSec;        // 80
  u32 st_mtimeNsec;   // 84
  u32 st_ctimeSec;        // 88
  u32 st_ctimeNsec;   // 92
  u64 st_ino;          // 96
};
// struct stat64 of the 32-bit x86 kernel (96 bytes).
struct X86Stat64 {
  u64 st_dev;          // 0
  u32 pad8;            // 8
  u32 st_ino32;        // 12
  u32 st_mode;         // 16
  u32 st_nlink;        // 20
  u32 st_uid;          // 24
  u32 st_gid;          // 28
  u64 st_rdev;         // 32
  u32 pad40;           // 40
  s64 st_size;         // 44
  u32 st_blksize;      // 52
  u64 st_blocks;       // 56
  u32 st_atimeSec;        // 64
  u32 st_atimeNsec;   // 68
  u32 st_mtimeSec;        // 72
  u32 st_mtimeNsec;   // 76
  u32 st_ctimeSec;        // 80
  u32 st_ctimeNsec;   // 84
  u64 st_ino;          // 88
} __attribute__((packed, aligned(4)));

struct ArmFlock64 {
  s16 l_type;    // 0
  s16 l_whence;  // 2
  u32 pad4;      // 4
  s64 l_start;   // 8
  s64 l_len;     // 16
  s32 l_pid;     // 24
  u32 pad28;     // 28
};
struct X86Flock64 {
  s16 l_type;    // 0
  s16 l_whence;  // 2
  s64 l_start;   // 4
  s64 l_len;     // 12
  s32 l_pid;     // 20
} __attribute__((packed, aligned(4)));

struct ArmEpollEvent {
  u32 events;  // 0
  u32 pad4;    // 4
  u64 data;    // 8
};
struct X86EpollEvent {
  u32 events;  // 0
  u64 data;    // 4
} __attribute__((packed, aligned(4)));

static_assert(sizeof(ArmStat64) == 104, "ARM stat64 size");
static_assert(offsetof(ArmStat64, st_ino32) == 12, "ARM __st_ino");
static_assert(offsetof(ArmStat64, st_mode) == 16, "ARM st_mode");
static_assert(offsetof(ArmStat64, st_nlink) == 20, "ARM st_nlink");
static_assert(offsetof(ArmStat64, st_uid) == 24, "ARM st_uid");
static_assert(offsetof(ArmStat64, st_gid) == 28, "ARM st_gid");
static_assert(offsetof(ArmStat64, st_rdev) == 32, "ARM st_rdev");
static_assert(offsetof(ArmStat64, alignPad44) == 44, "ARM padding 44");
static_assert(offsetof(ArmStat64, st_size) == 48, "ARM st_size");
static_assert(offsetof(ArmStat64, st_blksize) == 56, "ARM st_blksize");
static_assert(offsetof(ArmStat64, alignPad60) == 60, "ARM padding 60");
static_assert(offsetof(ArmStat64, st_blocks) == 64, "ARM st_blocks");
static_assert(offsetof(ArmStat64, st_atimeSec) == 72, "ARM st_atimeSec");
static_assert(offsetof(ArmStat64, st_mtimeSec) == 80, "ARM st_mtimeSec");
static_assert(offsetof(ArmStat64, st_ctimeSec) == 88, "ARM st_ctimeSec");
static_assert(offsetof(ArmStat64, st_ino) == 96, "ARM st_ino");
static_assert(sizeof(X86Stat64) == 96, "x86 stat64 size");
static_assert(offsetof(X86Stat64, st_rdev) == 32, "x86 st_rdev");
static_assert(offsetof(X86Stat64, st_size) == 44, "x86 st_size");
static_assert(offsetof(X86Stat64, st_blksize) == 52, "x86 st_blksize");
static_assert(offsetof(X86Stat64, st_blocks) == 56, "x86 st_blocks");
static_assert(offsetof(X86Stat64, st_atimeSec) == 64, "x86 st_atimeSec");
static_assert(offsetof(X86Stat64, st_mtimeSec) == 72, "x86 st_mtimeSec");
static_assert(offsetof(X86Stat64, st_ctimeSec) == 80, "x86 st_ctimeSec");
static_assert(offsetof(X86Stat64, st_ino) == 88, "x86 st_ino");
static_assert(sizeof(ArmFlock64) == 32, "ARM flock64 size");
static_assert(offsetof(ArmFlock64, l_start) == 8, "ARM l_start");
static_assert(offsetof(ArmFlock64, l_len) == 16, "ARM l_len");
static_assert(offsetof(ArmFlock64, l_pid) == 24, "ARM l_pid");
static_assert(sizeof(X86Flock64) == 24, "x86 flock64 size");
static_assert(offsetof(X86Flock64, l_start) == 4, "x86 l_start");
static_assert(offsetof(X86Flock64, l_len) == 12, "x86 l_len");
static_assert(offsetof(X86Flock64, l_pid) == 20, "x86 l_pid");
static_assert(sizeof(ArmEpollEvent) == 16, "ARM epoll_event size");
static_assert(offsetof(ArmEpollEvent, data) == 8, "ARM epoll data");
static_assert(sizeof(X86EpollEvent) == 12, "x86 epoll_event size");
static_assert(offsetof(X86EpollEvent, data) == 4, "x86 epoll data");

void armToX86Stat64(const ArmStat64* a, X86Stat64* x);
// Writes 0 into the two ARM alignment paddings.
void x86ToArmStat64(const X86Stat64* x, ArmStat64* a);
void armToX86Flock64(const ArmFlock64* a, X86Flock64* x);
// Keeps the ARM record's paddings.
void x86ToArmFlock64(const X86Flock64* x, ArmFlock64* a);
void armToX86EpollEvent(const ArmEpollEvent* a, X86EpollEvent* x);
// Keeps the ARM record's padding.
void x86ToArmEpollEvent(const X86EpollEvent* x, ArmEpollEvent* a);

// The open flags whose bits differ (ARM value, x86 value): O_DIRECTORY,
// O_NOFOLLOW, O_DIRECT, O_LARGEFILE. All other bits are the same.
struct OpenFlagPair {
  u32 arm;
  u32 x86;
  const char* name;
};
extern const OpenFlagPair OpenFlagTable[4];
u32 armToX86OpenFlags(u32 flags);
u32 x86ToArmOpenFlags(u32 flags);

// The ARM socket calls and their socketcall numbers and argument counts.
struct SocketCallRow {
  u16 armNumber;
  u8 call;
  u8 argCount;
  const char* name;
};
extern const SocketCallRow SocketCallTable[20];
const SocketCallRow* findSocketCall(u32 armNumber);

// The library's open path rewriting into out (at least kGuestPathMax
// bytes): a path "/system/lib" followed by '/' or its end gets "/arm"
// inserted after those characters; "/proc/cpuinfo" names the CPU
// description. 1 when out holds a rewritten path, 0 when the guest path is
// used unchanged.
enum : u32 { kGuestPathMax = 4096 };
u32 rewriteGuestPath(const char* guestPath, char* out);
// The CPU description shown for "/proc/cpuinfo": "/system/lib/arm/cpuinfo",
// or ".../cpuinfo.neon" when the application id (the host uid modulo
// 100000) is listed in "/data/data/.appwithABI2neon". Writes the device
// path into out (size bytes).
void cpuinfoPath(char* out, u32 size);
// The same with a given list file and application id.
void cpuinfoPathFor(const char* listPath, u32 appId, char* out, u32 size);
// 1 when the guest path (guest memory, read with a guarded copy) is
// "/proc/cpuinfo".
u32 isProcCpuinfo(const char* guestPath);
// A new descriptor that reads the built-in CPU description from its start
// (an anonymous file; close-on-exec when the guest's flags ask for it).
u32 openBuiltinCpuDescription(u32 armFlags);
// The open of "/proc/cpuinfo" once its description file is chosen: that
// file, or the built-in description when it cannot be opened and the guest
// opens for reading only.
u32 openCpuDescription(u32 dirfd, const char* devicePath, u32 armFlags, u32 mode);
// The application id: the host's 32-bit uid modulo 100000.
u32 applicationId();

// 1 for "/proc/self/maps..." or "/proc/<own pid>/maps"; 0 for a null path.
u32 isOwnMapsPath(const char* path);

// An emulated /proc file served from a copy written at start-up.
struct EmulatedFile {
  char path[32];
  char name[32];
  char copyPath[128];
  u32 present;
  s32 (*patch)(u8* buffer, u32 length);
  u32 (*match)(const char* path);
  const char* (*copy)();
};
extern EmulatedFile emulatedAuxvFile;
extern EmulatedFile* const EmulatedFileTable[2];  // ended by 0
const char* findEmulatedFile(const char* path);
u32 isAuxvPath(const char* path);
const char* emulatedAuxv();
// Replaces the value of every AT_HWCAP entry with the emulated word (0 when
// it is not known); gives 0.
s32 patchAuxvHwcap(u8* buffer, u32 length);

// The shared end of open and openat: the flags translated, the blocking
// host openat.
u32 openGuestFile(u32 dirfd, const char* path, u32 armFlags, u32 mode);

// Guest calls.
u32 sysStat64(GuestCpuState* cpu);
u32 sysLstat64(GuestCpuState* cpu);
u32 sysFstat64(GuestCpuState* cpu);
u32 sysFstatat64(GuestCpuState* cpu);
u32 sysStatfs64(GuestCpuState* cpu);
u32 sysFstatfs64(GuestCpuState* cpu);
u32 sysFcntl(GuestCpuState* cpu);
u32 sysFcntl64(GuestCpuState* cpu);
u32 sysEpollCtl(GuestCpuState* cpu);
u32 sysEpollWait(GuestCpuState* cpu);
u32 sysEpollPwait(GuestCpuState* cpu);
u32 sysSocketCall(GuestCpuState* cpu);
u32 sysOpen(GuestCpuState* cpu);
u32 sysOpenat(GuestCpuState* cpu);
u32 sysIoctl(GuestCpuState* cpu);
u32 sysRead(GuestCpuState* cpu);
u32 sysClose(GuestCpuState* cpu);
u32 sysReadlink(GuestCpuState* cpu);
u32 sysReadlinkat(GuestCpuState* cpu);
u32 sysPselect6(GuestCpuState* cpu);
u32 sysPpoll(GuestCpuState* cpu);
u32 sysPipe2(GuestCpuState* cpu);
