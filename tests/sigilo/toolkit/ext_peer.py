"""Extension fixtures and their values as asn1crypto reads them.

`ext_peer.py make <dir>`: certtool makes a CA and a leaf certificate from templates that set most
standard extensions, asn1crypto builds Extensions with the rest (of certificates, CRLs, CRL entries
and OCSP requests and single responses); for each set it prints
    set <label> <usage mask> <Extensions DER hex>
    ext <label> <OID contents hex> <critical> <extnValue contents hex> <value>
`ext_peer.py parse`: reads lines "<OID contents hex> <extnValue contents hex>" from standard input
and prints the <value> of each.

<value> is a canonical text of the parsed value shared with the C++ test: values of a multi-valued
extension joined by '|', fields by ';', GeneralNames by ','. A GeneralName is k<tag>:<hex>.
"""
import os
import subprocess
import sys

import datetime

sys.modules["_hashlib"] = None  # asn1crypto's hashlib on built-in digests, not the system's TLS library
from asn1crypto import core, crl, ocsp, parser, pem, x509

KINDS = {'other_name': 0, 'rfc822_name': 1, 'dns_name': 2, 'x400_address': 3, 'directory_name': 4,
         'edi_party_name': 5, 'uniform_resource_identifier': 6, 'ip_address': 7, 'registered_id': 8}

KEY_USAGE_BITS = ['digital_signature', 'non_repudiation', 'key_encipherment', 'data_encipherment',
                  'key_agreement', 'key_cert_sign', 'crl_sign', 'encipher_only', 'decipher_only']


def elements(data):
    """The (tag byte, contents, whole encoding) of each element in a contents range."""
    out = []
    while data:
        header, contents, trailer = parser.parse(data)[3:6]
        whole = header + contents + trailer
        out.append((data[0], contents, whole))
        data = data[len(whole):]
    return out


def general_name(gn):
    kind = KINDS[gn.name]
    contents = gn.contents
    if kind == 0:
        (_, oid, _), (_, value, _) = elements(contents)
        return 'k0:%s/%s' % (oid.hex(), value.hex())
    if kind == 4:
        return 'k4:' + gn.chosen.untag().dump().hex()
    if kind == 5:
        parts = []
        for tag, inner, _ in elements(contents):
            ((stag, text, _),) = elements(inner)
            parts.append('%02x.%s' % (stag, text.hex()))
        if len(parts) == 1:
            parts.insert(0, '')
        return 'k5:' + '/'.join(parts)
    return 'k%d:%s' % (kind, contents.hex())


def names(gns):
    return ','.join(general_name(gn) for gn in gns)


def opt(x, f=lambda v: v):
    return '-' if x is None or isinstance(x, core.Void) else f(x)


def bits_of(bit_string):
    """A named-bit string as '<unused>.<hex>' from its encoding."""
    c = bit_string.contents
    return '%d.%s' % (c[0], c[1:].hex())


def der_length(contents):
    n = len(contents)
    return bytes([n]) if n < 128 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes((n.bit_length() + 7) // 8, 'big')


def dp_name(dp):
    if dp.name == 'full_name':
        return 'k0=' + names(dp.chosen)
    rdn = x509.RelativeDistinguishedName.load(b'\x31' + der_length(dp.chosen.contents) + dp.chosen.contents)
    return 'k1=' + x509.Name(name='', value=x509.RDNSequence([rdn])).dump().hex()


class PolicyOids(core.SequenceOf):
    _child_spec = core.ObjectIdentifier


class OldPolicyConstraint(core.Sequence):
    """One item of policyConstraints under its first OID 2.5.29.34."""
    _fields = [
        ('policies', PolicyOids, {'implicit': 0, 'optional': True}),
        ('require_explicit_policy', core.Integer, {'implicit': 1, 'optional': True}),
        ('inhibit_policy_mapping', core.Integer, {'implicit': 2, 'optional': True}),
    ]


class OldPolicyConstraints(core.SequenceOf):
    _child_spec = OldPolicyConstraint


def time_text(t):
    """A time as YYYYMMDDHHMMSS.ffffff in UTC."""
    t = t.astimezone(datetime.timezone.utc) if t.tzinfo else t
    return '%04d%02d%02d%02d%02d%02d.%06d' % (t.year, t.month, t.day, t.hour, t.minute, t.second,
                                             t.microsecond)


def number(der_contents):
    return str(int.from_bytes(der_contents, 'big', signed=True))


def value_of(oid_hex, der):
    oid = core.ObjectIdentifier.load(bytes([6, len(oid_hex) // 2]) + bytes.fromhex(oid_hex)).dotted
    if oid in ('2.5.29.17', '2.5.29.18', '2.5.29.29'):
        return '|'.join(general_name(g) for g in x509.GeneralNames.load(der))
    if oid == '2.5.29.19':
        v = x509.BasicConstraints.load(der)
        ca = 1 if v['ca'].native else 0
        path = v['path_len_constraint'].native
        return 'ca=%d;path=%d' % (ca, path if path is not None else (-1 if ca else -2))
    if oid == '2.5.29.15':
        v = x509.KeyUsage.load(der).native
        return str(sum(0x100 >> i for i, n in enumerate(KEY_USAGE_BITS) if n in v))
    if oid == '2.5.29.37':
        return '|'.join(p.contents.hex() for p in x509.ExtKeyUsageSyntax.load(der))
    if oid == '2.5.29.14':
        return core.OctetString.load(der).native.hex()
    if oid == '2.5.29.35':
        v = x509.AuthorityKeyIdentifier.load(der)
        return 'kid=%s;iss=%s;sn=%s' % (
            opt(v['key_identifier'], lambda x: x.native.hex()),
            opt(v['authority_cert_issuer'], names),
            opt(v['authority_cert_serial_number'], lambda x: x.contents.hex()))
    if oid == '2.5.29.32':
        out = []
        for p in x509.CertificatePolicies.load(der):
            qs = p['policy_qualifiers']
            quals = '' if isinstance(qs, core.Void) else ';'.join(
                '%s=%s' % (q['policy_qualifier_id'].contents.hex(), q['qualifier'].dump().hex())
                for q in qs)
            out.append('%s{%s}' % (p['policy_identifier'].contents.hex(), quals))
        return '|'.join(out)
    if oid == '2.5.29.31':
        out = []
        for dp in x509.CRLDistributionPoints.load(der):
            out.append('dp=%s;r=%s;iss=%s' % (opt(dp['distribution_point'], dp_name),
                                              opt(dp['reasons'], bits_of),
                                              opt(dp['crl_issuer'], names)))
        return '|'.join(out)
    if oid == '1.3.6.1.5.5.7.1.1':
        return '|'.join('%s=%s' % (a['access_method'].contents.hex(), general_name(a['access_location']))
                        for a in x509.AuthorityInfoAccessSyntax.load(der))
    if oid == '2.5.29.30':
        v = x509.NameConstraints.load(der)

        def subtrees(s):
            return ','.join('%s/%d/%d' % (general_name(t['base']), t['minimum'].native,
                                          -2 if t['maximum'].native is None else t['maximum'].native)
                            for t in s)
        return 'p=%s;e=%s' % (opt(v['permitted_subtrees'], subtrees), opt(v['excluded_subtrees'], subtrees))
    if oid == '2.5.29.33':
        return '|'.join('%s>%s' % (m['issuer_domain_policy'].contents.hex(),
                                   m['subject_domain_policy'].contents.hex())
                        for m in x509.PolicyMappings.load(der))
    if oid == '2.5.29.36':
        v = x509.PolicyConstraints.load(der)
        return '%s,%s' % (opt(v['require_explicit_policy'], lambda x: str(x.native)).replace('-', '-2'),
                          opt(v['inhibit_policy_mapping'], lambda x: str(x.native)).replace('-', '-2'))
    if oid == '2.5.29.34':
        def skip(x):
            return '-2' if isinstance(x, core.Void) else str(x.native)
        return '|'.join('%s;%s;%s' % (opt(c['policies'], lambda p: ','.join(o.contents.hex() for o in p)),
                                      skip(c['require_explicit_policy']), skip(c['inhibit_policy_mapping']))
                        for c in OldPolicyConstraints.load(der))
    if oid == '2.5.29.54':
        return str(core.Integer.load(der).native)
    if oid == '2.5.29.9':
        return core.Sequence.load(der).contents.hex()
    if oid == '2.5.29.16':
        v = x509.PrivateKeyUsagePeriod.load(der)
        return 'nb=%s;na=%s' % (opt(v['not_before'], lambda x: time_text(x.native)),
                                opt(v['not_after'], lambda x: time_text(x.native)))
    if oid in ('2.5.29.20', '2.5.29.27'):
        return number(core.Integer.load(der).contents)
    if oid == '2.5.29.21':
        return number(crl.CRLReason.load(der).contents)
    if oid in ('2.5.29.24', '1.3.6.1.5.5.7.48.1.6'):
        return time_text(core.GeneralizedTime.load(der).native)
    if oid == '2.5.29.23':
        return core.ObjectIdentifier.load(der).contents.hex()
    if oid == '2.5.29.28':
        v = crl.IssuingDistributionPoint.load(der)
        return 'dp=%s;u=%d;c=%d;r=%s;i=%d' % (
            opt(v['distribution_point'], dp_name), v['only_contains_user_certs'].native,
            v['only_contains_ca_certs'].native, opt(v['only_some_reasons'], bits_of), v['indirect_crl'].native)
    if oid == '1.3.6.1.5.5.7.48.1.2':
        return der.hex()
    if oid == '1.3.6.1.5.5.7.48.1.3':
        v = ocsp.CrlId.load(der)
        if not isinstance(v['crl_time'], core.Void):
            return 'k3=' + time_text(v['crl_time'].native)
        if not isinstance(v['crl_num'], core.Void):
            return 'k2=' + v['crl_num'].chosen.contents.hex() if hasattr(v['crl_num'], 'chosen') else \
                'k2=' + core.Integer(v['crl_num'].native).contents.hex()
        return 'k1=' + (v['crl_url'].native.encode().hex() if not isinstance(v['crl_url'], core.Void) else '')
    if oid == '1.3.6.1.5.5.7.48.1.4':
        return ','.join(o.contents.hex() for o in ocsp.AcceptableResponses.load(der))
    if oid == '1.3.6.1.5.5.7.48.1.5':
        core.Null.load(der)
        return 'none'
    return der.hex()


def certtool(args, template=None):
    cmd = ['certtool'] + args
    if template:
        cmd += ['--template', template]
    return subprocess.run(cmd, check=True, capture_output=True).stdout


CA_TEMPLATE = """cn = "Extension CA"
serial = 1
expiration_days = 30
ca
path_len = 3
cert_signing_key
crl_signing_key
nc_permit_dns = example.com
nc_exclude_dns = bad.example.com
nc_permit_email = "ops@example.com"
nc_exclude_ip = 192.168.5.0/24
policy1 = 1.3.6.1.4.1.5484.1.10.99.1.0
policy1_txt = "A policy"
policy1_url = https://www.example.com/policy
policy2 = 1.3.6.1.4.1.5484.1.10.99.1.1
inhibit_anypolicy_skip_certs 2
"""

LEAF_TEMPLATE = """cn = "leaf.example.com"
serial = 2
expiration_days = 30
dns_name = "leaf.example.com"
dns_name = "www.example.com"
email = "ops@example.com"
uri = "https://www.example.com/leaf"
ip_address = "192.168.1.1"
ip_address = "fc0a:eef2:e7e7:a56e::1"
other_name_utf8 = "1.2.4.5.6 A UTF8 string"
signing_key
encryption_key
tls_www_server
tls_www_client
key_purpose_oid = 1.3.6.1.4.1.311.20.2.2
crl_dist_points = "https://crl.example.com/ca.crl"
ocsp_uri = https://ocsp.example.com/
ca_issuers_uri = https://ca.example.com/ca.cer
add_extension = "1.2.3.4 octet_string(0x0AAB01ACFE)"
"""


def certificate_extensions(der):
    cert = x509.Certificate.load(der)
    return cert['tbs_certificate']['extensions']


def asn1crypto_sets():
    """Extensions that certtool's templates do not set, built with asn1crypto."""
    name = x509.Name.build({'common_name': 'Directory Name', 'country_name': 'GR'})
    issuer_names = x509.GeneralNames([
        x509.GeneralName(name='directory_name', value=name),
        x509.GeneralName(name='registered_id', value='1.2.3.4.5'),
        x509.GeneralName(name='rfc822_name', value='ca@example.com'),
    ])
    aki = x509.AuthorityKeyIdentifier({
        'key_identifier': b'\x01\x02\x03\x04',
        'authority_cert_issuer': issuer_names,
        'authority_cert_serial_number': 0x80ff,
    })
    mappings = x509.PolicyMappings([
        {'issuer_domain_policy': '1.2.3.1', 'subject_domain_policy': '1.2.3.2'},
        {'issuer_domain_policy': '1.2.3.3', 'subject_domain_policy': '1.2.3.4'},
    ])
    constraints = x509.PolicyConstraints({'require_explicit_policy': 0, 'inhibit_policy_mapping': 5})
    # countryOfCitizenship with the values DE and GR (in DER SET order)
    directory_attributes = x509.SubjectDirectoryAttributes.load(bytes.fromhex(
        '3016' '3014' '06082b06010505070904' '3108' '13024445' '13024752'))
    crl_dps = x509.CRLDistributionPoints([
        {'distribution_point': x509.DistributionPointName(
            name='name_relative_to_crl_issuer',
            value=x509.Name.build({'common_name': 'CRL1'}).chosen[0]),
         'reasons': {'key_compromise', 'ca_compromise'},
         'crl_issuer': issuer_names},
        {'crl_issuer': x509.GeneralNames([x509.GeneralName(name='dns_name', value='crl.example.com')])},
    ])
    basic = x509.BasicConstraints({'ca': True})
    usage = x509.KeyUsage({'digital_signature', 'key_encipherment'})
    ext = [
        ('authority_key_identifier', aki, False),
        ('issuer_alt_name', issuer_names, False),
        ('policy_mappings', mappings, False),
        ('policy_constraints', constraints, True),
        ('crl_distribution_points', crl_dps, False),
        ('basic_constraints', basic, True),
        ('key_usage', usage, False),
        ('ocsp_no_check', core.Null(), False),
    ]
    old_constraints = OldPolicyConstraints([{'policies': ['1.2.3.9', '1.2.3.10'], 'inhibit_policy_mapping': 1}])
    extensions = x509.Extensions([{'extn_id': i, 'critical': c, 'extn_value': v} for i, v, c in ext])
    # policyConstraints under its first OID, which asn1crypto does not name: its value as bytes
    old = x509.Extension({'extn_id': '2.5.29.34', 'critical': True,
                          'extn_value': core.ParsableOctetString(old_constraints.dump())})
    extensions = x509.Extensions([*x509.Extensions.load(extensions.dump()), old])
    sda = x509.Extension({'extn_id': '2.5.29.9', 'critical': False,
                          'extn_value': directory_attributes})
    sda_set = x509.Extensions([sda])
    period = x509.PrivateKeyUsagePeriod({
        'not_before': datetime.datetime(2024, 2, 29, 12, 30, 45, 250000, tzinfo=datetime.timezone.utc),
        'not_after': datetime.datetime(2030, 1, 1, 0, 0, 0, tzinfo=datetime.timezone.utc)})
    period_set = x509.Extensions([{'extn_id': 'private_key_usage_period', 'critical': False,
                                   'extn_value': period}])
    crl_dp = crl.IssuingDistributionPoint({
        'distribution_point': {'full_name': [x509.GeneralName(name='uniform_resource_identifier',
                                                              value='http://crl.example.com/1.crl')]},
        'only_contains_ca_certs': True, 'only_some_reasons': {'key_compromise'}, 'indirect_crl': True})
    crl_set = crl.TBSCertListExtensions([
        {'extn_id': 'crl_number', 'critical': False, 'extn_value': 4660},
        {'extn_id': 'delta_crl_indicator', 'critical': True, 'extn_value': 4659},
        {'extn_id': 'issuing_distribution_point', 'critical': True, 'extn_value': crl_dp}])
    when = datetime.datetime(2023, 5, 6, 7, 8, 9, tzinfo=datetime.timezone.utc)
    entry_set = crl.CRLEntryExtensions([
        {'extn_id': 'crl_reason', 'critical': False, 'extn_value': 'remove_from_crl'},
        {'extn_id': 'hold_instruction_code', 'critical': False, 'extn_value': '1.2.840.10040.2.2'},
        {'extn_id': 'invalidity_date', 'critical': False, 'extn_value': when},
        {'extn_id': 'certificate_issuer', 'critical': True, 'extn_value': issuer_names}])
    request_set = ocsp.TBSRequestExtensions([
        {'extn_id': 'nonce', 'critical': False, 'extn_value': b'\x01\x02\x03\x04\x05'},
        {'extn_id': 'acceptable_responses', 'critical': False,
         'extn_value': ['1.3.6.1.5.5.7.48.1.1', '1.3.6.1.5.5.7.48.1.9']}])
    single_set = ocsp.SingleResponseExtensions([
        {'extn_id': 'crl', 'critical': False,
         'extn_value': {'crl_time': when}},
        {'extn_id': 'archive_cutoff', 'critical': False, 'extn_value': when}])
    return [('asn1crypto', 1, extensions), ('directory', 1, x509.Extensions.load(sda_set.dump())),
            ('period', 1, period_set), ('crl', 2, crl_set), ('crl-entry', 4, entry_set),
            ('ocsp-request', 8, request_set), ('ocsp-single', 16, single_set)]


def make(work):
    key = os.path.join(work, 'key.pem')
    with open(key, 'wb') as f:
        f.write(certtool(['--generate-privkey', '--key-type', 'ed25519']))
    paths = {}
    for label, text in (('ca', CA_TEMPLATE), ('leaf', LEAF_TEMPLATE)):
        path = os.path.join(work, label + '.tmpl')
        with open(path, 'w') as f:
            f.write(text)
        paths[label] = path
    ca_pem = os.path.join(work, 'ca.pem')
    with open(ca_pem, 'wb') as f:
        f.write(certtool(['--generate-self-signed', '--load-privkey', key], paths['ca']))
    with open(ca_pem, 'rb') as f:
        ca_der = pem.unarmor(f.read())[2]
    leaf_der = certtool(['--generate-certificate', '--load-privkey', key, '--load-ca-certificate',
                         ca_pem, '--load-ca-privkey', key, '--outder'], paths['leaf'])
    sets = [('certtool-ca', 1, certificate_extensions(ca_der)),
            ('certtool-leaf', 1, certificate_extensions(leaf_der))] + asn1crypto_sets()
    for label, mask, exts in sets:
        der = exts.dump(force=True)
        if exts.explicit:  # a certificate's [3]: the SEQUENCE inside it
            der = parser.parse(der)[4]
        print('set', label, mask, der.hex())
        for e in exts:
            oid_hex = e['extn_id'].contents.hex()
            der = e['extn_value'].contents
            print('ext', label, oid_hex, 1 if e['critical'].native else 0, der.hex(), value_of(oid_hex, der))


def parse():
    for line in sys.stdin:
        oid_hex, der_hex = line.split()
        print(value_of(oid_hex, bytes.fromhex(der_hex)))


if __name__ == '__main__':
    if sys.argv[1] == 'make':
        make(sys.argv[2])
    else:
        parse()
