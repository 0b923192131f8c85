// The start-up refusal of a processor without the SSE levels that the
// system uses without a fallback: each missing feature named, the process
// ended before anything runs; SSE4.1 never asked for.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "runtime/host_features.h"

namespace {

constexpr u32 kSse3 = 1u << 0, kSsse3 = 1u << 9, kSse41 = 1u << 19, kSse2 = 1u << 26;

TEST(HostFeatures, TheMissingFeatureIsNamed) {
  struct Row {
    u32 ecx, edx;
    const char* missing;
  };
  const Row rows[] = {
      {kSse3 | kSsse3 | kSse41, kSse2, nullptr},
      {kSse3 | kSsse3, kSse2, nullptr},  // no SSE4.1: still accepted
      {kSsse3, kSse2, "SSE3"},
      {kSse3, kSse2, "SSSE3"},
      {kSse3 | kSsse3, 0, "SSE2"},
      {0, 0, "SSE2"},
  };
  for (const Row& r : rows) {
    const char* got = missingHostSimdFeature({r.ecx, r.edx});
    if (!r.missing)
      EXPECT_EQ(got, nullptr);
    else
      EXPECT_STREQ(got, r.missing);
  }
  // This machine runs the suite: it has them all.
  EXPECT_EQ(missingHostSimdFeature(hostCpuidFeatures()), nullptr);
}

// The start-up check in a child process: the message on the descriptor and
// exit status 255, or nothing at all.
std::string startUp(HostCpuidFeatures f, int* status) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    requireHostSimdFeatures(f, p[1]);
    _exit(7);
  }
  close(p[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
  close(p[0]);
  waitpid(pid, status, 0);
  return text;
}

TEST(HostFeatures, StartUpStopsWithoutSsse3) {
  int status = 0;
  EXPECT_EQ(startUp({kSse3, kSse2}, &status), "velmora: this processor lacks SSSE3, which velmora needs\n");
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(startUp({kSsse3, kSse2}, &status), "velmora: this processor lacks SSE3, which velmora needs\n");
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(startUp({kSse3 | kSsse3, kSse2}, &status), "");
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
