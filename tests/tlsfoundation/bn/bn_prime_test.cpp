// Random numbers, the small-prime table, the sieve, Miller-Rabin and the prime search, with GMP as
// the reference.
#include <gtest/gtest.h>

#include "tests/tlsfoundation/bn/gmp_peer.h"

using namespace bntest;

namespace {

// A seeded stand-in for the toolkit's generator, so that every witness is reproducible.
struct TestGenerator {
    std::mt19937_64 g;
    // When set, test_source reports an error, which lets a test check that the caller passes the
    // failure on.
    bool fail = false;
};

// The opaque generator pointer is really a TestGenerator, cast in the other direction by the
// fixture. A null pointer gives -1, so tests can also run without a generator. Success is reported
// by returning the full length.
int test_source(PRNG* generator, uint8_t* out, int32_t len) {
    auto* t = reinterpret_cast<TestGenerator*>(generator);
    if (!t || t->fail) return -1;
    // A fresh draw is made for each byte and its low eight bits are kept.
    for (int32_t i = 0; i < len; ++i) out[i] = uint8_t(t->g());
    return len;
}

struct TableFree {
    void operator()(BN_PRIME_TABLE* t) const { BN_PRIME_TABLE_free(t); }
};
using Table = std::unique_ptr<BN_PRIME_TABLE, TableFree>;

// Installs the seeded source before a test and removes it afterwards. The source is set through a
// global call, so one left in place would also serve later tests. A fresh fixture is built for
// each test, which restarts gen_ from the same seed and makes failures repeatable.
class BnPrimeTest : public ::testing::Test {
protected:
    void SetUp() override { BN_set_random_source(test_source); }
    void TearDown() override { BN_set_random_source(nullptr); }
    PRNG* generator() { return reinterpret_cast<PRNG*>(&gen_); }
    // The table keeps a pointer to gen_, so it must not outlive the fixture. The fill is checked
    // with EXPECT because ASSERT cannot be used in a function that returns a value.
    Table filled_table(int32_t count = 256) {
        Table t(BN_PRIME_TABLE_new());
        EXPECT_EQ(BN_PRIME_TABLE_fill(t.get(), nullptr, generator(), count), 0);
        return t;
    }
    TestGenerator gen_{std::mt19937_64(51)};
};

TEST_F(BnPrimeTest, TableHoldsTheFirstPrimes) {
    Table t(BN_PRIME_TABLE_new());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->flags, 1u);
    // The requested count is clamped: 3 is raised to 256, 10000 is cut to 6144, and 300 is taken
    // as it is. The last case also shrinks a table that held more primes before.
    const struct { int32_t asked, count, last; } cases[] = {{3, 256, 1619}, {10000, 6144, 60953}, {300, 300, 1987}};
    for (auto& c : cases) {
        ASSERT_EQ(BN_PRIME_TABLE_fill(t.get(), nullptr, nullptr, c.asked), 0);
        ASSERT_EQ(t->count, c.count);
        EXPECT_EQ(t->rounds, 5u);
        EXPECT_EQ(t->primes[c.count - 1], c.last);
        Mpz p;
        mpz_set_ui(p, 1);
        for (int32_t i = 0; i < t->count; ++i) {
            // Starting from 1 the first step gives 2, so the table must begin with 2 at index 0
            // and have no gaps.
            mpz_nextprime(p, p);
            ASSERT_EQ(mpz_get_ui(p), t->primes[i]) << i;
        }
    }
    BN_PROGRESS_CB cb{nullptr};
    ASSERT_EQ(BN_PRIME_TABLE_fill(t.get(), &cb, generator(), 8), 0);
    EXPECT_EQ(t->progress, &cb);
    EXPECT_EQ(t->generator, generator());
    ASSERT_EQ(BN_PRIME_TABLE_fill(t.get(), nullptr, nullptr, 8), 0);  // null keeps what is there
    EXPECT_EQ(t->progress, &cb);
    EXPECT_EQ(t->generator, generator());
}

TEST_F(BnPrimeTest, RandomNumbersOfAGivenSize) {
    // With top set to 1 the two highest bits are forced, so 8 bits start at 128 + 64 = 192; with 0
    // only the highest is, and they start at 128. The 33-bit row puts those two bits in different
    // words. bottom makes the number odd.
    const struct { int32_t bits; int top, bottom; uint64_t lo, hi; } cases[] = {
        {8, 1, 0, 192, 255}, {9, 1, 0, 384, 511}, {8, 0, 0, 128, 255}, {1, 0, 0, 1, 1},
        {33, 1, 1, 0x180000000ull, 0x1FFFFFFFFull}, {17, 0, 1, 0x10000, 0x1FFFF}};
    for (auto& c : cases) {
        for (int i = 0; i < 200; ++i) {
            Bn r = new_bn();
            ASSERT_EQ(BN_rand(r.get(), generator(), c.bits, c.top, c.bottom), 1);
            ASSERT_TRUE(well_formed(r.get()));
            Mpz m;
            to_mpz(m, r.get());
            uint64_t v = mpz_get_ui(m);
            ASSERT_GE(v, c.lo) << c.bits;
            ASSERT_LE(v, c.hi) << c.bits;
            if (c.bottom) {
                ASSERT_EQ(v & 1, 1u);
            }
        }
    }
    Bn r = new_bn();
    for (int bits : {64, 100, 512, 1023}) {
        ASSERT_EQ(BN_rand(r.get(), generator(), bits, 1, 0), 1);
        EXPECT_EQ(BN_NUM_bit_count(r.get()), bits);
        EXPECT_EQ(BN_NUM_test_bit(r.get(), bits - 2), 1);
    }
    gen_.fail = true;
    // An error from the random source must come out as 0, not as a number built from unfilled
    // bytes.
    EXPECT_EQ(BN_rand(r.get(), generator(), 64, 0, 0), 0);
    gen_.fail = false;
    EXPECT_EQ(BN_rand(r.get(), generator(), 0, 0, 0), 0);
    // the operating system's generator by default
    BN_set_random_source(nullptr);
    // Without an installed source a null generator is acceptable, unlike with test_source.
    ASSERT_EQ(BN_rand(r.get(), nullptr, 256, 1, 1), 1);
    EXPECT_EQ(BN_NUM_bit_count(r.get()), 256);
}

TEST_F(BnPrimeTest, CompositesThatFoolWeakTestsAreRefused) {
    Table t = filled_table();
    Ctx ctx = new_ctx();
    // Carmichael numbers and strong pseudoprimes to the smallest bases.
    const char* composites[] = {
        "561", "1105", "1729", "2465", "2821", "6601", "8911", "41041", "825265", "321197185",
        "5394826801", "232250619601", "9746347772161", "2047", "3277", "4033", "1373653", "25326001",
        "3215031751", "2152302898747", "3474749660383", "341550071728321", "3825123056546413051",
        "318665857834031151167461", "3317044064679887385961981"};
    for (const char* dec : composites) {
        Mpz m;
        mpz_set_str(m, dec, 10);
        Bn n = from_mpz(m);
        EXPECT_EQ(BN_is_prime_rounds(t.get(), n.get(), 5, ctx.get()), 0) << dec;
        EXPECT_EQ(ctx->in_use, 0);
    }
    // Mersenne numbers: 2^521-1 and 2^607-1 are prime, 2^523-1 is not.
    const struct { int p; int want; } mersenne[] = {{521, 1}, {607, 1}, {523, 0}, {127, 1}, {67, 0}};
    for (auto& c : mersenne) {
        Mpz m;
        mpz_ui_pow_ui(m, 2, c.p);
        mpz_sub_ui(m, m, 1);
        Bn n = from_mpz(m);
        // The scratch context is null here, so the function has to manage without one from the
        // caller.
        EXPECT_EQ(BN_is_prime_rounds(t.get(), n.get(), 5, nullptr), c.want) << "2^" << c.p << "-1";
    }
    // 2 is expected to be refused although it is prime: this test takes odd numbers only. 0 and 1
    // are refused as well.
    const struct { uint32_t n; int want; } small[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {5, 1}, {9, 0}, {97, 1}, {65537, 1}};
    for (auto& c : small) {
        Bn n = from_words({c.n});
        EXPECT_EQ(BN_is_prime_rounds(t.get(), n.get(), 5, ctx.get()), c.want) << c.n;
    }
    Bn negative = from_words({7}, true);
    EXPECT_EQ(BN_is_prime_rounds(t.get(), negative.get(), 5, ctx.get()), 0);
}

TEST_F(BnPrimeTest, AgreesWithGmpOnRandomOddNumbers) {
    Table t = filled_table();
    Ctx ctx = new_ctx();
    Rng rng(52);
    int primes = 0;
    for (int i = 0; i < 300; ++i) {
        Bn n = rng.biased(rng.size(1, 8));
        n->words[0] |= 1;
        Mpz m;
        to_mpz(m, n.get());
        if (rng.chance(3)) {  // plenty of real primes too
            // Random odd numbers are seldom prime, so some are moved up to the next prime to
            // exercise the accepting side.
            mpz_nextprime(m, m);
            n = from_mpz(m);
        }
        int want = mpz_probab_prime_p(m, 40) ? 1 : 0;
        // A drawn 1 moves on to 2, which GMP calls prime and the toolkit refuses.
        if (mpz_cmp_ui(m.v, 2) == 0) want = 0;
        primes += want;
        ASSERT_EQ(BN_is_prime_rounds(t.get(), n.get(), 5, ctx.get()), want) << hex(n.get());
    }
    // Guards against a run in which nearly all numbers were composite and the agreement would say
    // little.
    EXPECT_GT(primes, 50);
}

// Answers non-zero to both events, so the same callback stops a primality test and a prime search.
int stop_on_event(BN_PROGRESS_CB*, int event, int32_t) { return event == BN_EVENT_PRIME_ROUND || event == BN_EVENT_PRIME_CANDIDATE; }

TEST_F(BnPrimeTest, NoGeneratorOrAStopRequestIsAnError) {
    Table t(BN_PRIME_TABLE_new());
    ASSERT_EQ(BN_PRIME_TABLE_fill(t.get(), nullptr, nullptr, 256), 0);
    Mpz m;
    mpz_ui_pow_ui(m, 2, 127);
    mpz_sub_ui(m, m, 1);
    Bn prime = from_mpz(m), even = from_words({10});
    // Without a generator no witness can be drawn. The answer is -1, which callers must keep apart
    // from 0 for a composite.
    EXPECT_EQ(BN_is_prime_rounds(t.get(), prime.get(), 5, nullptr), -1);
    EXPECT_EQ(BN_generate_prime_sieved(t.get(), nullptr, 128), nullptr);
    t->generator = generator();
    // An even number gets the plain answer 0, not an error.
    EXPECT_EQ(BN_is_prime_rounds(t.get(), even.get(), 5, nullptr), 0);
    BN_PROGRESS_CB stop{stop_on_event};
    t->progress = &stop;
    EXPECT_EQ(BN_is_prime_rounds(t.get(), prime.get(), 5, nullptr), -1);
    Bn r = new_bn();
    // On a stop the result is null even though the caller supplied a number, which r still owns.
    EXPECT_EQ(BN_generate_prime_sieved(t.get(), r.get(), 128), nullptr);
}

// The callback must remain the first member for the cast in count_events. That function counts an
// event other than BN_EVENT_PRIME_CANDIDATE as a round.
struct Counter {
    BN_PROGRESS_CB cb;
    int candidates = 0;
    int rounds = 0;
};
int count_events(BN_PROGRESS_CB* cb, int event, int32_t) {
    auto* c = reinterpret_cast<Counter*>(cb);
    (event == BN_EVENT_PRIME_CANDIDATE ? c->candidates : c->rounds)++;
    return 0;
}

TEST_F(BnPrimeTest, GeneratedPrimesPassTheSieveAndGmp) {
    Table t = filled_table();
    Counter counter{{count_events}};
    t->progress = &counter.cb;
    for (int32_t bits : {512, 256, 97}) {
        BN_NUM* p = BN_generate_prime_sieved(t.get(), nullptr, bits);
        ASSERT_NE(p, nullptr);
        // The search allocated the number because it was given null, so ownership is taken here
        // before the checks that can leave the test early.
        Bn owned(p);
        EXPECT_EQ(BN_NUM_bit_count(p), bits);
        EXPECT_EQ(BN_NUM_test_bit(p, bits - 2), 1);  // two top bits set
        EXPECT_EQ(p->negative, 0u);
        // Index 0 holds 2 and is skipped, since an odd p always leaves 1 there. For the other
        // primes a remainder of 0 means p is divisible and 1 means p - 1 is, so 2 is the smallest
        // allowed.
        for (int32_t i = 1; i < t->count; ++i) {
            uint32_t r = BN_NUM_mod_word(p, t->primes[i]);
            ASSERT_GE(r, 2u) << "p or p-1 divisible by " << t->primes[i];
        }
        Mpz m;
        to_mpz(m, p);
        EXPECT_NE(mpz_probab_prime_p(m, 40), 0);
    }
    EXPECT_GT(counter.candidates, 0);
    // Three primes were accepted, and the table asks for five rounds for each, which makes at
    // least 15.
    EXPECT_GE(counter.rounds, 15);
    Bn given = new_bn();
    EXPECT_EQ(BN_generate_prime_sieved(t.get(), given.get(), 64), given.get());
}

TEST_F(BnPrimeTest, SievedCandidates) {
    Table t = filled_table(1024);
    for (int i = 0; i < 50; ++i) {
        Bn c = new_bn();
        ASSERT_EQ(bn_sieved_candidate(t.get(), c.get(), 200), 1);
        EXPECT_TRUE(BN_NUM_is_odd(c.get()));
        // The candidate has not been tested for primality at this point; only the sieve's promise
        // about p and p - 1 is checked.
        for (int32_t k = 1; k < t->count; ++k) ASSERT_GE(BN_NUM_mod_word(c.get(), t->primes[k]), 2u);
    }
    Table empty(BN_PRIME_TABLE_new());
    Bn c = new_bn();
    // A table that was never filled gives the sieve nothing to work with, and the call reports 0.
    EXPECT_EQ(bn_sieved_candidate(empty.get(), c.get(), 200), 0);
}

}  // namespace
