#include "bridge/native/callback_wrappers.h"

#include "bridge/native/guest_thunks.h"
#include "bridge/native/library_call_slow_path.h"
#include "runtime/bridge_hooks.h"
#include "runtime/guarded_copy.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/mem_syscalls.h"
#include "runtime/rtlibc.h"
#include "runtime/signals.h"
#include "runtime/syscall.h"
#include "runtime/thread_block.h"

namespace {

enum : u32 {
  kPageSize = 4096,
  kMaxCallWords = 6,     // r0 to r3, s0, s4
  kRecordCallbackKind = 3,
  kMapsChunk = 512,
};

const char kNoHostFunction[] = "Library call with SignatureId %u has no host function; the guest gets -1\n";
const char kNoOptionBlock[] = "Option %u of SignatureId 516: no memory for its callback table; the guest gets -1\n";

// ---------------------------------------------------------------------------
// The rows.

// Items, one per host argument in order, each from the next guest word (r0
// to r3, then the stack words s0, s4): 'w' as it is, a digit k its thunk
// of k argument words, 'm' the thunk of one argument word except that 0
// and 0xFFFFFFFF (the "no handler" markers of the atfork-style calls)
// pass as they are.
struct CallbackRow {
  u16 signatureId;
  u8 writesResult;
  const char* items;
};
const CallbackRow kCallbackRows[] = {
    {9, 0, "www3w"},   {11, 1, "wwww3w"}, {24, 1, "www3w"}, {25, 0, "www3w"},  {26, 0, "www3w"},
    {428, 1, "1ww"},   {429, 1, "w1w"},   {430, 1, "2w"},   {431, 1, "2w"},    {454, 1, "w3331"},
    {503, 1, "w1"},    {504, 1, "w0"},    {512, 1, "wwwwm"}, {513, 1, "wwwwm"}, {514, 1, "wwwwm"},
    {557, 1, "3w"},
};

// The kept record: in register reg, its callback word at byte offset; the
// host gets r0 to r(words - 1).
struct RecordRow {
  u16 signatureId;
  u8 reg;
  u8 offset;
  u8 words;
};
const RecordRow kRecordRows[] = {
    {451, 3, 36, 4},
    {453, 0, 40, 3},
    {455, 3, 44, 4},
};

// The callbacks of SignatureId 544's table: byte offset and thunk. A row
// with a mask is a value thunk of `count` slots (callbacks with 64-bit
// arguments), one without a plain thunk of `count` words.
struct FunctionTableRow {
  u8 offset;
  u8 count;
  u8 mask;
};
const FunctionTableRow kFunctionTableRows[] = {
    {16, 4, 0}, {20, 1, 0}, {24, 5, 13},  {28, 9, 61}, {32, 9, 61},
    {36, 10, 253}, {40, 1, 0}, {44, 4, 13}, {48, 1, 0},
};
enum : u32 { kFunctionTableWords = (kFunctionTableEnd - kFunctionTableFirst) / 4 };

// By option code: the guest registers passed (r0 first), 0 for a code we
// do not serve; for a table option, the items of its block (a digit k
// wraps the table word with k argument words, 'c' copies it), and then the
// host gets r0 and the block.
struct OptionRow {
  u8 words;
  const char* block;
};
const OptionRow kOptionRows[] = {
    {0, nullptr},             // 0
    {1, nullptr},             // 1
    {1, nullptr},             // 2
    {1, nullptr},             // 3
    {2, "1121111c"},          // 4
    {2, nullptr},             // 5
    {4, nullptr},             // 6
    {4, nullptr},             // 7
    {4, nullptr},             // 8
    {2, nullptr},             // 9
    {2, "001111111"},         // 10
    {2, nullptr},             // 11
    {0, nullptr},             // 12
    {3, nullptr},             // 13
    {2, "c1122133421"},       // 14
    {2, nullptr},             // 15
    {3, nullptr},             // 16: both words as they are
};
constexpr u32 kOptionCodes = sizeof kOptionRows / sizeof kOptionRows[0];

// ---------------------------------------------------------------------------
// Helpers.

// The thunk of a guest function pointer; the word itself when the hook
// has none for it (0, host code, a thunk already, or no thunks yet).
u32 wrapCallback(u32 value, u32 argumentWords) {
  u32 thunk = wrapGuestFunctionHook(value, argumentWords);
  return thunk ? thunk : value;
}

// The host function, or 0 with r0 = -1 and a log line.
u32 hostOf(const LibraryCallEntry* e, GuestCpuState* s) {
  u32 host = __atomic_load_n(&e->hostFunction, __ATOMIC_RELAXED);
  if (!host) {
    logPrintf(kNoHostFunction, (u32)e->signatureId);
    s->r[0] = 0xFFFFFFFFu;
  }
  return host;
}

// Guest word n of a call: r0 to r3, then the stack from r13.
u32 guestWord(const GuestCpuState* s, u32 n) {
  return n < 4 ? s->r[n] : *(const u32*)(uptr)(s->r[13] + (n - 4) * 4);
}

u32 hexDigit(char c) {
  if (c >= '0' && c <= '9') return (u32)(c - '0');
  if (c >= 'a' && c <= 'f') return (u32)(c - 'a' + 10);
  return 16;
}

// A small reader of /proc/self/maps lines "start-end perms ...": the
// fields are taken character by character, so a line may cross reads.
struct MapsScan {
  u32 field;  // 0 start, 1 end, 2 permissions, 3 the rest of the line
  u32 start, end, protection, permIndex;
};

}  // namespace

u32 findMappingProtection(u32 address, u32* protection) {
  u32 fd = sysOpen("/proc/self/maps", kORdonly, 0);
  if (isSyscallError(fd)) return 0;
  char chunk[kMapsChunk];
  MapsScan m = {0, 0, 0, 0, 0};
  u32 found = 0;
  while (!found) {
    u32 n = sysRead((int)fd, chunk, sizeof chunk);
    if (isSyscallError(n) || n == 0) break;
    for (u32 i = 0; i < n && !found; i++) {
      char c = chunk[i];
      if (c == '\n') {
        m = {0, 0, 0, 0, 0};
        continue;
      }
      switch (m.field) {
        case 0:
          if (c == '-') m.field = 1;
          else m.start = m.start << 4 | hexDigit(c);
          break;
        case 1:
          if (c == ' ') m.field = 2;
          else m.end = m.end << 4 | hexDigit(c);
          break;
        case 2:
          if (c == ' ') {
            m.field = 3;
            if (address - m.start < m.end - m.start) {
              *protection = m.protection;
              found = 1;
            }
            break;
          }
          if (c == 'r' && m.permIndex == 0) m.protection |= kProtRead;
          if (c == 'w' && m.permIndex == 1) m.protection |= kProtWrite;
          if (c == 'x' && m.permIndex == 2) m.protection |= kProtExec;
          m.permIndex++;
          break;
        default:
          break;
      }
    }
  }
  sysClose((int)fd);
  return found;
}

// Design: the record or table that we patch may lie on a page the guest
// made read-only (a relocated table in a library's RELRO part, say). The
// page gets write access for the one store only and then exactly the
// protection it had, so the guest's protection is not widened behind its
// back. A writable page is written as it is.
u32 storeGuestWordKeepingProtection(u32 address, u32 value) {
  if (guardedWriteWord(address, value) == 0) return 1;
  u32 page = address & ~(kPageSize - 1);
  u32 protection;
  if (!findMappingProtection(address, &protection)) return 0;
  if (isSyscallError(emulateMprotect(page, kPageSize, protection | kProtRead | kProtWrite))) return 0;
  u32 stored = guardedWriteWord(address, value) == 0;
  emulateMprotect(page, kPageSize, protection);
  return stored;
}

namespace {

// The row of a wrapper's table for a SignatureId (the last one that names
// it), or null.
template <typename Row, u32 N>
const Row* rowOfSignature(const Row (&rows)[N], u32 signatureId) {
  const Row* found = nullptr;
  for (const Row& r : rows)
    if (r.signatureId == signatureId) found = &r;
  return found;
}

}  // namespace

void hostCallWithCallbacks(LibraryCallEntry* entry) {
  GuestCpuState* s = currentGuestState();
  const CallbackRow* row = rowOfSignature(kCallbackRows, entry->signatureId);
  if (!row) {
    s->r[0] = 0xFFFFFFFFu;
    return;
  }
  u32 host = hostOf(entry, s);
  if (!host) return;
  u32 words[kMaxCallWords];
  u32 count = 0;
  for (const char* p = row->items; *p; p++, count++) {
    u32 v = guestWord(s, count);
    if (*p == 'm')
      v = v == 0 || v == 0xFFFFFFFFu ? v : wrapCallback(v, 1);
    else if (*p != 'w')
      v = wrapCallback(v, (u32)(*p - '0'));
    words[count] = v;
  }
  u32 r = markedCall(host, words, count);
  if (row->writesResult) s->r[0] = r;
}

// Design: the record comes from the guest unchecked. A null record is not
// read, and an unreadable one is read through a guarded copy: either way
// nothing is patched and the host function gets the pointer as the guest
// passed it, so that the caller sees the host function's own answer to it
// rather than a fault inside the bridge.
void hostCallPatchRecord(LibraryCallEntry* entry) {
  GuestCpuState* s = currentGuestState();
  const RecordRow* row = rowOfSignature(kRecordRows, entry->signatureId);
  if (!row) {
    s->r[0] = 0xFFFFFFFFu;
    return;
  }
  u32 host = hostOf(entry, s);
  if (!host) return;
  u32 record = s->r[row->reg];
  u32 word;
  if (record && guardedReadWord(record + row->offset, &word) == 0 && inGuestLibraryRegion(word)) {
    u32 thunk = wrapCallback(word, kRecordCallbackKind);
    if (thunk != word) storeGuestWordKeepingProtection(record + row->offset, thunk);
  }
  u32 words[4] = {s->r[0], s->r[1], s->r[2], s->r[3]};
  s->r[0] = markedCall(host, words, row->words);
}

// Design: the record and its table come from the guest unchecked. Neither
// is read through a null pointer, and both are read through guarded
// copies: a null or unreadable record or table is not patched, and the
// host function still gets (r0, r1, r2) as the guest passed them, so the
// caller sees the host function's own answer rather than a fault inside
// the bridge. The value thunks have no hook: this file, beside them, is
// their only user.
void hostCallPatchFunctionTable(LibraryCallEntry* entry) {
  GuestCpuState* s = currentGuestState();
  u32 host = hostOf(entry, s);
  if (!host) return;
  u32 words[3] = {s->r[0], s->r[1], s->r[2]};
  u32 saved = markHostCall();
  u32 record = words[1];
  u32 table = 0;
  u32 callbacks[kFunctionTableWords];
  if (record && guardedReadWord(record + kFunctionTableRecordWord, &table) == 0 && table &&
      guardedCopy(callbacks, (const void*)(uptr)(table + kFunctionTableFirst), sizeof callbacks) == 0) {
    for (const FunctionTableRow& r : kFunctionTableRows) {
      u32 word = callbacks[(r.offset - kFunctionTableFirst) / 4];
      if (!inGuestLibraryRegion(word)) continue;
      u32 thunk = r.mask ? wrapGuestFunctionWithValue(word, r.count, r.mask) : wrapCallback(word, r.count);
      if (thunk != word) storeGuestWordKeepingProtection(table + r.offset, thunk);
    }
  }
  hostCallWords(host, words, 3);
  unmarkHostCall(saved);
}

// Design: the host library keeps the block it is given, so the block is
// never freed. A null or unreadable table is passed on as the guest gave
// it, which leaves the answer to the host function; a block that cannot
// be allocated gives the guest -1 without a host call, since the guest
// table itself holds ARM code the host could not call.
void hostCallSetOption(LibraryCallEntry* entry) {
  GuestCpuState* s = currentGuestState();
  u32 code = s->r[0];
  const OptionRow* row = code < kOptionCodes ? &kOptionRows[code] : nullptr;
  if (!row || !row->words) {
    logPrintf(kUnsupported103, (u32)kSetOptionUnsupportedCode);
    fatalStop();
  }
  u32 host = hostOf(entry, s);
  if (!host) return;
  u32 words[4] = {s->r[0], s->r[1], s->r[2], s->r[3]};
  u32 table = s->r[1];
  u32 guestTable[kMaxOptionBlockWords];
  if (row->block && table) {
    u32 n = rtStrlen(row->block);
    if (guardedCopy(guestTable, (const void*)(uptr)table, n * 4) == 0) {
      u32* block = (u32*)runtimeAlloc(n * 4);
      if (!block) {
        logPrintf(kNoOptionBlock, code);
        s->r[0] = 0xFFFFFFFFu;
        return;
      }
      for (u32 i = 0; i < n; i++) {
        char k = row->block[i];
        block[i] = k == 'c' ? guestTable[i] : wrapCallback(guestTable[i], (u32)(k - '0'));
      }
      words[1] = (u32)(uptr)block;
    }
  }
  s->r[0] = (u32)hostCallWords(host, words, row->words);
}
