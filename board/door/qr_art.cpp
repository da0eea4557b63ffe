/*
 * Turns text into a QR code drawn with half-block characters, two module rows to each line of
 * output.
 */
#include "board/door/qr_art.h"

#include <qrencode.h>

namespace board {

std::string qrArt(const std::string &text, bool small) {
    QRcode *code = QRcode_encodeString(text.c_str(), 0, small ? QR_ECLEVEL_L : QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code) return "";
    const int quiet = 2, size = code->width + 2 * quiet;
    // Coordinates outside the code count as light, which makes the quiet border.
    auto dark = [&](int x, int y) {
        x -= quiet, y -= quiet;
        return x >= 0 && y >= 0 && x < code->width && y < code->width && (code->data[y * code->width + x] & 1);
    };
    std::string out;
    for (int y = 0; y < size; y += 2) {
        for (int x = 0; x < size; ++x) {
            // Light modules are the ones drawn; a 21-module code gives size 25, so the 13th line
            // has no lower row and leaves it blank.
            const bool top = !dark(x, y), bottom = y + 1 < size ? !dark(x, y + 1) : false;
            out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        out += "\n";
    }
    QRcode_free(code);
    return out;
}

}  // namespace board
