// RSA: the key object, which holds its components as items of a parameter list and runs every
// operation through an operation context bound to the RSA key method; the key method itself (CRT
// over up to 12 primes, blinding, PKCS#1 v1.5 padding); and key generation.
//
// The object's wrappers return 0 (or null) on failure; the key method answers with the ALG_RESULT
// codes and queues nothing.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/bn/bn.h"
#include "common/modexp/modexp.h"
#include "crypto/pubkey/alg_ops.h"

struct PRNG;
struct LIB_RESOURCE;

// ---------------------------------------------------------------------------------------------
// The key object

// A buffer record carried along with the key (copied by RSA_duplicate with its pointer shared).
struct RSA_BUFFER {
    uint8_t* data;
    int32_t length;
    int32_t word;
};

inline constexpr uint32_t RSA_FLAG_SIZES_AS_WORDS =
    2;  // the modulus item holds its size in its first word

struct RSA {
    int32_t reserved;
    INFO_LIST* list;
    const ALG_METHOD* method;
    std::atomic<ALG_CTX*> ctx;  // made on first use, under the RSA lock
    int references;             // changed under lock id 9
    uint32_t flags;
    RSA_BUFFER buffer;
};

using ALG_METHOD_GETTER = const ALG_METHOD* (*)();

RSA* RSA_new_meth(const ALG_METHOD* method);
RSA* RSA_new_default();
void RSA_release(RSA* rsa);
// The key's operation context, made and initialised from the key's list on first use; null when
// that fails.
ALG_CTX* RSA_get_alg_ctx(RSA* rsa);
RSA* RSA_duplicate(const RSA* rsa);
// 0 with the item's data and length; 1 when it is missing (or for a null key or output).
int RSA_get_info(const RSA* rsa, int32_t subtype, KEY_VALUE* out);
int32_t RSA_modulus_size(const RSA* rsa);

// Padding argument of the three wrappers: 1 PKCS#1 v1.5, 2 its SSLv2-rollback form (eight bytes 03
// before the zero). Any other value is refused.
inline constexpr int RSA_PADDING_PKCS1 = 1;
inline constexpr int RSA_PADDING_SSLV23 = 2;
// Bytes written, or 0. The output needs room for the modulus length.
int RSA_PUBLIC_RECOVER(int length, const uint8_t* from, uint8_t* to, RSA* rsa, int padding);
int RSA_PRIVATE_SIGN(int length, const uint8_t* from, uint8_t* to, RSA* rsa, int padding);
int RSA_PRIVATE_DECIPHER(int length, const uint8_t* from, uint8_t* to, RSA* rsa, int padding);

// A new key of bits bits with primes primes (the generation parameter) and the public exponent e;
// null when bits <= 367, e <= 2 or generation fails.
RSA* RSA_generate_key(int32_t bits, int32_t primes, uint32_t e, BN_PROGRESS_CB* progress);

// Lock callbacks for item (16,5): write lock on id 9 for a nonzero flag, else unlock.
int RSA_keygen_lock_cb(int flag);
int RSA_lock_cb(int flag);

void RSA_set_default_method(ALG_METHOD_GETTER getter);
void RSA_set_keygen_method(ALG_METHOD_GETTER getter);

// Decodes a DER RSAPrivateKey into the given key (*slot) or a new default one; the DER pointer is
// not advanced. Null on failure (a key made here is freed).
RSA* D2I_RSAPRIVATEKEY(RSA** slot, const uint8_t** der, int32_t length);

// ---------------------------------------------------------------------------------------------
// Blinding

struct RSA_BLINDING_OPS;

struct RSA_BLINDING {
    uint32_t valid;
    const RSA_BLINDING_OPS* ops;
    BN_NUM A;   // r^e mod n
    BN_NUM Ai;  // r^-1 mod n
    BN_NUM n;
};

// Results 1 success, 0 failure.
struct RSA_BLINDING_OPS {
    void (*init)(RSA_BLINDING* b);
    void (*release)(RSA_BLINDING* b);
    int (*create)(RSA_BLINDING* b, PRNG* generator, const BN_NUM* e, const BN_NUM* n,
                  MODEXP_CTX* public_engine, BN_CTX* scratch);
    int (*blind)(RSA_BLINDING* b, BN_NUM* x, BN_CTX* scratch);
    int (*unblind)(RSA_BLINDING* b, BN_NUM* x, BN_CTX* scratch);
    int (*update)(RSA_BLINDING* b, BN_CTX* scratch);
    int (*copy)(RSA_BLINDING* target, const RSA_BLINDING* source);
};

// Installs the process-wide table (null: the all-null table, under which keys run unblinded).
void RSA_set_blinding_ops(const RSA_BLINDING_OPS* ops);
const RSA_BLINDING_OPS* RSA_blinding_ops();
const RSA_BLINDING_OPS* RSA_blinding_ops_default();

// ---------------------------------------------------------------------------------------------
// Padding (results: 0 success, 1 does not fit or generator failure, 2 bad block or no generator)

struct RSA_PADDING_TABLE {
    int (*add_type_1)(void* unused, uint8_t* out, int32_t k, const uint8_t* data, int32_t length);
    int (*check_type_1)(uint8_t* out, int32_t* out_length, const uint8_t* block,
                        int32_t block_length, int32_t k);
    int (*add_sslv23)(PRNG* generator, uint8_t* out, int32_t k, const uint8_t* data, int32_t length,
                      uint32_t flags);
    int (*check_sslv23)(uint8_t* out, int32_t* out_length, const uint8_t* block,
                        int32_t block_length, int32_t k, uint32_t flags);
};
const RSA_PADDING_TABLE* RSA_padding_table();

// The block of a check is the number's bytes without its leading zero: exactly k - 1 bytes; the
// message goes to out, which has room for k - 11 bytes.
int RSA_padding_add_PKCS1_type_1(void* unused, uint8_t* out, int32_t k, const uint8_t* data,
                                 int32_t length);
int RSA_padding_check_PKCS1_type_1(uint8_t* out, int32_t* out_length, const uint8_t* block,
                                   int32_t block_length, int32_t k);
int RSA_padding_add_PKCS1_type_2(PRNG* generator, uint8_t* out, int32_t k, const uint8_t* data,
                                 int32_t length);
int RSA_padding_check_PKCS1_type_2(uint8_t* out, int32_t* out_length, const uint8_t* block,
                                   int32_t block_length, int32_t k);
// With ALG_FLAG_SSL_PADDING the SSL forms, else the type-2 ones.
int RSA_padding_add_SSLv23(PRNG* generator, uint8_t* out, int32_t k, const uint8_t* data,
                           int32_t length, uint32_t flags);
int RSA_padding_check_SSLv23(uint8_t* out, int32_t* out_length, const uint8_t* block,
                             int32_t block_length, int32_t k, uint32_t flags);
// The type-2 check over a whole k-byte block in constant time: no branch and no memory access
// depends on the block's content. out receives k - 11 bytes (the message first); 0 or 2.
int RSA_padding_check_type_2_ct(uint8_t* out, int32_t* out_length, const uint8_t* em, int32_t k,
                                bool ssl_form);

// ---------------------------------------------------------------------------------------------
// The key method

// The method's private record, owned by the context.
struct RSA_PRIME_RECORD {
    BN_NUM* p;
    BN_NUM* d;  // d mod (p - 1)
    BN_NUM* t;  // coefficient; null for the first prime
};

inline constexpr uint32_t RSA_STATE_PUBLIC = 2;
inline constexpr uint32_t RSA_STATE_CRT = 4;
inline constexpr uint32_t RSA_STATE_PRIVATE_EXPONENT = 8;
inline constexpr uint32_t RSA_STATE_BLINDING = 0x1000;

using RSA_LOCK_FN = int (*)(int flag);

struct RSA_KEY_DATA {
    uint32_t state;
    BN_NUM* n;
    BN_NUM* e;
    BN_NUM* d;
    int32_t prime_count;
    RSA_PRIME_RECORD* primes;
    PRNG* generator;
    BN_PROGRESS_CB* progress;
    MODEXP_CTX** prime_engines;
    MODEXP_CTX* public_engine;
    MODEXP_CTX* private_engine;
    const RSA_PADDING_TABLE* padding;
    int32_t blinding_mode;  // 0 none, 1 fixed factors, 2 fresh factors each time, 3 squared after
                            // each use
    RSA_BLINDING blinding;
    RSA_LOCK_FN lock;
};

const ALG_METHOD* RSA_key_method_get();
int RSA_key_init(ALG_CTX* ctx, INFO_LIST* list, int32_t a, int32_t b);
int RSA_key_cleanup(ALG_CTX* ctx);
int RSA_key_operate(ALG_CTX* ctx, int32_t code, uint8_t* out, uint32_t* out_length,
                    uint32_t out_max, const uint8_t* in, uint32_t in_length, uint32_t flags);
int RSA_key_ctrl(ALG_CTX* ctx, int32_t code, void* argument, void* out);
// result = input^d mod n by whatever the key holds (CRT or the private exponent); 0 or 1.
int RSA_private_op(BN_NUM* result, const BN_NUM* input, RSA_KEY_DATA* key);

// ---------------------------------------------------------------------------------------------
// Key generation method

const ALG_METHOD* RSA_keygen_method_get();
int RSA_keygen_init(ALG_CTX* ctx, INFO_LIST* request, int32_t code, int32_t reserved);
int RSA_keygen_cleanup(ALG_CTX* ctx);
int RSA_keygen_ctrl(ALG_CTX* ctx, int32_t code, void* argument, void* out);

// Start-up row inits: the default RSA method with the built-in blinding table, the key-generation
// method. 0.
int RSA_startup_default_method(const LIB_RESOURCE* list, const LIB_RESOURCE* row, void** data);
int RSA_startup_keygen_method(const LIB_RESOURCE* list, const LIB_RESOURCE* row, void** data);
