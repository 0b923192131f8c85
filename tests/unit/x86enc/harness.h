// Row harness of the x86 encoder tests: a row is a request written as text
// (class, set-up words, operands), its expected result and bytes, and the
// instruction text that objdump must give for those bytes.
//
// Set-up words: m16 m64 real (machine mode; default 32-bit), o8 o16 o32 o64
// (operand size; default unset), a16 a32 a64 (address size), lock rep repne,
// cap=N (buffer capacity, default 16), seg=REG (the memory segment without a
// memory operand), hint=N (branch hint), nomark (branch displacement not
// marked present).
// Operands, comma separated, in operand order:
//   a register name (eax, r8b, cs, cr0, dr7, xmm1, ...)
//   iN:V   unsigned immediate of N bits; sN:V signed immediate of N bits
//          (a second immediate is IMM1, whose low 8 bits are written)
//   relN:V relative branch target with an N-bit displacement
//   farN:V direct far-pointer offset of N bits (the selector follows as i16)
//   mW[...] or mW seg:[...]   memory operand 0 of W bits (m0: no width)
//   addr[...] or addr seg:[...]   LEA's address computation
//   inside the brackets, '+'-separated: base, index*scale, dN=V (an N-bit
//   displacement; dN alone means value 0)
// Expected: hex bytes, or "!N" for result N followed by the bytes that stay
// in the buffer. Text: objdump's Intel-syntax text, "{T}" standing for the
// branch target; "" skips the oracle.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "x86enc/encoder.h"
#include "x86enc/encoder_tables.h"

namespace x86test {

struct EncRow {
  u16 cls;
  const char* setup;
  const char* operands;
  const char* expect;
  const char* text;
};

// A row whose strings are owned (rows built by fixtures).
struct OwnedRow {
  u16 cls;
  std::string setup, operands, expect, text, origin;
};

inline OwnedRow own(const EncRow& r, const char* origin) {
  return OwnedRow{r.cls, r.setup, r.operands, r.expect, r.text, origin};
}

inline std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

inline std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  for (char c : s) {
    if (c == '[') depth++;
    if (c == ']') depth--;
    if (c == sep && depth == 0) {
      out.push_back(trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!trim(cur).empty()) out.push_back(trim(cur));
  return out;
}

inline const std::map<std::string, u32>& registerNames() {
  static std::map<std::string, u32> names;
  if (!names.empty()) return names;
  const char* r16[] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
  const char* r32[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
  const char* r64[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi"};
  const char* r8[] = {"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil"};
  const char* r8h[] = {"ah", "ch", "dh", "bh"};
  const char* seg[] = {"cs", "ds", "es", "ss", "fs", "gs"};
  for (u32 i = 0; i < 16; i++) {
    std::string n = std::to_string(i);
    names[i < 8 ? r16[i] : "r" + n + "w"] = kEncAx + i;
    names[i < 8 ? r32[i] : "r" + n + "d"] = kEncEax + i;
    names[i < 8 ? r64[i] : "r" + n] = kEncRax + i;
    names[i < 8 ? r8[i] : "r" + n + "b"] = kEncAl + i;
    names["cr" + n] = kEncCr0 + i;
    names["dr" + n] = kEncDr0 + i;
    names["xmm" + n] = kEncXmm0 + i;
    names["ymm" + n] = kEncYmm0 + i;
  }
  for (u32 i = 0; i < 4; i++) names[r8h[i]] = kEncAh + i;
  for (u32 i = 0; i < 6; i++) names[seg[i]] = kEncCs + i;
  for (u32 i = 0; i < 8; i++) {
    names["mm" + std::to_string(i)] = kEncMm0 + i;
    names["st" + std::to_string(i)] = kEncSt0 + i;
  }
  names["rip"] = kEncRip;
  return names;
}

inline bool lookupRegister(const std::string& name, u32* reg) {
  auto it = registerNames().find(name);
  if (it == registerNames().end()) return false;
  *reg = it->second;
  return true;
}

inline s64 parseNumber(const std::string& s) { return (s64)strtoll(s.c_str(), nullptr, 0); }

// What a parsed row asks for and what it got.
struct RowRun {
  bool parsed = false;
  std::string parseError;
  u32 mode = 32;
  u32 opSize = 0;          // 0 unset
  u32 capacity = 16;
  bool hasBranch = false;
  s64 branchDisp = 0;
  u32 result = 0;
  u32 length = 0;
  u8 buffer[32];
  EncoderRequest request;
};

inline bool parseMemory(EncoderRequest* r, const std::string& spec, bool address, std::string* err) {
  // The operand text: "m32[...]", "m32 fs:[...]" or "addr[...]".
  size_t open = spec.find('[');
  size_t close = spec.rfind(']');
  if (open == std::string::npos || close == std::string::npos) {
    *err = "bad memory operand " + spec;
    return false;
  }
  std::vector<std::string> head = split(trim(spec.substr(0, open)), ' ');
  std::string kind = head.empty() ? "" : head[0];
  if (head.size() > 1) {
    std::string segName = head[1];
    if (!segName.empty() && segName.back() == ':') segName.pop_back();
    u32 seg;
    if (!lookupRegister(segName, &seg)) {
      *err = "bad segment in " + spec;
      return false;
    }
    setSegment(r, seg);
  }
  if (address) {
    markAddressComputation(r);
  } else {
    markMemoryOperand0(r);
    setMemoryWidth(r, (u32)atoi(kind.c_str() + 1) / 8);
  }
  for (const std::string& term : split(spec.substr(open + 1, close - open - 1), '+')) {
    if (term[0] == 'd' && isdigit((unsigned char)term[1])) {
      size_t eq = term.find('=');
      u32 bits = (u32)atoi(term.c_str() + 1);
      s64 v = eq == std::string::npos ? 0 : parseNumber(term.substr(eq + 1));
      setDisplacementBits(r, (u32)v, (u32)((u64)v >> 32), bits);
      continue;
    }
    size_t star = term.find('*');
    u32 reg;
    if (!lookupRegister(term.substr(0, star), &reg)) {
      *err = "bad register in " + spec;
      return false;
    }
    if (star == std::string::npos) {
      if (r->mem0Base) setIndex(r, reg);  // a second register is the index
      else setBase(r, reg);
    } else {
      setIndex(r, reg);
      setScale(r, (u32)atoi(term.c_str() + star + 1));
    }
  }
  return true;
}

inline void parseRow(const OwnedRow& row, RowRun* run) {
  EncoderRequest* r = &run->request;
  memset(r, 0xA5, sizeof(*r));  // initEncoderRequest must clear what matters
  EncoderMachineState state = {4, 4};
  std::vector<std::string> setup = split(row.setup, ' ');
  for (const std::string& w : setup) {
    if (w == "m16") state.mode = 3, run->mode = 16;
    if (w == "m64") state.mode = 1, run->mode = 64;
    if (w == "real") state.mode = 6, run->mode = 16;
  }
  initEncoderRequest(r, &state);
  setRequestClass(r, row.cls);
  bool markBranch = true;
  for (const std::string& w : setup) {
    if (w.empty()) continue;
    if (w == "o8" || w == "o16" || w == "o32" || w == "o64") {
      run->opSize = (u32)atoi(w.c_str() + 1);
      setOperandSize(r, run->opSize);
    } else if (w == "a16" || w == "a32" || w == "a64") {
      setAddressSize(r, (u32)atoi(w.c_str() + 1));
    } else if (w == "lock") {
      requestLock(r);
    } else if (w == "rep") {
      setRepPrefix(r);
    } else if (w == "repne") {
      setRepnePrefix(r);
    } else if (w.compare(0, 4, "cap=") == 0) {
      run->capacity = (u32)atoi(w.c_str() + 4);
    } else if (w.compare(0, 4, "seg=") == 0) {
      u32 seg;
      if (!lookupRegister(w.substr(4), &seg)) {
        run->parseError = "bad seg " + w;
        return;
      }
      setSegment(r, seg);
    } else if (w.compare(0, 5, "hint=") == 0) {
      r->branchHint = (u16)atoi(w.c_str() + 5);
    } else if (w == "nomark") {
      markBranch = false;
    } else if (w != "m16" && w != "m64" && w != "real") {
      run->parseError = "bad set-up word " + w;
      return;
    }
  }
  u32 regCount = 0;
  bool immSeen = false;
  std::vector<std::string> ops = split(row.operands, ',');
  for (u32 pos = 0; pos < ops.size(); pos++) {
    const std::string& op = ops[pos];
    u32 reg;
    std::string err;
    if (lookupRegister(op, &reg)) {
      setRequestField(r, kOperandReg0 + regCount, reg);
      setOperandOrder(r, pos, kOperandReg0 + regCount);
      regCount++;
    } else if ((op[0] == 'i' || op[0] == 's') && isdigit((unsigned char)op[1])) {
      size_t colon = op.find(':');
      u32 bits = (u32)atoi(op.c_str() + 1);
      s64 v = parseNumber(op.substr(colon + 1));
      if (immSeen) {
        setSecondImmediate(r, (u32)v);
        setOperandOrder(r, pos, kOperandImm1);
        continue;
      }
      immSeen = true;
      if (op[0] == 'i') setImmediateBits(r, (u32)v, (u32)((u64)v >> 32), bits);
      else setSignedImmediate(r, (u32)v, bits / 8);
      setOperandOrder(r, pos, kOperandImm0);
    } else if (op.compare(0, 3, "rel") == 0 || op.compare(0, 3, "far") == 0) {
      size_t colon = op.find(':');
      u32 bits = (u32)atoi(op.c_str() + 3);
      s64 v = parseNumber(op.substr(colon + 1));
      setBranchDisplacement(r, (u32)v, bits / 8);
      if (op[0] == 'r') {
        if (markBranch) markBranchDisplacement(r);
        run->hasBranch = true;
        run->branchDisp = v;
        setOperandOrder(r, pos, kOperandBranch);
      } else {
        markFarPointer(r);
        setOperandOrder(r, pos, kOperandFarOffset);
      }
    } else if (op.compare(0, 4, "addr") == 0) {
      if (!parseMemory(r, op, true, &err)) {
        run->parseError = err;
        return;
      }
      setOperandOrder(r, pos, kOperandAddress);
    } else if (op[0] == 'm' && isdigit((unsigned char)op[1])) {
      if (!parseMemory(r, op, false, &err)) {
        run->parseError = err;
        return;
      }
      setOperandOrder(r, pos, kOperandMem0);
    } else {
      run->parseError = "bad operand " + op;
      return;
    }
  }
  run->parsed = true;
}

inline void runRow(const OwnedRow& row, RowRun* run) {
  initEncoderOnce();
  parseRow(row, run);
  if (!run->parsed) return;
  memset(run->buffer, 0, sizeof(run->buffer));
  run->result = encodeInstruction(&run->request, run->buffer, run->capacity, &run->length);
}

inline std::vector<u8> parseHex(const std::string& s) {
  std::vector<u8> out;
  for (const std::string& b : split(s, ' ')) {
    if (!b.empty()) out.push_back((u8)strtoul(b.c_str(), nullptr, 16));
  }
  return out;
}

inline std::string hexOf(const u8* p, u32 n) {
  std::string s;
  char buf[4];
  for (u32 i = 0; i < n; i++) {
    snprintf(buf, sizeof(buf), i ? " %02x" : "%02x", p[i]);
    s += buf;
  }
  return s;
}

inline std::string describe(const OwnedRow& row) {
  return std::string(x86ClassName(row.cls)) + " [" + row.setup + "] " + row.operands + " (" +
         row.origin + ")";
}

// Checks one row against its expectation; returns the bytes on success.
inline bool checkRow(const OwnedRow& row, std::vector<u8>* bytes, RowRun* runOut = nullptr) {
  RowRun local;
  RowRun& run = runOut ? *runOut : local;
  runRow(row, &run);
  if (!run.parsed) {
    ADD_FAILURE() << describe(row) << ": " << run.parseError;
    return false;
  }
  u32 wantResult = 0;
  std::string want = row.expect;
  if (!want.empty() && want[0] == '!') {
    wantResult = (u32)(want[1] - '0');
    want = trim(want.substr(2));
  }
  if (run.result != wantResult) {
    ADD_FAILURE() << describe(row) << ": result " << run.result << ", expected " << wantResult
                  << (run.result == 0 ? " (bytes " + hexOf(run.buffer, run.length) + ")" : "");
    return false;
  }
  std::vector<u8> expected = parseHex(want);
  if (wantResult == 0) {
    if (hexOf(run.buffer, run.length) != hexOf(expected.data(), (u32)expected.size())) {
      ADD_FAILURE() << describe(row) << ": bytes " << hexOf(run.buffer, run.length)
                    << ", expected " << hexOf(expected.data(), (u32)expected.size());
      return false;
    }
    if (bytes) *bytes = expected;
  } else if (!expected.empty()) {
    if (hexOf(run.buffer, (u32)expected.size()) != hexOf(expected.data(), (u32)expected.size())) {
      ADD_FAILURE() << describe(row) << ": buffer " << hexOf(run.buffer, (u32)expected.size())
                    << ", expected " << hexOf(expected.data(), (u32)expected.size());
      return false;
    }
  }
  return true;
}

// --- The objdump oracle ----------------------------------------------------------

struct OracleItem {
  std::string text;   // expected, with {T} resolved
  std::vector<u8> bytes;
  std::string what;
};

inline std::string normalise(const std::string& s) {
  std::string t = s.substr(0, s.find('#'));  // objdump's "# address" comments
  std::string out;
  bool space = false;
  for (char c : t) {
    if (c == ' ' || c == '\t') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Disassembles all items of one mode in one objdump run and compares each
// instruction's length and text.
inline void runOracle(u32 mode, const std::vector<OracleItem>& items) {
  if (items.empty()) return;
  char path[] = "/tmp/x86enc_oracle_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::vector<u32> offsets;
  u32 off = 0;
  for (const OracleItem& it : items) {
    offsets.push_back(off);
    ASSERT_EQ(write(fd, it.bytes.data(), it.bytes.size()), (ssize_t)it.bytes.size());
    off += (u32)it.bytes.size();
  }
  close(fd);
  std::string cmd = std::string("i686-linux-gnu-objdump -D -b binary ") +
                    (mode == 64 ? "-m i386:x86-64 -M intel " :
                     mode == 16 ? "-m i386 -M i8086,intel " : "-m i386 -M intel ") +
                    path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::map<u32, std::pair<u32, std::string>> seen;  // offset -> {length, text}
  char line[512];
  u32 current = ~0u;
  while (fgets(line, sizeof(line), p)) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    size_t colon = l.find(":\t");
    if (colon == std::string::npos) continue;
    std::string addr = trim(l.substr(0, colon));
    if (addr.empty() || addr.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    std::string rest = l.substr(colon + 2);
    size_t tab = rest.find('\t');
    std::string hex = trim(rest.substr(0, tab));
    u32 n = (u32)split(hex, ' ').size();
    u32 a = (u32)strtoul(addr.c_str(), nullptr, 16);
    if (tab == std::string::npos) {  // continuation of the bytes of an instruction
      if (current != ~0u) seen[current].first += n;
      continue;
    }
    current = a;
    seen[a] = {n, normalise(rest.substr(tab + 1))};
  }
  pclose(p);
  unlink(path);
  for (size_t i = 0; i < items.size(); i++) {
    auto it = seen.find(offsets[i]);
    if (it == seen.end()) {
      ADD_FAILURE() << items[i].what << ": objdump did not start an instruction at its bytes "
                    << hexOf(items[i].bytes.data(), (u32)items[i].bytes.size());
      continue;
    }
    std::string want = normalise(items[i].text);
    if (it->second.first != items[i].bytes.size() || it->second.second != want) {
      ADD_FAILURE() << items[i].what << ": objdump reads "
                    << hexOf(items[i].bytes.data(), (u32)items[i].bytes.size()) << " as \""
                    << it->second.second << "\" (" << it->second.first << " bytes), expected \""
                    << want << "\"";
    }
  }
}

// Resolves {T} in a row's text: the target of a branch that starts at offset.
inline std::string resolveTarget(const std::string& text, const RowRun& run, u32 offset, u32 length) {
  size_t at = text.find("{T}");
  if (at == std::string::npos) return text;
  u64 target = (u64)offset + length + (u64)run.branchDisp;
  bool size16 = run.opSize == 16 || (run.mode == 16 && run.opSize != 32);
  if (run.mode == 64) {
  } else if (size16) {
    target &= 0xFFFF;
  } else {
    target &= 0xFFFFFFFFu;
  }
  char buf[32];
  snprintf(buf, sizeof(buf), "0x%llx", (unsigned long long)target);
  return text.substr(0, at) + buf + text.substr(at + 3);
}

// Encodes every row, checks its bytes, and runs the oracle over the rows that
// encode and carry a text.
inline void checkRowsWithOracle(const std::vector<OwnedRow>& rows) {
  std::map<u32, std::vector<OracleItem>> byMode;
  std::map<u32, u32> offsets;
  for (const OwnedRow& row : rows) {
    std::vector<u8> bytes;
    RowRun run;
    if (!checkRow(row, &bytes, &run) || row.text.empty() || run.result != 0) continue;
    u32& off = offsets[run.mode];
    byMode[run.mode].push_back(
        OracleItem{resolveTarget(row.text, run, off, (u32)bytes.size()), bytes, describe(row)});
    off += (u32)bytes.size();
  }
  for (auto& m : byMode) runOracle(m.first, m.second);
}

}  // namespace x86test
