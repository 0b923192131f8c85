// velmora's command line, run as a program: the usage and version texts,
// and every input it cannot load (the bad-input table on corrupted copies
// of a real ARM program): status 255, no output, never a crash signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/unit/runner_elf_util.h"

using namespace runner_test;

namespace {

struct RunResult {
  bool exited = false;
  int status = -1;
  int signal = 0;
  pid_t pid = 0;
  std::string out, err;
};

std::string readAll(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, (size_t)n);
  return s;
}

// Runs a program with the given argument vector (argv[0] included) and
// environment, its standard input from /dev/null; killed after 30 seconds.
RunResult run(const std::string& program, const std::vector<std::string>& argv,
              const std::vector<std::string>& env = {"PATH=/usr/bin:/bin"}) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  RunResult r;
  r.pid = fork();
  if (r.pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back((char*)s.c_str());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back((char*)s.c_str());
    e.push_back(nullptr);
    alarm(30);
    execve(program.c_str(), a.data(), e.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  r.out = readAll(out[0]);
  r.err = readAll(err[0]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(r.pid, &status, 0);
  r.exited = WIFEXITED(status);
  r.status = r.exited ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return r;
}

const std::string kVelmora = VELMORA_BINARY_DIR "/velmora";

}  // namespace

TEST(RunnerCommandTest, NoArgumentShowsTheUsage) {
  RunResult r = run(kVelmora, {"velmora"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  std::string p = "[" + std::to_string(r.pid) + "] ";
  EXPECT_EQ(r.out, p + "\n" + p + "Please don't use this program directly.\n" + p + "Use to check version only.\n" + p +
                       "Usage: --version        output version information and exit.\n" + p + "\n");
  EXPECT_EQ(r.err, "");
}

TEST(RunnerCommandTest, VersionIgnoresFurtherArguments) {
  for (auto& args : std::vector<std::vector<std::string>>{{"velmora", "--version"},
                                                           {"velmora", "--version", "x", "--help"}}) {
    RunResult r = run(kVelmora, args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    std::string p = "[" + std::to_string(r.pid) + "] ";
    EXPECT_EQ(r.out.substr(0, p.size() + 1), p + "\n");
    EXPECT_NE(r.out.find(p + "Velmora version: "), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
  }
}

TEST(RunnerCommandTest, WhatCannotBeLoadedEndsWithStatus255AndNoOutput) {
  TempDir dir;
  std::vector<u8> good = readFile(fixture("static.armel"));
  ASSERT_FALSE(good.empty());
  struct Case {
    std::string name, path;
  };
  std::vector<Case> cases = {{"missing file", dir.file("missing")},
                             {"option-like program path", "--help"},
                             {"a directory", dir.path}};
  for (const BadInput& row : badInputs()) {
    ElfImage e(good);
    row.corrupt(e);
    std::string path = dir.file("bad" + std::to_string(cases.size()));
    writeFile(path, e.bytes);
    cases.push_back({row.name, path});
  }
  // The shipped program looks for the ARM dynamic linker at the device path,
  // which this machine does not have.
  if (access("/system/lib/arm/linker", F_OK) != 0) cases.push_back({"no device linker", fixture("dynamic.armhf")});
  for (const Case& c : cases) {
    RunResult r = run(kVelmora, {"velmora", c.path, "prog", "arg"});
    EXPECT_TRUE(r.exited) << c.name << ": signal " << r.signal;
    EXPECT_EQ(r.status, 255) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
}
