// The plain digest descriptors as constants, with their glue, so that the key layer above
// (crypto/pubkey) can build the signing descriptors from them: the same digest with a key type and
// sign and verify routines. The SHA-1 descriptors come in one copy per compression variant; their
// bind hook stores that variant's routine in the state before init.
#pragma once

#include "common/digest/md2.h"
#include "common/digest/md5.h"
#include "common/digest/sha1.h"
#include "common/evp/evp.h"

namespace evp_digests {

template <class State, void (*Init)(State*)>
void init_glue(void* s) { Init(static_cast<State*>(s)); }
template <class State, void (*Update)(State*, const void*, size_t)>
void update_glue(void* s, const void* data, size_t length) { Update(static_cast<State*>(s), data, length); }
template <class State, void (*Final)(uint8_t*, State*)>
void final_glue(uint8_t* out, void* s) { Final(out, static_cast<State*>(s)); }

struct Sha1Variant {
    SHA1_COMPRESS_FN compress;
};
// Indexed by CPU_variant_choice: generic, Pentium Pro class, Pentium 4 class.
inline constexpr Sha1Variant kSha1Variants[3] = {{SHA1_compress_generic}, {SHA1_compress_ppro}, {SHA1_compress_p4}};

inline void sha1_bind(void* s, const void* argument) {
    SHA1_bind(static_cast<SHA1_STATE*>(s), static_cast<const Sha1Variant*>(argument)->compress);
}

// type, key type, size, init, update, final, sign, verify, accepted key types, block, state,
// bind, bind argument, ctrl
inline constexpr EVP_MD kMd2Plain{3, 0, 16, init_glue<MD2_STATE, MD2_init>, update_glue<MD2_STATE, MD2_update>,
                                  final_glue<MD2_STATE, MD2_final>, nullptr, nullptr, {0}, 16,
                                  int(sizeof(MD2_STATE)), nullptr, nullptr, nullptr};
inline constexpr EVP_MD kMd5Plain{4, 0, 16, init_glue<MD5_STATE, MD5_init>, update_glue<MD5_STATE, MD5_update>,
                                  final_glue<MD5_STATE, MD5_final>, nullptr, nullptr, {0}, 64,
                                  int(sizeof(MD5_STATE)), nullptr, nullptr, nullptr};
// SHA-1 without a bind hook: its init picks the compression routine by processor class.
inline constexpr EVP_MD kSha1Unbound{64, 65, 20, init_glue<SHA1_STATE, SHA1_init>, update_glue<SHA1_STATE, SHA1_update>,
                                     final_glue<SHA1_STATE, SHA1_final>, nullptr, nullptr, {0}, 64,
                                     int(sizeof(SHA1_STATE)), nullptr, nullptr, nullptr};

constexpr EVP_MD sha1_plain(const Sha1Variant* v) {
    EVP_MD d = kSha1Unbound;
    d.bind = sha1_bind;
    d.bind_argument = v;
    return d;
}
inline constexpr EVP_MD kSha1Plain[3] = {sha1_plain(&kSha1Variants[0]), sha1_plain(&kSha1Variants[1]),
                                         sha1_plain(&kSha1Variants[2])};

// A plain descriptor turned into a signing one.
constexpr EVP_MD with_signing(EVP_MD d, int type, int key_type, EVP_SIGN_FN sign, EVP_VERIFY_FN verify,
                              const int (&accepted)[5]) {
    d.type = type;
    d.key_type = key_type;
    d.sign = sign;
    d.verify = verify;
    for (int i = 0; i < 5; ++i) d.accepted_key_types[i] = accepted[i];
    return d;
}

}  // namespace evp_digests
