// The MD2, MD5 and SHA-1 descriptors. The SHA-1 descriptors come in one copy per compression
// variant; their bind hook stores that variant's routine in the state before init. The DSA digest
// has no bind hook, so its init picks the routine by processor class.
#include "common/cpu/cpu_probe.h"
#include "common/digest/md2.h"
#include "common/digest/md5.h"
#include "common/digest/sha1.h"
#include "common/evp/descriptors.h"
#include "crypto/pubkey/evp_pkey.h"

namespace {

template <class State, void (*Init)(State*)>
void init_glue(void* s) { Init(static_cast<State*>(s)); }
template <class State, void (*Update)(State*, const void*, size_t)>
void update_glue(void* s, const void* data, size_t length) { Update(static_cast<State*>(s), data, length); }
template <class State, void (*Final)(uint8_t*, State*)>
void final_glue(uint8_t* out, void* s) { Final(out, static_cast<State*>(s)); }

constexpr auto md2_init = init_glue<MD2_STATE, MD2_init>;
constexpr auto md2_update = update_glue<MD2_STATE, MD2_update>;
constexpr auto md2_final = final_glue<MD2_STATE, MD2_final>;
constexpr auto md5_init = init_glue<MD5_STATE, MD5_init>;
constexpr auto md5_update = update_glue<MD5_STATE, MD5_update>;
constexpr auto md5_final = final_glue<MD5_STATE, MD5_final>;
constexpr auto sha1_init = init_glue<SHA1_STATE, SHA1_init>;
constexpr auto sha1_update = update_glue<SHA1_STATE, SHA1_update>;
constexpr auto sha1_final = final_glue<SHA1_STATE, SHA1_final>;

struct Sha1Variant {
    SHA1_COMPRESS_FN compress;
};
constexpr Sha1Variant kGeneric{SHA1_compress_generic};
constexpr Sha1Variant kPpro{SHA1_compress_ppro};
constexpr Sha1Variant kP4{SHA1_compress_p4};

void sha1_bind(void* s, const void* argument) {
    SHA1_bind(static_cast<SHA1_STATE*>(s), static_cast<const Sha1Variant*>(argument)->compress);
}

constexpr int kMd2State = int(sizeof(MD2_STATE));
constexpr int kMd5State = int(sizeof(MD5_STATE));
constexpr int kSha1State = int(sizeof(SHA1_STATE));

// type, key type, size, init, update, final, sign, verify, accepted key types, block, state,
// bind, bind argument, ctrl
constexpr EVP_MD kMd2Plain{3, 0, 16, md2_init, md2_update, md2_final, nullptr, nullptr, {0}, 16, kMd2State,
                           nullptr, nullptr, nullptr};
constexpr EVP_MD kMd2Signing{3, 7, 16, md2_init, md2_update, md2_final, RSA_digest_sign_fn,
                             RSA_digest_verify_fn, {6, 19, 0}, 16, kMd2State, nullptr, nullptr, nullptr};
constexpr EVP_MD kMd5Plain{4, 0, 16, md5_init, md5_update, md5_final, nullptr, nullptr, {0}, 64, kMd5State,
                           nullptr, nullptr, nullptr};
constexpr EVP_MD kMd5Signing{4, 8, 16, md5_init, md5_update, md5_final, RSA_digest_sign_fn,
                             RSA_digest_verify_fn, {6, 19, 0}, 64, kMd5State, nullptr, nullptr, nullptr};

constexpr EVP_MD sha1_plain(const Sha1Variant* v) {
    return EVP_MD{64, 65, 20, sha1_init, sha1_update, sha1_final, nullptr, nullptr, {0}, 64, kSha1State,
                  sha1_bind, v, nullptr};
}
constexpr EVP_MD sha1_signing(const Sha1Variant* v) {
    return EVP_MD{64, 65, 20, sha1_init, sha1_update, sha1_final, RSA_digest_sign_fn,
                  RSA_digest_verify_fn, {6, 19, 0}, 64, kSha1State,
                  sha1_bind, v, nullptr};
}
constexpr EVP_MD kSha1Plain[3] = {sha1_plain(&kGeneric), sha1_plain(&kPpro), sha1_plain(&kP4)};
constexpr EVP_MD kSha1Signing[3] = {sha1_signing(&kGeneric), sha1_signing(&kPpro), sha1_signing(&kP4)};
constexpr EVP_MD kDsaSha1{116, 113, 20, sha1_init, sha1_update, sha1_final, DSA_sign_fn, DSA_verify_fn,
                          {116, 66, 113, 70, 0}, 64, kSha1State, nullptr, nullptr, nullptr};

}  // namespace

const EVP_MD* MD2_DIGEST_plain() { return &kMd2Plain; }
const EVP_MD* MD2_DIGEST_signing() { return &kMd2Signing; }
const EVP_MD* MD5_DIGEST_plain() { return &kMd5Plain; }
const EVP_MD* MD5_DIGEST_signing() { return &kMd5Signing; }
const EVP_MD* SHA1_DIGEST_plain() { return &kSha1Plain[CPU_variant_choice()]; }
const EVP_MD* SHA1_DIGEST_signing() { return &kSha1Signing[CPU_variant_choice()]; }
const EVP_MD* DSA_SHA1_DIGEST() { return &kDsaSha1; }
