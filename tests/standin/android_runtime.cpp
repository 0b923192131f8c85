// A stand-in for the Android runtime's side of the native bridge: an i686
// glibc program that loads libvelmora with dlopen, looks up its entry
// points, hands it the RuntimeCallbacks record {log, methodShorty} and calls
// the exports as the runtime does. Each scenario prints one line per fact
// it checks; tests/standin/run_case.sh compares the lines with the expected
// ones in tests/standin/expected.
//
//   android_runtime [--zygote NAME] [--as NAME] [--displace MIB] [--library PATH] SCENARIO [ARGS...]
//
// --displace MIB takes that much address space before libvelmora is
// loaded, so that the library lands at another address.
// --zygote NAME runs the rest as the child of a parent process named
// "zygote", itself under NAME (the application's process then passes
// isZygoteProcess).
// --as NAME runs the scenario with NAME as the command line (what an
// application process shows after the zygote renamed it), by executing the
// program again with that argv[0].
#include <dirent.h>
#include <dlfcn.h>
#include <time.h>
#include <errno.h>
#include <fcntl.h>
#include <jni.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "jni_model.h"

namespace {

// The record that dvm2vlInit receives.
struct RuntimeCallbacks {
  int (*log)(int priority, const char* tag, const char* format, ...);
  const char* (*methodShorty)(jmethodID method);
};

// The C library's struct sigaction as nb_sigaction takes it (bionic's
// 32-bit x86 layout).
struct BridgeSigaction {
  void (*handler)(int, siginfo_t*, void*);
  uint32_t mask;
  uint32_t flags;
  void (*restorer)();
};

struct NativeBridge {
  int32_t (*init)(const RuntimeCallbacks*);
  uint32_t (*needed)(uint32_t address);
  uint32_t (*dlopen)(const char* path, uint32_t flags);
  uint32_t (*dlsym)(uint32_t handle, const char* name);
  uint32_t (*nativeMethodHelper)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
  int32_t (*getAppInfo)(uint32_t type);
  void (*createActivity)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
  int32_t (*sigaction)(int32_t sig, const BridgeSigaction* act, BridgeSigaction* oldact);
};

NativeBridge bridge;
void* bridgeHandle;
pthread_mutex_t printLock = PTHREAD_MUTEX_INITIALIZER;
int loadingLines;

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  pthread_mutex_lock(&printLock);
  va_list ap;
  va_start(ap, format);
  vprintf(format, ap);
  va_end(ap);
  putchar('\n');
  fflush(stdout);
  pthread_mutex_unlock(&printLock);
}

const char* yes(bool b) { return b ? "yes" : "no"; }

// The runtime's log function: one line per message, the thread id that the
// library puts first replaced by "tid" so that the lines compare.
int runtimeLog(int priority, const char* tag, const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  size_t n = strlen(text);
  while (n && text[n - 1] == '\n') text[--n] = 0;
  const char* body = text;
  if (body[0] == '[') {
    const char* p = body + 1;
    while (*p >= '0' && *p <= '9') p++;
    if (*p == ']' && p > body + 1) body = p + 1;
  }
  // Paths under the test device root print relative to it.
  std::string line = body;
  for (size_t at; (at = line.find(VELMORA_TEST_DEVICE_ROOT)) != std::string::npos;)
    line.replace(at, strlen(VELMORA_TEST_DEVICE_ROOT), "<devroot>");
  body = line.c_str();
  pthread_mutex_lock(&printLock);
  if (strstr(body, "Loading library(")) loadingLines++;
  printf("log %d %s [tid]%s\n", priority, tag, body);
  fflush(stdout);
  pthread_mutex_unlock(&printLock);
  return 0;
}

// The shorty of a method of the Java model (jni_model.h); no scenario
// hands the library any other method ID.
const char* methodShorty(jmethodID method) { return jnimodel::methodShorty(method); }

const RuntimeCallbacks callbacks = {runtimeLog, methodShorty};

template <typename T>
void bind(T* slot, const char* name) {
  *slot = (T)dlsym(bridgeHandle, name);
  if (!*slot) {
    printf("missing export %s\n", name);
    exit(1);
  }
}

void loadBridge(const char* path) {
  bridgeHandle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!bridgeHandle) {
    printf("cannot load %s: %s\n", path, dlerror());
    exit(1);
  }
  bind(&bridge.init, "dvm2vlInit");
  bind(&bridge.needed, "dvm2vlNeeded");
  bind(&bridge.dlopen, "dvm2vlDlopen");
  bind(&bridge.dlsym, "dvm2vlDlsym");
  bind(&bridge.nativeMethodHelper, "dvm2vlNativeMethodHelper");
  bind(&bridge.getAppInfo, "dvm2vlGetAppInfo");
  bind(&bridge.createActivity, "androidrt2vlCreateActivity");
  bind(&bridge.sigaction, "nb_sigaction");
}

// One line of /proc/self/maps.
struct Mapping {
  uint32_t start, end;
  std::string perms;
};

std::vector<Mapping> readMaps() {
  std::vector<Mapping> maps;
  FILE* f = fopen("/proc/self/maps", "r");
  char line[1024];
  while (f && fgets(line, sizeof line, f)) {
    unsigned long lo, hi;
    char perms[8];
    if (sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) == 3) maps.push_back({(uint32_t)lo, (uint32_t)hi, perms});
  }
  if (f) fclose(f);
  return maps;
}

// The mappings that cover [start, end) in order, cut to it and merged by
// permissions.
std::vector<Mapping> layoutOf(uint32_t start, uint32_t end) {
  std::vector<Mapping> out;
  for (const Mapping& m : readMaps()) {
    if (m.end <= start || m.start >= end) continue;
    Mapping c = {m.start < start ? start : m.start, m.end > end ? end : m.end, m.perms};
    if (!out.empty() && out.back().end == c.start && out.back().perms == c.perms) out.back().end = c.end;
    else out.push_back(c);
  }
  return out;
}

// The guest library region: the one inaccessible mapping of 0x14000000
// bytes.
bool findLibraryRegion(uint32_t* base) {
  for (const Mapping& m : readMaps())
    if (m.perms == "---p" && m.end - m.start == 0x14000000) {
      *base = m.start;
      return true;
    }
  return false;
}

// The code-cache area's executable part: a mapping of exactly 32 MB made
// of a read-execute copy (or none) and read-write-execute memory.
bool findTranslationArea(uint32_t* base, uint32_t* copyEnd) {
  std::vector<Mapping> maps = readMaps();
  for (size_t i = 0; i < maps.size(); i++) {
    if (maps[i].perms != "rwxp") continue;
    uint32_t start = maps[i].start;
    uint32_t copy = start;
    if (i > 0 && maps[i - 1].perms == "r-xp" && maps[i - 1].end == start) start = maps[i - 1].start;
    if (maps[i].end - start == 0x2000000) {
      *base = start;
      *copyEnd = copy;
      return true;
    }
  }
  return false;
}

bool started() {
  uint32_t base;
  return findLibraryRegion(&base);
}

int init() { return bridge.init(&callbacks); }

// The data directory that the library derives from the command line.
std::string dataDirectory(const char* package) {
  char path[512];
  snprintf(path, sizeof path, "%s/data/user/%u/%s", VELMORA_TEST_DEVICE_ROOT, (unsigned)(getuid() / 100000),
           package);
  return path;
}

void makeDirectories(const std::string& path) {
  for (size_t i = 1; i <= path.size(); i++)
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

void writeFile(const std::string& path, const void* bytes, size_t n) {
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(bytes, 1, n, f);
  fclose(f);
}

// Scenarios --------------------------------------------------------------

int initTwice(int, char**) {
  say("dvm2vlInit %d", init());
  say("started %s", yes(started()));
  say("dvm2vlInit %d", init());
  return 0;
}

pthread_barrier_t startBarrier;
int concurrentFailures;

void* concurrentCaller(void*) {
  pthread_barrier_wait(&startBarrier);
  int r = init();
  // What start-up builds must be complete when any caller returns.
  uint32_t base, copyEnd;
  bool ready = findLibraryRegion(&base) && findTranslationArea(&base, &copyEnd);
  if (r != 1 || !ready) __atomic_add_fetch(&concurrentFailures, 1, __ATOMIC_SEQ_CST);
  return nullptr;
}

int initConcurrent(int argc, char** argv) {
  int n = argc > 0 ? atoi(argv[0]) : 8;
  pthread_barrier_init(&startBarrier, nullptr, (unsigned)n);
  std::vector<pthread_t> threads((size_t)n);
  for (pthread_t& t : threads) pthread_create(&t, nullptr, concurrentCaller, nullptr);
  for (pthread_t& t : threads) pthread_join(t, nullptr);
  say("%d callers returned 1 after start-up finished: %s", n, yes(concurrentFailures == 0));
  say("loading lines %d", loadingLines);
  return 0;
}

struct AppInfoRow {
  const char* what;
  int length;  // -1: no file
  int32_t words[2];
};

const AppInfoRow kAppInfoRows[] = {
    {"no file", -1, {0, 0}},
    {"3 bytes", 3, {50, 0}},
    {"19", 4, {19, 0}},
    {"20", 4, {20, 0}},
    {"160", 4, {160, 0}},
    {"161", 4, {161, 0}},
    {"-1", 4, {-1, 0}},
    {"0", 4, {0, 0}},
    {"8 bytes 42 7", 8, {42, 7}},
};

void appInfoTable(const std::string& file) {
  for (const AppInfoRow& row : kAppInfoRows) {
    unlink(file.c_str());
    if (row.length >= 0) writeFile(file, row.words, (size_t)row.length);
    say("figure %s: %d", row.what, bridge.getAppInfo(1));
  }
}

int appInfo(int, char**) {
  std::string dir = dataDirectory("com.example.appinfo");
  makeDirectories(dir);
  std::string file = dir + "/.appInfo";
  // Before dvm2vlInit: only the identity and the data directory are needed.
  appInfoTable(file);
  say("started %s", yes(started()));
  init();
  int32_t fifty = 50;
  writeFile(file, &fifty, 4);
  say("type 1: %d", bridge.getAppInfo(1));
  say("type 0: %d", bridge.getAppInfo(0));
  say("type 2: %d", bridge.getAppInfo(2));
  unlink(file.c_str());
  rmdir(dir.c_str());
  return 0;
}

int appInfoNoDirectory(int, char**) {
  say("figure: %d", bridge.getAppInfo(1));
  init();
  say("figure: %d", bridge.getAppInfo(1));
  return 0;
}

sigjmp_buf faultJump;
volatile int handlerRuns;
volatile int faultSignal;

void keptHandler(int sig, siginfo_t*, void*) {
  faultSignal = sig;
  siglongjmp(faultJump, 1);
}

void hostHandler(int, siginfo_t*, void*) { handlerRuns++; }

void (*hostAction(int sig))(int, siginfo_t*, void*) {
  struct sigaction sa;
  sigaction(sig, nullptr, &sa);
  return sa.sa_sigaction;
}

int signalActions(int, char**) {
  const int refused[] = {0, -1, 65, 9, 19, 1000};
  for (int sig : refused) say("nb_sigaction(%d) %d", sig, bridge.sigaction(sig, nullptr, nullptr));
  say("started by a refused signal %s", yes(started()));

  BridgeSigaction act = {hostHandler, 0, SA_SIGINFO, nullptr};
  BridgeSigaction old;
  memset(&old, 0xff, sizeof old);
  say("nb_sigaction(SIGUSR1) %d", bridge.sigaction(SIGUSR1, &act, &old));
  say("started by nb_sigaction %s", yes(started()));
  say("SIGUSR1 action given to the host %s", yes(hostAction(SIGUSR1) == hostHandler));
  raise(SIGUSR1);
  say("SIGUSR1 handler ran %d", handlerRuns);

  for (int sig : {SIGSEGV, SIGBUS}) {
    BridgeSigaction kept = {keptHandler, 0, SA_SIGINFO | SA_NODEFER, nullptr};
    memset(&old, 0xff, sizeof old);
    int r = bridge.sigaction(sig, &kept, &old);
    say("nb_sigaction(%d) %d, no earlier action %s", sig, r, yes(old.handler == nullptr));
    say("signal %d stays the runtime's %s", sig, yes(hostAction(sig) != keptHandler && hostAction(sig) != nullptr));
    BridgeSigaction query;
    memset(&query, 0, sizeof query);
    bridge.sigaction(sig, nullptr, &query);
    say("signal %d reports the kept action %s", sig, yes(query.handler == keptHandler));
  }

  // A fault of the host program's own goes to the kept handler.
  if (sigsetjmp(faultJump, 1) == 0) {
    *(volatile int*)16 = 1;
    say("the stray write did not fault");
  } else {
    say("stray fault reached the kept handler with signal %d", faultSignal);
  }

  bool allAccepted = true;
  for (int sig = 1; sig <= 64; sig++) {
    if (sig == 9 || sig == 19) continue;
    BridgeSigaction q;
    if (bridge.sigaction(sig, nullptr, &q) != 0) allAccepted = false;
  }
  say("every other signal of 1 to 64 accepted %s", yes(allAccepted));
  return 0;
}

struct NeededAnswers {
  uint32_t base;
  uint32_t answers[5];
};

void askNeeded(NeededAnswers* a) {
  a->answers[0] = bridge.needed(a->base);
  a->answers[1] = bridge.needed(a->base + 0x14000000 - 1);
  a->answers[2] = bridge.needed(a->base + 0x14000000);
  a->answers[3] = bridge.needed(a->base - 1);
  a->answers[4] = bridge.needed((uint32_t)(uintptr_t)&askNeeded);
}

void* neededOnNewThread(void* arg) {
  askNeeded((NeededAnswers*)arg);
  return nullptr;
}

void sayNeeded(const char* who, const NeededAnswers& a) {
  say("%s: base %u, last byte %u, end %u, below %u, host code %u", who, a.answers[0], a.answers[1], a.answers[2],
      a.answers[3], a.answers[4]);
}

int needed(int, char**) {
  say("before start-up: 0x4000000 %u, 0x1000 %u", bridge.needed(0x4000000), bridge.needed(0x1000));
  init();
  NeededAnswers a;
  say("guest library region of 0x14000000 bytes %s", yes(findLibraryRegion(&a.base)));
  askNeeded(&a);
  sayNeeded("main thread", a);
  NeededAnswers b = a;
  pthread_t t;
  pthread_create(&t, nullptr, neededOnNewThread, &b);
  pthread_join(t, nullptr);
  sayNeeded("new thread", b);
  return 0;
}

// The helper segment's place in the library file, from its symbol table
// (the script reads it with nm): the segment's start and end and the
// fix-up table.
int helperCopy(int argc, char** argv) {
  if (argc < 3) return 2;
  uint32_t segStart = (uint32_t)strtoul(argv[0], nullptr, 16);
  uint32_t segEnd = (uint32_t)strtoul(argv[1], nullptr, 16);
  uint32_t table = (uint32_t)strtoul(argv[2], nullptr, 16);
  init();
  Dl_info info;
  dladdr((void*)bridge.init, &info);
  const uint8_t* seg = (const uint8_t*)info.dli_fbase + segStart;
  const uint32_t* fixups = (const uint32_t*)((const uint8_t*)info.dli_fbase + table);
  uint32_t size = segEnd - segStart;
  uint32_t base = 0, copyEnd = 0;
  say("translation area found %s", yes(findTranslationArea(&base, &copyEnd)));
  say("area at 0x%08x", base);
  const uint8_t* copy = (const uint8_t*)(uintptr_t)base;
  uint32_t rounded = (size + 0x3fff) & ~0x3fffu;
  say("copy read-execute, rounded to 16 KB %s", yes(copyEnd - base == rounded));
  std::vector<Mapping> layout = layoutOf(base, base + 0x4100000);
  bool shape = layout.size() == 3 && layout[0].perms == "r-xp" && layout[1].perms == "rwxp" &&
               layout[1].end == base + 0x2000000 && layout[2].perms == "rw-p" && layout[2].end == base + 0x4100000;
  say("then read-write-execute to 32 MB and read-write to 65 MB %s", yes(shape));
  say("first word is the first trap word %s", yes(memcmp(copy, seg, 4) == 0));
  uint32_t count = fixups[0];
  std::vector<bool> fixed(size, false);
  bool sameTargets = count > 0;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t at = fixups[1 + i];
    int32_t d0, d1;
    memcpy(&d0, seg + at, 4);
    memcpy(&d1, copy + at, 4);
    uint32_t t0 = (uint32_t)(uintptr_t)seg + at + 4 + (uint32_t)d0;
    uint32_t t1 = base + at + 4 + (uint32_t)d1;
    // Each fixed field is relative to the code's own place (a CALL or JMP
    // displacement, or the offset that position-independent code adds to
    // its own address to find its GOT) and reaches outside the segment.
    bool outward = t0 - (uint32_t)(uintptr_t)seg >= size;
    if (t0 != t1 || !outward) {
      if (sameTargets) say("  entry %u at 0x%x: targets %08x %08x", i, at, t0, t1);
      sameTargets = false;
    }
    for (int k = 0; k < 4; k++) fixed[at + k] = true;
  }
  say("every fix-up reaches the same target from the copy %s", yes(sameTargets));
  bool restEqual = true;
  for (uint32_t i = 0; i < size; i++)
    if (!fixed[i] && copy[i] != seg[i]) restEqual = false;
  say("every other byte as in the segment %s", yes(restEqual));
  return 0;
}

int areaElsewhere(int, char**) {
  void* p = mmap((void*)0x18000000, 0x10000, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  say("0x18000000 taken beforehand %s", yes(p == (void*)0x18000000));
  say("dvm2vlInit %d", init());
  uint32_t base = 0, copyEnd = 0;
  say("translation area found %s", yes(findTranslationArea(&base, &copyEnd)));
  say("elsewhere %s, aligned to 16 KB %s", yes(base != 0x18000000), yes((base & 0x3fff) == 0));
  say("no copy at its start %s", yes(copyEnd == base));
  std::vector<Mapping> layout = layoutOf(base, base + 0x4100000);
  bool shape = layout.size() == 2 && layout[0].perms == "rwxp" && layout[0].end == base + 0x2000000 &&
               layout[1].perms == "rw-p" && layout[1].end == base + 0x4100000;
  say("read-write-execute to 32 MB and read-write to 65 MB %s", yes(shape));
  if (!shape)
    for (const Mapping& m : layout) say("  %08x-%08x %s", m.start, m.end, m.perms.c_str());
  uint32_t region;
  say("guest library region %s", yes(findLibraryRegion(&region) && bridge.needed(region) == 1));
  return 0;
}

// The auxiliary vector copy in the application's cache directory and the
// data directory of the package (the command line cut at ':').
int identity(int argc, char** argv) {
  const char* package = argc > 0 ? argv[0] : "com.example.app";
  std::string dir = dataDirectory(package);
  std::string cache = dir + "/cache";
  makeDirectories(cache);
  std::string copyPath = cache + "/proc_auxv";
  unlink(copyPath.c_str());
  int32_t figure = 77;
  writeFile(dir + "/.appInfo", &figure, 4);
  say("user %u", (unsigned)(getuid() / 100000));
  say("figure from %s: %d", package, bridge.getAppInfo(1));
  init();
  FILE* f = fopen(copyPath.c_str(), "rb");
  say("auxv copy written %s", yes(f != nullptr));
  std::vector<uint32_t> copy, real;
  uint32_t w;
  while (f && fread(&w, 4, 1, f) == 1) copy.push_back(w);
  if (f) fclose(f);
  FILE* a = fopen("/proc/self/auxv", "rb");
  while (a && fread(&w, 4, 1, a) == 1) real.push_back(w);
  if (a) fclose(a);
  bool same = copy.size() == real.size() && !copy.empty();
  uint32_t hwcap = 0;
  for (size_t i = 0; same && i + 1 < copy.size(); i += 2) {
    if (copy[i] != real[i]) same = false;
    if (copy[i] == 16) hwcap = copy[i + 1];
    else if (copy[i + 1] != real[i + 1]) same = false;
  }
  say("entries as in /proc/self/auxv but AT_HWCAP %s", yes(same));
  say("AT_HWCAP 0x%08x", hwcap);
  unlink(copyPath.c_str());
  unlink((dir + "/.appInfo").c_str());
  rmdir(cache.c_str());
  rmdir(dir.c_str());
  return 0;
}

// Native methods ---------------------------------------------------------
//
// tests/standin/fixtures/native_methods.c built twice: an ARM flat image
// (ARM or Thumb state) mapped at its link address and called through
// dvm2vlNativeMethodHelper as the runtime calls a native method, and an
// i686 shared object whose functions are called directly. Each case prints
// both answers, which must agree, and the two words of the result record.

// One argument: its type letter and its bits (narrow kinds sign- or
// zero-extended to 32 bits, as the runtime holds them).
struct NativeArg {
  char type;
  uint64_t bits;
};

NativeArg argI(int32_t v) { return {'I', (uint32_t)v}; }
NativeArg argJ(int64_t v) { return {'J', (uint64_t)v}; }
NativeArg argS(int16_t v) { return {'S', (uint32_t)(int32_t)v}; }
NativeArg argB(int8_t v) { return {'B', (uint32_t)(int32_t)v}; }
NativeArg argC(uint16_t v) { return {'C', v}; }
NativeArg argZ(uint8_t v) { return {'Z', v}; }
NativeArg argF(float v) {
  uint32_t b;
  memcpy(&b, &v, 4);
  return {'F', b};
}
NativeArg argD(double v) {
  uint64_t b;
  memcpy(&b, &v, 8);
  return {'D', b};
}

bool isWideType(char t) { return t == 'J' || t == 'D'; }

struct NativeCase {
  const char* label;
  const char* function;
  char returnType;
  std::vector<NativeArg> args;
};

// The class reference and the host JNIEnv that the runtime passes; guest
// code only hands them back.
const uint32_t kClassRef = 0x1234abcd;
JNIEnv hostEnvObject;
const uint32_t kMarker = 0xa5a5a5a5;

const std::vector<NativeCase>& nativeCases() {
  static const std::vector<NativeCase> cases = {
      {"two ints", "addInts", 'I', {argI(7), argI(-5)}},
      {"result ignored", "addInts", 'V', {argI(7), argI(-5)}},
      {"word 0x1ff as byte", "sameWord", 'B', {argI(0x1ff)}},
      {"word 0x1ffff as char", "sameWord", 'C', {argI(0x1ffff)}},
      {"word 0x12345678 as short", "sameWord", 'S', {argI(0x12345678)}},
      {"word 0x101 as boolean", "sameWord", 'Z', {argI(0x101)}},
      {"word as object", "sameWord", 'L', {argI((int32_t)0xcafe0010)}},
      {"long in r2:r3, int on the stack", "longFirst", 'J', {argJ(0x123456789ll), argI(-4)}},
      {"int, then long on the stack", "longSecond", 'J', {argI(77), argJ(-0x7000000000ll)}},
      {"int long int on the stack", "stackIntLongInt", 'J',
       {argI(1), argI(2), argI(3), argJ(0x500000006ll), argI(-7)}},
      {"two doubles", "mulDoubles", 'D', {argD(1.25), argD(-3.5)}},
      {"int, then double on the stack", "intThenDouble", 'D', {argI(9), argD(10.5)}},
      {"float int float", "mixFloats", 'F', {argF(2.5f), argI(3), argF(0.25f)}},
      {"fourteen arguments", "manyArguments", 'D',
       {argI(11), argJ(-22), argI(33), argD(4.5), argF(-5.5f), argI(66), argJ(0x7777777777ll), argS(-8), argB(-9),
        argC(0xfffe), argZ(1), argI(12)}},
      {"byte result", "byteSum", 'B', {argI(100), argI(100)}},
      {"char result", "charOf", 'C', {argI(0x12345)}},
      {"short result", "shortOf", 'S', {argI(0x18000)}},
      {"boolean result true", "isGreater", 'Z', {argI(5), argI(-5)}},
      {"boolean result false", "isGreater", 'Z', {argI(-5), argI(5)}},
  };
  return cases;
}

// A result as its Java type sees it, from its low and high words.
std::string javaValue(char type, uint32_t lo, uint32_t hi) {
  char text[64];
  uint64_t wide = ((uint64_t)hi << 32) | lo;
  switch (type) {
    case 'B': snprintf(text, sizeof text, "%d", (int)(int8_t)lo); break;
    case 'C': snprintf(text, sizeof text, "%u", (unsigned)(uint16_t)lo); break;
    case 'S': snprintf(text, sizeof text, "%d", (int)(int16_t)lo); break;
    case 'Z': snprintf(text, sizeof text, "%u", (unsigned)(uint8_t)lo); break;
    case 'I': snprintf(text, sizeof text, "%d", (int)lo); break;
    case 'L': snprintf(text, sizeof text, "0x%08x", lo); break;
    case 'J': snprintf(text, sizeof text, "%lld", (long long)wide); break;
    case 'F': {
      float f;
      memcpy(&f, &lo, 4);
      snprintf(text, sizeof text, "%.9g", f);
      break;
    }
    case 'D': {
      double d;
      memcpy(&d, &wide, 8);
      snprintf(text, sizeof text, "%.17g", d);
      break;
    }
    default: snprintf(text, sizeof text, "none");
  }
  return text;
}

// The i686 twin, called with the case's arguments. In the i386 C calling
// convention every argument is stack words in order (a 64-bit one low word
// first, without padding), so a record of words passed by value lays out
// any argument list; the result comes in EDX:EAX, or ST0 for floating
// point.
struct ArgWords {
  uint32_t w[24];
};

void callTwin(void* function, const NativeCase& c, uint32_t env, uint32_t* lo, uint32_t* hi) {
  ArgWords words = {};
  size_t n = 0;
  words.w[n++] = env;
  words.w[n++] = kClassRef;
  for (const NativeArg& a : c.args) {
    words.w[n++] = (uint32_t)a.bits;
    if (isWideType(a.type)) words.w[n++] = (uint32_t)(a.bits >> 32);
  }
  uint64_t bits = 0;
  if (c.returnType == 'D') {
    double d = ((double (*)(ArgWords))function)(words);
    memcpy(&bits, &d, 8);
  } else if (c.returnType == 'F') {
    float f = ((float (*)(ArgWords))function)(words);
    uint32_t b;
    memcpy(&b, &f, 4);
    bits = b;
  } else {
    bits = ((uint64_t (*)(ArgWords))function)(words);
  }
  *lo = (uint32_t)bits;
  *hi = (uint32_t)(bits >> 32);
}

// The ARM function through the runtime's argument layout: pointers to the
// values, the JNIEnv pointer and the class first; the type string's first
// two letters are not read.
void callArm(uint32_t function, const NativeCase& c, jvalue* record) {
  uint32_t env = (uint32_t)(uintptr_t)&hostEnvObject;
  std::vector<uint64_t> values;
  values.push_back(env);
  values.push_back(kClassRef);
  std::string types = "??";
  for (const NativeArg& a : c.args) {
    values.push_back(a.bits);
    types += a.type;
  }
  std::vector<uint32_t> pointers;
  for (const uint64_t& v : values) pointers.push_back((uint32_t)(uintptr_t)&v);
  bridge.nativeMethodHelper(0, function, (uint32_t)c.returnType, (uint32_t)(uintptr_t)record,
                            (uint32_t)values.size(), (uint32_t)(uintptr_t)types.c_str(),
                            (uint32_t)(uintptr_t)pointers.data());
}

void fillMarker(jvalue* record) {
  uint32_t words[2] = {kMarker, kMarker};
  memcpy(record, words, 8);
}

void recordWords(const jvalue* record, uint32_t* lo, uint32_t* hi) {
  uint32_t words[2];
  memcpy(words, record, 8);
  *lo = words[0];
  *hi = words[1];
}

// One ARM build of the fixture, mapped at its link address, and its
// symbols.
struct ArmImage {
  std::string state;
  uint32_t base;
  std::vector<std::pair<std::string, uint32_t>> symbols;
  void* twin;
  int fd;  // the image's memory

  uint32_t symbol(const char* name) const {
    for (const auto& s : symbols)
      if (s.first == name) return s.second;
    printf("no symbol %s in the %s image\n", name, state.c_str());
    exit(1);
  }
  // A function's address with the Thumb bit of this build.
  uint32_t function(const char* name) const { return symbol(name) | (state == "thumb" ? 1u : 0u); }
  volatile uint32_t* word(const char* name) const { return (volatile uint32_t*)(uintptr_t)symbol(name); }
  void* twinSymbol(const char* name) const {
    void* p = dlsym(twin, name);
    if (!p) {
      printf("no symbol %s in the twin\n", name);
      exit(1);
    }
    return p;
  }
};

// The symbol list is arm-linux-gnueabi-nm's output: "address type name".
void readArmSymbols(ArmImage* image, const char* symsPath) {
  FILE* s = fopen(symsPath, "r");
  char line[512];
  while (s && fgets(line, sizeof line, s)) {
    unsigned long address;
    char type[8], name[256];
    if (sscanf(line, "%lx %7s %255s", &address, type, name) == 3) image->symbols.push_back({name, (uint32_t)address});
  }
  if (s) fclose(s);
}

// The image's memory, up to the end of its zeroed data, from a file shared
// with the child process that a stopping call runs in.
bool mapArmImage(const ArmImage& image, int fd) {
  size_t size = ((image.symbol("_end") - image.base) + 0xfff) & ~(size_t)0xfff;
  if (ftruncate(fd, (off_t)size) != 0) return false;
  void* p = mmap((void*)(uintptr_t)image.base, size, PROT_READ | PROT_WRITE | PROT_EXEC,
                 MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
  return p == (void*)(uintptr_t)image.base;
}

bool loadArmImage(ArmImage* image, const char* binPath, const char* symsPath) {
  readArmSymbols(image, symsPath);
  FILE* b = fopen(binPath, "rb");
  if (!b) return false;
  std::vector<char> bytes(1 << 20);
  bytes.resize(fread(bytes.data(), 1, bytes.size(), b));
  fclose(b);
  image->fd = memfd_create("native_methods", 0);
  return image->fd >= 0 && !bytes.empty() && write(image->fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size() &&
         mapArmImage(*image, image->fd);
}

// The JNIEnv pointer that ARM code receives on the calling thread.
uint32_t guestEnvSeen(const ArmImage& image) {
  NativeCase c = {"env and class", "envAndClass", 'J', {}};
  jvalue record;
  fillMarker(&record);
  callArm(image.function("envAndClass"), c, &record);
  uint32_t lo, hi;
  recordWords(&record, &lo, &hi);
  return hi == kClassRef ? lo : 0;
}

struct ThreadProbe {
  const ArmImage* image;
  uint32_t guestEnv;
  uint32_t lo, hi;
};

void* probeOnNewThread(void* arg) {
  ThreadProbe* probe = (ThreadProbe*)arg;
  const NativeCase& c = nativeCases()[0];
  jvalue record;
  fillMarker(&record);
  callArm(probe->image->function(c.function), c, &record);
  recordWords(&record, &probe->lo, &probe->hi);
  probe->guestEnv = guestEnvSeen(*probe->image);
  return nullptr;
}

// Every case of the table once, ARM and twin; false when any pair
// disagrees. With `print` each case prints its line.
bool runNativeTable(const ArmImage& image, bool print) {
  bool allSame = true;
  uint32_t env = (uint32_t)(uintptr_t)&hostEnvObject;
  for (const NativeCase& c : nativeCases()) {
    jvalue record;
    fillMarker(&record);
    callArm(image.function(c.function), c, &record);
    uint32_t lo, hi, twinLo, twinHi;
    recordWords(&record, &lo, &hi);
    std::string arm = c.returnType == 'V' ? "none" : javaValue(c.returnType, lo, hi);
    std::string x86 = "none";
    if (c.returnType != 'V') {
      callTwin(image.twinSymbol(c.function), c, env, &twinLo, &twinHi);
      x86 = javaValue(c.returnType, twinLo, twinHi);
    }
    bool same = arm == x86;
    allSame = allSame && same;
    if (print)
      say("%s %s: %s | %s same %s, record %08x %08x", image.state.c_str(), c.label, arm.c_str(), x86.c_str(),
          yes(same), lo, hi);
  }
  return allSame;
}

void nativeChecks(const ArmImage& image, const char* symsPath) {
  const char* st = image.state.c_str();
  uint32_t env = (uint32_t)(uintptr_t)&hostEnvObject;
  runNativeTable(image, true);

  // The JNIEnv pointer ARM code sees: the thread's own guest object.
  uint32_t guestEnv = guestEnvSeen(image);
  say("%s count 2: class passed through, guest JNIEnv non-zero and not the host's %s", st,
      yes(guestEnv != 0 && guestEnv != env));
  say("%s guest JNIEnv the same on a second call %s", st, yes(guestEnvSeen(image) == guestEnv));
  ThreadProbe probe = {&image, 0, 0, 0};
  pthread_t t;
  pthread_create(&t, nullptr, probeOnNewThread, &probe);
  pthread_join(t, nullptr);
  say("%s new thread: %s %s, its guest JNIEnv its own %s", st, nativeCases()[0].label,
      javaValue('I', probe.lo, probe.hi).c_str(), yes(probe.guestEnv != 0 && probe.guestEnv != guestEnv));

  // JNI_OnLoad: the guest JavaVM object, the reserved word unchanged, the
  // version in the first word whatever the return letter says.
  uint32_t hostVm = 0x0badc0de, reserved = 0x5eed;
  uint32_t onLoadArgs[2] = {hostVm, reserved};
  jvalue record;
  fillMarker(&record);
  bridge.nativeMethodHelper(1, image.function("onLoad"), 'V', (uint32_t)(uintptr_t)&record, 2, 0,
                            (uint32_t)(uintptr_t)onLoadArgs);
  uint32_t lo, hi;
  recordWords(&record, &lo, &hi);
  int32_t twinVersion = ((int32_t (*)(uint32_t, uint32_t))image.twinSymbol("onLoad"))(hostVm, reserved);
  say("%s JNI_OnLoad: 0x%x | 0x%x same %s, record %08x %08x", st, lo, (uint32_t)twinVersion,
      yes(lo == (uint32_t)twinVersion), lo, hi);
  uint32_t guestVm = *image.word("keptJavaVm");
  Dl_info vmInfo, bridgeInfo;
  bool inLibrary = dladdr((void*)(uintptr_t)guestVm, &vmInfo) && dladdr((void*)bridge.init, &bridgeInfo) &&
                   vmInfo.dli_fbase == bridgeInfo.dli_fbase;
  say("%s JNI_OnLoad: JavaVM is libvelmora's own, not the host's %s, reserved passed %s", st,
      yes(inLibrary && guestVm != hostVm), yes(*image.word("keptReserved") == reserved));

  // Count 0, 'V': the loader's constructor calls. The guest registers it
  // is entered with are those before any call: every call restored them.
  uint32_t armCalls = *image.word("plainCalls");
  int32_t* twinCalls = (int32_t*)image.twinSymbol("plainCalls");
  int32_t twinBefore = *twinCalls;
  fillMarker(&record);
  bridge.nativeMethodHelper(0, image.function("notePlainCall"), 'V', (uint32_t)(uintptr_t)&record, 0, 0, 0);
  ((void (*)())image.twinSymbol("notePlainCall"))();
  recordWords(&record, &lo, &hi);
  say("%s no arguments: +%u | +%d, record %08x %08x", st, *image.word("plainCalls") - armCalls,
      *twinCalls - twinBefore, lo, hi);
  uint32_t before[5], after[5];
  for (int i = 0; i < 5; i++) before[i] = image.word("enteredRegisters")[i];
  runNativeTable(image, false);
  bridge.nativeMethodHelper(0, image.function("notePlainCall"), 'V', 0, 0, 0, 0);
  for (int i = 0; i < 5; i++) after[i] = image.word("enteredRegisters")[i];
  say("%s r0-r3 and sp as before the other calls %s, sp 8-aligned %s", st,
      yes(memcmp(before, after, sizeof before) == 0), yes((after[4] & 7) == 0));

  // Often enough for the functions to be translated: the answers stay.
  bool steady = true;
  for (int round = 0; round < 60; round++) steady = runNativeTable(image, false) && steady;
  say("%s 60 more rounds agree %s", st, yes(steady));

  // A return letter outside the table stops the process after the guest
  // function ran: a fresh process (the runtime's threads would not survive
  // a bare fork) calls it on the same image memory.
  uint32_t callsBefore = *image.word("plainCalls");
  Dl_info library;
  dladdr((void*)bridge.init, &library);
  char base[16], fd[16];
  snprintf(base, sizeof base, "%x", image.base);
  snprintf(fd, sizeof fd, "%d", image.fd);
  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    dup2(quiet, 2);
    execl("/proc/self/exe", "native-call-stop", "--library", library.dli_fname, "native-call-stop", st, base,
          symsPath, fd, (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  say("%s return letter X: stopped by signal %d, the function ran %s", st,
      WIFSIGNALED(status) ? WTERMSIG(status) : -1, yes(*image.word("plainCalls") == callsBefore + 7));
}

// The child of the stopping call: the image memory it was handed, then
// the argument-free function with return letter X.
//   native-call-stop STATE ADDRESS SYMBOLS FD
int nativeCallStop(int argc, char** argv) {
  if (argc < 4) return 2;
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  ArmImage image;
  image.state = argv[0];
  image.base = (uint32_t)strtoul(argv[1], nullptr, 16);
  image.twin = nullptr;
  readArmSymbols(&image, argv[2]);
  image.fd = atoi(argv[3]);
  if (!mapArmImage(image, image.fd)) return 1;
  init();
  jvalue record;
  bridge.nativeMethodHelper(0, image.function("notePlainCall"), 'X', (uint32_t)(uintptr_t)&record, 0, 0, 0);
  return 0;
}

//   native-call TWIN (STATE ADDRESS IMAGE SYMBOLS)...
int nativeCall(int argc, char** argv) {
  if (argc < 5 || (argc - 1) % 4 != 0) return 2;
  say("dvm2vlInit %d", init());
  void* twin = dlopen(argv[0], RTLD_NOW | RTLD_LOCAL);
  if (!twin) {
    printf("cannot load %s: %s\n", argv[0], dlerror());
    return 1;
  }
  for (int i = 1; i + 3 < argc; i += 4) {
    ArmImage image;
    image.state = argv[i];
    image.base = (uint32_t)strtoul(argv[i + 1], nullptr, 16);
    image.twin = twin;
    if (!loadArmImage(&image, argv[i + 2], argv[i + 3])) {
      printf("cannot map %s at 0x%08x\n", argv[i + 2], image.base);
      return 1;
    }
    nativeChecks(image, argv[i + 3]);
  }
  return 0;
}


// ARM libraries loaded through dvm2vlDlopen ------------------------------

// A native method (JNIEnv*, jclass, ints...) returning an int, called as
// the runtime calls one.
int32_t callIntMethod(uint32_t function, std::vector<int32_t> ints) {
  uint32_t env = 0x1000, cls = 0x2000;
  std::vector<void*> args = {&env, &cls};
  for (int32_t& v : ints) args.push_back(&v);
  std::string types(2, '?');
  types.append(ints.size(), 'I');
  jvalue result;
  result.j = 0x5555555555555555LL;
  bridge.nativeMethodHelper(0, function, 'I', (uint32_t)(uintptr_t)&result, (uint32_t)args.size(),
                            (uint32_t)(uintptr_t)types.c_str(), (uint32_t)(uintptr_t)args.data());
  return result.i;
}

std::string appLibraryDirectory(const char* package) {
  return std::string(VELMORA_TEST_DEVICE_ROOT) + "/data/app-lib/" + package + "/";
}

// libtop.so of one build form, with its dependencies found in the same
// application library directory.
int loadLibraries(int argc, char** argv) {
  if (argc < 1) return 2;
  init();
  std::string dir = appLibraryDirectory((std::string("com.example.loader-") + argv[0]).c_str());
  std::string top = dir + "libtop.so";
  uint32_t handle = bridge.dlopen(top.c_str(), 0);
  say("libtop.so loaded %s", yes(handle != 0));
  if (!handle) return 0;
  say("in the guest library region %s", yes(bridge.needed(handle) == 0 && bridge.needed(bridge.dlsym(handle, "Java_Top_compute")) == 1));
  say("opened again: the same handle %s", yes(bridge.dlopen(top.c_str(), 0) == handle));
  uint32_t depb = bridge.dlopen("libdepb.so", 0);
  say("a dependency by file name alone: loaded already %s", yes(depb != 0 && depb != handle));
  const char* trace = (const char*)(uintptr_t)callIntMethod(bridge.dlsym(handle, "Java_Top_trace"), {});
  say("constructors, dependencies first, once each: %s", trace);
  say("compute(5) %d", callIntMethod(bridge.dlsym(handle, "Java_Top_compute"), {5}));
  say("through relocated pointers (3, 4) %d", callIntMethod(bridge.dlsym(handle, "Java_Top_viaPointers"), {3, 4}));
  say("weak references %d", callIntMethod(bridge.dlsym(handle, "Java_Top_weakReferences"), {}));
  say("dlsym of a missing name %u", bridge.dlsym(handle, "Java_Top_missing"));
  say("dlsym of a dependency's name through libtop.so %u", bridge.dlsym(handle, "depaAdd"));
  say("dlsym of a weak definition %u", bridge.dlsym(depb, "depbWeak"));
  say("dlsym of a data symbol %s", yes(bridge.dlsym(handle, "tableEntry") != 0));
  say("dlsym through a handle that is no library %u", bridge.dlsym(0x1234, "Java_Top_compute"));
  say("dlsym of the default order %s", yes(bridge.dlsym(0xFFFFFFFFu, "depbTwice") != 0));
  // The runtime library heads the list and exports its dynamic-linking
  // functions: host code, in libvelmora.
  Dl_info info;
  uint32_t dl = bridge.dlsym(0xFFFFFFFFu, "dlopen");
  say("the default order finds dlopen in the runtime library %s",
      yes(dl && dladdr((void*)(uintptr_t)dl, &info) && strstr(info.dli_fname, "libvelmora") && bridge.needed(dl) == 0));
  return 0;
}

// Every relocation type, read back from the words of libreloc.so.
int relocations(int, char**) {
  init();
  std::string dir = appLibraryDirectory("com.example.loader-arm-sysv");
  uint32_t reloc = bridge.dlopen((dir + "libreloc.so").c_str(), 0);
  say("libreloc.so loaded %s", yes(reloc != 0));
  if (!reloc) return 0;
  uint32_t depa = bridge.dlopen("libdepa.so", 0);
  uint32_t value = bridge.dlsym(depa, "depaValue");
  const uint32_t* t = (const uint32_t*)(uintptr_t)callIntMethod(bridge.dlsym(reloc, "Java_Reloc_table"), {});
  uint32_t at = (uint32_t)(uintptr_t)t;
  say("R_ARM_ABS32 %s", yes(t[0] == value));
  say("R_ARM_ABS32 with an addend %s", yes(t[1] == value + 8));
  say("R_ARM_REL32 %s", yes(t[2] == value - (at + 8)));
  say("R_ARM_RELATIVE %s", yes(t[3] == at + 32 && t[8] == 0x12345678));
  say("R_ARM_ABS32 against an undefined weak symbol 0x%x, with an addend 0x%x", t[4], t[5]);
  say("R_ARM_COPY 0x%08x 0x%08x", t[6], t[7]);
  say("R_ARM_GLOB_DAT and R_ARM_JUMP_SLOT: depaAdd(depaValue, 1) %d",
      callIntMethod(bridge.dlsym(reloc, "Java_Reloc_viaGot"), {}));
  say("R_ARM_REL32 against an undefined weak symbol refused %s",
      yes(bridge.dlopen((dir + "libweakrel.so").c_str(), 0) == 0));
  return 0;
}

// Where the loader looks: a bare name in the application's library
// directory once a library was requested by a plain path under it (the
// directory is taken before the open, so that the library's dependencies
// are found there); a path with "/../" opens the file but names no
// directory; a path that does not open is not looked for elsewhere.
int searchOrder(int, char**) {
  init();
  std::string appLib = std::string(VELMORA_TEST_DEVICE_ROOT) + "/data/app-lib/";
  struct Step {
    const char* what;
    std::string name;
  } steps[] = {
      {"a bare name before any directory is known", "libtrace.so"},
      {"a path through /../", appLib + "com.example.loader-thumb-gnu/../com.example.loader-arm-sysv/libtrace.so"},
      {"a bare name after it", "libdepa.so"},
      {"a plain path", appLib + "com.example.loader-arm-sysv/libplain.so"},
      {"a bare name after it", "libdepa.so"},
      {"a path that does not open, its file in that directory", appLib + "com.example.nowhere/libdepb.so"},
      {"a bare name of that file, the directory now that path's", "libdepb.so"},
      {"a plain path again", appLib + "com.example.loader-arm-sysv/libdepb.so"},
  };
  for (const Step& st : steps) say("%s: %s", st.what, bridge.dlopen(st.name.c_str(), 0) ? "loaded" : "refused");
  return 0;
}

// The NDK-style library of one build form: its dependencies are the ARM
// stub libraries of the device root, bound to the device's x86 libraries.
int loadNdkLibrary(int argc, char** argv) {
  if (argc < 1) return 2;
  init();
  std::string path = appLibraryDirectory((std::string("com.example.ndk-") + argv[0]).c_str()) + "libndk.so";
  uint32_t handle = bridge.dlopen(path.c_str(), 0);
  say("libndk.so loaded %s", yes(handle != 0));
  if (!handle) return 0;
  const char* trace = (const char*)(uintptr_t)callIntMethod(bridge.dlsym(handle, "Java_Ndk_trace"), {});
  say("its constructors ran once each: %s", trace);
  say("sum of squares to 10: %d", callIntMethod(bridge.dlsym(handle, "Java_Ndk_sumOfSquares"), {10}));
  // malloc, strlen and free of libc.so and sin of libm.so, on the host.
  say("strlen of 7 letters and sin(0.5): %d", callIntMethod(bridge.dlsym(handle, "Java_Ndk_callsHost"), {7}));
  // Often enough that the method and its calls run translated.
  bool same = true;
  for (int i = 0; i < 300; i++) same = same && callIntMethod(bridge.dlsym(handle, "Java_Ndk_callsHost"), {7}) == 7479;
  say("the same 300 times over %s", yes(same));
  // Each import is an ARM stub function: ARM code in the guest library
  // region that begins with its library-call trap word.
  const uint32_t* imports = (const uint32_t*)(uintptr_t)callIntMethod(bridge.dlsym(handle, "Java_Ndk_imports"), {});
  static const char* const names[] = {"malloc", "free", "strlen", "sin", "dlopen", "__android_log_print"};
  for (int i = 0; i < 6; i++) {
    uint32_t word = *(const uint32_t*)(uintptr_t)imports[i];
    say("%s: a stub in the region %s, its trap word %s", names[i], yes(bridge.needed(imports[i]) == 1),
        yes((word & 0xFF00000F) == 0xEF00000E));
  }
  // The internal setjmp of the stub: the unsupported-symbol trap, the
  // second word of the helper segment (SVC #2), in its copy at the area's
  // base while the persistent cache is on, else in the library itself
  // (this application has no package file, so the cache is off).
  uint32_t trap = (uint32_t)callIntMethod(bridge.dlsym(handle, "Java_Ndk_internalImport"), {});
  say("setjmp, internal in the stub, is the unsupported-symbol trap %s",
      yes(trap != 0 && *(const uint32_t*)(uintptr_t)trap == 0xEF000002 &&
          *(const uint32_t*)(uintptr_t)(trap - 4) == 0xEF00000A));
  // A host data symbol binds to the device library's object itself.
  uint32_t guard = (uint32_t)callIntMethod(bridge.dlsym(handle, "Java_Ndk_guard"), {});
  say("__stack_chk_guard is the host's %s", yes(guard != 0 && bridge.needed(guard) == 0));
  say("environ is the process's own %s",
      yes((char**)(uintptr_t)callIntMethod(bridge.dlsym(handle, "Java_Ndk_environment"), {}) == environ));
  // Through a handle of the device's libc.so: host data from the x86
  // library, functions from the ARM stub.
  uint32_t libc = bridge.dlopen("libc.so", 0);
  void* hostLibc = dlopen((std::string(VELMORA_TEST_DEVICE_ROOT) + "/system/lib/libc.so").c_str(), RTLD_LAZY);
  say("dlopen of libc.so: the ARM stub %s", yes(libc != 0 && bridge.needed(libc) == 0));
  say("dlsym of __sF through it: the x86 library's %s",
      yes(bridge.dlsym(libc, "__sF") == (uint32_t)(uintptr_t)dlsym(hostLibc, "__sF")));
  say("dlsym of malloc through it: the stub's %s", yes(bridge.needed(bridge.dlsym(libc, "malloc")) == 1));
  return 0;
}

// dlopen, dlsym, dlclose and dlerror from ARM code: handles and their
// reference counts, the finalizers after the last dlclose (in reverse
// order), and the messages of the failures.
int guestDynamicLinking(int, char**) {
  init();
  std::string dir = appLibraryDirectory("com.example.loader-arm-sysv");
  uint32_t dl = bridge.dlopen((dir + "libdltest.so").c_str(), 0);
  say("libdltest.so loaded %s", yes(dl != 0));
  if (!dl) return 0;
  // The trace stays readable: the runtime holds a reference on libtrace.so.
  uint32_t traceLib = bridge.dlopen((dir + "libtrace.so").c_str(), 0);
  const char* trace = (const char*)(uintptr_t)bridge.dlsym(traceLib, "trace");
  auto method = [&](const char* name) { return bridge.dlsym(dl, name); };
  auto text = [](int32_t p) { return p ? (const char*)(uintptr_t)p : "(null)"; };
  auto ptr = [](const std::string& s) { return (int32_t)(uintptr_t)s.c_str(); };
  std::string fini = dir + "libfini.so";
  int32_t h1 = callIntMethod(method("Java_Dl_open"), {ptr(fini)});
  int32_t h2 = callIntMethod(method("Java_Dl_open"), {ptr(fini)});
  say("dlopen twice: a handle %s, the same %s; constructors %s", yes(h1 != 0), yes(h1 == h2), trace);
  std::string triple = "finiTriple", missing = "finiMissing", weak = "finiWeak";
  int32_t f = callIntMethod(method("Java_Dl_sym"), {h1, ptr(triple)});
  say("dlsym and a call through it: %d", callIntMethod(method("Java_Dl_call"), {f, 14}));
  struct {
    const char* what;
    int32_t handle;
    int32_t name;
  } failures[] = {{"a missing name", h1, ptr(missing)},
                  {"a weak definition", h1, ptr(weak)},
                  {"a null handle", 0, ptr(triple)},
                  {"a null name", h1, 0}};
  for (const auto& c : failures) {
    int32_t r = callIntMethod(method("Java_Dl_sym"), {c.handle, c.name});
    const char* first = text(callIntMethod(method("Java_Dl_error"), {}));
    std::string message = first;
    const char* second = text(callIntMethod(method("Java_Dl_error"), {}));
    say("dlsym of %s: %d, \"%s\", then %s", c.what, r, message.c_str(), second);
  }
  std::string nowhere = dir + "libnowhere.so";
  int32_t missingHandle = callIntMethod(method("Java_Dl_open"), {ptr(nowhere)});
  say("dlopen of a missing library: %d, \"%s\"", missingHandle, text(callIntMethod(method("Java_Dl_error"), {})));
  for (int i = 0; i < 2; i++) {
    int32_t left = callIntMethod(method("Java_Dl_close"), {h1});
    say("dlclose: %d references left, trace %s", left, trace);
  }
  return 0;
}

// Every malformed copy is refused with its message, and a good library
// still loads after them.
int malformedLibraries(int, char**) {
  init();
  std::string dir = appLibraryDirectory("com.example.malformed-1");
  static const char* const names[] = {
      "truncated", "notelf", "wrongmachine", "headerspastread", "headerspastfile", "noloadsegment",
      "overlappingsegments", "hugesegment", "misalignedsegment", "relocationoutside", "relocationtype1",
      "relocationtype4", "relocationtype18", "relocationtype24", "relocationtype99",
      "relocationbadsymbol", "nohashtable", "relatable", "stringtableoutside", "unterminateddynamic",
      "prelinked", "cyclea", "missing"};
  for (const char* n : names) {
    std::string path = dir + "lib" + n + ".so";
    say("lib%s.so refused %s", n, yes(bridge.dlopen(path.c_str(), 0) == 0));
  }
  std::string good = appLibraryDirectory("com.example.loader-arm-sysv") + "libplain.so";
  uint32_t plain = bridge.dlopen(good.c_str(), 0);
  say("a good library loads after them %s", yes(plain != 0));
  int first = callIntMethod(bridge.dlsym(plain, "Java_Plain_next"), {});
  int second = callIntMethod(bridge.dlsym(plain, "Java_Plain_next"), {});
  say("and runs: %d %d", first, second);
  return 0;
}

// ARM comparators handed to the device's qsort and bsearch (libcallback.so
// of one build form): the host library calls them back through guest
// thunks. The orders are compared with the host's own qsort under the same
// rules, and a host thread that never ran ARM code makes the same calls.
struct CallbackItem {  // the ARM library's struct Item
  int32_t id;
  int16_t weight;
  char tag;
  char pad;
  int64_t stamp;
};
static_assert(sizeof(CallbackItem) == 16, "the same record in both ABIs");

int hostCompareInts(const void* a, const void* b) {
  int32_t x = *(const int32_t*)a, y = *(const int32_t*)b;
  return (x > y) - (x < y);
}
int hostCompareItems(const void* a, const void* b) {
  const CallbackItem* p = (const CallbackItem*)a;
  const CallbackItem* q = (const CallbackItem*)b;
  if (p->weight != q->weight) return q->weight - p->weight;
  return (p->id > q->id) - (p->id < q->id);
}

struct CallbackLibrary {
  uint32_t sortInts, sortItems, sortNames, find, keepsState;
};
const int32_t kCallbackInts[] = {42, -7, 0, 2147483647, 13, -2147483647 - 1, 13, 99, -1, 5, 42, 1000, -300, 7, 8};
constexpr int kCallbackIntCount = sizeof kCallbackInts / sizeof kCallbackInts[0];

int32_t ptrWord(const void* p) { return (int32_t)(uintptr_t)p; }

// Sorts a copy of the ints in ARM code; true when the order is the host's
// and the comparator ran.
bool armSortMatchesHost(const CallbackLibrary& lib, std::vector<int32_t>* sorted) {
  std::vector<int32_t> arm(kCallbackInts, kCallbackInts + kCallbackIntCount);
  std::vector<int32_t> host = arm;
  int32_t calls = callIntMethod(lib.sortInts, {ptrWord(arm.data()), kCallbackIntCount});
  qsort(host.data(), host.size(), sizeof(int32_t), hostCompareInts);
  if (sorted) *sorted = arm;
  return calls > 0 && arm == host;
}

void* callbacksOnNewThread(void* arg) {
  const CallbackLibrary& lib = *(const CallbackLibrary*)arg;
  bool ok = armSortMatchesHost(lib, nullptr);
  std::vector<int32_t> v(kCallbackInts, kCallbackInts + kCallbackIntCount);
  qsort(v.data(), v.size(), sizeof(int32_t), hostCompareInts);
  ok = ok && callIntMethod(lib.find, {ptrWord(v.data()), kCallbackIntCount, 2147483647}) == kCallbackIntCount - 1;
  return (void*)(uintptr_t)ok;
}

int guestCallbacks(int argc, char** argv) {
  if (argc < 1) return 2;
  init();
  std::string path = appLibraryDirectory((std::string("com.example.callback-") + argv[0]).c_str()) + "libcallback.so";
  uint32_t handle = bridge.dlopen(path.c_str(), 0);
  say("libcallback.so loaded %s", yes(handle != 0));
  if (!handle) return 0;
  CallbackLibrary lib = {bridge.dlsym(handle, "Java_Callback_sortInts"), bridge.dlsym(handle, "Java_Callback_sortItems"),
                         bridge.dlsym(handle, "Java_Callback_sortNames"), bridge.dlsym(handle, "Java_Callback_find"),
                         bridge.dlsym(handle, "Java_Callback_keepsState")};

  std::vector<int32_t> sorted;
  bool same = armSortMatchesHost(lib, &sorted);
  std::string line;
  for (int32_t v : sorted) line += " " + std::to_string(v);
  say("qsort of ints by an ARM comparator:%s", line.c_str());
  say("the host's own order, the comparator ran %s", yes(same));
  int32_t none[1] = {5};
  say("qsort of 0 and 1 ints calls no comparator: %d %d", callIntMethod(lib.sortInts, {ptrWord(none), 0}),
      callIntMethod(lib.sortInts, {ptrWord(none), 1}));

  CallbackItem items[] = {{1, 5, 'a', 0, 100}, {2, 9, 'b', 0, 200}, {3, 5, 'c', 0, 300}, {4, -2, 'd', 0, 400},
                          {5, 9, 'e', 0, 500}, {6, 0, 'f', 0, 600}, {7, 32767, 'g', 0, 700}, {8, -32768, 'h', 0, 800},
                          {9, 5, 'i', 0, 900}};
  const int itemCount = sizeof items / sizeof items[0];
  std::vector<CallbackItem> hostItems(items, items + itemCount);
  qsort(hostItems.data(), itemCount, sizeof(CallbackItem), hostCompareItems);
  callIntMethod(lib.sortItems, {ptrWord(items), itemCount});
  line.clear();
  bool itemsSame = true, carried = true;
  for (int i = 0; i < itemCount; i++) {
    line += " " + std::to_string(items[i].id) + items[i].tag;
    itemsSame = itemsSame && memcmp(&items[i], &hostItems[i], sizeof(CallbackItem)) == 0;
    carried = carried && items[i].stamp == items[i].id * 100 && items[i].tag == 'a' + items[i].id - 1;
  }
  say("qsort of 16-byte records:%s", line.c_str());
  say("the host's own order %s, each record whole %s", yes(itemsSame), yes(carried));

  // The comparator calls strcmp of the host: host, guest and host again.
  const char* names[] = {"pear", "apple", "fig", "banana", "apple pie", "Zebra", "", "cherry"};
  const int nameCount = sizeof names / sizeof names[0];
  int32_t nameCalls = callIntMethod(lib.sortNames, {ptrWord(names), nameCount});
  line.clear();
  for (const char* n : names) line += std::string(" \"") + n + "\"";
  say("qsort of names by an ARM comparator that calls strcmp:%s (comparator ran %s)", line.c_str(),
      yes(nameCalls > 0));

  struct {
    const char* what;
    int32_t key;
  } keys[] = {{"the smallest", -2147483647 - 1}, {"one in the middle", 7}, {"the largest", 2147483647},
              {"one below all", -2147483647}, {"one between", 6}, {"one missing", 1001}};
  for (const auto& k : keys) {
    int32_t at = callIntMethod(lib.find, {ptrWord(sorted.data()), kCallbackIntCount, k.key});
    say("bsearch of %s: %d", k.what, at);
  }
  say("bsearch in no ints: %d", callIntMethod(lib.find, {ptrWord(sorted.data()), 0, 7}));

  int32_t distinct[] = {50, 10, 40, 20, 30};
  int32_t seed = 11;
  int32_t want = (seed * 3 + 1) + (seed ^ 0x55) * 2 + (seed - 7) * 5 + 2 * 1000;
  say("the caller's registers survive the calls %s",
      yes(callIntMethod(lib.keepsState, {ptrWord(distinct), 5, seed}) == want));

  // Often enough that the comparators run translated.
  bool again = true;
  for (int i = 0; i < 300; i++) again = again && armSortMatchesHost(lib, nullptr);
  say("the same 300 times over %s", yes(again));

  pthread_t t;
  void* ok = nullptr;
  pthread_create(&t, nullptr, callbacksOnNewThread, &lib);
  pthread_join(t, &ok);
  say("the same on a new host thread %s", yes(ok != nullptr));
  return 0;
}

// ARM threads made through pthread_create (libthreads.so), the stack and
// auxiliary-vector queries and fopen/fclose from ARM code.
int guestThreads(int argc, char** argv) {
  if (argc < 1) return 2;
  // The cache directory in which the runtime keeps its patched auxv copy.
  std::string cache = dataDirectory("com.example.threads") + "/cache";
  makeDirectories(cache);
  init();
  std::string path = appLibraryDirectory((std::string("com.example.threads-") + argv[0]).c_str()) + "libthreads.so";
  uint32_t handle = bridge.dlopen(path.c_str(), 0);
  say("libthreads.so loaded %s", yes(handle != 0));
  if (!handle) return 0;
  auto method = [&](const char* name) { return bridge.dlsym(handle, (std::string("Java_Threads_") + name).c_str()); };

  for (int n : {1, 4, 8}) {
    const int32_t* out = (const int32_t*)(uintptr_t)callIntMethod(method("results"), {n});
    std::string line;
    for (int i = 0; i < n; i++) line += " " + std::to_string(out[i]);
    say("%d threads: results%s, counter %d, failed creations %d, failed joins %d", n, line.c_str(), out[n],
        out[n + 1], out[n + 2]);
  }
  bool again = true;
  for (int i = 0; i < 40; i++) {
    const int32_t* out = (const int32_t*)(uintptr_t)callIntMethod(method("results"), {3});
    again = again && out[0] == 5050 && out[1] == 20100 && out[2] == 45150 && out[3] == 15000 && out[4] == 0 &&
            out[5] == 0;
  }
  say("the same 40 times over %s", yes(again));

  say("stack of the calling thread: %d", callIntMethod(method("stackHere"), {}));
  say("stack of a new thread without attributes: %d", callIntMethod(method("stackOfNew"), {0}));
  say("stack of a new thread asking for 65636 bytes: %d", callIntMethod(method("stackOfNew"), {65636}));
  say("stack query with no size pointer: %d, with no base pointer: %d", callIntMethod(method("stackNullOut"), {0}),
      callIntMethod(method("stackNullOut"), {1}));
  say("a creation with scheduling policy 99: %d", callIntMethod(method("refused"), {99}));
  say("a creation without a handle pointer: %d", callIntMethod(method("nullHandle"), {}));
  say("threads after the refusals: %d", *(const int32_t*)(uintptr_t)callIntMethod(method("results"), {1}));

  say("getauxval(AT_HWCAP): 0x%08x", (uint32_t)callIntMethod(method("auxValue"), {16}));
  say("getauxval(AT_HWCAP2): %d", callIntMethod(method("auxValue"), {26}));
  say("getauxval(AT_PAGESZ): %d", callIntMethod(method("auxValue"), {6}));
  say("getauxval(12345): %d", callIntMethod(method("auxValue"), {12345}));

  // A name of this process's own: the scenario runs in several forms at
  // once, all in the same cache directory.
  std::string file = cache + "/threads-" + std::to_string(getpid()) + ".txt";
  say("fopen, fputs, fgets and fclose of a file: %d", callIntMethod(method("fileRoundTrip"), {ptrWord(file.c_str())}));
  unlink(file.c_str());
  std::string missing = cache + "/no/such/file";
  say("a file in a missing directory: %d", callIntMethod(method("fileRoundTrip"), {ptrWord(missing.c_str())}));
  say("/proc/cpuinfo: %s", (const char*)(uintptr_t)callIntMethod(method("featuresOf"), {ptrWord("/proc/cpuinfo")}));
  say("/proc/cpuinfo/: %s", (const char*)(uintptr_t)callIntMethod(method("featuresOf"), {ptrWord("/proc/cpuinfo/")}));
  say("/proc/self/auxv AT_HWCAP: 0x%08x", (uint32_t)callIntMethod(method("auxvFileHwcap"), {}));
  say("fclose(NULL): %d", callIntMethod(method("fcloseNull"), {}));
  say("fopen(NULL): %d", callIntMethod(method("fopenNull"), {}));
  return 0;
}

// C and math library calls from ARM code (libcfuncs.so of one build form)
// against the same source built for i686 (the twin, called directly): each
// case prints the ARM result and whether the twin gave the same text.
//
//   cfuncs FORM TWIN
int guestCFuncs(int argc, char** argv) {
  if (argc < 2) return 2;
  char pattern[] = "/tmp/velmora-cfuncs-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) return 1;
  init();
  std::string path = appLibraryDirectory((std::string("com.example.cfuncs-") + argv[0]).c_str()) + "libcfuncs.so";
  uint32_t handle = bridge.dlopen(path.c_str(), 0);
  void* twin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  say("libcfuncs.so loaded %s, its twin %s", yes(handle != 0), yes(twin != nullptr));
  if (!handle || !twin) return 0;
  typedef const char* (*TwinMethod)(void*, void*, int32_t);
  struct Result {
    std::string arm, twin;
  };
  auto run = [&](const char* name, int32_t arg) {
    std::string symbol = std::string("Java_CFuncs_") + name;
    uint32_t method = bridge.dlsym(handle, symbol.c_str());
    TwinMethod direct = (TwinMethod)dlsym(twin, symbol.c_str());
    Result r;
    r.arm = method ? (const char*)(uintptr_t)callIntMethod(method, {arg}) : "(no such method)";
    r.twin = direct ? direct(nullptr, nullptr, arg) : "(no twin method)";
    return r;
  };
  static const char* const cases[] = {
      "growingBuffers", "printIntegers", "printLongAlignment", "printStringsAligned", "printDoublesAligned",
      "printLongAfterPadding", "printStrings", "printDoubles", "printDoublesAfterInts", "printManyInts",
      "printThroughList",
      "printTruncated", "strtodCases", "strtolCases", "strtoulCases",
      "memoryFunctions", "stringFunctions", "tokens", "sortAndSearch", "sine",
      "cosine", "power", "squareRootFloat", "remainder", "floorOf",
      "exponential", "logarithm", "arcTangent", "monotonicClock", "failedOpen",
  };
  for (const char* name : cases) {
    Result r = run(name, 0);
    say("%s: %s | same %s", name, r.arm.c_str(), yes(r.arm == r.twin));
    if (r.arm != r.twin) fprintf(stderr, "%s twin: %s\n", name, r.twin.c_str());
  }
  Result files = run("files", ptrWord(dir));
  say("files: %s | same %s", files.arm.c_str(), yes(files.arm == files.twin));
  if (files.arm != files.twin) fprintf(stderr, "files twin: %s\n", files.twin.c_str());
  std::string written = std::string(dir) + "/cfuncs.txt";
  unlink(written.c_str());
  rmdir(dir);
  Result threads = run("threads", 0);
  say("threads: %s | same %s", threads.arm.c_str(), yes(threads.arm == threads.twin));
  if (threads.arm != threads.twin) fprintf(stderr, "threads twin: %s\n", threads.twin.c_str());
  // Often enough that the methods and their calls run translated.
  bool again = true;
  for (int i = 0; i < 100; i++)
    for (const char* name : cases) {
      Result r = run(name, 0);
      again = again && r.arm == r.twin;
    }
  say("the same 100 times over %s", yes(again));
  return 0;
}

double monotonicSeconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// The processor time of every thread of the process but the main one: the
// kernel's clock of a thread is ((~tid) << 3) | 6.
double otherThreadsCpuSeconds() {
  double sum = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  while (struct dirent* e = readdir(d)) {
    int tid = atoi(e->d_name);
    if (tid <= 0 || tid == getpid()) continue;
    struct timespec t;
    if (clock_gettime((clockid_t)((~(unsigned)tid << 3) | 6), &t) == 0) sum += t.tv_sec + t.tv_nsec / 1e9;
  }
  closedir(d);
  return sum;
}

// The persistent translation cache: libpcache.so of one build form (a
// few thousand small functions) run a number of rounds under the library,
// against its i686 twin. The package's data directory and its package file
// are made when missing (the file's time must stay the same from run to
// run). `write` runs more code after the workload and waits until the
// cache writer has committed the file; `read` runs the workload only. The test script runs the scenario under a zygote parent
// (--zygote) and looks at the files and at the library's translation
// report between runs.
//
//   pcache FORM TWIN write|read [ROUNDS]
int persistentCache(int argc, char** argv) {
  if (argc < 3) return 2;
  const char* package = "com.example.pcache";
  // The name the zygote gives the process (the kernel keeps 15 characters),
  // which names the cache files.
  const char* processName = "com.example.pca";
  prctl(PR_SET_NAME, processName);
  bool write = strcmp(argv[2], "write") == 0;
  int rounds = argc > 3 ? atoi(argv[3]) : 60;
  std::string data = dataDirectory(package);
  makeDirectories(data);
  std::string apk = std::string(VELMORA_TEST_DEVICE_ROOT) + "/data/app/" + package + "-1.apk";
  makeDirectories(std::string(VELMORA_TEST_DEVICE_ROOT) + "/data/app");
  struct stat st;
  if (stat(apk.c_str(), &st) != 0) writeFile(apk, "apk", 3);
  std::string committed = data + "/.vptc_kache_" + processName;
  struct stat before;
  bool hadFile = stat(committed.c_str(), &before) == 0;
  double t0 = monotonicSeconds();
  init();
  double initSeconds = monotonicSeconds() - t0;
  std::string path = appLibraryDirectory((std::string("com.example.pcache-") + argv[0]).c_str()) + "libpcache.so";
  // The first run loads another library first, so that libpcache.so lies
  // higher up than a fresh placement would put it: the second run finds it
  // at its saved place only when the loader puts it back there.
  if (write) {
    std::string other = appLibraryDirectory("com.example.loader-arm-sysv") + "libplain.so";
    say("another library first %s", yes(bridge.dlopen(other.c_str(), 0) != 0));
  }
  uint32_t handle = bridge.dlopen(path.c_str(), 0);
  void* twin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  say("libpcache.so loaded %s, its twin %s", yes(handle != 0), yes(twin != nullptr));
  if (!handle || !twin) return 0;
  uint32_t method = bridge.dlsym(handle, "Java_PCache_run");
  typedef int32_t (*TwinRun)(void*, void*, int32_t);
  TwinRun direct = (TwinRun)dlsym(twin, "Java_PCache_run");
  t0 = monotonicSeconds();
  int32_t arm = method ? callIntMethod(method, {rounds}) : 0;
  double runSeconds = monotonicSeconds() - t0;
  int32_t host = direct ? direct(nullptr, nullptr, rounds) : 1;
  say("%d rounds: same as the twin %s", rounds, yes(arm == host));
  // For bench/: the start-up (the cache's load with it), the workload, and
  // the processor time of the library's other threads (its translation
  // worker) so far.
  fprintf(stderr, "pcache init %.4f s, run %.4f s, other threads %.4f s\n", initSeconds, runSeconds,
          otherThreadsCpuSeconds());
  if (arm != host) fprintf(stderr, "arm %08x twin %08x\n", (unsigned)arm, (unsigned)host);
  if (write) {
    // More code, taking the translation requests past the snapshot
    // policy's period; the snapshot then holds the whole workload.
    uint32_t more = bridge.dlsym(handle, "Java_PCache_more");
    TwinRun directMore = (TwinRun)dlsym(twin, "Java_PCache_more");
    arm = more ? callIntMethod(more, {rounds}) : 0;
    host = directMore ? directMore(nullptr, nullptr, rounds) : 1;
    say("more, %d rounds: same as the twin %s", rounds, yes(arm == host));
    // The writer compresses the snapshot on its own thread: wait for the
    // committed file (a new one when one was there before).
    bool written = false;
    for (int i = 0; i < 600 && !written; i++) {
      struct stat now;
      written = stat(committed.c_str(), &now) == 0 &&
                (!hadFile || now.st_ino != before.st_ino || now.st_mtim.tv_sec != before.st_mtim.tv_sec);
      if (!written) usleep(100000);
    }
    say("cache file committed %s", yes(written));
  }
  return 0;
}

// OpenSL ES and OpenMAX AL from ARM code (libsound.so of one build form)
// against the same source built for i686 against the stand-in sound
// libraries (the twin, called directly). Each case prints the ARM text and
// whether the twin's is the same, then the lines that the case's calls
// left in the sound libraries' logs ("sl:" and "xa:") and whether the
// twin's calls left the same ones. `sound-twin` runs the twin alone and
// prints its texts and logs.
//
//   sound FORM TWIN
//   sound-twin TWIN
const char* const kSoundCases[] = {"engineQueries", "engineObject", "engineMethods", "player",   "refused",
                                   "recorder",      "strays",       "mediaPlayer",   "radioData"};

struct SoundSide {
  uint32_t armHandle;  // the ARM library through libvelmora, else 0
  void* twin;
  const char* (*slLog)();
  const char* (*xaLog)();
};

// The libraries' logs since the last call, one indented line per entry.
std::vector<std::string> takeSoundLogs(const SoundSide& side) {
  std::vector<std::string> lines;
  const char* logs[] = {side.slLog(), side.xaLog()};
  for (int k = 0; k < 2; k++)
    for (const char* p = logs[k]; *p;) {
      const char* end = strchr(p, '\n');
      if (!end) end = p + strlen(p);
      lines.push_back(std::string(k ? "  xa: " : "  sl: ") + std::string(p, end));
      p = *end ? end + 1 : end;
    }
  return lines;
}

struct SoundResult {
  std::string text;
  std::vector<std::string> log;
};

SoundResult runSoundCase(const SoundSide& side, const char* name) {
  std::string symbol = std::string("Java_Sound_") + name;
  SoundResult r;
  if (side.armHandle) {
    uint32_t method = bridge.dlsym(side.armHandle, symbol.c_str());
    r.text = method ? (const char*)(uintptr_t)callIntMethod(method, {0}) : "(no such method)";
  } else {
    auto direct = (const char* (*)(void*, void*, int32_t))dlsym(side.twin, symbol.c_str());
    r.text = direct ? direct(nullptr, nullptr, 0) : "(no twin method)";
  }
  r.log = takeSoundLogs(side);
  return r;
}

// The log functions of the stand-in libraries that the handles reach.
bool soundLogs(void* sl, void* xa, SoundSide* side) {
  side->slLog = (const char* (*)())dlsym(sl, "slStandinTakeLog");
  side->xaLog = (const char* (*)())dlsym(xa, "xaStandinTakeLog");
  return side->slLog && side->xaLog;
}

int guestSound(int argc, char** argv, bool twinOnly) {
  if (argc < (twinOnly ? 1 : 2)) return 2;
  SoundSide arm = {0, nullptr, nullptr, nullptr};
  if (!twinOnly) {
    init();
    std::string path = appLibraryDirectory((std::string("com.example.sound-") + argv[0]).c_str()) + "libsound.so";
    arm.armHandle = bridge.dlopen(path.c_str(), 0);
  }
  // Opened after the ARM library, the twin shares the device libraries
  // that libvelmora bound it to (one log for both, read after each run).
  SoundSide twin = {0, dlopen(argv[twinOnly ? 0 : 1], RTLD_NOW | RTLD_LOCAL), nullptr, nullptr};
  if (!twin.twin || !soundLogs(twin.twin, twin.twin, &twin)) {
    say("twin loaded %s", yes(twin.twin != nullptr));
    return 0;
  }
  if (twinOnly) {
    say("twin loaded yes");
    for (const char* name : kSoundCases) {
      SoundResult r = runSoundCase(twin, name);
      say("%s: %s", name, r.text.c_str());
      for (const std::string& line : r.log) say("%s", line.c_str());
    }
    return 0;
  }
  void* device = dlopen("libOpenSLES.so", RTLD_LAZY | RTLD_NOLOAD);
  void* deviceXa = dlopen("libOpenMAXAL.so", RTLD_LAZY | RTLD_NOLOAD);
  bool logs = device && deviceXa && soundLogs(device, deviceXa, &arm);
  bool shared = logs && arm.slLog == twin.slLog && arm.xaLog == twin.xaLog;
  say("libsound.so loaded %s, its twin yes, device logs %s shared %s", yes(arm.armHandle != 0), yes(logs),
      yes(shared));
  if (!arm.armHandle || !logs) return 0;
  takeSoundLogs(arm);
  std::vector<SoundResult> twins;
  for (const char* name : kSoundCases) {
    SoundResult a = runSoundCase(arm, name);
    SoundResult t = runSoundCase(twin, name);
    say("%s: %s | same %s", name, a.text.c_str(), yes(a.text == t.text));
    if (a.text != t.text) fprintf(stderr, "%s twin: %s\n", name, t.text.c_str());
    say("%s log | same %s", name, yes(a.log == t.log));
    for (const std::string& line : a.log) say("%s", line.c_str());
    if (a.log != t.log)
      for (const std::string& line : t.log) fprintf(stderr, "%s twin log: %s\n", name, line.c_str());
    twins.push_back(t);
  }
  // Again, so that the ARM code runs translated, against the twin's first
  // answers.
  bool again = true;
  for (int round = 0; round < 20; round++)
    for (size_t i = 0; i < twins.size(); i++) {
      SoundResult a = runSoundCase(arm, kSoundCases[i]);
      again = again && a.text == twins[i].text && a.log == twins[i].log;
    }
  say("the same 20 times over %s", yes(again));
  return 0;
}

int guestSoundBoth(int argc, char** argv) { return guestSound(argc, argv, false); }
int guestSoundTwin(int argc, char** argv) { return guestSound(argc, argv, true); }

// The library-call benchmark (bench/libcalls, run by bench/run): every
// method of the ARM library under libvelmora and of its i686 twin called
// directly, each timed as the best of three runs after a short warm-up run
// (which lets the ARM code be translated), then the cost of one call of a
// short library function from each. Not a test: the lines are times.
//
//   bench-libcalls ARM_LIBRARY TWIN
double secondsNow() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

int benchLibraryCalls(int argc, char** argv) {
  if (argc < 2) return 2;
  init();
  uint32_t handle = bridge.dlopen(argv[0], 0);
  void* twin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!handle || !twin) {
    say("cannot load %s or %s", argv[0], argv[1]);
    return 1;
  }
  typedef int32_t (*TwinMethod)(void*, void*, int32_t);
  static const struct {
    const char* name;
    int32_t n;
  } rows[] = {{"sortWithComparator", 200000}, {"mathLoop", 2000000}, {"shortCalls", 20000000}};
  double perCall[2] = {0, 0};
  printf("%-20s %10s %10s %9s %s\n", "method", "native", "velmora", "vm/native", "check");
  for (const auto& r : rows) {
    std::string symbol = std::string("Java_Bench_") + r.name;
    uint32_t method = bridge.dlsym(handle, symbol.c_str());
    TwinMethod direct = (TwinMethod)dlsym(twin, symbol.c_str());
    if (!method || !direct) {
      say("%s: missing", r.name);
      return 1;
    }
    bool same = callIntMethod(method, {r.n / 100}) == direct(nullptr, nullptr, r.n / 100);
    double best[2] = {1e9, 1e9};
    for (int run = 0; run < 3; run++) {
      double t0 = secondsNow();
      int32_t native = direct(nullptr, nullptr, r.n);
      double t1 = secondsNow();
      int32_t arm = callIntMethod(method, {r.n});
      double t2 = secondsNow();
      same = same && native == arm;
      if (t1 - t0 < best[0]) best[0] = t1 - t0;
      if (t2 - t1 < best[1]) best[1] = t2 - t1;
    }
    printf("%-20s %10.3f %10.3f %9.2f %s\n", r.name, best[0], best[1], best[1] / best[0], same ? "ok" : "differs");
    if (!strcmp(r.name, "shortCalls"))
      for (int i = 0; i < 2; i++) perCall[i] = best[i] / r.n * 1e9;
  }
  printf("one call of abs: native %.2f ns, velmora %.2f ns (%.2fx)\n", perCall[0], perCall[1],
         perCall[1] / perCall[0]);
  return 0;
}

// ARM C++ objects (libclasses.so of one build form: its virtual-table
// slots filled from named symbols, or by R_ARM_RELATIVE with
// -Bsymbolic) that host code calls through their virtual tables, as the
// device's framework calls an application's subclasses: the slots of
// bridged methods hold host-callable thunks, the others stay ARM code.
typedef uint32_t (*StreamRead)(void* self, void* buffer, uint32_t size);
typedef uint32_t (*StreamRewind)(void* self);
typedef int32_t (*OnTransact)(void* self, uint32_t code, const void* data, void* reply, uint32_t flags);

struct ClassObjects {
  void* stream;
  void* service;
};

void* transactOnNewThread(void* arg) {
  const ClassObjects* o = (const ClassObjects*)arg;
  int32_t data = 4, reply = 0;
  int32_t r = ((OnTransact)(*(void***)o->service)[0])(o->service, 1, &data, &reply, 1);
  return (void*)(uintptr_t)(r == 1000 + 100 + 4 + 7 && reply == 8);
}

int guestClasses(int argc, char** argv) {
  if (argc < 1) return 2;
  init();
  std::string path = appLibraryDirectory((std::string("com.example.classes-") + argv[0]).c_str()) + "libclasses.so";
  uint32_t handle = bridge.dlopen(path.c_str(), 0);
  say("libclasses.so loaded %s", yes(handle != 0));
  if (!handle) return 0;
  auto object = [&](const char* name) { return (void*)(uintptr_t)callIntMethod(bridge.dlsym(handle, name), {}); };
  void* stream = object("Java_Classes_stream");
  void* service = object("Java_Classes_service");
  void* local = object("Java_Classes_localService");
  void** streamSlots = *(void***)stream;
  void** serviceSlots = *(void***)service;
  void** localSlots = *(void***)local;
  auto armCode = [&](void* p) { return bridge.needed((uint32_t)(uintptr_t)p) == 1; };
  say("read, rewind and onTransact are host-callable thunks: %s %s %s", yes(!armCode(streamSlots[0])),
      yes(!armCode(streamSlots[1])), yes(!armCode(serviceSlots[0])));
  say("a method no host class has stays ARM code %s", yes(armCode(streamSlots[2])));
  say("the type-info slot stays the type information %s",
      yes((uint32_t)(uintptr_t)streamSlots[-1] == bridge.dlsym(handle, "_ZTI9SumStream")));
  say("the inherited onTransact: one thunk for both tables %s", yes(localSlots[0] == serviceSlots[0]));

  uint8_t bytes[10] = {};
  uint32_t n = ((StreamRead)streamSlots[0])(stream, bytes, 6);
  uint32_t m = ((StreamRead)streamSlots[0])(stream, bytes + 6, 4);
  std::string line;
  for (uint8_t b : bytes) line += " " + std::to_string(b);
  say("read(6) and read(4) by the host: %u %u bytes:%s", n, m, line.c_str());
  uint32_t moved = ((StreamRewind)streamSlots[1])(stream);
  uint32_t again = ((StreamRewind)streamSlots[1])(stream);
  say("rewind by the host: moved %u, then %u", moved & 0xFF, again & 0xFF);
  say("read(5) by ARM code through the same slot: sum %d",
      callIntMethod(bridge.dlsym(handle, "Java_Classes_readFromArm"), {ptrWord(stream), 5}));

  int32_t data = 11, reply = 0;
  int32_t r = ((OnTransact)serviceSlots[0])(service, 3, &data, &reply, 2);
  say("onTransact(3, data 11, reply, flags 2) by the host: %d, reply %d", r, reply);
  reply = 0;
  r = ((OnTransact)localSlots[0])(local, 3, &data, &reply, 2);
  say("the same on the subclass: %d, reply %d", r, reply);

  // Often enough that the methods run translated.
  bool same = true;
  for (int i = 0; i < 300; i++) {
    ((StreamRewind)streamSlots[1])(stream);
    uint8_t b[4];
    same = same && ((StreamRead)streamSlots[0])(stream, b, 4) == 4 && b[0] == 0 && b[3] == 3;
    same = same && ((OnTransact)serviceSlots[0])(service, 3, &data, &reply, 2) == 1325;
  }
  say("the same 300 times over %s", yes(same));

  ClassObjects objects = {stream, service};
  pthread_t t;
  void* ok = nullptr;
  pthread_create(&t, nullptr, transactOnNewThread, &objects);
  pthread_join(t, &ok);
  say("onTransact on a new host thread %s", yes(ok != nullptr));
  return 0;
}

// JNI calls from ARM code (libjnicalls.so of one build form) on the
// stand-in's Java model (jni_model.h) against the same source built for
// i686, called directly with the same model: JNI_OnLoad as the runtime
// runs it, then each native with its arguments inside a native call
// frame, each printing the ARM line and whether the twin's is the same.
// `jni-twin` runs the twin alone and prints its lines.
//
//   jni FORM TWIN
//   jni-twin TWIN
const char kJniCalls[] = "com/example/jni/Calls";

NativeArg argL(jobject v) { return {'L', (uint32_t)(uintptr_t)v}; }

jobject objectArg(const std::vector<NativeArg>& args, size_t i) { return (jobject)(uintptr_t)args[i].bits; }

std::vector<NativeArg> noArguments(JNIEnv*) { return {}; }

// new Probe(7, "seven")
std::vector<NativeArg> probeArgument(JNIEnv* env) {
  jclass probe = env->FindClass("com/example/jni/Probe");
  jmethodID init = env->GetMethodID(probe, "<init>", "(ILjava/lang/String;)V");
  return {argL(env->NewObject(probe, init, 7, env->NewStringUTF("seven")))};
}

std::vector<NativeArg> stringArgument(JNIEnv* env) {
  return {argL(env->NewStringUTF("h\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"))};
}

std::vector<NativeArg> messageArgument(JNIEnv* env) { return {argL(env->NewStringUTF("thrown back"))}; }

// int[] {1, 2, 3, 4, 5} and String[] {"alpha", "beta", "gamma"}
std::vector<NativeArg> arrayArguments(JNIEnv* env) {
  const jint ints[] = {1, 2, 3, 4, 5};
  jintArray a = env->NewIntArray(5);
  env->SetIntArrayRegion(a, 0, 5, ints);
  jobjectArray names = env->NewObjectArray(3, env->FindClass("java/lang/String"), nullptr);
  const char* const texts[] = {"alpha", "beta", "gamma"};
  for (int i = 0; i < 3; i++) env->SetObjectArrayElement(names, i, env->NewStringUTF(texts[i]));
  return {argL(a), argL(names)};
}

// What the arrays hold after the call.
std::string arraysAfter(JNIEnv* env, const std::vector<NativeArg>& args) {
  std::string s = "ints after";
  jintArray a = (jintArray)objectArg(args, 0);
  std::vector<jint> ints((size_t)env->GetArrayLength(a));
  env->GetIntArrayRegion(a, 0, (jsize)ints.size(), ints.data());
  for (jint v : ints) s += " " + std::to_string(v);
  s += ", names after";
  jobjectArray names = (jobjectArray)objectArg(args, 1);
  for (jsize i = 0; i < env->GetArrayLength(names); i++) s += " " + jnimodel::textOf(env, env->GetObjectArrayElement(names, i));
  return s;
}

std::vector<NativeArg> sumArguments(JNIEnv* env) {
  return {argI(7), argJ(1ll << 33), argD(0.5), argL(env->NewStringUTF("label"))};
}

std::vector<NativeArg> productArguments(JNIEnv*) { return {argI(-6), argI(7)}; }

struct JniCase {
  const char* name;  // Java_com_example_jni_Calls_<name>, or a registered native
  std::vector<NativeArg> (*arguments)(JNIEnv* env);
  std::string (*after)(JNIEnv* env, const std::vector<NativeArg>& args);  // or nullptr
};

const JniCase kJniCases[] = {
    {"classes", probeArgument, nullptr},
    {"instanceCalls", probeArgument, nullptr},
    {"nonvirtualCalls", probeArgument, nullptr},
    {"staticCalls", noArguments, nullptr},
    {"fields", probeArgument, nullptr},
    {"exceptions", probeArgument, nullptr},
    {"throwsBack", messageArgument, nullptr},
    {"strings", stringArgument, nullptr},
    {"arrays", arrayArguments, arraysAfter},
    {"references", probeArgument, nullptr},
    {"buffersAndMonitors", probeArgument, nullptr},
    {"threads", probeArgument, nullptr},
    {"detachedGetEnv", noArguments, nullptr},
    {"registeredSum", sumArguments, nullptr},
};
const JniCase kJniReregister = {"reregister", noArguments, nullptr};
const JniCase kJniProduct = {"registeredProduct", productArguments, nullptr};

// One build of the library: the ARM one through libvelmora or the twin.
struct JniSide {
  bool arm;
  uint32_t handle;
  void* twin;
  std::vector<jnimodel::RegisteredNative> natives;  // as its own registration left them
};

uintptr_t jniFunction(const JniSide& side, const char* name) {
  for (const jnimodel::RegisteredNative& n : side.natives)
    if (n.name == name) return (uintptr_t)n.function;
  std::string symbol = std::string("Java_com_example_jni_Calls_") + name;
  return side.arm ? bridge.dlsym(side.handle, symbol.c_str()) : (uintptr_t)dlsym(side.twin, symbol.c_str());
}

// A native returning a reference, called as the runtime calls it: the
// ARM one through dvm2vlNativeMethodHelper, the twin directly (i386 C
// calling convention: every argument stack words in order).
jobject callJniNative(const JniSide& side, uintptr_t function, JNIEnv* env, jclass cls,
                      const std::vector<NativeArg>& args) {
  if (side.arm) {
    std::vector<uint64_t> values = {(uint32_t)(uintptr_t)env, (uint32_t)(uintptr_t)cls};
    std::string types = "??";
    for (const NativeArg& a : args) {
      values.push_back(a.bits);
      types += a.type;
    }
    std::vector<uint32_t> pointers;
    for (const uint64_t& v : values) pointers.push_back((uint32_t)(uintptr_t)&v);
    jvalue record;
    fillMarker(&record);
    bridge.nativeMethodHelper(0, (uint32_t)function, 'L', (uint32_t)(uintptr_t)&record, (uint32_t)values.size(),
                              (uint32_t)(uintptr_t)types.c_str(), (uint32_t)(uintptr_t)pointers.data());
    return record.l;
  }
  ArgWords words = {};
  size_t n = 0;
  words.w[n++] = (uint32_t)(uintptr_t)env;
  words.w[n++] = (uint32_t)(uintptr_t)cls;
  for (const NativeArg& a : args) {
    words.w[n++] = (uint32_t)a.bits;
    if (isWideType(a.type)) words.w[n++] = (uint32_t)(a.bits >> 32);
  }
  return ((jobject (*)(ArgWords))function)(words);
}

// The native's text, an exception it left pending and what it left in its
// arguments.
std::string runJniCase(const JniSide& side, JNIEnv* env, jclass cls, const JniCase& c) {
  uintptr_t function = jniFunction(side, c.name);
  if (!function) return "(no such native)";
  jnimodel::enterNative(env);
  std::vector<NativeArg> args = c.arguments(env);
  jobject result = callJniNative(side, function, env, cls, args);
  std::string text = jnimodel::textOf(env, result);
  std::string pending = jnimodel::takeException(env);
  if (!pending.empty()) text += " / pending " + pending;
  if (c.after) text += " / " + c.after(env, args);
  jnimodel::leaveNative(env);
  return text;
}

std::string nativesText(const std::vector<jnimodel::RegisteredNative>& natives) {
  std::string s;
  for (const jnimodel::RegisteredNative& n : natives) s += (s.empty() ? "" : " ") + n.name + n.signature;
  return s.empty() ? "none" : s;
}

// JNI_OnLoad as the runtime runs it, then the natives that it registered.
jint jniOnLoad(JniSide* side) {
  jint version;
  if (side->arm) {
    uint32_t onLoad = bridge.dlsym(side->handle, "JNI_OnLoad");
    uint32_t onLoadArgs[2] = {(uint32_t)(uintptr_t)jnimodel::javaVm(), 0};
    jvalue record;
    fillMarker(&record);
    if (onLoad)
      bridge.nativeMethodHelper(1, onLoad, 'I', (uint32_t)(uintptr_t)&record, 2, 0, (uint32_t)(uintptr_t)onLoadArgs);
    version = onLoad ? record.i : -1;
  } else {
    auto onLoad = (jint (*)(JavaVM*, void*))dlsym(side->twin, "JNI_OnLoad");
    version = onLoad ? onLoad(jnimodel::javaVm(), nullptr) : -1;
  }
  side->natives = jnimodel::registeredNatives(kJniCalls);
  return version;
}

bool allArmCode(const std::vector<jnimodel::RegisteredNative>& natives) {
  bool all = !natives.empty();
  for (const jnimodel::RegisteredNative& n : natives) all = all && bridge.needed((uint32_t)(uintptr_t)n.function) == 1;
  return all;
}

int guestJni(int argc, char** argv, bool twinOnly) {
  if (argc < (twinOnly ? 1 : 2)) return 2;
  jnimodel::start();
  JNIEnv* env = jnimodel::currentEnv();
  jclass calls = (jclass)env->NewGlobalRef(env->FindClass(kJniCalls));
  JniSide twin = {false, 0, dlopen(argv[twinOnly ? 0 : 1], RTLD_NOW | RTLD_LOCAL), {}};
  JniSide arm = {true, 0, nullptr, {}};
  if (twinOnly) {
    say("twin loaded %s", yes(twin.twin != nullptr));
    if (!twin.twin) return 0;
    say("JNI_OnLoad: 0x%x", jniOnLoad(&twin));
    say("natives after JNI_OnLoad: %s", nativesText(twin.natives).c_str());
    for (const JniCase& c : kJniCases) say("%s: %s", c.name, runJniCase(twin, env, calls, c).c_str());
    say("reregister: %s", runJniCase(twin, env, calls, kJniReregister).c_str());
    twin.natives = jnimodel::registeredNatives(kJniCalls);
    say("natives after reregister: %s", nativesText(twin.natives).c_str());
    say("registeredProduct: %s", runJniCase(twin, env, calls, kJniProduct).c_str());
    return 0;
  }

  init();
  std::string path = appLibraryDirectory((std::string("com.example.jni-") + argv[0]).c_str()) + "libjnicalls.so";
  arm.handle = bridge.dlopen(path.c_str(), 0);
  say("libjnicalls.so loaded %s, its twin %s", yes(arm.handle != 0), yes(twin.twin != nullptr));
  if (!arm.handle || !twin.twin) return 0;
  // The ARM library registers first: the twin's registration replaces it
  // in the model, and each side keeps its own list.
  jint armVersion = jniOnLoad(&arm);
  jint twinVersion = jniOnLoad(&twin);
  say("JNI_OnLoad: 0x%x | same %s", armVersion, yes(armVersion == twinVersion));
  std::string armNatives = nativesText(arm.natives);
  say("natives after JNI_OnLoad: %s | same %s, ARM code %s", armNatives.c_str(),
      yes(armNatives == nativesText(twin.natives)), yes(allArmCode(arm.natives)));
  auto compare = [&](const JniCase& c) {
    std::string a = runJniCase(arm, env, calls, c);
    std::string t = runJniCase(twin, env, calls, c);
    say("%s: %s | same %s", c.name, a.c_str(), yes(a == t));
    if (a != t) fprintf(stderr, "%s twin: %s\n", c.name, t.c_str());
    return a == t;
  };
  for (const JniCase& c : kJniCases) compare(c);
  // Each side's natives as its own registration left them.
  std::string a = runJniCase(arm, env, calls, kJniReregister);
  arm.natives = jnimodel::registeredNatives(kJniCalls);
  std::string t = runJniCase(twin, env, calls, kJniReregister);
  twin.natives = jnimodel::registeredNatives(kJniCalls);
  say("reregister: %s | same %s", a.c_str(), yes(a == t));
  say("natives after reregister: %s | same %s, ARM code %s", nativesText(arm.natives).c_str(),
      yes(nativesText(arm.natives) == nativesText(twin.natives)), yes(allArmCode(arm.natives)));
  compare(kJniProduct);
  // Often enough that the natives and their calls run translated.
  bool again = true;
  for (int i = 0; i < 30; i++)
    for (const char* name : {"instanceCalls", "staticCalls", "fields", "strings"})
      for (const JniCase& c : kJniCases)
        if (!strcmp(c.name, name))
          again = again && runJniCase(arm, env, calls, c) == runJniCase(twin, env, calls, c);
  say("the same 30 times over %s", yes(again));
  return 0;
}

int guestJniBoth(int argc, char** argv) { return guestJni(argc, argv, false); }
int guestJniTwin(int argc, char** argv) { return guestJni(argc, argv, true); }

// Native activities ------------------------------------------------------

// The NDK's ANativeActivity as the runtime makes it (32 bits a field), with
// the callback table of 16 function pointers it points at.
struct NdkActivity {
  void** callbacks;
  JavaVM* vm;
  JNIEnv* env;
  jobject clazz;
  const char* internalDataPath;
  const char* externalDataPath;
  int32_t sdkVersion;
  void* instance;
  void* assetManager;
  const char* obbPath;
};
static_assert(sizeof(NdkActivity) == 40, "ANativeActivity");

const char* const kActivityCallbackNames[16] = {
    "onStart", "onResume", "onSaveInstanceState", "onPause", "onStop", "onDestroy",
    "onWindowFocusChanged", "onNativeWindowCreated", "onNativeWindowResized", "onNativeWindowRedrawNeeded",
    "onNativeWindowDestroyed", "onInputQueueCreated", "onInputQueueDestroyed", "onContentRectChanged",
    "onConfigurationChanged", "onLowMemory",
};
enum { kStartSlot = 0, kResumeSlot = 1, kSaveSlot = 2, kPauseSlot = 3, kDestroySlot = 5, kFocusSlot = 6 };

// One activity: the host record and its callback table, and the guest
// record that the runtime hands libvelmora beside it. The guest record
// comes filled with a marker, so that what libvelmora writes shows.
struct RuntimeActivity {
  NdkActivity host;
  void* table[16];
  NdkActivity guest;
};
const uint32_t kUnwritten = 0xA5A5A5A5u;
// What the host table holds before onCreate on the ARM side: libvelmora
// clears it, whatever the runtime left there.
void* const kStaleEntry = (void*)(uintptr_t)0x5A5A5A5Au;

// The asset manager is a host object that ARM code only hands back to
// host libraries; any address does.
int hostAssetManager;

// A JavaVM that answers every GetEnv with an error.
jint decoyGetEnv(JavaVM*, void**, jint) { return -99; }
const JNIInvokeInterface decoyVmTable = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, decoyGetEnv, nullptr};
JavaVM decoyVm = {&decoyVmTable};

// One build of the activity library: the ARM one through libvelmora or
// the twin.
struct ActivitySide {
  bool arm;
  uint32_t handle;
  void* twin;
};

uintptr_t activitySymbol(const ActivitySide& side, const char* name) {
  return side.arm ? bridge.dlsym(side.handle, name) : (uintptr_t)dlsym(side.twin, name);
}

// The library's log since the last take: the ARM native through
// dvm2vlNativeMethodHelper with the model's JNIEnv, the twin's directly.
std::string takeActivityLog(const ActivitySide& side) {
  uintptr_t take = activitySymbol(side, "Java_com_example_activity_Log_take");
  if (!take) return "(no log)";
  JNIEnv* env = jnimodel::currentEnv();
  jclass cls = nullptr;
  if (!side.arm) return ((const char* (*)(JNIEnv*, jclass))take)(env, cls);
  uint32_t envWord = (uint32_t)(uintptr_t)env, clsWord = 0;
  uint32_t args[2] = {(uint32_t)(uintptr_t)&envWord, (uint32_t)(uintptr_t)&clsWord};
  jvalue record;
  fillMarker(&record);
  bridge.nativeMethodHelper(0, (uint32_t)take, 'I', (uint32_t)(uintptr_t)&record, 2, (uint32_t)(uintptr_t)"??",
                            (uint32_t)(uintptr_t)args);
  return (const char*)(uintptr_t)(uint32_t)record.i;
}

// What the runtime does to start an activity, then onCreate: the ARM one
// through androidrt2vlCreateActivity, the twin's on the host record.
void createActivity(const ActivitySide& side, RuntimeActivity* a, jobject clazz, const void* saved,
                    size_t savedSize, JavaVM* vm = nullptr) {
  memset(&a->host, 0, sizeof a->host);
  for (void*& entry : a->table) entry = side.arm ? kStaleEntry : nullptr;
  memset(&a->guest, 0xA5, sizeof a->guest);
  a->host.callbacks = a->table;
  a->host.vm = vm ? vm : jnimodel::javaVm();
  a->host.env = jnimodel::currentEnv();
  a->host.clazz = clazz;
  a->host.internalDataPath = "/data/user/0/com.example.activity/files";
  a->host.externalDataPath = "/sdcard/Android/data/com.example.activity/files";
  a->host.sdkVersion = 19;
  a->host.assetManager = &hostAssetManager;
  a->host.obbPath = "/sdcard/Android/obb/com.example.activity";
  uintptr_t onCreate = activitySymbol(side, "ANativeActivity_onCreate");
  if (!onCreate) return;
  jnimodel::enterNative(a->host.env);
  if (side.arm)
    bridge.createActivity((uint32_t)onCreate, (uint32_t)(uintptr_t)&a->host, (uint32_t)(uintptr_t)&a->guest,
                          (uint32_t)(uintptr_t)saved, (uint32_t)savedSize);
  else
    ((void (*)(NdkActivity*, const void*, size_t))onCreate)(&a->host, saved, savedSize);
  jnimodel::leaveNative(a->host.env);
}

// Calls from the runtime through the host callback table, as it calls an
// activity's callbacks; a null entry is not called.
void callPlain(RuntimeActivity* a, int slot) {
  if (a->table[slot]) ((void (*)(NdkActivity*))a->table[slot])(&a->host);
}
void callFocus(RuntimeActivity* a, int hasFocus) {
  if (a->table[kFocusSlot]) ((void (*)(NdkActivity*, int))a->table[kFocusSlot])(&a->host, hasFocus);
}
void* callSave(RuntimeActivity* a, size_t* size) {
  if (!a->table[kSaveSlot]) return nullptr;
  return ((void* (*)(NdkActivity*, size_t*))a->table[kSaveSlot])(&a->host, size);
}

// The callbacks the host table has, by name; every other entry is null.
std::string setCallbacks(const RuntimeActivity& a) {
  std::string s;
  for (int i = 0; i < 16; i++)
    if (a.table[i]) s += (s.empty() ? "" : " ") + std::string(kActivityCallbackNames[i]);
  return s.empty() ? "none" : s;
}
bool othersNull(const RuntimeActivity& a) {
  for (int i = 0; i < 16; i++) {
    bool expected = i == kStartSlot || i == kResumeSlot || i == kSaveSlot || i == kPauseSlot || i == kDestroySlot ||
                    i == kFocusSlot;
    if (!expected && a.table[i]) return false;
  }
  return true;
}

// What the ARM side's records hold after androidrt2vlCreateActivity: the
// host table's entries are libvelmora's functions, the guest record has
// its own callback table, JavaVM and JNIEnv, and the host's activity
// object, paths, SDK version and asset manager; obbPath is the runtime's.
std::string armRecordChecks(const RuntimeActivity& a) {
  bool hostCode = true, staleGone = true;
  for (void* entry : a.table) {
    if (entry == kStaleEntry) staleGone = false;
    Dl_info info;
    if (entry && entry != kStaleEntry)
      hostCode = hostCode && dladdr(entry, &info) && strstr(info.dli_fname, "libvelmora") &&
                 bridge.needed((uint32_t)(uintptr_t)entry) == 0;
  }
  const NdkActivity& g = a.guest;
  const NdkActivity& h = a.host;
  bool own = g.callbacks && (void*)g.callbacks != (void*)a.table && g.vm && g.vm != h.vm && g.env && g.env != h.env;
  bool copied = g.clazz == h.clazz && g.internalDataPath == h.internalDataPath &&
                g.externalDataPath == h.externalDataPath && g.sdkVersion == h.sdkVersion &&
                g.assetManager == h.assetManager;
  char line[300];
  snprintf(line, sizeof line,
           "stale host entries cleared %s, bridges in libvelmora %s, guest record's own table, vm and env %s, "
           "its object, paths, sdk and assets the host's %s, obbPath left %s, instance copied to the host %s",
           yes(staleGone), yes(hostCode), yes(own), yes(copied), yes((uint32_t)(uintptr_t)g.obbPath == kUnwritten),
           yes(h.instance && h.instance == g.instance));
  return line;
}

// Runs the activity lifetimes on one side; the lines it gives are
// compared with the other side's. ARM-only facts go to *armLines.
std::vector<std::string> driveActivities(const ActivitySide& side, jobject clazz, std::vector<std::string>* armLines) {
  std::vector<std::string> lines;
  auto add = [&](const std::string& what) { lines.push_back(what + ": " + takeActivityLog(side)); };
  takeActivityLog(side);
  RuntimeActivity a, b, c, d;

  createActivity(side, &a, clazz, nullptr, 0);
  add("create A");
  if (side.arm) armLines->push_back("A " + armRecordChecks(a));
  lines.push_back("A callbacks set: " + setCallbacks(a) + ", the other ten null " + yes(othersNull(a)) +
                  ", instance in the host record " + yes(a.host.instance != nullptr));
  callPlain(&a, kStartSlot);
  callPlain(&a, kResumeSlot);
  callFocus(&a, 1);
  add("A start, resume, focus 1");
  size_t size = 0xFFFF;
  void* saved = callSave(&a, &size);
  std::string savedCopy;
  bool text = saved && size && size < 64 && ((const char*)saved)[size - 1] == 0;
  if (text) savedCopy.assign((const char*)saved, size);
  // The runtime keeps a copy and frees the library's buffer.
  free(saved);
  lines.push_back(std::string("A saved state: ") +
                  (text ? std::to_string(size) + " bytes '" + savedCopy.c_str() + "'" : "no text") + " | " +
                  takeActivityLog(side));
  callPlain(&a, kPauseSlot);
  add("A pause");

  // B starts from A's saved state; A is destroyed first, B still runs.
  createActivity(side, &b, clazz, text ? savedCopy.data() : nullptr, text ? savedCopy.size() : 0);
  add("create B from A's state");
  void* aStart = a.table[kStartSlot];
  callPlain(&a, kDestroySlot);
  add("A destroy");
  if (side.arm) {
    // The bridge of a destroyed activity finds no record: no ARM code runs.
    if (aStart) ((void (*)(NdkActivity*))aStart)(&a.host);
    std::string after = takeActivityLog(side);
    armLines->push_back(std::string("A after destroy: host table empty ") + yes(setCallbacks(a) == "none") +
                        ", guest table pointer cleared " + yes(a.guest.callbacks == nullptr) +
                        ", its old onStart runs nothing " + yes(after.empty()));
  }
  callPlain(&b, kStartSlot);
  callPlain(&b, kResumeSlot);
  add("B start, resume after A's destroy");
  callPlain(&b, kDestroySlot);
  add("B destroy");

  // C then D; D is destroyed first, C still runs.
  createActivity(side, &c, clazz, nullptr, 0);
  createActivity(side, &d, clazz, nullptr, 0);
  add("create C, D");
  callPlain(&d, kStartSlot);
  callPlain(&d, kDestroySlot);
  add("D start, destroy");
  callPlain(&c, kStartSlot);
  callFocus(&c, 0);
  callPlain(&c, kPauseSlot);
  add("C start, focus 0, pause after D's destroy");
  callPlain(&c, kDestroySlot);
  add("C destroy");
  if (side.arm) armLines->push_back(std::string("C after destroy: host table empty ") + yes(setCallbacks(c) == "none"));
  return lines;
}

// The child of the stopping calls: androidrt2vlCreateActivity with one of
// onCreate, the host activity or the guest activity zero.
//   activity-stop WHICH
int activityStop(int argc, char** argv) {
  if (argc < 1) return 2;
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  init();
  static RuntimeActivity a;
  a.host.callbacks = a.table;
  uint32_t onCreate = 0x40001000, host = (uint32_t)(uintptr_t)&a.host, guest = (uint32_t)(uintptr_t)&a.guest;
  if (!strcmp(argv[0], "onCreate")) onCreate = 0;
  if (!strcmp(argv[0], "host")) host = 0;
  if (!strcmp(argv[0], "guest")) guest = 0;
  // What comes after this line is the stopping call's.
  printf("calling\n");
  fflush(stdout);
  bridge.createActivity(onCreate, host, guest, 0, 0);
  printf("returned\n");
  return 0;
}

//   activity FORM TWIN
int nativeActivities(int argc, char** argv) {
  if (argc < 2) return 2;
  jnimodel::start();
  init();
  JNIEnv* env = jnimodel::currentEnv();
  jobject clazz = env->NewGlobalRef(env->NewStringUTF("com.example.activity.Main"));
  std::string path =
      appLibraryDirectory((std::string("com.example.activity-") + argv[0]).c_str()) + "libactivity.so";
  ActivitySide arm = {true, bridge.dlopen(path.c_str(), 0), nullptr};
  ActivitySide twin = {false, 0, dlopen(argv[1], RTLD_NOW | RTLD_LOCAL)};
  say("libactivity.so loaded %s, its twin %s", yes(arm.handle != 0), yes(twin.twin != nullptr));
  if (!arm.handle || !twin.twin) return 0;
  uint32_t onCreate = bridge.dlsym(arm.handle, "ANativeActivity_onCreate");
  say("ANativeActivity_onCreate is ARM code %s", yes(onCreate && bridge.needed(onCreate) == 1));

  std::vector<std::string> armOnly;
  std::vector<std::string> a = driveActivities(arm, clazz, &armOnly);
  std::vector<std::string> t = driveActivities(twin, clazz, nullptr);
  for (size_t i = 0; i < a.size(); i++) {
    bool same = i < t.size() && a[i] == t[i];
    say("%s | same %s", a[i].c_str(), yes(same));
    if (!same) fprintf(stderr, "twin: %s\n", i < t.size() ? t[i].c_str() : "(none)");
  }
  for (const std::string& line : armOnly) say("%s", line.c_str());

  // Often enough that onCreate and the callbacks run translated.
  bool again = true;
  for (int i = 0; i < 20; i++) {
    std::vector<std::string> more;
    again = again && driveActivities(arm, clazz, &more) == driveActivities(twin, clazz, nullptr);
  }
  say("the same 20 times over %s", yes(again));

  // What ARM code may leave in its own activity record after onCreate (the
  // runtime writes it here in its place): a cleared callback, then a
  // callbacks field that points nowhere. The bridges run no ARM code for
  // either; the second is a message, not a fault in the runtime.
  // Its host record names a decoy JavaVM: the one the first activity gave
  // stays the one that ARM code's JavaVM calls reach.
  RuntimeActivity e;
  createActivity(arm, &e, clazz, nullptr, 0, &decoyVm);
  std::string created = takeActivityLog(arm);
  say("a later activity's JavaVM is not taken: GetEnv still the model's %s",
      yes(created.find("GetEnv 0 the activity's env yes") != std::string::npos));
  ((uint32_t*)e.guest.callbacks)[kPauseSlot] = 0;
  callPlain(&e, kPauseSlot);
  say("a callback cleared after onCreate: still bridged %s, runs nothing %s", yes(e.table[kPauseSlot] != nullptr),
      yes(takeActivityLog(arm).empty()));
  void** table = e.guest.callbacks;
  e.guest.callbacks = (void**)(uintptr_t)0x10;
  callPlain(&e, kStartSlot);
  say("a stray callback table: onStart runs nothing %s", yes(takeActivityLog(arm).empty()));
  e.guest.callbacks = table;
  callPlain(&e, kStartSlot);
  callPlain(&e, kDestroySlot);
  say("the table put back: %s", takeActivityLog(arm).c_str());

  // A zero onCreate, host or guest activity stops the process without a
  // message: a fresh process each (the runtime's threads would not survive
  // a bare fork).
  Dl_info library;
  dladdr((void*)bridge.init, &library);
  for (const char* which : {"onCreate", "host", "guest"}) {
    int out[2];
    if (pipe(out) != 0) return 1;
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      execl("/proc/self/exe", "activity-stop", "--library", library.dli_fname, "activity-stop", which,
            (char*)nullptr);
      _exit(127);
    }
    close(out[1]);
    std::string said;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, (size_t)n);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    size_t call = said.find("calling\n");
    said = call == std::string::npos ? "(not called)" : said.substr(call + 8);
    say("zero %s: stopped by signal %d, no message %s", which, WIFSIGNALED(status) ? WTERMSIG(status) : -1,
        yes(said.empty()));
    if (!said.empty()) fprintf(stderr, "%s", said.c_str());
  }
  return 0;
}

struct Scenario {
  const char* name;
  int (*run)(int argc, char** argv);
};

const Scenario kScenarios[] = {
    {"init-twice", initTwice},
    {"init-concurrent", initConcurrent},
    {"appinfo", appInfo},
    {"appinfo-no-directory", appInfoNoDirectory},
    {"sigaction", signalActions},
    {"needed", needed},
    {"helper-copy", helperCopy},
    {"area-elsewhere", areaElsewhere},
    {"identity", identity},
    {"native-call", nativeCall},
    {"native-call-stop", nativeCallStop},
    {"load", loadLibraries},
    {"malformed", malformedLibraries},
    {"relocations", relocations},
    {"search", searchOrder},
    {"ndk", loadNdkLibrary},
    {"guest-dl", guestDynamicLinking},
    {"callbacks", guestCallbacks},
    {"threads", guestThreads},
    {"cfuncs", guestCFuncs},
    {"classes", guestClasses},
    {"jni", guestJniBoth},
    {"jni-twin", guestJniTwin},
    {"activity", nativeActivities},
    {"activity-stop", activityStop},
    {"sound", guestSoundBoth},
    {"sound-twin", guestSoundTwin},
    {"bench-libcalls", benchLibraryCalls},
    {"pcache", persistentCache},
};

// Executes the program again without the option at argv[at] and its
// value: the value becomes argv[0], after first when first is given.
int runAgainWithout(int argc, char** argv, int at, const char* first) {
  std::vector<char*> args;
  if (first) args.push_back((char*)first);
  args.push_back(argv[at + 1]);
  for (int k = 1; k < argc; k++)
    if (k != at && k != at + 1) args.push_back(argv[k]);
  args.push_back(nullptr);
  execv("/proc/self/exe", args.data());
  perror("execv");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* library = VELMORA_STANDIN_LIBRARY;
  // Started as "zygote" (by --zygote): the parent the application process
  // is forked from, as on the device; it runs the rest and passes on its
  // exit status.
  if (strcmp(argv[0], "zygote") == 0 && argc > 1) {
    pid_t child = fork();
    if (child == 0) {
      execv("/proc/self/exe", argv + 1);
      perror("execv");
      _exit(1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    if (strcmp(argv[i], "--library") == 0) {
      library = argv[i + 1];
    } else if (strcmp(argv[i], "--displace") == 0) {
      // Keeps that many MiB of address space taken before the library is
      // loaded, so that it loads elsewhere than in a run without it.
      size_t n = (size_t)atoi(argv[i + 1]) << 20;
      if (mmap(nullptr, n, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0) == MAP_FAILED) return 1;
    } else if (strcmp(argv[i], "--zygote") == 0) {
      // Run the rest as the child of a process named "zygote"; the value
      // is the name the child starts under.
      return runAgainWithout(argc, argv, i, "zygote");
    } else if (strcmp(argv[i], "--as") == 0) {
      // Run again with NAME as argv[0] and every other argument.
      return runAgainWithout(argc, argv, i, nullptr);
    } else {
      break;
    }
  }
  if (i >= argc) {
    fprintf(stderr, "usage: %s [--zygote NAME] [--as NAME] [--displace MIB] [--library PATH] SCENARIO [ARGS...]\n", argv[0]);
    return 2;
  }
  for (const Scenario& s : kScenarios)
    if (strcmp(s.name, argv[i]) == 0) {
      loadBridge(library);
      return s.run(argc - i - 1, argv + i + 1);
    }
  fprintf(stderr, "unknown scenario %s\n", argv[i]);
  return 2;
}
