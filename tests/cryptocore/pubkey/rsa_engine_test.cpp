// The RSA engine through algorithm objects (raw RSA, no padding) and its key info: the public and
// the blinded CRT private operation against GMP's mpz_powm on the pycryptodome keys, the block
// buffering, the limits and codes, the blinding pair against an independent model, and the
// bounded search for a blinding value.
#include <gmp.h>
#include <gtest/gtest.h>

#include "cryptocore/digest/cc_digest_random.h"
#include "cryptocore/pubkey/cc_rsa.h"
#include "tests/cryptocore/pubkey/rsa_support.h"

namespace {

using namespace rsatest;

// Owns one GMP integer for its lifetime, so the expected values are computed without the library's
// own number code. Both constructors run mpz_init before anything else, which mpz_clear in the
// destructor depends on.
struct mpz {
    mpz_t v;
    mpz() { mpz_init(v); }
    ~mpz() { mpz_clear(v); }
    explicit mpz(const bytes& b) {
        mpz_init(v);
        // Reads the bytes most significant first, the order in which the keys and blocks are
        // stored. An empty vector skips the import and leaves the value 0.
        if (!b.empty()) mpz_import(v, b.size(), 1, 1, 1, 0, b.data());
    }
    // Writes the value big-endian, padded on the left with zeros to exactly k bytes, because GMP
    // drops leading zeros and the engine does not. The value must fit in k bytes. For example,
    // 0x0102 with k = 4 has 9 bits, so raw gets 3 bytes, count becomes 2 and the result is 00 00
    // 01 02. For zero, count is 0 and the output stays all zero.
    bytes fixed(size_t k) const {
        bytes out(k, 0);
        size_t count = 0;
        bytes raw((mpz_sizeinbase(v, 2) + 7) / 8 + 1);
        mpz_export(raw.data(), &count, 1, 1, 1, 0, v);
        std::copy(raw.begin(), raw.begin() + std::ptrdiff_t(count), out.end() - std::ptrdiff_t(count));
        return out;
    }
};

// Gives a repeatable block for a seed, not a random one: the product wraps at 32 bits, and the
// shift stays below 24, so the pattern repeats every 24 bytes.
bytes random_below(const bytes& n, uint32_t seed) {
    bytes x(n.size());
    for (size_t i = 0; i < x.size(); ++i) x[i] = uint8_t(seed * 2654435761u >> (i % 24));
    // A first byte one less than the modulus's puts x below n whatever the later bytes are: n[0] =
    // 0xC5 gives x[0] = 0xC4. This needs n[0] to be non-zero, since 0 would wrap to 0xFF.
    x[0] = uint8_t(n[0] - 1);
    return x;
}

TEST(RsaEngine, PublicAndPrivateOperationsAgainstGmp) {
    for (const peer_key& k : peer().keys) {
        SCOPED_TRACE(std::to_string(k.n.size() * 8) + " bits, " + std::to_string(k.primes.size()) + " primes");
        key_holder priv, pub;
        ASSERT_EQ(set_private(priv.key, k), cc_ok);
        ASSERT_EQ(set_public(pub.key, k.n, k.e), cc_ok);
        const uint32_t size = uint32_t(k.n.size());
        for (uint32_t seed : {1u, 2u, 3u}) {
            const bytes x = random_below(k.n, seed);
            mpz mx(x), mn(k.n), me(k.e), md(k.d), expect_public, expect_private;
            mpz_powm(expect_public.v, mx.v, me.v, mn.v);
            mpz_powm(expect_private.v, mx.v, md.v, mn.v);
            // Raw RSA is the same exponentiation in both directions, so encrypting and decrypting
            // with one key must give the same expected value. Only the key and its exponent make a
            // difference.
            for (bool encrypt : {true, false}) {
                bytes out;
                raw_rsa pub_op(false, encrypt, pub.key);
                ASSERT_EQ(pub_op.status, cc_ok);
                ASSERT_EQ(pub_op.update(x, out, size, encrypt), cc_ok);
                EXPECT_EQ(to_hex(out), to_hex(expect_public.fixed(size)));
                raw_rsa priv_op(true, encrypt, priv.key);
                ASSERT_EQ(priv_op.status, cc_ok);
                ASSERT_EQ(priv_op.update(x, out, size, encrypt), cc_ok);
                EXPECT_EQ(to_hex(out), to_hex(expect_private.fixed(size)));
            }
        }
    }
}

TEST(RsaEngine, BlockBufferingAndFinal) {
    const peer_key& k = peer().keys[4];  // 1024 bits: k = 128
    ASSERT_EQ(k.n.size(), 128u);
    key_holder pub;
    ASSERT_EQ(set_public(pub.key, k.n, k.e), cc_ok);
    bytes blocks;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        const bytes x = random_below(k.n, seed);
        blocks.insert(blocks.end(), x.begin(), x.end());
    }
    // The whole input at once, for comparison.
    raw_rsa whole(false, true, pub.key);
    bytes expected;
    // Room for exactly three blocks is enough; no spare output space is needed for three complete
    // input blocks.
    ASSERT_EQ(whole.update(blocks, expected, 3 * 128), cc_ok);
    ASSERT_EQ(expected.size(), 3 * 128u);
    EXPECT_EQ(whole.final(), cc_ok);

    raw_rsa pieces(false, true, pub.key);
    bytes out, all;
    // The first 100 bytes do not fill a block, so they are held back and nothing comes out. The
    // next 28 complete it (100 + 28 = 128) and release one block, and the last 256 bytes release
    // two more.
    ASSERT_EQ(pieces.update(bytes(blocks.begin(), blocks.begin() + 100), out, 600), cc_ok);
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(pieces.update(bytes(blocks.begin() + 100, blocks.begin() + 128), out, 600), cc_ok);
    EXPECT_EQ(out.size(), 128u);
    all = out;
    ASSERT_EQ(pieces.update(bytes(blocks.begin() + 128, blocks.end()), out, 600), cc_ok);
    all.insert(all.end(), out.begin(), out.end());
    EXPECT_EQ(to_hex(all), to_hex(expected));
    EXPECT_EQ(pieces.final(), cc_ok);

    // 3k + 5 bytes: three blocks out, then the partial block refused at final.
    bytes longer = blocks;
    longer.insert(longer.end(), 5, 0x01);
    raw_rsa partial(false, true, pub.key);
    ASSERT_EQ(partial.update(longer, out, 600), cc_ok);
    EXPECT_EQ(to_hex(out), to_hex(expected));
    EXPECT_EQ(partial.final(), cc_err_data_length);
}

TEST(RsaEngine, LimitsAndCodes) {
    const peer_key& k = peer().keys[0];
    const uint32_t size = uint32_t(k.n.size());
    key_holder priv, pub;
    ASSERT_EQ(set_private(priv.key, k), cc_ok);
    ASSERT_EQ(set_public(pub.key, k.n, k.e), cc_ok);
    bytes out;
    for (bool private_op : {false, true}) {
        SCOPED_TRACE(private_op ? "private" : "public");
        // One object serves all the checks of this round. The accepted blocks further down
        // therefore also show that a refused update leaves nothing in the buffer that would shift
        // the next block.
        raw_rsa op(private_op, true, private_op ? priv.key : pub.key);
        ASSERT_EQ(op.status, cc_ok);
        // Inputs not below the modulus are refused; so is output room of k - 1 bytes.
        EXPECT_EQ(op.update(k.n, out, size), cc_err_malformed);
        bytes ones(size, 0xFF);
        EXPECT_EQ(op.update(ones, out, size), cc_err_malformed);
        EXPECT_EQ(op.update(random_below(k.n, 9), out, size - 1), cc_err_output_small);
        // A result with leading zero bytes still fills k bytes: 1 and 0 map to themselves.
        bytes one(size, 0);
        // The block is big-endian, so the last byte is the least significant one and this is the
        // number 1.
        one.back() = 1;
        ASSERT_EQ(op.update(one, out, size), cc_ok);
        EXPECT_EQ(to_hex(out), to_hex(one));
        ASSERT_EQ(op.update(bytes(size, 0), out, size), cc_ok);
        EXPECT_EQ(to_hex(out), to_hex(bytes(size, 0)));
    }
    // A public exponent of 1, and moduli above 4096 bits.
    struct row {
        const char* what;
        bytes n, e;
        int status;
    };
    bytes big(513, 0xFF);
    big[0] = 0x01;  // 4097 bits
    bytes largest(512, 0xFF);  // 4096 bits
    for (const row& r : {row{"e = 1", k.n, {0x01}, cc_err_key_value},
                         row{"4097 bits", big, {0x03}, cc_err_size_unsupported},
                         row{"4096 bits", largest, {0x03}, cc_ok},
                         row{"even modulus", bytes{0x10, 0x00}, {0x03}, cc_ok}}) {
        key_holder key;
        // Setting the key succeeds for every row, even those with an unusable exponent or size.
        // The limits are enforced when the operation is initialised, which is where the row's
        // status is compared.
        ASSERT_EQ(set_public(key.key, r.n, r.e), cc_ok);
        raw_rsa op(false, true, key.key);
        EXPECT_EQ(op.status, r.status) << r.what;
    }
    // Private components whose modulus is above 4096 bits.
    peer_key huge = k;
    // Only the modulus is replaced, and the primes stay those of the original key. The components
    // are still accepted as key info, and the size is refused at initialisation.
    huge.n = big;
    key_holder huge_key;
    ASSERT_EQ(set_private(huge_key.key, huge), cc_ok);
    EXPECT_EQ(raw_rsa(true, true, huge_key.key).status, cc_err_size_unsupported);
    // A key without private components has no blinded form.
    EXPECT_EQ(raw_rsa(true, true, pub.key).status, cc_err_no_conversion);
}

TEST(RsaEngine, CancelledPrivateOperation) {
    const peer_key& k = peer().keys[0];
    key_holder priv;
    ASSERT_EQ(set_private(priv.key, k), cc_ok);
    raw_rsa op(true, true, priv.key);
    ASSERT_EQ(op.status, cc_ok);
    // A non-zero return from the callback asks the operation to stop. It is passed to the update
    // alone, so initialisation has already succeeded and the cancellation must come from the
    // private operation itself.
    cc_caller_context stop{[](void*) { return 1; }, nullptr};
    const bytes x = random_below(k.n, 4);
    uint8_t out[512];
    uint32_t length = 0;
    EXPECT_EQ(cc_encrypt_update(op.o.object, out, &length, sizeof out, x.data(), uint32_t(x.size()), nullptr, &stop),
              cc_err_cancelled);
}

// The pair is A = r^e and the inverse of r, not the inverse of A. Multiplying the input by A
// before the private operation gives (x * r^e)^d = x^d * r, and the second value then removes r.
TEST(RsaBlinding, PairOfEachKeyMatchesTheModel) {
    for (const peer_key& k : peer().keys) {
        key_holder priv;
        ASSERT_EQ(set_private(priv.key, k), cc_ok);
        void* info = nullptr;
        ASSERT_EQ(cc_key_info_get_core(priv.key, &info, &cc_keyinfo_rsa_blinded), cc_ok);
        const auto* blinded = static_cast<const cc_rsa_blinded_key*>(info);
        ASSERT_EQ(blinded->blinding.length, k.n.size());
        ASSERT_EQ(blinded->blinding_inverse.length, k.n.size());
        // The model's numbers may be shorter than the modulus, while the record holds both values
        // at full modulus length, so they are padded before the comparison.
        EXPECT_EQ(to_hex(blinded->blinding), to_hex(mpz(k.blinding).fixed(k.n.size())));
        EXPECT_EQ(to_hex(blinded->blinding_inverse), to_hex(mpz(k.blinding_inverse).fixed(k.n.size())));
        // Derived once: the key hands out the same record again.
        void* again = nullptr;
        ASSERT_EQ(cc_key_info_get_core(priv.key, &again, &cc_keyinfo_rsa_blinded), cc_ok);
        EXPECT_EQ(again, info);
    }
    key_holder key;
    int dummy = 0;
    // The blinded form can only be derived from other key info, not set directly, so the content
    // of the argument does not matter.
    EXPECT_EQ(cc_keyinfo_rsa_blinded.set(key.key, &dummy), cc_err_no_conversion);
}

TEST(RsaBlinding, ModulusWithoutUsableValuesGivesUp) {
    // With a one-byte modulus every drawn r is 0, which has no inverse: the search ends.
    peer_key tiny;
    tiny.n = {0xD1};  // 209 = 11 * 19
    tiny.e = {0x03};
    tiny.d = {0x01};
    tiny.primes = {{0x0B}, {0x13}};
    tiny.exponents = {{0x01}, {0x01}};
    tiny.coefficients = {{0x01}};
    key_holder key;
    ASSERT_EQ(set_private(key.key, tiny), cc_ok);
    void* info = nullptr;
    // The failed search reaches the caller of the key info as a missing conversion. The direct
    // call below, with the same primes, exponent and modulus, shows the underlying code,
    // cc_mp_err_no_inverse.
    EXPECT_EQ(cc_key_info_get_core(key.key, &info, &cc_keyinfo_rsa_blinded), cc_err_no_conversion);

    cc_mp_number a, b, e, n, A, A_inverse;
    for (cc_mp_number* x : {&a, &b, &e, &n, &A, &A_inverse}) cc_mp_init(x);
    cc_mp_set_word(11, &a);
    cc_mp_set_word(19, &b);
    cc_mp_set_word(3, &e);
    cc_mp_set_word(209, &n);
    EXPECT_EQ(cc_blinding_pair_derive(&a, &b, nullptr, 0, &e, &n, &A, &A_inverse), cc_mp_err_no_inverse);
    // Extra data changes the pair; the same inputs always give the same one.
    const bytes& big_n = peer().keys[0].n;
    // Only n changes, to a full-size modulus in which drawn values can have inverses. The numbers
    // 11 and 19 remain as inputs although they are not its primes; the relation checked at the end
    // holds for any invertible r.
    cc_mp_from_octets(big_n.data(), uint32_t(big_n.size()), &n);
    cc_mp_number first, second;
    cc_mp_init(&first);
    cc_mp_init(&second);
    const uint8_t extra[3] = {1, 2, 3};
    ASSERT_EQ(cc_blinding_pair_derive(&a, &b, extra, 3, &e, &n, &A, &A_inverse), 0);
    // The next derivation overwrites A, so the first result has to be copied before it can be
    // compared.
    cc_mp_copy(&A, &first);
    ASSERT_EQ(cc_blinding_pair_derive(&a, &b, extra, 3, &e, &n, &A, &A_inverse), 0);
    EXPECT_EQ(cc_mp_compare(&A, &first), 0);
    ASSERT_EQ(cc_blinding_pair_derive(&a, &b, nullptr, 0, &e, &n, &A, &A_inverse), 0);
    EXPECT_NE(cc_mp_compare(&A, &first), 0);
    // A * (A^-1)^e = r^e * r^-e = 1 (mod n).
    ASSERT_EQ(cc_mp_mod_exp(&A_inverse, &e, &n, &second, nullptr), 0);
    ASSERT_EQ(cc_mp_mod_mul(&second, &A, &n, &second), 0);
    // Checking the length as well as the lowest word rules out a larger number whose lowest word
    // happens to be 1.
    EXPECT_EQ(second.length, 1);
    EXPECT_EQ(second.words[0], 1u);
    for (cc_mp_number* x : {&a, &b, &e, &n, &A, &A_inverse, &first, &second}) cc_mp_free(x);
}

}  // namespace
