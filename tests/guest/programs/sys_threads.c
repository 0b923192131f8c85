// guest-cflags: -pthread
// Threads made by clone with shared memory: creation, their own TLS,
// shared memory, joins and a mutex under contention.
#include <pthread.h>
#include <stdio.h>

static __thread int perThread = 5;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int counter;

static void* work(void* arg) {
  int id = (int)(long)arg;
  perThread = id * 100;
  for (int i = 0; i < 10000; i++) {
    pthread_mutex_lock(&lock);
    counter++;
    pthread_mutex_unlock(&lock);
  }
  return (void*)(long)(perThread + id);
}

int main(void) {
  pthread_t t[4];
  for (long i = 0; i < 4; i++) pthread_create(&t[i], NULL, work, (void*)(i + 1));
  long sum = 0;
  for (int i = 0; i < 4; i++) {
    void* r;
    pthread_join(t[i], &r);
    sum += (long)r;
  }
  printf("joined sum %ld counter %d main's tls %d\n", sum, counter, perThread);
  return 0;
}
