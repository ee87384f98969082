#!/usr/bin/python3
"""An independent model of the crypto core's digest generators, for the tests to compare with.

Usage:
  random_model.py md5 OP...   runs one MD5 generator; OP is s<hex> (seed) or g<count> (generate);
                              prints the hex of every generate on its own line. "chain<n>" runs the
                              feedback chain of the tests: n rounds of generate (16 + i mod 40
                              bytes) and seed with what came out; prints the last output.
  random_model.py g T DATA    prints G(t, data) in hex; T is a hex t or "none".
"""
import sys

sys.modules["_hashlib"] = None  # hashlib on built-in digests, not the system's TLS library
import hashlib
import struct


class DigestGenerator:
    L = 16

    def __init__(self):
        self.pending = False
        self.stage = 2
        self.v = bytes(self.L)
        self.m = bytes(self.L)
        self.o = bytes(self.L)
        self.available = 0
        self.md5 = hashlib.md5()

    def final(self):
        out = self.md5.digest()
        self.md5 = hashlib.md5()
        return out

    def seed(self, data):
        if self.stage == 2:
            m = bytearray(self.final())
            m[-1] |= 1
            self.m = bytes(m)
        if self.stage > 0:
            self.stage -= 1
        if self.stage == 0 and not self.pending:
            self.md5.update(self.v)
        self.md5.update(data)
        self.pending = True

    def step(self):
        n = int.from_bytes(self.v, "big")
        if self.stage != 0:
            v = bytearray(self.v)
            for i in range(self.L - 1, -1, -1):
                before = v[i]
                v[i] = (v[i] + 1) & 0xFF
                if before != 0:
                    break
            self.v = bytes(v)
        else:
            n = (n + int.from_bytes(self.m, "big")) % (1 << (8 * self.L))
            self.v = n.to_bytes(self.L, "big")

    def generate(self, n):
        if self.pending:
            self.pending = False
            self.available = 0
            self.v = self.final()
        out = b""
        if n <= self.available:
            out = self.o[self.L - self.available:self.L - self.available + n]
            self.available -= n
            return out
        while True:
            out += self.o[self.L - self.available:]
            n -= self.available
            self.md5.update(self.v)
            self.o = self.final()
            self.available = self.L
            self.step()
            if n <= self.L:
                break
        out += self.o[:n]
        self.available = self.L - n
        return out


def rotl(x, s):
    return ((x << s) | (x >> (32 - s))) & 0xFFFFFFFF


def sha1_block(h, block):
    w = list(struct.unpack(">16I", block))
    for i in range(16, 80):
        w.append(rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1))
    a, b, c, d, e = h
    for i in range(80):
        if i < 20:
            f, k = (b & c) | (~b & d), 0x5A827999
        elif i < 40:
            f, k = b ^ c ^ d, 0x6ED9EBA1
        elif i < 60:
            f, k = (b & c) | (b & d) | (c & d), 0x8F1BBCDC
        else:
            f, k = b ^ c ^ d, 0xCA62C1D6
        a, b, c, d, e = (rotl(a, 5) + f + e + k + w[i]) & 0xFFFFFFFF, a, rotl(b, 30), c, d
    return [(x + y) & 0xFFFFFFFF for x, y in zip(h, (a, b, c, d, e))]


def fips186_g(t, data):
    h = list(struct.unpack(">5I", t)) if t else [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0]
    return struct.pack(">5I", *sha1_block(h, data + bytes(64 - len(data))))


def main():
    if sys.argv[1] == "g":
        t = None if sys.argv[2] == "none" else bytes.fromhex(sys.argv[2])
        data = b"" if sys.argv[3] == "-" else bytes.fromhex(sys.argv[3])
        print(fips186_g(t, data).hex())
        return
    gen = DigestGenerator()
    for op in sys.argv[2:]:
        if op.startswith("chain"):
            last = b""
            for i in range(int(op[5:])):
                last = gen.generate(16 + i % 40)
                gen.seed(last)
            print(last.hex())
        elif op[0] == "s":
            gen.seed(bytes.fromhex(op[1:]))
        else:
            print(gen.generate(int(op[1:])).hex())


if __name__ == "__main__":
    main()
