// The token-code engine: the time-based codes of an authentication token described by a seed, a
// serial number and a few options. Slot n begins at the start date plus n code intervals; the engine
// returns the code that the token shows in a slot, caching neighbouring codes in a 284-slot window.
//
// Mode 0 is the classic 64-bit algorithm (tcode_classic.h) on 30-second periods counted from
// 1986-01-01 00:00:00 UTC. Mode 1, codes through AES-128 with an optional chain of keys per year,
// month, day and hour, plugs in through tcode_aes.h.
//
// Every operation takes the caller's context first and returns 0 or a negative code (below); a NULL
// context gives tcode_err_null_context. The engine keeps no global state and takes no locks.
#pragma once

#include <cstdint>

#include "cryptocore/tokencode/date.h"

enum : int {
    tcode_ok = 0,
    tcode_err_pin_enabled_output = -1,
    tcode_err_mode = -2,                 // bad mode; failure inside a mode 1 key derivation
    tcode_err_derive_flag_output = -3,
    tcode_err_derivation_string = -4,    // NULL text or buffer
    tcode_err_alt_id = -5,               // NULL text or buffer
    tcode_err_compute = -6,              // no code can be computed for the slot
    tcode_err_block_byte = -7,           // out of range or NULL output
    tcode_err_null_context = -8,
    tcode_err_time_keys_update = -9,     // the mode 1 key update failed
    tcode_err_digits = -10,              // out of range or NULL output
    tcode_err_interval = -11,            // out of range or NULL output
    tcode_err_length = -12,              // value too long, length out of range, buffer too small
    tcode_err_type = -13,                // out of range or NULL output
    tcode_err_pin_buffer = -14,
    tcode_err_key = -15,                 // seed or key: NULL bytes or buffer
    tcode_err_serial = -16,              // NULL text or buffer
    tcode_err_null_output = -17,
    tcode_err_time_keys_output = -19,
    tcode_err_start_date = -20,          // NULL record or output
};

enum : int32_t { tcode_mode_classic = 0, tcode_mode_aes = 1 };

inline constexpr int tcode_code_size = 9;      // a code of up to 8 characters, NUL padded
inline constexpr int tcode_cache_slots = 284;
inline constexpr int tcode_cache_half = 142;   // the window base sits at this index
inline constexpr int tcode_default_digits = 8;
inline constexpr int tcode_default_interval = 60;

// A plain record owned by the caller. It holds the seed, the PIN and codes: the destructor wipes it,
// and tcode_wipe does so earlier for a caller done with it.
struct tcode_context {
    int32_t seed_bits;                  // 0 after tcode_init, 64 to 128 once set
    uint8_t seed[16];
    char serial[9];                     // 8 characters and a NUL once set
    uint8_t packed_serial[4];           // the serial's characters as hex digits, two per byte
    int32_t digits;                     // 4 to 8
    int32_t interval;                   // seconds per slot, 10 to 86400
    int32_t pin_enabled;
    int32_t block_byte;                 // 0 to 255
    char pin[9];
    char alt_id[9];
    uint8_t packed_alt_id[4];
    int32_t derive_flag;                // mode 1: derive the master key from the seed
    char derivation_string[33];
    char last_derivation_string[33];    // the string the master key was last derived with
    uint8_t master_key[16];
    int32_t master_key_derived;         // mode 1: a master key was derived since tcode_init
    int32_t time_keys;                  // mode 1: use the year/month/day/hour key chain
    int32_t year;                       // date part each chain key was derived for; -1 derive again
    uint8_t year_key[16];
    int32_t month;
    uint8_t month_key[16];
    int32_t day;
    uint8_t day_key[16];
    int32_t hour;
    uint8_t hour_key[16];               // the current key of mode 1
    date_record start_date;             // the date of slot 0
    uint8_t packed_start_date[8];       // the start date as packed BCD
    int32_t type;                       // 0 to 3: the content of the mode 1 block
    int32_t mode;
    int32_t aes_ready;
    int32_t code_count;                 // filled cache entries
    int32_t window_base;                // slot number held at index tcode_cache_half
    char code_cache[tcode_cache_slots][tcode_code_size];  // an entry starting with NUL is empty

    ~tcode_context();
};

// Up to four codes of one computation and the slots they belong to, relative to the requested slot.
struct tcode_code_run {
    int count = 0;
    int32_t relative_slot[4] = {};
    char code[4][tcode_code_size] = {};
};

// Life and retrieval.
int tcode_init(tcode_context* context);
void tcode_wipe(tcode_context* context);
// Writes the code of the slot (slot 0 is the start date) to output, exactly tcode_code_size bytes.
// On failure the output and the cache stay as they were.
int tcode_get_code(tcode_context* context, char* output, int32_t slot);
void tcode_clear_cache(tcode_context* context);

// Setters. A failed setter leaves the context unchanged; a setter that changes an input of the codes
// empties the cache.
int tcode_set_serial(tcode_context* context, const char* serial);
int tcode_set_mode(tcode_context* context, int32_t mode);
int tcode_set_alt_id(tcode_context* context, const char* alt_id);
int tcode_set_type(tcode_context* context, int32_t type);
int tcode_set_time_keys(tcode_context* context, int32_t flag);
int tcode_set_derive_flag(tcode_context* context, int32_t flag);
int tcode_set_derivation_string(tcode_context* context, const char* text);
int tcode_set_block_byte(tcode_context* context, int32_t value);
int tcode_set_start_date(tcode_context* context, const date_record* date);
int tcode_set_seed(tcode_context* context, const uint8_t* bytes, int32_t bits);
int tcode_set_interval(tcode_context* context, int32_t seconds);
int tcode_set_digits(tcode_context* context, int32_t digits);
int tcode_set_pin(tcode_context* context, const char* pin);
int tcode_set_pin_enabled(tcode_context* context, int32_t flag);

// Getters of numbers.
int tcode_get_pin_enabled(const tcode_context* context, int32_t* out);
int tcode_get_mode(const tcode_context* context, int32_t* out);
int tcode_get_derive_flag(const tcode_context* context, int32_t* out);
int tcode_get_block_byte(const tcode_context* context, int32_t* out);
int tcode_get_digits(const tcode_context* context, int32_t* out);
int tcode_get_interval(const tcode_context* context, int32_t* out);
int tcode_get_type(const tcode_context* context, int32_t* out);
int tcode_get_time_keys(const tcode_context* context, int32_t* out);
int tcode_get_start_date(const tcode_context* context, date_record* out);

// Getters of text: the text and a NUL when it is shorter than size, else tcode_err_length.
int tcode_get_serial(const tcode_context* context, char* buffer, int32_t size);
int tcode_get_pin(const tcode_context* context, char* buffer, int32_t size);
int tcode_get_derivation_string(const tcode_context* context, char* buffer, int32_t size);
int tcode_get_alt_id(const tcode_context* context, char* buffer, int32_t size);

// Getters of keys: (seed length / 8) bytes of the key and the seed length in bits.
int tcode_get_seed(const tcode_context* context, int32_t* bits, uint8_t* buffer, int32_t size);
int tcode_get_master_key(const tcode_context* context, int32_t* bits, uint8_t* buffer, int32_t size);
int tcode_get_year_key(const tcode_context* context, int32_t* bits, uint8_t* buffer, int32_t size);
int tcode_get_month_key(const tcode_context* context, int32_t* bits, uint8_t* buffer, int32_t size);
int tcode_get_day_key(const tcode_context* context, int32_t* bits, uint8_t* buffer, int32_t size);
int tcode_get_hour_key(const tcode_context* context, int32_t* bits, uint8_t* buffer, int32_t size);
int tcode_get_current_key(const tcode_context* context, int32_t* bits, uint8_t* buffer, int32_t size);

// Mode 0: the codes of the classic run that holds the slot date.
int tcode_compute_classic(const tcode_context* context, const date_record* slot_date, tcode_code_run& run);

// Helpers.
void tcode_add_pin(char* code, int32_t digits, const char* pin);  // digit-wise sum modulo 10
char tcode_add_digit(int a, int b);
void tcode_text_to_nibbles(uint8_t* buffer, const char* text, int32_t byte_count, int32_t right_aligned);
int tcode_hex_value(char c);
void tcode_cache_store(tcode_context* context, int32_t slot, const char* code);
void tcode_cache_shift(tcode_context* context, int32_t slots);
