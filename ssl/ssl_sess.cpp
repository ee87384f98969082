// Sessions and the session cache of a context: session records, fresh ids, reference counts, the
// hash table keyed by version and id with its recency list and size limit, lookup with expiry,
// statistics, the application's callbacks, and the switch of a connection to a session's method.
#include <cstring>

#include "common/lhash/lhash.h"
#include "common/mem/mem.h"
#include "common/os/lock/lock.h"
#include "common/rand/prng.h"
#include "common/stack/ptr_stack.h"
#include "common/time/time_hooks.h"
#include "ssl/ssl_err.h"
#include "ssl/ssl_local.h"

namespace {

// Creates, shares, finds and retires sessions. SSL_GET_NEW_SESSION gives a connection a fresh one,
// SSL_UPDATE_SESSION_CACHE offers it to the context's cache, and SSL_LOOKUP_SESSION brings it back
// for a later connection. Sessions are reference counted: the cache holds one reference for its
// hash table and list together, and each connection holds its own. LOCK_SSL_CTX guards the table
// and the list, which must change together; functions ending in _UNLOCKED, and the list helpers,
// expect the caller to hold it for writing.
PTR_STACK* g_session_ex_class = nullptr;

// Attempts at drawing an id not already cached before the generator is taken as broken.
constexpr int MAX_ID_DRAWS = 16;

// Creation time plus timeout compared with now: 1 later, 0 equal, -1 earlier; a sum that does not fit
// 64-bit seconds never expires.
int compare_expiry_with_now(const SSL_SESSION* session, const TIME_OBJ& now) {
    // With a creation time of 1000 and a timeout of 300 the expiry is 1300, so now = 1200 gives 1
    // and now = 1301 gives -1. A session without a creation time counts as expired.
    TIME_OBJ expiry{};
    if (session->time == nullptr) return -1;
    if (!TIME_add(&expiry, session->time, session->timeout, 0)) return 1;
    return TIME_cmp(&expiry, &now);
}

bool current_time(TIME_OBJ* now) { return TIME_set_now(now) != nullptr; }

// A session alone in the list has no neighbours, so the head must be compared too.
bool is_cached_in_list(const SSL_CTX* ctx, const SSL_SESSION* s) {
    return s->next != nullptr || s->prev != nullptr || ctx->session_cache_head == s;
}

// Carries the arguments through the hash table's untyped callback. When all is set, now stays zero
// and is not consulted.
struct ExpireWalk {
    SSL_CTX* ctx;
    TIME_OBJ now;
    bool all;
};

void expire_one(void* item, void* argument) {
    auto* walk = static_cast<ExpireWalk*>(argument);
    auto* session = static_cast<SSL_SESSION*>(item);
    // A session whose expiry equals now goes as well, whereas SSL_LOOKUP_SESSION still accepts it
    // at that moment.
    if (walk->all || compare_expiry_with_now(session, walk->now) <= 0)
        SSL_CTX_DROP_CACHED_SESSION_UNLOCKED(walk->ctx, session);
}

}  // namespace

// Returns the address of the pointer, so a caller can install or replace the class as well as read
// it.
PTR_STACK** SSL_SESSION_ex_data_class() { return &g_session_ex_class; }

// The caller owns the single reference. Zero filling matters beyond tidiness: null list links mark
// the session as uncached, and unused id bytes are read by SSL_SESSION_HASH.
SSL_SESSION* SSL_SESSION_NEW() {
    auto* ss = static_cast<SSL_SESSION*>(MEM_alloc(sizeof(SSL_SESSION)));
    if (ss == nullptr) {
        SSL_error(SSL_F_SSL_SESSION_NEW, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    std::memset(ss, 0, sizeof(SSL_SESSION));
    ss->references = 1;
    // A default for callers that set none; SSL_GET_NEW_SESSION overwrites it.
    ss->timeout = 304;
    ss->time = TIME_new();
    if (ss->time == nullptr) {
        SSL_error(SSL_F_SSL_SESSION_NEW, ERR_R_MALLOC_FAILURE);
        // Freed directly, since the extra data is not set up yet and SSL_SESSION_RELEASE would
        // tear it down.
        MEM_free(ss);
        return nullptr;
    }
    EX_DATA_new(g_session_ex_class, ss, &ss->ex_data);
    return ss;
}

void SSL_SESSION_REFERENCE_INC(SSL_SESSION* session) { LOCK_add(&session->references, 1, LOCK_SSL_SESSION); }

// Null is accepted. Only the call that sees LOCK_drop_ref return 1 goes on to free, so holders on
// several threads can release without further locking.
void SSL_SESSION_RELEASE(SSL_SESSION* ss) {
    if (ss == nullptr || LOCK_drop_ref(&ss->references, LOCK_SSL_SESSION) != 1) return;
    EX_DATA_free(g_session_ex_class, ss, &ss->ex_data);
    TIME_free(ss->time);
    SSL_CERT_FREE(ss->sess_cert);
    if (ss->peer != nullptr) SSLCERT_FREE(ss->peer);
    PTR_STACK_free(ss->ciphers);
    MEM_free_clean(ss, sizeof(SSL_SESSION));  // key argument, master key and id are wiped with it
}

// The accessors here return borrowed pointers and take no reference; the result is good only while
// the session is held elsewhere.
SSL_SESSION* SSL_CURRENT_SESSION(const SSL* ssl) { return ssl->session; }
const uint8_t* SSL_SESSION_MASTER_KEY_BYTES(const SSL_SESSION* session) { return session->master_key; }
int SSL_SESSION_MASTER_KEY_LENGTH(const SSL_SESSION* session) { return session->master_key_length; }
const uint8_t* SSL_SESSION_ID_BYTES(const SSL_SESSION* session) { return session->session_id; }
int SSL_SESSION_GET_ID_LENGTH(const SSL_SESSION* session) { return static_cast<int>(session->session_id_length); }

int32_t SSL_method_timeout(const SSL* ssl) { return ssl->method->get_timeout(); }

// Takes the first four id bytes, lowest first: 01 02 03 04 gives 0x04030201. Ids shorter than four
// bytes hash consistently because the rest of the array is zero in stored sessions and in lookup
// keys.
uint32_t SSL_SESSION_HASH(const void* item) {
    const uint8_t* id = static_cast<const SSL_SESSION*>(item)->session_id;
    return uint32_t{id[0]} | uint32_t{id[1]} << 8 | uint32_t{id[2]} << 16 | uint32_t{id[3]} << 24;
}

// Returns 0 for a match and 1 otherwise, with no ordering. The version takes part, so equal ids
// under SSLv3 and TLSv1 are separate entries.
int SSL_SESSION_CMP(const void* a, const void* b) {
    const auto* x = static_cast<const SSL_SESSION*>(a);
    const auto* y = static_cast<const SSL_SESSION*>(b);
    if (x->ssl_version != y->ssl_version || x->session_id_length != y->session_id_length) return 1;
    return std::memcmp(x->session_id, y->session_id, x->session_id_length) != 0 ? 1 : 0;
}

int SSL_GET_NEW_SESSION(SSL* s, int with_id) {
    SSL_SESSION* ss = SSL_SESSION_NEW();
    if (ss == nullptr) return 0;
    // A context timeout of 0 means the method's own: 7200 for a TLSv1 table, 300 for an SSLv23
    // one.
    ss->timeout = s->ctx->session_timeout != 0 ? s->ctx->session_timeout : SSL_method_timeout(s);
    // The old session goes before the id is drawn, so after a later failure the connection has no
    // session at all.
    SSL_SESSION_RELEASE(s->session);
    s->session = nullptr;

    if (with_id) {
        if (s->version == 2) {
            ss->session_id_length = SSL2_SESSION_ID_LENGTH;
        } else if (s->version == 0x300 || s->version == 0x301) {
            ss->session_id_length = SSL3_SESSION_ID_LENGTH;
        } else {
            SSL_error(SSL_F_SSL_GET_NEW_SESSION, SSL_R_UNSUPPORTED_SSL_VERSION);
            SSL_SESSION_RELEASE(ss);
            return 0;
        }
        // Needed before the search below, because SSL_SESSION_CMP compares versions; without it a
        // clash would go unnoticed.
        ss->ssl_version = s->version;
        bool fresh = false;
        for (int draw = 0; draw < MAX_ID_DRAWS && !fresh; ++draw) {
            const int length = static_cast<int>(ss->session_id_length);
            // A short read from the generator ends the loop with fresh still false, so it is
            // reported the same way as running out of draws.
            if (PRNG_bytes(PRNG_get_default(), ss->session_id, length) != length) break;
            LOCK_apply(LOCK_READ_LOCK, LOCK_SSL_CTX);
            fresh = LHASH_retrieve(s->ctx->sessions, ss) == nullptr;
            LOCK_apply(LOCK_READ_UNLOCK, LOCK_SSL_CTX);
        }
        if (!fresh) {
            SSL_error(SSL_F_SSL_GET_NEW_SESSION, SSL_R_RAND_FAILURE);
            SSL_SESSION_RELEASE(ss);
            return 0;
        }
    } else {
        // An empty id keeps the session out of the cache: SSL_UPDATE_SESSION_CACHE and
        // SSL_CTX_DROP_CACHED_SESSION both skip it.
        ss->session_id_length = 0;
    }
    // SSL_LOOKUP_SESSION later compares this context with that of the connection asking to resume.
    ss->sid_ctx_length = s->sid_ctx_length;
    std::memcpy(ss->sid_ctx, s->sid_ctx, sizeof(ss->sid_ctx));
    ss->ssl_version = s->version;
    s->session = ss;
    return 1;
}

// Returns 1 with the found session installed on the connection, or 0 with the connection's current
// session left as it was. The length check comes first because the id is copied into a fixed
// array.
int SSL_LOOKUP_SESSION(SSL* s, const uint8_t* id, int length) {
    if (length < 0 || length > SSL_MAX_SSL_SESSION_ID_LENGTH) return 0;
    SSL_CTX* ctx = s->ctx;
    SSL_SESSION* found = nullptr;
    if (!(ctx->session_cache_mode & SSL_SESS_CACHE_NO_INTERNAL_LOOKUP)) {
        SSL_SESSION key{};
        key.ssl_version = s->version;
        key.session_id_length = static_cast<uint32_t>(length);
        if (length > 0) std::memcpy(key.session_id, id, static_cast<size_t>(length));
        LOCK_apply(LOCK_READ_LOCK, LOCK_SSL_CTX);
        found = static_cast<SSL_SESSION*>(LHASH_retrieve(ctx->sessions, &key));
        // Taken while the lock is held; once it is released another thread may drop the cache's
        // reference and free the session.
        if (found != nullptr) SSL_SESSION_REFERENCE_INC(found);
        LOCK_apply(LOCK_READ_UNLOCK, LOCK_SSL_CTX);
    }
    if (found == nullptr) {
        // Counts misses of the internal cache, so a session then supplied by the callback adds to
        // both sess_miss and sess_cb_hit.
        SSL_CTX_STAT_ADD(&ctx->stats.sess_miss);
        if (ctx->get_session_cb == nullptr) return 0;
        // The callback may clear copy to hand over its own reference. Left at 1, the callback
        // keeps its reference and another is taken here; either way this function owns exactly
        // one.
        int copy = 1;
        found = ctx->get_session_cb(s, id, length, &copy);
        if (found == nullptr) return 0;
        if (copy) SSL_SESSION_REFERENCE_INC(found);
        SSL_CTX_STAT_ADD(&ctx->stats.sess_cb_hit);
        // The cache takes a separate reference, and the lookup carries on whether or not the
        // session was stored.
        SSL_CTX_CACHE_SESSION(ctx, found);
    }

    // A session made under another id context is treated as not found, but stays cached for
    // connections whose context matches.
    if (s->sid_ctx_length != 0 && (found->sid_ctx_length != s->sid_ctx_length ||
                                   std::memcmp(found->sid_ctx, s->sid_ctx, s->sid_ctx_length) != 0)) {
        SSL_SESSION_RELEASE(found);
        return 0;
    }

    if (__atomic_load_n(&found->cipher, __ATOMIC_ACQUIRE) == nullptr) {
        // Rebuilt from the id kept with the session: an SSLv3/TLSv1 suite by its last two bytes, an
        // SSLv2 one by its last three. A cached session may be looked up on several threads at once.
        const uint8_t wire[4] = {static_cast<uint8_t>(found->cipher_id >> 24), static_cast<uint8_t>(found->cipher_id >> 16),
                                 static_cast<uint8_t>(found->cipher_id >> 8), static_cast<uint8_t>(found->cipher_id)};
        // Version 0x301 >> 8 is 3, so id 0x03000005 is looked up as 00 05. Version 2 >> 8 is 0, so
        // id 0x02010080 is looked up as 01 00 80.
        const SSL_CIPHER* cipher =
            (found->ssl_version >> 8) == 3 ? SSL3_CIPHER_FROM_WIRE(wire + 2) : SSL2_CIPHER_FROM_WIRE(wire + 1);
        if (cipher == nullptr) {
            SSL_SESSION_RELEASE(found);
            return 0;
        }
        // Pairs with the acquire load above, so a thread that sees the pointer also sees what it
        // points to. Threads racing here all derive it from the same id.
        __atomic_store_n(&found->cipher, cipher, __ATOMIC_RELEASE);
    }

    TIME_OBJ now{};
    if (current_time(&now) && compare_expiry_with_now(found, now) < 0) {
        SSL_CTX_STAT_ADD(&ctx->stats.sess_timeout);
        // Gives up the cache's reference; the release that follows gives up the one taken by this
        // lookup.
        SSL_CTX_DROP_CACHED_SESSION(ctx, found);
        SSL_SESSION_RELEASE(found);
        return 0;
    }

    SSL_CTX_STAT_ADD(&ctx->stats.sess_hit);
    SSL_SESSION_RELEASE(s->session);
    // The reference gained above passes to the connection, so no further increment is needed.
    s->session = found;
    if (found->peer != nullptr && SSLCERT_get_meth_data(found->peer) != s->hw_handle)
        SSLCERT_set_meth_data(found->peer, s->hw_handle);
    return 1;
}

// Equal versions mean the same protocol state, so only the pointer changes. Otherwise the old
// method must free its state before the pointer moves, and the pointer must move before ssl_new,
// which may call through s->method. The state is cleared even when the method was already set.
int SSL_SET_SSL_METHOD(SSL* s, const SSL_METHOD* method) {
    int result = 1;
    if (s->method != method) {
        if (s->method->version == method->version) {
            s->method = method;
        } else {
            s->method->ssl_free(s);
            s->method = method;
            result = method->ssl_new(s);
        }
    }
    s->method->ssl_clear(s);
    return result;
}

int SSL_SET_SESSION(SSL* s, SSL_SESSION* session) {
    SSL_CTX* ctx = s->ctx;
    // Clearing the session also returns the connection to the context's method, undoing a switch
    // made for an earlier session.
    if (session == nullptr) {
        SSL_SESSION_RELEASE(s->session);
        s->session = nullptr;
        return s->method != ctx->method ? SSL_SET_SSL_METHOD(s, ctx->method) : 1;
    }
    // The context's method is asked first because the connection's may already be narrowed to one
    // version: a TLSv1 table finds nothing for 0x300, while an SSLv23 context finds the SSLv3
    // table.
    const SSL_METHOD* method = ctx->method->get_ssl_method(session->ssl_version);
    if (method == nullptr) method = s->method->get_ssl_method(session->ssl_version);
    if (method == nullptr) {
        SSL_error(SSL_F_SSL_SET_SESSION, SSL_R_UNABLE_TO_FIND_SSL_METHOD);
        return 0;
    }
    if (method != s->method) {
        if (!SSL_SET_SSL_METHOD(s, method)) return 0;
        // A cached session is shared: its timeout changes under the context lock that the expiry
        // walk holds.
        const int64_t timeout = ctx->session_timeout != 0 ? ctx->session_timeout : method->get_timeout();
        LOCK_apply(LOCK_WRITE_LOCK, LOCK_SSL_CTX);
        session->timeout = timeout;
        LOCK_apply(LOCK_WRITE_UNLOCK, LOCK_SSL_CTX);
    }
    // Incremented before the old one is released, so setting the session that is already current
    // cannot free it.
    SSL_SESSION_REFERENCE_INC(session);
    SSL_SESSION_RELEASE(s->session);
    s->session = session;
    return 1;
}

// Unlinks without touching the reference count, and does nothing for a session that is not linked.
void SSL_SESSION_LIST_REMOVE(SSL_CTX* ctx, SSL_SESSION* s) {
    if (!is_cached_in_list(ctx, s)) return;
    if (s->prev != nullptr)
        s->prev->next = s->next;
    else
        ctx->session_cache_head = s->next;
    if (s->next != nullptr)
        s->next->prev = s->prev;
    else
        ctx->session_cache_tail = s->prev;
    // Null links make is_cached_in_list answer false from now on.
    s->prev = nullptr;
    s->next = nullptr;
}

// Puts the session at the head, first unlinking it if present, so the tail is the longest-standing
// entry and the first evicted. Lookups do not reorder the list.
void SSL_SESSION_LIST_ADD(SSL_CTX* ctx, SSL_SESSION* s) {
    SSL_SESSION_LIST_REMOVE(ctx, s);
    s->next = ctx->session_cache_head;
    s->prev = nullptr;
    if (ctx->session_cache_head != nullptr) ctx->session_cache_head->prev = s;
    ctx->session_cache_head = s;
    if (ctx->session_cache_tail == nullptr) ctx->session_cache_tail = s;
}

// Returns 1 only when the session is newly stored, which SSL_UPDATE_SESSION_CACHE uses to decide
// whether to tell the application.
int SSL_CTX_CACHE_SESSION(SSL_CTX* ctx, SSL_SESSION* ss) {
    SSL_SESSION_REFERENCE_INC(ss);  // the cache's reference
    LOCK_apply(LOCK_WRITE_LOCK, LOCK_SSL_CTX);
    auto* replaced = static_cast<SSL_SESSION*>(LHASH_insert(ctx->sessions, ss));
    int result;
    if (replaced != nullptr) {
        // The table hands back the entry it displaced. If that is ss itself, its list place stands
        // and the release below undoes the extra reference; if it is another session with the same
        // key, the release drops the cache's hold on it.
        if (replaced != ss) {
            SSL_SESSION_LIST_REMOVE(ctx, replaced);
            SSL_SESSION_LIST_ADD(ctx, ss);
        }
        SSL_SESSION_RELEASE(replaced);
        result = 0;
    } else if (ctx->sessions->error.load() != 0) {
        SSL_SESSION_RELEASE(ss);  // not stored: the cache keeps no reference
        result = 0;
    } else {
        SSL_SESSION_LIST_ADD(ctx, ss);
        if (ctx->session_cache_size > 0) {
            // With a limit of 3, a fourth entry makes the count 4 and one tail entry is dropped. A
            // limit of 0 or less means no limit.
            while (LHASH_num_items(ctx->sessions) > static_cast<uint32_t>(ctx->session_cache_size) &&
                   ctx->session_cache_tail != nullptr) {
                // Stops when nothing could be removed, as the count would not fall and the loop
                // would not end.
                if (!SSL_CTX_DROP_CACHED_SESSION_UNLOCKED(ctx, ctx->session_cache_tail)) break;
                SSL_CTX_STAT_ADD(&ctx->stats.sess_cache_full);
            }
        }
        result = 1;
    }
    LOCK_apply(LOCK_WRITE_UNLOCK, LOCK_SSL_CTX);
    return result;
}

int SSL_CTX_DROP_CACHED_SESSION(SSL_CTX* ctx, SSL_SESSION* session) {
    if (session == nullptr || session->session_id_length == 0) return 0;
    LOCK_apply(LOCK_WRITE_LOCK, LOCK_SSL_CTX);
    const int result = SSL_CTX_DROP_CACHED_SESSION_UNLOCKED(ctx, session);
    LOCK_apply(LOCK_WRITE_UNLOCK, LOCK_SSL_CTX);
    return result;
}

// The caller must hold the write lock. The table matches by version and id, so the entry removed
// may be a different object from session; the steps below work on removed for that reason.
int SSL_CTX_DROP_CACHED_SESSION_UNLOCKED(SSL_CTX* ctx, SSL_SESSION* session) {
    if (session == nullptr || ctx->sessions == nullptr) return 0;
    auto* removed = static_cast<SSL_SESSION*>(LHASH_delete(ctx->sessions, session));
    if (removed == nullptr) return 0;
    SSL_SESSION_LIST_REMOVE(ctx, removed);
    removed->not_resumable = 1;
    // Runs before the release, while the session is still alive, and under the caller's lock; a
    // callback that used the locking functions here would take that lock a second time.
    if (ctx->remove_session_cb != nullptr) ctx->remove_session_cb(ctx, removed);
    SSL_SESSION_RELEASE(removed);
    return 1;
}

void SSL_uncache_session(SSL* ssl) { SSL_CTX_DROP_CACHED_SESSION(ssl->ctx, ssl->session); }

// With how 0 every session goes, with 1 only the expired; other values are refused. The clock is
// read once, so all entries are judged against the same moment.
int SSL_CTX_EXPIRE_SESSIONS(SSL_CTX* ctx, int how) {
    if ((how != 0 && how != 1) || ctx->sessions == nullptr) return 0;
    ExpireWalk walk{ctx, {}, how == 0};
    if (!walk.all && !current_time(&walk.now)) return 0;
    LOCK_apply(LOCK_WRITE_LOCK, LOCK_SSL_CTX);
    const uint32_t down_load = ctx->sessions->down_load;
    ctx->sessions->down_load = 0;  // no contraction while the table is walked
    LHASH_for_each_arg(ctx->sessions, expire_one, &walk);
    ctx->sessions->down_load = down_load;
    LOCK_apply(LOCK_WRITE_UNLOCK, LOCK_SSL_CTX);
    return 1;
}

void SSL_UPDATE_SESSION_CACHE(SSL* s, int mode) {
    SSL_SESSION* session = s->session;
    SSL_CTX* ctx = s->ctx;
    const int32_t cache_mode = ctx->session_cache_mode;
    // Sessions without an id cannot be found again, and mode must name a side, client or server,
    // that the context caches for.
    if (session == nullptr || session->session_id_length == 0 || (cache_mode & SSL_SESS_CACHE_NO_CACHING) ||
        (cache_mode & mode) == 0)
        return;
    // A resumed session (hit) is not inserted again. The callback gets its own reference and keeps
    // it by returning nonzero; on 0 it is taken back here.
    if (!s->hit && SSL_CTX_CACHE_SESSION(ctx, session) && ctx->new_session_cb != nullptr) {
        SSL_SESSION_REFERENCE_INC(session);
        if (!ctx->new_session_cb(s, session)) SSL_SESSION_RELEASE(session);
    }
    if (!(cache_mode & SSL_SESS_CACHE_NO_AUTO_CLEAR) && (mode & cache_mode) == mode) {
        const int32_t completed = SSL_CTX_STAT_GET(mode & SSL_SESS_CACHE_CLIENT ? &ctx->stats.sess_connect_good
                                                                                : &ctx->stats.sess_accept_good);
        // True when the low byte of the count is 255, as at 255 and 511, so the walk over the
        // whole table runs about once in 256 completed handshakes.
        if ((completed & 0xff) == 0xff) SSL_CTX_EXPIRE_SESSIONS(ctx, 1);
    }
}

int SSL_DROP_SESSION_ON_ERROR(SSL* s) {
    // Acts only in the middle of a handshake: with step 0, a finished handshake or a shutdown
    // already sent, the session is left resumable.
    const int32_t step = s->state & SSL_ST_MASK;
    if (s->session == nullptr || (s->shutdown & SSL_SENT_SHUTDOWN) || step == 0 || step == SSL_ST_OK) return 0;
    // Set here as well, because the drop below returns early for a session with no id or not in
    // the cache.
    s->session->not_resumable = 1;
    SSL_CTX_DROP_CACHED_SESSION(s->ctx, s->session);
    return 1;
}
