#pragma once

#include <string>
#include <string_view>

// Undoes the escaping of a log path given inside a comma-separated parameter text. Each "_"
// starts a sequence: "_A" ",", "_B" "-", "_C" "+", "_D" "@", "_E" "&", "_F" "{", "_G" "}",
// "_H" "'", "_I" a double quote, "__" "_", and "_X" followed by four hexadecimal digits the
// character of that code, written as UTF-8. Every other character is copied. Failures
// (exc::runtime_exc_t):
//   "_" at the end:          "Failed to unpack log name string: Unexpected end of sequence"
//   fewer than 4 after "_X": "Failed to unpack log char value: Unexpected end of sequence"
//   bad digits, code 0 or a code that is no character after "_X":
//                            "Failed to unpack log char value: Incorrect sequence: [<digits>]."
//   any other character:     "Failed to unpack log name string: Incorrect sequence: [<c>]."
std::string UnpackLogName(std::string_view text);
