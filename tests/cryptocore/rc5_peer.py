#!/usr/bin/python3
"""RC5-32/r/b written from RFC 2040 (pycryptodome and nettle have no RC5), for the tests to compare
with: the key expansion, the block encryption and CBC encryption without padding.

Usage: rc5_peer.py, then one request per line on standard input:
  ROUNDS KEY IV DATA   (decimal rounds; hexadecimal key, 8-byte IV and data of whole blocks;
                        "-" for an empty key or data)
-> the CBC ciphertext in hexadecimal, one line per request.
"""
import struct
import sys

MASK = 0xFFFFFFFF
P32, Q32 = 0xB7E15163, 0x9E3779B9


def rotl(x, s):
    s &= 31
    return ((x << s) | (x >> (32 - s))) & MASK


def rc5_expand(key, rounds):
    c = max(1, (len(key) + 3) // 4)
    padded = key + bytes(4 * c - len(key))
    L = list(struct.unpack("<%dI" % c, padded))
    t = 2 * rounds + 2
    S = [(P32 + i * Q32) & MASK for i in range(t)]
    A = B = i = j = 0
    for _ in range(3 * max(t, c)):
        A = S[i] = rotl((S[i] + A + B) & MASK, 3)
        B = L[j] = rotl((L[j] + A + B) & MASK, (A + B) & MASK)
        i = (i + 1) % t
        j = (j + 1) % c
    return S


def rc5_encrypt_block(S, rounds, block):
    A, B = struct.unpack("<II", block)
    A = (A + S[0]) & MASK
    B = (B + S[1]) & MASK
    for i in range(1, rounds + 1):
        A = (rotl(A ^ B, B) + S[2 * i]) & MASK
        B = (rotl(B ^ A, A) + S[2 * i + 1]) & MASK
    return struct.pack("<II", A, B)


def rc5_cbc_encrypt(key, rounds, iv, data):
    S = rc5_expand(key, rounds)
    chain, out = iv, bytearray()
    for off in range(0, len(data), 8):
        chain = rc5_encrypt_block(S, rounds, bytes(a ^ b for a, b in zip(data[off:off + 8], chain)))
        out += chain
    return bytes(out)


def main():
    for line in sys.stdin:
        rounds, key, iv, data = (bytes.fromhex(f.strip("-")) if n else int(f) for n, f in enumerate(line.split()))
        print(rc5_cbc_encrypt(key, rounds, iv, data).hex())


if __name__ == "__main__":
    main()
