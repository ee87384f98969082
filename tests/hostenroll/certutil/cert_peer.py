#!/usr/bin/python3
# Independent peers of the certificate utilities' tests.
#   keys: RSA keys made by pycryptodome and certtool, one line each:
#         <maker> <PKCS#8 PrivateKeyInfo hex> <SubjectPublicKeyInfo hex>
import subprocess
import sys
import tempfile

from Cryptodome.PublicKey import RSA


def certtool(*args, stdin=None):
    return subprocess.run(["certtool", *args], check=True, capture_output=True,
                          input=stdin).stdout


def keys():
    for bits in (1024, 2048):
        key = RSA.generate(bits)
        print("pycryptodome", key.export_key("DER", pkcs=8).hex(),
              key.public_key().export_key("DER").hex())
    with tempfile.TemporaryDirectory() as tmp:
        path = tmp + "/rsa.pem"
        with open(path, "wb") as f:
            f.write(certtool("--generate-privkey", "--key-type", "rsa", "--bits", "1024"))
        pkcs8 = certtool("--load-privkey", path, "--to-p8", "--password=", "--outder")
        spki = certtool("--load-privkey", path, "--pubkey-info", "--outder")
        print("certtool", pkcs8.hex(), spki.hex())


def main():
    {"keys": keys}[sys.argv[1]](*sys.argv[2:])


if __name__ == "__main__":
    main()
