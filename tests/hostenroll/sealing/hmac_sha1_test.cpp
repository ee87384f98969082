// HMAC-SHA-1 against RFC 2202 and against nettle on random keys and messages.
#include "hostenroll/sealing/hmac_sha1.h"

#include <gtest/gtest.h>
#include <nettle/hmac.h>

#include <random>
#include <string>
#include <vector>

#include "tests/hostenroll/support/hex.h"

namespace {

using namespace hostenroll::sealing;
using testhex::from_hex;
using testhex::hex;

// Runs one HMAC-SHA-1 over fixed and random inputs and compares the results as hex text, so a
// mismatch prints both digests. The fixed vectors go through the one-call form and then through
// the form with prepared pads, which must agree. The random inputs go through the one-call form
// and nettle.
std::vector<uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST(HmacSha1, Rfc2202) {
    const struct {
        std::vector<uint8_t> key, data;
        const char* mac;
    } cases[] = {
        {std::vector<uint8_t>(20, 0x0b), bytes("Hi There"),
         "b617318655057264e28bc0b6fb378c8ef146be00"},
        {bytes("Jefe"), bytes("what do ya want for nothing?"),
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
         std::vector<uint8_t>(50, 0xcd), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::vector<uint8_t>(20, 0x0c), bytes("Test With Truncation"),
         "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::vector<uint8_t>(80, 0xaa),
         bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::vector<uint8_t>(80, 0xaa),
         bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const auto& c : cases) {
        // One buffer takes both results; the second call overwrites the first, so each is checked
        // before the next call.
        uint8_t mac[kSha1DigestSize];
        hmac_sha1(c.key, c.data, mac);
        EXPECT_EQ(hex(mac, sizeof mac), c.mac);
        // The pads serve any number of messages.
        HmacSha1Pads pads;
        hmac_sha1_pads(c.key, pads);
        hmac_sha1(pads, c.data, mac);
        EXPECT_EQ(hex(mac, sizeof mac), c.mac);
    }
}

TEST(HmacSha1, AgreesWithNettle) {
    // The fixed seed gives the same keys and messages on every run, so a failing round can be
    // repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        // Keys run from 0 to 149 bytes and messages from 0 to 299, so empty inputs and keys on
        // both sides of SHA-1's 64-byte block can come up.
        std::vector<uint8_t> key(random() % 150), data(random() % 300);
        for (auto& b : key) b = uint8_t(random());
        for (auto& b : data) b = uint8_t(random());
        hmac_sha1_ctx ctx;
        hmac_sha1_set_key(&ctx, key.size(), key.data());
        hmac_sha1_update(&ctx, data.size(), data.data());
        uint8_t expected[SHA1_DIGEST_SIZE], mac[kSha1DigestSize];
        hmac_sha1_digest(&ctx, sizeof expected, expected);
        hmac_sha1(key, data, mac);
        // Stops at the first mismatch and prints the key and message lengths, which tell whether a
        // block boundary is involved.
        ASSERT_EQ(hex(mac, sizeof mac), hex(expected, sizeof expected))
            << key.size() << " " << data.size();
    }
}

}  // namespace
