#!/usr/bin/python3
"""Independent DER peer for the ASN.1 tests, built on pyasn1 and asn1crypto. Integers go through
asn1crypto: pyasn1 0.4.8 writes negative powers of two with a redundant 0xFF octet (-128 as FF 80),
which DER forbids.

  der_peer.py check FILE     decodes each line's encoding (KIND|VALUE|HEX) with pyasn1, compares the
                             value and re-encodes it: our encoders must produce canonical DER
  der_peer.py generate SEED  prints values encoded by pyasn1 (KIND|VALUE|HEX) for our decoders
"""
import random
import sys

import asn1crypto.core as ac
from pyasn1.codec.der import decoder, encoder
from pyasn1.type import char, univ, useful


class IntegerSet(ac.SetOf):
    _child_spec = ac.Integer


# Kinds decoded and re-encoded by asn1crypto: loader and the value it reads.
ASN1CRYPTO_KINDS = {
    "INTEGER": (ac.Integer.load, lambda v: v.native),
    "SETOFINTEGER": (IntegerSet.load, lambda v: v.native),
}


def spec_of(kind):
    return {
        "BITSTRING": univ.BitString(),
        "OCTETSTRING": univ.OctetString(),
        "BOOLEAN": univ.Boolean(),
        "OID": univ.ObjectIdentifier(),
        "TABLEOID": univ.ObjectIdentifier(),
        "TABLEBODY": univ.ObjectIdentifier(),
        "NULL": univ.Null(),
        "UTCTIME": useful.UTCTime(),
        "GENERALIZEDTIME": useful.GeneralizedTime(),
        "PRINTABLE": char.PrintableString(),
        "IA5": char.IA5String(),
    }[kind]


def expected_matches(kind, value, decoded):
    if kind == "INTEGER":
        return int(decoded) == int(value, 16)
    if kind == "BITSTRING":
        return "".join(str(b) for b in decoded) == value
    if kind == "OCTETSTRING":
        return bytes(decoded).hex().upper() == value.upper()
    if kind == "BOOLEAN":
        return bool(decoded) == (value == "1")
    if kind in ("OID", "TABLEOID"):
        return str(decoded) == value
    if kind == "TABLEBODY":
        return True
    if kind == "NULL":
        return True
    if kind in ("UTCTIME", "GENERALIZEDTIME", "PRINTABLE", "IA5"):
        return str(decoded) == value
    if kind == "SETOFINTEGER":
        return [int(x) for x in decoded] == [int(v, 16) for v in value.split(",") if v]
    return False


def check(path):
    failures = 0
    count = 0
    for line in open(path):
        line = line.rstrip("\n")
        if not line:
            continue
        kind, value, der_hex = line.split("|")
        der = bytes.fromhex(der_hex)
        count += 1
        try:
            if kind in ASN1CRYPTO_KINDS:
                load, native = ASN1CRYPTO_KINDS[kind]
                parsed = load(der, strict=True)
                decoded, rest, again = native(parsed), b"", parsed.dump(force=True)
            else:
                decoded, rest = decoder.decode(der, asn1Spec=spec_of(kind))
                again = encoder.encode(decoded)
        except Exception as e:  # noqa: BLE001 - any refusal is a failure to report
            print("FAIL %s: pyasn1 refused: %s" % (line, e))
            failures += 1
            continue
        if rest:
            print("FAIL %s: %d bytes left over" % (line, len(rest)))
            failures += 1
        elif not expected_matches(kind, value, decoded):
            print("FAIL %s: decoded to %r" % (line, decoded))
            failures += 1
        elif again != der:
            print("FAIL %s: not canonical, the peer encodes %s" % (line, again.hex()))
            failures += 1
    print("checked %d encodings, %d failures" % (count, failures))
    return 1 if failures or count == 0 else 0


def random_integer(rng):
    size = rng.choice([0, 1, 1, 2, 8, 16, 64, 129, 256])
    v = rng.getrandbits(8 * size) if size else rng.choice([0, 1, 127, 128, 255, 256])
    if rng.random() < 0.2:
        v = (1 << (8 * max(size, 1) - 1))  # a lone top bit
    return -v if rng.random() < 0.5 else v


def random_oid(rng):
    first = rng.randint(0, 2)
    second = rng.randint(0, 39) if first < 2 else rng.choice([0, 39, 40, 100, 999, 2**32, 2**63])
    arcs = [first, second]
    for _ in range(rng.randint(0, 8)):
        arcs.append(rng.choice([0, 1, 127, 128, 16383, 16384, 2**31 - 1, 2**32, 2**64 - 1, rng.getrandbits(rng.randint(1, 64))]))
    return ".".join(str(a) for a in arcs)


def generate(seed):
    rng = random.Random(seed)
    out = []
    for _ in range(300):
        v = random_integer(rng)
        out.append(("INTEGER", ("-" if v < 0 else "") + "%X" % abs(v), ac.Integer(v).dump()))
    for _ in range(200):
        oid = random_oid(rng)
        out.append(("OID", oid, encoder.encode(univ.ObjectIdentifier(oid))))
    for _ in range(100):
        n = rng.randint(0, 40)
        bits = "".join(rng.choice("01") for _ in range(n))
        out.append(("BITSTRING", bits, encoder.encode(univ.BitString(bits))))
    for _ in range(100):
        data = bytes(rng.getrandbits(8) for _ in range(rng.choice([0, 1, 5, 127, 128, 300])))
        out.append(("OCTETSTRING", data.hex().upper(), encoder.encode(univ.OctetString(data))))
    for _ in range(50):
        values = [rng.randint(-(2**70), 2**70) for _ in range(rng.randint(0, 5))]
        der = IntegerSet(values).dump()
        # DER orders the items by their encodings: list them in the order they were written.
        written = IntegerSet.load(der).native
        text = ",".join(("-" if v < 0 else "") + "%X" % abs(v) for v in written)
        out.append(("SETOFINTEGER", text, der))
    for line in out:
        print("%s|%s|%s" % (line[0], line[1], line[2].hex().upper()))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("check", "generate"):
        sys.stderr.write(__doc__)
        sys.exit(2)
    sys.exit(check(sys.argv[2]) if sys.argv[1] == "check" else generate(int(sys.argv[2])))
