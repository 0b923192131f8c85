// DrawGL functors: which registered methods are recorded (prefix names,
// the guest library region), the wrapping of a recorded method's result
// (the third entry of the object's table becomes the function's thunk, the
// page keeps the protection it had, once only), row 1 wrapped only after
// a row-2 result was wrapped and back to not wrapped on a reset, a zero
// result never looked at, and an object that cannot be read left alone.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>

#include "bridge/java/draw_gl.h"
#include "bridge/native/guest_thunks.h"
#include "runtime/bridge_hooks.h"
#include "runtime/locks.h"
#include "runtime/signals.h"
#include "tests/unit/host_call_recorder.h"
#include "tests/unit/test_support.h"

namespace {

constexpr u32 kAreaSize = 0x10000;

struct Method {
  const char* name;
  const char* signature;
  u32 fnPtr;
};

class DrawFunctors : public ::testing::Test {
 public:
  void SetUp() override {
    static bool once;
    prepareHostCallTest();
    if (!once) {
      resetThunkTables();
      once = true;
    }
    area = (u8*)mmap(nullptr, kAreaSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    savedRegion = GuestLibraryRegion;
    GuestLibraryRegion = {base(), kAreaSize};
    resetDrawFunctors();
  }
  void TearDown() override {
    resetDrawFunctors();
    GuestLibraryRegion = savedRegion;
    munmap(area, kAreaSize);
  }

  u32 base() const { return (u32)(uptr)area; }
  // A native method's code, and the ARM draw function its object leads to.
  u32 method(u32 k) const { return base() + 0x100 + 0x10 * k; }
  u32 drawFunction(u32 k) const { return base() + 0x800 + 0x10 * k; }

  // Functor object k on page 1, its function table on page 2 + k; the
  // table page gets the given protection.
  u32 makeObject(u32 k, u32 entry, int protection) {
    u32* object = (u32*)(area + 0x1000 + 0x40 * k);
    u32* table = (u32*)(area + 0x2000 + 0x1000 * k);
    object[0] = (u32)(uptr)table;
    table[0] = 0x7AB10000;
    table[1] = 0x7AB10001;
    table[2] = entry;
    table[3] = 0x7AB10003;
    EXPECT_EQ(mprotect(table, 0x1000, protection), 0);
    return (u32)(uptr)object;
  }
  static u32 entryOf(u32 object) { return ((const u32*)(uptr)(*(const u32*)(uptr)object))[2]; }
  static u32 tableOf(u32 object) { return *(const u32*)(uptr)object; }

  // The JNI value record of a call that returned the object.
  u32 result[2] = {0, 0};
  u32 returning(u32 object) {
    result[0] = object;
    result[1] = 0x5EC0DD;
    return (u32)(uptr)result;
  }

  void capture(std::initializer_list<Method> methods) {
    captureDrawFunctors((u32)(uptr)methods.begin(), (u32)methods.size());
  }

  u8* area = nullptr;
  GuestLibraryRegionWord savedRegion;
};

// ---------------------------------------------------------------- recording

TEST_F(DrawFunctors, RecordsByNamePrefixInsideTheRegion) {
  capture({{"nativeGetDrawFunctionForView", "()J", method(0)},
           {"nativeGetDrawGLFunction", "()I", base() + kAreaSize},  // outside the region
           {"nativeCreateDrawGLFunction", "()J", method(2)},
           {"nativeSomethingElse", "()V", method(3)}});
  EXPECT_EQ(DrawFunctorTable[0].recorded, method(0)) << "the row name is a prefix of the method's";
  EXPECT_EQ(DrawFunctorTable[1].recorded, 0u) << "outside the region: not recorded";
  EXPECT_EQ(DrawFunctorTable[2].recorded, method(2));
  EXPECT_EQ(DrawFunctorsRecorded, 1u);
  EXPECT_EQ(DrawFunctorTable[0].wrap, 1u);
  EXPECT_EQ(DrawFunctorTable[1].wrap, 0u);
  EXPECT_EQ(DrawFunctorTable[2].wrap, 1u);

  resetDrawFunctors();
  for (const DrawFunctorRow& r : DrawFunctorTable) EXPECT_EQ(r.recorded, 0u);
  EXPECT_EQ(DrawFunctorsRecorded, 0u);

  // A null array, a count of 0 and names of no row record nothing.
  captureDrawFunctors(0, 3);
  Method one = {"nativeGetDrawFunction", "()J", method(0)};
  captureDrawFunctors((u32)(uptr)&one, 0);
  capture({{"nativeGetDraw", "()J", method(0)}, {"GetDrawFunction", "()J", method(1)}});
  EXPECT_EQ(DrawFunctorsRecorded, 0u);
  for (const DrawFunctorRow& r : DrawFunctorTable) EXPECT_EQ(r.recorded, 0u);
}

// ---------------------------------------------------------------- wrapping

TEST_F(DrawFunctors, WrapsTheThirdEntryAndKeepsThePagesProtection) {
  capture({{"nativeGetDrawFunction", "()J", method(0)}});
  const struct {
    const char* what;
    int protection;
    const char* permissions;
  } rows[] = {{"read-only table page", PROT_READ, "r--p"}, {"writable table page", PROT_READ | PROT_WRITE, "rw-p"}};
  u32 k = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    u32 object = makeObject(k, drawFunction(k), r.protection);
    ASSERT_EQ(mappingPermissions(tableOf(object)), r.permissions);
    wrapDrawFunctorResult(method(0), returning(object));
    u32 thunk = entryOf(object);
    EXPECT_EQ(isInThunkPage(thunk), 1u) << std::hex << thunk;
    EXPECT_EQ(thunkGuestTarget(thunk), drawFunction(k));
    EXPECT_EQ(*(const u32*)(uptr)(thunk + kThunkCountOffset), 3u) << "three argument words";
    EXPECT_EQ(thunk, wrapGuestFunction(drawFunction(k), 3)) << "the function's one thunk";
    EXPECT_EQ(mappingPermissions(tableOf(object)), r.permissions) << "the protection it had";
    const u32* table = (const u32*)(uptr)tableOf(object);
    EXPECT_EQ(table[0], 0x7AB10000u);
    EXPECT_EQ(table[1], 0x7AB10001u);
    EXPECT_EQ(table[3], 0x7AB10003u);
    EXPECT_EQ(result[0], object) << "the result record is not changed";
    EXPECT_EQ(result[1], 0x5EC0DDu);

    // A second call of the method for the same object: the entry holds the
    // thunk, outside the region, and stays.
    wrapDrawFunctorResult(method(0), returning(object));
    EXPECT_EQ(entryOf(object), thunk);
    EXPECT_EQ(mappingPermissions(tableOf(object)), r.permissions);
    k++;
  }
}

TEST_F(DrawFunctors, OnlyRecordedMethodsAndEntriesInTheRegionAreWrapped) {
  capture({{"nativeGetDrawFunction", "()J", method(0)}});
  // Another method's result.
  u32 object = makeObject(0, drawFunction(0), PROT_READ);
  wrapDrawFunctorResult(method(5), returning(object));
  EXPECT_EQ(entryOf(object), drawFunction(0));
  // An entry outside the region (host code, say).
  u32 hostEntry = base() + kAreaSize + 0x20;
  u32 other = makeObject(1, hostEntry, PROT_READ);
  wrapDrawFunctorResult(method(0), returning(other));
  EXPECT_EQ(entryOf(other), hostEntry);
  // Nothing recorded: the recorded method's result stays too.
  resetDrawFunctors();
  wrapDrawFunctorResult(method(0), returning(object));
  EXPECT_EQ(entryOf(object), drawFunction(0));
}

TEST_F(DrawFunctors, RowOneIsWrappedOnlyAfterARowTwoResult) {
  capture({{"nativeGetDrawGLFunction", "()I", method(1)}, {"nativeCreateDrawGLFunction", "()J", method(2)}});
  u32 first = makeObject(0, drawFunction(0), PROT_READ);
  wrapDrawFunctorResult(method(1), returning(first));
  EXPECT_EQ(entryOf(first), drawFunction(0)) << "row 1 before any row-2 result";

  u32 created = makeObject(1, drawFunction(1), PROT_READ);
  wrapDrawFunctorResult(method(2), returning(created));
  EXPECT_EQ(thunkGuestTarget(entryOf(created)), drawFunction(1));
  EXPECT_EQ(DrawFunctorTable[1].wrap, 1u);

  wrapDrawFunctorResult(method(1), returning(first));
  EXPECT_EQ(isInThunkPage(entryOf(first)), 1u) << "row 1 after a row-2 result";
  EXPECT_EQ(thunkGuestTarget(entryOf(first)), drawFunction(0));

  // UnregisterNatives or an unload: row 1 back to not wrapped, nothing
  // recorded, even once it is recorded again.
  resetDrawFunctors();
  EXPECT_EQ(DrawFunctorTable[1].wrap, 0u);
  EXPECT_EQ(DrawFunctorsRecorded, 0u);
  capture({{"nativeGetDrawGLFunction", "()I", method(1)}});
  u32 later = makeObject(2, drawFunction(2), PROT_READ);
  wrapDrawFunctorResult(method(1), returning(later));
  EXPECT_EQ(entryOf(later), drawFunction(2));
}

TEST_F(DrawFunctors, ZeroResultIsNeverLookedAt) {
  capture({{"nativeGetDrawFunction", "()J", method(0)}});
  // Holding the lock ourselves: a zero result returns without taking it.
  futexLock(systemLock(kLockDrawFunctors));
  wrapDrawFunctorResult(method(0), returning(0));
  futexUnlock(systemLock(kLockDrawFunctors));
  SUCCEED();
}

TEST_F(DrawFunctors, ObjectOrTableThatCannotBeReadIsLeftAlone) {
  capture({{"nativeGetDrawFunction", "()J", method(0)}});
  // An object on an unreadable page.
  u8* gone = area + 0xF000;
  ASSERT_EQ(mprotect(gone, 0x1000, PROT_NONE), 0);
  wrapDrawFunctorResult(method(0), returning((u32)(uptr)gone));
  // An object whose table word leads to the unreadable page.
  u32* object = (u32*)(area + 0x1800);
  object[0] = (u32)(uptr)gone;
  wrapDrawFunctorResult(method(0), returning((u32)(uptr)object));
  EXPECT_EQ(object[0], (u32)(uptr)gone);
  // The lock was given back.
  EXPECT_EQ(futexTryLock(systemLock(kLockDrawFunctors)), 1) << "the lock is free";
  futexUnlock(systemLock(kLockDrawFunctors));
}

}  // namespace
