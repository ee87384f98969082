// Modular add, subtract and multiply, gcd, inverses and the extended Euclidean algorithm against GMP.
#include <gtest/gtest.h>

#include "tests/cryptocore/bignum/mp_peer.h"

using namespace mptest;

namespace {

// Exercises modular arithmetic, gcd, inverses and cofactors, first on small tables worked out by
// hand and then on random numbers checked against GMP. The table tests read results through
// value(), which returns all ones unless the result is exactly one word long, so an empty or
// oversized result cannot match a table entry. The random tests build the GMP copies of the
// operands before calling the library, because some calls write their result over an operand. Each
// expected value then comes from those copies.
uint32_t value(const Num& x) { return x.n.length == 1 ? x.n.words[0] : 0xFFFFFFFFu; }

TEST(MpModular, SmallCases) {
    struct Case {
        const char* op;
        uint32_t a, b, n, r;
    };
    // Operands need not be below the modulus, and the result is the least non-negative residue. 20
    // + 30 = 50 leaves 1 modulo 7, 1 - 30 = -29 becomes 6, and 0 - 14 must give 0 rather than 7.
    const Case cases[] = {
        {"add", 6, 6, 7, 5}, {"add", 20, 30, 7, 1}, {"sub", 2, 5, 7, 4}, {"sub", 0, 14, 7, 0},
        {"sub", 30, 2, 7, 0}, {"sub", 1, 30, 7, 6}, {"mul", 6, 6, 7, 1},  {"mul", 0, 9, 7, 0},
    };
    for (const auto& c : cases) {
        Num a(c.a), b(c.b), n(c.n), r;
        std::string op = c.op;
        int s = op == "add" ? cc_mp_mod_add(&a, &b, &n, &r) : op == "sub" ? cc_mp_mod_sub(&a, &b, &n, &r)
                                                                         : cc_mp_mod_mul(&a, &b, &n, &r);
        ASSERT_EQ(s, 0) << op;
        EXPECT_EQ(value(r), c.r) << op << " " << c.a << " " << c.b;
    }
}

TEST(MpModular, GcdAndInverseCases) {
    Num zero(0), twelve(12), eighteen(18), r;
    EXPECT_EQ(cc_mp_gcd(&zero, &zero, &r), cc_mp_err_gcd_of_zeros);
    ASSERT_EQ(cc_mp_gcd(&zero, &twelve, &r), 0);
    EXPECT_EQ(value(r), 12u);
    ASSERT_EQ(cc_mp_gcd(&twelve, &eighteen, &r), 0);
    EXPECT_EQ(value(r), 6u);
    ASSERT_EQ(cc_mp_gcd(&twelve, &eighteen, &twelve), 0);  // the result over an operand
    EXPECT_EQ(value(twelve), 6u);

    struct Inverse {
        uint32_t a, n;
        int status;
        uint32_t r;
    };
    // An operand equal to the modulus has its own status, while a larger one is reduced first: 8
    // becomes 1 modulo 7, whose inverse is 1. Modulo 1 the single residue 0 counts as the inverse,
    // but a modulus of 0 is refused. 3 and 7 give 5 because 3 * 5 = 15 = 2 * 7 + 1.
    const Inverse inverses[] = {
        {3, 7, 0, 5}, {2, 4, cc_mp_err_no_inverse, 0}, {7, 7, cc_mp_err_not_below_modulus, 0},
        {0, 0, cc_mp_err_modulus, 0}, {8, 7, 0, 1}, {0, 7, cc_mp_err_no_inverse, 0},
        {3, 8, 0, 3}, {6, 9, cc_mp_err_no_inverse, 0}, {0, 1, 0, 0},
    };
    for (const auto& c : inverses) {
        Num a(c.a), n(c.n), inv;
        ASSERT_EQ(cc_mp_mod_inverse(&a, &n, &inv), c.status) << c.a << " mod " << c.n;
        if (c.status == 0) {
            EXPECT_EQ(value(inv), c.r) << c.a << " mod " << c.n;
        }
    }

    struct Ext {
        uint32_t a, b, g, x, y;
    };
    // The cofactors are non-negative residues and not a signed pair with a*x + b*y = g. For 3 and
    // 7, x = 5 since 15 is 1 modulo 7, and y = 1 since 7 is 1 modulo 3, although 3 * 5 + 7 * 1 is
    // 22.
    const Ext exts[] = {{3, 7, 1, 5, 1}, {7, 3, 1, 1, 5}, {6, 3, 3, 0, 1}, {0, 9, 9, 1, 0}};
    for (const auto& c : exts) {
        Num a(c.a), b(c.b), x, y, g;
        ASSERT_EQ(cc_mp_ext_gcd(&a, &b, &x, &y, &g), 0);
        EXPECT_EQ(value(g), c.g) << c.a << " " << c.b;
        EXPECT_EQ(value(x), c.x) << c.a << " " << c.b;
        EXPECT_EQ(value(y), c.y) << c.a << " " << c.b;
    }
    Num x, y, g;
    EXPECT_EQ(cc_mp_ext_gcd(&zero, &zero, &x, &y, &g), cc_mp_err_gcd_of_zeros);
}

TEST(MpModular, AgainstGmp) {
    Rng rng(61);
    for (int i = 0; i < 300; ++i) {
        Num a, b, n;
        int nl = rng.words(300);
        rng.biased(&n, nl);
        rng.biased(&a, rng.chance(3) ? rng.words(300) : nl);
        rng.biased(&b, rng.chance(3) ? rng.words(300) : nl);
        // A zero modulus would make mpz_mod divide by zero. Since biased() normalises, zero can be
        // recognised by a single word of 0.
        if (n.n.length == 1 && n.n.words[0] == 0) n.n.words[0] = 5;
        Mpz ma, mb, mn, expect;
        to_mpz(ma, &a.n);
        to_mpz(mb, &b.n);
        to_mpz(mn, &n.n);
        Num r;
        ASSERT_EQ(cc_mp_mod_add(&a, &b, &n, &r), 0);
        mpz_add(expect, ma, mb);
        mpz_mod(expect, expect, mn);
        ASSERT_EQ(hex(&r.n), hex(expect));
        ASSERT_EQ(cc_mp_mod_sub(&a, &b, &n, &r), 0);
        mpz_sub(expect, ma, mb);
        // The difference is negative when a < b. mpz_mod still returns a value in [0, n), which is
        // the range expected of cc_mp_mod_sub.
        mpz_mod(expect, expect, mn);
        ASSERT_TRUE(well_formed(&r.n));
        ASSERT_EQ(hex(&r.n), hex(expect));
        ASSERT_EQ(cc_mp_mod_mul(&a, &a, &n, &r), 0);  // squaring through one object
        mpz_mul(expect, ma, ma);
        mpz_mod(expect, expect, mn);
        ASSERT_EQ(hex(&r.n), hex(expect));
        ASSERT_EQ(cc_mp_mod_mul(&a, &b, &n, &a), 0);  // the result over an operand
        mpz_mul(expect, ma, mb);
        mpz_mod(expect, expect, mn);
        ASSERT_EQ(hex(&a.n), hex(expect));
        // Uses b because a now holds the product. n is never zero here, so the refusal of two zero
        // operands cannot occur even when b is 0.
        ASSERT_EQ(cc_mp_gcd(&b, &n, &r), 0);
        mpz_gcd(expect, mb, mn);
        ASSERT_EQ(hex(&r.n), hex(expect));
    }
}

TEST(MpModular, InversesAndCofactorsAgainstGmp) {
    Rng rng(71);
    for (int i = 0; i < 300; ++i) {
        Num a, n;
        int nl = rng.words(i < 40 ? 300 : 40);
        rng.biased(&n, nl);
        if (rng.chance(2)) n.n.words[0] |= 1;  // odd moduli take the binary method
        // Moduli 0 and 1 have special outcomes that the table in GcdAndInverseCases covers, so
        // they are replaced here.
        if (n.n.length == 1 && n.n.words[0] < 2) n.n.words[0] = 9;
        rng.biased(&a, nl);
        Mpz ma, mn, expect, g;
        to_mpz(mn, &n.n);
        to_mpz(ma, &a.n);
        if (rng.chance(3)) {  // n = f * h and a a multiple of f: no inverse
            Num f, h;
            rng.biased(&f, 1 + nl / 2);
            rng.biased(&h, 1 + nl / 2);
            Mpz mf, mh;
            to_mpz(mf, &f.n);
            to_mpz(mh, &h.n);
            // Adding 2 makes both factors at least 2, so a and n share a real factor. With f = 3,
            // h = 5 and a = 7, n is 15 and a becomes 21, then 6 after reduction, and gcd(6, 15) =
            // 3.
            mpz_add_ui(mf, mf, 2);
            mpz_add_ui(mh, mh, 2);
            mpz_mul(mn, mf, mh);
            mpz_mul(ma, ma, mf);
            from_mpz(&n.n, mn);
        }
        // Keeps a below n, since a equal to n would be answered with cc_mp_err_not_below_modulus
        // instead of the missing inverse. Reduction preserves the common factor because f divides
        // n.
        mpz_mod(ma, ma, mn);
        from_mpz(&a.n, ma);
        Num r;
        int s = cc_mp_mod_inverse(&a, &n, &r);
        if (mpz_invert(expect, ma, mn)) {
            ASSERT_EQ(s, 0);
            ASSERT_TRUE(well_formed(&r.n));
            ASSERT_EQ(hex(&r.n), hex(expect));
        } else {
            ASSERT_EQ(s, cc_mp_err_no_inverse);
        }
        Num b, x, y, gg;
        rng.biased(&b, rng.words(40));
        Mpz mb, check;
        to_mpz(mb, &b.n);
        ASSERT_EQ(cc_mp_ext_gcd(&a, &b, &x, &y, &gg), 0);
        mpz_gcd(g, ma, mb);
        ASSERT_EQ(hex(&gg.n), hex(g));
        Mpz mx, my;
        to_mpz(mx, &x.n);
        to_mpz(my, &y.n);
        // a*x = g (mod b), x in [0, b); b*y = g (mod a), y in [0, a).
        if (mpz_cmp_ui(mb.v, 1) > 0) {
            ASSERT_LT(mpz_cmp(mx.v, mb.v), 0);
            mpz_mul(check, ma, mx);
            // The difference may be negative, which divisibility ignores. For a = 0 and b = 9, g
            // is 9 and x is 1, so the check sees -9.
            mpz_sub(check, check, g);
            ASSERT_TRUE(mpz_divisible_p(check, mb));
        }
        if (mpz_cmp_ui(ma.v, 1) > 0) {
            ASSERT_LT(mpz_cmp(my.v, ma.v), 0);
            mpz_mul(check, mb, my);
            mpz_sub(check, check, g);
            ASSERT_TRUE(mpz_divisible_p(check, ma));
        }
    }
}

}  // namespace
