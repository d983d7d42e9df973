#pragma once
// Reads a picture back from what it shows, without the drawer's code: valid
// UTF-8, every line's labels whole, and on each wire the marks of the
// case's operations in program order, each operation's marks in one column
// with its line reaching them, boxes and branch brackets closed on their
// sides, and each bit number and condition under its own '╩'.
#include <string>

#include "PictureCases.h"

namespace picture_cases {

// "" when `text` shows `c` right, else the first fault found.
std::string read_back(const std::string& text, const Case& c);

// Whether `text` is well-formed UTF-8.
bool valid_utf8(const std::string& text);

}  // namespace picture_cases
