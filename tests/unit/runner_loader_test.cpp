// The ARM program loader: placement of ET_EXEC and ET_DYN images, the
// dynamic linker of dynamic programs, the initial stack with its argument,
// environment and auxiliary vectors, the argument rewrite, the symbol walk,
// refused images and the program break. The loads run in this process on
// the cross-compiled fixture programs and on corrupted copies of them.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <map>
#include <string>
#include <vector>

#include "runner/loader.h"
#include "runtime/pc_sets.h"
#include "runtime/random.h"
#include "runtime/startup.h"
#include "runtime/syscall.h"
#include "tests/unit/runner_elf_util.h"
#include "tests/unit/test_support.h"

using namespace runner_test;

namespace {

// The host's initial stack as the kernel lays it out: the argument and
// environment strings one after another, and the pointer arrays followed
// by the auxiliary vector.
struct FakeHost {
  std::vector<char> strings;
  std::vector<u32> words;
  int argc = 0;
  u32 envIndex = 0;
  char** argv() { return (char**)words.data(); }
  char** envp() { return (char**)(words.data() + envIndex); }
  char* areaStart() { return strings.data(); }
  u32 argBytes = 0;
};

FakeHost makeHost(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::vector<std::pair<u32, u32>>& aux) {
  FakeHost h;
  size_t total = 0;
  for (auto& a : args) total += a.size() + 1;
  for (auto& e : env) total += e.size() + 1;
  h.strings.resize(total + 1);
  char* p = h.strings.data();
  std::vector<u32> argPtrs, envPtrs;
  for (auto& a : args) {
    memcpy(p, a.c_str(), a.size() + 1);
    argPtrs.push_back((u32)(uptr)p);
    p += a.size() + 1;
  }
  h.argBytes = (u32)(p - h.strings.data());
  for (auto& e : env) {
    memcpy(p, e.c_str(), e.size() + 1);
    envPtrs.push_back((u32)(uptr)p);
    p += e.size() + 1;
  }
  h.argc = (int)args.size();
  h.words = argPtrs;
  h.words.push_back(0);
  h.envIndex = (u32)h.words.size();
  h.words.insert(h.words.end(), envPtrs.begin(), envPtrs.end());
  h.words.push_back(0);
  for (auto& kv : aux) {
    h.words.push_back(kv.first);
    h.words.push_back(kv.second);
  }
  h.words.push_back(0);
  h.words.push_back(0);
  return h;
}

const std::vector<std::pair<u32, u32>> kSameIds = {{kAtUid, 1000}, {kAtEuid, 1000}, {kAtPagesz, 4096}};

// The initial stack as the guest reads it.
struct GuestStack {
  u32 argc;
  std::vector<std::string> argv;
  std::vector<u32> envPointers;
  std::vector<std::string> env;
  std::vector<std::pair<u32, u32>> auxv;  // in order, AT_NULL included
  u32 auxvEnd;                            // the address after AT_NULL
  std::map<u32, u32> aux;
};

GuestStack readGuestStack(u32 sp) {
  GuestStack g;
  u32* w = (u32*)(uptr)sp;
  g.argc = *w++;
  for (u32 i = 0; i < g.argc; i++) g.argv.push_back((const char*)(uptr)*w++);
  EXPECT_EQ(*w, 0u) << "argv ends in a null word";
  w++;
  while (*w) {
    g.envPointers.push_back(*w);
    g.env.push_back((const char*)(uptr)*w++);
  }
  w++;
  for (;;) {
    u32 type = w[0], value = w[1];
    w += 2;
    g.auxv.push_back({type, value});
    g.aux[type] = value;
    if (type == kAtNull) break;
  }
  g.auxvEnd = (u32)(uptr)w;
  return g;
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testAttachThread();
    stackBase = (u32)(uptr)mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    stackTop = stackBase + kStackSize - 0x1100;
    memset((void*)(uptr)(stackTop - 0x10000), 0xAB, 0x10000 + 16);
    record = LoaderRecord{};
    personality = 0;
  }
  void TearDown() override {
    munmap((void*)(uptr)stackBase, kStackSize);
    // The fixed images of the ET_EXEC fixtures lie in [0x10000, 0x100000).
    munmap((void*)0x10000, 0xF0000);
  }
  u32 load(FakeHost& h) {
    return loadGuestProgram(h.argc, h.argv(), h.envp(), &record, stackTop, &personality);
  }
  u32 loadProgram(const std::string& path, const std::vector<std::string>& env = {"HOME=/root", "VELMORA_TEST=1"},
                  const std::vector<std::pair<u32, u32>>& aux = kSameIds) {
    host = makeHost({"/usr/bin/velmora", path, "prog0", "arg1"}, env, aux);
    return load(host);
  }
  static const u32 kStackSize = 0x100000;
  u32 stackBase = 0, stackTop = 0;
  LoaderRecord record;
  u32 personality = 0;
  FakeHost host;
};

}  // namespace

TEST_F(LoaderTest, StaticProgramStackAndAuxiliaryVector) {
  std::string path = fixture("static.armel");
  ElfImage elf(readFile(path));
  ASSERT_EQ(loadProgram(path), 1u) << lastLoadFailure();
  u32 sp = record.initialStackPointer;
  EXPECT_EQ(sp % 8, 0u);
  GuestStack g = readGuestStack(sp);
  // The guest's arguments start at the host's argv[2].
  EXPECT_EQ(g.argc, 2u);
  ASSERT_EQ(g.argv.size(), 2u);
  EXPECT_EQ(g.argv[0], "prog0");
  EXPECT_EQ(g.argv[1], "arg1");
  EXPECT_EQ(g.env, (std::vector<std::string>{"HOME=/root", "VELMORA_TEST=1"}));
  // The top 4 bytes stay untouched; below them the program path, then the
  // environment strings, copied onto the guest stack.
  EXPECT_EQ(*(u32*)(uptr)(stackTop - 4), 0xABABABABu);
  u32 pathCopy = stackTop - 4 - (u32)path.size() - 1;
  EXPECT_STREQ((const char*)(uptr)pathCopy, path.c_str());
  EXPECT_EQ(g.envPointers[0], pathCopy - (u32)strlen("HOME=/root") - 1 - (u32)strlen("VELMORA_TEST=1") - 1);
  for (u32 p : g.envPointers) EXPECT_TRUE(p > sp && p < pathCopy);
  u32 envStart = g.envPointers[0];
  EXPECT_EQ(sp, (envStart - (120 + 4 * 2 + 4 * 2 + 28)) & ~7u);

  // The vector's entries in order, no AT_SECURE when the host has none.
  const u32 order[] = {kAtRandom, kAtEgid, kAtGid, kAtEuid, kAtUid, kAtEntry, kAtFlags, kAtBase,
                       kAtPhnum,  kAtPhent, kAtPhdr, kAtClktck, kAtPagesz, kAtHwcap, kAtNull};
  ASSERT_EQ(g.auxv.size(), VM_ARRAY_SIZE(order));
  for (size_t i = 0; i < g.auxv.size(); i++) EXPECT_EQ(g.auxv[i].first, order[i]) << i;
  EXPECT_EQ(g.aux[kAtEntry], elf.header()->entry);
  EXPECT_EQ(g.aux[kAtBase], 0u);
  EXPECT_EQ(g.aux[kAtPhnum], elf.header()->phnum);
  EXPECT_EQ(g.aux[kAtPhent], 32u);
  EXPECT_EQ(g.aux[kAtPhdr], elf.phdr(elf.loadIndex(0))->vaddr + elf.header()->phoff);
  EXPECT_EQ(memcmp((void*)(uptr)g.aux[kAtPhdr], elf.phdr(0), 32u * elf.header()->phnum), 0);
  EXPECT_EQ(g.aux[kAtPagesz], 4096u);
  EXPECT_EQ(g.aux[kAtClktck], 100u);
  EXPECT_EQ(g.aux[kAtHwcap], guestHwcapOrZero());
  EXPECT_EQ(g.aux[kAtUid], (u32)syscall(24));
  EXPECT_EQ(g.aux[kAtEgid], (u32)syscall(50));
  EXPECT_EQ(g.aux[kAtFlags], 0u);
  // AT_RANDOM: the 16 bytes right above the vector.
  EXPECT_EQ(g.aux[kAtRandom], g.auxvEnd);
  u8 first[16];
  memcpy(first, (void*)(uptr)g.aux[kAtRandom], 16);
  EXPECT_EQ(g.aux[kAtRandom] + 16 <= envStart, true);

  // The image: ET_EXEC at its own addresses, text read-execute, data
  // read-write, the tail beyond the file data zeroed.
  EXPECT_EQ(record.entryAddress, elf.header()->entry);
  ElfProgramHeader* text = elf.phdr(elf.loadIndex(0));
  ElfProgramHeader* data = elf.phdr(elf.loadIndex(1));
  EXPECT_EQ(memcmp((void*)(uptr)text->vaddr, elf.bytes.data(), 4096), 0);
  EXPECT_EQ(mappingPermissions(text->vaddr), "r-xp");
  EXPECT_EQ(mappingPermissions(data->vaddr), "rw-p");
  EXPECT_EQ(memcmp((void*)(uptr)data->vaddr, elf.bytes.data() + data->offset, data->filesz), 0);
  std::vector<u8> zeros(data->memsz - data->filesz, 0);
  EXPECT_EQ(memcmp((void*)(uptr)(data->vaddr + data->filesz), zeros.data(), zeros.size()), 0);
  EXPECT_EQ(record.initialBreak, data->vaddr + data->memsz);
  EXPECT_EQ(record.currentBreak, record.initialBreak);
  EXPECT_EQ(record.dataStart, data->vaddr);
  EXPECT_EQ(record.dataFileEnd, data->vaddr + data->filesz);
  // 8 KB beyond the image are mapped for the first growth of the break.
  EXPECT_EQ(mappingPermissions(record.initialBreak + 0x1fff), "rw-p");
  EXPECT_EQ(personality, 0u);  // the fixture has PT_GNU_STACK

  // A second load gets other random bytes.
  TearDown();
  SetUp();
  ASSERT_EQ(loadProgram(path), 1u);
  GuestStack g2 = readGuestStack(record.initialStackPointer);
  EXPECT_NE(memcmp(first, (void*)(uptr)g2.aux[kAtRandom], 16), 0);
}

TEST_F(LoaderTest, StackPointerStaysAlignedForEveryLength) {
  for (int envLen = 0; envLen < 9; envLen++) {
    for (int extra = 0; extra < 9; extra++) {
      TearDown();
      SetUp();
      std::string longPath = std::string(VELMORA_RUNNER_FIXTURES) + std::string(extra, '/') + "/static.armel";
      std::vector<std::string> env = {"A=" + std::string(envLen, 'x')};
      if (envLen == 0) env.clear();
      ASSERT_EQ(loadProgram(longPath, env), 1u) << lastLoadFailure();
      u32 sp = record.initialStackPointer;
      EXPECT_EQ(sp % 8, 0u);
      GuestStack g = readGuestStack(sp);
      u32 below = env.empty() ? stackTop - 4 - (u32)longPath.size() - 1 : g.envPointers[0];
      EXPECT_EQ(sp, (below - (120 + 4 * (u32)env.size() + 4 * 2 + 28)) & ~7u);
      EXPECT_LE(g.aux[kAtRandom] + 16, below);
    }
  }
}

TEST_F(LoaderTest, HostAtSecureIsPassedOn) {
  auto aux = kSameIds;
  aux.push_back({kAtSecure, 1});
  ASSERT_EQ(loadProgram(fixture("static.armel"), {"X=1"}, aux), 1u);
  GuestStack g = readGuestStack(record.initialStackPointer);
  ASSERT_EQ(g.auxv.size(), 16u);
  EXPECT_EQ(g.auxv[14].first, kAtSecure);
  EXPECT_EQ(g.auxv[14].second, 1u);
  EXPECT_EQ(record.initialStackPointer, (g.envPointers[0] - (128 + 4 + 8 + 28)) & ~7u);
}

TEST_F(LoaderTest, ArgumentsAreRewrittenInPlace) {
  host = makeHost({"/usr/bin/velmora", fixture("static.armel"), "A", "BB"}, {"E=1"}, kSameIds);
  char* area = host.areaStart();
  u32 argBytes = host.argBytes;
  ASSERT_EQ(load(host), 1u);
  char** argv = host.argv();
  EXPECT_EQ(argv[0], area);
  EXPECT_STREQ(argv[0], "A");
  EXPECT_EQ(argv[1], area + 2);
  EXPECT_STREQ(argv[1], "BB");
  EXPECT_EQ(argv[2], nullptr);
  EXPECT_EQ(argv[3], nullptr);
  for (u32 i = 5; i < argBytes; i++) EXPECT_EQ(area[i], 0) << i;
  GuestStack g = readGuestStack(record.initialStackPointer);
  EXPECT_EQ(g.argc, 2u);
  EXPECT_EQ((char*)(uptr) * (u32*)(uptr)(record.initialStackPointer + 4), area);

  // No argument after the program: argc 0, argv[0] null.
  TearDown();
  SetUp();
  host = makeHost({"/usr/bin/velmora", fixture("static.armel")}, {}, kSameIds);
  ASSERT_EQ(load(host), 1u);
  EXPECT_EQ(host.argv()[0], nullptr);
  EXPECT_EQ(readGuestStack(record.initialStackPointer).argc, 0u);
}

TEST_F(LoaderTest, VelmoraElfProcessNameKeepsTheProgramPath) {
  char oldName[32] = {0};
  prctl(PR_GET_NAME, oldName);
  prctl(PR_SET_NAME, "velmora.elf");
  std::string path = fixture("static.armel");
  host = makeHost({"/system/bin/velmora.elf", path, "A", "B"}, {}, kSameIds);
  u32 ok = load(host);
  prctl(PR_SET_NAME, oldName);
  ASSERT_EQ(ok, 1u);
  GuestStack g = readGuestStack(record.initialStackPointer);
  EXPECT_EQ(g.argv, (std::vector<std::string>{path, "A", "B"}));

  // The name alone is not enough: argv[0] must end in "/velmora.elf".
  TearDown();
  SetUp();
  prctl(PR_SET_NAME, "velmora.elf");
  host = makeHost({"velmora.elf", path, "A", "B"}, {}, kSameIds);
  ok = load(host);
  prctl(PR_SET_NAME, oldName);
  ASSERT_EQ(ok, 1u);
  EXPECT_EQ(readGuestStack(record.initialStackPointer).argv, (std::vector<std::string>{"A", "B"}));
}

TEST_F(LoaderTest, PositionIndependentProgramIsPlacedByTheKernel) {
  std::string path = fixture("pie.armhf");
  ElfImage elf(readFile(path));
  ASSERT_EQ(elf.header()->type, kElfTypeDyn);
  ASSERT_EQ(loadProgram(path), 1u) << lastLoadFailure();
  u32 bias = record.entryAddress - elf.header()->entry;
  EXPECT_NE(bias, 0u);
  EXPECT_EQ(bias % 4096, 0u);
  GuestStack g = readGuestStack(record.initialStackPointer);
  EXPECT_EQ(g.aux[kAtEntry], record.entryAddress);
  EXPECT_EQ(g.aux[kAtBase], 0u);
  EXPECT_EQ(g.aux[kAtPhdr], bias + elf.header()->phoff);
  EXPECT_EQ(memcmp((void*)(uptr)bias, elf.bytes.data(), 0x150), 0);
  ElfProgramHeader* data = elf.phdr(elf.loadIndex(1));
  EXPECT_EQ(mappingPermissions(bias + data->vaddr), "rw-p");
  EXPECT_EQ(record.initialBreak, bias + data->vaddr + data->memsz);
}

TEST_F(LoaderTest, DynamicProgramGetsTheDeviceLinker) {
  // A dynamic program gets "/system/lib/arm/linker" under the test device
  // root, whatever its PT_INTERP names.
  TempDir dir;
  ElfImage elf(readFile(fixture("dynamic.armhf")));
  ElfProgramHeader* interp = elf.phdr(elf.findPhdr(kPtInterp));
  char* text = (char*)elf.bytes.data() + interp->offset;
  memset(text, 'q', interp->filesz - 1);
  memcpy(text, "/no/such/ld.so", 14);
  writeFile(dir.file("dyn"), elf.bytes);
  ElfImage linker(readFile(VELMORA_TEST_DEVICE_ROOT "/system/lib/arm/linker"));
  ASSERT_EQ(loadProgram(dir.file("dyn")), 1u) << lastLoadFailure();
  GuestStack g = readGuestStack(record.initialStackPointer);
  u32 linkerBias = g.aux[kAtBase];
  EXPECT_NE(linkerBias, 0u);
  EXPECT_EQ(linkerBias % 4096, 0u);
  EXPECT_EQ(record.entryAddress, linker.header()->entry + linkerBias);
  EXPECT_EQ(memcmp((void*)(uptr)linkerBias, linker.bytes.data(), 4096), 0);
  u32 programBias = g.aux[kAtEntry] - elf.header()->entry;
  EXPECT_EQ(programBias % 4096, 0u);
  EXPECT_EQ(g.aux[kAtPhdr], programBias + elf.phdr(elf.findPhdr(kPtPhdr))->vaddr);
  EXPECT_EQ(g.aux[kAtPhnum], elf.header()->phnum);
  // The break belongs to the program, not to the linker.
  ElfProgramHeader* data = elf.phdr(elf.loadIndex(1));
  EXPECT_EQ(record.initialBreak, programBias + data->vaddr + data->memsz);

  // A PT_INTERP whose text is not terminated makes the program static.
  TearDown();
  SetUp();
  text[interp->filesz - 1] = 'q';
  writeFile(dir.file("dyn2"), elf.bytes);
  ASSERT_EQ(loadProgram(dir.file("dyn2")), 1u);
  GuestStack g2 = readGuestStack(record.initialStackPointer);
  EXPECT_EQ(g2.aux[kAtBase], 0u);
  EXPECT_EQ(record.entryAddress, g2.aux[kAtEntry]);
}

TEST_F(LoaderTest, NoGnuStackMakesReadableSegmentsExecutable) {
  TempDir dir;
  ElfImage elf(readFile(fixture("static.armel")));
  elf.phdr(elf.findPhdr(kPtGnuStack))->type = 0;
  writeFile(dir.file("execstack"), elf.bytes);
  u32 dataAddress = elf.phdr(elf.loadIndex(1))->vaddr;
  ASSERT_EQ(loadProgram(dir.file("execstack")), 1u);
  EXPECT_EQ(personality, kReadImpliesExec);
  EXPECT_EQ(mappingPermissions(dataAddress), "rwxp");
  // Only when the host's uid and euid are equal.
  TearDown();
  SetUp();
  ASSERT_EQ(loadProgram(dir.file("execstack"), {}, {{kAtUid, 1000}, {kAtEuid, 0}}), 1u);
  EXPECT_EQ(personality, 0u);
  EXPECT_EQ(mappingPermissions(dataAddress), "rw-p");
}

TEST_F(LoaderTest, BadInputIsRefused) {
  TempDir dir;
  std::vector<u8> good = readFile(fixture("static.armel"));
  for (const BadInput& row : badInputs()) {
    ElfImage e(good);
    row.corrupt(e);
    std::string path = dir.file("bad");
    writeFile(path, e.bytes);
    TearDown();
    SetUp();
    EXPECT_EQ(loadProgram(path), 0u) << row.name;
  }
  TearDown();
  SetUp();
  EXPECT_EQ(loadProgram(dir.file("missing")), 0u) << "missing file";
  EXPECT_STREQ(lastLoadFailure(), "Can not open file");
  // The header checks give the reason texts of the loader.
  const std::pair<const char*, const char*> reasons[] = {
      {"wrong machine", "Not an ELF file, or incorrect architecture"},
      {"bad magic", "Not an ELF file, or incorrect architecture"},
      {"truncated header", "Can not read file"},
      {"truncated program headers", "Can not read program header table"},
  };
  for (auto& r : reasons) {
    for (const BadInput& row : badInputs()) {
      if (strcmp(row.name, r.first) != 0) continue;
      ElfImage e(good);
      row.corrupt(e);
      writeFile(dir.file("bad"), e.bytes);
      EXPECT_EQ(loadProgram(dir.file("bad")), 0u);
      EXPECT_STREQ(lastLoadFailure(), r.second) << r.first;
    }
  }
}

namespace {
struct Offered {
  std::map<std::string, std::pair<u32, u32>> symbols;
  u32 offers = 0;
};
void collect(const char* name, u32 address, u32 size, void* context) {
  ((Offered*)context)->symbols[name] = {address, size};
  ((Offered*)context)->offers++;
}
}  // namespace

TEST_F(LoaderTest, FunctionSymbolsAreOfferedWithTheBias) {
  TempDir dir;
  ElfImage elf(readFile(fixture("static.armel")));
  ElfSymbol* mainSym = elf.findSymbol("main");
  ASSERT_NE(mainSym, nullptr);
  u32 mainAddress = mainSym->value, mainSize = mainSym->size;
  auto walk = [&](const std::string& path, u32 bias) {
    Offered o;
    int fd = open(path.c_str(), O_RDONLY);
    ElfHeader h;
    EXPECT_EQ(pread(fd, &h, sizeof h, 0), (ssize_t)sizeof h);
    forEachFunctionSymbol(fd, &h, bias, collect, &o);
    close(fd);
    return o;
  };
  Offered o = walk(fixture("static.armel"), 0x1000);
  ASSERT_TRUE(o.symbols.count("main"));
  EXPECT_EQ(o.symbols["main"], std::make_pair(mainAddress + 0x1000, mainSize));
  EXPECT_TRUE(o.symbols.count("printf"));
  EXPECT_FALSE(o.symbols.count("counter"));  // an object, not a function
  u32 count = o.offers;

  // A name offset beyond the string table skips that symbol only.
  u32 strtabSize = 0;
  ElfSymbol* sym = elf.findSymbol("main", &strtabSize);
  sym->name = strtabSize + 5;
  writeFile(dir.file("badname"), elf.bytes);
  Offered o2 = walk(dir.file("badname"), 0);
  EXPECT_FALSE(o2.symbols.count("main"));
  EXPECT_EQ(o2.offers, count - 1);

  // A symbol table that reaches beyond the file is skipped, and the load
  // still succeeds.
  ElfImage e3(readFile(fixture("static.armel")));
  for (u32 i = 0; i < e3.header()->shnum; i++)
    if (e3.shdr(i)->type == 2) e3.shdr(i)->size = 0x7FFFFFF0u;
  writeFile(dir.file("hugesyms"), e3.bytes);
  EXPECT_TRUE(walk(dir.file("hugesyms"), 0).symbols.empty());
  EXPECT_EQ(loadProgram(dir.file("hugesyms")), 1u);
}

// A static program brings its own C library and compiler run-time routines:
// its symbols are the reference copies, so calls of them are recognised
// (no "libc.so" is ever mapped to teach them otherwise).
TEST_F(LoaderTest, StaticProgramRoutinesAreRecognised) {
  ElfImage elf(readFile(fixture("static.armel")));
  lockLibCallMap();
  clearLibCallMap();
  unlockLibCallMap();
  ASSERT_EQ(loadProgram(fixture("static.armel")), 1u);
  struct Row {
    const char* name;
    u32 slot;
  };
  for (Row row : {Row{"memcpy", 0}, Row{"__aeabi_dcmplt", 39}, Row{"__aeabi_cdcmple", 33}}) {
    SCOPED_TRACE(row.name);
    ElfSymbol* sym = elf.findSymbol(row.name);
    ASSERT_NE(sym, nullptr);
    u32 slot = 99, address = 0, length = 0;
    ASSERT_EQ(lookupLibCall(sym->value, &slot, &address, &length), 1u);
    EXPECT_EQ(slot, row.slot);
    EXPECT_EQ(address, sym->value);
    EXPECT_EQ(length, sym->size);
  }
  ElfSymbol* mainSym = elf.findSymbol("main");
  ASSERT_NE(mainSym, nullptr);
  EXPECT_EQ(lookupLibCall(mainSym->value, nullptr, nullptr, nullptr), 0u);
}

// The replacements of the maths routines read their operands from core
// registers, as the soft-float calling convention passes them: a hard-float
// program's sqrt, sqrtf, sin and cos stay its own, its other routines are
// recognised.
TEST_F(LoaderTest, HardFloatProgramKeepsItsMathsRoutines) {
  ElfImage elf(readFile(fixture("maths.armhf")));
  lockLibCallMap();
  clearLibCallMap();
  unlockLibCallMap();
  ASSERT_EQ(loadProgram(fixture("maths.armhf")), 1u);
  for (const char* name : {"sqrt", "sqrtf", "sin", "cos"}) {
    SCOPED_TRACE(name);
    ElfSymbol* sym = elf.findSymbol(name);
    ASSERT_NE(sym, nullptr);
    EXPECT_EQ(lookupLibCall(sym->value, nullptr, nullptr, nullptr), 0u);
  }
  ElfSymbol* divide = elf.findSymbol("__aeabi_uidiv");
  ASSERT_NE(divide, nullptr);
  EXPECT_EQ(lookupLibCall(divide->value, nullptr, nullptr, nullptr), 1u);
}

TEST_F(LoaderTest, ProgramBreak) {
  ASSERT_EQ(loadProgram(fixture("static.armel")), 1u);
  u32 initial = record.initialBreak;
  u32 slackEnd = (initial + 0x2000 + 4095) & ~4095u;
  EXPECT_EQ(guestBrk(0), initial);
  EXPECT_EQ(guestBrk(initial - 1), initial);  // below the initial break: refused
  // Within the 8 KB after the image nothing is mapped.
  EXPECT_EQ(guestBrk(initial + 0x1000), initial + 0x1000);
  EXPECT_EQ(mappingPermissions(slackEnd), "");
  // Growing beyond it maps the pages; shrinking back unmaps them.
  EXPECT_EQ(guestBrk(initial + 0x10000), initial + 0x10000);
  EXPECT_EQ(mappingPermissions(initial + 0xffff), "rw-p");
  *(volatile u8*)(uptr)(initial + 0xffff) = 1;
  EXPECT_EQ(guestBrk(initial + 0x10008), initial + 0x10008);  // same page
  EXPECT_EQ(guestBrk(initial), initial);
  EXPECT_EQ(mappingPermissions(slackEnd), "");
  EXPECT_EQ(mappingPermissions(initial + 0x1fff), "rw-p");
  // A data limit refuses growth beyond it.
  struct rlimit old, small;
  getrlimit(RLIMIT_DATA, &old);
  small.rlim_cur = (record.dataFileEnd - record.dataStart) + 0x10000;
  small.rlim_max = old.rlim_max;
  setrlimit(RLIMIT_DATA, &small);
  u32 refused = guestBrk(initial + 0x20000);
  u32 granted = guestBrk(initial + 0x1800);  // within the limit and the slack
  setrlimit(RLIMIT_DATA, &old);
  EXPECT_EQ(refused, initial);
  EXPECT_EQ(granted, initial + 0x1800);
  // A break whose pages are taken by another mapping is refused.
  guestBrk(initial);
  void* squat = mmap((void*)(uptr)(slackEnd + 0x3000), 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  ASSERT_NE(squat, MAP_FAILED);
  EXPECT_EQ(guestBrk(initial + 0x20000), initial);
  munmap(squat, 4096);
}

namespace {

// Runs fn in a forked child under a seccomp filter that fails getrandom
// with ENOSYS and, when asked, the open of the random device with ENOENT;
// fn returns 0 or the failing check's number.
int withoutRandomSources(bool noDevice, int (*fn)()) {
  pid_t pid = fork();
  if (pid == 0) {
    const u32 kSeccompData_nr = 0, kSeccompData_arg0 = 16;
    u32 device = noDevice ? (u32)(uptr)randomDevicePath : 0;
    struct sock_filter_ {
      u16 code;
      u8 jt, jf;
      u32 k;
    } filter[] = {
        {0x20, 0, 0, kSeccompData_nr},           // ld nr
        {0x15, 0, 1, 355},                       // jeq getrandom
        {0x06, 0, 0, 0x00050000u | 38},          // ret ERRNO(ENOSYS)
        {0x15, 0, 3, 5},                         // jeq open
        {0x20, 0, 0, kSeccompData_arg0},         // ld arg0
        {0x15, 0, 1, device},                    // jeq the device path
        {0x06, 0, 0, 0x00050000u | 2},           // ret ERRNO(ENOENT)
        {0x06, 0, 0, 0x7fff0000u},               // ret ALLOW
    };
    struct {
      u16 len;
      sock_filter_* filter;
    } prog = {(u16)VM_ARRAY_SIZE(filter), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, 2, &prog) != 0) _exit(99);
    _exit(fn());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

LoaderRecord childRecord;
int loadInChild() {
  testAttachThread();
  u32 stack = (u32)(uptr)mmap(nullptr, 0x100000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  FakeHost h = makeHost({"/usr/bin/velmora", fixture("static.armel"), "p"}, {"E=1"}, kSameIds);
  u32 personality = 0;
  if (!loadGuestProgram(h.argc, h.argv(), h.envp(), &childRecord, stack + 0xF0000, &personality))
    return strcmp(lastLoadFailure(), "No random bytes") == 0 ? 10 : 11;
  GuestStack g = readGuestStack(childRecord.initialStackPointer);
  static const u8 zero[16] = {0};
  return memcmp((void*)(uptr)g.aux[kAtRandom], zero, 16) != 0 ? 0 : 12;
}

}  // namespace

TEST(LoaderRandomTest, RandomBytesComeFromTheDeviceWithoutGetrandom) {
  EXPECT_EQ(withoutRandomSources(false, loadInChild), 0);
}

TEST(LoaderRandomTest, NoRandomBytesFailsTheLoad) {
  EXPECT_EQ(withoutRandomSources(true, loadInChild), 10);
}
