"""Pieces of the test server checked against published vectors and the bson package, no sockets."""
import base64
import faulthandler
import os
import sys
import unittest

import bson
from bson.raw_bson import RawBSONDocument
from bson.timestamp import Timestamp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from mtserver import bsonraw, commands, faults, oplog, oplog_gen, scram  # noqa: E402
from mtserver.saslprep import saslprep  # noqa: E402


class ScramTest(unittest.TestCase):
    def test_rfc7677_exchange(self):
        # RFC 7677 section 3: user "user", password "pencil", SCRAM-SHA-256.
        salt = base64.b64decode("W22ZaJ0SNY7soEsUEjb6gQ==")
        cred = scram.Credential("SCRAM-SHA-256", "user", "pencil", 4096, salt)
        conv = scram.Conversation("SCRAM-SHA-256", lambda u: cred if u == "user" else None,
                                  server_nonce="%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0")
        first = conv.start(b"n,,n=user,r=rOprNGfwEbeRWgbNEkqO")
        self.assertEqual(first, b"r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
                                b"s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096")
        final = conv.finish(b"c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
                            b"p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=")
        self.assertEqual(final, b"v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=")

    def test_refusals(self):
        cred = scram.Credential("SCRAM-SHA-256", "user", "pencil", 4096)
        cases = [
            ("unknown user", b"n,,n=other,r=abc", None),
            ("channel binding", b"p=tls-unique,,n=user,r=abc", None),
            ("wrong nonce", b"n,,n=user,r=abc", b"c=biws,r=xyz,p=AAAA"),
            ("bad proof", b"n,,n=user,r=abc", b"c=biws,r=abcSERVER,p=" + base64.b64encode(b"x" * 32)),
            ("no proof", b"n,,n=user,r=abc", b"c=biws,r=abcSERVER"),
        ]
        for what, first, final in cases:
            with self.subTest(what):
                conv = scram.Conversation("SCRAM-SHA-256", lambda u: cred if u == "user" else None, "SERVER")
                with self.assertRaises(scram.AuthFailed):
                    conv.start(first)
                    conv.finish(final)

    def test_user_names_are_unescaped(self):
        cred = scram.Credential("SCRAM-SHA-1", "a,b=c", "pw", 4096)
        seen = []
        conv = scram.Conversation("SCRAM-SHA-1", lambda u: seen.append(u) or cred)
        conv.start(b"n,,n=a=2Cb=3Dc,r=abc")
        self.assertEqual(seen, ["a,b=c"])


class SaslprepTest(unittest.TestCase):
    def test_rfc4013_examples(self):
        cases = [("I\u00adX", "IX"), ("user", "user"), ("USER", "USER"), ("\u00aa", "a"),
                 ("\u2168", "IX"), ("a\u00a0b", "a b")]
        for text, prepared in cases:
            with self.subTest(text=text):
                self.assertEqual(saslprep(text), prepared)
        for bad in ("\u0007", "\u0627\u0031"):
            with self.subTest(bad=bad):
                with self.assertRaises(ValueError):
                    saslprep(bad)


class BsonRawTest(unittest.TestCase):
    def test_scanner_agrees_with_the_bson_package(self):
        doc = bson.encode({"a": 1, "s": "x", "d": {"ts": Timestamp(1, 2)}, "ts": Timestamp(5, 7),
                           "r": bson.regex.Regex("a.c", "i"), "b": bson.Binary(b"zz", 4), "z": None})
        keys = [k for _, k, _, _ in bsonraw.elements(doc)]
        self.assertEqual(keys, [b"a", b"s", b"d", b"ts", b"r", b"b", b"z"])
        self.assertEqual(bsonraw.timestamp_of(doc), (5 << 32) | 7)
        self.assertEqual(bsonraw.find_element(doc, b"d.ts")[0], bsonraw.TYPE_TIMESTAMP)

    def test_malformed_documents_are_refused(self):
        good = bson.encode({"ts": Timestamp(1, 1), "x": "abc"})
        cases = [good[:-1], good[:4] + b"\x7e" + good[5:], b"\x05\x00\x00\x00", good[:10],
                 bson.encode({"ts": 5})]
        for bad in cases:
            with self.subTest(bad=bad):
                with self.assertRaises((ValueError, Exception)):
                    bsonraw.timestamp_of(bad)

    def test_cursor_reply_decodes(self):
        docs = [bson.encode({"i": i}) for i in range(12)]
        pieces = [p for k, d in zip(bsonraw.array_keys(12), docs) for p in (k, d)]
        length = sum(len(p) for p in pieces)
        for ok, value in ((bsonraw.OK_DOUBLE_ONE, 1.0), (bsonraw.OK_INT32_ONE, 1)):
            reply = bson.decode(b"".join(
                bsonraw.CursorReply(b"nextBatch", pieces, length, 42, "local.oplog.rs", 12).parts(ok)))
            self.assertEqual(reply, {"cursor": {"nextBatch": [{"i": i} for i in range(12)], "id": 42,
                                                "ns": "local.oplog.rs"}, "ok": value})
            self.assertIsInstance(reply["ok"], type(value))


class OplogTest(unittest.TestCase):
    def make(self, count, sizes, prebuilt=False):
        log = oplog.Oplog(prebuilt=prebuilt)
        log.append_segment(*oplog_gen.generate(oplog_gen.Spec({"count": count, "sizes": sizes})))
        return log

    def test_batches_respect_count_and_bytes_but_hold_at_least_one_entry(self):
        log = self.make(10, [1000])
        cases = [  # start, stop, max count, max bytes, end
            (0, 10, 4, 1 << 20, 4), (0, 10, 100, 3500, 3), (0, 10, 100, 10, 1), (8, 10, 100, 1 << 20, 10),
            (10, 10, 5, 1 << 20, 10), (0, 10, 0, 1 << 20, 0)]
        for start, stop, count, limit, end in cases:
            with self.subTest(start=start, count=count, limit=limit):
                with log.cond:
                    self.assertEqual(log.batch_range_locked(start, stop, count, limit), end)

    def test_array_pieces_are_the_entries_with_array_keys(self):
        log = self.make(5, [200, 300])
        entries = [doc for _, doc in log.entries()]
        pieces, length = log.array_pieces(1, 4)
        body = b"".join(pieces)
        self.assertEqual(len(body), length)
        doc = bson.encode({"a": [RawBSONDocument(e) for e in entries[1:4]]})
        self.assertIn(body, doc)  # byte for byte what the bson package encodes

    def test_prebuilt_bodies_are_the_same_bytes_and_built_once(self):
        plain, prebuilt = self.make(7, [150, 900, 260]), self.make(7, [150, 900, 260], prebuilt=True)
        for start, end in ((0, 7), (2, 5), (6, 7)):
            with self.subTest(start=start, end=end):
                pieces, length = plain.array_pieces(start, end)
                first, first_length = prebuilt.array_pieces(start, end)
                again, _ = prebuilt.array_pieces(start, end)
                self.assertEqual(len(first), 1)
                self.assertEqual(first[0], b"".join(pieces))
                self.assertEqual(first_length, length)
                self.assertIs(again[0], first[0])

    def test_generated_sizes_and_errors(self):
        segment, layout, timestamps = oplog_gen.generate(oplog_gen.Spec(
            {"count": 5, "sizes": [141, 5000], "start_secs": 10, "start_inc": 3, "per_second": 2}))
        self.assertEqual([n for _, n in layout], [141, 5000, 141, 5000, 141])
        self.assertEqual(timestamps, [(10 << 32) | 3, (10 << 32) | 4, (11 << 32) | 3, (11 << 32) | 4, (12 << 32) | 3])
        with self.assertRaises(ValueError):
            oplog_gen.generate(oplog_gen.Spec({"count": 1, "size": 140}))


class FilterTest(unittest.TestCase):
    def test_bounds(self):
        t1, t2 = Timestamp(1, 1), Timestamp(2, 1)
        v1, v2 = (1 << 32) | 1, (2 << 32) | 1
        cases = [
            (None, (None, None)), ({}, (None, None)),
            ({"ts": {"$gte": t1, "$lte": t2}}, ((v1, True), (v2, True))),
            ({"ts": {"$gt": t1, "$lt": t2}}, ((v1, False), (v2, False))),
            ({"ts": {"$gte": t1, "$gt": t1}}, ((v1, False), None)),
            ({"ts": t1}, ((v1, True), (v1, True))),
        ]
        for filt, bounds in cases:
            with self.subTest(filt=filt):
                self.assertEqual(commands.parse_ts_filter(filt), bounds)
        for bad in ({"op": "i"}, {"ts": {"$in": [t1]}}):
            with self.subTest(bad=bad):
                with self.assertRaises(commands.CommandError):
                    commands.parse_ts_filter(bad)


class FaultsTest(unittest.TestCase):
    def test_skip_times_and_op(self):
        f = faults.Faults()
        f.add({"command": "getMore", "skip": 1, "times": 2, "action": "close"})
        hits = [f.match("getMore", "msg") is not None for _ in range(5)]
        self.assertEqual(hits, [False, True, True, False, False])
        f.add({"command": "*", "times": -1, "action": "delay"})
        self.assertIsNone(f.match("isMaster", "query"))
        self.assertTrue(all(f.match("ping", "msg") for _ in range(3)))
        with self.assertRaises(ValueError):
            f.add({"action": "explode"})


if __name__ == "__main__":
    faulthandler.dump_traceback_later(240, exit=True)  # a hang shows where it stands
    unittest.main()
