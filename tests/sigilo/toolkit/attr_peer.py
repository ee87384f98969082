#!/usr/bin/python3
"""Request attribute sets made by certtool (GnuTLS), as asn1crypto reads them.

One line a request: <label> <contents of its [0] attributes hex, or "-" when empty>, then one word
an attribute: <OID contents hex>=<value encoding hex>,<value encoding hex>...
"""
import os
import subprocess
import sys
import tempfile

sys.modules["_hashlib"] = None  # asn1crypto's hashlib on built-in digests, not the system's TLS library
from asn1crypto import csr

TEMPLATES = {
    "plain": 'cn = "plain"\n',
    "challenge": 'cn = "challenge"\nchallenge_password = "pass-phrase"\n',
    "extensions": 'cn = "ext"\nchallenge_password = "x"\ndns_name = "a.example"\ndns_name = "b.example"\n'
                  "key_purpose_oid = 1.3.6.1.5.5.7.3.1\nsigning_key\n",
}


def run(*args):
    done = subprocess.run(args, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"{' '.join(args)} failed ({done.returncode}):\n{done.stdout}{done.stderr}")


def main():
    with tempfile.TemporaryDirectory() as work:
        key = os.path.join(work, "key.pem")
        run("certtool", "--generate-privkey", "--key-type", "rsa", "--bits", "1024", "--outfile", key)
        for label, body in TEMPLATES.items():
            template = os.path.join(work, label + ".tmpl")
            out = os.path.join(work, label + ".der")
            with open(template, "w", encoding="utf-8") as f:
                f.write(body)
            run("certtool", "--generate-request", "--load-privkey", key, "--template", template,
                "--outder", "--outfile", out)
            with open(out, "rb") as f:
                attributes = csr.CertificationRequest.load(f.read())["certification_request_info"]["attributes"]
            words = [label, attributes.contents.hex() or "-"]
            for attribute in attributes:
                values = ",".join(v.dump().hex() for v in attribute["values"])
                words.append(f"{attribute['type'].contents.hex()}={values}")
            print(" ".join(words))
    return 0


if __name__ == "__main__":
    sys.exit(main())
