// The logger's line joining and flushing, numbered formats and the fatal
// stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <string>
#include <thread>
#include <vector>

#include "runtime/log.h"
#include "runtime/syscall.h"
#include "tests/unit/test_support.h"

namespace {

struct LogCall {
  int priority;
  std::string tag, format, text;
};
// Filled without a lock: the tests that log from another thread join it before they read the list.
std::vector<LogCall> calls;

// Stands in for the log function and keeps copies of its strings, so the checks do not depend on
// the logger's buffers. The format is kept as well, since it shows whether one piece or two were
// passed.
int captureLog(int priority, const char* tag, const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  calls.push_back({priority, tag, format, buf});
  return 0;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    runtimeLogFunction = captureLog;
  }
  void TearDown() override { runtimeLogFunction = nullptr; }
  // Uses the id of the calling thread, so it has to be called on the thread that logs.
  std::string prefix() { return "[" + std::to_string(syscall(SYS_gettid)) + "] "; }
};

}  // namespace

TEST_F(LogTest, PiecesOfALineAreJoined) {
  // The thread block is what lets an unfinished line wait: "abc" is held until the piece with the
  // newline arrives. A thread without a block logs each piece at once.
  testAttachThread();
  logPrintf("abc");
  EXPECT_TRUE(calls.empty());
  logPrintf("def\n");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].priority, 3);
  EXPECT_EQ(calls[0].tag, "velmora");
  // The second %s is there only when a held piece goes out together with a new one; a line that is
  // complete by itself uses the shorter format.
  EXPECT_EQ(calls[0].format, "[%d] %s%s");
  EXPECT_EQ(calls[0].text, prefix() + "abcdef\n");
  logPrintf("whole line\n");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].format, "[%d] %s");
  EXPECT_EQ(calls[1].text, prefix() + "whole line\n");
}

TEST_F(LogTest, LongPiecesFlushTogether) {
  testAttachThread();
  std::string a(200, 'a'), b(100, 'b');
  logPrintf("%s", a.c_str());
  EXPECT_TRUE(calls.empty());
  logPrintf("%s", b.c_str());  // 200 + 100 does not fit in 256
  // The sum of 300 forces both pieces out in one call, although neither has a newline.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].format, "[%d] %s%s");
  EXPECT_EQ(calls[0].text, prefix() + a + b);
}

TEST_F(LogTest, LinesAreBoundedTo255Characters) {
  std::thread([&] {
    std::string big(400, 'x');
    logPrintf("%s", big.c_str());
  }).join();
  ASSERT_EQ(calls.size(), 1u);
  // Counts the characters after the "] " of the prefix. In "[12] xxx" the size is 8 and the
  // bracket is at 3, so 8 - 3 - 2 gives 3.
  EXPECT_EQ(calls[0].text.size() - calls[0].text.find(']') - 2, 255u);
}

TEST_F(LogTest, ThreadWithoutBlockLogsAtOnce) {
  std::string tid;
  std::thread([&] {
    // Taken inside the thread, as its id cannot be asked for after the join.
    tid = prefix();
    logPrintf("no newline");
  }).join();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].format, "[%d] %s");
  EXPECT_EQ(calls[0].text, tid + "no newline");
}

TEST_F(LogTest, NumberedFormats) {
  struct Row {
    const char* format;
    int code;
    const char* text;
  };
  // The last five hex digits of the ID are the code and the three before them the number of the
  // format: 1131 is 0x46b, so kFatal001 gives 0x0010046b, and 420 is 0x1a4, so kUnsupported105
  // gives 0x105001a4.
  const Row rows[] = {
      {kFatal001, 224, "Fatal error (ID:0x001000e0).\n"},
      {kFatal001, 1131, "Fatal error (ID:0x0010046b).\n"},
      {kFatal017, 38, "Fatal error (ID:0x01700026).\n"},
      {kUnsupported105, 420, "Unsupported feature (ID:0x105001a4).\n"},
      {kWarning014, 207, "Warning error (ID:0x014000cf).\n"},
  };
  std::thread([&] {
    for (const Row& r : rows) logPrintf(r.format, r.code, r.code);  // extra values are ignored
    printError(kFatal013, 479);
  }).join();
  ASSERT_EQ(calls.size(), 6u);
  // Searched for instead of compared, because the thread's prefix comes first.
  for (size_t i = 0; i < 5; i++) EXPECT_NE(calls[i].text.find(rows[i].text), std::string::npos) << calls[i].text;
  EXPECT_NE(calls[5].text.find("Fatal error (ID:0x013001df).\n"), std::string::npos);
}

TEST(LogEcho, EchoDescriptorGetsPrefixedLines) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread([&] {
    logEchoDescriptor = fds[1];
    logPrintf("echoed %d\n", 5);
    // Switched off again before the thread ends, so later log lines do not go to a pipe that is
    // about to be closed.
    logEchoDescriptor = -1;
  }).join();
  // Zeroed and read one byte short, so the text is always terminated.
  char buf[128] = {};
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  ASSERT_GT(n, 0);
  std::string s(buf);
  EXPECT_EQ(s.substr(0, 1), "[");
  EXPECT_NE(s.find("] echoed 5\n"), std::string::npos);
  close(fds[0]);
  close(fds[1]);
}

// EXPECT_EXIT runs each statement in a child process, so the stop does not end the test program.
TEST(FatalStop, StandaloneExitsWith255) {
  EXPECT_EXIT(fatalStop(), ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(fatalExit(), ::testing::ExitedWithCode(255), "");
}

// The handler and the signal mask are set inside the statement, so they exist in the child only.
// Exit status 7 would mean that the test's handler ran; death by SIGSEGV shows that the default
// action was in force again and the signal no longer blocked.
TEST(FatalStop, LibraryCrashesUnderTheSavedAction) {
  // The SIGSEGV action found at start-up (the default) is put back, so the
  // write to the unmapped address ends the process with SIGSEGV even when a
  // handler is installed and the signal is blocked.
  EXPECT_EXIT(
      {
        signal(SIGSEGV, [](int) { _exit(7); });
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGSEGV);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        fatalCrashSequence();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}
