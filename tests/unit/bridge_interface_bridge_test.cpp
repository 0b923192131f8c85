// The OpenSL ES and OpenMAX AL interface bridge against fake host objects
// (tables of functions that record what they receive): the trap words and
// method tables, the binding of the interface IDs, the ObjectMap's rows and
// use counts, the two handlers with their conversions (GetInterface,
// Destroy, the creation methods and their data locators, callbacks,
// auxiliary effects, the ODA data message, the snapshot), the engine
// factories of the slow path, proxies that are no rows and a full map, the
// trap words that stop the process, and ARM code that calls through its
// proxies.
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>
#include <sys/mman.h>

#include <map>
#include <utility>
#include <vector>

#include "bridge/native/guest_thunks.h"
#include "bridge/native/interface_bridge.h"
#include "bridge/native/library_calls.h"
#include "runtime/log.h"
#include "runtime/runloop.h"
#include "tests/unit/guest_call_snippets.h"
#include "tests/unit/host_call_recorder.h"
#include "tests/unit/interp_harness.h"
#include "tests/unit/test_support.h"

namespace {

// The handlers' tests find this in r15 after a call, which shows that the handler returned through
// r14. The low two bits are clear, so it is a valid return address for ARM state.
constexpr u32 kLr = 0x30001234;
constexpr u32 S0 = 0x5A5A0000;

// ---------------------------------------------------------------- fake host objects

// What one host method received.
struct HostCall {
  // The fake engine factory has no table slot and records 100, a number outside the 32 slots, so
  // its entries can't be confused with method calls.
  u32 method;  // its number in the table
  u32 self;
  // Ten words are recorded whatever the real method takes. When the caller passed fewer, the rest
  // hold leftover values, so a test may compare just the words it passed.
  u32 a[10];
  // Sampled during the call: the handler changes the run state around the host call and has put it
  // back by the time the test can look.
  u32 runState;
};
std::vector<HostCall> hostCalls;
// What each fakeMethod returns. SetUp makes it 0x77, a value that is no result code used here, so
// 0x77 in the guest's r0 must have come from the host function.
u32 hostResult;

// A host object or interface: a pointer to its table.
struct HostItf {
  // The first word of the object is the table pointer, so the address of a HostItf can be passed
  // as the self word of a C interface call: the callee is found through *self and receives self as
  // its first argument.
  void* const* table;
};
// The object's identity in the map is this address, so the HostItf must stay alive while its row
// is still used. The cast also requires that the address fits in 32 bits.
u32 hostOf(const HostItf& h) { return (u32)(uptr)&h; }

// The reference to an array of exactly ten words makes the compiler reject a shorter one, which
// keeps the memcpy of sizeof c.a within its source.
void record(u32 method, u32 self, const u32 (&a)[10]) {
  HostCall c = {method, self, {}, currentThreadBlock()->runState};
  memcpy(c.a, a, sizeof c.a);
  hostCalls.push_back(c);
}

#define FAKE_PARAMS u32 self, u32 a0, u32 a1, u32 a2, u32 a3, u32 a4, u32 a5, u32 a6, u32 a7, u32 a8, u32 a9
#define FAKE_ARGS {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9}
// One instance per slot number: a table holds plain addresses, so the number has to be built into
// the function for the record to tell which slot was called.
template <u32 N>
u32 fakeMethod(FAKE_PARAMS) {
  record(N, self, FAKE_ARGS);
  return hostResult;
}

// GetInterface: the interface of the ID (0 for none) through the
// out-pointer; the object itself for the IDs of selfIids.
std::map<u32, u32> interfaceOf;
u32 getInterfaceResult;
// The out-word is written just on success. When a test sets a refusal and then finds 0 in the
// guest's word, that 0 was written by the bridge. An ID that is not in interfaceOf gives a null
// interface with a success code; count() avoids adding an entry for it.
u32 fakeGetInterface(FAKE_PARAMS) {
  record(3, self, FAKE_ARGS);
  if (getInterfaceResult == 0) *(u32*)(uptr)a1 = interfaceOf.count(a0) ? interfaceOf[a0] : 0;
  return getInterfaceResult;
}

// The creation methods: the next object through the out-pointer, and a
// copy of the data source or sink at word watchWord as the host saw it.
u32 createdObject, createResult, watchWord = 99;
u32 watchedRecord[2], watchedLocator[4];
// Copies what the watched argument points to while the call is still running, because a record the
// bridge builds for the host need not exist after it. The result and the object written are set by
// the test in createResult and createdObject.
template <u32 N>
u32 fakeCreate(FAKE_PARAMS) {
  record(N, self, FAKE_ARGS);
  const u32 a[10] = FAKE_ARGS;
  // The default of 99 switches watching off. With 2, a[2] is the audio player's sink, because a[0]
  // is the out-pointer. A watched record must have a readable locator of 16 bytes: the audio
  // player test gives its source a null locator and so watches the sink.
  if (watchWord < 10 && a[watchWord]) {
    memcpy(watchedRecord, (const void*)(uptr)a[watchWord], 8);
    memcpy(watchedLocator, (const void*)(uptr)watchedRecord[0], 16);
  }
  if (createResult == 0) *(u32*)(uptr)a0 = createdObject;
  return createResult;
}

// The fold over the comma operator expands to table[0] = fakeMethod<0>, table[1] = fakeMethod<1>
// and so on, one assignment per index of the sequence.
template <u32... I>
void fillGeneric(void** table, std::integer_sequence<u32, I...>) {
  ((table[I] = (void*)&fakeMethod<I>), ...);
}
template <u32... I>
void fillCreate(void** table, std::integer_sequence<u32, I...>) {
  ((table[I] = (void*)&fakeCreate<I>), ...);
}

void* genericTable[32];
void* objectTable[32];  // GetInterface of its own
void* engineTable[32];  // creation methods 0 to 9 of their own
// The generic table has to be filled first, since the other two start as copies of it and then
// replace their special slots. Slot 3 of the object table must write an interface, and slots 0 to
// 9 of the engine table must write an object.
void buildTables() {
  fillGeneric(genericTable, std::make_integer_sequence<u32, 32>());
  memcpy(objectTable, genericTable, sizeof objectTable);
  objectTable[3] = (void*)&fakeGetInterface;
  memcpy(engineTable, genericTable, sizeof engineTable);
  fillCreate(engineTable, std::make_integer_sequence<u32, 10>());
}

// The table chosen decides which tests an object can serve. The buffer queue needs the generic
// one: its slot 3 is RegisterCallback(callback, context), and fakeGetInterface in that slot would
// write through the context word 0xC0C0 as if it were an out-pointer.
HostItf hostEngine{objectTable}, hostEngineItf{engineTable}, hostPlayer{objectTable}, hostMix{objectTable},
    hostPlayItf{genericTable}, hostQueue{genericTable}, hostEffect{genericTable}, hostSendItf{genericTable},
    hostRds{genericTable}, hostSnapshot{genericTable}, hostXaObjectItf{genericTable};

// The host library's interface IDs: one variable per directory row.
u32 fakeIids[kSlInterfaceCount + kXaInterfaceCount];
// An ID is the address of its variable and not the content, which stays 0. One array holds both
// standards' variables, so an OpenSL ES ID can't equal an OpenMAX AL one.
u32 slIid(u32 row) { return (u32)(uptr)&fakeIids[row]; }
u32 xaIid(u32 row) { return (u32)(uptr)&fakeIids[kSlInterfaceCount + row]; }
// SetUp repeats this for each test, because the binding tests overwrite the same hostIid fields
// with values of their own.
void bindFakeIids() {
  for (u32 i = 0; i < kSlInterfaceCount; i++) SlInterfaceTable[i].hostIid = slIid(i);
  for (u32 i = 0; i < kXaInterfaceCount; i++) XaInterfaceTable[i].hostIid = xaIid(i);
}

// These are row indexes of the two directories, and the same numbers go into the trap words. A row
// that moves in a directory has to be changed here as well.
enum : u32 {
  kSlPlay = 31,
  kSlBufferQueue = 15,
  kSlSimpleBufferQueue = 42,
  kSlAndroidEffect = 8,
  kSlVisualization = 39,
  kXaPlay = 5,
  kXaSnapshot = 14,
};

u32 objectTableAddress() { return (u32)(uptr)SlInterfaceTable[kSlObjectInterface].methodTable; }
// A proxy is the address of its row. The row begins with the method table pointer, so guest code
// can load the table from the proxy just as it would from a real object.
ObjectMapRow* rowOf(u32 proxy) { return (ObjectMapRow*)(uptr)proxy; }
// With 16-byte rows, map + 32 gives 2, and so does map + 36: the division rounds down and checks
// nothing. Use it for proxies known to be valid; objectRowNumber is the function that rejects
// stray ones.
u32 rowNumber(u32 proxy) { return (proxy - objectMapAddress) / kObjectMapRowBytes; }

// ---------------------------------------------------------------- fixture

class InterfaceBridge : public ::testing::Test {
 public:
  void SetUp() override {
    static bool once;
    prepareHostCallTest();
    if (!once) {
      buildTables();
      // Done once per process and not per test, so a guest function keeps its thunk from one test
      // to the next. Tests that need another converter therefore use a guest address of their own.
      resetThunkTables();
      once = true;
    }
    // An empty map makes row numbers predictable: the first object a test registers gets row 1,
    // the second row 2. Several tests rely on these numbers.
    memset(objectMap(), 0, kObjectMapBytes);
    bindFakeIids();
    // The 0x4000 bytes are 0x1000 words. The guest's sp points at word 0x800, stack arguments lie
    // upwards from there, and the scratch area starts at word 0xC00, so the arguments of a call
    // and the records it points to don't overlap.
    stack = (u32*)mmap(nullptr, 0x4000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(stack, MAP_FAILED);
    hostCalls.clear();
    interfaceOf.clear();
    hostResult = 0x77;
    getInterfaceResult = 0;
    createResult = 0;
    createdObject = 0;
    watchWord = 99;
    runtimeLogFunction = captureLog;
    sharedLog->used = 0;
  }
  void TearDown() override {
    runtimeLogFunction = nullptr;
    munmap(stack, 0x4000);
  }

  u32 sp() const { return (u32)(uptr)(stack + 0x800); }
  // The offset counts words and not bytes: area(16) lies 64 bytes above area(0). There is room for
  // 0x400 words before the mapping ends.
  u32 area(u32 word) const { return (u32)(uptr)(stack + 0xC00 + word); }
  u32& at(u32 address) { return *(u32*)(uptr)address; }

  // The guest state as the interpreter leaves it at a stub word of a
  // method table.
  GuestCpuState* atWord(const u32* methodTable, u32 method, u32 r0, std::vector<u32> args = {}) {
    // This is the thread's live state and not a copy, so the pointer returned can be used after
    // the handler has run to read r0, r15 and pcSplit.
    GuestCpuState* s = currentGuestState();
    s->r[0] = r0;
    // r0 carries the proxy, which leaves three registers for arguments. Registers without an
    // argument get a recognisable filler, so a handler that forwards a word it was not given
    // doesn't pass it on as a plausible 0.
    for (u32 i = 0; i < 3; i++) s->r[1 + i] = i < args.size() ? args[i] : 0xA1A1A100 + i;
    // The fourth argument goes to the word at sp. For {1, 2, 3, 4, 5, 6}, r1 to r3 hold 1, 2, 3
    // and the stack words 0x800 to 0x802 hold 4, 5, 6.
    for (u32 i = 3; i < args.size(); i++) stack[0x800 + i - 3] = args[i];
    s->r[13] = sp();
    s->r[14] = kLr;
    // The pc is already past the trap word, and the handler finds the word at r15 - 4. It must end
    // with r15 equal to r14 and pcSplit cleared, which PlainForwardsCarryTheirWords checks.
    s->r[15] = methodTable[method] + 4;
    s->pcSplit = 1;
    s->isaState = kIsaArm;
    currentThreadBlock()->runState = kRunInRuntime;
    return s;
  }
  GuestCpuState* atSl(u32 iface, u32 method, u32 r0, std::vector<u32> args = {}) {
    return atWord(SlInterfaceTable[iface].methodTable, method, r0, args);
  }
  GuestCpuState* atXa(u32 iface, u32 method, u32 r0, std::vector<u32> args = {}) {
    return atWord(XaInterfaceTable[iface].methodTable, method, r0, args);
  }

  // An object row as an engine's creation method leaves it.
  u32 objectRow(const HostItf& h) { return registerHostObject(objectTableAddress(), hostOf(h), 0, 0); }
  // An interface of an object, as GetInterface leaves it.
  u32 interfaceRow(u32 objectProxy, const u32* methodTable, const HostItf& h) {
    // The parent's row number ties the interface to its object, so that releasing the object frees
    // this row too. The last 0 means that finding the row again doesn't raise its count.
    return registerHostObject((u32)(uptr)methodTable, hostOf(h), rowNumber(objectProxy), 0);
  }

  u32* stack = nullptr;
};

// ---------------------------------------------------------------- trap words and tables

TEST(InterfaceTables, EveryEntryIsItsMethodsTrapWord) {
  struct Standard {
    const InterfaceRow* rows;
    u32 count, reason, words;
  } standards[] = {
      {SlInterfaceTable, kSlInterfaceCount, 12, kSlStubCount},
      {XaInterfaceTable, kXaInterfaceCount, 9, kXaStubCount},
  };
  // The running address is not reset between the two standards: the stubs must form one gapless
  // block, in directory order and then method order. One method too many or too few shifts every
  // later expectation.
  u32 next = (u32)(uptr)GuestInterfaceStubs;  // the OpenSL ES words first, then OpenMAX AL
  for (const Standard& st : standards) {
    u32 words = 0;
    for (u32 i = 0; i < st.count; i++) {
      const InterfaceMethodRow* first = st.reason == 12 ? slMethodRow(i, 0) : xaMethodRow(i, 0);
      ASSERT_NE(first, nullptr);
      // Ties the method rows to the directory: if the two lists were ordered differently, a trap
      // word's interface number would select another interface's methods.
      EXPECT_STREQ(first->interfaceName, st.rows[i].iidName);
      for (u32 m = 0; (st.reason == 12 ? slMethodRow(i, m) : xaMethodRow(i, m)) != nullptr; m++, words++) {
        u32 stub = st.rows[i].methodTable[m];
        EXPECT_EQ(stub, next) << st.rows[i].iidName << " method " << m;
        EXPECT_EQ(*(const u32*)(uptr)stub, interfaceTrapWord(st.reason, i, m)) << st.rows[i].iidName;
        next += 4;
      }
    }
    EXPECT_EQ(words, st.words);
  }
  EXPECT_EQ(slMethodRow(kSlInterfaceCount, 0), nullptr);
  EXPECT_EQ(xaMethodRow(kXaInterfaceCount, 0), nullptr);
  EXPECT_EQ(slMethodRow(kSlEngineInterface, 15), nullptr) << "the engine has 15 methods";
  EXPECT_EQ(xaMethodRow(20, 26), nullptr) << "the camera has 26 methods";
  // Worked value: 0xEF begins an ARM svc that is executed unconditionally, and 0x0C is the reason
  // 12. In 0x014C, method 5 has the byte offset 5 * 4 = 0x14, which shifted up by 4 bits is 0x140;
  // the remaining 0xC comes from interface 48.
  EXPECT_EQ(interfaceTrapWord(12, 48, 5), 0xEF0C014Cu);
  // The guest must be able to execute the stub words but not change them, and the method tables
  // must not be writable either, since a changed entry would send a call elsewhere.
  EXPECT_EQ(mappingPermissions((u32)(uptr)GuestInterfaceStubs).substr(0, 3), "r-x");
  EXPECT_EQ(mappingPermissions((u32)(uptr)SlInterfaceTable[0].methodTable)[1], '-');
}

// ---------------------------------------------------------------- interface IDs

std::map<std::string, u32> hostSymbols;  // name -> address of the host variable
std::vector<std::string> lookedUp;
// Returns the address of the host variable, or 0 for a name that is not there, and keeps the order
// of the lookups so that a test can see which name came last.
u32 fakeLookup(LibraryRecord*, const char* name) {
  lookedUp.push_back(name);
  auto it = hostSymbols.find(name);
  return it == hostSymbols.end() ? 0 : it->second;
}
u32 hostIidValues[kSlInterfaceCount + kXaInterfaceCount + 2];
void makeHostSymbols() {
  hostSymbols.clear();
  lookedUp.clear();
  for (u32 i = 0; i < kSlInterfaceCount; i++) {
    // The symbol's address and the variable's content differ on purpose. The directory must end up
    // with the content, such as 0x5100 for row 0, so binding has to read through the address that
    // the lookup returns.
    hostIidValues[i] = 0x5100 + i;
    hostSymbols[SlInterfaceTable[i].iidName] = (u32)(uptr)&hostIidValues[i];
  }
  for (u32 i = 0; i < kXaInterfaceCount; i++) {
    hostIidValues[kSlInterfaceCount + i] = 0xA100 + i;
    hostSymbols[XaInterfaceTable[i].iidName] = (u32)(uptr)&hostIidValues[kSlInterfaceCount + i];
  }
  // The 49 OpenSL ES and 40 OpenMAX AL rows take the indexes 0 to 88, so 89 and 90 are the two
  // extra entries. These literals must change if a directory grows.
  hostSymbols["SL_IID_NULL"] = (u32)(uptr)&hostIidValues[89];
  hostSymbols["XA_IID_NULL"] = (u32)(uptr)&hostIidValues[90];
}

// The cases show a prefix match that respects case: "libOpenSLES.so.2" and "libOpenMAXAL.so-x"
// bind, while a name one letter short, one in lower case and a null name bind nothing and look
// nothing up.
TEST(InterfaceIds, BoundByTheLibrarysName) {
  struct Case {
    const char* name;
    bool sl, xa;
  } rows[] = {
      {"libOpenSLES.so", true, false},      {"libOpenSLES.so.2", true, false},
      {"libOpenMAXAL.so", false, true},     {"libOpenMAXAL.so-x", false, true},
      {"libOpenSLES.s", false, false},      {"libOpenMAXAL.s", false, false},
      {"libopensles.so", false, false},     {nullptr, false, false},
  };
  for (const Case& c : rows) {
    SCOPED_TRACE(c.name ? c.name : "null");
    // Both directories are cleared before each case, so the zeros expected for the other standard
    // prove that this call left it alone and are no remains of the case before.
    for (InterfaceRow& r : SlInterfaceTable) r.hostIid = 0;
    for (InterfaceRow& r : XaInterfaceTable) r.hostIid = 0;
    makeHostSymbols();
    bindInterfaceIds(nullptr, c.name, fakeLookup);
    EXPECT_EQ(SlInterfaceTable[0].hostIid, c.sl ? 0x5100u : 0u);
    EXPECT_EQ(SlInterfaceTable[48].hostIid, c.sl ? 0x5100u + 48 : 0u);
    EXPECT_EQ(XaInterfaceTable[39].hostIid, c.xa ? 0xA100u + 39 : 0u);
    // The null ID has no directory row, yet it is looked up after the rows. The test below depends
    // on this: a library without that name must stop the process too.
    if (c.sl) EXPECT_EQ(lookedUp.back(), "SL_IID_NULL");
    if (c.xa) EXPECT_EQ(lookedUp.back(), "XA_IID_NULL");
    if (!c.sl && !c.xa) EXPECT_TRUE(lookedUp.empty());
  }
}

// The lambda given to runInChild captures nothing, so the name reaches it through this global. The
// stop tests further down hand over their values in the same way.
const char* missingName;
TEST(InterfaceIds, AMissingNameIsTheFatalStop) {
  prepareHostCallTest();
  for (const char* name : {"SL_IID_VIBRA", "SL_IID_NULL", "XA_IID_RDS", "XA_IID_NULL"}) {
    SCOPED_TRACE(name);
    missingName = name;
    sharedLog->used = 0;
    runtimeLogFunction = captureLog;
    // The stop ends the process it happens in, so it runs in a child. The 1 at the end is reached
    // just when binding returns; a status that is neither 0 nor 1 therefore means that the child
    // was stopped inside the call.
    int status = runInChild([]() -> int {
      makeHostSymbols();
      hostSymbols.erase(missingName);
      bindInterfaceIds(nullptr, missingName[0] == 'S' ? "libOpenSLES.so" : "libOpenMAXAL.so", fakeLookup);
      return 1;
    });
    EXPECT_NE(status, 0);
    EXPECT_NE(status, 1) << "bindInterfaceIds came back";
    EXPECT_EQ(logged(), "") << "no message of its own";
    runtimeLogFunction = nullptr;
  }
}

// ---------------------------------------------------------------- the ObjectMap

TEST_F(InterfaceBridge, RegistrationFindsOrFillsTheLowestFreeRow) {
  u32 a = objectRow(hostEngine);
  u32 b = objectRow(hostPlayer);
  EXPECT_EQ(rowNumber(a), 1u) << "row 0 is never handed out";
  EXPECT_EQ(rowNumber(b), 2u);
  EXPECT_EQ(rowOf(a)->methodTable, objectTableAddress());
  EXPECT_EQ(rowOf(a)->hostPointer, hostOf(hostEngine));
  // Found again: the same row, its count raised only with the flag.
  EXPECT_EQ(objectRow(hostEngine), a);
  EXPECT_EQ(rowOf(a)->useCount, 1u);
  // The host pointer alone identifies a row. This call names another table and parent, yet it gets
  // the existing row, and those two values are dropped; the flag 1 is the part that takes effect.
  EXPECT_EQ(registerHostObject(0x1234, hostOf(hostEngine), 7, 1), a);
  EXPECT_EQ(rowOf(a)->useCount, 2u);
  EXPECT_EQ(rowOf(a)->methodTable, objectTableAddress()) << "the found row keeps its fields";
  EXPECT_EQ(rowOf(a)->parentRow, 0u);
  // A freed row is the next one filled.
  releaseObjectRow(b);
  EXPECT_EQ(objectRow(hostMix), b);
  EXPECT_EQ(registerHostObject(objectTableAddress(), 0, 0, 0), 0u) << "a null host pointer has no row";
}

TEST_F(InterfaceBridge, ReleaseFreesTheObjectAndOneLevelOfItsInterfaces) {
  // A new row starts with count 1 even when the flag is set. The second registration finds the row
  // and makes it 2, so two releases are needed to free it.
  u32 object = registerHostObject(objectTableAddress(), hostOf(hostPlayer), 0, 1);
  registerHostObject(objectTableAddress(), hostOf(hostPlayer), 0, 1);  // count 2
  u32 play = interfaceRow(object, SlInterfaceTable[kSlPlay].methodTable, hostPlayItf);
  // Its parent is the play interface's row and not the object's. Freeing the object clears the
  // rows that name the object as parent, so this one survives although its own parent is gone.
  u32 grandchild = interfaceRow(play, SlInterfaceTable[kSlBufferQueue].methodTable, hostQueue);
  u32 other = objectRow(hostMix);
  releaseObjectRow(object);
  EXPECT_EQ(rowOf(object)->useCount, 1u);
  EXPECT_EQ(slProxyToHost(object), hostOf(hostPlayer)) << "a count above 0 leaves every row";
  EXPECT_EQ(slProxyToHost(play), hostOf(hostPlayItf));
  releaseObjectRow(object);
  ObjectMapRow empty = {};
  // The whole 16 bytes must be zero, not just the count: a table or host pointer left behind could
  // still be followed through an old proxy.
  EXPECT_EQ(memcmp(rowOf(object), &empty, 16), 0);
  EXPECT_EQ(memcmp(rowOf(play), &empty, 16), 0);
  EXPECT_EQ(slProxyToHost(grandchild), hostOf(hostQueue)) << "only one level is followed";
  EXPECT_EQ(slProxyToHost(other), hostOf(hostMix));
}

TEST_F(InterfaceBridge, ProxiesThatAreNoRowsInUse) {
  u32 live = objectRow(hostEngine);
  u32 map = objectMapAddress;
  struct {
    const char* what;
    u32 proxy;
  } rows[] = {
      {"null", 0},
      {"row 0", map},
      {"a free row", map + 5 * 16},
      {"inside a live row", live + 4},
      {"the word before the map", map - 16},
      {"just past the map", map + kObjectMapBytes},
      {"far away", 0xDEAD0000},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Both lookups must reject the proxy by range, by alignment to a row and by use. "inside a
    // live row" is the case that a plain division would let through, as live + 4 rounds down to
    // the live row.
    EXPECT_EQ(slProxyToHost(r.proxy), 0u);
    EXPECT_EQ(xaProxyToHost(r.proxy), 0u);
    EXPECT_EQ(objectRowNumber(r.proxy), 0u);
  }
  EXPECT_EQ(slProxyToHost(live), hostOf(hostEngine));
  // Releasing a stray proxy changes nothing.
  releaseObjectRow(live + 4);
  releaseObjectRow(0xDEAD0000);
  // A release that rounded live + 4 down to its row would have taken the count from 1 to 0 and
  // freed an object still in use.
  EXPECT_EQ(rowOf(live)->useCount, 1u);
}

TEST_F(InterfaceBridge, CallerToProxy) {
  u32 queue = objectRow(hostQueue);
  GuestCpuState state = {};
  struct {
    const char* what;
    u32 r0, want;
  } rows[] = {
      {"a host interface of the map", hostOf(hostQueue), queue},
      {"one the map does not hold", hostOf(hostMix), 0},
      {"a null caller stays null", 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    state.r[0] = r.r0;
    state.r[1] = 0x1111;
    // Replaces r0, where a callback finds its caller, and leaves the other registers. A host
    // interface without a row becomes 0, so guest code doesn't get a raw host pointer.
    callerToProxy(&state);
    EXPECT_EQ(state.r[0], r.want);
    EXPECT_EQ(state.r[1], 0x1111u) << "the other arguments stay";
  }
}

// Every usable row taken: registration finds no row and overwrites none.
TEST_F(InterfaceBridge, AFullMapGivesNoRow) {
  ObjectMapRow* map = objectMap();
  // Each row gets a host pointer of its own, 0x70000000 plus its number, so the loop below can
  // tell if registration has overwritten one of them.
  for (u32 i = 1; i < kObjectMapRows; i++) map[i] = {0x1000, 0x70000000 + i, 0, 1};
  EXPECT_EQ(registerHostObject(objectTableAddress(), hostOf(hostMix), 0, 0), 0u);
  ObjectMapRow zero = {};
  EXPECT_EQ(memcmp(&map[0], &zero, 16), 0) << "row 0 untouched";
  for (u32 i = 1; i < kObjectMapRows; i++) ASSERT_EQ(map[i].hostPointer, 0x70000000 + i);
  // A host pointer already there is still found.
  EXPECT_EQ(registerHostObject(0, 0x70000000 + 1599, 0, 1), (u32)(uptr)&map[1599]);
  // The count went from the 1 written by the loop to 2. A full map stops new rows but not further
  // references to a host object that already has one.
  EXPECT_EQ(map[1599].useCount, 2u);
}

// ---------------------------------------------------------------- the OpenSL ES handler

TEST_F(InterfaceBridge, PlainForwardsCarryTheirWords) {
  // The row is registered with the object table but called through stubs of other interfaces. The
  // host method is still the one in the stub: the trap word selects the method, and the row
  // supplies just the host pointer.
  u32 play = objectRow(hostPlayItf);
  struct Case {
    const char* what;
    u32 iface, method;
    std::vector<u32> args, want;
  } rows[] = {
      {"Play SetPlayState(playing)", kSlPlay, 0, {3}, {3}},
      {"Play ClearMarkerPosition()", kSlPlay, 8, {}, {}},
      {"AndroidEffect SendCommand: three stack words", kSlAndroidEffect, 4, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
      {"Object SetLossOfControlInterfaces", kSlObjectInterface, 9, {1, 2, 3}, {1, 2, 3}},
  };
  for (const Case& c : rows) {
    SCOPED_TRACE(c.what);
    hostCalls.clear();
    GuestCpuState* s = atSl(c.iface, c.method, play, c.args);
    handleSlInterfaceCall();
    ASSERT_EQ(hostCalls.size(), 1u);
    EXPECT_EQ(hostCalls[0].method, c.method);
    EXPECT_EQ(hostCalls[0].self, hostOf(hostPlayItf));
    for (u32 i = 0; i < c.want.size(); i++) EXPECT_EQ(hostCalls[0].a[i], c.want[i]) << "word " << i;
    // The host must be entered with the run state saying host code, and the state has to be back
    // to runtime when the handler returns, as the last check of this loop shows.
    EXPECT_EQ(hostCalls[0].runState, (u32)kRunHostCode);
    EXPECT_EQ(s->r[0], 0x77u);
    EXPECT_EQ(s->r[15], kLr);
    EXPECT_EQ(s->pcSplit, 0u);
    EXPECT_EQ(currentThreadBlock()->runState, (u32)kRunInRuntime);
  }
}

TEST_F(InterfaceBridge, MethodsWithoutResultLeaveR0) {
  struct {
    const char* what;
    u32 method;
  } rows[] = {{"AbortAsyncOperation", 5}, {"Destroy", 6}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Registered in each pass because Destroy frees the row. After AbortAsyncOperation the row is
    // still there, and this call finds the same one.
    u32 object = objectRow(hostPlayer);
    hostCalls.clear();
    GuestCpuState* s = atSl(kSlObjectInterface, r.method, object);
    s->r[0] = object;
    handleSlInterfaceCall();
    ASSERT_EQ(hostCalls.size(), 1u);
    EXPECT_EQ(hostCalls[0].method, r.method);
    EXPECT_EQ(hostCalls[0].self, hostOf(hostPlayer));
    // The fake returned 0x77, so an r0 that still holds the proxy shows that the handler dropped
    // the value of a method declared without a result.
    EXPECT_EQ(s->r[0], object);
  }
}

TEST_F(InterfaceBridge, GetInterfaceHandsOutOneProxyPerInterface) {
  u32 object = objectRow(hostPlayer);
  interfaceOf[slIid(kSlPlay)] = hostOf(hostPlayItf);
  interfaceOf[slIid(kSlObjectInterface)] = hostOf(hostPlayer);
  // Uses another host object than SL_IID_PLAY on purpose. Rows are found by host pointer, so the
  // same pointer would bring back the OpenSL ES row, with its table, instead of a new OpenMAX AL
  // one.
  interfaceOf[xaIid(kXaPlay)] = hostOf(hostQueue);
  u32 out = area(0);
  struct Case {
    const char* what;
    u32 iid;
    const u32* table;  // of the proxy handed out; null: the object's own row
  } rows[] = {
      {"SL_IID_PLAY", slIid(kSlPlay), SlInterfaceTable[kSlPlay].methodTable},
      {"SL_IID_PLAY again", slIid(kSlPlay), SlInterfaceTable[kSlPlay].methodTable},
      {"SL_IID_OBJECT: the object itself", slIid(kSlObjectInterface), nullptr},
      {"XA_IID_PLAY: an OpenMAX AL table", xaIid(kXaPlay), XaInterfaceTable[kXaPlay].methodTable},
  };
  u32 firstPlay = 0;
  for (const Case& c : rows) {
    SCOPED_TRACE(c.what);
    at(out) = 0xFFFF;
    GuestCpuState* s = atSl(kSlObjectInterface, 3, object, {c.iid, out});
    handleSlInterfaceCall();
    EXPECT_EQ(s->r[0], 0u);
    EXPECT_EQ(hostCalls.back().self, hostOf(hostPlayer));
    EXPECT_EQ(hostCalls.back().a[0], c.iid) << "the host's own ID, unchanged";
    u32 proxy = at(out);
    if (!c.table) {
      // The host answers with the object's own pointer, registration finds the row that already
      // has it, and the guest gets back the proxy it started from.
      EXPECT_EQ(proxy, object);
      continue;
    }
    EXPECT_EQ(rowOf(proxy)->methodTable, (u32)(uptr)c.table);
    EXPECT_EQ(rowOf(proxy)->parentRow, rowNumber(object));
    if (c.iid == slIid(kSlPlay)) {
      if (!firstPlay) firstPlay = proxy;
      EXPECT_EQ(proxy, firstPlay) << "the same interface twice: the same proxy";
      // Asking again doesn't count: an interface row lives as long as its object, so a raised
      // count would have no matching release.
      EXPECT_EQ(rowOf(proxy)->useCount, 1u);
    }
    if (c.iid == xaIid(kXaPlay))
      EXPECT_EQ(*(const u32*)(uptr)c.table[0], interfaceTrapWord(9, kXaPlay, 0)) << "its methods trap with 9";
  }
}

TEST_F(InterfaceBridge, GetInterfaceRefusals) {
  u32 object = objectRow(hostPlayer);
  interfaceOf[slIid(kSlPlay)] = hostOf(hostPlayItf);
  u32 out = area(0);
  struct Case {
    const char* what;
    u32 iid, out, hostAnswer;
    u32 r0, hostCalls, outAfter;
  } rows[] = {
      {"null out-pointer", slIid(kSlPlay), 0, 0, 2, 0, 0xFFFF},
      {"an ID neither directory knows", 0x1234, out, 0, 2, 0, 0xFFFF},
      {"a null ID", 0, out, 0, 2, 0, 0xFFFF},
      {"the host refuses", slIid(kSlPlay), out, 12, 12, 1, 0},
  };
  for (const Case& c : rows) {
    SCOPED_TRACE(c.what);
    hostCalls.clear();
    at(out) = 0xFFFF;
    getInterfaceResult = c.hostAnswer;
    GuestCpuState* s = atSl(kSlObjectInterface, 3, object, {c.iid, c.out});
    handleSlInterfaceCall();
    EXPECT_EQ(s->r[0], c.r0);
    EXPECT_EQ(hostCalls.size(), c.hostCalls);
    // A word still at 0xFFFF means the call was refused before the out-pointer was used. When the
    // host itself refuses, the word becomes 0, and the fake writes nothing in that case, so the 0
    // is the bridge's.
    EXPECT_EQ(at(out), c.outAfter);
  }
}

TEST_F(InterfaceBridge, DestroyReleasesTheRowByItsUseCount) {
  u32 object = registerHostObject(objectTableAddress(), hostOf(hostEngine), 0, 1);
  registerHostObject(objectTableAddress(), hostOf(hostEngine), 0, 1);
  interfaceOf[slIid(kSlEngineInterface)] = hostOf(hostEngineItf);
  atSl(kSlObjectInterface, 3, object, {slIid(kSlEngineInterface), area(0)});
  handleSlInterfaceCall();
  u32 engineItf = at(area(0));
  ASSERT_NE(slProxyToHost(engineItf), 0u);
  // Count 2: the first Destroy keeps the row and its interfaces.
  atSl(kSlObjectInterface, 6, object);
  handleSlInterfaceCall();
  // The host's Destroy is called even though the row stays. The use count governs the row and the
  // rows of its interfaces, not whether the host gets the call.
  EXPECT_EQ(hostCalls.back().method, 6u);
  EXPECT_EQ(rowOf(object)->useCount, 1u);
  EXPECT_EQ(slProxyToHost(object), hostOf(hostEngine));
  EXPECT_EQ(slProxyToHost(engineItf), hostOf(hostEngineItf));
  // The second frees both; a later registration takes the row again.
  atSl(kSlObjectInterface, 6, object);
  handleSlInterfaceCall();
  EXPECT_EQ(slProxyToHost(object), 0u);
  EXPECT_EQ(slProxyToHost(engineItf), 0u);
  EXPECT_EQ(objectRow(hostMix), object);
}

TEST_F(InterfaceBridge, CreationMethodsMakeObjectRows) {
  u32 engine = objectRow(hostEngineItf);
  HostItf created{objectTable};
  u32 out = area(0);
  struct Case {
    const char* what;
    u32 method;
    std::vector<u32> args;  // the out-pointer first
    u32 createResult;
    u32 r0;
    bool made;
  } rows[] = {
      {"CreateOutputMix", 7, {out, 0, 0, 0}, 0, 0, true},
      {"CreateLEDDevice: device ID, request", 0, {out, 9, 1, 2, 3}, 0, 0, true},
      {"CreateExtensionObject: parameters, object ID, request", 9, {out, 5, 6, 1, 2, 3}, 0, 0, true},
      {"the host refuses: 0 written, its code returned", 7, {out, 0, 0, 0}, 9, 9, false},
      {"null out-pointer: no host call", 7, {0, 0, 0, 0}, 0, 2, false},
  };
  for (const Case& c : rows) {
    SCOPED_TRACE(c.what);
    // Clearing the map puts the engine in row 1 and the created object in row 2 in each case. The
    // check for a refused creation looks at row 2 and depends on that.
    memset(objectMap(), 0, kObjectMapBytes);
    engine = objectRow(hostEngineItf);
    hostCalls.clear();
    at(out) = 0xFFFF;
    createResult = c.createResult;
    createdObject = hostOf(created);
    GuestCpuState* s = atSl(kSlEngineInterface, c.method, engine, c.args);
    handleSlInterfaceCall();
    EXPECT_EQ(s->r[0], c.r0);
    if (!c.args[0]) {
      EXPECT_TRUE(hostCalls.empty());
      continue;
    }
    ASSERT_EQ(hostCalls.size(), 1u);
    EXPECT_EQ(hostCalls[0].method, c.method);
    // The host writes a raw pointer, which must not show up in guest memory. The bridge takes it
    // in its own word and then stores either the proxy or 0 through the guest's pointer.
    EXPECT_NE(hostCalls[0].a[0], out) << "the host writes a word of the bridge";
    for (u32 i = 1; i < c.args.size(); i++) EXPECT_EQ(hostCalls[0].a[i], c.args[i]) << "word " << i;
    if (c.made) {
      EXPECT_EQ(slProxyToHost(at(out)), hostOf(created));
      EXPECT_EQ(rowOf(at(out))->methodTable, objectTableAddress());
      EXPECT_EQ(rowOf(at(out))->parentRow, 0u);
    } else {
      EXPECT_EQ(at(out), 0u);
      EXPECT_EQ(objectRowNumber(objectMapAddress + 2 * 16), 0u) << "no row made";
    }
  }
}

// CreateAudioPlayer(out, source, sink, request): a sink whose locator holds
// an object reaches the host as a copy with the object's host pointer; the
// guest's records stay as they were.
TEST_F(InterfaceBridge, DataLocatorsHoldingObjectsAreCopied) {
  u32 engine = objectRow(hostEngineItf);
  u32 mix = objectRow(hostMix);
  u32 device = objectRow(hostPlayer);
  HostItf created{objectTable};
  createdObject = hostOf(created);
  // A recognisable format word: if the sink is copied, the copy must still carry it as its second
  // word, next to the replaced locator pointer.
  u32 format = 0xF0F0F0F0;
  struct Case {
    const char* what;
    std::vector<u32> locator;
    std::vector<u32> hostLocator;  // empty: the guest's record itself
    u32 r0;
  } rows[] = {
      {"output mix", {kLocatorOutputMix, mix}, {kLocatorOutputMix, hostOf(hostMix)}, 0},
      {"null output mix", {kLocatorOutputMix, 0}, {kLocatorOutputMix, 0}, 0},
      {"I/O device", {kLocatorIoDevice, 1, 2, device}, {kLocatorIoDevice, 1, 2, hostOf(hostPlayer)}, 0},
      {"buffer queue: unchanged", {0x800007BD, 2}, {}, 0},
      {"Android file descriptor: unchanged", {0x800007BC, 5, 0, 0}, {}, 0},
      {"a stray output mix", {kLocatorOutputMix, mix + 8}, {}, 2},
  };
  for (const Case& c : rows) {
    SCOPED_TRACE(c.what);
    hostCalls.clear();
    u32 locator = area(16), sink = area(32), source = area(40), out = area(0);
    // Unused locator words are filled with 0x99, so a short locator such as the output mix's two
    // words is followed by values that are neither null nor a proxy.
    for (u32 i = 0; i < 4; i++) at(locator + 4 * i) = i < c.locator.size() ? c.locator[i] : 0x99;
    at(sink) = locator;
    at(sink + 4) = format;
    at(source) = 0;  // a source without locator passes as it is
    at(source + 4) = format;
    u32 guestBefore[8];
    memcpy(guestBefore, (const void*)(uptr)locator, 32);
    watchWord = 2;
    GuestCpuState* s = atSl(kSlEngineInterface, 2, engine, {out, source, sink, 1, 2, 3});
    handleSlInterfaceCall();
    EXPECT_EQ(s->r[0], c.r0);
    EXPECT_EQ(memcmp(guestBefore, (const void*)(uptr)locator, 32), 0) << "the guest's records untouched";
    if (c.r0) {
      EXPECT_TRUE(hostCalls.empty());
      // The passes before this one left a proxy in the word, so the 0 was written by the refusal.
      // A stray object in a locator ends the call before the host sees it.
      EXPECT_EQ(at(out), 0u);
      continue;
    }
    ASSERT_EQ(hostCalls.size(), 1u);
    EXPECT_EQ(hostCalls[0].a[1], source);
    if (c.hostLocator.empty()) {
      // A locator that holds no object needs no copy: the host gets the guest's own sink address.
      EXPECT_EQ(hostCalls[0].a[2], sink);
      continue;
    }
    EXPECT_NE(hostCalls[0].a[2], sink);
    EXPECT_EQ(watchedRecord[1], format);
    for (u32 i = 0; i < c.hostLocator.size(); i++) EXPECT_EQ(watchedLocator[i], c.hostLocator[i]) << "word " << i;
  }
}

// The guest callback a host thread calls: the recorder at kCodeBase.
struct Recorded {
  // The order of these fields is the layout in which the guest code at kCodeBase stores them from
  // kDataBase on, so the struct and that code can change only together.
  u32 r[4];
  u32 stack[2];
  u32 sp;
};
Recorded* recorder() { return (Recorded*)(uptr)interp_harness::kDataBase; }
// A copy of the recorder of its own: a guest address keeps the first
// thunk made for it, whatever converter a later registration names.
u32 recorderCopy(u32 offset) {
  // The offset must be one that no other test uses and must keep clear of the recorder at offset
  // 0. The copies still write to the same record at kDataBase.
  u32 at = interp_harness::kCodeBase + offset;
  memcpy((void*)(uptr)at, kRecorder, sizeof kRecorder);
  return at;
}
// Both are set before pthread_create and the record is read after pthread_join, which orders the
// accesses between the two threads without a lock.
u32 callbackThunk;
u32 callbackCaller;
void* callOnHostThread(void*) {
  ((u32(*)(u32, u32))(uptr)callbackThunk)(callbackCaller, 0xC0C0);
  return nullptr;
}

TEST_F(InterfaceBridge, ABufferQueueCallbackFromAHostThreadGetsTheProxy) {
  interp_harness::prepareHarness();
  loadRecorderAndCaller("buffer queue callback");
  for (u32 iface : {kSlBufferQueue, kSlSimpleBufferQueue}) {
    SCOPED_TRACE(SlInterfaceTable[iface].iidName);
    // Cleared in each pass: both interfaces register the same guest function and expect the same
    // proxy, so the record of the first pass would otherwise satisfy the checks of the second.
    memset(recorder(), 0, sizeof(Recorded));
    u32 queue = objectRow(hostQueue);
    hostCalls.clear();
    GuestCpuState* s = atSl(iface, 3, queue, {interp_harness::kCodeBase, 0xC0C0});
    handleSlInterfaceCall();
    EXPECT_EQ(s->r[0], 0x77u);
    ASSERT_EQ(hostCalls.size(), 1u);
    callbackThunk = hostCalls[0].a[0];
    EXPECT_NE(callbackThunk, interp_harness::kCodeBase) << "the host gets a host-callable function";
    EXPECT_EQ(thunkGuestTarget(callbackThunk), interp_harness::kCodeBase);
    EXPECT_EQ(hostCalls[0].a[1], 0xC0C0u) << "the context";
    callbackCaller = hostOf(hostQueue);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, callOnHostThread, nullptr), 0);
    pthread_join(t, nullptr);
    // The host thread passed the host pointer, as a real library would. The thunk's converter
    // looked it up in the map, so the guest sees the proxy that it registered the callback with.
    EXPECT_EQ(recorder()->r[0], queue) << "the proxy in r0";
    EXPECT_EQ(recorder()->r[1], 0xC0C0u);
  }
  // A null callback is a null function for the host.
  u32 queue = objectRow(hostQueue);
  atSl(kSlBufferQueue, 3, queue, {0, 0xC0C0});
  handleSlInterfaceCall();
  // Null must stay null. A thunk made for address 0 would look like a real callback to the host
  // and later run guest code at 0.
  EXPECT_EQ(hostCalls.back().a[0], 0u);
}

TEST_F(InterfaceBridge, VisualizationCallbackPassesItsWordsUnchanged) {
  interp_harness::prepareHarness();
  loadRecorderAndCaller("visualization callback");
  u32 visualization = objectRow(hostQueue);
  atSl(kSlVisualization, 0, visualization, {recorderCopy(0x400), 0xC0C0, 44100});
  handleSlInterfaceCall();
  ASSERT_EQ(hostCalls.size(), 1u);
  EXPECT_EQ(hostCalls[0].a[1], 0xC0C0u);
  EXPECT_EQ(hostCalls[0].a[2], 44100u);
  // The thunk is entered here on the test's own thread, so the run state is set to what it would
  // be if host code made the call, and put back afterwards.
  currentThreadBlock()->runState = kRunHostCode;
  ((u32(*)(u32, u32, u32, u32))(uptr)hostCalls[0].a[0])(hostOf(hostQueue), 2, 3, 4);
  EXPECT_EQ(recorder()->r[0], hostOf(hostQueue)) << "no caller to convert";
  EXPECT_EQ(recorder()->r[3], 4u);
  currentThreadBlock()->runState = kRunInRuntime;
}

TEST_F(InterfaceBridge, AuxiliaryEffectsReachTheHostAsTheirHostInterfaces) {
  u32 send = objectRow(hostSendItf);
  u32 effect = objectRow(hostEffect);
  struct Case {
    const char* what;
    u32 method;
    std::vector<u32> args;
    u32 hostEffectWord;  // what the host gets first; 1: no call
    u32 r0;
  } rows[] = {
      {"EnableEffectSend(effect, on, level)", 0, {effect, 1, 0xFF00}, hostOf(hostEffect), 0x77},
      {"IsEnabled(effect, out)", 1, {effect, area(0)}, hostOf(hostEffect), 0x77},
      {"SetSendLevel(effect, level)", 4, {effect, 0xFF00}, hostOf(hostEffect), 0x77},
      {"GetSendLevel(null effect, out)", 5, {0, area(0)}, 0, 0x77},
      {"SetSendLevel(a stray effect)", 4, {0xDEAD0000, 0}, 1, 2},
  };
  for (const Case& c : rows) {
    SCOPED_TRACE(c.what);
    hostCalls.clear();
    GuestCpuState* s = atSl(kSlEffectSendInterface, c.method, send, c.args);
    handleSlInterfaceCall();
    EXPECT_EQ(s->r[0], c.r0);
    // The value 1 marks a case without a host call, which leaves 0 free for the null effect. Null
    // is passed on as null, while a proxy that is no row gives the parameter error 2.
    if (c.hostEffectWord == 1) {
      EXPECT_TRUE(hostCalls.empty());
      continue;
    }
    ASSERT_EQ(hostCalls.size(), 1u);
    EXPECT_EQ(hostCalls[0].method, c.method);
    EXPECT_EQ(hostCalls[0].a[0], c.hostEffectWord);
    for (u32 i = 1; i < c.args.size(); i++) EXPECT_EQ(hostCalls[0].a[i], c.args[i]);
    EXPECT_EQ(hostCalls[0].runState, (u32)kRunInRuntime) << "called without the bracket";
  }
}

// A proxy of the guest's that is no row in use: the parameter error and no
// host call, never a call through what the stray address holds.
TEST_F(InterfaceBridge, AStrayProxyGetsTheParameterError) {
  u32 live = objectRow(hostPlayItf);
  u32 freed = objectRow(hostMix);
  releaseObjectRow(freed);
  // Covers null, an address inside a live row, a freed row, row 0, an address far from the map,
  // and sp(), which is readable memory outside the map: being readable must not be enough.
  for (u32 proxy : {0u, live + 4, freed, objectMapAddress, 0xDEAD0000u, sp()}) {
    SCOPED_TRACE(proxy);
    hostCalls.clear();
    GuestCpuState* s = atSl(kSlPlay, 0, proxy, {3});
    handleSlInterfaceCall();
    EXPECT_EQ(s->r[0], 2u);
    EXPECT_TRUE(hostCalls.empty());
    EXPECT_EQ(s->r[15], kLr);
    s = atXa(kXaPlay, 0, proxy, {3});
    handleXaInterfaceCall();
    EXPECT_EQ(s->r[0], 2u) << "XA_RESULT_PARAMETER_INVALID";
    EXPECT_TRUE(hostCalls.empty());
    // Destroy of a stray object: nothing called, nothing released.
    s = atSl(kSlObjectInterface, 6, proxy);
    handleSlInterfaceCall();
    EXPECT_TRUE(hostCalls.empty());
  }
  EXPECT_EQ(rowOf(live)->useCount, 1u);
}

// A full map: the new host object has no row; the guest gets the memory
// failure and a null object, and the host object is destroyed again.
TEST_F(InterfaceBridge, AFullMapRefusesNewObjectsAndInterfaces) {
  u32 engine = objectRow(hostEngineItf);
  u32 player = objectRow(hostPlayer);
  ObjectMapRow* map = objectMap();
  // Rows 1 and 2 belong to the engine and the player registered above, so filling starts at 3 and
  // leaves no free row.
  for (u32 i = 3; i < kObjectMapRows; i++) map[i] = {0x1000, 0x70000000 + i, 0, 1};
  HostItf created{objectTable};
  createdObject = hostOf(created);
  interfaceOf[slIid(kSlPlay)] = hostOf(hostPlayItf);
  struct Case {
    const char* what;
    u32 proxy, iface, method;
    std::vector<u32> args;
    bool destroyed;
  } rows[] = {
      {"CreateOutputMix", engine, kSlEngineInterface, 7, {area(0), 0, 0, 0}, true},
      {"GetInterface(SL_IID_PLAY)", player, kSlObjectInterface, 3, {slIid(kSlPlay), area(0)}, false},
  };
  for (const Case& c : rows) {
    SCOPED_TRACE(c.what);
    hostCalls.clear();
    at(area(0)) = 0xFFFF;
    GuestCpuState* s = atSl(c.iface, c.method, c.proxy, c.args);
    handleSlInterfaceCall();
    EXPECT_EQ(s->r[0], 3u) << "SL_RESULT_MEMORY_FAILURE";
    EXPECT_EQ(at(area(0)), 0u);
    // A created object that gets no row would be out of the guest's reach for good, so it is
    // destroyed through slot 6 of its table. An interface belongs to its object, which lives on,
    // so the second case makes no further call.
    EXPECT_EQ(hostCalls.size(), c.destroyed ? 2u : 1u);
    if (c.destroyed) {
      EXPECT_EQ(hostCalls[1].method, 6u);
      EXPECT_EQ(hostCalls[1].self, hostOf(created));
    }
    for (u32 i = 3; i < kObjectMapRows; i++) ASSERT_EQ(map[i].hostPointer, 0x70000000 + i);
  }
}

// ---------------------------------------------------------------- the OpenMAX AL handler

TEST_F(InterfaceBridge, XaCreateMediaPlayerConvertsItsSinks) {
  u32 engine = objectRow(hostEngineItf);
  u32 mix = objectRow(hostMix);
  HostItf created{objectTable};
  createdObject = hostOf(created);
  u32 locator = area(16), sink = area(32), out = area(0);
  at(locator) = kLocatorOutputMix;
  at(locator + 4) = mix;
  at(sink) = locator;
  at(sink + 4) = 0;
  // The arguments after the proxy start with out, 0, 0 in r1 to r3, so the audio sink is word 3,
  // the first on the guest's stack. The request's last word, number 9, lies at sp + 24.
  watchWord = 3;  // the audio sink
  GuestCpuState* s = atXa(kXaEngineInterface, 4, engine, {out, 0, 0, sink, 0, 0, 0, 1, 2, 3});
  handleXaInterfaceCall();
  EXPECT_EQ(s->r[0], 0u);
  ASSERT_EQ(hostCalls.size(), 1u);
  EXPECT_EQ(hostCalls[0].a[7], 1u);
  EXPECT_EQ(hostCalls[0].a[9], 3u) << "the request, from the stack";
  EXPECT_EQ(watchedLocator[0], (u32)kLocatorOutputMix);
  EXPECT_EQ(watchedLocator[1], hostOf(hostMix));
  EXPECT_EQ(at(locator + 4), mix);
  EXPECT_EQ(rowOf(at(out))->methodTable, objectTableAddress()) << "an OpenMAX AL object gets the OpenSL ES table";
}

TEST_F(InterfaceBridge, OdaDataMessageArrivesInTwoStackWords) {
  interp_harness::prepareHarness();
  loadRecorderAndCaller("ODA data callback");
  u32 rds = objectRow(hostRds);
  atXa(kXaRdsInterface, 22, rds, {recorderCopy(0x800), 0xC0C0});
  handleXaInterfaceCall();
  ASSERT_EQ(hostCalls.size(), 1u);
  EXPECT_EQ(hostCalls[0].a[1], 0xC0C0u);
  currentThreadBlock()->runState = kRunHostCode;
  // (caller, context, group, message low, message high) as the host passes them.
  ((void (*)(u32, u32, u32, u32, u32))(uptr)hostCalls[0].a[0])(hostOf(hostRds), 0xC0C0, 0x1F, 2, 1);
  currentThreadBlock()->runState = kRunInRuntime;
  EXPECT_EQ(recorder()->r[0], rds);
  EXPECT_EQ(recorder()->r[1], 0xC0C0u);
  EXPECT_EQ(recorder()->r[2], 0x1Fu);
  // The message is one 64-bit value, here 0x0000000100000002. After caller, context and group just
  // r3 is left, and the ARM calling convention doesn't start a 64-bit argument in an odd register,
  // so it goes to the stack as a whole.
  EXPECT_EQ(recorder()->stack[0], 2u) << "the low word at sp";
  EXPECT_EQ(recorder()->stack[1], 1u) << "the high word above it";
}

TEST_F(InterfaceBridge, XaCallbackShapes) {
  u32 rds = objectRow(hostRds);
  u32 snap = objectRow(hostSnapshot);
  // These addresses hold no guest code. It doesn't matter, because the thunks made for them are
  // not called: the test just asks which guest function each one stands for.
  const u32 cb1 = 0x50000100, cb2 = 0x50000200;
  // GetODAGroup(application ID, callback, context).
  atXa(kXaRdsInterface, 17, rds, {0xA1D, cb1, 0xC0C0});
  handleXaInterfaceCall();
  EXPECT_EQ(hostCalls.back().a[0], 0xA1Du);
  EXPECT_EQ(thunkGuestTarget(hostCalls.back().a[1]), cb1);
  EXPECT_EQ(hostCalls.back().a[2], 0xC0C0u);
  // InitiateSnapshot(pictures, fps, freeze, sink locator, sink format,
  // initiated, taken, context): the sink unconverted.
  atXa(kXaSnapshot, 0, snap, {1, 2, 3, 0x4000, 0x5000, cb1, cb2, 0xC0C0});
  handleXaInterfaceCall();
  const HostCall& c = hostCalls.back();
  EXPECT_EQ(c.method, 0u);
  for (u32 i = 0; i < 5; i++) EXPECT_EQ(c.a[i], std::vector<u32>({1, 2, 3, 0x4000, 0x5000})[i]);
  // Each callback must get its own thunk. Exchanged targets would report a snapshot as taken when
  // it has just been initiated.
  EXPECT_EQ(thunkGuestTarget(c.a[5]), cb1);
  EXPECT_EQ(thunkGuestTarget(c.a[6]), cb2);
  EXPECT_EQ(c.a[7], 0xC0C0u);
  // AbortAsyncOperation through the OpenMAX AL object table: no result.
  u32 objectItf = objectRow(hostXaObjectItf);
  GuestCpuState* s = atXa(kXaObjectInterface, 5, objectItf);
  handleXaInterfaceCall();
  EXPECT_EQ(hostCalls.back().method, 5u);
  EXPECT_EQ(s->r[0], objectItf);
}

// ---------------------------------------------------------------- words that stop the process

const u32* stopTable;
u32 stopMethod, stopWord, stopReason;
InterfaceBridge* stopFixture;
u8* stopPage;

TEST_F(InterfaceBridge, TrapWordsThatStopTheProcess) {
  stopPage = (u8*)mmap(nullptr, 0x1000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(stopPage, MAP_FAILED);
  struct Case {
    const char* what;
    // A nonzero word replaces the real stub by this word on a page of the test's own, which is how
    // numbers that no stub contains can reach the handler.
    u32 reason, word;  // word 0: the stub of XA_IID_OBJECT's method
    u32 method;
  } rows[] = {
      {"OpenSL ES interface 49", 12, interfaceTrapWord(12, 49, 0), 0},
      {"OpenMAX AL interface 40", 9, interfaceTrapWord(9, 40, 0), 0},
      {"SL_IID_3DCOMMIT method 2", 12, interfaceTrapWord(12, 0, 2), 0},
      {"a byte offset that is no multiple of 4", 12, interfaceTrapWord(12, kSlPlay, 0) | 0x10, 0},
      {"XA_IID_OBJECT GetInterface", 9, 0, 3},
      {"XA_IID_OBJECT RegisterCallback", 9, 0, 4},
      {"XA_IID_OBJECT Destroy", 9, 0, 6},
  };
  for (const Case& c : rows) {
    SCOPED_TRACE(c.what);
    sharedLog->used = 0;
    sharedLog->hostCalls = 0;
    stopReason = c.reason;
    stopWord = c.word;
    stopMethod = c.method;
    stopFixture = this;
    int status = runInChild([]() -> int {
      u32 proxy = stopFixture->objectRow(hostXaObjectItf);
      stopFixture->atXa(kXaObjectInterface, stopMethod, proxy, {stopFixture->area(0), stopFixture->area(1)});
      if (stopWord) {
        *(u32*)stopPage = stopWord;
        // Set after atXa, which points r15 at a real stub. The handler reads the trap word in
        // front of r15 as data, so the page needs no execute permission.
        currentGuestState()->r[15] = (u32)(uptr)stopPage + 4;
      }
      if (stopReason == 12) handleSlInterfaceCall();
      else handleXaInterfaceCall();
      return 1;
    });
    EXPECT_NE(status, 0);
    EXPECT_NE(status, 1) << "the handler came back";
    EXPECT_EQ(logged(), "") << "no message";
  }
  munmap(stopPage, 0x1000);
}

// ---------------------------------------------------------------- the engine factories

u32 engineToGive, engineResult;
// A factory is a plain function without a self word. The out-pointer is recorded in that place,
// and the five other arguments follow as words 0 to 4.
u32 fakeCreateEngine(u32 out, u32 a1, u32 a2, u32 a3, u32 a4, u32 a5) {
  const u32 a[10] = {a1, a2, a3, a4, a5};
  record(100, out, a);
  if (engineResult == 0) *(u32*)(uptr)out = engineToGive;
  return engineResult;
}
std::vector<std::string> boundLibraries;
void noteBinding(const char* name) { boundLibraries.push_back(name); }

TEST_F(InterfaceBridge, EngineFactoriesMakeCountedEngineRows) {
  SoundEngineLookups saved = soundEngineLookups;
  // Replacing the binding step records the library name and also keeps the fake IDs of SetUp in
  // the directories. The hook is process-wide, so the saved value is put back at the end.
  soundEngineLookups.bindFactoryLibrary = noteBinding;
  LibraryCallEntry entry = {};
  setLibraryCallHost(&entry, (u32)(uptr)&fakeCreateEngine);
  u32 out = area(0);
  // Borrows the register and stack layout of atSl and then turns it into a library call: r0 is the
  // out-pointer instead of a proxy, and the pc is already the return address with pcSplit cleared.
  // Six words result: out, three in registers and two on the stack.
  auto call = [&](u32 sid, u32 r0) {
    entry.signatureId = (u16)sid;
    GuestCpuState* s = atSl(0, 0, 0, {0x11, 0x22, 0x33, S0, S0 + 1});
    s->r[0] = r0;
    s->r[15] = s->r[14];
    s->pcSplit = 0;
    hostCallCreateEngine(&entry);
    return s->r[0];
  };
  struct Case {
    const char* what;
    u32 sid, library;  // 0 libOpenSLES.so, 1 libOpenMAXAL.so
  } rows[] = {{"slCreateEngine", 509, 0}, {"xaCreateEngine", 585, 1}};
  for (const Case& c : rows) {
    SCOPED_TRACE(c.what);
    memset(objectMap(), 0, kObjectMapBytes);
    hostCalls.clear();
    boundLibraries.clear();
    engineToGive = hostOf(hostEngine);
    engineResult = 0;
    EXPECT_EQ(call(c.sid, out), 0u);
    ASSERT_EQ(hostCalls.size(), 1u);
    EXPECT_NE(hostCalls[0].self, out) << "the host writes a word of the bridge";
    const u32 want[] = {0x11, 0x22, 0x33, S0, S0 + 1};
    for (u32 i = 0; i < 5; i++) EXPECT_EQ(hostCalls[0].a[i], want[i]) << "word " << i + 1;
    EXPECT_EQ(hostCalls[0].runState, (u32)kRunHostCode);
    ASSERT_EQ(boundLibraries.size(), 1u);
    EXPECT_EQ(boundLibraries[0], c.library ? "libOpenMAXAL.so" : "libOpenSLES.so");
    u32 proxy = at(out);
    EXPECT_EQ(rowOf(proxy)->methodTable, objectTableAddress());
    EXPECT_EQ(rowOf(proxy)->hostPointer, hostOf(hostEngine));
    // The same engine again: the same proxy, counted twice.
    EXPECT_EQ(call(c.sid, out), 0u);
    EXPECT_EQ(at(out), proxy);
    // Unlike the creation methods, the factory registers with the counting flag. A guest that asks
    // twice for one engine must destroy it twice before the proxy goes away.
    EXPECT_EQ(rowOf(proxy)->useCount, 2u);
    // Refused: 0 written and the host's code.
    engineResult = 9;
    EXPECT_EQ(call(c.sid, out), 9u);
    EXPECT_EQ(at(out), 0u);
    // A null out-pointer: 2 and no host call.
    hostCalls.clear();
    EXPECT_EQ(call(c.sid, 0), 2u);
    EXPECT_TRUE(hostCalls.empty());
  }
  // A full map: the memory failure, a null engine, the engine destroyed.
  ObjectMapRow* map = objectMap();
  // Starts at row 1 and so overwrites the engine's own row as well. The factory is then given an
  // object whose pointer the map doesn't hold, as a known one would still be found in a full map.
  for (u32 i = 1; i < kObjectMapRows; i++) map[i] = {0x1000, 0x70000000 + i, 0, 1};
  HostItf fresh{objectTable};
  engineToGive = hostOf(fresh);
  engineResult = 0;
  hostCalls.clear();
  at(out) = 0xFFFF;
  EXPECT_EQ(call(509, out), 3u);
  EXPECT_EQ(at(out), 0u);
  ASSERT_EQ(hostCalls.size(), 2u);
  EXPECT_EQ(hostCalls[1].method, 6u);
  EXPECT_EQ(hostCalls[1].self, hostOf(fresh));
  soundEngineLookups = saved;
}

// ---------------------------------------------------------------- from interpreted ARM code

std::vector<u32> trapReasons;
// Installed in place of the exit handler: it notes the reason and then runs the real handler, so
// the order of the traps can be checked without changing what the guest sees.
void noteSlTrap() {
  trapReasons.push_back(12);
  handleSlInterfaceCall();
}
void noteXaTrap() {
  trapReasons.push_back(9);
  handleXaInterfaceCall();
}

// ARM code with an OpenMAX AL media player: Realize through the object's
// table (traps with 12), GetInterface(XA_IID_PLAY) (12 again), then
// SetPlayState through the play interface it got (traps with 9).
TEST_F(InterfaceBridge, InterpretedCodeCallsThroughItsProxies) {
  using namespace interp_harness;
  // The two exit handlers and the run loop entry are globals shared with other tests. They are
  // saved before the harness is prepared and restored at the end of this test.
  ExitReasonHandler saved12 = exitReasonHandlers[kExitSlMethod], saved9 = exitReasonHandlers[kExitXaMethod];
  void (*savedEntry)() = runLoopEntry;
  prepareHarness();
  exitReasonHandlers[kExitSlMethod] = noteSlTrap;
  exitReasonHandlers[kExitXaMethod] = noteXaTrap;
  trapReasons.clear();
  u32 player = objectRow(hostPlayer);
  interfaceOf[xaIid(kXaPlay)] = hostOf(hostPlayItf);
  SnippetCase c;
  c.name = "interface_calls";
  c.isa = "arm";
  const u32 words[] = {
      0xE92D4010,  // push {r4, lr}
      0xE1A04000,  // mov r4, r0
      0xE594C000,  // ldr r12, [r4]         the object's table
      0xE59CC000,  // ldr r12, [r12]        Realize
      0xE3A01000,  // mov r1, #0
      0xE12FFF3C,  // blx r12
      0xE1A00004,  // mov r0, r4
      0xE590C000,  // ldr r12, [r0]
      0xE59CC00C,  // ldr r12, [r12, #12]   GetInterface
      0xE1A01005,  // mov r1, r5            XA_IID_PLAY
      0xE1A02006,  // mov r2, r6            the out-pointer
      0xE12FFF3C,  // blx r12
      0xE5960000,  // ldr r0, [r6]          the play interface
      0xE590C000,  // ldr r12, [r0]
      0xE59CC000,  // ldr r12, [r12]        SetPlayState
      0xE3A01003,  // mov r1, #3
      0xE12FFF3C,  // blx r12
      0xE8BD8010,  // pop {r4, pc}
  };
  c.code.resize(sizeof words);
  memcpy(c.code.data(), words, sizeof words);
  // The registers the code expects: the player's proxy in r0, the interface ID in r5 and the
  // address of the out-word in r6. The code moves r0 to r4 first, because the call to Realize
  // overwrites r0 with its result.
  c.init[0] = player;
  c.init[5] = xaIid(kXaPlay);
  c.init[6] = kDataBase + 0x100;
  loadCase(c);
  hostResult = 0;
  hostCalls.clear();
  currentThreadBlock()->runState = kRunInRuntime;
  runGuest();
  GuestCpuState* s = currentGuestState();
  EXPECT_EQ(caughtSignal, 0);
  // The third reason is the point of this test: the object has the OpenSL ES table, but the play
  // interface asked for by an OpenMAX AL ID must carry an OpenMAX AL table, so its call traps with
  // 9.
  EXPECT_EQ(trapReasons, std::vector<u32>({12, 12, 9}));
  ASSERT_EQ(hostCalls.size(), 3u);
  EXPECT_EQ(hostCalls[0].method, 0u);
  EXPECT_EQ(hostCalls[0].self, hostOf(hostPlayer)) << "Realize reaches the host player";
  EXPECT_EQ(hostCalls[1].method, 3u);
  EXPECT_EQ(hostCalls[2].method, 0u);
  EXPECT_EQ(hostCalls[2].self, hostOf(hostPlayItf));
  EXPECT_EQ(hostCalls[2].a[0], 3u);
  EXPECT_EQ(s->r[0], 0u);
  exitReasonHandlers[kExitSlMethod] = saved12;
  exitReasonHandlers[kExitXaMethod] = saved9;
  runLoopEntry = savedEntry;
}

}  // namespace
