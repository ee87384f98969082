// Accessors of certificates: fields, the version number, the public key and its size, the serial as
// text, extension look-up, key matching and the comparison of a certificate with stored DER.
#include <cstring>

#include "common/bio/bio.h"
#include "common/buffer/buf_mem.h"
#include "common/os/lock/lock.h"
#include "common/stack/ptr_stack.h"
#include "crypto/objects/objects.h"
#include "crypto/pubkey/dsa.h"
#include "crypto/pubkey/evp_pkey.h"
#include "crypto/pubkey/rsa.h"
#include "crypto/pubkey/ssl_keys.h"
#include "crypto/x509/x509_local.h"

namespace {

// Reads single values out of a decoded certificate: a field, a printable serial, an extension, or
// a verdict on a key or on stored bytes. body_of is the shared null guard, so a missing
// certificate or body gives null or 0 instead of a dereference. The field getters lend pointers
// into the certificate, which must not be freed and last only as long as the field they point to.
// Key size and key matching both go through X509_get_public_key, while X509_matches_der encodes
// the certificate again and compares bytes.
const X509_CINF* body_of(const X509* x) { return x ? x->body : nullptr; }

const char* time_text(const ASN1_STRING* time) {
    return time && time->data ? reinterpret_cast<const char*>(time->data) : nullptr;
}

}  // namespace

ASN1_STRING* X509_get_signature(const X509* x) { return x ? x->signature : nullptr; }
X509_NAME* X509_get_subject(const X509* x) { return body_of(x) ? x->body->subject : nullptr; }
X509_NAME* X509_get_issuer(const X509* x) { return body_of(x) ? x->body->issuer : nullptr; }
ASN1_STRING* X509_get_not_before(const X509* x) {
    return body_of(x) && x->body->validity ? x->body->validity->not_before : nullptr;
}
ASN1_STRING* X509_get_not_after(const X509* x) {
    return body_of(x) && x->body->validity ? x->body->validity->not_after : nullptr;
}
const char* X509_get_not_before_text(const X509* x) { return time_text(X509_get_not_before(x)); }
const char* X509_get_not_after_text(const X509* x) { return time_text(X509_get_not_after(x)); }
ASN1_STRING* X509_get_serial_number(const X509* x) { return body_of(x) ? x->body->serial : nullptr; }

int X509_get_extension_count(const X509* x) { return body_of(x) ? PTR_STACK_count(x->body->extensions) : 0; }

// A missing field, or one that is not an INTEGER, counts as 0, the value X.509 gives version 1; 2
// stands for version 3.
int X509_version_number(const X509* x) {
    const ASN1_STRING* version = body_of(x) ? x->body->version : nullptr;
    if (!version || (version->type != ASN1_TAG_INTEGER && version->type != ASN1_TYPE_NEG_INTEGER)) return 0;
    // Longer numbers are answered with -1, which a stored minus one gives too.
    if (version->length > 4) return -1;
    int64_t value = 0;
    // Big-endian: octets 01 02 give 1, then 1 << 8 | 2 = 258. The 64-bit value keeps FF FF FF FF
    // positive until the sign, held in the type, is applied.
    for (int32_t i = 0; i < version->length; ++i) value = value << 8 | version->data[i];
    if (version->type == ASN1_TYPE_NEG_INTEGER) value = -value;
    return static_cast<int>(value);
}

// Goes by the algorithm beside the signature, so it tells the kind of key that signed the
// certificate, not the kind the certificate carries.
int X509_signature_key_type(const X509* x) {
    return x && x->sig_alg ? EVP_PKEY_TYPE_OF_NID(OBJ_obj2nid(x->sig_alg->algorithm)) : 0;
}

// Returns the key cached in the public-key field, or has X509_PUBKEY_get supply it. Method data is
// attached only on the second path. The callers in this file use the result without releasing it.
EVP_PKEY* X509_get_public_key(X509* x) {
    if (!body_of(x) || !x->body->key) return nullptr;
    LOCK_apply(LOCK_READ_LOCK, LOCK_EVP_PKEY);
    EVP_PKEY* cached = x->body->key->key;
    LOCK_apply(LOCK_READ_UNLOCK, LOCK_EVP_PKEY);
    if (cached) return cached;
    EVP_PKEY* key = X509_PUBKEY_get(x->body->key);
    if (!key || !x->meth_data) return key;
    // The key object takes the certificate's method data unless it carries some already.
    LOCK_apply(LOCK_WRITE_LOCK, LOCK_EVP_PKEY);
    // Query and set stay under one write lock, so two threads cannot both find the key without
    // method data and overwrite each other.
    KEY_VALUE held{0, nullptr};
    if (EVP_PKEY_BASE_TYPE(key) == EVP_PKEY_RSA) {
        auto* rsa = static_cast<RSA*>(EVP_PKEY_GET_KEY(key));
        if (RSA_get_info(rsa, KEY_ITEM_METH_DATA, &held) != 0 || !held.data) SSL_RSA_SET_METH_DATA(rsa, x->meth_data);
    } else if (EVP_PKEY_BASE_TYPE(key) == EVP_PKEY_DSA) {
        auto* dsa = static_cast<DSA*>(EVP_PKEY_GET_KEY(key));
        if (DSA_get_info(dsa, KEY_ITEM_METH_DATA, &held) != 0 || !held.data) SSL_DSA_SET_METH_DATA(dsa, x->meth_data);
    }
    LOCK_apply(LOCK_WRITE_UNLOCK, LOCK_EVP_PKEY);
    return key;
}

// For RSA this is the modulus size in octets times 8, so 128 octets give 1024 whatever the top
// bits are; for DSA it is the bit count of p. 0 means no key or another kind.
int X509_get_key_bits(X509* x) {
    EVP_PKEY* key = X509_get_public_key(x);
    if (!key) return 0;
    switch (EVP_PKEY_BASE_TYPE(key)) {
        case EVP_PKEY_RSA:
            return RSA_modulus_size(static_cast<const RSA*>(EVP_PKEY_GET_KEY(key))) * 8;
        case EVP_PKEY_DSA: {
            const auto* dsa = static_cast<const DSA*>(EVP_PKEY_GET_KEY(key));
            return dsa && dsa->p ? BN_NUM_bit_count(dsa->p) : 0;
        }
        default:
            return 0;
    }
}

// Returns the characters written, breaks included, or -1 when a write falls short. 36 octets give
// 70 digits, a two-character break and 2 digits: 74. The sign is not printed.
int ASN1_STRING_print_hex(BIO* bio, const ASN1_STRING* string) {
    static const char digits[] = "0123456789ABCDEF";
    if (!string || string->length <= 0) return BIO_write(bio, "00", 2) == 2 ? 2 : -1;
    int written = 0;
    for (int32_t i = 0; i < string->length; ++i) {
        // The break goes before octets 35, 70 and so on, so it never ends the output.
        if (i > 0 && i % 35 == 0) {
            if (BIO_write(bio, "\\\n", 2) != 2) return -1;
            written += 2;
        }
        const char pair[2] = {digits[string->data[i] >> 4], digits[string->data[i] & 15]};
        if (BIO_write(bio, pair, 2) != 2) return -1;
        written += 2;
    }
    return written;
}

// Null means an unusable buffer or no BIO. When printing fails, the caller still gets its buffer
// back, holding an empty string. A certificate without a serial prints as 00.
char* X509_get_serial_text(const X509* x, char* buffer, int size) {
    if (!buffer || size <= 0) return nullptr;
    buffer[0] = '\0';
    BIO* bio = BIO_new(BIO_memory_method());
    if (!bio) return nullptr;
    if (ASN1_STRING_print_hex(bio, X509_get_serial_number(x)) > 0) BIO_gets(bio, buffer, size);
    BIO_release(bio);
    return buffer;
}

int X509_compare_subjects(const X509* a, const X509* b) {
    return X509_NAME_compare(X509_get_subject(a), X509_get_subject(b));
}

// ---------------------------------------------------------------------------------------------
// Extensions

int X509_EXT_find_by_object(const PTR_STACK* extensions, const ASN1_OBJECT* object, int last_position) {
    if (!extensions || !object) return -1;
    const int count = PTR_STACK_count(extensions);
    // The search starts one past last_position: -1 or lower starts at 0, and passing back a hit at
    // 2 resumes at 3.
    for (int i = last_position + 1 < 0 ? 0 : last_position + 1; i < count; ++i) {
        const auto* extension = static_cast<const X509_EXTENSION*>(PTR_STACK_value(extensions, i));
        if (OBJ_compare(extension->object, object) == 0) return i;
    }
    return -1;
}

X509_EXTENSION* X509_EXT_at(const PTR_STACK* extensions, int index) {
    return static_cast<X509_EXTENSION*>(PTR_STACK_value(extensions, index));
}

ASN1_STRING* X509_EXT_value(const X509_EXTENSION* extension) { return extension ? extension->value : nullptr; }
int X509_EXT_critical(const X509_EXTENSION* extension) { return extension ? extension->critical : 0; }

int X509_get_ext_by_text(const X509* x, const char* body, int* critical, const uint8_t** value,
                         int32_t* value_length) {
    if (!body_of(x) || !body) return 0;
    // A look-up key that borrows the caller's octets. strlen sets its length, so the identifier
    // must be zero-terminated and hold no zero octet itself.
    const ASN1_OBJECT object{nullptr, nullptr, 0, static_cast<int32_t>(std::strlen(body)),
                             reinterpret_cast<const uint8_t*>(body), 0};
    const int index = X509_EXT_find_by_object(x->body->extensions, &object, -1);
    if (index < 0) return 0;
    const X509_EXTENSION* extension = X509_EXT_at(x->body->extensions, index);
    if (critical) *critical = X509_EXT_critical(extension);
    if (value && value_length) {
        *value = extension->value ? extension->value->data : nullptr;
        *value_length = extension->value ? extension->value->length : 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Keys and stored certificates

namespace {

// Equal as unsigned numbers: the bytes compared after their leading zero octets.
bool same_magnitude(const KEY_VALUE& a, const KEY_VALUE& b) {
    const auto* pa = static_cast<const uint8_t*>(a.data);
    const auto* pb = static_cast<const uint8_t*>(b.data);
    // Null data counts as length 0 and so equals a number made of zero octets only.
    int32_t la = pa ? a.length : 0, lb = pb ? b.length : 0;
    while (la > 0 && *pa == 0) ++pa, --la;
    while (lb > 0 && *pb == 0) ++pb, --lb;
    // 00 C1 and C1 both come down to C1 and are equal. With nothing left, memcmp is skipped, as
    // the pointers may be null.
    return la == lb && (la == 0 || std::memcmp(pa, pb, static_cast<size_t>(la)) == 0);
}

bool same_rsa_public(const RSA* a, const RSA* b) {
    if (!a || !b) return false;
    if ((a->flags & RSA_FLAG_SIZES_AS_WORDS) || (b->flags & RSA_FLAG_SIZES_AS_WORDS)) return true;
    for (const int32_t item : {RSA_ITEM_N, RSA_ITEM_E}) {
        KEY_VALUE va{0, nullptr}, vb{0, nullptr};
        RSA_get_info(a, item, &va);
        RSA_get_info(b, item, &vb);
        if (!same_magnitude(va, vb)) return false;
    }
    return true;
}

}  // namespace

// Compares public halves; for DSA that is the public value alone, without the parameters. The
// kinds must agree first, because the casts below rely on it.
int X509_match_private_key(X509* x, EVP_PKEY* key) {
    EVP_PKEY* own = X509_get_public_key(x);
    if (!own || !key || EVP_PKEY_BASE_TYPE(own) != EVP_PKEY_BASE_TYPE(key)) return 0;
    switch (EVP_PKEY_BASE_TYPE(own)) {
        case EVP_PKEY_RSA:
            return same_rsa_public(static_cast<const RSA*>(EVP_PKEY_GET_KEY(own)),
                                   static_cast<const RSA*>(EVP_PKEY_GET_KEY(key)))
                       ? 1
                       : 0;
        case EVP_PKEY_DSA: {
            const auto* a = static_cast<const DSA*>(EVP_PKEY_GET_KEY(own));
            const auto* b = static_cast<const DSA*>(EVP_PKEY_GET_KEY(key));
            return a && b && a->pub_key && b->pub_key && BN_NUM_compare(a->pub_key, b->pub_key) == 0 ? 1 : 0;
        }
        default:
            return 0;
    }
}

int X509_matches_der(const X509* x, const uint8_t* der, int32_t length) {
    if (!x || !der || length <= 0) return 0;
    int32_t own_length = 0;
    uint8_t* own = x509_encode_to_block(kX509Encoder, x, &own_length);
    if (!own) return 0;
    // The stored bytes are compared as they are, length included: a stored file in another encoding,
    // or with anything after the certificate, is not the pinned certificate.
    const bool equal = own_length == length && std::memcmp(own, der, static_cast<size_t>(length)) == 0;
    MEM_free(own);
    return equal ? 1 : 0;
}
