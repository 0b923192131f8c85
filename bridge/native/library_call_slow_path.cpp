#include "bridge/native/library_call_slow_path.h"

#include "bridge/native/callback_wrappers.h"
#include "bridge/native/graphics_wrappers.h"
#include "bridge/native/host_binding.h"
#include "bridge/native/interface_bridge.h"
#include "bridge/native/library_call_wrappers.h"
#include "bridge/native/library_loader.h"
#include "runtime/activity.h"
#include "runtime/bridge_hooks.h"
#include "runtime/locks.h"
#include "runtime/guarded_copy.h"
#include "runtime/log.h"
#include "runtime/mem_syscalls.h"
#include "runtime/pc_sets.h"
#include "runtime/rtlibc.h"
#include "runtime/runloop.h"
#include "runtime/signals.h"
#include "runtime/syscall.h"
#include "runtime/thread_block.h"

u32 libraryCallGuestJavaVm;

namespace {
u32 noActivity(u32) { return 0; }
void noFunctorRows(u32, u32) {}
void noFunctors() {}
u32 hostVariableItself(u32 address) { return address; }
}  // namespace
JavaBridgeHooks javaBridgeHooks = {noActivity, noFunctorRows, noFunctors, hostVariableItself};

namespace {

// ---------------------------------------------------------------------------
// The rows of the SignatureIds.

// How a SignatureId is served. The first group converts by its row (a
// trampoline row, or a case whose wrapper is nothing but the conversion of
// its prototype); the rest are cases of their own.
enum SlowCase : u8 {
  kCaseConvert,
  kCaseJnienvCall,   // 2, 23, 29, 30, 31: host JNIEnv in place of r0
  kCaseCallbacks,    // function-pointer arguments wrapped by their kinds
  kCasePlain,        // 372, 502, 510, 511
  kCaseBuffer16,     // 421: a 16-byte structure result
  kCaseBuffer40,     // 445: a 40-byte structure result
  kCasePatchRecord,  // 451, 453, 455: a callback word of a record, then the call
  kCaseUnsupported,
  kCaseCreatedJavaVms,
  kCaseDlUnwindFindExidx,
  kCaseDladdr,
  kCaseDlclose,
  kCaseDlerror,
  kCaseDlopen,
  kCaseDlsym,
  kCaseFrameMeasure,
  kCaseNoReturn,
  kCaseActivity,
  kCaseFontInit,
  kCaseFontOpenFace,
  kCaseJnienvOut,
  kCaseGetJnienv,
  kCaseGetProcAddress,
  kCaseFclose,
  kCaseFopen,
  kCaseGetauxval,
  kCaseRegisterNatives,
  kCaseGetStack,
  kCaseCreateThread,
  kCaseCreateEngine,
  kCaseSetOption,
  kCasePatchFunctionTable,
  kCaseCount,
};

enum ResultKind : u8 {
  kResultNone,
  kResultWord,
  kResultPair,
  kResultByte,
  kResultFloat,
  kResultDouble,
  kResultBuffer,
  kResultKindCount,
};

struct CallSignatureRow {
  u8 slowCase;     // SlowCase
  u8 result;       // ResultKind
  u8 bufferBytes;  // the host result buffer of kResultBuffer: 4, 16 or 40
  u8 patchMask;    // bit n: the callback record at rn is patched first
  u16 messageCode; // kCaseUnsupported: the code of its message
  const char* items;
};

enum : u32 {
  kMaxHostWords = 32,    // gen_stubs.py refuses a row that carries more
  kMaxBufferWords = 10,  // ... or a result buffer of more than 40 bytes
};

#define CALL_SIGNATURE(id, slowCase, result, bytes, mask, items, code) \
  {kCase##slowCase, kResult##result, bytes, mask, code, items},
const CallSignatureRow CallSignatureTable[] = {
#include "bridge/native/stubs/call_signatures.inc"
};
#undef CALL_SIGNATURE
static_assert(sizeof CallSignatureTable / sizeof CallSignatureTable[0] == kLibraryCallSignatureCount,
              "one row per SignatureId");

#define CALL_SIGNATURE(id, slowCase, result, bytes, mask, items, code) id,
constexpr u16 kRowIds[] = {
#include "bridge/native/stubs/call_signatures.inc"
};
#undef CALL_SIGNATURE
constexpr bool rowsInOrder() {
  for (u32 i = 0; i < sizeof kRowIds / sizeof kRowIds[0]; i++)
    if (kRowIds[i] != i) return false;
  return true;
}
static_assert(rowsInOrder(), "the rows in SignatureId order");

const char kUnresolvedMessage[] = "Library call %s has no host function; the guest gets -1\n";

// One run of the handler.
struct SlowCall {
  GuestCpuState* s;
  LibraryCallEntry* entry;
  const CallSignatureRow* row;
  u32 signatureId;
  u32 trapAddress;
  bool marked;     // the call runs marked as a host call (RunState 3) ...
  u32 savedState;  // ... and this is the RunState to give back
};

// ---------------------------------------------------------------------------
// The thread around host code and the loader.

// The loader lock, held at a safe point for stop-the-world.
u32 enterLoader() {
  ThreadBlock* b = currentThreadBlock();
  u32 saved = b->runState;
  b->runState = kRunSafePoint;
  recursiveLock(loaderLock());
  return saved;
}
void leaveLoader(u32 saved) {
  recursiveUnlock(loaderLock());
  currentThreadBlock()->runState = saved;
}

// "symbol of library", or "at address" when no symbol is known, for the
// messages.
void describeCall(u32 trapAddress, char* out, u32 size) {
  u32 saved = enterLoader();
  GuestDlInfo info;
  if (findSymbolForLibraryCall(trapAddress, &info) && info.symbolName)
    rtSnprintf(out, size, "%s of %s", (const char*)(uptr)info.symbolName, (const char*)(uptr)info.fileName);
  else
    rtSnprintf(out, size, "at %x", trapAddress);
  leaveLoader(saved);
}

// Step 4: an entry still 0 gets the host function of its stub's name. No
// ARM library holding the trap word is fatal; a host library that lacks the
// name leaves the entry 0, which the case then reports.
void resolveOnFirstUse(LibraryCallEntry* e, u32 trapAddress) {
  u32 saved = enterLoader();
  GuestDlInfo info;
  if (!findSymbolForLibraryCall(trapAddress, &info)) {
    leaveLoader(saved);
    logPrintf("Can not find symbol for address %x\n", trapAddress);
    fatalStop();
  }
  if (info.symbolName)
    resolveLibraryCallEntry(e, (const char*)(uptr)info.symbolName, (const char*)(uptr)info.fileName);
  leaveLoader(saved);
}

// ---------------------------------------------------------------------------
// The general conversion.

// A guest function pointer for the host: the hook's GuestThunk. The hook
// answers 0 while there are no thunks, and the guest word then passes
// unchanged. 0xFFFFFFFF names no function and passes unchanged too (the
// callbacks of SignatureIds 512 to 514 use it as a marker).
u32 wrapItem(u32 value, u32 kind) {
  if (value == 0xFFFFFFFFu) return value;
  u32 thunk = wrapGuestFunctionHook(value, kind);
  return thunk ? thunk : value;
}

// Stores the thunk of the callback word at the address in its place; a
// read-only page is opened for the one store and gets its protection back
// (storeGuestWordKeepingProtection). A word the hook cannot wrap stays.
void patchWord(u32 slot, u32 value, u32 kind) {
  u32 thunk = wrapGuestFunctionHook(value, kind);
  if (!thunk || thunk == value) return;
  storeGuestWordKeepingProtection(slot, thunk);
}

}  // namespace

void patchCallbackRecords(u32 r0, u32 r1, u32 mask) {
  static const u32 kWords[2][2] = {{32, 3}, {36, 2}};
  const u32 records[2] = {r0, r1};
  for (u32 reg = 0; reg < 2; reg++) {
    u32 record = records[reg];
    if (!(mask & (1u << reg)) || !record) continue;
    for (const auto& w : kWords) {
      u32 slot = record + w[0];
      u32 v;
      // An unreadable record is the host function's to report.
      if (guardedReadWord(slot, &v) != 0) continue;
      if (!inGuestLibraryRegion(v) && (v == 0 || isHostCodeAddressHook(v) || isInThunkPageHook(v))) continue;
      patchWord(slot, v, w[1]);
    }
  }
}

namespace {

// The host argument words of the row's items, taken by the ARM procedure
// call rules: a count of core registers and an offset into the guest
// stack; a pair on an even register pair or on 8-aligned stack words, and
// every item after the registers ran out from the stack. Only stack words
// are narrowed to a byte or halfword.
u32 takeArguments(const GuestCpuState* s, const char* items, const u32* buffer, u32* words) {
  const u8* stack = (const u8*)(uptr)s->r[13];
  u32 reg = 0, offset = 0, n = 0;
  for (const char* p = items; *p; p++) {
    if (*p == 'l') {
      reg += reg & 1;
      if (reg <= 2) {
        words[n++] = s->r[reg];
        words[n++] = s->r[reg + 1];
        reg += 2;
      } else {
        reg = 4;
        offset = (offset + 7) & ~7u;
        words[n++] = *(const u32*)(stack + offset);
        words[n++] = *(const u32*)(stack + offset + 4);
        offset += 8;
      }
      continue;
    }
    bool onStack = reg >= 4;
    u32 v;
    if (onStack) {
      v = *(const u32*)(stack + offset);
      offset += 4;
    } else {
      v = s->r[reg++];
    }
    switch (*p) {
      case 'b': v = onStack ? (u8)v : v; break;
      case 'h': v = onStack ? (u32)(s32)(s16)v : v; break;
      case 'E': v = currentThreadRecord()->hostJniEnv; break;
      case 'B': v = (u32)(uptr)buffer; break;
      case 'w': break;
      default: v = wrapItem(v, (u32)(*p - '0')); break;  // '0' to '7'
    }
    words[n++] = v;
  }
  return n;
}

void storeNothing(GuestCpuState*, u64, const u32*, u32) {}
void storeWord(GuestCpuState* s, u64 v, const u32*, u32) { s->r[0] = (u32)v; }
void storePair(GuestCpuState* s, u64 v, const u32*, u32) {
  s->r[0] = (u32)v;
  s->r[1] = (u32)(v >> 32);
}
void storeByte(GuestCpuState* s, u64 v, const u32*, u32) { s->r[0] = (u8)v; }
// The host's structure goes to the guest's result address in r0, which
// the guest gets back unchanged.
void storeBuffer(GuestCpuState* s, u64, const u32* buffer, u32 bytes) {
  rtMemcpy((void*)(uptr)s->r[0], buffer, bytes);
}

// By ResultKind: the host call routine and the store of its result.
struct ResultRule {
  u64 (*call)(u32 function, const u32* words, u32 count);
  void (*store)(GuestCpuState* s, u64 result, const u32* buffer, u32 bytes);
};
const ResultRule kResultRules[kResultKindCount] = {
    {hostCallWords, storeNothing},     // none: r0 and r1 as they were
    {hostCallWords, storeWord},        // word: EAX
    {hostCallWords, storePair},        // pair: EDX:EAX
    {hostCallWords, storeByte},        // byte: AL zero-extended
    {hostCallFloatBits, storeWord},    // float: the bits of the 32-bit float
    {hostCallDoubleBits, storePair},   // double: low word in r0, high in r1
    {hostCallWords, storeBuffer},      // buffer: the host's bytes at r0
};

// The conversion of the row's items, the host call and the result. An
// entry without markHostCall (a case of its own) marks the call here; the
// others were marked before the case. An entry that the host binding could
// not fill is never called.
void convertAndCall(SlowCall& c) {
  GuestCpuState* s = c.s;
  u32 host = loadHost(c.entry);
  if (!host) {
    char name[320];
    describeCall(c.trapAddress, name, sizeof name);
    logPrintf(kUnresolvedMessage, name);
    s->r[0] = 0xFFFFFFFFu;
    return;
  }
  bool markHere = !(c.entry->flags & kLibraryCallMarkHostCall);
  u32 saved = markHere ? markHostCall() : 0;
  if (c.row->patchMask) patchCallbackRecords(s->r[0], s->r[1], c.row->patchMask);
  u32 buffer[kMaxBufferWords];
  u32 words[kMaxHostWords];
  u32 count = takeArguments(s, c.row->items, buffer, words);
  const ResultRule& rule = kResultRules[c.row->result];
  u64 result = rule.call(host, words, count);
  rule.store(s, result, buffer, c.row->bufferBytes);
  if (markHere) unmarkHostCall(saved);
}

// ---------------------------------------------------------------------------
// Calls whose variable arguments a format string describes (the printf
// family): the ARM convention puts a 64-bit argument on an even register
// pair or an 8-aligned stack word, skipping a word, and the x86 convention
// packs the arguments, so their words are laid out by the format rather
// than word for word.

struct FormattedCall {
  u32 index;           // LibraryCallTable index
  u32 formatPosition;  // the format string among the arguments
  u32 vaList;          // 1: a va_list follows the format instead of "..."
};
#define FORMATTED_CALL(index, position, vaList) {index, position, vaList},
const FormattedCall kFormattedCalls[] = {
#include "bridge/native/stubs/formatted_calls.inc"
};
#undef FORMATTED_CALL

// The ARM arguments in order: r0 to r3, then the guest stack; or, for a
// va_list, the words it points at (registers none, a 64-bit one at an
// 8-aligned address).
struct ArmArgumentCursor {
  const GuestCpuState* s;
  u32 reg;
  u32 offset;
  u32 vaList;  // the va_list's next word, 0 for the call's own arguments
  u32 fault;   // the first guest address that could not be read, 0 none
  // Guest memory is read guarded: a word that cannot be read gives 0 and
  // is remembered, and the call becomes the guest's fault.
  u32 readGuest(u32 address) {
    u32 v = 0;
    if (guardedReadWord(address, &v) != 0 && !fault) fault = address ? address : 1;
    return v;
  }
  u32 take() {
    if (vaList) {
      u32 v = readGuest(vaList);
      vaList += 4;
      return v;
    }
    if (reg < 4) return s->r[reg++];
    u32 v = readGuest(s->r[13] + offset);
    offset += 4;
    return v;
  }
  void alignPair() {
    if (vaList) {
      vaList = (vaList + 7) & ~7u;
      return;
    }
    reg += reg & 1;
    if (reg > 2) {
      reg = 4;
      offset = (offset + 7) & ~7u;
    }
  }
};

// Arguments that the called function would have loaded from guest memory
// that cannot be read: on the processor that load faults, so the call is
// the guest's SIGSEGV at the call instruction, with the RunState given back.
VM_NORETURN void guestFaultAtCall(SlowCall& c, u32 address) {
  if (c.marked) unmarkHostCall(c.savedState);
  c.s->isaState = kIsaArm;
  c.s->r[15] = c.trapAddress;
  c.s->pcSplit = 1;
  raiseGuestSigsegv(address);
}

const FormattedCall* formattedCallOf(u32 index) {
  for (const FormattedCall& f : kFormattedCalls)
    if (f.index == index) return &f;
  return nullptr;
}

// The host words of the variable arguments that the format names; false
// for a format that cannot be read or that uses what this layout does not
// follow (argument positions), which then goes word for word.
bool takeFormattedArguments(ArmArgumentCursor& a, const char* format, u32* words, u32* count) {
  for (const char* p = format; *p; p++) {
    if (*p != '%') continue;
    p++;
    if (*p == '%') continue;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0' || *p == '\'') p++;
    for (const char* q = p; *q >= '0' && *q <= '9'; q++)
      if (q[1] == '$') return false;
    auto intArgument = [&]() {
      if (*count >= kMaxHostWords) return false;
      words[(*count)++] = a.take();
      return true;
    };
    if (*p == '*') {
      if (!intArgument()) return false;
      p++;
    }
    while (*p >= '0' && *p <= '9') p++;
    if (*p == '.') {
      p++;
      if (*p == '*') {
        if (!intArgument()) return false;
        p++;
      }
      while (*p >= '0' && *p <= '9') p++;
    }
    bool wide = false;
    if (p[0] == 'l' && p[1] == 'l') wide = true, p += 2;
    else if (*p == 'j' || *p == 'q') wide = true, p++;
    else if (p[0] == 'h' && p[1] == 'h') p += 2;
    else if (*p == 'h' || *p == 'l' || *p == 'z' || *p == 't' || *p == 'L') p++;
    switch (*p) {
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        wide = true;  // a double (the ARM long double is one too)
        break;
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c': case 'C':
      case 's': case 'S': case 'p': case 'n':
        break;
      case 'm':
        continue;
      default:
        return false;
    }
    if (wide) {
      if (*count + 2 > kMaxHostWords) return false;
      a.alignPair();
      words[(*count)++] = a.take();
      words[(*count)++] = a.take();
    } else if (!intArgument()) {
      return false;
    }
  }
  return true;
}

// The call with its fixed words, then the variable ones by the format:
// as words of the call, or, for a va_list, packed into an area of the
// host's stack that the host's va_list points at.
void callFormatted(SlowCall& c, const FormattedCall& f) {
  GuestCpuState* s = c.s;
  u32 host = loadHost(c.entry);
  if (!host) {
    convertAndCall(c);  // the unresolved entry's message and -1
    return;
  }
  ArmArgumentCursor a = {s, 0, 0, 0, 0};
  u32 words[kMaxHostWords];
  u32 count = 0;
  for (; count <= f.formatPosition; count++) words[count] = a.take();
  char format[1024];
  bool readable = guardedStringIn(format, (const char*)(uptr)words[f.formatPosition], sizeof format) == 0;
  u32 packed[kMaxHostWords];
  u32 packedCount = 0;
  if (f.vaList) {
    ArmArgumentCursor va = {s, 0, 0, a.take(), 0};
    if (!readable || !va.vaList || !takeFormattedArguments(va, format, packed, &packedCount)) {
      convertAndCall(c);
      return;
    }
    if (va.fault) guestFaultAtCall(c, va.fault);
    words[count++] = (u32)(uptr)packed;
    // Any arguments after the va_list (none among these functions) stay.
  } else if (!readable || !takeFormattedArguments(a, format, words, &count)) {
    convertAndCall(c);
    return;
  }
  if (a.fault) guestFaultAtCall(c, a.fault);
  const ResultRule& rule = kResultRules[c.row->result];
  u64 result = rule.call(host, words, count);
  rule.store(s, result, nullptr, 0);
}

// ---------------------------------------------------------------------------
// The cases.

void caseConvert(SlowCall& c) { convertAndCall(c); }

void caseUnsupported(SlowCall& c) {
  logPrintf(kUnsupported103, (u32)c.row->messageCode);
  fatalStop();
}

// SignatureIds 18 to 22: the host function with the host activity of the
// guest activity in r0 (0 when the bridge keeps none), then r1 and r2 as
// the prototype has them; no result.
void caseActivity(SlowCall& c) {
  GuestCpuState* s = c.s;
  u32 host = loadHost(c.entry);
  if (!host) return convertAndCall(c);
  u32 count = (u32)rtStrlen(c.row->items);
  u32 words[3] = {javaBridgeHooks.hostActivityOf(s->r[0]), s->r[1], s->r[2]};
  u32 saved = c.marked ? 0 : markHostCall();
  hostCallWords(host, words, count < 3 ? count : 3);
  if (!c.marked) unmarkHostCall(saved);
}

// JNI_GetCreatedJavaVMs(buffer r0, length r1, count out r2): the one guest
// JavaVM, without a host call. A place that cannot be written is the
// guest's fault, as the function's own store would be.
void caseCreatedJavaVms(SlowCall& c) {
  GuestCpuState* s = c.s;
  if (s->r[2] && guardedWriteWord(s->r[2], 1) != 0) guestFaultAtCall(c, s->r[2]);
  if ((s32)s->r[1] > 0 && s->r[0] && guardedWriteWord(s->r[0], libraryCallGuestJavaVm) != 0)
    guestFaultAtCall(c, s->r[0]);
  s->r[0] = 0;
}

// The guest libdl: served by the loader, no host call and no marking. A
// null out-pointer of the guest gets a scratch word of ours.
void caseDlUnwindFindExidx(SlowCall& c) {
  u32 scratch;
  u32* count = c.s->r[1] ? (u32*)(uptr)c.s->r[1] : &scratch;
  c.s->r[0] = guestDlUnwindFindExidx(c.s->r[0], count);
}
void caseDladdr(SlowCall& c) {
  GuestDlInfo scratch;
  GuestDlInfo* info = c.s->r[1] ? (GuestDlInfo*)(uptr)c.s->r[1] : &scratch;
  c.s->r[0] = guestDladdr(c.s->r[0], info);
}
void caseDlclose(SlowCall& c) { c.s->r[0] = guestDlclose(c.s->r[0]); }
void caseDlerror(SlowCall& c) { c.s->r[0] = (u32)(uptr)guestDlerror(); }
void caseDlopen(SlowCall& c) { c.s->r[0] = guestDlopen((const char*)(uptr)c.s->r[0], c.s->r[1]); }
void caseDlsym(SlowCall& c) { c.s->r[0] = guestDlsym(c.s->r[0], (const char*)(uptr)c.s->r[1]); }

// The measured call: with bit 14 of r0 set it first drives the activity
// measurement, then it is a plain call of (r0).
void caseFrameMeasure(SlowCall& c) {
  if (c.s->r[0] & 0x4000) {
    noteCountedThread();
    sendPlatformHint();
    if (!measureCallInterval()) sampleCpuFrequency();
  }
  convertAndCall(c);
}

// exit and its kind: the host function does not return; when it does, the
// process ends here.
void caseNoReturn(SlowCall& c) {
  convertAndCall(c);
  fatalStop();
}

// The thread, stack, auxiliary-vector and file wrappers
// (library_call_wrappers.cpp); each marks its own host call.
void caseFclose(SlowCall& c) { hostCallFclose(c.entry); }
void caseFopen(SlowCall& c) { hostCallFopen(c.entry); }
void caseGetauxval(SlowCall& c) { hostCallGetAuxValue(c.entry); }
void caseGetStack(SlowCall& c) { hostCallGetStack(c.entry); }
void caseCreateThread(SlowCall& c) { hostCallCreateThread(c.entry); }
// The callback-argument, record-patching and table-patching wrappers and
// the option call (callback_wrappers.cpp); all but the option call mark
// their own host calls.
void caseCallbacks(SlowCall& c) { hostCallWithCallbacks(c.entry); }
void casePatchRecordWrapper(SlowCall& c) { hostCallPatchRecord(c.entry); }
void caseSetOption(SlowCall& c) { hostCallSetOption(c.entry); }
void casePatchFunctionTable(SlowCall& c) { hostCallPatchFunctionTable(c.entry); }
// The procedure-address and font wrappers (graphics_wrappers.cpp); each
// marks its own host call.
void caseFontInit(SlowCall& c) { hostCallFontInit(c.entry); }
void caseFontOpenFace(SlowCall& c) { hostCallFontOpenFace(c.entry); }
void caseGetProcAddress(SlowCall& c) { hostCallGetProcAddress(c.entry); }
// The sound-engine factories (sound_engine_wrappers.cpp), which mark their
// own host call.
void caseCreateEngine(SlowCall& c) { hostCallCreateEngine(c.entry); }

// The JNI wrappers. ARM code holds its thread's guest JNIEnv
// pointer (the address of ThreadRecord.guestJniEnv); host code gets and
// hands out the thread's host JNIEnv. Each marks its own host call unless
// the entry is marked already. An unresolved entry takes the conversion's
// message and -1.
u32 guestJniEnvPointer() { return (u32)(uptr)&currentThreadRecord()->guestJniEnv; }

// SignatureId 326: host (r0, r1, r2) with r2 a JNIEnv out-pointer; a host
// JNIEnv stored there becomes the guest's. A null out-pointer is passed to
// the host as it is and not read afterwards.
void caseJnienvOut(SlowCall& c) {
  GuestCpuState* s = c.s;
  u32 host = loadHost(c.entry);
  if (!host) return convertAndCall(c);
  u32 saved = c.marked ? 0 : markHostCall();
  const u32 words[3] = {s->r[0], s->r[1], s->r[2]};
  u32 result = (u32)hostCallWords(host, words, 3);
  if (!c.marked) unmarkHostCall(saved);
  u32 out = s->r[2], env = 0;
  if (out && guardedReadWord(out, &env) == 0 && env) guardedWriteWord(out, guestJniEnvPointer());
  s->r[0] = result;
}

// SignatureIds 327 (no arguments) and 354 (r0): the host's answer is the
// thread's host JNIEnv from now on, 0 included; the guest gets its own
// JNIEnv pointer, or 0.
void caseGetJnienv(SlowCall& c) {
  GuestCpuState* s = c.s;
  u32 host = loadHost(c.entry);
  if (!host) return convertAndCall(c);
  u32 saved = c.marked ? 0 : markHostCall();
  const u32 words[1] = {s->r[0]};
  u32 env = (u32)hostCallWords(host, words, c.signatureId == 327 ? 0 : 1);
  if (!c.marked) unmarkHostCall(saved);
  currentThreadRecord()->hostJniEnv = env;
  s->r[0] = env ? guestJniEnvPointer() : 0;
}

// SignatureId 494: host (host JNIEnv, r1, r2, r3), r2 a JNINativeMethod
// array of r3 rows; while the host runs, the rows are the calling thread's
// pendingNatives (so that the runtime's question whether their functions
// are ARM code is answered 1), and the Java bridge records the draw-functor
// methods among them. A null array, a count that is not positive or rows
// that cannot be read set nothing pending.
void caseRegisterNatives(SlowCall& c) {
  GuestCpuState* s = c.s;
  u32 host = loadHost(c.entry);
  if (!host) return convertAndCall(c);
  ThreadRecord* rec = currentThreadRecord();
  u32 rows = s->r[2], count = s->r[3];
  if (rows && (s32)count > 0 && count <= 0x0FFFFFFFu) {
    u32 lastFnPtr = rows + (count - 1) * 12 + 8, word;
    if (lastFnPtr > rows && guardedReadWord(rows + 8, &word) == 0 && guardedReadWord(lastFnPtr, &word) == 0) {
      rec->pendingNatives = rows;
      rec->pendingNativeCount = count;
    }
  }
  if (rec->pendingNatives) javaBridgeHooks.captureDrawFunctors(rows, count);
  u32 saved = c.marked ? 0 : markHostCall();
  const u32 words[4] = {rec->hostJniEnv, s->r[1], rows, count};
  u32 result = (u32)hostCallWords(host, words, 4);
  if (!c.marked) unmarkHostCall(saved);
  rec->pendingNatives = 0;
  rec->pendingNativeCount = 0;
  s->r[0] = result;
}

typedef void (*SlowCaseHandler)(SlowCall& c);
const SlowCaseHandler kSlowCases[kCaseCount] = {
    caseConvert,            // Convert
    caseConvert,            // JnienvCall
    caseCallbacks,          // Callbacks
    caseConvert,            // Plain
    caseConvert,            // Buffer16
    caseConvert,            // Buffer40
    casePatchRecordWrapper, // PatchRecord
    caseUnsupported,        // Unsupported
    caseCreatedJavaVms,     // CreatedJavaVms
    caseDlUnwindFindExidx,  // DlUnwindFindExidx
    caseDladdr,             // Dladdr
    caseDlclose,            // Dlclose
    caseDlerror,            // Dlerror
    caseDlopen,             // Dlopen
    caseDlsym,              // Dlsym
    caseFrameMeasure,       // FrameMeasure
    caseNoReturn,           // NoReturn
    caseActivity,           // Activity
    caseFontInit,           // FontInit
    caseFontOpenFace,       // FontOpenFace
    caseJnienvOut,          // JnienvOut
    caseGetJnienv,          // GetJnienv
    caseGetProcAddress,     // GetProcAddress
    caseFclose,             // Fclose
    caseFopen,              // Fopen
    caseGetauxval,          // Getauxval
    caseRegisterNatives,    // RegisterNatives
    caseGetStack,           // GetStack
    caseCreateThread,       // CreateThread
    caseCreateEngine,       // CreateEngine
    caseSetOption,          // SetOption
    casePatchFunctionTable, // PatchFunctionTable
};

// The bytes of guest stack that a row's items read, from r13: the end of
// the last stack word by the placement of takeArguments.
u32 stackBytesRead(const char* items) {
  u32 reg = 0, offset = 0;
  for (const char* p = items; *p; p++) {
    if (*p == 'l') {
      reg += reg & 1;
      if (reg <= 2) {
        reg += 2;
      } else {
        reg = 4;
        offset = ((offset + 7) & ~7u) + 8;
      }
    } else if (reg < 4) {
      reg++;
    } else {
      offset += 4;
    }
  }
  return offset;
}

// The first guest stack word of [r13, r13 + bytes) that cannot be read;
// 0 when all can.
u32 unreadableStackWord(u32 sp, u32 bytes) {
  for (u32 off = 0; off < bytes; off += 4) {
    u32 word;
    if (guardedReadWord(sp + off, &word) != 0) return sp + off ? sp + off : 1;
  }
  return 0;
}

// A word at the trap address that the slow path cannot run: the guest's
// SIGILL at it, as for any undefined instruction.
VM_NORETURN void undefinedTrapWord(GuestCpuState* s, u32 address, bool thumb) {
  s->isaState = thumb ? kIsaThumb : kIsaArm;
  s->r[15] = address;
  s->pcSplit = 1;
  raiseGuestSigill(address);
}

}  // namespace

u32 markHostCall() {
  ThreadBlock* b = currentThreadBlock();
  u32 saved = b->runState;
  b->runState = kRunHostCode;
  signalSelfIfPending(0);
  return saved;
}
void unmarkHostCall(u32 saved) { currentThreadBlock()->runState = saved; }

u32 markedCall(u32 host, const u32* words, u32 count) {
  u32 saved = markHostCall();
  u32 r = (u32)hostCallWords(host, words, count);
  unmarkHostCall(saved);
  return r;
}

u32 findSymbolForLibraryCall(u32 address, GuestDlInfo* info) {
  LibraryRecord* r = libraryForAddress(address);
  if (!r) return 0;
  *info = {(u32)(uptr)r->name, r->base, 0, 0};
  const Elf32Sym* sym = symbolForAddress(address, r);
  if (sym) {
    info->symbolName = r->strtab + sym->st_name;
    info->symbolAddress = r->base + sym->st_value;
  }
  return 1;
}

// A trap word begins a function, so the host lookup's rule for the
// runtime's JavaVM pointer variable never applies here.
void resolveLibraryCallEntry(LibraryCallEntry* entry, const char* symbolName, const char* libraryName) {
  LibraryRecord* host = bindHostBackedLibrary(libraryName);
  if (!host) return;
  u32 address = lookupHostSymbolAddress(host->dynamic, symbolName);
  if (address) setLibraryCallHost(entry, address);
}

void handleLibraryCall() {
  GuestCpuState* s = currentGuestState();
  // r15 is the address after the SVC: split by the interpreter, an
  // interworking address from translated code.
  bool thumb = s->pcSplit ? s->isaState == kIsaThumb : (s->r[15] & 1) != 0;
  u32 next = s->r[15] & ~1u;
  // A Thumb SVC cannot carry a trap word.
  if (thumb) undefinedTrapWord(s, next - 2, true);
  u32 trapAddress = next - 4;
  u32 word;
  LibraryCallEntry* e = nullptr;
  if (probeGuestWord(trapAddress, &word) == 1 && isLibraryCallTrapWord(word)) e = libraryCallEntry(trapWordIndex(word));
  if (!e) undefinedTrapWord(s, trapAddress, false);
  // The call's stack arguments must be there: on the processor the called
  // function's own load would fault, so a guest stack pointer that does
  // not cover them is the guest's SIGSEGV at the call, not a fault of the
  // bridge's.
  u32 sid0 = e->signatureId;
  if (sid0 < kLibraryCallSignatureCount && !formattedCallOf(trapWordIndex(word))) {
    u32 bad = unreadableStackWord(s->r[13], stackBytesRead(CallSignatureTable[sid0].items));
    if (bad) {
      s->isaState = kIsaArm;
      s->r[15] = trapAddress;
      s->pcSplit = 1;
      raiseGuestSigsegv(bad);
    }
  }
  s->r[15] = s->r[14];
  s->pcSplit = 0;
  u32 flags = e->flags;
  if (!loadHost(e)) resolveOnFirstUse(e, trapAddress);
  bool mark = flags & kLibraryCallMarkHostCall;
  u32 saved = mark ? markHostCall() : 0;
  u32 sid = e->signatureId;
  if (sid >= kLibraryCallSignatureCount) {
    s->r[0] = 0xFFFFFFFFu;
  } else {
    SlowCall c = {s, e, &CallSignatureTable[sid], sid, trapAddress, mark, saved};
    const FormattedCall* formatted = formattedCallOf(trapWordIndex(word));
    if (formatted) callFormatted(c, *formatted);
    else kSlowCases[c.row->slowCase](c);
  }
  if (mark) unmarkHostCall(saved);
}
