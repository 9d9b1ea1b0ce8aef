#!/usr/bin/python3
"""Checks the chunk files of an oplog backup with Debian's python3-bson, against the server's own
entries.

  verify_oplog_files.py --folder DIR --summary SUMMARY.json --server-dump ORACLE.bson
                        [--start SECS:INC] [--end SECS:INC] [--chunk-size BYTES]

SUMMARY.json is what zu_demo_host --summary-json wrote (the files in order with their statistics);
ORACLE.bson is the server's oplog as the server itself lists it (control command "oplog_dump"),
entries back to back. The check: the folder holds exactly the summary's files; every document of
every file decodes; the documents are in strictly increasing timestamp order; each file's size and
first and last timestamps are those of its statistics; every file but the last holds at least
--chunk-size bytes; and the documents, byte for byte, are the server's entries within
[--start, --end], none missing and none repeated. Prints one line per finding and exits 1 on any.
"""
import argparse
import json
import os
import sys

import bson
from bson.codec_options import CodecOptions
from bson.raw_bson import RawBSONDocument
from bson.timestamp import Timestamp

RAW = CodecOptions(document_class=RawBSONDocument)


def parse_ts(text):
    secs, _, inc = text.partition(":")
    return (int(secs) << 32) | int(inc or 0)


def ts_text(ts):
    return "%d:%d" % (ts >> 32, ts & 0xFFFFFFFF)


def ts_value(doc):
    ts = doc["ts"]
    if not isinstance(ts, Timestamp):
        raise ValueError("ts is not a BSON timestamp")
    return (ts.time << 32) | ts.inc


def split_documents(data, what):
    """The raw documents of a byte string, each decoded once (so that every one is proven to be
    BSON), as (ts, raw bytes) pairs."""
    out = []
    for raw in bson.decode_all(data, RAW):
        doc = bson.decode(raw.raw)
        out.append((ts_value(doc), raw.raw))
    if sum(len(raw) for _, raw in out) != len(data):
        raise ValueError("%s: the documents do not cover the bytes" % what)
    return out


def verify(folder, summary, server_dump, start=0, end=(1 << 64) - 1, chunk_size=0):
    problems = []
    names = [f["name"] for f in summary["files"]]
    on_disk = sorted(n for n in os.listdir(folder) if not n.startswith("."))
    if sorted(names) != on_disk:
        problems.append("the folder holds %s, the statistics name %s" % (on_disk, sorted(names)))
    documents = []
    total_bytes = 0
    for i, f in enumerate(summary["files"]):
        path = os.path.join(folder, f["name"])
        if not os.path.exists(path):
            continue
        with open(path, "rb") as fh:
            data = fh.read()
        total_bytes += len(data)
        if f["index"] != i:
            problems.append("%s: index %d where %d was due" % (f["name"], f["index"], i))
        if len(data) != f["size"]:
            problems.append("%s: %d bytes, the statistics say %d" % (f["name"], len(data), f["size"]))
        if i + 1 < len(summary["files"]) and len(data) < chunk_size:
            problems.append("%s: %d bytes, below the chunk size %d" % (f["name"], len(data), chunk_size))
        try:
            docs = split_documents(data, f["name"])
        except Exception as e:  # any decoding failure is a finding
            problems.append("%s: does not decode: %s" % (f["name"], e))
            continue
        if not docs:
            problems.append("%s: no documents" % f["name"])
            continue
        if docs[0][0] != f["begin_ts"] or docs[-1][0] != f["end_ts"]:
            problems.append("%s: documents from %s to %s, the statistics say %s to %s" % (
                f["name"], ts_text(docs[0][0]), ts_text(docs[-1][0]), ts_text(f["begin_ts"]),
                ts_text(f["end_ts"])))
        documents.extend(docs)

    for (a, _), (b, _) in zip(documents, documents[1:]):
        if b <= a:
            problems.append("timestamp %s follows %s" % (ts_text(b), ts_text(a)))
            break

    with open(server_dump, "rb") as fh:
        expected = [(ts, raw) for ts, raw in split_documents(fh.read(), "the server's oplog") if start <= ts <= end]
    got_ts = [ts for ts, _ in documents]
    want_ts = [ts for ts, _ in expected]
    if got_ts != want_ts:
        got, want = set(got_ts), set(want_ts)
        problems.append("documents: %d read, the server lists %d in the range; missing %d, extra %d, repeated %d" % (
            len(got_ts), len(want_ts), len(want - got), len(got - want), len(got_ts) - len(got)))
    elif any(g != w for (_, g), (_, w) in zip(documents, expected)):
        problems.append("some documents differ from the server's bytes")

    if summary.get("documents") is not None and summary["documents"] != len(documents):
        problems.append("the host counted %d documents, the files hold %d" % (summary["documents"], len(documents)))
    if documents and summary.get("last_ts") not in (None, documents[-1][0]):
        problems.append("last timestamp %s, the last document has %s" % (
            ts_text(summary["last_ts"]), ts_text(documents[-1][0])))
    return problems, {"files": len(summary["files"]), "documents": len(documents), "bytes": total_bytes,
                      "first_ts": documents[0][0] if documents else 0,
                      "last_ts": documents[-1][0] if documents else 0}


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--folder", required=True)
    p.add_argument("--summary", required=True)
    p.add_argument("--server-dump", required=True)
    p.add_argument("--start", default="0:0")
    p.add_argument("--end", default="%d:%d" % (0xFFFFFFFF, 0xFFFFFFFF))
    p.add_argument("--chunk-size", type=int, default=0)
    args = p.parse_args(argv)
    with open(args.summary, encoding="utf-8") as f:
        summary = json.load(f)
    problems, found = verify(args.folder, summary, args.server_dump, parse_ts(args.start), parse_ts(args.end),
                             args.chunk_size)
    for problem in problems:
        print("MISMATCH: " + problem)
    if problems:
        return 1
    print("verified with python3-bson: %d files, %d bytes, %d documents from %s to %s: every document decodes, "
          "in timestamp order, none missing or repeated, byte for byte the server's own entries" % (
              found["files"], found["bytes"], found["documents"], ts_text(found["first_ts"]),
              ts_text(found["last_ts"])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
