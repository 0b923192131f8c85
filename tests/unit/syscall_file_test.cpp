// File and socket calls: the open-flag translation both ways (open, openat,
// fcntl F_GETFL/F_SETFL, pipe2), the path rewriting of both builds, ioctl,
// the socket calls, the /proc helpers and the signal masks of pselect6 and
// ppoll.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runner/runner.h"
#include "runner/standalone_syscalls.h"
#include "runtime/cpu_features.h"
#include "runtime/device_paths.h"
#include "runtime/file_syscalls.h"
#include "runtime/syscall.h"
#include "tests/unit/syscall_test_helpers.h"

namespace {

// A fixed device path as this build finds it.
std::string device(const char* path) { return std::string(deviceRoot) + path; }

const u32 kArmODirectory = 0x4000, kArmONofollow = 0x8000, kArmODirect = 0x10000, kArmOLargefile = 0x20000;

TEST(OpenFlags, TranslatedBothWays) {
  struct Case {
    u32 arm, x86;
  };
  const Case cases[] = {
      {kArmODirectory, O_DIRECTORY},
      {kArmONofollow, O_NOFOLLOW},
      {kArmODirect, O_DIRECT},
      {kArmOLargefile, O_LARGEFILE},
      {kArmODirectory | kArmOLargefile, O_DIRECTORY | O_LARGEFILE},
      {kArmODirect | kArmONofollow, O_DIRECT | O_NOFOLLOW},
      // Bits that are the same on both sides pass unchanged.
      {O_RDWR | O_CREAT | O_EXCL | O_TRUNC | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_SYNC,
       O_RDWR | O_CREAT | O_EXCL | O_TRUNC | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_SYNC},
      {0x3c000 | O_WRONLY, 0x3c000 | O_WRONLY},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(armToX86OpenFlags(c.arm), c.x86) << std::hex << c.arm;
    EXPECT_EQ(x86ToArmOpenFlags(c.x86), c.arm) << std::hex << c.x86;
  }
}

class FileCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    syscallTestThread();
    snprintf(dir, sizeof dir, "/tmp/velmora-files-%d", getpid());
    mkdir(dir, 0700);
    snprintf(file, sizeof file, "%s/f", dir);
    snprintf(link, sizeof link, "%s/l", dir);
    int fd = open(file, O_CREAT | O_WRONLY, 0600);
    write(fd, "hello", 5);
    close(fd);
    symlink(file, link);
  }
  void TearDown() override {
    unlink(link);
    unlink(file);
    rmdir(dir);
  }
  char dir[64], file[80], link[80];
};

TEST_F(FileCalls, ArmOpenFlagsReachTheHost) {
  u32 fd = guestCall(5, addr(dir), kArmODirectory);
  ASSERT_FALSE(isSyscallError(fd)) << "an ARM O_DIRECTORY open of a directory";
  close(fd);
  EXPECT_EQ(guestCall(5, addr(file), kArmODirectory), (u32)-ENOTDIR);
  EXPECT_EQ(guestCall(5, addr(link), kArmONofollow), (u32)-ELOOP);
  EXPECT_EQ(guestCall(322, (u32)AT_FDCWD, addr(link), kArmONofollow), (u32)-ELOOP) << "openat";
  fd = guestCall(322, (u32)AT_FDCWD, addr(link), 0);
  ASSERT_FALSE(isSyscallError(fd));
  close(fd);
}

TEST_F(FileCalls, GetflAndSetflSpeakArmFlags) {
  u32 fd = guestCall(5, addr(file), O_RDWR | kArmOLargefile);
  ASSERT_FALSE(isSyscallError(fd));
  for (u32 call : {55u, 221u}) {  // fcntl, fcntl64
    u32 fl = guestCall(call, fd, F_GETFL);
    EXPECT_EQ(fl & kArmOLargefile, kArmOLargefile) << call;
    EXPECT_EQ(fl & 0x8000u, 0u) << "no x86 O_LARGEFILE bit in the ARM answer";
    EXPECT_EQ(fl & O_ACCMODE, (u32)O_RDWR);
  }
  EXPECT_EQ(guestCall(55, fd, F_SETFL, O_APPEND | O_NONBLOCK), 0u);
  EXPECT_EQ((u32)fcntl(fd, F_GETFL) & (O_APPEND | O_NONBLOCK), (u32)(O_APPEND | O_NONBLOCK));
  EXPECT_EQ(guestCall(221, fd, F_GETFL) & (O_APPEND | O_NONBLOCK), (u32)(O_APPEND | O_NONBLOCK));
  close(fd);
}

TEST(FileCallsPipe, Pipe2TranslatesArmODirect) {
  syscallTestThread();
  int p[2];
  ASSERT_EQ(guestCall(359, addr(p), kArmODirect | O_CLOEXEC), 0u);
  EXPECT_EQ((u32)fcntl(p[1], F_GETFL) & O_DIRECT, (u32)O_DIRECT) << "a packet pipe";
  EXPECT_EQ(fcntl(p[0], F_GETFD), FD_CLOEXEC);
  close(p[0]);
  close(p[1]);
}

TEST(GuestPaths, LibraryRewriteNeedsASlashOrTheEnd) {
  syscallTestThread();
  struct Case {
    const char* in;
    const char* out;  // null: unchanged
  };
  const Case cases[] = {
      {"/system/lib/libfoo.so", "/system/lib/arm/libfoo.so"},
      {"/system/lib/", "/system/lib/arm/"},
      {"/system/lib", "/system/lib/arm"},
      {"/system/lib/hw/gralloc.so", "/system/lib/arm/hw/gralloc.so"},
      {"/system/lib64/libfoo.so", nullptr},
      {"/system/library/x", nullptr},
      {"/system/libfoo.so", nullptr},
      {"/system/li", nullptr},
      {"/proc/cpuinfo2", nullptr},
      {"/proc/cpuinf", nullptr},
      {"/proc/cpuinfo", "/system/lib/arm/cpuinfo"},
      {"/data/app/x.so", nullptr},
  };
  for (const Case& c : cases) {
    std::vector<char> out(kGuestPathMax);
    u32 rewritten = rewriteGuestPath(c.in, out.data());
    EXPECT_EQ(rewritten, c.out ? 1u : 0u) << c.in;
    // The CPU description is a fixed device file; the rest are guest paths.
    std::string expected = c.out && strstr(c.out, "cpuinfo") ? device(c.out) : std::string(c.out ? c.out : "");
    if (c.out && rewritten) EXPECT_EQ(std::string(out.data()), expected);
  }
  std::vector<char> out(kGuestPathMax);
  EXPECT_EQ(rewriteGuestPath((const char*)16, out.data()), 0u) << "a bad pointer is left to the host";
}

TEST(GuestPaths, VelmoraRedirectsFiveLibrariesAndCpuinfo) {
  syscallTestThread();
  const char* cases[][2] = {
      {"/system/lib/libc.so", "/system/lib/arm/libc_orig.so"},
      {"/system/lib/libstdc++.so", "/system/lib/arm/libstdc++.so"},
      {"/system/lib/libz.so", "/system/lib/arm/libz_orig.so"},
      {"/system/lib/libm.so", "/system/lib/arm/libm_orig.so"},
      {"/system/lib/liblog.so", "/system/lib/arm/liblog.so"},
      {"/proc/cpuinfo", "/system/lib/arm/cpuinfo"},
      {"/system/lib/libc.so.6", nullptr},
      {"/system/lib/libfoo.so", nullptr},
      {"/system/lib/libc.s", nullptr},
  };
  for (auto& c : cases) {
    std::vector<char> out(kGuestPathMax);
    u32 r = redirectedPath(c[0], out.data());
    EXPECT_EQ(r, c[1] ? 1u : 0u) << c[0];
    if (c[1] && r) EXPECT_EQ(std::string(out.data()), device(c[1]));
  }
  // Reading "/proc/cpuinfo" shows the ARM description, not the host's.
  u32 fd = guestCall(5, addr("/proc/cpuinfo"), 0);
  ASSERT_FALSE(isSyscallError(fd));
  char text[512] = {};
  EXPECT_GT((s32)guestCall(3, fd, addr(text), sizeof text - 1), 0);
  EXPECT_NE(strstr(text, "ARMv7 Processor"), nullptr) << text;
  close(fd);
  EXPECT_EQ(guestCall(322, (u32)AT_FDCWD, addr("/system/lib/libm.so"), 0), (u32)-ENOENT) << "opens the ARM build";
}

// The guest's /proc/cpuinfo: the chosen description file, or the built-in
// description from the start when that file cannot be opened for reading.
TEST(GuestPaths, CpuinfoFallsBackToTheBuiltInDescription) {
  syscallTestThread();
  char present[64];
  snprintf(present, sizeof present, "/tmp/velmora-cpuinfo-shown-%d", getpid());
  int w = open(present, O_CREAT | O_WRONLY | O_TRUNC, 0600);
  write(w, "Features : tls\n", 15);
  close(w);
  auto readAll = [](u32 fd) {
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read((int)fd, buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
    close((int)fd);
    return text;
  };
  const u32 atCwd = (u32)AT_FDCWD;
  u32 fd = openCpuDescription(atCwd, "/nonexistent/velmora/cpuinfo", O_RDONLY, 0);
  ASSERT_FALSE(isSyscallError(fd));
  std::string shown = readAll(fd);
  EXPECT_EQ(shown, std::string(BuiltinCpuDescription));
  EXPECT_NE(shown.find("Features\t: swp half thumb fastmult vfp edsp neon vfpv3 tls vfpd32\n"), std::string::npos);
  u32 parsed = 0;
  EXPECT_EQ(parseHwcapText(shown.data(), (u32)shown.size(), &parsed), 1u);
  fd = openCpuDescription(atCwd, present, O_RDONLY, 0);
  ASSERT_FALSE(isSyscallError(fd));
  EXPECT_EQ(readAll(fd), "Features : tls\n") << "a present file wins";
  EXPECT_TRUE(isSyscallError(openCpuDescription(atCwd, "/nonexistent/velmora/cpuinfo", O_WRONLY, 0)))
      << "only a read falls back";
  fd = openCpuDescription(atCwd, "/nonexistent/velmora/cpuinfo", O_RDONLY | O_CLOEXEC, 0);
  EXPECT_EQ(fcntl((int)fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  close((int)fd);
  unlink(present);
}

TEST(GuestPaths, NeonDescriptionForListedApplications) {
  syscallTestThread();
  char list[64];
  snprintf(list, sizeof list, "/tmp/velmora-neonlist-%d", getpid());
  int fd = open(list, O_CREAT | O_WRONLY | O_TRUNC, 0600);
  u32 ids[] = {10001, 123456 % 100000, 77};
  write(fd, ids, sizeof ids);
  close(fd);
  char out[128];
  cpuinfoPathFor(list, 23456, out, sizeof out);
  EXPECT_EQ(std::string(out), device("/system/lib/arm/cpuinfo.neon"));
  cpuinfoPathFor(list, 77, out, sizeof out);
  EXPECT_EQ(std::string(out), device("/system/lib/arm/cpuinfo.neon"));
  cpuinfoPathFor(list, 10002, out, sizeof out);
  EXPECT_EQ(std::string(out), device("/system/lib/arm/cpuinfo"));
  unlink(list);
  cpuinfoPathFor(list, 77, out, sizeof out);
  EXPECT_EQ(std::string(out), device("/system/lib/arm/cpuinfo")) << "no list file";
  EXPECT_EQ(applicationId(), (u32)getuid() % 100000u) << "the 32-bit uid";
}

TEST(IoctlCalls, TcgetsOnStandardOutputGoesToTheHost) {
  syscallTestThread();
  char path[64];
  snprintf(path, sizeof path, "/tmp/velmora-ioctl-%d", getpid());
  int file = open(path, O_CREAT | O_RDWR | O_TRUNC, 0600);
  write(file, "12345678", 8);
  int savedOut = dup(1);
  dup2(file, 1);
  u8 termios[64];
  memset(termios, 0x42, sizeof termios);
  u32 r = guestCall(54, 1, 0x5401 /* TCGETS */, addr(termios));
  dup2(savedOut, 1);
  close(savedOut);
  EXPECT_EQ(r, (u32)-ENOTTY) << "a file is not a terminal, also on descriptor 1";
  EXPECT_EQ(termios[0], 0x42);
  s64 size = -1, hostSize = -2;
  ASSERT_EQ(ioctl(file, FIOQSIZE, &hostSize), 0);
  EXPECT_EQ(guestCall(54, file, 0x545e /* ARM FIOQSIZE */, addr(&size)), 0u);
  EXPECT_EQ(size, hostSize);
  close(file);
  unlink(path);
}

TEST(SocketCalls, ThroughSocketcall) {
  syscallTestThread();
  int sv[2] = {-1, -1};
  ASSERT_EQ(guestCall(288, AF_UNIX, SOCK_STREAM, 0, addr(sv)), 0u);
  EXPECT_EQ(guestCall(289, sv[0], addr("ping"), 4, 0), 4u);  // send
  char buf[8] = {};
  EXPECT_EQ(guestCall(291, sv[1], addr(buf), sizeof buf, 0), 4u);  // recv
  EXPECT_STREQ(buf, "ping");
  EXPECT_EQ(guestCall(290, sv[1], addr("pong"), 4, 0, 0, 0), 4u);  // sendto, six arguments
  EXPECT_EQ(guestCall(292, sv[0], addr(buf), sizeof buf, 0, 0, 0), 4u);
  EXPECT_EQ(guestCall(293, sv[0], SHUT_RDWR), 0u);  // shutdown, two arguments
  u32 s = guestCall(281, AF_INET, SOCK_DGRAM, 0);
  EXPECT_FALSE(isSyscallError(s));
  close(s);
  close(sv[0]);
  close(sv[1]);
}

TEST(ProcHelpers, OwnMapsAuxvAndHwcapPatch) {
  char own[64];
  snprintf(own, sizeof own, "/proc/%d/maps", getpid());
  EXPECT_EQ(isOwnMapsPath("/proc/self/maps"), 1u);
  EXPECT_EQ(isOwnMapsPath(own), 1u);
  EXPECT_EQ(isOwnMapsPath("/proc/1/maps"), 0u);
  EXPECT_EQ(isOwnMapsPath("/proc/self/smaps"), 0u);
  EXPECT_EQ(isOwnMapsPath(nullptr), 0u);
  EXPECT_EQ(isAuxvPath("/proc/self/auxv"), 1u);
  EXPECT_EQ(isAuxvPath("/proc/123/auxv"), 1u);
  EXPECT_EQ(isAuxvPath("/proc/self/auxvx"), 0u);
  EXPECT_EQ(findEmulatedFile("/proc/self/auxv"), nullptr) << "no copy written";
  u32 saved = guestHwcap, savedKnown = hwcapKnown;
  guestHwcap = 0x1234;
  hwcapKnown = 1;
  u32 auxv[] = {6, 4096, 16, 0xbfebfbff, 25, 0x1000, 16 | 0x100, 7, 0, 0};
  patchAuxvHwcap((u8*)auxv, sizeof auxv);
  EXPECT_EQ(auxv[1], 4096u);
  EXPECT_EQ(auxv[3], 0x1234u);
  EXPECT_EQ(auxv[5], 0x1000u);
  EXPECT_EQ(auxv[7], 0x1234u) << "the type's low byte is compared";
  hwcapKnown = 0;
  patchAuxvHwcap((u8*)auxv, sizeof auxv);
  EXPECT_EQ(auxv[3], 0u) << "an unknown word shows 0";
  guestHwcap = saved;
  hwcapKnown = savedKnown;
}

TEST(MaskedWaits, Pselect6AndPpollMaskBlocks) {
  ThreadRecord* rec = &syscallTestThread()->rec;
  rec->blockedMask = 0;
  u32 timeout[2] = {0, 0};
  u32 block[2] = {0, 8};
  EXPECT_EQ(guestCall(335, 0, 0, 0, 0, addr(timeout), addr(block)), 0u) << "a null mask pointer waits as it is";
  block[1] = 16;
  EXPECT_EQ(guestCall(335, 0, 0, 0, 0, addr(timeout), addr(block)), (u32)-22);
  EXPECT_EQ(guestCall(335, 0, 0, 0, 0, addr(timeout), 64), (u32)-14);
  u64 mask = 1ull << (SIGUSR1 - 1);
  block[0] = addr(&mask);
  block[1] = 8;
  EXPECT_EQ(guestCall(335, 0, 0, 0, 0, addr(timeout), addr(block)), 0u);
  EXPECT_EQ(rec->blockedMask, 0u) << "the mask before the call is back";
  sigset_t host;
  sigprocmask(SIG_SETMASK, nullptr, &host);
  EXPECT_FALSE(sigismember(&host, SIGUSR1));
  EXPECT_EQ(guestCall(336, 0, 0, addr(timeout), addr(&mask), 8), 0u);
  EXPECT_EQ(guestCall(336, 0, 0, addr(timeout), addr(&mask), 16), (u32)-22);
  EXPECT_EQ(guestCall(336, 0, 0, addr(timeout), 64, 8), (u32)-14);
  EXPECT_EQ(rec->blockedMask, 0u);
}

TEST(Readlink, HostPathsGoToTheHost) {
  syscallTestThread();
  char buf[256] = {};
  u32 n = guestCall(85, addr("/proc/self/cwd"), addr(buf), sizeof buf);
  ASSERT_FALSE(isSyscallError(n));
  char cwd[256];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(buf, n), cwd);
  EXPECT_EQ(guestCall(332, (u32)AT_FDCWD, addr("/nonexistent/velmora"), addr(buf), sizeof buf), (u32)-ENOENT);
}

TEST(Readlink, VelmoraAnswersProcSelfExeFromTheProgramPath) {
  syscallTestThread();
  char program[64], cmdline[64];
  snprintf(program, sizeof program, "/tmp/velmora-prog-%d", getpid());
  snprintf(cmdline, sizeof cmdline, "/tmp/velmora-cmdline-%d", getpid());
  close(open(program, O_CREAT | O_WRONLY, 0700));
  int fd = open(cmdline, O_CREAT | O_WRONLY | O_TRUNC, 0600);
  std::string text = std::string("velmora") + '\0' + program + '\0' + "arg" + '\0';
  write(fd, text.data(), text.size());
  close(fd);
  resolveProgramPathFrom(cmdline);
  ASSERT_NE(programPath(), nullptr);
  char buf[4096];
  memset(buf, 'x', sizeof buf);
  u32 n = guestCall(85, addr("/proc/self/exe"), addr(buf), sizeof buf);
  EXPECT_EQ(std::string(buf, n), program);
  EXPECT_EQ(buf[n], 'x') << "no terminator";
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(guestCall(85, addr("/proc/self/exe"), addr(buf), 4), 4u);
  EXPECT_EQ(std::string(buf, 5), std::string(program, 4) + "x");
  EXPECT_EQ(guestCall(332, 12345, addr("/proc/self/exe"), addr(buf), sizeof buf), (u32)strlen(program))
      << "the directory descriptor does not matter";
  EXPECT_EQ(guestCall(85, addr("/proc/self/exe"), 64, 10), (u32)-14);
  resolveProgramPathFrom("/nonexistent/cmdline");
  EXPECT_EQ(guestCall(85, addr("/proc/self/exe"), addr(buf), sizeof buf), 0u) << "no valid program path";
  unlink(cmdline);
  unlink(program);
}

}  // namespace
