// MD5 against RFC 1321's test suite and, for lengths around the padding boundary and a long
// message, against nettle's independent MD5.
#include "hostenroll/digest/md5.h"

#include <gtest/gtest.h>
#include <nettle/md5.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/hostenroll/support/hex.h"

namespace {

using testhex::hex;

// The standard fixes the output of mt19937 for a given seed, so a failing length or trial meets
// the same bytes on the next run.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

TEST(Md5, Rfc1321TestSuite) {
    const struct {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        uint8_t d[16];
        // The length is passed explicitly and leaves out the terminating zero, so the empty string
        // is a call with length 0.
        MD5Buffer(d, c.message, std::strlen(c.message));
        EXPECT_EQ(hex(d, 16), c.digest) << '"' << c.message << '"';
    }
}

TEST(Md5, AgreesWithNettleAroundThePaddingBoundary) {
    // Padding adds a 0x80 byte and an 8-byte length. 55 + 1 + 8 = 64 just fits one block, while 56
    // needs a second; 119 and 120 are the same pair one block later. 63, 64 and 65 surround a full
    // block, and 100000 is 1562 blocks and 32 bytes.
    for (size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 100000u}) {
        const auto data = random_bytes(n, uint32_t(n));
        uint8_t ours[16], theirs[16];
        MD5Buffer(ours, data.data(), n);
        md5_ctx ref;
        md5_init(&ref);
        md5_update(&ref, n, data.data());
        md5_digest(&ref, 16, theirs);
        EXPECT_EQ(hex(ours, 16), hex(theirs, 16)) << n << " bytes";
    }
}

TEST(Md5, PiecesGiveTheSameDigestAsOneCall) {
    const auto data = random_bytes(1000, 7);
    uint8_t whole[16];
    MD5Buffer(whole, data.data(), data.size());
    // One generator serves all 20 trials, so each trial cuts the data differently.
    std::mt19937 rng(11);
    for (int trial = 0; trial < 20; ++trial) {
        Md5Context ctx;
        Md5Begin(&ctx);
        size_t off = 0;
        while (off < data.size()) {
            // Pieces run from 0 to 129 bytes: empty adds, adds that stay inside a block and adds
            // that cross one or two block ends. The minimum keeps the last piece within the data,
            // so the loop ends exactly at 1000.
            const size_t k = std::min<size_t>(rng() % 130, data.size() - off);
            Md5Add(&ctx, data.data() + off, k);
            off += k;
        }
        uint8_t d[16];
        Md5End(&ctx, d);
        // The assertion stops at the first bad trial, since later ones would only repeat the
        // failure.
        ASSERT_EQ(hex(d, 16), hex(whole, 16)) << "trial " << trial;
    }
}

}  // namespace
