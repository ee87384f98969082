#!/usr/bin/python3
"""Distinguished names made by independent peers, as asn1crypto reads them.

certtool (GnuTLS) makes a CA and certificates signed by it from templates; asn1crypto builds names
with multi-valued RDNs and every string type. One line a name:
  <label> <name DER hex> then one word an AVA: <OID contents hex>:<tag>:<value contents hex>:<grouping>
where grouping is 1 for the first AVA of its RDN and 0 for the others.
"""
import os
import subprocess
import sys
import tempfile

sys.modules["_hashlib"] = None  # asn1crypto's hashlib on built-in digests, not the system's TLS library
from asn1crypto import core, parser, x509

TEMPLATES = {
    "ca": 'dn = "CN=Test Root,OU=Certificates,O=Example Org,L=Springfield,ST=Some State,C=US"\n'
          "ca\ncert_signing_key\n",
    "leaf": 'cn = "host01.example.com"\nunit = "Unit One"\nunit = "Unit Two"\n'
            'organization = "Org \\"quoted\\", Ltd"\nlocality = "M\xfcnchen"\nstate = "Bayern"\n'
            'country = "DE"\nemail = "admin@example.com"\ndc = "example"\ndc = "com"\n'
            + "".join(f"dn_oid = {oid} {value}\n" for oid, value in (
                ("2.5.4.12", "Engineer"), ("2.5.4.5", "SN-42"), ("2.5.4.17", "80331"),
                ("2.5.4.42", "Given"), ("2.5.4.4", "Surname"), ("2.5.4.9", "Main-Street"),
                ("2.5.4.43", "GS"), ("2.5.4.44", "III"), ("2.5.4.46", "qual"), ("2.5.4.41", "Nm"))) +
            'uid = "user1"\n',
    "unicode": 'cn = "\u65e5\u672c\u8a9e \u0444\u044b\u0432 \U0001f600"\norganization = "x"\n',
}


def run(*args):
    done = subprocess.run(args, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"{' '.join(args)} failed ({done.returncode}):\n{done.stdout}{done.stderr}")


def describe(label, name):
    words = [label, name.dump().hex()]
    for rdn in name.chosen:
        for i, atv in enumerate(rdn):
            raw = atv["value"].dump()
            _, _, tag, _, contents, _ = parser.parse(raw)
            words.append(f"{atv['type'].contents.hex()}:{tag}:{contents.hex()}:{1 if i == 0 else 0}")
    print(" ".join(words))


def certtool_names(work):
    key = os.path.join(work, "key.pem")
    run("certtool", "--generate-privkey", "--key-type", "rsa", "--bits", "1024", "--outfile", key)
    for label, body in TEMPLATES.items():
        with open(os.path.join(work, label + ".tmpl"), "w", encoding="utf-8") as f:
            f.write(body + "serial = 7\nexpiration_days = 30\n")
    ca = os.path.join(work, "ca.pem")
    run("certtool", "--generate-self-signed", "--load-privkey", key, "--template",
        os.path.join(work, "ca.tmpl"), "--outfile", ca)
    for label in ("leaf", "unicode"):
        out = os.path.join(work, label + ".der")
        run("certtool", "--generate-certificate", "--load-privkey", key, "--load-ca-certificate", ca,
            "--load-ca-privkey", key, "--template", os.path.join(work, label + ".tmpl"), "--outder",
            "--outfile", out)
        with open(out, "rb") as f:
            cert = x509.Certificate.load(f.read())
        describe(label + "-subject", cert.subject)
        describe(label + "-issuer", cert.issuer)


def tlv(tag, contents):
    n = len(contents)
    length = bytes([n]) if n < 128 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag]) + length + contents


def atv(oid, value):
    return tlv(0x30, core.ObjectIdentifier(oid).dump() + value.dump())


def built_names():
    """Multi-valued RDNs and every string type, DER from asn1crypto's primitives, read back by it."""
    rdns = [
        [atv("2.5.4.6", core.PrintableString("GB"))],
        [atv("2.5.4.10", core.PrintableString("Multi Valued")), atv("2.5.4.11", core.UTF8String("Ops")),
         atv("2.5.4.3", core.TeletexString("tele"))],
        [atv("2.5.4.3", core.BMPString("B\u00e9mp")),
         atv("2.5.4.7", core.UniversalString("Univ\U0001f600"))],
        [atv("1.2.840.113549.1.9.1", core.IA5String("a@b.example"))],
        [atv("1.3.6.1.4.1.99999.1", core.Integer(5)), atv("2.5.4.5", core.PrintableString("77"))],
    ]
    der = tlv(0x30, b"".join(tlv(0x31, b"".join(sorted(r))) for r in rdns))
    describe("built-multi", x509.Name.load(der))
    describe("built-single", x509.Name.load(tlv(0x30, tlv(0x31, atv("2.5.4.3", core.UTF8String("only"))))))


def main():
    with tempfile.TemporaryDirectory() as work:
        certtool_names(work)
    built_names()
    return 0


if __name__ == "__main__":
    sys.exit(main())
