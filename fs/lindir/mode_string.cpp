#include "fs/lindir/mode_string.h"

namespace fslib::lindir {

namespace {

// The execute character of one class: lower case when both bits are set, upper when only the
// special one is.
char ExecuteChar(mode_t mode, mode_t execute, mode_t special, char specialChar) {
    const bool x = (mode & execute) != 0;
    const bool s = (mode & special) != 0;
    if (s) return x ? specialChar : static_cast<char>(specialChar - 'a' + 'A');
    return x ? 'x' : '-';
}

}  // namespace

std::string FormatModeString(mode_t mode, bool hasExtendedAcl) {
    std::string text(9, '-');
    if (mode & 0400) text[0] = 'r';
    if (mode & 0200) text[1] = 'w';
    text[2] = ExecuteChar(mode, 0100, 04000, 's');
    if (mode & 040) text[3] = 'r';
    if (mode & 020) text[4] = 'w';
    text[5] = ExecuteChar(mode, 010, 02000, 's');
    if (mode & 04) text[6] = 'r';
    if (mode & 02) text[7] = 'w';
    text[8] = ExecuteChar(mode, 01, 01000, 't');
    if (hasExtendedAcl) text += '+';
    return text;
}

}  // namespace fslib::lindir
