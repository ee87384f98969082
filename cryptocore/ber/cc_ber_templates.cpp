/*
 * Describes ASN.1 structures as constant tables for the BER codec. A row holds a tag with flags, a
 * decode handler, an encode handler, a field index and a name. A SEQUENCE row opens a level and an
 * end row closes it, so nested structures need one end row per level. The field indexes fix how
 * the caller's field array is laid out, so renumbering a row means changing its callers too.
 */
#include "cryptocore/ber/cc_ber_templates.h"

#include "cryptocore/ber/cc_ber_handlers.h"

namespace {

constexpr uint32_t seq = cc_ber_tag_sequence;
constexpr uint32_t integer = cc_ber_tag_integer;
constexpr uint32_t oid = cc_ber_tag_oid;
constexpr uint32_t opt = cc_ber_optional;

constexpr cc_ber_template_entry end_row = {cc_ber_end, nullptr, nullptr, 0, nullptr};

// Decoding gives a span without leading zeros; encoding restores the 00 that a set top bit needs.
constexpr cc_ber_template_entry unsigned_row(uint32_t field, const char* name) {
    return {integer, cc_ber_get_unsigned, cc_ber_put_unsigned, field, name};
}

}  // namespace

const cc_ber_template_entry cc_ber_tmpl_algorithm_identifier[] = {
    {seq, nullptr, nullptr, 0, "AlgorithmIdentifier"},
    {oid, cc_ber_get_contents, cc_ber_put_contents, 1, "algorithm"},
    {cc_ber_any | opt, nullptr, nullptr, 2, "parameters"},
    end_row,
};

// The first end row closes the inner algorithm sequence, the second the whole structure.
const cc_ber_template_entry cc_ber_tmpl_subject_public_key_info[] = {
    {seq, nullptr, nullptr, 0, "SubjectPublicKeyInfo"},
    {seq, nullptr, nullptr, 0, "algorithm"},
    {oid, cc_ber_get_contents, cc_ber_put_contents, 1, "algorithm"},
    {cc_ber_any | opt, nullptr, nullptr, 2, "parameters"},
    end_row,
    {cc_ber_tag_bit_string, cc_ber_get_bit_string, cc_ber_put_bit_string, 3, "subjectPublicKey"},
    end_row,
};

// The version row compares on decode, so field 1 must hold the expected version beforehand;
// encoding writes that same field. Of the two end rows at the bottom, the first closes attributes.
const cc_ber_template_entry cc_ber_tmpl_private_key_info[] = {
    {seq, nullptr, nullptr, 0, "PrivateKeyInfo"},
    {integer, cc_ber_check_uint16, cc_ber_put_uint16, 1, "version"},
    {seq, nullptr, nullptr, 0, "privateKeyAlgorithm"},
    {oid, cc_ber_get_contents, cc_ber_put_contents, 2, "algorithm"},
    {cc_ber_any | opt, nullptr, nullptr, 3, "parameters"},
    end_row,
    {cc_ber_tag_octet_string, cc_ber_get_contents, cc_ber_put_contents, 4, "privateKey"},
    {cc_ber_context | cc_ber_constructed | cc_ber_implicit | cc_ber_implicit_set | opt, nullptr,
     nullptr, 0, "attributes"},
    end_row,
    end_row,
};

const cc_ber_template_entry cc_ber_tmpl_rsa_public_key[] = {
    {seq, nullptr, nullptr, 0, "RSAPublicKey"},
    unsigned_row(1, "modulus"),
    unsigned_row(2, "publicExponent"),
    end_row,
};

// The version is stored, not compared, so checking it is left to the caller. otherPrimeInfos comes
// back as one span of raw contents in field 10, and its row still needs an end row of its own.
const cc_ber_template_entry cc_ber_tmpl_rsa_private_key[] = {
    {seq, nullptr, nullptr, 0, "RSAPrivateKey"},
    {integer, cc_ber_get_uint16, cc_ber_put_uint16, 1, "version"},
    unsigned_row(2, "modulus"),
    unsigned_row(3, "publicExponent"),
    unsigned_row(4, "privateExponent"),
    unsigned_row(5, "prime1"),
    unsigned_row(6, "prime2"),
    unsigned_row(7, "exponent1"),
    unsigned_row(8, "exponent2"),
    unsigned_row(9, "coefficient"),
    {seq | opt, cc_ber_get_contents, cc_ber_put_contents, 10, "otherPrimeInfos"},
    end_row,
    end_row,
};

const cc_ber_template_entry cc_ber_tmpl_other_prime_info[] = {
    {seq, nullptr, nullptr, 0, "OtherPrimeInfo"},
    unsigned_row(1, "prime"),
    unsigned_row(2, "exponent"),
    unsigned_row(3, "coefficient"),
    end_row,
};

const cc_ber_template_entry cc_ber_tmpl_dss_parms[] = {
    {seq, nullptr, nullptr, 0, "Dss-Parms"},
    unsigned_row(1, "p"),
    unsigned_row(2, "q"),
    unsigned_row(3, "g"),
    end_row,
};

// Unlike cc_ber_tmpl_dss_parms, a 16-bit integer comes first, so p, q and g are fields 2 to 4
// here.
const cc_ber_template_entry cc_ber_tmpl_oiw_dsa_parms[] = {
    {seq, nullptr, nullptr, 0, "DSAParameters"},
    {integer, cc_ber_get_uint16, cc_ber_put_uint16, 1, "bits"},
    unsigned_row(2, "p"),
    unsigned_row(3, "q"),
    unsigned_row(4, "g"),
    end_row,
};

// A bare INTEGER opens no level, so there is no end row.
const cc_ber_template_entry cc_ber_tmpl_dsa_public_value[] = {
    unsigned_row(1, "y"),
};

// Before decoding, fields 1 and 2 must describe buffers of the wanted size, which r and s fill
// right-aligned. Encoding drops the padding zeros again.
const cc_ber_template_entry cc_ber_tmpl_dsa_signature[] = {
    {seq, nullptr, nullptr, 0, "Dss-Sig-Value"},
    {integer, cc_ber_get_unsigned_fixed, cc_ber_put_unsigned, 1, "r"},
    {integer, cc_ber_get_unsigned_fixed, cc_ber_put_unsigned, 2, "s"},
    end_row,
};
