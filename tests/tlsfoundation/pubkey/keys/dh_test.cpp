// Diffie-Hellman: the RFC 5114 test vectors, the peer-value range, fixed-length outputs, the key
// method's codes, the TLS layer's wrappers, the published primes of RFC 2409 and RFC 3526, and
// parameter generation checked with GMP.
#include <gmp.h>

#include "tests/tlsfoundation/pubkey/keys/dh_vectors.h"
#include "tests/tlsfoundation/pubkey/keys/key_test_support.h"

namespace {

using namespace key_test;

class Dh : public ToolkitTest {};

// Callers pass temporaries, so the tests rely on the key holding its own copy of the bytes once
// the call returns. The ASSERT leaves this helper only; the calling test goes on.
void set(DH* dh, int32_t subtype, const Bytes& bytes) {
    const KEY_VALUE value{int32_t(bytes.size()), const_cast<uint8_t*>(bytes.data())};
    ASSERT_EQ(DH_set_info(dh, subtype, &value), 0);
}

DhPtr dh_with(const Bytes& p, const Bytes& g) {
    DhPtr dh(DH_new_default());
    EXPECT_NE(dh, nullptr);
    set(dh.get(), DH_ITEM_P, p);
    set(dh.get(), DH_ITEM_G, g);
    return dh;
}

// Copies the bytes out, so the result outlives later changes to the key. A value that can't be
// exported comes back as an empty vector.
Bytes item(DH* dh, int32_t subtype) {
    KEY_VALUE v{};
    if (SSL_DH_GET_ITEM(dh, subtype, &v) != 0) return {};
    const auto* b = static_cast<const uint8_t*>(v.data);
    return Bytes(b, b + v.length);
}

// An empty result stands for failure, which the wrapper reports as 0; a caller that must see the
// number itself passes result. On success the returned count and the length written have to agree.
Bytes compute(DH* dh, const Bytes& peer, int* result = nullptr) {
    Bytes out(size_t(DH_size(dh)));
    uint32_t length = 0;
    const int n = SSL_DH_COMPUTE_KEY(out.data(), &length, uint32_t(out.size()), peer.data(),
                                     uint32_t(peer.size()), dh);
    if (result) *result = n;
    if (n == 0) return {};
    EXPECT_EQ(uint32_t(n), length);
    out.resize(length);
    return out;
}

// The context's own code for a computation.
int compute_code(DH* dh, const Bytes& peer) {
    // The wrapper turns every failure seen here into 0, so the computation is repeated on the
    // context to learn which code lies behind it.
    Bytes out(size_t(DH_size(dh)));
    uint32_t length = 0;
    compute(dh, peer);  // makes sure the context is initialised
    return ALG_CTX_compute_key(dh->ctx, out.data(), &length, uint32_t(out.size()), peer.data(),
                               uint32_t(peer.size()), 0);
}

TEST_F(Dh, Rfc5114Vectors) {
    for (const dh_vectors::Rfc5114Case& c : dh_vectors::kRfc5114) {
        const Bytes p = number_bytes(c.p), g = number_bytes(c.g);
        // Side A computes with its private value against B's public value, and the other way round.
        for (const auto& [x, y, peer] :
             {std::tuple{c.x_a, c.y_a, c.y_b}, std::tuple{c.x_b, c.y_b, c.y_a}}) {
            DhPtr dh = dh_with(p, g);
            set(dh.get(), DH_ITEM_PRIVATE, number_bytes(x));
            // This call has to come before the direct uses of dh->ctx below, since computing is
            // what initialises the context. Both sides must reach the same z.
            EXPECT_EQ(to_hex(compute(dh.get(), number_bytes(peer))), to_hex(number_bytes(c.z)))
                << c.name;
            // Generating with the keep flag keeps the private value and derives its public value.
            ASSERT_EQ(ALG_CTX_generate_key(dh->ctx, DH_GENERATE_KEEP_PRIVATE), 0) << c.name;
            uint32_t length = 0;
            Bytes exported(p.size());
            ASSERT_EQ(
                dh->ctx->method->export_value(dh->ctx, ALG_OP_EXPORT, exported.data(), &length), 0);
            EXPECT_EQ(length, p.size());
            EXPECT_EQ(to_hex(exported), to_hex(number_bytes(y))) << c.name;
            // The derived public value shows up in two places: the method's export above and the
            // key's own item here.
            EXPECT_EQ(to_hex(item(dh.get(), DH_ITEM_PUBLIC)), to_hex(number_bytes(y))) << c.name;
        }
    }
}

TEST_F(Dh, PeerValuesOutsideOneToPMinusOneAreRefused) {
    const dh_vectors::Rfc5114Case& c = dh_vectors::kRfc5114[0];
    const Bytes p = number_bytes(c.p);
    DhPtr dh = dh_with(p, number_bytes(c.g));
    set(dh.get(), DH_ITEM_PRIVATE, number_bytes(c.x_a));
    BnPtr pn = bn(p);
    // Gives the bytes of p + delta. The word routines take unsigned amounts, hence the split by
    // sign: offset(-1) subtracts 1 and yields p - 1.
    auto offset = [&](int delta) {
        BnPtr v(BN_NUM_dup(pn.get()));
        if (delta < 0)
            BN_NUM_sub_word(v.get(), uint32_t(-delta));
        else
            BN_NUM_add_word(v.get(), uint32_t(delta));
        return bytes_of(v.get());
    };
    // The values 0, 1 and p - 1 would confine the shared secret to 0, 1 or p - 1 whatever the
    // private value is, and p and p + 1 are 0 and 1 again modulo p. The entry 0, 0, 1 shows that
    // the number counts, not how many bytes it is written in.
    for (const Bytes& refused :
         {Bytes{}, Bytes{0}, Bytes{1}, Bytes{0, 0, 1}, offset(-1), p, offset(1)}) {
        // Starts at -1 so that the 0 expected below can only have been written by the call.
        int result = -1;
        EXPECT_TRUE(compute(dh.get(), refused, &result).empty()) << to_hex(refused);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(compute_code(dh.get(), refused), ALG_E_BAD_INPUT) << to_hex(refused);
    }
    // 2 and p - 2 are the two ends of the accepted range.
    for (const Bytes& accepted : {Bytes{2}, offset(-2), number_bytes(c.y_b)})
        EXPECT_EQ(compute(dh.get(), accepted).size(), p.size()) << to_hex(accepted);
}

TEST_F(Dh, OutputsAreAlwaysThePrimesLength) {
    const Bytes p = number_bytes(dh_vectors::kRfc2409[1].p);
    DhPtr dh = dh_with(p, {2});
    set(dh.get(), DH_ITEM_PRIVATE, {8});
    // 2^8 and 2^(8*5): short values, written with leading zero bytes.
    ASSERT_EQ(ALG_CTX_init(dh->ctx, DH_key_method_get(), dh->list, 0, 0), 0);
    // With the private value 8 and generator 2 the public value is 2^8 = 256, the bytes 01 00. In
    // 128 bytes these are the last two, so the only nonzero byte is at index 126.
    ASSERT_EQ(ALG_CTX_generate_key(dh->ctx, DH_GENERATE_KEEP_PRIVATE), 0);
    Bytes out(128);
    uint32_t length = 0;
    ASSERT_EQ(dh->ctx->method->export_value(dh->ctx, ALG_OP_EXPORT, out.data(), &length), 0);
    Bytes expected(128, 0);
    expected[126] = 1;
    EXPECT_EQ(out, expected);
    // A null output asks for the length alone.
    ASSERT_EQ(dh->ctx->method->export_value(dh->ctx, ALG_OP_EXPORT, nullptr, &length), 0);
    EXPECT_EQ(length, 128u);
    // The peer value 0x20 is 2^5, so the secret is 2^40: a one followed by five zero bytes, which
    // puts the 1 at index 127 - 5 = 122. Those six bytes would fit in 127, yet the last check
    // expects a refusal, because the room needed is the prime's length and not the value's.
    const Bytes peer{0x20};
    ASSERT_EQ(ALG_CTX_compute_key(dh->ctx, out.data(), &length, 128, peer.data(), 1, 0), 0);
    expected[126] = 0;
    expected[122] = 1;  // 2^40
    EXPECT_EQ(out, expected);
    // Too small an output: 4.
    EXPECT_EQ(ALG_CTX_compute_key(dh->ctx, out.data(), &length, 127, peer.data(), 1, 0),
              ALG_E_MISSING_KEY);
}

TEST_F(Dh, KeyMethodCodes) {
    const Bytes p = number_bytes(dh_vectors::kRfc2409[1].p);
    DhPtr dh = dh_with(p, {2});
    // Asks for private values of 160 bits, far shorter than the 1024-bit prime; the loop below
    // checks that generation obeys.
    ASSERT_EQ(INFO_LIST_set(dh->list, ITEM_TYPE_DH, DH_ITEM_PRIVATE_BITS, 0, nullptr, 160, 0), 0);
    ALG_CTX* ctx = dh->ctx;
    ASSERT_EQ(ALG_CTX_init(ctx, DH_key_method_get(), dh->list, 0, 0), 0);
    INFO_ITEM component{};
    EXPECT_EQ(ALG_CTX_get_component(ctx, DH_ITEM_PUBLIC, &component),
              ALG_E_NOT_SUPPORTED);  // before generation
    uint32_t length;
    Bytes out(128);
    EXPECT_EQ(ctx->method->export_value(ctx, ALG_OP_EXPORT, out.data(), &length), ALG_E_KEY_STATE);
    // The peer is the first byte of p, 0xff, a value within the accepted range, so the code
    // reported is about the private value still missing and not about the peer.
    EXPECT_EQ(ALG_CTX_compute_key(ctx, out.data(), &length, 128, p.data(), 1, 0), ALG_E_KEY_STATE);
    // Operation numbers that generate and export_value don't know are refused, unlike an unknown
    // control number further down, which is answered with 0.
    EXPECT_EQ(ctx->method->generate(ctx, 4, nullptr, 0), ALG_E_NOT_SUPPORTED);
    EXPECT_EQ(ctx->method->export_value(ctx, 9, out.data(), &length), ALG_E_NOT_SUPPORTED);
    // The private values are random, so one round could pass by luck. A bit count of 160 means
    // that bit 159 is set; bit 158 must be set as well, which an unforced value would manage in
    // only about half of the rounds.
    for (int round = 0; round < 4; ++round) {
        ASSERT_EQ(ALG_CTX_generate_key(ctx, 0), 0);
        ASSERT_EQ(ALG_CTX_get_component(ctx, DH_ITEM_PRIVATE, &component), 0);
        EXPECT_EQ(component.value, 2);
        EXPECT_EQ(component.type, ITEM_TYPE_DH);
        BnPtr x = bn(Bytes(static_cast<uint8_t*>(component.data),
                           static_cast<uint8_t*>(component.data) + component.length));
        EXPECT_EQ(BN_NUM_bit_count(x.get()), 160);
        EXPECT_EQ(BN_NUM_test_bit(x.get(), 158), 1);
        // The component is released in each round before the variable is cleared, or the next call
        // would overwrite the only pointer to its data.
        INFO_ITEM_free(&component);
        component = INFO_ITEM{};
    }
    EXPECT_EQ(ALG_CTX_get_component(ctx, 7, &component), ALG_E_NOT_SUPPORTED);
    uint32_t size = 0;
    EXPECT_EQ(ALG_CTX_ctrl(ctx, ALG_CTRL_MODULUS_SIZE, nullptr, &size), 0);
    EXPECT_EQ(size, 128u);
    const char* name = nullptr;
    EXPECT_EQ(ALG_CTX_ctrl(ctx, ALG_CTRL_ENGINE_NAME, nullptr, &name), 0);
    EXPECT_NE(name, nullptr);
    EXPECT_EQ(ALG_CTX_ctrl(ctx, 1000, nullptr, nullptr), 0);
    // No generator: 4. An even or missing prime: no context.
    INFO_LIST_remove(dh->list, ITEM_TYPE_GENERAL, ITEM_GENERATOR);
    // The item just removed is the random generator, not g: generate_parameters below fills the
    // same item with PRNG_get_default(). Initialising works without it, and only making a new
    // private value fails. A new context is used because ctx was initialised while the list still
    // had the item.
    ALG_CTX* bare = ALG_CTX_new();
    ASSERT_EQ(ALG_CTX_init(bare, DH_key_method_get(), dh->list, 0, 0), 0);
    EXPECT_EQ(ALG_CTX_generate_key(bare, 0), ALG_E_MISSING_KEY);
    ALG_CTX_free(bare);
    DhPtr even = dh_with({0x10, 0x00}, {2});
    // A context whose initialisation failed is still the caller's to free.
    ALG_CTX* failed = ALG_CTX_new();
    EXPECT_EQ(ALG_CTX_init(failed, DH_key_method_get(), even->list, 0, 0), ALG_E_FAILURE);
    ALG_CTX_free(failed);
}

TEST_F(Dh, WrappersAgreeAndCopyParameters) {
    const Bytes p = number_bytes(dh_vectors::kRfc3526[1].p);
    DhPtr params = dh_with(p, {2});
    // Two ways to a key with the same parameters: the wrapper, here without a handle, and the
    // plain parameter copy. Each then makes its own pair.
    DhPtr a(SSL_DH_NEW(params.get(), nullptr)), b(DH_copy_parameters(params.get()));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(SSL_DH_GENERATE_KEY(a.get()), 1);
    ASSERT_EQ(SSL_DH_GENERATE_KEY(b.get()), 1);
    const Bytes ya = item(a.get(), DH_ITEM_PUBLIC), yb = item(b.get(), DH_ITEM_PUBLIC);
    ASSERT_FALSE(ya.empty());
    const Bytes za = compute(a.get(), yb), zb = compute(b.get(), ya);
    EXPECT_EQ(za.size(), 256u);
    EXPECT_EQ(za, zb);
    // GMP agrees: z = yb^xa mod p.
    mpz_t z, y, x, m;
    mpz_inits(z, y, x, m, nullptr);
    const Bytes xa = item(a.get(), DH_ITEM_PRIVATE);
    // The arguments 1, 1, 1, 0 describe the toolkit's number format to GMP: most significant byte
    // first, words of one byte, no unused bits.
    mpz_import(y, yb.size(), 1, 1, 1, 0, yb.data());
    mpz_import(x, xa.size(), 1, 1, 1, 0, xa.data());
    mpz_import(m, p.size(), 1, 1, 1, 0, p.data());
    mpz_powm(z, y, x, m);
    Bytes expected(256);
    size_t count = 0;
    // GMP writes no leading zero bytes, while the toolkit pads to the prime's length, so the
    // export is aligned to the right. A z of 2040 bits takes (2040 + 7) / 8 = 255 bytes and starts
    // at offset 1, leaving the zero already there in front.
    mpz_export(expected.data() + 256 - (mpz_sizeinbase(z, 2) + 7) / 8, &count, 1, 1, 1, 0, z);
    EXPECT_EQ(za, expected);
    mpz_clears(z, y, x, m, nullptr);
    // A new pair replaces what the list held.
    ASSERT_EQ(SSL_DH_GENERATE_KEY(a.get()), 1);
    EXPECT_NE(item(a.get(), DH_ITEM_PUBLIC), ya);
    // Agreement after the second generation shows that the context computes with the new private
    // value, not with the one behind ya.
    EXPECT_EQ(compute(a.get(), item(b.get(), DH_ITEM_PUBLIC)),
              compute(b.get(), item(a.get(), DH_ITEM_PUBLIC)));
    // The copy of the parameters keeps p and g and nothing else of the key.
    DhPtr copy(DH_copy_parameters(a.get()));
    EXPECT_EQ(item(copy.get(), DH_ITEM_P), p);
    EXPECT_EQ(item(copy.get(), DH_ITEM_G), Bytes{2});
    // Equal counts show that neither the private nor the public value of a came along: params was
    // never given a pair.
    EXPECT_EQ(copy->list->count, params->list->count);
    EXPECT_EQ(DH_size(copy.get()), 256);
    // Without parameters nothing can be exported: 1 and an empty item.
    DhPtr empty(SSL_DH_NEW(nullptr, nullptr));
    // Filled with a nonzero length and pointer beforehand, so that the empty item expected below
    // proves the call cleared both.
    KEY_VALUE v{5, &v};
    EXPECT_EQ(SSL_DH_GET_ITEM(empty.get(), DH_ITEM_PUBLIC, &v), 1);
    EXPECT_EQ(v.length, 0);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(SSL_DH_GENERATE_KEY(empty.get()), 0);
    // A handle is attached as item -3; none without a handle.
    int handle = 0;
    DhPtr bound(SSL_DH_NEW(params.get(), &handle));
    KEY_VALUE meth{};
    EXPECT_EQ(SSL_DH_GET_ITEM(bound.get(), KEY_ITEM_METH_DATA, &meth), 0);
    // The item holds the caller's pointer itself, not a copy of what it points to.
    EXPECT_EQ(meth.data, &handle);
    INFO_ITEM* none = nullptr;
    // The list is searched directly here, and 1 is the answer for an item that isn't there.
    EXPECT_EQ(INFO_LIST_find(a->list, ITEM_TYPE_DH, KEY_ITEM_METH_DATA, nullptr, &none, 0), 1);
}

TEST_F(Dh, PublishedPrimesArePrimeAndSafe) {
    BN_PRIME_TABLE* table = BN_PRIME_TABLE_new();
    ASSERT_EQ(BN_PRIME_TABLE_fill(table, nullptr, PRNG_get_default(), 256), 0);
    BN_CTX* scratch = BN_CTX_new();
    auto check = [&](const dh_vectors::NamedPrime& prime) {
        BnPtr p = bn_hex(prime.p), q(BN_new());
        // Since p is odd, dropping its lowest bit gives q = (p - 1) / 2.
        BN_NUM_shift_right1(q.get(), p.get());
        const int32_t bits = BN_NUM_bit_count(p.get());
        // Our own test up to 2048 bits (beyond that it is too slow for a unit test without
        // optimisation).
        if (bits <= 2048) {
            EXPECT_EQ(BN_is_prime_rounds(table, p.get(), 2, scratch), 1) << prime.name;
            EXPECT_EQ(BN_is_prime_rounds(table, q.get(), 2, scratch), 1) << prime.name;
        }
        // GMP for every size.
        mpz_t v;
        mpz_init(v);
        const Bytes pb = bytes_of(p.get()), qb = bytes_of(q.get());
        mpz_import(v, pb.size(), 1, 1, 1, 0, pb.data());
        EXPECT_NE(mpz_probab_prime_p(v, 5), 0) << prime.name;
        mpz_import(v, qb.size(), 1, 1, 1, 0, qb.data());
        EXPECT_NE(mpz_probab_prime_p(v, 5), 0) << prime.name;
        mpz_clear(v);
        // And the key method (up to 3072 bits, for time): p = 7 mod 8 makes 2 a square, so 2^q = 1
        // for the safe prime p = 2q + 1.
        EXPECT_EQ(BN_NUM_mod_word(p.get(), 8), 7u) << prime.name;
        // Leaves the lambda for this prime only; the loops below carry on with the next one.
        if (bits > 3072) return;
        DhPtr dh = dh_with(pb, {2});
        set(dh.get(), DH_ITEM_PRIVATE, qb);
        // The private value is q itself, so the public value derived from it is 2^q mod p. In
        // small numbers: p = 23 is 7 mod 8, q = 11, and 2^11 = 2048 = 89 * 23 + 1. The result 1 is
        // expected padded to the prime's full length.
        ASSERT_EQ(ALG_CTX_init(dh->ctx, DH_key_method_get(), dh->list, 0, 0), 0);
        ASSERT_EQ(ALG_CTX_generate_key(dh->ctx, DH_GENERATE_KEEP_PRIVATE), 0);
        Bytes y(pb.size()), one(pb.size(), 0);
        one.back() = 1;
        uint32_t length = 0;
        ASSERT_EQ(dh->ctx->method->export_value(dh->ctx, ALG_OP_EXPORT, y.data(), &length), 0);
        EXPECT_EQ(y, one) << prime.name;
    };
    for (const auto& prime : dh_vectors::kRfc2409) check(prime);
    for (const auto& prime : dh_vectors::kRfc3526) check(prime);
    // A number next to a published prime is not taken for one.
    BnPtr composite = bn_hex(dh_vectors::kRfc2409[1].p);
    // Subtracting 2 keeps the number odd, so it can't be rejected merely for being even. It is
    // certainly composite: a safe prime above 7 is 2 mod 3, which makes p - 2 a multiple of 3.
    BN_NUM_sub_word(composite.get(), 2);
    EXPECT_EQ(BN_is_prime_rounds(table, composite.get(), 2, scratch), 0);
    BN_CTX_release(scratch);
    BN_PRIME_TABLE_free(table);
}

// Parameters made by one of the two generation methods; the output list.
INFO_LIST* generate_parameters(const ALG_METHOD* method, int32_t bits, int32_t second,
                               int32_t generator) {
    INFO_LIST* request = INFO_LIST_new();
    INFO_LIST_set(request, ITEM_TYPE_PARAMGEN, PARAMGEN_ITEM_BITS, 0, nullptr, bits, 0);
    // A zero for second or generator leaves that item out of the request, so the method sees no
    // such item at all.
    if (second)
        INFO_LIST_set(request, ITEM_TYPE_PARAMGEN, PARAMGEN_ITEM_SUBGROUP_BITS, 0, nullptr, second,
                      0);
    if (generator)
        INFO_LIST_set(request, ITEM_TYPE_PARAMGEN, PARAMGEN_ITEM_GENERATOR, 0, nullptr, generator,
                      0);
    // The random source travels in the request list as well.
    INFO_LIST_set(request, ITEM_TYPE_GENERAL, ITEM_GENERATOR, 0, PRNG_get_default(), 0, 0);
    ALG_CTX* ctx = ALG_CTX_new();
    INFO_LIST* out = nullptr;
    // When the method refuses the request, out stays null, and the callers take that as the
    // refusal.
    if (ALG_CTX_init(ctx, method, request, 0, 0) == 0) {
        EXPECT_EQ(ALG_CTX_export_list(ctx, &out), 0);
    }
    // The context and the request are freed here while the output list is still to be read; the
    // caller frees that one.
    ALG_CTX_free(ctx);
    INFO_LIST_free(request);
    return out;
}

// Needs v to be initialised already. If the item is missing, only this helper is left and v keeps
// its value.
void mpz_of(mpz_t v, const INFO_LIST* list, int32_t subtype) {
    INFO_ITEM* item = nullptr;
    ASSERT_EQ(INFO_LIST_find(list, ITEM_TYPE_DH, subtype, nullptr, &item, 0), 0);
    mpz_import(v, size_t(item->length), 1, 1, 1, 0, item->data);
}

TEST_F(Dh, SafePrimeGeneration) {
    // The residues make the generator a non-square modulo p. In a safe prime's group such an
    // element other than p - 1 has the full order 2q. For p = 11, which is 11 mod 24, 2 has order
    // 10; for p = 23, which is 3 mod 10, 5 has order 22.
    for (const auto& [generator, modulus, residue] :
         {std::tuple{2, 24u, 11u}, std::tuple{5, 10u, 3u}}) {
        INFO_LIST* out = generate_parameters(DH_paramgen_safe_method_get(), 192, 0, generator);
        ASSERT_NE(out, nullptr) << generator;
        mpz_t p, q, g;
        mpz_inits(p, q, g, nullptr);
        mpz_of(p, out, DH_ITEM_P);
        mpz_of(g, out, DH_ITEM_G);
        EXPECT_EQ(mpz_sizeinbase(p, 2), 192u);
        EXPECT_NE(mpz_probab_prime_p(p, 30), 0);
        // The rounding division by two gives (p - 1) / 2, whose primality is what makes p a safe
        // prime.
        mpz_fdiv_q_2exp(q, p, 1);
        EXPECT_NE(mpz_probab_prime_p(q, 30), 0);
        EXPECT_EQ(mpz_fdiv_ui(p, modulus), residue);
        EXPECT_EQ(mpz_cmp_ui(g, unsigned(generator)), 0);
        mpz_clears(p, q, g, nullptr);
        INFO_LIST_free(out);
    }
    // Generator 3 is turned down on both routes: no list from the method, and 0 from the direct
    // call below.
    EXPECT_EQ(generate_parameters(DH_paramgen_safe_method_get(), 128, 0, 3), nullptr);
    BN_PRIME_TABLE* table = BN_PRIME_TABLE_new();
    BN_PRIME_TABLE_fill(table, nullptr, PRNG_get_default(), 4096);
    BnPtr p(BN_new()), g(BN_new());
    EXPECT_EQ(DH_generate_parameters(p.get(), g.get(), 128, 3, table), 0);
    BN_PRIME_TABLE_free(table);
}

TEST_F(Dh, SubgroupParameterGeneration) {
    INFO_LIST* out = generate_parameters(DH_paramgen_subgroup_method_get(), 512, 160, 0);
    ASSERT_NE(out, nullptr);
    mpz_t p, g, t, e;
    mpz_inits(p, g, t, e, nullptr);
    mpz_of(p, out, DH_ITEM_P);
    mpz_of(g, out, DH_ITEM_G);
    EXPECT_EQ(mpz_sizeinbase(p, 2), 512u);
    EXPECT_NE(mpz_probab_prime_p(p, 30), 0);
    // The value 1 must be ruled out first, because it would pass the order check below trivially.
    EXPECT_GT(mpz_cmp_ui(g, 1), 0);
    // g lies in a subgroup of odd order: raising it to the odd part of p - 1 gives 1.
    mpz_sub_ui(e, p, 1);
    // The lowest set bit of p - 1 tells how often 2 divides it. For p = 13, p - 1 = 12 is 1100 in
    // binary, so twos is 2 and the odd part 3; the element 3 passes, as 3^3 = 27 = 1 mod 13.
    const mp_bitcnt_t twos = mpz_scan1(e, 0);
    mpz_fdiv_q_2exp(e, e, twos);
    mpz_powm(t, g, e, p);
    EXPECT_EQ(mpz_cmp_ui(t, 1), 0);
    mpz_clears(p, g, t, e, nullptr);
    INFO_LIST_free(out);
    // A subgroup only one bit shorter than the prime is refused, and no list comes back.
    EXPECT_EQ(generate_parameters(DH_paramgen_subgroup_method_get(), 512, 511, 0), nullptr);
}

}  // namespace
