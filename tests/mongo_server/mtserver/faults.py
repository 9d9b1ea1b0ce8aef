"""Faults injected on request: the test names a command and what should go wrong with it.

A fault {"command": name or "*", "op": "msg" | "query" | "any", "skip": N, "times": M,
"action": ..., "delay_ms": D, "code": C, "message": text, "code_name": text, "kill_cursor": bool}
lets the first N matching commands pass, then hits the next M of them (M = -1: every one):
  "error"     reply {ok: 0.0, errmsg, code, codeName} instead of running the command
              (for getMore the cursor is killed too unless kill_cursor is false, as a server does
              after CappedPositionLost)
  "close"     drop the connection without a reply
  "ok_zero"   run the command, but send its reply with ok: 0.0
  "ok_int32"  run the command, but send its reply with ok as the int32 1
  "delay"     only wait delay_ms before running the command (any action may add delay_ms)
"op" "msg" (the default) matches OP_MSG commands only, so the drivers' OP_QUERY handshake is left
alone unless asked for.
"""
import threading

ACTIONS = ("error", "close", "ok_zero", "ok_int32", "delay")
OPS = ("msg", "query", "any")


class Fault:
    def __init__(self, raw):
        self.command = str(raw.get("command", "*"))
        self.op = str(raw.get("op", "msg"))
        self.skip = int(raw.get("skip", 0))
        self.times = int(raw.get("times", 1))
        self.action = str(raw.get("action", "error"))
        self.delay_ms = int(raw.get("delay_ms", 0))
        self.code = int(raw.get("code", 8))
        self.message = str(raw.get("message", "injected fault"))
        self.code_name = str(raw.get("code_name", ""))
        self.kill_cursor = bool(raw.get("kill_cursor", True))
        self.seen = 0
        self.hits = 0
        if self.action not in ACTIONS:
            raise ValueError("unknown fault action %r (one of %s)" % (self.action, ", ".join(ACTIONS)))
        if self.op not in OPS:
            raise ValueError("unknown fault op %r (one of %s)" % (self.op, ", ".join(OPS)))

    def describe(self):
        return {"command": self.command, "op": self.op, "skip": self.skip, "times": self.times,
                "action": self.action, "seen": self.seen, "hits": self.hits}


class Faults:
    """Shared by the connection threads and the control thread; guarded by its own lock."""

    def __init__(self):
        self._lock = threading.Lock()
        self._faults = []

    def add(self, raw):
        fault = Fault(raw)
        with self._lock:
            self._faults.append(fault)
        return fault

    def clear(self):
        with self._lock:
            self._faults = []

    def describe(self):
        with self._lock:
            return [f.describe() for f in self._faults]

    def match(self, name, op):
        """The fault that hits this command, if any (the first one that matches and is armed)."""
        with self._lock:
            if not self._faults:
                return None
            for fault in self._faults:
                if fault.command not in ("*", name) or fault.op not in ("any", op):
                    continue
                fault.seen += 1
                if fault.seen <= fault.skip or fault.times == 0:
                    continue
                if fault.times > 0:
                    fault.times -= 1
                fault.hits += 1
                return fault
            return None
