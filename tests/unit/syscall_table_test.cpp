// The GuestSyscallTable against the treatment lists of the ARM call
// numbers, velmora's variants, and the dispatcher's table paths: refusals,
// the inline emulations, the argument arrangements and the blocking-call
// wrapper.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <sstream>

#include "runner/standalone_syscalls.h"
#include "runtime/file_syscalls.h"
#include "runtime/mem_syscalls.h"
#include "runtime/proc_syscalls.h"
#include "runtime/signal_calls.h"
#include "runtime/syscall.h"
#include "tests/unit/syscall_test_helpers.h"

namespace {

// Checks the system-call table and the dispatcher from two sides. The expected treatment of the
// ARM numbers is written out below as text lists, maps and arrays, which one test takes through a
// shared map so that together they must cover the table without overlap. The other tests load the
// guest registers through guestCall, let the dispatcher run the call, and look at r0, the
// remaining CPU state and the effect on a real file, pipe or log. They use the calling thread's
// one ThreadBlock, so a test that depends on a starting value, such as the pc or the RunState,
// sets it before the call.
std::vector<u32> numbers(const char* text) {
  std::vector<u32> v;
  std::istringstream in(text);
  u32 n;
  while (in >> n) v.push_back(n);
  return v;
}

// The plain host calls under the same number.
const char* kSameNumber =
    "0 9 10 11 12 14 15 16 19 20 21 23 24 33 34 36 38 39 40 41 42 43 45 46 47 49 50 52 57 60 61 62 64 65 66 70 "
    "71 74 75 77 78 80 81 83 88 93 94 95 96 97 103 104 105 106 107 108 116 118 121 124 132 133 134 135 138 139 "
    "140 141 144 147 148 149 150 151 152 153 154 155 156 157 158 159 160 161 164 165 170 171 172 182 183 184 "
    "185 187 191 198 199 200 201 202 203 204 205 206 207 208 209 210 211 212 213 214 215 216 224 226 227 228 "
    "229 230 231 232 233 234 235 236 237 239 241 242";
// The plain host calls under another number: ARM number, x86 number.
const std::map<u32, u32> kRenumbered = {
    {217, 220}, {218, 217}, {219, 218}, {220, 219}, {249, 253}, {250, 254}, {256, 258}, {257, 259}, {258, 260},
    {259, 261}, {260, 262}, {261, 263}, {262, 264}, {263, 265}, {264, 266}, {269, 271}, {314, 289}, {315, 290},
    {316, 291}, {317, 292}, {318, 293}, {323, 296}, {324, 297}, {325, 298}, {326, 299}, {328, 301}, {329, 302},
    {330, 303}, {331, 304}, {333, 306}, {334, 307}, {338, 311}, {339, 312}, {340, 313}, {342, 315}, {343, 316},
    {345, 318}, {348, 320}, {350, 322}, {351, 323}, {353, 325}, {354, 326}, {356, 328}, {357, 329}, {360, 332},
    {364, 336}, {367, 338}, {368, 339}, {369, 340}, {375, 346}};
// Host calls with the 64-bit arguments rearranged: ARM number, x86 number,
// arrangement.
struct Rearranged {
  u32 arm, x86;
  // Compared as it stands with the row's args field, so an entry must give the arrangement even
  // when it is 0, as most of kBlocking does.
  u8 args;
};
// ARM passes a 64-bit value in an even-odd register pair, which leaves a padding register when the
// pair would start on an odd one; the i386 call has no such gap. For 270 the advice sits in r1 on
// ARM but comes last on x86, so the number and the order both change.
const Rearranged kRearranged[] = {{180, 180, kArgsPairSkipR3},
                                  {181, 181, kArgsPairSkipR3},
                                  {225, 225, kArgsReadahead},
                                  {270, 272, kArgsAdviceLast},
                                  {341, 314, kArgsAdviceLast}};
// Blocking host calls: ARM number, x86 number, arrangement.
const Rearranged kBlocking[] = {{4, 4, 0},     {8, 8, 0},     {29, 29, 0},     {63, 63, 0},
                                {92, 92, 0},   {99, 99, 0},   {100, 100, 0},   {114, 114, 0},
                                {142, 142, 0}, {143, 143, 0}, {145, 145, 0},   {146, 146, 0},
                                {162, 162, 0}, {168, 168, 0}, {193, 193, kArgsPairSkipR1},
                                {194, 194, kArgsPairSkipR1},  {240, 240, 0},   {265, 267, 0},
                                {280, 284, 0}, {358, 330, 0}};
// Refused with -38.
const char* kRefused =
    "7 13 17 18 22 25 27 28 30 31 32 35 44 48 51 53 56 58 59 68 69 76 79 82 84 86 87 89 90 98 101 102 109 110 "
    "111 112 113 115 117 123 127 128 129 130 131 137 166 167 169 188 189 222 223 243 244 245 246 247 254 "
    "255 271 272 273 274 275 276 277 278 279 298 299 300 301 302 303 304 305 306 307 308 309 310 311 312 313 "
    "319 320 321 337 344 347 349 355 361 362 370 371 372 373";
// Emulation routines by number. fcntl (55) and pipe2 (359) translate the
// open-flag bits that differ between ARM and x86.
const std::map<u32, SyscallRoutine> kEmulated = {
    {1, sysExit},          {2, sysFork},          {3, sysRead},           {5, sysOpen},
    {6, sysClose},         {26, sysPtrace},       {37, sysKill},          {54, sysIoctl},
    {55, sysFcntl},        {67, sysSigaction},    {72, sysSigsuspend},    {73, sysSigpending},
    {85, sysReadlink},     {91, sysGuestMunmap},  {119, sysSigreturn},    {120, sysClone},
    {122, sysUname},       {125, sysGuestMprotect}, {126, sysSigprocmask}, {136, sysPersonality},
    {163, sysGuestMremap}, {173, sysRtSigreturn}, {174, sysRtSigaction},  {175, sysRtSigprocmask},
    {176, sysRtSigpending}, {177, sysRtSigtimedwait}, {178, sysRtSigqueueinfo}, {179, sysRtSigsuspend},
    {186, sysSigaltstack},  {363, sysRtTgsigqueueinfo},
    {190, sysFork},        {192, sysGuestMmap2},  {195, sysStat64},       {196, sysLstat64},
    {197, sysFstat64},     {221, sysFcntl64},     {238, sysTkill},        {248, sysExitGroup},
    {251, sysEpollCtl},    {252, sysEpollWait},   {253, sysGuestRemapFilePages}, {266, sysStatfs64},
    {267, sysFstatfs64},   {268, sysTgkill},      {281, sysSocketCall},   {282, sysSocketCall},
    {283, sysSocketCall},  {284, sysSocketCall},  {285, sysSocketCall},   {286, sysSocketCall},
    {287, sysSocketCall},  {288, sysSocketCall},  {289, sysSocketCall},   {290, sysSocketCall},
    {291, sysSocketCall},  {292, sysSocketCall},  {293, sysSocketCall},   {294, sysSocketCall},
    {295, sysSocketCall},  {296, sysSocketCall},  {297, sysSocketCall},   {322, sysOpenat},
    {327, sysFstatat64},   {332, sysReadlinkat},  {335, sysPselect6},     {336, sysPpoll},
    {346, sysEpollPwait},  {352, sysFallocate},   {359, sysPipe2},        {365, sysSocketCall},
    {366, sysSocketCall},  {374, sysSocketCall}};

// Works like a ledger: each list claims its numbers in seen, and its rows are compared with the
// list at the same time. A new call number therefore has to be entered in exactly one list here as
// well as in the table.
TEST(SyscallTable, EveryNumberHasItsTreatment) {
  std::map<u32, std::string> seen;
  auto claim = [&](u32 n, const char* list) {
    ASSERT_LT(n, kGuestSyscallCount);
    // The map alone would hide a number claimed twice, because the second claim just replaces the
    // text; the count has to be looked at before the assignment.
    EXPECT_EQ(seen.count(n), 0u) << n << " is in two lists";
    seen[n] = list;
  };
  // The checks below find a row by using the call number as the index, so row n must describe call
  // n before their results mean anything.
  for (u32 n = 0; n < kGuestSyscallCount; n++) EXPECT_EQ(GuestSyscallTable[n].armNumber, n);
  for (u32 n : numbers(kSameNumber)) {
    claim(n, "same number");
    const GuestSyscallRow& r = GuestSyscallTable[n];
    EXPECT_EQ(r.treatment, kTreatHost) << n;
    EXPECT_EQ(r.x86Number, n) << n;
    EXPECT_EQ(r.args, kArgsInOrder) << n;
  }
  for (auto [arm, x86] : kRenumbered) {
    claim(arm, "renumbered");
    const GuestSyscallRow& r = GuestSyscallTable[arm];
    EXPECT_EQ(r.treatment, kTreatHost) << arm;
    EXPECT_EQ(r.x86Number, x86) << arm;
    EXPECT_EQ(r.args, kArgsInOrder) << arm;
  }
  for (const Rearranged& e : kRearranged) {
    claim(e.arm, "rearranged");
    const GuestSyscallRow& r = GuestSyscallTable[e.arm];
    EXPECT_EQ(r.treatment, kTreatHost) << e.arm;
    EXPECT_EQ(r.x86Number, e.x86) << e.arm;
    EXPECT_EQ(r.args, e.args) << e.arm;
  }
  for (const Rearranged& e : kBlocking) {
    claim(e.arm, "blocking");
    const GuestSyscallRow& r = GuestSyscallTable[e.arm];
    EXPECT_EQ(r.treatment, kTreatBlocking) << e.arm;
    EXPECT_EQ(r.x86Number, e.x86) << e.arm;
    EXPECT_EQ(r.args, e.args) << e.arm;
  }
  // For emulated rows the routine pointer is the whole contract; the x86 number and the
  // arrangement are not compared.
  for (auto [n, routine] : kEmulated) {
    claim(n, "emulated");
    EXPECT_EQ(GuestSyscallTable[n].treatment, kTreatEmulated) << n;
    EXPECT_EQ(GuestSyscallTable[n].routine, routine) << n;
  }
  for (u32 n : numbers(kRefused)) {
    claim(n, "refused");
    EXPECT_EQ(GuestSyscallTable[n].treatment, kTreatRefused) << n;
  }
  // Claims lie below the count and may not repeat, so equal sizes mean no number was left out. The
  // highest number in the lists is 375, so this can hold only for a count of 376.
  EXPECT_EQ(seen.size(), (size_t)kGuestSyscallCount);
}

// Comparing whole maps makes a missing variant, an additional one and a wrong routine all fail.
// Number 45 shows the purpose: the base table passes it to the host unchanged, while the variant
// list puts sysBrkStandalone in its place.
TEST(SyscallTable, VelmoraVariantsReplaceTheirNumbersOnly) {
  const std::map<u32, SyscallRoutine> expected = {
      {1, sysExitStandalone},      {2, sysForkStandalone},     {5, redirectGuestPath},
      {45, sysBrkStandalone},      {85, readlinkSelfExe},      {120, sysCloneStandalone},
      {125, sysMprotectStandalone}, {190, sysForkStandalone},  {192, sysMmap2Standalone},
      {322, redirectGuestPathAt},  {332, readlinkatSelfExe}};
  std::map<u32, SyscallRoutine> got;
  for (const SyscallVariant& v : StandaloneSyscallVariants) got[v.armNumber] = v.routine;
  EXPECT_EQ(got, expected);
}

TEST(SyscallDispatch, RefusalsAndUnknownNumbers) {
  GuestCpuState* cpu = &syscallTestThread()->cpu;
  // Clears the collected lines and redirects the runtime's log function until the end of the test,
  // so it has to exist before the first call whose logging matters.
  LogCapture log;
  // The first three numbers have refused rows in the table; the others lie past its last row and
  // must give the same answer without a table lookup.
  for (u32 n : {13u, 79u /* settimeofday */, 102u /* socketcall */, 376u, 0x10000u, 0xf0001u, 0xffff0fd0u}) {
    cpu->r[15] = 0x1234;
    EXPECT_EQ(guestCall(n, 5, 6), (u32)-38) << n;
    // guestCall stored the call number in exitValue before dispatching, so a zero here shows that
    // the dispatcher cleared it even for a refused call.
    EXPECT_EQ(cpu->exitValue, 0u);
    EXPECT_EQ(cpu->r[15], 0x1234u) << "the pc stays after the SVC";
    // Only r0 carries the result; the second argument must still be in its register afterwards.
    EXPECT_EQ(cpu->r[1], 6u);
  }
  EXPECT_TRUE(LogCapture::lines().empty());
  // Number 352 has an emulation routine, sysFallocate, so the same -38 arrives by another path.
  // Unlike the plain refusals above, which must stay silent, it logs one line.
  EXPECT_EQ(guestCall(352, 0, 0, 0, 4096), (u32)-38);
  // A fatal check, because the next line indexes the first element. The captured text lacks the
  // thread id, which LogCapture::sink drops, so it does not depend on the thread that runs the
  // test.
  ASSERT_EQ(LogCapture::lines().size(), 1u);
  EXPECT_EQ(LogCapture::lines()[0], "Unsupported feature (ID:0x11400160).\n");
  EXPECT_EQ(cpu->exitValue, 0u);
}

TEST(SyscallDispatch, UnameReportsArmv7lAndKeepsTheHostFields) {
  struct utsname host, guest;
  ASSERT_EQ(uname(&host), 0);
  // Fills the buffer with a byte pattern, so that a field the call leaves unwritten cannot pass
  // for the host's text by chance.
  memset(&guest, 0x55, sizeof guest);
  EXPECT_EQ(guestCall(122, addr(&guest)), 0u);
  EXPECT_STREQ(guest.machine, "armv7l");
  EXPECT_STREQ(guest.sysname, host.sysname);
  EXPECT_STREQ(guest.release, host.release);
  EXPECT_STREQ(guest.nodename, host.nodename);
  // An unmapped buffer: the host's -14, and the runtime goes on.
  EXPECT_EQ(guestCall(122, 16), (u32)-14);
}

TEST(SyscallDispatch, PersonalityOnlyReads) {
  // An argument of all ones asks for the current personality without setting it, which gives the
  // test a reference value that leaves the process unchanged.
  u32 current = guestCall(136, 0xffffffffu);
  EXPECT_FALSE(isSyscallError(current));
  EXPECT_EQ(guestCall(136, current), current);
  // The exclusive or makes a value that differs from the current one in a single bit, whether that
  // bit was set or clear, so the request is always a real change. The query after it proves that
  // the refused value did not take effect.
  EXPECT_EQ(guestCall(136, current ^ 0x0040000u), (u32)-22);  // ADDR_NO_RANDOMIZE flipped
  EXPECT_EQ(guestCall(136, 0xffffffffu), current);
}

// Gives each test a fresh file of 20 distinct bytes, in which the byte read back tells its own
// offset: offset 10 holds 'a'. The process id in the name keeps test programs running at the same
// time apart.
class ArgumentFile : public ::testing::Test {
 protected:
  void SetUp() override {
    snprintf(path, sizeof path, "/tmp/velmora-args-%d", getpid());
    fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "0123456789abcdefghij", 20), 20);
  }
  void TearDown() override {
    close(fd);
    unlink(path);
  }
  char path[64];
  int fd;
};

TEST_F(ArgumentFile, Pread64TakesTheOffsetFromR4R5) {
  char buf[4] = {};
  // r3 is the padding of the even pair; garbage there must not matter.
  EXPECT_EQ(guestCall(180, fd, addr(buf), 4, 0xdeadbeef, 10, 0), 4u);
  // Offset 10 is the low word in r4 with a zero high word in r5. The buffer has no room for a NUL,
  // hence the explicit length.
  EXPECT_EQ(std::string(buf, 4), "abcd");
  // Writes at offset 2 with garbage in r3 again, so the read from offset 0 that follows must find
  // "01" untouched and then "XY".
  EXPECT_EQ(guestCall(181, fd, addr("XY"), 2, 0xdeadbeef, 2, 0), 2u);
  EXPECT_EQ(guestCall(180, fd, addr(buf), 4, 0, 0, 0), 4u);
  EXPECT_EQ(std::string(buf, 4), "01XY");
}

// The length 7 is r2 as the low word and r3 as the high word, with r1 as padding. Taking the
// garbage in r1 as part of the length could not leave a file of 7 bytes. Number 194 is in the
// blocking list, so the arrangement is tested on that path too.
TEST_F(ArgumentFile, Ftruncate64TakesTheLengthFromR2R3) {
  EXPECT_EQ(guestCall(194, fd, 0xdeadbeef, 7, 0), 0u);
  EXPECT_EQ(lseek(fd, 0, SEEK_END), 7);
}

TEST_F(ArgumentFile, Fadvise64PassesTheAdviceFromR1Last) {
  // Advice 99 is invalid: only the arrangement that passes r1 as the advice
  // sees it (in order, r5 = 0 would be the advice and succeed).
  EXPECT_EQ(guestCall(270, fd, 99, 0, 0, 100, 0), (u32)-22);
  // The same registers with a valid advice succeed, so the -22 above came from the advice and not
  // from the descriptor, the offset or the length.
  EXPECT_EQ(guestCall(270, fd, 0 /* POSIX_FADV_NORMAL */, 0, 0, 100, 0), 0u);
}

struct Observed {
  ThreadBlock* block;
  int writeFd;
  // Starting values that the test does not expect at the end: an exitValue of 3 can only come from
  // the observer's copy.
  std::atomic<u32> runState{99}, exitValue{0};
};

void* observeBlockedCall(void* arg) {
  Observed* o = (Observed*)arg;
  // Wait until the reader is inside the host call.
  for (int i = 0; i < 2000 && o->block->runState != kRunBlockingCall; i++) usleep(1000);
  // The wait above gives up after about two seconds. Copying the state even then lets the test
  // fail on the comparison instead of hanging, because the write below still releases the reader.
  o->runState = o->block->runState;
  o->exitValue = o->block->cpu.exitValue;
  // Must follow both copies: the byte ends the host read, after which the dispatcher puts the
  // RunState back and clears exitValue.
  EXPECT_EQ(write(o->writeFd, "z", 1), 1);
  return nullptr;
}

TEST(SyscallDispatch, BlockingCallRunsInRunState4WithTheArmNumberKept) {
  ThreadBlock* b = syscallTestThread();
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  Observed o;
  o.block = b;
  o.writeFd = p[1];
  // Gives the RunState a known value, so that the check after the call can tell a restored state
  // from one left over.
  b->runState = kRunInterpreting;
  pthread_t t;
  pthread_create(&t, nullptr, observeBlockedCall, &o);
  char c = 0;
  // Blocks until the observer writes, so the thread has to be running already. Number 3 belongs to
  // the emulated calls, which means the RunState change is seen here around sysRead's host call.
  EXPECT_EQ(guestCall(3 /* read, blocking */, p[0], addr(&c), 1), 1u);
  // The observer uses o on this stack frame; joining first keeps it valid for the thread and makes
  // both copies final before they are read.
  pthread_join(t, nullptr);
  EXPECT_EQ(c, 'z');
  EXPECT_EQ(o.runState.load(), (u32)kRunBlockingCall);
  EXPECT_EQ(o.exitValue.load(), 3u);
  EXPECT_EQ(b->runState, (u32)kRunInterpreting) << "the RunState comes back after the call";
  EXPECT_EQ(b->cpu.exitValue, 0u);
  close(p[0]);
  close(p[1]);
}

}  // namespace
