// The address ranges of the host libraries loaded in the process, read from
// the host dynamic linker's list: any address in them is host code, which
// guest code reaches by branching into it. Also the adjustment that shows
// ordinary ARM libraries as executable while guest code reads the process's
// memory-map file.
#pragma once

#include "runtime/types.h"

enum : u32 { kHostRangeMax = 200 };

struct HostRange {
  u32 start;
  u32 end;
};
// Sorted by start, highest first; entries at and above the count are zero.
struct HostRangeTableRecord {
  HostRange ranges[kHostRangeMax];
  s32 count;
  u32 zlibBound;
};
extern HostRangeTableRecord HostRangeTable;

// Rebuilds the table from the host linker's list; a list that cannot be
// had or one of more than 200 ranges stops the process with a message.
void buildHostRangeTable();
u32 isHostCodeAddress(u32 address);
// After a mapping or protection change: rebuilds the table when an
// executable range overlaps a recorded one.
void refreshHostRanges(u32 start, u32 length, u32 protection);
void addExecToLibraryMappings();
void removeExecFromLibraryMappings();
// Inserts [start, end) as the build does (for the table's own tests).
bool insertHostRange(u32 start, u32 end);
