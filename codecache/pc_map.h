// The host-to-guest pc map of a block: while a unit is emitted, points
// (host offset, guest pc) are collected in its InstallRecord; installation
// encodes them into the block, and the host signal handler asks for the
// guest pc of a host address in the block the thread is running.
//
// Encoded form: a u32 total size (this word included), then items by their
// first byte:
//   bit 0 clear, 4 bytes     absolute guest pc (bit 0 cleared), host unchanged
//   low nibble 5, 1 byte     segment start: entry (high nibble)'s pc and host
//   low bits 11, 1 byte      host += bits 2-5, pc += 2 * bits 6-7
//   low nibble 9, 2 bytes    host += bits 4-10, pc += 2 * bits 11-15
//   low nibble D, 2 bytes    host += bits 4-10, pc -= 2 * bits 11-15
//   low nibble 1, 4 bytes    host += bits 4-18, pc += 2 * bits 19-31
#pragma once

#include "codecache/cache_records.h"
#include "codecache/install_record.h"

enum : u32 { kPcMapMaxSize = 4095 };


// Encodes count points into out (capacity bytes), or only sizes them when
// out is 0; the total size, capped at 4,095.
u32 encodePcMapPoints(const PcMapPoint* points, u32 count, u8* out, u32 capacity);

// The guest pc that a block's map gives for a host address: that of the
// last point at or before it, or 0 when the address is not in the block's
// code or precedes its first point. Bit 0 is set for a Thumb block.
u32 guestPcOfHostAddress(CachedBlock* block, u32 host);

// For a fault or signal in translated code: the guest pc of the host
// address in the block of the thread's current-block word, stored in the
// guest r15 (interworking form) when found; 0 when not.
u32 mapHostPcToGuestPc(u32 host);

struct GuestStateMap;
struct HostRegisterState;

// The GuestStateMap that installation put behind a block's code, or 0.
const GuestStateMap* blockGuestStateMap(CachedBlock* block);

// For a synchronous fault in translated code at host address host: the
// guest registers and flags that the unit of the thread's current block
// keeps in host registers go back to the GuestCpuState from the fault's
// host registers. 1 when the guest state is exact there, 0 when some guest
// registers may stay stale, 2 when the block has no map (nothing is known
// of where it keeps guest state).
// (kGuestStateInexact, kGuestStateExact, kGuestStateNoMap:
// runtime/translated_code.h.)
u32 rebuildGuestStateAtHostPc(u32 host, const HostRegisterState* regs);

// For an asynchronous signal in translated code at host address host: the
// guest registers and vector views from their places there (the flags stay
// as the homes hold them). The same results.
u32 rebuildGuestRegistersAtHostPc(u32 host, const HostRegisterState* regs);

// Before translated code resumes at host address host after a handler ran
// nested: r0-r12 and r14 as the handler's frame left them (values) go to
// their places there, a host register into gpr (EAX..EDI of the context the
// unit resumes with), an area word or a home into the thread's block.
// Returns the mask of the registers so placed (0 without a map).
u32 applyGuestRegistersAtHostPc(u32 host, const u32 values[16], u32 gpr[8]);
