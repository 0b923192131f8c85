// Native methods that hand ARM comparators to the device's C library:
// qsort and bsearch of the x86 libc.so call them back through guest
// thunks. One comparator calls the host again (strcmp), so a host call
// runs guest code that makes a host call of its own. The comparators
// count their calls, which shows that the ARM code itself ran.
#include <stddef.h>

void qsort(void* base, size_t count, size_t size, int (*compare)(const void*, const void*));
void* bsearch(const void* key, const void* base, size_t count, size_t size,
              int (*compare)(const void*, const void*));
int strcmp(const char* a, const char* b);

static int comparisons;

static int compareInts(const void* a, const void* b) {
  int x = *(const int*)a, y = *(const int*)b;
  comparisons++;
  return (x > y) - (x < y);
}

// 16 bytes in both ABIs: by weight descending, then by id ascending; the tag travels
// with its record.
struct Item {
  int id;
  short weight;
  char tag;
  char pad;
  long long stamp;
};

static int compareItems(const void* a, const void* b) {
  const struct Item* p = (const struct Item*)a;
  const struct Item* q = (const struct Item*)b;
  comparisons++;
  if (p->weight != q->weight) return q->weight - p->weight;
  return (p->id > q->id) - (p->id < q->id);
}

static int compareNames(const void* a, const void* b) {
  comparisons++;
  return strcmp(*(const char* const*)a, *(const char* const*)b);
}

int Java_Callback_sortInts(void* env, void* cls, int* values, int count) {
  comparisons = 0;
  qsort(values, (size_t)count, sizeof(int), compareInts);
  return comparisons;
}

int Java_Callback_sortItems(void* env, void* cls, struct Item* items, int count) {
  comparisons = 0;
  qsort(items, (size_t)count, sizeof(struct Item), compareItems);
  return comparisons;
}

int Java_Callback_sortNames(void* env, void* cls, const char** names, int count) {
  comparisons = 0;
  qsort(names, (size_t)count, sizeof(const char*), compareNames);
  return comparisons;
}

// The index of key in the sorted values, or -1; the same comparator as
// sortInts, handed to another host function.
int Java_Callback_find(void* env, void* cls, const int* values, int count, int key) {
  const int* at = (const int*)bsearch(&key, values, (size_t)count, sizeof(int), compareInts);
  return at ? (int)(at - values) : -1;
}

// The registers of the caller survive the host calls: a value computed
// before and used after several of them.
int Java_Callback_keepsState(void* env, void* cls, int* values, int count, int seed) {
  int a = seed * 3 + 1, b = seed ^ 0x55, c = seed - 7;
  qsort(values, (size_t)count, sizeof(int), compareInts);
  int found = Java_Callback_find(env, cls, values, count, values[count / 2]);
  return a + b * 2 + c * 5 + found * 1000;
}
