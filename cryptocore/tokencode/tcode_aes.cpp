/*
 * Builds the keys and code blocks of the AES mode and encrypts each one with a short-lived pair of
 * crypto core objects. A caller runs tcode_update_time_keys first, which leaves the slot's key in
 * hour_key, and then tcode_compute_aes, which encrypts one block under that key and cuts the
 * ciphertext into codes. The date parts stored in the context tell which links of the key chain
 * still hold, so the year, month, day and hour steps must run from the top down.
 */
#include "cryptocore/tokencode/tcode_aes.h"

#include <cstring>

#include "base/wipe.h"
#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_entry.h"
#include "cryptocore/core/cc_objects.h"
#include "cryptocore/tokencode/tcode_classic.h"
#include "cryptocore/tokencode/tcode_constants.h"

namespace {

// key_out = AES-128(key, block), through fresh crypto core objects. 0 or -6.
int encrypt_one(const uint8_t key[16], const uint8_t block[16], uint8_t out[16]) {
    // Each step runs only while rc is still tcode_ok, but the destroy call runs on every path, so
    // a failed key setup releases the objects too.
    tcode_aes_objects objects;
    int rc = tcode_aes_create(&objects);
    if (rc == tcode_ok) rc = tcode_aes_set_key(&objects, key);
    if (rc == tcode_ok) {
        std::memcpy(out, block, 16);
        rc = tcode_aes_encrypt_block(&objects, out);
    }
    tcode_aes_destroy(&objects);
    return rc;
}

// A chain block: the BCD date parts, fill byte A up to byte 7, the packed serial, fill byte B.
void chain_block(uint8_t block[16], const tcode_context* context, const uint8_t* parts, int count) {
    // The fill goes in first and the date parts overwrite its front. For the year 2024, count is 2
    // and the first eight bytes become 20 24 AA AA AA AA AA AA.
    std::memset(block, tcode_fill_byte_a, 8);
    std::memcpy(block, parts, size_t(count));
    std::memcpy(block + 8, context->packed_serial, 4);
    std::memset(block + 12, tcode_fill_byte_b, 4);
}

// Derives one chain key: the level's date parts (count of them) under the key above. 0 or -2.
int derive_level(tcode_context* context, const uint8_t* key_above, int count, int32_t last_part,
                 uint8_t* key_out) {
    // The upper parts come from the context, so those levels must already match the slot. Parts
    // beyond count may be out of date, but chain_block copies just the first count. Hour 13 of 17
    // May 2024 gives 20 24 05 17 13.
    uint8_t parts[5] = {tcode_to_bcd(context->year / 100), tcode_to_bcd(context->year % 100),
                        tcode_to_bcd(context->month), tcode_to_bcd(context->day), 0};
    if (count == 2) {
        parts[0] = tcode_to_bcd(last_part / 100);
        parts[1] = tcode_to_bcd(last_part % 100);
    } else {
        parts[count - 1] = tcode_to_bcd(last_part);
    }
    uint8_t block[16];
    chain_block(block, context, parts, count);
    const int rc = encrypt_one(key_above, block, key_out);
    base::secure_wipe(block, sizeof block);
    return rc == tcode_ok ? tcode_ok : tcode_err_mode;
}

// A neighbour of the block shares the slot's code only when its own computation would use the same
// key: always without the key chain, otherwise when it lies in the same hour. A neighbour in another
// hour is left to its own computation, so reading slots in any order gives the same codes.
bool same_chain_key(const tcode_context* context, const date_record* slot_date, int64_t neighbour) {
    // With the chain on and an interval of 3600 seconds, each neighbour falls in another hour, so
    // the requested slot alone is kept.
    if (context->time_keys == 0) return true;
    date_record other{};
    if (date_from_time(&other, neighbour) != date_ok) return false;
    return other.year == slot_date->year && other.month == slot_date->month &&
           other.day == slot_date->day && other.hour == slot_date->hour;
}

}  // namespace

uint8_t tcode_to_bcd(int32_t value) { return date_int_to_bcd(value); }

void tcode_bytes_to_bcd8(uint8_t output[4], const uint8_t input[4]) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v = v * 256 + input[i];
        // Three bytes give at most 16777215, so the step for the fourth still fits in 32 bits. FF
        // FF FF FF makes 4294967295, which is reduced to 94967295 and written as 94 96 72 95.
        v %= 100000000u;
    }
    for (int i = 3; i >= 0; --i) {
        const uint32_t two = v % 100;
        v /= 100;
        output[i] = uint8_t((two / 10) << 4 | (two % 10));
    }
}

// ---- the crypto core objects

int tcode_aes_create(tcode_aes_objects* objects) {
    // The pointers must be null on entry, because a failure part-way calls tcode_aes_destroy,
    // which tells from them what there is to release.
    if (cc_algorithm_create(&objects->algorithm) != cc_ok || cc_key_create(&objects->key) != cc_ok ||
        cc_algorithm_set_info(objects->algorithm, cc_alginfo_aes, nullptr) != cc_ok) {
        tcode_aes_destroy(objects);
        return tcode_err_compute;
    }
    return tcode_ok;
}

int tcode_aes_set_key(tcode_aes_objects* objects, const uint8_t key[16]) {
    const cc_bytes bytes{const_cast<uint8_t*>(key), 16};
    return cc_key_set_info(objects->key, cc_keyinfo_bytes, &bytes) == cc_ok ? tcode_ok
                                                                             : tcode_err_compute;
}

// One ECB block through the core's entry points: the block-mode handler of the AES info type runs
// the AES encrypt method under the ECB method. The input is a copy of the block, which is then
// overwritten in place with the ciphertext.
int tcode_aes_encrypt_block(tcode_aes_objects* objects, uint8_t block[16]) {
    const cc_method* const chooser[] = {&cc_method_aes_encrypt, &cc_method_ecb_encrypt, nullptr};
    uint8_t input[16];
    std::memcpy(input, block, sizeof input);
    uint32_t length = 0;
    uint32_t tail = 0;
    int rc = cc_encrypt_init(objects->algorithm, objects->key, chooser, nullptr);
    if (rc == cc_ok) {
        rc = cc_encrypt_update(objects->algorithm, block, &length, 16, input, 16, nullptr, nullptr);
    }
    if (rc == cc_ok) {
        // The final call writes behind whatever the update produced and is given just the space
        // left of the 16 bytes.
        rc = cc_encrypt_final(objects->algorithm, block + length, &tail, 16 - length, nullptr,
                              nullptr);
    }
    base::secure_wipe(input, sizeof input);
    return rc == cc_ok ? tcode_ok : tcode_err_compute;
}

int tcode_aes_destroy(tcode_aes_objects* objects) {
    if (objects->algorithm) cc_algorithm_destroy(&objects->algorithm);
    if (objects->key) cc_key_destroy(&objects->key);
    return tcode_ok;
}

// ---- keys

int tcode_derive_master_key(tcode_context* context) {
    uint8_t block[16];
    // The block is eight fill bytes, the packed serial and the last eight characters of the
    // derivation string read as hex digits. The string 12AB ends the block with 00 00 12 AB.
    std::memset(block, tcode_fill_byte_b, 8);
    std::memcpy(block + 8, context->packed_serial, 4);
    tcode_text_to_nibbles(block + 12, context->derivation_string, 4, 1);
    uint8_t key[16];
    const int rc = encrypt_one(context->seed, block, key);
    base::secure_wipe(block, sizeof block);
    if (rc != tcode_ok) {
        base::secure_wipe(key, sizeof key);
        return tcode_err_mode;
    }
    std::memcpy(context->master_key, key, 16);
    base::secure_wipe(key, sizeof key);
    std::memcpy(context->last_derivation_string, context->derivation_string,
                sizeof context->last_derivation_string);
    context->master_key_derived = 1;
    return tcode_ok;
}

int tcode_derive_year_key(tcode_context* context, int32_t year) {
    const int rc = derive_level(context, context->master_key, 2, year, context->year_key);
    if (rc != tcode_ok) return rc;
    context->year = year;
    // No real month equals -1, so tcode_update_time_keys must derive the month key next. That step
    // resets the day and the day step resets the hour, which carries a new year down the whole
    // chain.
    context->month = -1;
    return tcode_ok;
}

int tcode_derive_month_key(tcode_context* context, int32_t month) {
    const int rc = derive_level(context, context->year_key, 3, month, context->month_key);
    if (rc != tcode_ok) return rc;
    context->month = month;
    context->day = -1;
    return tcode_ok;
}

int tcode_derive_day_key(tcode_context* context, int32_t day) {
    const int rc = derive_level(context, context->month_key, 4, day, context->day_key);
    if (rc != tcode_ok) return rc;
    context->day = day;
    context->hour = -1;
    return tcode_ok;
}

int tcode_derive_hour_key(tcode_context* context, int32_t hour) {
    const int rc = derive_level(context, context->day_key, 5, hour, context->hour_key);
    if (rc != tcode_ok) return rc;
    context->hour = hour;
    return tcode_ok;
}

int tcode_update_time_keys(tcode_context* context, const date_record* slot_date) {
    if (context->derive_flag != 0) {
        if (!context->master_key_derived ||
            std::strcmp(context->derivation_string, context->last_derivation_string) != 0) {
            if (tcode_derive_master_key(context) != tcode_ok) return tcode_err_mode;
        }
    } else {
        std::memcpy(context->master_key, context->seed, 16);
    }
    if (context->time_keys == 0) {
        // Without the chain, hour_key holds a copy of the master key, so tcode_compute_aes reads
        // the same field in both cases.
        std::memcpy(context->hour_key, context->master_key, 16);
        return tcode_ok;
    }
    date_to_bcd(&context->start_date, context->packed_start_date, 8);
    int rc = tcode_ok;
    // A move from 10:00 to 11:00 on one day derives the hour key alone. A move from 17 May to 1
    // June derives month, day and hour, since each step invalidates the one below. Another order
    // would encrypt under a key of the earlier date.
    if (slot_date->year != context->year) rc = tcode_derive_year_key(context, slot_date->year);
    if (rc == tcode_ok && slot_date->month != context->month) {
        rc = tcode_derive_month_key(context, slot_date->month);
    }
    if (rc == tcode_ok && slot_date->day != context->day) rc = tcode_derive_day_key(context, slot_date->day);
    if (rc == tcode_ok && slot_date->hour != context->hour) {
        rc = tcode_derive_hour_key(context, slot_date->hour);
    }
    return rc;
}

// ---- codes

int tcode_compute_aes(tcode_context* context, const date_record* slot_date, tcode_code_run& run) {
    const int64_t interval = context->interval;
    const int32_t digits = context->digits;
    if (interval <= 0 || digits < 4 || digits > 8) return tcode_err_compute;
    date_record block_time = *slot_date;
    int64_t slot_seconds = 0, block_seconds = 0;
    if (date_round_down(&block_time, 4 * interval) != date_ok ||
        date_to_time(slot_date, &slot_seconds) != date_ok ||
        date_to_time(&block_time, &block_seconds) != date_ok) {
        return tcode_err_compute;
    }
    // k is the slot's place among the four of its block: with an interval of 60, a slot 120
    // seconds after the block start has k = 2 and its neighbours are -2, -1 and 1.
    const int64_t k = (slot_seconds - block_seconds) / interval;

    uint8_t block[16];
    // Type 1 puts fill bytes where the other types put the block's date, and type 0 puts them
    // where the others put the alternate id. Types 2 and 3 carry both.
    if (context->type == 1) {
        std::memset(block, tcode_fill_byte_a, 7);
    } else {
        date_to_bcd(&block_time, block, 7);
    }
    block[7] = uint8_t(context->block_byte & 0xFF);
    std::memcpy(block + 8, context->packed_serial, 4);
    if (context->type == 0) {
        std::memset(block + 12, tcode_fill_byte_b, 4);
    } else {
        std::memcpy(block + 12, context->packed_alt_id, 4);
    }
    uint8_t cipher[16];
    const int rc = encrypt_one(context->hour_key, block, cipher);
    base::secure_wipe(block, sizeof block);
    if (rc != tcode_ok) {
        base::secure_wipe(cipher, sizeof cipher);
        return tcode_err_compute;
    }
    run.count = 0;
    for (int i = 0; i < 4; ++i) {
        if (i != k && !same_chain_key(context, slot_date, slot_seconds + (i - k) * interval)) continue;
        uint8_t bcd[8] = {};  // the digits in the first four bytes
        // Four cipher bytes give eight decimal digits, of which the last ones are kept: 94967295
        // with six digits becomes the code 967295.
        tcode_bytes_to_bcd8(bcd, cipher + 4 * i);
        run.relative_slot[run.count] = int32_t(i - k);
        std::memset(run.code[run.count], 0, tcode_code_size);
        tcode_nibbles_to_text(run.code[run.count], bcd, 8 - digits, digits);
        base::secure_wipe(bcd, sizeof bcd);
        ++run.count;
    }
    base::secure_wipe(cipher, sizeof cipher);
    return tcode_ok;
}
