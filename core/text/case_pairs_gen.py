#!/usr/bin/env python3
"""Writes case_pairs.cpp, the case pairs of util::ToLowerWide and util::ToUpperWide, from ICU.

A pair (U, L) is taken when U and L lie in the Basic Multilingual Plane, both are assigned by
Unicode 5.1 or earlier, ICU's simple lower-case mapping of U is L (L != U) and its simple
upper-case mapping of L is U. Titlecase digraphs, the Kelvin and Angstrom signs and the like map
one way only and stay out; so does every character assigned after 5.1.

ICU 72 (libicu-dev) through ctypes; ICU suffixes its C symbols with its major version.

    python3 core/text/case_pairs_gen.py > core/text/case_pairs.cpp
"""

import ctypes
import ctypes.util
import re
import sys

ICU_MAJOR = 72
NEWEST_AGE = (5, 1, 0, 0)


def load_icu():
    name = ctypes.util.find_library("icuuc")
    if not name:
        sys.exit("libicuuc not found: install libicu-dev")
    icu = ctypes.CDLL(name)
    found = re.search(r"\.so\.(\d+)", name)
    major = int(found.group(1)) if found else ICU_MAJOR
    if major != ICU_MAJOR:
        sys.exit("ICU %d found, the table was made with ICU %d" % (major, ICU_MAJOR))

    def fn(base, restype, argtypes):
        f = getattr(icu, "%s_%d" % (base, major))
        f.restype = restype
        f.argtypes = argtypes
        return f

    return (
        fn("u_tolower", ctypes.c_int32, [ctypes.c_int32]),
        fn("u_toupper", ctypes.c_int32, [ctypes.c_int32]),
        fn("u_charAge", None, [ctypes.c_int32, ctypes.c_ubyte * 4]),
    )


def case_pairs():
    tolower, toupper, char_age = load_icu()

    def assigned_by_5_1(c):
        age = (ctypes.c_ubyte * 4)()
        char_age(c, age)
        return tuple(age) != (0, 0, 0, 0) and tuple(age) <= NEWEST_AGE

    pairs = []
    for upper in range(0x10000):
        lower = tolower(upper)
        if lower == upper or lower > 0xFFFF or toupper(lower) != upper:
            continue
        if assigned_by_5_1(upper) and assigned_by_5_1(lower):
            pairs.append((upper, lower))
    return pairs


def main():
    pairs = case_pairs()
    out = sys.stdout
    out.write("// Made by case_pairs_gen.py from ICU %d: do not edit.\n" % ICU_MAJOR)
    out.write('#include "core/text/case_table.h"\n\n')
    out.write("namespace util {\nnamespace {\n\n")
    out.write("// %d pairs (upper, lower), ascending by the upper-case character.\n" % len(pairs))
    out.write("constexpr SCasePair kCasePairs[] = {\n")
    for i in range(0, len(pairs), 5):
        row = ", ".join("{0x%04X, 0x%04X}" % p for p in pairs[i:i + 5])
        out.write("    %s,\n" % row)
    out.write("};\n\n}  // namespace\n\n")
    out.write("std::span<const SCasePair> GetCasePairs() {\n    return kCasePairs;\n}\n\n")
    out.write("}  // namespace util\n")


if __name__ == "__main__":
    main()
