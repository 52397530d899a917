#!/usr/bin/env python3
"""An independent check of a DSSE envelope with an in-toto statement, for
the tests of oadtool attest: written from DSSE's and in-toto's documents,
using none of the kit's code, with the openssl command line for ECDSA.

    check_dsse.py ENVELOPE PUBLIC_KEY.pem SUBJECT_FILE...

Checks that the envelope's payload type is in-toto's, that its first
signature (base64 DER) verifies with the key over SHA-256 of the
pre-authentication encoding, that the payload is a Statement v1 with the
SLSA provenance v1 predicate, and that each SUBJECT_FILE's SHA-256 is a
subject's digest. Prints "valid" and exits 0, or prints the fault and exits 1.
"""
import base64
import hashlib
import json
import os
import subprocess
import sys
import tempfile


def fail(message):
    print(message)
    sys.exit(1)


def main():
    envelope_path, key, subjects = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(envelope_path, encoding="utf-8") as f:
        envelope = json.load(f)
    payload_type = envelope["payloadType"]
    if payload_type != "application/vnd.in-toto+json":
        fail("payloadType " + payload_type)
    payload = base64.b64decode(envelope["payload"], validate=True)
    type_bytes = payload_type.encode()
    pae = b"DSSEv1 %d %s %d %s" % (len(type_bytes), type_bytes, len(payload), payload)
    signature = base64.b64decode(envelope["signatures"][0]["sig"], validate=True)
    with tempfile.TemporaryDirectory() as work:
        pae_path, sig_path = os.path.join(work, "pae"), os.path.join(work, "sig.der")
        with open(pae_path, "wb") as f:
            f.write(pae)
        with open(sig_path, "wb") as f:
            f.write(signature)
        run = subprocess.run(["openssl", "dgst", "-sha256", "-verify", key, "-signature", sig_path, pae_path],
                             capture_output=True, text=True)
        if run.returncode != 0:
            fail("signature: " + run.stdout.strip() + run.stderr.strip())
    statement = json.loads(payload)
    if statement["_type"] != "https://in-toto.io/Statement/v1":
        fail("_type " + statement["_type"])
    if statement["predicateType"] != "https://slsa.dev/provenance/v1":
        fail("predicateType " + statement["predicateType"])
    predicate = statement["predicate"]
    if "buildType" not in predicate["buildDefinition"] or "id" not in predicate["runDetails"]["builder"]:
        fail("the predicate lacks buildType or builder.id")
    digests = [s["digest"]["sha256"] for s in statement["subject"]]
    for path in subjects:
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        if digest not in digests:
            fail("no subject has the SHA-256 of " + path)
    print("valid")


if __name__ == "__main__":
    main()
