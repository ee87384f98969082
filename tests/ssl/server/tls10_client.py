#!/usr/bin/python3
"""A small TLS 1.0 client written for the server tests from RFC 2246 (and RFC 6101 for the 3.0
hello), with the suite TLS_RSA_WITH_RC4_128_SHA. It plays a few flights a normal client never
sends, and prints what the server answered as one JSON object:

  full             a normal handshake, one line of data both ways, close
  v2hello          the same, opened with an SSLv2-format hello (to a version-negotiating server)
  suite:NAME       a full handshake with RC4-MD5 or EXP-RC4-MD5 (temporary 512-bit RSA key) instead
  clientcert:KIND  a full handshake that answers a certificate request with the 1024-bit fixture
                   and a certificate verify that is right (good), wrong (bad) or missing (none)
  premaster:KIND   a pre-master secret that is wrong in one way (KIND: version, length, padding,
                   random); the handshake must fail only at the client's Finished, the same way for
                   every kind
  renegotiate      a full handshake, then a new client hello under the established keys
  hello:VERSION    only a hello of the given version ("3.0" or "3.1"), to see the server's answer
  suites:HEX       only a hello offering the given suite ids (hex, 4 digits each)

Usage: tls10_client.py PORT MODE
"""
import sys

sys.modules["_hashlib"] = None  # hashlib on built-in digests, not the system's TLS library
import hashlib
import json
import os
import socket
import struct

from Cryptodome.Cipher import ARC4, PKCS1_v1_5
from Cryptodome.PublicKey import RSA
from Cryptodome.Util.number import bytes_to_long, long_to_bytes

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "record"))
import tls_model  # noqa: E402  (the record tests' model of the RFC 2246 key schedule)
from tls_model import tls1_prf as prf  # noqa: E402

RC4_SHA = b"\x00\x05"
# The stream suites this client speaks: wire id and MAC digest.
SUITE_IDS = {"RC4-SHA": b"\x00\x05", "RC4-MD5": b"\x00\x04", "EXP-RC4-MD5": b"\x00\x03"}


class Connection:
    def __init__(self, port, suite="RC4-SHA"):
        self.suite = suite
        self.mac_name = tls_model.SUITES[suite][0]
        self.mac_length = hashlib.new(self.mac_name).digest_size
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.buffer = b""
        self.transcript = b""
        self.events = []
        self.read_cipher = self.write_cipher = None
        self.read_seq = self.write_seq = 0

    def send_record(self, content_type, body, version=b"\x03\x01"):
        if self.write_cipher:
            mac = tls_model.record_mac(301, self.mac_name, self.write_mac, self.write_seq, content_type, body)
            self.write_seq += 1
            body = self.write_cipher.encrypt(body + mac)
        self.sock.sendall(bytes([content_type]) + version + struct.pack(">H", len(body)) + body)

    def send_handshake(self, msg_type, body, version=b"\x03\x01"):
        message = bytes([msg_type]) + struct.pack(">I", len(body))[1:] + body
        self.transcript += message
        self.send_record(22, message, version)

    def read_exact(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def read_record(self):
        """(type, version, plaintext) or None when the server closed."""
        try:
            header = self.read_exact(5)
            body = self.read_exact(struct.unpack(">H", header[3:5])[0])
        except (EOFError, ConnectionResetError, socket.timeout):
            return None
        content_type = header[0]
        if self.read_cipher:
            plain = self.read_cipher.decrypt(body)
            body, mac = plain[:-self.mac_length], plain[-self.mac_length:]
            expected = tls_model.record_mac(301, self.mac_name, self.read_mac, self.read_seq, content_type, body)
            self.read_seq += 1
            if mac != expected:
                self.events.append({"record": content_type, "mac": "bad"})
                return content_type, header[1:3], body
        if content_type == 21:
            self.events.append({"alert": list(body)})
        else:
            self.events.append({"record": content_type, "version": header[1:3].hex(), "length": len(body)})
        return content_type, header[1:3], body

    def read_handshake_messages(self, until_type):
        """Handshake messages up to and including one of until_type; None when something else came."""
        messages, pending = [], b""
        while True:
            record = self.read_record()
            if record is None or record[0] != 22:
                return None
            pending += record[2]
            completed = self.events[-1].setdefault("messages", [])
            while len(pending) >= 4:
                length = struct.unpack(">I", b"\x00" + pending[1:4])[0]
                if len(pending) < 4 + length:
                    break
                message, pending = pending[:4 + length], pending[4 + length:]
                self.transcript += message
                messages.append((message[0], message[4:]))
                completed.append(message[0])
                if message[0] == until_type:
                    return messages

    def drain(self):
        while self.read_record() is not None:
            pass


def client_hello(version=b"\x03\x01", suites=RC4_SHA, random=None):
    random = random or os.urandom(32)
    body = version + random + b"\x00" + struct.pack(">H", len(suites)) + suites + b"\x01\x00"
    return random, body


def v2_client_hello(challenge, specs=b"\x00\x00\x05"):
    """The SSLv2-format CLIENT-HELLO of a client that can do TLS 1.0: (record, body)."""
    body = b"\x01\x03\x01" + struct.pack(">HHH", len(specs), 0, len(challenge)) + specs + challenge
    return bytes([0x80 | (len(body) >> 8), len(body) & 0xFF]) + body, body


def premaster_block(kind, modulus_bytes):
    """The bytes the client encrypts (or the raw block for 'padding'), by kind."""
    secret = b"\x03\x01" + os.urandom(46)
    if kind == "version":
        return b"\x03\x00" + secret[2:], True
    if kind == "length":
        return secret[:47], True
    if kind == "random":
        return os.urandom(48), True
    if kind == "padding":
        # A block whose padding is not type 2: encrypted raw.
        block = b"\x00\x01" + b"\xff" * (modulus_bytes - 3 - 48) + b"\x00" + secret
        return block, False
    return secret, True


FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "fixtures")


def certificate_verify(transcript, key_pem, spoil):
    """The RSA signature of a TLS 1.0 certificate verify: MD5 and SHA-1 of the handshake so far."""
    key = RSA.import_key(open(key_pem, "rb").read())
    digest = bytearray(hashlib.md5(transcript).digest() + hashlib.sha1(transcript).digest())
    if spoil:
        digest[0] ^= 1
    k = (key.n.bit_length() + 7) // 8
    block = b"\x00\x01" + b"\xff" * (k - 3 - len(digest)) + b"\x00" + bytes(digest)
    signature = long_to_bytes(pow(bytes_to_long(block), key.d, key.n), k)
    return struct.pack(">H", len(signature)) + signature


def handshake(conn, premaster_kind="good", v2_hello=False, client_cert=None):
    if v2_hello:
        # The challenge becomes the client random; the hello body starts the handshake hashes.
        client_random = os.urandom(32)
        record, body = v2_client_hello(client_random)
        conn.transcript = body
        conn.sock.sendall(record)
    else:
        client_random, body = client_hello(suites=SUITE_IDS[conn.suite])
        conn.send_handshake(1, body)
    messages = conn.read_handshake_messages(14)
    if messages is None:
        return None
    server_hello = dict(messages)[2]
    server_random = server_hello[2:34]
    certificates = dict(messages)[11]
    first_length = struct.unpack(">I", b"\x00" + certificates[3:6])[0]
    key = RSA.import_key(certificates[6:6 + first_length])
    if 12 in dict(messages):
        # A temporary RSA key, signed with the certificate's key over both randoms.
        params = dict(messages)[12]
        n_length = struct.unpack(">H", params[:2])[0]
        n = params[2:2 + n_length]
        e_length = struct.unpack(">H", params[2 + n_length:4 + n_length])[0]
        e = params[4 + n_length:4 + n_length + e_length]
        signed = params[:4 + n_length + e_length]
        signature = params[6 + n_length + e_length:]
        k = (key.n.bit_length() + 7) // 8
        block = long_to_bytes(pow(bytes_to_long(signature), key.e, key.n), k)
        digest = hashlib.md5(client_random + server_random + signed).digest() + \
            hashlib.sha1(client_random + server_random + signed).digest()
        if block != b"\x00\x01" + b"\xff" * (k - 3 - 36) + b"\x00" + digest:
            conn.events.append({"server_key_exchange": "bad signature"})
            return None
        conn.events.append({"server_key_exchange": len(n) * 8})
        key = RSA.construct((bytes_to_long(n), bytes_to_long(e)))
    k = (key.n.bit_length() + 7) // 8
    block, pad = premaster_block(premaster_kind, k)
    if pad:
        encrypted = PKCS1_v1_5.new(key).encrypt(block)
    else:
        encrypted = long_to_bytes(pow(bytes_to_long(block), key.e, key.n), k)
    if client_cert and 13 in dict(messages):
        der = open(os.path.join(FIXTURES, "server1024.cert.der"), "rb").read()
        entry = struct.pack(">I", len(der))[1:] + der
        conn.send_handshake(11, struct.pack(">I", len(entry))[1:] + entry)
    conn.send_handshake(16, struct.pack(">H", len(encrypted)) + encrypted)
    if client_cert in ("good", "bad") and 13 in dict(messages):
        conn.send_handshake(15, certificate_verify(conn.transcript, os.path.join(FIXTURES, "server1024.key.pem"),
                                                   client_cert == "bad"))
    premaster = block if pad and len(block) == 48 else block[-48:]
    master = prf(premaster, b"master secret", client_random + server_random, 48)
    conn.write_mac, conn.read_mac, write_key, read_key, _, _ = tls_model.derive(
        301, conn.suite, master, client_random, server_random)
    conn.send_record(20, b"\x01")
    conn.write_cipher, conn.write_seq = ARC4.new(write_key), 0
    verify = prf(master, b"client finished",
                 hashlib.md5(conn.transcript).digest() + hashlib.sha1(conn.transcript).digest(), 12)
    conn.send_handshake(20, verify)
    record = conn.read_record()
    if record is None or record[0] != 20:
        return None
    conn.read_cipher, conn.read_seq = ARC4.new(read_key), 0
    expected = prf(master, b"server finished",
                   hashlib.md5(conn.transcript).digest() + hashlib.sha1(conn.transcript).digest(), 12)
    record = conn.read_record()
    if record is None or record[0] != 22 or record[2][4:] != expected:
        return None
    return True


def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    suite = "RC4-SHA"
    client_cert = None
    if mode.startswith("suite:"):
        suite, mode = mode[6:], "full"
    if mode.startswith("clientcert:"):
        client_cert, mode = mode[11:], "full"
    conn = Connection(port, suite)
    result = {"mode": mode}
    if mode.startswith("hello:"):
        version = b"\x03\x00" if mode == "hello:3.0" else b"\x03\x01"
        conn.send_handshake(1, client_hello(version)[1], version)
        conn.read_handshake_messages(14)
    elif mode.startswith("suites:"):
        conn.send_handshake(1, client_hello(suites=bytes.fromhex(mode[7:]))[1])
        messages = conn.read_handshake_messages(14)
        if messages:
            server_hello = dict(messages)[2]
            at = 35 + server_hello[34]
            result["suite"] = server_hello[at:at + 2].hex()
    elif mode.startswith("premaster:") or mode in ("full", "v2hello"):
        kind = mode[10:] if mode.startswith("premaster:") else "good"
        result["handshake"] = handshake(conn, kind, v2_hello=mode == "v2hello", client_cert=client_cert) is True
        if result["handshake"]:
            conn.send_record(23, b"ping\n")
            record = conn.read_record()
            result["received"] = record[2].decode() if record and record[0] == 23 else None
            conn.send_record(21, b"\x01\x00")
        conn.drain()
    elif mode == "renegotiate":
        result["handshake"] = handshake(conn) is True
        conn.transcript = b""
        conn.send_handshake(1, client_hello()[1])
        conn.read_record()
        conn.send_record(23, b"ping\n")
        record = conn.read_record()
        result["received"] = record[2].decode() if record and record[0] == 23 else None
        if result["received"]:
            conn.send_record(21, b"\x01\x00")
        conn.drain()
    result["events"] = conn.events
    print(json.dumps(result))


if __name__ == "__main__":
    main()
