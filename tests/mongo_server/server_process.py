"""Starts mongo_test_server.py as a child process and talks to its control channel (Python side;
the C++ tests use testsupport::MongoTestServer)."""
import json
import os
import subprocess
import sys
import tempfile
import threading
import urllib.parse

from bson import json_util

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "mongo_test_server.py")


class ControlError(RuntimeError):
    pass


class ServerProcess:
    """A running server; use as a context manager. `config` is the JSON configuration object.
    control() may be called from several threads: a lock keeps each request and its answer together
    (two threads reading one pipe at once can lose a line)."""

    def __init__(self, config=None, python=sys.executable):
        self._dir = tempfile.TemporaryDirectory(prefix="mongo-server-py.")
        path = os.path.join(self._dir.name, "config.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(config or {}, f)
        self.stderr_path = os.path.join(self._dir.name, "server.stderr")
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([python, "-B", SCRIPT, "--config", path], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self._stderr)
        line = self.proc.stdout.readline()
        if not line:
            self.stop()
            raise ControlError("the server did not start:\n" + self.stderr())
        ready = json_util.loads(line)
        self._lock = threading.Lock()
        self.port = ready["port"]
        self.address = ready["address"]

    def uri(self, user=None, password=None, **options):
        creds = ""
        if user is not None:
            creds = "%s:%s@" % (urllib.parse.quote(user, safe=""), urllib.parse.quote(password, safe=""))
        query = "&".join("%s=%s" % (k, urllib.parse.quote(str(v), safe="")) for k, v in options.items())
        return "mongodb://%s127.0.0.1:%d/%s" % (creds, self.port, "?" + query if query else "")

    def control(self, cmd, **args):
        request = dict(args, cmd=cmd)
        with self._lock:
            self.proc.stdin.write((json_util.dumps(request) + "\n").encode())
            self.proc.stdin.flush()
            line = self.proc.stdout.readline()
        if not line:
            raise ControlError("the server ended:\n" + self.stderr())
        response = json_util.loads(line)
        if not response.get("ok"):
            raise ControlError(response.get("error", "control request failed"))
        return response

    def stderr(self):
        self._stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for stream in (self.proc.stdout, self._stderr):
            stream.close()
        self._dir.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def make_certificates(directory, client_cn="zu-test-client"):
    """A throwaway CA, server and client certificates (EC P-256) made with openssl; returns paths."""
    cfg = os.path.join(directory, "openssl.cnf")
    with open(cfg, "w") as f:
        f.write("[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = unused\n"
                "[ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
                "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid:always\n"
                "[server]\nbasicConstraints = critical,CA:FALSE\nextendedKeyUsage = serverAuth\n"
                "subjectAltName = DNS:localhost,IP:127.0.0.1\n"
                "[client]\nbasicConstraints = critical,CA:FALSE\nextendedKeyUsage = clientAuth\n")

    def run(*args):
        subprocess.run(["openssl"] + list(args), check=True, capture_output=True)

    p = {name: os.path.join(directory, name) for name in (
        "ca.crt", "ca.key", "server.key", "server.csr", "server.crt", "client.key", "client.csr", "client.crt")}
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", "-config", cfg, "-extensions", "ca", *ec, "-keyout", p["ca.key"], "-out", p["ca.crt"],
        "-days", "30", "-subj", "/O=Zu Test/CN=Zu Test CA")
    for name, subject in (("server", "/O=Zu Test/CN=localhost"),
                          ("client", "/C=XX/O=Zu Test/OU=Clients/CN=" + client_cn)):
        run("req", "-new", "-config", cfg, *ec, "-keyout", p[name + ".key"], "-out", p[name + ".csr"],
            "-subj", subject)
        run("x509", "-req", "-in", p[name + ".csr"], "-CA", p["ca.crt"], "-CAkey", p["ca.key"],
            "-set_serial", str(int.from_bytes(os.urandom(8), "big") >> 2), "-days", "30",
            "-extfile", cfg, "-extensions", name, "-out", p[name + ".crt"])
        with open(os.path.join(directory, name + ".pem"), "wb") as out:
            for part in (name + ".crt", name + ".key"):
                with open(p[part], "rb") as f:
                    out.write(f.read())
    subject = subprocess.run(["openssl", "x509", "-in", p["client.crt"], "-noout", "-subject", "-nameopt",
                              "RFC2253"], check=True, capture_output=True, text=True).stdout.strip()
    return {"ca": p["ca.crt"], "server_pem": os.path.join(directory, "server.pem"),
            "client_pem": os.path.join(directory, "client.pem"),
            "client_subject": subject[len("subject="):] if subject.startswith("subject=") else subject}
