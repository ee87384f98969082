// SHA-1 against FIPS 180-1's examples (one million 'a' included), against nettle's independent
// SHA-1 for random lengths, and the incremental interface's result codes.
#include "hostenroll/digest/sha1.h"

#include <gtest/gtest.h>
#include <nettle/sha1.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/hostenroll/support/hex.h"

namespace {

using testhex::hex;

TEST(Sha1, Fips180Examples) {
    uint8_t d[20];
    Sha1Digest("abc", 3, d);
    EXPECT_EQ(hex(d, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // These 56 characters leave no room in the first 64-byte block for the 0x80 byte and the
    // 8-byte length (56 + 9 = 65), so the padding spills into a second block.
    const char* two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    Sha1Digest(two_blocks, std::strlen(two_blocks), d);
    EXPECT_EQ(hex(d, 20), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    Sha1Digest("", 0, d);
    EXPECT_EQ(hex(d, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1, OneMillionAInPieces) {
    const std::string chunk(1000, 'a');
    Sha1Context ctx;
    ASSERT_EQ(Sha1Begin(&ctx), 0);
    // 1000 is 15 * 64 + 40, so each piece leaves a partial block that the context must carry into
    // the next call.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(Sha1Add(&ctx, chunk.data(), chunk.size()), 0);
    uint8_t d[20];
    ASSERT_EQ(Sha1End(&ctx, d), 0);
    EXPECT_EQ(hex(d, 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, AgreesWithNettleForRandomLengthsAndSplits) {
    std::mt19937 rng(180);
    // The lengths sit around the padding limits: 55 bytes plus the 9 bytes of padding fill one
    // block exactly, while 56 already needs a second.
    for (size_t n : {1u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 4097u, 100000u}) {
        std::vector<uint8_t> data(n);
        for (auto& b : data) b = uint8_t(rng());
        uint8_t theirs[20];
        sha1_ctx ref;
        sha1_init(&ref);
        sha1_update(&ref, n, data.data());
        sha1_digest(&ref, 20, theirs);

        Sha1Context ctx;
        Sha1Begin(&ctx);
        for (size_t off = 0; off < n;) {
            // A draw of 0 makes an empty Add, which must change nothing; the loop then draws
            // again. The minimum keeps the last piece inside the data.
            const size_t k = std::min<size_t>(rng() % 100, n - off);
            Sha1Add(&ctx, data.data() + off, k);
            off += k;
        }
        uint8_t ours[20];
        Sha1End(&ctx, ours);
        EXPECT_EQ(hex(ours, 20), hex(theirs, 20)) << n << " bytes";
    }
}

TEST(Sha1, EndLeavesTheContextReadyForANewMessage) {
    Sha1Context ctx;
    Sha1Begin(&ctx);
    Sha1Add(&ctx, "something else", 14);
    uint8_t d[20];
    Sha1End(&ctx, d);
    // There is no Sha1Begin here: the digest of "abc" comes out right only if Sha1End has put the
    // context back to its starting state.
    Sha1Add(&ctx, "abc", 3);
    Sha1End(&ctx, d);
    EXPECT_EQ(hex(d, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sha1, NullArgumentsAreRefused) {
    Sha1Context ctx;
    uint8_t d[20];
    EXPECT_EQ(Sha1Begin(nullptr), -1);
    EXPECT_EQ(Sha1Add(nullptr, "a", 1), -1);
    EXPECT_EQ(Sha1End(nullptr, d), -1);
    Sha1Begin(&ctx);
    EXPECT_EQ(Sha1Add(&ctx, nullptr, 5), -2);
    // A null pointer is accepted when the length is 0; with 5 bytes promised it gives -2.
    EXPECT_EQ(Sha1Add(&ctx, nullptr, 0), 0);
    EXPECT_EQ(Sha1End(&ctx, nullptr), -2);
}

}  // namespace
