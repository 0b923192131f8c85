// Installation of a translation unit as a CachedBlock. While the unit is
// translated, the front end and the emitter collect in its InstallRecord
// what the block needs, through the add operations below (each gives the
// unit up with its installation code when its part of the record is full);
// installTranslatedBlock then sizes the block, takes its record and its
// code in one allocation transaction, fills them and registers the block's
// guest pages; publishBlock (codecache/block_hash.h) makes it visible.
#pragma once

#include "codecache/cache_records.h"
#include "codecache/install_record.h"
#include "runtime/log.h"

// The exit word that addExitTarget gives and bindExitToStub takes: the slot
// in bits 0-11, bit 24 set, the jump site's position index in bits 25-29.
enum : u32 {
  kExitWordSlotMask = 0xFFF,
  kExitWordMark = 1u << 24,
  kExitWordPositionShift = 25,
};
VM_INLINE u32 exitWordFor(u32 slot, u32 position) {
  return (slot & kExitWordSlotMask) | kExitWordMark | (position << kExitWordPositionShift);
}

// The kWarning014 code that libvelmora logs when a unit names an absolute
// target outside the helper segment's copy and the translation area (an
// address inside this process's libvelmora, which loads elsewhere in the
// next process) while the copy is in use: the persistent cache is switched
// off, and the unit is installed and runs.
enum : u32 { kWarningPositionDependentUnit = 1250 };

// Gives the unit up when a part of its InstallRecord is full, with the
// installation code: the translator's abandonUnit, which start-up sets.
extern void (*abandonInstallHook)(u32 installCode);
VM_NORETURN VM_INLINE void abandonInstall(u32 installCode) {
  abandonInstallHook(installCode);
  fatalInternalError();
}

// Add operations.
u32 addBlockEntry(InstallRecord* record, u32 guestPc);
s32 addPageRefByOffset(InstallRecord* record, u32 address, u32 pageAddress);
void addPageRef(InstallRecord* record, u32 address, u32 length);
u32 addSourceRange(InstallRecord* record, u32 guestStart, u32 readAddress, u32 lastPage, u32 length, u32 flags,
                   u32 data);
u32 addRelocation(InstallRecord* record, u32 codeOffset, u32 kind);
void sortSourceRanges(InstallRecord* record);
void encodePcMap(InstallRecord* record);
u32 bindExitToStub(InstallRecord* record, u32 exitWord, u32 codePosition);
u32 exitStubAddress(const InstallRecord* record, u32 exitWord, u32 position);
u32 alwaysTrue(InstallRecord* record, u32 codePosition, u32 zero, u32* out);
// Pc-map points: a block entry (entry is the record's BlockEntry the
// emitter placed there; its host address is set from the offset), and the
// start of host code for a new guest pc.
void addEmitFixup(InstallRecord* record, const BlockEntry* entry, u32 hostOffset, u32 guestPc);
void addEmitFixupPlain(InstallRecord* record, u32 hostOffset, u32 guestPc);

// What a retry with smaller limits can start from.
struct InstallParts {
  BlockEntry* entries;
  SourceRange* ranges;
  SourceRange* rangesEnd;
  u8* sortedOrder;  // 0 when the source-range map is empty
};
void copyInstallRecordParts(InstallParts* parts, InstallRecord* record, u8* destination);

// The host-to-guest pc map of the record's points: its size when out is 0
// (cached in the record), else written into out up to capacity bytes.
u32 encodeHostPcMap(InstallRecord* record, u8* out, u32 capacity);

// The BlockOperationTable's copy of an exit descriptor into a block exit.
void copyExitDescriptor(const ExitDescriptor* from, BlockExit* to);

// The block, unlocked again, or 0 (no code-cache memory, no coverage
// record); the unit's parts that do not fit give it up.
CachedBlock* installTranslatedBlock(InstallRecord* record, u32 guestInsnCount = 0, u32 options0 = 0,
                                    u32 options1 = 0, u32 zero = 0);
// For a translation worker, under BlockIndexLock just before installing:
// whether no range invalidated since the counter value atStart touches a
// page of the unit that holds code lines (and the counter moved by 1,024
// at most).
bool unitPagesUnchangedSince(const InstallRecord* record, u32 atStart);
// The code of the unit: the record's code pointer, or the code buffer of
// the TranslatorThreadState that holds the record.
u8* installCode(const InstallRecord* record);
