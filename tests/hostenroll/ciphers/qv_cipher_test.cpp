// The stored-secret ciphers: DES against FIPS 81 and NIST SP 800-17 known answers and against
// nettle's DES, the own block cipher against vectors from the independent Python implementation
// beside the record fixtures, the chaining and tail rules, the crypto-core types against their
// Python model, and the refusals.
#include "hostenroll/ciphers/qv_cipher.h"

#include <gtest/gtest.h>
#include <nettle/des.h>

#include <random>
#include <string>
#include <vector>

#include "hostenroll/ciphers/core_paths.h"
#include "hostenroll/ciphers/des.h"
#include "hostenroll/ciphers/own_cipher.h"
#include "tests/hostenroll/support/hex.h"
#include "tests/hostenroll/support/run_program.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testhex::from_hex;
using testhex::hex;

// Takes the low eight bits of each draw. The tests seed the generator with constants, so a failing
// case comes back unchanged in the next run.
Bytes random_bytes(size_t n, std::mt19937& rng) {
    Bytes v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// The block is passed by value, because the cipher works in place and callers go on using their
// plaintext.
Bytes des_ecb(const Bytes& key, Bytes block) {
    hostenroll::ciphers::DesSchedule ks;
    hostenroll::ciphers::des_make_schedule(key.data(), ks);
    hostenroll::ciphers::des_encrypt_block(ks, block.data());
    return block;
}

Bytes nettle_des(const Bytes& key, const Bytes& block) {
    des_ctx ctx;
    des_set_key(&ctx, key.data());  // weak keys are reported but still set
    Bytes out(8);
    des_encrypt(&ctx, 8, out.data(), block.data());
    return out;
}

TEST(Des, PublishedKnownAnswers) {
    const struct {
        const char *key, *plain, *cipher;
    } cases[] = {
        // FIPS 81, ECB example
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
        {"0123456789abcdef", "68652074696d6520", "6a271787ab8883f9"},
        {"0123456789abcdef", "666f7220616c6c20", "893d51ec4b563b53"},
        // SP 800-17: variable plaintext, variable key, permutation and substitution tables
        {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
        {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
        {"0101010101010101", "2000000000000000", "2e8653104f3834ea"},
        {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
        {"4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
        {"1046913489980131", "0000000000000000", "88d55e54f54c97b4"},
        {"7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b"},
        {"0131d9619dc1376e", "5cd54ca83def57da", "7a389d10354bd271"},
    };
    for (const auto& c : cases) {
        const Bytes key = from_hex(c.key), plain = from_hex(c.plain), cipher = from_hex(c.cipher);
        EXPECT_EQ(hex(des_ecb(key, plain)), c.cipher) << c.key << " " << c.plain;
        // The same schedule type and set-up function serve both directions; only the block
        // function differs.
        Bytes back = cipher;
        hostenroll::ciphers::DesSchedule ks;
        hostenroll::ciphers::des_make_schedule(key.data(), ks);
        hostenroll::ciphers::des_decrypt_block(ks, back.data());
        EXPECT_EQ(hex(back), c.plain);
        // Cipher type 1 on exactly one block is plain DES: the zero chain value changes nothing.
        Bytes buf = plain;
        ASSERT_EQ(QVEncipher(buf, key, 1), QV_CIPHER_OK);
        EXPECT_EQ(hex(buf), c.cipher);
    }
}

TEST(Des, SingleBitTablesAgreeWithNettle) {
    // The variable-plaintext and variable-key structure of SP 800-17, all 64 + 56 entries.
    const Bytes ones = from_hex("0101010101010101");
    for (int bit = 0; bit < 64; ++bit) {
        Bytes plain(8, 0);
        // Bits are counted from the left, so bit 10 sets plain[1] to 0x80 >> 2 = 0x20.
        plain[bit / 8] = uint8_t(0x80 >> (bit % 8));
        ASSERT_EQ(hex(des_ecb(ones, plain)), hex(nettle_des(ones, plain))) << "plaintext bit " << bit;
    }
    for (int bit = 0; bit < 64; ++bit) {
        if (bit % 8 == 7) continue;  // parity bits
        Bytes key = ones;
        // The base key has just its parity bits set, and the OR keeps them: bit 0 turns the first
        // byte into 0x81. The published table writes that key with 0x80, which is the same DES key
        // because the lowest bit of a byte is not used.
        key[bit / 8] |= uint8_t(0x80 >> (bit % 8));
        ASSERT_EQ(hex(des_ecb(key, Bytes(8, 0))), hex(nettle_des(key, Bytes(8, 0)))) << "key bit " << bit;
    }
    // Single bits do not show how several set bits act together, so random pairs of key and block
    // follow.
    std::mt19937 rng(46);
    for (int i = 0; i < 200; ++i) {
        const Bytes key = random_bytes(8, rng), block = random_bytes(8, rng);
        ASSERT_EQ(hex(des_ecb(key, block)), hex(nettle_des(key, block)));
    }
}

TEST(Des, ParityBitsAreIgnored) {
    std::mt19937 rng(3);
    // 37 bytes are four full blocks and a tail of five, so the comparison covers the chaining and
    // the tail rule as well.
    const Bytes data = random_bytes(37, rng);
    const Bytes key = from_hex("0123456789abcdef");
    Bytes reference = data;
    QVEncipher(reference, key, 1);
    for (int i = 0; i < 8; ++i) {
        Bytes flipped = key;
        flipped[i] ^= 1;
        Bytes buf = data;
        QVEncipher(buf, flipped, 1);
        EXPECT_EQ(buf, reference) << "parity bit of key byte " << i;
    }
}

// Type 1 against CBC built from nettle's DES with the chaining and tail rules written out.
TEST(Des, ChainedTypeOneMatchesNettleCbcWithTheTailRule) {
    std::mt19937 rng(81);
    // 8, 16 and 64 are whole blocks. 21 leaves a tail of five bytes, and 356 and 668 each leave
    // four (44 * 8 + 4 and 83 * 8 + 4).
    for (size_t n : {8u, 16u, 21u, 64u, 356u, 668u}) {
        const Bytes key = random_bytes(8, rng), data = random_bytes(n, rng);
        Bytes expected = data, chain(8, 0);
        // Integer division rounds down to whole blocks: 21 / 8 * 8 = 16.
        const size_t full = n / 8 * 8;
        for (size_t off = 0; off < full; off += 8) {
            Bytes block(expected.begin() + std::ptrdiff_t(off), expected.begin() + std::ptrdiff_t(off) + 8);
            // The chain starts as zeros, so the first block is enciphered as it is. Later ones are
            // first XORed with the ciphertext block before them.
            for (int i = 0; i < 8; ++i) block[i] ^= chain[i];
            chain = nettle_des(key, block);
            std::copy(chain.begin(), chain.end(), expected.begin() + std::ptrdiff_t(off));
        }
        // The tail is not padded. The last ciphertext block is enciphered once more and its
        // leading bytes are XORed over what is left, so the length stays the same. For 21 bytes,
        // positions 16 to 20 take pad[0] to pad[4]; for whole blocks the loop below does nothing.
        const Bytes pad = nettle_des(key, chain);
        for (size_t i = full; i < n; ++i) expected[i] ^= pad[i - full];

        Bytes buf = data;
        ASSERT_EQ(QVEncipher(buf, key, 1), QV_CIPHER_OK);
        EXPECT_EQ(hex(buf), hex(expected)) << n << " bytes";
    }
}

TEST(OwnCipher, VectorsOfTheIndependentImplementation) {
    const struct {
        const char *key, *plain, *cipher;
    } blocks[] = {
        {"517643663921726b", "0000000000000000", "e088f30d5bb80c1e"},
        {"0001020304050607", "08090a0b0c0d0e0f", "89e5c60b4e2f26e2"},
        {"fedcba9876543210", "0123456789abcdef", "0e35933449b846e7"},
    };
    for (const auto& c : blocks) {
        // Enciphered and deciphered in the same buffer, so the second check starts from the result
        // of the first.
        Bytes block = from_hex(c.plain);
        hostenroll::ciphers::own_encrypt_block(from_hex(c.key).data(), block.data());
        EXPECT_EQ(hex(block), c.cipher);
        hostenroll::ciphers::own_decrypt_block(from_hex(c.key).data(), block.data());
        EXPECT_EQ(hex(block), c.plain);
    }
    // 21 bytes give two full blocks and a five-byte tail, so the expected text pins the chaining
    // and the tail rule along with the block cipher. It is 21 bytes long as well.
    Bytes data(21);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    ASSERT_EQ(QVEncipher(data, from_hex("0011223344556677"), 0), QV_CIPHER_OK);
    EXPECT_EQ(hex(data), "87ae663019c8b8418bf704cf133d24f70eda629721");
}

// The first table must contain each of the 256 byte values, and entries of the second must lie
// between 0 and 3. A mistyped entry that leaves a value out or exceeds the range is caught here,
// before it shows up as a wrong ciphertext.
TEST(OwnCipher, TablesHaveTheirForm) {
    bool seen[256] = {};
    for (uint8_t v : hostenroll::ciphers::kOwnCipherT1) seen[v] = true;
    for (bool s : seen) EXPECT_TRUE(s);
    for (uint8_t v : hostenroll::ciphers::kOwnCipherT2) EXPECT_LE(v, 3);
}

// Below eight bytes there is no full block, so the chain value is still zero when the tail rule
// enciphers it. deadbeef therefore becomes 3e254de2, and enciphering a second time gives the same
// result as deciphering.
TEST(OwnCipher, ShortBufferIsXoredWithTheEncipheredZeroBlock) {
    const Bytes key = from_hex("517643663921726b");
    Bytes data = from_hex("deadbeef");
    ASSERT_EQ(QVEncipher(data, key, 0), QV_CIPHER_OK);
    // E(zero block) under this key begins e0 88 f3 0d.
    EXPECT_EQ(hex(data), hex(Bytes{0xde ^ 0xe0, 0xad ^ 0x88, 0xbe ^ 0xf3, 0xef ^ 0x0d}));
    ASSERT_EQ(QVEncipher(data, key, 0), QV_CIPHER_OK);  // the same XOR again undoes it
    EXPECT_EQ(hex(data), "deadbeef");
}

TEST(Chaining, WithoutATransformationEachBlockTakesThePreviousOutput) {
    Bytes data(16);
    for (int i = 0; i < 16; ++i) data[i] = uint8_t(i * 17 + 1);
    const Bytes original = data;
    // These type numbers select no cipher and take an empty key, but the buffer still goes through
    // the chaining XOR.
    for (int32_t type : {2, 5, -1}) {
        data = original;
        ASSERT_EQ(QVEncipher(data, {}, type), QV_CIPHER_OK);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(data[i], original[i]);
        // The first block is XORed with zeros and stays as it was, so the previous output equals
        // the original first block. For i = 8 that is 0x89 ^ 0x01 = 0x88.
        for (int i = 8; i < 16; ++i) EXPECT_EQ(data[i], original[i] ^ original[i - 8]);
        ASSERT_EQ(QVDecipher(data, {}, type), QV_CIPHER_OK);
        EXPECT_EQ(data, original);
    }
}

TEST(Chaining, DecipherInvertsEncipherForEveryTypeAndLength) {
    std::mt19937 rng(1121);
    std::vector<size_t> lengths;
    // Lengths 0 to 70 cover each possible tail size with no full block and with one to seven of
    // them, and tails of up to six bytes after eight.
    for (size_t n = 0; n <= 70; ++n) lengths.push_back(n);
    for (size_t n : {356u, 512u, 668u, 932u, 1024u}) lengths.push_back(n);
    for (int32_t type : {0, 1, 2, 9}) {
        for (size_t n : lengths) {
            const Bytes key = random_bytes(8, rng), data = random_bytes(n, rng);
            Bytes buf = data;
            ASSERT_EQ(QVEncipher(buf, key, type), QV_CIPHER_OK);
            // Types 2 and 9 leave a single block unchanged, so a difference cannot be demanded of
            // them. Shorter buffers are left out because one XORed byte can stay the same by
            // chance: the pad byte is zero in about one of 256 cases.
            if (n >= 8 && type != 2 && type != 9) {
                EXPECT_NE(buf, data) << type << "/" << n;
            }
            if (n == 0) {
                EXPECT_TRUE(buf.empty());
            }
            ASSERT_EQ(QVDecipher(buf, key, type), QV_CIPHER_OK);
            ASSERT_EQ(buf, data) << "type " << type << ", " << n << " bytes";
        }
    }
}

TEST(Chaining, AlternatingDesKeysUseTheRightSchedule) {
    const Bytes k1 = from_hex("0123456789abcdef"), k2 = from_hex("fedcba9876543210");
    const Bytes plain = from_hex("4e6f772069732074");
    // From the second round on, each call follows one with the other key, so a schedule left over
    // from the previous call would give a wrong block.
    for (int round = 0; round < 3; ++round) {
        Bytes a = plain, b = plain;
        QVEncipher(a, k1, 1);
        QVEncipher(b, k2, 1);
        EXPECT_EQ(hex(a), "3fa40e8a984d4815");
        EXPECT_EQ(hex(b), hex(nettle_des(k2, plain)));
    }
}

TEST(Refusals, TypesAndLengthsThatCannotWorkLeaveTheBufferAlone) {
    const Bytes key16(16, 0x42);
    const Bytes original = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    // Each row has one thing wrong. Type 4 with 7 bytes gets its proper 16-byte key, so the length
    // is the cause; with 16 bytes of data the 8-byte key is. Types 0 and 1 have no row for short
    // data, because they accept it under the tail rule.
    const struct {
        int32_t type;
        size_t length;
        size_t key_length;
        int expected;
    } cases[] = {
        {3, 5, 8, QV_CIPHER_BAD_LENGTH},     // no full block before the tail
        {4, 7, 16, QV_CIPHER_BAD_LENGTH},
        {4, 16, 8, QV_CIPHER_BAD_ARGUMENT},  // type 4 takes a 16-byte key
        {0, 16, 7, QV_CIPHER_BAD_ARGUMENT},
        {1, 16, 0, QV_CIPHER_BAD_ARGUMENT},
    };
    for (const auto& c : cases) {
        for (bool encipher : {true, false}) {
            Bytes buf(original.begin(), original.begin() + std::ptrdiff_t(c.length));
            // The key is cut to the row's length from one 16-byte array, so even the row with
            // length 0 passes a valid pointer.
            const std::span<const uint8_t> key(key16.data(), c.key_length);
            const int status = encipher ? QVEncipher(buf, key, c.type) : QVDecipher(buf, key, c.type);
            EXPECT_EQ(status, c.expected) << "type " << c.type << ", " << c.length << " bytes";
            // The buffer must still equal the start of the original, which rules out a refusal
            // that comes after part of the work is done.
            EXPECT_TRUE(std::equal(buf.begin(), buf.end(), original.begin()));
        }
    }
    // Zero bytes are less than a block too, but they count as success, not as a bad length.
    for (int32_t type : {0, 1, 3, 4, 2}) {
        Bytes empty;
        EXPECT_EQ(QVEncipher(empty, key16, type), QV_CIPHER_OK);
    }
    Bytes buf(original.begin(), original.begin() + 5);
    const uint8_t des_key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(QVDesCbcEncipher(buf, des_key), QV_CIPHER_BAD_LENGTH);
    EXPECT_EQ(QVDesCbcDecipher(buf, des_key), QV_CIPHER_BAD_LENGTH);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), original.begin()));
    Bytes empty;
    EXPECT_EQ(QVDesCbcEncipher(empty, des_key), QV_CIPHER_OK);
}

// Types 3 and 4 (RC5-32/12-CBC) and the DES-CBC object path run through the crypto core's cipher
// objects; the Python model beside this file computes them from RFC 2040 and pycryptodome's DES.
TEST(CoreTypes, MatchThePythonModelAndRoundTrip) {
    std::mt19937 rng(2141);
    std::vector<size_t> lengths = {0, 8, 9, 15, 16, 17, 356, 668};
    for (size_t n = 8; n <= 100; ++n) lengths.push_back(n);  // 1-7 are refused (Refusals)
    struct Case {
        std::string kind;
        Bytes key, plain, cipher;
    };
    std::vector<Case> cases;
    std::string requests;
    for (size_t n : lengths) {
        // The kind is the word the Python model reads and, except for des, also the type number
        // that std::stoi passes to QVEncipher.
        for (const std::string kind : {"3", "4", "des"}) {
            // Type 4 takes 16 key bytes, the other two kinds eight. The fixed-size spans below
            // rely on this, since they do not check the length of the vector.
            Case c{kind, random_bytes(kind == "4" ? 16 : 8, rng), random_bytes(n, rng), {}};
            c.cipher = c.plain;
            const int status = kind == "des"
                                   ? QVDesCbcEncipher(c.cipher, std::span<const uint8_t, 8>(c.key.data(), 8))
                                   : QVEncipher(c.cipher, c.key, std::stoi(kind));
            ASSERT_EQ(status, QV_CIPHER_OK) << kind << ", " << n << " bytes";
            Bytes back = c.cipher;
            ASSERT_EQ(kind == "des" ? QVDesCbcDecipher(back, std::span<const uint8_t, 8>(c.key.data(), 8))
                                    : QVDecipher(back, c.key, std::stoi(kind)),
                      QV_CIPHER_OK);
            ASSERT_EQ(hex(back), hex(c.plain)) << kind << ", " << n << " bytes";
            // One line per request, in the same order as the cases vector, because the answers are
            // matched by position. For an empty plaintext the line ends after the blank.
            requests += kind + " " + hex(c.key) + " " + hex(c.plain) + "\n";
            cases.push_back(std::move(c));
        }
    }
    // All requests go through a single Python process. The initial chain value is passed on the
    // command line, so both sides work from the same constant.
    const auto r = testrun::run({"/usr/bin/python3",
                                 testrun::env("PROJECT_SOURCE_DIR") + "/tests/hostenroll/ciphers/cipher_peer.py",
                                 hex(hostenroll::ciphers::kCoreCipherIv, 8)},
                                requests);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const auto lines = r.lines();
    // The counts must agree before the loop below indexes both lists with the same number.
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(lines[i], hex(cases[i].cipher)) << cases[i].kind << ", " << cases[i].plain.size() << " bytes";
    }
    // A key byte's parity bit takes no part in DES.
    Bytes key = cases.back().key, a = cases.back().plain, b = a;
    // The last case is of the des kind with 100 bytes, so its 8-byte key fits, and chained blocks
    // and tail are both compared.
    ASSERT_EQ(QVDesCbcEncipher(a, std::span<const uint8_t, 8>(key.data(), 8)), QV_CIPHER_OK);
    key[3] ^= 1;
    ASSERT_EQ(QVDesCbcEncipher(b, std::span<const uint8_t, 8>(key.data(), 8)), QV_CIPHER_OK);
    EXPECT_EQ(a, b);
}

TEST(DesMac, PartialBlockFirstThenEveryFullBlock) {
    std::mt19937 rng(9797);
    for (size_t n : {0u, 3u, 8u, 13u, 24u, 61u}) {
        const Bytes key = random_bytes(8, rng), data = random_bytes(n, rng);
        const size_t full = n / 8 * 8;
        Bytes chain(8, 0);
        // The tail goes first, filled with zeros to a block. For 13 bytes, positions 8 to 12 and
        // three zeros are enciphered, and the block from 0 to 7 follows. Without a tail a block of
        // zeros takes that place, so an empty input gives the enciphered zero block.
        std::copy(data.begin() + std::ptrdiff_t(full), data.end(), chain.begin());
        chain = nettle_des(key, chain);
        for (size_t off = 0; off < full; off += 8) {
            // From here on it is ordinary CBC over the full blocks, and the last chain value is
            // the MAC.
            for (int i = 0; i < 8; ++i) chain[i] ^= data[off + i];
            chain = nettle_des(key, chain);
        }
        uint8_t mac[8];
        QVDesMac(std::span<const uint8_t, 8>(key.data(), 8), data, mac);
        EXPECT_EQ(hex(Bytes(mac, mac + 8)), hex(chain)) << n << " bytes";
    }
}

}  // namespace
