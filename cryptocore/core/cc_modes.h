// Block-cipher modes of the crypto core, without padding (a message is a whole number of blocks):
// - the CBC engine that the RC5-CBC and DES-CBC methods carry in their context (8-byte blocks,
//   the partial block held between updates, the IV restored after every final);
// - the ECB mode methods and the block-mode handler, which pairs a mode method with a separate
//   block-cipher method and buffers partial blocks (the AES info type makes it).
#pragma once

#include <cstdint>

#include "cryptocore/core/cc_cipher_handler.h"

// One block from input to output (which may be the same), under a key schedule.
using cc_block_op = void (*)(const void* schedule, uint8_t* output, const uint8_t* input);

struct cc_cbc_ctx {
    uint8_t iv[8];     // every message starts from it
    uint8_t chain[8];  // the last ciphertext block produced or consumed
    uint8_t hold[8];   // input not yet processed
    uint32_t held;     // 0 to 7 between calls
};

void cc_cbc_start(cc_cbc_ctx* context, const uint8_t iv[8]);
void cc_cbc_reset(cc_cbc_ctx* context);
// Whole blocks out; internal 10 when the output space is short (encryption leaves the needed size
// in output_length, decryption 0), and the context is then unchanged. The output must not overlap
// the input unless it is the input itself and no bytes are held.
int cc_cbc_encrypt_update(cc_cbc_ctx* context, const void* schedule, cc_block_op encrypt,
                          uint8_t* output, uint32_t* output_length, uint32_t capacity,
                          const uint8_t* input, uint32_t input_length);
int cc_cbc_decrypt_update(cc_cbc_ctx* context, const void* schedule, cc_block_op decrypt,
                          uint8_t* output, uint32_t* output_length, uint32_t capacity,
                          const uint8_t* input, uint32_t input_length);
// Internal 6 when bytes are held (not a whole number of blocks); the context is back at the IV
// either way. The decrypt final gives internal 10 instead when the held bytes exceed the space.
int cc_cbc_encrypt_final(cc_cbc_ctx* context);
int cc_cbc_decrypt_final(cc_cbc_ctx* context, const void* schedule, cc_block_op decrypt,
                         uint8_t* output, uint32_t* output_length, uint32_t capacity);

// The output-size rounding (up to a multiple of 8; internal 7 past 32 bits) and the block size (8)
// of the CBC methods.
int cc_cbc_output_size(void* context, uint32_t input_length, uint32_t* out);
int cc_cbc_block_size(void* context, uint32_t* out);

// Operation table of a block-cipher method driven by the block-mode handler.
struct cc_block_cipher_method_ops {
    int (*context_size)(uint32_t* out, const void* key_info, const void* info_value,
                        const cc_method* method, cc_owner_context* owner);
    int (*init)(void* context, const void* key_info, const void* info_value, const void* extra,
                const cc_method* method, cc_owner_context* owner, cc_caller_context* caller);
    int (*encrypt_block)(void* context, uint8_t* output, const uint8_t* input);
    int (*decrypt_block)(void* context, uint8_t* output, const uint8_t* input);
    int (*block_size)(void* context, uint32_t* out);
    int (*context_setup)(cc_ctx_block* context);  // null when not needed
    uint32_t identifier;
};

// Operation table of a mode method (ECB).
struct cc_mode_method_ops {
    int (*context_size)(uint32_t* out, const void* key_info, const void* info_value,
                        const cc_method* method, cc_owner_context* owner);
    int (*init)(void* context, const void* key_info, const void* info_value, const void* extra,
                const cc_method* method, cc_owner_context* owner, cc_caller_context* caller);
    int (*parameter)(void* context);
    int (*update)(void* context, const cc_block_cipher_method_ops* cipher, void* cipher_context,
                  uint8_t* output, uint32_t* output_length, const uint8_t* input,
                  uint32_t input_length);
    int (*final)(void* context);
    int (*block_size)(void* context, uint32_t* out);
    int (*context_setup)(cc_ctx_block* context);
};

struct cc_ecb_ctx {
    uint8_t* scratch;  // one block, allocated at init
    uint32_t block_size;
};

// Whole blocks through the scratch block; fewer than a block's bytes at the end are left
// unprocessed and uncounted. 0, or the code of the first block the cipher refuses (that block and
// those after it are not written).
int cc_ecb_encrypt_blocks(void* context, const cc_block_cipher_method_ops* cipher,
                          void* cipher_context, uint8_t* output, uint32_t* output_length,
                          const uint8_t* input, uint32_t input_length);
int cc_ecb_decrypt_blocks(void* context, const cc_block_cipher_method_ops* cipher,
                          void* cipher_context, uint8_t* output, uint32_t* output_length,
                          const uint8_t* input, uint32_t input_length);

extern const cc_mode_method_ops cc_ecb_encrypt_ops;
extern const cc_mode_method_ops cc_ecb_decrypt_ops;

struct cc_blockmode_handler {
    cc_handler head;
    cc_method_slot mode;    // the mode method (ECB) and its parameter
    cc_method_slot cipher;  // the block-cipher method under the algorithm's own info type
    uint32_t held;
    uint8_t* buffer;        // 2 x block size, allocated at each init
    uint32_t block_size;
};

// The make-handler operation of block-cipher info types that run through a mode: the mode is ECB,
// its parameter the 32-bit block size the object keeps under the type.
cc_handler* cc_blockmode_handler_make(const cc_alginfo_type* type, cc_algorithm* object);
