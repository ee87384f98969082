/*
 * Expands RC5 keys, runs single blocks and binds both to the CBC engine as an encrypt and a
 * decrypt method table. The init picks a block function and a key schedule from the round count
 * and key length, stores the function in the schedule head, fills in the expanded key and then
 * starts the CBC state from the IV. Update and the decrypt final hand that stored function and the
 * schedule to the engine, so init has to come first. The expanded key lies behind the context
 * struct, which is why a context needs the byte count that context_size reports rather than
 * sizeof.
 */
#include "cryptocore/core/cc_rc5.h"

#include <cstddef>

#include "base/crypto/rc5.h"
#include "cryptocore/core/cc_catalogue.h"

namespace rc5 = base::rc5;

const uint32_t (&cc_rc5_magic_table)[84] = rc5::kMagicTable.words;

// The words start at the first byte after the head, so a bare cc_rc5_schedule has no room for
// them. The storage must be at least cc_rc5_schedule_size(rounds) bytes long.
uint32_t* cc_rc5_words(cc_rc5_schedule* schedule) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(schedule) + sizeof *schedule);
}

const uint32_t* cc_rc5_words(const cc_rc5_schedule* schedule) {
    return reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(schedule) +
                                             sizeof *schedule);
}

// For 12 rounds the expanded key is S[0..25], 26 words, which adds 104 bytes to the head. The
// round count is not checked here; context_size tests it before calling.
uint32_t cc_rc5_schedule_size(uint32_t rounds) {
    return uint32_t(sizeof(cc_rc5_schedule) + 4 * rc5::schedule_words(int(rounds)));
}

int cc_rc5_key_schedule(cc_rc5_schedule* schedule, const cc_bytes* key, uint32_t rounds) {
    schedule->rounds = rounds;
    // Both limits are tested before expansion, so a refused call has written no expanded key. The
    // rounds are compared unsigned, before the cast to int could turn a huge count negative.
    if (key->length >= 256 || rounds > uint32_t(rc5::kMaxRounds)) return cc_int_not_supported;
    rc5::expand_key(key->data, key->length, int(rounds), cc_rc5_words(schedule));
    return cc_int_ok;
}

namespace {

// Round count and key length are compiled in. key->length is not looked at and `rounds` is merely
// stored, so the caller must have matched both to the template arguments, as pick_schedule does.
// With a different `rounds`, the head would disagree with the number of words written.
template <int R, size_t KeyBytes>
int fixed_schedule(cc_rc5_schedule* schedule, const cc_bytes* key, uint32_t rounds) {
    schedule->rounds = rounds;
    rc5::expand_key_fixed<R, KeyBytes>(key->data, cc_rc5_words(schedule));
    return cc_int_ok;
}

// The block functions take a void pointer so that they fit cc_block_op, the type through which the
// CBC engine calls them.
const cc_rc5_schedule* as_schedule(const void* schedule) {
    return static_cast<const cc_rc5_schedule*>(schedule);
}

}  // namespace

int cc_rc5_key_schedule_12_64(cc_rc5_schedule* s, const cc_bytes* key, uint32_t rounds) {
    return fixed_schedule<12, 8>(s, key, rounds);
}
int cc_rc5_key_schedule_12_96(cc_rc5_schedule* s, const cc_bytes* key, uint32_t rounds) {
    return fixed_schedule<12, 12>(s, key, rounds);
}
int cc_rc5_key_schedule_12_128(cc_rc5_schedule* s, const cc_bytes* key, uint32_t rounds) {
    return fixed_schedule<12, 16>(s, key, rounds);
}
int cc_rc5_key_schedule_16_64(cc_rc5_schedule* s, const cc_bytes* key, uint32_t rounds) {
    return fixed_schedule<16, 8>(s, key, rounds);
}
int cc_rc5_key_schedule_16_96(cc_rc5_schedule* s, const cc_bytes* key, uint32_t rounds) {
    return fixed_schedule<16, 12>(s, key, rounds);
}
int cc_rc5_key_schedule_16_128(cc_rc5_schedule* s, const cc_bytes* key, uint32_t rounds) {
    return fixed_schedule<16, 16>(s, key, rounds);
}

// Reads the round count from the head on each call, so it also works on schedules made for 12 or
// 16 rounds.
void cc_rc5_encrypt(const void* schedule, uint8_t* output, const uint8_t* input) {
    const cc_rc5_schedule* s = as_schedule(schedule);
    rc5::encrypt_block(cc_rc5_words(s), int(s->rounds), output, input);
}

void cc_rc5_decrypt(const void* schedule, uint8_t* output, const uint8_t* input) {
    const cc_rc5_schedule* s = as_schedule(schedule);
    rc5::decrypt_block(cc_rc5_words(s), int(s->rounds), output, input);
}

// The count of 12 is fixed in the code and the head's rounds field is not consulted, so the
// schedule must hold a 12-round key. on_block presents the block as two 32-bit words, which the
// lambda changes in place.
void cc_rc5_encrypt_12(const void* schedule, uint8_t* output, const uint8_t* input) {
    const uint32_t* s = cc_rc5_words(as_schedule(schedule));
    rc5::on_block(output, input, [s](uint32_t& a, uint32_t& b) { rc5::encrypt_words_fixed<12>(s, a, b); });
}

void cc_rc5_decrypt_12(const void* schedule, uint8_t* output, const uint8_t* input) {
    const uint32_t* s = cc_rc5_words(as_schedule(schedule));
    rc5::on_block(output, input, [s](uint32_t& a, uint32_t& b) { rc5::decrypt_words_fixed<12>(s, a, b); });
}

// Needs a schedule expanded for 16 rounds; after a 12-round expansion it would read past the words
// that were written.
void cc_rc5_encrypt_16(const void* schedule, uint8_t* output, const uint8_t* input) {
    const uint32_t* s = cc_rc5_words(as_schedule(schedule));
    rc5::on_block(output, input, [s](uint32_t& a, uint32_t& b) { rc5::encrypt_words_fixed<16>(s, a, b); });
}

void cc_rc5_decrypt_16(const void* schedule, uint8_t* output, const uint8_t* input) {
    const uint32_t* s = cc_rc5_words(as_schedule(schedule));
    rc5::on_block(output, input, [s](uint32_t& a, uint32_t& b) { rc5::decrypt_words_fixed<16>(s, a, b); });
}

namespace {

using schedule_fn = int (*)(cc_rc5_schedule*, const cc_bytes*, uint32_t);

// The written-out schedule for 12 or 16 rounds and an 8-, 12- or 16-byte key, else the general one.
schedule_fn pick_schedule(uint32_t rounds, uint32_t key_bytes) {
    // Both values must match: 12 rounds with a 16-byte key gives cc_rc5_key_schedule_12_128, while
    // 12 rounds with a 10-byte key falls through to the general schedule.
    if (rounds == 12) {
        if (key_bytes == 8) return cc_rc5_key_schedule_12_64;
        if (key_bytes == 12) return cc_rc5_key_schedule_12_96;
        if (key_bytes == 16) return cc_rc5_key_schedule_12_128;
    } else if (rounds == 16) {
        if (key_bytes == 8) return cc_rc5_key_schedule_16_64;
        if (key_bytes == 12) return cc_rc5_key_schedule_16_96;
        if (key_bytes == 16) return cc_rc5_key_schedule_16_128;
    }
    // Unsupported values also end here, and that is what gets them refused: 300 rounds reaches the
    // limit check in cc_rc5_key_schedule, which the written-out forms do not have.
    return cc_rc5_key_schedule;
}

// Shared by both directions. The context must already have room for the expanded key of
// params->rounds, since the schedule writes behind the struct.
int rc5_init(cc_rc5_cbc_context* context, const cc_bytes* key, const void* info, bool encrypt) {
    const auto* params = static_cast<const cc_rc5_cbc_params*>(info);
    cc_rc5_schedule* s = &context->schedule;
    const uint32_t r = params->rounds;
    // Sets the pointer for one direction and leaves the other as it was, so a context must be used
    // with the update and final of the direction it was set up for.
    if (encrypt) {
        s->encrypt = r == 12 ? cc_rc5_encrypt_12 : r == 16 ? cc_rc5_encrypt_16 : cc_rc5_encrypt;
    } else {
        s->decrypt = r == 12 ? cc_rc5_decrypt_12 : r == 16 ? cc_rc5_decrypt_16 : cc_rc5_decrypt;
    }
    const int status = pick_schedule(r, key->length)(s, key, r);
    // A refused schedule returns before the CBC state is started. The block function and the round
    // count have been stored by then, so the context must not be used until an init succeeds.
    if (status != cc_int_ok) return status;
    cc_cbc_start(&context->cbc, params->iv);
    return cc_int_ok;
}

cc_rc5_cbc_context* as_context(void* context) { return static_cast<cc_rc5_cbc_context*>(context); }

// Adds the schedule's offset to its full size, head included, so the expanded key is covered. Too
// many rounds are refused before the size is computed, and *out then stays unset.
int context_size(uint32_t* out, const void*, const void* info, const cc_method*, cc_owner_context*) {
    const uint32_t rounds = static_cast<const cc_rc5_cbc_params*>(info)->rounds;
    if (rounds > uint32_t(rc5::kMaxRounds)) return cc_int_not_supported;
    *out = uint32_t(offsetof(cc_rc5_cbc_context, schedule)) + cc_rc5_schedule_size(rounds);
    return cc_int_ok;
}

int encrypt_init(void* context, const void* key, const void* info, const void*, const cc_method*,
                 cc_owner_context*, cc_caller_context*) {
    return cc_rc5_encrypt_init(as_context(context), static_cast<const cc_bytes*>(key), info);
}

int decrypt_init(void* context, const void* key, const void* info, const void*, const cc_method*,
                 cc_owner_context*, cc_caller_context*) {
    return cc_rc5_decrypt_init(as_context(context), static_cast<const cc_bytes*>(key), info);
}

int encrypt_update(void* context, uint8_t* output, uint32_t* output_length, uint32_t capacity,
                   const uint8_t* input, uint32_t input_length, cc_caller_context*) {
    cc_rc5_cbc_context* c = as_context(context);
    // The engine receives the schedule as an opaque pointer together with the function that
    // understands it, so it needs no knowledge of RC5.
    return cc_cbc_encrypt_update(&c->cbc, &c->schedule, c->schedule.encrypt, output, output_length,
                                 capacity, input, input_length);
}

int decrypt_update(void* context, uint8_t* output, uint32_t* output_length, uint32_t capacity,
                   const uint8_t* input, uint32_t input_length, cc_caller_context*) {
    cc_rc5_cbc_context* c = as_context(context);
    return cc_cbc_decrypt_update(&c->cbc, &c->schedule, c->schedule.decrypt, output, output_length,
                                 capacity, input, input_length);
}

// Encryption delivers no bytes at the end. The length is set to 0 before the engine's status is
// known, so it is valid on failure too.
int encrypt_final(void* context, uint8_t*, uint32_t* output_length, uint32_t, cc_caller_context*) {
    *output_length = 0;
    return cc_cbc_encrypt_final(&as_context(context)->cbc);
}

// Unlike the encrypt final, this passes the output buffer, its capacity and the block function on,
// because the engine may still have data to deliver.
int decrypt_final(void* context, uint8_t* output, uint32_t* output_length, uint32_t capacity,
                  cc_caller_context*) {
    cc_rc5_cbc_context* c = as_context(context);
    return cc_cbc_decrypt_final(&c->cbc, &c->schedule, c->schedule.decrypt, output, output_length,
                                capacity);
}

}  // namespace

int cc_rc5_encrypt_init(cc_rc5_cbc_context* context, const cc_bytes* key, const void* info) {
    return rc5_init(context, key, info, true);
}

int cc_rc5_decrypt_init(cc_rc5_cbc_context* context, const cc_bytes* key, const void* info) {
    return rc5_init(context, key, info, false);
}

// The entries are positional. Both directions share context_size because they use the same
// schedule layout.
const cc_cipher_method_ops cc_rc5_cbc_encrypt_ops = {context_size,  encrypt_init,       encrypt_update,
                                                     encrypt_final, cc_cbc_output_size, cc_cbc_block_size,
                                                     nullptr};
const cc_cipher_method_ops cc_rc5_cbc_decrypt_ops = {context_size,  decrypt_init,       decrypt_update,
                                                     decrypt_final, cc_cbc_output_size, cc_cbc_block_size,
                                                     nullptr};
