#!/usr/bin/python3
# The independent side of the RSA tests: pycryptodome (with Python's own integers for the private
# operations of keys it cannot hold, such as three-prime keys).
#
#   rsa_peer.py make SEED KEY.der...   prints what pycryptodome makes for our side to check:
#       enc NAME MESSAGE CIPHERTEXT        PKCS#1 v1.5 encryption
#       sig NAME HASH MESSAGE SIGNATURE    PKCS#1 v1.5 signature (HASH: MD5, SHA1, MD2)
#       raw NAME X Y                       Y = X^d mod n
#   rsa_peer.py check KEY.der...         reads what our side made, one line each, and checks it:
#       dec NAME CIPHERTEXT MESSAGE        the ciphertext decrypts to the message
#       sig NAME HASH MESSAGE SIGNATURE    the signature verifies
#     and prints "checked N" or one "FAIL ..." line per failure.
import os
import random
import sys

from Cryptodome.Cipher import PKCS1_v1_5 as PKCS1_cipher
from Cryptodome.Hash import MD2, MD5, SHA1
from Cryptodome.PublicKey import RSA
from Cryptodome.Signature import pkcs1_15
from Cryptodome.Util.asn1 import DerNull, DerObjectId, DerOctetString, DerSequence

HASHES = {'MD5': MD5, 'SHA1': SHA1, 'MD2': MD2}


def read_integers(der):
    """The INTEGERs of a PKCS#1 RSAPrivateKey, other primes flattened in order."""
    out = []

    def walk(data):
        i = 0
        while i < len(data):
            tag = data[i]
            length = data[i + 1]
            i += 2
            if length & 0x80:
                count = length & 0x7F
                length = int.from_bytes(data[i:i + count], 'big')
                i += count
            body = data[i:i + length]
            i += length
            if tag == 0x30:
                walk(body)
            elif tag == 0x02:
                out.append(int.from_bytes(body, 'big'))
    walk(der)
    return out


class Key:
    def __init__(self, path):
        self.name = os.path.splitext(os.path.basename(path))[0]
        v = read_integers(open(path, 'rb').read())
        self.n, self.e, self.d = v[1], v[2], v[3]
        self.k = (self.n.bit_length() + 7) // 8
        self.public = RSA.construct((self.n, self.e))
        self.three_primes = v[0] != 0
        self.private = None if self.three_primes else RSA.construct((self.n, self.e, self.d, v[4], v[5]))

    def sign(self, name, message):
        h = HASHES[name].new(message)
        if self.private:
            return pkcs1_15.new(self.private).sign(h)
        info = DerSequence([DerSequence([DerObjectId(h.oid).encode(), DerNull().encode()]).encode(),
                            DerOctetString(h.digest()).encode()]).encode()
        block = b'\x00\x01' + b'\xff' * (self.k - len(info) - 3) + b'\x00' + info
        return pow(int.from_bytes(block, 'big'), self.d, self.n).to_bytes(self.k, 'big')

    def decrypt(self, ciphertext):
        if self.private:
            sentinel = b'\x00' * 1000
            out = PKCS1_cipher.new(self.private).decrypt(ciphertext, sentinel)
            return None if out is sentinel else out
        block = pow(int.from_bytes(ciphertext, 'big'), self.d, self.n).to_bytes(self.k, 'big')
        if block[:2] != b'\x00\x02' or b'\x00' not in block[2:]:
            return None
        zero = block.index(b'\x00', 2)
        return block[zero + 1:] if zero >= 10 else None


def make(seed, keys):
    rng = random.Random(seed)
    for key in keys:
        for length in (0, 1, 16, 48, key.k - 11):
            message = bytes(rng.getrandbits(8) for _ in range(length))
            ciphertext = PKCS1_cipher.new(key.public).encrypt(message)
            print('enc', key.name, message.hex() or '-', ciphertext.hex())
        for name in HASHES:
            for length in (0, 3, 100):
                message = bytes(rng.getrandbits(8) for _ in range(length))
                print('sig', key.name, name, message.hex() or '-', key.sign(name, message).hex())
        for x in (0, 1, key.n - 1, key.n - 2, rng.randrange(key.n)):
            print('raw', key.name, format(x, 'x'), format(pow(x, key.d, key.n), 'x'))


def check(keys):
    by_name = {key.name: key for key in keys}
    checked = 0
    for line in sys.stdin:
        fields = line.split()
        if not fields:
            continue
        key = by_name[fields[1]]
        unhex = lambda s: b'' if s == '-' else bytes.fromhex(s)
        if fields[0] == 'dec':
            ok = key.decrypt(unhex(fields[2])) == unhex(fields[3])
        else:
            try:
                pkcs1_15.new(key.public).verify(HASHES[fields[2]].new(unhex(fields[3])), unhex(fields[4]))
                ok = True
            except ValueError:
                ok = False
        checked += 1
        if not ok:
            print('FAIL', line.strip())
    print('checked', checked)


def main():
    if sys.argv[1] == 'make':
        make(int(sys.argv[2]), [Key(p) for p in sys.argv[3:]])
    else:
        check([Key(p) for p in sys.argv[2:]])


if __name__ == '__main__':
    main()
