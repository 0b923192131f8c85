// The interpreter NEON unit's entry: executes one Advanced SIMD instruction
// (DecodeClass 32) on the thread's GuestCpuState, with its own condition
// test and IT-state advance. interpretStep calls it with r15 already past
// the instruction and the operand-value frame filled; an encoding it
// refuses leaves through the guest's SIGILL (or SIGTRAP) and does not
// return. The result is 0 when the condition failed.
#pragma once

#include "interp/decode/decode_tables.h"
#include "runtime/thread_block.h"

u32 neonExecute(u32 id, const DecodeInfo* row, u32 word, const u32* frame, u32 length, GuestCpuState* s);
