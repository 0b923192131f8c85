// The cached description of a node's memory operand and the comparisons of
// two memory operands that value tracking and the clean-up make.
#include "backend/backend.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"

AddressDescriptor* addressDescriptorOf(IrNode* n) {
  if (n->addressDescriptor) return (AddressDescriptor*)n->addressDescriptor;
  if (!n->memDescriptor) fatalInternalError();
  TranslatorThreadState* s = currentTranslatorState();
  AddressDescriptor* a = (AddressDescriptor*)arenaTake(&s->nodeArena, sizeof(AddressDescriptor), 4);
  rtMemset(a, 0, sizeof *a);
  u32 base = memoryBase(n), index = memoryIndex(n);
  a->base = (u16)(base == RegIdNone ? 0 : base);
  a->index = (u16)(index == RegIdNone ? 0 : index);
  // The segment counts only where it is not the default one: DS and "none"
  // name the same memory.
  u32 seg = n->segmentWord;
  u32 code = (seg & kIrSegmentMask) >> kIrSegmentShift;
  if (!(seg & 8) && (code == kSegNone || code == kSegDs)) seg &= ~(u32)kIrSegmentMask;
  a->segment = (u16)seg;
  a->displacement = (s32)memoryDisplacement(n);
  a->scale = (u8)(a->index ? memDescScale(n->memDescriptor) : 0);
  n->addressDescriptor = a;
  return a;
}

u32 sameAddress(IrNode* x, IrNode* y) {
  if (!x->memDescriptor || !y->memDescriptor) return 0;
  AddressDescriptor* a = addressDescriptorOf(x);
  AddressDescriptor* b = addressDescriptorOf(y);
  return a->base == b->base && a->index == b->index && a->scale == b->scale && a->displacement == b->displacement &&
         ((a->segment ^ b->segment) & 0x7F) == 0;
}

u32 compareAddresses(IrNode* x, IrNode* y) {
  AddressDescriptor* a = addressDescriptorOf(x);
  AddressDescriptor* b = addressDescriptorOf(y);
  if (a->base != b->base) return (a->base == RegIdEbp || b->base == RegIdEbp) ? 2 : 1;
  if (a->index != b->index || a->scale != b->scale || ((a->segment ^ b->segment) & 0x7F)) return 1;
  s32 wa = (s32)(SizeCodeBits[x->accessSize & 7] / 8), wb = (s32)(SizeCodeBits[y->accessSize & 7] / 8);
  s32 da = a->displacement, db = b->displacement;
  return (da + wa <= db || db + wb <= da) ? 2 : 0;
}
