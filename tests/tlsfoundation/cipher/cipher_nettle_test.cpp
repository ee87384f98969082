// Random differential tests of the ciphers against nettle, an independent implementation: random
// keys, IVs and lengths through the envelope by name, fed in random pieces, for AES, DES and triple
// DES in every mode, RC4 with every routine and key length, and RC2 with any effective key bits.
#include <gtest/gtest.h>
#include <nettle/aes.h>
#include <nettle/arcfour.h>
#include <nettle/arctwo.h>
#include <nettle/cbc.h>
#include <nettle/cfb.h>
#include <nettle/des.h>

#include <functional>
#include <memory>
#include <string>

#include "common/cipher/rc2.h"
#include "common/cipher/rc4.h"
#include "common/evp/descriptors.h"
#include "common/evp/evp.h"
#include "tests/tlsfoundation/evp/crypto_test_support.h"

namespace {

using namespace crypto_test;

// Selects the chaining that nettle_run puts around a block cipher. Ecb and Cbc need input in whole
// blocks, while Cfb and Ofb take any length, because they XOR a key stream onto the data.
enum class Mode { Ecb, Cbc, Cfb, Ofb };

// One block cipher of nettle: a keyed context and its encrypt and decrypt functions.
struct NettleBlock {
    // Block size of the cipher itself in bytes, 16 for AES and 8 for DES, triple DES and RC2. It
    // stays so in the stream modes, unlike Case::block.
    size_t block;
    // Arguments are length in bytes, destination, source. The length has to be a multiple of
    // block.
    std::function<void(size_t, uint8_t*, const uint8_t*)> encrypt, decrypt;
};

// Shims with nettle's cipher-function shape, over a NettleBlock.
void nettle_encrypt(const void* ctx, size_t n, uint8_t* dst, const uint8_t* src) {
    // nettle's mode functions hand their context pointer back unchanged, so passing the
    // NettleBlock itself as the context lets one plain function pointer reach whatever cipher the
    // std::function holds.
    static_cast<const NettleBlock*>(ctx)->encrypt(n, dst, src);
}
void nettle_decrypt(const void* ctx, size_t n, uint8_t* dst, const uint8_t* src) {
    static_cast<const NettleBlock*>(ctx)->decrypt(n, dst, src);
}

// Runs the whole input through nettle in one call and returns output of the same length, with no
// padding. The IV is taken by value because the CBC and CFB functions overwrite it as they chain;
// the caller's copy must survive, since the test passes the same IV to the envelope afterwards.
// Ecb ignores it.
Bytes nettle_run(const NettleBlock& c, Mode mode, Bytes iv, const Bytes& in, bool encrypt) {
    Bytes out(in.size());
    switch (mode) {
        case Mode::Ecb:
            if (encrypt) c.encrypt(in.size(), out.data(), in.data());
            else c.decrypt(in.size(), out.data(), in.data());
            break;
        case Mode::Cbc:
            if (encrypt) cbc_encrypt(&c, nettle_encrypt, c.block, iv.data(), in.size(), out.data(), in.data());
            else cbc_decrypt(&c, nettle_decrypt, c.block, iv.data(), in.size(), out.data(), in.data());
            break;
        case Mode::Cfb:
            // CFB runs the block cipher forwards in both directions, as the key stream is the
            // encryption of the previous ciphertext block. That is why the decrypting call also
            // gets nettle_encrypt; nettle_decrypt there would yield a different key stream.
            if (encrypt) cfb_encrypt(&c, nettle_encrypt, c.block, iv.data(), in.size(), out.data(), in.data());
            else cfb_decrypt(&c, nettle_encrypt, c.block, iv.data(), in.size(), out.data(), in.data());
            break;
        // OFB is done by hand on top of the raw block function. Encrypting and decrypting are the
        // same XOR, so the encrypt flag plays no part here.
        case Mode::Ofb: {
            Bytes reg = iv;
            for (size_t i = 0; i < in.size(); ++i) {
                // At each block boundary the register is encrypted in place, giving E(iv), then
                // E(E(iv)) and so on. With 8-byte blocks, 13 bytes of input use two register
                // values, and just the first 5 bytes of the second.
                if (i % c.block == 0) c.encrypt(c.block, reg.data(), reg.data());
                out[i] = in[i] ^ reg[i % c.block];
            }
            break;
        }
    }
    return out;
}

// One row of the differential test: which envelope cipher to run and how to build the nettle
// cipher it has to agree with.
struct Case {
    std::string name;  // the envelope's name
    Mode mode;
    // Both in bytes. This block is the granularity of the envelope's cipher, so it is 1 for CFB
    // and OFB even though the cipher underneath works on 8 or 16 bytes; the test uses it to decide
    // whether a length must be trimmed.
    size_t key_length, block;
    // Builds a freshly keyed nettle cipher; key must have key_length bytes.
    std::function<NettleBlock(const Bytes& key)> make;
};

// A nettle context keyed once, behind both directions' functions.
template <class Ctx, class Enc, class Dec>
NettleBlock keyed(size_t block, std::shared_ptr<Ctx> c, Enc enc, Dec dec) {
    // Both lambdas hold the shared_ptr by value, so the context lives as long as either function
    // or any copy of the NettleBlock, well past the return of the function that allocated it.
    return NettleBlock{block, [c, enc](size_t n, uint8_t* o, const uint8_t* i) { enc(c.get(), n, o, i); },
                       [c, dec](size_t n, uint8_t* o, const uint8_t* i) { dec(c.get(), n, o, i); }};
}

// AES keeps an encryption and a decryption context.
template <class Ctx, class SetEnc, class SetDec, class Enc, class Dec>
std::function<NettleBlock(const Bytes&)> aes(SetEnc set_enc, SetDec set_dec, Enc enc, Dec dec) {
    struct Pair {
        Ctx e, d;
    };
    // Captures the four nettle functions by value, so the returned closure stays valid after aes()
    // returns. Ctx appears in no parameter and cannot be deduced, which is why callers name it
    // explicitly.
    return [=](const Bytes& key) {
        auto p = std::make_shared<Pair>();
        set_enc(&p->e, key.data());
        set_dec(&p->d, key.data());
        // AES has 16-byte blocks for all three key sizes. The adapters route encryption to the e
        // schedule and decryption to d, as nettle's AES needs a separately prepared key for the
        // inverse cipher.
        return keyed(16, p, [enc](Pair* q, size_t n, uint8_t* o, const uint8_t* i) { enc(&q->e, n, o, i); },
                     [dec](Pair* q, size_t n, uint8_t* o, const uint8_t* i) { dec(&q->d, n, o, i); });
    };
}

NettleBlock nettle_des(const Bytes& key) {
    auto c = std::make_shared<des_ctx>();
    des_set_key(c.get(), key.data());  // also keys weak keys; parity is ignored
    return keyed(8, c, des_encrypt, des_decrypt);
}

// Accepts 24 bytes as three keys or 16 bytes as two, so the DES-EDE and the DES-EDE3 rows share
// it.
NettleBlock nettle_des3(const Bytes& key) {
    auto c = std::make_shared<des3_ctx>();
    Bytes k = key;
    // nettle wants 24 key bytes, so bytes 0 to 7 are appended again as bytes 16 to 23: K1 K2
    // becomes K1 K2 K1.
    if (k.size() == 16) k.insert(k.end(), key.begin(), key.begin() + 8);  // two-key EDE
    des3_set_key(c.get(), k.data());
    return keyed(8, c, des3_encrypt, des3_decrypt);
}

// The effective key bits are spelled out as key length times 8, so 16 bytes give 128, which is
// what the envelope's RC2 modes use when no other value is set.
NettleBlock nettle_rc2(const Bytes& key) {
    auto c = std::make_shared<arctwo_ctx>();
    arctwo_set_key_ekb(c.get(), key.size(), key.data(), unsigned(key.size() * 8));
    return keyed(8, c, arctwo_encrypt, arctwo_decrypt);
}

std::vector<Case> cases() {
    auto a128 = aes<aes128_ctx>(aes128_set_encrypt_key, aes128_set_decrypt_key, aes128_encrypt, aes128_decrypt);
    auto a192 = aes<aes192_ctx>(aes192_set_encrypt_key, aes192_set_decrypt_key, aes192_encrypt, aes192_decrypt);
    auto a256 = aes<aes256_ctx>(aes256_set_encrypt_key, aes256_set_decrypt_key, aes256_encrypt, aes256_decrypt);
    // Columns are envelope name, mode, key bytes, envelope block size and nettle factory. A new
    // row with a stream mode needs block size 1, or its odd lengths would never be tested.
    return {
        {"AES128-ECB", Mode::Ecb, 16, 16, a128}, {"AES128-CBC", Mode::Cbc, 16, 16, a128},
        {"AES128-CFB", Mode::Cfb, 16, 1, a128},  {"AES128-OFB", Mode::Ofb, 16, 1, a128},
        {"AES192-ECB", Mode::Ecb, 24, 16, a192}, {"AES192-CBC", Mode::Cbc, 24, 16, a192},
        {"AES192-CFB", Mode::Cfb, 24, 1, a192},  {"AES192-OFB", Mode::Ofb, 24, 1, a192},
        {"AES256-ECB", Mode::Ecb, 32, 16, a256}, {"AES256-CBC", Mode::Cbc, 32, 16, a256},
        {"AES256-CFB", Mode::Cfb, 32, 1, a256},  {"AES256-OFB", Mode::Ofb, 32, 1, a256},
        {"DES-ECB", Mode::Ecb, 8, 8, nettle_des}, {"DES-CBC", Mode::Cbc, 8, 8, nettle_des},
        {"DES-CFB", Mode::Cfb, 8, 1, nettle_des}, {"DES-OFB", Mode::Ofb, 8, 1, nettle_des},
        {"DES-EDE3", Mode::Ecb, 24, 8, nettle_des3}, {"DES-EDE3-CBC", Mode::Cbc, 24, 8, nettle_des3},
        {"DES-EDE3-CFB", Mode::Cfb, 24, 1, nettle_des3}, {"DES-EDE3-OFB", Mode::Ofb, 24, 1, nettle_des3},
        {"DES-EDE", Mode::Ecb, 16, 8, nettle_des3}, {"DES-EDE-CBC", Mode::Cbc, 16, 8, nettle_des3},
        {"RC2-ECB", Mode::Ecb, 16, 8, nettle_rc2}, {"RC2-CBC", Mode::Cbc, 16, 8, nettle_rc2},
        {"RC2-CFB", Mode::Cfb, 16, 1, nettle_rc2}, {"RC2-OFB", Mode::Ofb, 16, 1, nettle_rc2},
    };
}

// Draws at most three piece sizes whose sum does not exceed n. A piece may be 0, and the pieces
// need not cover everything: n = 10 can give 4, 0, 5 and leave 1 byte over, so whoever uses them
// must still process the rest. For n = 0 the list is empty.
std::vector<size_t> random_pieces(std::mt19937_64& rng, size_t n) {
    std::vector<size_t> pieces;
    for (size_t left = n; left && pieces.size() < 3;) {
        size_t k = rng() % (left + 1);
        pieces.push_back(k);
        left -= k;
    }
    return pieces;
}

// Fixture for the tests that run ciphers through the envelope; the RC4 and RC2 tests that call the
// routines directly do without it.
class CiphersAgainstNettle : public ToolkitTest {};

TEST_F(CiphersAgainstNettle, BlockCiphersInEveryMode) {
    // The seed is fixed, so a failing round comes up again on the next run. Adding or reordering
    // draws changes the data of the rounds that follow.
    std::mt19937_64 rng(0xc1f);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 40; ++round) {
            const Bytes key = random_bytes(rng, c.key_length);
            // The IV length must come from the cipher's real block size. c.block would give a
            // 1-byte IV for CFB and OFB.
            const size_t nettle_block = c.make(key).block;
            const Bytes iv = random_bytes(rng, nettle_block);
            size_t length = rng() % 300;
            // Whole blocks for ECB and CBC: a drawn length of 299 with 16-byte blocks loses 11 and
            // becomes 288. Length 0 can occur and is tested too.
            if (c.block > 1) length -= length % c.block;
            const Bytes plain = random_bytes(rng, length);
            const NettleBlock theirs = c.make(key);
            const Bytes expected = nettle_run(theirs, c.mode, iv, plain, true);
            const Bytes iv_or_none = c.mode == Mode::Ecb ? Bytes() : iv;
            ASSERT_EQ(to_hex(run_cipher(c.name.c_str(), key, iv_or_none, true, plain, random_pieces(rng, length))),
                      to_hex(expected));
            // Decryption starts from nettle's ciphertext, not from the envelope's own output, so
            // two errors that cancel each other in a round trip would still show.
            ASSERT_EQ(run_cipher(c.name.c_str(), key, iv_or_none, false, expected, random_pieces(rng, length)), plain);
        }
    }
}

TEST(Rc4AgainstNettle, EveryRoutineAndKeyLength) {
    std::mt19937_64 rng(0x4c4);
    // Covers the full range of accepted lengths; rc_test.cpp checks that 0 and 257 are refused.
    for (int key_length = 1; key_length <= 256; ++key_length) {
        const Bytes key = random_bytes(rng, size_t(key_length));
        const Bytes data = random_bytes(rng, rng() % 600);
        arcfour_ctx theirs;
        arcfour_set_key(&theirs, key.size(), key.data());
        Bytes expected(data.size());
        arcfour_crypt(&theirs, data.size(), expected.data(), data.data());

        // Each routine gets a state of its own, because streaming advances the state. The generic
        // and the alternative routine share the word layout, the third one works on the byte
        // layout.
        RC4_WORD_STATE generic, alt;
        RC4_BYTE_STATE bytes;
        ASSERT_EQ(RC4_SET_KEY_WORDS(&generic, key_length, key.data()), 1);
        ASSERT_EQ(RC4_SET_KEY_WORDS(&alt, key_length, key.data()), 1);
        ASSERT_EQ(RC4_SET_KEY_BYTES(&bytes, key_length, key.data()), 1);
        Bytes a(data.size()), b(data.size()), c(data.size());
        size_t at = 0;
        for (size_t piece : random_pieces(rng, data.size())) {
            RC4_STREAM_GENERIC(&generic, piece, data.data() + at, a.data() + at);
            RC4_STREAM_WORDS_ALT(&alt, piece, data.data() + at, b.data() + at);
            RC4_STREAM_BYTES(&bytes, piece, data.data() + at, c.data() + at);
            at += piece;
        }
        // Finishes what the random pieces left over, continuing at the same offset and with the
        // same states. The remaining length is 0 when the pieces happened to cover everything.
        RC4_STREAM_GENERIC(&generic, data.size() - at, data.data() + at, a.data() + at);
        RC4_STREAM_WORDS_ALT(&alt, data.size() - at, data.data() + at, b.data() + at);
        RC4_STREAM_BYTES(&bytes, data.size() - at, data.data() + at, c.data() + at);
        ASSERT_EQ(a, expected) << key_length;
        ASSERT_EQ(b, expected) << key_length;
        ASSERT_EQ(c, expected) << key_length;
    }
}

TEST(Rc2AgainstNettle, AnyKeyLengthAndEffectiveBits) {
    std::mt19937_64 rng(0x2c2);
    for (int round = 0; round < 500; ++round) {
        // Key length and effective bits are drawn independently, so short keys with many effective
        // bits and long keys with few both occur.
        const size_t key_length = 1 + rng() % 128;
        // nettle departs from RFC 2268 for 1017 to 1023 effective bits (rc_test.cpp pins those).
        const unsigned bits = round % 50 == 0 ? 1024 : unsigned(1 + rng() % 1016);
        const Bytes key = random_bytes(rng, key_length), block = random_bytes(rng, 8);
        arctwo_ctx theirs;
        arctwo_set_key_ekb(&theirs, key.size(), key.data(), bits);
        uint8_t expected[8];
        arctwo_encrypt(&theirs, 8, expected, block.data());
        RC2_KEY_SCHEDULE ks;
        // Effective bits of 1024 can also be written as 0. Rounds 0, 100, 200, 300 and 400 pass 0,
        // rounds 50, 150, 250, 350 and 450 pass 1024, and both forms must match nettle keyed with
        // 1024.
        ASSERT_EQ(RC2_SET_KEY(&ks, int(key_length), key.data(), bits == 1024 && round % 100 == 0 ? 0 : int(bits)), 1);
        uint8_t ours[8], back[8];
        RC2_ECB_ENCRYPT(block.data(), ours, &ks, 1);
        ASSERT_EQ(to_hex(ours, 8), to_hex(expected, 8)) << key_length << " bytes, " << bits << " bits";
        // The same schedule serves both directions; the last argument is 1 to encrypt and 0 to
        // decrypt.
        RC2_ECB_ENCRYPT(ours, back, &ks, 0);
        ASSERT_EQ(Bytes(back, back + 8), block);
    }
}

// Takes the descriptor from its function, because looking up RC2-40-CBC by name finds the variant
// with an 8-byte key.
TEST_F(CiphersAgainstNettle, Rc2FortyBitDescriptorWithItsFiveByteKey) {
    std::mt19937_64 rng(0x40);
    for (int round = 0; round < 50; ++round) {
        // The plaintext is 0 to 19 whole blocks, at most 152 bytes, as CBC without padding
        // requires.
        const Bytes key = random_bytes(rng, 5), iv = random_bytes(rng, 8), plain = random_bytes(rng, 8 * (rng() % 20));
        auto c = std::make_shared<arctwo_ctx>();
        arctwo_set_key_ekb(c.get(), 5, key.data(), 40);
        const NettleBlock theirs = keyed(8, c, arctwo_encrypt, arctwo_decrypt);
        EXPECT_EQ(run_cipher(RC2_40_CBC_CIPHER_5(), key, iv, true, plain), nettle_run(theirs, Mode::Cbc, iv, plain, true));
    }
}

}  // namespace
