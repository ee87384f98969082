#!/usr/bin/python3
"""Names whose RDNs hold their AVAs in random order, and the DER that pyasn1 writes for them.

Prints one line a name: <BER hex> <DER hex>, then one word an AVA in the order given:
<OID contents hex>:<tag>:<value contents hex>:<grouping>, grouping 1 for the first AVA of its RDN
and 0 for the others. The BER is pyasn1's BER encoding (definite lengths for
some names, indefinite for others), which keeps each SET OF in the order given; the DER is pyasn1's
DER encoding of the same name, whose SET OFs are in DER order. The AVAs are of attribute types
outside the X.520 table and of commonName, with text values of several string types and lengths
(some over 127 bytes, so their lengths take the long form), an AVA now and then repeated in its RDN
(equal encodings), and RDNs of one to 300 AVAs in random, reversed and sorted order. A fixed seed.
"""
import random
import sys

from pyasn1.codec.ber import encoder as ber_encoder
from pyasn1.codec.der import encoder as der_encoder
from pyasn1.type import univ
from pyasn1_modules import rfc5280

TEXT = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 '()+,-./:=?"


def tlv(tag, contents):
    n = len(contents)
    if n < 0x80:
        length = bytes([n])
    else:
        octets = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(octets)]) + octets
    return bytes([tag]) + length + contents


def random_ava(rng):
    if rng.random() < 0.2:
        oid, tag, size = "2.5.4.3", rng.choice((0x0C, 0x13)), rng.randint(1, 64)  # commonName
    else:
        oid = "1.3.6.1.4.1.55555.%d" % rng.choice((1, 2, 3, 200, 70000))
        tag, size = rng.choice((0x0C, 0x13, 0x16, 0x1E)), rng.choice((1, 2, 5, 40, 130, 200))
    text = "".join(rng.choice(TEXT) for _ in range(size)).encode("ascii")
    if tag == 0x1E:
        text = b"".join(b"\x00" + bytes([c]) for c in text)  # BMPString: two bytes a character
    atv = rfc5280.AttributeTypeAndValue()
    atv["type"] = univ.ObjectIdentifier(oid)
    atv["value"] = univ.Any(tlv(tag, text))
    return atv


def make_name(rng, sizes, order):
    name = rfc5280.Name()
    rdns = rfc5280.RDNSequence()
    for r, size in enumerate(sizes):
        avas = [random_ava(rng) for _ in range(size)]
        for _ in range(size // 10):
            avas.append(rng.choice(avas))  # an equal encoding in the same SET
        if order == "random":
            rng.shuffle(avas)
        else:
            avas.sort(key=der_encoder.encode, reverse=order == "reversed")
        rdn = rfc5280.RelativeDistinguishedName()
        for i, atv in enumerate(avas):
            rdn[i] = atv
        rdns[r] = rdn
    name["rdnSequence"] = rdns
    return name


def main():
    rng = random.Random(20261)
    cases = [([300], "random"), ([300], "reversed"), ([300], "sorted"), ([40, 1, 40], "reversed")]
    cases += [([rng.randint(1, 16) for _ in range(rng.randint(1, 4))], "random") for _ in range(40)]
    for n, (sizes, order) in enumerate(cases):
        name = make_name(rng, sizes, order)
        ber = ber_encoder.encode(name, defMode=(n % 2 == 0))
        der = der_encoder.encode(name)
        words = [ber.hex(), der.hex()]
        for rdn in name["rdnSequence"]:
            for i, atv in enumerate(rdn):
                oid = der_encoder.encode(atv["type"])[2:]
                value = bytes(atv["value"])
                contents = value[2:] if value[1] < 0x80 else value[3 + (value[1] & 0x7F) - 1:]
                words.append("%s:%d:%s:%d" % (oid.hex(), value[0], contents.hex(), 1 if i == 0 else 0))
        print(" ".join(words))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
