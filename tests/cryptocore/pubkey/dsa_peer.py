#!/usr/bin/python3
"""DSA with SHA-1 by pycryptodome, the peer of the crypto core's DSA tests.

Usage:
  dsa_peer.py cases N     makes a key for every size of p (512 to 4096 bits, q of 160 bits) and N
                          random messages a key, signs each; one line a message:
                            <bits of p> <p> <q> <g> <x> <y> <message> <DER signature> <SPKI>
                          where SPKI is the public key as DER SubjectPublicKeyInfo.
  dsa_peer.py verify      reads lines "<p> <q> <g> <y> <message> <DER signature>" from standard
                          input and prints 1 (valid) or 0 (invalid) for each.
  dsa_peer.py k T KKEY Q  the per-signature value: (G(t, KKEY) || G(t, KKEY')) mod q with
                          KKEY' = (1 + KKEY + G(t, KKEY)) mod 2^160.
  dsa_peer.py sign P Q G X KKEY MESSAGE
                          r and s of the signature with the k of KKEY (t of FIPS 186-2 for k).
Every value is hex.
"""
import math
import os
import sys

from Cryptodome.Hash import SHA1
from Cryptodome.Math.Numbers import Integer
from Cryptodome.Math.Primality import COMPOSITE, test_probable_prime
from Cryptodome.PublicKey import DSA
from Cryptodome.Random.random import randrange
from Cryptodome.Signature import DSS
from Cryptodome.Util.asn1 import DerSequence
from Cryptodome.Util.number import getPrime

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "digests"))
from random_model import fips186_g  # noqa: E402

SIZES = (512, 1024, 2048, 3072, 4096)


def h(v):
    return "%x" % int(v)


# The product of the odd primes below 3000: candidates sharing a factor with it are passed over
# before the probable-prime test.
SMALL = 1
for n in range(3, 3000, 2):
    if all(n % d for d in range(3, int(n ** 0.5) + 1, 2)):
        SMALL *= n


def domain(bits):
    """p of the given bits with a 160-bit prime q dividing p - 1, and g of order q."""
    q = getPrime(160)
    while True:
        x = Integer.random(exact_bits=bits)
        p = x - (x % (2 * q)) + 1
        if p.size_in_bits() != bits or math.gcd(int(p), SMALL) != 1:
            continue
        if test_probable_prime(p) != COMPOSITE:
            break
    e = (p - 1) // q
    base = 2
    while True:
        g = pow(Integer(base), e, p)
        if g > 1:
            return int(p), int(q), int(g)
        base += 1


def make_key(bits):
    if bits == 1024:
        return DSA.generate(1024)  # pycryptodome's own domain for (1024, 160)
    p, q, g = domain(bits)
    x = randrange(1, q)
    return DSA.construct((pow(g, x, p), g, p, q, x))


def sign(key, message):
    digest = SHA1.new(message)
    if int(key.p).bit_length() == 1024:
        return DSS.new(key, "fips-186-3", encoding="der").sign(digest)
    k = randrange(2, int(key.q))
    r, s = key._sign(int.from_bytes(digest.digest(), "big"), k)
    return DerSequence([r, s]).encode()


def verify(key, message, signature):
    digest = SHA1.new(message)
    if int(key.p).bit_length() == 1024:
        try:
            DSS.new(key, "fips-186-3", encoding="der").verify(digest, signature)
            return True
        except ValueError:
            return False
    try:
        parts = DerSequence().decode(signature, nr_elements=2, only_ints_expected=True)
    except (ValueError, EOFError):
        return False
    return key._verify(int.from_bytes(digest.digest(), "big"), (parts[0], parts[1]))


K_T = bytes.fromhex("efcdab8998badcfe10325476c3d2e1f067452301")


def nonce(t, kkey, q):
    k0 = fips186_g(t, kkey)
    total = (1 + int.from_bytes(kkey, "big") + int.from_bytes(k0, "big")) % (1 << 160)
    k1 = fips186_g(t, total.to_bytes(20, "big"))
    return int.from_bytes(k0 + k1, "big") % q


def main():
    if sys.argv[1] == "cases":
        for bits in SIZES:
            key = make_key(bits)
            for _ in range(int(sys.argv[2])):
                message = os.urandom(randrange(0, 200))
                print(bits, h(key.p), h(key.q), h(key.g), h(key.x), h(key.y), message.hex() or "-",
                      sign(key, message).hex(), key.publickey().export_key("DER").hex())
    elif sys.argv[1] == "verify":
        for line in sys.stdin:
            p, q, g, y, message, signature = line.split()
            key = DSA.construct((int(y, 16), int(g, 16), int(p, 16), int(q, 16)))
            message = b"" if message == "-" else bytes.fromhex(message)
            print(1 if verify(key, message, bytes.fromhex(signature)) else 0)
    elif sys.argv[1] == "k":
        print(h(nonce(bytes.fromhex(sys.argv[2]), bytes.fromhex(sys.argv[3]), int(sys.argv[4], 16))))
    elif sys.argv[1] == "sign":
        p, q, g, x = (int(v, 16) for v in sys.argv[2:6])
        key = DSA.construct((pow(g, x, p), g, p, q, x))
        message = b"" if sys.argv[7] == "-" else bytes.fromhex(sys.argv[7])
        m = int.from_bytes(SHA1.new(message).digest(), "big")
        r, s = key._sign(m, nonce(K_T, bytes.fromhex(sys.argv[6]), q))
        print(h(r), h(s))


main()
