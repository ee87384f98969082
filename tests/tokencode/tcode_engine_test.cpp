// The token-code engine in classic mode: defaults, setters and getters with their errors, code
// retrieval through the cache (window moves, far and negative slots, any order of reads), the PIN,
// intervals that do not fit whole periods, and wiping.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "cryptocore/tokencode/tcode.h"
#include "cryptocore/tokencode/tcode_classic.h"

namespace {

// No byte here is 0xEE, the filler SeedAndKeys writes over part of this seed, so a byte that was
// kept can be told from one that was replaced.
const uint8_t test_seed[16] = {0x3B, 0x91, 0x0C, 0x5E, 0xA4, 0x17, 0xD2, 0x68,
                               0x8F, 0x20, 0x7A, 0xE6, 0x41, 0xC9, 0x05, 0xBD};

// The record starts zeroed and the conversion's result is dropped, so callers must pass a time
// that converts. Zeroing first also gives unused bytes a fixed value, which matters where whole
// records are compared with memcmp.
date_record date_at(int64_t time) {
    date_record r{};
    date_from_time(&r, time);
    return r;
}

// A context set up the way the credential keys use it, with a start time of choice.
std::unique_ptr<tcode_context> classic_context(int64_t start, int32_t digits = 8, int32_t interval = 60) {
    // Each setter's result is checked here, so a test that fails later is not failing on its
    // setup. The setters also empty the cache, so the context is returned with no codes in it,
    // whatever order they run in.
    auto c = std::make_unique<tcode_context>();
    EXPECT_EQ(tcode_init(c.get()), tcode_ok);
    EXPECT_EQ(tcode_set_seed(c.get(), test_seed, 128), tcode_ok);
    EXPECT_EQ(tcode_set_serial(c.get(), "12345678"), tcode_ok);
    const date_record start_date = date_at(start);
    EXPECT_EQ(tcode_set_start_date(c.get(), &start_date), tcode_ok);
    EXPECT_EQ(tcode_set_digits(c.get(), digits), tcode_ok);
    EXPECT_EQ(tcode_set_interval(c.get(), interval), tcode_ok);
    return c;
}

// Returns the code as text, or "error N" when the engine refuses. Comparing two results of this
// helper therefore compares failures as well as codes; pass `rc` where a test needs the number
// itself.
std::string code(tcode_context* c, int32_t slot, int* rc = nullptr) {
    char out[tcode_code_size];
    // The '#' filler makes a missing terminator visible: the check at out[digits] fails, and
    // strnlen stays inside the buffer instead of running past it.
    std::memset(out, '#', sizeof out);
    const int r = tcode_get_code(c, out, slot);
    if (rc) *rc = r;
    if (r != tcode_ok) return "error " + std::to_string(r);
    EXPECT_EQ(out[c->digits], '\0');
    return std::string(out, strnlen(out, sizeof out));
}

// Counts the entries by looking at them, an entry being empty when its first character is '\0'.
// Tests hold this against code_count, which the cache updates on its own as codes are stored and
// fall out.
int filled_entries(const tcode_context& c) {
    int n = 0;
    for (const auto& entry : c.code_cache) n += entry[0] != '\0';
    return n;
}

// --- defaults and errors -------------------------------------------------------------------------

TEST(TcodeEngine, InitDefaults) {
    tcode_context c;
    std::memset(static_cast<void*>(&c), 0x5A, sizeof c);  // a context's storage starts as anything
    ASSERT_EQ(tcode_init(&c), tcode_ok);
    int32_t v = -1;
    EXPECT_EQ(tcode_get_digits(&c, &v), tcode_ok);
    EXPECT_EQ(v, 8);
    EXPECT_EQ(tcode_get_interval(&c, &v), tcode_ok);
    EXPECT_EQ(v, 60);
    // These getters share one signature, so one loop covers them. `v` is set to -1 before each
    // call because the expected default is 0: a getter that returned tcode_ok without writing
    // would otherwise pass on the previous value.
    for (auto getter : {tcode_get_mode, tcode_get_pin_enabled, tcode_get_type, tcode_get_block_byte,
                        tcode_get_derive_flag, tcode_get_time_keys}) {
        v = -1;
        EXPECT_EQ(getter(&c, &v), tcode_ok);
        EXPECT_EQ(v, 0);
    }
    char text[40];
    EXPECT_EQ(tcode_get_serial(&c, text, sizeof text), tcode_ok);
    EXPECT_STREQ(text, "");
    date_record start{};
    EXPECT_EQ(tcode_get_start_date(&c, &start), tcode_ok);
    EXPECT_EQ(start.year, 255);
    EXPECT_EQ(c.code_count, 0);
    EXPECT_EQ(c.window_base, 0);
    EXPECT_EQ(c.seed_bits, 0);
    EXPECT_EQ(filled_entries(c), 0);
    // Year 255 cannot be converted: no code until a start date is set.
    char out[tcode_code_size] = "unwrite";
    // The buffer holds a known word so that the next check can show that a failed read leaves the
    // caller's text alone.
    EXPECT_EQ(tcode_get_code(&c, out, 0), tcode_err_compute);
    EXPECT_STREQ(out, "unwrite");
}

// The other arguments are valid wherever a call takes them, so the null context is the one thing
// that can be refused. The buffers may stay uninitialised because a refused call has no reason to
// read them.
TEST(TcodeEngine, NullContextIsRefusedEverywhere) {
    char text[16];
    uint8_t key[16];
    int32_t n;
    date_record d{};
    const std::vector<std::function<int()>> calls = {
        [] { return tcode_init(nullptr); },
        [&] { return tcode_get_code(nullptr, text, 0); },
        [] { return tcode_set_serial(nullptr, "1"); },
        [] { return tcode_set_mode(nullptr, 0); },
        [] { return tcode_set_alt_id(nullptr, "1"); },
        [] { return tcode_set_type(nullptr, 0); },
        [] { return tcode_set_time_keys(nullptr, 0); },
        [] { return tcode_set_derive_flag(nullptr, 0); },
        [] { return tcode_set_derivation_string(nullptr, ""); },
        [] { return tcode_set_block_byte(nullptr, 0); },
        [&] { return tcode_set_start_date(nullptr, &d); },
        [&] { return tcode_set_seed(nullptr, key, 64); },
        [] { return tcode_set_interval(nullptr, 60); },
        [] { return tcode_set_digits(nullptr, 8); },
        [] { return tcode_set_pin(nullptr, ""); },
        [] { return tcode_set_pin_enabled(nullptr, 0); },
        [&] { return tcode_get_pin_enabled(nullptr, &n); },
        [&] { return tcode_get_mode(nullptr, &n); },
        [&] { return tcode_get_derive_flag(nullptr, &n); },
        [&] { return tcode_get_block_byte(nullptr, &n); },
        [&] { return tcode_get_digits(nullptr, &n); },
        [&] { return tcode_get_interval(nullptr, &n); },
        [&] { return tcode_get_type(nullptr, &n); },
        [&] { return tcode_get_time_keys(nullptr, &n); },
        [&] { return tcode_get_start_date(nullptr, &d); },
        [&] { return tcode_get_serial(nullptr, text, 16); },
        [&] { return tcode_get_pin(nullptr, text, 16); },
        [&] { return tcode_get_derivation_string(nullptr, text, 16); },
        [&] { return tcode_get_alt_id(nullptr, text, 16); },
        [&] { return tcode_get_seed(nullptr, &n, key, 16); },
        [&] { return tcode_get_master_key(nullptr, &n, key, 16); },
        [&] { return tcode_get_year_key(nullptr, &n, key, 16); },
        [&] { return tcode_get_month_key(nullptr, &n, key, 16); },
        [&] { return tcode_get_day_key(nullptr, &n, key, 16); },
        [&] { return tcode_get_hour_key(nullptr, &n, key, 16); },
        [&] { return tcode_get_current_key(nullptr, &n, key, 16); },
    };
    // The index in the message counts from 0 in the order of the list above, so call 0 is
    // tcode_init and call 1 is tcode_get_code.
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), tcode_err_null_context) << "call " << i;
    tcode_clear_cache(nullptr);  // returns nothing, touches nothing
}

// Each case compares the whole context byte for byte before and after the refused call, so a
// setter that stores a value, or empties the cache, before it checks its argument fails here.
TEST(TcodeEngine, SettersRefuseAndLeaveTheContextUnchanged) {
    auto c = classic_context(1000000000);
    code(c.get(), 0);  // a filled cache must survive a refused setter too
    ASSERT_GT(c->code_count, 0);
    const uint8_t bytes[16] = {};
    const date_record* no_date = nullptr;
    // The numbers sit just outside the accepted ranges: 63 and 129 around 64 to 128 seed bits, 9
    // and 86401 around 10 to 86400 seconds, 3 and 9 around 4 to 8 digits. The case with a null
    // seed and a length of 1 has two errors and expects the key's, which fixes the order of the
    // two checks.
    struct Case {
        const char* what;
        std::function<int()> call;
        int error;
    } cases[] = {
        {"serial NULL", [&] { return tcode_set_serial(c.get(), nullptr); }, tcode_err_serial},
        {"mode 2", [&] { return tcode_set_mode(c.get(), 2); }, tcode_err_mode},
        {"mode -1", [&] { return tcode_set_mode(c.get(), -1); }, tcode_err_mode},
        {"alt id NULL", [&] { return tcode_set_alt_id(c.get(), nullptr); }, tcode_err_alt_id},
        {"type 4", [&] { return tcode_set_type(c.get(), 4); }, tcode_err_type},
        {"type -1", [&] { return tcode_set_type(c.get(), -1); }, tcode_err_type},
        {"derivation NULL", [&] { return tcode_set_derivation_string(c.get(), nullptr); }, tcode_err_derivation_string},
        {"block byte 256", [&] { return tcode_set_block_byte(c.get(), 256); }, tcode_err_block_byte},
        {"block byte -1", [&] { return tcode_set_block_byte(c.get(), -1); }, tcode_err_block_byte},
        {"start NULL", [&] { return tcode_set_start_date(c.get(), no_date); }, tcode_err_start_date},
        {"seed NULL", [&] { return tcode_set_seed(c.get(), nullptr, 64); }, tcode_err_key},
        {"seed NULL first", [&] { return tcode_set_seed(c.get(), nullptr, 1); }, tcode_err_key},
        {"seed 63 bits", [&] { return tcode_set_seed(c.get(), bytes, 63); }, tcode_err_length},
        {"seed 129 bits", [&] { return tcode_set_seed(c.get(), bytes, 129); }, tcode_err_length},
        {"interval 9", [&] { return tcode_set_interval(c.get(), 9); }, tcode_err_interval},
        {"interval 86401", [&] { return tcode_set_interval(c.get(), 86401); }, tcode_err_interval},
        {"digits 3", [&] { return tcode_set_digits(c.get(), 3); }, tcode_err_digits},
        {"digits 9", [&] { return tcode_set_digits(c.get(), 9); }, tcode_err_digits},
        {"pin of 9", [&] { return tcode_set_pin(c.get(), "123456789"); }, tcode_err_length},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto before = std::make_unique<tcode_context>();
        // A raw copy takes padding bytes along, which a member-wise assignment need not do; the
        // memcmp below depends on that. The cast to void* states that writing over the object's
        // bytes is intended.
        std::memcpy(static_cast<void*>(before.get()), c.get(), sizeof *before);
        EXPECT_EQ(k.call(), k.error);
        EXPECT_EQ(std::memcmp(before.get(), c.get(), sizeof *before), 0);
    }
}

TEST(TcodeEngine, SettersThatChangeCodesEmptyTheCache) {
    const uint8_t seed[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    const date_record start = date_at(1200000000);
    // Some of these set the value the context already has, such as mode 0. The cache must be
    // emptied even then: the setters are not expected to compare old and new values.
    const std::vector<std::function<int(tcode_context*)>> setters = {
        [](tcode_context* c) { return tcode_set_serial(c, "87654321"); },
        [](tcode_context* c) { return tcode_set_mode(c, 0); },
        [](tcode_context* c) { return tcode_set_alt_id(c, "ABCD"); },
        [](tcode_context* c) { return tcode_set_type(c, 2); },
        [](tcode_context* c) { return tcode_set_time_keys(c, 1); },
        [](tcode_context* c) { return tcode_set_derive_flag(c, 1); },
        [](tcode_context* c) { return tcode_set_derivation_string(c, "x"); },
        [](tcode_context* c) { return tcode_set_block_byte(c, 7); },
        [&](tcode_context* c) { return tcode_set_start_date(c, &start); },
        [&](tcode_context* c) { return tcode_set_seed(c, seed, 64); },
        [](tcode_context* c) { return tcode_set_interval(c, 120); },
        [](tcode_context* c) { return tcode_set_digits(c, 6); },
        [](tcode_context* c) { return tcode_set_pin_enabled(c, 1); },
    };
    for (size_t i = 0; i < setters.size(); ++i) {
        auto c = classic_context(1000000000);
        // A new window covers slots -142 to 141, so slot 300 forces it to move. That makes
        // window_base nonzero, and the check that a setter brings it back to 0 means something.
        code(c.get(), 300);
        ASSERT_GT(c->code_count, 0);
        ASSERT_NE(c->window_base, 0);
        EXPECT_EQ(setters[i](c.get()), tcode_ok) << i;
        EXPECT_EQ(c->code_count, 0) << i;
        EXPECT_EQ(c->window_base, 0) << i;
        EXPECT_EQ(filled_entries(*c), 0) << i;
    }
    // The PIN is not part of cached codes.
    auto c = classic_context(1000000000);
    code(c.get(), 0);
    const int count = c->code_count;
    // The PIN is added to the copy handed to the caller, so a new PIN leaves the stored codes
    // valid. The flag that enables the PIN does empty the cache, as the list above shows.
    EXPECT_EQ(tcode_set_pin(c.get(), "1234"), tcode_ok);
    EXPECT_EQ(c->code_count, count);
}

// The two texts are cut at opposite ends: a long serial keeps its last 8 characters, a long
// alternate id its first 8. A short serial is filled with '0' on the left, and the packed form of
// a short alternate id is right-aligned too.
TEST(TcodeEngine, SerialAndAlternateId) {
    tcode_context c;
    tcode_init(&c);
    // Exactly 8 characters and the terminator, the smallest buffer the text getters accept for a
    // full serial or alternate id.
    char text[9];
    struct {
        const char* in;
        const char* stored;
        uint8_t packed[4];
    } serials[] = {
        {"12345", "00012345", {0x00, 0x01, 0x23, 0x45}},
        {"ABCDEFGH1234", "EFGH1234", {0xEF, 0x00, 0x12, 0x34}},  // G and H are no hex digits: 0
        {"", "00000000", {0, 0, 0, 0}},
        {"abcdef01", "abcdef01", {0xAB, 0xCD, 0xEF, 0x01}},
    };
    for (auto s : serials) {
        ASSERT_EQ(tcode_set_serial(&c, s.in), tcode_ok);
        ASSERT_EQ(tcode_get_serial(&c, text, sizeof text), tcode_ok);
        EXPECT_STREQ(text, s.stored);
        EXPECT_EQ(std::memcmp(c.packed_serial, s.packed, 4), 0) << s.in;
    }
    ASSERT_EQ(tcode_set_alt_id(&c, "12AB"), tcode_ok);
    const uint8_t packed_alt[4] = {0, 0, 0x12, 0xAB};
    EXPECT_EQ(std::memcmp(c.packed_alt_id, packed_alt, 4), 0);
    ASSERT_EQ(tcode_set_alt_id(&c, "123456789ABC"), tcode_ok);  // its first 8 characters
    ASSERT_EQ(tcode_get_alt_id(&c, text, sizeof text), tcode_ok);
    EXPECT_STREQ(text, "12345678");

    // A buffer of 8 for 8 characters is too small: the serial's buffer is emptied, the alternate
    // id's stays as it was.
    char small[8];
    std::memcpy(small, "keepme!", 8);
    // The alternate id is read first because its refusal keeps the buffer's text; the serial's
    // refusal empties the same buffer.
    EXPECT_EQ(tcode_get_alt_id(&c, small, 8), tcode_err_length);
    EXPECT_STREQ(small, "keepme!");
    EXPECT_EQ(tcode_get_serial(&c, small, 8), tcode_err_length);
    EXPECT_STREQ(small, "");
    // A size of 0 or less writes nothing at all.
    std::memcpy(small, "keepme!", 8);
    EXPECT_EQ(tcode_get_serial(&c, small, 0), tcode_err_length);
    EXPECT_EQ(tcode_get_pin(&c, small, -5), tcode_err_length);
    EXPECT_STREQ(small, "keepme!");
    // Here the size is large enough and only the buffer is null, so each getter must answer with
    // the error of its own field and not with the length error.
    EXPECT_EQ(tcode_get_serial(&c, nullptr, 9), tcode_err_serial);
    EXPECT_EQ(tcode_get_pin(&c, nullptr, 9), tcode_err_pin_buffer);
    EXPECT_EQ(tcode_get_derivation_string(&c, nullptr, 9), tcode_err_derivation_string);
    EXPECT_EQ(tcode_get_alt_id(&c, nullptr, 9), tcode_err_alt_id);
}

// The expected values are written as numbers, not names, so renumbering the constants fails here
// even if every name still compiles. Each getter has its own number, which tells a caller which
// output was null.
TEST(TcodeEngine, NumberGettersRefuseANullOutput) {
    tcode_context c;
    tcode_init(&c);
    EXPECT_EQ(tcode_get_pin_enabled(&c, nullptr), -1);
    EXPECT_EQ(tcode_get_mode(&c, nullptr), -2);
    EXPECT_EQ(tcode_get_derive_flag(&c, nullptr), -3);
    EXPECT_EQ(tcode_get_block_byte(&c, nullptr), -7);
    EXPECT_EQ(tcode_get_digits(&c, nullptr), -10);
    EXPECT_EQ(tcode_get_interval(&c, nullptr), -11);
    EXPECT_EQ(tcode_get_type(&c, nullptr), -13);
    EXPECT_EQ(tcode_get_time_keys(&c, nullptr), -19);
    EXPECT_EQ(tcode_get_start_date(&c, nullptr), -20);
    EXPECT_EQ(tcode_get_code(&c, nullptr, 0), tcode_err_null_output);
}

TEST(TcodeEngine, SeedAndKeys) {
    tcode_context c;
    tcode_init(&c);
    ASSERT_EQ(tcode_set_seed(&c, test_seed, 128), tcode_ok);
    const uint8_t other[16] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                               0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    // 100 / 8 gives 12 whole bytes; the 4 bits left over are not copied.
    ASSERT_EQ(tcode_set_seed(&c, other, 100), tcode_ok);  // 100 bits copy 12 bytes
    int32_t bits = 0;
    uint8_t buffer[16];
    std::memset(buffer, 0, sizeof buffer);
    // 13 bytes hold 104 bits, enough for 100, yet only 12 bytes may be written. The stored seed
    // has 0x41 at index 12, left from the first seed, so a copy of 13 bytes would show up in
    // buffer[12].
    ASSERT_EQ(tcode_get_seed(&c, &bits, buffer, 13), tcode_ok);
    EXPECT_EQ(bits, 100);
    EXPECT_EQ(std::memcmp(buffer, other, 12), 0);
    EXPECT_EQ(buffer[12], 0);
    // A shorter seed does not clear the tail of a longer one: bytes 12 to 15 still belong to the
    // first seed. Code that reads all 16 bytes after such a change sees a mixture of both.
    EXPECT_EQ(std::memcmp(c.seed + 12, test_seed + 12, 4), 0);
    EXPECT_EQ(tcode_get_seed(&c, &bits, buffer, 12), tcode_err_length);  // 96 bits < 100
    EXPECT_EQ(tcode_get_seed(&c, nullptr, buffer, 16), tcode_err_length);
    EXPECT_EQ(tcode_get_seed(&c, &bits, nullptr, 16), tcode_err_key);
    // The current key is the hour key.
    std::memcpy(c.hour_key, test_seed, 16);
    uint8_t hour[16], current[16];
    ASSERT_EQ(tcode_get_hour_key(&c, &bits, hour, 16), tcode_ok);
    ASSERT_EQ(tcode_get_current_key(&c, &bits, current, 16), tcode_ok);
    EXPECT_EQ(std::memcmp(hour, current, 12), 0);
    EXPECT_EQ(std::memcmp(hour, test_seed, 12), 0);
}

TEST(TcodeEngine, StartDateIsPacked) {
    tcode_context c;
    tcode_init(&c);
    const date_record d = date_at(520866309);  // 1986-07-04 13:05:09
    ASSERT_EQ(tcode_set_start_date(&c, &d), tcode_ok);
    // Two decimal digits to a byte, with the year spread over two: 1986 becomes 0x19 0x86, and the
    // hour 13 becomes 0x13, not 0x0D.
    const uint8_t packed[7] = {0x19, 0x86, 0x07, 0x04, 0x13, 0x05, 0x09};
    EXPECT_EQ(std::memcmp(c.packed_start_date, packed, 7), 0);
    // No time has the hour -1, so after a new start date the hour stored with the key chain cannot
    // match that of a slot.
    EXPECT_EQ(c.hour, -1);
    date_record back{};
    ASSERT_EQ(tcode_get_start_date(&c, &back), tcode_ok);
    // This compares every byte, unused ones included, which works because both records start
    // zeroed.
    EXPECT_EQ(std::memcmp(&back, &d, sizeof d), 0);
}

// --- codes and the cache -------------------------------------------------------------------------

TEST(TcodeEngine, CodesAreTheStandAloneCodesOfTheSlotTime) {
    std::mt19937 rng(11);
    for (int digits = 4; digits <= 8; ++digits) {
        // All are whole multiples of 30 seconds and none is above 2880, the longest interval
        // tcode_classic_code_at accepts. The engine's own setter goes up to 86400, so longer
        // intervals cannot be compared this way.
        for (int32_t interval : {30, 60, 90, 120, 300, 2880}) {
            const int64_t start = 400000000 + int64_t(rng() % 1600000000);
            // The range starts before 504921600, the time at which the period count is 0, so
            // negative counts can occur here as well as positive ones.
            auto c = classic_context(start, digits, interval);
            for (int32_t slot : {0, 1, 2, 3, -1, -7, 1000}) {
                char expected[9];
                // The slot number turns into a time by plain addition: with 60-second slots, slot
                // -7 is start - 420. The product is formed in 64 bits, so larger slots could be
                // added without overflow.
                ASSERT_EQ(tcode_classic_code_at(expected, start + int64_t(slot) * interval, c->seed, digits,
                                                interval, 0), 0);
                EXPECT_EQ(code(c.get(), slot), expected) << digits << " digits, " << interval << " s, slot " << slot;
            }
        }
    }
}

TEST(TcodeEngine, NeighbouringSlotsComeFromOneRun) {
    // 8 digits, 60 s: a run covers 4 periods and gives 2 codes. With the start's period count
    // modulo 4 at 0, slots 0 and 1 share a run and the second read is served from the cache.
    const int64_t start = 504921600 + 4 * 30 * 1000;
    auto c = classic_context(start);
    const std::string first = code(c.get(), 0);
    EXPECT_EQ(c->code_count, 2);
    EXPECT_EQ(tcode_set_seed(c.get(), test_seed, 128), tcode_ok);  // same seed: cache emptied
    EXPECT_EQ(c->code_count, 0);
    code(c.get(), 0);
    std::memcpy(c->seed, "\0\0\0\0\0\0\0\0", 8);  // a cache hit does not look at the seed
    // With the first 8 seed bytes now zero, computing slot 0 again would give a different code, so
    // an equal code can only have come from the cache.
    EXPECT_EQ(code(c.get(), 0), first);
    EXPECT_EQ(c->code_count, 2);
    code(c.get(), 1);
    EXPECT_EQ(c->code_count, 2);

    // Period count modulo 4 at 2: slot 0 is the second code of its run, slot -1 the first.
    auto d = classic_context(start + 60);
    code(d.get(), 0);
    EXPECT_EQ(d->code_count, 2);
    // A slot is stored at index slot + 142 - window_base. With the base still 0, slot -1 is at
    // 141, and reading slot 0 alone must have filled it.
    EXPECT_NE(d->code_cache[tcode_cache_half - 1][0], '\0');
}

TEST(TcodeEngine, FarSlotsMoveTheWindow) {
    auto c = classic_context(1000000000);
    const std::string at0 = code(c.get(), 0);
    const std::string at500 = code(c.get(), 500);
    EXPECT_EQ(c->code_count, filled_entries(*c));
    EXPECT_LE(c->window_base, 500);
    // A window with base b covers slots b - 142 to b + 141, so 500 - 141 is the lowest base that
    // still holds slot 500. Moving in steps of 142 goes through 142 and 284 to 426, where slot 500
    // has index 500 + 142 - 426 = 216.
    EXPECT_GE(c->window_base, 500 - 141);
    EXPECT_EQ(c->code_count, 2);  // slot 0's run fell out of the window
    // Slot 0 is no longer stored, so this read computes it again and moves the window back; the
    // next line does the same for slot 500.
    EXPECT_EQ(code(c.get(), 0), at0);
    EXPECT_EQ(code(c.get(), 500), at500);
}

TEST(TcodeEngine, StoringFarAwayLeavesTheCacheOfStepByStepMoves) {
    // The window moves by counted steps of 142; compare with moving one step at a time.
    std::mt19937 rng(5);
    for (int trial = 0; trial < 300; ++trial) {
        auto fast = std::make_unique<tcode_context>();
        auto slow = std::make_unique<tcode_context>();
        tcode_init(fast.get());
        tcode_init(slow.get());
        // Six stores into the same pair of contexts, so later ones start from a window that has
        // already moved and already holds codes, and they may go either way.
        for (int i = 0; i < 6; ++i) {
            const int32_t slot = int32_t(rng() % 4001) - 2000;
            char entry[tcode_code_size] = {};
            // The offset keeps the text at exactly 8 digits for negative slots too: slot -2000
            // becomes 49998000. Each slot gets its own text, so an entry that lands in the wrong
            // place is noticed.
            std::snprintf(entry, sizeof entry, "%08d", slot + 50000000);
            tcode_cache_store(fast.get(), slot, entry);
            for (;;) {
                // The stepping stops at the first window that holds the slot, not at one centred
                // on it. For slot 1000 and base 0 the index is 1142, and seven shifts bring the
                // base to 994 and the index to 148.
                const int64_t index = int64_t(slot) + tcode_cache_half - slow->window_base;
                if (index < 0) tcode_cache_shift(slow.get(), -tcode_cache_half);
                else if (index >= tcode_cache_slots) tcode_cache_shift(slow.get(), tcode_cache_half);
                else break;
            }
            char* slot_entry = slow->code_cache[slot + tcode_cache_half - slow->window_base];
            // Only an entry that was empty raises the count; storing a slot a second time replaces
            // its text and leaves the count as it is.
            if (slot_entry[0] == '\0') ++slow->code_count;
            std::memcpy(slot_entry, entry, tcode_code_size);
            // Comparing whole contexts covers the window base, the count and each entry, including
            // leftovers in entries that should have been emptied by the move.
            ASSERT_EQ(std::memcmp(fast.get(), slow.get(), sizeof *fast), 0) << "trial " << trial;
            ASSERT_EQ(fast->code_count, filled_entries(*fast));
        }
    }
}

TEST(TcodeEngine, CacheShift) {
    tcode_context c;
    tcode_init(&c);
    // The three codes sit in the middle and at both ends of the first window: slot 0 at index 142,
    // slot 141 at 283 and slot -142 at 0. An error of one place in either direction loses or
    // misplaces one of them.
    tcode_cache_store(&c, 0, "11111111");
    tcode_cache_store(&c, 141, "22222222");
    tcode_cache_store(&c, -142, "33333333");
    EXPECT_EQ(c.code_count, 3);
    tcode_cache_shift(&c, 142);  // slots -142 to -1 fall out
    EXPECT_EQ(c.code_count, 2);
    EXPECT_EQ(c.window_base, 142);
    EXPECT_STREQ(c.code_cache[0], "11111111");
    EXPECT_STREQ(c.code_cache[141], "22222222");
    tcode_cache_shift(&c, -1);  // slot 283 - 142 + 142 = 283 falls out: nothing there
    EXPECT_EQ(c.code_count, 2);
    // The base is now 141, so slot 0 is at index 0 + 142 - 141 = 1.
    EXPECT_STREQ(c.code_cache[1], "11111111");
    tcode_cache_shift(&c, -283);  // only index 0 stays, moved to 283: slot 0 falls out, slot 141 too
    EXPECT_EQ(c.code_count, filled_entries(c));
    // A shift by the full 284 entries leaves no overlap between the old and new windows. It also
    // takes the base from -142 back to 142, the value the checks below start from.
    tcode_cache_shift(&c, 284);
    EXPECT_EQ(c.code_count, 0);
    EXPECT_EQ(filled_entries(c), 0);
    // A move that would take the window off 32-bit slot numbers is refused.
    ASSERT_EQ(c.window_base, 142);
    tcode_cache_shift(&c, INT32_MAX);
    EXPECT_EQ(c.window_base, 142);
    // 142 + INT32_MIN still fits in 32 bits, so this move is accepted although it is huge. The
    // same move again would go below INT32_MIN, so the next call must leave the base alone.
    tcode_cache_shift(&c, INT32_MIN);
    EXPECT_EQ(c.window_base, 142 + INT32_MIN);
    tcode_cache_shift(&c, INT32_MIN);
    EXPECT_EQ(c.window_base, 142 + INT32_MIN);
}

// From slot 0 to INT32_MAX is about 15 million steps of 142. The slots below jump across almost
// the whole 32-bit range, so a window moved one step at a time would make this test crawl, and a
// wrapped slot number could keep it from ending.
TEST(TcodeEngine, ExtremeSlotsNeverLoop) {
    auto c = classic_context(1000000000);
    int rc = 0;
    // 2147483648 minutes before the start is far below zero in Unix time, so the slot has no date
    // the engine accepts.
    const std::string low = code(c.get(), INT32_MIN, &rc);
    EXPECT_EQ(rc, tcode_err_compute);  // before 1970
    for (int32_t slot : {INT32_MAX, INT32_MAX - 1, 100000000, -100000, 0, INT32_MAX}) {
        const std::string first = code(c.get(), slot, &rc);
        ASSERT_EQ(rc, tcode_ok) << slot;  // INT32_MAX minutes on is far past 2038, still computable
        EXPECT_EQ(c->code_count, filled_entries(*c));
        // The reference comes from a context that has never moved its window, so a difference
        // points to the cache and not to the algorithm.
        auto fresh = classic_context(1000000000);
        EXPECT_EQ(code(fresh.get(), slot), first);
    }
}

TEST(TcodeEngine, AnyOrderOfReadsGivesTheFreshCodes) {
    std::mt19937 rng(2024);
    for (int trial = 0; trial < 60; ++trial) {
        const int32_t digits = 4 + int32_t(rng() % 5);
        // Every third trial takes any interval from 10 to 309 seconds, including ones for which
        // some or all slots have no code; the others take whole multiples of 30 from 30 to 300.
        const int32_t interval = (trial % 3 == 0) ? 10 + int32_t(rng() % 300) : 30 * (1 + int32_t(rng() % 10));
        const int64_t start = int64_t(rng() % 2000000000) + 100000;  // periods before 1986 too
        auto c = classic_context(start, digits, interval);
        for (int read = 0; read < 40; ++read) {
            int32_t slot;
            // The three ranges exercise different paths: slots within 4 of the start are mostly
            // found in a window that is near, slots within 600 move it by a few steps, and slots
            // up to a million away leave nothing of it.
            switch (rng() % 3) {
                case 0: slot = int32_t(rng() % 9) - 4; break;
                case 1: slot = int32_t(rng() % 1201) - 600; break;
                default: slot = int32_t(rng() % 2000001) - 1000000; break;
            }
            int rc_context = 0, rc_fresh = 0;
            auto fresh = classic_context(start, digits, interval);
            const std::string from_context = code(c.get(), slot, &rc_context);
            const std::string from_fresh = code(fresh.get(), slot, &rc_fresh);
            // Failures are compared too, since the helper turns them into "error N". With an early
            // start many far negative slots lie before 1970, and both contexts must then refuse
            // with the same number.
            ASSERT_EQ(from_context, from_fresh)
                << "trial " << trial << ": " << digits << " digits, " << interval << " s, start " << start
                << ", slot " << slot;
            ASSERT_EQ(c->code_count, filled_entries(*c));
        }
    }
}

TEST(TcodeEngine, IntervalsThatAreNotWholePeriods) {
    // Below one period no run can be formed; 45 s runs may not hold the slot. Either way a code is
    // written exactly when 0 is returned.
    for (int32_t interval : {10, 20, 29, 45, 50, 75}) {
        auto c = classic_context(1100000000, 8, interval);
        int successes = 0;
        for (int32_t slot = -20; slot < 20; ++slot) {
            char out[tcode_code_size];
            // The filler lets the failure branch show that not one byte of the buffer was written,
            // not merely that no code appeared.
            std::memset(out, '#', sizeof out);
            const int rc = tcode_get_code(c.get(), out, slot);
            if (rc == tcode_ok) {
                ++successes;
                EXPECT_EQ(std::strlen(out), 8u);
                EXPECT_EQ(std::strspn(out, "0123456789"), 8u);
            } else {
                EXPECT_EQ(rc, tcode_err_compute);
                EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '#'));
            }
        }
        if (interval < 30) {
            EXPECT_EQ(successes, 0) << interval;
        } else {
            // Only some success is required: which slots of a 45, 50 or 75-second interval get a
            // code depends on how they fall into their runs.
            EXPECT_GT(successes, 0) << interval;
        }
    }
}

TEST(TcodeEngine, FailedReadsLeaveTheCache) {
    auto c = classic_context(1000000000);
    code(c.get(), 3);
    auto before = std::make_unique<tcode_context>();
    std::memcpy(static_cast<void*>(before.get()), c.get(), sizeof *before);
    int rc = 0;
    // The computation has to fail before the cache is touched. If the window moved to the
    // requested slot first, slot 3's run would be dropped for a code that never comes.
    code(c.get(), -1000000000, &rc);  // before 1970
    EXPECT_EQ(rc, tcode_err_compute);
    EXPECT_EQ(std::memcmp(before.get(), c.get(), sizeof *before), 0);
}

TEST(TcodeEngine, StoredModeOutsideTheRangeIsRefused) {
    auto c = classic_context(1000000000);
    char out[tcode_code_size] = "unwrite";
    c->mode = 7;  // not settable, but a stored value the engine must still refuse
    // The cache is empty here, so the read cannot be answered from a stored code and must reach
    // the choice of mode.
    EXPECT_EQ(tcode_get_code(c.get(), out, 0), tcode_err_mode);
}

// --- PIN -----------------------------------------------------------------------------------------

TEST(TcodeEngine, PinAddition) {
    // The PIN is lined up with the right end of the code and added digit by digit modulo 10,
    // without carry. In the case of 4 digits with PIN 12345, the last four count: 5555 and 2345
    // give 7890. For ':' and ';' the low four bits are 10 and 11, so 3 + 10 ends in 3 and 4 + 11
    // ends in 5.
    struct {
        const char* code;
        int digits;
        const char* pin;
        const char* out;
    } cases[] = {
        {"12345679", 8, "12", "12345681"},         // seventh +1, eighth +2, no carry: 9 + 2 = 1
        {"99999999", 8, "99999999", "88888888"},
        {"00000000", 8, "123456789", "23456789"},  // a longer PIN gives its last 8
        {"5555", 4, "1", "5556"},
        {"5555", 4, "12345", "7890"},
        {"1234", 4, ":;", "1235"},                 // non-digits count with their low four bits
        {"1234", 3, "1111", "1234"},               // digits outside 4 to 8: nothing
        {"123456789", 9, "1", "123456789"},
    };
    for (auto c : cases) {
        // tcode_add_pin changes the text in place, so each case works on a copy of its literal.
        char code[16];
        std::snprintf(code, sizeof code, "%s", c.code);
        tcode_add_pin(code, c.digits, c.pin);
        EXPECT_STREQ(code, c.out) << c.code << " + " << c.pin;
    }
    EXPECT_EQ(tcode_add_digit('9', '9'), '8');
    EXPECT_EQ(tcode_add_digit('0', '0'), '0');
    EXPECT_EQ(tcode_add_digit('5', '5'), '0');
}

TEST(TcodeEngine, PinOnReturnedCodes) {
    auto c = classic_context(1000000000);
    const std::string plain = code(c.get(), 0);
    ASSERT_EQ(tcode_set_pin(c.get(), "12"), tcode_ok);
    EXPECT_EQ(code(c.get(), 0), plain) << "not enabled";
    // Enabling the PIN empties the cache, so of the two reads below the first computes the code
    // and the second finds it stored. If the PIN were added to the stored text, the second read
    // would have it twice.
    ASSERT_EQ(tcode_set_pin_enabled(c.get(), 1), tcode_ok);
    std::string with_pin = plain;
    tcode_add_pin(with_pin.data(), 8, "12");
    EXPECT_EQ(code(c.get(), 0), with_pin);
    EXPECT_EQ(code(c.get(), 0), with_pin) << "from the cache, the PIN is added once";
    EXPECT_EQ(tcode_set_pin(c.get(), "123456789"), tcode_err_length);
    char pin[9];
    ASSERT_EQ(tcode_get_pin(c.get(), pin, sizeof pin), tcode_ok);
    // The refused PIN of 9 characters must not have replaced or shortened the earlier one.
    EXPECT_STREQ(pin, "12");
    ASSERT_EQ(tcode_set_pin(c.get(), ""), tcode_ok);
    EXPECT_EQ(code(c.get(), 0), plain);
    // A real PIN is set first so that the null that follows has something to remove. Null is
    // accepted and acts as an empty PIN, which adds nothing even while the PIN is enabled.
    ASSERT_EQ(tcode_set_pin(c.get(), "7"), tcode_ok);
    ASSERT_EQ(tcode_set_pin(c.get(), nullptr), tcode_ok);
    EXPECT_EQ(code(c.get(), 0), plain);
}

// --- helpers and wiping --------------------------------------------------------------------------

TEST(TcodeEngine, TextToNibbles) {
    struct {
        const char* text;
        int right_aligned;
        uint8_t out[4];
    } cases[] = {
        {"12", 1, {0, 0, 0, 0x12}},
        {"12", 0, {0x12, 0, 0, 0}},
        {"123", 0, {0x12, 0x30, 0, 0}},
        {"0123456789abcdef", 1, {0x89, 0xAB, 0xCD, 0xEF}},  // the last 8 characters
        {"zZ-9", 1, {0, 0, 0, 0x09}},
        {"", 1, {0, 0, 0, 0}},
    };
    for (auto c : cases) {
        // The 0x77 filler shows two things: unused nibbles must be written as 0 rather than
        // skipped, and the fifth byte, beyond the requested length of 4, must stay.
        uint8_t out[5] = {0x77, 0x77, 0x77, 0x77, 0x77};
        tcode_text_to_nibbles(out, c.text, 4, c.right_aligned);
        EXPECT_EQ(std::memcmp(out, c.out, 4), 0) << c.text;
        EXPECT_EQ(out[4], 0x77);
    }
    EXPECT_EQ(tcode_hex_value('f'), 15);
    EXPECT_EQ(tcode_hex_value('A'), 10);
    // A character that is no hex digit gives 0, just as '0' does, so callers cannot detect bad
    // input from this value.
    EXPECT_EQ(tcode_hex_value('g'), 0);
}

TEST(TcodeEngine, WipeClearsSeedPinAndCodes) {
    // The context is built in a plain byte array so that its bytes can still be read after the
    // destructor has run; the array outlives the object. The alignment must be asked for, since a
    // byte array has none of its own to suit the type.
    alignas(tcode_context) unsigned char storage[sizeof(tcode_context)];
    auto* c = new (storage) tcode_context;
    tcode_init(c);
    tcode_set_seed(c, test_seed, 128);
    tcode_set_pin(c, "4321");
    const date_record start = date_at(1000000000);
    tcode_set_start_date(c, &start);
    char out[tcode_code_size];
    // A code is computed first so that the cache, too, holds something the destructor has to
    // clear.
    ASSERT_EQ(tcode_get_code(c, out, 0), tcode_ok);
    c->~tcode_context();
    // Compilers may drop writes to an object whose life is ending. Reading the storage afterwards
    // shows that the clearing really took place, and for every byte rather than for chosen fields.
    for (unsigned char b : storage) ASSERT_EQ(b, 0);

    tcode_context d;
    tcode_init(&d);
    tcode_set_seed(&d, test_seed, 128);
    // The wipe is called here on a live object. The destructor runs on it again at the end of the
    // test, so wiping an already cleared context has to work.
    tcode_wipe(&d);
    const tcode_context* p = &d;
    const auto* bytes = reinterpret_cast<const unsigned char*>(p);
    for (size_t i = 0; i < sizeof d; ++i) ASSERT_EQ(bytes[i], 0);
}

}  // namespace
