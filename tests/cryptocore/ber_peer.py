#!/usr/bin/python3
# Key and algorithm-identifier encodings made by independent tools (pycryptodome, certtool), with
# their components as asn1crypto reads them. One line per case:
#   <kind> <DER hex> <component hex>...
# Numbers are minimal big-endian hex ("00" for zero); an absent value is "-".
import subprocess
import sys
import tempfile

sys.modules["_hashlib"] = None  # asn1crypto's hashlib on built-in digests, not the system's TLS library
from asn1crypto import algos, core, keys
from Cryptodome.PublicKey import DSA, RSA


def num(v):
    v = int(v)
    if v == 0:
        return "00"
    return v.to_bytes((v.bit_length() + 7) // 8, "big").hex()


def emit(kind, der, *parts):
    print(kind, der.hex(), *parts)


def rsa_private_parts(inner):
    p = keys.RSAPrivateKey.load(inner)
    return [num(p[n].native) for n in ("modulus", "public_exponent", "private_exponent", "prime1",
                                        "prime2", "exponent1", "exponent2", "coefficient")]


def rsa_cases(label, pkcs1, pkcs8, spki):
    emit("rsa_pkcs1", pkcs1, *rsa_private_parts(pkcs1))
    info = keys.PrivateKeyInfo.load(pkcs8)
    emit("rsa_pkcs8", pkcs8, *rsa_private_parts(info["private_key"].contents))
    pub = keys.PublicKeyInfo.load(spki)
    rsa = pub["public_key"].parsed
    emit("rsa_spki", spki, num(rsa["modulus"].native), num(rsa["public_exponent"].native))
    emit("rsa_public", pub["public_key"].parsed.dump(), num(rsa["modulus"].native),
         num(rsa["public_exponent"].native))


def dsa_cases(spki):
    pub = keys.PublicKeyInfo.load(spki)
    params = pub["algorithm"]["parameters"]
    y = pub["public_key"].parsed.native
    emit("dsa_spki", spki, num(y), num(params["p"].native), num(params["q"].native),
         num(params["g"].native))
    emit("dsa_params", params.dump(), num(params["p"].native), num(params["q"].native),
         num(params["g"].native))
    emit("dsa_y", pub["public_key"].parsed.dump(), num(y))


def dsa_private_case(pkcs8):
    info = keys.PrivateKeyInfo.load(pkcs8)
    params = info["private_key_algorithm"]["parameters"]
    x = core.Integer.load(info["private_key"].contents).native
    emit("dsa_pkcs8", pkcs8, num(x), num(params["p"].native), num(params["q"].native),
         num(params["g"].native))


def certtool(*args, stdin=None):
    return subprocess.run(["certtool", *args], check=True, capture_output=True,
                          input=stdin).stdout


def main():
    # pycryptodome
    for bits in (1024, 2048):
        k = RSA.generate(bits)
        rsa_cases("pycryptodome", k.export_key("DER"), k.export_key("DER", pkcs=8),
                  k.publickey().export_key("DER"))
    d = DSA.generate(1024)
    dsa_cases(d.publickey().export_key("DER"))
    dsa_private_case(d.export_key("DER"))
    # certtool (GnuTLS)
    with tempfile.TemporaryDirectory() as tmp:
        for key_type in ("rsa", "dsa"):
            path = tmp + "/" + key_type + ".pem"
            with open(path, "wb") as f:
                f.write(certtool("--generate-privkey", "--key-type", key_type, "--bits", "1024"))
            spki = certtool("--load-privkey", path, "--pubkey-info", "--outder")
            if key_type == "rsa":
                pkcs8 = certtool("--load-privkey", path, "--to-p8", "--password=",
                                 "--outder")
                inner = keys.PrivateKeyInfo.load(pkcs8)["private_key"].contents
                rsa_cases("certtool", inner, pkcs8, spki)
            else:
                dsa_cases(spki)
                dsa_private_case(certtool("--load-privkey", path, "--to-p8", "--password=",
                                          "--outder"))
    # a PKCS#8 RSA key with two further primes (made-up numbers; only the format matters)
    multi = keys.RSAPrivateKey({
        "version": "multi", "modulus": 0xC5C5C5C5C5C5C5C5C5C5, "public_exponent": 65537,
        "private_exponent": 0x1234567, "prime1": 0xFFF1, "prime2": 0xFFF3, "exponent1": 0x101,
        "exponent2": 0, "coefficient": 0x7F,
        "other_prime_infos": [{"prime": 0xFFFB, "exponent": 0x80, "coefficient": 0x81},
                              {"prime": 0x10001, "exponent": 3, "coefficient": 5}]})
    emit("rsa_multi", keys.PrivateKeyInfo.wrap(multi, "rsa").dump(), "4")
    # algorithm identifiers, with and without parameters
    for name, params in (("sha1_rsa", core.Null()), ("sha1_rsa", None), ("md5_rsa", core.Null()),
                         ("sha1_dsa", None)):
        a = algos.SignedDigestAlgorithm({"algorithm": name, "parameters": params})
        emit("algid", a.dump(), a["algorithm"].contents.hex(),
             a["parameters"].dump().hex() if params is not None else "-")


main()
