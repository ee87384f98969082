// EVP_PKEY, the reference-counted holder of one RSA, DH or DSA key; the signing and verifying
// finals of the envelope; and the RSA signature functions of the signing digests (PKCS#1
// DigestInfo).
#pragma once

#include <cstdint>

#include "common/evp/evp.h"
#include "crypto/pubkey/alg_ops.h"

struct RSA;
struct DSA;
struct DH;

// Base types (object identifiers of the key algorithms).
inline constexpr int EVP_PKEY_NONE = 0;
inline constexpr int EVP_PKEY_RSA = 6;
inline constexpr int EVP_PKEY_DH = 28;
inline constexpr int EVP_PKEY_DSA = 116;

struct EVP_PKEY {
    int base_type;
    int type;        // the identifier the key was stored under
    int references;  // changed under lock id 10
    void* key;       // RSA, DH or DSA, owned
    int save_parameters;
    int reserved[3];
};

int EVP_PKEY_TYPE_OF_NID(int nid);

EVP_PKEY* EVP_PKEY_NEW();
int EVP_PKEY_PUT_KEY(EVP_PKEY* pkey, int type, void* key);
void* EVP_PKEY_GET_KEY(const EVP_PKEY* pkey);
int EVP_PKEY_BASE_TYPE(const EVP_PKEY* pkey);
int EVP_PKEY_GET_TYPE(const EVP_PKEY* pkey);
int EVP_PKEY_REFERENCE_INC(EVP_PKEY* pkey);
// The remaining count while references remain, 0 once the holder and its key are freed.
int EVP_PKEY_RELEASE(EVP_PKEY* pkey);
void EVP_PKEY_FREE_KEY(EVP_PKEY* pkey);
EVP_PKEY* EVP_PKEY_DUP(const EVP_PKEY* pkey);
int EVP_PKEY_COPY_PARAMETERS(EVP_PKEY* to, const EVP_PKEY* from);
int EVP_PKEY_LACKS_PARAMETERS(const EVP_PKEY* pkey);
int EVP_PKEY_RAW_SIZE(const EVP_PKEY* pkey);
int EVP_PKEY_OUTPUT_SIZE(const EVP_PKEY* pkey);
int EVP_PKEY_GET_INFO(EVP_PKEY* pkey, int32_t subtype, KEY_VALUE* out);
int EVP_PKEY_SET_INFO(EVP_PKEY* pkey, int32_t subtype, const KEY_VALUE* value);

// The digest's sign function's result (the signature length), or 0.
int EVP_SIGNFINAL(const EVP_MD_CTX* ctx, uint8_t* signature, unsigned* signature_length,
                  EVP_PKEY* pkey);
// 1 valid, 0 not, -1 on error.
int EVP_VERIFYFINAL(const EVP_MD_CTX* ctx, const uint8_t* signature, unsigned signature_length,
                    EVP_PKEY* pkey);

// The RSA signature of a digest: the modulus length, or -1.
int RSA_digest_sign(int type, const uint8_t* digest, unsigned digest_length, uint8_t* signature,
                    unsigned* signature_length, RSA* rsa);
// 1 when the signature is exactly the modulus length and recovers to exactly the type-1 block of
// the DigestInfo for the type and digest; else 0.
int RSA_digest_verify(int type, const uint8_t* digest, unsigned digest_length,
                      const uint8_t* signature, unsigned signature_length, RSA* rsa);
// DER DigestInfo with one-byte lengths; 0, or 1 (with the size needed in *out_length) when it does
// not fit.
int DigestInfo_encode(uint8_t* out, int32_t* out_length, int32_t capacity, const uint8_t* oid,
                      int32_t oid_length, const uint8_t* digest, int32_t digest_length);
// The content octets of the digest's object identifier for the DigestInfo; null for other types.
const uint8_t* DigestInfo_oid(int type, int32_t* length);

// The signing digest descriptors: the plain digests of common/evp paired with RSA or DSA.
const EVP_MD* MD2_DIGEST_signing();   // RSA-MD2
const EVP_MD* MD5_DIGEST_signing();   // RSA-MD5
const EVP_MD* SHA1_DIGEST_signing();  // RSA-SHA1; CPU choice
const EVP_MD* DSA_SHA1_DIGEST();      // DSA-SHA1; chooses its compression routine at init

// The same functions in the envelope's forms, for the signing digest descriptors.
int RSA_digest_sign_fn(int type, const uint8_t* digest, unsigned digest_length, uint8_t* signature,
                       unsigned* signature_length, void* key);
int RSA_digest_verify_fn(int type, const uint8_t* digest, unsigned digest_length,
                         const uint8_t* signature, unsigned signature_length, void* key);
int DSA_sign_fn(int type, const uint8_t* digest, unsigned digest_length, uint8_t* signature,
                unsigned* signature_length, void* key);
int DSA_verify_fn(int type, const uint8_t* digest, unsigned digest_length, const uint8_t* signature,
                  unsigned signature_length, void* key);
