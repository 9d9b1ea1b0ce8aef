"""The server's shared state, built from the JSON configuration."""
import sys
import threading

from bson.objectid import ObjectId

from . import oplog as oplog_mod, oplog_gen, scram
from .command_log import CommandLog
from .cursors import Cursors
from .faults import Faults

DEFAULTS = {
    "host": "127.0.0.1",
    "port": 0,
    "replica_set": "rs0",
    "advertised_host": None,
    "max_bson_object_size": 16 * 1024 * 1024,
    "max_message_size_bytes": 48000000,
    "min_wire_version": 0,
    "max_wire_version": 17,
    "server_version": "6.0.0",
    "users": [],
    "x509_users": [],
    "scram_iterations": {},
    "tls": None,
    "oplog": {},
    "first_batch_count": 101,
    "batch_bytes": 16 * 1024 * 1024,
    "default_await_ms": 1000,
    "prebuilt_replies": False,
    "verbose": False,
}


class ServerState:
    """Read-mostly settings plus the shared stores. The stores guard themselves (Oplog and Cursors
    by the oplog's lock, Faults and CommandLog by their own locks); `connections` is guarded by
    `connections_lock`; the settings are written only before the listener starts."""

    def __init__(self, config):
        unknown = set(config) - set(DEFAULTS)
        if unknown:
            raise ValueError("unknown configuration keys: %s" % ", ".join(sorted(unknown)))
        cfg = dict(DEFAULTS)
        cfg.update(config)
        self.config = cfg
        self.verbose = bool(cfg["verbose"])
        self.replica_set = cfg["replica_set"] or ""
        self.max_bson_object_size = int(cfg["max_bson_object_size"])
        self.max_message_size = int(cfg["max_message_size_bytes"])
        self.min_wire_version = int(cfg["min_wire_version"])
        self.max_wire_version = int(cfg["max_wire_version"])
        self.server_version = str(cfg["server_version"])
        self.first_batch_count = int(cfg["first_batch_count"])
        self.batch_bytes = int(cfg["batch_bytes"])
        self.default_await_ms = int(cfg["default_await_ms"])
        self.election_id = ObjectId("7fffffff0000000000000001")
        self.address = None

        iterations = dict(scram.DEFAULT_ITERATIONS)
        iterations.update({k: int(v) for k, v in cfg["scram_iterations"].items()})
        self.users = {}  # (db, user) -> {mechanism: Credential}
        for user in cfg["users"]:
            name, password = str(user["user"]), str(user["password"])
            db = str(user.get("db", "admin"))
            mechanisms = user.get("mechanisms") or ["SCRAM-SHA-1", "SCRAM-SHA-256"]
            creds = {}
            for mechanism in mechanisms:
                if mechanism not in scram.MECHANISMS:
                    raise ValueError("unknown SCRAM mechanism %r" % mechanism)
                creds[mechanism] = scram.Credential(mechanism, name, password, iterations[mechanism])
            self.users[(db, name)] = creds
        self.x509_users = set(str(s) for s in cfg["x509_users"])
        self.auth_required = bool(self.users or self.x509_users)

        oplog_cfg = dict(cfg["oplog"] or {})
        self.oplog_namespaces = set(oplog_cfg.get("namespaces") or ["local.oplog.rs"])
        self.oplog = oplog_mod.Oplog(prebuilt=bool(cfg["prebuilt_replies"]))
        if oplog_cfg.get("load"):
            self.oplog.load_file(oplog_cfg["load"])
        if oplog_cfg.get("generate"):
            self.generate(oplog_cfg["generate"])
        self.cursors = Cursors(self.oplog)
        self.faults = Faults()
        self.log = CommandLog()
        self.connections_lock = threading.Lock()
        self.connections = {}
        self.connections_opened = 0

    def generate(self, raw):
        spec = oplog_gen.Spec(raw, next_after=self.oplog.last_ts(), first_id=self.oplog.count())
        segment, layout, timestamps = oplog_gen.generate(spec)
        return self.oplog.append_segment(segment, layout, timestamps)

    def credential(self, db, user, mechanism):
        return self.users.get((db, user), {}).get(mechanism)

    def mechanisms_of(self, db, user):
        return sorted(self.users.get((db, user), {}))

    def note(self, text):
        if self.verbose:
            print("mongo_test_server: " + text, file=sys.stderr, flush=True)
