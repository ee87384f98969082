#!/usr/bin/python3
"""An independent model of the token-code engine's AES mode, for the tests to compare with.

Reads one JSON object from standard input:
  seed (hex, 16 bytes), serial and alt_id (hex-digit texts), type, block_byte, digits, interval,
  derive (0/1), derivation (text), time_keys (0/1), start (seconds since 1970, UTC), slots (list),
  fill_a, fill_b (the two fill bytes).
Prints one line per slot: the slot and its code. AES is pycryptodome's.
"""
import datetime
import json
import sys

from Cryptodome.Cipher import AES


def aes(key, block):
    return AES.new(key, AES.MODE_ECB).encrypt(block)


def pack_hex(text, nbytes=4):
    """Right-aligned hex nibbles of the last 2*nbytes characters; zero nibbles in front."""
    text = text[-2 * nbytes:]
    text = "0" * (2 * nbytes - len(text)) + text
    return bytes.fromhex(text)


def bcd(v):
    return ((v // 10) << 4) | (v % 10)


def bcd8(four):
    v = 0
    for b in four:
        v = ((v * 256 + b) & 0xFFFFFFFF) % 100000000
    digits = "%08d" % v
    return digits


class Token:
    def __init__(self, p):
        self.p = p
        self.seed = bytes.fromhex(p["seed"])
        serial = p["serial"]
        serial = serial[-8:] if len(serial) >= 8 else "0" * (8 - len(serial)) + serial
        self.serial = pack_hex(serial)
        self.alt = pack_hex(p["alt_id"][:8])
        self.a = p["fill_a"]
        self.b = p["fill_b"]
        self.master = None
        self.last_string = None
        self.chain = {}  # level -> (value, key)

    def master_key(self):
        if not self.p["derive"]:
            return self.seed
        if self.master is None or self.last_string != self.p["derivation"]:
            block = bytes([self.b] * 8) + self.serial + pack_hex(self.p["derivation"][-8:])
            self.master = aes(self.seed, block)
            self.last_string = self.p["derivation"]
        return self.master

    def current_key(self, when):
        master = self.master_key()
        if not self.p["time_keys"]:
            return master
        parts = [bcd(when.year // 100), bcd(when.year % 100)]
        key = aes(master, self.chain_block(parts))
        for value in (when.month, when.day, when.hour):
            parts.append(bcd(value))
            key = aes(key, self.chain_block(parts))
        return key

    def chain_block(self, parts):
        return bytes(parts) + bytes([self.a] * (8 - len(parts))) + self.serial + bytes([self.b] * 4)

    def codes(self, slot):
        interval = self.p["interval"]
        t = self.p["start"] + slot * interval
        block_t = t - t % (4 * interval)
        k = (t - block_t) // interval
        when = datetime.datetime.fromtimestamp(t, datetime.timezone.utc)
        bt = datetime.datetime.fromtimestamp(block_t, datetime.timezone.utc)
        if self.p["type"] == 1:
            head = bytes([self.a] * 7)
        else:
            head = bytes(bcd(v) for v in (bt.year // 100, bt.year % 100, bt.month, bt.day,
                                          bt.hour, bt.minute, bt.second))
        tail = bytes([self.b] * 4) if self.p["type"] == 0 else self.alt
        block = head + bytes([self.p["block_byte"] & 0xFF]) + self.serial + tail
        cipher = aes(self.current_key(when), block)
        digits = self.p["digits"]
        return bcd8(cipher[4 * k:4 * k + 4])[8 - digits:]


def main():
    p = json.load(sys.stdin)
    token = Token(p)
    for slot in p["slots"]:
        print(slot, token.codes(slot))


main()
