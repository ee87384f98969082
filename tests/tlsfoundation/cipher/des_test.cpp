// DES, triple DES and DESX: the FIPS 81 examples in every mode under every split, the NIST
// SP 800-17 known-answer tables (also through triple DES with equal keys), an SP 800-67 triple-DES
// example, key parity and weak-key handling, and the partial-block rules of the CBC loop.
#include <gtest/gtest.h>

#include <cstring>

#include "common/cipher/des.h"
#include "common/evp/evp.h"
#include "tests/tlsfoundation/evp/crypto_test_support.h"

namespace {

using namespace crypto_test;

// Fixture for tests that run ciphers through the envelope; tests that call the DES functions
// directly use plain TEST.
class Des : public ToolkitTest {};

const char* const kFipsKey = "0123456789abcdef";
const char* const kFipsIv = "1234567890abcdef";
// Three whole blocks, so ECB and CBC can take it without padding. The spaces merely separate the
// blocks.
const char* const kFipsPlain = "4e6f772069732074 68652074696d6520 666f7220616c6c20";  // "Now is the time for all "

TEST_F(Des, Fips81EveryModeUnderEverySplit) {
    // DES-CFB and DES-OFB agree in their first block, since both XOR the plaintext with E(iv), and
    // part from the second on. The name des has to give the same answer as DES-CBC.
    const struct {
        const char* name;
        const char* cipher;
    } cases[] = {
        {"DES-ECB", "3fa40e8a984d4815 6a271787ab8883f9 893d51ec4b563b53"},
        {"DES-CBC", "e5c7cdde872bf27c 43e934008c389c0f 683788499a7c05f6"},
        {"des", "e5c7cdde872bf27c 43e934008c389c0f 683788499a7c05f6"},
        {"DES-CFB", "f3096249c7f46e51 a69e839b1a92f784 03467133898ea622"},
        {"DES-OFB", "f3096249c7f46e51 35f24a242eeb3d3f 3d6d5be3255af8c3"},
    };
    const Bytes key = hex(kFipsKey), iv = hex(kFipsIv), plain = hex(kFipsPlain);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes cipher = hex(c.cipher);
        // The output must not depend on how the 24 bytes are cut into calls, so a block that
        // straddles two calls has to be buffered and a stream mode has to remember its place
        // within a block.
        for (const auto& pieces : splits_of(plain.size())) {
            ASSERT_EQ(run_cipher(c.name, key, iv, true, plain, pieces), cipher);
            ASSERT_EQ(run_cipher(c.name, key, iv, false, cipher, pieces), plain);
        }
    }
}

// SP 800-17 variable-plaintext known answers: key 01..01, plaintext with one bit set.
const char* const kVariablePlaintext[64] = {
    "95f8a5e5dd31d900", "dd7f121ca5015619", "2e8653104f3834ea", "4bd388ff6cd81d4f", "20b9e767b2fb1456",
    "55579380d77138ef", "6cc5defaaf04512f", "0d9f279ba5d87260", "d9031b0271bd5a0a", "424250b37c3dd951",
    "b8061b7ecd9a21e5", "f15d0f286b65bd28", "add0cc8d6e5deba1", "e6d5f82752ad63d1", "ecbfe3bd3f591a5e",
    "f356834379d165cd", "2b9f982f20037fa9", "889de068a16f0be6", "e19e275d846a1298", "329a8ed523d71aec",
    "e7fce22557d23c97", "12a9f5817ff2d65d", "a484c3ad38dc9c19", "fbe00a8a1ef8ad72", "750d079407521363",
    "64feed9c724c2faf", "f02b263b328e2b60", "9d64555a9a10b852", "d106ff0bed5255d7", "e1652c6b138c64a5",
    "e428581186ec8f46", "aeb5f5ede22d1a36", "e943d7568aec0c5c", "df98c8276f54b04b", "b160e4680f6c696f",
    "fa0752b07d9c4ab8", "ca3a2b036dbc8502", "5e0905517bb59bcf", "814eeb3b91d90726", "4d49db1532919c9f",
    "25eb5fc3f8cf0621", "ab6a20c0620d1c6f", "79e90dbc98f92cca", "866ecedd8072bb0e", "8b54536f2f3e64a8",
    "ea51d3975595b86b", "caffc6ac4542de31", "8dd45a2ddf90796c", "1029d55e880ec2d0", "5d86cb23639dbea9",
    "1d1ca853ae7c0c5f", "ce332329248f3228", "8405d1abe24fb942", "e643d78090ca4207", "48221b9937748a23",
    "dd7c0bbd61fafd54", "2fbc291a570db5c4", "e07c30d7e4e26e12", "0953e2258e8e90a1", "5b711bc4ceebf2ee",
    "cc083f1e6d9e85f6", "d2fd8867d50d2dfe", "06e7ea22ce92708f", "166b40b44aba4bd6",
};

// SP 800-17 variable-key known answers: plaintext 0, key with one non-parity bit set.
const char* const kVariableKey[56] = {
    "95a8d72813daa94d", "0eec1487dd8c26d5", "7ad16ffb79c45926", "d3746294ca6a6cf3", "809f5f873c1fd761",
    "c02faffec989d1fc", "4615aa1d33e72f10", "2055123350c00858", "df3b99d6577397c8", "31fe17369b5288c9",
    "dfdd3cc64dae1642", "178c83ce2b399d94", "50f636324a9b7f80", "a8468ee3bc18f06d", "a2dc9e92fd3cde92",
    "cac09f797d031287", "90ba680b22aeb525", "ce7a24f350e280b6", "882bff0aa01a0b87", "25610288924511c2",
    "c71516c29c75d170", "5199c29a52c9f059", "c22f0a294a71f29f", "ee371483714c02ea", "a81fbd448f9e522f",
    "4f644c92e192dfed", "1afa9a66a6df92ae", "b3c1cc715cb879d8", "19d032e64ab0bd8b", "3cfaa7a7dc8720dc",
    "b7265f7f447ac6f3", "9db73b3c0d163f54", "8181b65babf4a975", "93c9b64042eaa240", "5570530829705592",
    "8638809e878787a0", "41b9a79af79ac208", "7a9be42f2009a892", "29038d56ba6d2745", "5495c6abf1e5df51",
    "ae13dbd561488933", "024d1ffa8904e389", "d1399712f99bf02e", "14c1d7c1cffec79e", "1de5279dae3bed6f",
    "e941a33f85501303", "da99dbbc9a03f379", "b7fc92f91d8e92e9", "ae8e5caa3ca04e85", "9cc62df43b6eed74",
    "d863dbb5c59a91a0", "a1ab2190545b91d7", "0875041e64c570f7", "5a594528bebef1cc", "fcdb3291de21f0c0",
    "869efd7f9f265a09",
};

// An 8-byte block with a single bit set, counted from the most significant bit of byte 0, in the
// order of the tables. Bit 10 gives byte 1 the value 0x80 >> 2 = 0x20. The argument must be 0 to
// 63.
Bytes one_bit(int bit) {
    Bytes b(8, 0);
    b[size_t(bit / 8)] = uint8_t(0x80 >> (bit % 8));
    return b;
}

// Concatenates n copies, which turns one 8-byte DES key into a 16-byte or 24-byte triple-DES key
// with equal parts.
Bytes times(const Bytes& b, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST_F(Des, Sp800_17VariablePlaintextAlsoThroughTripleDesWithEqualKeys) {
    // Each byte has nothing but its parity bit set, so the 56 bits DES uses are all zero. This is
    // also a weak key, so the test depends on key checking being switched off.
    const Bytes key = hex("0101010101010101");
    for (int bit = 0; bit < 64; ++bit) {
        SCOPED_TRACE(bit);
        const Bytes plain = one_bit(bit), cipher = hex(kVariablePlaintext[bit]);
        EXPECT_EQ(run_cipher("DES-ECB", key, {}, true, plain), cipher);
        // Triple DES encrypts, decrypts and encrypts again. With equal keys the first two stages
        // cancel, leaving a single encryption, so the single-DES table applies unchanged.
        EXPECT_EQ(run_cipher("DES-EDE3", times(key, 3), {}, true, plain), cipher);
        EXPECT_EQ(run_cipher("DES-EDE", times(key, 2), {}, true, plain), cipher);
        EXPECT_EQ(run_cipher("DES-EDE3", times(key, 3), {}, false, cipher), plain);
    }
}

TEST_F(Des, Sp800_17VariableKeyAlsoThroughTripleDesWithEqualKeys) {
    const Bytes plain(8, 0);
    // Counts table rows apart from key bits, because parity bits have no row: bit 8, the first of
    // the second byte, uses row 7.
    int row = 0;
    for (int bit = 0; bit < 64; ++bit) {
        // The lowest bit of each key byte is parity and does not affect the cipher. The skip has
        // to come before row is advanced, or the later keys would be matched with the wrong
        // answers.
        if (bit % 8 == 7) continue;  // parity bits
        SCOPED_TRACE(bit);
        Bytes key = hex("0101010101010101");
        // The bit is added to a byte that already holds 01, so bit 0 gives 81, which has even
        // parity. Such a key is accepted as long as checking is off.
        key[size_t(bit / 8)] |= uint8_t(0x80 >> (bit % 8));
        const Bytes cipher = hex(kVariableKey[row++]);
        EXPECT_EQ(run_cipher("DES-ECB", key, {}, true, plain), cipher);
        // With a zero IV the first CBC block is plain ECB, so the same table row also covers the
        // CBC path of triple DES.
        EXPECT_EQ(run_cipher("DES-EDE3-CBC", times(key, 3), Bytes(8, 0), true, plain), cipher);
        EXPECT_EQ(run_cipher("DES-ECB", key, {}, false, cipher), plain);
    }
    // 64 bits less 8 parity bits; this confirms that the loop reached the end of the table.
    EXPECT_EQ(row, 56);
}

TEST_F(Des, KnownAnswersWithDistinctKeys) {
    EXPECT_EQ(to_hex(run_cipher("DES-ECB", hex("133457799bbcdff1"), {}, true, hex("0123456789abcdef"))),
              "85e813540f0ab405");
    // SP 800-67: three distinct keys, "The qufck brown fox jump".
    const Bytes keys = hex("0123456789abcdef 23456789abcdef01 456789abcdef0123");
    const Bytes plain = hex("5468652071756663 6b2062726f776e20 666f78206a756d70");
    const Bytes cipher = hex("a826fd8ce53b855f cce21c8112256fe6 68d5c05dd9b6b900");
    // With three distinct keys a swapped key order or a skipped stage changes the result, which
    // the equal-key tests above cannot reveal.
    EXPECT_EQ(run_cipher("DES-EDE3", keys, {}, true, plain), cipher);
    EXPECT_EQ(run_cipher("DES-EDE3", keys, {}, false, cipher), plain);
}

TEST_F(Des, TwoKeyEdeUsesTheFirstKeyAgainAsTheThird) {
    std::mt19937_64 rng(5);
    // 40 bytes are five whole blocks, so one plaintext suits ECB and CBC as well as the stream
    // modes.
    const Bytes k = random_bytes(rng, 16), iv = random_bytes(rng, 8), plain = random_bytes(rng, 40);
    Bytes k3 = k;
    // Spells out the three-key form K1 K2 K1, which must give the same ciphertext as the 16-byte
    // key.
    k3.insert(k3.end(), k.begin(), k.begin() + 8);
    for (auto [two, three] : {std::pair{"DES-EDE", "DES-EDE3"}, std::pair{"DES-EDE-CBC", "DES-EDE3-CBC"},
                              std::pair{"DES-EDE-CFB", "DES-EDE3-CFB"}, std::pair{"DES-EDE-OFB", "DES-EDE3-OFB"}}) {
        SCOPED_TRACE(two);
        EXPECT_EQ(run_cipher(two, k, iv, true, plain), run_cipher(three, k3, iv, true, plain));
    }
}

TEST(DesKeys, EvenParityKeyGivesTheScheduleOfTheCorrectedKey) {
    const Bytes good = hex("0123456789abcdef");
    Bytes even = good;
    // Flipping the lowest bit touches nothing but parity: 01 becomes 00 and 23 becomes 22.
    for (auto& b : even) b ^= 1;  // every byte now has even parity
    EXPECT_EQ(DES_CHECK_KEY_PARITY(good.data()), 1);
    EXPECT_EQ(DES_CHECK_KEY_PARITY(even.data()), 0);
    DES_KEY_SCHEDULE a, b;
    ASSERT_EQ(DES_SET_KEY(good.data(), &a), 0);
    ASSERT_EQ(DES_SET_KEY(even.data(), &b), 0);
    // Compares the schedules byte for byte, so the parity bits must leave no trace anywhere in the
    // structure.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    Bytes corrected = even;
    // Corrects the key in place by adjusting the parity bits alone, which is why the original key
    // comes back exactly.
    DES_SET_ODD_PARITY(corrected.data());
    EXPECT_EQ(corrected, good);
}

TEST(DesKeys, CheckingSwitchRefusesBadParityAndWeakKeys) {
    // The first four are the weak keys of DES, whose round keys are all the same. The last two are
    // semi-weak keys, and DES_IS_WEAK_KEY has to report those as well.
    const Bytes weak[] = {hex("0101010101010101"), hex("fefefefefefefefe"), hex("1f1f1f1f0e0e0e0e"),
                          hex("e0e0e0e0f1f1f1f1"), hex("01fe01fe01fe01fe"), hex("fee0fee0fef1fef1")};
    for (const Bytes& k : weak) EXPECT_EQ(DES_IS_WEAK_KEY(k.data()), 1) << to_hex(k);
    // The second key is the first with the lowest bit of each byte cleared, so its parity is wrong
    // but it is not weak.
    const Bytes fine = hex("0123456789abcdef"), even = hex("0022446688aaccee");
    EXPECT_EQ(DES_IS_WEAK_KEY(fine.data()), 0);
    DES_KEY_SCHEDULE ks;
    // The switch is state shared by all callers of DES_SET_KEY and is expected to be off at the
    // start; while it is off, both doubtful keys are accepted.
    ASSERT_FALSE(DES_key_checking());
    EXPECT_EQ(DES_SET_KEY(weak[0].data(), &ks), 0);
    EXPECT_EQ(DES_SET_KEY(even.data(), &ks), 0);
    DES_set_key_checking(true);
    // This key has correct parity, so -2 can come from nothing but the weak-key test. The next key
    // is not weak, so its -1 stands for parity alone.
    EXPECT_EQ(DES_SET_KEY(weak[0].data(), &ks), -2);
    EXPECT_EQ(DES_SET_KEY(even.data(), &ks), -1);
    EXPECT_EQ(DES_SET_KEY(fine.data(), &ks), 0);
    // Must be switched off again, since other tests here set weak or even-parity keys and would be
    // refused. The checks made while it is on are EXPECTs, so a failure among them still reaches
    // this line.
    DES_set_key_checking(false);
}

TEST(DesModes, CbcPartialFinalBlock) {
    DES_KEY_SCHEDULE ks;
    ASSERT_EQ(DES_SET_KEY(hex(kFipsKey).data(), &ks), 0);
    const Bytes plain = hex("4e6f772069732074 68652074");  // 12 bytes
    Bytes padded = plain;
    // The reference input: the same 12 bytes filled up with zeros to two whole blocks.
    padded.resize(16, 0);
    Bytes iv = hex(kFipsIv), full(16), part(16, 0xee);
    DES_CBC_ENCRYPT(padded.data(), full.data(), 16, &ks, iv.data(), 1);
    // The call above left its last ciphertext block in iv, so the starting value has to be
    // restored before the second run.
    iv = hex(kFipsIv);
    // Encrypting rounds the length up to a whole block: 12 bytes in, 16 bytes out. The output
    // buffer must have room for that.
    DES_CBC_ENCRYPT(plain.data(), part.data(), 12, &ks, iv.data(), 1);
    EXPECT_EQ(part, full);  // 16 bytes written, the last block zero-filled
    // The last complete ciphertext block stays behind in iv, ready to chain into a following call.
    EXPECT_EQ(Bytes(iv.begin(), iv.end()), Bytes(full.begin() + 8, full.end()));

    // Decrypting 12 bytes writes 12: the whole block is right, and nothing is read or written past
    // the length (a partial ciphertext block has no plaintext of its own).
    Bytes back(16, 0xee);
    iv = hex(kFipsIv);
    DES_CBC_ENCRYPT(full.data(), back.data(), 12, &ks, iv.data(), 0);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 8), Bytes(plain.begin(), plain.begin() + 8));
    // The 0xee filler must still stand in the last 4 bytes, which proves that decryption stopped
    // at 12 and did not round up.
    EXPECT_EQ(Bytes(back.begin() + 12, back.end()), Bytes(4, 0xee));
}

TEST(DesModes, Cfb64PositionCarriesAcrossCalls) {
    DES_KEY_SCHEDULE ks;
    ASSERT_EQ(DES_SET_KEY(hex(kFipsKey).data(), &ks), 0);
    const Bytes plain = hex(kFipsPlain);
    Bytes reg = hex(kFipsIv), one(13), two(13);
    // Counts the bytes already used of the current key-stream block, 0 to 7. It belongs together
    // with the register, so both must be reset to start a new message.
    int position = 0;
    DES_CFB64_ENCRYPT(plain.data(), one.data(), 13, &ks, reg.data(), &position, 1);
    // 13 bytes are one full block and 5 bytes of the next.
    EXPECT_EQ(position, 5);
    reg = hex(kFipsIv);
    position = 0;
    DES_CFB64_ENCRYPT(plain.data(), two.data(), 5, &ks, reg.data(), &position, 1);
    // Resumes in the middle of a block: 3 bytes finish the first block and 5 go into the second,
    // so the position is (5 + 8) mod 8 = 5 again.
    DES_CFB64_ENCRYPT(plain.data() + 5, two.data() + 5, 8, &ks, reg.data(), &position, 1);
    EXPECT_EQ(position, 5);
    EXPECT_EQ(one, two);
    // The first 13 bytes of the DES-CFB answer in the table above, which ties the direct call to
    // the envelope's result.
    EXPECT_EQ(to_hex(one), "f3096249c7f46e51a69e839b1a");
}

TEST_F(Des, DesxIsWhitenedDesInCbc) {
    std::mt19937_64 rng(9);
    // The 24 key bytes are three parts of 8: the DES key, the value XORed in before DES and the
    // value XORed in after it.
    const Bytes key = random_bytes(rng, 24), iv = random_bytes(rng, 8), plain = random_bytes(rng, 32);
    const Bytes cipher = run_cipher("DESX-CBC", key, iv, true, plain);
    // Each block: c = out_white ^ DES(k, p ^ in_white ^ chain), and the chain is c.
    Bytes chain = iv, expected;
    const Bytes des_key(key.begin(), key.begin() + 8);
    for (size_t at = 0; at < plain.size(); at += 8) {
        Bytes block(8);
        for (int i = 0; i < 8; ++i) block[size_t(i)] = plain[at + size_t(i)] ^ key[8 + size_t(i)] ^ chain[size_t(i)];
        // A single ECB block under the first key part gives the bare DES step, so the construction
        // is rebuilt from a cipher already checked against published answers.
        Bytes c = run_cipher("DES-ECB", des_key, {}, true, block);
        for (int i = 0; i < 8; ++i) c[size_t(i)] ^= key[16 + size_t(i)];
        expected.insert(expected.end(), c.begin(), c.end());
        // The chain takes the block after the output whitening, that is, the ciphertext as sent.
        // Copying it before the XOR above would be wrong from the second block on.
        chain = c;
    }
    EXPECT_EQ(cipher, expected);
    // Decrypts under the name desx, so that name has to lead to the same cipher as DESX-CBC.
    EXPECT_EQ(run_cipher("desx", key, iv, false, cipher), plain);
}

}  // namespace
