#!/usr/bin/python3
"""A MongoDB wire-protocol server for the plug-in's tests and demo.

It answers the drivers as a writable primary of a replica set (legacy OP_QUERY handshake, then
OP_MSG), authenticates with SCRAM-SHA-1, SCRAM-SHA-256 and MONGODB-X509 (over TLS with Python's
ssl), and serves "local.oplog.rs" from raw BSON entries with tailable, awaitData cursors. Tests
append entries, inject faults and read the command log through the control channel.

Start-up: the server binds (port 0 picks a free port), then writes one line to standard output:
  {"event": "ready", "host": ..., "port": ..., "address": "host:port", "pid": ...}
Control: with --control stdio (the default) it then reads JSON requests, one per line, from
standard input and answers each with one line on standard output (see mtserver/control.py); end
of input stops the server. With --control none it serves until SIGTERM or SIGINT.

Configuration: --config FILE (a JSON object, keys in mtserver/state.py DEFAULTS), then the options
below override single keys. Diagnostics go to standard error (with --verbose, every auth failure
and dropped connection too).
"""
import argparse
import json
import os
import signal
import socket
import ssl
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from mtserver import connection, control  # noqa: E402
from mtserver.state import ServerState  # noqa: E402


def parse_args(argv):
    p = argparse.ArgumentParser(description="MongoDB wire-protocol test server")
    p.add_argument("--config", help="JSON configuration file")
    p.add_argument("--host")
    p.add_argument("--port", type=int)
    p.add_argument("--replica-set")
    p.add_argument("--user", action="append", default=[], metavar="USER:PASSWORD",
                   help="a SCRAM user of the admin database (repeatable)")
    p.add_argument("--x509-user", action="append", default=[], metavar="SUBJECT",
                   help="an RFC 2253 certificate subject allowed to log in with MONGODB-X509")
    p.add_argument("--tls-cert", help="server certificate (PEM, may hold the key too)")
    p.add_argument("--tls-key", help="server private key (PEM)")
    p.add_argument("--tls-ca", help="CA certificates that client certificates must chain to")
    p.add_argument("--tls-require-client-cert", action="store_true")
    p.add_argument("--oplog-count", type=int, help="generate this many oplog entries")
    p.add_argument("--oplog-size", type=int, help="BSON size of each generated entry")
    p.add_argument("--oplog-load", help="load concatenated BSON oplog entries from this file")
    p.add_argument("--control", choices=("stdio", "none"), default="stdio")
    p.add_argument("--verbose", action="store_true")
    return p.parse_args(argv)


def build_config(args):
    config = {}
    if args.config:
        with open(args.config, encoding="utf-8") as f:
            config = json.load(f)
    for key, value in (("host", args.host), ("port", args.port), ("replica_set", args.replica_set)):
        if value is not None:
            config[key] = value
    for user in args.user:
        name, sep, password = user.partition(":")
        if not sep:
            raise SystemExit("--user needs USER:PASSWORD")
        config.setdefault("users", []).append({"user": name, "password": password})
    if args.x509_user:
        config.setdefault("x509_users", []).extend(args.x509_user)
    if args.tls_cert:
        config["tls"] = {"cert": args.tls_cert, "key": args.tls_key, "ca": args.tls_ca,
                         "require_client_cert": args.tls_require_client_cert}
    oplog = config.setdefault("oplog", {})
    if args.oplog_load:
        oplog["load"] = args.oplog_load
    if args.oplog_count is not None:
        gen = oplog.setdefault("generate", {})
        gen["count"] = args.oplog_count
        if args.oplog_size is not None:
            gen["size"] = args.oplog_size
    if args.verbose:
        config["verbose"] = True
    return config


def tls_context(tls):
    if not tls:
        return None
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(tls["cert"], tls.get("key") or None)
    if tls.get("ca"):
        ctx.load_verify_locations(tls["ca"])
        ctx.verify_mode = ssl.CERT_REQUIRED if tls.get("require_client_cert") else ssl.CERT_OPTIONAL
    elif tls.get("require_client_cert"):
        raise SystemExit("require_client_cert needs a CA file")
    return ctx


def main(argv):
    args = parse_args(argv)
    config = build_config(args)
    tls = config.pop("tls", None)
    context = tls_context(tls)
    state = ServerState(config)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((state.config["host"], int(state.config["port"])))
    listener.listen(128)
    host, port = listener.getsockname()[:2]
    state.address = "%s:%d" % (state.config["advertised_host"] or host, port)
    threading.Thread(target=connection.serve_forever, args=(state, listener, context),
                     name="accept", daemon=True).start()

    out = sys.stdout.buffer
    out.write((control.dumps({"event": "ready", "host": host, "port": port, "address": state.address,
                              "pid": os.getpid()}) + "\n").encode())
    out.flush()
    if args.control == "stdio":
        control.serve(state, sys.stdin.buffer, out)
    else:
        stop = threading.Event()
        for sig in (signal.SIGTERM, signal.SIGINT):
            signal.signal(sig, lambda *_: stop.set())
        while not stop.wait(3600):
            pass
    listener.close()
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(0)  # connection threads may be waiting in getMore; do not wait for them


if __name__ == "__main__":
    main(sys.argv[1:])
