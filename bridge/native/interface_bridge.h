// The interface bridge shared by the OpenSL ES and OpenMAX AL bridges.
// Every object and interface of these standards is a pointer to a pointer
// to a table of methods. The host's objects and interfaces reach ARM code
// as proxies: rows of the ObjectMap whose first word points at a guest
// method table of trap words (interface_stubs.S), one word per method. A
// called word leaves guest execution with ExitReason 12 (OpenSL ES) or 9
// (OpenMAX AL); the handler finds the host pointer in the proxy's row and
// calls the same method of the host library, found by its position.
//
// Every object row, of either standard, carries the OpenSL ES object
// table: the object methods of both standards are the same ten, so they
// all reach handleSlInterfaceCall, whose GetInterface knows the interface
// IDs of both directories.
#pragma once

#include <stddef.h>

#include "bridge/native/library_record.h"
#include "runtime/thread_block.h"
#include "runtime/types.h"

enum : u32 {
  kSlInterfaceCount = 49,
  kXaInterfaceCount = 40,
  kSlStubCount = 287,
  kXaStubCount = 279,
  kInterfaceStubCount = kSlStubCount + kXaStubCount,
  kSlExitReason = 12,
  kXaExitReason = 9,
  // The rows of the directories that the bridge itself needs.
  kSlObjectInterface = 27,  // SL_IID_OBJECT
  kSlEngineInterface = 21,  // SL_IID_ENGINE
  kSlEffectSendInterface = 19,
  kXaObjectInterface = 0,   // XA_IID_OBJECT
  kXaEngineInterface = 3,   // XA_IID_ENGINE
  kXaRdsInterface = 26,
  // The ObjectMap.
  kObjectMapRows = 1600,
  kObjectMapRowBytes = 16,
  kObjectMapBytes = kObjectMapRows * kObjectMapRowBytes,  // 25,600
  kObjectMapFatalCode = 161,
  // The object methods the bridge calls itself (word offsets of the table).
  kObjectMethodGetInterface = 3,
  kObjectMethodDestroy = 6,
  // The most argument words of any method (OpenMAX AL's CreateMediaPlayer).
  kMaxInterfaceMethodWords = 10,
  // Result codes, the same in both standards.
  kInterfaceResultSuccess = 0,
  kInterfaceResultParameterInvalid = 2,  // SL_ / XA_RESULT_PARAMETER_INVALID
  kInterfaceResultMemoryFailure = 3,     // SL_ / XA_RESULT_MEMORY_FAILURE
  kInterfaceResultFeatureUnsupported = 12,
  // The locator types that hold an object.
  kLocatorIoDevice = 3,
  kLocatorOutputMix = 4,
};

// The trap word of method m of interface i of a standard (reason 12 or 9).
constexpr u32 interfaceTrapWord(u32 reason, u32 interfaceNumber, u32 method) {
  return 0xEF000000u | (interfaceNumber << 14) | (method << 6) | reason;
}

// A row of a directory: the guest method table, the host library's
// interface ID (0 until bindInterfaceIds fills it) and the name of the host
// variable that holds it.
struct InterfaceRow {
  const u32* methodTable;
  u32 hostIid;
  const char* iidName;
};
static_assert(offsetof(InterfaceRow, methodTable) == 0, "methodTable");
static_assert(offsetof(InterfaceRow, hostIid) == 4, "hostIid");
static_assert(offsetof(InterfaceRow, iidName) == 8, "iidName");
static_assert(sizeof(InterfaceRow) == 12, "three words");

extern InterfaceRow SlInterfaceTable[kSlInterfaceCount];
extern InterfaceRow XaInterfaceTable[kXaInterfaceCount];
extern "C" const u32 GuestInterfaceStubs[kInterfaceStubCount];

// How a handler carries a method (interface_methods_*.def explains each).
enum MethodHandling : u8 {
  kMethodPlain,
  kMethodNoResult,
  kMethodGetInterface,
  kMethodDestroy,
  kMethodCreate,
  kMethodAuxEffect,
  kMethodCallback,
  kMethodVisualization,
  kMethodStop,
  kMethodOdaGroup,
  kMethodOdaData,
  kMethodSnapshot,
};

struct InterfaceMethodRow {
  const char* interfaceName;
  u8 method;
  u8 words;     // argument words after the interface pointer
  u8 handling;  // MethodHandling
  u8 parameter; // Create: the locator mask; Callback: the callback's words
  const char* name;
};

// The row of method m of interface i; null when the standard has no such
// interface or the interface no such method.
const InterfaceMethodRow* slMethodRow(u32 interfaceNumber, u32 method);
const InterfaceMethodRow* xaMethodRow(u32 interfaceNumber, u32 method);

// ---------------------------------------------------------------------------
// Interface IDs.

// The address of a symbol of the host library behind a host record, or 0.
typedef u32 (*InterfaceSymbolLookup)(LibraryRecord* record, const char* name);
u32 lookupSymbolInLibraryCallback(LibraryRecord* record, const char* name);
// Fills the hostIid fields of the directory of a host library named
// "libOpenSLES.so..." (first 14 characters) or "libOpenMAXAL.so..." (first
// 15): each row's value is the word at the address its iidName looks up
// to. A name missing from the library, its null ID included, is the fatal
// stop. Any other name, or none, does nothing.
void bindInterfaceIds(LibraryRecord* record, const char* name, InterfaceSymbolLookup lookup);

// ---------------------------------------------------------------------------
// The ObjectMap.

struct ObjectMapRow {
  u32 methodTable;  // first: guest code loads it through the proxy
  u32 hostPointer;  // 0: a free row
  u32 parentRow;    // the object's row for an interface it handed out, else 0
  u32 useCount;
};
static_assert(offsetof(ObjectMapRow, methodTable) == 0, "methodTable");
static_assert(offsetof(ObjectMapRow, hostPointer) == 4, "hostPointer");
static_assert(offsetof(ObjectMapRow, parentRow) == 8, "parentRow");
static_assert(offsetof(ObjectMapRow, useCount) == 12, "useCount");
static_assert(sizeof(ObjectMapRow) == kObjectMapRowBytes, "16 bytes");

// The map's memory, 0 until the first operation needs it.
extern u32 objectMapAddress;
// The map, made on first use (private anonymous memory, never unmapped);
// when it cannot be mapped, fatal error 161 and the fatal stop.
ObjectMapRow* objectMap();

// The host pointer behind a proxy. Guest code hands us its proxies; one
// that is not exactly the address of a row in use (rows 1 to 1,599) gives
// 0, never a read outside the map.
u32 slProxyToHost(u32 proxy);
u32 xaProxyToHost(u32 proxy);
// The row number of a proxy that slProxyToHost accepts, else 0.
u32 objectRowNumber(u32 proxy);
// The proxy of a host pointer: its row when the map holds it (its use
// count raised by one when countAgain is set), else the lowest free row
// filled with {methodTable, hostPointer, parentRow, 1}. 0 when the map has
// no row for it: all 1,599 are in use.
u32 registerHostObject(u32 methodTable, u32 hostPointer, u32 parentRow, u32 countAgain);
// Lowers the use count of an object's row; at 0 the row and every row
// whose parent it is become free. A proxy that is no row in use does
// nothing.
void releaseObjectRow(u32 proxy);
// The converter of callbacks whose first argument is the calling host
// interface: r0 becomes that interface's proxy, or 0 when the map has none
// (a null caller stays null).
void callerToProxy(GuestCpuState* state);
// The OpenMAX AL ODA-data callback (caller, context, group, 64-bit
// message): r0 as callerToProxy does, and the message's low word moved
// from r3 to a new word below the guest stack pointer, so that the
// message lies in two stack words, low first, where ARM code reads it.
void odaDataConverter(GuestCpuState* state);

// ---------------------------------------------------------------------------
// The handlers (sl_interface_bridge.cpp, xa_interface_bridge.cpp):
// exitReasonHandlers[12] and [9]. r15 holds the address after the trap
// word; they leave r15 = r14 and the pc-split flag 0. A trap word naming
// no interface or method of the standard is the fatal stop. A proxy in r0
// that is no row in use gets the parameter error 2 without a host call.
void handleSlInterfaceCall();
void handleXaInterfaceCall();

// The engine factories slCreateEngine and xaCreateEngine (SignatureIds 509
// and 585) of the library-call slow path (sound_engine_wrappers.cpp):
// engine out-pointer r0, then r1 to r3 and two stack words that pass
// unchanged. A null out-pointer is 2 without a host call; a refusal writes
// 0 through it and gives the host's code; a new engine gets its row (its
// use count raised when the map holds it already) with the OpenSL ES
// object table and the guest its proxy. The interface IDs of the factory's
// library are bound first. Marks its own host call and writes r0.
struct LibraryCallEntry;
void hostCallCreateEngine(LibraryCallEntry* entry);

// What the engine wrapper asks of the host binding, one record so that
// tests can leave the host's libraries alone: binds the interface IDs of
// the factory's host library ("libOpenSLES.so" or "libOpenMAXAL.so").
struct SoundEngineLookups {
  void (*bindFactoryLibrary)(const char* libraryName);
};
extern SoundEngineLookups soundEngineLookups;
// The binding of the build (what soundEngineLookups holds at start).
extern const SoundEngineLookups kDefaultSoundEngineLookups;
