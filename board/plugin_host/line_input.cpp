/*
 * Edits one line of text key by key, echoing each change on the screen, and supplies the marks,
 * key meanings and echo of a yes/no question. The caller feeds key() character codes until it
 * returns false, then takes the line from text(). A key that is ignored returns true as well, with
 * line and screen unchanged.
 */
#include "board/plugin_host/line_input.h"

#include <cctype>

#include "host/host_api.h"

namespace board {

LineInput::LineInput(int maxLength, int mode)
    : most_(maxLength > 0 ? static_cast<size_t>(maxLength) : 0), mode_(mode) {}

bool LineInput::key(int c, ScreenModel &screen) {
    if (c == 13) return false;
    if (c == 8) {
        if (text_.empty()) return true;
        text_.pop_back();
        int column = screen.cursorColumn() - 1, row = screen.cursorRow();
        screen.gotoXY(column, row);
        screen.write(" ");
        screen.gotoXY(column, row);
        return true;
    }
    if (c < 0x20 || c == 0x7F || text_.size() >= most_) return true;
    // A minus counts only as the first character: "-5" is taken whole, while of "5-" the minus is
    // dropped without an echo.
    if (mode_ == HOST_INPUT_DIGITS && !(std::isdigit(c) || (c == '-' && text_.empty()))) return true;
    if (mode_ == HOST_INPUT_UPPER && c >= 'a' && c <= 'z') c -= 'a' - 'A';
    text_ += static_cast<char>(c);
    screen.write(std::string(1, mode_ == HOST_INPUT_PASSWORD ? '*' : static_cast<char>(c)));
    return true;
}

void showYesNo(ScreenModel &screen, int defaultAnswer) { screen.write(defaultAnswer ? "(Y/n) " : "(y/N) "); }

int yesNoAnswer(int c, int defaultAnswer) {
    if (c == 'y' || c == 'Y') return 1;
    if (c == 'n' || c == 'N') return 0;
    if (c == 13) return defaultAnswer ? 1 : 0;
    return -1;
}

void showAnswer(ScreenModel &screen, int answer) { screen.write(answer ? "Yes" : "No"); }

}  // namespace board
