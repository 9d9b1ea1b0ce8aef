"""One client connection: framing of OP_MSG, OP_QUERY and their replies, TLS, and the socket loop."""
import socket
import ssl
import struct
import sys
import threading
import traceback

import bson
from bson.binary import UuidRepresentation
from bson.codec_options import CodecOptions

from . import commands, x509

OP_REPLY = 1
OP_QUERY = 2004
OP_COMPRESSED = 2012
OP_MSG = 2013
HEADER = struct.Struct("<iiii")
MSG_CHECKSUM_PRESENT = 1
MSG_MORE_TO_COME = 2
IOV_MAX = 1024  # buffers per sendmsg call (Linux's limit)

# Session ids and other UUIDs stay Binary, so that logged commands keep their exact bytes.
CODEC = CodecOptions(uuid_representation=UuidRepresentation.UNSPECIFIED)


class Connection:
    """Touched only by its own thread, except `close()` (from the control thread), which only
    shuts the socket down."""

    def __init__(self, state, conn_id, sock, tls_context):
        self.state = state
        self.id = conn_id
        self.sock = sock
        self.tls_context = tls_context
        self.authenticated = set()  # (user, db)
        self.conversations = {}
        self.next_conversation = 0
        self.next_request = 1
        self._subject = False  # not looked up yet

    def peer_subject(self):
        if self._subject is False:
            self._subject = None
            if isinstance(self.sock, ssl.SSLSocket):
                der = self.sock.getpeercert(binary_form=True)
                if der:
                    self._subject = x509.subject_of(der)
        return self._subject

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    # ---- I/O -----------------------------------------------------------------------------
    def _recv_exact(self, n):
        buf = bytearray(n)
        view = memoryview(buf)
        got = 0
        while got < n:
            k = self.sock.recv_into(view[got:], n - got)
            if k == 0:
                return None
            got += k
        return buf

    def _send(self, pieces):
        """Sends one message given as byte pieces: gathered straight from the stored entries by
        sendmsg on plain sockets (no copy in user space), joined once for TLS."""
        if isinstance(self.sock, ssl.SSLSocket):
            self.sock.sendall(b"".join(pieces))
            return
        views = [memoryview(p) for p in pieces if len(p)]
        first = 0
        while first < len(views):
            sent = self.sock.sendmsg(views[first:first + IOV_MAX])
            while sent:
                size = len(views[first])
                if sent >= size:
                    sent -= size
                    first += 1
                else:
                    views[first] = views[first][sent:]
                    sent = 0

    def _reply(self, request_id, op, reply):
        if isinstance(reply, dict):
            doc = [bson.encode(reply, codec_options=CODEC)]
        else:
            doc = reply
        length = sum(len(p) for p in doc)
        response_id = self.next_request
        self.next_request += 1
        if op == OP_MSG:
            head = HEADER.pack(16 + 5 + length, response_id, request_id, OP_MSG) + b"\x00\x00\x00\x00\x00"
        else:
            head = (HEADER.pack(16 + 20 + length, response_id, request_id, OP_REPLY)
                    + struct.pack("<iqii", 8, 0, 0, 1))  # AwaitCapable, no cursor, one document
        self._send([head] + doc)

    # ---- the loop ------------------------------------------------------------------------
    def serve(self):
        try:
            if self.tls_context is not None:
                self.sock = self.tls_context.wrap_socket(self.sock, server_side=True)
            while True:
                header = self._recv_exact(16)
                if header is None:
                    return
                length, request_id, _, opcode = HEADER.unpack(header)
                if length < 16 or length > self.state.max_message_size + 16 * 1024:
                    self.state.note("connection %d sent a message of %d bytes; closing" % (self.id, length))
                    return
                body = self._recv_exact(length - 16)
                if body is None:
                    return
                if opcode == OP_MSG:
                    self._on_msg(request_id, body)
                elif opcode == OP_QUERY:
                    self._on_query(request_id, body)
                else:
                    self.state.note("connection %d sent unsupported opcode %d; closing" % (self.id, opcode))
                    return
        except commands.CloseConnection:
            self.state.note("connection %d closed by an injected fault" % self.id)
        except (OSError, ssl.SSLError, EOFError) as e:
            self.state.note("connection %d ended: %s" % (self.id, e))
        except Exception:  # a fault of the server itself: show it, end only this connection
            traceback.print_exc(file=sys.stderr)
        finally:
            try:
                self.sock.close()
            except OSError:
                pass
            with self.state.connections_lock:
                self.state.connections.pop(self.id, None)

    def _on_msg(self, request_id, body):
        flags = struct.unpack_from("<I", body, 0)[0]
        end = len(body) - (4 if flags & MSG_CHECKSUM_PRESENT else 0)
        pos = 4
        raw = None
        sequences = {}
        while pos < end:
            kind = body[pos]
            pos += 1
            size = struct.unpack_from("<i", body, pos)[0]
            if kind == 0:
                raw = bytes(body[pos:pos + size])
            elif kind == 1:
                ident_end = body.index(b"\x00", pos + 4)
                ident = bytes(body[pos + 4:ident_end]).decode()
                docs = []
                p = ident_end + 1
                while p < pos + size:
                    n = struct.unpack_from("<i", body, p)[0]
                    docs.append(bson.decode(bytes(body[p:p + n]), codec_options=CODEC))
                    p += n
                sequences[ident] = docs
            else:
                raise OSError("OP_MSG section of unknown kind %d" % kind)
            pos += size
        if raw is None:
            raise OSError("OP_MSG without a body section")
        cmd = bson.decode(raw, codec_options=CODEC)
        if sequences:
            cmd.update(sequences)
            raw = bson.encode(cmd, codec_options=CODEC)
        db = cmd.get("$db", "admin")
        reply = commands.run_command(self.state, self, "msg", db, cmd, raw)
        if not flags & MSG_MORE_TO_COME:
            self._reply(request_id, OP_MSG, reply)

    def _on_query(self, request_id, body):
        name_end = body.index(b"\x00", 4)
        collection = bytes(body[4:name_end]).decode()
        pos = name_end + 1 + 8  # numberToSkip, numberToReturn
        size = struct.unpack_from("<i", body, pos)[0]
        raw = bytes(body[pos:pos + size])
        if not collection.endswith(".$cmd"):
            reply = {"$err": "the test server answers commands only", "code": 2, "ok": 0.0}
            self._reply(request_id, OP_QUERY, reply)
            return
        cmd = bson.decode(raw, codec_options=CODEC)
        if isinstance(cmd.get("$query"), dict):
            cmd = cmd["$query"]
        reply = commands.run_command(self.state, self, "query", collection[:-len(".$cmd")], cmd, raw)
        if not isinstance(reply, dict):
            reply = bson.decode(b"".join(reply), codec_options=CODEC)
        self._reply(request_id, OP_QUERY, reply)


def serve_forever(state, listener, tls_context):
    """Accept loop: one thread per connection."""
    while True:
        try:
            sock, _ = listener.accept()
        except OSError:
            return
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with state.connections_lock:
            state.connections_opened += 1
            conn = Connection(state, state.connections_opened, sock, tls_context)
            state.connections[conn.id] = conn
        threading.Thread(target=conn.serve, name="conn%d" % conn.id, daemon=True).start()
