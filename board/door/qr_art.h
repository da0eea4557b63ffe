// A QR code drawn in text, for an authenticator app's camera: the
// enrolment of a second factor shows its otpauth:// address so.
#pragma once

#include <string>

namespace board {

// The QR code of `text` in UTF-8 half blocks, two rows of modules a line,
// light modules drawn lit (a phone reads it from a dark terminal), with the
// quiet zone the standard asks for.
// `small`: the least error correction (L), so that an otpauth:// address
// fits a 24-row screen with a line to spare.
std::string qrArt(const std::string &text, bool small = false);

}  // namespace board
