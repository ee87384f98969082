// Mode 1 of the token-code engine against model/tcode_aes_model.py, an independent model on
// pycryptodome's AES: every block type, with and without the derived master key and the key chain,
// several code lengths and intervals, for a spread of times; which chain levels are derived again.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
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
};

json request(const scenario& s, const std::vector<int32_t>& slots) {
    return {{"seed", "2b7e151628aed2a6abf7158809cf4f3c"},
            {"serial", "0012ab34"},
            {"alt_id", "5c6d"},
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
    char path[] = "/tmp/tcode_aes_request_XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    close(fd);
    std::ofstream(path) << r.dump();
    const std::string out =
        tokencode_test::run_python(tokencode_test::test_file("model/tcode_aes_model.py"), "", path);
    unlink(path);
    return out;
}

std::unique_ptr<tcode_context> context_for(const scenario& s) {
    auto c = std::make_unique<tcode_context>();
    EXPECT_EQ(tcode_init(c.get()), tcode_ok);
    const uint8_t seed[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                              0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    EXPECT_EQ(tcode_set_seed(c.get(), seed, 128), tcode_ok);
    EXPECT_EQ(tcode_set_serial(c.get(), "0012ab34"), tcode_ok);
    EXPECT_EQ(tcode_set_alt_id(c.get(), "5c6d"), tcode_ok);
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
