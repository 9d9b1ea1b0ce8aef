"""The server side of SCRAM-SHA-1 and SCRAM-SHA-256 (RFC 5802, RFC 7677) as MongoDB runs them.

MongoDB's SCRAM-SHA-1 salts the hex MD5 of "<user>:mongo:<password>"; SCRAM-SHA-256 salts the
SASLprep'ed password. The server keeps only the salt, the iteration count, StoredKey and ServerKey.
"""
import base64
import hashlib
import hmac
import os
import sys

from .saslprep import saslprep

MECHANISMS = {"SCRAM-SHA-1": ("sha1", 16), "SCRAM-SHA-256": ("sha256", 28)}
DEFAULT_ITERATIONS = {"SCRAM-SHA-1": 10000, "SCRAM-SHA-256": 15000}


class AuthFailed(Exception):
    pass


class Credential:
    __slots__ = ("salt", "iterations", "stored_key", "server_key")

    def __init__(self, mechanism, user, password, iterations=None, salt=None):
        digest, salt_len = MECHANISMS[mechanism]
        if mechanism == "SCRAM-SHA-1":
            secret = hashlib.md5(("%s:mongo:%s" % (user, password)).encode("utf-8")).hexdigest()
        else:
            try:
                secret = saslprep(password)
            except ValueError as e:
                print("mongo_test_server: password of %r kept as it is: %s" % (user, e), file=sys.stderr)
                secret = password
        self.salt = salt if salt is not None else os.urandom(salt_len)
        self.iterations = iterations or DEFAULT_ITERATIONS[mechanism]
        salted = hashlib.pbkdf2_hmac(digest, secret.encode("utf-8"), self.salt, self.iterations)
        client_key = hmac.digest(salted, b"Client Key", digest)
        self.stored_key = hashlib.new(digest, client_key).digest()
        self.server_key = hmac.digest(salted, b"Server Key", digest)


def _attributes(message):
    out = {}
    for part in message.split(","):
        if len(part) < 2 or part[1] != "=":
            raise AuthFailed("malformed SCRAM attribute %r" % part)
        out.setdefault(part[0], part[2:])
    return out


def _unescape_user(name):
    if "=" in name.replace("=2C", "").replace("=3D", ""):
        raise AuthFailed("malformed SCRAM user name")
    return name.replace("=2C", ",").replace("=3D", "=")


class Conversation:
    """One SCRAM exchange. `lookup(user)` returns the user's Credential for this mechanism or None."""

    def __init__(self, mechanism, lookup, server_nonce=None):
        if mechanism not in MECHANISMS:
            raise AuthFailed("unsupported mechanism %s" % mechanism)
        self.mechanism = mechanism
        self.digest = MECHANISMS[mechanism][0]
        self.lookup = lookup
        self.server_nonce = server_nonce or base64.b64encode(os.urandom(24)).decode()
        self.user = None
        self.credential = None
        self.client_first_bare = None
        self.server_first = None
        self.nonce = None
        self.done = False

    def start(self, payload):
        """Takes client-first-message, returns server-first-message."""
        text = payload.decode("utf-8")
        if not (text.startswith("n,") or text.startswith("y,")):
            raise AuthFailed("SCRAM channel binding is not supported")
        gs2_end = text.find(",", 2)
        if gs2_end < 0:
            raise AuthFailed("malformed SCRAM gs2 header")
        self.gs2_header = text[:gs2_end + 1]
        self.client_first_bare = text[gs2_end + 1:]
        attrs = _attributes(self.client_first_bare)
        if "m" in attrs or "n" not in attrs or "r" not in attrs:
            raise AuthFailed("malformed SCRAM client-first-message")
        self.user = _unescape_user(attrs["n"])
        self.credential = self.lookup(self.user)
        if self.credential is None:
            raise AuthFailed("unknown user %r" % self.user)
        self.nonce = attrs["r"] + self.server_nonce
        self.server_first = "r=%s,s=%s,i=%d" % (
            self.nonce, base64.b64encode(self.credential.salt).decode(), self.credential.iterations)
        return self.server_first.encode()

    def finish(self, payload):
        """Takes client-final-message, returns server-final-message "v=..."; raises AuthFailed."""
        if self.server_first is None or self.done:
            raise AuthFailed("SCRAM message out of order")
        text = payload.decode("utf-8")
        proof_at = text.rfind(",p=")
        if proof_at < 0:
            raise AuthFailed("SCRAM client-final-message without proof")
        without_proof = text[:proof_at]
        attrs = _attributes(without_proof)
        if attrs.get("r") != self.nonce:
            raise AuthFailed("SCRAM nonce mismatch")
        if base64.b64decode(attrs.get("c", "")) != self.gs2_header.encode():
            raise AuthFailed("SCRAM channel binding mismatch")
        proof = base64.b64decode(text[proof_at + 3:])
        auth_message = ",".join((self.client_first_bare, self.server_first, without_proof)).encode()
        signature = hmac.digest(self.credential.stored_key, auth_message, self.digest)
        if len(proof) != len(signature):
            raise AuthFailed("SCRAM proof of the wrong length")
        client_key = bytes(a ^ b for a, b in zip(proof, signature))
        if not hmac.compare_digest(hashlib.new(self.digest, client_key).digest(), self.credential.stored_key):
            raise AuthFailed("SCRAM proof does not match")
        self.done = True
        server_signature = hmac.digest(self.credential.server_key, auth_message, self.digest)
        return b"v=" + base64.b64encode(server_signature)
