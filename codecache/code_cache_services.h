// The code-cache services that the interpreter loop calls: translation
// lookups and entry, block aliases, translation requests, the full reset
// and the persistent-cache snapshot. Until the code cache is built these
// are weak stand-ins (no translation exists, every lookup misses, a
// request is dropped); the code cache's own definitions replace them.
#pragma once

#include "runtime/types.h"

struct BlockEntry;

// 0 when pc is known to have no translation, 1 otherwise.
u32 mayHaveTranslation(u32 pc);
// The BlockEntry of pc's translation in the pc hash, or 0.
BlockEntry* lookupBlockByPc(u32 pc);
// Enters translated code at ThreadRuntimeArea.entryAddress.
VM_NORETURN void enterTranslatedCode();
// Enters the translation of a BlockEntry found by lookupBlockByPc.
VM_NORETURN void enterBlock(BlockEntry* entry);
// Registers alias as a further entry pc of target's translation.
void addBlockAlias(u32 target, u32 alias);
// Asks for a translation of the calling thread's pc; non-zero when the
// thread must translate it itself now.
u32 startTranslationWorkers();
// Full reset of the code cache (also resets the hot counters).
void resetCodeCache();
// Starts a persistent-cache snapshot when one is possible.
void snapshotCodeCache();

// The persistent translation cache switch (0 in velmora).
extern u32 persistentCacheEnabled;
// Set at start-up on processors of family 6, model 0x5D.
extern u32 isModel5DProcessor;

// The arena chunk pool of the translator's Arenas: 16 KB chunks whose last
// 12 bytes hold their links in the owning arena's chunk list and the
// owning arena.
struct Arena;
// Allocates count chunks for the pool (start-up passes 4).
void initArenaChunkPool(u32 count);
// Sets an Arena empty (no chunk) with the pool's bookkeeping words; the
// caller clears the cursor and the limit.
void initArena(Arena* arena);
// A chunk from the pool, or a newly allocated one when the pool is empty,
// linked into the arena's chunk list; null when none can be had.
u8* allocArenaChunk(Arena* arena);
// Gives every chunk of the arena back to the pool (a chunk that did not
// come from it is freed); the caller then clears the cursor and the limit.
void releaseArenaChunks(Arena* arena);
