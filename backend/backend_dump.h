// The text form of the back end's results, added to the front end's unit
// dump: where each register index lives after allocation, and what the
// emitter left for installation (entries, exits, relocations, pc-map points
// and the code bytes).
//
//   allocation:  <register> <- <host register> | home | spill <n>  cost <hex>
//   emission:    code size; entries (index, guest pc, offset); live exits
//                (slot, target, displacement positions); relocations; pc-map
//                points (offset, guest pc, segment starts by entry); the
//                GuestStateMap (guest registers in host registers, flag
//                states by host offset); then the
//                bytes, sixteen to a line behind their offset ("xx" for the
//                absolute addresses in relocated fields).
#pragma once

#include "xlate/front/ir_dump.h"

struct TranslatorThreadState;

void dumpAllocation(IrText* t, TranslatorThreadState* s);
void dumpEmission(IrText* t, TranslatorThreadState* s);
