// The screen model and the terminal writer under any sequence of output:
// after every render, libvterm and the tests' own emulator, fed what the
// writer sent, show exactly the model, in both character sets. A cell that
// shifts, a control byte that reaches the line, a wrong colour: a crash.
#include <vterm.h>

#include <cstring>

#include "board/base/cp437.h"
#include "board/terminal/screen_model.h"
#include "board/terminal/terminal_writer.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/emulator.h"

namespace {

struct Ink {
    bool bright;
    int digit;
};
// The host's palette as SGR: colour 1 bright red ... 7 grey.
constexpr Ink kInk[8] = {{false, 7}, {true, 1}, {true, 5}, {true, 6}, {true, 4}, {true, 2}, {true, 3}, {false, 7}};

uint32_t codePointOf(unsigned char ch) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(board::cp437ToUtf8(ch));
    if (p[0] < 0x80) return p[0];
    int extra = p[0] >= 0xF0 ? 3 : p[0] >= 0xE0 ? 2 : 1;
    uint32_t cp = p[0] & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) cp = (cp << 6) | (p[i] & 0x3F);
    return cp;
}

// A CP437 terminal shows raw bytes as CP437 glyphs; vterm reads UTF-8, so
// the printable bytes go across as their glyphs and controls go as they are.
std::string asCp437Terminal(const std::string &bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b == 0x1B) {
            size_t end = i + 1;
            if (end < bytes.size() && bytes[end] == '[') {
                ++end;
                while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
            }
            out.append(bytes, i, end - i + 1);
            i = end;
        } else if (b >= 0x80) {
            out += board::cp437ToUtf8(b);
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

void compareWithVterm(VTerm *vt, const board::ScreenModel &m, bool cp437) {
    VTermScreen *screen = vterm_obtain_screen(vt);
    VTermState *state = vterm_obtain_state(vt);
    for (int r = 0; r < board::ScreenModel::kRows; ++r)
        for (int c = 0; c < board::ScreenModel::kColumns; ++c) {
            const board::Cell &want = m.at(c + 1, r + 1);
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
            uint32_t shown = cell.chars[0] == 0 ? ' ' : cell.chars[0];
            uint32_t expected = want.ch == 0 ? ' ' : codePointOf(want.ch);
            if (cp437 && (want.ch < 0x20 || want.ch == 0x7F)) expected = want.ch == 0x11 ? '<' : '.';
            if (shown != expected)
                fuzzsupport::broke("libvterm shows U+" + std::to_string(shown) + " at (" + std::to_string(c + 1) + "," +
                                   std::to_string(r + 1) + "), the model byte " + std::to_string(want.ch));
            if (want.ch == ' ') continue;
            const Ink &ink = kInk[want.color];
            // A reset gives the default colour: grey on black, as the host's 7.
            int digit = VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) ? 7
                : VTERM_COLOR_IS_INDEXED(&cell.fg)          ? cell.fg.indexed.idx
                                                            : -1;
            if (digit != ink.digit || cell.attrs.bold != ink.bright)
                fuzzsupport::broke("libvterm shows another colour at (" + std::to_string(c + 1) + "," +
                                   std::to_string(r + 1) + ")");
        }
    VTermPos cursor;
    vterm_state_get_cursorpos(state, &cursor);
    int wantColumn = std::min(m.cursorColumn(), board::ScreenModel::kColumns);
    if (cursor.row != m.cursorRow() - 1 || cursor.col != wantColumn - 1) fuzzsupport::broke("cursor elsewhere");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const bool cp437 = data[0] & 1;
    board::ScreenModel model;
    board::TerminalWriter writer(cp437 ? board::Charset::Cp437 : board::Charset::Utf8);
    VTerm *vt = vterm_new(board::ScreenModel::kRows, board::ScreenModel::kColumns);
    vterm_set_utf8(vt, 1);
    VTermScreen *vscreen = vterm_obtain_screen(vt);
    vterm_screen_reset(vscreen, 1);
    boardtest::Emulator emulator;
    emulator.cp437 = cp437;
    auto render = [&] {
        std::string bytes = writer.render(model);
        std::string shown = cp437 ? asCp437Terminal(bytes) : bytes;
        vterm_input_write(vt, shown.data(), shown.size());
        emulator.feed(bytes);
        compareWithVterm(vt, model, cp437);
        if (!emulator.matches(model)) fuzzsupport::broke("the tests' emulator differs from the model");
    };
    // Each op: a byte saying what, then its operands.
    for (size_t i = 1; i < size;) {
        uint8_t op = data[i++];
        auto next = [&] { return i < size ? data[i++] : 0; };
        switch (op % 8) {
        case 0:
        case 1:
        case 2: {  // text, colour bytes and line ends included; no tabs (they wait for a key)
            size_t n = next() % 24;
            std::string text;
            for (size_t k = 0; k < n && i < size; ++k) {
                char c = static_cast<char>(data[i++]);
                if (c != '\t') text += c;
            }
            model.write(text);
            break;
        }
        case 3: model.gotoXY(next() % 82, next() % 26); break;
        case 4: model.clearToEndOfLine(); break;
        case 5: model.setColor(next() % 9); break;
        case 6: render(); break;
        case 7:
            if (next() % 4 == 0) writer.invalidate();
            render();
            break;
        }
    }
    render();
    vterm_free(vt);
    return 0;
}
