// Registration of the envelope's descriptors under the names their identifiers have in the object
// table, and the rows of the built-in resource list that do it at start-up: each row's getter A
// returns one descriptor and its init registers it by name.
#pragma once

#include "common/evp/descriptors.h"
#include "common/lib/lib.h"

// 1, or 0 when the identifier has no names or the registry cannot take them. A digest with a key type
// is also found under the key type's names.
int EVP_register_digest(const EVP_MD* digest);
int EVP_register_cipher(const EVP_CIPHER* cipher);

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
