// C++ class bridging on a hand-made ARM library image: which virtual-table
// slots are bridged (method suffixes, type information, hidden functions,
// the registered VectorImpl and SkStream slots), the ClassSymbolHash, one
// thunk per exported method, the thunk rows and their release, the
// relocation of a library with class bridging on and off, and host calls
// through a thunk that run the ARM method with its argument count.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "bridge/native/class_bridge.h"
#include "bridge/native/guest_thunks.h"
#include "bridge/native/library_loader.h"
#include "codecache/helper_segment.h"
#include "runtime/bridge_hooks.h"
#include "runtime/log.h"
#include "tests/unit/guest_call_snippets.h"
#include "tests/unit/interp_harness.h"
#include "tests/unit/test_support.h"

namespace {

using namespace interp_harness;

// The image's parts, as offsets from its base.
constexpr u32 kImageSize = 0x10000;
constexpr u32 kSymtab = 0x0000;
constexpr u32 kStrtab = 0x1000;
constexpr u32 kVtable = 0x2000;      // _ZTV7MyClass, 0x30 bytes
constexpr u32 kVtable2 = 0x2100;     // _ZTV8MyClass2, 0x10 bytes
constexpr u32 kTypeInfo = 0x2800;    // _ZTI7MyClass
constexpr u32 kFunctions = 0x3000;   // one per 16 bytes
constexpr u32 kHiddenVtable = 0x4000;  // no symbol: an ARM VectorImpl subclass
constexpr u32 kHiddenMethods = 0x3080;
constexpr u32 kRelTable = 0x5000;
constexpr u32 kDynamic = 0x6000;

constexpr u32 kOnTransact = kFunctions + 0x00;
constexpr u32 kCompute = kFunctions + 0x10;
constexpr u32 kRead = kFunctions + 0x20;  // Thumb: its symbol is 0x3021
constexpr u32 kTransact = kFunctions + 0x30;
constexpr u32 kPlainC = kFunctions + 0x40;
constexpr u32 kHidden = kFunctions + 0x50;
constexpr u32 kPureVirtual = kFunctions + 0x60;
constexpr u32 kDestructor = kFunctions + 0x70;

constexpr u32 methodIndex(u32 row) { return (row << 2) + kBridgeKindMethod; }
constexpr u32 slotIndex(u32 row) { return (row << 2) + kBridgeKindSlot; }

u32 wordAt(u32 address) {
  u32 v;
  memcpy(&v, (const void*)(uptr)address, 4);
  return v;
}

// An ARM library image in memory with its symbols and strings, and the
// record the loader would have made for it.
struct FakeLibrary {
  u8* image = nullptr;
  u32 base = 0;
  LibraryRecord record;
  u32 stringEnd = 1;
  std::vector<std::string> names;

  explicit FakeLibrary(const char* name) {
    image = (u8*)mmap(nullptr, kImageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base = (u32)(uptr)image;
    memset(&record, 0, sizeof record);
    strcpy(record.name, name);
    record.base = record.loadBias = base;
    record.size = kImageSize;
    record.symtab = base + kSymtab;
    record.strtab = base + kStrtab;
    record.dynamic = base + kDynamic;  // DT_NULL only
    record.kind = kOrdinaryLibrary;
    record.symbolCount = 1;  // the null symbol
    record.blockIndex = -1;
  }
  ~FakeLibrary() {
    releaseClassBridgeRows(&record);
    freeClassSymbolHash(&record);
    munmap(image, kImageSize);
  }
  // A defined symbol (section 1) or, with section 0, an undefined one.
  u32 symbol(const char* name, u32 value, u32 size, u16 section = 1, u8 info = 0x12) {
    u32 index = record.symbolCount++;
    Elf32Sym* s = (Elf32Sym*)(image + kSymtab) + index;
    strcpy((char*)image + kStrtab + stringEnd, name);
    s->st_name = stringEnd;
    s->st_value = value;
    s->st_size = size;
    s->st_info = info;
    s->st_shndx = section;
    stringEnd += strlen(name) + 1;
    return index;
  }
  void put(u32 offset, u32 v) { memcpy(image + offset, &v, 4); }
  // A SysV hash of one bucket whose chain runs through every symbol, so
  // that the loader finds the defined ones by name.
  void finishHash() {
    constexpr u32 kHash = 0x7000;
    u32 n = record.symbolCount;
    put(kHash, 1);
    put(kHash + 4, n);
    put(kHash + 8, n - 1);
    for (u32 i = 0; i < n; i++) put(kHash + 12 + 4 * i, i ? i - 1 : 0);
    record.nbucket = 1;
    record.nchain = n;
    record.bucket = base + kHash + 8;
    record.chain = base + kHash + 12;
  }
  u32 at(u32 offset) const { return wordAt(base + offset); }
};

// The library of most tests: two exported virtual tables, a type-info
// record, methods with and without bridged suffixes, a function without a
// symbol and a virtual table without one.
struct ClassLibrary : FakeLibrary {
  u32 onTransact, compute, read, transact, plainC, typeInfo, destructor;
  explicit ClassLibrary(const char* name = "libclasses.so") : FakeLibrary(name) {
    symbol("_ZTV7MyClass", kVtable, 0x30, 1, 0x11);
    symbol("_ZTV8MyClass2", kVtable2, 0x10, 1, 0x11);
    typeInfo = symbol("_ZTI7MyClass", kTypeInfo, 8, 1, 0x11);
    onTransact = symbol("_ZN7MyClass10onTransactEjRKN7android6ParcelEPS1_j", kOnTransact, 0x10);
    compute = symbol("_ZN7MyClass7computeEv", kCompute, 0x10);
    read = symbol("_ZN8MyStream4readEPvj", kRead | 1, 0x10);
    transact = symbol("_ZN7android7BBinder8transactEjRKNS_6ParcelEPS1_j", kTransact, 0x10);
    plainC = symbol("plainCFunction", kPlainC, 0x10);
    symbol("__cxa_pure_virtual", kPureVirtual, 0x10);
    destructor = symbol("_ZN7MyClassD1Ev", kDestructor, 0x10);
    symbol("_ZN7android10VectorImpl19reservedVectorImpl1Ev", 0, 0, 0, 0x22);  // imported, weak
    symbol("_ZN14SkMemoryStream6rewindEv", 0, 0, 0, 0x22);
  }
};

class ClassBridge : public ::testing::Test {
 public:
  void SetUp() override {
    testAttachThread();
    static bool once;
    if (!once) {
      resetThunkTables();
      once = true;
    }
    resetClassBridgeTable();
  }
};

// ------------------------------------------------------------ classification

TEST_F(ClassBridge, SlotsFilledFromNamedSymbols) {
  ClassLibrary lib;
  struct {
    const char* what;
    u32 place;
    u32 symbol;
    u32 bridgeIndex;  // 0: not bridged
  } rows[] = {
      {"onTransact, five arguments", kVtable + 8, lib.onTransact, methodIndex(35)},
      {"BBinder::transact", kVtable + 0xC, lib.transact, methodIndex(20)},
      {"a Thumb stream read", kVtable + 0x10, lib.read, methodIndex(14)},
      {"a destructor", kVtable + 0x14, lib.destructor, methodIndex(2)},
      {"in the second table", kVtable2 + 8, lib.onTransact, methodIndex(35)},
      {"the table's last slot", kVtable + 0x2C, lib.onTransact, methodIndex(35)},
      {"a method without a bridged suffix", kVtable + 0x18, lib.compute, 0},
      {"the type-info slot", kVtable + 4, lib.typeInfo, 0},
      {"a C function", kVtable + 0x1C, lib.plainC, 0},
      {"a slot past the table", kVtable + 0x30, lib.onTransact, 0},
      {"a word of a function, not a table", kFunctions + 4, lib.onTransact, 0},
      {"no symbol covers the place", kRelTable + 0x800, lib.onTransact, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ClassTarget out = {nullptr, 0};
    u32 bridged = classifyClassTarget(lib.base + r.place, &lib.record, r.symbol, 0, &out);
    ASSERT_EQ(bridged, r.bridgeIndex ? 1u : 0u);
    if (!bridged) continue;
    EXPECT_EQ(out.bridgeIndex, r.bridgeIndex);
    const Elf32Sym* s = (const Elf32Sym*)(uptr)lib.record.symtab + r.symbol;
    EXPECT_STREQ(out.name, (const char*)(uptr)(lib.record.strtab + s->st_name));
  }
}

TEST_F(ClassBridge, SlotsFilledByRelativeRelocations) {
  ClassLibrary lib;
  struct {
    const char* what;
    u32 target;  // offset; kNoTarget for 0
    u32 bridgeIndex;
  } rows[] = {
      {"an exported bridged method", kOnTransact, methodIndex(35)},
      {"the Thumb method by its Thumb address", kRead | 1, methodIndex(14)},
      {"a destructor", kDestructor, methodIndex(2)},
      {"an exported method without a bridged suffix", kCompute, 0},
      {"type information", kTypeInfo, 0},
      {"a function without a symbol (<hidden>)", kHidden, 0},
      {"__cxa_pure_virtual", kPureVirtual, 0},
      {"a C function", kPlainC, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ClassTarget out = {nullptr, 0};
    u32 bridged = classifyClassTarget(lib.base + kVtable + 8, &lib.record, 0, lib.base + r.target, &out);
    EXPECT_EQ(bridged, r.bridgeIndex ? 1u : 0u);
    if (bridged) EXPECT_EQ(out.bridgeIndex, r.bridgeIndex);
  }
  ClassTarget out;
  EXPECT_EQ(classifyClassTarget(lib.base + kVtable + 8, &lib.record, 0, 0, &out), 0u) << "a null slot";
}

TEST_F(ClassBridge, SymbolHash) {
  ClassLibrary lib;
  ASSERT_TRUE(buildClassSymbolHash(&lib.record));
  // 10 defined symbols: 8 buckets.
  EXPECT_EQ(lib.record.classHashSize, 8u);
  u32 buckets = lib.record.classHash;
  EXPECT_TRUE(buildClassSymbolHash(&lib.record));
  EXPECT_EQ(lib.record.classHash, buckets) << "built once";
  struct {
    const char* what;
    u32 address;
    u32 kind;  // 0: no node
  } rows[] = {
      {"a table's first word", kVtable, kClassNodeVtable},
      {"a table's middle step", kVtable + 0x1C, kClassNodeVtable},
      {"a table's last word", kVtable + 0x2C, kClassNodeVtable},
      {"type information", kTypeInfo, kClassNodeTypeInfo},
      {"a method", kOnTransact, kClassNodeFunction},
      {"a Thumb method's even address", kRead, kClassNodeFunction},
      {"__cxa_pure_virtual", kPureVirtual, kClassNodePureVirtual},
      {"a C function has no node", kPlainC, 0},
      {"just past a table", kVtable + 0x30, 0},
      {"a function without a symbol", kHidden, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ClassSymbolNode* n = findClassSymbolNode(&lib.record, lib.base + r.address);
    EXPECT_EQ(n ? n->kind : 0u, r.kind);
  }
  freeClassSymbolHash(&lib.record);
  EXPECT_EQ(lib.record.classHash, 0u);
  EXPECT_EQ(lib.record.classHashSize, 0u);

  FakeLibrary empty("libempty.so");
  ASSERT_TRUE(buildClassSymbolHash(&empty.record));
  EXPECT_EQ(empty.record.classHashSize, 1u) << "no symbols: one bucket";
}

// -------------------------------------------------------------- thunk rows

TEST_F(ClassBridge, ThunkRowLayoutAndProtection) {
  ClassLibrary lib;
  ClassTarget out = {"x", methodIndex(35)};
  u32 thunk = makeClassMethodThunk(&out, lib.base + kOnTransact, &lib.record);
  ASSERT_EQ(isClassMethodThunk(thunk), 1u);
  ASSERT_EQ(methodThunkAreaBase, (u32)(uptr)ClassMethodThunkTable.rows) << "the interpreter knows the table";
  u32 row = (thunk - methodThunkAreaBase) / kClassMethodThunkSize;
  EXPECT_EQ((thunk - methodThunkAreaBase) % kClassMethodThunkSize, 0u);
  const u8* code = (const u8*)(uptr)thunk;
  EXPECT_EQ(code[0], 0xB8);
  EXPECT_EQ(wordAt(thunk + 1), row);
  EXPECT_EQ(code[5], 0xB9);
  EXPECT_EQ(wordAt(thunk + 6), (u32)(uptr)&classMethodEntry);
  EXPECT_EQ(code[10], 0xFF);
  EXPECT_EQ(code[11], 0xE1);
  EXPECT_EQ(wordAt(thunk + 12), lib.base + kOnTransact);
  EXPECT_EQ(wordAt(thunk + 16), methodIndex(35));
  EXPECT_EQ(wordAt(thunk + 20), (u32)(uptr)&lib.record);
  EXPECT_EQ(wordAt(thunk + 24), 1u);
  struct {
    const char* what;
    u32 address;
    u32 inside;
  } rows[] = {
      {"the table's first byte", methodThunkAreaBase, 1},
      {"its last byte", methodThunkAreaBase + kClassMethodThunkTableBytes - 1, 1},
      {"just past it", methodThunkAreaBase + kClassMethodThunkTableBytes, 0},
      {"just below it", methodThunkAreaBase - 1, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(isClassMethodThunk(r.address), r.inside);
  }
  // Never writable, before or after a fill; a plain wrap leaves a
  // class-method thunk as it is.
  for (u32 at : {methodThunkAreaBase, thunk, methodThunkAreaBase + kClassMethodThunkTableBytes - 1}) {
    SCOPED_TRACE(at);
    EXPECT_EQ(mappingPermissions(at), "r-xp");
  }
  EXPECT_EQ(wrapGuestFunction(thunk, 3), thunk);
}

TEST_F(ClassBridge, OneThunkPerExportedMethod) {
  ClassLibrary lib;
  ClassTarget first = {"a", methodIndex(35)}, second = {"b", methodIndex(35)};
  // Two virtual tables whose slots point at the same exported method.
  u32 a = makeClassMethodThunk(&first, lib.base + kOnTransact, &lib.record);
  u32 b = makeClassMethodThunk(&second, lib.base + kOnTransact, &lib.record);
  EXPECT_EQ(a, b);
  u32 thumb = makeClassMethodThunk(&first, lib.base + kRead + 1, &lib.record);
  EXPECT_NE(thumb, a);
  EXPECT_EQ(wordAt(thumb + 12), lib.base + kRead + 1) << "the Thumb bit is kept";
  EXPECT_EQ(makeClassMethodThunk(&first, lib.base + kRead + 1, &lib.record), thumb);
  // A function without a symbol gets a thunk per slot.
  u32 h1 = makeClassMethodThunk(&first, lib.base + kHidden, &lib.record);
  u32 h2 = makeClassMethodThunk(&first, lib.base + kHidden, &lib.record);
  EXPECT_NE(h1, h2);
  // Another library's slots get thunks of their own.
  ClassLibrary other("libother.so");
  u32 o = makeClassMethodThunk(&first, other.base + kOnTransact, &other.record);
  EXPECT_NE(o, a);
}

TEST_F(ClassBridge, UnloadingReleasesTheLibrarysRows) {
  ClassLibrary lib("libgoing.so");
  ClassLibrary stays("libstays.so");
  ClassTarget out = {"m", methodIndex(35)};
  u32 going[] = {makeClassMethodThunk(&out, lib.base + kOnTransact, &lib.record),
                 makeClassMethodThunk(&out, lib.base + kHidden, &lib.record)};
  u32 kept = makeClassMethodThunk(&out, stays.base + kOnTransact, &stays.record);
  registerClassBridgeSlot(&lib.record, kHiddenVtable, "Vector.~Vector1", 1);
  registerClassBridgeSlot(&stays.record, kHiddenVtable, "Vector.~Vector1", 1);
  u32 thunksBefore = ClassMethodThunkTable.count;
  ASSERT_EQ(ClassBridgeTable.count, 2u);

  releaseClassBridgeRows(&lib.record);
  EXPECT_EQ(ClassBridgeTable.count, 1u);
  EXPECT_EQ(ClassMethodThunkTable.count, thunksBefore - 2);
  for (u32 t : going) EXPECT_EQ(wordAt(t + 24), 0u);
  EXPECT_EQ(wordAt(kept + 24), 1u);
  ClassTarget found;
  EXPECT_EQ(classifyClassTarget(stays.base + kHiddenVtable, &stays.record, 0, stays.base + 0, &found), 1u);
  EXPECT_EQ(mappingPermissions(going[0]), "r-xp");
}

// ------------------------------------------------------------- registration

TEST_F(ClassBridge, RegisteredSlotsOfHostClasses) {
  ClassLibrary lib;
  u32 vectorSymbol = lib.record.symbolCount - 2, streamSymbol = lib.record.symbolCount - 1;
  for (u32 k = 0; k < 8; k++) lib.put(kHiddenVtable + 4 * k, kHiddenMethods + 0x10 * k);
  lib.put(kHiddenVtable + 0x40, kHiddenMethods + 0x100);
  lib.put(kHiddenVtable + 0x44, kHiddenMethods + 0x110);
  // r_offset, r_info: the slot of reservedVectorImpl1 after the eight, the
  // rewind slot after the two destructors; one rewind slot so near the
  // base that its first destructor would lie at offset 0 (nothing).
  u32 rel[][2] = {{kHiddenVtable + 0x20, (vectorSymbol << 8) | 2},
                  {kHiddenVtable + 0x48, (streamSymbol << 8) | 2},
                  {8, (streamSymbol << 8) | 2},
                  {kHiddenVtable + 0x80, (vectorSymbol << 8) | 23}};  // not R_ARM_ABS32
  memcpy(lib.image + kRelTable, rel, sizeof rel);
  registerClassBridgeSlots(&lib.record, lib.base + kRelTable, 4);
  ASSERT_EQ(ClassBridgeTable.count, 11u);

  struct {
    u32 slot;
    const char* label;
    u32 count;
  } rows[] = {
      {kHiddenVtable + 0x00, "Vector.~Vector1", 1},          {kHiddenVtable + 0x04, "Vector.~Vector2", 1},
      {kHiddenVtable + 0x08, "Vector.do_construct", 3},      {kHiddenVtable + 0x0C, "Vector.do_destroy", 3},
      {kHiddenVtable + 0x10, "Vector1.do_copy", 4},          {kHiddenVtable + 0x14, "Vector1.do_splat", 4},
      {kHiddenVtable + 0x18, "Vector1.do_move_forward", 4},  {kHiddenVtable + 0x1C, "Vector1.do_move_backward", 4},
      {kHiddenVtable + 0x40, "SkStream.~SkStream1", 1},      {kHiddenVtable + 0x44, "SkStream.~SkStream2", 1},
      {4, "SkStream.~SkStream2", 1},
  };
  for (u32 i = 0; i < sizeof rows / sizeof rows[0]; i++) {
    SCOPED_TRACE(rows[i].label);
    const ClassBridgeRow& b = ClassBridgeTable.rows[i];
    EXPECT_EQ(b.inUse, 1u);
    EXPECT_EQ(b.slotOffset, rows[i].slot);
    EXPECT_STREQ(b.label, rows[i].label);
    EXPECT_EQ(b.argumentCount, rows[i].count);
    EXPECT_EQ(b.record, &lib.record);
    ClassTarget out = {nullptr, 0};
    u32 place = lib.base + rows[i].slot;
    ASSERT_EQ(classifyClassTarget(place, &lib.record, 0, lib.base + b.slotWord, &out), 1u);
    EXPECT_EQ(out.bridgeIndex, slotIndex(i));
    EXPECT_STREQ(out.name, rows[i].label);
    EXPECT_EQ(classifyClassTarget(place, &lib.record, 0, lib.base + b.slotWord + 4, &out), 0u) << "another word";
  }
}

TEST_F(ClassBridge, FullTableRegistersNothing) {
  ClassLibrary lib;
  for (u32 i = 0; i < kClassBridgeRows; i++) registerClassBridgeSlot(&lib.record, 0x8000 + 4 * i, "filler", 1);
  ASSERT_EQ(ClassBridgeTable.count, kClassBridgeRows);
  u32 vectorSymbol = lib.record.symbolCount - 2;
  u32 rel[2] = {kHiddenVtable + 0x20, (vectorSymbol << 8) | 2};
  memcpy(lib.image + kRelTable, rel, sizeof rel);
  registerClassBridgeSlots(&lib.record, lib.base + kRelTable, 1);
  EXPECT_EQ(ClassBridgeTable.count, kClassBridgeRows);
  ClassTarget out;
  EXPECT_EQ(classifyClassTarget(lib.base + kHiddenVtable, &lib.record, 0, lib.base, &out), 0u);
  // A freed row is found again from the hint, wrapping to the start.
  ClassBridgeTable.rows[5].inUse = 0;
  ClassBridgeTable.count--;
  registerClassBridgeSlot(&lib.record, kHiddenVtable, "again", 1);
  EXPECT_STREQ(ClassBridgeTable.rows[5].label, "again");
  EXPECT_EQ(ClassBridgeTable.nextFree, 6u);
}

// ------------------------------------------------------ relocating a library

// The VectorImpl subclass's hidden table, filled by R_ARM_RELATIVE, after
// the ABS32 slot of the imported reservedVectorImpl1; an exported table's
// slots; a pointer that is no slot.
void writeClassRelocations(ClassLibrary& lib, u32* count) {
  u32 vectorSymbol = lib.record.symbolCount - 2;
  std::vector<std::pair<u32, u32>> rel;
  rel.push_back({kHiddenVtable + 0x20, (vectorSymbol << 8) | 2});
  for (u32 k = 0; k < 8; k++) {
    lib.put(kHiddenVtable + 4 * k, kHiddenMethods + 0x10 * k);
    rel.push_back({kHiddenVtable + 4 * k, 23});
  }
  lib.put(kVtable + 4, kTypeInfo);
  rel.push_back({kVtable + 4, 23});
  lib.put(kVtable + 8, kOnTransact);
  rel.push_back({kVtable + 8, 23});
  rel.push_back({kVtable2 + 8, (lib.onTransact << 8) | 2});
  lib.put(kRelTable + 0x800, kOnTransact);
  rel.push_back({kRelTable + 0x800, 23});
  for (u32 i = 0; i < rel.size(); i++) {
    lib.put(kRelTable + 8 * i, rel[i].first);
    lib.put(kRelTable + 8 * i + 4, rel[i].second);
  }
  *count = (u32)rel.size();
  lib.finishHash();
}

TEST_F(ClassBridge, RelocatingWithClassBridging) {
  ClassLibrary lib;
  u32 count;
  writeClassRelocations(lib, &count);
  ASSERT_EQ(relocateLibrary(&lib.record, lib.base + kRelTable, count, true), 0);
  const u32 vectorCounts[] = {1, 1, 3, 3, 4, 4, 4, 4};
  for (u32 k = 0; k < 8; k++) {
    SCOPED_TRACE(k);
    u32 t = lib.at(kHiddenVtable + 4 * k);
    ASSERT_EQ(isClassMethodThunk(t), 1u);
    EXPECT_EQ(wordAt(t + 12), lib.base + kHiddenMethods + 0x10 * k);
    u32 index = wordAt(t + 16);
    ASSERT_EQ(index & 3, (u32)kBridgeKindSlot);
    EXPECT_EQ(ClassBridgeTable.rows[index >> 2].argumentCount, vectorCounts[k]);
  }
  EXPECT_EQ(lib.at(kHiddenVtable + 0x20), 0u) << "the weak import";
  EXPECT_EQ(lib.at(kVtable + 4), lib.base + kTypeInfo) << "type information stays";
  u32 relative = lib.at(kVtable + 8), named = lib.at(kVtable2 + 8);
  ASSERT_EQ(isClassMethodThunk(relative), 1u);
  EXPECT_EQ(wordAt(relative + 16), methodIndex(35));
  EXPECT_EQ(named, relative) << "both tables' slots share the method's thunk";
  EXPECT_EQ(lib.at(kRelTable + 0x800), lib.base + kOnTransact) << "no table, no registered slot";
}

TEST_F(ClassBridge, RelocatingWithoutClassBridging) {
  ClassLibrary lib;
  u32 count;
  writeClassRelocations(lib, &count);
  u32 thunksBefore = ClassMethodThunkTable.count;
  ASSERT_EQ(relocateLibrary(&lib.record, lib.base + kRelTable, count, false), 0);
  for (u32 k = 0; k < 8; k++) EXPECT_EQ(lib.at(kHiddenVtable + 4 * k), lib.base + kHiddenMethods + 0x10 * k);
  EXPECT_EQ(lib.at(kVtable + 8), lib.base + kOnTransact);
  EXPECT_EQ(lib.at(kVtable2 + 8), lib.base + kOnTransact);
  EXPECT_EQ(ClassBridgeTable.count, 0u);
  EXPECT_EQ(ClassMethodThunkTable.count, thunksBefore);
}

// ------------------------------------------------------------- host calls


typedef u64 (*FiveWords)(u32, u32, u32, u32, u32);

class ClassMethodCalls : public ClassBridge {
 public:
  void SetUp() override {
    ClassBridge::SetUp();
    prepareHarness();
    recorded = loadRecorderAndCaller("method");
  }
  u32* recorded;
  FakeLibrary lib{"libcalls.so"};
};

TEST_F(ClassMethodCalls, ArgumentCountFromTheBridgeIndex) {
  registerClassBridgeSlot(&lib.record, 0x100, "Vector.do_destroy", 3);
  ASSERT_EQ(ClassBridgeTable.rows[0].inUse, 1u);
  struct {
    const char* what;
    u32 bridgeIndex;
    u32 count;
  } rows[] = {
      {"onTransact (row 35)", methodIndex(35), 5},
      {"getOutput (row 33)", methodIndex(33), 6},
      {"a destructor (row 1)", methodIndex(1), 1},
      {"a registered slot", slotIndex(0), 3},
      {"a registered slot, kind 3", (0u << 2) + 3, 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ClassTarget out = {"m", r.bridgeIndex};
    // A function of its own per case: no symbol, so a new row each time.
    u32 thunk = makeClassMethodThunk(&out, kCodeBase, &lib.record);
    GuestCpuState* s = currentGuestState();
    for (u32 i = 0; i < 13; i++) s->r[i] = 0xC0DE0000 + i;
    s->r[13] = kStackTop - 0x100;
    *(u32*)(uptr)(kStackTop - 0x100) = 0xAAAA;
    currentThreadBlock()->runState = kRunHostCode;
    GuestCpuState before;
    memcpy(&before, s, sizeof before);
    memset(recorded, 0, 32);
    u64 result = ((FiveWords)(uptr)thunk)(0x10, 0x20, 0x30, 0x40, 0x50);
    EXPECT_EQ(caughtSignal, 0);
    u32 want[4];
    for (u32 i = 0; i < 4; i++) want[i] = i < r.count ? 0x10 * (i + 1) : 0xC0DE0000 + i;
    for (u32 i = 0; i < 4; i++) EXPECT_EQ(recorded[i], want[i]) << "r" << i;
    u32 stacked = r.count > 4 ? r.count - 4 : 0;
    EXPECT_EQ(recorded[6], kStackTop - 0x100 - 4 * stacked) << "sp";
    EXPECT_EQ(recorded[4], stacked ? 0x50u : 0xAAAAu) << "the first stacked word";
    EXPECT_EQ((u32)result, want[0] + want[1]);
    EXPECT_EQ((u32)(result >> 32), 0x77u);
    before.r[0] = want[0] + want[1];
    EXPECT_EQ(memcmp(&before, s, sizeof before), 0) << "the guest state kept";
    EXPECT_EQ(currentThreadBlock()->runState, (u32)kRunHostCode);
  }
}

TEST_F(ClassMethodCalls, GuestBranchToAThunkGoesOnInTheMethod) {
  ClassTarget out = {"m", methodIndex(35)};
  u32 thunk = makeClassMethodThunk(&out, kCodeBase, &lib.record);
  runCallerWith(thunk);
  GuestCpuState* s = currentGuestState();
  EXPECT_EQ(caughtSignal, 0);
  EXPECT_EQ(s->r[0], 12u) << "5 + 6, then 1 after the return";
  EXPECT_EQ(recorded[0], 5u);
  EXPECT_EQ(recorded[1], 6u);
}

TEST_F(ClassMethodCalls, RowsWithoutAMethodStop) {
  registerClassBridgeSlot(&lib.record, 0x100, "Vector.do_destroy", 3);
  ClassTarget none = {"m", 0}, slot = {"m", slotIndex(0)}, past = {"m", methodIndex(kBridgedMethodRows)};
  u32 kindless = makeClassMethodThunk(&none, kCodeBase, &lib.record);
  u32 outOfTable = makeClassMethodThunk(&past, kCodeBase, &lib.record);
  u32 slotThunk = makeClassMethodThunk(&slot, kCodeBase, &lib.record);
  FakeLibrary going("libgone.so");
  ClassTarget method = {"m", methodIndex(35)};
  u32 released = makeClassMethodThunk(&method, kCodeBase, &going.record);
  releaseClassBridgeRows(&going.record);
  // The slot's ClassBridgeTable row goes, its thunk row stays.
  ClassBridgeTable.rows[0].inUse = 0;
  struct {
    const char* what;
    u32 thunk;
  } rows[] = {
      {"no bridge kind", kindless},
      {"a method row past the table", outOfTable},
      {"a released thunk row", released},
      {"a released ClassBridgeTable row", slotThunk},
  };
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_DEATH(
        {
          logEchoDescriptor = 2;
          ((FiveWords)(uptr)r.thunk)(1, 2, 3, 4, 5);
        },
        "Unsupported feature \\(ID:0x10400468\\)");
  }
}

}  // namespace
