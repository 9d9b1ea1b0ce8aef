#pragma once

// Lower- and upper-case forms of wide texts that do not depend on the process locale: two tables
// over the Basic Multilingual Plane, filled from a fixed list of case pairs the first time any
// thread converts. Characters the list does not name, and every character above U+FFFF, come back
// unchanged; the result has the text's length.
//
// Threads: any thread may convert. The tables are built once (std::call_once publishes them to
// every thread) and never written again, so conversions after the first take no lock.

#include <span>
#include <string>
#include <string_view>

namespace util {

std::wstring ToLowerWide(std::wstring_view text);
std::wstring ToUpperWide(std::wstring_view text);
// Utf8ToWide, the wide conversion, WideToUtf8: invalid UTF-8 fails with Utf8ToWide's
// exc::runtime_exc_t.
std::string ToLowerUtf8(std::string_view text);
std::string ToUpperUtf8(std::string_view text);

// A character and its lower-case form, each the other's simple case mapping.
struct SCasePair {
    char16_t upper;
    char16_t lower;
};

// The 973 pairs of Unicode 5.1 within the BMP whose simple lower-case and upper-case mappings lead
// to each other, ascending by the upper-case character (constant data in case_pairs.cpp, made by
// case_pairs_gen.py).
std::span<const SCasePair> GetCasePairs();

}  // namespace util
