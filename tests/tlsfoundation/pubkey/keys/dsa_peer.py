#!/usr/bin/python3
# The independent side of the DSA tests: pycryptodome's DSA with SHA-1 and DER signatures.
#
#   dsa_peer.py make SEED      makes a key on each committed parameter set (1024 bits with a 160-bit q,
#                              2048 bits with a 256-bit q) and prints
#       key NAME P Q G Y X          its components
#       sig NAME MESSAGE SIGNATURE  signatures pycryptodome made
#   dsa_peer.py check          reads "key NAME P Q G Y" and "sig NAME MESSAGE SIGNATURE" lines made by our
#                              side and prints one "FAIL ..." line per signature that does not verify,
#                              then "checked N".
import os
import random
import sys

from Cryptodome.Hash import SHA1
from Cryptodome.PublicKey import DSA
from Cryptodome.Signature import DSS


def unhex(s):
    return b'' if s == '-' else bytes.fromhex(s)


def make(seed):
    rng = random.Random(seed)
    for name, bits in (('dsa1024', 1024), ('dsa2048', 2048)):
        with open(os.path.join(os.path.dirname(__file__), 'fixtures', '%s.params' % name)) as f:
            p, q, g = (int(v, 16) for v in f.read().split())
        key = DSA.generate(bits, domain=(p, q, g))
        print('key', name, *(format(v, 'x') for v in (key.p, key.q, key.g, key.y, key.x)))
        signer = DSS.new(key, 'fips-186-3', encoding='der')
        for length in (0, 3, 64, 200):
            message = bytes(rng.getrandbits(8) for _ in range(length))
            print('sig', name, message.hex() or '-', signer.sign(SHA1.new(message)).hex())


def check():
    keys = {}
    checked = 0
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        if f[0] == 'key':
            p, q, g, y = (int(v, 16) for v in f[2:6])
            keys[f[1]] = DSA.construct((y, g, p, q))
            continue
        verifier = DSS.new(keys[f[1]], 'fips-186-3', encoding='der')
        try:
            verifier.verify(SHA1.new(unhex(f[2])), unhex(f[3]))
        except ValueError:
            print('FAIL', line.strip())
        checked += 1
    print('checked', checked)


if __name__ == '__main__':
    make(int(sys.argv[2])) if sys.argv[1] == 'make' else check()
