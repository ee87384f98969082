// Key objects on several threads under the kind of locks the agent installs: exclusive, one per
// lock id, not recursive. A lock taken again by the thread that holds it is recorded as a failure
// instead of hanging. Runs in the test variant and under ThreadSanitizer.
#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "common/os/lock/lock.h"
#include "tests/tlsfoundation/exclusive_locks.h"
#include "tests/tlsfoundation/pubkey/keys/key_test_support.h"

namespace {

using namespace key_test;

using lock_test::exclusive_lock;
using lock_test::g_recursions;

// The lock callback is in force only while a test body runs: it goes in after the base set-up and
// comes out before the base tear-down. The recursion count starts at zero and must still be zero
// at the end.
class KeyConcurrency : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        g_recursions = 0;
        LOCK_set_lock_cb(exclusive_lock);
    }
    void TearDown() override {
        LOCK_set_lock_cb(nullptr);
        EXPECT_EQ(g_recursions.load(), 0);
        ToolkitTest::TearDown();
    }
};

constexpr int kThreads = 6;

// Runs body(0) to body(5), each on a thread of its own, and returns once all are joined. Bodies
// may therefore capture the caller's locals by reference, and the caller may read the results
// without a lock.
template <class F>
void on_threads(F body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
    for (std::thread& t : threads) t.join();
}

TEST_F(KeyConcurrency, OneContextPerKeyWhateverTheRace) {
    for (int round = 0; round < 5; ++round) {
        RsaPtr rsa = load_rsa("rsa512");
        std::array<ALG_CTX*, kThreads> seen{};
        // Each thread writes only its own slot, so the array itself needs no lock; the one thing
        // raced for is the new key's context.
        on_threads([&](int t) { seen[size_t(t)] = RSA_get_alg_ctx(rsa.get()); });
        for (ALG_CTX* ctx : seen) EXPECT_EQ(ctx, seen[0]);
        EXPECT_NE(seen[0], nullptr);
    }
}

TEST_F(KeyConcurrency, SharedBlindingStateUnderTheKeysLock) {
    const Bytes message = hex("000102030405060708090a0b0c0d0e0f");
    // 512 and 1024 bits: the primes run on a fixed-size word engine and on a digit-vector engine.
    for (const char* name : {"rsa512", "rsa1024"}) {
        for (int32_t mode : {1, 2, 3}) {
            RsaPtr rsa = load_rsa(name);
            set_number(rsa.get(), RSA_ITEM_BLINDING, mode);
            const int k = RSA_modulus_size(rsa.get());
            Bytes expected(static_cast<size_t>(k));
            // PKCS#1 padding for a private-key operation is deterministic, so this signature, made
            // before the threads start, is what each later one must equal byte for byte, whatever
            // the blinding state has become.
            ASSERT_EQ(RSA_PRIVATE_SIGN(16, message.data(), expected.data(), rsa.get(),
                                       RSA_PADDING_PKCS1),
                      k);
            std::atomic<int> wrong{0};
            on_threads([&](int) {
                Bytes out(static_cast<size_t>(k));
                for (int i = 0; i < 4; ++i) {
                    if (RSA_PRIVATE_SIGN(16, message.data(), out.data(), rsa.get(),
                                         RSA_PADDING_PKCS1) != k ||
                        out != expected)
                        ++wrong;
                }
            });
            EXPECT_EQ(wrong.load(), 0) << name << " mode " << mode;
        }
    }
}

TEST_F(KeyConcurrency, ReferenceCountsOfEveryKeyKind) {
    EVP_PKEY* pkey = EVP_PKEY_NEW();
    ASSERT_EQ(EVP_PKEY_PUT_KEY(pkey, 6, load_rsa("rsa512").release()), 1);
    RSA* rsa = RSA_new_default();
    DH* dh = DH_new_default();
    DSA* dsa = DSA_new();
    on_threads([&](int) {
        for (int i = 0; i < 50; ++i) {
            // Each thread takes its 50 references before it drops any, so the count stays at 1 or
            // above and peaks at no more than 1 + 6 * 50 = 301. No object can be freed while a
            // thread still uses it.
            EVP_PKEY_REFERENCE_INC(pkey);
            LOCK_add(&rsa->references, 1, LOCK_RSA);
            LOCK_add(&dh->references, 1, LOCK_DH);
            LOCK_add(&dsa->references, 1, LOCK_DSA);
        }
        for (int i = 0; i < 50; ++i) {
            EVP_PKEY_RELEASE(pkey);
            RSA_release(rsa);
            DH_free(dh);
            DSA_free(dsa);
        }
    });
    // A lost decrement would leave more than 1 here. The reference left is the one from creation,
    // which the calls below give up.
    EXPECT_EQ(pkey->references, 1);
    EXPECT_EQ(rsa->references, 1);
    EXPECT_EQ(dh->references, 1);
    EXPECT_EQ(dsa->references, 1);
    EVP_PKEY_RELEASE(pkey);
    RSA_release(rsa);
    DH_free(dh);
    DSA_free(dsa);
}

}  // namespace
