// A stand-in for the Android runtime's side of the native bridge: an i686
// glibc program that loads libvelmora with dlopen, looks up its entry
// points, hands it the RuntimeCallbacks record {log, methodShorty} and calls
// the exports as the runtime does. Each scenario prints one line per fact
// it checks; tests/standin/run_case.sh compares the lines with the expected
// ones in tests/standin/expected.
//
//   android_runtime [--as NAME] [--library PATH] SCENARIO [ARGS...]
//
// --as NAME runs the scenario with NAME as the command line (what an
// application process shows after the zygote renamed it), by executing the
// program again with that argv[0].
#include <dlfcn.h>
#include <errno.h>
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
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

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
  pthread_mutex_lock(&printLock);
  if (strstr(body, "Loading library(")) loadingLines++;
  printf("log %d %s [tid]%s\n", priority, tag, body);
  fflush(stdout);
  pthread_mutex_unlock(&printLock);
  return 0;
}

const char* methodShorty(jmethodID method) { return (const char*)method; }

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
};

}  // namespace

int main(int argc, char** argv) {
  const char* library = VELMORA_STANDIN_LIBRARY;
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    if (strcmp(argv[i], "--library") == 0) {
      library = argv[i + 1];
    } else if (strcmp(argv[i], "--as") == 0) {
      // Run again with NAME as argv[0] and every other argument.
      std::vector<char*> args;
      args.push_back(argv[i + 1]);
      for (int k = 1; k < argc; k++)
        if (k != i && k != i + 1) args.push_back(argv[k]);
      args.push_back(nullptr);
      execv("/proc/self/exe", args.data());
      perror("execv");
      return 1;
    } else {
      break;
    }
  }
  if (i >= argc) {
    fprintf(stderr, "usage: %s [--as NAME] [--library PATH] SCENARIO [ARGS...]\n", argv[0]);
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
