// Merging a plug-in's store into the record as it is on disk now, so a
// change another board made since the plug-in loaded the record is kept.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "record/field_table.h"

namespace board {

using RecordBytes = std::vector<unsigned char>;

struct MergeResult {
    RecordBytes merged;
    std::vector<std::string> conflicts;  // fields both sides changed to different values; the plug-in's won
};

// disk, with what `mine` changed against `base` laid over it. Numbers, dates
// and texts go whole, bit sets bit by bit, uninterpreted bytes byte by byte.
// recNo is the file's business: it always stays as it is on disk.
MergeResult mergeRecord(const unsigned char *base, const unsigned char *mine, const unsigned char *disk,
                        std::size_t size);

// A region that differs: a whole field of the table, or a run of bytes past it.
struct FieldChange {
    std::size_t offset;
    std::size_t size;
    const RecordField *field;  // null past the table
};
std::vector<FieldChange> changedRegions(const unsigned char *before, const unsigned char *after, std::size_t size);

// The region's name: the field's, or "bytes@0x3AD" past the table.
std::string regionName(const RecordField *field, std::size_t offset);

// A field's value for people: texts quoted, dates m/d/y, flags as letters.
//
// A field's value is written three ways, each for its reader: the editor
// prints it on the caller's screen through the host (record/record_print:
// plug-in side, plain code, the date order and colours of the screen); the
// journal and the log name a change for a person reading them later (here:
// quoted texts, "(changed)" for a password, any region, named or not); the
// user commands write a value an import must read back byte for byte
// (users/user_values: CSV and JSON quoting, ISO dates, setting names). One
// formatter would have to bend two of them.
std::string fieldValueText(const RecordField *field, const unsigned char *bytes, std::size_t size);

// "name: old -> new"; a password never shows its value, only "(changed)".
std::string describeChange(const RecordField *field, std::size_t offset, const unsigned char *before,
                           const unsigned char *after, std::size_t size);

}  // namespace board
