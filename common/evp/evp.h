// The digest and cipher envelope of the TLS toolkit. A digest is a read-only descriptor (EVP_MD)
// driven through a digest context (EVP_MD_CTX), a cipher a descriptor (EVP_CIPHER) driven through a
// cipher context (EVP_CIPHER_CTX). Descriptors are found by name in a registry that start-up fills,
// with aliases. Descriptors are static and never freed; contexts own their state and key schedule
// and wipe them before they are released.
#pragma once

#include <cstddef>
#include <cstdint>

struct EVP_MD_CTX;
struct EVP_CIPHER_CTX;

// Sign and verify functions of the key algorithm a digest pairs with: (digest type, digest, digest
// length, signature, signature length, key object).
using EVP_SIGN_FN = int (*)(int type, const uint8_t* digest, unsigned digest_length, uint8_t* signature,
                            unsigned* signature_length, void* key);
using EVP_VERIFY_FN = int (*)(int type, const uint8_t* digest, unsigned digest_length, const uint8_t* signature,
                              unsigned signature_length, void* key);

// Digest context controls.
inline constexpr int EVP_MD_CTRL_INIT = 1;     // initialise (used when the digest has no init)
inline constexpr int EVP_MD_CTRL_COPY = 2;     // copy into the other context
inline constexpr int EVP_MD_CTRL_CLEANUP = 3;  // clean up

struct EVP_MD {
    int type;      // identifier of the digest (4 MD5, 64 SHA1, ...)
    int key_type;  // identifier of the signature algorithm pairing this digest with a key; 0 for none
    int md_size;   // digest size in bytes
    void (*init)(void* state);
    void (*update)(void* state, const void* data, size_t length);
    void (*final)(uint8_t* out, void* state);
    EVP_SIGN_FN sign;      // null in a digest that cannot sign
    EVP_VERIFY_FN verify;
    int accepted_key_types[5];  // zero-terminated
    int block_size;
    int state_size;
    void (*bind)(void* state, const void* argument);  // when present, called at every init before init
    const void* bind_argument;
    int (*ctrl)(EVP_MD_CTX* ctx, int command, void* argument, EVP_MD_CTX* other);  // 1 for success
};

struct EVP_MD_CTX {
    const EVP_MD* digest;
    uint32_t flags;     // copied by clone
    size_t state_size;  // bytes currently allocated
    void* state;
    uint32_t owner;     // copied by clone
};

struct EVP_CIPHER {
    int nid;
    int block_size;  // 1 for stream ciphers and the CFB and OFB modes
    int key_length;  // bytes
    int iv_length;   // bytes; 0 for ECB modes and stream ciphers
    // 1 on success; 0 when the key could not be set up (then nothing is built).
    int (*init)(EVP_CIPHER_CTX* ctx, const uint8_t* key, const uint8_t* iv, int encrypt);
    // The mode's bulk routine: 1 on success; 0 (and no output) when the context holds no key schedule.
    int (*cipher)(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t length);
    void (*cleanup)(EVP_CIPHER_CTX* ctx);  // optional
    int schedule_size;  // bytes of key schedule; 0 for the null cipher
};

inline constexpr size_t EVP_MAX_IV_LENGTH = 32;
inline constexpr size_t EVP_MAX_BLOCK_LENGTH = 32;

struct EVP_CIPHER_CTX {
    const EVP_CIPHER* cipher;
    int encrypt;   // 1 encrypt, 0 decrypt; a new context has 1
    int buffered;  // bytes held in buffer
    uint8_t initial_iv[EVP_MAX_IV_LENGTH];
    uint8_t iv[EVP_MAX_IV_LENGTH];  // the running chaining value
    uint8_t buffer[EVP_MAX_BLOCK_LENGTH];
    int num;         // position inside a CFB or OFB block
    void* app_data;
    int schedule_size;
    void* schedule;
    int key_length;          // 0: the cipher's own; set by the protocol engine for shortened keys
    int effective_key_bits;  // RC2 only; 0 means key length x 8
    int key_ready;           // 1 once an init with a key has built the key schedule
};

// Digest contexts.
EVP_MD_CTX* EVP_MD_CTX_NEW();
int EVP_MD_CTX_SET_DIGEST(EVP_MD_CTX* ctx, const EVP_MD* digest);
int EVP_DIGESTINIT(EVP_MD_CTX* ctx, const EVP_MD* digest);  // null digest: the context's own
void EVP_DIGESTADD(EVP_MD_CTX* ctx, const void* data, size_t length);
int EVP_DIGESTFINISH(EVP_MD_CTX* ctx, uint8_t* out, unsigned* out_length);
int EVP_MD_CTX_reset_state(EVP_MD_CTX* ctx);
int EVP_MD_CTX_CLONE(EVP_MD_CTX* destination, const EVP_MD_CTX* source);
void EVP_MD_CTX_RELEASE(EVP_MD_CTX* ctx);
int EVP_MD_DIGEST_SIZE(const EVP_MD* digest);

// Cipher contexts.
EVP_CIPHER_CTX* EVP_CIPHER_CTX_NEW();
int EVP_CIPHER_CTX_SET_CIPHER(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher);
// A given cipher resets the key length and effective key bits and binds the cipher (wiping the old
// schedule); a null cipher keeps the context's cipher and, with a null key, its key schedule (a new
// IV only). 0 when there is no cipher or its init fails.
int EVP_ENCRYPTINIT(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv);
int EVP_DECRYPTINIT(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv);
// direction < 0 keeps the context's direction, 0 decrypts, anything else encrypts.
int EVP_CIPHERSETUP(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv, int direction);
// The block-buffered update, either direction. The output needs room for length plus one block.
// 1 on success, 0 when the cipher refused (no key schedule).
int EVP_CIPHER_UPDATE(EVP_CIPHER_CTX* ctx, uint8_t* out, size_t* out_length, const uint8_t* in, size_t length);
// Decryption update that always holds the last full block back for EVP_DECRYPTFINAL.
int EVP_DECRYPT_UPDATE(EVP_CIPHER_CTX* ctx, uint8_t* out, size_t* out_length, const uint8_t* in, size_t length);
// Decrypts the held-back block and removes its padding (values 1..block size, all equal).
int EVP_DECRYPTFINAL(EVP_CIPHER_CTX* ctx, uint8_t* out, size_t* out_length);
int EVP_CIPHER_CTX_WIPE(EVP_CIPHER_CTX* ctx);
void EVP_CIPHER_CTX_RELEASE(EVP_CIPHER_CTX* ctx);
int EVP_CIPHER_CTX_key_len(const EVP_CIPHER_CTX* ctx);
int EVP_CIPHER_CTX_block_len(const EVP_CIPHER_CTX* ctx);
uint8_t* EVP_CIPHER_CTX_iv_field(EVP_CIPHER_CTX* ctx);
int EVP_CIPHER_CTX_iv_length(const EVP_CIPHER_CTX* ctx);
// The key length in use: the context's when set, else the cipher's.
int EVP_CIPHER_CTX_key_len_used(const EVP_CIPHER_CTX* ctx);
int EVP_CIPHER_CTX_rc2_bits(const EVP_CIPHER_CTX* ctx);

// The shared record accessors: a cipher's fourth word is its IV length; the first word of a cipher
// context is its cipher, of a digest context its digest.
int STRUCT_fourth_word(const EVP_CIPHER* cipher);
const EVP_CIPHER* STRUCT_first_word(const EVP_CIPHER_CTX* ctx);
const EVP_MD* STRUCT_first_word(const EVP_MD_CTX* ctx);

// Name registry. Names (and alias targets) are not copied: they must be static text.
inline constexpr int NAME_KIND_DIGEST = 1;
inline constexpr int NAME_KIND_CIPHER = 2;
inline constexpr int NAME_ALIAS = 0x8000;

int NAME_REGISTRY_add(const char* name, int kind, const void* data);
const void* NAME_REGISTRY_get(const char* name, int kind);
int NAME_REGISTRY_remove(const char* name, int kind);
void NAME_REGISTRY_cleanup(int kind);  // -1: every kind, and the registry is freed

// Registration of a descriptor under its identifier's names (EVP_register_digest and
// EVP_register_cipher) needs the object table: it lives with start-up, in startup/evp_names.h.
int EVP_register_digest_alias(const char* target, const char* alias);
int EVP_register_cipher_alias(const char* target, const char* alias);
const EVP_MD* EVP_find_digest_by_name(const char* name);
const EVP_CIPHER* EVP_find_cipher_by_name(const char* name);
void EVP_clear_name_registry();
// The digest and cipher aliases installed at start-up; 0 or a library code.
int EVP_register_default_aliases();

// Key and IV from a pass phrase (the PEM reader's derivation); the cipher's key length, or 0.
int EVP_PASSPHRASE_TO_KEY(const EVP_CIPHER* cipher, const EVP_MD* digest, const uint8_t* salt, const uint8_t* data,
                          size_t data_length, int count, uint8_t* key, uint8_t* iv);

// Error codes of the envelope (library 6).
inline constexpr int EVP_F_D2I_PKEY = 100;
inline constexpr int EVP_F_EVP_CIPHER_CTX_INIT = 101;
inline constexpr int EVP_F_EVP_CIPHER_CTX_NEW = 102;
inline constexpr int EVP_F_EVP_CIPHER_CTX_SET_CIPHER = 103;
inline constexpr int EVP_F_EVP_DECRYPTFINAL = 104;
inline constexpr int EVP_F_EVP_DECRYPTINIT = 105;
inline constexpr int EVP_F_EVP_DIGESTINIT = 106;
inline constexpr int EVP_F_EVP_ENCRYPTINIT = 108;
inline constexpr int EVP_F_EVP_MD_CTX_INIT = 109;
inline constexpr int EVP_F_EVP_MD_CTX_NEW = 110;
inline constexpr int EVP_F_EVP_MD_CTX_SET_DIGEST = 111;
inline constexpr int EVP_F_EVP_OPENINIT = 112;
inline constexpr int EVP_F_EVP_PKEY_COPY_PARAMETERS = 113;
inline constexpr int EVP_F_EVP_PKEY_DECRYPT = 114;
inline constexpr int EVP_F_EVP_PKEY_ENCRYPT = 115;
inline constexpr int EVP_F_EVP_PKEY_NEW = 116;
inline constexpr int EVP_F_EVP_SIGNFINAL = 117;
inline constexpr int EVP_F_EVP_VERIFYFINAL = 118;
inline constexpr int EVP_F_EVP_PKEY_DUP = 119;

inline constexpr int EVP_R_IV_TOO_LARGE = 103;
inline constexpr int EVP_R_UNSUPPORTED_CIPHER = 109;
inline constexpr int EVP_R_BAD_DECRYPT = 110;
inline constexpr int EVP_R_DIFFERENT_KEY_TYPES = 111;
inline constexpr int EVP_R_MISSING_PARAMETERS = 112;
inline constexpr int EVP_R_NO_DIGEST_SPECIFIED = 113;
inline constexpr int EVP_R_NO_SIGN_FUNCTION_CONFIGURED = 114;
inline constexpr int EVP_R_NO_VERIFY_FUNCTION_CONFIGURED = 115;
inline constexpr int EVP_R_PUBLIC_KEY_NOT_RSA = 116;
inline constexpr int EVP_R_WRONG_FINAL_BLOCK_LENGTH = 117;
inline constexpr int EVP_R_WRONG_PUBLIC_KEY_TYPE = 118;
