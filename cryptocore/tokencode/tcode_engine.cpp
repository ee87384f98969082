// The token-code engine: context life, setters and getters, code retrieval with its cache, the
// classic mode's run of codes, and the PIN and text helpers.
#include <algorithm>
#include <cstring>

#include "base/wipe.h"
#include "cryptocore/tokencode/tcode.h"
#include "cryptocore/tokencode/tcode_aes.h"
#include "cryptocore/tokencode/tcode_classic.h"

namespace {

constexpr int classic_rounds = 4;
constexpr int32_t start_date_unset_year = 255;  // outside every computable range

// Length of a NUL-terminated text kept in a fixed field of the context.
template <size_t N>
size_t field_length(const char (&field)[N]) { return strnlen(field, N - 1); }

// Copies at most N - 1 characters of the text into a fixed field and terminates it.
template <size_t N>
void store_text(char (&field)[N], const char* text, size_t length) {
    // One byte is kept for the terminator, and clearing the whole field first supplies it and
    // removes the rest of a longer old text. The text must not point into the field itself,
    // because it would be cleared before the copy.
    length = std::min(length, N - 1);
    std::memset(field, 0, N);
    std::memcpy(field, text, length);
}

// Every setter that changes an input of the codes ends here.
int codes_changed(tcode_context* context) {
    // Cache entries are found by slot number alone, so codes computed from the old settings would
    // still be returned if they stayed. With a count of zero there is nothing to drop.
    if (context->code_count > 0) tcode_clear_cache(context);
    return tcode_ok;
}

// Any value is accepted, since the code that reads these flags just compares them with zero.
int set_flag(tcode_context* context, int32_t tcode_context::*member, int32_t value) {
    if (!context) return tcode_err_null_context;
    context->*member = value;
    return codes_changed(context);
}

int set_in_range(tcode_context* context, int32_t tcode_context::*member, int32_t value, int32_t low,
                 int32_t high, int error) {
    if (!context) return tcode_err_null_context;
    // Both bounds are allowed values. A value outside them leaves the member and the cache as they
    // were.
    if (value < low || value > high) return error;
    context->*member = value;
    return codes_changed(context);
}

int get_number(const tcode_context* context, int32_t tcode_context::*member, int32_t* out, int error) {
    if (!context) return tcode_err_null_context;
    if (!out) return error;
    *out = context->*member;
    return tcode_ok;
}

template <size_t N>
int get_text(const tcode_context* context, const char (tcode_context::*member)[N], char* buffer,
             int32_t size, int null_error, bool clear_on_error) {
    if (!context) return tcode_err_null_context;
    if (!buffer) return null_error;
    const size_t length = field_length(context->*member);
    // The length must be below size to leave room for the terminator, so eight characters need a
    // buffer of nine. The sign of size is tested first, because a negative value would turn huge
    // in the cast.
    if (size <= 0 || length >= size_t(size)) {
        if (clear_on_error && size > 0) buffer[0] = '\0';
        return tcode_err_length;
    }
    std::memcpy(buffer, context->*member, length);
    buffer[length] = '\0';
    return tcode_ok;
}

int get_key(const tcode_context* context, const uint8_t (tcode_context::*member)[16], int32_t* bits,
            uint8_t* buffer, int32_t size) {
    if (!context) return tcode_err_null_context;
    if (!buffer) return tcode_err_key;
    // The check is done in 64 bits so that size * 8 cannot overflow. The bit length of the seed
    // governs all the keys read through here: with a 128-bit seed the buffer needs 16 bytes.
    if (!bits || int64_t(size) * 8 < context->seed_bits) return tcode_err_length;
    *bits = context->seed_bits;
    std::memcpy(buffer, context->*member, size_t(std::clamp(context->seed_bits, 0, 128) / 8));
    return tcode_ok;
}

// Where slot s sits in the cache array, for the current window.
int64_t cache_index(const tcode_context* context, int64_t slot) {
    // With window_base 0, slot 0 sits at index tcode_cache_half, which leaves room for slots
    // before the start date. The result may lie outside the array, and callers must check it or
    // move the window first.
    return slot + tcode_cache_half - context->window_base;
}

// Moves the window by n slots (n > 0 towards later slots); entries that fall out are emptied and
// no longer counted. A move of a whole cache or more empties it.
void move_window(tcode_context* context, int64_t n) {
    const int64_t moved = n < 0 ? -n : n;
    if (moved >= tcode_cache_slots) {
        std::memset(context->code_cache, 0, sizeof context->code_cache);
        context->code_count = 0;
    } else if (moved > 0) {
        // A move of 3 towards later slots drops the first 3 entries, slides the rest to the front
        // and empties the last 3. A move of -3 does the reverse.
        const size_t keep = size_t(tcode_cache_slots - moved);
        const size_t gone_first = n > 0 ? 0 : keep;  // the entries that fall out start here
        // The count must be lowered before the memmove, while the entries that fall out are still
        // in the array.
        for (size_t i = gone_first; i < gone_first + size_t(moved); ++i)
            if (context->code_cache[i][0] != '\0') --context->code_count;
        char (*cache)[tcode_code_size] = context->code_cache;
        if (n > 0) {
            // The two ranges overlap whenever less than half of the cache moves out, so memmove is
            // needed rather than memcpy.
            std::memmove(cache[0], cache[moved], keep * tcode_code_size);
            std::memset(cache[keep], 0, size_t(moved) * tcode_code_size);
        } else {
            std::memmove(cache[moved], cache[0], keep * tcode_code_size);
            std::memset(cache[0], 0, size_t(moved) * tcode_code_size);
        }
    }
    // Entries have moved by n places and the base moves by the same n, so cache_index still finds
    // each kept code under its old slot number.
    context->window_base = int32_t(context->window_base + n);
}

// The place of a period count in its run of codes: the run's first period and the code index.
struct run_place {
    int64_t base;
    int64_t index;
};
run_place place_in_run(int64_t periods, int64_t periods_per_run, int64_t periods_per_code) {
    // Floor division keeps the base at or below the period for negative counts too. Period -1 with
    // 4 periods per run and 2 per code gives base -4 and index 1, where truncation would give base
    // 0.
    const int64_t base = date_floor_div(periods, periods_per_run) * periods_per_run;
    return {base, (periods - base) / periods_per_code};
}

}  // namespace

// Seed, derived keys, PIN and cached codes are all held inside the context, so this one wipe
// removes them when it goes out of scope.
tcode_context::~tcode_context() { tcode_wipe(this); }

void tcode_wipe(tcode_context* context) {
    // The object is overwritten as raw bytes, here and in tcode_init, so its members must stay
    // plain data. A member that owns memory, such as a std::string, would be corrupted.
    if (context) base::secure_wipe(context, sizeof *context);
}

int tcode_init(tcode_context* context) {
    if (!context) return tcode_err_null_context;
    base::secure_wipe(context, sizeof *context);  // every member zero, every text empty
    context->digits = tcode_default_digits;
    context->interval = tcode_default_interval;
    context->start_date.year = start_date_unset_year;
    tcode_clear_cache(context);
    return tcode_ok;
}

void tcode_clear_cache(tcode_context* context) {
    if (!context) return;
    // Array, count and window base are reset together. The count must match the filled entries,
    // since tcode_get_code skips the cache when it is zero.
    std::memset(context->code_cache, 0, sizeof context->code_cache);
    context->code_count = 0;
    context->window_base = 0;
}

// --- codes ---------------------------------------------------------------------------------------

int tcode_get_code(tcode_context* context, char* output, int32_t slot) {
    if (!context) return tcode_err_null_context;
    if (!output) return tcode_err_null_output;

    // A hit skips both the date arithmetic and the key work. An entry is taken as filled when its
    // first character is not NUL, which works because a code starts with a digit.
    const int64_t index = cache_index(context, slot);
    if (context->code_count > 0 && index >= 0 && index < tcode_cache_slots &&
        context->code_cache[index][0] != '\0') {
        // All tcode_code_size bytes are copied whatever the number of digits, so output must be
        // that large.
        std::memcpy(output, context->code_cache[index], tcode_code_size);
    } else {
        date_record slot_date = context->start_date;
        // Slots count intervals from the start date: slot 0 is the start date itself and slot -1
        // lies one interval before it. The product is formed in 64 bits to avoid overflow.
        if (date_add_seconds(&slot_date, int64_t(slot) * context->interval) != date_ok)
            return tcode_err_compute;

        tcode_code_run run;
        // Covers each return below, so the codes in the run do not stay on the stack after an
        // error.
        base::WipeOnExit<tcode_code_run> wipe_run(run);
        int rc = tcode_ok;
        switch (context->mode) {
            case tcode_mode_classic:
                rc = tcode_compute_classic(context, &slot_date, run);
                break;
            case tcode_mode_aes:
                // The keys must be brought up to the slot first, because tcode_compute_aes
                // encrypts under whatever hour_key holds.
                if (tcode_update_time_keys(context, &slot_date) != tcode_ok) return tcode_err_time_keys_update;
                rc = tcode_compute_aes(context, &slot_date, run);
                break;
            default:
                return tcode_err_mode;
        }
        if (rc != tcode_ok) return rc;

        // The run lists slots relative to the requested one, so its own code is the entry with 0.
        // A run without that entry is an error, not a reason to return a neighbour.
        const int32_t* requested = std::find(run.relative_slot, run.relative_slot + run.count, 0);
        if (requested == run.relative_slot + run.count) return tcode_err_compute;
        for (int i = 0; i < run.count; ++i) {
            const int64_t s = int64_t(slot) + run.relative_slot[i];
            // The neighbours are stored as well, so reading the next slots often costs no further
            // computation. The sum can leave the 32-bit range, for example at slot INT32_MAX with
            // relative slot 1, and such a neighbour is left out.
            if (s >= INT32_MIN && s <= INT32_MAX) tcode_cache_store(context, int32_t(s), run.code[i]);
        }
        std::memcpy(output, run.code[requested - run.relative_slot], tcode_code_size);
    }

    // The PIN is added to the copy in output after the cache has been filled. Cached codes stay
    // without it, and a new PIN takes effect on the next call.
    if (context->pin_enabled != 0 && field_length(context->pin) > 0)
        tcode_add_pin(output, context->digits, context->pin);
    return tcode_ok;
}

// A classic run covers (16 / digits) codes of interval / 30 periods each. The run is taken from the
// 64-bit period count with floor division, so periods before 1986 fall into the run that holds them.
// A slot whose run cannot be formed (an interval below one period) or does not hold it (an interval
// that is not a whole number of periods) has no code. A neighbour's code enters the run only when
// that neighbour's own computation yields it, so reading slots in any order gives the same codes.
int tcode_compute_classic(const tcode_context* context, const date_record* slot_date, tcode_code_run& run) {
    const int32_t digits = context->digits;
    const int64_t interval = context->interval;
    if (digits < 4 || digits > 8) return tcode_err_compute;
    // Sixteen nibbles give four codes of 4 digits, three of 5, and two of 6, 7 or 8. Left-over
    // nibbles are not used.
    const int64_t codes_per_run = 16 / digits;
    // Six digits at 60 seconds give 4 periods per run and 2 per code. At 20 seconds,
    // periods_per_code is 0, which the check below must catch before it is used as a divisor.
    const int64_t periods_per_run = codes_per_run * interval / date_period_seconds;
    const int64_t periods_per_code = interval / date_period_seconds;
    if (periods_per_run <= 0 || periods_per_code <= 0) return tcode_err_compute;

    int64_t time = 0;
    if (date_to_time(slot_date, &time) != date_ok) return tcode_err_compute;
    const run_place place = place_in_run(date_periods_of_time(time), periods_per_run, periods_per_code);
    // At 45 seconds and six digits a run has 3 periods but 2 codes of 1 period each, so a slot in
    // the third period gets index 2 and has no code.
    if (place.index >= codes_per_run) return tcode_err_compute;

    uint8_t hash[8];
    base::WipeOnExit<uint8_t[8]> wipe_hash(hash);
    // The classic mode reads the first eight bytes of the seed, whatever its stored length. The
    // final 0 asks for decimal digits, which tcode_add_pin also expects.
    tcode_classic_hash(hash, place.base, context->seed, classic_rounds, 0);

    run.count = 0;
    for (int64_t i = 0; i < codes_per_run; ++i) {
        const int64_t relative = i - place.index;
        if (relative != 0) {
            const int64_t neighbour_time = time + relative * interval;
            if (neighbour_time < 0) continue;
            const run_place p = place_in_run(date_periods_of_time(neighbour_time), periods_per_run, periods_per_code);
            // At 45 seconds and six digits, a slot 15 seconds into a run has index 0. Its next
            // slot starts at 60 seconds, in period 2, and so has index 2 rather than 1 and is left
            // out.
            if (p.base != place.base || p.index != i) continue;
        }
        run.relative_slot[run.count] = int32_t(relative);
        std::memset(run.code[run.count], 0, tcode_code_size);
        // Code i starts at nibble i * digits. Since codes_per_run * digits is at most 16, the
        // range stays within the hash.
        tcode_nibbles_to_text(run.code[run.count], hash, int(i * digits), digits);
        ++run.count;
    }
    return tcode_ok;
}

// --- cache ---------------------------------------------------------------------------------------

// The window moves in steps of half a cache until the slot fits; the steps are counted rather than
// taken one by one, which leaves the same cache as taking them.
void tcode_cache_store(tcode_context* context, int32_t slot, const char* code) {
    if (!context || !code) return;
    const int64_t index = cache_index(context, slot);
    // The distance is rounded up to whole half-cache steps: an index of -1 moves the window back
    // by one half, and an index equal to tcode_cache_slots moves it forward by one half.
    if (index < 0) move_window(context, -tcode_cache_half * ((-index + tcode_cache_half - 1) / tcode_cache_half));
    else if (index >= tcode_cache_slots)
        move_window(context, tcode_cache_half * ((index - (tcode_cache_slots - 1) + tcode_cache_half - 1) / tcode_cache_half));
    // The index is computed again because the window may have moved. Code must be a full
    // tcode_code_size buffer and must not be empty, since an empty first character marks a free
    // entry.
    char* entry = context->code_cache[cache_index(context, slot)];
    if (entry[0] == '\0') ++context->code_count;
    std::memcpy(entry, code, tcode_code_size);
}

void tcode_cache_shift(tcode_context* context, int32_t slots) {
    if (!context) return;
    // The sum is formed in 64 bits, so a shift beyond the 32-bit range is detected instead of
    // overflowing.
    const int64_t new_base = int64_t(context->window_base) + slots;
    if (new_base < INT32_MIN || new_base > INT32_MAX) return;  // the window stays on 32-bit slot numbers
    move_window(context, slots);
}

// --- setters -------------------------------------------------------------------------------------

int tcode_set_serial(tcode_context* context, const char* serial) {
    if (!context) return tcode_err_null_context;
    if (!serial) return tcode_err_serial;
    const size_t length = std::strlen(serial);
    char padded[9] = "00000000";
    // Keeps the last eight characters and pads shorter serials with zeros on the left: 12345
    // becomes 00012345 and is packed as 00 01 23 45, while 1234567890 becomes 34567890.
    if (length >= 8) std::memcpy(padded, serial + length - 8, 8);
    else std::memcpy(padded + 8 - length, serial, length);
    store_text(context->serial, padded, 8);
    tcode_text_to_nibbles(context->packed_serial, context->serial, 4, 1);
    return codes_changed(context);
}

int tcode_set_mode(tcode_context* context, int32_t mode) {
    if (!context) return tcode_err_null_context;
    if (mode != tcode_mode_classic && mode != tcode_mode_aes) return tcode_err_mode;
    context->mode = mode;
    context->aes_ready = 0;
    return codes_changed(context);
}

int tcode_set_alt_id(tcode_context* context, const char* alt_id) {
    if (!context) return tcode_err_null_context;
    if (!alt_id) return tcode_err_alt_id;
    // Unlike the serial, a long id keeps its first eight characters and a short one is stored
    // without padding. The packed form is still right-aligned, so 12AB gives 00 00 12 AB.
    store_text(context->alt_id, alt_id, strnlen(alt_id, 8));
    tcode_text_to_nibbles(context->packed_alt_id, context->alt_id, 4, 1);
    return codes_changed(context);
}

int tcode_set_type(tcode_context* context, int32_t type) {
    return set_in_range(context, &tcode_context::type, type, 0, 3, tcode_err_type);
}

int tcode_set_time_keys(tcode_context* context, int32_t flag) {
    return set_flag(context, &tcode_context::time_keys, flag);
}

int tcode_set_derive_flag(tcode_context* context, int32_t flag) {
    return set_flag(context, &tcode_context::derive_flag, flag);
}

int tcode_set_derivation_string(tcode_context* context, const char* text) {
    if (!context) return tcode_err_null_context;
    if (!text) return tcode_err_derivation_string;
    store_text(context->derivation_string, text, strnlen(text, 32));
    return codes_changed(context);
}

int tcode_set_block_byte(tcode_context* context, int32_t value) {
    return set_in_range(context, &tcode_context::block_byte, value, 0, 255, tcode_err_block_byte);
}

int tcode_set_start_date(tcode_context* context, const date_record* date) {
    if (!context) return tcode_err_null_context;
    if (!date) return tcode_err_start_date;
    context->start_date = *date;
    date_to_bcd(&context->start_date, context->packed_start_date, 7);
    // Forces the hour key to be derived again at the next slot when the key chain is in use.
    context->hour = -1;
    return codes_changed(context);
}

int tcode_set_seed(tcode_context* context, const uint8_t* bytes, int32_t bits) {
    if (!context) return tcode_err_null_context;
    if (!bytes) return tcode_err_key;
    // The lower limit covers the eight key bytes the classic mode reads, and the upper one is a
    // full AES-128 key. The caller's buffer must hold bits / 8 bytes.
    if (bits < 64 || bits > 128) return tcode_err_length;
    std::memcpy(context->seed, bytes, size_t(bits / 8));
    context->seed_bits = bits;
    return codes_changed(context);
}

int tcode_set_interval(tcode_context* context, int32_t seconds) {
    // The range is wider than the classic mode can use: below 30 seconds tcode_compute_classic
    // returns an error, while the AES mode accepts the value.
    return set_in_range(context, &tcode_context::interval, seconds, 10, 86400, tcode_err_interval);
}

int tcode_set_digits(tcode_context* context, int32_t digits) {
    return set_in_range(context, &tcode_context::digits, digits, 4, 8, tcode_err_digits);
}

int tcode_set_pin(tcode_context* context, const char* pin) {
    if (!context) return tcode_err_null_context;
    // Reading at most nine characters is enough to recognise a PIN that is too long, which is
    // refused before the old one is wiped. A null or empty PIN clears the stored one.
    const size_t length = pin ? strnlen(pin, 9) : 0;
    if (length > 8) return tcode_err_length;
    base::secure_wipe(context->pin, sizeof context->pin);
    if (length > 0) std::memcpy(context->pin, pin, length);
    return tcode_ok;  // the PIN is added to codes on the way out, never cached
}

int tcode_set_pin_enabled(tcode_context* context, int32_t flag) {
    // The flag alone changes nothing in a code: tcode_get_code also requires a PIN that is not
    // empty.
    return set_flag(context, &tcode_context::pin_enabled, flag);
}

// --- getters -------------------------------------------------------------------------------------

int tcode_get_pin_enabled(const tcode_context* c, int32_t* out) {
    return get_number(c, &tcode_context::pin_enabled, out, tcode_err_pin_enabled_output);
}
int tcode_get_mode(const tcode_context* c, int32_t* out) { return get_number(c, &tcode_context::mode, out, tcode_err_mode); }
int tcode_get_derive_flag(const tcode_context* c, int32_t* out) {
    return get_number(c, &tcode_context::derive_flag, out, tcode_err_derive_flag_output);
}
int tcode_get_block_byte(const tcode_context* c, int32_t* out) {
    return get_number(c, &tcode_context::block_byte, out, tcode_err_block_byte);
}
int tcode_get_digits(const tcode_context* c, int32_t* out) { return get_number(c, &tcode_context::digits, out, tcode_err_digits); }
int tcode_get_interval(const tcode_context* c, int32_t* out) {
    return get_number(c, &tcode_context::interval, out, tcode_err_interval);
}
int tcode_get_type(const tcode_context* c, int32_t* out) { return get_number(c, &tcode_context::type, out, tcode_err_type); }
int tcode_get_time_keys(const tcode_context* c, int32_t* out) {
    return get_number(c, &tcode_context::time_keys, out, tcode_err_time_keys_output);
}

int tcode_get_start_date(const tcode_context* context, date_record* out) {
    if (!context) return tcode_err_null_context;
    if (!out) return tcode_err_start_date;
    *out = context->start_date;
    return tcode_ok;
}

int tcode_get_serial(const tcode_context* c, char* buffer, int32_t size) {
    // The stored serial is the padded form, so after tcode_set_serial the buffer needs nine bytes.
    return get_text(c, &tcode_context::serial, buffer, size, tcode_err_serial, true);
}
int tcode_get_pin(const tcode_context* c, char* buffer, int32_t size) {
    return get_text(c, &tcode_context::pin, buffer, size, tcode_err_pin_buffer, true);
}
int tcode_get_derivation_string(const tcode_context* c, char* buffer, int32_t size) {
    return get_text(c, &tcode_context::derivation_string, buffer, size, tcode_err_derivation_string, true);
}
int tcode_get_alt_id(const tcode_context* c, char* buffer, int32_t size) {
    // On a buffer that is too small this getter leaves the contents alone, whereas the other text
    // getters empty it.
    return get_text(c, &tcode_context::alt_id, buffer, size, tcode_err_alt_id, false);
}

int tcode_get_seed(const tcode_context* c, int32_t* bits, uint8_t* buffer, int32_t size) {
    return get_key(c, &tcode_context::seed, bits, buffer, size);
}
int tcode_get_master_key(const tcode_context* c, int32_t* bits, uint8_t* buffer, int32_t size) {
    // Nothing is derived here. The result is the key as the last AES computation left it, and the
    // same holds for the year, month, day and hour keys.
    return get_key(c, &tcode_context::master_key, bits, buffer, size);
}
int tcode_get_year_key(const tcode_context* c, int32_t* bits, uint8_t* buffer, int32_t size) {
    return get_key(c, &tcode_context::year_key, bits, buffer, size);
}
int tcode_get_month_key(const tcode_context* c, int32_t* bits, uint8_t* buffer, int32_t size) {
    return get_key(c, &tcode_context::month_key, bits, buffer, size);
}
int tcode_get_day_key(const tcode_context* c, int32_t* bits, uint8_t* buffer, int32_t size) {
    return get_key(c, &tcode_context::day_key, bits, buffer, size);
}
int tcode_get_hour_key(const tcode_context* c, int32_t* bits, uint8_t* buffer, int32_t size) {
    return get_key(c, &tcode_context::hour_key, bits, buffer, size);
}
int tcode_get_current_key(const tcode_context* c, int32_t* bits, uint8_t* buffer, int32_t size) {
    // The hour key is the one the AES codes are encrypted under, with or without the key chain,
    // because tcode_update_time_keys copies the master key into it when the chain is off.
    return tcode_get_hour_key(c, bits, buffer, size);
}

// --- helpers -------------------------------------------------------------------------------------

char tcode_add_digit(int a, int b) {
    // The low four bits of an ASCII digit are its value, so characters can be passed directly. The
    // sum drops the carry: 7 and 5 give 2.
    int sum = (a & 15) + (b & 15);
    if (sum > 9) sum -= 10;
    return char('0' + sum);
}

void tcode_add_pin(char* code, int32_t digits, const char* pin) {
    if (digits < 4 || digits > 8 || !code || !pin) return;
    const size_t length = std::strlen(pin);
    const size_t n = size_t(digits);
    char field[8];
    if (length >= n) {
        // A long PIN contributes its last digits and a short one is padded with zeros on the left.
        // Code 123456 with PIN 1234 adds 001234 digit by digit and becomes 124680.
        std::memcpy(field, pin + length - n, n);
    } else {
        std::memset(field, '0', n - length);
        std::memcpy(field + n - length, pin, length);
    }
    for (size_t i = 0; i < n; ++i) code[i] = tcode_add_digit(code[i], field[i]);
    base::secure_wipe(field, sizeof field);
}

int tcode_hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Any other character counts as 0 and is not reported, so a caller that must reject bad text
    // has to check it beforehand.
    return 0;
}

void tcode_text_to_nibbles(uint8_t* buffer, const char* text, int32_t byte_count, int32_t right_aligned) {
    if (!buffer || !text || byte_count <= 0) return;
    // The buffer must start at zero because the loop merges each nibble in with |=. It also leaves
    // the unused nibbles at 0.
    std::memset(buffer, 0, size_t(byte_count));
    const size_t nibbles = size_t(byte_count) * 2;
    size_t length = std::strlen(text);
    if (length > nibbles) {
        // Text that is too long loses its leading characters, whichever alignment is asked for.
        text += length - nibbles;
        length = nibbles;
    }
    // With four bytes, the text 123 gives 00 00 01 23 when right-aligned and 12 30 00 00
    // otherwise.
    const size_t first = right_aligned ? nibbles - length : 0;
    for (size_t i = 0; i < length; ++i) {
        const size_t n = first + i;
        const int value = tcode_hex_value(text[i]);
        buffer[n / 2] |= uint8_t(n % 2 == 0 ? value << 4 : value);
    }
}
