// Sessions and the session cache: new sessions and their ids, the cache with its recency list and
// limit, look-up with expiry on 64-bit times, statistics, the application's callbacks, the sweep,
// dropping a session after a failed handshake, and the wipe of the key material.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/err/err.h"
#include "common/mem/mem.h"
#include "common/time/time_hooks.h"
#include "common/time/time_service.h"
#include "ssl/ssl_err.h"
#include "ssl/ssl_local.h"
#include "tests/ssl/support/ssl_test_support.h"

namespace {

// A clock the tests set.
int64_t g_now = 1'700'000'000;
// Reads g_now at each call, so a test moves time just by assigning to it. The argument is handed
// back, null included.
TIME_OBJ* fake_now(TIME_OBJ* t) {
    if (t != nullptr) *t = TIME_OBJ{g_now, 0};
    return t;
}

// Gives each test its own context and connection on the SSLv23 server table, with the library's
// clock replaced by fake_now. Cache counters therefore start at zero in each test and can be
// compared with exact numbers.
class Sessions : public ::testing::Test {
protected:
    void SetUp() override {
        ssl_test::start_engine();
        ERR_clear_queue();
        // Tests push the clock forward, so it is put back here before the first session of the
        // next test takes its creation time.
        g_now = 1'700'000'000;
        TIME_set_now_hook(fake_now);
        ctx = SSL_CTX_NEW(SSLV23_SERVER_TABLE());
        ASSERT_NE(ctx, nullptr);
        ssl = SSL_NEW(ctx);
        ASSERT_NE(ssl, nullptr);
    }
    void TearDown() override {
        SSL_RELEASE(ssl);
        SSL_CTX_RELEASE(ctx);
        // The hook is process-wide; without this the tests that follow would go on reading the
        // frozen clock.
        TIME_set_now_hook(TIME_now_impl);
        ERR_clear_queue();
    }
    // A session of the connection's version with a one-byte-distinct id, cipher RC4-MD5.
    SSL_SESSION* make_session(uint8_t tag, int64_t timeout = 300) {
        // The caller owns the one reference this returns and must release it, unless a callback
        // hands it over. Caching adds a separate reference, so a cached session from here normally
        // counts 2.
        SSL_SESSION* s = SSL_SESSION_NEW();
        EXPECT_NE(s, nullptr);
        // The version is part of the cache key, so it has to equal the connection's for a lookup
        // through ssl to find the session.
        s->ssl_version = ssl->version;
        s->session_id_length = 32;
        std::memset(s->session_id, 0xA0, 32);
        s->session_id[0] = tag;
        s->timeout = timeout;
        s->cipher = &SSL3_CIPHERS[8];
        s->cipher_id = SSL3_CIPHERS[8].id;
        return s;
    }
    int32_t stat(int command) { return SSL_CTX_COMMAND(ctx, command, 0, nullptr); }
    int cached() { return stat(SSL_CTRL_SESS_NUMBER); }

    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
};

TEST_F(Sessions, NewSessionAndItsId) {
    SSL_SESSION* fresh = SSL_SESSION_NEW();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->references, 1);
    // 304 is the timeout of a bare session. SSL_GET_NEW_SESSION puts the context's 300 in its
    // place, as checked further down.
    EXPECT_EQ(fresh->timeout, 304);
    ASSERT_NE(fresh->time, nullptr);
    EXPECT_EQ(fresh->time->seconds, g_now);
    SSL_SESSION_RELEASE(fresh);

    const uint8_t sid_ctx[3] = {7, 8, 9};
    ASSERT_EQ(SSL_SET_SESSION_ID_CONTEXT(ssl, sid_ctx, 3), 1);
    // The second argument asks for a session id. With 1 the id is 32 bytes and differs at each
    // call; with 0, below, its length stays 0.
    ASSERT_EQ(SSL_GET_NEW_SESSION(ssl, 1), 1);
    SSL_SESSION* s = SSL_CURRENT_SESSION(ssl);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SSL_SESSION_GET_ID_LENGTH(s), 32);
    EXPECT_EQ(s->ssl_version, 0x301);
    EXPECT_EQ(s->timeout, 300);
    EXPECT_EQ(s->sid_ctx_length, 3u);
    EXPECT_EQ(std::memcmp(s->sid_ctx, sid_ctx, 3), 0);
    // The id is copied because the next call replaces the connection's session, and the old one
    // may be freed with it.
    std::vector<uint8_t> first(SSL_SESSION_ID_BYTES(s), SSL_SESSION_ID_BYTES(s) + 32);
    ASSERT_EQ(SSL_GET_NEW_SESSION(ssl, 1), 1);
    EXPECT_NE(std::vector<uint8_t>(SSL_SESSION_ID_BYTES(ssl->session), SSL_SESSION_ID_BYTES(ssl->session) + 32), first);
    ASSERT_EQ(SSL_GET_NEW_SESSION(ssl, 0), 1);
    EXPECT_EQ(SSL_SESSION_GET_ID_LENGTH(ssl->session), 0);

    // The master-key length word sits right in front of the key bytes.
    ssl->session->master_key_length = 48;
    int32_t word = 0;
    // Steps back four bytes from the key to read the length word. Moving either field, or putting
    // padding between them, breaks this.
    std::memcpy(&word, SSL_SESSION_MASTER_KEY_BYTES(ssl->session) - sizeof(int32_t), sizeof word);
    EXPECT_EQ(word, 48);
    EXPECT_EQ(SSL_SESSION_MASTER_KEY_LENGTH(ssl->session), 48);

    // No session can be made for version 0x302. The failure also leaves the connection without a
    // session, rather than with the previous one.
    ssl->version = 0x302;
    ERR_clear_queue();
    EXPECT_EQ(SSL_GET_NEW_SESSION(ssl, 1), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_oldest()), SSL_R_UNSUPPORTED_SSL_VERSION);
    EXPECT_EQ(SSL_CURRENT_SESSION(ssl), nullptr);

    SSL_CTX* v2ctx = SSL_CTX_NEW(SSLV2_SERVER_TABLE());
    ASSERT_NE(v2ctx, nullptr);
    SSL* v2 = SSL_NEW(v2ctx);
    ASSERT_NE(v2, nullptr);
    ASSERT_EQ(SSL_GET_NEW_SESSION(v2, 1), 1);
    // An SSLv2 session id is 16 bytes, half the length used for the other versions.
    EXPECT_EQ(SSL_SESSION_GET_ID_LENGTH(v2->session), 16);
    SSL_RELEASE(v2);
    SSL_CTX_RELEASE(v2ctx);
}

TEST_F(Sessions, CacheAddReplaceAndEvictAtTheLimit) {
    // Static because the callback is a plain function pointer and its lambda cannot capture. It is
    // cleared so that a repeated run starts empty.
    static std::vector<SSL_SESSION*> removed;
    removed.clear();
    ctx->remove_session_cb = [](SSL_CTX*, SSL_SESSION* s) { removed.push_back(s); };
    // Setting the limit returns the previous one, so 20480 is the default size.
    EXPECT_EQ(SSL_CTX_COMMAND(ctx, SSL_CTRL_SET_SESS_CACHE_SIZE, 2, nullptr), 20480);
    SSL_SESSION* a = make_session(1);
    SSL_SESSION* b = make_session(2);
    SSL_SESSION* c = make_session(3);
    EXPECT_EQ(SSL_CTX_CACHE_SESSION(ctx, a), 1);
    EXPECT_EQ(SSL_CTX_CACHE_SESSION(ctx, b), 1);
    EXPECT_EQ(cached(), 2);
    // New entries go in at the head, so the list now reads b, a and the tail is the next to be
    // evicted.
    EXPECT_EQ(ctx->session_cache_head, b);
    EXPECT_EQ(ctx->session_cache_tail, a);
    // The cache is full at 2, so adding c evicts the tail: b, a becomes c, b. The count stays 2
    // and the full counter goes up by one.
    EXPECT_EQ(SSL_CTX_CACHE_SESSION(ctx, c), 1);
    EXPECT_EQ(cached(), 2);
    EXPECT_EQ(stat(SSL_CTRL_SESS_CACHE_FULL), 1);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0], a);  // the oldest goes
    // Eviction also marks the session as not resumable. Reading a here is valid because the
    // reference from make_session is still held.
    EXPECT_EQ(a->not_resumable, 1);
    EXPECT_EQ(a->references, 1);  // only ours is left
    EXPECT_EQ(ctx->session_cache_tail, b);

    // The same key again replaces the entry and keeps the count; the same object changes nothing.
    SSL_SESSION* b2 = make_session(2);
    // The result 0 means that the key was already present, not that storing failed: b2 takes the
    // place of b, and b falls back to our single reference.
    EXPECT_EQ(SSL_CTX_CACHE_SESSION(ctx, b2), 0);
    EXPECT_EQ(cached(), 2);
    EXPECT_EQ(b->references, 1);
    EXPECT_EQ(ctx->session_cache_head, b2);
    EXPECT_EQ(SSL_CTX_CACHE_SESSION(ctx, b2), 0);
    // Caching the same object twice must not add a second cache reference, or the session would
    // never be freed. The 2 are ours and the cache's.
    EXPECT_EQ(b2->references, 2);

    EXPECT_EQ(SSL_CTX_DROP_CACHED_SESSION(ctx, c), 1);
    // The second drop finds nothing and returns 0, so a session can be dropped twice without its
    // references being released twice.
    EXPECT_EQ(SSL_CTX_DROP_CACHED_SESSION(ctx, c), 0);
    EXPECT_EQ(cached(), 1);
    // This returns just the make_session references. b2 is still cached, and the cache's reference
    // to it goes when TearDown releases the context.
    for (SSL_SESSION* s : {a, b, b2, c}) SSL_SESSION_RELEASE(s);
}

TEST_F(Sessions, LookupHitsMissesAndTheCallback) {
    SSL_SESSION* a = make_session(1);
    ASSERT_EQ(SSL_CTX_CACHE_SESSION(ctx, a), 1);
    EXPECT_EQ(SSL_LOOKUP_SESSION(ssl, a->session_id, 32), 1);
    EXPECT_EQ(SSL_CURRENT_SESSION(ssl), a);
    EXPECT_EQ(stat(SSL_CTRL_SESS_HIT), 1);
    const uint8_t other[32] = {9};
    EXPECT_EQ(SSL_LOOKUP_SESSION(ssl, other, 32), 0);
    EXPECT_EQ(stat(SSL_CTRL_SESS_MISSES), 1);
    // 33 is longer than an id can be. This call is turned away before the miss counter, as the
    // total of 3 misses further down shows.
    EXPECT_EQ(SSL_LOOKUP_SESSION(ssl, other, 33), 0);

    // A session of another version is another key.
    ssl->version = 0x300;
    // The id is the one that just hit, but under version 0x300 it names a different entry. This is
    // the second counted miss.
    EXPECT_EQ(SSL_LOOKUP_SESSION(ssl, a->session_id, 32), 0);
    ssl->version = 0x301;

    static SSL_SESSION* supplied = nullptr;
    supplied = make_session(5);
    ctx->get_session_cb = [](SSL*, const uint8_t*, int, int* copy) {
        *copy = 0;  // the reference we made is handed over
        return supplied;
    };
    uint8_t id5[32];
    std::memcpy(id5, supplied->session_id, 32);
    EXPECT_EQ(SSL_LOOKUP_SESSION(ssl, id5, 32), 1);
    EXPECT_EQ(stat(SSL_CTRL_SESS_CB_HIT), 1);
    // The internal cache is asked first and its miss is counted even though the callback then
    // supplies the session. The three are the unknown id, the other version and this one.
    EXPECT_EQ(stat(SSL_CTRL_SESS_MISSES), 3);
    // A session supplied by the callback is also stored in the internal cache, so it joins a
    // there.
    EXPECT_EQ(cached(), 2);
    EXPECT_EQ(supplied->references, 2);  // the connection's and the cache's
    ctx->get_session_cb = nullptr;

    // Mode 0x100: the internal cache is not asked.
    SSL_CTX_COMMAND(ctx, SSL_CTRL_SET_SESS_CACHE_MODE, 0x102, nullptr);
    EXPECT_EQ(SSL_LOOKUP_SESSION(ssl, a->session_id, 32), 0);
    SSL_SESSION_RELEASE(a);
}

TEST_F(Sessions, SessionIdContextMustMatchAndCipherIsRebuilt) {
    SSL_SESSION* a = make_session(1);
    a->sid_ctx_length = 2;
    a->sid_ctx[0] = 1;
    a->sid_ctx[1] = 2;
    a->cipher = nullptr;  // found again from its id
    ASSERT_EQ(SSL_CTX_CACHE_SESSION(ctx, a), 1);
    const uint8_t wrong[2] = {1, 3};
    ASSERT_EQ(SSL_SET_SESSION_ID_CONTEXT(ssl, wrong, 2), 1);
    EXPECT_EQ(SSL_LOOKUP_SESSION(ssl, a->session_id, 32), 0);
    // A context mismatch refuses the session but leaves it cached. The count of 2, ours and the
    // cache's, shows that the lookup gave back the reference it had taken.
    EXPECT_EQ(a->references, 2);
    const uint8_t right[2] = {1, 2};
    ASSERT_EQ(SSL_SET_SESSION_ID_CONTEXT(ssl, right, 2), 1);
    EXPECT_EQ(SSL_LOOKUP_SESSION(ssl, a->session_id, 32), 1);
    EXPECT_EQ(a->cipher, &SSL3_CIPHERS[8]);
    SSL_SESSION_RELEASE(a);
}

TEST_F(Sessions, ExpiryOnLookupAndSweeps) {
    SSL_SESSION* a = make_session(1, 10);
    SSL_SESSION* b = make_session(2, 1000);
    ASSERT_EQ(SSL_CTX_CACHE_SESSION(ctx, a), 1);
    ASSERT_EQ(SSL_CTX_CACHE_SESSION(ctx, b), 1);
    g_now += 10;  // creation plus timeout is now: not yet earlier than now
    EXPECT_EQ(SSL_LOOKUP_SESSION(ssl, a->session_id, 32), 1);
    g_now += 1;
    // With creation at 0 and a timeout of 10, the session is still good at 10 and expired at 11.
    // The failed lookup also removes it from the cache and marks it.
    EXPECT_EQ(SSL_LOOKUP_SESSION(ssl, a->session_id, 32), 0);
    EXPECT_EQ(stat(SSL_CTRL_SESS_TIMEOUTS), 1);
    EXPECT_EQ(cached(), 1);
    EXPECT_EQ(a->not_resumable, 1);

    // The second argument selects the kind of sweep. Here 2 is refused with 0 and removes nothing,
    // 1 removes just the expired sessions, and 0 empties the cache whatever the times.
    EXPECT_EQ(SSL_CTX_EXPIRE_SESSIONS(ctx, 2), 0);
    EXPECT_EQ(cached(), 1);
    // The result 1 says that the sweep ran, not that something was removed: b is 11 seconds into
    // its 1000 and stays.
    EXPECT_EQ(SSL_CTX_EXPIRE_SESSIONS(ctx, 1), 1);
    EXPECT_EQ(cached(), 1);
    g_now += 1000;
    // Now 1011 seconds have passed since b was made, more than its timeout of 1000, so the same
    // sweep removes it.
    EXPECT_EQ(SSL_CTX_EXPIRE_SESSIONS(ctx, 1), 1);
    EXPECT_EQ(cached(), 0);
    ASSERT_EQ(SSL_CTX_CACHE_SESSION(ctx, b), 1);
    EXPECT_EQ(SSL_CTX_EXPIRE_SESSIONS(ctx, 0), 1);
    EXPECT_EQ(cached(), 0);
    SSL_SESSION_RELEASE(a);
    SSL_SESSION_RELEASE(b);
}

TEST_F(Sessions, TimesBeyondThirtyTwoBits) {
    // 2^33 has its low 32 bits all zero, so a time cut to 32 bits on the way would read as 0 and
    // upset the expiry checks below.
    g_now = int64_t{1} << 33;  // the year 2242
    SSL_SESSION* a = make_session(1, 100);
    SSL_SESSION* forever = make_session(2, INT64_MAX);  // the sum does not fit: never expires
    ASSERT_EQ(SSL_CTX_CACHE_SESSION(ctx, a), 1);
    ASSERT_EQ(SSL_CTX_CACHE_SESSION(ctx, forever), 1);
    g_now += 50;
    EXPECT_EQ(SSL_LOOKUP_SESSION(ssl, a->session_id, 32), 1);
    g_now += 100;
    EXPECT_EQ(SSL_LOOKUP_SESSION(ssl, a->session_id, 32), 0);
    // Creation plus timeout would wrap to a negative number and look long past. Putting the clock
    // one below the maximum shows that the overflow is handled as no expiry.
    g_now = INT64_MAX - 1;
    EXPECT_EQ(SSL_LOOKUP_SESSION(ssl, forever->session_id, 32), 1);
    SSL_SESSION_RELEASE(a);
    SSL_SESSION_RELEASE(forever);
}

TEST_F(Sessions, UpdateAfterHandshakeCallbacksModesAndSweep) {
    static int calls = 0;
    static int keep = 0;
    calls = 0;
    // The callback receives a reference of its own, and its result says whether the application
    // keeps it. Returning 0 makes the library release it.
    ctx->new_session_cb = [](SSL*, SSL_SESSION*) {
        ++calls;
        return keep;
    };
    ASSERT_EQ(SSL_GET_NEW_SESSION(ssl, 1), 1);
    SSL_SESSION* s = ssl->session;
    keep = 0;
    SSL_UPDATE_SESSION_CACHE(ssl, SSL_SESS_CACHE_SERVER);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(cached(), 1);
    EXPECT_EQ(s->references, 2);  // the connection's and the cache's; the callback's was dropped

    // Mode bits: a client update on a server-only cache, or no caching at all, store nothing.
    SSL_CTX_EXPIRE_SESSIONS(ctx, 0);
    // The cache has just been emptied by the sweep, so a count of 0 after each of the next three
    // updates means that none of them stored the session.
    SSL_UPDATE_SESSION_CACHE(ssl, SSL_SESS_CACHE_CLIENT);
    EXPECT_EQ(cached(), 0);
    SSL_CTX_COMMAND(ctx, SSL_CTRL_SET_SESS_CACHE_MODE, SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_CACHING, nullptr);
    SSL_UPDATE_SESSION_CACHE(ssl, SSL_SESS_CACHE_SERVER);
    EXPECT_EQ(cached(), 0);
    SSL_CTX_COMMAND(ctx, SSL_CTRL_SET_SESS_CACHE_MODE, 0, nullptr);
    SSL_UPDATE_SESSION_CACHE(ssl, SSL_SESS_CACHE_SERVER);
    EXPECT_EQ(cached(), 0);
    const int misses = stat(SSL_CTRL_SESS_MISSES);
    // With caching switched off the lookup fails at once, yet it still counts as a miss.
    EXPECT_EQ(SSL_LOOKUP_SESSION(ssl, s->session_id, 32), 0);
    EXPECT_EQ(stat(SSL_CTRL_SESS_MISSES), misses + 1);

    // A resumed handshake is not cached again; every 256th completed handshake sweeps.
    SSL_CTX_COMMAND(ctx, SSL_CTRL_SET_SESS_CACHE_MODE, SSL_SESS_CACHE_SERVER, nullptr);
    // This session expires after 5 seconds and the clock moves by 100, so it stays in the cache
    // only until a sweep happens.
    SSL_SESSION* old = make_session(9, 5);
    ASSERT_EQ(SSL_CTX_CACHE_SESSION(ctx, old), 1);
    g_now += 100;
    ssl->hit = 1;
    // Set by hand to avoid running hundreds of handshakes: at 254 the expired session survives the
    // update, at 255 the sweep removes it.
    ctx->stats.sess_accept_good = 254;
    SSL_UPDATE_SESSION_CACHE(ssl, SSL_SESS_CACHE_SERVER);
    EXPECT_EQ(cached(), 1);
    ctx->stats.sess_accept_good = 255;
    SSL_UPDATE_SESSION_CACHE(ssl, SSL_SESS_CACHE_SERVER);
    EXPECT_EQ(cached(), 0);
    // Still the one call from the first update: neither the disabled modes nor the resumed
    // handshakes reached the callback.
    EXPECT_EQ(calls, 1);
    SSL_SESSION_RELEASE(old);
}

TEST_F(Sessions, FailedHandshakeDropsTheSession) {
    ASSERT_EQ(SSL_GET_NEW_SESSION(ssl, 1), 1);
    SSL_SESSION* s = ssl->session;
    ASSERT_EQ(SSL_CTX_CACHE_SESSION(ctx, s), 1);
    // Three cases in which the session must be kept: the handshake is finished, it has not begun,
    // or a shutdown was already sent. Only a connection stopped midway loses its session.
    ssl->state = SSL_ST_OK;
    EXPECT_EQ(SSL_DROP_SESSION_ON_ERROR(ssl), 0);
    ssl->state = SSL_ST_BEFORE_ACCEPT;
    EXPECT_EQ(SSL_DROP_SESSION_ON_ERROR(ssl), 0);
    ssl->state = 0x2110;  // inside the server handshake
    ssl->shutdown = SSL_SENT_SHUTDOWN;
    EXPECT_EQ(SSL_DROP_SESSION_ON_ERROR(ssl), 0);
    ssl->shutdown = 0;
    // Three references exist now: the connection's, the cache's and this one. SSL_CLEAR releases
    // the first two, and the extra one keeps s readable for the checks.
    SSL_SESSION_REFERENCE_INC(s);
    EXPECT_EQ(SSL_CLEAR(ssl, 1), 1);  // drops it from the cache and from the connection
    EXPECT_EQ(SSL_CURRENT_SESSION(ssl), nullptr);
    EXPECT_EQ(s->not_resumable, 1);
    EXPECT_EQ(cached(), 0);
    EXPECT_EQ(s->references, 1);
    SSL_SESSION_RELEASE(s);
}

TEST_F(Sessions, SetSessionSwitchesTheMethod) {
    SSL_SESSION* s = make_session(1);
    s->ssl_version = 0x300;
    ASSERT_EQ(SSL_SET_SESSION(ssl, s), 1);
    // The session's version selects the table, while the server role is kept.
    EXPECT_EQ(ssl->method, SSLV3_SERVER_TABLE());
    EXPECT_EQ(s->timeout, 300);  // the context's default
    // Clearing the session puts the context's own method back and releases the connection's
    // reference, leaving just ours.
    EXPECT_EQ(SSL_SET_SESSION(ssl, nullptr), 1);
    EXPECT_EQ(ssl->method, SSLV23_SERVER_TABLE());
    EXPECT_EQ(s->references, 1);
    s->ssl_version = 0x302;
    ERR_clear_queue();
    EXPECT_EQ(SSL_SET_SESSION(ssl, s), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_oldest()), SSL_R_UNABLE_TO_FIND_SSL_METHOD);
    SSL_SESSION_RELEASE(s);
}

// The free hook sees the session's bytes just before they go back.
const SSL_SESSION* g_watched = nullptr;
bool g_key_wiped = false;
bool g_watched_freed = false;
// Recognises the watched session by its address and records whether its key and id bytes are all
// zero while the memory is still valid. Each block, watched or not, is then freed as usual.
void watching_free(void* p) {
    if (p != nullptr && p == g_watched) {
        g_watched_freed = true;
        const auto* s = static_cast<const SSL_SESSION*>(p);
        g_key_wiped = true;
        for (uint8_t b : s->master_key) g_key_wiped = g_key_wiped && b == 0;
        for (uint8_t b : s->session_id) g_key_wiped = g_key_wiped && b == 0;
    }
    std::free(p);
}

TEST_F(Sessions, KeyMaterialIsWipedBeforeTheLastReleaseFreesIt) {
    MEM_set_hooks(nullptr, nullptr, watching_free);
    SSL_SESSION* s = make_session(1);
    // Fills the key with a non-zero byte, so that zeros seen in the free hook can only come from
    // the wipe. The id is already non-zero from make_session.
    std::memset(s->master_key, 0x5A, sizeof s->master_key);
    s->master_key_length = 48;
    // With two references the first release must only count down; the second has to wipe and free.
    SSL_SESSION_REFERENCE_INC(s);
    g_watched = s;
    SSL_SESSION_RELEASE(s);
    EXPECT_FALSE(g_watched_freed);
    SSL_SESSION_RELEASE(s);
    EXPECT_TRUE(g_watched_freed);
    EXPECT_TRUE(g_key_wiped);
    // The address may be used again by a later allocation, so it must not stay on watch.
    g_watched = nullptr;
    MEM_set_hooks(nullptr, nullptr, nullptr);
}

}  // namespace
