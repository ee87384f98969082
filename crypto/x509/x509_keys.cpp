// Public keys in certificates: SubjectPublicKeyInfo ::= SEQUENCE { algorithm, subjectPublicKey BIT
// STRING }, the key it holds decoded once into a key holder, and the RSA and DSA key decoders behind
// that and behind private-key files.
#include "common/os/lock/lock.h"
#include "common/pubkey/ber_engine.h"
#include "common/pubkey/info_list.h"
#include "crypto/objects/objects.h"
#include "crypto/pubkey/dsa.h"
#include "crypto/pubkey/evp_pkey.h"
#include "crypto/pubkey/rsa.h"
#include "crypto/x509/x509_local.h"

// Builds, reads and writes the key part of a certificate, and turns its raw bits into a usable key
// on first demand. D2I_X509_PUBKEY fills the algorithm and the bit string; X509_PUBKEY_get later
// passes those bits to D2I_PUBLICKEY, adds DSA parameters where the algorithm has them, and stores
// the result in the record. That stored pointer is the state threads share, guarded by
// LOCK_EVP_PKEY. Public and private decoding both run through decode_key, which picks the RSA or
// DSA decoder and manages the holder.
X509_PUBKEY* X509_PUBKEY_NEW() {
    auto* key_info = x509_alloc_zeroed<X509_PUBKEY>(ASN1_F_X509_PUBKEY_NEW);
    if (!key_info) return nullptr;
    key_info->algorithm = X509_ALGOR_NEW();
    key_info->key_bits = ASN1_STRING_type_new(ASN1_TAG_BIT_STRING);
    if (!key_info->algorithm || !key_info->key_bits) {
        X509_PUBKEY_RELEASE(key_info);
        return nullptr;
    }
    return key_info;
}

// Also takes the half-built record that X509_PUBKEY_NEW gives up on, so members may still be null
// here.
void X509_PUBKEY_RELEASE(X509_PUBKEY* key_info) {
    if (!key_info) return;
    X509_ALGOR_RELEASE(key_info->algorithm);
    ASN1_STRING_release(key_info->key_bits);
    EVP_PKEY_RELEASE(key_info->key);
    MEM_free(key_info);
}

X509_PUBKEY* D2I_X509_PUBKEY(X509_PUBKEY** slot, const uint8_t** cursor, int32_t length) {
    X509DecodeTarget<X509_PUBKEY> target(slot, X509_PUBKEY_NEW, X509_PUBKEY_RELEASE);
    if (!target) return nullptr;
    X509_PUBKEY* key_info = target.get();
    ASN1_CTX ctx;
    ASN1_CTX_start(&ctx, cursor, length);
    if (!ASN1_begin_sequence(&ctx, &length) || !ASN1_CTX_member(&ctx, &key_info->algorithm, D2I_X509_ALGOR) ||
        !ASN1_CTX_member(&ctx, &key_info->key_bits, d2i_ASN1_BIT_STRING) || !ASN1_finish_sequence(&ctx))
        return target.fail(ctx, ASN1_F_D2I_X509_PUBKEY);
    // A record reused through the slot may hold a key decoded from its former bits; if it stayed,
    // X509_PUBKEY_get would return it for the new ones.
    EVP_PKEY_RELEASE(key_info->key);
    key_info->key = nullptr;
    return target.succeed();
}

int32_t X509_PUBKEY_ENCODE_DER(const X509_PUBKEY* key_info, uint8_t** cursor) {
    if (!key_info) return 0;
    DerContent content;
    // A null cursor makes the encoders report sizes without writing. The same two calls follow in
    // the same order with the cursor, once the header is written.
    content.add(X509_ALGOR_ENCODE_DER(key_info->algorithm, nullptr));
    content.add(ASN1_BIT_STRING_ENCODE_DER(key_info->key_bits, nullptr));
    const int32_t size = x509_constructed(cursor, content);
    if (size < 0 || !cursor) return size;
    X509_ALGOR_ENCODE_DER(key_info->algorithm, cursor);
    ASN1_BIT_STRING_ENCODE_DER(key_info->key_bits, cursor);
    return size;
}

namespace {

// A DSA key whose algorithm carries the parameters p, q, g as a SEQUENCE takes them from there.
bool take_dsa_parameters(EVP_PKEY* key, const X509_ALGOR* algorithm) {
    key->save_parameters = 1;
    const ASN1_TYPE* parameter = algorithm->parameter;
    // Parameters that are missing or of another type are no error: the key is accepted without
    // them.
    if (!parameter || parameter->type != ASN1_TAG_SEQUENCE || !parameter->value.string) return true;
    auto* dsa = static_cast<DSA*>(EVP_PKEY_GET_KEY(key));
    dsa->words[2] = 0;  // the public key is written without its parameters
    const uint8_t* p = parameter->value.string->data;
    return D2I_DSAPARAMS(&dsa, &p, parameter->value.string->length) != nullptr;
}

}  // namespace

// Returns the holder that key_info keeps, with no extra reference taken here, so the caller must
// not release it.
EVP_PKEY* X509_PUBKEY_get(X509_PUBKEY* key_info) {
    if (!key_info) return nullptr;
    LOCK_apply(LOCK_READ_LOCK, LOCK_EVP_PKEY);
    EVP_PKEY* cached = key_info->key;
    LOCK_apply(LOCK_READ_UNLOCK, LOCK_EVP_PKEY);
    if (cached || !key_info->key_bits) return cached;

    const int type = OBJ_obj2nid(key_info->algorithm->algorithm);
    // A copy of the pointer, because the decoder moves it and key_bits must keep its start.
    const uint8_t* p = key_info->key_bits->data;
    EVP_PKEY* key = p ? D2I_PUBLICKEY(type, nullptr, &p, key_info->key_bits->length) : nullptr;
    if (!key) {
        x509_asn1_error(ASN1_F_X509_PUBKEY_GET, ASN1_R_ERR_ASN1_LIB);
        return nullptr;
    }
    if (EVP_PKEY_BASE_TYPE(key) == EVP_PKEY_DSA && !take_dsa_parameters(key, key_info->algorithm)) {
        EVP_PKEY_RELEASE(key);
        return nullptr;
    }
    // Two threads may decode the same key at once: the first to store it wins.
    LOCK_apply(LOCK_WRITE_LOCK, LOCK_EVP_PKEY);
    EVP_PKEY* stored = key_info->key;
    if (!stored) key_info->key = stored = key;
    LOCK_apply(LOCK_WRITE_UNLOCK, LOCK_EVP_PKEY);
    // The loser drops its own decode and returns the stored holder, so callers share one pointer.
    if (stored != key) EVP_PKEY_RELEASE(key);
    return stored;
}

// Decodes into a fresh RSA and touches the slot and the cursor only after success, so a failed
// call leaves both as they were. An RSA already in the slot is released and replaced, not
// refilled.
RSA* D2I_RSA_public(RSA** slot, const uint8_t** cursor, int32_t length) {
    if (!cursor || !*cursor || length <= 0) return nullptr;
    RSA* rsa = RSA_new_default();
    if (!rsa) return nullptr;
    uint32_t consumed = 0;
    if (BER_decode_with_template(&BER_RSA_public_key_template, rsa->list, *cursor, static_cast<uint32_t>(length),
                                 &consumed) != 0 ||
        consumed == 0 || consumed > static_cast<uint32_t>(length) || INFO_LIST_compact(rsa->list) != 0) {
        RSA_release(rsa);
        return nullptr;
    }
    if (slot) {
        RSA_release(*slot);
        *slot = rsa;
    }
    *cursor += consumed;
    return rsa;
}

namespace {

// The key holder a key decoder fills, with the key decoded by the decoder for its base type.
template <class DecodeRsa, class DecodeDsa>
EVP_PKEY* decode_key(int type, EVP_PKEY** slot, int function, DecodeRsa decode_rsa, DecodeDsa decode_dsa) {
    // A holder found in the slot is refilled; otherwise a new one is made, and fail releases just
    // that one, never the caller's.
    EVP_PKEY* key = slot && *slot ? *slot : EVP_PKEY_NEW();
    if (!key) {
        x509_asn1_error(function, ERR_R_EVP_LIB);
        return nullptr;
    }
    auto fail = [&](int reason) -> EVP_PKEY* {
        x509_asn1_error(function, reason);
        if (!slot || key != *slot) EVP_PKEY_RELEASE(key);
        return nullptr;
    };
    void* object = nullptr;
    switch (EVP_PKEY_TYPE_OF_NID(type)) {
        case EVP_PKEY_RSA:
            object = decode_rsa();
            break;
        case EVP_PKEY_DSA:
            object = decode_dsa();
            break;
        default:
            return fail(ASN1_R_UNKNOWN_PUBLIC_KEY_TYPE);
    }
    if (!object) return fail(ERR_R_ASN1_LIB);
    // Stored under the type the caller passed, not the base type used for the switch.
    EVP_PKEY_PUT_KEY(key, type, object);
    if (slot) *slot = key;
    return key;
}

}  // namespace

EVP_PKEY* D2I_PUBLICKEY(int type, EVP_PKEY** slot, const uint8_t** cursor, int32_t length) {
    return decode_key(
        type, slot, ASN1_F_D2I_PUBLICKEY, [&]() -> void* { return D2I_RSA_public(nullptr, cursor, length); },
        [&]() -> void* { return D2I_DSAPUBLICKEY(nullptr, cursor, length); });
}

// Same path as D2I_PUBLICKEY; the lambdas delay the decoding until the type is known, so just one
// decoder moves the cursor.
EVP_PKEY* D2I_PRIVATEKEY(int type, EVP_PKEY** slot, const uint8_t** cursor, int32_t length) {
    return decode_key(
        type, slot, ASN1_F_D2I_PRIVATEKEY, [&]() -> void* { return D2I_RSAPRIVATEKEY(nullptr, cursor, length); },
        [&]() -> void* { return D2I_DSAPRIVATEKEY(nullptr, cursor, length); });
}
