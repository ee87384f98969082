// The plain MD2, MD5 and SHA-1 descriptors (the signing ones are built from them in
// crypto/pubkey/evp_sign.cpp, beside the signatures they use).
#include "common/cpu/cpu_probe.h"
#include "common/evp/descriptors.h"
#include "common/evp/digest_descriptors.h"

const EVP_MD* MD2_DIGEST_plain() { return &evp_digests::kMd2Plain; }
const EVP_MD* MD5_DIGEST_plain() { return &evp_digests::kMd5Plain; }
const EVP_MD* SHA1_DIGEST_plain() { return &evp_digests::kSha1Plain[CPU_variant_choice()]; }
