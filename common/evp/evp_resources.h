// Rows of the built-in resource list that register the envelope's descriptors at start-up: each
// row's getter A returns one descriptor and its init registers it by name.
#pragma once

#include "common/evp/descriptors.h"
#include "common/lib/lib.h"

// Row inits: register what the row's getter A returns (nothing when it has no getter); 0, or
// LIB_E_NO_MEMORY when the registry could not take the names.
int EVP_cipher_row_init(const LIB_RESOURCE* list, const LIB_RESOURCE* row, void** data);
int EVP_digest_row_init(const LIB_RESOURCE* list, const LIB_RESOURCE* row, void** data);

namespace evp_rows {
template <const EVP_CIPHER* (*Getter)()>
void* cipher_getter(void*) { return const_cast<EVP_CIPHER*>(Getter()); }
template <const EVP_MD* (*Getter)()>
void* digest_getter(void*) { return const_cast<EVP_MD*>(Getter()); }
}  // namespace evp_rows

template <const EVP_CIPHER* (*Getter)()>
constexpr LIB_RESOURCE EVP_cipher_row() {
    return {6, 0, 0, 0, EVP_cipher_row_init, nullptr, evp_rows::cipher_getter<Getter>, nullptr};
}
template <const EVP_MD* (*Getter)()>
constexpr LIB_RESOURCE EVP_digest_row() {
    return {6, 0, 0, 0, EVP_digest_row_init, nullptr, evp_rows::digest_getter<Getter>, nullptr};
}
