#!/usr/bin/python3
# pycryptodome as the independent side of the RSA tests.
#
#   rsa_peer.py make <seed>
#     makes keys (two primes of 1023, 1536, 2048, 3072 and 512 bits, three primes of 1024 and 2048 bits)
#     and, for each, PKCS#1 v1.5 signatures (MD2, MD5, SHA-1; two-prime keys) and encryptions of
#     random messages:
#       key <id> <n> <e> <d> <count> <primes...> <prime exponents...> <coefficients...>
#       sig <id> <md2|md5|sha1> <message> <signature>
#       enc <id> <message> <ciphertext>
#       blind <id> <A> <A inverse>   (the blinding pair, from the generator model of ../digests)
#   rsa_peer.py check < lines
#     checks what the crypto core made and prints "ok" or "bad" per line:
#       sig <n> <e> <digest> <message> <signature>     (verified with the public key)
#       enc <n> <e> <d> <p> <q> <message> <ciphertext>  (decrypted with the private key)
# Numbers and bytes are hex.
import sys

sys.modules["_hashlib"] = None  # hashlib on built-in digests, not the system's TLS library
import hashlib
import os
import random

from Cryptodome.Cipher import PKCS1_v1_5
from Cryptodome.Hash import MD2, MD5, SHA1
from Cryptodome.PublicKey import RSA
from Cryptodome.Signature import pkcs1_15
from Cryptodome.Util.number import getPrime, inverse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "digests"))
from random_model import DigestGenerator  # noqa: E402

HASHES = {"md2": MD2, "md5": MD5, "sha1": SHA1}
E = 65537


def h(v):
    return format(v, "x")


def primes_for(bits, count, rng):
    while True:
        sizes = [bits // count + (1 if i < bits % count else 0) for i in range(count)]
        primes = [getPrime(s, randfunc=rng.randbytes) for s in sizes]
        n = 1
        for p in primes:
            n *= p
        if n.bit_length() != bits or len(set(primes)) != count:
            continue
        phi = 1
        for p in primes:
            phi *= p - 1
        if all((p - 1) % E for p in primes):
            return sorted(primes, reverse=True), n, inverse(E, phi)


def blinding_pair(a, b, e, n):
    """r from the MD5 generator seeded with MD5(a padded || MD5(b padded)); A = r^e, r^-1 mod n."""
    size = (n.bit_length() + 7) // 8

    def padded(x):
        octets = x.to_bytes((x.bit_length() + 7) // 8 or 1, "big")
        return octets + bytes(size - len(octets))

    d1 = hashlib.md5(padded(b)).digest()
    d2 = hashlib.md5(padded(a) + d1).digest()
    generator = DigestGenerator()
    generator.seed(d2)
    while True:
        r = int.from_bytes(b"\x00" + generator.generate(size)[1:], "big")
        try:
            return pow(r, e, n), pow(r, -1, n)
        except ValueError:
            continue


def make(seed):
    rng = random.Random(seed)
    shapes = [(1023, 2), (1536, 2), (2048, 2), (3072, 2), (1024, 3), (2048, 3), (512, 2)]
    for ident, (bits, count) in enumerate(shapes):
        primes, n, d = primes_for(bits, count, rng)
        exps = [d % (p - 1) for p in primes]
        # PKCS#1: q^-1 mod p, then for each further prime the inverse of the product before it.
        coefs = [inverse(primes[1], primes[0])]
        product = primes[0] * primes[1]
        for p in primes[2:]:
            coefs.append(inverse(product, p))
            product *= p
        print("key", ident, h(n), h(E), h(d), count, *map(h, primes), *map(h, exps), *map(h, coefs))
        print("blind", ident, *map(h, blinding_pair(primes[0], primes[1], E, n)))
        k = (bits + 7) // 8
        public = RSA.construct((n, E))
        for length in (0, 1, 37, k - 11):
            message = rng.randbytes(length)
            print("enc", ident, message.hex() or "-", PKCS1_v1_5.new(public).encrypt(message).hex())
        if count == 2:
            key = RSA.construct((n, E, d, primes[0], primes[1]))
            for name, hash_module in HASHES.items():
                for length in (0, 3, 200):
                    message = rng.randbytes(length)
                    signature = pkcs1_15.new(key).sign(hash_module.new(message))
                    print("sig", ident, name, message.hex() or "-", signature.hex())


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def check():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "sig":
            n, e = int(words[1], 16), int(words[2], 16)
            digest = HASHES[words[3]].new(unhex(words[4]))
            try:
                pkcs1_15.new(RSA.construct((n, e))).verify(digest, unhex(words[5]))
                print("ok")
            except ValueError:
                print("bad")
        elif words[0] == "enc":
            n, e, d, p, q = (int(w, 16) for w in words[1:6])
            key = RSA.construct((n, e, d, p, q))
            sentinel = b"\x00sentinel"
            plain = PKCS1_v1_5.new(key).decrypt(unhex(words[7]), sentinel)
            print("ok" if plain == unhex(words[6]) else "bad")


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(int(sys.argv[2]))
    else:
        check()
