#!/usr/bin/python3
"""An independent SSL 2.0 peer (client or server) for the engine's tests.

Written from the SSL 2.0 protocol draft (Hickman, 1995): two- and three-byte record headers, the
MD5 record MAC over secret, data, padding and sequence number, KEY-MATERIAL-n = MD5(master key,
"n", challenge, connection id), the eight hello/key/finished/verify/certificate messages and the
three-byte error message. Ciphers, MD5 and RSA come from pycryptodome (Debian's /usr/bin/python3).

server: listens on 127.0.0.1 (a free port, printed as "PORT <n>"), serves --connections
connections one after the other, answers each application message with b"echo:" + message.
client: connects, runs the handshake (again with the session id when --resume), sends --message
and expects the echo. Both print "OK <suite> hit=<0|1> [peer-cert]" per connection and end with 0;
any protocol failure prints "FAIL <reason>" and ends with 1.
"""

import argparse
import os
import socket
import struct
import sys

from Cryptodome.Cipher import ARC2, ARC4, DES, DES3, PKCS1_v1_5
from Cryptodome.Hash import MD5
from Cryptodome.PublicKey import RSA
from Cryptodome.Signature import pkcs1_15

# name: (3-byte kind, cipher, key length, secret bytes for export suites (0 = all), IV length)
SUITES = {
    "RC4-MD5": (b"\x01\x00\x80", "rc4", 16, 0, 0),
    "EXP-RC4-MD5": (b"\x02\x00\x80", "rc4", 16, 5, 0),
    "RC2-CBC-MD5": (b"\x03\x00\x80", "rc2", 16, 0, 8),
    "EXP-RC2-CBC-MD5": (b"\x04\x00\x80", "rc2", 16, 5, 8),
    "DES-CBC-MD5": (b"\x06\x00\x40", "des", 8, 0, 8),
    "DES-CBC3-MD5": (b"\x07\x00\xc0", "des3", 24, 0, 8),
    "EXP-RC4-64-MD5": (b"\x08\x00\x80", "rc4", 16, 8, 0),
}
KIND_TO_NAME = {v[0]: k for k, v in SUITES.items()}

MT_ERROR, MT_CLIENT_HELLO, MT_CLIENT_MASTER_KEY, MT_CLIENT_FINISHED = 0, 1, 2, 3
MT_SERVER_HELLO, MT_SERVER_VERIFY, MT_SERVER_FINISHED = 4, 5, 6
MT_REQUEST_CERTIFICATE, MT_CLIENT_CERTIFICATE = 7, 8
ERR_NO_CIPHER, ERR_NO_CERTIFICATE, ERR_BAD_CERTIFICATE = 1, 2, 4


class Fail(Exception):
    pass


def make_cipher(kind, key, iv, encrypt):
    if kind == "rc4":
        return ARC4.new(key)
    if kind == "rc2":
        return ARC2.new(key, ARC2.MODE_CBC, iv, effective_keylen=len(key) * 8)
    if kind == "des":
        return DES.new(key, DES.MODE_CBC, iv)
    return DES3.new(key, DES3.MODE_CBC, iv)


class Record:
    """The SSL 2.0 record layer of one side."""

    def __init__(self, sock, faults):
        self.sock = sock
        self.faults = set(faults)
        self.read_seq = 0
        self.write_seq = 0
        self.encrypting = False

    def recv_exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise EOFError("peer closed")
            out += chunk
        return out

    def start(self, suite, read_key, write_key, iv):
        _, kind, _, _, _ = SUITES[suite]
        self.block = 1 if kind == "rc4" else 8
        self.read_key, self.write_key = read_key, write_key
        self.dec = make_cipher(kind, read_key, iv, False)
        self.enc = make_cipher(kind, write_key, iv, True)
        self.encrypting = True

    def mac(self, key, data, seq):
        return MD5.new(key + data + struct.pack(">I", seq & 0xFFFFFFFF)).digest()

    def read(self):
        h = self.recv_exact(2)
        if h[0] & 0x80:
            length, padding = ((h[0] & 0x7F) << 8) | h[1], 0
        else:
            length = ((h[0] & 0x3F) << 8) | h[1]
            padding = self.recv_exact(1)[0]
        body = self.recv_exact(length)
        seq = self.read_seq
        self.read_seq += 1
        if not self.encrypting:
            return body
        if length < 16 or length % self.block:
            raise Fail("bad record length")
        body = self.dec.decrypt(body)
        mac, rest = body[:16], body[16:]
        if padding > len(rest):
            raise Fail("bad padding")
        if self.mac(self.read_key, rest, seq) != mac:
            raise Fail("bad mac")
        return rest[: len(rest) - padding]

    def write(self, data, escape=False):
        # A 3-byte header holds 14 bits of length: longer data goes out in several records.
        while len(data) > 16000:
            self.write_one(data[:16000], escape)
            data = data[16000:]
        self.write_one(data, escape)

    def write_one(self, data, escape):
        seq = self.write_seq
        self.write_seq += 1
        if not self.encrypting:
            self.sock.sendall(struct.pack(">H", 0x8000 | len(data)) + data)
            return
        padding = (-(len(data) + 16)) % self.block
        if "pad-more" in self.faults:  # a whole extra block of padding: still valid
            padding += self.block if self.block > 1 else 0
        padded = data + b"\0" * padding
        mac = self.mac(self.write_key, padded, seq)
        if "bad-mac" in self.faults:
            mac = bytes([mac[0] ^ 1]) + mac[1:]
            self.faults.discard("bad-mac")
        body = self.enc.encrypt(mac + padded)
        if padding or escape:
            head = struct.pack(">HB", len(body) | (0x4000 if escape else 0), padding)
        else:
            head = struct.pack(">H", 0x8000 | len(body))
        self.sock.sendall(head + body)

    def read_message(self, expected):
        data = self.read()
        if not data:
            raise Fail("empty message")
        if data[0] == MT_ERROR and len(data) >= 3:
            return data
        if data[0] not in expected:
            raise Fail("unexpected message %d" % data[0])
        return data


def key_material(master, challenge, connection_id, length):
    out, i = b"", 0
    while len(out) < length:
        out += MD5.new(master + bytes([ord("0") + i]) + challenge + connection_id).digest()
        i += 1
    return out[:length]


def be16(b, off):
    return struct.unpack(">H", b[off : off + 2])[0]


def load_key(path):
    with open(path, "rb") as f:
        return RSA.import_key(f.read())


def load_der(path):
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"-----"):
        from Cryptodome.IO import PEM

        data = PEM.decode(data.decode())[0]
    return data


def cert_response(key, km, challenge, server_cert):
    return pkcs1_15.new(key).sign(MD5.new(km + challenge + server_cert))


def check_response(cert_der, response, km, challenge, server_cert):
    pub = RSA.import_key(cert_der)
    try:
        pkcs1_15.new(pub).verify(MD5.new(km + challenge + server_cert), response)
    except ValueError:
        raise Fail("bad client certificate response")


# ------------------------------------------------------------------------------------------------
# Server


def serve_one(conn, args, cache, cert, key):
    rec = Record(conn, args.fault or [])
    hello = rec.read()
    if len(hello) < 9 or hello[0] != MT_CLIENT_HELLO:
        raise Fail("not a client hello")
    specs_len, sid_len, chal_len = be16(hello, 3), be16(hello, 5), be16(hello, 7)
    if 9 + specs_len + sid_len + chal_len != len(hello) or specs_len % 3:
        raise Fail("client hello lengths")
    if sid_len not in (0, 16) or not 16 <= chal_len <= 32:
        raise Fail("client hello session id or challenge length")
    specs = hello[9 : 9 + specs_len]
    sid = hello[9 + specs_len : 9 + specs_len + sid_len]
    challenge = hello[9 + specs_len + sid_len :]
    offered = [specs[i : i + 3] for i in range(0, len(specs), 3)]
    connection_id = os.urandom(16)
    session = cache.get(sid) if sid else None
    if session:
        suite, master, key_arg = session
        rec.write(struct.pack(">BBBHHHH", MT_SERVER_HELLO, 1, 0, 2, 0, 0, 16) + connection_id)
    else:
        ours = [SUITES[n][0] for n in args.ciphers.split(",")]
        common = [k for k in ours if k in offered]
        if not common:
            rec.write(bytes([0, 0, ERR_NO_CIPHER]))
            raise Fail("no common cipher")
        body = b"".join(common)
        rec.write(struct.pack(">BBBHHHH", MT_SERVER_HELLO, 0, 1, 2, len(cert), len(body), 16)
                  + cert + body + connection_id)
        cmk = rec.read_message([MT_CLIENT_MASTER_KEY])
        if cmk[0] == MT_ERROR:
            raise Fail("client error %d" % be16(cmk, 1))
        kind = cmk[1:4]
        clear_len, enc_len, arg_len = be16(cmk, 4), be16(cmk, 6), be16(cmk, 8)
        if 10 + clear_len + enc_len + arg_len != len(cmk):
            raise Fail("client master key lengths")
        if kind not in common:
            raise Fail("client chose a cipher we did not offer")
        suite = KIND_TO_NAME[kind]
        _, _, key_len, secret, iv_len = SUITES[suite]
        secret = secret or key_len
        clear = cmk[10 : 10 + clear_len]
        encrypted = cmk[10 + clear_len : 10 + clear_len + enc_len]
        key_arg = cmk[10 + clear_len + enc_len :]
        if len(key_arg) != iv_len or clear_len + secret != key_len:
            raise Fail("master key or key argument length")
        sentinel = os.urandom(secret)
        plain = PKCS1_v1_5.new(key).decrypt(encrypted, sentinel)
        if len(plain) != secret:
            plain = sentinel
        master = clear + plain
    _, _, key_len, _, _ = SUITES[suite]
    km = key_material(master, challenge, connection_id, 2 * key_len)
    rec.start(suite, km[key_len:], km[:key_len], key_arg)
    rec.write(bytes([MT_SERVER_VERIFY]) + challenge)
    fin = rec.read_message([MT_CLIENT_FINISHED])
    if fin[1:] != connection_id:
        raise Fail("client finished does not carry the connection id")
    peer_cert = False
    if args.request_cert:
        cert_challenge = os.urandom(16)
        rec.write(bytes([MT_REQUEST_CERTIFICATE, 1]) + cert_challenge)
        answer = rec.read_message([MT_CLIENT_CERTIFICATE])
        if answer[0] == MT_ERROR:
            if be16(answer, 1) != ERR_NO_CERTIFICATE:
                raise Fail("client error %d" % be16(answer, 1))
        else:
            if answer[1] != 1:
                raise Fail("client certificate type")
            cl, rl = be16(answer, 2), be16(answer, 4)
            if 6 + cl + rl != len(answer):
                raise Fail("client certificate lengths")
            check_response(answer[6 : 6 + cl], answer[6 + cl :], km, cert_challenge, cert)
            peer_cert = True
    if not session:
        sid = os.urandom(16)
        cache[sid] = (suite, master, key_arg)
    rec.write(bytes([MT_SERVER_FINISHED]) + sid)
    # Each record comes back; the first with "echo:" in front of it.
    first = True
    try:
        while True:
            data = rec.read()
            rec.write((b"echo:" if first else b"") + data)
            if first:
                print("OK %s hit=%d%s" % (suite, 1 if session else 0, " peer-cert" if peer_cert else ""), flush=True)
            first = False
    except (EOFError, ConnectionError):
        pass


def run_server(args):
    cert, key = load_der(args.cert), load_key(args.key)
    lsock = socket.socket()
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(4)
    lsock.settimeout(args.timeout)
    print("PORT %d" % lsock.getsockname()[1], flush=True)
    cache, status = {}, 0
    for _ in range(args.connections):
        conn, _ = lsock.accept()
        conn.settimeout(args.timeout)
        try:
            serve_one(conn, args, cache, cert, key)
        except (Fail, EOFError, ConnectionError, socket.timeout) as e:
            print("FAIL %s" % e, flush=True)
            status = 1
        finally:
            conn.close()
    return status


# ------------------------------------------------------------------------------------------------
# Client


def client_one(args, session, client_cert, client_key):
    sock = socket.create_connection(("127.0.0.1", args.port), timeout=args.timeout)
    rec = Record(sock, args.fault or [])
    try:
        names = args.ciphers.split(",")
        specs = b"".join(SUITES[n][0] for n in names)
        sid = session["sid"] if session else b""
        challenge = os.urandom(args.challenge)
        rec.write(struct.pack(">BHHHH", MT_CLIENT_HELLO, 2, len(specs), len(sid), len(challenge))
                  + specs + sid + challenge)
        sh = rec.read_message([MT_SERVER_HELLO])
        if sh[0] == MT_ERROR:
            raise Fail("server error %d" % be16(sh, 1))
        hit, cert_type, cert_len, specs_len, cid_len = sh[1], sh[2], be16(sh, 5), be16(sh, 7), be16(sh, 9)
        if 11 + cert_len + specs_len + cid_len != len(sh) or not 16 <= cid_len <= 32:
            raise Fail("server hello lengths")
        connection_id = sh[11 + cert_len + specs_len :]
        if hit:
            if not session or cert_len or specs_len:
                raise Fail("unexpected session hit")
            suite, master, key_arg, server_cert = (session["suite"], session["master"], session["key_arg"],
                                                   session["cert"])
        else:
            if cert_type != 1:
                raise Fail("server certificate type")
            server_cert = sh[11 : 11 + cert_len]
            theirs = sh[11 + cert_len : 11 + cert_len + specs_len]
            theirs = [theirs[i : i + 3] for i in range(0, len(theirs), 3)]
            chosen = [n for n in names if SUITES[n][0] in theirs]
            if not chosen:
                rec.write(bytes([0, 0, ERR_NO_CIPHER]))
                raise Fail("no common cipher")
            suite = chosen[0]
            kind, _, key_len, secret, iv_len = SUITES[suite]
            secret = secret or key_len
            master = os.urandom(key_len)
            key_arg = os.urandom(iv_len)
            pub = RSA.import_key(server_cert)
            encrypted = PKCS1_v1_5.new(pub).encrypt(master[key_len - secret :])
            clear = master[: key_len - secret]
            rec.write(struct.pack(">B3sHHH", MT_CLIENT_MASTER_KEY, kind, len(clear), len(encrypted), len(key_arg))
                      + clear + encrypted + key_arg)
        key_len = SUITES[suite][2]
        km = key_material(master, challenge, connection_id, 2 * key_len)
        rec.start(suite, km[:key_len], km[key_len:], key_arg)
        rec.write(bytes([MT_CLIENT_FINISHED]) + connection_id)
        sv = rec.read_message([MT_SERVER_VERIFY])
        if sv[0] == MT_ERROR or sv[1:] != challenge:
            raise Fail("server verify does not carry the challenge")
        msg = rec.read_message([MT_SERVER_FINISHED, MT_REQUEST_CERTIFICATE])
        sent_cert = False
        if msg[0] == MT_REQUEST_CERTIFICATE:
            if msg[1] != 1 or not 16 <= len(msg) - 2 <= 32:
                raise Fail("certificate request")
            if client_cert is None:
                rec.write(bytes([0, 0, ERR_NO_CERTIFICATE]))
            else:
                response = cert_response(client_key, km, msg[2:], server_cert)
                rec.write(struct.pack(">BBHH", MT_CLIENT_CERTIFICATE, 1, len(client_cert), len(response))
                          + client_cert + response)
                sent_cert = True
            msg = rec.read_message([MT_SERVER_FINISHED])
        if msg[0] != MT_SERVER_FINISHED:
            raise Fail("server error %d" % be16(msg, 1))
        new_sid = msg[1:]
        if hit and new_sid != session["sid"]:
            raise Fail("server finished carries another session id")
        message = args.message.encode()
        pieces = [message[i : i + 16000] for i in range(0, len(message), 16000)] or [b""]
        for i, piece in enumerate(pieces):
            rec.write(piece, escape=args.escape)
        want = b"echo:" + message
        got = b""
        while len(got) < len(want):
            got += rec.read()
        if got != want:
            raise Fail("echo differs")
        print("OK %s hit=%d%s" % (suite, hit, " sent-cert" if sent_cert else ""), flush=True)
        return {"sid": new_sid, "suite": suite, "master": master, "key_arg": key_arg, "cert": server_cert}
    finally:
        sock.close()


def run_client(args):
    client_cert = load_der(args.client_cert) if args.client_cert else None
    client_key = load_key(args.client_key) if args.client_key else None
    try:
        session = client_one(args, None, client_cert, client_key)
        if args.resume:
            client_one(args, session, client_cert, client_key)
    except (Fail, EOFError, ConnectionError, socket.timeout) as e:
        print("FAIL %s" % e, flush=True)
        return 1
    return 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("role", choices=["server", "client"])
    p.add_argument("--ciphers", default=",".join(SUITES))
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--client-cert")
    p.add_argument("--client-key")
    p.add_argument("--request-cert", action="store_true")
    p.add_argument("--connections", type=int, default=1)
    p.add_argument("--port", type=int)
    p.add_argument("--message", default="hello over SSL 2.0")
    p.add_argument("--resume", action="store_true")
    p.add_argument("--escape", action="store_true", help="send application records with 3-byte headers")
    p.add_argument("--challenge", type=int, default=16)
    p.add_argument("--fault", action="append", choices=["bad-mac", "pad-more"])
    p.add_argument("--timeout", type=float, default=20.0)
    args = p.parse_args()
    return run_server(args) if args.role == "server" else run_client(args)


if __name__ == "__main__":
    sys.exit(main())
