"""Debian's pymongo as an independent client of the test server: what a real driver sees.

Run one class: /usr/bin/python3 -B pymongo_client_test.py ScramTest
"""
import faulthandler
import os
import tempfile
import threading
import time
import unittest

import bson
import pymongo
from bson.codec_options import CodecOptions
from bson.raw_bson import RawBSONDocument
from bson.timestamp import Timestamp
from pymongo.cursor import CursorType
from pymongo.errors import AutoReconnect, ConnectionFailure, OperationFailure

from server_process import ServerProcess, make_certificates

SPECIAL_PASSWORD = "p@ss/w:rd-\u00e9\u2168"  # "@", "/", ":", and non-ASCII (U+2168 becomes "IX")
START = 1700000000


def ts(secs, inc=1):
    return Timestamp(START + secs if secs < START else secs, inc)


def client(uri, **kw):
    kw.setdefault("serverSelectionTimeoutMS", 5000)
    return pymongo.MongoClient(uri, **kw)


def raw_oplog(c):
    """The oplog collection with documents kept as the bytes the server sent."""
    return c.local.get_collection("oplog.rs", codec_options=CodecOptions(document_class=RawBSONDocument))


def next_doc(cursor, attempts=5):
    """The next document of a tailable cursor; pymongo answers StopIteration for each empty batch."""
    for _ in range(attempts):
        try:
            return cursor.next()
        except StopIteration:
            pass
    raise AssertionError("no document after %d batches" % attempts)


def tail(collection, query, await_ms, **kw):
    return collection.find(query, cursor_type=CursorType.TAILABLE_AWAIT, **kw).max_await_time_ms(await_ms)


def read_until_empty(cursor):
    docs = []
    while cursor.alive:
        try:
            docs.append(cursor.next())
        except StopIteration:
            break
    return docs


class ServerCase(unittest.TestCase):
    CONFIG = {}

    def setUp(self):
        self.server = ServerProcess(self.CONFIG)
        self.addCleanup(self.server.stop)

    def commands(self, name=None):
        args = {"name": name} if name else {}
        return [dict(c, doc=bson.decode(c["bson"])) for c in self.server.control("commands", **args)["commands"]]

    def oplog(self):
        return [e["bson"] for e in self.server.control("oplog")["entries"]]


class ScramTest(ServerCase):
    CONFIG = {
        "users": [{"user": "alice", "password": SPECIAL_PASSWORD},
                  {"user": "old", "password": "secret1", "mechanisms": ["SCRAM-SHA-1"]}],
        "oplog": {"generate": {"count": 12, "sizes": [200, 700, 3000]}},
    }

    def test_sha256_special_password_tailable_find_in_order_then_empty_after_await(self):
        c = client(self.server.uri("alice", SPECIAL_PASSWORD, authMechanism="SCRAM-SHA-256"))
        self.addCleanup(c.close)
        self.assertEqual(c.admin.command("ping")["ok"], 1.0)
        oplog = self.oplog()
        cursor = tail(raw_oplog(c), {"ts": {"$gte": ts(2), "$lte": ts(9)}}, 1000)
        started = time.monotonic()
        docs = read_until_empty(cursor)
        waited = time.monotonic() - started
        self.assertEqual([d.raw for d in docs], [bytes(b) for b in oplog[2:10]])
        self.assertEqual([d["ts"] for d in docs], sorted(d["ts"] for d in docs))
        self.assertTrue(cursor.alive, "a tailable cursor stays open after an empty batch")
        info = self.server.control("cursors")["cursors"]
        self.assertEqual(len(info), 1)
        self.assertEqual(info[0]["last_wait"], "timeout")
        self.assertGreaterEqual(info[0]["empty_batches"], 1)
        find = self.commands("find")[-1]["doc"]
        self.assertTrue(find["tailable"] and find["awaitData"])
        self.assertEqual(find["filter"], {"ts": {"$gte": ts(2), "$lte": ts(9)}})
        self.assertIn("lsid", find)
        get_more = self.commands("getMore")[-1]["doc"]
        self.assertEqual(get_more["maxTimeMS"], 1000)
        self.assertEqual(get_more["lsid"], find["lsid"])
        print("empty getMore after %.2f s" % waited)
        cursor.close()
        self.assertEqual(self.server.control("cursors")["cursors"], [])
        self.assertTrue(self.commands("killCursors"))

    def test_wrong_password_fails_with_code_18(self):
        c = client(self.server.uri("alice", "wrong", authMechanism="SCRAM-SHA-256"))
        self.addCleanup(c.close)
        with self.assertRaises(OperationFailure) as caught:
            c.admin.command("ping")
        self.assertEqual(caught.exception.code, 18)
        self.assertIn("Authentication failed.", str(caught.exception))

    def test_mechanisms(self):
        cases = [  # user, password, mechanism in the URI (None: negotiated), works
            ("alice", SPECIAL_PASSWORD, "SCRAM-SHA-1", True),
            ("alice", SPECIAL_PASSWORD, None, True),
            ("old", "secret1", "SCRAM-SHA-1", True),
            ("old", "secret1", None, True),
            ("old", "secret1", "SCRAM-SHA-256", False),
            ("nobody", "secret1", "SCRAM-SHA-256", False),
        ]
        for user, password, mechanism, works in cases:
            with self.subTest(user=user, mechanism=mechanism):
                options = {"authMechanism": mechanism} if mechanism else {}
                c = client(self.server.uri(user, password, **options))
                try:
                    if works:
                        self.assertEqual(c.admin.command("ping")["ok"], 1.0)
                        status = c.admin.command("connectionStatus")["authInfo"]["authenticatedUsers"]
                        self.assertEqual(status, [{"user": user, "db": "admin"}])
                    else:
                        with self.assertRaises(OperationFailure):
                            c.admin.command("ping")
                finally:
                    c.close()

    def test_unauthenticated_commands_get_code_13(self):
        c = client(self.server.uri())
        self.addCleanup(c.close)
        self.assertEqual(c.admin.command("ping")["ok"], 1.0)  # allowed before login, as on a server
        with self.assertRaises(OperationFailure) as caught:
            c.local["oplog.rs"].find_one()
        self.assertEqual(caught.exception.code, 13)


class X509Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="mongo-x509.")
        cls.certs = make_certificates(cls.dir.name)
        cls.other = make_certificates(tempfile.mkdtemp(dir=cls.dir.name), "stranger")

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def server(self, require_client_cert=True, users=None):
        return ServerProcess({
            "oplog": {"generate": {"count": 5}},
            "x509_users": users if users is not None else [self.certs["client_subject"]],
            "tls": {"cert": self.certs["server_pem"], "ca": self.certs["ca"],
                    "require_client_cert": require_client_cert},
        })

    def uri(self, server, pem):
        return server.uri(tls="true", tlsCAFile=self.certs["ca"], tlsCertificateKeyFile=pem,
                          authMechanism="MONGODB-X509")

    def test_x509_login_and_tailable_find(self):
        with self.server() as server:
            c = client(self.uri(server, self.certs["client_pem"]))
            try:
                status = c.admin.command("connectionStatus")["authInfo"]["authenticatedUsers"]
                self.assertEqual(status, [{"user": self.certs["client_subject"], "db": "$external"}])
                docs = read_until_empty(tail(c.local["oplog.rs"], {"ts": {"$gte": ts(1)}}, 200))
                self.assertEqual([d["ts"] for d in docs], [ts(i) for i in range(1, 5)])
            finally:
                c.close()

    def test_refusals(self):
        cases = [  # what goes wrong, require client cert, allowed users, client pem, CA of the client
            ("subject not a user", True, ["CN=someone else"], "client_pem", "ca"),
            ("certificate of another CA", True, None, "other", "ca"),
            ("server unknown to the client", True, None, "client_pem", "other_ca"),
        ]
        for what, require, users, pem, ca in cases:
            with self.subTest(what):
                with self.server(require, users) as server:
                    pem_file = self.other["client_pem"] if pem == "other" else self.certs[pem]
                    ca_file = self.other["ca"] if ca == "other_ca" else self.certs["ca"]
                    c = client(server.uri(tls="true", tlsCAFile=ca_file, tlsCertificateKeyFile=pem_file,
                                          authMechanism="MONGODB-X509"), serverSelectionTimeoutMS=2000)
                    try:
                        with self.assertRaises((OperationFailure, ConnectionFailure)):
                            c.admin.command("ping")
                    finally:
                        c.close()


class OplogTest(ServerCase):
    CONFIG = {"oplog": {"generate": {"count": 30, "sizes": [150, 400], "per_second": 3}},
              "first_batch_count": 4}

    def setUp(self):
        super().setUp()
        self.client = client(self.server.uri())
        self.addCleanup(self.client.close)
        self.coll = raw_oplog(self.client)

    def test_timestamps_and_sizes_follow_the_generation(self):
        entries = self.server.control("oplog")["entries"]
        self.assertEqual(len(entries), 30)
        for i, e in enumerate(entries):
            self.assertEqual(e["ts"], Timestamp(START + i // 3, 1 + i % 3))
            self.assertEqual(len(e["bson"]), [150, 400][i % 2])
            doc = bson.decode(e["bson"])
            self.assertEqual(doc["ts"], e["ts"])
            self.assertEqual(doc["o"]["_id"], i)
            self.assertEqual((doc["op"], doc["ns"]), ("i", "test.coll"))

    def test_filters(self):
        cases = [
            ({}, 0, 30),
            ({"ts": {"$gte": ts(2, 2)}}, 7, 30),
            ({"ts": {"$gt": ts(2, 2)}}, 8, 30),
            ({"ts": {"$gt": ts(2, 2), "$lt": ts(4, 1)}}, 8, 12),
            ({"ts": {"$gte": ts(2, 2), "$lte": ts(4, 1)}}, 7, 13),
            ({"ts": ts(3, 3)}, 11, 12),
            ({"ts": {"$gte": 5}}, 0, 0),  # not a timestamp: matches nothing, as on a server
        ]
        oplog = self.oplog()
        for query, first, stop in cases:
            with self.subTest(query=query):
                docs = list(self.coll.find(query))
                self.assertEqual([d.raw for d in docs], [bytes(b) for b in oplog[first:stop]])

    def test_skip_limit_and_other_collections(self):
        oplog = self.oplog()
        cases = [({"skip": 28}, oplog[28:]), ({"skip": 40}, []), ({"limit": 6}, oplog[:6]),
                 ({"skip": 3, "limit": 9, "batch_size": 2}, oplog[3:12])]
        for kwargs, expected in cases:
            with self.subTest(**kwargs):
                self.assertEqual([d.raw for d in self.coll.find({}, **kwargs)], [bytes(b) for b in expected])
        self.assertEqual(list(self.client.admin["oplog.rs"].find()), [])  # only local.oplog.rs holds it
        self.assertEqual(self.server.control("cursors")["cursors"], [])

    def test_batches_of_a_plain_find(self):
        docs = list(self.coll.find({}, batch_size=7))
        self.assertEqual(len(docs), 30)
        finds, more = self.commands("find"), self.commands("getMore")
        self.assertEqual(finds[-1]["doc"]["batchSize"], 7)
        self.assertEqual(len(more), 4)  # 7 + 7 + 7 + 7 + 2
        self.assertEqual(self.server.control("cursors")["cursors"], [])

    def test_append_wakes_a_waiting_getmore(self):
        cursor = tail(self.coll, {"ts": {"$gt": ts(9, 3)}}, 20000)  # matches nothing yet
        timer = threading.Timer(0.2, lambda: self.server.control("append", generate={"count": 2}))
        timer.start()
        self.addCleanup(timer.cancel)
        doc = next_doc(cursor)  # the getMore waits in the server until the append
        self.assertEqual(doc["ts"], Timestamp(START + 10, 1))
        self.assertEqual(next_doc(cursor)["ts"], Timestamp(START + 11, 1))
        self.assertEqual(self.server.control("cursors")["cursors"][0]["last_wait"], "data")

    def test_appended_documents_must_follow_the_last_entry(self):
        late = bson.encode({"ts": Timestamp(START + 100, 1), "op": "n", "o": {}})
        early = bson.encode({"ts": Timestamp(START, 1), "op": "n", "o": {}})
        self.assertEqual(self.server.control("append", documents=[late])["count"], 31)
        with self.assertRaisesRegex(Exception, "not after the last entry"):
            self.server.control("append", documents=[early])
        self.assertEqual(self.oplog()[-1], late)

    def test_kill_cursors_and_sessions(self):
        c1 = tail(self.coll, {}, 100, batch_size=2)
        c1.next()
        c2 = tail(self.coll, {}, 100, batch_size=2)
        c2.next()
        self.assertEqual(len(self.server.control("cursors")["cursors"]), 2)
        c1.close()
        self.assertEqual(len(self.server.control("cursors")["cursors"]), 1)
        lsid = self.commands("find")[-1]["doc"]["lsid"]
        self.client.admin.command("killSessions", [lsid])
        self.assertEqual(self.server.control("cursors")["cursors"], [])
        self.assertEqual(len(list(c2)), 1)  # the rest of its batch; then CursorNotFound ends it
        self.assertFalse(c2.alive)
        with self.assertRaises(OperationFailure) as caught:  # a plain cursor shows the error
            plain = self.coll.find({}, batch_size=2)
            plain.next()
            self.client.admin.command("killSessions", [self.commands("find")[-1]["doc"]["lsid"]])
            list(plain)
        self.assertEqual(caught.exception.code, 43)

    def test_hello_describes_a_primary(self):
        hello = self.client.admin.command("hello")
        self.assertTrue(hello["isWritablePrimary"])
        self.assertEqual(hello["setName"], "rs0")
        self.assertEqual(hello["hosts"], [self.server.address])
        self.assertEqual(hello["maxBsonObjectSize"], 16 * 1024 * 1024)
        self.assertEqual(hello["logicalSessionTimeoutMinutes"], 30)
        self.assertNotIn("compression", hello)
        legacy = self.commands("ismaster") + self.commands("isMaster")
        self.assertEqual(legacy[0]["op"], "query")  # the handshake came as OP_QUERY
        rs = client(self.server.uri(replicaSet="rs0"))
        try:
            self.assertEqual(rs.admin.command("ping")["ok"], 1.0)
        finally:
            rs.close()


class FaultTest(ServerCase):
    CONFIG = {"oplog": {"generate": {"count": 10}}}

    def setUp(self):
        super().setUp()
        self.client = client(self.server.uri(), retryReads=False)
        self.addCleanup(self.client.close)
        self.coll = self.client.local["oplog.rs"]

    def test_getmore_error_kills_the_cursor(self):
        fault = {"command": "getMore", "code": 136, "message": "CappedPositionLost: oplog moved on"}
        self.server.control("fault", fault=fault)
        with self.assertRaises(OperationFailure) as caught:
            list(self.coll.find({}, batch_size=3))
        self.assertEqual(caught.exception.code, 136)
        self.assertEqual(self.server.control("cursors")["cursors"], [])
        # pymongo ends a tailable cursor quietly on this code, as after a capped roll-over
        self.server.control("fault", fault=fault)
        cursor = tail(self.coll, {}, 100, batch_size=3)
        self.assertEqual(len(list(cursor)), 3)
        self.assertFalse(cursor.alive)
        self.assertEqual([f["hits"] for f in self.server.control("faults")["faults"]], [1, 1])

    def test_connection_dropped_after_n_getmores(self):
        self.server.control("fault", fault={"command": "getMore", "skip": 2, "action": "close"})
        cursor = self.coll.find({}, batch_size=2)
        got = []
        with self.assertRaises(AutoReconnect):
            for doc in cursor:
                got.append(doc)
        self.assertEqual(len(got), 6)

    def test_ok_values(self):
        self.server.control("fault", fault={"command": "ping", "action": "ok_int32"})
        reply = self.client.admin.command("ping")
        self.assertEqual(reply["ok"], 1)
        self.assertIsInstance(reply["ok"], int)
        self.server.control("fault", fault={"command": "buildInfo", "action": "ok_zero"})
        with self.assertRaises(OperationFailure):
            self.client.admin.command("buildInfo")
        self.server.control("fault", fault={"command": "find", "action": "ok_int32"})
        self.assertEqual(len(list(self.coll.find())), 10)

    def test_delay_then_normal_reply(self):
        self.server.control("fault", fault={"command": "ping", "action": "delay", "delay_ms": 150})
        started = time.monotonic()
        self.assertEqual(self.client.admin.command("ping")["ok"], 1.0)
        print("delayed ping took %.2f s" % (time.monotonic() - started))
        self.assertEqual(self.server.control("faults")["faults"][0]["hits"], 1)


class ControlTest(unittest.TestCase):
    def test_bad_requests_are_reported_and_the_server_goes_on(self):
        with ServerProcess({}) as server:
            for request in ({"cmd": "nonsense"}, {"cmd": "append"}, {"cmd": "fault", "fault": {"action": "x"}},
                            {"cmd": "set", "bogus": 1}, {"cmd": "oplog_dump", "path": "/nonexistent/dir/x"}):
                with self.subTest(request=request):
                    with self.assertRaises(Exception):
                        server.control(**request)
            self.assertIn("oplog_count", server.control("info"))

    def test_end_of_input_stops_the_server(self):
        server = ServerProcess({})
        server.proc.stdin.close()
        self.assertEqual(server.proc.wait(10), 0)
        server.stop()

    def test_generation_is_deterministic_and_loadable(self):
        spec = {"oplog": {"generate": {"count": 20, "sizes": [300, 5000], "seed": 7}}}
        with ServerProcess(spec) as a, ServerProcess(spec) as b:
            first = a.control("oplog")["entries"]
            self.assertEqual(first, b.control("oplog")["entries"])
            with tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "oplog.bson")
                a.control("oplog_dump", path=path)
                with ServerProcess({"oplog": {"load": path}}) as c:
                    self.assertEqual(first, c.control("oplog")["entries"])


if __name__ == "__main__":
    faulthandler.dump_traceback_later(240, exit=True)  # a hang shows where it stands
    unittest.main()
