#!/usr/bin/python3
"""An independent model of the SSL 3.0 (RFC 6101) and TLS 1.0 (RFC 2246) key schedule and record
protection, written from the RFCs with the standard library's hashlib/hmac (on Python's own MD5
and SHA-1) and pycryptodome's ciphers. The record tests use it as the other end: it derives keys
from the same master secret, seals records the engine must open and opens records the engine sealed.

Requests are read from standard input, one per line, words separated by spaces, byte strings in hex
('-' for an empty one). One answer line each, hex words separated by spaces, or BAD.

  ssl3_master PRE CR SR            -> 48-byte master secret
  tls1_master PRE CR SR
  ssl3_key_block MASTER SR CR LEN  -> LEN bytes
  tls1_prf SECRET LABEL SEED LEN   -> LEN bytes (LABEL in hex)
  ssl3_finished MASTER HANDSHAKE SENDER  -> MD5 part and SHA-1 part (36 bytes)
  tls1_finished MASTER HANDSHAKE LABEL   -> 12 bytes
  derive VER SUITE MASTER CR SR    -> client MAC secret, server MAC secret, client key, server key,
                                      client IV, server IV (export keys already expanded)
  seal VER SUITE MACSECRET KEY IV TYPE P1,P2,...  -> the bodies, comma-separated (sequence from 0)
  open VER SUITE MACSECRET KEY IV TYPE B1,B2,...  -> the payloads, comma-separated, or BAD
  seal_pad VER SUITE MACSECRET KEY IV TYPE PAYLOAD PADDING  -> one body with the given padding bytes
                                      (block ciphers; sequence 0)
VER is 300 or 301.
"""
import sys

# hashlib and hmac on their own MD5 and SHA-1, not on the system's TLS library.
sys.modules['_hashlib'] = None
import hashlib  # noqa: E402
import hmac  # noqa: E402

from Cryptodome.Cipher import AES, ARC2, ARC4, DES, DES3  # noqa: E402

# name: (mac, cipher, key material length, export, cipher key length, iv length, block size)
SUITES = {
    'RC4-MD5': ('md5', 'rc4', 16, False, 16, 0, 1),
    'RC4-SHA': ('sha1', 'rc4', 16, False, 16, 0, 1),
    'DES-CBC3-SHA': ('sha1', 'des3', 24, False, 24, 8, 8),
    'AES128-SHA': ('sha1', 'aes', 16, False, 16, 16, 16),
    'EXP-RC4-MD5': ('md5', 'rc4', 5, True, 16, 0, 1),
    'EXP-DES-CBC-SHA': ('sha1', 'des', 5, True, 8, 8, 8),
    'EXP-RC2-CBC-MD5': ('md5', 'rc2', 5, True, 16, 8, 8),
}


def H(name, *parts):
    h = hashlib.new(name)
    for p in parts:
        h.update(p)
    return h.digest()


def ssl3_expand(secret, r1, r2, length):
    out = b''
    i = 0
    while len(out) < length:
        salt = bytes([65 + i]) * (i + 1)
        out += H('md5', secret, H('sha1', salt, secret, r1, r2))
        i += 1
    return out[:length]


def p_hash(name, secret, seed, length):
    out = b''
    a = seed
    while len(out) < length:
        a = hmac.new(secret, a, name).digest()
        out += hmac.new(secret, a + seed, name).digest()
    return out[:length]


def tls1_prf(secret, label, seed, length):
    half = (len(secret) + 1) // 2
    s1, s2 = secret[:half], secret[len(secret) - half:]
    a = p_hash('md5', s1, label + seed, length)
    b = p_hash('sha1', s2, label + seed, length)
    return bytes(x ^ y for x, y in zip(a, b))


def ssl3_finished(master, handshake, sender):
    out = b''
    for name, pad in (('md5', 48), ('sha1', 40)):
        inner = H(name, handshake, sender, master, b'\x36' * pad)
        out += H(name, master, b'\x5c' * pad, inner)
    return out


def tls1_finished(master, handshake, label):
    return tls1_prf(master, label, H('md5', handshake) + H('sha1', handshake), 12)


def derive(ver, suite, master, cr, sr):
    mac, _, k, export, keylen, ivlen, _ = SUITES[suite]
    n = hashlib.new(mac).digest_size
    if ver == 300:
        block = ssl3_expand(master, sr, cr, 2 * (n + keylen + ivlen))
    else:
        block = tls1_prf(master, b'key expansion', sr + cr, 2 * (n + keylen + ivlen))
    cmac, smac = block[:n], block[n:2 * n]
    ckey, skey = block[2 * n:2 * n + k], block[2 * n + k:2 * n + 2 * k]
    rest = block[2 * n + 2 * k:]
    civ, siv = rest[:ivlen], rest[ivlen:2 * ivlen]
    if export:
        if ver == 300:
            ckey = H('md5', ckey, cr, sr)[:keylen]
            skey = H('md5', skey, sr, cr)[:keylen]
            if ivlen:
                civ = H('md5', cr, sr)[:ivlen]
                siv = H('md5', sr, cr)[:ivlen]
        else:
            ckey = tls1_prf(ckey, b'client write key', cr + sr, keylen)
            skey = tls1_prf(skey, b'server write key', cr + sr, keylen)
            if ivlen:
                ivs = tls1_prf(b'', b'IV block', cr + sr, 2 * ivlen)
                civ, siv = ivs[:ivlen], ivs[ivlen:]
    return [cmac, smac, ckey, skey, civ, siv]


def record_mac(ver, mac, secret, seq, rtype, data):
    head = seq.to_bytes(8, 'big') + bytes([rtype])
    if ver == 300:
        pad = 48 if mac == 'md5' else 40
        inner = H(mac, secret, b'\x36' * pad, head, len(data).to_bytes(2, 'big'), data)
        return H(mac, secret, b'\x5c' * pad, inner)
    head += b'\x03\x01' + len(data).to_bytes(2, 'big')
    return hmac.new(secret, head + data, mac).digest()


def make_cipher(kind, key, iv):
    if kind == 'rc4':
        return ARC4.new(key)
    if kind == 'des3':
        return DES3.new(key, DES3.MODE_CBC, iv=iv)
    if kind == 'des':
        return DES.new(key, DES.MODE_CBC, iv=iv)
    if kind == 'rc2':
        return ARC2.new(key, ARC2.MODE_CBC, iv=iv, effective_keylen=8 * len(key))
    return AES.new(key, AES.MODE_CBC, iv=iv)


def seal(ver, suite, secret, key, iv, rtype, payloads):
    mac, kind, _, _, _, _, bs = SUITES[suite]
    enc = make_cipher(kind, key, iv)
    out = []
    for seq, p in enumerate(payloads):
        body = p + record_mac(ver, mac, secret, seq, rtype, p)
        if bs > 1:
            padlen = bs - len(body) % bs
            body += bytes([padlen - 1]) * padlen
        out.append(enc.encrypt(body))
    return out


def seal_with_padding(ver, suite, secret, key, iv, rtype, payload, padding):
    mac, kind, _, _, _, _, _ = SUITES[suite]
    body = payload + record_mac(ver, mac, secret, 0, rtype, payload) + padding
    return make_cipher(kind, key, iv).encrypt(body)


def open_records(ver, suite, secret, key, iv, rtype, bodies):
    mac, kind, _, _, _, _, bs = SUITES[suite]
    dec = make_cipher(kind, key, iv)
    n = hashlib.new(mac).digest_size
    out = []
    for seq, b in enumerate(bodies):
        if bs > 1 and (len(b) == 0 or len(b) % bs):
            return None
        plain = dec.decrypt(b)
        if bs > 1:
            padlen = plain[-1] + 1
            if padlen > len(plain):
                return None
            if ver == 300:
                if padlen > bs:
                    return None
            elif plain[-padlen:] != bytes([plain[-1]]) * padlen:
                return None
            plain = plain[:-padlen]
        if len(plain) < n:
            return None
        data, tag = plain[:-n], plain[-n:]
        if record_mac(ver, mac, secret, seq, rtype, data) != tag:
            return None
        out.append(data)
    return out


def unhex(word):
    return b'' if word == '-' else bytes.fromhex(word)


def hx(b):
    return b.hex() if b else '-'


def answer(words):
    op = words[0]
    if op in ('ssl3_master', 'tls1_master'):
        pre, cr, sr = map(unhex, words[1:4])
        if op == 'ssl3_master':
            return [ssl3_expand(pre, cr, sr, 48)]
        return [tls1_prf(pre, b'master secret', cr + sr, 48)]
    if op == 'ssl3_key_block':
        master, sr, cr = map(unhex, words[1:4])
        return [ssl3_expand(master, sr, cr, int(words[4]))]
    if op == 'tls1_prf':
        secret, label, seed = map(unhex, words[1:4])
        return [tls1_prf(secret, label, seed, int(words[4]))]
    if op == 'ssl3_finished':
        return [ssl3_finished(*map(unhex, words[1:4]))]
    if op == 'tls1_finished':
        return [tls1_finished(*map(unhex, words[1:4]))]
    if op == 'derive':
        return derive(int(words[1]), words[2], *map(unhex, words[3:6]))
    if op in ('seal', 'open'):
        ver, suite = int(words[1]), words[2]
        secret, key, iv = map(unhex, words[3:6])
        rtype = int(words[6])
        items = [unhex(w) for w in words[7].split(',')]
        fn = seal if op == 'seal' else open_records
        got = fn(ver, suite, secret, key, iv, rtype, items)
        if got is None:
            return None
        return [','.join(hx(x) for x in got)]
    if op == 'seal_pad':
        ver, suite = int(words[1]), words[2]
        secret, key, iv = map(unhex, words[3:6])
        return [seal_with_padding(ver, suite, secret, key, iv, int(words[6]), unhex(words[7]), unhex(words[8]))]
    raise ValueError(op)


def main():
    while True:
        line = sys.stdin.readline()
        if not line:
            break
        words = line.split()
        if not words:
            continue
        try:
            got = answer(words)
        except (ValueError, KeyError, IndexError) as e:
            print('ERROR ' + repr(e))
            sys.stdout.flush()
            continue
        if got is None:
            print('BAD')
        else:
            print(' '.join(w if isinstance(w, str) else hx(w) for w in got))
        sys.stdout.flush()


if __name__ == '__main__':
    main()
