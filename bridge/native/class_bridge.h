// C++ class bridging. ARM libraries derive classes from classes of the
// device's x86 framework libraries (Skia streams, android::VectorImpl,
// binder interfaces, reference-counted bases, listeners) and hand their
// objects to host code, which calls the virtual methods through the ARM
// object's virtual table. While such a library is relocated, the slots that
// host code may call get the address of a ClassMethodThunk instead of the
// ARM function: 12 bytes of x86 code that load the row number and jump to
// the class-method entry, which runs the ARM method as guest code with the
// argument count known for it (the object pointer included).
//
// Which slots: a slot of a virtual table that a dynamic symbol describes is
// bridged when the mangled name of its method ends with a suffix of the
// BridgedMethodTable; a slot that no symbol describes is bridged when the
// registration pass found it before the slot of a known host virtual method
// (ClassBridgeTable). The loader holds its lock throughout; the two tables
// have lock words of their own because unloading and the class-method entry
// read them too.
#pragma once

#include <stddef.h>

#include "bridge/native/library_record.h"
#include "runtime/locks.h"
#include "runtime/types.h"

enum : u32 {
  kBridgedMethodRows = 37,
  kClassBridgeRows = 2048,
  kClassMethodThunkRows = 32768,
  kClassMethodThunkSize = 28,
  kClassMethodThunkTableBytes = kClassMethodThunkRows * kClassMethodThunkSize,  // 917,504
  // Bridge index word: (row << 2) + kind.
  kBridgeKindNone = 0,
  kBridgeKindMethod = 1,  // a BridgedMethodTable row
  kBridgeKindSlot = 2,    // a ClassBridgeTable row (3 is read the same way)
  // Kinds of ClassSymbolHash nodes.
  kClassNodeTypeInfo = 1,   // _ZTI
  kClassNodeVtable = 2,     // _ZTV, _ZTC: one node per 16 bytes of the table
  kClassNodeFunction = 3,   // any other _Z name
  kClassNodePureVirtual = 4,  // __cxa_pure_virtual
  kClassNodeVtt = 5,        // _ZTT
};

// {mangled-name suffix, argument count, 1}; the suffix lengths are
// computed once, before the first classification.
struct BridgedMethodRow {
  const char* suffix;
  u32 argumentCount;
  u32 bridged;
  u32 suffixLength;
};
extern BridgedMethodRow BridgedMethodTable[kBridgedMethodRows];
// Computes the suffix lengths (once; later calls return at once).
void prepareBridgedMethodTable();

// A virtual-table slot that no symbol describes, registered while its
// library is relocated: its offset from the library's base and its word as
// found in the file (a value relative to the base).
struct ClassBridgeRow {
  u32 slotOffset;
  u32 slotWord;
  const char* label;
  LibraryRecord* record;
  u8 argumentCount;
  u32 inUse;
};
static_assert(offsetof(ClassBridgeRow, slotOffset) == 0, "slot offset");
static_assert(offsetof(ClassBridgeRow, slotWord) == 4, "slot word");
static_assert(offsetof(ClassBridgeRow, label) == 8, "label");
static_assert(offsetof(ClassBridgeRow, record) == 12, "record");
static_assert(offsetof(ClassBridgeRow, argumentCount) == 16, "argument count");
static_assert(offsetof(ClassBridgeRow, inUse) == 20, "in use");

struct ClassBridgeTableRecord {
  LockWord lock;
  u32 count;     // rows in use
  u32 nextFree;  // where the next search starts
  ClassBridgeRow rows[kClassBridgeRows];
};
extern ClassBridgeTableRecord ClassBridgeTable;

// One node of a library's ClassSymbolHash (runtime heap).
struct ClassSymbolNode {
  const Elf32Sym* symbol;
  ClassSymbolNode* next;
  u32 thunk;  // the ClassMethodThunk made for the symbol's function, 0 for none
  u32 kind;   // kClassNode*
};
static_assert(sizeof(ClassSymbolNode) == 16, "node");

// A ClassMethodThunk row: fixed offsets, because the class-method entry
// reads the row through its number and the interpreter reads the guest
// method of a row that guest code branched to.
//    0  B8 <row>    mov eax, row
//    5  B9 <entry>  mov ecx, classMethodEntry
//   10  FF E1       jmp ecx
//   12  guest address of the ARM method
//   16  bridge index word
//   20  LibraryRecord of the library whose slot it serves
//   24  in use (1)
struct ClassMethodThunk {
  u8 movEax;
  u8 row[4];
  u8 movEcx;
  u8 entry[4];
  u8 jmpEcx[2];
  u32 guest;
  u32 bridgeIndex;
  LibraryRecord* record;
  u32 inUse;
};
static_assert(sizeof(ClassMethodThunk) == kClassMethodThunkSize, "row");
static_assert(offsetof(ClassMethodThunk, row) == 1, "row number");
static_assert(offsetof(ClassMethodThunk, movEcx) == 5, "mov ecx");
static_assert(offsetof(ClassMethodThunk, entry) == 6, "entry address");
static_assert(offsetof(ClassMethodThunk, jmpEcx) == 10, "jmp ecx");
static_assert(offsetof(ClassMethodThunk, guest) == 12, "guest method");
static_assert(offsetof(ClassMethodThunk, bridgeIndex) == 16, "bridge index word");
static_assert(offsetof(ClassMethodThunk, record) == 20, "record");
static_assert(offsetof(ClassMethodThunk, inUse) == 24, "in use");

// The table of thunk rows: one mapping, made on first use, never released;
// guarded by systemLock(kLockClassThunks).
struct ClassMethodThunkTableRecord {
  ClassMethodThunk* rows;  // null until mapped
  u32 count;               // rows in use
  u32 nextFree;
};
extern ClassMethodThunkTableRecord ClassMethodThunkTable;

// What classifyClassTarget gives for a slot that is to be bridged.
struct ClassTarget {
  const char* name;  // the method's mangled name or the slot's label
  u32 bridgeIndex;   // (row << 2) + kind
};

// Start-up: no ClassBridgeTable row in use.
void resetClassBridgeTable();
// The registration pass over count REL entries at table, before they are
// applied: the slots of ARM implementations of VectorImpl and SkStream
// methods that lie before the relocated slot of a host virtual method.
void registerClassBridgeSlots(LibraryRecord* record, u32 table, u32 count);
// One ClassBridgeTable row (nothing for a slot offset of 0 or a full table).
void registerClassBridgeSlot(LibraryRecord* record, u32 slotOffset, const char* label, u32 argumentCount);
// Builds the library's ClassSymbolHash; false when the heap has no room
// (the record then has none).
bool buildClassSymbolHash(LibraryRecord* record);
// Frees the record's nodes and bucket array.
void freeClassSymbolHash(LibraryRecord* record);
// The first node of the record's hash that covers the address, or null.
ClassSymbolNode* findClassSymbolNode(LibraryRecord* record, u32 address);
// 1 and *out when the slot at place is to be bridged: symbolIndex is the
// relocation's symbol (0 for an R_ARM_RELATIVE slot, whose target is then
// the relocated word); otherwise 0.
u32 classifyClassTarget(u32 place, LibraryRecord* record, u32 symbolIndex, u32 target, ClassTarget* out);
// The address of a ClassMethodThunk for the guest method target, with the
// bridge index word of out: the one made already for the target's symbol,
// or a new row.
u32 makeClassMethodThunk(const ClassTarget* out, u32 target, LibraryRecord* record);
// Unloading: every row of either table that serves a library of the
// record's name is released.
void releaseClassBridgeRows(LibraryRecord* record);
// 1 when the address lies in the ClassMethodThunkTable.
u32 isClassMethodThunk(u32 address);

// The class-method entry that every row jumps to (EAX = row number): it
// pushes the host stack pointer and the row and calls callGuestMethodThunk.
extern "C" void classMethodEntry();
// The entry's body: runs the row's ARM method with the host caller's
// argument words and the count of its bridge index word; r0 in the low and
// r1 in the high half. Unmangled, for the entry's call.
extern "C" u64 callGuestMethodThunk(u32 row, u32 hostSp);
