// The application info file: reading and writing ".appInfo" in the data
// directory of the package that /proc/self/cmdline names, under the test
// device root.
#include "runtime/app_info.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/unit/test_support.h"

namespace {

const char kPackage[] = "com.example.appinfotest";

std::string dataDir() { return testDataDir(kPackage); }
std::string infoFile() { return dataDir() + "/.appInfo"; }

void removeDataDir() {
  std::string file = infoFile();
  struct stat st;
  if (stat(file.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) rmdir(file.c_str());
    else unlink(file.c_str());
  }
  rmdir(dataDir().c_str());
}

void writeFile(const std::string& path, const void* bytes, size_t n) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ((ssize_t)n, write(fd, bytes, n));
  close(fd);
}

class AppInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool named = false;
    if (!named) {
      ASSERT_TRUE(setCommandLine(kPackage)) << "argv[0] is too short for the package name";
      named = true;
    }
    removeDataDir();
    makeDirectories(dataDir());
    AppInfoPath[0] = 0;
  }
  void TearDown() override { removeDataDir(); }
};

TEST_F(AppInfoTest, ReadTakesExactlyTheFirstFourBytes) {
  const unsigned char eight[8] = {0x2a, 0x01, 0x00, 0x80, 0x11, 0x22, 0x33, 0x44};
  struct Case {
    const char* name;
    int kind;  // 0 no file, 1 a file of the bytes, 2 a directory in its place
    size_t length;
    u32 result;
    s32 value;
  } cases[] = {
      {"no file", 0, 0, 0, 0},
      {"empty file", 1, 0, 0, 0},
      {"3 bytes", 1, 3, 0, 0},
      {"4 bytes", 1, 4, 1, (s32)0x8000012a},
      {"8 bytes: the first four", 1, 8, 1, (s32)0x8000012a},
      {"a directory", 2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeDataDir();
    makeDirectories(dataDir());
    if (c.kind == 1) writeFile(infoFile(), eight, c.length);
    if (c.kind == 2) ASSERT_EQ(0, mkdir(infoFile().c_str(), 0755));
    s32 out = 0x5a5a5a5a;
    EXPECT_EQ(c.result, readAppInfo(&out));
    EXPECT_EQ(c.result ? c.value : 0x5a5a5a5a, out) << "a failed read leaves the value alone";
  }
  EXPECT_EQ(infoFile(), AppInfoPath);
}

TEST_F(AppInfoTest, WriteReplacesTheWholeFile) {
  umask(022);
  ASSERT_EQ(1u, writeAppInfo(42));
  struct stat st;
  ASSERT_EQ(0, stat(infoFile().c_str(), &st));
  EXPECT_EQ(4, st.st_size);
  EXPECT_EQ(0600u, st.st_mode & 0777);
  s32 out = 0;
  ASSERT_EQ(1u, readAppInfo(&out));
  EXPECT_EQ(42, out);

  // A longer file is truncated, and the figure is stored in host order.
  const char longer[] = "0123456789";
  writeFile(infoFile(), longer, 10);
  ASSERT_EQ(1u, writeAppInfo(-7));
  ASSERT_EQ(0, stat(infoFile().c_str(), &st));
  EXPECT_EQ(4, st.st_size);
  int fd = open(infoFile().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  s32 raw = 0;
  EXPECT_EQ(4, read(fd, &raw, 4));
  close(fd);
  EXPECT_EQ(-7, raw);
  ASSERT_EQ(1u, readAppInfo(&out));
  EXPECT_EQ(-7, out);

  // A directory in the file's place cannot be written.
  removeDataDir();
  makeDirectories(dataDir());
  ASSERT_EQ(0, mkdir(infoFile().c_str(), 0755));
  EXPECT_EQ(0u, writeAppInfo(1));
}

TEST_F(AppInfoTest, MissingDataDirectoryIsRetried) {
  removeDataDir();
  s32 out = 0;
  EXPECT_EQ(0u, readAppInfo(&out));
  EXPECT_EQ(0u, writeAppInfo(5));
  EXPECT_STREQ("", AppInfoPath) << "the path is built only once the directory exists";

  // A plain file where the directory should be is no data directory.
  writeFile(dataDir(), "x", 1);
  EXPECT_EQ(0u, writeAppInfo(5));
  EXPECT_STREQ("", AppInfoPath);
  unlink(dataDir().c_str());

  makeDirectories(dataDir());
  EXPECT_EQ(1u, writeAppInfo(5));
  EXPECT_EQ(infoFile(), AppInfoPath);
  ASSERT_EQ(1u, readAppInfo(&out));
  EXPECT_EQ(5, out);
}

}  // namespace
