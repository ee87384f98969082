// The RSA key object, its key method and key generation: key classes, CRT over two to twelve
// primes, blinding modes, control codes, the wrappers' refusals, generated keys checked against
// GMP.
#include <gmp.h>

#include <random>

#include "common/err/err.h"
#include "common/os/lock/lock.h"
#include "crypto/pubkey/pubkey_errors.h"
#include "tests/tlsfoundation/pubkey/keys/key_test_support.h"

namespace {

using namespace key_test;

// The tests keep apart the two sides of a check: the toolkit does the private or generating step,
// and GMP does the opposite step or recomputes the components. An error in the toolkit's own
// arithmetic therefore cannot cancel itself out.
class RsaKey : public ToolkitTest {};

// A GMP integer from big-endian bytes.
struct Mpz {
    // Both constructors initialise the number and the destructor clears it. Copying is deleted
    // because two objects sharing one mpz_t would clear the same memory twice.
    mpz_t v;
    Mpz() { mpz_init(v); }
    explicit Mpz(const Bytes& b) {
        mpz_init(v);
        // Reads one-byte words, most significant first. Empty input skips the import and leaves
        // the zero that mpz_init set, so a missing key item becomes 0.
        if (!b.empty()) mpz_import(v, b.size(), 1, 1, 1, 0, b.data());
    }
    ~Mpz() { mpz_clear(v); }
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
};

Bytes mpz_bytes(const mpz_t v) {
    // Rounds the bit length up to bytes: 65537 has 17 bits, so (17 + 7) / 8 = 3 bytes, 01 00 01.
    // GMP gives zero a length of one bit, so the buffer has a byte even then, but mpz_export
    // reports no bytes for zero and the resize leaves the result empty.
    Bytes b((mpz_sizeinbase(v, 2) + 7) / 8);
    size_t n = 0;
    mpz_export(b.data(), &n, 1, 1, 1, 0, v);
    b.resize(n);
    return b;
}

// The components of a CRT key over the given primes (GMP computes them), as key items.
std::vector<std::pair<int32_t, Bytes>> crt_items(const std::vector<Bytes>& primes,
                                                 unsigned long e_value) {
    Mpz n, phi, e, d, t, product;
    mpz_set_ui(n.v, 1);
    mpz_set_ui(phi.v, 1);
    mpz_set_ui(e.v, e_value);
    // Builds n as the product of the primes and phi as the product of each prime less one. For 5
    // and 11 that gives n = 55 and phi = 4 * 10 = 40. This phi is right only when the primes
    // differ.
    for (const Bytes& p : primes) {
        Mpz pi(p);
        mpz_mul(n.v, n.v, pi.v);
        mpz_sub_ui(t.v, pi.v, 1);
        mpz_mul(phi.v, phi.v, t.v);
    }
    // The inverse exists only if e shares no factor with phi, which gmp_primes ensures for the
    // primes it returns. With e = 3 and phi = 40, d is 27, since 3 * 27 = 81 = 2 * 40 + 1.
    EXPECT_NE(mpz_invert(d.v, e.v, phi.v), 0);
    std::vector<std::pair<int32_t, Bytes>> items = {
        {RSA_ITEM_N, mpz_bytes(n.v)}, {RSA_ITEM_E, mpz_bytes(e.v)}, {RSA_ITEM_D, mpz_bytes(d.v)}};
    // Holds the product of the primes before the current one, so it must be multiplied by prime i
    // only after coefficient i is taken from it.
    mpz_set_ui(product.v, 1);
    for (size_t i = 0; i < primes.size(); ++i) {
        Mpz pi(primes[i]), di, pm1;
        mpz_sub_ui(pm1.v, pi.v, 1);
        // Each prime gets its own reduced exponent: with d = 27 and the primes 5 and 11, 27 mod 4
        // = 3 and 27 mod 10 = 7.
        mpz_mod(di.v, d.v, pm1.v);
        items.push_back({RSA_ITEM_PRIME(int32_t(i)), primes[i]});
        items.push_back({RSA_ITEM_EXPONENT(int32_t(i)), mpz_bytes(di.v)});
        // The first prime has no primes before it and so gets no coefficient. For 5 and 11 the
        // second one's coefficient is the inverse of 5 modulo 11, which is 9, as 45 = 4 * 11 + 1.
        if (i > 0) {
            Mpz coefficient;
            mpz_invert(coefficient.v, product.v, pi.v);
            items.push_back({RSA_ITEM_COEFFICIENT(int32_t(i)), mpz_bytes(coefficient.v)});
        }
        mpz_mul(product.v, product.v, pi.v);
    }
    return items;
}

// Distinct primes of the given size drawn with GMP.
std::vector<Bytes> gmp_primes(int count, int bits, unsigned long e, uint64_t seed) {
    gmp_randstate_t state;
    gmp_randinit_default(state);
    // A fixed seed gives the same primes on every run, so a failure can be repeated.
    gmp_randseed_ui(state, seed);
    std::vector<Bytes> primes;
    Mpz p, g, pm1, ev;
    mpz_set_ui(ev.v, e);
    while (int(primes.size()) < count) {
        mpz_urandomb(p.v, state, bits);
        // Setting the top bit fixes the length of the prime. Setting the next one as well puts it
        // at three quarters of the range or more, so a product of two has full length: 0.75 * 0.75
        // = 0.5625, which is above one half.
        mpz_setbit(p.v, bits - 1);
        mpz_setbit(p.v, bits - 2);
        mpz_nextprime(p.v, p.v);
        mpz_sub_ui(pm1.v, p.v, 1);
        mpz_gcd(g.v, pm1.v, ev.v);
        // Drops a prime whose p - 1 shares a factor with e, because crt_items could then find no
        // private exponent.
        if (mpz_cmp_ui(g.v, 1) == 0) primes.push_back(mpz_bytes(p.v));
    }
    gmp_randclear(state);
    return primes;
}

// x^e mod n with GMP, as k bytes.
Bytes gmp_public(const Bytes& x, RSA* rsa) {
    Mpz xv(x), n(rsa_item(rsa, RSA_ITEM_N)), e(rsa_item(rsa, RSA_ITEM_E)), y;
    mpz_powm(y.v, xv.v, e.v, n.v);
    // Starts with as many zero bytes as the result falls short of the modulus size, then appends
    // the result. The remainder is below n, so the difference cannot go negative.
    Bytes b = mpz_bytes(y.v), out(size_t(RSA_modulus_size(rsa)) - b.size());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST_F(RsaKey, CrtOverTwoToTwelvePrimesInvertsThePublicOperation) {
    std::mt19937_64 rng(3);
    for (int count : {2, 3, 4, 7, 12}) {
        RsaPtr rsa = rsa_with(crt_items(gmp_primes(count, 128, 65537, uint64_t(count)), 65537));
        // The count has to be in the item list before key_data asks for the context, because the
        // context is made from that list.
        set_number(rsa.get(), RSA_ITEM_PRIME_COUNT, count);
        RSA_KEY_DATA* key = key_data(rsa.get());
        ASSERT_NE(key, nullptr) << count;
        // Only these two flags are compared, so other state bits of the key do not matter here.
        EXPECT_EQ(key->state & (RSA_STATE_PUBLIC | RSA_STATE_CRT),
                  RSA_STATE_PUBLIC | RSA_STATE_CRT);
        for (int i = 0; i < 5; ++i) {
            Bytes x = crypto_test::random_bytes(rng, size_t(RSA_modulus_size(rsa.get())));
            // n fills all its bytes, so a zero first byte keeps x below n. Otherwise the round
            // trip would return x mod n and not x.
            x[0] = 0;
            // raw_private returns no bytes on failure. GMP then sees 0 and gives a block of zeros,
            // which does not match the random x, so a failed operation shows up here too.
            EXPECT_EQ(gmp_public(raw_private(rsa.get(), x), rsa.get()), x) << count;
        }
    }
    // Thirteen primes: no context can be made, so every operation fails.
    RsaPtr rsa = rsa_with(crt_items(gmp_primes(13, 64, 65537, 13), 65537));
    set_number(rsa.get(), RSA_ITEM_PRIME_COUNT, 13);
    EXPECT_EQ(RSA_get_alg_ctx(rsa.get()), nullptr);
}

TEST_F(RsaKey, KeyClassesDecideWhichOperationsRun) {
    RsaPtr full = load_rsa("rsa1024");
    const Bytes n = rsa_item(full.get(), RSA_ITEM_N), e = rsa_item(full.get(), RSA_ITEM_E),
                d = rsa_item(full.get(), RSA_ITEM_D);
    // The same numbers are given in two partial sets, so the later differences in behaviour come
    // only from which items the key holds.
    RsaPtr public_only = rsa_with({{RSA_ITEM_N, n}, {RSA_ITEM_E, e}});
    RsaPtr exponent_only = rsa_with({{RSA_ITEM_N, n}, {RSA_ITEM_D, d}});
    EXPECT_EQ(key_data(public_only.get())->state, RSA_STATE_PUBLIC);
    EXPECT_EQ(key_data(exponent_only.get())->state, RSA_STATE_PRIVATE_EXPONENT);
    // The blinding bit is masked out because this test is about the key class, not the blinding
    // mode.
    EXPECT_EQ(key_data(full.get())->state & ~RSA_STATE_BLINDING, RSA_STATE_PUBLIC | RSA_STATE_CRT);

    const Bytes message = hex("00112233445566778899");
    Bytes signature(128), recovered(128), ciphertext(128), plain(128);
    // Private-exponent keys sign like CRT keys; public-only keys cannot.
    ASSERT_EQ(RSA_PRIVATE_SIGN(10, message.data(), signature.data(), exponent_only.get(),
                               RSA_PADDING_PKCS1),
              128);
    Bytes crt_signature(128);
    ASSERT_EQ(
        RSA_PRIVATE_SIGN(10, message.data(), crt_signature.data(), full.get(), RSA_PADDING_PKCS1),
        128);
    // PKCS1 signature padding holds no random bytes, so one message has one signature. The way
    // through d and the way through the primes must agree byte for byte.
    EXPECT_EQ(signature, crt_signature);
    EXPECT_EQ(RSA_PRIVATE_SIGN(10, message.data(), signature.data(), public_only.get(),
                               RSA_PADDING_PKCS1),
              0);
    // Codes 3, 4 and 9 on the public key.
    ASSERT_EQ(RSA_PUBLIC_RECOVER(128, crt_signature.data(), recovered.data(), public_only.get(),
                                 RSA_PADDING_PKCS1),
              10);
    EXPECT_EQ(Bytes(recovered.begin(), recovered.begin() + 10), message);
    // Starts at a value that is neither verdict, so both the 1 and the later 0 must have been
    // written by the call.
    uint32_t match = 7;
    ALG_CTX* ctx = RSA_get_alg_ctx(public_only.get());
    // Unlike the wrappers, which return a length or 0 for failure, operate returns 0 when it ran.
    // The verdict is in match alone: comparing with just 9 of the 10 signed bytes still returns 0
    // but sets match to 0.
    EXPECT_EQ(ctx->method->operate(ctx, ALG_OP_SIGNATURE_CHECK, crt_signature.data(), &match, 128,
                                   message.data(), 10, 0),
              0);
    EXPECT_EQ(match, 1u);
    EXPECT_EQ(ctx->method->operate(ctx, ALG_OP_SIGNATURE_CHECK, crt_signature.data(), &match, 128,
                                   message.data(), 9, 0),
              0);
    EXPECT_EQ(match, 0u);
    ASSERT_EQ(SSL_RSA_KEY_ENCRYPT(10, message.data(), ciphertext.data(), public_only.get(),
                                  RSA_PADDING_PKCS1),
              128);
    // Encryption padding is random, so the ciphertext cannot be compared with a fixed value. It is
    // checked by decrypting with the key that holds only n and d.
    ASSERT_EQ(RSA_PRIVATE_DECIPHER(128, ciphertext.data(), plain.data(), exponent_only.get(),
                                   RSA_PADDING_PKCS1),
              10);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 10), message);
    EXPECT_EQ(RSA_PRIVATE_DECIPHER(128, ciphertext.data(), plain.data(), public_only.get(),
                                   RSA_PADDING_PKCS1),
              0);
    // Codes 5 to 8 are not the key method's.
    uint32_t written;
    for (int32_t code : {5, 6, 7, 8})
        EXPECT_EQ(
            ctx->method->operate(ctx, code, plain.data(), &written, 128, message.data(), 10, 0),
            ALG_E_NOT_SUPPORTED);
    // A key without n cannot be set up.
    RsaPtr empty(RSA_new_default());
    EXPECT_EQ(RSA_get_alg_ctx(empty.get()), nullptr);
}

TEST_F(RsaKey, UnknownPaddingArgumentsAreRefusedNeverRaw) {
    RsaPtr rsa = load_rsa("rsa512");
    Bytes in(64, 0), out(64);
    // The block holds the number 5, which is below the modulus and of the right length. A raw
    // operation on it would succeed, so a result of 0 can only come from the padding argument.
    in[63] = 5;
    for (int padding : {0, 3, 4, -1}) {
        EXPECT_EQ(RSA_PRIVATE_DECIPHER(64, in.data(), out.data(), rsa.get(), padding), 0)
            << padding;
        EXPECT_EQ(RSA_PRIVATE_SIGN(10, in.data(), out.data(), rsa.get(), padding), 0) << padding;
        EXPECT_EQ(RSA_PUBLIC_RECOVER(64, in.data(), out.data(), rsa.get(), padding), 0) << padding;
        EXPECT_EQ(SSL_RSA_KEY_ENCRYPT(10, in.data(), out.data(), rsa.get(), padding), 0) << padding;
    }
}

TEST_F(RsaKey, TheSslFormTravelsBetweenEncryptionAndDecryption) {
    RsaPtr rsa = load_rsa("rsa512");
    const Bytes secret = crypto_test::repeat(0x33, 48);
    Bytes ciphertext(64), out(64);
    ASSERT_EQ(
        SSL_RSA_KEY_ENCRYPT(48, secret.data(), ciphertext.data(), rsa.get(), RSA_PADDING_SSLV23),
        64);
    // The two forms are compatible in one direction only: a block in the SSL form also decodes as
    // plain PKCS1, while a plain PKCS1 block is refused when the SSL form is asked for.
    EXPECT_EQ(RSA_PRIVATE_DECIPHER(64, ciphertext.data(), out.data(), rsa.get(), RSA_PADDING_PKCS1),
              48);
    ASSERT_EQ(
        RSA_PRIVATE_DECIPHER(64, ciphertext.data(), out.data(), rsa.get(), RSA_PADDING_SSLV23), 48);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 48), secret);
    ASSERT_EQ(
        SSL_RSA_KEY_ENCRYPT(48, secret.data(), ciphertext.data(), rsa.get(), RSA_PADDING_PKCS1),
        64);
    EXPECT_EQ(
        RSA_PRIVATE_DECIPHER(64, ciphertext.data(), out.data(), rsa.get(), RSA_PADDING_SSLV23), 0);
    // 54 bytes fit a 512-bit key, 55 do not.
    const Bytes big = crypto_test::repeat(1, 55);
    // PKCS1 encryption takes at least 11 bytes of the block: two leading bytes, eight or more of
    // filler and a zero separator. A 64-byte modulus leaves 64 - 11 = 53 for data, so 53 bytes
    // pass and 54 give 0.
    EXPECT_EQ(SSL_RSA_KEY_ENCRYPT(53, big.data(), ciphertext.data(), rsa.get(), RSA_PADDING_PKCS1),
              64);
    EXPECT_EQ(SSL_RSA_KEY_ENCRYPT(54, big.data(), ciphertext.data(), rsa.get(), RSA_PADDING_PKCS1),
              0);
}

TEST_F(RsaKey, EveryBlindingModeGivesTheSameResult) {
    const Bytes x = hex("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    RsaPtr reference = load_rsa("rsa1024");
    const Bytes expected = raw_private(reference.get(), x);
    ASSERT_FALSE(expected.empty());
    for (int32_t mode : {0, 1, 2, 3}) {
        RsaPtr rsa = load_rsa("rsa1024");
        // The mode is set before key_data makes the context, since the blinding state is set up
        // with it.
        set_number(rsa.get(), RSA_ITEM_BLINDING, mode);
        RSA_KEY_DATA* key = key_data(rsa.get());
        ASSERT_NE(key, nullptr);
        EXPECT_EQ((key->state & RSA_STATE_BLINDING) != 0, mode != 0) << mode;
        EXPECT_EQ(key->blinding.valid, mode != 0 ? 1u : 0u) << mode;
        // The blinding state lives in the key across calls, so the operation is repeated to show
        // that it still cancels out after its first use.
        for (int round = 0; round < 3; ++round)
            EXPECT_EQ(raw_private(rsa.get(), x), expected) << mode;
    }
    // Blinding needs a random generator: without one the key cannot be set up.
    RsaPtr rsa = load_rsa("rsa1024");
    set_number(rsa.get(), RSA_ITEM_BLINDING, 2);
    INFO_LIST_remove(rsa->list, ITEM_TYPE_GENERAL, ITEM_GENERATOR);
    ALG_CTX* ctx = ALG_CTX_new();
    // The context is initialised directly because RSA_get_alg_ctx would show only a null pointer,
    // not the error code. The caller still owns the context after the failure and frees it.
    EXPECT_EQ(ALG_CTX_init(ctx, RSA_key_method_get(), rsa->list, 0, 0), ALG_E_NOT_SUPPORTED);
    ALG_CTX_free(ctx);
}

TEST_F(RsaKey, ObjectBasics) {
    RsaPtr rsa = load_rsa("rsa1024");
    // The size is that of the number, not of the stored item: n is held in 129 bytes here, yet the
    // modulus size is 128.
    EXPECT_EQ(RSA_modulus_size(rsa.get()), 128);
    ASSERT_EQ(rsa_item(rsa.get(), RSA_ITEM_N).size(), 129u);  // DER keeps the leading zero
    // Two context requests give one context.
    EXPECT_EQ(RSA_get_alg_ctx(rsa.get()), RSA_get_alg_ctx(rsa.get()));
    uint32_t size = 0;
    EXPECT_EQ(ALG_CTX_ctrl(RSA_get_alg_ctx(rsa.get()), ALG_CTRL_MODULUS_SIZE, nullptr, &size), 0);
    EXPECT_EQ(size, 128u);
    // Control 258: the public engine, then the engines of the primes (counting from 1, capped).
    const char* names[4] = {};
    // The request for engine 5 is stored in slot 3. The key has two primes, so it must be answered
    // with the last prime's engine, prime_engines[1].
    for (intptr_t which : {0, 1, 2, 5})
        EXPECT_EQ(ALG_CTX_ctrl(RSA_get_alg_ctx(rsa.get()), ALG_CTRL_ENGINE_NAME, ALG_arg(which),
                               &names[which > 2 ? 3 : which]),
                  0);
    EXPECT_STREQ(names[0], key_data(rsa.get())->public_engine->method->name);
    EXPECT_STREQ(names[1], key_data(rsa.get())->prime_engines[0]->method->name);
    EXPECT_STREQ(names[3], key_data(rsa.get())->prime_engines[1]->method->name);
    EXPECT_EQ(ALG_CTX_ctrl(RSA_get_alg_ctx(rsa.get()), 999, nullptr, &size), ALG_E_NOT_SUPPORTED);
    // A copy holds the same components and works on its own.
    RsaPtr copy(RSA_duplicate(rsa.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(rsa_item(copy.get(), RSA_ITEM_D), rsa_item(rsa.get(), RSA_ITEM_D));
    EXPECT_NE(RSA_get_alg_ctx(copy.get()), RSA_get_alg_ctx(rsa.get()));
    const Bytes x = hex("05");
    EXPECT_EQ(raw_private(copy.get(), x), raw_private(rsa.get(), x));
    // Sizes held as words.
    RsaPtr words(RSA_new_default());
    // With this flag the item for n holds a four-byte size in place of the modulus, and
    // RSA_modulus_size returns that number, here 256.
    words->flags = RSA_FLAG_SIZES_AS_WORDS;
    const uint32_t held = 256;
    const KEY_VALUE value{4, const_cast<uint32_t*>(&held)};
    ASSERT_EQ(SSL_RSA_SET_ITEM(words.get(), RSA_ITEM_N, &value), 1);
    EXPECT_EQ(RSA_modulus_size(words.get()), 256);
    // References: a second holder keeps the key alive.
    RSA* shared = rsa.get();
    // The count must go up before the release. The release then takes it from 2 back to 1, and the
    // smart pointer's own release at the end of the test is the one that frees the key.
    LOCK_add(&shared->references, 1, LOCK_RSA);
    RSA_release(shared);
    EXPECT_EQ(shared->references, 1);
    // The default method is needed for a new key.
    ERR_clear_queue();
    // The error queue was emptied just before, so the error taken next can only be the one this
    // call left.
    EXPECT_EQ(RSA_new_meth(nullptr), nullptr);
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_RSA, RSA_F_RSA_NEW_METH, ERR_R_NOT_SUPPORTED));
}

TEST_F(RsaKey, GenerateKeyLimitsAndExponentForms) {
    EXPECT_EQ(RSA_generate_key(367, 2, 65537, nullptr), nullptr);
    EXPECT_EQ(RSA_generate_key(512, 2, 2, nullptr), nullptr);
    for (const auto& [e, bytes] :
         std::vector<std::pair<uint32_t, Bytes>>{{65537, hex("010001")}, {3, hex("03")}}) {
        RsaPtr rsa(RSA_generate_key(512, 2, e, nullptr));
        ASSERT_NE(rsa, nullptr);
        EXPECT_EQ(RSA_modulus_size(rsa.get()), 64);
        // The exponent is stored big-endian with no leading zero bytes, so 3 takes one byte and
        // 65537 takes three.
        EXPECT_EQ(rsa_item(rsa.get(), RSA_ITEM_E), bytes);
        // The key works: what the public operation makes, the private one undoes.
        Bytes x(64, 0x11);
        x[0] = 0;
        EXPECT_EQ(gmp_public(raw_private(rsa.get(), x), rsa.get()), x);
    }
}

// A request run through the key-generation method directly.
struct Generated {
    // Starts as a value other than 0, so a request that never ran cannot pass for a success. The
    // list is set only after a successful run and belongs to this object.
    int result = -1;
    INFO_LIST* list = nullptr;
    ~Generated() { INFO_LIST_free(list); }
};

// The callback record is the base, so a pointer to this object can be passed as the progress
// callback while the counters travel with it.
struct StopAt : BN_PROGRESS_CB {
    int event;
    int answer;
    int accepted = 0;
    bool end_seen = false;
};

int stop_at(BN_PROGRESS_CB* self, int event, int32_t counter) {
    auto* s = static_cast<StopAt*>(self);
    // An accepted event with counter -1 marks the end of generation, and one with a counter of 0
    // or more marks a found prime. Both are recorded before the answer is given, so the event that
    // stops a run is counted too.
    if (event == BN_EVENT_ACCEPTED && counter == -1) s->end_seen = true;
    if (event == BN_EVENT_ACCEPTED && counter >= 0) ++s->accepted;
    // Answering 0 lets generation go on, and any other answer stops it.
    return event == s->event ? s->answer : 0;
}

void generate(Generated& out, int32_t bits, int32_t primes, const Bytes& e,
              BN_PROGRESS_CB* progress = nullptr) {
    INFO_LIST* request = INFO_LIST_new();
    // With no exponent given, the item is left out and the method uses its default, 65537.
    if (!e.empty())
        INFO_LIST_set(request, ITEM_TYPE_RSA_KEYGEN, KEYGEN_ITEM_EXPONENT, 0, e.data(),
                      int32_t(e.size()), INFO_ADD_COPY_DATA);
    // Number items carry their value in the length field and have no data, which is why the prime
    // count is later read from length.
    INFO_LIST_set(request, ITEM_TYPE_RSA_KEYGEN, KEYGEN_ITEM_BITS, 0, nullptr, bits, 0);
    INFO_LIST_set(request, ITEM_TYPE_RSA_KEYGEN, KEYGEN_ITEM_PRIMES, 0, nullptr, primes, 0);
    INFO_LIST_set(request, ITEM_TYPE_GENERAL, ITEM_GENERATOR, 0, PRNG_get_default(), 0, 0);
    if (progress) INFO_LIST_set(request, ITEM_TYPE_GENERAL, ITEM_PROGRESS, 0, progress, 0, 0);
    ALG_CTX* ctx = ALG_CTX_new();
    out.result = ALG_CTX_init_generate(ctx, RSA_keygen_method_get(), request, 0);
    // Only a successful run has a key to export. The exported list stays usable after the context
    // and the request are freed below.
    if (out.result == 0) {
        EXPECT_EQ(ALG_CTX_export_list(ctx, &out.list), 0);
    }
    ALG_CTX_free(ctx);
    INFO_LIST_free(request);
}

Bytes list_item(const INFO_LIST* list, int32_t subtype) {
    INFO_ITEM* item = nullptr;
    // A missing item and an item without data both give an empty result, which Mpz turns into 0.
    if (INFO_LIST_find(list, ITEM_TYPE_RSA, subtype, nullptr, &item, 0) || !item->data) return {};
    const auto* p = static_cast<const uint8_t*>(item->data);
    return Bytes(p, p + item->length);
}

TEST_F(RsaKey, KeyGenerationMethodSizesItemsAndLimits) {
    struct Case {
        int32_t bits, primes;
        std::vector<int> prime_bits;
    };
    for (const Case& c :
         {Case{1024, 2, {512, 512}}, Case{1000, 3, {333, 333, 334}}, Case{256, 2, {128, 128}}}) {
        Generated g;
        generate(g, c.bits, c.primes, {});
        ASSERT_EQ(g.result, 0) << c.bits;
        INFO_ITEM* count = nullptr;
        ASSERT_EQ(INFO_LIST_find(g.list, ITEM_TYPE_RSA, RSA_ITEM_PRIME_COUNT, nullptr, &count, 0),
                  0);
        EXPECT_EQ(count->length, c.primes);
        EXPECT_EQ(list_item(g.list, RSA_ITEM_E), hex("010001"));
        Mpz n(list_item(g.list, RSA_ITEM_N)), d(list_item(g.list, RSA_ITEM_D)), product, phi, t, e;
        mpz_set_ui(product.v, 1);
        mpz_set_ui(phi.v, 1);
        mpz_set_ui(e.v, 65537);
        for (int32_t i = 0; i < c.primes; ++i) {
            Mpz p(list_item(g.list, RSA_ITEM_PRIME(i))),
                di(list_item(g.list, RSA_ITEM_EXPONENT(i))), pm1;
            EXPECT_EQ(int(mpz_sizeinbase(p.v, 2)), c.prime_bits[size_t(i)]);
            EXPECT_EQ(mpz_tstbit(p.v, mpz_sizeinbase(p.v, 2) - 2), 1);  // two top bits set
            EXPECT_NE(mpz_probab_prime_p(p.v, 30), 0);
            mpz_sub_ui(pm1.v, p.v, 1);
            // Recomputes the reduced exponent from d, so a key whose d and prime exponents do not
            // belong together fails here.
            mpz_mod(t.v, d.v, pm1.v);
            EXPECT_EQ(mpz_cmp(t.v, di.v), 0);
            if (i > 0) {
                Mpz coefficient(list_item(g.list, RSA_ITEM_COEFFICIENT(i)));
                // Here product still holds only the earlier primes. Multiplied by the coefficient
                // it must leave 1 modulo p, the same relation crt_items builds, so the order of
                // these steps matters in both.
                mpz_mul(t.v, coefficient.v, product.v);
                mpz_mod(t.v, t.v, p.v);
                EXPECT_EQ(mpz_cmp_ui(t.v, 1), 0);
            }
            mpz_mul(product.v, product.v, p.v);
            mpz_mul(phi.v, phi.v, pm1.v);
        }
        EXPECT_EQ(mpz_cmp(product.v, n.v), 0);
        mpz_mul(t.v, d.v, e.v);
        mpz_mod(t.v, t.v, phi.v);
        EXPECT_EQ(mpz_cmp_ui(t.v, 1), 0);
        // Two primes with both top bits set always reach the full length. Three of them may fall
        // to 0.75 * 0.75 * 0.75, about 0.42, and give an n one bit shorter, so the 1000-bit key is
        // not held to an exact length.
        if (c.bits == 1024) {
            EXPECT_EQ(mpz_sizeinbase(n.v, 2), 1024u);
        }
    }
    Generated too_small;
    // One bit below the smallest size generated above, 256.
    generate(too_small, 255, 2, {});
    EXPECT_EQ(too_small.result, ALG_E_NOT_SUPPORTED);
    // An even exponent can never be prime to p - 1: refused rather than searched for ever.
    Generated even;
    generate(even, 512, 2, hex("010000"));
    EXPECT_EQ(even.result, ALG_E_NOT_SUPPORTED);
    ALG_CTX* ctx = ALG_CTX_new();
    INFO_LIST* request = INFO_LIST_new();
    // The key-generation method does not take part in ordinary initialisation: the call gives an
    // error code, and keys are made through ALG_CTX_init_generate as in generate.
    EXPECT_EQ(ALG_CTX_init(ctx, RSA_keygen_method_get(), request, 4, 0), 6);
    ALG_CTX_free(ctx);
    INFO_LIST_free(request);
}

TEST_F(RsaKey, ExponentThreeKeepsThreeAwayFromEveryPMinusOne) {
    // Without the check on p - 1 about half of all primes would be unsuitable, so eight primes
    // over four rounds would all pass by luck only about once in 256 runs.
    for (int round = 0; round < 4; ++round) {
        Generated g;
        generate(g, 512, 2, hex("03"));
        ASSERT_EQ(g.result, 0);
        for (int32_t i = 0; i < 2; ++i) {
            Mpz p(list_item(g.list, RSA_ITEM_PRIME(i)));
            // A prime above 3 leaves 1 or 2 modulo 3. With 1, as for 7, p - 1 = 6 is divisible by
            // 3 and e = 3 has no inverse. With 2, as for 11, p - 1 = 10 is not.
            EXPECT_EQ(mpz_fdiv_ui(p.v, 3), 2u);  // p - 1 not divisible by 3
        }
    }
}

TEST_F(RsaKey, ProgressCallbackCanStopGeneration) {
    StopAt at_accept{{stop_at}, BN_EVENT_ACCEPTED, 5};
    Generated stopped;
    generate(stopped, 512, 2, {}, &at_accept);
    // The callback's answer comes back unchanged as the result. The run stops at the first
    // accepted prime, and the end event is still reported.
    EXPECT_EQ(stopped.result, 5);
    EXPECT_EQ(at_accept.accepted, 1);
    EXPECT_TRUE(at_accept.end_seen);
    StopAt at_candidate{{stop_at}, BN_EVENT_PRIME_CANDIDATE, 1};
    Generated failed;
    generate(failed, 512, 2, {}, &at_candidate);
    EXPECT_EQ(failed.result, ALG_E_FAILURE);
    // No reported event has this number, so the callback answers 0 throughout and the run
    // completes with one accepted event for each of the two primes.
    StopAt never{{stop_at}, -7, 1};
    Generated done;
    generate(done, 512, 2, {}, &never);
    EXPECT_EQ(done.result, 0);
    EXPECT_EQ(never.accepted, 2);
    EXPECT_TRUE(never.end_seen);
}

}  // namespace
