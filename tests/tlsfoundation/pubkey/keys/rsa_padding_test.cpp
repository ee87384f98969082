// PKCS#1 v1.5 padding: the sizes each block type takes, the checks over tables of good and bad
// blocks, the SSL form, and the constant-time type-2 check against a plain reading of the rules.
#include <random>

#include "common/rand/prng.h"
#include "tests/tlsfoundation/pubkey/keys/key_test_support.h"

namespace {

using namespace key_test;

// With 64 bytes, the longest message is k - 11 = 53: three fixed bytes and at least eight of
// padding take the rest.
constexpr int32_t k = 64;

// A block of k bytes: 00, type, padding, 00, message.
Bytes block(uint8_t type, const Bytes& padding, const Bytes& message, bool separator = true) {
    // Nothing here checks the total. The caller picks lengths so that 2 + padding + 1 + message
    // comes to k; the tables assert it before using a block.
    Bytes b{0, type};
    b.insert(b.end(), padding.begin(), padding.end());
    // Without the separator the padding must be one byte longer, k - 2, to keep the block at k
    // bytes.
    if (separator) b.push_back(0);
    b.insert(b.end(), message.begin(), message.end());
    return b;
}

// Used for padding and for messages, so a wrong byte in a result shows up against a constant run.
Bytes filled(size_t n, uint8_t v) {
    return Bytes(n, v);
}

// One row of the type-1 table. A bad block has message 0, which is not looked at.
struct CheckCase {
    const char* name;
    Bytes block;  // the whole block, leading zero included
    bool good;
    size_t message;  // length when good
};

// The rules of a type-2 block, read the plain way.
bool plain_type_2(const Bytes& em, bool ssl, size_t* message) {
    // Eleven bytes is the smallest block: 00, 02, eight padding bytes and the separator, with an
    // empty message.
    if (em.size() < 11 || em[0] != 0 || em[1] != 2) return false;
    size_t zero = 2;
    while (zero < em.size() && em[zero] != 0) ++zero;
    // Padding starts at index 2, so a first zero at index 10 means exactly eight padding bytes. A
    // zero at 9 leaves seven and is refused, as is a block with no zero.
    if (zero == em.size() || zero < 10) return false;
    // The SSL form also wants the last eight padding bytes to be 03. Since zero is at least 10
    // here, zero - 8 never goes below index 2 and the type byte is not read as a mark. The length
    // is written on success alone.
    if (ssl)
        for (size_t i = zero - 8; i < zero; ++i)
            if (em[i] != 3) return false;
    *message = em.size() - zero - 1;
    return true;
}

// The add returns 0 on success and 1 when the message is too long. Type-1 padding is a constant
// FF, so a null generator will do.
TEST(RsaPadding, Type1AddFillsTheBlockAndRefusesWhatDoesNotFit) {
    Bytes out(static_cast<size_t>(k));
    const Bytes message = filled(k - 11, 0x5A);
    ASSERT_EQ(RSA_padding_add_PKCS1_type_1(nullptr, out.data(), k, message.data(), k - 11), 0);
    EXPECT_EQ(out, block(1, filled(8, 0xFF), message));
    // One byte more, 54, would leave room for seven FF bytes, below the minimum of eight.
    EXPECT_EQ(RSA_padding_add_PKCS1_type_1(nullptr, out.data(), k, message.data(), k - 10), 1);
    // An empty message may come with a null pointer; the padding then grows to k - 3 = 61 bytes.
    ASSERT_EQ(RSA_padding_add_PKCS1_type_1(nullptr, out.data(), k, nullptr, 0), 0);
    EXPECT_EQ(out, block(1, filled(k - 3, 0xFF), {}));
}

TEST(RsaPadding, Type1CheckTable) {
    const Bytes m = hex("0102030405");
    // The paddings are counted by hand: with the 5-byte m, k - 8 = 56 padding bytes make 2 + 56 +
    // 1 + 5 = 64.
    const std::vector<CheckCase> cases = {
        {"eight FF", block(1, filled(8, 0xFF), filled(k - 11, 7)), true, size_t(k - 11)},
        {"long padding", block(1, filled(k - 3 - 5, 0xFF), m), true, 5},
        {"empty message", block(1, filled(k - 3, 0xFF), {}), true, 0},
        {"seven FF", block(1, filled(7, 0xFF), filled(k - 10, 7)), false, 0},
        {"ends in FF", block(1, filled(k - 2, 0xFF), {}, false), false, 0},
        {"block type 2", block(2, filled(k - 8, 0xFF), m), false, 0},
        {"block type 0", block(0, filled(k - 8, 0xFF), m), false, 0},
        {"padding not FF", block(1, filled(k - 8, 0xFE), m), false, 0},
        {"non-zero after FF",
         [&] {
             Bytes b = block(1, filled(k - 8, 0xFF), m);
             // The message takes indexes 59 to 63, so k - 6 = 58 is the separator. Overwriting it
             // makes the first byte after the FF run neither FF nor zero.
             b[k - 6] = 1;
             return b;
         }(),
         false, 0},
    };
    for (const CheckCase& c : cases) {
        // Catches a miscounted row, which would otherwise be refused for its length and not for
        // the fault its name gives.
        ASSERT_EQ(c.block.size(), size_t(k)) << c.name;
        Bytes out(static_cast<size_t>(k));
        int32_t length = -1;
        // The check takes the block without its leading zero, hence data() + 1 and k - 1, and the
        // modulus size k as a separate argument.
        const int result =
            RSA_padding_check_PKCS1_type_1(out.data(), &length, c.block.data() + 1, k - 1, k);
        // The table fixes just success or refusal; which code a bad block gives is left open.
        EXPECT_EQ(result == 0, c.good) << c.name;
        if (c.good) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + length),
                      Bytes(c.block.end() - std::ptrdiff_t(c.message), c.block.end()))
                << c.name;
        }
    }
    // The block must fill the modulus exactly: one byte more or less is refused.
    const Bytes good = block(1, filled(k - 8, 0xFF), m);
    // Both calls use a good block, so the length is all that can be refused: k - 2 and k bytes are
    // given where k - 1 are due, and each answers 2.
    Bytes out(static_cast<size_t>(k));
    int32_t length;
    EXPECT_EQ(RSA_padding_check_PKCS1_type_1(out.data(), &length, good.data() + 1, k - 2, k), 2);
    EXPECT_EQ(RSA_padding_check_PKCS1_type_1(out.data(), &length, good.data(), k, k), 2);
}

// Each row is checked four ways: plain and SSL, through the constant-time function on the whole
// block and through the entry that starts after the leading byte.
TEST(RsaPadding, Type2CheckTableInBothFormsAndBothEntries) {
    const Bytes m = hex("A1A2A3");
    // 9C is neither zero nor 03, so the filler can't end the padding or pass for an SSL mark.
    auto random_padding = [](size_t n) { return filled(n, 0x9C); };
    // Gives random + 8 bytes, the 03 marks last. With the 3-byte m, k - 11 - 3 = 50 filler bytes
    // and 8 marks fill the k - 6 = 58 bytes of padding.
    auto ssl_padding = [](size_t random) {
        Bytes p = filled(random, 0x9C);
        p.insert(p.end(), 8, 3);
        return p;
    };
    struct Type2Case {
        const char* name;
        Bytes block;
        bool good_plain;
        bool good_ssl;
    };
    // Where a row is good in plain form and bad in SSL form, the marks alone decide. Seven padding
    // bytes put the separator at index 9 of the whole block, one too early for both forms.
    const std::vector<Type2Case> cases = {
        {"eight padding bytes", block(2, random_padding(8), filled(k - 11, 1)), true, false},
        {"long padding", block(2, random_padding(k - 3 - 3), m), true, false},
        {"empty message", block(2, random_padding(k - 3), {}), true, false},
        {"zero at index 8 of the block", block(2, random_padding(7), filled(k - 10, 1)), false,
         false},
        {"no zero", block(2, random_padding(k - 2), {}, false), false, false},
        {"block type 1", block(1, random_padding(k - 6), m), false, false},
        {"leading byte not zero",
         [&] {
             Bytes b = block(2, random_padding(k - 6), m);
             b[0] = 1;
             return b;
         }(),
         false, false},
        {"SSL form", block(2, ssl_padding(k - 11 - 3), m), true, true},
        {"SSL form, eight 03 only", block(2, ssl_padding(0), filled(k - 11, 4)), true, true},
        {"SSL form, one mark wrong",
         [&] {
             Bytes b = block(2, ssl_padding(k - 11 - 3), m);
             // The message starts at 61 and the separator is at 60, so k - 5 = 59 is the last of
             // the eight marks.
             b[k - 5] = 4;
             return b;
         }(),
         true, false},
        {"seven 03",
         [&] {
             // 51 filler bytes and 7 marks again make 58. The byte eight places before the
             // separator is then 9C, which SSL form refuses.
             Bytes p = filled(k - 3 - 3 - 7, 0x9C);
             p.insert(p.end(), 7, 3);
             return block(2, p, m);
         }(),
         true, false},
    };
    for (const Type2Case& c : cases) {
        ASSERT_EQ(c.block.size(), size_t(k)) << c.name;
        for (const bool ssl : {false, true}) {
            const bool good = ssl ? c.good_ssl : c.good_plain;
            size_t expected = 0;
            // Holds the plain reading to the hand-made table first, since the random test below
            // relies on it as its reference.
            EXPECT_EQ(plain_type_2(c.block, ssl, &expected), good) << c.name;
            // k - 11 bytes is the longest message a good block can hold, so the output needs no
            // more room than that.
            Bytes out(size_t(k - 11), 0xEE);
            int32_t length = -1;
            const int ct = RSA_padding_check_type_2_ct(out.data(), &length, c.block.data(), k, ssl);
            Bytes out2(size_t(k - 11), 0xEE);
            int32_t length2 = -1;
            const int entry = RSA_padding_check_SSLv23(out2.data(), &length2, c.block.data() + 1,
                                                       k - 1, k, ssl ? ALG_FLAG_SSL_PADDING : 0);
            EXPECT_EQ(ct == 0, good) << c.name << (ssl ? " (SSL)" : "");
            // The entry sees the block after its leading byte only.
            Bytes zero_led = c.block;
            // For the row with a leading 01, the constant-time function refuses but the entry
            // can't see that byte and accepts the plain form. The reference is therefore asked
            // about the block with the byte set to zero.
            zero_led[0] = 0;
            size_t ignored;
            EXPECT_EQ(entry == 0, plain_type_2(zero_led, ssl, &ignored))
                << c.name << (ssl ? " (SSL)" : "");
            // Length and output are compared for good blocks alone; nothing is expected of them
            // after a refusal.
            if (!good) continue;
            EXPECT_EQ(size_t(length), expected) << c.name;
            EXPECT_EQ(Bytes(out.begin(), out.begin() + length),
                      Bytes(c.block.end() - std::ptrdiff_t(expected), c.block.end()))
                << c.name;
            EXPECT_EQ(length2, length) << c.name;
        }
    }
    Bytes out(static_cast<size_t>(k));
    int32_t length;
    const Bytes good = block(2, random_padding(k - 6), m);
    EXPECT_EQ(RSA_padding_check_PKCS1_type_2(out.data(), &length, good.data() + 1, k - 1, k), 0);
    EXPECT_EQ(RSA_padding_check_PKCS1_type_2(out.data(), &length, good.data(), k, k),
              2);  // a block of length k
}

TEST(RsaPadding, ConstantTimeCheckAgreesWithThePlainRulesOnRandomBlocks) {
    // A fixed seed gives the same 4000 blocks on every run, so a failure can be repeated.
    std::mt19937_64 rng(5);
    for (int i = 0; i < 4000; ++i) {
        // Sizes run from 11 to 70. At 11 a good block has its separator at index 10 and an empty
        // message, and the output has no bytes.
        const int32_t size = 11 + int32_t(rng() % 60);
        Bytes em = crypto_test::random_bytes(rng, size_t(size));
        // Bias towards nearly good blocks: type bytes right, few zeros, 03 runs.
        if (rng() % 4) em[0] = 0;
        // True three times in four, so that most blocks get past the type byte and reach the
        // padding rules.
        if (rng() % 4) em[1] = 2;
        for (int32_t j = 2; j < size; ++j)
            if (em[j] == 0 && rng() % 3) em[j] = 1;
        // Half the blocks get a planted zero anywhere from index 2 to the last byte, so separators
        // too early, just in time and at the very end all come up.
        if (rng() % 2) {
            const int32_t zero = 2 + int32_t(rng() % size_t(size - 2));
            em[size_t(zero)] = 0;
            // The lower bound of 2 keeps the run off the type byte. With the zero at 5, the marks
            // cover indexes 2 to 4 and the padding is still too short.
            if (rng() % 2)
                for (int32_t j = std::max(2, zero - 8); j < zero; ++j) em[size_t(j)] = 3;
        }
        for (const bool ssl : {false, true}) {
            size_t expected = 0;
            const bool good = plain_type_2(em, ssl, &expected);
            Bytes out(size_t(size - 11));
            int32_t length = -1;
            // Stops at the first disagreement and prints the whole block, which is enough to
            // replay it.
            ASSERT_EQ(RSA_padding_check_type_2_ct(out.data(), &length, em.data(), size, ssl) == 0,
                      good)
                << to_hex(em) << (ssl ? " (SSL)" : "");
            if (good) {
                ASSERT_EQ(size_t(length), expected);
                ASSERT_EQ(Bytes(out.begin(), out.begin() + length),
                          Bytes(em.end() - std::ptrdiff_t(expected), em.end()));
            }
        }
    }
}

TEST(RsaPadding, Type2AddDrawsNonZeroPaddingAndRefusesWhatDoesNotFit) {
    PRNG* generator = PRNG_get_default();
    const int32_t k128 = 128;
    Bytes out(static_cast<size_t>(k128));
    // 117 is 128 - 11, the longest message for this block size.
    const Bytes message = filled(117, 0x42);
    for (const uint32_t flags : {0u, ALG_FLAG_SSL_PADDING}) {
        // Plain padding for a 20-byte message has 105 random bytes. A uniform draw of that many
        // holds a zero about one time in three, so 20 rounds almost surely need zeros replaced.
        for (int round = 0; round < 20; ++round) {
            ASSERT_EQ(
                RSA_padding_add_SSLv23(generator, out.data(), k128, message.data(), 20, flags), 0);
            size_t length = 0;
            ASSERT_TRUE(plain_type_2(out, flags != 0, &length));
            // A zero left in the padding would be taken for the separator and make the message
            // look longer than 20, so this also tests that the padding has none.
            EXPECT_EQ(length, 20u);
            EXPECT_EQ(Bytes(out.end() - 20, out.end()),
                      Bytes(message.begin(), message.begin() + 20));
        }
        // A 1024-bit key carries at most 117 bytes.
        EXPECT_EQ(RSA_padding_add_SSLv23(generator, out.data(), k128, message.data(), 117, flags),
                  0);
        EXPECT_EQ(RSA_padding_add_SSLv23(generator, out.data(), k128, message.data(), 118, flags),
                  1);
    }
    EXPECT_EQ(RSA_padding_add_PKCS1_type_2(nullptr, out.data(), k128, message.data(), 10), 2);
    // A generator that fails on the first fill: 2.
    PRNG broken{[](PRNG*, uint8_t*, int) { return -1; }, nullptr, nullptr, nullptr, 0};
    EXPECT_EQ(RSA_padding_add_PKCS1_type_2(&broken, out.data(), k128, message.data(), 10), 2);
    // A generator that only ever answers zero bytes: 1, and no endless loop.
    PRNG zeros{[](PRNG*, uint8_t* b, int n) {
                   // Reports a full fill, so the refusal must come from the bytes themselves and
                   // not from the return value.
                   std::fill(b, b + n, 0);
                   return n;
               },
               nullptr, nullptr, nullptr, 0};
    EXPECT_EQ(RSA_padding_add_PKCS1_type_2(&zeros, out.data(), k128, message.data(), 10), 1);
}

}  // namespace
