"""Deterministic oplog entries: the same specification always yields the same bytes.

Entry i of a generation looks like a real insert entry:
  {op: "i", ns, ui: UUID, o: {_id: Int64, payload: BinData}, ts: Timestamp, t: Int64 1, v: Int64 2,
   wall: Date}
and is padded through the payload to the exact requested BSON size. One template per size is
encoded once; each entry is a copy of it with its ts, _id, wall and payload bytes patched in place,
so that generating a gigabyte costs little more than copying it.
"""
import datetime
import random
import uuid

import bson
from bson.binary import Binary
from bson.int64 import Int64
from bson.timestamp import Timestamp

from . import bsonraw

DEFAULT_START_SECS = 1700000000


class Spec:
    """A generation request; field names are those of the JSON configuration ("generate")."""

    def __init__(self, raw, next_after=None, first_id=0):
        self.count = int(raw.get("count", 0))
        sizes = raw.get("sizes") or [raw.get("size", 256)]
        self.sizes = [int(s) for s in sizes]
        self.per_second = max(1, int(raw.get("per_second", 1)))
        if raw.get("start_secs"):
            self.start_secs = int(raw["start_secs"])
        elif next_after is not None:
            self.start_secs = (next_after >> 32) + 1
        else:
            self.start_secs = DEFAULT_START_SECS
        self.start_inc = int(raw.get("start_inc", 1))
        self.seed = int(raw.get("seed", 1))
        self.ns = str(raw.get("ns", "test.coll"))
        self.first_id = int(raw.get("first_id", first_id))
        if self.count < 0 or self.start_inc < 0:
            raise ValueError("oplog generation needs a non-negative count and increment")

    def timestamp(self, i):
        secs = self.start_secs + i // self.per_second
        inc = self.start_inc + i % self.per_second
        if secs > 0xFFFFFFFF or inc > 0xFFFFFFFF:
            raise ValueError("generated timestamp out of range")
        return (secs << 32) | inc


class _Template:
    def __init__(self, size, ns, ui):
        probe = self._encode(0, ns, ui)
        self.base = len(probe)
        if size < self.base:
            raise ValueError("oplog entries of namespace %r need at least %d bytes, not %d"
                             % (ns, self.base, size))
        self.payload_len = size - self.base
        self.doc = self._encode(self.payload_len, ns, ui)
        _, self.ts_off, _ = bsonraw.find_element(self.doc, b"ts")
        _, self.id_off, _ = bsonraw.find_element(self.doc, b"o._id")
        _, self.wall_off, _ = bsonraw.find_element(self.doc, b"wall")
        _, payload_value, _ = bsonraw.find_element(self.doc, b"o.payload")
        self.payload_off = payload_value + 5  # int32 length and subtype byte
        self.size = size
        self.head = self.doc[:self.payload_off]
        self.tail = self.doc[self.payload_off + self.payload_len:]

    @staticmethod
    def _encode(payload_len, ns, ui):
        return bson.encode({
            "op": "i",
            "ns": ns,
            "ui": Binary(ui, 4),
            "o": {"_id": Int64(0), "payload": Binary(b"\0" * payload_len, 0)},
            "ts": Timestamp(0, 0),
            "t": Int64(1),
            "v": Int64(2),
            "wall": datetime.datetime(2023, 11, 14, tzinfo=datetime.timezone.utc),
        })


def generate(spec):
    """Returns (segment bytearray, layout [(offset, length)], timestamps) for a Spec."""
    rng = random.Random(spec.seed)
    ui = uuid.UUID(int=rng.getrandbits(128), version=4).bytes
    templates = {}
    for size in spec.sizes:
        if size not in templates:
            templates[size] = _Template(size, spec.ns, ui)
    total = 0
    if spec.count:
        full, rest = divmod(spec.count, len(spec.sizes))
        total = full * sum(spec.sizes) + sum(spec.sizes[:rest])
    longest = max(t.payload_len for t in templates.values())
    noise = memoryview(rng.randbytes(max(65536, 2 * longest)))
    span = len(noise) - longest

    # The buffer is handed over as it is (never resized again), so entries can be views into it.
    buf = bytearray(total)
    layout = []
    timestamps = []
    pos = 0
    pack_u64 = bsonraw.U64.pack_into
    pack_i64 = bsonraw.I64.pack_into
    nsizes = len(spec.sizes)
    for i in range(spec.count):
        t = templates[spec.sizes[i % nsizes]]
        payload = pos + t.payload_off
        buf[pos:payload] = t.head
        if t.payload_len:
            k = (i * 7919) % (span + 1)
            buf[payload:payload + t.payload_len] = noise[k:k + t.payload_len]
        buf[payload + t.payload_len:pos + t.size] = t.tail
        ts = spec.timestamp(i)
        pack_u64(buf, pos + t.ts_off, ts)
        pack_i64(buf, pos + t.id_off, spec.first_id + i)
        pack_i64(buf, pos + t.wall_off, (ts >> 32) * 1000 + (ts & 0xFFFFFFFF) % 1000)
        layout.append((pos, t.size))
        timestamps.append(ts)
        pos += t.size
    return buf, layout, timestamps
