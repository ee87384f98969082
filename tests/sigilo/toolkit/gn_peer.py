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
"""
import sys

from pyasn1.codec.der import decoder, encoder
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


for line in sys.stdin:
    print(general_name(bytes.fromhex(line.strip())))
