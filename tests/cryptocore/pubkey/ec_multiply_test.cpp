// Point multiplication by the binary NAF and by the fixed-base signed window against the integer
// model (checked against pycryptodome for the P curves): every prime named curve and explicit curves
// with a = 0, 1, p - 3 and a general a; scalars 0, 1, 2, 3, n - 1, n, n + 1 and random ones. Then
// the refusals, the fallbacks from unusable tables and allocation failures.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <memory>

#include "cryptocore/core/cc_objects.h"
#include "cryptocore/pubkey/cc_ec.h"
#include "cryptocore/core/cc_mem.h"
#include "tests/cryptocore/pubkey/ec_curve_object.h"
#include "tests/cryptocore/pubkey/ec_support.h"

namespace {

using namespace ectest;

// A curve on an algorithm object with the test's multiplication and table helpers.
struct curve_object : ec_curve_object {
    explicit curve_object(uint32_t id) : ec_curve_object(id) { EXPECT_EQ(status, 0) << id; }
    curve_object(const bytes& p, const bytes& a, const bytes& b, uint32_t bits)
        : ec_curve_object(explicit_curve(p, a, b, bits)) {
        EXPECT_EQ(status, 0);
    }
    // The add copies the byte strings: the one-byte G, n and h may go out of scope after it.
    static cc_ec_curve explicit_curve(const bytes& p, const bytes& a, const bytes& b, uint32_t bits) {
        static const uint8_t one = 1;
        return {1, cc_ec_field_prime, {p.data(), uint32_t(p.size())}, {a.data(), uint32_t(a.size())},
                {b.data(), uint32_t(b.size())}, {&one, 1}, {&one, 1}, {&one, 1}, 0, bits};
    }

    // Through the routine the parameters carry; the output in hex, or "status <code>".
    std::string multiply(const bytes& k, const bytes& point, const uint8_t* table = nullptr) const {
        bytes out(2 * L() + 1, 0xEE);
        uint32_t length = 0;
        const int s = params->multiply(k.data(), uint32_t(k.size()), point.data(), uint32_t(point.size()), table,
                                       out.data(), &length, uint32_t(out.size()), params);
        if (s != 0) return "status " + std::to_string(s);
        EXPECT_EQ(length, out.size());
        return hex(out);
    }
    bytes table(const bytes& point, uint32_t window_code = 0) const {
        int built = -1;
        bytes t = ec_curve_object::table(point, window_code, &built);
        EXPECT_EQ(built, 0);
        EXPECT_EQ(t.size(), cc_ec_table_size(window_code, params));
        return t;
    }
};

// One line of the model: p a b bits n id scalar point expected.
struct model_case {
    bytes p, a, b, n;
    uint32_t bits, id;
    bytes k, point;
    std::string expected;
};

const std::vector<model_case>& model_cases() {
    static const std::vector<model_case> cases = [] {
        std::string input;
        for (const auto& [id, curve] : named_curves()) {
            if (curve.field_type == cc_ec_field_prime) input += describe(id, curve);
        }
        std::vector<model_case> out;
        for (const auto& w : run_model("cases", input)) {
            if (w.size() != 9) {
                ADD_FAILURE() << "model line of " << w.size() << " words";
                continue;
            }
            auto even = [](const std::string& h) { return from_hex(h.size() % 2 ? "0" + h : h); };
            out.push_back({even(w[0]), even(w[1]), even(w[2]), even(w[4]), uint32_t(std::stoul(w[3])),
                           uint32_t(std::stoul(w[5])), from_hex(w[6]), from_hex(w[7]), w[8]});
        }
        return out;
    }();
    return cases;
}

std::unique_ptr<curve_object> object_for(const model_case& c) {
    if (c.id) return std::make_unique<curve_object>(c.id);
    return std::make_unique<curve_object>(c.p, c.a, c.b, c.bits);
}

TEST(EcMultiply, BothMethodsMatchTheModel) {
    const auto& cases = model_cases();
    ASSERT_GE(cases.size(), 200u);
    std::set<uint32_t> ids;
    std::map<std::string, bytes> tables;  // default-window table per curve and point
    for (const model_case& c : cases) {
        const auto curve = object_for(c);
        ids.insert(c.id);
        const std::string where = "curve " + std::to_string(c.id) + " p " + hex(c.p) + " k " + hex(c.k);
        EXPECT_EQ(curve->multiply(c.k, c.point), c.expected) << where;
        const std::string key = hex(c.p) + hex(c.a) + hex(c.point);
        if (!tables.count(key)) tables[key] = curve->table(c.point);
        EXPECT_EQ(curve->multiply(c.k, c.point, tables[key].data()), c.expected) << "table, " << where;
    }
    EXPECT_EQ(ids.size(), 11u) << "ten prime named curves and the explicit ones";
}

// Every window code on one named and one explicit curve of each doubling formula.
TEST(EcMultiply, EveryWindowCode) {
    std::set<std::string> done;
    for (const model_case& c : model_cases()) {
        const std::string key = hex(c.p) + hex(c.a) + hex(c.point);
        if ((c.id != 0 && c.id != 4122) || done.count(key)) continue;
        done.insert(key);
        const auto curve = object_for(c);
        for (uint32_t code : {4u, 16u, 32u, 64u}) {
            const bytes table = curve->table(c.point, code);
            EXPECT_EQ(table[0], code);
            for (const model_case& d : model_cases()) {
                if (hex(d.p) + hex(d.a) + hex(d.point) != key) continue;
                EXPECT_EQ(curve->multiply(d.k, d.point, table.data()), d.expected) << code << " k " << hex(d.k);
            }
        }
    }
    EXPECT_EQ(done.size(), 6u);
}

// P-256 and its base point in the uncompressed form.
struct p256 {
    curve_object curve{4122};
    bytes G = curve.base_point();
};

TEST(EcMultiply, TableLayoutOfTheDefaultWindow) {
    p256 t;
    EXPECT_EQ(cc_ec_table_size(0, t.curve.params), 1u + 64 + 11 * 64 * 52);
    EXPECT_EQ(cc_ec_table_size(32, t.curve.params), cc_ec_table_size(0, t.curve.params));
    EXPECT_EQ(cc_ec_table_size(4, t.curve.params), 1u + 64 + 2 * 64 * 128);
    EXPECT_EQ(cc_ec_table_size(8, t.curve.params), 0u);
    const bytes table = t.curve.table(t.G);
    EXPECT_EQ(table[0], 32);
    // Point 0 of block 0 is G in Montgomery form: x * 2^256 mod p, y * 2^256 mod p.
    EXPECT_EQ(hex(bytes(table.begin() + 1, table.begin() + 65)),
              "18905f76a53755c679fb732b7762251075ba95fc5fedb60179e730d418a9143c"
              "8571ff1825885d85d2e88688dd21f3258b4ab8e4ba19e45cddf25357ce95560a");
    // The table method really reads the table: with its other points altered the result changes.
    const bytes k = from_hex("1234");
    bytes altered = table;
    for (size_t i = 65; i < altered.size(); ++i) altered[i] ^= 0x5a;
    EXPECT_EQ(t.curve.multiply(k, t.G, table.data()), t.curve.multiply(k, t.G));
    EXPECT_NE(t.curve.multiply(k, t.G, altered.data()), t.curve.multiply(k, t.G));
    bytes small(table.size() - 1);
    uint32_t length = 0;
    EXPECT_EQ(cc_ec_table_build(t.G.data(), uint32_t(t.G.size()), 0, small.data(), uint32_t(small.size()), &length,
                                t.curve.params),
              cc_ec_output_small);
    EXPECT_EQ(cc_ec_table_build(t.G.data(), uint32_t(t.G.size()), 8, small.data(), uint32_t(small.size()), &length,
                                t.curve.params),
              cc_ec_bad_table_request);
}

TEST(EcMultiply, UnusableTablesFallBackToTheNaf) {
    p256 t;
    const bytes k = from_hex("7a1c3b9e5d2f4a6b8c0d1e2f3a4b5c6d7e8f9a0b1c2d3e4f5a6b7c8d9e0f1a2b");
    const std::string want = t.curve.multiply(k, t.G);
    ASSERT_EQ(want.size(), 130u);
    bytes table = t.curve.table(t.G);
    table[0] = 8;  // no such window code
    EXPECT_EQ(t.curve.multiply(k, t.G, table.data()), want);
    // A table of another point.
    const bytes two_g = from_hex(t.curve.multiply(from_hex("02"), t.G));
    const bytes other = t.curve.table(two_g);
    EXPECT_EQ(t.curve.multiply(k, t.G, other.data()), want);
    // A scalar longer than the table's 52 windows of 5 bits (bit 263 set) reads nothing past it.
    bytes long_k(33, 0);
    long_k[0] = 0x80;
    long_k[32] = 0x05;
    const bytes good = t.curve.table(t.G);
    EXPECT_EQ(t.curve.multiply(long_k, t.G, good.data()), t.curve.multiply(long_k, t.G));
}

TEST(EcMultiply, EncodingsAndRefusals) {
    p256 t;
    const std::string infinity = "04" + std::string(128, '0');
    const bytes k = from_hex("1234");
    bytes zero_point(65, 0);
    zero_point[0] = 0x04;
    EXPECT_EQ(t.curve.multiply(k, zero_point), infinity);
    EXPECT_EQ(t.curve.multiply(bytes(32, 0), t.G), infinity);
    // The hybrid form of the table is read as X || Y whatever its first byte.
    cc_ec_curve c{};
    cc_ec_named_curve_get(4122, &c);
    EXPECT_EQ(t.curve.multiply(k, bytes(c.g.data, c.g.data + c.g.length)), t.curve.multiply(k, t.G));

    // Off the curve: y + 1.
    bytes off = t.G;
    off[64] ^= 1;
    EXPECT_EQ(t.curve.multiply(k, off), "status 17");
    const bytes table = t.curve.table(t.G);
    EXPECT_EQ(t.curve.multiply(k, off, table.data()), "status 17");
    bytes off_table(table.size());
    uint32_t length = 0;
    EXPECT_EQ(cc_ec_table_build(off.data(), 65, 0, off_table.data(), uint32_t(off_table.size()), &length,
                                t.curve.params),
              cc_ec_not_on_curve);
    // A coordinate not below p.
    bytes big = t.G;
    for (int i = 1; i <= 32; ++i) big[i] = c.field.data[i - 1];
    EXPECT_EQ(t.curve.multiply(k, big), "status 264");

    bytes out(65);
    EXPECT_EQ(t.curve.params->multiply(k.data(), 2, t.G.data(), 64, nullptr, out.data(), &length, 65,
                                       t.curve.params),
              cc_ec_bad_point_length);
    EXPECT_EQ(t.curve.params->multiply(k.data(), 2, t.G.data(), 65, nullptr, out.data(), &length, 64,
                                       t.curve.params),
              cc_ec_output_small);
}

TEST(EcMultiply, CharacteristicTwoHasNoArithmetic) {
    curve_object binary(4096);
    EXPECT_EQ(binary.params->multiply, nullptr);
    cc_ec_curve c{};
    cc_ec_named_curve_get(4096, &c);
    bytes out(c.g.length);
    uint32_t length = 0;
    const uint8_t k = 3;
    EXPECT_EQ(cc_ec_multiply(&k, 1, c.g.data, c.g.length, nullptr, out.data(), &length, c.g.length, binary.params),
              cc_ec_no_arithmetic);
}

TEST(EcMultiply, AllocationFailures) {
    p256 t;
    const bytes k = from_hex("b5a3");  // short: the same paths, fewer allocations
    const bytes table = t.curve.table(t.G, 4);
    bytes out(65);
    uint32_t length = 0;
    const std::string want = t.curve.multiply(k, t.G);
    for (const uint8_t* with : {static_cast<const uint8_t*>(nullptr), table.data()}) {
        // Each allocation failing in turn: a memory status, or (where the number layer has another
        // way to its result) the right point.
        for (uint32_t n = 1;; ++n) {
            cc_mem_fail_nth(n);
            const int status = t.curve.params->multiply(k.data(), uint32_t(k.size()), t.G.data(), 65, with,
                                                        out.data(), &length, 65, t.curve.params);
            const uint32_t made = cc_mem_allocations_since_armed();
            cc_mem_fail_nth(0);
            if (status == 0) {
                EXPECT_EQ(hex(out), want) << n;
            } else {
                EXPECT_TRUE(status == cc_ec_memory || status == 256) << n << " " << status;
            }
            if (made < n) break;
        }
    }
}

}  // namespace
