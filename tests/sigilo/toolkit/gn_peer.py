"""GeneralName elements as pyasn1 (with pyasn1_modules.rfc5280) reads them.

Reads one GeneralName DER (hex) per line from standard input and prints its canonical text, the
one the C++ test makes from the toolkit's values: k<tag>:<fields>. For an x400Address the fields
are c= a= n= t= p= o= u= pn= ou= dd= ea= joined by ';' ('-' when absent); for an ediPartyName
<tag>.<hex> of the name assigner (empty when absent) '/' <tag>.<hex> of the party name.

Extension attributes (ea=, joined by ',') are <type>:<value>, the value decoded by the type's
X.411 form (rfc5280's map of extension attribute types) and printed as:
  1-3, 7   the hex of the string element
  4        surname/given-name/initials/generation-qualifier
  5        the unit names joined by '+'
  6        type=value pairs joined by '+'
  8, 9     <tag>.<hex>
  10-15, 17-21  printable-string/teletex-string
  16       the printable lines joined by '+' / teletex-string
  22       e=number/sub-address, or psap= the DER of the PresentationAddress
  23       the number
with texts in hex and '-' for an absent part.

With the argument `make <count>` it prints instead <count> x400Address GeneralNames of random valid
values (a fixed seed), written by pyasn1's DER encoder: random standard attributes, domain-defined
attributes in one of three, and extension attributes of distinct types, an unformatted postal
address (type 16) among them in each, then one to four of the other types.
"""
import random
import sys

from pyasn1.codec.der import decoder, encoder
from pyasn1.type import base, char, error, univ
from pyasn1_modules import rfc5280

STRING_TAGS = {'teletexString': 0x14, 'printableString': 0x13, 'universalString': 0x1c,
               'utf8String': 0x0c, 'bmpString': 0x1e, 'x121-dcc-code': 0x12,
               'iso-3166-alpha2-code': 0x13, 'numeric': 0x12, 'printable': 0x13,
               'numeric-code': 0x12, 'printable-code': 0x13}

KINDS = ['otherName', 'rfc822Name', 'dNSName', 'x400Address', 'directoryName', 'ediPartyName',
         'uniformResourceIdentifier', 'iPAddress', 'registeredID']


def contents(der):
    """The contents of one DER element."""
    n = der[1]
    if n < 0x80:
        return der[2:2 + n]
    k = n & 0x7f
    return der[2 + k:]


def choice_text(choice):
    name = choice.getName()
    return '%02x.%s' % (STRING_TAGS[name], choice.getComponent().asOctets().hex())


def present(seq, field):
    return field in seq and seq[field].isValue


def opt_hex(seq, field):
    return seq[field].asOctets().hex() if present(seq, field) else '-'


def joined(items):
    return '+'.join(items) or '-'


def presentation_address(psap):
    """The DER of a PresentationAddress with the fields of the psap-address (read under [0])."""
    address = rfc5280.PresentationAddress()
    for field in ('pSelector', 'sSelector', 'tSelector', 'nAddresses'):
        if present(psap, field):
            address[field] = psap[field]
    return encoder.encode(address).hex()


def extension_value(kind, value):
    if kind in (1, 2, 3, 7):
        return encoder.encode(value).hex()
    if kind == 4:
        return '/'.join(opt_hex(value, f) for f in ('surname', 'given-name', 'initials',
                                                     'generation-qualifier'))
    if kind == 5:
        return joined(u.asOctets().hex() for u in value)
    if kind == 6:
        return joined('%s=%s' % (d['type'].asOctets().hex(), d['value'].asOctets().hex()) for d in value)
    if kind in (8, 9):
        return choice_text(value)
    if kind == 16:
        lines = value['printable-address'] if present(value, 'printable-address') else []
        return '%s/%s' % (joined(line.asOctets().hex() for line in lines), opt_hex(value, 'teletex-string'))
    if kind == 22:
        if value.getName() == 'psap-address':
            return 'psap=' + presentation_address(value['psap-address'])
        e163 = value['e163-4-address']
        return 'e=%s/%s' % (e163['number'].asOctets().hex(), opt_hex(e163, 'sub-address'))
    if kind == 23:
        return str(int(value))
    return '%s/%s' % (opt_hex(value, 'printable-string'), opt_hex(value, 'teletex-string'))


def or_address(addr):
    std = addr['built-in-standard-attributes']
    parts = []
    for key, field in (('c', 'country-name'), ('a', 'administration-domain-name')):
        parts.append('%s=%s' % (key, choice_text(std[field]) if present(std, field) else '-'))
    for key, field in (('n', 'network-address'), ('t', 'terminal-identifier')):
        parts.append('%s=%s' % (key, std[field].asOctets().hex() if present(std, field) else '-'))
    parts.append('p=%s' % (choice_text(std['private-domain-name']) if present(std, 'private-domain-name')
                           else '-'))
    for key, field in (('o', 'organization-name'), ('u', 'numeric-user-identifier')):
        parts.append('%s=%s' % (key, std[field].asOctets().hex() if present(std, field) else '-'))
    parts.append('pn=%s' % (contents(encoder.encode(std['personal-name'])).hex()
                            if present(std, 'personal-name') else '-'))
    parts.append('ou=%s' % (','.join(u.asOctets().hex() for u in std['organizational-unit-names'])
                            if present(std, 'organizational-unit-names') else '-'))
    dd = addr['built-in-domain-defined-attributes']
    parts.append('dd=%s' % (','.join('%s:%s' % (d['type'].asOctets().hex(), d['value'].asOctets().hex())
                                     for d in dd) if dd.isValue else '-'))
    ea = addr['extension-attributes']
    parts.append('ea=%s' % (','.join('%d:%s' % (int(e['extension-attribute-type']),
                                                extension_value(int(e['extension-attribute-type']),
                                                                e['extension-attribute-value']))
                                     for e in ea) if ea.isValue else '-'))
    return ';'.join(parts)


def general_name(der):
    gn, rest = decoder.decode(der, asn1Spec=rfc5280.GeneralName(), decodeOpenTypes=True)
    assert not rest
    name = gn.getName()
    kind = KINDS.index(name)
    value = gn.getComponent()
    if kind == 0:
        return 'k0:%s/%s' % (encoder.encode(value['type-id'])[2:].hex(), contents(der_value(value)).hex())
    if kind == 3:
        return 'k3:' + or_address(value)
    if kind == 4:
        return 'k4:' + contents(encoder.encode(value)).hex()  # inside the explicit [4]
    if kind == 5:
        assigner = choice_text(value['nameAssigner']) if present(value, 'nameAssigner') else ''
        return 'k5:%s/%s' % (assigner, choice_text(value['partyName']))
    if kind == 8:
        return 'k8:' + encoder.encode(value)[2:].hex()
    return 'k%d:%s' % (kind, value.asOctets().hex())


def der_value(other_name):
    """The [0] EXPLICIT element of an otherName."""
    return encoder.encode(other_name['value'])


ALPHABETS = {char.NumericString: '0123456789 ', char.PrintableString: 'ABXYZabxyz09 -.?',
             char.TeletexString: 'ABXYZabxyz09 \u00df\u00fc'}


def fill(rng, value):
    """Gives a constructed value random members: one alternative of a CHOICE, each optional member
    of a SEQUENCE or SET with odds of two in three, one to three items of a SEQUENCE OF or SET OF."""
    if isinstance(value, univ.Choice):
        put_member(rng, value, rng.choice([t.name for t in value.componentType.namedTypes]))
    elif isinstance(value, (univ.Sequence, univ.Set)):
        for t in value.componentType.namedTypes:
            if not t.isOptional or rng.random() < 2 / 3:
                put_member(rng, value, t.name)
    else:
        for i in range(rng.randint(1, 3)):
            put_member(rng, value, i)
    return value


def put_member(rng, parent, key):
    member = parent[key]
    if isinstance(member, base.ConstructedAsn1Type):
        fill(rng, member)
    else:
        parent[key] = random_value(rng, member)


def random_value(rng, spec):
    """A random value of the type: texts and octet strings of one to three characters (drawn again
    until the type's size constraint takes them), integers 0-256. A PrintableString is never only
    digits and spaces: the toolkit writes a country or domain name of those as a NumericString."""
    if isinstance(spec, base.ConstructedAsn1Type):
        return fill(rng, spec.clone())
    while True:
        if isinstance(spec, univ.Integer):
            contents = rng.randint(0, 256)
        elif isinstance(spec, char.AbstractCharacterString):
            alphabet = next(a for t, a in ALPHABETS.items() if isinstance(spec, t))
            contents = ''.join(rng.choice(alphabet) for _ in range(rng.randint(1, 3)))
            if isinstance(spec, char.PrintableString) and not contents.strip('0123456789 '):
                continue
        else:
            contents = bytes(rng.randrange(256) for _ in range(rng.randint(1, 3)))
        try:
            return spec.clone(contents)
        except error.ValueConstraintError:
            pass


def make(count):
    rng = random.Random(20261217)
    others = [t for t in range(1, 24) if t != 16]
    for _ in range(count):
        name = rfc5280.GeneralName()
        address = name['x400Address']
        fill(rng, address['built-in-standard-attributes'])
        if rng.random() < 1 / 3:
            fill(rng, address['built-in-domain-defined-attributes'])
        attributes = address['extension-attributes']
        for kind in [16] + rng.sample(others, rng.randint(1, 4)):
            attribute = attributes[len(attributes)]
            attribute['extension-attribute-type'] = kind
            attribute['extension-attribute-value'] = encoder.encode(
                random_value(rng, rfc5280.oraddressExtensionAttributeMap[kind]))
        print(encoder.encode(name).hex())


if sys.argv[1:2] == ['make']:
    make(int(sys.argv[2]))
else:
    for line in sys.stdin:
        print(general_name(bytes.fromhex(line.strip())))
