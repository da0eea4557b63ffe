// Printing the record's value types through the host (plug-in side; the
// host program's own value texts and why they differ: board/store/record_merge.h).
#pragma once

#include "record/user_record.h"

// 32 cells in alphabet order: a set flag as its letter in colour 6, a clear one as a dash in 7.
void printFlagSet(FlagSet32 flags);

// "%d/%d/%d", month first when the host's dateOrder is 0, else day first.
void printDate(PackedDate date);
