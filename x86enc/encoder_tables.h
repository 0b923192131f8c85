// The encoder's tables: the per-class bind and emit operations, the memory
// width table, the operand-order patterns and the host-register map, and the
// one-time start-up that fills the first three.
#pragma once

#include "runtime/types.h"
#include "x86enc/encoder.h"

typedef int (*ClassEncoderOp)(EncoderRequest* r);

// Slot 0 binds (chooses a form), slot 1 emits the chosen form; both null for
// a class without an encoder.
struct ClassEncoderEntry {
  ClassEncoderOp bind;
  ClassEncoderOp emit;
};
extern ClassEncoderEntry ClassEncoderTable[kX86ClassCount];

// Width in bits that a memory operand of a width code must have, for each
// operand-size code 0-3. Filled by fillEncoderWidthTable.
enum : u32 { kEncoderWidthCodes = 78 };
extern u16 EncoderWidthTable[kEncoderWidthCodes][4];

// Operand-order patterns that class binds compare a request's operand order
// with (the index is the pattern's number).
enum OperandOrderPattern : u8 {
  kOrderRegMem = 0,          // REG0 MEM0
  kOrderRegReg = 1,          // REG0 REG1
  kOrderBranch = 2,          // relative branch
  kOrderMem = 3,             // MEM0
  kOrderReg = 4,             // REG0
  kOrderRegRegMem = 5,       // REG0 REG1 MEM0
  kOrderRegRegReg = 6,       // REG0 REG1 REG2
  kOrderMemImm = 7,          // MEM0 IMM0
  kOrderRegImm = 8,          // REG0 IMM0
  kOrderMemReg = 9,          // MEM0 REG0
  kOrderEmpty = 10,          // no operand
  kOrderRegRegImmImm = 11,   // REG0 REG1 IMM0 IMM1
  kOrderImm = 12,            // IMM0
  kOrderRegImmImm = 13,      // REG0 IMM0 IMM1
  kOrderRegMemImm = 14,      // REG0 MEM0 IMM0
  kOrderRegRegImm = 15,      // REG0 REG1 IMM0
  kOrderImmReg = 16,         // IMM0 REG0
  kOrderFarImm = 17,         // far-pointer offset, IMM0
  kOrderMemRegImm = 18,      // MEM0 REG0 IMM0
  kOrderRegAddress = 19,     // REG0, address computation
  kOrderPatternCount = 20,
};
struct OperandOrderPatternRow {
  u8 length;
  u8 names[5];
};
extern OperandOrderPatternRow OperandOrderPatterns[kOrderPatternCount];

// 1 when the request's operand count is the pattern's length and its order
// list holds the pattern's names.
int matchOperandOrder(const EncoderRequest* r, u32 pattern);

// The EncoderReg of each host register number (RegId >> 5).
enum : u32 { kHostRegMapSize = 1680 };
u32 hostRegMap(u32 hostReg);

// One family's encoders, as the family files list them for the table fill.
struct ClassEncoderRegistration {
  u16 cls;
  ClassEncoderOp bind;
  ClassEncoderOp emit;
};

// Start-up: initEncoderOnce runs initEncoderTables on its first call.
int initEncoderOnce();
void initEncoderTables();
void fillEncoderWidthTable();
void fillClassEncoderTable();
