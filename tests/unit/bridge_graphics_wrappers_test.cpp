// The procedure-address and font wrappers of the slow path, against stub
// libraries and host functions of the test: the stub search order and the
// entry the host's answer goes to, host-only and null names, stubs that
// are no trap word of the table; FreeType-like records read after font
// init and face opening, null out-pointers, failures and records that
// cannot be read; and the slow path's dispatch of the three SignatureIds.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/mman.h>

#include <map>
#include <string>
#include <vector>

#include "bridge/native/graphics_wrappers.h"
#include "bridge/native/library_call_slow_path.h"
#include "runtime/log.h"
#include "runtime/signals.h"
#include "runtime/thread_block.h"
#include "tests/unit/test_support.h"

namespace {

constexpr u32 kHostProc = 0x0C0DE000;
constexpr u32 kUntouched = 0xDEADBEEF;

// ---------------------------------------------------------------- stub libraries

// Which stub libraries open (by position in the search order) and which
// names each has; what the wrapper asked for.
struct StubWorld {
  bool opens[kGraphicsStubLibraryCount];
  std::map<std::string, u32> symbols[kGraphicsStubLibraryCount];
  std::vector<std::string> opened;
  std::vector<std::string> searched;
};
StubWorld world;

u32 fakeOpen(const char* name) {
  world.opened.push_back(name);
  for (u32 i = 0; i < kGraphicsStubLibraryCount; i++)
    if (std::string(name) == kGraphicsStubLibraries[i]) return world.opens[i] ? 0x1000 + i : 0;
  return 0;
}
u32 fakeSym(u32 handle, const char* name) {
  world.searched.push_back(name);
  auto& table = world.symbols[handle - 0x1000];
  auto it = table.find(name);
  return it == table.end() ? 0 : it->second;
}

std::map<std::string, u32> knownRows;
void fakeSetKnown(const char* name, u32 address) { knownRows[name] = address; }

// ---------------------------------------------------------------- host functions

struct Seen {
  u32 calls;
  u32 args[4];
  u32 runState;
};
Seen seen;
u32 procAnswer;

void note(u32 a0, u32 a1, u32 a2, u32 a3) {
  seen.calls++;
  seen.args[0] = a0;
  seen.args[1] = a1;
  seen.args[2] = a2;
  seen.args[3] = a3;
  seen.runState = currentThreadBlock()->runState;
}

u32 hostGetProc(u32 name) {
  note(name, 0, 0, 0);
  return procAnswer;
}

// FreeType's records as the wrappers read them.
struct FtMemory {
  u32 user, alloc, free, realloc;
};
struct FtLibrary {
  u32 memory;
  u32 rest[8];
};
struct FtStream {
  u32 words[5];
  u32 read;  // byte 20
  u32 close;
};
struct FtFace {
  u32 words[26];
  u32 stream;  // byte 104
};
static_assert(offsetof(FtStream, read) == kFtStreamReadWord, "stream read word");
static_assert(offsetof(FtFace, stream) == kFtFaceStreamWord, "face stream word");
static_assert(offsetof(FtMemory, alloc) == kFtMemoryAllocWord && offsetof(FtMemory, free) == kFtMemoryFreeWord,
              "memory words");

FtMemory memory;
FtLibrary library;
FtStream stream;
FtFace face;
u32 fontResult;   // what the host functions return
u32 storedHandle; // what they store through the out-pointer on success

constexpr u32 kInvalidArgument = 6;  // FreeType's answer to a null out-pointer

u32 hostFontInit(u32 out) {
  note(out, 0, 0, 0);
  if (!out) return kInvalidArgument;
  if (fontResult == 0) *(u32*)(uptr)out = storedHandle;
  return fontResult;
}
u32 hostOpenFace(u32 lib, u32 path, u32 index, u32 out) {
  note(lib, path, index, out);
  if (!out) return kInvalidArgument;
  if (fontResult == 0) *(u32*)(uptr)out = storedHandle;
  return fontResult;
}

u32 address(const void* p) { return (u32)(uptr)p; }

struct SharedLog {
  u32 used;
  char text[2048];
};
SharedLog logText;
int captureLog(int, const char*, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  u32 room = sizeof logText.text - logText.used;
  int n = vsnprintf(logText.text + logText.used, room, format, ap);
  va_end(ap);
  if (n > 0) logText.used += (u32)n < room ? (u32)n : room - 1;
  return 0;
}

// The stub functions: each begins with a trap word of an entry at the top
// of the table, whose host function the test puts back afterwards.
constexpr u32 kStubCount = 3;
u32 stubWords[kStubCount][2];
VM_INLINE u32 stubIndex(u32 i) { return kLibraryCallCount - 1 - i; }

class GraphicsWrappers : public ::testing::Test {
 public:
  void SetUp() override {
    static bool once;
    testAttachThread();
    if (!once) {
      initSignalEmulation();
      once = true;
    }
    runtimeLogFunction = captureLog;
    logText.used = 0;
    graphicsWrapperLookups = {fakeOpen, fakeSym, fakeSetKnown};
    world = {};
    for (u32 i = 0; i < kGraphicsStubLibraryCount; i++) world.opens[i] = true;
    knownRows.clear();
    seen = {};
    procAnswer = kHostProc;
    for (u32 i = 0; i < kStubCount; i++) {
      stubWords[i][0] = libraryCallTrapWord(stubIndex(i));
      stubWords[i][1] = 0xE12FFF1E;  // bx lr
      savedHosts[i] = LibraryCallTable[stubIndex(i)].hostFunction;
      LibraryCallTable[stubIndex(i)].hostFunction = kUntouched;
    }
    memory = {0, 0xF0000004, 0xF0000008, 0xF000000C};
    library = {};
    library.memory = address(&memory);
    stream = {};
    stream.read = 0xF0000020;
    face = {};
    face.stream = address(&stream);
    fontResult = 0;
    entry = {};
  }
  void TearDown() override {
    graphicsWrapperLookups = kDefaultGraphicsWrapperLookups;
    runtimeLogFunction = nullptr;
    for (u32 i = 0; i < kStubCount; i++) LibraryCallTable[stubIndex(i)].hostFunction = savedHosts[i];
  }

  GuestCpuState* guest(u32 sid, u32 host, u32 r0, u32 r1 = 0, u32 r2 = 0, u32 r3 = 0) {
    entry.signatureId = (u16)sid;
    setLibraryCallHost(&entry, host);
    GuestCpuState* s = currentGuestState();
    s->r[0] = r0;
    s->r[1] = r1;
    s->r[2] = r2;
    s->r[3] = r3;
    currentThreadBlock()->runState = kRunInRuntime;
    return s;
  }
  std::string logged() { return std::string(logText.text, logText.used); }

  LibraryCallEntry entry;
  u32 savedHosts[kStubCount];
};

u32 stub(u32 i) { return address(stubWords[i]); }
u32 entryHost(u32 i) { return LibraryCallTable[stubIndex(i)].hostFunction; }

// ---------------------------------------------------------------- get-proc-address

TEST_F(GraphicsWrappers, ProcAddressIsTheFirstStubAndItsEntryTakesTheHostFunction) {
  const std::vector<std::string> kAll = {"libEGL.so", "libGLESv1_CM.so", "libGLESv2.so"};
  const struct {
    const char* what;
    bool opens[3];
    int inLibrary[3];  // per library: the stub it has for the name, -1 none
    u32 wantStub;      // -1u: none
    std::vector<std::string> wantOpened;
  } cases[] = {
      {"only GLESv2 has it", {true, true, true}, {-1, -1, 2}, 2, kAll},
      {"only GLESv1 has it", {true, true, true}, {-1, 1, -1}, 1, {"libEGL.so", "libGLESv1_CM.so"}},
      {"EGL before a later library", {true, true, true}, {0, -1, 2}, 0, {"libEGL.so"}},
      {"EGL does not open", {false, true, true}, {0, -1, 2}, 2, kAll},
      {"host-only name", {true, true, true}, {-1, -1, -1}, -1u, kAll},
      {"no stub library opens", {false, false, false}, {-1, -1, -1}, -1u, kAll},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    for (u32 i = 0; i < 3; i++) {
      world.opens[i] = c.opens[i];
      if (c.inLibrary[i] >= 0) world.symbols[i]["glDrawArrays"] = stub((u32)c.inLibrary[i]);
    }
    const char name[] = "glDrawArrays";
    GuestCpuState* s = guest(448, address((void*)hostGetProc), address(name));
    hostCallGetProcAddress(&entry);
    EXPECT_EQ(world.opened, c.wantOpened);
    ASSERT_EQ(seen.calls, 1u);
    EXPECT_EQ(seen.args[0], address(name));
    EXPECT_EQ(seen.runState, (u32)kRunHostCode);
    EXPECT_EQ(currentThreadBlock()->runState, (u32)kRunInRuntime);
    EXPECT_EQ(s->r[0], c.wantStub == -1u ? 0u : stub(c.wantStub));
    for (u32 i = 0; i < kStubCount; i++) EXPECT_EQ(entryHost(i), i == c.wantStub ? kHostProc : kUntouched) << i;
    TearDown();
  }
}

TEST_F(GraphicsWrappers, ProcAddressStoresNothingItCannotUse) {
  const struct {
    const char* what;
    u32 stubWord;  // the stub's first word
    u32 hostAnswer;
  } cases[] = {
      {"the host does not know the name", libraryCallTrapWord(stubIndex(0)), 0},
      {"the stub is no trap word", 0xE3A00000, kHostProc},
      {"a trap word past the table", libraryCallTrapWord(kLibraryCallCount), kHostProc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    stubWords[0][0] = c.stubWord;
    procAnswer = c.hostAnswer;
    world.symbols[2]["eglCreateSyncKHR"] = stub(0);
    const char name[] = "eglCreateSyncKHR";
    GuestCpuState* s = guest(448, address((void*)hostGetProc), address(name));
    hostCallGetProcAddress(&entry);
    EXPECT_EQ(seen.calls, 1u);
    EXPECT_EQ(s->r[0], stub(0));  // the guest still gets the stub
    EXPECT_EQ(entryHost(0), kUntouched);
    TearDown();
  }
}

TEST_F(GraphicsWrappers, ProcAddressOfANullOrUnreadableNameIsTheHostsAnswer) {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  for (u32 name : {0u, address(page)}) {
    SCOPED_TRACE(name);
    SetUp();
    procAnswer = 0;
    GuestCpuState* s = guest(448, address((void*)hostGetProc), name);
    hostCallGetProcAddress(&entry);
    EXPECT_TRUE(world.opened.empty());
    ASSERT_EQ(seen.calls, 1u);
    EXPECT_EQ(seen.args[0], name);
    EXPECT_EQ(s->r[0], 0u);
    TearDown();
  }
  munmap(page, 4096);
}

TEST_F(GraphicsWrappers, ProcAddressWithoutAHostFunctionStillGivesTheStub) {
  world.symbols[0]["eglSwapBuffers"] = stub(1);
  const char name[] = "eglSwapBuffers";
  GuestCpuState* s = guest(448, 0, address(name));
  hostCallGetProcAddress(&entry);
  EXPECT_EQ(seen.calls, 0u);
  EXPECT_EQ(s->r[0], stub(1));
  EXPECT_EQ(entryHost(1), kUntouched);
  EXPECT_NE(logged().find("eglGetProcAddress has no host function"), std::string::npos) << logged();
}

// ---------------------------------------------------------------- fonts

TEST_F(GraphicsWrappers, FontInitFillsTheMemoryFunctionRows) {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  FtMemory noAlloc = {0, 0, 0xF0000108, 0};
  const struct {
    const char* what;
    bool nullOut;
    u32 result;
    u32 handle;      // what the host stores at the out-pointer
    u32 memoryWord;  // the library record's first word
    u32 wantResult;
    std::map<std::string, u32> wantRows;
  } cases[] = {
      {"success", false, 0, address(&library), address(&memory), 0,
       {{"ft_alloc", 0xF0000004}, {"ft_free", 0xF0000008}}},
      {"null out-pointer", true, 0, address(&library), address(&memory), kInvalidArgument, {}},
      {"the host fails", false, 7, address(&library), address(&memory), 7, {}},
      {"a null library record", false, 0, 0, address(&memory), 0, {}},
      {"an unreadable library record", false, 0, address(page), address(&memory), 0, {}},
      {"no memory record", false, 0, address(&library), 0, 0, {}},
      {"an unreadable memory record", false, 0, address(&library), address(page), 0, {}},
      {"no allocation function", false, 0, address(&library), address(&noAlloc), 0, {{"ft_free", 0xF0000108}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    fontResult = c.result;
    storedHandle = c.handle;
    library.memory = c.memoryWord;
    u32 out = kUntouched;
    u32 outAddress = c.nullOut ? 0 : address(&out);
    GuestCpuState* s = guest(42, address((void*)hostFontInit), outAddress);
    hostCallFontInit(&entry);
    ASSERT_EQ(seen.calls, 1u);
    EXPECT_EQ(seen.args[0], outAddress);
    EXPECT_EQ(seen.runState, (u32)kRunHostCode);
    EXPECT_EQ(currentThreadBlock()->runState, (u32)kRunInRuntime);
    EXPECT_EQ(s->r[0], c.wantResult);
    EXPECT_EQ(knownRows, c.wantRows);
    TearDown();
  }
  munmap(page, 4096);
}

TEST_F(GraphicsWrappers, FontOpenFaceFillsTheStreamReadRow) {
  FtStream memoryStream = {};
  const struct {
    const char* what;
    bool nullOut;
    u32 index;
    u32 result;
    u32 handle;      // what the host stores at the out-pointer
    u32 streamWord;  // the face record's stream
    u32 wantResult;
    std::map<std::string, u32> wantRows;
  } cases[] = {
      {"success", false, 0, 0, address(&face), address(&stream), 0, {{"ft_ansi_stream_io", 0xF0000020}}},
      {"another face index reads the stored face", false, 2, 0, address(&face), address(&stream), 0,
       {{"ft_ansi_stream_io", 0xF0000020}}},
      {"null out-pointer", true, 0, 0, address(&face), address(&stream), kInvalidArgument, {}},
      {"the host fails", false, 0, 2, address(&face), address(&stream), 2, {}},
      {"a null face", false, 0, 0, 0, address(&stream), 0, {}},
      {"no stream record", false, 0, 0, address(&face), 0, 0, {}},
      {"a memory stream without a read function", false, 0, 0, address(&face), address(&memoryStream), 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    fontResult = c.result;
    storedHandle = c.handle;
    face.stream = c.streamWord;
    u32 out = kUntouched;
    u32 outAddress = c.nullOut ? 0 : address(&out);
    const char path[] = "/system/fonts/Roboto-Regular.ttf";
    GuestCpuState* s = guest(45, address((void*)hostOpenFace), address(&library), address(path), c.index, outAddress);
    hostCallFontOpenFace(&entry);
    ASSERT_EQ(seen.calls, 1u);
    EXPECT_EQ(seen.args[0], address(&library));
    EXPECT_EQ(seen.args[1], address(path));
    EXPECT_EQ(seen.args[2], c.index);
    EXPECT_EQ(seen.args[3], outAddress);
    EXPECT_EQ(seen.runState, (u32)kRunHostCode);
    EXPECT_EQ(s->r[0], c.wantResult);
    EXPECT_EQ(knownRows, c.wantRows);
    TearDown();
  }
}

TEST_F(GraphicsWrappers, FontCallsWithoutAHostFunctionFail) {
  u32 out = kUntouched;
  GuestCpuState* s = guest(42, 0, address(&out));
  hostCallFontInit(&entry);
  EXPECT_EQ(s->r[0], 0xFFFFFFFFu);
  s = guest(45, 0, address(&library), 0, 0, address(&out));
  hostCallFontOpenFace(&entry);
  EXPECT_EQ(s->r[0], 0xFFFFFFFFu);
  EXPECT_EQ(seen.calls, 0u);
  EXPECT_EQ(out, kUntouched);
  EXPECT_TRUE(knownRows.empty());
  EXPECT_NE(logged().find("FT_Init_FreeType has no host function"), std::string::npos) << logged();
}

// ---------------------------------------------------------------- the slow path's dispatch

// The slow path hands entries of the three SignatureIds to these wrappers:
// a call through the trap word of such an entry gives the wrapper's
// result, not the -1 of a missing wrapper.
TEST_F(GraphicsWrappers, SlowPathDispatchesTheThreeSignatureIds) {
  const struct {
    u32 sid;
    u32 host;
    u32 wantResult;
  } cases[] = {
      {448, address((void*)hostGetProc), 0},  // a null name: no stub
      {42, address((void*)hostFontInit), kInvalidArgument},
      {45, address((void*)hostOpenFace), kInvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sid);
    SetUp();
    // An entry of the table's top as the build would make it: the
    // SignatureId, no marking flag, the host function resolved.
    u32 index = stubIndex(0);
    LibraryCallEntry saved = LibraryCallTable[index];
    LibraryCallTable[index] = {};
    LibraryCallTable[index].signatureId = (u16)c.sid;
    LibraryCallTable[index].hostFunction = c.host;
    u32 code[2] = {libraryCallTrapWord(index), 0};
    GuestCpuState* s = guest(c.sid, 0, 0);
    s->r[14] = 0x40001000;
    s->r[15] = address(code) + 4;
    s->pcSplit = 1;
    s->isaState = kIsaArm;
    handleLibraryCall();
    LibraryCallTable[index] = saved;
    EXPECT_EQ(seen.calls, 1u);
    EXPECT_EQ(s->r[0], c.wantResult);
    EXPECT_EQ(s->r[15], 0x40001000u);
    EXPECT_EQ(logged().find("has no wrapper"), std::string::npos) << logged();
    TearDown();
  }
}

}  // namespace
