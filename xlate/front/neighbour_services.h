// What the translator front end calls of the stages after it (instruction
// selection, the back end and emission) and of the code cache: one line per
// operation, with the contract each must keep. The driver calls them in
// pipeline order; every one may leave the unit through checkLimit or
// abandonUnit instead of returning. The records come from the code cache's
// layout headers; the operations are declared here, so that the front end
// reaches the later stages only through these names.
#pragma once

#include "codecache/cache_records.h"
#include "codecache/invalidation.h"
#include "codecache/translation_queue.h"

struct TranslatorThreadState;

// ---------------------------------------------------------------------------
// Instruction selection (defined here, in the front end, for region
// selection and trace layout).

// Clears bit 2 of the flags of exit entry (handle & 0xFFF) of the record:
// the exit of a dropped block is no longer used.
void clearExitEntryFlag(InstallRecord* record, u32 handle);
// 1 when instruction selection can replace a call of the recognised
// library routine of this handler slot; region selection leaves the call
// of any other routine a plain call of the guest's own code.
u32 libCallSlotLowered(u32 slot);

// ---------------------------------------------------------------------------
// Back end and x86 emission.

// Returns the value unchanged.
u32 identityPointer(u32 value);

// ---------------------------------------------------------------------------
// Code cache.

// With force 0 returns at once while at least 6 code-cache chunks are free.
void flushCodeCache(u32 force);
// Unlinks the modules of a pending purge of the calling thread.
// purgeDroppedModules: codecache/module_registry.h.
// 0 when no installed block has an entry at pc (bit 0 set for Thumb), 1
// when the block that has it carries the region-shape bit, 2 otherwise.
u32 lookupBlockForTranslator(u32 pc);

// The InstallRecord's add operations; each gives the unit up through
// abandonUnit with its installation code when its part is full.
// The entry's index (0 to 3), or 255 when pc is an entry already; a fifth
// entry: code 0.
u32 addBlockEntry(InstallRecord* record, u32 guestPc);
// The pages of [address, address + length] with the lines the range
// covers; a 16th page: code 3.
void addPageRef(InstallRecord* record, u32 address, u32 length);
// Appends a source range {guest start, length, flags & 0xE37F, data} and
// returns its index; marks the lines it covers in its pages (readAddress in
// the block's page numbering, lastPage the page of its last byte) and, when
// guestStart is an entry pc, sets flag 0x80 and the entry's index; a 57th
// range: code 7. The caller then adds flags, the bias byte and the
// successor address to the range.
u32 addSourceRange(InstallRecord* record, u32 guestStart, u32 readAddress, u32 lastPage, u32 length, u32 flags,
                   u32 data);
// Orders the source ranges by their key.
void sortSourceRanges(InstallRecord* record);
// Encodes the host-to-guest pc map; when it does not fit: code 8.
void encodePcMap(InstallRecord* record);
// Sizes, allocates and fills a CachedBlock from the record and the emitted
// code; null when installation could not be completed.
CachedBlock* installTranslatedBlock(InstallRecord* record, u32 guestInsnCount, u32 options0, u32 options1, u32 zero);
// Enters every BlockEntry of the block into the pc hash.
void publishBlock(CachedBlock* block);
