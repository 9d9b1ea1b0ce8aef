"""Open cursors on the oplog: positions into the entry list, kept across connections as a server does."""
import random


class Cursor:
    """State of one cursor; every field is guarded by the oplog's lock (Oplog.cond)."""

    __slots__ = ("id", "ns", "lsid", "tailable", "await_data", "upper", "pos", "remaining",
                 "killed", "in_use", "getmores", "empty_batches", "returned", "last_wait", "connection")

    def __init__(self, cursor_id, ns, lsid, tailable, await_data, upper, pos, remaining, connection):
        self.id = cursor_id
        self.ns = ns
        self.lsid = lsid  # raw bytes of the session id, or None
        self.tailable = tailable
        self.await_data = await_data
        self.upper = upper  # (ts value, inclusive) or None
        self.pos = pos  # index of the next entry to examine
        self.remaining = remaining  # entries still allowed by "limit"; None = no limit
        self.killed = False
        self.in_use = False
        self.getmores = 0
        self.empty_batches = 0
        self.returned = 0
        self.last_wait = "none"  # how the last getMore's wait ended: "none", "data" or "timeout"
        self.connection = connection

    def describe(self):
        return {"id": self.id, "ns": self.ns, "tailable": self.tailable, "await_data": self.await_data,
                "position": self.pos, "returned": self.returned, "getmores": self.getmores,
                "empty_batches": self.empty_batches, "last_wait": self.last_wait,
                "connection": self.connection, "has_lsid": self.lsid is not None}


class Cursors:
    """The cursor table; guarded by the oplog's lock, whose condition also wakes a getMore that
    waits on a cursor being killed."""

    def __init__(self, oplog):
        self.cond = oplog.cond
        self._table = {}
        self._rng = random.Random()
        self.opened = 0

    def create_locked(self, **fields):
        while True:
            cursor_id = self._rng.randrange(1, 1 << 62)
            if cursor_id not in self._table:
                break
        cursor = Cursor(cursor_id, **fields)
        self._table[cursor_id] = cursor
        self.opened += 1
        return cursor

    def get_locked(self, cursor_id):
        return self._table.get(cursor_id)

    def remove_locked(self, cursor):
        self._table.pop(cursor.id, None)

    def kill_locked(self, cursor):
        """Kills a cursor: removed at once, or flagged for the getMore that is running on it."""
        if cursor.in_use:
            cursor.killed = True
            self.cond.notify_all()
        self._table.pop(cursor.id, None)

    def kill_where(self, predicate):
        with self.cond:
            victims = [c for c in self._table.values() if predicate(c)]
            for cursor in victims:
                self.kill_locked(cursor)
            return len(victims)

    def describe(self):
        with self.cond:
            return [c.describe() for c in self._table.values()]
