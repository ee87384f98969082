#!/usr/bin/python3
"""The 4GL side of the caller check, which the tests play against the agent's routines.

It shares the credential seed and token serial with the agent, derives the credential key for a
key time through the token-code engine (the independent model in tests/tokencode/model), and answers
a challenge with cipher type 4: RC5-32/12-CBC under the 16-byte derived key from the fixed IV (RC5
from RFC 2040, in tests/hostenroll/ciphers/cipher_peer.py; pycryptodome has no RC5).

Reads one request per line on standard input, writes one line per request:
  key SEED SERIAL KEYTIME              -> the 16-byte derived key, hexadecimal
  answer SEED SERIAL KEYTIME CHALLENGE IV -> "iLookup iCford", the two answer words (signed 32-bit)
  proof SEED SERIAL KEYTIME WHO IV        -> the agent's proof word for WHO (signed 32-bit)
  mix BLOCK KEY FLAG                   -> the mixed block and key, hexadecimal
  encipher SEED WORD DATA              -> DATA (whole 8-byte blocks) enciphered as the credential's
                                          DES type does: CBC from a zero chain under the word's
                                          block mixed under the seed's first 8 bytes
"""
import os
import struct
import sys

from Cryptodome.Cipher import DES

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tokencode", "model"))
sys.path.insert(0, os.path.join(HERE, "..", "hostenroll", "ciphers"))
import cipher_peer as cp  # noqa: E402
import tcode_model as tm  # noqa: E402


def derive_key(seed, serial, key_time):
    ctx = tm.TcodeContext()
    ctx.tcode_init()  # 8-digit codes, 60-second interval
    assert ctx.tcode_set_seed(seed, 128) == 0
    assert ctx.tcode_set_serial(serial) == 0
    assert ctx.tcode_set_start_date(tm.date_from_time(key_time)) == 0
    text = ""
    for slot in range(6):
        status, code, _ = ctx.tcode_get_code(slot)
        assert status == 0 and len(code) == 8, (status, code)
        text += code
    g1, g2, g3 = int(text[0:9]), int(text[9:18]), int(text[18:27])
    g4, g5, g6 = int(text[27:36]), int(text[36:45]), int(text[45:48])
    m = 0xFFFFFFFF
    w0 = ((g1 << 8) & m) | ((g2 >> 16) & 0xFF)
    w1 = ((g2 << 16) & m) | ((g3 >> 8) & 0xFFFF)
    w2 = ((g3 << 24) & m) | (g4 & 0xFFFFFF)
    w3 = ((g5 << 8) & m) | (g6 & 0xFF)
    return struct.pack(">IIII", w0, w1, w2, w3)


def signed(word):
    return word - (1 << 32) if word >= 1 << 31 else word


def main():
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        if f[0] == "mix":
            block, key = bytearray(bytes.fromhex(f[1])), bytearray(bytes.fromhex(f[2]))
            tm.CredMixBlock(block, key, int(f[3]))
            print(block.hex(), key.hex())
            continue
        if f[0] == "encipher":
            block = tm.CredWordToBlock(int(f[2]))
            key = bytearray(bytes.fromhex(f[1])[0:8])
            tm.CredMixBlock(block, key, 1)
            des = DES.new(bytes(block), DES.MODE_CBC, iv=bytes(8))
            print(des.encrypt(bytes.fromhex(f[3])).hex())
            continue
        seed, serial, key_time = bytes.fromhex(f[1]), f[2], int(f[3])
        derived = derive_key(seed, serial, key_time)
        if f[0] == "key":
            print(derived.hex())
            continue
        # Type 4 on one 8-byte block: RC5-32/12 of the block XOR the fixed IV.
        schedule = cp.rc5_expand(derived, 12)
        iv = bytes.fromhex(f[5])
        value = int(f[4]) & 0xFFFFFFFF
        if f[0] == "answer":
            # The agent deciphers the answer and expects the challenge twice.
            block = cp.xor(struct.pack(">II", value, value), iv)
            a, b = struct.unpack(">II", cp.rc5_encrypt_block(schedule, 12, block))
            print(signed(a), signed(b))
        elif f[0] == "proof":
            # The agent's proof: its decipherment of (who, not who).
            block = cp.rc5_decrypt_block(schedule, 12, struct.pack(">II", value, value ^ 0xFFFFFFFF))
            a, _ = struct.unpack(">II", cp.xor(block, iv))
            print(signed(a))
        else:
            raise SystemExit(f"unknown request {f[0]}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
