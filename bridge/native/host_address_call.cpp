#include "bridge/native/host_address_call.h"

#include "bridge/native/guest_thunks.h"
#include "bridge/native/host_binding.h"
#include "bridge/native/library_call_slow_path.h"
#include "codecache/block_hash.h"
#include "platform/platform.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"
#include "runtime/runloop.h"
#include "runtime/signals.h"
#include "runtime/thread_block.h"

namespace {

// ---------------------------------------------------------------------------
// The signature classes: how a branch into a known host function passes
// its arguments and takes its result. The host arguments are 32-bit stack
// words in cdecl order: first the items of `registers`, then `stackWords`
// guest stack words from r13 up.
//   '0'..'3'  the guest register
//   'E'       the thread's host JNIEnv (in place of the guest's r1)
//   'B'       the result buffer on our stack, the x86 hidden result pointer
//   'T'       the guest function pointer at s0 through wrapGuestFunction
//             with 3 arguments (it takes s0)
// Results: Word EAX into r0; Pair EAX into r0, EDX into r1; Float the x87
// result's float bits into r0; Double its double bits into r0 (low), r1;
// Rec4 and Rec32 the first 4 or 32 buffer bytes to guest memory at r0, r0
// kept; None the registers kept.

enum HostResult : u8 {
  kHostResultNone,
  kHostResultWord,
  kHostResultPair,
  kHostResultFloat,
  kHostResultDouble,
  kHostResultRec4,
  kHostResultRec32,
  kHostResultUnsupported,  // no call: the numbered message and the fatal stop
};

struct HostSignatureClass {
  u8 number;
  const char* registers;
  u8 stackWords;
  u8 result;
};

#define CLASS(n, registers, stack, result) {n, registers, stack, kHostResult##result}
constexpr HostSignatureClass HostSignatureClassTable[kHostSignatureClassCount] = {
    CLASS(0, "0123", 0, None),   CLASS(1, "012", 0, None),     CLASS(2, "0", 0, None),
    CLASS(3, "0123", 0, Word),   CLASS(4, "0123", 1, None),    CLASS(5, "01", 0, Word),
    CLASS(6, "0123", 2, Word),   CLASS(7, "012", 0, Word),     CLASS(8, "0", 0, Word),
    CLASS(9, "01", 0, None),     CLASS(10, "0123", 1, Word),   CLASS(11, "0123", 2, None),
    CLASS(12, "0123", 4, None),  CLASS(13, "0123", 7, None),   CLASS(14, "0123", 3, None),
    CLASS(15, "0123", 3, None),  CLASS(16, "0123", 1, None),   CLASS(17, "0123", 2, None),
    CLASS(18, "0123", 6, None),  CLASS(19, "0123", 2, None),   CLASS(20, "0123", 4, None),
    CLASS(21, "012", 0, Word),   CLASS(22, "01", 0, Word),     CLASS(23, "B1", 0, Rec4),
    CLASS(24, "0123", 5, Word),  CLASS(25, "0123", 5, None),   CLASS(26, "0123", 0, Word),
    CLASS(27, "023", 2, None),   CLASS(28, "0", 0, Float),     CLASS(29, "01", 0, None),
    CLASS(30, "B123", 0, Rec32), CLASS(31, "B123", 0, Rec32),  CLASS(32, "023", 3, Word),
    CLASS(33, "023", 0, None),   CLASS(34, "023", 1, None),    CLASS(35, "023", 2, Word),
    CLASS(36, "012", 0, None),   CLASS(37, "B12", 0, Rec4),    CLASS(38, "023", 0, Word),
    CLASS(39, "0123", 0, Word),  CLASS(40, "023", 0, None),    CLASS(41, "B123", 0, Rec4),
    CLASS(42, "0123", 0, None),  CLASS(43, "023", 2, Word),    CLASS(44, "0123", 2, Word),
    CLASS(45, "0E", 0, None),    CLASS(46, "B123", 7, Rec4),   CLASS(47, "B123", 11, Rec4),
    CLASS(48, "B123", 6, Rec4),  CLASS(49, "0123", 0, Word),   CLASS(50, "", 0, Unsupported),
    CLASS(51, "0123", 3, Word),  CLASS(52, "B123", 3, Rec4),   CLASS(53, "0E23", 0, None),
    CLASS(54, "0123", 7, Word),  CLASS(55, "0123", 3, Word),   CLASS(56, "0123", 4, Word),
    CLASS(57, "012", 5, Word),   CLASS(58, "B123", 1, Rec4),   CLASS(59, "023", 1, Word),
    CLASS(60, "0123", 4, Word),  CLASS(61, "0123", 3, Word),   CLASS(62, "0123T", 0, None),
    CLASS(63, "0123", 6, Word),  CLASS(64, "01", 0, Word),     CLASS(65, "0", 0, Word),
    CLASS(66, "01", 0, Float),   CLASS(67, "0123", 0, Float),  CLASS(68, "012", 0, Float),
    CLASS(69, "012", 0, Double), CLASS(70, "023", 3, Word),    CLASS(71, "023", 3, Word),
    CLASS(72, "01", 0, Pair),    CLASS(73, "B12", 0, Rec32),   CLASS(74, "B123", 0, Rec32),
    CLASS(75, "023", 5, None),   CLASS(76, "023", 4, None),    CLASS(77, "0123", 4, Word),
    CLASS(78, "0", 0, Double),   CLASS(79, "023", 1, Word),    CLASS(80, "012", 3, Word),
    CLASS(81, "012", 4, Word),   CLASS(82, "023", 4, Word),    CLASS(83, "023", 4, Word),
    CLASS(84, "012", 0, Float),
};
#undef CLASS

constexpr bool classesInOrder() {
  for (u32 i = 0; i < kHostSignatureClassCount; i++)
    if (HostSignatureClassTable[i].number != i) return false;
  return true;
}
static_assert(classesInOrder(), "the classes in number order");

enum : u32 {
  kMaxClassWords = 16,  // class 47: rec, r1 to r3 and eleven stack words
  kRecBufferWords = 8,  // the largest returned record: 32 bytes
  kThunkArgumentCount = 3,
};

// ---------------------------------------------------------------------------
// The names whose ARM mangling differs from the x86 one, for the fallback:
// a host address whose x86 name no loaded library defines is looked up
// under its ARM name. va_list is char* ("Pc") on x86, std::__va_list
// ("St9__va_list") in the ARM C++ ABI.

struct VaListNamePair {
  const char* x86Name;
  const char* armName;
};
#define VA_LIST_PAIR(prefix) {prefix "Pc", prefix "St9__va_list"}
const VaListNamePair VaListNamePairTable[] = {
    VA_LIST_PAIR("_ZN7android7Surface7performEi"),
    VA_LIST_PAIR("_ZN7android7Surface15dispatchConnectE"),
    VA_LIST_PAIR("_ZN7android7Surface18dispatchDisconnectE"),
    VA_LIST_PAIR("_ZN7android7Surface22dispatchSetBufferCountE"),
    VA_LIST_PAIR("_ZN7android7Surface26dispatchSetBuffersGeometryE"),
    VA_LIST_PAIR("_ZN7android7Surface28dispatchSetBuffersDimensionsE"),
    VA_LIST_PAIR("_ZN7android7Surface32dispatchSetBuffersUserDimensionsE"),
    VA_LIST_PAIR("_ZN7android7Surface24dispatchSetBuffersFormatE"),
    VA_LIST_PAIR("_ZN7android7Surface22dispatchSetScalingModeE"),
    VA_LIST_PAIR("_ZN7android7Surface27dispatchSetBuffersTransformE"),
    VA_LIST_PAIR("_ZN7android7Surface27dispatchSetBuffersTimestampE"),
    VA_LIST_PAIR("_ZN7android7Surface15dispatchSetCropE"),
    VA_LIST_PAIR("_ZN7android7Surface16dispatchSetUsageE"),
    VA_LIST_PAIR("_ZN7android7Surface12dispatchLockE"),
    VA_LIST_PAIR("_ZN7android7Surface21dispatchUnlockAndPostE"),
    VA_LIST_PAIR("_ZN8SkString7appendfEPKc"),
    VA_LIST_PAIR("_ZN7android7String813appendFormatVEPKc"),
    VA_LIST_PAIR("_ZN7android7String87formatVEPKc"),
};
#undef VA_LIST_PAIR

// ---------------------------------------------------------------------------
// The lookups of the build.

// The known host functions with their library rows and classes, in the
// order of host_binding's table; their bound addresses come from it.
struct KnownFunctionClass {
  const char* name;
  u8 library;
  u8 signatureClass;
};
#define KNOWN_HOST_FUNCTION(name, library, signatureClass) {name, library, signatureClass},
const KnownFunctionClass KnownFunctionClassTable[] = {
#include "bridge/native/stubs/known_host_functions.inc"
};
#undef KNOWN_HOST_FUNCTION

bool knownFunctionAtDefault(u32 address, u32* signatureClass) {
  if (!address) return false;
  for (u32 i = 0; i < VM_ARRAY_SIZE(KnownFunctionClassTable); i++) {
    if (knownHostFunctionAddress(KnownFunctionClassTable[i].name) != address) continue;
    *signatureClass = KnownFunctionClassTable[i].signatureClass;
    return true;
  }
  return false;
}

bool platformDladdrDefault(u32 address, GuestDlInfo* info) {
  u32 words[4] = {0, 0, 0, 0};
  if (!platform.describeAddress || !platform.describeAddress(address, words)) return false;
  *info = {words[0], words[1], words[2], words[3]};
  return true;
}

// The first host-provided record whose [base, base + size) holds the
// address; in its platform record (the device linker's library record,
// laid out as the start of a LibraryRecord) a global or weak defined symbol
// at exactly the address. Only the device linker's handles are such
// records.
u32 findSymbolForHostAddressCallDefault(u32 address, GuestDlInfo* info) {
  for (LibraryRecord* r = HostBackedLibraryList.head; r; r = r->next) {
    if (!(r->flags & kLibraryHostProvided)) continue;
    if (address < r->base || address - r->base >= r->size) continue;
    if (rtStrcmp(platform.name, "device") != 0 || !r->dynamic) return 0;
    const LibraryRecord* p = (const LibraryRecord*)(uptr)r->dynamic;
    if (!p->symtab || !p->bucket || !p->chain) return 0;
    const u32* buckets = (const u32*)(uptr)p->bucket;
    const u32* chains = (const u32*)(uptr)p->chain;
    for (u32 b = 0; b < p->nbucket; b++) {
      for (u32 i = buckets[b], steps = 0; i && i < p->nchain && steps < p->nchain; i = chains[i], steps++) {
        const Elf32Sym* s = (const Elf32Sym*)(uptr)(p->symtab + 16 * i);
        u32 bind = s->st_info >> 4;
        if ((bind != 1 && bind != 2) || s->st_shndx == 0) continue;
        if (p->base + s->st_value != address) continue;
        *info = {(u32)(uptr)p->name, p->base, p->strtab + s->st_name, address};
        return 1;
      }
    }
    return 0;
  }
  return 0;
}

// dlsym(RTLD_DEFAULT); a miss leaves no pending dlerror message behind.
u32 lookupGlobalSymbolDefault(const char* name) {
  u32 address = guestDlsym(kRtldDefault, name);
  if (!address) guestDlerror();
  return address;
}

void addBlockAliasDefault(u32 target, u32 alias) { addBlockAlias(target, alias); }

// ---------------------------------------------------------------------------
// The call.

u32 guestStackWord(const GuestCpuState* s, u32 index) { return *(const u32*)(uptr)(s->r[13] + 4 * index); }

void callKnownFunction(GuestCpuState* s, u32 function, const HostSignatureClass& c) {
  u32 rec[kRecBufferWords];
  rtMemset(rec, 0, sizeof rec);
  u32 words[kMaxClassWords];
  u32 count = 0;
  u32 stackFrom = 0;
  for (const char* p = c.registers; *p; p++) {
    switch (*p) {
      case 'E': words[count++] = currentThreadRecord()->hostJniEnv; break;
      case 'B': words[count++] = (u32)(uptr)rec; break;
      case 'T':
        words[count++] = wrapGuestFunction(guestStackWord(s, 0), kThunkArgumentCount);
        stackFrom = 1;
        break;
      default: words[count++] = s->r[*p - '0']; break;
    }
  }
  for (u32 k = 0; k < c.stackWords; k++) words[count++] = guestStackWord(s, stackFrom + k);

  u32 saved = markHostCall();
  u64 result;
  if (c.result == kHostResultFloat) result = hostCallFloatBits(function, words, count);
  else if (c.result == kHostResultDouble) result = hostCallDoubleBits(function, words, count);
  else result = hostCallWords(function, words, count);
  unmarkHostCall(saved);

  switch (c.result) {
    case kHostResultWord:
    case kHostResultFloat: s->r[0] = (u32)result; break;
    case kHostResultPair:
    case kHostResultDouble:
      s->r[0] = (u32)result;
      s->r[1] = (u32)(result >> 32);
      break;
    case kHostResultRec4: rtMemcpy((void*)(uptr)s->r[0], rec, 4); break;
    case kHostResultRec32: rtMemcpy((void*)(uptr)s->r[0], rec, 32); break;
    default: break;
  }
}

// A host address that is no known function: the guest symbol of its name.
void sendToGuestSymbol(GuestCpuState* s, u32 address) {
  const HostAddressLookups& l = hostAddressLookups;
  GuestDlInfo info = {0, 0, 0, 0};
  if (!l.platformDladdr(address, &info) && !l.findSymbolForHostAddressCall(address, &info)) fatalStop();
  if (!info.symbolName) {
    logPrintf(kUnsupported104, (u32)kHostNoSymbolNameCode);
    fatalStop();
  }
  const char* name = (const char*)(uptr)info.symbolName;
  u32 target = l.lookupGlobalSymbol(name);
  if (!target) {
    const char* armName = armNameOfHostFunction(name);
    if (armName) target = l.lookupGlobalSymbol(armName);
  }
  // The name resolving to the host address itself would branch here again.
  if (!target || target == address) fatalStop();
  l.addBlockAlias(target, address);
  s->r[15] = target;
  s->pcSplit = 0;
}

}  // namespace

const HostAddressLookups kDefaultHostAddressLookups = {
    knownFunctionAtDefault, platformDladdrDefault, findSymbolForHostAddressCallDefault, lookupGlobalSymbolDefault,
    addBlockAliasDefault,
};
HostAddressLookups hostAddressLookups = kDefaultHostAddressLookups;

const char* armNameOfHostFunction(const char* x86Name) {
  for (const VaListNamePair& p : VaListNamePairTable)
    if (rtStrcmp(p.x86Name, x86Name) == 0) return p.armName;
  return nullptr;
}

void handleHostAddressCall() {
  GuestCpuState* s = currentGuestState();
  u32 address = s->exitValue;
  u32 signatureClass = 0;
  if (!hostAddressLookups.knownFunctionAt(address, &signatureClass) || signatureClass >= kHostSignatureClassCount) {
    sendToGuestSymbol(s, address);
    return;
  }
  // Bit 0 of the return address selects Thumb.
  s->r[15] = s->r[14];
  s->pcSplit = 0;
  const HostSignatureClass& c = HostSignatureClassTable[signatureClass];
  if (c.result == kHostResultUnsupported) {
    logPrintf(kUnsupported103, (u32)kHostUnsupportedClassCode);
    fatalStop();
  }
  callKnownFunction(s, address, c);
}
