// The rules of the host's line input and yes/no question, as a caller
// meets them: what each key does to the line and to its echo. The board
// and the tests' host both run these, so a test types what a caller can.
#pragma once

#include <string>

#include "board/terminal/screen_model.h"

namespace board {

class LineInput {
  public:
    LineInput(int maxLength, int mode);
    // Takes one key (a character code); false once Enter ended the line.
    bool key(int c, ScreenModel &screen);
    const std::string &text() const { return text_; }

  private:
    size_t most_;
    int mode_;
    std::string text_;
};

// The question's marks, "(Y/n) " or "(y/N) ", at the cursor.
void showYesNo(ScreenModel &screen, int defaultAnswer);
// The answer a key gives: 1 yes, 0 no, -1 none (the question goes on).
int yesNoAnswer(int c, int defaultAnswer);
// The answer's echo.
void showAnswer(ScreenModel &screen, int answer);

}  // namespace board
