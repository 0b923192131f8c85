// velmora's command line, run as a program: the usage and version texts,
// and every input it cannot load (the bad-input table on corrupted copies
// of a real ARM program): status 255, no output, never a crash signal.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

namespace {

// The same program under qemu-arm, for comparison; argv as the guest sees
// it (qemu-arm's argv[0] is the path it runs).
RunResult runUnderQemu(const std::string& program, const std::vector<std::string>& guestArgs,
                       const std::vector<std::string>& env) {
  std::vector<std::string> argv = {"qemu-arm", "-0", guestArgs[0], program};
  argv.insert(argv.end(), guestArgs.begin() + 1, guestArgs.end());
  return run("/usr/bin/qemu-arm", argv, env);
}

}  // namespace

TEST(RunnerCommandTest, StaticProgramRunsToItsOwnExit) {
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "VELMORA_TEST_A=1", "VELMORA_TEST_B=two words"};
  const std::vector<std::string> guestArgs = {"prog0", "first", "", "last arg"};
  std::vector<std::string> argv = {"velmora", fixture("static.armel")};
  argv.insert(argv.end(), guestArgs.begin(), guestArgs.end());
  RunResult vm = run(kVelmora, argv, env);
  RunResult q = runUnderQemu(fixture("static.armel"), guestArgs, env);
  ASSERT_TRUE(q.exited);
  EXPECT_TRUE(vm.exited) << "signal " << vm.signal;
  EXPECT_EQ(vm.status, q.status);
  EXPECT_EQ(vm.status, 4);  // the program's argc
  // qemu-arm hands the environment over in its own order; velmora keeps the
  // host's.
  EXPECT_EQ(vm.out,
            "argc 4\nargv[0] prog0\nargv[1] first\nargv[2] \nargv[3] last arg\n"
            "env VELMORA_TEST_A=1\nenv VELMORA_TEST_B=two words\n");
  auto sorted = [](const std::string& s) {
    std::vector<std::string> lines;
    size_t p = 0;
    for (size_t nl; (nl = s.find('\n', p)) != std::string::npos; p = nl + 1) lines.push_back(s.substr(p, nl - p));
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  EXPECT_EQ(sorted(vm.out), sorted(q.out));
  EXPECT_EQ(vm.err, "");
}

TEST(RunnerCommandTest, PositionIndependentProgramWithoutLinkerRuns) {
  RunResult r = run(kVelmora, {"velmora", fixture("pie.armhf"), "pie"});
  EXPECT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.status, 7);
}

TEST(RunnerCommandTest, DemoProgramRuns) {
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=/home/demo"};
  const std::vector<std::string> guestArgs = {"velmora-demo", "15", "hello", "world"};
  std::vector<std::string> argv = {"velmora", VELMORA_BINARY_DIR "/velmora-demo"};
  argv.insert(argv.end(), guestArgs.begin(), guestArgs.end());
  RunResult vm = run(kVelmora, argv, env);
  RunResult q = runUnderQemu(VELMORA_BINARY_DIR "/velmora-demo", guestArgs, env);
  EXPECT_TRUE(vm.exited) << "signal " << vm.signal;
  EXPECT_EQ(vm.status, 0);
  // The output names the process id once, in the file it wrote.
  auto withoutPid = [](std::string s) { return s.substr(0, s.find("read back:")); };
  EXPECT_EQ(withoutPid(vm.out), withoutPid(q.out));
  EXPECT_NE(vm.out.find("The first 15 primes: 2 3 5 7 11 13 17 19 23 29 31 37 41 43 47\n"), std::string::npos);
  EXPECT_NE(vm.out.find("Goodbye.\n"), std::string::npos);
}

// A dynamically linked armhf program with the cross toolchain's ARM dynamic
// linker behind the test device root.
TEST(RunnerCommandTest, DynamicProgramRunsWithTheDeviceLinker) {
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "VELMORA_TEST_C=3",
                                        "LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib"};
  RunResult vm = run(VELMORA_BINARY_DIR "/velmora_devroot", {"velmora", fixture("dynamic.armhf"), "dyn", "x"}, env);
  RunResult q = run("/usr/bin/qemu-arm", {"qemu-arm", "-L", "/usr/arm-linux-gnueabihf", "-0", "dyn",
                                          fixture("dynamic.armhf"), "x"}, env);
  EXPECT_TRUE(vm.exited) << "signal " << vm.signal;
  EXPECT_EQ(vm.status, q.status);
  EXPECT_EQ(vm.out, q.out);
}

// velmora starts at its own entry point and runs no static constructors: a
// namespace-scope value computed at run time would stay zero. Neither
// program may have any.
TEST(RunnerBinaryTest, NoStaticConstructors) {
  for (const char* name : {"/velmora", "/velmora_devroot"}) {
    std::vector<u8> image = readFile(std::string(VELMORA_BINARY_DIR) + name);
    ASSERT_GE(image.size(), sizeof(Elf32_Ehdr)) << name;
    Elf32_Ehdr eh;
    memcpy(&eh, image.data(), sizeof eh);
    ASSERT_LE(eh.e_shoff + (size_t)eh.e_shnum * sizeof(Elf32_Shdr), image.size()) << name;
    std::vector<Elf32_Shdr> sections(eh.e_shnum);
    memcpy(sections.data(), image.data() + eh.e_shoff, eh.e_shnum * sizeof(Elf32_Shdr));
    const char* names = (const char*)image.data() + sections[eh.e_shstrndx].sh_offset;
    for (const Elf32_Shdr& sh : sections) {
      std::string section = names + sh.sh_name;
      if (sh.sh_type == SHT_INIT_ARRAY || sh.sh_type == SHT_PREINIT_ARRAY || section == ".ctors")
        EXPECT_EQ(sh.sh_size, 0u) << name << " has " << section;
    }
  }
}
