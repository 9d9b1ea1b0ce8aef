"""The RFC 2253 subject of a client certificate, as MongoDB matches it against $external users."""
import subprocess


def subject_of(der):
    """Subject of a DER certificate in OpenSSL's RFC 2253 form (the form the drivers compute too)."""
    result = subprocess.run(
        ["openssl", "x509", "-inform", "DER", "-noout", "-subject", "-nameopt", "RFC2253"],
        input=der, capture_output=True, timeout=60, check=False)
    if result.returncode != 0:
        raise ValueError("openssl cannot read the client certificate: %s" % result.stderr.decode(errors="replace"))
    text = result.stdout.decode("utf-8").strip()
    return text[len("subject="):].strip() if text.startswith("subject=") else text
