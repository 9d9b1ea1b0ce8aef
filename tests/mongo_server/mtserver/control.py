"""The control channel: one JSON object per line in each direction (MongoDB relaxed extended JSON,
so timestamps and raw BSON travel as {"$timestamp": ...} and {"$binary": ...}).

Request  {"cmd": <name>, "id": <any, echoed>, ...arguments}
Response {"id": ..., "ok": true, ...results}  or  {"id": ..., "ok": false, "error": <text>}

Commands:
  ping                                   -> {}
  info                                   -> port, address, oplog count/bytes/last_ts, cursors, connections
  append {"generate": {...}}             -> generated entries after the last one (same keys as the
                                            configuration's oplog.generate; start defaults to the
                                            second after the last entry)
  append {"documents": [doc | $binary]}  -> raw BSON entries (each with a "ts" after the last one)
                                            result: {"appended", "count", "last_ts"}
  fault {"fault": {...}}                 -> arms a fault (see faults.py); result: {"faults": [...]}
  faults / clear_faults                  -> the armed faults with their counters / none left
  commands {"from": seq, "name": name}   -> {"commands": [{"seq", "connection", "op", "db", "name",
                                            "bson": $binary}], "next": seq}
  clear_commands                         -> forgets the command log
  oplog {"from": i, "limit": n}          -> {"entries": [{"ts": $timestamp, "bson": $binary}], "count"}
  oplog_dump {"path", "from", "limit"}   -> writes the raw entries back to back; {"count", "bytes"}
  cursors                                -> {"cursors": [{"id", "ns", "position", "getmores",
                                            "empty_batches", "last_wait", ...}]}
  kill_cursors                           -> kills every open cursor; {"killed": n}
  drop_connections                       -> shuts every client connection down; {"dropped": n}
  set {"max_bson_object_size", "default_await_ms", "first_batch_count", "batch_bytes"}
  shutdown                               -> answers, then the process exits
End of input on the channel also ends the process, so a test that dies leaves no server behind.
"""
from bson import json_util
from bson.binary import Binary
from bson.timestamp import Timestamp
import bson

OUT_OPTIONS = json_util.RELAXED_JSON_OPTIONS


def dumps(obj):
    return json_util.dumps(obj, json_options=OUT_OPTIONS)


def _ts(value):
    return None if value is None else Timestamp(value >> 32, value & 0xFFFFFFFF)


class Shutdown(Exception):
    pass


def handle(state, request):
    cmd = request.get("cmd")
    handler = _HANDLERS.get(cmd)
    if handler is None:
        raise ValueError("unknown control command %r" % cmd)
    return handler(state, request)


def _info(state, req):
    with state.connections_lock:
        open_connections = len(state.connections)
        opened = state.connections_opened
    cursors = state.cursors.describe()
    return {"address": state.address, "oplog_count": state.oplog.count(),
            "oplog_bytes": state.oplog.total_bytes(), "last_ts": _ts(state.oplog.last_ts()),
            "cursors_open": len(cursors), "cursors_opened": state.cursors.opened,
            "connections_open": open_connections, "connections_opened": opened,
            "next_command": state.log.next_seq()}


def _append(state, req):
    if "generate" in req:
        appended = state.generate(req["generate"])
    elif "documents" in req:
        docs = [bytes(d) if isinstance(d, (bytes, Binary)) else bson.encode(d) for d in req["documents"]]
        appended = state.oplog.append_documents(docs)
    else:
        raise ValueError("append needs 'generate' or 'documents'")
    return {"appended": appended, "count": state.oplog.count(), "last_ts": _ts(state.oplog.last_ts())}


def _fault(state, req):
    state.faults.add(req["fault"])
    return {"faults": state.faults.describe()}


def _clear_faults(state, req):
    state.faults.clear()
    return {}


def _commands(state, req):
    entries = state.log.since(int(req.get("from", 0)), req.get("name"))
    return {"commands": [{"seq": seq, "connection": conn, "op": op, "db": db, "name": name,
                          "bson": Binary(raw)} for (seq, conn, op, db, name, raw, _) in entries],
            "next": state.log.next_seq()}


def _clear_commands(state, req):
    state.log.clear()
    return {}


def _range(req):
    start = int(req.get("from", 0))
    limit = req.get("limit")
    return start, None if limit is None else start + int(limit)


def _oplog(state, req):
    start, stop = _range(req)
    entries = state.oplog.entries(start, stop)
    return {"entries": [{"ts": _ts(ts), "bson": Binary(doc)} for ts, doc in entries],
            "count": state.oplog.count()}


def _oplog_dump(state, req):
    start, stop = _range(req)
    with open(req["path"], "wb") as f:
        count, written = state.oplog.write_to(f, start, stop)
    return {"count": count, "bytes": written}


def _cursors(state, req):
    return {"cursors": state.cursors.describe()}


def _kill_cursors(state, req):
    return {"killed": state.cursors.kill_where(lambda c: True)}


def _drop_connections(state, req):
    with state.connections_lock:
        connections = list(state.connections.values())
    for conn in connections:
        conn.close()
    return {"dropped": len(connections)}


_SETTABLE = {"max_bson_object_size": "max_bson_object_size", "default_await_ms": "default_await_ms",
             "first_batch_count": "first_batch_count", "batch_bytes": "batch_bytes"}


def _set(state, req):
    unknown = set(req) - set(_SETTABLE) - {"cmd", "id"}
    if unknown:
        raise ValueError("cannot set %s (only %s)" % (", ".join(sorted(unknown)), ", ".join(sorted(_SETTABLE))))
    for key, attr in _SETTABLE.items():
        if key in req:
            setattr(state, attr, int(req[key]))
    return {}


def _shutdown(state, req):
    raise Shutdown()


_HANDLERS = {
    "ping": lambda state, req: {}, "info": _info, "append": _append, "fault": _fault,
    "faults": lambda state, req: {"faults": state.faults.describe()}, "clear_faults": _clear_faults,
    "commands": _commands, "clear_commands": _clear_commands, "oplog": _oplog,
    "oplog_dump": _oplog_dump, "cursors": _cursors, "kill_cursors": _kill_cursors,
    "drop_connections": _drop_connections, "set": _set, "shutdown": _shutdown,
}


def serve(state, infile, outfile):
    """Answers requests until shutdown or end of input."""
    while True:
        line = infile.readline()
        if not line:
            return
        line = line.strip()
        if not line:
            continue
        request_id = None
        try:
            request = json_util.loads(line)
            request_id = request.get("id")
            result = handle(state, request)
            response = {"id": request_id, "ok": True}
            response.update(result)
        except Shutdown:
            outfile.write((dumps({"id": request_id, "ok": True}) + "\n").encode())
            outfile.flush()
            return
        except Exception as e:  # report every failure of a request to the test, keep serving
            response = {"id": request_id, "ok": False, "error": "%s: %s" % (type(e).__name__, e)}
        outfile.write((dumps(response) + "\n").encode())
        outfile.flush()
