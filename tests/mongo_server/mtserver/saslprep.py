"""SASLprep (RFC 4013): the stringprep profile applied to SCRAM-SHA-256 passwords."""
import stringprep
import unicodedata

_PROHIBITED = (
    stringprep.in_table_c12,  # non-ASCII space
    stringprep.in_table_c21_c22,  # control characters
    stringprep.in_table_c3,  # private use
    stringprep.in_table_c4,  # non-character code points
    stringprep.in_table_c5,  # surrogate codes
    stringprep.in_table_c6,  # inappropriate for plain text
    stringprep.in_table_c7,  # inappropriate for canonical representation
    stringprep.in_table_c8,  # change display properties or deprecated
    stringprep.in_table_c9,  # tagging characters
)


def saslprep(text, prohibit_unassigned=True):
    """Returns the prepared text; raises ValueError for prohibited characters or bad bidi text."""
    mapped = []
    for ch in text:
        if stringprep.in_table_c12(ch):
            mapped.append(" ")
        elif not stringprep.in_table_b1(ch):
            mapped.append(ch)
    out = unicodedata.normalize("NFKC", "".join(mapped))
    if not out:
        return out
    for ch in out:
        if any(table(ch) for table in _PROHIBITED):
            raise ValueError("SASLprep: prohibited character U+%04X" % ord(ch))
        if prohibit_unassigned and stringprep.in_table_a1(ch):
            raise ValueError("SASLprep: unassigned code point U+%04X" % ord(ch))
    if any(stringprep.in_table_d1(ch) for ch in out):
        if any(stringprep.in_table_d2(ch) for ch in out):
            raise ValueError("SASLprep: text mixes right-to-left and left-to-right characters")
        if not (stringprep.in_table_d1(out[0]) and stringprep.in_table_d1(out[-1])):
            raise ValueError("SASLprep: right-to-left text must begin and end with such a character")
    return out
