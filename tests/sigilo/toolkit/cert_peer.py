#!/usr/bin/python3
# Certificates and certification requests made by independent tools (certtool, keytool, and
# pycryptodome signing structures written here), with their fields as asn1crypto reads them; and
# the checks of the encodings the toolkit makes (asn1crypto fields, pycryptodome signature check,
# certtool parsing and chain verification).
#
#   cert_peer.py peers        one line per case (fields separated by spaces, "-" when absent):
#       key  <name> <PKCS#8 hex> <SubjectPublicKeyInfo hex>
#       spki <kind> <SubjectPublicKeyInfo hex>     (dsa, dh, ec)
#       dsakey <name> <p> <q> <g> <x> <SubjectPublicKeyInfo hex>   (the "spki dsa" key, hex numbers)
#       cert <name> <DER> <version> <serial> <sigalg> <issuer> <notBefore> <notAfter> <subject>
#            <spki> <issuerUID> <subjectUID> <extensions> <tbs> <signature verifies 1/0>
#       req  <name> <DER> <version> <subject> <spki> <attributes contents> <sigalg> <info> <verifies>
#   cert_peer.py check cert|req <DER file> <issuer SubjectPublicKeyInfo hex>
#       the same cert or req line for the file (name "ours"), then "certtool <parsed> <verified>"
#       (0/1: it parses the encoding; it verifies a request's self-signature, or the chain of a
#       certificate signed with its own key)
#   badcert|badreq <name> <code> <DER>   (from peers) damaged encodings and the code they get
import os
import subprocess
import sys
import tempfile

sys.modules["_hashlib"] = None  # asn1crypto's hashlib on built-in digests, not the system's TLS library
from asn1crypto import core, csr, keys, x509
from Cryptodome.Hash import MD2, MD5, SHA1
from Cryptodome.PublicKey import DSA, ECC, RSA
from Cryptodome.Signature import DSS, pkcs1_15

# AlgorithmIdentifier DER -> (hash module, key kind)
SIGALGS = {
    "300d06092a864886f70d0101020500": (MD2, "rsa"),
    "300d06092a864886f70d0101040500": (MD5, "rsa"),
    "300d06092a864886f70d0101050500": (SHA1, "rsa"),
    "300906052b0e03021d0500": (SHA1, "rsa"),
    "300906052b0e0302030500": (MD5, "rsa"),
    "300906072a8648ce380403": (SHA1, "dsa"),
    "300b06072a8648ce3804030500": (SHA1, "dsa"),
    "300906052b0e03021b0500": (SHA1, "dsa"),
}
MD5_RSA = bytes.fromhex("300d06092a864886f70d0101040500")
SHA1_RSA = bytes.fromhex("300d06092a864886f70d0101050500")
MD2_RSA = bytes.fromhex("300d06092a864886f70d0101020500")
OIW_SHA1_RSA = bytes.fromhex("300906052b0e03021d0500")
OIW_MD5_RSA = bytes.fromhex("300906052b0e0302030500")


def tlv(tag, contents, long_form=False):
    n = len(contents)
    if n < 0x80 and not long_form:
        head = bytes([n])
    else:
        b = n.to_bytes((n.bit_length() + 7) // 8 + (1 if long_form else 0) or 1, "big")
        head = bytes([0x80 | len(b)]) + b
    return bytes([tag]) + head + contents


def seq(*parts):
    return tlv(0x30, b"".join(parts))


def integer(v):
    return tlv(0x02, v.to_bytes(v.bit_length() // 8 + 1, "big", signed=True))


def utc(text):
    return tlv(0x17, text.encode())


def gen(text):
    return tlv(0x18, text.encode())


def name(**attrs):
    return x509.Name.build(attrs).dump()


def verifies(spki_der, algid, tbs, signature):
    if algid.hex() not in SIGALGS:
        return 0
    digest, kind = SIGALGS[algid.hex()]
    try:
        if kind == "rsa":
            pkcs1_15.new(RSA.import_key(spki_der)).verify(digest.new(tbs), signature)
        else:
            DSS.new(DSA.import_key(spki_der), "fips-186-3", "der").verify(digest.new(tbs), signature)
        return 1
    except (ValueError, TypeError):
        return 0


def hexor(b):
    return b.hex() if b else "-"


def bits_contents(v):
    # The BIT STRING contents: the unused-bit count byte, then the data.
    return "-" if isinstance(v, core.Void) else v.contents.hex()


def cert_line(label, der, key_spki=None):
    c = x509.Certificate.load(der)
    t = c["tbs_certificate"]
    version = {"v1": 0, "v2": 1, "v3": 2}[t["version"].native]
    validity = t["validity"]
    ext = t["extensions"]
    spki = t["subject_public_key_info"].dump()
    algid = c["signature_algorithm"].dump()
    ok = verifies(key_spki or spki, algid, t.dump(), c["signature_value"].contents[1:])
    return " ".join(str(x) for x in [
        "cert", label, der.hex(), version, t["serial_number"].contents.hex(), t["signature"].dump().hex(),
        t["issuer"].dump().hex(), int(validity["not_before"].native.timestamp()),
        int(validity["not_after"].native.timestamp()), t["subject"].dump().hex(), spki.hex(),
        bits_contents(t["issuer_unique_id"]), bits_contents(t["subject_unique_id"]),
        "-" if isinstance(ext, core.Void) else ext.untag().dump().hex(), t.dump().hex(), ok])


def req_line(label, der):
    r = csr.CertificationRequest.load(der)
    info = r["certification_request_info"]
    spki = info["subject_pk_info"].dump()
    algid = r["signature_algorithm"].dump()
    attrs = info["attributes"]
    ok = verifies(spki, algid, info.dump(), r["signature"].contents[1:])
    return " ".join(str(x) for x in [
        "req", label, der.hex(), {"v1": 0}.get(info["version"].native, info["version"].native),
        info["subject"].dump().hex(), spki.hex(),
        "-" if isinstance(attrs, core.Void) else hexor(attrs.contents) if attrs.contents else "empty",
        algid.hex(), info.dump().hex(), ok])


def rsa_sign(key, digest, data):
    return pkcs1_15.new(key).sign(digest.new(data))


def signed(tbs, algid, signature):
    return seq(tbs, algid, tlv(0x03, b"\x00" + signature))


def dsa_sign(key, digest, data):
    return DSS.new(key, "fips-186-3", "der").sign(digest.new(data))


def py_cert(key, algid, digest, version=2, serial=0x1234, issuer=None, subject=None,
            nb="200101000000Z", na=None, uids=False, extensions=None, tbs_hook=None,
            sign=rsa_sign, outer_algid=None, validity=None):
    spki = key.public_key().export_key("DER")
    parts = []
    if version:
        parts.append(tlv(0xA0, integer(version)))
    parts.append(integer(serial))
    parts.append(algid)
    parts.append(issuer if issuer is not None else name(common_name="Peer Issuer"))
    parts.append(validity if validity is not None else seq(utc(nb), na or utc("300101000000Z")))
    parts.append(subject if subject is not None else name(common_name="Peer Subject"))
    parts.append(spki)
    if uids:
        parts.append(tlv(0x81, b"\x03\xa5\xa8"))
        parts.append(tlv(0x82, b"\x00\x01\x02\x03"))
    if extensions:
        parts.append(tlv(0xA3, extensions))
    tbs = seq(*parts)
    if tbs_hook:
        tbs = tbs_hook(parts)
    return signed(tbs, outer_algid or algid, sign(key, digest, tbs))


def py_req(key, algid, digest, version=0, attributes=b"\xa0\x00", subject=None, spki=None,
           sign=rsa_sign):
    spki = spki or key.public_key().export_key("DER")
    info = seq(integer(version), subject or name(common_name="Peer Request"), spki, attributes)
    return signed(info, algid, sign(key, digest, info))


def damaged(key):
    # Encodings the loaders refuse, each with the code they give.
    ext = lambda *e: seq(*e)
    bc = seq(tlv(0x06, bytes.fromhex("551d13")), tlv(0x01, b"\xff"), tlv(0x04, seq(tlv(0x01, b"\xff"))))
    unknown = seq(tlv(0x06, bytes.fromhex("2a0304")), tlv(0x01, b"\xff"), tlv(0x04, b"\x05\x00"))
    not_a_name = seq(tlv(0x31, seq(tlv(0x02, b"\x01"))))
    odd_bmp = seq(tlv(0x31, seq(tlv(0x06, bytes.fromhex("550403")), tlv(0x1E, b"\x00a\x00"))))
    sha256 = bytes.fromhex("300d06092a864886f70d01010b0500")
    # A subjectAltName whose one directoryName holds one attribute.
    alt_name = lambda value, oid: seq(tlv(0x06, bytes.fromhex("551d11")), tlv(0x04, seq(tlv(0xA4, seq(
        tlv(0x31, seq(tlv(0x06, bytes.fromhex(oid)), value)))))))
    good = py_cert(key, SHA1_RSA, SHA1)
    certs = [
        ("version-3", 1833, py_cert(key, SHA1_RSA, SHA1, version=3)),
        ("version-negative", 1833, py_cert(key, SHA1_RSA, SHA1, version=-1)),
        ("version-above-16-bits", 1833, py_cert(key, SHA1_RSA, SHA1, version=0x10002)),
        ("validity-order", 1804, py_cert(key, SHA1_RSA, SHA1, nb="300101000000Z",
                                        na=utc("200101000000Z"))),
        ("algorithm-mismatch", 1793, py_cert(key, SHA1_RSA, SHA1, outer_algid=MD5_RSA)),
        ("unknown-algorithm", 1826, py_cert(key, sha256, SHA1)),
        ("one-time", 1793, py_cert(key, SHA1_RSA, SHA1, validity=seq(utc("200101000000Z")))),
        ("no-time", 1793, py_cert(key, SHA1_RSA, SHA1, validity=seq())),
        ("time-integer", 1793, py_cert(key, SHA1_RSA, SHA1,
                                       validity=seq(utc("200101000000Z"), integer(5)))),
        ("bad-time-text", 1797, py_cert(key, SHA1_RSA, SHA1, nb="201301000000Z")),
        ("v1-extensions", 1833, py_cert(key, SHA1_RSA, SHA1, version=0, extensions=ext(bc))),
        ("v2-extensions", 1833, py_cert(key, SHA1_RSA, SHA1, version=1, extensions=ext(bc))),
        ("v1-unique-ids", 1833, py_cert(key, SHA1_RSA, SHA1, version=0, uids=True)),
        ("issuer-not-a-name", 1821, py_cert(key, SHA1_RSA, SHA1, issuer=not_a_name)),
        ("subject-not-a-name", 1828, py_cert(key, SHA1_RSA, SHA1, subject=not_a_name)),
        ("issuer-odd-bmp-string", 1821, py_cert(key, SHA1_RSA, SHA1, issuer=odd_bmp)),
        ("trailing-element", 1795, py_cert(key, SHA1_RSA, SHA1,
                                           tbs_hook=lambda p: seq(*p, integer(1)))),
        ("truncated", 1797, good[:-1]),
        ("empty-sequence", 1797, seq()),
        ("unknown-critical-extension", 1852, py_cert(key, SHA1_RSA, SHA1, extensions=ext(unknown))),
        ("duplicate-extension", 1834, py_cert(key, SHA1_RSA, SHA1, extensions=ext(bc, bc))),
        ("alt-name-ia5-common-name", 1834, py_cert(key, SHA1_RSA, SHA1, extensions=ext(
            alt_name(tlv(0x16, b"a"), "550403")))),
        ("alt-name-long-country", 1834, py_cert(key, SHA1_RSA, SHA1, extensions=ext(
            alt_name(tlv(0x13, b"USA"), "550406")))),
    ]
    for label, code, der in certs:
        print("badcert", label, code, der.hex())
    ec = ECC.generate(curve="P-256").public_key().export_key(format="DER")
    attribute = seq(tlv(0x06, bytes.fromhex("2a864886f70d010907")), tlv(0x31, tlv(0x13, b"pass")))
    reqs = [
        ("version-1", 1837, py_req(key, MD5_RSA, MD5, version=1)),
        ("version-negative", 1837, py_req(key, MD5_RSA, MD5, version=-1)),
        ("version-above-16-bits", 1837, py_req(key, MD5_RSA, MD5, version=0x10000)),
        ("subject-not-a-name", 1793, py_req(key, MD5_RSA, MD5, subject=not_a_name)),
        ("subject-odd-bmp-string", 1815, py_req(key, MD5_RSA, MD5, subject=odd_bmp)),
        ("attribute-not-a-sequence", 1793, py_req(key, MD5_RSA, MD5, attributes=tlv(0xA0, integer(1)))),
        ("ec-key", 1819, py_req(key, MD5_RSA, MD5, spki=ec)),
        ("truncated", 1793, py_req(key, MD5_RSA, MD5)[:-1]),
        ("trailing-element", 1793, py_req(key, MD5_RSA, MD5, attributes=tlv(0xA0, attribute) +
                                          integer(1))),
    ]
    for label, code, der in reqs:
        print("badreq", label, code, der.hex())


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, check=True, **kw)


def peers():
    key = RSA.generate(1024)
    print("key", "peer", key.export_key("DER", pkcs=8).hex(), key.public_key().export_key("DER").hex())
    dsa = DSA.generate(1024)
    print("spki", "dsa", dsa.public_key().export_key("DER").hex())
    print("dsakey", "dsa", *("%x" % v for v in (dsa.p, dsa.q, dsa.g, dsa.x)),
          dsa.public_key().export_key("DER").hex())
    dh = keys.PublicKeyInfo({
        "algorithm": {"algorithm": "dh", "parameters": {"p": dsa.p, "g": dsa.g, "q": dsa.q}},
        "public_key": core.Integer(dsa.y)})
    print("spki", "dh", dh.dump().hex())
    print("spki", "ec", ECC.generate(curve="P-256").public_key().export_key(format="DER").hex())
    multi = x509.Name.build({"country_name": "US", "organization_name": "Example",
                             "organizational_unit_name": "Unit", "common_name": "Multi"}).dump()
    # A name whose second RDN holds two values (in DER order).
    two = seq(tlv(0x31, seq(tlv(0x06, bytes.fromhex("550406")), tlv(0x13, b"US"))),
              tlv(0x31, seq(tlv(0x06, bytes.fromhex("550403")), tlv(0x0C, b"Two")) +
                  seq(tlv(0x06, bytes.fromhex("55040a")), tlv(0x13, b"Org"))))
    cases = {
        "py-v1-md5": py_cert(key, MD5_RSA, MD5, version=0),
        "py-v3-sha1-gentime": py_cert(key, SHA1_RSA, SHA1, na=gen("20600101000000Z"), serial=-5),
        "py-v2-uids-md2": py_cert(key, MD2_RSA, MD2, version=1, uids=True, serial=0x80),
        "py-v3-oiw-sha1": py_cert(key, OIW_SHA1_RSA, SHA1, issuer=multi, subject=two),
        "py-legacy-md5": py_cert(key, OIW_MD5_RSA, MD5),
        "py-v3-empty-issuer": py_cert(key, SHA1_RSA, SHA1, issuer=seq()),
        "py-v1-empty-issuer": py_cert(key, MD5_RSA, MD5, version=0, issuer=seq()),
        "py-ber-tbs": py_cert(key, SHA1_RSA, SHA1, tbs_hook=lambda p: tlv(0x30, b"".join(p), True)),
        "py-equal-times": py_cert(key, MD5_RSA, MD5, nb="300101000000Z"),
        "py-dsa-null": py_cert(dsa, bytes.fromhex("300b06072a8648ce3804030500"), SHA1, sign=dsa_sign),
        "py-dsa": py_cert(dsa, bytes.fromhex("300906072a8648ce380403"), SHA1, sign=dsa_sign),
    }
    for label, der in cases.items():
        print(cert_line(label, der))
    print(req_line("py-req-md5", py_req(key, MD5_RSA, MD5)))
    print(req_line("py-req-no-attributes", py_req(key, SHA1_RSA, SHA1, attributes=b"")))
    print(req_line("py-req-version1", py_req(key, MD5_RSA, MD5, version=1)))
    print(req_line("py-req-multi", py_req(key, SHA1_RSA, SHA1, subject=two)))
    print(req_line("py-req-dsa", py_req(dsa, bytes.fromhex("300906072a8648ce380403"), SHA1,
                                        sign=dsa_sign)))

    damaged(key)

    with tempfile.TemporaryDirectory() as d:
        p = lambda f: os.path.join(d, f)
        open(p("k.der"), "wb").write(key.export_key("DER", pkcs=8))
        run("certtool", "--load-privkey", p("k.der"), "--inder", "--to-p8", "--null-password",
            "--outfile", p("k.pem"))
        with open(p("t.tmpl"), "w") as f:
            f.write('cn = "certtool host"\norganization = "Peers"\ncountry = "DE"\nserial = 4660\n'
                    'expiration_days = 365\n')
        for label, hash_ in (("certtool-sha1", "SHA1"), ("certtool-md5", "MD5")):
            run("certtool", "--generate-self-signed", "--load-privkey", p("k.pem"), "--template",
                p("t.tmpl"), "--hash", hash_, "--outder", "--outfile", p(label))
            print(cert_line(label, open(p(label), "rb").read()))
        # The same template signed with the DSA key (DSA with SHA-1).
        open(p("d.der"), "wb").write(dsa.export_key("DER", pkcs8=True))
        run("certtool", "--load-privkey", p("d.der"), "--inder", "--to-p8", "--null-password",
            "--outfile", p("d.pem"))
        run("certtool", "--generate-self-signed", "--load-privkey", p("d.pem"), "--template",
            p("t.tmpl"), "--hash", "SHA1", "--outder", "--outfile", p("dsa-cert"))
        print(cert_line("certtool-dsa", open(p("dsa-cert"), "rb").read()))
        run("certtool", "--generate-request", "--load-privkey", p("d.pem"), "--template", p("t.tmpl"),
            "--hash", "SHA1", "--outder", "--outfile", p("dsa-req"))
        print(req_line("certtool-req-dsa", open(p("dsa-req"), "rb").read()))
        run("certtool", "--generate-request", "--load-privkey", p("k.pem"), "--template", p("t.tmpl"),
            "--hash", "SHA1", "--outder", "--outfile", p("req"))
        print(req_line("certtool-req-sha1", open(p("req"), "rb").read()))
        ks = ["-keystore", p("ks.p12"), "-storetype", "PKCS12", "-storepass", "secret12"]
        run("keytool", "-genkeypair", "-alias", "a", "-keyalg", "RSA", "-keysize", "1024", "-sigalg",
            "SHA1withRSA", "-dname", "CN=Key Tool,OU=Unit,O=Example,C=US", "-validity", "30",
            "-keypass", "secret12", *ks)
        run("keytool", "-exportcert", "-alias", "a", "-file", p("kt.der"), *ks)
        print(cert_line("keytool-sha1", open(p("kt.der"), "rb").read()))
        run("keytool", "-certreq", "-alias", "a", "-sigalg", "SHA1withRSA", "-file", p("kt.csr"), *ks)
        pem = open(p("kt.csr")).read()
        body = "".join(l for l in pem.splitlines() if "-----" not in l)
        import base64
        print(req_line("keytool-req-sha1", base64.b64decode(body)))


def check(kind, path, issuer_spki):
    der = open(path, "rb").read()
    spki = bytes.fromhex(issuer_spki) if issuer_spki != "-" else None
    print(cert_line("ours", der, spki) if kind == "cert" else req_line("ours", der))
    with tempfile.TemporaryDirectory() as d:
        pem = os.path.join(d, "x.pem")
        info = ["--certificate-info"] if kind == "cert" else ["--crq-info"]
        r = subprocess.run(["certtool", *info, "--inder", "--infile", path, "--outfile", pem],
                           capture_output=True, text=True)
        parsed = r.returncode == 0
        verified = False
        if parsed and kind == "req":
            verified = "Self signature: verified" in r.stdout + r.stderr + open(pem).read()
        if parsed and kind == "cert" and spki is None:
            v = subprocess.run(["certtool", "--verify", "--verify-allow-broken",
                                "--load-ca-certificate", pem, "--infile", pem],
                               capture_output=True, text=True)
            verified = "Verified." in v.stdout + v.stderr
        print("certtool", 1 if parsed else 0, 1 if verified else 0)


if __name__ == "__main__":
    if sys.argv[1] == "peers":
        peers()
    else:
        check(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else "-")
