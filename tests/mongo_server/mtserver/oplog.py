"""The server's oplog: raw BSON entries in strictly increasing "ts" order, appendable at run time.

Entries live in immutable byte segments (one per append) and are referenced by memoryviews, so a
reply batch is a list of slices that the connection hands to one scatter-gather send: no document
is decoded, encoded or copied in user space on the way out.
"""
import bisect
import itertools
import threading
from array import array

from . import bsonraw


class Oplog:
    """Shared by every connection thread and the control thread. Every field is guarded by the lock
    of `cond`, which is also notified on each append so that awaiting getMores wake up.

    With `prebuilt` on, the array body of every batch is joined once and kept: a cursor that reads
    the same range again (as a benchmark does) costs the server one send per batch, whatever the
    size of the entries, at the price of a second copy of what was read."""

    def __init__(self, prebuilt=False):
        self.cond = threading.Condition()
        self._ts = array("Q")  # "ts" of entry i, strictly increasing
        self._cum = array("Q", [0])  # bytes of the entries before entry i
        self._docs = []  # memoryview of entry i
        self._prebuilt = {} if prebuilt else None  # (start, end) -> joined array body

    # ---- appending -------------------------------------------------------------------------
    def append_segment(self, segment, layout, timestamps):
        """Appends entries stored back to back in `segment` (bytes or a bytearray handed over); `layout` lists (offset, length)
        and `timestamps` their "ts" values. Raises ValueError unless the timestamps keep increasing."""
        if not layout:
            return 0
        for earlier, later in zip(timestamps, itertools.islice(timestamps, 1, None)):
            if later <= earlier:
                raise ValueError("oplog entries must have strictly increasing timestamps")
        view = memoryview(segment)  # the caller hands the segment over and never resizes it
        docs = [view[offset:offset + length] for offset, length in layout]
        with self.cond:
            if self._ts and timestamps[0] <= self._ts[-1]:
                raise ValueError("appended oplog entry %s is not after the last entry %s"
                                 % (ts_text(timestamps[0]), ts_text(self._ts[-1])))
            total = self._cum[-1]
            cum = self._cum
            for _, length in layout:
                total += length
                cum.append(total)
            self._ts.extend(timestamps)
            self._docs.extend(docs)
            self.cond.notify_all()
        return len(layout)

    def append_documents(self, documents):
        """Appends a list of raw BSON documents (bytes), each with a BSON timestamp "ts"."""
        layout = []
        timestamps = []
        offset = 0
        for doc in documents:
            length = bsonraw.document_length(doc)
            if length != len(doc):
                raise ValueError("BSON document length %d differs from its %d bytes" % (length, len(doc)))
            timestamps.append(bsonraw.timestamp_of(doc))
            layout.append((offset, length))
            offset += length
        return self.append_segment(b"".join(documents), layout, timestamps)

    def load_file(self, path):
        """Appends the concatenated BSON entries of a file (a mongodump-style oplog.bson)."""
        with open(path, "rb") as f:
            data = f.read()
        layout = bsonraw.split_documents(data)
        timestamps = [bsonraw.timestamp_of(data[o:o + n]) for o, n in layout]
        return self.append_segment(data, layout, timestamps)

    # ---- reading ---------------------------------------------------------------------------
    def count(self):
        with self.cond:
            return len(self._ts)

    def count_locked(self):
        return len(self._ts)

    def last_ts(self):
        with self.cond:
            return self._ts[-1] if self._ts else None

    def total_bytes(self):
        with self.cond:
            return self._cum[-1]

    def lower_index(self, bound):
        """First index at or after a lower bound (value, inclusive) or 0 for None. Lock held by caller
        or not: the answer only moves forward as the oplog grows."""
        if bound is None:
            return 0
        value, inclusive = bound
        with self.cond:
            return (bisect.bisect_left if inclusive else bisect.bisect_right)(self._ts, value)

    def upper_index_locked(self, bound):
        """One past the last index that satisfies an upper bound (value, inclusive); caller holds cond."""
        if bound is None:
            return len(self._ts)
        value, inclusive = bound
        return (bisect.bisect_right if inclusive else bisect.bisect_left)(self._ts, value)

    def batch_range_locked(self, start, stop, max_count, max_bytes):
        """End index of a batch from `start` (exclusive `stop`) of at most max_count entries and
        max_bytes bytes of documents, but at least one entry when any is available; caller holds cond."""
        end = min(stop, start + max_count)
        if end <= start:
            return start
        limit = self._cum[start] + max_bytes
        by_bytes = bisect.bisect_right(self._cum, limit, start + 1, end + 1) - 1
        return max(by_bytes, start + 1)

    def array_pieces(self, start, end):
        """The array elements {"0": entry start, "1": ...} of entries [start, end) as a list of byte
        pieces (element headers and views of the stored entries, nothing copied) and their length."""
        with self.cond:
            docs = self._docs[start:end]
            length = self._cum[end] - self._cum[start]
            body = self._prebuilt.get((start, end)) if self._prebuilt is not None else None
        if body is not None:
            return [body], len(body)
        keys = bsonraw.array_keys(end - start)
        length += sum(len(k) for k in keys[:end - start])
        pieces = list(itertools.chain.from_iterable(zip(keys, docs)))
        if self._prebuilt is None:
            return pieces, length
        # Entries never change once stored, so a body stays right for as long as the server runs.
        body = b"".join(pieces)
        with self.cond:
            self._prebuilt.setdefault((start, end), body)
        return [body], length

    def entries(self, start=0, stop=None):
        """Copies of the raw entries [start, stop) as a list of (ts, bytes)."""
        with self.cond:
            stop = len(self._ts) if stop is None else min(stop, len(self._ts))
            return [(self._ts[i], bytes(self._docs[i])) for i in range(start, stop)]

    def write_to(self, f, start=0, stop=None):
        """Writes the raw entries [start, stop) back to back to a binary file; returns (count, bytes)."""
        with self.cond:
            stop = len(self._ts) if stop is None else min(stop, len(self._ts))
            docs = self._docs[start:stop]
        written = 0
        for doc in docs:
            f.write(doc)
            written += len(doc)
        return len(docs), written


def ts_text(value):
    return "Timestamp(%d, %d)" % (value >> 32, value & 0xFFFFFFFF)
