#!/usr/bin/python3
"""The authenticator of request 47, independently: MD5 over the last four characters of the time
printed in lower-case hexadecimal followed by "d", then the 16 node-secret bytes.

usage: authenticator_reference.py SECRET-HEX TIME...   (one authenticator in hex per time)
"""
import sys

sys.modules["_hashlib"] = None  # hashlib on built-in digests, not the system's TLS library
import hashlib

secret = bytes.fromhex(sys.argv[1])
assert len(secret) == 16
for time in map(int, sys.argv[2:]):
    tag = (format(time, "x") + "d")[-4:].encode()
    print(hashlib.md5(tag + secret).hexdigest())
