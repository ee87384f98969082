/*
 * Converts RSA and DSA keys between component records, whose integers are trimmed copies in the
 * key's owned blocks, and BER encodings. Each representation is a cc_keyinfo_type that pairs a set
 * routine, which stores that form in a key, with a get routine, which derives it from other key
 * info or refuses. Setting a BER form decodes it into a temporary component record and passes that
 * to the matching parts setter, so the key keeps components and not the caller's encoding. Getting
 * a BER form fetches the components, encodes the inner key, wraps it with its algorithm identifier
 * and hands the result to the key.
 */
#include "cryptocore/core/cc_key_formats.h"

#include <cstddef>

#include "cryptocore/ber/cc_ber_handlers.h"
#include "cryptocore/ber/cc_ber_templates.h"
#include "cryptocore/core/cc_handlers.h"
#include "cryptocore/core/cc_mem.h"

// ---- integers

uint32_t cc_bytes_bit_length(const uint8_t* data, uint32_t length) {
    uint32_t skip = 0;
    while (skip < length && data[skip] == 0) ++skip;
    // Empty and all-zero values must stop here: data[skip] would lie past the end, and
    // __builtin_clz is undefined for 0.
    if (skip == length) return 0;
    // Bytes after the first non-zero one count in full, and that byte adds its own significant
    // bits: 00 01 00 gives skip 1, so 8 * 1 + 1 = 9.
    return 8 * (length - skip - 1) + uint32_t(32 - __builtin_clz(data[skip]));
}

// Each copy is a new block in owner->blocks, so the results do not depend on the source memory. If
// an allocation fails, the entries before it are already written and their blocks stay with the
// owner.
int cc_copy_trimmed_integers(cc_bytes* destination, const cc_bytes* source, uint32_t count,
                             cc_key* owner) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* data = source[i].data;
        // A null pointer counts as an empty integer, whatever its length field says.
        uint32_t length = data ? source[i].length : 0;
        // 00 00 8F becomes 8F with length 1. A value of zeros only ends with length 0, so zero and
        // empty cannot be told apart afterwards.
        while (length && *data == 0) {
            ++data;
            --length;
        }
        void* copy = nullptr;
        const int status = cc_reslist_alloc_copy(&owner->blocks, &copy, data, length);
        if (status != cc_ok) return status;
        destination[i] = {static_cast<uint8_t*>(copy), length};
    }
    return cc_ok;
}

namespace {

// ---- shared steps

const uint8_t rsa_encryption_oid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
// Accepted when a public key is set, but rsa_public_ber_get writes rsa_encryption_oid.
const uint8_t x500_rsa_oid[] = {0x55, 0x08, 0x01, 0x01};
// Accepted on import, and the one dsa_public_ber_get writes; its parameters also carry the bit
// length of p.
const uint8_t oiw_dsa_oid[] = {0x2B, 0x0E, 0x03, 0x02, 0x0C};
// Accepted on import only; its parameters are p, q and g without a bit length.
const uint8_t id_dsa_oid[] = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};
// Not const because cc_bytes carries a writable pointer.
uint8_t null_parameters[] = {0x05, 0x00};

// N is deduced from the array, so an expected OID cannot be passed with the wrong length.
template <size_t N>
bool oid_is(const cc_bytes& oid, const uint8_t (&expected)[N]) {
    // The length test comes first, so the comparison never reads past a shorter oid.
    return oid.length == N && cc_mem_compare(oid.data, expected, N) == 0;
}

// The result points at the static array itself, so it must never reach drop or keep_encoding,
// which would treat it as an allocated block.
template <size_t N>
cc_bytes oid_bytes(const uint8_t (&oid)[N]) {
    return {const_cast<uint8_t*>(oid), uint32_t(N)};
}

// Decodes with codec codes translated to API codes (handler codes are API codes already).
int decode(const cc_ber_template_entry* tmpl, const uint8_t* data, uint32_t length,
           void* const* fields) {
    // The consumed length is not asked for here; rsa_private_ber_set calls cc_ber_decode directly
    // where it has to step through a list of elements.
    return cc_ber_error_to_api(cc_ber_decode(tmpl, nullptr, data, length, nullptr, fields));
}

// Wipes and frees a temporary encoding.
void drop(cc_bytes& encoding) {
    cc_mem_wipe_free(encoding.data, encoding.length);
    encoding = {nullptr, 0};
}

// Hands an encoding to the key's owned blocks and gives out a cc_bytes record of it.
int keep_encoding(cc_key* key, cc_bytes& der, void** out) {
    // The record is allocated before the encoding is handed over, so if this fails der is still
    // held here and can be wiped.
    void* record = nullptr;
    int status = cc_reslist_alloc(&key->blocks, &record, sizeof(cc_bytes));
    if (status != cc_ok) {
        drop(der);
        return status;
    }
    void* block = der.data;
    status = cc_reslist_add(&key->blocks, &block, der.length);
    if (status == cc_ok) *static_cast<cc_bytes*>(record) = {static_cast<uint8_t*>(block), der.length};
    // der is cleared whether or not cc_reslist_add succeeded, so the caller must take the encoding
    // from *out and not from der.
    der = {nullptr, 0};
    *out = record;
    return status;
}

// Allocates a zeroed record of the given size in the key's owned blocks.
int new_record(cc_key* key, uint32_t size, void** out) {
    const int status = cc_reslist_alloc(&key->blocks, out, size);
    if (status == cc_ok) cc_mem_set(*out, 0, size);
    return status;
}

// ---- component records

int rsa_public_parts_set(cc_key* key, const void* info) {
    const auto* in = static_cast<const cc_rsa_public_parts*>(info);
    if (!in) return cc_err_info_data;
    // Each step runs only if the one before it succeeded, and the push comes last, so a
    // half-filled record never becomes key info.
    void* record = nullptr;
    int status = new_record(key, sizeof(cc_rsa_public_parts), &record);
    auto* parts = static_cast<cc_rsa_public_parts*>(record);
    if (status == cc_ok) status = cc_copy_trimmed_integers(&parts->modulus, &in->modulus, 1, key);
    if (status == cc_ok) status = cc_copy_trimmed_integers(&parts->exponent, &in->exponent, 1, key);
    if (status == cc_ok) status = cc_info_push(key, &cc_keyinfo_rsa_public_parts, parts);
    return status;
}

// Derives the public parts from the private ones; the status of that lookup is passed on if the
// key cannot supply them.
int rsa_public_parts_get(void** out, cc_key* key) {
    void* info = nullptr;
    int status = cc_key_info_get_core(key, &info, &cc_keyinfo_rsa_private_parts);
    if (status != cc_ok) return status;
    const auto* priv = static_cast<const cc_rsa_private_parts*>(info);
    status = new_record(key, sizeof(cc_rsa_public_parts), out);
    // The new record shares the private record's modulus and exponent memory. Both records belong
    // to the same key, so no integers are copied.
    if (status == cc_ok) *static_cast<cc_rsa_public_parts*>(*out) = {priv->modulus, priv->public_exponent};
    return status;
}

int rsa_private_parts_set(cc_key* key, const void* info) {
    const auto* in = static_cast<const cc_rsa_private_parts*>(info);
    // The upper bound keeps the table size in 32 bits: 65535 primes need 3 * 65535 - 1 = 196604
    // entries. Missing tables are refused, while empty modulus or exponent fields pass.
    if (!in || in->prime_count < 2 || !in->primes || !in->exponents || !in->coefficients ||
        in->prime_count > 0xFFFF) {
        return cc_err_info_data;
    }
    const uint32_t n = in->prime_count;
    void* record = nullptr;
    void* tables = nullptr;
    int status = new_record(key, sizeof(cc_rsa_private_parts), &record);
    // One block holds all three tables: n primes, n exponents and n - 1 coefficients. For n = 2
    // that is 5 entries, with the exponents from index 2 and the coefficient at index 4.
    if (status == cc_ok) status = new_record(key, uint32_t((3 * n - 1) * sizeof(cc_bytes)), &tables);
    // The writes below need both blocks, so a failure must leave before them.
    if (status != cc_ok) return status;
    auto* parts = static_cast<cc_rsa_private_parts*>(record);
    parts->prime_count = n;
    parts->primes = static_cast<cc_bytes*>(tables);
    parts->exponents = parts->primes + n;
    parts->coefficients = parts->exponents + n;
    if (status == cc_ok) status = cc_copy_trimmed_integers(&parts->modulus, &in->modulus, 1, key);
    if (status == cc_ok) {
        status = cc_copy_trimmed_integers(&parts->public_exponent, &in->public_exponent, 1, key);
    }
    if (status == cc_ok) {
        status = cc_copy_trimmed_integers(&parts->private_exponent, &in->private_exponent, 1, key);
    }
    if (status == cc_ok) status = cc_copy_trimmed_integers(parts->primes, in->primes, n, key);
    if (status == cc_ok) status = cc_copy_trimmed_integers(parts->exponents, in->exponents, n, key);
    if (status == cc_ok) {
        // There is one coefficient fewer than there are primes; copying n would read past the
        // caller's table and write past this one.
        status = cc_copy_trimmed_integers(parts->coefficients, in->coefficients, n - 1, key);
    }
    if (status == cc_ok) status = cc_info_push(key, &cc_keyinfo_rsa_private_parts, parts);
    return status;
}

int no_conversion(void**, cc_key*) { return cc_err_no_conversion; }
// Getter of both DSA part types: neither is computed from other key info, so private parts do not
// yield a public value.
int key_material_mismatch(void**, cc_key*) { return cc_err_key_material; }

// Public and private parts share one record layout; only the type pushed with the record tells
// whether value is y or x.
int dsa_parts_set(cc_key* key, const void* info, const cc_keyinfo_type* type) {
    const auto* in = static_cast<const cc_dsa_key_parts*>(info);
    if (!in) return cc_err_info_data;
    void* record = nullptr;
    int status = new_record(key, sizeof(cc_dsa_key_parts), &record);
    auto* parts = static_cast<cc_dsa_key_parts*>(record);
    if (status == cc_ok) status = cc_copy_trimmed_integers(&parts->value, &in->value, 1, key);
    if (status == cc_ok) status = cc_copy_trimmed_integers(&parts->p, &in->p, 1, key);
    if (status == cc_ok) status = cc_copy_trimmed_integers(&parts->q, &in->q, 1, key);
    if (status == cc_ok) status = cc_copy_trimmed_integers(&parts->g, &in->g, 1, key);
    if (status == cc_ok) status = cc_info_push(key, type, parts);
    return status;
}

int dsa_public_parts_set(cc_key* key, const void* info) {
    return dsa_parts_set(key, info, &cc_keyinfo_dsa_public_parts);
}
int dsa_private_parts_set(cc_key* key, const void* info) {
    return dsa_parts_set(key, info, &cc_keyinfo_dsa_private_parts);
}

// ---- SubjectPublicKeyInfo

struct spki_fields {
    cc_bytes oid{};
    cc_bytes parameters{};
    cc_ber_bits key{};
    // These pointers refer to this very object. A copy would still decode into the original, so
    // spki_fields is passed by reference.
    void* ptr[4] = {nullptr, &oid, &parameters, &key};
};

int spki_decode(const void* info, spki_fields& f) {
    const auto* der = static_cast<const cc_bytes*>(info);
    if (!der || !der->data) return cc_err_info_data;
    return decode(cc_ber_tmpl_subject_public_key_info, der->data, der->length, f.ptr);
}

// Wraps a public key encoding as SubjectPublicKeyInfo.
int spki_encode(const cc_bytes& oid, cc_bytes* parameters, cc_bytes& public_key, cc_bytes* out) {
    // A local copy gives the encoder's void* array a non-const address.
    cc_bytes oid_value = oid;
    // The key is itself an encoding of whole bytes, so no bits of the bit string are unused.
    cc_ber_bits bits{public_key.data, public_key.length, 0};
    void* values[] = {nullptr, &oid_value, parameters, &bits};
    return cc_ber_encode(cc_ber_tmpl_subject_public_key_info, nullptr, values, out);
}

int rsa_public_ber_set(cc_key* key, const void* info) {
    spki_fields f;
    int status = spki_decode(info, f);
    if (status != cc_ok) return status;
    if (!oid_is(f.oid, rsa_encryption_oid) && !oid_is(f.oid, x500_rsa_oid)) return cc_err_key_material;
    // The content of the bit string is decoded as an encoding of its own, so it must be whole
    // bytes.
    if (f.key.unused_bits != 0) return cc_err_malformed;
    cc_rsa_public_parts parts{};
    void* fields[] = {nullptr, &parts.modulus, &parts.exponent};
    status = decode(cc_ber_tmpl_rsa_public_key, f.key.data, f.key.length, fields);
    if (status != cc_ok) return status;
    // parts lives on the stack; the setter makes the trimmed copies that the key keeps.
    return rsa_public_parts_set(key, &parts);
}

int rsa_public_ber_get(void** out, cc_key* key) {
    void* info = nullptr;
    int status = cc_key_info_get_core(key, &info, &cc_keyinfo_rsa_public_parts);
    if (status != cc_ok) return status;
    auto* parts = static_cast<cc_rsa_public_parts*>(info);
    void* values[] = {nullptr, &parts->modulus, &parts->exponent};
    cc_bytes inner{}, der{};
    status = cc_ber_encode(cc_ber_tmpl_rsa_public_key, nullptr, values, &inner);
    cc_bytes parameters{null_parameters, 2};
    if (status == cc_ok) status = spki_encode(oid_bytes(rsa_encryption_oid), &parameters, inner, &der);
    // The inner encoding is needed only until it has been wrapped. drop accepts a null encoding,
    // so this also serves when the first encode failed.
    drop(inner);
    if (status != cc_ok) return status;
    return keep_encoding(key, der, out);
}

// ---- PKCS#8 RSA private keys

// The elements of otherPrimeInfos, counted; 524/525 for a malformed list.
int count_elements(const cc_bytes& list, uint32_t* count) {
    *count = 0;
    // Each step moves past one element: a list of 90 bytes with elements of 40 and 50 takes pos
    // from 0 to 40 to 90 and counts 2.
    for (uint32_t pos = 0; pos < list.length; ++*count) {
        uint32_t total = 0;
        const int status = cc_ber_element_length(&total, list.data + pos, list.length - pos);
        if (status) return cc_ber_error_to_api(status);
        pos += total;
    }
    return cc_ok;
}

int rsa_private_ber_set(cc_key* key, const void* info) {
    const auto* der = static_cast<const cc_bytes*>(info);
    if (!der || !der->data) return cc_err_info_data;
    uint16_t zero = 0;
    cc_bytes oid{}, parameters{}, private_key{};
    void* outer[] = {nullptr, &zero, &oid, &parameters, &private_key};
    int status = decode(cc_ber_tmpl_private_key_info, der->data, der->length, outer);
    if (status != cc_ok) return status;
    // Unlike the public form, the private form takes only this one OID.
    if (!oid_is(oid, rsa_encryption_oid)) return cc_err_key_material;
    uint16_t version = 0;
    cc_bytes v[10] = {};  // n, e, d, p, q, dp, dq, qinv at 2-9; otherPrimeInfos at 10 (index 0, 1 unused)
    cc_bytes other{};
    void* fields[] = {nullptr, &version, &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &other};
    status = decode(cc_ber_tmpl_rsa_private_key, private_key.data, private_key.length, fields);
    if (status != cc_ok) return status;
    uint32_t extra = 0;
    // A null list means no further primes, which leaves extra at 0 and the key with two primes.
    if (other.data) status = count_elements(other, &extra);
    if (status != cc_ok) return status;
    if (version > 1) return cc_err_malformed;
    const uint32_t count = 2 + extra;
    // Same limit as in rsa_private_parts_set, tested here as well because table_size is computed
    // from count first.
    if (count > 0xFFFF) return cc_err_malformed;
    // Laid out as in rsa_private_parts_set: three primes need 8 entries, with exponents from index
    // 3 and coefficients from index 6.
    const uint32_t table_size = uint32_t((3 * count - 1) * sizeof(cc_bytes));
    auto* table = static_cast<cc_bytes*>(cc_mem_alloc(table_size));
    if (!table) return cc_err_memory;
    cc_rsa_private_parts parts{v[2], v[3], v[4], count, table, table + count, table + 2 * count};
    // The first two primes have fields of their own in the encoding and share one coefficient, so
    // coefficients runs one index behind primes.
    parts.primes[0] = v[5];
    parts.primes[1] = v[6];
    parts.exponents[0] = v[7];
    parts.exponents[1] = v[8];
    parts.coefficients[0] = v[9];
    uint32_t pos = 0;
    // The third prime fills primes[2], exponents[2] and coefficients[1]. A decoding error ends the
    // loop, and the unfinished table is then not passed on.
    for (uint32_t i = 2; i < count && status == cc_ok; ++i) {
        void* prime_fields[] = {nullptr, &parts.primes[i], &parts.exponents[i], &parts.coefficients[i - 1]};
        uint32_t used = 0;
        // The whole rest of the list is offered, and used tells how much this element took, so pos
        // lands on the next one.
        status = cc_ber_error_to_api(cc_ber_decode(cc_ber_tmpl_other_prime_info, nullptr,
                                                   other.data + pos, other.length - pos, &used,
                                                   prime_fields));
        pos += used;
    }
    if (status == cc_ok) status = rsa_private_parts_set(key, &parts);
    // The setter has made its own copies by now, so the table is released on success and failure
    // alike.
    cc_mem_wipe_free(table, table_size);
    return status;
}

int rsa_private_ber_get(void** out, cc_key* key) {
    void* info = nullptr;
    int status = cc_key_info_get_core(key, &info, &cc_keyinfo_rsa_private_parts);
    if (status != cc_ok) return status;
    auto* parts = static_cast<cc_rsa_private_parts*>(info);
    // otherPrimeInfos: the OtherPrimeInfo encodings of the primes beyond the second, concatenated.
    cc_bytes others{};
    // Each round encodes one prime and builds a new buffer from the old list plus that element.
    // With two primes the loop does not run and others stays null.
    for (uint32_t i = 2; i < parts->prime_count && status == cc_ok; ++i) {
        void* values[] = {nullptr, &parts->primes[i], &parts->exponents[i], &parts->coefficients[i - 1]};
        cc_bytes one{};
        status = cc_ber_encode(cc_ber_tmpl_other_prime_info, nullptr, values, &one);
        if (status != cc_ok) break;
        // Added in 64 bits, so that a total above UINT32_MAX is noticed and handled like a failed
        // allocation instead of wrapping.
        const uint64_t joined_length = uint64_t(others.length) + one.length;
        auto* joined = joined_length > UINT32_MAX
                           ? nullptr
                           : static_cast<uint8_t*>(cc_mem_alloc(uint32_t(joined_length)));
        if (joined) {
            cc_mem_copy(joined, others.data, others.length);
            cc_mem_copy(joined + others.length, one.data, one.length);
        }
        // Both buffers hold private integers, so they are wiped as soon as they have been joined,
        // or when joining failed.
        drop(others);
        drop(one);
        if (!joined) status = cc_err_memory;
        // After a failure the data pointer is null, which the final drop ignores, and the loop
        // ends on status.
        others = {joined, uint32_t(joined_length)};
    }
    // Version 1 marks a key with more than two primes and goes with otherPrimeInfos; a two-prime
    // key gets version 0 and a null pointer in that place.
    uint16_t version = parts->prime_count > 2 ? 1 : 0;
    void* values[] = {nullptr, &version, &parts->modulus, &parts->public_exponent,
                      &parts->private_exponent, &parts->primes[0], &parts->primes[1],
                      &parts->exponents[0], &parts->exponents[1], &parts->coefficients[0],
                      parts->prime_count > 2 ? &others : nullptr};
    cc_bytes inner{}, der{};
    if (status == cc_ok) status = cc_ber_encode(cc_ber_tmpl_rsa_private_key, nullptr, values, &inner);
    uint16_t zero = 0;
    cc_bytes oid = oid_bytes(rsa_encryption_oid);
    cc_bytes parameters{null_parameters, 2};
    void* outer[] = {nullptr, &zero, &oid, &parameters, &inner};
    if (status == cc_ok) status = cc_ber_encode(cc_ber_tmpl_private_key_info, nullptr, outer, &der);
    // Reached on every outcome after the lookup, so no plain private encoding is left behind
    // outside the key.
    drop(others);
    drop(inner);
    if (status != cc_ok) return status;
    return keep_encoding(key, der, out);
}

// ---- DSA public keys

int dsa_public_ber_set(cc_key* key, const void* info) {
    spki_fields f;
    int status = spki_decode(info, f);
    if (status != cc_ok) return status;
    // The OID decides the shape of the parameters, so it must be known before they are decoded.
    const bool oiw = oid_is(f.oid, oiw_dsa_oid);
    if (!oiw && !oid_is(f.oid, id_dsa_oid)) return cc_err_key_material;
    // The component record needs p, q and g, so a key without parameters is refused.
    if (!f.parameters.data) return cc_err_malformed;
    cc_dsa_key_parts parts{};
    if (oiw) {
        uint16_t bits = 0;
        void* fields[] = {nullptr, &bits, &parts.p, &parts.q, &parts.g};
        status = decode(cc_ber_tmpl_oiw_dsa_parms, f.parameters.data, f.parameters.length, fields);
        // The stated length must match p exactly: a p of 01 00 needs bits to be 9. Leading zero
        // bytes in p do not matter, as cc_bytes_bit_length skips them.
        if (status == cc_ok && bits != cc_bytes_bit_length(parts.p.data, parts.p.length)) {
            status = cc_err_malformed;
        }
    } else {
        void* fields[] = {nullptr, &parts.p, &parts.q, &parts.g};
        status = decode(cc_ber_tmpl_dss_parms, f.parameters.data, f.parameters.length, fields);
    }
    if (status != cc_ok) return status;
    void* y_field[] = {nullptr, &parts.value};
    // The bit string holds the public value as an encoded integer, not as raw bytes.
    status = decode(cc_ber_tmpl_dsa_public_value, f.key.data, f.key.length, y_field);
    if (status != cc_ok) return status;
    return dsa_public_parts_set(key, &parts);
}

// Writes the OIW form whichever OID the key came with, because the component record does not keep
// the OID.
int dsa_public_ber_get(void** out, cc_key* key) {
    void* info = nullptr;
    int status = cc_key_info_get_core(key, &info, &cc_keyinfo_dsa_public_parts);
    if (status != cc_ok) return status;
    auto* parts = static_cast<cc_dsa_key_parts*>(info);
    const uint32_t p_bits = cc_bytes_bit_length(parts->p.data, parts->p.length);
    // The length field has 16 bits; the cast below would cut a larger value, 65536 to 0.
    if (p_bits > 0xFFFF) return cc_err_no_conversion;
    uint16_t bits = uint16_t(p_bits);
    void* parameter_values[] = {nullptr, &bits, &parts->p, &parts->q, &parts->g};
    void* y_value[] = {nullptr, &parts->value};
    cc_bytes parameters{}, y{}, der{};
    status = cc_ber_encode(cc_ber_tmpl_oiw_dsa_parms, nullptr, parameter_values, &parameters);
    if (status == cc_ok) status = cc_ber_encode(cc_ber_tmpl_dsa_public_value, nullptr, y_value, &y);
    // The parameters and y must both be encoded first, since the wrapper embeds their finished
    // encodings.
    if (status == cc_ok) status = spki_encode(oid_bytes(oiw_dsa_oid), &parameters, y, &der);
    drop(parameters);
    drop(y);
    if (status != cc_ok) return status;
    return keep_encoding(key, der, out);
}

const cc_keyinfo_type rsa_public_ber_type = {rsa_public_ber_set, rsa_public_ber_get};
const cc_keyinfo_type rsa_private_ber_type = {rsa_private_ber_set, rsa_private_ber_get};
const cc_keyinfo_type dsa_public_ber_type = {dsa_public_ber_set, dsa_public_ber_get};

// Points the descriptor at a static type, which the caller must not free, and returns the class it
// belongs to.
int key_getter(const void** descriptor, const cc_keyinfo_type& type) {
    *descriptor = &type;
    return cc_class_key;
}

}  // namespace

// Defined outside the unnamed namespace so that other files can link to them; the routines above
// already use them through the header's extern declarations.
const cc_keyinfo_type cc_keyinfo_rsa_public_parts = {rsa_public_parts_set, rsa_public_parts_get};
// Private parts can be set but not derived, so a get is refused.
const cc_keyinfo_type cc_keyinfo_rsa_private_parts = {rsa_private_parts_set, no_conversion};
const cc_keyinfo_type cc_keyinfo_dsa_public_parts = {dsa_public_parts_set, key_material_mismatch};
const cc_keyinfo_type cc_keyinfo_dsa_private_parts = {dsa_private_parts_set, key_material_mismatch};

int cc_keyinfo_rsa_public_ber(const void** descriptor) {
    return key_getter(descriptor, rsa_public_ber_type);
}
int cc_keyinfo_rsa_private_ber(const void** descriptor) {
    return key_getter(descriptor, rsa_private_ber_type);
}
int cc_keyinfo_dsa_public_ber(const void** descriptor) {
    return key_getter(descriptor, dsa_public_ber_type);
}
