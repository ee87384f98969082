// Signing and verifying finals of the envelope, and the RSA signatures of the signing digests: the
// PKCS#1 v1.5 block of type 1 around a DER DigestInfo. A signature verifies only when it is exactly
// the modulus length and recovers to exactly the expected block.
#include <cstring>
#include <memory>

#include "common/cpu/cpu_probe.h"
#include "common/err/err.h"
#include "common/evp/digest_descriptors.h"
#include "crypto/pubkey/dsa.h"
#include "crypto/pubkey/evp_pkey.h"
#include "crypto/pubkey/key_common.h"
#include "crypto/pubkey/rsa.h"

namespace {

// Upper bound for scanning a descriptor's key type list when no 0 ends it sooner.
constexpr int kMaxKeyTypes = 4;
// Adds up to 90 bytes: 10 of fixed DER, up to 16 of object identifier and up to 64 of digest. A
// SHA1 block needs 10 + 5 + 20 = 35.
constexpr int32_t kMaxDigestInfo =
    2 + 2 + 2 + 16 + 2 + 2 + 64;  // generous: OIDs and digests here are short

// length tells how many of the nine octets count; the rest are zero filler and must not be
// encoded.
struct DigestOid {
    int type;
    uint8_t length;
    uint8_t octets[9];
};

constexpr DigestOid kDigestOids[] = {
    {3, 8, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x02}},  // MD2 1.2.840.113549.2.2
    {4, 8, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05}},  // MD5 1.2.840.113549.2.5
    {41, 5, {0x2B, 0x0E, 0x03, 0x02, 0x12}},                   // SHA 1.3.14.3.2.18
    {64, 5, {0x2B, 0x0E, 0x03, 0x02, 0x1A}},                   // SHA1 1.3.14.3.2.26
    {117, 5, {0x2B, 0x24, 0x03, 0x02, 0x01}},                  // RIPEMD160 1.3.36.3.2.1
};

struct MdCtxRelease {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_RELEASE(c); }
};

// The digest of a copy of the context (the caller's stays usable); false when it cannot be made.
bool final_digest(const EVP_MD_CTX* ctx, uint8_t* digest, unsigned* length) {
    // The owner releases the working context on every way out, including a failed clone or finish.
    std::unique_ptr<EVP_MD_CTX, MdCtxRelease> work(EVP_MD_CTX_NEW());
    return work && EVP_MD_CTX_CLONE(work.get(), ctx) == 1 &&
           EVP_DIGESTFINISH(work.get(), digest, length) == 1;
}

// The comparison uses the base type, so an RSA key stored under 19 matches through 6. An empty
// holder has base type 0, which can't match because the scan stops at 0.
bool accepts(const EVP_MD* md, int base_type) {
    for (int i = 0; i < kMaxKeyTypes && md->accepted_key_types[i] != 0; ++i)
        if (md->accepted_key_types[i] == base_type) return true;
    return false;
}

// The DigestInfo of the type and digest in out; its length, or 0 for an unknown type.
int32_t digest_info(int type, const uint8_t* digest, unsigned digest_length, uint8_t* out,
                    int32_t capacity) {
    int32_t oid_length = 0;
    const uint8_t* oid = DigestInfo_oid(type, &oid_length);
    int32_t length = 0;
    // The limit of 64 is tested while the length is still unsigned, so a huge value can't turn
    // negative in the cast below. Any failure becomes length 0, which callers treat as an error.
    if (!oid || digest_length > 64 ||
        DigestInfo_encode(out, &length, capacity, oid, oid_length, digest,
                          int32_t(digest_length)) != 0)
        return 0;
    return length;
}

}  // namespace

// The result points into the constant table and must not be freed. For an unknown type the length
// is left untouched.
const uint8_t* DigestInfo_oid(int type, int32_t* length) {
    for (const DigestOid& d : kDigestOids) {
        if (d.type != type) continue;
        if (length) *length = d.length;
        return d.octets;
    }
    return nullptr;
}

int DigestInfo_encode(uint8_t* out, int32_t* out_length, int32_t capacity, const uint8_t* oid,
                      int32_t oid_length, const uint8_t* digest, int32_t digest_length) {
    // The 10 fixed bytes are five two-byte pieces: the outer and inner sequence headers, the
    // identifier header, the NULL, and the digest header. For SHA1 the total is 35, so the outer
    // length byte is 33, the inner one 5 + 4 = 9 and the digest one 20. The largest total that
    // passes is 129, with 127 content bytes.
    const int32_t total = 10 + oid_length + digest_length;
    // Every length is one byte: the whole must stay below 128 content bytes.
    if (total > capacity || total - 2 > 0x7F || oid_length < 0 || digest_length < 0) {
        *out_length = total;
        // Nothing has been written to out at this point; only the needed size is reported.
        return 1;
    }
    uint8_t* p = out;
    *p++ = 0x30;
    *p++ = uint8_t(total - 2);
    *p++ = 0x30;
    *p++ = uint8_t(oid_length + 4);
    *p++ = 0x06;
    *p++ = uint8_t(oid_length);
    std::memcpy(p, oid, size_t(oid_length));
    p += oid_length;
    *p++ = 0x05;
    *p++ = 0x00;
    *p++ = 0x04;
    *p++ = uint8_t(digest_length);
    // The guard lets an empty digest come with a null pointer.
    if (digest_length) std::memcpy(p, digest, size_t(digest_length));
    *out_length = total;
    return 0;
}

// The signature buffer needs room for k bytes, the modulus length asked from the key's context.
// The return value is k, while the count actually written goes to signature_length, which is set
// only on success.
int RSA_digest_sign(int type, const uint8_t* digest, unsigned digest_length, uint8_t* signature,
                    unsigned* signature_length, RSA* rsa) {
    ALG_CTX* ctx = RSA_get_alg_ctx(rsa);
    uint32_t k = 0;
    if (!ctx || !signature || !signature_length ||
        ALG_CTX_ctrl(ctx, ALG_CTRL_MODULUS_SIZE, nullptr, &k) != ALG_OK)
        return -1;
    uint8_t info[kMaxDigestInfo];
    const int32_t info_length = digest_info(type, digest, digest_length, info, kMaxDigestInfo);
    // An unknown digest type or an oversized digest stops here, before the private key operation.
    if (info_length == 0) return -1;
    uint32_t written = 0;
    if (ALG_CTX_sign(ctx, signature, &written, k, info, uint32_t(info_length), 0) != ALG_OK)
        return -1;
    *signature_length = written;
    return int(k);
}

// Rebuilds the expected DigestInfo from the caller's digest instead of parsing the recovered one.
// Every failure, including an unknown type, gives 0, so callers can't tell an error from a
// mismatch.
int RSA_digest_verify(int type, const uint8_t* digest, unsigned digest_length,
                      const uint8_t* signature, unsigned signature_length, RSA* rsa) {
    ALG_CTX* ctx = RSA_get_alg_ctx(rsa);
    const int32_t k = RSA_modulus_size(rsa);
    if (!ctx || !signature || k <= 0 || signature_length != unsigned(k)) return 0;
    uint8_t info[kMaxDigestInfo];
    const int32_t info_length = digest_info(type, digest, digest_length, info, kMaxDigestInfo);
    if (info_length == 0) return 0;
    // The signature check recovers the block, requires its type-1 padding to fill the modulus
    // exactly, and compares the whole message with the DigestInfo.
    uint32_t match = 0;
    // The signature sits in the argument that carries the output when signing, hence the
    // const_cast, and match takes the place of the written length.
    if (!ctx->method || !ctx->method->operate ||
        ctx->method->operate(ctx, ALG_OP_SIGNATURE_CHECK, const_cast<uint8_t*>(signature), &match,
                             signature_length, info, uint32_t(info_length), 0) != ALG_OK)
        return 0;
    // A successful call only says that the check ran; the verdict is in match, which starts at 0.
    return match == 1 ? 1 : 0;
}

// The cast from void* is unchecked here and in the three adapters below. It relies on the finals
// comparing the holder's base type with the descriptor's list before they call.
int RSA_digest_sign_fn(int type, const uint8_t* digest, unsigned digest_length, uint8_t* signature,
                       unsigned* signature_length, void* key) {
    return RSA_digest_sign(type, digest, digest_length, signature, signature_length,
                           static_cast<RSA*>(key));
}

int RSA_digest_verify_fn(int type, const uint8_t* digest, unsigned digest_length,
                         const uint8_t* signature, unsigned signature_length, void* key) {
    return RSA_digest_verify(type, digest, digest_length, signature, signature_length,
                             static_cast<RSA*>(key));
}

int DSA_sign_fn(int type, const uint8_t* digest, unsigned digest_length, uint8_t* signature,
                unsigned* signature_length, void* key) {
    return DSA_sign(type, digest, digest_length, signature, signature_length,
                    static_cast<DSA*>(key));
}

int DSA_verify_fn(int type, const uint8_t* digest, unsigned digest_length, const uint8_t* signature,
                  unsigned signature_length, void* key) {
    return DSA_verify(type, digest, digest_length, signature, signature_length,
                      static_cast<DSA*>(key));
}

int EVP_SIGNFINAL(const EVP_MD_CTX* ctx, uint8_t* signature, unsigned* signature_length,
                  EVP_PKEY* pkey) {
    // Zeroed before any check, so an early failure leaves a length of 0 and not a stale one.
    if (signature_length) *signature_length = 0;
    if (!ctx || !ctx->digest || !pkey || !signature_length) return 0;
    uint8_t digest[64];
    unsigned length = 0;
    if (!final_digest(ctx, digest, &length)) return 0;
    const EVP_MD* md = ctx->digest;
    // This must precede the call through md->sign, which receives the key as a bare pointer and
    // casts it to the type its descriptor expects.
    if (!accepts(md, pkey->base_type)) {
        ERR_add_error(ERR_LIB_EVP, EVP_F_EVP_SIGNFINAL, EVP_R_WRONG_PUBLIC_KEY_TYPE);
        return 0;
    }
    if (!md->sign) {
        ERR_add_error(ERR_LIB_EVP, EVP_F_EVP_SIGNFINAL, EVP_R_NO_SIGN_FUNCTION_CONFIGURED);
        return 0;
    }
    // The result passes through unchanged. With an RSA digest a failure arrives as -1, so callers
    // should test for a positive value, not for nonzero.
    return md->sign(md->type, digest, length, signature, signature_length, pkey->key);
}

// Callers must compare with 1: a plain truth test would take the -1 of a failed digest, a wrong
// key type or a missing verify function for a valid signature.
int EVP_VERIFYFINAL(const EVP_MD_CTX* ctx, const uint8_t* signature, unsigned signature_length,
                    EVP_PKEY* pkey) {
    if (!ctx || !ctx->digest || !pkey) return -1;
    uint8_t digest[64];
    unsigned length = 0;
    if (!final_digest(ctx, digest, &length)) return -1;
    const EVP_MD* md = ctx->digest;
    if (!accepts(md, pkey->base_type)) {
        ERR_add_error(ERR_LIB_EVP, EVP_F_EVP_VERIFYFINAL, EVP_R_WRONG_PUBLIC_KEY_TYPE);
        return -1;
    }
    if (!md->verify) {
        ERR_add_error(ERR_LIB_EVP, EVP_F_EVP_VERIFYFINAL, EVP_R_NO_VERIFY_FUNCTION_CONFIGURED);
        return -1;
    }
    return md->verify(md->type, digest, length, signature, signature_length, pkey->key);
}

// ---------------------------------------------------------------------------------------------
// Signing digest descriptors

namespace {

using evp_digests::with_signing;
// The 0 ends the list for accepts, and the unused slots after it are zero too.
constexpr int kRsaKeys[5] = {6, 19, 0};
// All four identifiers have base type 116, so the first entry already matches any DSA holder. The
// list fills the four scanned slots.
constexpr int kDsaKeys[5] = {116, 66, 113, 70, 0};

// Hands on the plain digest's own type, because the RSA functions look up the object identifier by
// digest type and have no entry for the key_type values used below.
constexpr EVP_MD rsa_signing(const EVP_MD& plain, int key_type) {
    return with_signing(plain, plain.type, key_type, RSA_digest_sign_fn, RSA_digest_verify_fn, kRsaKeys);
}

constexpr EVP_MD kMd2Signing = rsa_signing(evp_digests::kMd2Plain, 7);
constexpr EVP_MD kMd5Signing = rsa_signing(evp_digests::kMd5Plain, 8);
// The three entries differ only in the plain SHA1 descriptor they wrap, so signatures don't depend
// on which one is chosen.
constexpr EVP_MD kSha1Signing[3] = {rsa_signing(evp_digests::kSha1Plain[0], 65),
                                    rsa_signing(evp_digests::kSha1Plain[1], 65),
                                    rsa_signing(evp_digests::kSha1Plain[2], 65)};
// No bind hook: its init picks the compression routine by processor class.
constexpr EVP_MD kDsaSha1 = with_signing(evp_digests::kSha1Unbound, 116, 113, DSA_sign_fn, DSA_verify_fn, kDsaKeys);

}  // namespace

const EVP_MD* MD2_DIGEST_signing() { return &kMd2Signing; }
const EVP_MD* MD5_DIGEST_signing() { return &kMd5Signing; }
// The choice is used as an index unchecked, so it has to stay within 0 to 2.
const EVP_MD* SHA1_DIGEST_signing() { return &kSha1Signing[CPU_variant_choice()]; }
const EVP_MD* DSA_SHA1_DIGEST() { return &kDsaSha1; }
