#!/usr/bin/python3
# Independent peers of the certificate utilities' tests (pycryptodome, asn1crypto, certtool).
#   keys                      RSA keys, one line each: <maker> <PKCS#8 hex> <SubjectPublicKeyInfo hex>
#   cert <cert> <issuer key>  the certificate's fields as asn1crypto reads them, one "name value" a
#                             line, and whether pycryptodome verifies its signature with the issuer's
#                             SubjectPublicKeyInfo and certtool reads it
#   req <request>             the same for a certificate request and its own key
#   ca <PKCS#8> <cn>          a self-signed CA certificate (SHA-1) that certtool makes with the key
#   certtool-req <PKCS#8> <cn>  a request (SHA-1) that certtool makes with the key
#   keytool-req <cn>          a request (SHA-1) that Java's keytool makes with a key of its own
#   verify <ca> <cert>        certtool's chain verification of the certificate under the CA
#   signature <key> <data> <signature>  1 when pycryptodome verifies the RSA-MD5 signature, else 0
#   odd-req <PKCS#8> <SPKI> <type> <cn hex>   a request (RSA-MD5) whose commonName has that string
#   odd-cert <PKCS#8> <SPKI> <type> <cn hex>  a self-signed certificate (RSA-SHA-1) the same way;
#                             type: utf8_string or bmp_string; asn1crypto builds, pycryptodome signs
#   resign <PKCS#8> cert|req <DER> <AlgorithmIdentifier>  the certificate or request signed
#                             again by pycryptodome (RSA-MD5) under that identifier, written in each
#                             place the identifier goes
# Every DER goes in and out as hex.
import base64
import datetime
import subprocess
import sys
import tempfile

sys.modules["_hashlib"] = None  # asn1crypto's hashlib on built-in digests, not the system's TLS library
from asn1crypto import algos, core, csr, x509
from asn1crypto import keys as asn1_keys
from Cryptodome.Hash import MD5, SHA1
from Cryptodome.PublicKey import RSA
from Cryptodome.Signature import pkcs1_15

HASHES = {"md5_rsa": MD5, "sha1_rsa": SHA1}


def run(*args, stdin=None, check=True):
    return subprocess.run(list(args), check=check, capture_output=True, input=stdin)


def certtool(*args):
    return run("certtool", *args).stdout


def certtool_reads(option, der):
    """1 when certtool's info option reads the DER, else 0."""
    with tempfile.TemporaryDirectory() as tmp:
        path = tmp + "/in.der"
        with open(path, "wb") as f:
            f.write(der)
        return int(run("certtool", option, "--inder", "--infile", path, check=False).returncode == 0)


def pem(label, der):
    body = base64.encodebytes(der).decode()
    return f"-----BEGIN {label}-----\n{body}-----END {label}-----\n"


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path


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


def signature_ok(algorithm, spki, data, signature):
    try:
        pkcs1_15.new(RSA.import_key(spki)).verify(HASHES[algorithm].new(data), signature)
        return 1
    except (ValueError, KeyError):
        return 0


def first_value(name):
    rdn = name.chosen[0][0]
    return rdn["type"].dotted, rdn["value"].chosen.tag, rdn["value"].native


def cert(cert_hex, issuer_key_hex):
    der = bytes.fromhex(cert_hex)
    c = x509.Certificate.load(der)
    tbs = c["tbs_certificate"]
    print("version", tbs["version"].native)
    print("serial", tbs["serial_number"].contents.hex())
    for which in ("issuer", "subject"):
        oid, tag, value = first_value(tbs[which])
        print(which, oid, tag, value)
        print(which + "_entries", len(tbs[which].chosen))
    validity = tbs["validity"]
    print("not_before", int(validity["not_before"].native.timestamp()))
    print("not_after", int(validity["not_after"].native.timestamp()))
    print("signature_algorithm", c["signature_algorithm"]["algorithm"].dotted,
          c["signature_algorithm"].dump().hex())
    print("inner_algorithm_same", int(tbs["signature"].dump() == c["signature_algorithm"].dump()))
    print("public_key", tbs["subject_public_key_info"].dump().hex())
    print("extensions", len(tbs["extensions"]) if tbs["extensions"].native else 0)
    print("signature_ok", signature_ok(c["signature_algorithm"]["algorithm"].native,
                                       bytes.fromhex(issuer_key_hex), tbs.dump(),
                                       c["signature_value"].native))
    print("certtool_reads", certtool_reads("--certificate-info", der))


def req(req_hex):
    der = bytes.fromhex(req_hex)
    r = csr.CertificationRequest.load(der)
    info = r["certification_request_info"]
    print("version", info["version"].native)
    oid, tag, value = first_value(info["subject"])
    print("subject", oid, tag, value)
    print("subject_entries", len(info["subject"].chosen))
    print("signature_algorithm", r["signature_algorithm"]["algorithm"].dotted,
          r["signature_algorithm"].dump().hex())
    spki = info["subject_pk_info"].dump()
    print("public_key", spki.hex())
    print("attributes", len(info["attributes"]), info["attributes"].dump().hex())
    print("signature_ok", signature_ok(r["signature_algorithm"]["algorithm"].native, spki,
                                       info.dump(), r["signature"].native))
    print("certtool_reads", certtool_reads("--crq-info", der))


def made_by_certtool(kind, pkcs8_hex, cn):
    with tempfile.TemporaryDirectory() as tmp:
        key = write(tmp + "/key.pem", pem("PRIVATE KEY", bytes.fromhex(pkcs8_hex)))
        template = write(tmp + "/t.tmpl", f'cn = "{cn}"\nserial = 7\nexpiration_days = 3650\n'
                         + ("ca\ncert_signing_key\n" if kind == "ca" else ""))
        mode = "--generate-self-signed" if kind == "ca" else "--generate-request"
        print(certtool(mode, "--load-privkey", key, "--template", template, "--hash", "SHA1",
                       "--outder").hex())


def keytool_req(*cn):
    with tempfile.TemporaryDirectory() as tmp:
        store = ["-keystore", tmp + "/k.p12", "-storetype", "PKCS12", "-storepass", "changeit"]
        run("keytool", "-genkeypair", "-alias", "h", "-keyalg", "RSA", "-keysize", "1024",
            "-sigalg", "SHA1withRSA", "-dname", "CN=" + " ".join(cn), "-validity", "30", *store)
        run("keytool", "-certreq", "-alias", "h", "-sigalg", "SHA1withRSA", "-file",
            tmp + "/r.pem", *store)
        with open(tmp + "/r.pem") as f:
            body = "".join(line.strip() for line in f if not line.startswith("-----"))
        print(base64.b64decode(body).hex())


def verify(ca_hex, cert_hex):
    with tempfile.TemporaryDirectory() as tmp:
        ca = write(tmp + "/ca.pem", pem("CERTIFICATE", bytes.fromhex(ca_hex)))
        c = write(tmp + "/c.pem", pem("CERTIFICATE", bytes.fromhex(cert_hex)))
        r = run("certtool", "--verify", "--load-ca-certificate", ca, "--infile", c,
                "--verify-allow-broken", check=False)
        print("certtool_verifies", int(r.returncode == 0))


def signature(spki_hex, data_hex, signature_hex):
    print(signature_ok("md5_rsa", bytes.fromhex(spki_hex), bytes.fromhex(data_hex),
                       bytes.fromhex(signature_hex)))


def odd_name(kind, cn_hex):
    value = x509.DirectoryString(name=kind, value=bytes.fromhex(cn_hex).decode("utf-8"))
    entry = x509.NameTypeAndValue({"type": "common_name", "value": value})
    return x509.Name(name="", value=x509.RDNSequence([x509.RelativeDistinguishedName([entry])]))


def sign(pkcs8_hex, algorithm, data):
    key = RSA.import_key(bytes.fromhex(pkcs8_hex))
    return pkcs1_15.new(key).sign(HASHES[algorithm].new(data))


def odd_req(pkcs8_hex, spki_hex, kind, cn_hex):
    info = csr.CertificationRequestInfo({
        "version": "v1", "subject": odd_name(kind, cn_hex),
        "subject_pk_info": asn1_keys.PublicKeyInfo.load(bytes.fromhex(spki_hex)), "attributes": []})
    print(csr.CertificationRequest({
        "certification_request_info": info,
        "signature_algorithm": {"algorithm": "md5_rsa", "parameters": core.Null()},
        "signature": sign(pkcs8_hex, "md5_rsa", info.dump())}).dump().hex())


def odd_cert(pkcs8_hex, spki_hex, kind, cn_hex):
    start = datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc)
    algorithm = {"algorithm": "sha1_rsa", "parameters": core.Null()}
    tbs = x509.TbsCertificate({
        "version": "v3", "serial_number": 5, "signature": algorithm,
        "issuer": odd_name(kind, cn_hex), "subject": odd_name(kind, cn_hex),
        "validity": {"not_before": x509.Time(name="utc_time", value=start),
                     "not_after": x509.Time(name="utc_time", value=start.replace(year=2036))},
        "subject_public_key_info": asn1_keys.PublicKeyInfo.load(bytes.fromhex(spki_hex))})
    print(x509.Certificate({"tbs_certificate": tbs, "signature_algorithm": algorithm,
                            "signature_value": sign(pkcs8_hex, "sha1_rsa", tbs.dump())}).dump().hex())


def resign(pkcs8_hex, kind, der_hex, algid_hex):
    algid = algos.SignedDigestAlgorithm.load(bytes.fromhex(algid_hex))
    if kind == "cert":
        c = x509.Certificate.load(bytes.fromhex(der_hex))
        tbs = c["tbs_certificate"]
        tbs["signature"] = algid
        c["signature_algorithm"] = algid
        c["signature_value"] = sign(pkcs8_hex, "md5_rsa", tbs.dump())
        out = c.dump()
    else:
        r = csr.CertificationRequest.load(bytes.fromhex(der_hex))
        r["signature_algorithm"] = algid
        r["signature"] = sign(pkcs8_hex, "md5_rsa", r["certification_request_info"].dump())
        out = r.dump()
    assert out.count(bytes.fromhex(algid_hex)) == (2 if kind == "cert" else 1)
    print(out.hex())


def main():
    commands = {"signature": signature, "keytool-req": keytool_req, "odd-req": odd_req, "odd-cert": odd_cert, "resign": resign, "keys": keys, "cert": cert, "req": req, "verify": verify,
                "ca": lambda k, *cn: made_by_certtool("ca", k, " ".join(cn)),
                "certtool-req": lambda k, *cn: made_by_certtool("req", k, " ".join(cn))}
    commands[sys.argv[1]](*sys.argv[2:])


if __name__ == "__main__":
    main()
