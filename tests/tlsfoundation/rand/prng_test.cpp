// The random generator: its output against a model of the published algorithm built on nettle's
// SHA-1, generators made from one template, seeding from the system with and without a cycle
// counter, and the default generator.
#include <gtest/gtest.h>
#include <nettle/sha1.h>

#include <cstring>

#include "base/bytes.h"
#include "common/rand/prng.h"
#include "tests/tlsfoundation/evp/crypto_test_support.h"

namespace {

using namespace crypto_test;

// The generator's algorithm, written out again over an independent SHA-1.
struct Model {
    // One pool serves as both pool_a and pool_b of the generator. It has no initial value, so a
    // test must copy the generator's starting pool in before the first seed.
    uint8_t pool[24];
    uint32_t counter = 0;

    Bytes sha1(std::initializer_list<std::pair<const uint8_t*, size_t>> parts) const {
        sha1_ctx c;
        sha1_init(&c);
        for (auto [p, n] : parts) sha1_update(&c, n, p);
        Bytes d(20);
        sha1_digest(&c, 20, d.data());
        return d;
    }
    // Runs after the counter has been raised, since the counter picks the offset. With counter 1,
    // j is 10: d[0..9] goes to slots 10 to 19, d[10..19] to slots 20 to 23 and 0 to 5, and slots 6
    // to 9 keep their value.
    void stir(const Bytes& d) {
        const uint32_t j = (counter * 10) % 24;
        for (uint32_t t = 0; t < 10; ++t) {
            pool[(j + t) % 24] ^= d[t];
            pool[(j + 10 + t) % 24] ^= d[10 + t];  // both streams go into the one pool
        }
    }
    // The hash takes the counter's old value, the stirring its new one. Empty data still costs one
    // hash and one counter step.
    void seed(const Bytes& data) {
        uint8_t c[4];
        base::store_le32(c, counter);
        const Bytes d = sha1({{data.data(), data.size()}, {pool, 24}, {pool, 24}, {c, 4}});
        ++counter;
        stir(d);
    }
    // A request first seeds with n zero bytes, so even bytes(0) moves the counter by one. Each
    // round then yields up to 20 bytes, last digest byte first: for n = 25 the output is d[19] to
    // d[0] of the first round and d[19] to d[15] of the second.
    Bytes bytes(size_t n) {
        seed(Bytes(n, 0));
        Bytes out;
        while (out.size() < n) {
            uint8_t c[4];
            base::store_le32(c, counter);
            const Bytes d = sha1({{pool, 24}, {pool, 24}, {c, 4}});
            ++counter;
            for (size_t k = 20; k > 0 && out.size() < n; --k) out.push_back(d[k - 1]);
            // The feedback hash uses the raised counter and the whole digest, including bytes that
            // were not handed out.
            base::store_le32(c, counter);
            stir(sha1({{pool, 24}, {pool, 24}, {c, 4}, {d.data(), 20}}));
        }
        return out;
    }
};

class Generator : public ToolkitTest {
protected:
    // A generator with its own state, made from the digest generator's template state.
    PRNG make() {
        PRNG g = *PRNG_digest_method();
        // The struct copy shares the template's state pointer, so it is cleared before the control
        // call puts a new state in g. The caller frees that state with PRNG_free_state.
        g.state = nullptr;
        g.flags = 0;
        EXPECT_EQ(PRNG_digest_method()->ctrl(PRNG_digest_method(), PRNG_CTRL_NEW_STATE, &g), 0);
        EXPECT_NE(g.state, nullptr);
        return g;
    }
    static PRNG_DIGEST_STATE* state(PRNG& g) { return static_cast<PRNG_DIGEST_STATE*>(g.state); }
};

TEST_F(Generator, OutputFollowsTheAlgorithm) {
    PRNG g = make();
    Model m;
    std::memcpy(m.pool, state(g)->pool_a, 24);
    EXPECT_EQ(state(g)->counter, 0u);
    // Compares addresses: both names lead to the same storage, which is why the model hashes its
    // pool twice.
    EXPECT_EQ(state(g)->pool_b, state(g)->pool_a);

    const Bytes seed = text("sixteen seed byt");
    ASSERT_EQ(PRNG_seed(&g, seed.data(), int(seed.size())), 16);
    m.seed(seed);
    // State carries over from size to size. A call moves the counter by 1 + ceil(n / 20), so these
    // add 3, 2, 2, 1, 4 and 16, and with the seed before them the counter ends at 29.
    for (size_t n : {size_t(25), size_t(1), size_t(20), size_t(0), size_t(41), size_t(300)}) {
        SCOPED_TRACE(n);
        Bytes out(n);
        ASSERT_EQ(PRNG_bytes(&g, out.data(), int(n)), int(n));
        EXPECT_EQ(out, m.bytes(n));
        EXPECT_EQ(state(g)->counter, m.counter);
        EXPECT_EQ(Bytes(state(g)->pool_a, state(g)->pool_a + 24), Bytes(m.pool, m.pool + 24));
    }
    PRNG_free_state(&g);
}

TEST_F(Generator, TwentyFiveBytesTakeTwoRounds) {
    PRNG g = make();
    Bytes out(25);
    ASSERT_EQ(PRNG_bytes(&g, out.data(), 25), 25);
    EXPECT_EQ(state(g)->counter, 3u);  // the zero-byte seed, then two output rounds
    PRNG_free_state(&g);
}

TEST_F(Generator, SameTemplateAndSeedGiveTheSameStream) {
    PRNG a = make(), b = make();
    const Bytes seed = text("the same seed");
    PRNG_seed(&a, seed.data(), int(seed.size()));
    PRNG_seed(&b, seed.data(), int(seed.size()));
    Bytes x(64), y(64);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(PRNG_bytes(&a, x.data(), 64), 64);
        ASSERT_EQ(PRNG_bytes(&b, y.data(), 64), 64);
        EXPECT_EQ(x, y);
    }
    PRNG c = make();
    PRNG_seed(&c, text("another").data(), 7);
    Bytes z(64);
    PRNG_bytes(&c, z.data(), 64);
    EXPECT_NE(z, x);
    for (PRNG* g : {&a, &b, &c}) PRNG_free_state(g);
}

TEST_F(Generator, SystemSeedUsesTheCycleCounterOrTheClock) {
    const struct {
        uint32_t capability;
        int estimate;
    } cases[] = {{kCpuPentium4, 8}, {CPU_FAMILY_I586, 8}, {CPU_FAMILY_I486, 1}, {0, 1}};
    for (const auto& c : cases) {
        ForcedCpu cpu(c.capability);
        PRNG g = make();
        const uint32_t before = state(g)->counter;
        ASSERT_EQ(PRNG_seed_from_system(&g, 2), 0);
        // Starts at -1, so a control call that writes nothing fails the comparison below.
        int estimate = -1;
        ASSERT_EQ(g.ctrl(&g, PRNG_CTRL_GET_ENTROPY, &estimate), 0);
        EXPECT_EQ(estimate, c.estimate) << c.capability;
        EXPECT_EQ(state(g)->counter, before + 2);  // kernel bytes, then counter or clock
        PRNG_free_state(&g);
    }
}

TEST_F(Generator, DefaultGenerator) {
    PRNG* d = PRNG_get_default();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d, PRNG_get_default());
    EXPECT_EQ(d->flags & PRNG_FLAG_ALLOCATED, 0u);
    const Bytes seed(16, 0x42);
    EXPECT_EQ(PRNG_seed(d, seed.data(), 16), 16);
    Bytes a(32), b(32);
    EXPECT_EQ(PRNG_bytes(d, a.data(), 32), 32);
    EXPECT_EQ(PRNG_bytes(d, b.data(), 32), 32);
    EXPECT_NE(a, b);
    // A null generator is an error for output and for seeding with data, but seeding it from the
    // system returns 0.
    EXPECT_EQ(PRNG_bytes(nullptr, a.data(), 1), -1);
    EXPECT_EQ(PRNG_seed(nullptr, a.data(), 1), -1);
    EXPECT_EQ(PRNG_seed_from_system(nullptr, 2), 0);
    EXPECT_EQ(PRNG_bytes(d, a.data(), -1), -1);
}

}  // namespace
