#!/usr/bin/python3
"""Reads certificates with asn1crypto (an independent implementation) and prints, one line each,
the fields the X.509 peer test compares: file, version, serial, validity texts, subject text, subject
hash, issuer hash, extension count, key bits and the whole DER's length."""
import sys

sys.modules["_hashlib"] = None  # hashlib on built-in digests, not the system's TLS library
import hashlib

from asn1crypto import x509

SHORT = {"country_name": "C", "organization_name": "O", "organizational_unit_name": "OU", "common_name": "CN"}


def name_hash(name):
    digest = hashlib.md5(name.dump()).digest()
    return "%08x" % int.from_bytes(digest[:4], "little")


def oneline(name):
    text = ""
    for rdn in name.chosen:
        for ava in rdn:
            text += "/%s=%s" % (SHORT[ava["type"].native], ava["value"].native)
    return text


def main():
    for path in sys.argv[1:]:
        data = open(path, "rb").read()
        cert = x509.Certificate.load(data)
        tbs = cert["tbs_certificate"]
        serial = "%X" % cert.serial_number
        if len(serial) % 2:
            serial = "0" + serial
        validity = tbs["validity"]
        extensions = tbs["extensions"]
        fields = [
            path.rsplit("/", 1)[-1],
            str({"v1": 0, "v2": 1, "v3": 2}[tbs["version"].native]),
            serial,
            validity["not_before"].chosen.contents.decode(),
            validity["not_after"].chosen.contents.decode(),
            oneline(cert.subject),
            name_hash(cert.subject),
            name_hash(cert.issuer),
            str(len(extensions) if extensions.native else 0),
            str(cert.public_key.bit_size),
            str(len(data)),
        ]
        print("|".join(fields))


if __name__ == "__main__":
    main()
