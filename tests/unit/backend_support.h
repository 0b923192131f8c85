// Shared pieces of the back-end tests: host register ids as the IR names
// them, the two encoders of one node, and a unit built by hand in the shape
// instruction selection gives it (blocks in the block list, edges, nodes).
#pragma once

#include <string>
#include <vector>

#include "backend/backend.h"
#include "backend/backend_layout.h"
#include "tests/unit/xlate_support.h"

namespace bt {

// 32-bit host registers, their 8- and 16-bit names (the builders fold them
// into the 32-bit register with a SubRegisterCode), XMM registers.
constexpr u32 EAX = RegIdEax, ECX = RegIdEcx, EDX = RegIdEdx, EBX = RegIdEbx, ESP = RegIdEsp, EBP = RegIdEbp,
              ESI = RegIdEsi, EDI = RegIdEdi;
constexpr u32 gpr8(u32 n) { return makeRegId(66 + n, kRegKindGpr); }
constexpr u32 gpr16(u32 n) { return makeRegId(50 + n, kRegKindGpr); }
constexpr u32 AL = gpr8(0), CL = gpr8(1), DL = gpr8(2), BL = gpr8(3);
constexpr u32 AX = gpr16(0), CX = gpr16(1), BX = gpr16(3), SI = gpr16(6);
constexpr u32 xmm(u32 n) { return hostXmm(n); }
constexpr u32 DS = RegIdSegDs, FS = RegIdSegFs;

inline std::string hex(const u8* p, u32 n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (u32 i = 0; i < n; i++) {
    if (i) s += ' ';
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// The general encoder's bytes for a node, with the emitter's retry; "" when
// neither form encodes.
inline std::string generalBytes(const IrNode* n, bool* retried = nullptr) {
  EncoderRequest r;
  u8 out[16];
  u32 length = 0;
  if (retried) *retried = false;
  encodeGeneral(&r, n);
  if (encodeInstruction(&r, out, sizeof out, &length) == kEncodeDone) return hex(out, length);
  if (retried) *retried = true;
  encodeGeneralRetry(&r, n);
  if (encodeInstruction(&r, out, sizeof out, &length) == kEncodeDone) return hex(out, length);
  return "";
}

// The hand-written encoder's bytes, or "-" without a fast form.
inline std::string fastBytes(const IrNode* n) {
  u8 out[16];
  u32 length = 0;
  if (!encodeFast(n, out, &length)) return "-";
  return hex(out, length);
}

inline std::vector<u8> parseHex(const std::string& s) {
  std::vector<u8> v;
  for (size_t i = 0; i + 1 < s.size() + 1; i += 3) v.push_back((u8)strtoul(s.substr(i, 2).c_str(), nullptr, 16));
  return v;
}

}  // namespace bt
