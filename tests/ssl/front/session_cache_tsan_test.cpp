// Several threads share one context: each makes connections and sessions, caches them in the bounded
// cache, looks up its own and the others' sessions, drops and sweeps, with the agent's kind of locks
// (exclusive, one per lock id). The thread checker reports any unguarded access; the counts must add up.
// Session ids are made by the threads themselves: the toolkit's random generator takes no lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/err/err.h"
#include "common/lib/lib.h"
#include "ssl/ssl_local.h"
#include "tests/tlsfoundation/exclusive_locks.h"

namespace {

constexpr int THREADS = 6;
constexpr int ROUNDS = 150;
constexpr int CACHE_LIMIT = 16;

TEST(SessionCacheThreads, SharedContextStaysConsistent) {
    LIB_init();
    LOCK_set_lock_cb(lock_test::exclusive_lock);
    SSL_ENGINE_REGISTER();
    SSL_CTX* ctx = SSL_CTX_NEW(SSLV23_SERVER_TABLE());
    ASSERT_NE(ctx, nullptr);
    SSL_CTX_COMMAND(ctx, SSL_CTRL_SET_SESS_CACHE_SIZE, CACHE_LIMIT, nullptr);
    static std::atomic<int> removed{0};
    ctx->remove_session_cb = [](SSL_CTX*, SSL_SESSION*) { ++removed; };

    std::atomic<int> lookups{0};
    std::atomic<int> added{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            SSL* ssl = SSL_NEW(ctx);
            ASSERT_NE(ssl, nullptr);
            uint8_t previous[32] = {};
            for (int round = 0; round < ROUNDS; ++round) {
                SSL_SESSION* s = SSL_SESSION_NEW();
                ASSERT_NE(s, nullptr);
                s->ssl_version = ssl->version;
                s->session_id_length = 32;
                s->session_id[0] = static_cast<uint8_t>(t);
                s->session_id[1] = static_cast<uint8_t>(round);
                s->session_id[2] = static_cast<uint8_t>(round >> 8);
                s->timeout = 300;
                SSL_SESSION_RELEASE(ssl->session);
                ssl->session = s;
                s->cipher = &SSL3_CIPHERS[8];
                s->cipher_id = SSL3_CIPHERS[8].id;
                added += SSL_CTX_CACHE_SESSION(ctx, s);
                uint8_t id[32];
                std::copy(s->session_id, s->session_id + 32, id);
                SSL_LOOKUP_SESSION(ssl, id, 32);
                SSL_LOOKUP_SESSION(ssl, previous, 32);
                lookups += 2;
                std::copy(id, id + 32, previous);
                if (round % 7 == t % 7) SSL_uncache_session(ssl);
                if (round % 50 == 0) SSL_CTX_EXPIRE_SESSIONS(ctx, 1);
                SSL_CTX_COMMAND(ctx, SSL_CTRL_SESS_NUMBER, 0, nullptr);
                if (round % 10 == 0) {
                    SSL* copy = SSL_CLONE(ssl);
                    ASSERT_NE(copy, nullptr);
                    SSL_RELEASE(copy);
                }
            }
            SSL_RELEASE(ssl);
            ERR_clear_queue();
        });
    }
    for (auto& th : threads) th.join();

    const int cached = SSL_CTX_COMMAND(ctx, SSL_CTRL_SESS_NUMBER, 0, nullptr);
    EXPECT_LE(cached, CACHE_LIMIT);
    EXPECT_EQ(added.load(), THREADS * ROUNDS);
    EXPECT_EQ(SSL_CTX_COMMAND(ctx, SSL_CTRL_SESS_HIT, 0, nullptr) + SSL_CTX_COMMAND(ctx, SSL_CTRL_SESS_MISSES, 0, nullptr),
              lookups.load());
    EXPECT_EQ(removed.load(), added.load() - cached);
    EXPECT_EQ(lock_test::g_recursions.load(), 0);
    EXPECT_EQ(SSL_CTX_COMMAND(ctx, SSL_CTRL_GET_REFERENCES, 0, nullptr), 1);
    SSL_CTX_RELEASE(ctx);
    EXPECT_EQ(removed.load(), added.load());
    LOCK_set_lock_cb(nullptr);
}

}  // namespace
