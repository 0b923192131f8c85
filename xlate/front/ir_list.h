// The circular doubly linked list that a block's instructions and nodes
// hang in: GuestInsn and IrNode both begin with these two links, and the
// list head (in the IrBlock) is a link pair of its own. An empty list, and
// a detached element, point to themselves.
#pragma once

#include "runtime/types.h"

struct IrListLink {
  IrListLink* next;
  IrListLink* prev;
};
static_assert(sizeof(IrListLink) == 8, "IrListLink size");

VM_INLINE void listInit(IrListLink* l) { l->next = l->prev = l; }
VM_INLINE bool listEmpty(const IrListLink* head) { return head->next == head; }
// Links e in before position (before the head: at the tail).
VM_INLINE void listInsertBefore(IrListLink* position, IrListLink* e) {
  e->next = position;
  e->prev = position->prev;
  position->prev->next = e;
  position->prev = e;
}
VM_INLINE void listInsertAfter(IrListLink* position, IrListLink* e) { listInsertBefore(position->next, e); }
// Unlinks e, which is then left pointing to itself.
VM_INLINE void listRemove(IrListLink* e) {
  e->prev->next = e->next;
  e->next->prev = e->prev;
  e->next = e->prev = e;
}
