// The TLS layer's key wrappers: private copies of keys bound to the connection's hardware handle,
// single components in and out, the RSA encryption of the pre-master secret, DH key agreement and
// generation, and the process-wide cache of the two temporary RSA keys.
#pragma once

#include <cstdint>

#include "crypto/pubkey/alg_ops.h"
#include "crypto/pubkey/dh.h"
#include "crypto/pubkey/dsa.h"
#include "crypto/pubkey/rsa.h"

// A copy of the key (or a new default key) with the handle attached as item -3 when it is not null;
// null on failure.
RSA* SSL_RSA_NEW(const RSA* rsa, void* handle);
int SSL_RSA_SET_METH_DATA(RSA* rsa, void* handle);
// Stores (16, subtype) with a copy of the bytes (a number travels in the length); 1 or 0.
int SSL_RSA_SET_ITEM(RSA* rsa, int32_t subtype, const KEY_VALUE* item);
// PKCS#1 v1.5 block type 2 encryption (padding 1, or 2 for the SSL form); the modulus length, or 0.
int SSL_RSA_KEY_ENCRYPT(int length, const uint8_t* input, uint8_t* output, RSA* rsa, int padding);

DH* SSL_DH_NEW(const DH* dh, void* handle);
int SSL_DH_SET_METH_DATA(DH* dh, void* handle);
// 0 with the component in *out, 1 with *out cleared. A component missing from the list is exported
// from the key's context and kept in the list.
int SSL_DH_GET_ITEM(DH* dh, int32_t subtype, KEY_VALUE* out);
// A new key pair; 1 or 0.
int SSL_DH_GENERATE_KEY(DH* dh);
// The shared secret's length, or 0.
int SSL_DH_COMPUTE_KEY(uint8_t* out, uint32_t* out_length, uint32_t out_max, const uint8_t* peer,
                       uint32_t peer_length, DH* dh);

DSA* SSL_DSA_NEW(const DSA* dsa, void* handle);
int SSL_DSA_SET_METH_DATA(DSA* dsa, void* handle);

// The temporary-key cache; the cache owns what is stored.
RSA* SSL_TMP_RSA_CACHE_GET_512();
RSA* SSL_TMP_RSA_CACHE_GET_1024();
void SSL_TMP_RSA_CACHE_SET_512(RSA* rsa);
void SSL_TMP_RSA_CACHE_SET_1024(RSA* rsa);
// Frees both cached keys; harmless when repeated.
void SSL_FREE_TMP_RSA_CACHE();
