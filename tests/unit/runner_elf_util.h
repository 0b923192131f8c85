// Helpers of the runner tests: the ARM fixture programs, copies of them with
// chosen corruptions, and a view of an ELF image's headers.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "runner/loader.h"

namespace runner_test {

inline std::string fixture(const char* name) { return std::string(VELMORA_RUNNER_FIXTURES) + "/" + name; }

inline std::vector<u8> readFile(const std::string& path) {
  std::vector<u8> data;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return data;
  u8 buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) data.insert(data.end(), buf, buf + n);
  close(fd);
  return data;
}

inline void writeFile(const std::string& path, const std::vector<u8>& data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
  if (fd < 0) return;
  ssize_t unused = write(fd, data.data(), data.size());
  (void)unused;
  close(fd);
}

// A temporary directory, removed with its contents.
struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/vm_runner_XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path + "'";
    int unused = system(cmd.c_str());
    (void)unused;
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
};

// The headers of an ELF image held in memory (no checks: the fixtures are
// well formed before a test corrupts them).
struct ElfImage {
  std::vector<u8> bytes;
  explicit ElfImage(std::vector<u8> b) : bytes(std::move(b)) {}
  ElfHeader* header() { return (ElfHeader*)bytes.data(); }
  ElfProgramHeader* phdr(u32 i) { return (ElfProgramHeader*)(bytes.data() + header()->phoff) + i; }
  ElfSectionHeader* shdr(u32 i) { return (ElfSectionHeader*)(bytes.data() + header()->shoff) + i; }
  // The index of the first program header of a type, or -1.
  int findPhdr(u32 type) {
    for (u32 i = 0; i < header()->phnum; i++)
      if (phdr(i)->type == type) return (int)i;
    return -1;
  }
  int loadIndex(u32 k) {  // the k-th PT_LOAD
    for (u32 i = 0; i < header()->phnum; i++)
      if (phdr(i)->type == kPtLoad && k-- == 0) return (int)i;
    return -1;
  }
  // The symbol-table entry of a named symbol, or null.
  ElfSymbol* findSymbol(const char* name, u32* strtabSize = nullptr) {
    for (u32 i = 0; i < header()->shnum; i++) {
      ElfSectionHeader* s = shdr(i);
      if (s->type != 2) continue;
      ElfSectionHeader* str = shdr(s->link);
      for (u32 k = 0; k < s->size / 16; k++) {
        ElfSymbol* sym = (ElfSymbol*)(bytes.data() + s->offset) + k;
        if (strcmp((const char*)bytes.data() + str->offset + sym->name, name) == 0) {
          if (strtabSize) *strtabSize = str->size;
          return sym;
        }
      }
    }
    return nullptr;
  }
};

// The bad-input table: corruptions of a copy of the static fixture, each
// of which the loader must refuse.
struct BadInput {
  const char* name;
  std::function<void(ElfImage&)> corrupt;
};

inline ElfProgramHeader* load0(ElfImage& e) { return e.phdr(e.loadIndex(0)); }
inline ElfProgramHeader* load1(ElfImage& e) { return e.phdr(e.loadIndex(1)); }

inline const std::vector<BadInput>& badInputs() {
  static const std::vector<BadInput> rows = {
      {"not an ELF file", [](ElfImage& e) { e.bytes.assign({'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}); }},
      {"bad magic", [](ElfImage& e) { e.bytes[1] = 'X'; }},
      {"wrong machine", [](ElfImage& e) { e.header()->machine = 3; }},
      {"64-bit class", [](ElfImage& e) { e.bytes[4] = 2; }},
      {"big-endian data", [](ElfImage& e) { e.bytes[5] = 2; }},
      {"relocatable object", [](ElfImage& e) { e.header()->type = 1; }},
      {"truncated header", [](ElfImage& e) { e.bytes.resize(30); }},
      {"truncated program headers", [](ElfImage& e) { e.bytes.resize(52 + 40); }},
      {"program headers beyond the file", [](ElfImage& e) { e.header()->phoff = (u32)e.bytes.size() + 64; }},
      {"program header offset wraps", [](ElfImage& e) { e.header()->phoff = 0xFFFFFFF0u; }},
      {"no program headers", [](ElfImage& e) { e.header()->phnum = 0; }},
      {"wrong program header size", [](ElfImage& e) { e.header()->phentsize = 40; }},
      {"no loadable segment",
       [](ElfImage& e) {
         for (u32 i = 0; i < e.header()->phnum; i++)
           if (e.phdr(i)->type == kPtLoad) e.phdr(i)->type = 4;
       }},
      {"alignment not a page multiple", [](ElfImage& e) { load1(e)->align = 0x800; }},
      {"alignment zero", [](ElfImage& e) { load0(e)->align = 0; }},
      {"file data beyond the memory size", [](ElfImage& e) { load1(e)->filesz = load1(e)->memsz + 0x1000; }},
      {"segment beyond the end of the file", [](ElfImage& e) { load1(e)->offset = (u32)e.bytes.size() - 16; }},
      {"segment file range wraps", [](ElfImage& e) { load1(e)->offset = 0xFFFFF0ACu; }},
      {"address and offset disagree", [](ElfImage& e) { load1(e)->offset += 0x10; }},
      {"overlapping segments", [](ElfImage& e) { load1(e)->vaddr = load0(e)->vaddr + 0x1000 + (load1(e)->vaddr & 0xfff); }},
      {"segments out of order",
       [](ElfImage& e) {
         std::swap(*load0(e), *load1(e));
       }},
      {"segment over the runtime's own program",
       [](ElfImage& e) {
         ElfProgramHeader* d = load1(e);
         d->vaddr = 0x08048000 + (d->vaddr & 0xfff);
       }},
      {"absurd memory size", [](ElfImage& e) { load1(e)->memsz = 0xF0000000u; }},
      {"address range wraps", [](ElfImage& e) { load1(e)->memsz = 0xFFFFFF00u; }},
      {"program headers in no segment",
       [](ElfImage& e) {
         // A copy of the table at the end of the file, outside every
         // loadable segment, and no PT_PHDR to name its address.
         u32 size = 32u * e.header()->phnum;
         std::vector<u8> table(e.bytes.begin() + e.header()->phoff, e.bytes.begin() + e.header()->phoff + size);
         e.header()->phoff = (u32)e.bytes.size();
         e.bytes.insert(e.bytes.end(), table.begin(), table.end());
       }},
      {"entry outside the image", [](ElfImage& e) { e.header()->entry = 0x05000000; }},
  };
  return rows;
}

}  // namespace runner_test
