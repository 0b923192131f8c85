// The interpreter NEON unit's entry: executes one Advanced SIMD instruction
// (DecodeClass 32) with its own condition test and IT-state advance.
#pragma once

#include "interp/decode/decode_tables.h"
#include "runtime/thread_block.h"

void neonExecute(u32 id, const DecodeInfo* row, u32 word, const u32* frame, u32 length, GuestCpuState* state);
