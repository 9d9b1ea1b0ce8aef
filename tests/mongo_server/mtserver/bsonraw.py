"""Raw BSON: scanning documents without decoding them, and building the large replies byte by byte.

The oplog and the cursor replies are kept as raw bytes so that no document is decoded or re-encoded
on the hot path; the pure-Python bson package is used only for small command documents.
"""
import struct
import threading

I32 = struct.Struct("<i")
U32 = struct.Struct("<I")
I64 = struct.Struct("<q")
U64 = struct.Struct("<Q")
F64 = struct.Struct("<d")

TYPE_DOUBLE = 0x01
TYPE_DOCUMENT = 0x03
TYPE_ARRAY = 0x04
TYPE_STRING = 0x02
TYPE_INT32 = 0x10
TYPE_TIMESTAMP = 0x11
TYPE_INT64 = 0x12

_FIXED_SIZES = {
    0x01: 8, 0x06: 0, 0x07: 12, 0x08: 1, 0x09: 8, 0x0A: 0,
    0x10: 4, 0x11: 8, 0x12: 8, 0x13: 16, 0xFF: 0, 0x7F: 0,
}


def document_length(buf, pos=0):
    return I32.unpack_from(buf, pos)[0]


def elements(doc, start=0):
    """Yields (type, key, value_offset, value_end) for each top-level element of the document that
    begins at `start` in `doc` (bytes). Raises ValueError on a malformed document."""
    total = len(doc) - start
    if total < 5:
        raise ValueError("BSON document shorter than 5 bytes")
    length = I32.unpack_from(doc, start)[0]
    if length < 5 or length > total or doc[start + length - 1] != 0:
        raise ValueError("BSON document length %d does not fit its %d bytes" % (length, total))
    end = start + length - 1
    pos = start + 4
    while pos < end:
        etype = doc[pos]
        key_end = doc.find(b"\x00", pos + 1, end)
        if key_end < 0:
            raise ValueError("unterminated BSON key")
        key = doc[pos + 1:key_end]
        value = key_end + 1
        if etype in _FIXED_SIZES:
            size = _FIXED_SIZES[etype]
        elif etype in (0x02, 0x0D, 0x0E):
            size = 4 + I32.unpack_from(doc, value)[0]
        elif etype in (0x03, 0x04, 0x0F):
            size = I32.unpack_from(doc, value)[0]
        elif etype == 0x05:
            size = 5 + I32.unpack_from(doc, value)[0]
        elif etype == 0x0B:
            pattern_end = doc.find(b"\x00", value, end)
            options_end = doc.find(b"\x00", pattern_end + 1, end) if pattern_end >= 0 else -1
            if options_end < 0:
                raise ValueError("unterminated BSON regular expression")
            size = options_end + 1 - value
        elif etype == 0x0C:
            size = 4 + I32.unpack_from(doc, value)[0] + 12
        else:
            raise ValueError("unknown BSON element type 0x%02x" % etype)
        if size < 0 or value + size > end:
            raise ValueError("BSON element '%s' runs past its document" % key.decode("utf-8", "replace"))
        yield etype, key, value, value + size
        pos = value + size
    if pos != end:
        raise ValueError("BSON elements overrun their document")


def find_element(doc, path, start=0):
    """Returns (type, value_offset, value_end) of the element at a dotted path of keys (bytes), or None."""
    head, _, rest = path.partition(b".")
    for etype, key, value, value_end in elements(doc, start):
        if key == head:
            if not rest:
                return etype, value, value_end
            if etype != TYPE_DOCUMENT:
                return None
            return find_element(doc, rest, value)
    return None


def timestamp_of(doc):
    """The "ts" field of an oplog entry as one unsigned 64-bit value (seconds high, increment low)."""
    found = find_element(doc, b"ts")
    if found is None or found[0] != TYPE_TIMESTAMP:
        raise ValueError("oplog entry has no BSON timestamp 'ts'")
    return U64.unpack_from(doc, found[1])[0]


def split_documents(data):
    """Splits concatenated BSON documents into a list of (offset, length)."""
    out = []
    pos = 0
    while pos < len(data):
        if len(data) - pos < 5:
            raise ValueError("trailing bytes after the last BSON document")
        length = I32.unpack_from(data, pos)[0]
        if length < 5 or pos + length > len(data):
            raise ValueError("BSON document at offset %d has a bad length %d" % (pos, length))
        out.append((pos, length))
        pos += length
    return out


_array_keys = []
_array_keys_lock = threading.Lock()  # guards the growth of _array_keys; reads need no lock


def array_keys(count):
    """Element headers b'\\x03' + decimal index + b'\\x00' of (at least) the first `count` array
    positions; the list only ever grows, so callers may keep it."""
    if len(_array_keys) < count:
        with _array_keys_lock:
            while len(_array_keys) < count:
                _array_keys.append(b"\x03" + str(len(_array_keys)).encode() + b"\x00")
    return _array_keys


OK_DOUBLE_ONE = b"\x01ok\x00" + F64.pack(1.0)
OK_DOUBLE_ZERO = b"\x01ok\x00" + F64.pack(0.0)
OK_INT32_ONE = b"\x10ok\x00" + I32.pack(1)


class CursorReply:
    """A find or getMore reply {cursor: {<batch field>: [...], id, ns}, ok} whose array elements are
    given as byte pieces (see Oplog.array_pieces); only a few small pieces are added around them."""

    __slots__ = ("batch_field", "pieces", "length", "cursor_id", "ns", "count")

    def __init__(self, batch_field, pieces, length, cursor_id, ns, count):
        self.batch_field = batch_field  # b"firstBatch" or b"nextBatch"
        self.pieces = pieces
        self.length = length  # bytes of all pieces
        self.cursor_id = cursor_id
        self.ns = ns
        self.count = count

    def parts(self, ok=OK_DOUBLE_ONE):
        """The document as a list of byte pieces; `ok` is the raw ok element (and any elements
        after it)."""
        ns = self.ns.encode()
        array_len = 4 + self.length + 1
        tail = (b"\x00"  # end of the array
                + b"\x12id\x00" + I64.pack(self.cursor_id)
                + b"\x02ns\x00" + I32.pack(len(ns) + 1) + ns + b"\x00"
                + b"\x00")  # end of the cursor document
        array_head = b"\x04" + self.batch_field + b"\x00" + I32.pack(array_len)
        cursor_len = 4 + len(array_head) + self.length + len(tail)
        # outer document: its length, the "cursor" element, the ok element, the terminator
        outer_len = 4 + len(b"\x03cursor\x00") + cursor_len + len(ok) + 1
        head = I32.pack(outer_len) + b"\x03cursor\x00" + I32.pack(cursor_len) + array_head
        return [head] + self.pieces + [tail + ok + b"\x00"]
