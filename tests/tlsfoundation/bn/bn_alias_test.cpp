// Every arithmetic entry point gives the same result when its result is also one of its operands
// (or the modulus) as when it is a number of its own.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/tlsfoundation/bn/gmp_peer.h"

using namespace bntest;

namespace {

// An operation over its operands (in the order of the entry's arguments) into r.
using Op = std::function<int(BN_NUM* r, const std::vector<BN_NUM*>& in, BN_CTX* ctx)>;

// The hex value is filled in whatever the return code, but expect_alias_safe compares it only
// after a call that returned non-zero.
struct Outcome {
    int code;
    std::string value;
};

std::vector<Bn> operands_of(const std::vector<const char*>& hexes) {
    std::vector<Bn> numbers;
    for (const char* h : hexes) numbers.push_back(from_hex(h));
    return numbers;
}

// The pointers are borrowed: the vector of Bn passed in still owns the numbers and has to outlive
// every use of the result.
std::vector<BN_NUM*> pointers(const std::vector<Bn>& numbers) {
    std::vector<BN_NUM*> p;
    for (const Bn& n : numbers) p.push_back(n.get());
    return p;
}

// Montgomery state over the last operand, for the entries that take one.
struct Mont {
    // The embedded state is set up on construction and freed when the object goes out of scope, so
    // each operation lambda can build one, use it and return directly.
    BN_MONT_STATE state;
    explicit Mont(const BN_NUM* m, BN_CTX* ctx) {
        BN_MONT_init(&state);
        BN_MONT_set(&state, m, ctx);
    }
    ~Mont() { BN_MONT_free(&state); }
};

// The pairs mix signs, a dividend larger and smaller in magnitude than its divisor, and equal
// operands, where subtraction gives zero.
const std::vector<std::vector<const char*>> kPairs = {
    {"-1", "7"},
    {"1234567890abcdef1234567890abcdef", "fedcba9876543210fedcba987654321"},
    {"-1234567890abcdef1234567890abcdef", "fedcba9876543210fedcba987654321"},
    {"fedcba9876543210fedcba987654321", "-1234567890abcdef1234567890abcdef"},
    {"5", "5"},
};
// Operands below an odd modulus (the last one), for the modular entries.
const std::vector<std::vector<const char*>> kModular = {
    {"3", "5", "7"},
    {"1234567890abcdef1234567", "fedcba987654321fedcba9", "fedcba9876543210fedcba987654321"},
    {"0", "2", "c5"},
};

// Runs op once into a fresh number to get a reference, then once for each operand with that
// operand as the result. Nothing is compared with an outside value, so this shows agreement
// between the runs, not that the answer itself is right.
void expect_alias_safe(const char* name, const Op& op, const std::vector<std::vector<const char*>>& sets) {
    Ctx ctx = new_ctx();
    for (const auto& set : sets) {
        SCOPED_TRACE(std::string(name) + " over " + set.front() + ", ...");
        Outcome reference;
        {
            std::vector<Bn> in = operands_of(set);
            Bn r = new_bn();
            reference.code = op(r.get(), pointers(in), ctx.get());
            reference.value = hex(r.get());
        }
        for (size_t i = 0; i < set.size(); ++i) {
            // The operands are built again for each position because the previous call overwrote
            // one of them.
            std::vector<Bn> in = operands_of(set);
            std::vector<BN_NUM*> p = pointers(in);
            const int code = op(p[i], p, ctx.get());
            EXPECT_EQ(code, reference.code) << "result is operand " << i;
            // Return codes must agree even when the call fails, but the result is examined only
            // after success.
            if (code == reference.code && code) {
                EXPECT_EQ(hex(p[i]), reference.value) << "result is operand " << i;
                EXPECT_TRUE(well_formed(p[i])) << "result is operand " << i;
            }
        }
    }
}

// Entries that read only in[0], such as the shifts, still run with r as in[1]; there the result
// number already holds an unrelated value, unlike the fresh one of the reference run.
TEST(BnAliasing, ResultMayBeAnyOperand) {
    const struct {
        const char* name;
        Op op;
    } signed_ops[] = {
        {"BN_NUM_add", [](BN_NUM* r, auto& in, BN_CTX*) { return BN_NUM_add(r, in[0], in[1]); }},
        {"BN_NUM_sub", [](BN_NUM* r, auto& in, BN_CTX*) { return BN_NUM_sub(r, in[0], in[1]); }},
        {"BN_NUM_mul", [](BN_NUM* r, auto& in, BN_CTX* c) { return BN_NUM_mul(r, in[0], in[1], c); }},
        {"BN_NUM_sqr", [](BN_NUM* r, auto& in, BN_CTX* c) { return BN_NUM_sqr(r, in[0], c); }},
        {"BN_NUM_mod", [](BN_NUM* r, auto& in, BN_CTX* c) { return BN_NUM_mod(r, in[0], in[1], c); }},
        {"BN_NUM_nonneg_mod", [](BN_NUM* r, auto& in, BN_CTX* c) { return BN_NUM_nonneg_mod(r, in[0], in[1], c); }},
        {"BN_div quotient", [](BN_NUM* r, auto& in, BN_CTX* c) { return BN_div(r, nullptr, in[0], in[1], c); }},
        {"BN_div remainder", [](BN_NUM* r, auto& in, BN_CTX* c) { return BN_div(nullptr, r, in[0], in[1], c); }},
        {"BN_NUM_shift_left", [](BN_NUM* r, auto& in, BN_CTX*) { return BN_NUM_shift_left(r, in[0], 37); }},
        {"BN_NUM_shift_left1", [](BN_NUM* r, auto& in, BN_CTX*) { return BN_NUM_shift_left1(r, in[0]); }},
        {"BN_NUM_shift_right", [](BN_NUM* r, auto& in, BN_CTX*) { return BN_NUM_shift_right(r, in[0], 37); }},
        {"BN_NUM_shift_right1", [](BN_NUM* r, auto& in, BN_CTX*) { return BN_NUM_shift_right1(r, in[0]); }},
        {"BN_NUM_copy", [](BN_NUM* r, auto& in, BN_CTX*) { return BN_NUM_copy(r, in[0]) ? 1 : 0; }},
    };
    // Two operands per set mean three calls for each pair: the reference, r as in[0] and r as
    // in[1].
    for (const auto& c : signed_ops) expect_alias_safe(c.name, c.op, kPairs);

    // Magnitude operations take non-negative operands, the first not below the second for usub.
    const std::vector<std::vector<const char*>> magnitudes = {
        {"7", "1"}, {"fedcba9876543210fedcba987654321", "1234567890abcdef12345"}, {"5", "5"}};
    expect_alias_safe("BN_NUM_add_magnitudes",
                      [](BN_NUM* r, auto& in, BN_CTX*) { return BN_NUM_add_magnitudes(r, in[0], in[1]); }, magnitudes);
    expect_alias_safe("BN_usub", [](BN_NUM* r, auto& in, BN_CTX*) { return BN_usub(r, in[0], in[1]); }, magnitudes);
    // The gcd shares these sets because they hold no negative numbers.
    expect_alias_safe("BN_NUM_gcd", [](BN_NUM* r, auto& in, BN_CTX* c) { return BN_NUM_gcd(r, in[0], in[1], c); },
                      magnitudes);
}

// The sets have three operands, so the last position of r in each set is the modulus itself.
TEST(BnAliasing, ResultMayBeAnOperandOrTheModulus) {
    const struct {
        const char* name;
        Op op;
    } modular_ops[] = {
        {"BN_NUM_mod_mul", [](BN_NUM* r, auto& in, BN_CTX* c) { return BN_NUM_mod_mul(r, in[0], in[1], in[2], c); }},
        {"BN_mod_exp_mont",
         [](BN_NUM* r, auto& in, BN_CTX* c) { return BN_mod_exp_mont(r, in[0], in[1], in[2], c, nullptr); }},
        {"BN_MOD_EXP2_MONT",
         [](BN_NUM* r, auto& in, BN_CTX* c) {
             // Both in[0] and in[1] are passed twice, so a single early write through r would
             // change two arguments at once.
             return BN_MOD_EXP2_MONT(r, in[0], in[1], in[1], in[0], in[2], c, nullptr);
         }},
        {"BN_mod_inverse", [](BN_NUM* r, auto& in, BN_CTX* c) { return BN_mod_inverse(r, in[1], in[2], c) ? 1 : 0; }},
        {"BN_MONT_mul",
         [](BN_NUM* r, auto& in, BN_CTX* c) {
             // The state is built from this run's modulus before the multiplication writes r,
             // which may be that same modulus.
             Mont mont(in[2], c);
             return BN_MONT_mul(r, in[0], in[1], &mont.state, c);
         }},
        {"BN_MONT_from",
         [](BN_NUM* r, auto& in, BN_CTX* c) {
             // Here in[1] is not read at all, so r as in[1] is only a result number with old
             // contents.
             Mont mont(in[2], c);
             return BN_MONT_from(r, in[0], &mont.state, c);
         }},
    };
    for (const auto& c : modular_ops) expect_alias_safe(c.name, c.op, kModular);
}

TEST(BnAliasing, NonNegativeModIntoTheModulus) {
    // r = m, a = -1, m = 7: 6.
    Ctx ctx = new_ctx();
    Bn a = from_hex("-1"), m = from_hex("7");
    // The truncated remainder of -1 by 7 is -1 and needs 7 added to give 6. If that remainder were
    // stored in m before the addition, the 7 would be lost and the sum would be -1 + -1 = -2.
    ASSERT_EQ(BN_NUM_nonneg_mod(m.get(), a.get(), m.get(), ctx.get()), 1);
    EXPECT_EQ(hex(m.get()), "6");
}

}  // namespace
