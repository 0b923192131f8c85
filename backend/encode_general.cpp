// The general encoder's front end: an IrNode described as an EncoderRequest
// (registers as EncoderRegs, widths in bits and bytes, the operand order of
// EncoderOperandNames), and the operand list of a node.
#include "backend/backend.h"
#include "runtime/log.h"
#include "x86enc/encoder_tables.h"

namespace {

const EncoderMachineState kMachine32 = {4, 4};

// A general register RegId with its SubRegisterCode folded into the 8- or
// 16-bit register it names.
u32 foldForEncoder(u32 id, u32 code) {
  if (regIdKind(id) != kRegKindGpr) return id;
  switch (code) {
    case kSubLowByte: return id + 1024;
    case kSubHighByte: return id + 1536;
    case kSubLow16: return id + 512;
    case kSubAl: return RegIdAl;
    case kSubAh: return RegIdAh;
    case 4: fatalInternalError();
    default: return id;
  }
}

u32 slotCode(const IrNode* n, u32 slot) { return slot < kIrMaxSources ? n->subRegs[slot] : (u32)kSubWhole32; }

bool fitsSignedByte(u32 v) { return (s32)v >= -128 && (s32)v <= 127; }

bool isRelativeTransfer(u32 cls) {
  u32 f = X86ClassFlagTable[cls];
  return (f & kClassTransfer) && !(f & (kClassCall | kClassReturn));
}

void fillMemoryOperand(EncoderRequest* r, const IrNode* n) {
  u32 b = memoryBaseSlot(n);
  u32 base = n->operands[b], index = n->operands[b + 1];
  bool hasBase = base && base != RegIdNone, hasIndex = index && index != RegIdNone;
  u32 d = memoryDisplacement(n);
  u32 high = (u32)((s32)d >> 31);
  if (hasBase) setBase(r, hostRegMap(regIdNumber(foldForEncoder(base, slotCode(n, b)))));
  if (hasIndex) {
    setIndex(r, hostRegMap(regIdNumber(foldForEncoder(index, slotCode(n, b + 1)))));
    setScale(r, memDescScale(n->memDescriptor));
  }
  if (!hasBase)
    setDisplacement(r, d, high, 4);
  else
    setDisplacement(r, d, high, fitsSignedByte(d) ? 1 : 4);
}

u32 fillRequest(EncoderRequest* r, const IrNode* n, bool retry) {
  initEncoderRequest(r, &kMachine32);
  switch (n->prefix) {
    case kPrefixLock: requestLock(r); break;
    case kPrefixRep: setRepPrefix(r); break;
    case kPrefixRepne: setRepnePrefix(r); break;
    default: break;
  }
  u32 cls = n->x86Class;
  setOperandSize(r, SizeCodeBits[n->effectiveSize & 7]);
  setAddressSize(r, 32);
  setRequestClass(r, cls);
  u32 seg = irSegmentCode(n);
  if (seg) {
    u32 reg = hostRegMap(kRegNumSegCs - 1 + seg);
    if (reg != hostRegMap(kRegNumSegCs + 1)) setSegment(r, reg);
  }
  if (cls == X86_ENTER) {
    setImmediateBits(r, n->imm0, 0, 16);
    setOperandOrder(r, 0, kOperandImm0);
    setSecondImmediate(r, n->imm1);
    setOperandOrder(r, 1, kOperandImm1);
    return 1;
  }
  const u8* layout = operandLayoutOf(n);
  u32 k = 0, m = 0;
  for (u32 i = 0; i < 3 && layout[i]; i++) {
    u32 sel = layout[i];
    u32 id, code;
    if (sel >= 32) {
      id = irDestination(n, sel - 32);
      code = irDestinationSubReg(n, sel - 32);
    } else {
      id = n->operands[sel - 16];
      code = slotCode(n, sel - 16);
    }
    id = foldForEncoder(id, code);
    u32 kind = regIdKind(id);
    if (id != 0 && kind >= 1 && kind <= 12) {
      setRequestField(r, kOperandReg0 + k, hostRegMap(regIdNumber(id)));
      setOperandOrder(r, i, kOperandReg0 + k);
      k++;
    } else if (kind == kRegKindImmediate) {
      u32 v = immediateValue(n, id);
      if (isRelativeTransfer(cls) || cls == X86_CALL_NEAR) {
        u32 width = SizeCodeBits[n->sizeCode & 7];
        if (cls == X86_JRCXZ || cls == X86_LOOP || cls == X86_LOOPE || cls == X86_LOOPNE) width = 8;
        setBranchDisplacement(r, v, width / 8);
        setOperandOrder(r, i, kOperandBranch);
        markBranchDisplacement(r);
      } else if (retry) {
        // The second form: one unsigned byte, listed like the first form's
        // immediate so that the class binds find it in the operand order.
        setImmediateBytes(r, v & 0xFF, 0, 1);
        setOperandOrder(r, i, kOperandImm0);
      } else if (cls == X86_MOV || cls == X86_TEST) {
        u32 width = SizeCodeBits[n->sizeCode & 7];
        if (width == 64) width = 32;
        setSignedImmediate(r, v, width / 8);
        setOperandOrder(r, i, kOperandImm0);
      } else {
        u32 width = SizeCodeBits[n->sizeCode & 7];
        if (width == 16 || width == 32) {
          if (fitsSignedByte(v)) width = 8;
        } else if (width != 8) {
          width = fitsSignedByte(v) ? 8 : 32;
        }
        if (cls == X86_PSHUFD || cls == X86_PSHUFHW || cls == X86_PSHUFLW) width = 8;
        setSignedImmediate(r, v, width / 8);
        setOperandOrder(r, i, kOperandImm0);
      }
    } else if (kind == kRegKindMemory) {
      if (cls == X86_LEA) {
        markAddressComputation(r);
        setOperandOrder(r, i, kOperandAddress);
      } else if (m == 0) {
        markMemoryOperand0(r);
        setOperandOrder(r, i, kOperandMem0);
      } else {
        markMemoryOperand1(r);
        setOperandOrder(r, i, kOperandMem1);
      }
      if (m == 0) {
        fillMemoryOperand(r, n);
        if (cls != X86_LEA) {
          u32 bytes = SizeCodeBits[n->accessSize & 7] / 8;
          if (cls == X86_FXSAVE || cls == X86_FXRSTOR) bytes = 512;
          setMemoryWidth(r, bytes);
        }
      }
      m++;
    }
  }
  return 1;
}

}  // namespace

const u8* operandLayoutOf(const IrNode* n) {
  u32 cls = n->x86Class;
  if (cls == X86_IMUL && irDestinationCount(n) == 1 && n->sizeCode != kSize8)
    return X86ClassOperandLayout[cls][n->operands[1] == irDestination(n, 0) ? 1 : 2];
  return X86ClassOperandLayout[cls][0];
}

u32 encodeGeneral(EncoderRequest* request, const IrNode* node) { return fillRequest(request, node, false); }

u32 encodeGeneralRetry(EncoderRequest* request, const IrNode* node) { return fillRequest(request, node, true); }
