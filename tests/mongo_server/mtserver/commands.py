"""The commands the server answers, and the dispatch that wraps them in logging, faults and auth.

Supported: hello / isMaster / ismaster, buildInfo, ping, saslStart, saslContinue, authenticate
(MONGODB-X509), logout, connectionStatus, find, getMore, killCursors, killSessions, endSessions.
Anything else answers code 59 CommandNotFound. Only the oplog namespaces hold documents; a find on
any other collection answers an empty, closed cursor as a missing collection does.
"""
import datetime
import sys
import time
import traceback

from bson.binary import Binary
from bson.int64 import Int64
from bson.timestamp import Timestamp

from . import bsonraw, scram

CODE_NAMES = {
    1: "InternalError", 2: "BadValue", 8: "UnknownError", 9: "FailedToParse", 11: "UserNotFound",
    13: "Unauthorized", 14: "TypeMismatch", 17: "ProtocolError", 18: "AuthenticationFailed",
    43: "CursorNotFound", 59: "CommandNotFound", 96: "OperationFailed", 136: "CappedPositionLost",
    237: "CursorKilled", 334: "MechanismUnavailable",
}

# Commands a client may run before it has authenticated.
NO_AUTH = {"hello", "isMaster", "ismaster", "buildInfo", "buildinfo", "ping", "saslStart",
           "saslContinue", "authenticate", "logout", "endSessions", "connectionStatus"}


class CommandError(Exception):
    def __init__(self, code, message, code_name=None):
        super().__init__(message)
        self.code = code
        self.message = message
        self.code_name = code_name or CODE_NAMES.get(code, "Location%d" % code)

    def reply(self):
        return {"ok": 0.0, "errmsg": self.message, "code": self.code, "codeName": self.code_name}


class CloseConnection(Exception):
    """Ends the connection without a reply."""


AUTH_FAILED = (18, "Authentication failed.")


def _int(cmd, key, default=None, minimum=None):
    value = cmd.get(key, default)
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise CommandError(14, "BSON field '%s' is the wrong type '%s', expected a number"
                           % (key, type(value).__name__))
    value = int(value)
    if minimum is not None and value < minimum:
        raise CommandError(2, "BSON field '%s' value must be >= %d, actual value '%d'" % (key, minimum, value))
    return value


def _ts_value(ts):
    return (ts.time << 32) | ts.inc


def _lsid(cmd):
    lsid = cmd.get("lsid")
    if isinstance(lsid, dict) and isinstance(lsid.get("id"), (bytes, Binary)):
        return bytes(lsid["id"])
    return None


_NOTHING = ((1 << 64), True)  # a lower bound beyond every timestamp


def parse_ts_filter(filt):
    """Turns a filter on "ts" into (lower, upper) bounds, each (value, inclusive) or None.
    Comparisons with a value that is not a BSON timestamp match nothing, as on a server."""
    if filt is None:
        return None, None
    if not isinstance(filt, dict):
        raise CommandError(14, "BSON field 'filter' must be a document")
    lower = upper = None

    def tighten_lower(bound):
        nonlocal lower
        if lower is None or (bound[0], not bound[1]) > (lower[0], not lower[1]):
            lower = bound

    def tighten_upper(bound):
        nonlocal upper
        if upper is None or (bound[0], bound[1]) < (upper[0], upper[1]):
            upper = bound

    for key, cond in filt.items():
        if key != "ts":
            raise CommandError(2, "the test server filters the oplog on 'ts' only, not on '%s'" % key)
        conditions = cond.items() if isinstance(cond, dict) and cond and all(
            k.startswith("$") for k in cond) else [("$eq", cond)]
        for op, value in conditions:
            if op not in ("$eq", "$gte", "$gt", "$lte", "$lt"):
                raise CommandError(2, "the test server does not support '%s' on 'ts'" % op)
            if not isinstance(value, Timestamp):
                tighten_lower(_NOTHING)
                continue
            v = _ts_value(value)
            if op in ("$eq", "$gte"):
                tighten_lower((v, True))
            if op == "$gt":
                tighten_lower((v, False))
            if op in ("$eq", "$lte"):
                tighten_upper((v, True))
            if op == "$lt":
                tighten_upper((v, False))
    return lower, upper


def _check_natural(cmd, key):
    spec = cmd.get(key)
    if spec in (None, {}) or (isinstance(spec, dict) and list(spec) == ["$natural"] and spec["$natural"] == 1):
        return
    if isinstance(spec, str) and not spec:
        return
    raise CommandError(2, "the test server returns the oplog in natural order only ('%s' %r)" % (key, spec))


# ---- cursors --------------------------------------------------------------------------------------

def cmd_find(server, conn, db, cmd):
    coll = cmd["find"]
    if not isinstance(coll, str) or not coll:
        raise CommandError(73, "Invalid namespace specified", "InvalidNamespace")
    ns = "%s.%s" % (db, coll)
    if cmd.get("projection"):
        raise CommandError(2, "the test server does not apply projections")
    _check_natural(cmd, "sort")
    _check_natural(cmd, "hint")
    tailable = bool(cmd.get("tailable", False))
    await_data = bool(cmd.get("awaitData", False))
    if await_data and not tailable:
        raise CommandError(2, "Cannot set 'awaitData' without also setting 'tailable'")
    batch_size = _int(cmd, "batchSize", None, 0)
    limit = _int(cmd, "limit", 0, 0)
    skip = _int(cmd, "skip", 0, 0)
    single = bool(cmd.get("singleBatch", False))
    lower, upper = parse_ts_filter(cmd.get("filter"))
    if ns not in server.oplog_namespaces:
        return bsonraw.CursorReply(b"firstBatch", [], 0, 0, ns, 0)

    oplog = server.oplog
    count_limit = server.first_batch_count if batch_size is None else batch_size
    if limit:
        count_limit = min(count_limit, limit)
    start = oplog.lower_index(lower) + skip
    with oplog.cond:
        stop = oplog.upper_index_locked(upper)
        end = oplog.batch_range_locked(start, stop, count_limit, server.batch_bytes)
        returned = end - start
        if single or (limit and returned >= limit):
            keep = False
        elif tailable:
            # As on a server, a tailable cursor stays open unless the collection is empty.
            keep = oplog.count_locked() > 0
        else:
            keep = end < stop
        cursor_id = 0
        if keep:
            cursor = server.cursors.create_locked(
                ns=ns, lsid=_lsid(cmd), tailable=tailable, await_data=await_data, upper=upper, pos=end,
                remaining=(limit - returned) if limit else None, connection=conn.id)
            cursor.returned = returned
            cursor_id = cursor.id
    pieces, length = oplog.array_pieces(start, end) if returned else ([], 0)
    return bsonraw.CursorReply(b"firstBatch", pieces, length, cursor_id, ns, returned)


def cmd_get_more(server, conn, db, cmd):
    cursor_id = cmd["getMore"]
    if isinstance(cursor_id, bool) or not isinstance(cursor_id, int):
        raise CommandError(14, "BSON field 'getMore' is the wrong type, expected type 'long'")
    coll = cmd.get("collection")
    if not isinstance(coll, str):
        raise CommandError(40414, "BSON field 'getMore.collection' is missing but a required field",
                           "Location40414")
    ns = "%s.%s" % (db, coll)
    batch_size = _int(cmd, "batchSize", None, 0) or None
    max_time = _int(cmd, "maxTimeMS", None, 0)
    lsid = _lsid(cmd)
    oplog = server.oplog
    with oplog.cond:
        cursor = server.cursors.get_locked(cursor_id)
        if cursor is None:
            raise CommandError(43, "cursor id %d not found" % cursor_id)
        if cursor.ns != ns:
            raise CommandError(13, "Requested getMore on namespace '%s', but cursor belongs to a "
                               "different namespace %s" % (ns, cursor.ns))
        if cursor.lsid != lsid:
            raise CommandError(50738, "Cannot run getMore on cursor %d, which was created in a "
                               "different session" % cursor_id)
        if max_time is not None and not cursor.await_data:
            raise CommandError(2, "cannot set maxTimeMS on getMore command for a non-awaitData cursor")
        if cursor.in_use:
            raise CommandError(96, "cursor id %d is already in use" % cursor_id)
        cursor.in_use = True
        try:
            stop = oplog.upper_index_locked(cursor.upper)
            cursor.last_wait = "none"
            if cursor.pos >= stop and cursor.await_data:
                wait_ms = server.default_await_ms if max_time is None else max_time
                deadline = time.monotonic() + wait_ms / 1000.0
                cursor.last_wait = "timeout"
                while not cursor.killed:
                    remaining = deadline - time.monotonic()
                    if remaining <= 0:
                        break
                    oplog.cond.wait(remaining)
                    stop = oplog.upper_index_locked(cursor.upper)
                    if cursor.pos < stop:
                        cursor.last_wait = "data"
                        break
            if cursor.killed:
                raise CommandError(237, "cursor id %d was killed" % cursor_id)
            count_limit = batch_size or (1 << 40)
            if cursor.remaining is not None:
                count_limit = min(count_limit, cursor.remaining)
            start = cursor.pos
            end = oplog.batch_range_locked(start, stop, count_limit, server.batch_bytes)
            returned = end - start
            cursor.pos = end
            cursor.getmores += 1
            cursor.returned += returned
            if not returned:
                cursor.empty_batches += 1
            if cursor.remaining is not None:
                cursor.remaining -= returned
            done = (cursor.remaining is not None and cursor.remaining <= 0) or (
                not cursor.tailable and end >= stop)
            if done:
                server.cursors.remove_locked(cursor)
        finally:
            cursor.in_use = False
    pieces, length = oplog.array_pieces(start, end) if returned else ([], 0)
    return bsonraw.CursorReply(b"nextBatch", pieces, length, 0 if done else cursor_id, ns, returned)



def cmd_kill_cursors(server, conn, db, cmd):
    coll = cmd["killCursors"]
    ids = cmd.get("cursors")
    if not isinstance(coll, str) or not isinstance(ids, list):
        raise CommandError(2, "killCursors needs a collection name and a 'cursors' array")
    ns = "%s.%s" % (db, coll)
    killed, not_found = [], []
    with server.oplog.cond:
        for cursor_id in ids:
            cursor = server.cursors.get_locked(cursor_id)
            if cursor is None or cursor.ns != ns:
                not_found.append(Int64(cursor_id))
            else:
                server.cursors.kill_locked(cursor)
                killed.append(Int64(cursor_id))
    return {"cursorsKilled": killed, "cursorsNotFound": not_found, "cursorsAlive": [],
            "cursorsUnknown": [], "ok": 1.0}


def cmd_kill_sessions(server, conn, db, cmd):
    sessions = cmd["killSessions"]
    if not isinstance(sessions, list):
        raise CommandError(14, "BSON field 'killSessions' must be an array")
    ids = {bytes(s["id"]) for s in sessions if isinstance(s, dict) and isinstance(s.get("id"), (bytes, Binary))}
    if sessions:
        server.cursors.kill_where(lambda c: c.lsid in ids)
    else:
        server.cursors.kill_where(lambda c: True)
    return {"ok": 1.0}


def cmd_end_sessions(server, conn, db, cmd):
    return {"ok": 1.0}


# ---- handshake and server information ----------------------------------------------------------

def cmd_hello(server, conn, db, cmd):
    name = next(iter(cmd))
    now = datetime.datetime.now(datetime.timezone.utc)
    reply = {}
    reply["isWritablePrimary" if name == "hello" else "ismaster"] = True
    if cmd.get("helloOk"):
        reply["helloOk"] = True
    if server.replica_set:
        last = server.oplog.last_ts() or 0
        op_time = {"ts": Timestamp(last >> 32, last & 0xFFFFFFFF), "t": Int64(1)}
        write_date = datetime.datetime.fromtimestamp(last >> 32, datetime.timezone.utc)
        reply.update({
            "hosts": [server.address], "setName": server.replica_set, "setVersion": 1,
            "secondary": False, "primary": server.address, "me": server.address,
            "electionId": server.election_id,
            "lastWrite": {"opTime": op_time, "lastWriteDate": write_date,
                          "majorityOpTime": op_time, "majorityWriteDate": write_date},
        })
    reply.update({
        "maxBsonObjectSize": server.max_bson_object_size,
        "maxMessageSizeBytes": server.max_message_size,
        "maxWriteBatchSize": 100000,
        "localTime": now,
        "logicalSessionTimeoutMinutes": 30,
        "connectionId": conn.id,
        "minWireVersion": server.min_wire_version,
        "maxWireVersion": server.max_wire_version,
        "readOnly": False,
    })
    mechs_of = cmd.get("saslSupportedMechs")
    if isinstance(mechs_of, str) and "." in mechs_of:
        user_db, user = mechs_of.split(".", 1)
        mechanisms = server.mechanisms_of(user_db, user)
        if mechanisms:
            reply["saslSupportedMechs"] = mechanisms
    speculative = cmd.get("speculativeAuthenticate")
    if isinstance(speculative, dict) and speculative:
        try:
            result = _speculative(server, conn, speculative)
            result.pop("ok", None)
            reply["speculativeAuthenticate"] = result
        except CommandError:
            pass  # a server answers without it; the driver then authenticates the ordinary way
    reply["ok"] = 1.0
    return reply


def _speculative(server, conn, doc):
    db = doc.get("db", "admin")
    first = next(iter(doc))
    if first == "saslStart":
        return cmd_sasl_start(server, conn, db, doc)
    if first == "authenticate":
        return cmd_authenticate(server, conn, db, doc)
    raise CommandError(2, "unsupported speculative authentication")


def cmd_build_info(server, conn, db, cmd):
    version = server.server_version
    parts = [int(p) for p in version.split(".")[:3] if p.isdigit()] + [0, 0, 0]
    return {"version": version, "gitVersion": "zu-mongo-test-server", "versionArray": parts[:3] + [0],
            "bits": 64, "debug": False, "maxBsonObjectSize": server.max_bson_object_size,
            "storageEngines": ["wiredTiger"], "modules": [], "ok": 1.0}


def cmd_ping(server, conn, db, cmd):
    return {"ok": 1.0}


def cmd_connection_status(server, conn, db, cmd):
    users = [{"user": u, "db": d} for (u, d) in sorted(conn.authenticated)]
    roles = [{"role": "root", "db": "admin"}] if users else []
    return {"authInfo": {"authenticatedUsers": users, "authenticatedUserRoles": roles}, "ok": 1.0}


# ---- authentication --------------------------------------------------------------------------

def cmd_sasl_start(server, conn, db, cmd):
    mechanism = cmd.get("mechanism")
    if mechanism not in scram.MECHANISMS:
        raise CommandError(334, "Received authentication for mechanism %s which is not enabled" % mechanism)
    payload = cmd.get("payload")
    if not isinstance(payload, (bytes, Binary, str)):
        raise CommandError(14, "saslStart needs a 'payload'")
    if isinstance(payload, str):
        payload = payload.encode()
    conversation = scram.Conversation(mechanism, lambda user: server.credential(db, user, mechanism))
    options = cmd.get("options")
    conversation.skip_empty = isinstance(options, dict) and bool(options.get("skipEmptyExchange"))
    try:
        server_first = conversation.start(bytes(payload))
    except (scram.AuthFailed, UnicodeDecodeError) as e:
        server.note("authentication of connection %d failed: %s" % (conn.id, e))
        raise CommandError(*AUTH_FAILED)
    conn.next_conversation += 1
    conversation_id = conn.next_conversation
    conn.conversations[conversation_id] = (conversation, db)
    return {"conversationId": conversation_id, "done": False, "payload": Binary(server_first), "ok": 1.0}


def cmd_sasl_continue(server, conn, db, cmd):
    conversation_id = cmd.get("conversationId")
    entry = conn.conversations.get(conversation_id)
    if entry is None:
        raise CommandError(17, "No SASL session state found")
    conversation, conversation_db = entry
    if conversation_db != db:
        raise CommandError(17, "saslContinue on another database than its saslStart")
    payload = cmd.get("payload", b"")
    if isinstance(payload, str):
        payload = payload.encode()
    if conversation.done:
        del conn.conversations[conversation_id]
        return {"conversationId": conversation_id, "done": True, "payload": Binary(b""), "ok": 1.0}
    try:
        server_final = conversation.finish(bytes(payload))
    except (scram.AuthFailed, UnicodeDecodeError, ValueError) as e:
        del conn.conversations[conversation_id]
        server.note("authentication of connection %d failed: %s" % (conn.id, e))
        raise CommandError(*AUTH_FAILED)
    conn.authenticated.add((conversation.user, db))
    if conversation.skip_empty:
        del conn.conversations[conversation_id]
        return {"conversationId": conversation_id, "done": True, "payload": Binary(server_final), "ok": 1.0}
    return {"conversationId": conversation_id, "done": False, "payload": Binary(server_final), "ok": 1.0}


def cmd_authenticate(server, conn, db, cmd):
    mechanism = cmd.get("mechanism")
    if mechanism != "MONGODB-X509":
        raise CommandError(2, "Unsupported mechanism %s" % mechanism)
    if db != "$external":
        raise CommandError(2, "X.509 authentication must always use the $external database.")
    subject = conn.peer_subject()
    if subject is None:
        raise CommandError(11, "No verified subject name available from client")
    user = cmd.get("user")
    if user is not None and user != subject:
        raise CommandError(11, "There is no x.509 client certificate matching the user.")
    if subject not in server.x509_users:
        server.note("X.509 user %r is not configured" % subject)
        raise CommandError(*AUTH_FAILED)
    conn.authenticated.add((subject, "$external"))
    return {"dbname": "$external", "user": subject, "ok": 1.0}


def cmd_logout(server, conn, db, cmd):
    conn.authenticated = {(u, d) for (u, d) in conn.authenticated if d != db}
    return {"ok": 1.0}


HANDLERS = {
    "hello": cmd_hello, "isMaster": cmd_hello, "ismaster": cmd_hello,
    "buildInfo": cmd_build_info, "buildinfo": cmd_build_info, "ping": cmd_ping,
    "connectionStatus": cmd_connection_status,
    "saslStart": cmd_sasl_start, "saslContinue": cmd_sasl_continue,
    "authenticate": cmd_authenticate, "logout": cmd_logout,
    "find": cmd_find, "getMore": cmd_get_more, "killCursors": cmd_kill_cursors,
    "killSessions": cmd_kill_sessions, "endSessions": cmd_end_sessions,
}


def _with_ok(reply, fault):
    """The reply with the ok field a fault asks for; ok 0.0 comes with the fault's errmsg and code,
    as drivers expect of every failed reply."""
    kind = fault.action if fault is not None else None
    if isinstance(reply, bsonraw.CursorReply):
        if kind == "ok_zero":
            tail = (bsonraw.OK_DOUBLE_ZERO + b"\x02errmsg\x00" + bsonraw.I32.pack(len(fault.message.encode()) + 1)
                    + fault.message.encode() + b"\x00" + b"\x10code\x00" + bsonraw.I32.pack(fault.code))
            return reply.parts(tail)
        return reply.parts(bsonraw.OK_INT32_ONE if kind == "ok_int32" else bsonraw.OK_DOUBLE_ONE)
    if kind == "ok_zero" and reply.get("ok") != 0.0:
        reply["ok"] = 0.0
        reply["errmsg"] = fault.message
        reply["code"] = fault.code
    elif kind == "ok_int32":
        reply["ok"] = 1  # encodes as int32
    return reply


def run_command(server, conn, op, db, cmd, raw):
    """Runs one command; returns the reply as a dict or a list of raw byte pieces of one document.
    Raises CloseConnection when the connection must end without a reply."""
    name = next(iter(cmd), "")
    server.log.record(conn.id, op, db, name, raw)
    fault = server.faults.match(name, op)
    if fault is not None:
        if fault.delay_ms:
            time.sleep(fault.delay_ms / 1000.0)
        if fault.action == "close":
            raise CloseConnection()
        if fault.action == "error":
            if name == "getMore" and fault.kill_cursor:
                cursor_id = cmd.get("getMore")
                server.cursors.kill_where(lambda c: c.id == cursor_id)
            return CommandError(fault.code, fault.message, fault.code_name or None).reply()
    try:
        handler = HANDLERS.get(name)
        if handler is None:
            raise CommandError(59, "no such command: '%s'" % name)
        if server.auth_required and not conn.authenticated and name not in NO_AUTH:
            raise CommandError(13, "Command %s requires authentication" % name)
        reply = handler(server, conn, db, cmd)
    except CommandError as e:
        return e.reply()
    except (KeyError, TypeError, ValueError) as e:
        return CommandError(9, "malformed '%s' command: %s" % (name, e)).reply()
    except CloseConnection:
        raise
    except Exception as e:  # a fault of the server itself: answer, and show it on stderr
        traceback.print_exc(file=sys.stderr)
        return CommandError(1, "test server failure in '%s': %s" % (name, e)).reply()
    return _with_ok(reply, fault)
