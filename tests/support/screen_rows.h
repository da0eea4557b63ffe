// Helpers for screen tests: expected rows built by column, and a known record.
#pragma once

#include <string>

#include "tests/support/plugin_fixture.h"

namespace testhost {

// An 80-column row built by placing texts at columns.
class Row {
  public:
    Row() : text_(80, ' ') {}
    // Columns count from 1: at(5, "Name") fills indices 4 to 7. A later call overwrites an earlier
    // one where they overlap. Text running past column 80 makes the row longer than 80, so it must
    // fit.
    Row &at(int column, const std::string &text) {
        text_.replace(static_cast<size_t>(column - 1), text.size(), text);
        return *this;
    }
    operator std::string() const { return text_; }

  private:
    std::string text_;
};

// 0xFE is the small solid square in CP437, one byte per column.
inline std::string blocks(int n) { return std::string(static_cast<size_t>(n), '\xFE'); }

// Cuts or fills to exactly `width` bytes, so the result can be placed in a row without disturbing
// what follows it.
inline std::string padded(const std::string &s, size_t width) {
    std::string r = s.substr(0, width);
    r.resize(width, ' ');
    return r;
}

// A record with a known value in every field the screens show.
inline UserRecord knownRecord(int index) {
    // Starts from the sample record, so bytes that no line below sets keep its pattern.
    UserRecord r = sampleRecord(index);
    setText(r, field::name, "Ann Example");
    setText(r, field::alias, "Annie");
    setText(r, field::password, "hunter2");
    setText(r, field::voicePhone, "555-1234");
    setText(r, field::dataPhone, "555-9999");
    setText(r, field::faxPhone, "555-0000");
    setText(r, field::city, "Springfield");
    setText(r, field::state, "IL");
    setText(r, field::language, "English");
    setText(r, field::address1, "1 Main St");
    setText(r, field::address2, "Apt 5");
    setText(r, field::address3, "Box 9");
    setText(r, field::forwardTo, "Bob");
    setText(r, field::company, "Acme Corp");
    setText(r, field::comment, "Likes cats");
    writeField(r, field::logLevel, uint16_t{2});
    writeField(r, field::gender, uint8_t{2});
    writeField(r, field::level, uint16_t{100});
    writeField(r, field::firstLoginDate, PackedDate{1, 2, 95});
    writeField(r, field::lastLoginDate, PackedDate{3, 4, 96});
    // 31 can only be a day, so a screen that swaps day and month shows up at once.
    writeField(r, field::birthDate, PackedDate{31, 12, 95});
    writeField(r, field::screenWidth, uint16_t{80});
    writeField(r, field::screenLength, uint16_t{24});
    writeField(r, field::settings, settingsBit::ansi);
    // Two flags far apart, with the others clear, so a list of flags that is shifted or cut short
    // gives a different row.
    writeField(r, field::accessFlags, FlagSet32{flagMask(1) | flagMask(32)});
    return r;
}

}  // namespace testhost
