"""The log of every command the server received, in arrival order, kept as raw BSON."""
import threading
import time


class CommandLog:
    """Shared by the connection threads (append) and the control thread (read, clear); guarded by
    its own lock. Entries are tuples (seq, connection id, op, db, name, raw BSON, unix time)."""

    def __init__(self, limit=200000):
        self._lock = threading.Lock()
        self._entries = []
        self._next = 0
        self._limit = limit

    def record(self, connection, op, db, name, raw):
        with self._lock:
            seq = self._next
            self._next += 1
            self._entries.append((seq, connection, op, db, name, bytes(raw), time.time()))
            if len(self._entries) > self._limit:
                del self._entries[:len(self._entries) - self._limit]
            return seq

    def since(self, first_seq=0, name=None):
        with self._lock:
            return [e for e in self._entries if e[0] >= first_seq and (name is None or e[4] == name)]

    def clear(self):
        with self._lock:
            self._entries = []

    def next_seq(self):
        with self._lock:
            return self._next
