/* Integer: a linked list found in and sorted, in the shape of CoreMark's
   list kernel: nodes of {next, value, index} in one pool, finds by value
   and by index, a merge sort by either key (pointer chasing and
   compare-and-branch), and a reversal. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

typedef struct Node {
  struct Node* next;
  int16_t value;
  int16_t index;
} Node;

static int byValue(const Node* a, const Node* b) { return a->value - b->value; }
static int byIndex(const Node* a, const Node* b) { return a->index - b->index; }

/* Bottom-up merge sort of a singly linked list, stable. */
static Node* sortList(Node* list, int (*cmp)(const Node*, const Node*)) {
  for (int width = 1;; width *= 2) {
    Node *p = list, *tail = NULL;
    int merges = 0;
    list = NULL;
    while (p) {
      merges++;
      Node* q = p;
      int psize = 0, qsize = width;
      for (int i = 0; i < width && q; i++, psize++) q = q->next;
      while (psize > 0 || (qsize > 0 && q)) {
        Node* e;
        if (psize == 0) { e = q; q = q->next; qsize--; }
        else if (qsize == 0 || !q) { e = p; p = p->next; psize--; }
        else if (cmp(p, q) <= 0) { e = p; p = p->next; psize--; }
        else { e = q; q = q->next; qsize--; }
        if (tail) tail->next = e; else list = e;
        tail = e;
      }
      p = q;
    }
    tail->next = NULL;
    if (merges <= 1) return list;
  }
}

static Node* findValue(Node* list, int16_t value) {
  while (list && list->value != value) list = list->next;
  return list;
}

static Node* reverse(Node* list) {
  Node* out = NULL;
  while (list) {
    Node* next = list->next;
    list->next = out;
    out = list;
    list = next;
  }
  return out;
}

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 3000;
  enum { N = 400 };
  static Node pool[N];
  uint32_t s = 0x2545F491u;
  for (int i = 0; i < N; i++) {
    s = s * 1103515245u + 12345u;
    pool[i].value = (int16_t)((s >> 16) & 0x7FF);
    pool[i].index = (int16_t)i;
    pool[i].next = i + 1 < N ? &pool[i + 1] : NULL;
  }
  Node* list = pool;
  uint32_t check = 0;
  for (int r = 0; r < rounds; r++) {
    for (int k = 0; k < 8; k++) {
      Node* f = findValue(list, (int16_t)((r * 37 + k * 101) & 0x7FF));
      check = check * 31 + (f ? (uint32_t)(uint16_t)f->index : 0xFFFFu);
    }
    list = sortList(list, byValue);
    check = check * 31 + (uint32_t)(uint16_t)list->value + (uint32_t)(uint16_t)list->next->index;
    list = reverse(list);
    list->value = (int16_t)((list->value + r) & 0x7FF);
    list = sortList(list, byIndex);
    check = check * 31 + (uint32_t)(uint16_t)list->next->next->value;
  }
  printf("list %08x\n", (unsigned)check);
  return 0;
}
