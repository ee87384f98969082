// Blinding of the RSA private operation: the input is multiplied by r^e before the exponentiation
// and the result by r^-1 after it, so that the time of the exponentiation says nothing about the
// input. The table of operations in force is process-wide; until start-up installs the built-in one
// every slot is empty and keys run unblinded.
#include <atomic>

#include "common/bn/bn.h"
#include "crypto/pubkey/key_common.h"
#include "crypto/pubkey/rsa.h"

namespace {

void blinding_init(RSA_BLINDING* b) {
    b->valid = 0;
    BN_NUM_init(&b->A);
    BN_NUM_init(&b->Ai);
    BN_NUM_init(&b->n);
}

void blinding_release(RSA_BLINDING* b) {
    b->valid = 0;
    BN_NUM_wipe_free(&b->A);
    BN_NUM_wipe_free(&b->Ai);
    BN_NUM_wipe_free(&b->n);
}

int blinding_create(RSA_BLINDING* b, PRNG* generator, const BN_NUM*, const BN_NUM* n,
                    MODEXP_CTX* public_engine, BN_CTX* scratch) {
    b->valid = 0;
    if (!public_engine || !BN_NUM_copy(&b->n, n)) return 0;
    pubkey::BnPtr drawn = pubkey::bn_new(), r = pubkey::bn_new();
    if (!drawn || !r || !BN_rand(drawn.get(), generator, BN_NUM_bit_count(n), 1, 0) ||
        !BN_NUM_nonneg_mod(r.get(), drawn.get(), n, scratch))
        return 0;
    if (!BN_mod_inverse(&b->Ai, r.get(), n, scratch)) return 0;
    if (BN_NUM_mod_exp_engine(public_engine, &b->A, r.get(), nullptr, nullptr, scratch) != 0)
        return 0;
    b->valid = 1;
    return 1;
}

int blinding_blind(RSA_BLINDING* b, BN_NUM* x, BN_CTX* scratch) {
    return !b->valid || BN_NUM_mod_mul(x, x, &b->A, &b->n, scratch);
}

int blinding_unblind(RSA_BLINDING* b, BN_NUM* x, BN_CTX* scratch) {
    return !b->valid || BN_NUM_mod_mul(x, x, &b->Ai, &b->n, scratch);
}

int blinding_update(RSA_BLINDING* b, BN_CTX* scratch) {
    if (!b->valid) return 1;
    return BN_NUM_mod_mul(&b->A, &b->A, &b->A, &b->n, scratch) &&
           BN_NUM_mod_mul(&b->Ai, &b->Ai, &b->Ai, &b->n, scratch);
}

int blinding_copy(RSA_BLINDING* target, const RSA_BLINDING* source) {
    target->valid = 0;
    target->ops = source->ops;
    if (!source->valid) return 1;
    if (!BN_NUM_copy(&target->A, &source->A) || !BN_NUM_copy(&target->Ai, &source->Ai) ||
        !BN_NUM_copy(&target->n, &source->n))
        return 0;
    target->valid = 1;
    return 1;
}

constexpr RSA_BLINDING_OPS kBuiltIn{blinding_init,  blinding_release, blinding_create,
                                    blinding_blind, blinding_unblind, blinding_update,
                                    blinding_copy};
constexpr RSA_BLINDING_OPS kEmpty{};

std::atomic<const RSA_BLINDING_OPS*> g_ops{&kEmpty};

}  // namespace

void RSA_set_blinding_ops(const RSA_BLINDING_OPS* ops) {
    g_ops.store(ops ? ops : &kEmpty);
}
const RSA_BLINDING_OPS* RSA_blinding_ops() {
    return g_ops.load();
}
const RSA_BLINDING_OPS* RSA_blinding_ops_default() {
    return &kBuiltIn;
}
