#!/usr/bin/python3
"""A TLS 1.0 server scripted byte by byte, for the client handshake's negative tests.

It speaks just enough TLS 1.0 (RFC 2246) to carry a client through a full handshake with RSA key
exchange (RC4-MD5, RC4-SHA, DES-CBC3-SHA), ephemeral DH (EDH-RSA-DES-CBC3-SHA) or an export suite
with a temporary RSA key (EXP-RC4-MD5), and each scenario breaks one thing on the way. The
cryptography is pycryptodome's; records, the PRF and the key block are written here from the RFC.

Usage: scripted_server.py SCENARIO KEY.pem CERT.pem
It prints "PORT <n>" once it listens on 127.0.0.1, then one line per event it sees from the client
("ALERT <level> <description>", "APPDATA <hex>", "CLIENT_HELLO <hex of the suite list>",
"RENEGOTIATION", "EOF", "DONE"), and ends after one connection or after its time limit.
"""
import os
import socket
import struct
import sys

from Cryptodome.Cipher import ARC4, DES3
from Cryptodome.Hash import HMAC, MD5, SHA1
from Cryptodome.PublicKey import RSA
from Cryptodome.Util.number import bytes_to_long, long_to_bytes, getPrime

TIME_LIMIT = 20.0

SUITES = {
    # id: (name, mac, key length, iv length, cipher kind, key exchange, export)
    0x0003: ("EXP-RC4-MD5", "md5", 16, 0, "rc4", "rsa", True),
    0x0004: ("RC4-MD5", "md5", 16, 0, "rc4", "rsa", False),
    0x0005: ("RC4-SHA", "sha1", 16, 0, "rc4", "rsa", False),
    0x000A: ("DES-CBC3-SHA", "sha1", 24, 8, "3des", "rsa", False),
    0x0016: ("EDH-RSA-DES-CBC3-SHA", "sha1", 24, 8, "3des", "dhe", False),
    0x0035: ("AES256-SHA", "sha1", 32, 16, "aes", "rsa", False),
}

# RFC 2409 Oakley group 2 (1024 bits); the 512-bit group of the "dh512" scenario is drawn at run time.
OAKLEY_1024 = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF", 16)


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def hmac(alg, key, data):
    return HMAC.new(key, data, digestmod=MD5 if alg == "md5" else SHA1).digest()


def p_hash(alg, secret, seed, length):
    result, a = b"", seed
    while len(result) < length:
        a = hmac(alg, secret, a)
        result += hmac(alg, secret, a + seed)
    return result[:length]


def prf(secret, label, seed, length):
    half = (len(secret) + 1) // 2
    s1, s2 = secret[:half], secret[len(secret) - half:]
    a = p_hash("md5", s1, label + seed, length)
    b = p_hash("sha1", s2, label + seed, length)
    return bytes(x ^ y for x, y in zip(a, b))


def rsa_raw_sign36(key, data36):
    k = (key.n.bit_length() + 7) // 8
    block = b"\x00\x01" + b"\xff" * (k - 3 - len(data36)) + b"\x00" + data36
    return long_to_bytes(pow(bytes_to_long(block), key.d, key.n), k)


def rsa_raw_decrypt(key, data):
    k = (key.n.bit_length() + 7) // 8
    block = long_to_bytes(pow(bytes_to_long(data), key.d, key.n), k)
    if block[0:2] != b"\x00\x02" or b"\x00" not in block[2:]:
        raise ValueError("bad pre-master block")
    return block[block.index(b"\x00", 2) + 1:]


def rsa_key(bits):
    """An RSA key of any size (pycryptodome's generator refuses fewer than 1024 bits)."""
    while True:
        p, q = getPrime(bits // 2), getPrime(bits - bits // 2)
        n, phi = p * q, (p - 1) * (q - 1)
        if n.bit_length() == bits and p != q and phi % 65537:
            return RSA.construct((n, 65537, pow(65537, -1, phi)))


def vec(width, data):
    return len(data).to_bytes(width, "big") + data


class Direction:
    """One direction's record protection: cipher, MAC key and sequence number."""

    def __init__(self):
        self.cipher = None
        self.mac_alg = None
        self.mac_key = None
        self.block = 0
        self.seq = 0

    def activate(self, kind, key, iv, mac_alg, mac_key):
        if kind == "rc4":
            self.cipher, self.block = ARC4.new(key), 0
        else:
            self.cipher, self.block = DES3.new(key, DES3.MODE_CBC, iv=iv), 8
        self.mac_alg, self.mac_key, self.seq = mac_alg, mac_key, 0

    def mac(self, rtype, data):
        header = struct.pack(">QBHH", self.seq, rtype, 0x0301, len(data))
        self.seq += 1
        return hmac(self.mac_alg, self.mac_key, header + data)


class Peer:
    def __init__(self, sock):
        self.sock = sock
        self.inbuf = b""
        self.rd = Direction()
        self.wr = Direction()
        self.transcript = b""
        self.version = 0x0301

    # --- raw bytes
    def read_exact(self, n):
        while len(self.inbuf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.inbuf += chunk
        data, self.inbuf = self.inbuf[:n], self.inbuf[n:]
        return data

    def send_raw(self, data):
        self.sock.sendall(data)

    # --- records
    def protect(self, rtype, data, tamper=None):
        if self.wr.cipher is None:
            return data
        body = data + self.wr.mac(rtype, data)
        if tamper == "mac":
            body = body[:-1] + bytes([body[-1] ^ 0x01])
        if self.wr.block:
            pad = self.wr.block - (len(body) % self.wr.block)
            fill = pad - 1
            padding = bytes([fill]) * pad
            if tamper == "padding":
                padding = bytes([fill ^ 0x55]) * (pad - 1) + bytes([fill]) if pad > 1 else bytes([fill + 8])
            body += padding
        return self.wr.cipher.encrypt(body)

    def record(self, rtype, data, tamper=None):
        body = self.protect(rtype, data, tamper)
        return struct.pack(">BHH", rtype, self.version, len(body)) + body

    def send_record(self, rtype, data, tamper=None):
        self.send_raw(self.record(rtype, data, tamper))

    def recv_record(self):
        rtype, _version, length = struct.unpack(">BHH", self.read_exact(5))
        body = self.read_exact(length)
        if self.rd.cipher is not None:
            body = self.rd.cipher.decrypt(body)
            if self.rd.block:
                body = body[: len(body) - body[-1] - 1]
            size = 16 if self.rd.mac_alg == "md5" else 20
            data, mac = body[:-size], body[-size:]
            if self.rd.mac(rtype, data) != mac:
                out("BAD_CLIENT_MAC")
            body = data
        if rtype == 21 and len(body) == 2:
            out("ALERT %d %d" % (body[0], body[1]))
        return rtype, body

    # --- handshake messages
    def handshake(self, mtype, body):
        msg = bytes([mtype]) + len(body).to_bytes(3, "big") + body
        self.transcript += msg
        return msg

    def recv_handshake(self):
        """The next handshake message; other records are reported and passed over."""
        buf = b""
        while True:
            if len(buf) >= 4:
                length = int.from_bytes(buf[1:4], "big")
                if len(buf) >= 4 + length:
                    msg = buf[: 4 + length]
                    self.transcript += msg
                    return msg[0], msg[4:]
            rtype, body = self.recv_record()
            if rtype == 22:
                buf += body
            elif rtype == 20:
                return 20, body
            elif rtype == 21:
                raise EOFError

    def read_client_hello(self):
        head = self.read_exact(2)
        if head[0] & 0x80:
            length = ((head[0] & 0x7F) << 8) | head[1]
            body = self.read_exact(length)
            self.transcript += body
            if body[0] != 1:
                raise ValueError("not a client hello")
            cs_len, sid_len, ch_len = struct.unpack(">HHH", body[3:9])
            specs = body[9: 9 + cs_len]
            challenge = body[9 + cs_len + sid_len: 9 + cs_len + sid_len + ch_len]
            suites = [int.from_bytes(specs[i + 1:i + 3], "big") for i in range(0, len(specs), 3) if specs[i] == 0]
            random = (b"\x00" * 32 + challenge)[-32:]
            out("CLIENT_HELLO v2 %s" % " ".join("%04x" % s for s in suites))
            return random, suites, b""
        rest = self.read_exact(3)
        length = struct.unpack(">H", rest[1:3])[0]
        self.inbuf = head + rest + self.read_exact(length) + self.inbuf
        mtype, body = self.recv_handshake()
        random = body[2:34]
        sid_len = body[34]
        sid = body[35:35 + sid_len]
        pos = 35 + sid_len
        cs_len = struct.unpack(">H", body[pos:pos + 2])[0]
        suites = [struct.unpack(">H", body[pos + 2 + i:pos + 4 + i])[0] for i in range(0, cs_len, 2)]
        out("CLIENT_HELLO v3 %s" % " ".join("%04x" % s for s in suites))
        return random, suites, sid


def serve(scenario, key, cert_der, peer, sessions):
    client_random, offered, offered_sid = peer.read_client_hello()
    if scenario == "truncated":
        peer.send_raw(struct.pack(">BHH", 22, 0x0301, 100) + b"\x02\x00\x00")
        return
    if scenario == "oversize_record":
        peer.send_raw(struct.pack(">BHH", 22, 0x0301, 18432 + 1) + b"\x02" + b"\x00" * 63)
        return
    if scenario == "sslv3_answer":
        peer.version = 0x0300
        peer.send_record(22, peer.handshake(2, struct.pack(">H", 0x0300) + os.urandom(32) + vec(1, b"")
                                            + struct.pack(">H", 0x0005) + b"\x00"))
        return
    if scenario == "oversize_message":
        peer.send_record(22, b"\x02" + (2000).to_bytes(3, "big") + b"\x00" * 200)
        return

    wanted = {
        "wrong_suite": 0x0035, "dh512": 0x0016, "dh_bad_y": 0x0016, "dhe": 0x0016,
        "bad_padding": 0x000A, "export_rsa": 0x0003,
    }.get(scenario)
    if wanted is None:
        wanted = next(s for s in (0x0005, 0x0004, 0x000A) if s in offered)
    suite = wanted
    name, mac_alg, key_len, iv_len, kind, kx, export = SUITES[suite]

    resumed = scenario == "resume" and offered_sid in sessions
    session_id = offered_sid if resumed else os.urandom(32)
    server_random = os.urandom(32)
    flight = peer.handshake(2, struct.pack(">H", 0x0301) + server_random + vec(1, session_id)
                            + struct.pack(">H", suite) + b"\x00")
    if scenario == "alert_mid":
        peer.send_record(22, flight)
        peer.send_record(21, b"\x02\x28")
        return
    if resumed:
        master = sessions[offered_sid]
        return finish(peer, flight, master, client_random, server_random, suite, scenario, resumed=True)

    if scenario != "no_certificate":
        flight += peer.handshake(11, vec(3, vec(3, cert_der)))

    dh_private = None
    if kx == "dhe":
        p = getPrime(512) if scenario == "dh512" else OAKLEY_1024
        g = 2
        dh_private = bytes_to_long(os.urandom(32))
        ys = p - 1 if scenario == "dh_bad_y" else pow(g, dh_private, p)
        params = vec(2, long_to_bytes(p)) + vec(2, long_to_bytes(g)) + vec(2, long_to_bytes(ys))
        dh_p = p
    elif export or scenario in ("tmp_rsa", "no_certificate"):
        tmp = rsa_key(512 if export else 1024)
        params = vec(2, long_to_bytes(tmp.n)) + vec(2, long_to_bytes(tmp.e))
    else:
        params = None
    if params is not None:
        signed = client_random + server_random + params
        digest = MD5.new(signed).digest() + SHA1.new(signed).digest()
        flight += peer.handshake(12, params + vec(2, rsa_raw_sign36(key, digest)))
    if scenario == "many_cert_types":
        # Nine certificate types (the client keeps seven) and no CA names.
        flight += peer.handshake(13, vec(1, bytes([1, 2, 3, 4, 5, 6, 20, 21, 22])) + vec(2, b""))
    flight += peer.handshake(14, b"\x00" if scenario == "done_with_body" else b"")
    peer.send_record(22, flight)

    # The client's flight: (certificate,) key exchange, change cipher spec, finished.
    mtype, body = peer.recv_handshake()
    if mtype == 11:
        out("CLIENT_CERTIFICATE %d" % len(body))
        mtype, body = peer.recv_handshake()
    if mtype != 16:
        out("UNEXPECTED %d" % mtype)
        return
    if kx == "dhe":
        yc = bytes_to_long(body[2:])
        pre_master = long_to_bytes(pow(yc, dh_private, dh_p))
    else:
        pre_master = rsa_raw_decrypt(tmp if params is not None else key, body[2:])
    master = prf(pre_master, b"master secret", client_random + server_random, 48)
    sessions[session_id] = master
    return finish(peer, b"", master, client_random, server_random, suite, scenario, resumed=False)


def finish(peer, pending, master, client_random, server_random, suite, scenario, resumed):
    name, mac_alg, key_len, iv_len, kind, kx, export = SUITES[suite]
    mac_len = 16 if mac_alg == "md5" else 20
    material_len = 5 if export else key_len
    block = prf(master, b"key expansion", server_random + client_random, 2 * (mac_len + material_len + iv_len))
    cm, sm = block[:mac_len], block[mac_len:2 * mac_len]
    pos = 2 * mac_len
    ck, sk = block[pos:pos + material_len], block[pos + material_len:pos + 2 * material_len]
    pos += 2 * material_len
    civ, siv = block[pos:pos + iv_len], block[pos + iv_len:pos + 2 * iv_len]
    if export:
        ck = prf(ck, b"client write key", client_random + server_random, key_len)
        sk = prf(sk, b"server write key", client_random + server_random, key_len)

    def read_client_finished():
        mtype, body = peer.recv_handshake()
        if mtype != 20:
            out("UNEXPECTED %d" % mtype)
            return False
        peer.rd.activate(kind, ck, civ, mac_alg, cm)
        expected = prf(master, b"client finished",
                       MD5.new(peer.transcript).digest() + SHA1.new(peer.transcript).digest(), 12)
        mtype, body = peer.recv_handshake()
        if mtype != 20 or body != expected:
            out("BAD_CLIENT_FINISHED")
            return False
        return True

    def send_server_finished():
        verify = prf(master, b"server finished",
                     MD5.new(peer.transcript).digest() + SHA1.new(peer.transcript).digest(), 12)
        if scenario == "bad_finished":
            verify = bytes([verify[0] ^ 0x80]) + verify[1:]
        msg = peer.handshake(20, verify)
        ccs = peer.record(20, b"\x01")
        peer.wr.activate(kind, sk, siv, mac_alg, sm)
        tamper = {"flipped_mac": "mac", "bad_padding": "padding"}.get(scenario)
        peer.send_raw(ccs + peer.record(22, msg, tamper))

    if resumed:
        peer.send_record(22, pending)
        send_server_finished()
        if not read_client_finished():
            return
    else:
        if not read_client_finished():
            return
        send_server_finished()
    out("HANDSHAKE_DONE %s%s" % (name, " resumed" if resumed else ""))

    if scenario == "hello_request":
        peer.send_record(22, b"\x00\x00\x00\x00")
        peer.send_record(23, b"after hello request")
    # Echo application data until the client closes.
    while True:
        rtype, body = peer.recv_record()
        if rtype == 23:
            out("APPDATA %s" % body.hex())
            peer.send_record(23, body)
        elif rtype == 22:
            out("RENEGOTIATION")
            return
        elif rtype == 21:
            if body == b"\x01\x00":
                peer.send_record(21, b"\x01\x00")
            return


def main():
    scenario, key_path, cert_path = sys.argv[1:4]
    key_text = open(key_path, "rb").read()
    key = RSA.import_key(key_text[key_text.index(b"-----BEGIN"):])  # certtool writes a description first
    pem = open(cert_path, "rb").read().decode()
    from base64 import b64decode
    body = pem.split("-----BEGIN CERTIFICATE-----")[1].split("-----END CERTIFICATE-----")[0]
    cert_der = b64decode("".join(body.split()))

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    listener.settimeout(TIME_LIMIT)
    out("PORT %d" % listener.getsockname()[1])
    sessions = {}
    connections = 2 if scenario == "resume" else 1
    try:
        for _ in range(connections):
            conn, _addr = listener.accept()
            conn.settimeout(TIME_LIMIT)
            peer = Peer(conn)
            try:
                serve(scenario, key, cert_der, peer, sessions)
                # Report what the client still sends (its alert) until it closes.
                conn.settimeout(3.0)
                while True:
                    peer.recv_record()
            except EOFError:
                out("EOF")
            except (OSError, socket.timeout) as e:
                out("SOCKET %s" % e)
            finally:
                conn.close()
    except socket.timeout:
        out("NO_CLIENT")
    out("DONE")


if __name__ == "__main__":
    main()
