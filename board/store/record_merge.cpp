/*
 * Combines three versions of a record into one, and turns the difference between two versions into
 * regions and readable text. The merge and the comparison both walk the field table first and then
 * the bytes past it, naming those bytes by their offset. A region found by the comparison can be
 * passed on to be named and shown as old and new value in one line. Nothing here locks or keeps
 * state, so the caller must keep the buffers still, each at least size bytes long.
 */
#include "board/store/record_merge.h"

#include <cstdio>
#include <cstring>

#include "board/base/cp437.h"

namespace board {
namespace {

bool differs(const unsigned char *a, const unsigned char *b, std::size_t n) { return std::memcmp(a, b, n) != 0; }

bool mergesBitwise(FieldKind k) { return k == FieldKind::Flags || k == FieldKind::Settings; }

}  // namespace

MergeResult mergeRecord(const unsigned char *base, const unsigned char *mine, const unsigned char *disk,
                        std::size_t size) {
    MergeResult r;
    // Starting from the disk bytes keeps another board's change wherever mine equals base, since
    // the loops below skip those places.
    r.merged.assign(disk, disk + size);
    unsigned char *out = r.merged.data();
    for (const RecordField &f : kRecordFields) {
        if (f.offset + f.size > size) break;
        if (f.offset == 0) continue;  // recNo
        const std::size_t o = f.offset, n = f.size;
        if (!differs(base + o, mine + o, n)) continue;
        bool theirs = differs(base + o, disk + o, n);
        if (f.kind == FieldKind::Bytes) {
            bool clash = false;
            for (std::size_t i = o; i < o + n; ++i) {
                if (base[i] == mine[i]) continue;
                // With base 1 and mine 2, a disk byte of 3 is a clash, while 1 or 2 is not; one
                // clashing byte is enough to name the field, once.
                clash = clash || (disk[i] != base[i] && disk[i] != mine[i]);
                out[i] = mine[i];
            }
            if (clash) r.conflicts.push_back(f.name);
        } else if (mergesBitwise(f.kind)) {
            uint32_t b = loadLe32(base + o), m = loadLe32(mine + o), d = loadLe32(disk + o);
            // With base 0011, mine 0101 and disk 1011, changed is 0110 and the result 1101: the
            // two middle bits come from mine, the outer ones from disk.
            uint32_t changed = b ^ m;
            if (((d ^ b) & changed) != 0 && ((d ^ m) & changed) != 0) r.conflicts.push_back(f.name);
            storeLe32(out + o, (d & ~changed) | (m & changed));
        } else {
            if (theirs && differs(disk + o, mine + o, n)) r.conflicts.push_back(f.name);
            std::memcpy(out + o, mine + o, n);
        }
    }
    // Past the table every byte is its own.
    for (std::size_t i = kInterpretedRecordSize; i < size; ++i) {
        if (base[i] == mine[i]) continue;
        // The tail's name can only be the last conflict, so looking at the back keeps it from
        // being added again for each clashing byte.
        if (disk[i] != base[i] && disk[i] != mine[i] &&
            (r.conflicts.empty() || r.conflicts.back() != regionName(nullptr, kInterpretedRecordSize)))
            r.conflicts.push_back(regionName(nullptr, kInterpretedRecordSize));
        out[i] = mine[i];
    }
    return r;
}

std::vector<FieldChange> changedRegions(const unsigned char *before, const unsigned char *after, std::size_t size) {
    std::vector<FieldChange> changes;
    for (const RecordField &f : kRecordFields) {
        if (f.offset + f.size > size) break;
        if (differs(before + f.offset, after + f.offset, f.size)) changes.push_back({f.offset, f.size, &f});
    }
    // Tail bytes 5, 6 and 8 differing make two regions, of 2 bytes and of 1; an equal byte ends a
    // run.
    for (std::size_t i = kInterpretedRecordSize; i < size;) {
        if (before[i] == after[i]) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < size && before[i] != after[i]) ++i;
        changes.push_back({start, i - start, nullptr});
    }
    return changes;
}

std::string regionName(const RecordField *field, std::size_t offset) {
    if (field) return field->name;
    char name[32];
    std::snprintf(name, sizeof name, "bytes@0x%03zX", offset);
    return name;
}

std::string fieldValueText(const RecordField *field, const unsigned char *p, std::size_t size) {
    char buffer[64];
    auto hex = [&] {
        std::string s;
        for (std::size_t i = 0; i < size; ++i) {
            std::snprintf(buffer, sizeof buffer, "%02x", p[i]);
            s += buffer;
        }
        return s;
    };
    // A size other than the field's own goes to hex, as the loads below count on having the whole
    // field.
    if (field == nullptr || field->size != size) return hex();
    switch (field->kind) {
    case FieldKind::Text: {
        std::string s = "\"";
        for (std::size_t i = 0; i < size && p[i] != 0; ++i) {
            // Quotes, backslashes and control bytes become hex escapes, so a line feed in a text
            // shows as \x0a and cannot break the line.
            if (p[i] < 0x20 || p[i] == 0x7F || p[i] == '"' || p[i] == '\\') {
                std::snprintf(buffer, sizeof buffer, "\\x%02x", p[i]);
                s += buffer;
            } else if (p[i] >= 0x80) {
                // Records hold CP437; what reads these lines reads UTF-8.
                s += cp437ToUtf8(p[i]);
            } else {
                s += static_cast<char>(p[i]);
            }
        }
        return s + "\"";
    }
    case FieldKind::U8: return std::to_string(p[0]);
    case FieldKind::U16: return std::to_string(loadLe16(p));
    case FieldKind::I16: return std::to_string(static_cast<int16_t>(loadLe16(p)));
    case FieldKind::U32: return std::to_string(loadLe32(p));
    case FieldKind::I32: return std::to_string(static_cast<int32_t>(loadLe32(p)));
    // The bytes are stored day first: 5, 12, 99 prints as 12/5/99.
    case FieldKind::Date: std::snprintf(buffer, sizeof buffer, "%d/%d/%d", p[1], p[0], p[2]); return buffer;
    case FieldKind::Flags: {
        std::string s;
        uint32_t bits = loadLe32(p);
        // Each flag has its fixed place and a dash when off, so an old and a new value line up.
        for (int i = 0; i < 32; ++i) s += (bits & flagMask(i + 1)) ? flagAlphabet[i] : '-';
        return s;
    }
    case FieldKind::Settings: {
        uint32_t bits = loadLe32(p);
        std::snprintf(buffer, sizeof buffer, "0x%08X", bits);
        std::string s = buffer;
        std::string names;
        for (const SettingsBitName &b : kSettingsBits)
            if (bits & b.mask) names += (names.empty() ? "" : ",") + std::string(b.name);
        return names.empty() ? s : s + " (" + names + ")";
    }
    case FieldKind::Bytes: return hex();
    }
    return hex();
}

std::string describeChange(const RecordField *field, std::size_t offset, const unsigned char *before,
                           const unsigned char *after, std::size_t size) {
    std::string name = regionName(field, offset);
    if (field && std::strcmp(field->name, "password") == 0) return name + ": (changed)";
    return name + ": " + fieldValueText(field, before, size) + " -> " + fieldValueText(field, after, size);
}

}  // namespace board
