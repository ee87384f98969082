// One store and one set of certificates shared by several threads under the kind of locks the agent
// installs (exclusive, one per lock id, not recursive): additions, look-ups, chain verification,
// first decodings of a shared certificate's key, and reference counting. A lock taken again by its
// holder is counted instead of hanging. Runs in the test variant and under ThreadSanitizer.
#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "common/os/lock/lock.h"
#include "common/stack/ptr_stack.h"
#include "crypto/x509/x509_store.h"
#include "tests/tlsfoundation/exclusive_locks.h"
#include "tests/tlsfoundation/x509/x509_test_support.h"

namespace {

using namespace x509_test;

using lock_test::exclusive_lock;
using lock_test::g_recursions;

class StoreConcurrency : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        g_recursions = 0;
        LOCK_set_lock_cb(exclusive_lock);
    }
    void TearDown() override {
        LOCK_set_lock_cb(nullptr);
        ToolkitTest::TearDown();
    }
};

TEST_F(StoreConcurrency, ThreadsShareOneStoreAndItsCertificates) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 6;
    X509_STORE* store = X509_STORE_create();
    ASSERT_NE(store, nullptr);
    std::vector<CertPtr> issuers;
    for (const char* name : {"root.der", "inter.der", "rsa1024_sha1.der", "rsa2048_sha1.der", "dsa1024_sha1.der",
                             "gentime2060.der", "multivalued.der", "cycle_a.der", "cycle_b.der", "inter2.der"})
        issuers.push_back(load_cert(name));
    CertPtr leaf = load_cert("leaf.der");
    CertPtr shared_key = load_cert("rsa2048_md5.der");

    std::atomic<int> verified{0}, added{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Every thread offers every issuer: each subject is taken once.
                for (size_t i = 0; i < issuers.size(); ++i) {
                    const size_t k = (i + size_t(t)) % issuers.size();
                    if (X509_STORE_ADD_CERT(store, issuers[k].get())) ++added;
                }
                PTR_STACK* chain = PTR_STACK_new(nullptr);
                PTR_STACK_push(chain, leaf.get());
                X509_STORE_CTX ctx;
                X509_STORE_CTX_prepare(&ctx, store, leaf.get(), chain);
                if (X509_verify_cert(&ctx) == 1) ++verified;
                X509_STORE_CTX_reset(&ctx);
                PTR_STACK_free(chain);
                X509_get_public_key(shared_key.get());
                X509_reference_inc(shared_key.get());
                X509_RELEASE(shared_key.get());
                ERR_clear_queue();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(added.load(), int(issuers.size()));
    EXPECT_EQ(verified.load(), kThreads * kRounds);
    EXPECT_EQ(g_recursions.load(), 0);
    EXPECT_EQ(shared_key->references, 1);
    EXPECT_EQ(X509_get_key_bits(shared_key.get()), 2048);
    LOCK_set_lock_cb(nullptr);
    X509_STORE_release(store);
    for (const CertPtr& x : issuers) EXPECT_EQ(x->references, 1);
}

}  // namespace
