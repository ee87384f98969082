// The named-curve table checked by the integer model (field, base point on the curve and in its
// encoded form, n prime, n G = O, cofactor), and the curve parameter info type on algorithm objects.
#include <gtest/gtest.h>

#include <set>

#include "cryptocore/core/cc_entry.h"
#include "cryptocore/core/cc_handlers.h"
#include "cryptocore/core/cc_objects.h"
#include "cryptocore/pubkey/cc_ec.h"
#include "tests/cryptocore/pubkey/ec_support.h"

namespace {

using namespace ectest;

// The ids of the normal-basis curves, which the table does not hold.
const std::set<uint32_t> normal_basis_ids = {4103, 4104, 4109, 4110};

// All records go to the model in a single run, and each reply line starts with a verdict word and
// the curve's id. Ids judged "ok" are collected, so the test passes only when every curve has been
// answered for, not merely when no line reports a failure.
TEST(EcNamedCurves, EveryCurveHoldsTogetherInTheModel) {
    std::string input;
    const auto curves = named_curves();
    ASSERT_EQ(curves.size(), 26u);
    for (const auto& [id, curve] : curves) input += describe(id, curve);
    std::set<uint32_t> ok;
    for (const auto& line : run_model("check", input)) {
        // Words 0 and 1 are read without further checks below, so a short line has to stop the
        // test here; the third word, the detail, is optional.
        ASSERT_GE(line.size(), 2u);
        EXPECT_EQ(line[0], "ok") << line[1] << " " << (line.size() > 2 ? line[2] : "");
        if (line[0] == "ok") ok.insert(uint32_t(std::stoul(line[1])));
    }
    // Catches a curve for which the model printed no line at all: the loop above would have
    // nothing to object to.
    for (const auto& [id, curve] : curves) EXPECT_TRUE(ok.count(id)) << id;
}

// The names of the table's curves, by id from 4096.
const char* const curve_names[] = {
    "c2pnb163v1", "c2pnb163v2", "c2pnb163v3", "c2pnb176w1", "c2tnb191v1", "c2tnb191v2", "c2tnb191v3",
    "c2onb191v4", "c2onb191v5", "c2pnb208w1", "c2tnb239v1", "c2tnb239v2", "c2tnb239v3", "c2onb239v4",
    "c2onb239v5", "c2pnb272w1", "c2pnb304w1", "c2tnb359v1", "c2pnb368w1", "c2tnb431r1", "prime192v1",
    "prime192v2", "prime192v3", "prime239v1", "prime239v2", "prime239v3", "prime256v1", "secp224r1",
    "secp384r1", "secp521r1"};

// A number in minimal hex as the peer prints it.
std::string number(const uint8_t* data, uint32_t length) {
    // Leading zero digits go, so padded table bytes compare equal to the peer's text: bytes 00 0f
    // give "f". A value of only zeros, or of no bytes, gives "0".
    std::string h = hex(data, length);
    const size_t first = h.find_first_not_of('0');
    return first == std::string::npos ? "0" : h.substr(first);
}
std::string number(const cc_ec_octets& o) { return number(o.data, o.length); }

// Every curve of the table is the curve of its name in Bouncy Castle, an independent implementation.
TEST(EcNamedCurves, EveryCurveIsBouncyCastlesCurveOfItsName) {
    const char* java_home = std::getenv("EC_JAVA_HOME");
    const char* jar = std::getenv("EC_BCPROV_JAR");
    // A missing variable fails the test instead of skipping it, and stops it before a null pointer
    // reaches the string building below.
    ASSERT_TRUE(java_home && jar);
    std::string input;
    for (const char* name : curve_names) input += std::string(name) + "\n";
    const auto lines = run_lines(std::string(java_home) + "/bin/java -cp '" + jar + "' '" +
                                     source_file("ec_curves_peer.java") + "'",
                                 input);
    ASSERT_EQ(lines.size(), std::size(curve_names));
    size_t compared = 0;
    for (uint32_t i = 0; i < std::size(curve_names); ++i) {
        // The position in curve_names decides the id, so the list must stay in id order and keep
        // the names of the curves the table lacks; dropping one would shift every later
        // comparison.
        const uint32_t id = cc_ec_first_named_id + i;
        const auto& w = lines[i];
        ASSERT_GE(w.size(), 2u);
        EXPECT_EQ(w[0], curve_names[i]);
        cc_ec_curve c{};
        // The peer answers for the normal-basis names too, so its line is consumed, but the table
        // may refuse only those four ids.
        if (cc_ec_named_curve_get(id, &c) != 0) {
            EXPECT_TRUE(normal_basis_ids.count(id)) << id;
            continue;
        }
        // Words of a full line: name, field, a, b, x and y of the base point, n, cofactor.
        ASSERT_EQ(w.size(), 8u) << curve_names[i];
        const uint32_t L = (c.field_bits + 7) / 8;
        EXPECT_EQ(number(c.field), w[1]) << curve_names[i];
        EXPECT_EQ(number(c.a), w[2]) << curve_names[i];
        EXPECT_EQ(number(c.b), w[3]) << curve_names[i];
        // G is one form byte, then X and Y of L bytes each. For 163 bits L is 21, so X starts at
        // byte 1 and Y at byte 22. The form byte is left out of the comparison.
        EXPECT_EQ(number(c.g.data + 1, L), w[4]) << curve_names[i];
        EXPECT_EQ(number(c.g.data + 1 + L, L), w[5]) << curve_names[i];
        EXPECT_EQ(number(c.n), w[6]) << curve_names[i];
        EXPECT_EQ(number(c.h), w[7]) << curve_names[i];
        ++compared;
    }
    // 30 names less the 4 normal-basis ones; without this count, a table that refused too much
    // could pass on the strength of skipped rows.
    EXPECT_EQ(compared, 26u);
}

TEST(EcNamedCurves, TableShape) {
    struct expected_row {
        uint32_t first, last, type, bits;
    };
    // Each row is an inclusive id range with its field type (2 for characteristic two, 0 for
    // prime) and field size. The gaps at 4103-4104 and 4109-4110 are the normal-basis ids.
    const expected_row rows[] = {
        {4096, 4098, 2, 163}, {4099, 4099, 2, 176}, {4100, 4102, 2, 191}, {4105, 4105, 2, 208},
        {4106, 4108, 2, 239}, {4111, 4111, 2, 272}, {4112, 4112, 2, 304}, {4113, 4113, 2, 359},
        {4114, 4114, 2, 368}, {4115, 4115, 2, 431}, {4116, 4118, 0, 192}, {4119, 4121, 0, 239},
        {4122, 4122, 0, 256}, {4123, 4123, 0, 224}, {4124, 4124, 0, 384}, {4125, 4125, 0, 521},
    };
    for (const expected_row& row : rows) {
        for (uint32_t id = row.first; id <= row.last; ++id) {
            cc_ec_curve c{};
            ASSERT_EQ(cc_ec_named_curve_get(id, &c), 0) << id;
            EXPECT_EQ(c.version, 1u);
            EXPECT_EQ(c.field_type, row.type) << id;
            EXPECT_EQ(c.field_bits, row.bits) << id;
            EXPECT_EQ(c.flag, id <= 4122 ? 1u : 0u) << id;
            // Form byte plus two whole-byte coordinates: 521 bits round up to 66 bytes, giving
            // 133.
            EXPECT_EQ(c.g.length, 1 + 2 * ((row.bits + 7) / 8)) << id;
            EXPECT_TRUE(c.h.length == 1 || c.h.length == 2) << id;
        }
    }
    cc_ec_curve c{};
    // 4095 and 4126 lie just outside the two ends of the table; an id that is not held gives 1.
    for (uint32_t id : {4095u, 4126u, 12203u, 0u}) EXPECT_EQ(cc_ec_named_curve_get(id, &c), 1) << id;
    for (uint32_t id : normal_basis_ids) EXPECT_EQ(cc_ec_named_curve_get(id, &c), 1) << id;
}

// The P-256 constants of FIPS 186-2 against the table.
TEST(EcNamedCurves, P256MatchesThePublishedConstants) {
    cc_ec_curve c{};
    ASSERT_EQ(cc_ec_named_curve_get(4122, &c), 0);
    EXPECT_EQ(hex(c.field), "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
    EXPECT_EQ(hex(c.b), "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b");
    EXPECT_EQ(hex(c.n), "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    // 66 hex digits are the form byte and X. The table keeps G in the hybrid form, whose first
    // byte is 07 when Y is odd, not the 04 of the uncompressed form.
    EXPECT_EQ(hex(c.g).substr(0, 66), "076b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296");
}

// Owns one algorithm object for a scope, so it is released even when an ASSERT leaves the test
// early. add() hands back its status so that refusals can be tested. The constructor and params()
// use EXPECT because ASSERT works only in functions returning void.
struct object_holder {
    cc_algorithm* object = nullptr;
    object_holder() { EXPECT_EQ(cc_algorithm_create(&object), 0); }
    ~object_holder() { cc_algorithm_destroy(&object); }
    int add(const void* info) { return cc_set_info_core(object, &cc_alginfo_ec_params, info); }
    cc_ec_params* params() {
        void* found = nullptr;
        EXPECT_EQ(cc_info_find(object, &found, &cc_alginfo_ec_params), 0);
        return static_cast<cc_ec_params*>(found);
    }
};

TEST(EcParamsInfo, NamedCurvesAreCopiedWithTheirRoutines) {
    for (const auto& [id, curve] : named_curves()) {
        object_holder h;
        // A name is the pair 0 and id, where a full curve begins with its version, 1, and its
        // field type.
        const cc_ec_curve_name name{0, id};
        ASSERT_EQ(h.add(&name), 0) << id;
        const cc_ec_params* p = h.params();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->curve_id, id);
        EXPECT_EQ(describe(id, p->curve), describe(id, curve));
        // Equal descriptions would also result from a stored pointer to the table's own bytes;
        // only differing addresses show that the bytes were copied.
        EXPECT_NE(p->curve.g.data, curve.g.data) << "copied into the object";
        // Only prime curves carry routines. For characteristic two both pointers are null, so code
        // using them must check first.
        const bool prime = curve.field_type == cc_ec_field_prime;
        EXPECT_EQ(p->multiply != nullptr, prime) << id;
        EXPECT_EQ(p->field_ops != nullptr, prime) << id;
        EXPECT_EQ(p->data, nullptr);
        EXPECT_EQ(p->data2, nullptr);
        // The OR is zero only if all four words are.
        EXPECT_EQ(p->reserved1 | p->reserved2 | p->reserved3 | p->reserved4, 0u);
    }
}

TEST(EcParamsInfo, ExplicitParametersAndRefusals) {
    cc_ec_curve named{};
    ASSERT_EQ(cc_ec_named_curve_get(4123, &named), 0);
    {
        object_holder h;  // an explicit curve: its second word is its field type
        ASSERT_EQ(h.add(&named), 0);
        // The values are those of curve 4123, yet the id is the explicit one: the parameters are
        // not matched back to a name. Both descriptions below use id 0 so that only the curve data
        // is compared.
        EXPECT_EQ(h.params()->curve_id, cc_ec_explicit_id);
        EXPECT_EQ(h.params()->multiply, &cc_ec_multiply);
        EXPECT_EQ(describe(0, h.params()->curve), describe(0, named));
    }
    {
        object_holder h;
        EXPECT_EQ(h.add(nullptr), cc_err_info_data);
    }
    for (uint32_t id : normal_basis_ids) {
        object_holder h;
        const cc_ec_curve_name name{0, id};
        EXPECT_EQ(h.add(&name), cc_err_not_available) << id;
    }
    {
        // Every allocation of the store failing in turn ends with 518 and leaves nothing behind.
        for (uint32_t n = 1; n < 20; ++n) {
            // A fresh object each round, created before the failure is armed, so its own
            // allocations are not the ones that fail.
            object_holder h;
            const cc_ec_curve_name name{0, 4125};
            cc_mem_fail_nth(n);
            const int status = h.add(&name);
            const uint32_t made = cc_mem_allocations_since_armed();
            cc_mem_fail_nth(0);
            // Fewer than n allocations means the failing one was never reached, so the add ran
            // undisturbed and must succeed. If it needed 5, rounds 1 to 5 would report the memory
            // error and round 6 would end the loop.
            if (made < n) {
                EXPECT_EQ(status, 0);
                break;
            }
            EXPECT_EQ(status, cc_err_memory) << n;
        }
    }
}

TEST(EcParamsInfo, TheObjectOffersNoOperation) {
    object_holder h;
    const cc_ec_curve_name name{0, 4122};
    ASSERT_EQ(h.add(&name), 0);
    // The other arguments are null, so these calls also pin down that the wrong class is what gets
    // reported, not the missing arguments.
    EXPECT_EQ(cc_digest_init(h.object, nullptr, nullptr, nullptr), cc_err_wrong_class);
    EXPECT_EQ(cc_sign_init(h.object, nullptr, nullptr, nullptr), cc_err_wrong_class);
    EXPECT_EQ(cc_random_init(h.object, nullptr, nullptr), cc_err_wrong_class);
    // A second add is refused even though it names the very same curve.
    EXPECT_EQ(cc_set_info_core(h.object, &cc_alginfo_ec_params, &name), cc_err_info_already_set);
    void* out = nullptr;
    EXPECT_EQ(cc_algorithm_info_get_core(h.object, &out, &cc_alginfo_ec_params), 0) << "the stored info";
    // Another type's info is not produced from the curve.
    object_holder empty;
    // Called straight through the type's own operations, on an object to which no info was ever
    // added.
    EXPECT_EQ(cc_alginfo_ec_params.ops->get_info(&cc_alginfo_ec_params, &out, empty.object), cc_err_unsupported);
}

}  // namespace
