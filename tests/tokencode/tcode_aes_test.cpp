// Mode 1 of the token-code engine against model/tcode_aes_model.py, an independent model on
// pycryptodome's AES: every block type, with and without the derived master key and the key chain,
// several code lengths and intervals, for a spread of times, and thousands of codes of random
// tokens; which chain levels are derived again.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cryptocore/tokencode/tcode.h"
#include "cryptocore/tokencode/tcode_aes.h"
#include "cryptocore/tokencode/tcode_constants.h"
#include "tests/tokencode/run_python.h"

namespace {

using json = nlohmann::json;

struct scenario {
    int type;
    int derive;
    const char* derivation;
    int time_keys;
    int digits;
    int interval;
    int64_t start;
    int block_byte;
    std::string seed = "2b7e151628aed2a6abf7158809cf4f3c";  // 16 bytes in hex
    std::string serial = "0012ab34";
    std::string alt_id = "5c6d";
};

json request(const scenario& s, const std::vector<int32_t>& slots) {
    return {{"seed", s.seed},
            {"serial", s.serial},
            {"alt_id", s.alt_id},
            {"type", s.type},
            {"block_byte", s.block_byte},
            {"digits", s.digits},
            {"interval", s.interval},
            {"derive", s.derive},
            {"derivation", s.derivation},
            {"time_keys", s.time_keys},
            {"start", s.start},
            {"slots", slots},
            {"fill_a", tcode_fill_byte_a},
            {"fill_b", tcode_fill_byte_b}};
}

// "slot code" lines of the model for the request.
std::string model(const json& r) {
    return tokencode_test::run_python_with_input(tokencode_test::test_file("model/tcode_aes_model.py"), "", r.dump());
}

std::unique_ptr<tcode_context> context_for(const scenario& s) {
    auto c = std::make_unique<tcode_context>();
    EXPECT_EQ(tcode_init(c.get()), tcode_ok);
    uint8_t seed[16];
    for (int i = 0; i < 16; ++i) seed[i] = uint8_t(std::stoi(s.seed.substr(size_t(2 * i), 2), nullptr, 16));
    EXPECT_EQ(tcode_set_seed(c.get(), seed, 128), tcode_ok);
    EXPECT_EQ(tcode_set_serial(c.get(), s.serial.c_str()), tcode_ok);
    EXPECT_EQ(tcode_set_alt_id(c.get(), s.alt_id.c_str()), tcode_ok);
    EXPECT_EQ(tcode_set_mode(c.get(), tcode_mode_aes), tcode_ok);
    EXPECT_EQ(tcode_set_type(c.get(), s.type), tcode_ok);
    EXPECT_EQ(tcode_set_block_byte(c.get(), s.block_byte), tcode_ok);
    EXPECT_EQ(tcode_set_digits(c.get(), s.digits), tcode_ok);
    EXPECT_EQ(tcode_set_interval(c.get(), s.interval), tcode_ok);
    EXPECT_EQ(tcode_set_derive_flag(c.get(), s.derive), tcode_ok);
    EXPECT_EQ(tcode_set_derivation_string(c.get(), s.derivation), tcode_ok);
    EXPECT_EQ(tcode_set_time_keys(c.get(), s.time_keys), tcode_ok);
    date_record start{};
    EXPECT_EQ(date_from_time(&start, s.start), date_ok);
    EXPECT_EQ(tcode_set_start_date(c.get(), &start), tcode_ok);
    return c;
}

std::string engine(tcode_context* c, const std::vector<int32_t>& slots) {
    std::string out;
    for (const int32_t slot : slots) {
        char code[tcode_code_size] = {};
        EXPECT_EQ(tcode_get_code(c, code, slot), tcode_ok) << slot;
        out += std::to_string(slot) + " " + code + "\n";
    }
    return out;
}

TEST(TcodeAes, AgreesWithTheModel) {
    const scenario scenarios[] = {
        {0, 0, "", 0, 8, 60, 1000000000, 0},
        {1, 0, "", 0, 8, 60, 1000000000, 0},
        {2, 1, "deadbeef01", 0, 6, 30, 1234567890, 9},
        {3, 1, "7", 1, 8, 60, 1577836680, 255},   // 2019-12-31 23:58: a new year within the run
        {2, 0, "", 1, 4, 10, 1709164740, 1},      // 2024-02-28 23:59, across the leap day
        {0, 1, "0123456789abcdef0123", 1, 7, 86400, 951782400, 3},
        {3, 1, "", 1, 5, 120, 2000000000, 77},
        {1, 1, "ff", 1, 8, 45, 1700000003, 128},
    };
    const std::vector<int32_t> slots = {0, 1, 2, 3, 4, 5, 7, 11, 60, 61, 3000, -1, 143, 142, -142, 500};
    for (const scenario& s : scenarios) {
        SCOPED_TRACE("type " + std::to_string(s.type) + " start " + std::to_string(s.start));
        auto c = context_for(s);
        EXPECT_EQ(engine(c.get(), slots), model(request(s, slots)));
    }
}

// Random tokens, each of the four block types under each setting of the derive and time-key flags,
// read in runs of neighbouring slots and jumps across hours, days and years: 2560 codes in all.
TEST(TcodeAes, ThousandsOfCodesAgreeWithTheModel) {
    std::mt19937_64 rng(0x2106);
    const auto hex_text = [&rng](size_t length) {
        std::string text;
        for (size_t i = 0; i < length; ++i) text += "0123456789abcdef"[rng() % 16];
        return text;
    };
    const int intervals[] = {10, 30, 60, 90, 3600, 86400};
    std::vector<std::string> derivations;  // kept alive for the scenarios' pointers
    derivations.reserve(16);
    for (int derive = 0; derive <= 1; ++derive) {
        for (int time_keys = 0; time_keys <= 1; ++time_keys) {
            for (int type = 0; type <= 3; ++type) {
                derivations.push_back(hex_text(rng() % 21));
                scenario s{type,
                           derive,
                           derivations.back().c_str(),
                           time_keys,
                           int(4 + rng() % 5),
                           intervals[rng() % 6],
                           int64_t(1000000000 + rng() % 1100000000),
                           int(rng() % 256),
                           hex_text(32),
                           hex_text(8),
                           hex_text(1 + rng() % 8)};
                // Slots within about 15 years of the start.
                const int32_t reach = int32_t(std::min<int64_t>(200000, 480000000 / s.interval));
                std::vector<int32_t> slots;
                int32_t slot = 0;
                while (slots.size() < 160) {
                    if (rng() % 8 == 0) slot = int32_t(int64_t(rng() % (2 * uint64_t(reach) + 1)) - reach);
                    else slot += 1;
                    slots.push_back(slot);
                }
                SCOPED_TRACE("derive " + std::to_string(derive) + " time keys " + std::to_string(time_keys) +
                             " type " + std::to_string(type) + " start " + std::to_string(s.start) +
                             " interval " + std::to_string(s.interval));
                auto c = context_for(s);
                EXPECT_EQ(engine(c.get(), slots), model(request(s, slots)));
            }
        }
    }
}

TEST(TcodeAes, ChainDerivesOnlyTheLevelsWhoseDatePartChanged) {
    // 2021-06-15 10:00:00 UTC, 60-second slots: slot 60 is the next hour, slot 1440 the next day.
    const scenario s{2, 1, "abc", 1, 8, 60, 1623751200, 5};
    auto c = context_for(s);
    char code[tcode_code_size];
    ASSERT_EQ(tcode_get_code(c.get(), code, 0), tcode_ok);
    // A day key that is not derived again leaves its mark in the next hour's code.
    std::memset(c->day_key, 0x42, 16);
    const std::string next_hour = engine(c.get(), {60});
    EXPECT_NE(next_hour, model(request(s, {60})));
    const int32_t next_day[] = {1440};
    EXPECT_EQ(engine(c.get(), {next_day[0]}), model(request(s, {1440})));  // day key derived anew
    EXPECT_EQ(c->year, 2021);
    EXPECT_EQ(c->month, 6);
    EXPECT_EQ(c->day, 16);
    EXPECT_EQ(c->hour, 10);
}

TEST(TcodeAes, MasterKeyIsDerivedAgainOnlyForANewString) {
    const scenario s{0, 1, "1234", 0, 8, 60, 1500000000, 0};
    auto c = context_for(s);
    char code[tcode_code_size];
    ASSERT_EQ(tcode_get_code(c.get(), code, 0), tcode_ok);
    std::memset(c->master_key, 0x17, 16);
    EXPECT_NE(engine(c.get(), {10}), model(request(s, {10})));  // same string: kept
    ASSERT_EQ(tcode_set_derivation_string(c.get(), "5678"), tcode_ok);
    scenario changed = s;
    changed.derivation = "5678";
    EXPECT_EQ(engine(c.get(), {10}), model(request(changed, {10})));
    // Without the derive flag and the chain, the current key is the seed itself.
    ASSERT_EQ(tcode_set_derive_flag(c.get(), 0), tcode_ok);
    ASSERT_EQ(tcode_get_code(c.get(), code, 0), tcode_ok);
    EXPECT_EQ(std::memcmp(c->hour_key, c->seed, 16), 0);
}

TEST(TcodeAes, SlotPlaceInItsBlock) {
    // 30-second slots: blocks of 120 seconds; the slot 60 seconds after a block start is code 2.
    tcode_context c;
    ASSERT_EQ(tcode_init(&c), tcode_ok);
    c.interval = 30;
    c.digits = 8;
    date_record slot{};
    ASSERT_EQ(date_from_time(&slot, 1200000000 + 60), date_ok);  // 1200000000 is a multiple of 120
    tcode_code_run run;
    ASSERT_EQ(tcode_compute_aes(&c, &slot, run), tcode_ok);
    ASSERT_EQ(run.count, 4);
    EXPECT_EQ(run.relative_slot[0], -2);
    EXPECT_EQ(run.relative_slot[2], 0);
    EXPECT_EQ(run.relative_slot[3], 1);
    date_record before_1970{};
    before_1970.year = 1969;
    before_1970.month = 12;
    before_1970.day = 31;
    EXPECT_EQ(tcode_compute_aes(&c, &before_1970, run), tcode_err_compute);
}

TEST(TcodeAes, NumberHelpers) {
    struct row {
        uint32_t in;
        const char* digits;
    };
    const row rows[] = {{0, "00000000"}, {0xFFFFFFFF, "94967295"}, {99999999, "99999999"},
                        {100000000, "00000000"}, {0x05F5E101, "00000001"}};
    for (const row& r : rows) {
        const uint8_t in[4] = {uint8_t(r.in >> 24), uint8_t(r.in >> 16), uint8_t(r.in >> 8),
                               uint8_t(r.in)};
        uint8_t out[4];
        tcode_bytes_to_bcd8(out, in);
        char text[9];
        std::snprintf(text, sizeof text, "%02x%02x%02x%02x", out[0], out[1], out[2], out[3]);
        EXPECT_STREQ(text, r.digits) << r.in;
    }
    EXPECT_EQ(tcode_to_bcd(0), 0x00);
    EXPECT_EQ(tcode_to_bcd(59), 0x59);
    EXPECT_EQ(tcode_to_bcd(99), 0x99);
    EXPECT_EQ(tcode_to_bcd(-1), 0xFF);
    EXPECT_EQ(tcode_to_bcd(256), 0xFF);
}

}  // namespace
