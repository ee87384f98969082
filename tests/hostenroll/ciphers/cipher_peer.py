#!/usr/bin/python3
"""The stored-secret cipher types that run through cipher objects, modelled independently.

RC5-32/12 is the crypto core tests' model written from RFC 2040 (pycryptodome has no RC5); DES-CBC
is pycryptodome's.
Full 8-byte blocks are chained CBC from an IV; a tail of 1-7 bytes is XORed with the encryption
of the last full ciphertext block: for types 3 and 4 as one RC5 block (a zero IV), for the DES
path as one DES-CBC block from the fixed IV.

Usage: cipher_peer.py FIXED_IV_HEX, then one request per line on standard input:
  KIND KEY DATA   (KIND is 3, 4 or des; hexadecimal key and data) -> the enciphered data
"""
import os
import struct
import sys

from Cryptodome.Cipher import DES

MASK = 0xFFFFFFFF

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cryptocore"))
from rc5_peer import rc5_encrypt_block, rc5_expand  # noqa: E402  RC5 from RFC 2040


def rc5_decrypt_block(S, rounds, block):
    A, B = struct.unpack("<II", block)
    for i in range(rounds, 0, -1):
        B = (((B - S[2 * i + 1]) & MASK) >> (A & 31) | ((B - S[2 * i + 1]) & MASK) << (32 - (A & 31))) & MASK ^ A
        A = (((A - S[2 * i]) & MASK) >> (B & 31) | ((A - S[2 * i]) & MASK) << (32 - (B & 31))) & MASK ^ B
    return struct.pack("<II", (A - S[0]) & MASK, (B - S[1]) & MASK)


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def length_keeping(data, encrypt_block, iv, tail_pad):
    full = len(data) // 8 * 8
    out = bytearray()
    chain = iv
    for off in range(0, full, 8):
        chain = encrypt_block(xor(data[off:off + 8], chain))
        out += chain
    if full < len(data):
        out += xor(data[full:], tail_pad(chain))
    return bytes(out)


def rc5_type(key, data, iv):
    S = rc5_expand(key, 12)
    enc = lambda b: rc5_encrypt_block(S, 12, b)
    return length_keeping(data, enc, iv, enc)


def des_path(key, data, iv):
    ecb = DES.new(key, DES.MODE_ECB)
    return length_keeping(data, ecb.encrypt, iv, lambda last: ecb.encrypt(xor(last, iv)))


def main():
    iv = bytes.fromhex(sys.argv[1])
    for line in sys.stdin:
        kind, key, data = (line.split() + [""])[:3]
        key, data = bytes.fromhex(key), bytes.fromhex(data)
        if kind in ("3", "4"):
            print(rc5_type(key, data, iv).hex())
        else:
            print(des_path(key, data, iv).hex())


if __name__ == "__main__":
    main()
