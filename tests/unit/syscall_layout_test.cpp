// The records whose ARM EABI and x86 layouts differ: each conversion byte
// for byte, then stat64, flock64, epoll_event and statfs64 through the
// dispatcher against the host's own answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "runtime/file_syscalls.h"
#include "runtime/syscall.h"
#include "tests/unit/syscall_test_helpers.h"

namespace {

// A field: its ARM offset, its x86 offset and its width in bytes.
struct FieldMap {
  // Both offsets count from the start of their record; the width is the same on both sides because
  // a conversion moves fields without resizing them.
  u32 arm, x86, width;
};

// Works on raw bytes and the offset table instead of member names, so a member at the wrong offset
// in either struct shows up as a mismatch. It converts a patterned ARM record to x86 and back, and
// compares each field in both directions. armOnlyPadding lists the ARM offsets of 4-byte gaps that
// toArm must set to zero.
template <typename Arm, typename X86>
void checkConversion(const FieldMap* fields, u32 count, void (*toX86)(const Arm*, X86*),
                     void (*toArm)(const X86*, Arm*), const std::vector<u32>& armOnlyPadding) {
  u8 arm[sizeof(Arm)], x86[sizeof(X86)], back[sizeof(Arm)];
  // Since 7 is odd, the byte values repeat only after 256 positions, so in a smaller record a
  // field copied from the wrong offset cannot match by chance.
  for (u32 i = 0; i < sizeof arm; i++) arm[i] = (u8)(i * 7 + 1);
  memset(x86, 0, sizeof x86);
  toX86((const Arm*)arm, (X86*)x86);
  u32 covered = 0;
  for (u32 f = 0; f < count; f++) {
    EXPECT_EQ(memcmp(x86 + fields[f].x86, arm + fields[f].arm, fields[f].width), 0)
        << "field at ARM " << fields[f].arm << " -> x86 " << fields[f].x86;
    covered += fields[f].width;
  }
  // The widths must add up to the whole x86 record, which catches a field left out of the table.
  // For stat64 they sum to 96.
  EXPECT_EQ(covered, sizeof(X86)) << "every x86 byte comes from the ARM record";
  // Filled with a nonzero byte so that a zero padding word proves that toArm wrote it.
  memset(back, 0xee, sizeof back);
  toArm((const X86*)x86, (Arm*)back);
  for (u32 f = 0; f < count; f++) EXPECT_EQ(memcmp(back + fields[f].arm, x86 + fields[f].x86, fields[f].width), 0);
  for (u32 pad : armOnlyPadding) EXPECT_EQ(*(u32*)(back + pad), 0u) << "ARM padding at " << pad;
}

TEST(Layouts, Stat64) {
  // ARM EABI aligns 8-byte fields to 8, i386 only to 4. The field at 40 ends at 44 on both sides,
  // but the next 8-byte one starts at 48 on ARM and at 44 on x86. A second gap at ARM 60 widens
  // the shift from 4 to 8 bytes.
  const FieldMap f[] = {{0, 0, 8},   {8, 8, 4},   {12, 12, 4}, {16, 16, 4}, {20, 20, 4}, {24, 24, 4},
                        {28, 28, 4}, {32, 32, 8}, {40, 40, 4}, {48, 44, 8}, {56, 52, 4}, {64, 56, 8},
                        {72, 64, 4}, {76, 68, 4}, {80, 72, 4}, {84, 76, 4}, {88, 80, 4}, {92, 84, 4},
                        {96, 88, 8}};
  checkConversion<ArmStat64, X86Stat64>(f, VM_ARRAY_SIZE(f), armToX86Stat64, x86ToArmStat64, {44, 60});
}

TEST(Layouts, Flock64AndEpollEvent) {
  const FieldMap lock[] = {{0, 0, 2}, {2, 2, 2}, {8, 4, 8}, {16, 12, 8}, {24, 20, 4}};
  // The padding list is empty because these conversions leave the guest's gap bytes alone instead
  // of clearing them.
  checkConversion<ArmFlock64, X86Flock64>(lock, VM_ARRAY_SIZE(lock), armToX86Flock64, x86ToArmFlock64, {});
  const FieldMap ev[] = {{0, 0, 4}, {8, 4, 8}};
  checkConversion<ArmEpollEvent, X86EpollEvent>(ev, VM_ARRAY_SIZE(ev), armToX86EpollEvent, x86ToArmEpollEvent, {});
  // The paddings of the guest's records keep their bytes.
  ArmEpollEvent a = {1, 0xabcdabcd, 2};
  X86EpollEvent x = {3, 4};
  x86ToArmEpollEvent(&x, &a);
  EXPECT_EQ(a.pad4, 0xabcdabcdu);
}

class LayoutFile : public ::testing::Test {
 protected:
  void SetUp() override {
    syscallTestThread();
    // The process id in the name keeps test programs running at the same time from sharing a file.
    snprintf(path, sizeof path, "/tmp/velmora-layout-%d", getpid());
    fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 123457), 0);
  }
  void TearDown() override {
    close(fd);
    unlink(path);
  }
  char path[64];
  int fd;
};

TEST_F(LayoutFile, Stat64FamilyFillsTheArmRecord) {
  X86Stat64 host;
  // Asks the host directly, with the x86 layout, for the values that the guest calls must
  // reproduce.
  ASSERT_EQ(sys2(197, fd, addr(&host)), 0u);
  for (u32 variant = 0; variant < 4; variant++) {
    u8 buf[104];
    // The pattern makes the zero checks at 44 and 60 meaningful: those paddings must have been
    // written.
    memset(buf, 0x5a, sizeof buf);
    u32 r = variant == 0   ? guestCall(195, addr(path), addr(buf))
            : variant == 1 ? guestCall(196, addr(path), addr(buf))
            : variant == 2 ? guestCall(197, fd, addr(buf))
                           : guestCall(327, (u32)AT_FDCWD, addr(path), addr(buf), 0);
    ASSERT_EQ(r, 0u) << variant;
    // Read at fixed offsets instead of through ArmStat64, so the check does not depend on that
    // struct's own layout.
    EXPECT_EQ(*(s64*)(buf + 48), 123457) << "st_size at 48";
    EXPECT_EQ(*(u64*)(buf + 96), host.st_ino) << "st_ino at 96";
    EXPECT_EQ(*(u32*)(buf + 16), host.st_mode);
    EXPECT_EQ(*(u32*)(buf + 44), 0u);
    EXPECT_EQ(*(u32*)(buf + 60), 0u);
    EXPECT_EQ(*(u32*)(buf + 80), host.st_mtimeSec);
    EXPECT_EQ(*(u64*)(buf + 64), host.st_blocks);
  }
}

TEST_F(LayoutFile, Stat64BadBuffers) {
  EXPECT_EQ(guestCall(195, addr(path), 0), (u32)-22);
  EXPECT_EQ(guestCall(197, fd, 0), (u32)-22);
  // Address 64 is not null but lies in the unmapped first page, so it gives -14 where a null
  // buffer gives -22.
  EXPECT_EQ(guestCall(195, addr(path), 64), (u32)-14);
  // A failed host call gives the guest its own bytes back (paddings 0).
  u8 buf[104];
  memset(buf, 0x5a, sizeof buf);
  EXPECT_EQ(guestCall(195, addr("/nonexistent/velmora"), addr(buf)), (u32)-2);
  EXPECT_EQ(buf[48], 0x5a);
  EXPECT_EQ(*(u32*)(buf + 44), 0u);
}

TEST_F(LayoutFile, Fcntl64LocksRoundTripLstartAndLlen) {
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  // The lock needs a second process: record locks belong to a process, and one never conflicts
  // with its own.
  pid_t child = fork();
  if (child == 0) {
    struct flock l = {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = 100;
    l.l_len = 50;
    fcntl(fd, F_SETLK, &l);
    char c = 1;
    write(ready[1], &c, 1);
    // Keeps the child alive, and with it the lock, until the parent has finished its queries.
    read(done[0], &c, 1);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ArmFlock64 q = {};
  q.l_type = F_WRLCK;
  q.l_whence = SEEK_SET;
  // The query spans bytes 0 to 999, so the child's lock on 100 to 149 conflicts and its start and
  // length replace the query's.
  q.l_start = 0;
  q.l_len = 1000;
  q.pad4 = 0x11111111;
  EXPECT_EQ(guestCall(221, fd, 12 /* F_GETLK64 */, addr(&q)), 0u);
  EXPECT_EQ(q.l_type, F_WRLCK);
  EXPECT_EQ(q.l_start, 100);
  EXPECT_EQ(q.l_len, 50);
  EXPECT_EQ(q.l_pid, child);
  EXPECT_EQ(q.pad4, 0x11111111u);
  ArmFlock64 own = {};
  own.l_type = F_WRLCK;
  own.l_start = 100;
  own.l_len = 10;
  EXPECT_EQ(guestCall(221, fd, 13 /* F_SETLK64 */, addr(&own)), (u32)-11) << "held by the child";
  // Byte 200 lies beyond the child's range, so the same request now succeeds.
  own.l_start = 200;
  EXPECT_EQ(guestCall(221, fd, 13, addr(&own)), 0u);
  EXPECT_EQ(guestCall(221, fd, 12, 0), (u32)-22);
  EXPECT_EQ(guestCall(221, fd, 12, 64), (u32)-14);
  write(done[1], &c, 1);
  waitpid(child, nullptr, 0);
  for (int p : {ready[0], ready[1], done[0], done[1]}) close(p);
}

TEST(LayoutEpoll, WaitWritesMaxeventsArmEntries) {
  syscallTestThread();
  int ep = epoll_create1(0);
  int a[2], b[2];
  ASSERT_EQ(pipe(a), 0);
  ASSERT_EQ(pipe(b), 0);
  ArmEpollEvent ev = {EPOLLIN, 0x77777777, 0x1122334455667788ull};
  EXPECT_EQ(guestCall(251, ep, EPOLL_CTL_ADD, a[0], addr(&ev)), 0u);
  ev.data = 0x99aabbccddeeff00ull;
  EXPECT_EQ(guestCall(251, ep, EPOLL_CTL_ADD, b[0], addr(&ev)), 0u);
  EXPECT_EQ(guestCall(251, ep, EPOLL_CTL_ADD, b[0], 0), (u32)-22);
  EXPECT_EQ(write(a[1], "x", 1), 1);
  EXPECT_EQ(write(b[1], "y", 1), 1);
  ArmEpollEvent out[4];
  memset(out, 0x33, sizeof out);
  ASSERT_EQ(guestCall(252, ep, addr(out), 4, 0), 2u);
  // Compared as a set because the order in which the two ready pipes are reported is not part of
  // the test.
  std::set<u64> data = {out[0].data, out[1].data};
  EXPECT_EQ(data, (std::set<u64>{0x1122334455667788ull, 0x99aabbccddeeff00ull}));
  EXPECT_EQ(out[0].events, (u32)EPOLLIN);
  EXPECT_EQ(out[2].data, 0x3333333333333333ull) << "entries the host did not fill keep their bytes";
  ArmEpollEvent one[1];
  EXPECT_EQ(guestCall(346, ep, addr(one), 1, 0, 0, 8), 1u) << "epoll_pwait";
  // Many events go through mapped conversion buffers.
  std::vector<ArmEpollEvent> many(1000);
  // The pipes have not been read and the registrations are level-triggered, so both events are
  // reported again.
  EXPECT_EQ(guestCall(252, ep, addr(many.data()), 1000, 0), 2u);
  // A null event is accepted for a removal, unlike for the addition above.
  EXPECT_EQ(guestCall(251, ep, EPOLL_CTL_DEL, a[0], 0), 0u);
  EXPECT_EQ(guestCall(252, ep, addr(out), 4, 0), 1u);
  for (int fd : {ep, a[0], a[1], b[0], b[1]}) close(fd);
}

TEST(LayoutEpoll, MaxeventsIsBoundedAndAllocationFailsSoftly) {
  syscallTestThread();
  int ep = epoll_create1(0);
  ArmEpollEvent out[4];
  EXPECT_EQ(guestCall(252, ep, addr(out), 0, 0), (u32)-22);
  EXPECT_EQ(guestCall(252, ep, addr(out), (u32)-1, 0), (u32)-22);
  // INT_MAX / 16 is 0x7ffffff, so 0x8000000 is the first count refused for its size.
  EXPECT_EQ(guestCall(252, ep, addr(out), 0x8000000, 0), (u32)-22) << "above INT_MAX / 16";
  EXPECT_EQ(guestCall(346, ep, addr(out), 0x80000000u, 0, 0, 8), (u32)-22);
  EXPECT_EQ(guestCall(252, ep, 0, 4, 0), (u32)-22);
  EXPECT_EQ(guestCall(252, ep, 64, 4, 0), (u32)-14);
  close(ep);
}

u32 waitWithLimitedMemory() {
  int ep = epoll_create1(0);
  struct rlimit lim;
  // The hard limit is lowered as well and cannot be raised again without privilege, so this
  // function belongs in a process that is about to exit.
  lim.rlim_cur = lim.rlim_max = 256u << 20;
  setrlimit(RLIMIT_AS, &lim);
  ArmEpollEvent out[4];
  // The largest count that passes the bound check. At 12 bytes per x86 entry it needs about 1.6
  // GB, far above the 256 MB limit, so the failure comes from the allocation.
  return guestCall(252, ep, addr(out), 0x7ffffff, 0);
}

TEST(LayoutEpollDeathTest, ConversionMemoryThatCannotBeHadGivesEnomem) {
  syscallTestThread();
  // With the address space limited, the conversion arrays of a large count
  // cannot be mapped: -12, and the process goes on.
  EXPECT_EXIT(_exit(waitWithLimitedMemory() == (u32)-12 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(LayoutStatfs, Statfs64TakesTheArmSize) {
  syscallTestThread();
  u8 buf[88];
  EXPECT_EQ(guestCall(266, addr("/tmp"), 88, addr(buf)), 0u);
  // Both 84 and 88 are accepted as the record size; 100 is refused.
  EXPECT_EQ(guestCall(266, addr("/tmp"), 84, addr(buf)), 0u);
  EXPECT_EQ(guestCall(266, addr("/tmp"), 100, addr(buf)), (u32)-22);
  int fd = open("/tmp", O_RDONLY);
  EXPECT_EQ(guestCall(267, fd, 88, addr(buf)), 0u);
  close(fd);
}

}  // namespace
