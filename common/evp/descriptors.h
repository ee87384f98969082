// The built-in cipher and digest descriptors, one getter each. Getters marked "CPU choice" return
// the variant the processor class asks for (Pentium 4 class, else Pentium Pro class, else generic).
#pragma once

#include "common/evp/evp.h"

// Plain digests (the signing ones, which pair a digest with RSA or DSA, are in
// crypto/pubkey/evp_pkey.h).
const EVP_MD* MD2_DIGEST_plain();
const EVP_MD* MD5_DIGEST_plain();
const EVP_MD* SHA1_DIGEST_plain();    // CPU choice

// Ciphers, in registration order.
const EVP_CIPHER* NULL_CIPHER();
const EVP_CIPHER* RC2_ECB_CIPHER();
const EVP_CIPHER* RC2_CFB_CIPHER();
const EVP_CIPHER* RC2_OFB_CIPHER();
const EVP_CIPHER* RC2_CBC_CIPHER();
const EVP_CIPHER* RC2_40_CBC_CIPHER_5();  // 5-byte key, registered first
const EVP_CIPHER* RC2_40_CBC_CIPHER();    // 8-byte key, found by name
const EVP_CIPHER* RC4_CIPHER();           // CPU choice
const EVP_CIPHER* RC4_40_CIPHER();        // CPU choice
const EVP_CIPHER* DES_CBC_CIPHER();
const EVP_CIPHER* DES_ECB_CIPHER();
const EVP_CIPHER* DES_CFB_CIPHER();
const EVP_CIPHER* DES_OFB_CIPHER();
const EVP_CIPHER* DES_EDE3_CBC_CIPHER();
const EVP_CIPHER* DES_EDE3_CIPHER();
const EVP_CIPHER* DES_EDE3_CFB_CIPHER();
const EVP_CIPHER* DES_EDE3_OFB_CIPHER();
const EVP_CIPHER* DES_EDE_CBC_CIPHER();
const EVP_CIPHER* DES_EDE_CIPHER();
const EVP_CIPHER* DES_EDE_CFB_CIPHER();
const EVP_CIPHER* DES_EDE_OFB_CIPHER();
const EVP_CIPHER* DESX_CBC_CIPHER();
const EVP_CIPHER* AES128_CBC_CIPHER();
const EVP_CIPHER* AES256_CBC_CIPHER();
const EVP_CIPHER* AES192_CBC_CIPHER();
const EVP_CIPHER* AES128_OFB_CIPHER();
const EVP_CIPHER* AES192_OFB_CIPHER();
const EVP_CIPHER* AES256_OFB_CIPHER();
const EVP_CIPHER* AES128_CFB_CIPHER();
const EVP_CIPHER* AES192_CFB_CIPHER();
const EVP_CIPHER* AES256_CFB_CIPHER();
const EVP_CIPHER* AES128_ECB_CIPHER();
const EVP_CIPHER* AES192_ECB_CIPHER();
const EVP_CIPHER* AES256_ECB_CIPHER();

// The six RC4 descriptors behind RC4_CIPHER and RC4_40_CIPHER.
const EVP_CIPHER* RC4_DESC_GENERIC();
const EVP_CIPHER* RC4_40_DESC_GENERIC();
const EVP_CIPHER* RC4_DESC_WORDS_ALT();
const EVP_CIPHER* RC4_40_DESC_WORDS_ALT();
const EVP_CIPHER* RC4_DESC_BYTES();
const EVP_CIPHER* RC4_40_DESC_BYTES();

// The AES glue (context, key or null, IV or null, direction) and bulk routines.
int AES_ECB_INIT(EVP_CIPHER_CTX* ctx, const uint8_t* key, const uint8_t* iv, int encrypt);
int AES_CBC_INIT(EVP_CIPHER_CTX* ctx, const uint8_t* key, const uint8_t* iv, int encrypt);
int AES_CFB_OFB_INIT(EVP_CIPHER_CTX* ctx, const uint8_t* key, const uint8_t* iv, int encrypt);
int AES_ECB_BULK(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length);
int AES_CBC_BULK(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length);
int AES_CFB_BULK(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length);
int AES_OFB_BULK(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length);

// The RC4 glue.
int RC4_INIT_WORDS(EVP_CIPHER_CTX* ctx, const uint8_t* key, const uint8_t* iv, int encrypt);
int RC4_INIT_BYTES(EVP_CIPHER_CTX* ctx, const uint8_t* key, const uint8_t* iv, int encrypt);
int RC4_BULK_GENERIC(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length);
int RC4_BULK_WORDS_ALT(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length);
int RC4_BULK_BYTES(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length);
