// Signatures and digests over a structure's DER, produced on the spot by its encoder.
#include "common/evp/evp.h"
#include "crypto/objects/objects.h"
#include "crypto/pubkey/evp_pkey.h"
#include "crypto/pubkey/ssl_keys.h"
#include "crypto/x509/x509_local.h"

namespace {

// The DER of an object in a block that is wiped and freed with this owner.
class EncodedBlock {
public:
    // A failed encoding leaves data_ null and length_ 0, which operator bool reports; test it
    // before using the bytes.
    EncodedBlock(ASN1_I2D_FN encoder, const void* object) { data_ = x509_encode_to_block(encoder, object, &length_); }
    ~EncodedBlock() { MEM_free_clean(data_, static_cast<size_t>(length_)); }
    // Copying is barred because two owners would free the same block.
    EncodedBlock(const EncodedBlock&) = delete;
    EncodedBlock& operator=(const EncodedBlock&) = delete;
    const uint8_t* data() const { return data_; }
    size_t size() const { return static_cast<size_t>(length_); }
    explicit operator bool() const { return data_ != nullptr; }

private:
    uint8_t* data_ = nullptr;
    int32_t length_ = 0;
};

struct DigestContext {
    // May be null when the allocation fails, so users test ctx before initialising the digest.
    EVP_MD_CTX* ctx = EVP_MD_CTX_NEW();
    ~DigestContext() { EVP_MD_CTX_RELEASE(ctx); }
};

// Owns the duplicated key, so every early return in ASN1_VERIFY releases it.
struct KeyCopy {
    EVP_PKEY* key;
    ~KeyCopy() { EVP_PKEY_RELEASE(key); }
};

// Attaches the method data to the key object of a holder (nothing happens for null data).
bool attach_meth_data(EVP_PKEY* key, void* meth_data) {
    switch (EVP_PKEY_BASE_TYPE(key)) {
        case EVP_PKEY_RSA:
            return SSL_RSA_SET_METH_DATA(static_cast<RSA*>(EVP_PKEY_GET_KEY(key)), meth_data) == 1;
        case EVP_PKEY_DSA:
            return SSL_DSA_SET_METH_DATA(static_cast<DSA*>(EVP_PKEY_GET_KEY(key)), meth_data) == 1;
        // Other key types have no setter here and count as success, so verification goes on
        // without the method data.
        default:
            return true;
    }
}

}  // namespace

// Returns 1 for a matching signature, 0 when the final check does not succeed and -1 when the
// setup fails. Callers must compare with 1, since -1 is also true in a condition.
int ASN1_VERIFY(ASN1_I2D_FN encoder, const X509_ALGOR* algorithm, const ASN1_STRING* signature, const void* data,
                EVP_PKEY* key, void* meth_data) {
    const EVP_MD* digest = algorithm ? OBJ_digest_by_object(algorithm->algorithm) : nullptr;
    if (!digest) {
        x509_asn1_error(ASN1_F_ASN1_VERIFY, ASN1_R_UNKNOWN_MESSAGE_DIGEST_ALGORITHM);
        return -1;
    }
    // The method data is attached to the duplicate rather than to the key passed in. A null key
    // takes the same -1 exit as a failed duplication.
    KeyCopy copy{key ? EVP_PKEY_DUP(key) : nullptr};
    if (!copy.key || !attach_meth_data(copy.key, meth_data)) {
        x509_asn1_error(ASN1_F_ASN1_VERIFY, ERR_R_MALLOC_FAILURE);
        return -1;
    }
    DigestContext digest_ctx;
    if (!digest_ctx.ctx || !EVP_DIGESTINIT(digest_ctx.ctx, digest)) {
        x509_asn1_error(ASN1_F_ASN1_VERIFY, ERR_R_MALLOC_FAILURE);
        return -1;
    }
    {
        // The inner scope ends the block's life as soon as it has been digested, before the
        // signature is checked.
        EncodedBlock encoded(encoder, data);
        if (!encoded) {
            x509_asn1_error(ASN1_F_ASN1_VERIFY, ERR_R_MALLOC_FAILURE);
            return -1;
        }
        EVP_DIGESTADD(digest_ctx.ctx, encoded.data(), encoded.size());
    }
    const uint8_t* bytes = signature ? signature->data : nullptr;
    // A missing signature or a negative length becomes 0; cast directly, -1 would turn into
    // 4294967295.
    const unsigned length = signature && signature->length > 0 ? static_cast<unsigned>(signature->length) : 0;
    if (EVP_VERIFYFINAL(digest_ctx.ctx, bytes, length, copy.key) <= 0) {
        x509_asn1_error(ASN1_F_ASN1_VERIFY, ERR_R_EVP_LIB);
        return 0;
    }
    return 1;
}

// Queues no error itself, unlike ASN1_VERIFY, and answers 0 for any failure, a null digest
// included. The out buffer must hold the whole digest, for example 32 bytes for SHA-256.
int ASN1_encode_digest(ASN1_I2D_FN encoder, const EVP_MD* digest, const void* object, uint8_t* out,
                       unsigned* out_length, void* /*meth_data: digests carry none here*/) {
    EncodedBlock encoded(encoder, object);
    if (!encoded || !digest) return 0;
    DigestContext digest_ctx;
    if (!digest_ctx.ctx || !EVP_DIGESTINIT(digest_ctx.ctx, digest)) return 0;
    EVP_DIGESTADD(digest_ctx.ctx, encoded.data(), encoded.size());
    return EVP_DIGESTFINISH(digest_ctx.ctx, out, out_length) ? 1 : 0;
}

// The signature covers the body alone, which is encoded anew here, so the encoders must reproduce
// the signed bytes exactly.
int X509_verify_signature(const X509* x, EVP_PKEY* key) {
    if (!x) return -1;
    return ASN1_VERIFY(kX509BodyEncoder, x->sig_alg, x->signature, x->body, key, x->meth_data);
}

// Digests the entire certificate, signature included. A null certificate gives 0 here but -1 in
// X509_verify_signature.
int X509_der_digest(const X509* x, const EVP_MD* digest, uint8_t* out, unsigned* out_length) {
    if (!x) return 0;
    return ASN1_encode_digest(kX509Encoder, digest, x, out, out_length, x->meth_data);
}
