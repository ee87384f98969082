// The MD5 random generator through the core's random object and the FIPS 186 G function, against
// an independent Python model (random_model.py) and MD5 values from nettle; a feedback chain of
// the generator's own output as a Monte Carlo style check.
#include <gtest/gtest.h>
#include <nettle/md5.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_entry.h"
#include "cryptocore/digest/cc_digest_random.h"
#include "tests/cryptocore/ber_test_support.h"

namespace {

using namespace cctest;

std::string model(const std::string& arguments) {
    const char* root = std::getenv("PROJECT_SOURCE_DIR");
    const std::string script =
        std::string(root ? root : ".") + "/tests/cryptocore/digests/random_model.py";
    return tokencode_test::run_python(script, arguments);
}

// The core's random object, seeded and drawn through the entry points.
struct random_object {
    cc_algorithm* object = nullptr;
    random_object() {
        EXPECT_EQ(cc_algorithm_create(&object), cc_ok);
        EXPECT_EQ(cc_algorithm_set_info(object, cc_alginfo_md5_random, nullptr), cc_ok);
        EXPECT_EQ(cc_random_init(object, cc_chooser_random, nullptr), cc_ok);
    }
    ~random_object() { cc_algorithm_destroy(&object); }
    void seed(const bytes& data) {
        static const uint8_t none = 0;
        EXPECT_EQ(cc_random_seed(object, data.empty() ? &none : data.data(), uint32_t(data.size()),
                                 nullptr),
                  cc_ok);
    }
    bytes draw(uint32_t n) {
        bytes out(n + 1);
        EXPECT_EQ(cc_random_generate(object, out.data(), n, nullptr), cc_ok);
        out.resize(n);
        return out;
    }
};

// Runs a script of s<hex> and g<count> words on the core and returns the draws, one per line.
std::string run_core(const std::string& script) {
    random_object r;
    std::istringstream words(script);
    std::string out;
    for (std::string w; words >> w;) {
        if (w[0] == 's') {
            r.seed(from_hex(w.substr(1)));
        } else {
            out += to_hex(r.draw(uint32_t(std::stoul(w.substr(1))))) + "\n";
        }
    }
    return out;
}

TEST(Md5Random, AgreesWithTheModel) {
    const char* scripts[] = {
        "g5 g20 g25 g0 g16 g1 g33",
        "s00 g16 g16 g48",
        "s6162 s636465 g5 g11 g40 g3",
        "s s g100",
        "s0102030405 g7 s99 g30 s g17 s8877 s6655 g64 g1",
        "g16 s01 g16 s02 g50 s03 g9",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        EXPECT_EQ(run_core(script), model(std::string("md5 ") + script));
    }
}

std::string md5_hex(const bytes& data) {
    md5_ctx c;
    md5_init(&c);
    md5_update(&c, data.size(), data.data());
    uint8_t out[16];
    md5_digest(&c, 16, out);
    return to_hex(out, 16);
}

// Unseeded: MD5 of the zero state, then the counter turns it into all 0x01 and raises the last byte.
TEST(Md5Random, UnseededCounterSteps) {
    random_object r;
    EXPECT_EQ(to_hex(r.draw(16)), md5_hex(bytes(16, 0)));
    bytes v(16, 0x01);
    EXPECT_EQ(to_hex(r.draw(16)), md5_hex(v));
    v[15] = 0x02;
    EXPECT_EQ(to_hex(r.draw(16)), md5_hex(v));
    v[15] = 0x03;
    EXPECT_EQ(to_hex(r.draw(16)), md5_hex(v));
}

// Two seedings: V = MD5(seed 1 || seed 2), the output MD5(V), then V + M with M = MD5("") made odd.
TEST(Md5Random, TwoSeedingsAddTheOddAddend) {
    random_object r;
    r.seed(from_hex("0102"));
    r.seed(from_hex("030405"));
    const bytes v = from_hex(md5_hex(from_hex("0102030405")));
    EXPECT_EQ(to_hex(r.draw(16)), md5_hex(v));
    bytes m = from_hex(md5_hex({}));
    m[15] |= 1;
    bytes next = v;
    unsigned carry = 0;
    for (int i = 15; i >= 0; --i) {
        carry += unsigned(next[size_t(i)]) + m[size_t(i)];
        next[size_t(i)] = uint8_t(carry);
        carry >>= 8;
    }
    EXPECT_EQ(to_hex(r.draw(16)), md5_hex(next));
}

TEST(Md5Random, DrawsJoinUp) {
    random_object a, b;
    a.seed(from_hex("abcdef"));
    b.seed(from_hex("abcdef"));
    bytes first = a.draw(5);
    const bytes second = a.draw(20);
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(to_hex(first), to_hex(b.draw(25)));
}

TEST(Md5Random, CounterCarries) {
    struct row {
        const char* before;
        const char* after;
    };
    // The engine's counter, seen through a state set up by hand.
    const row rows[] = {{"00000000000000000000000000000000", "01010101010101010101010101010101"},
                        {"000000000000000000000000000007ff", "00000000000000000000000000000700"},
                        {"00000000000000000000000000000705", "00000000000000000000000000000706"},
                        {"000000000000000000000000000009 00", "0000000000000000000000000000 0a01"}};
    for (const row& r : rows) {
        cc_md5_random state;
        cc_md5_random_init(&state);
        const bytes before = from_hex(r.before);
        std::copy(before.begin(), before.end(), state.generator.v);
        uint8_t out[16];
        cc_md5_random_generate(&state, out, 16);
        EXPECT_EQ(to_hex(state.generator.v, 16), to_hex(from_hex(r.after))) << r.before;
        EXPECT_EQ(to_hex(out, 16), md5_hex(before));
    }
}

// The generator's output fed back as its seed over many rounds (a Monte Carlo style chain).
TEST(Md5Random, FeedbackChainAgreesWithTheModel) {
    random_object r;
    bytes last;
    for (int i = 0; i < 2000; ++i) {
        last = r.draw(uint32_t(16 + i % 40));
        r.seed(last);
    }
    EXPECT_EQ(to_hex(last) + "\n", model("md5 chain2000"));
}

TEST(Fips186, GAgreesWithTheModel) {
    const std::string k_t = "efcdab8998badcfe10325476c3d2e1f067452301";
    const std::string data20 = "bd029bbe7f51960bcf9edb2b61f06f0feb5a38b6";
    struct row {
        std::string t;
        std::string data;
    };
    const row rows[] = {{"none", "-"},   {"none", data20}, {k_t, data20},
                        {k_t, "00"},     {k_t, std::string(128, 'f')}, {"none", std::string(126, '5')}};
    cc_sha1_context context;
    for (const row& r : rows) {
        const bytes t = r.t == "none" ? bytes{} : from_hex(r.t);
        const bytes data = r.data == "-" ? bytes{} : from_hex(r.data);
        static const uint8_t none = 0;
        uint8_t out[20];
        ASSERT_EQ(cc_fips186_g(&context, t.empty() ? nullptr : t.data(),
                               data.empty() ? &none : data.data(), uint32_t(data.size()), out),
                  0);
        EXPECT_EQ(to_hex(out, 20) + "\n", model("g " + r.t + " " + r.data)) << r.t << " " << r.data;
    }
    uint8_t out[20];
    const bytes long_data(65, 0);
    EXPECT_EQ(cc_fips186_g(&context, nullptr, long_data.data(), 65, out), cc_int_length);
    const uint8_t word[4] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(cc_fips186_load_word(word), 0x12345678u);
}

}  // namespace
