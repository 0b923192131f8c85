// The InstallRecord: what one translation collects for its installation in
// the code cache (entry pcs, exits, guest pages and lines, relocations,
// guest source ranges, host-to-guest pc-map points). It is part of the
// TranslatorThreadState, cleared at every attempt of a unit up to its
// pc-map points (each point is written whole when it is added and only
// those below the count are read), filled by
// the front end, instruction selection and the emitter through the code
// cache's add operations, and consumed by installTranslatedBlock.
//
// Only the layout lives here; the add operations are the code cache's.
// Every offset is pinned below: the record is 19,912 bytes.
#pragma once

#include "codecache/cache_records.h"
#include "runtime/types.h"

enum : u32 {
  kInstallMaxExits = 22,
  kInstallMaxEntries = 4,
  kInstallMaxPages = 15,
  kInstallMaxRelocations = 63,
  kInstallMaxSourceRanges = 56,
  kInstallExitPositions = 9,
  kSourceRangeMapBytes = 496,
  kPcMapCapacity = 2048,
  kInstallRecordSize = 19912,
};

// One exit of the unit (one ExitStub slot).
struct ExitDescriptor {
  u32 linkTemplate;  // 0 when taken
  u32 targetPc;      // bit 0 set for a Thumb target
  u8 flags;          // bit 0 several jump sites (through the jump-offset table), bit 2 live (has a jump)
  u8 reserved9;
  u16 positionMask;  // bits 0-8: which positions are present
  u16 positions[kInstallExitPositions];  // byte offsets of each jump's 32-bit displacement
  u8 reserved30[2];
};
static_assert(sizeof(ExitDescriptor) == 32, "ExitDescriptor size");
static_assert(offsetof(ExitDescriptor, targetPc) == 4, "ExitDescriptor.targetPc");
static_assert(offsetof(ExitDescriptor, flags) == 8, "ExitDescriptor.flags");
static_assert(offsetof(ExitDescriptor, positionMask) == 10, "ExitDescriptor.positionMask");
static_assert(offsetof(ExitDescriptor, positions) == 12, "ExitDescriptor.positions");

enum : u8 {
  kExitSeveralSites = 0x01,
  kExitLive = 0x04,
};

// A guest page the unit depends on.
struct PageRef {
  u32 key;       // page base by which addPageRefByOffset finds the entry
  u32 page;      // bits 0-19 guest page number; bit 20 the unit depends on code lines of the page
  u32 lineMask;  // the page's 128-byte lines the unit depends on
};
static_assert(sizeof(PageRef) == 12, "PageRef size");

enum : u32 {
  kPageRefNumberMask = 0xFFFFF,
  kPageRefCodeLines = 1u << 20,
};

// A 32-bit field of the code that holds an absolute target address.
struct Relocation {
  u32 codeOffset;
  u32 kind;  // 4: turned into a displacement relative to the end of the field
};
static_assert(sizeof(Relocation) == 8, "Relocation size");

// A run of guest bytes that the block copies or describes.
struct SourceRange {
  u32 guestStart;   // the sort key
  u16 length;
  u16 flags;        // bit 7 the start is an entry pc; bits 8-14 kinds reported by encodePcMap
  u32 data;         // address of the range's bytes in the translator's copy of the guest code
  u8 skipCount;
  u8 entryIndex;
  u8 item0;
  u8 item1;
  u32 itemWord;
};
static_assert(sizeof(SourceRange) == 20, "SourceRange size");
static_assert(offsetof(SourceRange, data) == 8, "SourceRange.data");
static_assert(offsetof(SourceRange, skipCount) == 12, "SourceRange.skipCount");
static_assert(offsetof(SourceRange, itemWord) == 16, "SourceRange.itemWord");

// One host-to-guest pc-map point that the emitter adds.
struct PcMapPoint {
  u8 segmentStart;  // 1: a block entry; entryIndex names the InstallRecord entry
  u8 entryIndex;
  u16 hostOffset;   // in the emitter's buffer
  u32 guestPc;
};
static_assert(sizeof(PcMapPoint) == 8, "PcMapPoint size");

struct InstallRecord {
  u8* code;                  // 0x0000 emitted code in the emitter's buffer (null: the unit's codeBuffer)
  u32 codeSize;              // 0x0004
  u8 exitCount;              // 0x0008 at most 22
  u8 entryCount;             // 0x0009 at most 4
  u8 pageCount;              // 0x000a at most 15
  u8 relocationCount;        // 0x000b at most 63
  u8 jumpTableBytes;         // 0x000c jump-offset table size in bytes
  // The emitter's mask of the entries it has placed (bit k for entry k).
  // Its position is not fixed by the installation format; it uses the
  // padding byte after the counts.
  u8 entryMask;              // 0x000d
  u8 reserved0e[2];          // 0x000e
  u32 wideTable;             // 0x0010 16-bit jump-offset table entries
  u32 blockKind;             // 0x0014 bit 0: the region-shape bit, copied into the block header
  u32 dataSize;              // 0x0018
  u16 pageOffsetDelta;       // 0x001c low 12 bits: the in-page offset difference of addPageRefByOffset
  u16 reserved1e;            // 0x001e
  ExitDescriptor exits[kInstallMaxExits];               // 0x0020
  BlockEntry entries[kInstallMaxEntries];               // 0x02e0 host address in the emitter's buffer
  PageRef pages[kInstallMaxPages];                      // 0x0310
  Relocation relocations[kInstallMaxRelocations];       // 0x03c4
  u16 sourceRangeCount;      // 0x05bc at most 56
  u16 sourceRangeMapSize;    // 0x05be
  u16 sourceDataSize;        // 0x05c0
  u16 reserved5c2;           // 0x05c2
  SourceRange sourceRanges[kInstallMaxSourceRanges];    // 0x05c4
  u8 sourceRangeMap[kSourceRangeMapBytes];              // 0x0a24 written by encodePcMap
  u8 sortedOrder[kInstallMaxSourceRanges];              // 0x0c14 positions of the sorted order
  u16 dataOffsets[kInstallMaxSourceRanges];             // 0x0c4c 0xFFFF: none
  // Bytes between the source-range part and the pc-map points whose use the
  // installation format leaves open; cleared with the record. The first two
  // words name the emitter's GuestStateMap (codecache/guest_state_map.h):
  // where the unit keeps the guest registers and flags, in the unit's
  // arena, for installation to copy into the block.
  u32 guestStateMap;         // 0x0cbc address of the map, 0 none
  u32 guestStateMapSize;     // 0x0cc0 its size in bytes
  u8 reserved0cc4[248];      // 0x0cc4
  u32 pcMapCapacity;         // 0x0dbc set to 2,048 at every attempt
  u32 pcMapCount;            // 0x0dc0
  u32 pcMapEncodedSize;      // 0x0dc4 0 until installation first computes it
  PcMapPoint pcMapPoints[kPcMapCapacity];               // 0x0dc8
};

static_assert(sizeof(InstallRecord) == kInstallRecordSize, "InstallRecord size");
static_assert(offsetof(InstallRecord, codeSize) == 0x0004, "InstallRecord.codeSize");
static_assert(offsetof(InstallRecord, exitCount) == 0x0008, "InstallRecord.exitCount");
static_assert(offsetof(InstallRecord, entryCount) == 0x0009, "InstallRecord.entryCount");
static_assert(offsetof(InstallRecord, pageCount) == 0x000a, "InstallRecord.pageCount");
static_assert(offsetof(InstallRecord, relocationCount) == 0x000b, "InstallRecord.relocationCount");
static_assert(offsetof(InstallRecord, jumpTableBytes) == 0x000c, "InstallRecord.jumpTableBytes");
static_assert(offsetof(InstallRecord, entryMask) == 0x000d, "InstallRecord.entryMask");
static_assert(offsetof(InstallRecord, wideTable) == 0x0010, "InstallRecord.wideTable");
static_assert(offsetof(InstallRecord, blockKind) == 0x0014, "InstallRecord.blockKind");
static_assert(offsetof(InstallRecord, dataSize) == 0x0018, "InstallRecord.dataSize");
static_assert(offsetof(InstallRecord, pageOffsetDelta) == 0x001c, "InstallRecord.pageOffsetDelta");
static_assert(offsetof(InstallRecord, exits) == 0x0020, "InstallRecord.exits");
static_assert(offsetof(InstallRecord, entries) == 0x02e0, "InstallRecord.entries");
static_assert(offsetof(InstallRecord, pages) == 0x0310, "InstallRecord.pages");
static_assert(offsetof(InstallRecord, relocations) == 0x03c4, "InstallRecord.relocations");
static_assert(offsetof(InstallRecord, sourceRangeCount) == 0x05bc, "InstallRecord.sourceRangeCount");
static_assert(offsetof(InstallRecord, sourceRangeMapSize) == 0x05be, "InstallRecord.sourceRangeMapSize");
static_assert(offsetof(InstallRecord, sourceDataSize) == 0x05c0, "InstallRecord.sourceDataSize");
static_assert(offsetof(InstallRecord, sourceRanges) == 0x05c4, "InstallRecord.sourceRanges");
static_assert(offsetof(InstallRecord, sourceRangeMap) == 0x0a24, "InstallRecord.sourceRangeMap");
static_assert(offsetof(InstallRecord, sortedOrder) == 0x0c14, "InstallRecord.sortedOrder");
static_assert(offsetof(InstallRecord, dataOffsets) == 0x0c4c, "InstallRecord.dataOffsets");
static_assert(offsetof(InstallRecord, guestStateMap) == 0x0cbc, "InstallRecord.guestStateMap");
static_assert(offsetof(InstallRecord, reserved0cc4) == 0x0cc4, "InstallRecord reserved bytes");
static_assert(offsetof(InstallRecord, pcMapCapacity) == 0x0dbc, "InstallRecord.pcMapCapacity");
static_assert(offsetof(InstallRecord, pcMapCount) == 0x0dc0, "InstallRecord.pcMapCount");
static_assert(offsetof(InstallRecord, pcMapEncodedSize) == 0x0dc4, "InstallRecord.pcMapEncodedSize");
static_assert(offsetof(InstallRecord, pcMapPoints) == 0x0dc8, "InstallRecord.pcMapPoints");

// Installation codes: which part of the record (or of the exit slots) was
// full when abandonUnit gave the unit up.
enum InstallCode : u32 {
  kInstallFullEntries = 0,
  kInstallFullExits = 1,
  kInstallFullJumpTable = 2,
  kInstallFullPages = 3,
  kInstallFullSourceRanges = 7,
  kInstallFullPcMap = 8,
  kInstallFullRelocations = 10,
  kInstallCodeSlots = 15,
};

// The index (0 to 14) of the page-list entry keyed by address's page base
// for the page of pageAddress, adding the page when it is new; -1 when the
// key is listed with another page number. A 16th page gives the unit up
// with installation code 3.
s32 addPageRefByOffset(InstallRecord* record, u32 address, u32 pageAddress);
