/*
 * Scans kRecordFields from its first row, by byte offset or by exact name; callers must be ready
 * for null.
 */
#include "record/field_table.h"

#include <cstring>

const RecordField *fieldAt(std::size_t offset) {
    for (const RecordField &f : kRecordFields)
        if (offset >= f.offset && offset < static_cast<std::size_t>(f.offset) + f.size) return &f;
    return nullptr;
}

const RecordField *fieldNamed(const char *name) {
    for (const RecordField &f : kRecordFields)
        if (std::strcmp(f.name, name) == 0) return &f;
    return nullptr;
}
