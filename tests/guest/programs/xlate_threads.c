// guest-cflags: -pthread
// Translated code under threads: two threads add to shared counters with
// exclusive loads and stores (a word and a doubleword) and stay exact; a
// thread loops in hot code while the main thread forks (the child runs and
// exits; the loop goes on); and a thread loops in a routine whose code the
// main thread keeps invalidating (cacheflush over it), the loop's result
// exact; a thread spins on a flag inside one translated loop while the main
// thread invalidates the loop's code (the invalidation waits for it to leave
// its unit), then sets the flag.
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile uint32_t word;
static volatile uint64_t dword;
enum { kRounds = 100000 };

static void* adder(void* arg) {
  (void)arg;
  for (int i = 0; i < kRounds; i++) {
    __atomic_fetch_add(&word, 1, __ATOMIC_SEQ_CST);
    if ((i & 7) == 0) __atomic_fetch_add(&dword, 0x100000001ull, __ATOMIC_SEQ_CST);
  }
  return NULL;
}

static volatile int stop;
static volatile uint32_t spins;

// A hot loop: its result depends on every round.
static __attribute__((noinline)) uint32_t mix(uint32_t x, int n) {
  for (int i = 0; i < n; i++) x = (x ^ (x << 7)) + (x >> 3) + (uint32_t)i;
  return x;
}

static void* spinner(void* arg) {
  uint32_t* out = arg;
  uint32_t x = 1;
  while (!stop) {
    x = mix(x, 1000);
    spins++;
  }
  *out = x;
  return NULL;
}

static volatile int go, flagSpinnerStarted;

// Loops without a call or an exit of its own until the flag is set.
static __attribute__((noinline)) uint32_t spinUntil(volatile int* flag) {
  uint32_t n = 0;
  while (!*flag) n++;
  return n;
}

static void* flagSpinner(void* arg) {
  flagSpinnerStarted = 1;
  *(uint32_t*)arg = spinUntil(&go);
  return NULL;
}

int main(void) {
  pthread_t t[2];
  for (int i = 0; i < 2; i++) pthread_create(&t[i], NULL, adder, NULL);
  for (int i = 0; i < 2; i++) pthread_join(t[i], NULL);
  printf("counters %u %llx\n", word, (unsigned long long)dword);
  fflush(stdout);

  // Fork while a sibling loops in translated code.
  uint32_t result = 0;
  pthread_t s;
  pthread_create(&s, NULL, spinner, &result);
  while (spins < 50) sched_yield();
  for (int k = 0; k < 3; k++) {
    pid_t pid = fork();
    if (pid == 0) {
      printf("child %d: mix %08x\n", k, mix(7, 5000));
      fflush(stdout);
      _exit(10 + k);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    printf("child %d exit %d\n", k, WEXITSTATUS(status));
    fflush(stdout);
  }
  // Invalidate the looping routine's code again and again while it runs.
  uint32_t before = spins;
  for (int k = 0; k < 200 || spins < before + 50; k++) {
    __builtin___clear_cache((char*)mix, (char*)mix + 64);
    if (k > 100000) break;
  }
  stop = 1;
  pthread_join(s, NULL);
  // The spinner's result depends on how many rounds it ran: check it against
  // a fresh computation of the same number of rounds.
  uint32_t x = 1;
  for (uint32_t r = 0; r < spins; r++) x = mix(x, 1000);
  printf("spinner exact %s\n", x == result ? "yes" : "no");
  fflush(stdout);

  // Invalidate the code of a loop that a thread spins in.
  uint32_t rounds = 0;
  pthread_t f;
  pthread_create(&f, NULL, flagSpinner, &rounds);
  while (!flagSpinnerStarted) sched_yield();
  usleep(20000);
  for (int k = 0; k < 20; k++) __builtin___clear_cache((char*)spinUntil, (char*)spinUntil + 32);
  go = 1;
  pthread_join(f, NULL);
  printf("flag spinner left its loop\n");
  return 0;
}
