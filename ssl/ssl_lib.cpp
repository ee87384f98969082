// Contexts and connections: creation, reference counting and release, options and verification
// settings, the context command interface, clearing and cloning of a connection, and the callbacks
// a connection falls back to its context for.
#include <cstring>

#include "common/bio/bio.h"
#include "common/buffer/buf_mem.h"
#include "common/evp/evp.h"
#include "common/lhash/lhash.h"
#include "common/lib/lib.h"
#include "common/mem/mem.h"
#include "common/os/lock/lock.h"
#include "common/stack/ptr_stack.h"
#include "ssl/ssl_err.h"
#include "ssl/ssl_local.h"

namespace {

// In OpenSSL's cipher list syntax "!" removes suites for good and a leading "+" moves suites
// already listed to the end. Anonymous Diffie-Hellman suites are thus out, and because each move
// goes behind the one before, export suites finish last, after the SSLv2 ones.
constexpr const char* DEFAULT_CIPHER_STRING = "ALL:!ADH:RC4+RSA:+HIGH:+MEDIUM:+LOW:+SSLv2:+EXP";

// Registered extra-data slots of the context and connection classes.
PTR_STACK* g_ctx_ex_class = nullptr;
// Kept apart from the context class so that the slots registered for one kind of object are not
// applied to the other. Both stay null until something is stored through the accessors at the end
// of this file.
PTR_STACK* g_ssl_ex_class = nullptr;

// PTR_STACK_free_all hands over a void pointer. These small functions convert it, since calling a
// release function through a cast function pointer of another type would be undefined behaviour.
void free_certificate_item(void* item) { SSLCERT_FREE(static_cast<X509*>(item)); }
void free_name_item(void* item) { SSLCERT_NAME_FREE(static_cast<X509_NAME*>(item)); }

// free_connection passes extra_certs and client_CA without a test, and either can be null, so
// PTR_STACK_free_all has to accept a null list.
void free_certificate_list(PTR_STACK* list) { PTR_STACK_free_all(list, free_certificate_item); }
void free_name_list(PTR_STACK* list) { PTR_STACK_free_all(list, free_name_item); }

// A copy of a list of names, each name duplicated; null on failure (nothing left behind).
PTR_STACK* SSL_DUP_NAME_LIST(PTR_STACK* names) {
    PTR_STACK* copy = PTR_STACK_new(nullptr);
    if (copy == nullptr) return nullptr;
    for (int i = 0; i < PTR_STACK_count(names); ++i) {
        X509_NAME* name = SSLCERT_NAME_DUP(static_cast<const X509_NAME*>(PTR_STACK_value(names, i)));
        // If the push fails, the fresh duplicate is in no list yet, so it is freed by hand before
        // free_name_list releases the names already stored.
        if (name == nullptr || !PTR_STACK_push(copy, name)) {
            if (name != nullptr) SSLCERT_NAME_FREE(name);
            free_name_list(copy);
            return nullptr;
        }
    }
    return copy;
}

// A new list holding one more reference on each certificate; null on failure.
PTR_STACK* copy_certificate_list(PTR_STACK* certificates) {
    PTR_STACK* copy = PTR_STACK_new(nullptr);
    if (copy == nullptr) return nullptr;
    for (int i = 0; i < PTR_STACK_count(certificates); ++i) {
        X509* x = static_cast<X509*>(PTR_STACK_value(certificates, i));
        if (!PTR_STACK_push(copy, x)) {
            free_certificate_list(copy);
            return nullptr;
        }
        // The reference is taken only after the push has succeeded. On a failed push the list then
        // holds exactly the certificates that were counted, and releasing it gives back no
        // reference too many.
        SSLCERT_REFERENCE_INC(x);
    }
    return copy;
}

// Frees a connection whose reference count reached zero (or that never got out of SSL_NEW). The
// method's free slot runs only when its new slot has run.
void free_connection(SSL* s, bool method_state) {
    EX_DATA_free(g_ssl_ex_class, s, &s->ex_data);
    if (s->bbio != nullptr) {
        // The buffering BIO may sit at the head of the write chain. It is unlinked first so that
        // wbio is what remains of the chain, and bbio is not released a second time when that
        // chain is freed.
        if (s->bbio == s->wbio) s->wbio = BIO_unlink(s->wbio);
        BIO_release(s->bbio);
        s->bbio = nullptr;
    }
    if (s->rbio != nullptr) BIO_free_chain(s->rbio);
    // One BIO can serve both directions; the comparison keeps such a chain from being freed twice.
    if (s->wbio != nullptr && s->wbio != s->rbio) BIO_free_chain(s->wbio);
    // SSL_NEW can arrive here soon after clearing the memory, so the release calls from here on
    // have to cope with null members.
    BUF_MEM_release(s->init_buf);
    // Only the list is freed and not its elements, unlike the certificate and name lists: a
    // connection does not own the ciphers it lists.
    PTR_STACK_free(s->cipher_list);
    PTR_STACK_free(s->cipher_list_by_id);
    if (s->session != nullptr) {
        // The result does not matter here because the session reference is given up in either
        // case. SSL_CLEAR, which may keep the session, does test it.
        SSL_DROP_SESSION_ON_ERROR(s);
        SSL_SESSION_RELEASE(s->session);
    }
    SSL_WIPE_CIPHER_STATES(s);
    free_certificate_list(s->extra_certs);
    SSL_CERT_FREE(s->cert);
    EVP_MD_CTX_RELEASE(s->handshake_digest);
    SSL_CTX_RELEASE(s->ctx);
    free_name_list(s->client_CA);
    if (method_state && s->method != nullptr) s->method->ssl_free(s);
    MEM_free_clean(s, sizeof(SSL));
}

// Returns null so that a failing step of SSL_CTX_NEW can report, clean up and leave in one
// statement. It relies on the count being 1 and on the members not yet built being zero, so that
// SSL_CTX_RELEASE destroys the partial context.
SSL_CTX* fail_ctx_new(SSL_CTX* ctx, int reason) {
    SSL_error(SSL_F_SSL_CTX_NEW, reason);
    SSL_CTX_RELEASE(ctx);
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Contexts

SSL_CTX* SSL_CTX_NEW(const SSL_METHOD* method) {
    if (method == nullptr) {
        SSL_error(SSL_F_SSL_CTX_NEW, SSL_R_NULL_SSL_METHOD_PASSED);
        return nullptr;
    }
    SSL_CTX* ctx = static_cast<SSL_CTX*>(MEM_alloc(sizeof(SSL_CTX)));
    if (ctx == nullptr) {
        SSL_error(SSL_F_SSL_CTX_NEW, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    // Must come before the first step that can fail, since SSL_CTX_RELEASE decides by null
    // pointers what there is to free.
    std::memset(ctx, 0, sizeof(SSL_CTX));
    ctx->references = 1;
    ctx->method = method;
    ctx->session_cache_mode = SSL_SESS_CACHE_SERVER;
    // The default session lifetime belongs to the protocol method, so contexts with different
    // methods may start with different timeouts.
    ctx->session_timeout = method->get_timeout();
    ctx->max_cert_list_client = SSL_MAX_CERT_LIST_DEFAULT;
    ctx->max_cert_list_server = SSL_MAX_CERT_LIST_DEFAULT;
    ctx->verify_mode = SSL_VERIFY_NONE;
    // Zero, as left by memset, would itself be a depth, so -1 is stored as a value that is not
    // one. SSL_NEW hands it on to each connection.
    ctx->verify_depth = -1;

    ctx->cert = SSL_CERT_NEW();
    if (ctx->cert == nullptr) return fail_ctx_new(ctx, ERR_R_MALLOC_FAILURE);
    ctx->session_cache_size = SSL_SESSION_CACHE_MAX_SIZE_DEFAULT;
    ctx->sessions = LHASH_new(SSL_SESSION_HASH, SSL_SESSION_CMP);
    if (ctx->sessions == nullptr) return fail_ctx_new(ctx, ERR_R_MALLOC_FAILURE);

    ctx->cert_store = SSLCERT_STORE_NEW();
    if (ctx->cert_store != nullptr && SSL_VERIFY_CALLBACK_EX_INDEX() < 0)
        return fail_ctx_new(ctx, SSL_R_X509_VERIFICATION_SETUP_PROBLEMS);

    // The return value is not used; success is judged by the list itself. The count is tested as
    // well because a list can exist and still be empty.
    SSL_CREATE_CIPHER_LIST(method, &ctx->cipher_list, &ctx->cipher_list_by_id, DEFAULT_CIPHER_STRING);
    if (ctx->cipher_list == nullptr || PTR_STACK_count(ctx->cipher_list) <= 0)
        return fail_ctx_new(ctx, SSL_R_LIBRARY_HAS_NO_CIPHERS);

    if ((ctx->rsa_md5 = EVP_find_digest_by_name("ssl2-md5")) == nullptr)
        return fail_ctx_new(ctx, SSL_R_UNABLE_TO_LOAD_SSL2_MD5_ROUTINES);
    if ((ctx->md5 = EVP_find_digest_by_name("ssl3-md5")) == nullptr)
        return fail_ctx_new(ctx, SSL_R_UNABLE_TO_LOAD_SSL3_MD5_ROUTINES);
    if ((ctx->sha1 = EVP_find_digest_by_name("ssl3-sha1")) == nullptr)
        return fail_ctx_new(ctx, SSL_R_UNABLE_TO_LOAD_SSL3_SHA1_ROUTINES);
    // Without the flag the lookup is skipped, dsa_sha1 stays null and the creation goes on.
    if (LIB_FLAGS_test(LIB_FLAG_DSA_METHODS) && (ctx->dsa_sha1 = EVP_find_digest_by_name("DSA-SHA1")) == nullptr)
        return fail_ctx_new(ctx, SSL_R_UNABLE_TO_LOAD_DSA_SHA1_ROUTINES);

    ctx->client_CA = PTR_STACK_new(nullptr);
    if (ctx->client_CA == nullptr) return fail_ctx_new(ctx, ERR_R_MALLOC_FAILURE);
    EX_DATA_new(g_ctx_ex_class, ctx, &ctx->ex_data);

    ctx->read_buffer_len = SSL_DEFAULT_READ_BUFFER_LEN;
    ctx->write_buffer_len = SSL_DEFAULT_WRITE_BUFFER_LEN;
    ctx->pkey_item_value = 1;
    // SSL_NEW copies both bounds and pkey_item_value, so later changes to the context do not reach
    // connections that already exist.
    ctx->pkey_bounds[0] = SSL_PKEY_BOUND_FIELD_BITS;
    ctx->pkey_bounds[1] = SSL_PKEY_BOUND_SMALL;
    return ctx;
}

// Gives up one reference and destroys the context only when that was the last one. Each connection
// holds a reference of its own, taken in SSL_NEW, so a context outlives its creator's release
// while connections still use it.
void SSL_CTX_RELEASE(SSL_CTX* ctx) {
    if (ctx == nullptr || LOCK_drop_ref(&ctx->references, LOCK_SSL_CTX) != 1) return;
    EX_DATA_free(g_ctx_ex_class, ctx, &ctx->ex_data);
    if (ctx->sessions != nullptr) {
        // Runs while the session table still exists; the table is freed right after it.
        SSL_CTX_EXPIRE_SESSIONS(ctx, 0);
        LHASH_free(ctx->sessions);
    }
    if (ctx->cert_store != nullptr) SSLCERT_STORE_FREE(ctx->cert_store);
    PTR_STACK_free(ctx->cipher_list);
    PTR_STACK_free(ctx->cipher_list_by_id);
    SSL_CERT_FREE(ctx->cert);
    free_name_list(ctx->client_CA);
    free_certificate_list(ctx->extra_certs);
    MEM_free_clean(ctx, sizeof(SSL_CTX));
}

// Bits can be added but not cleared, and the result is the whole new set: 0x1 with bits 0x4 gives
// 0x5, and passing 0 just reads the set. Existing connections keep the copy they got in SSL_NEW.
uint32_t SSL_CTX_ADD_OPTIONS(SSL_CTX* ctx, uint32_t bits) { return ctx->options |= bits; }

// Returns 1 when a list was built and 0 otherwise. A null context is recorded in the error queue,
// while a null text returns 0 without an entry from this function.
int SSL_CTX_SET_CIPHER_STRING(SSL_CTX* ctx, const char* text) {
    if (ctx == nullptr) {
        SSL_error(SSL_F_SSL_CREATE_CIPHER_LIST, SSL_R_NULL_SSL_CTX);
        return 0;
    }
    if (text == nullptr) return 0;
    return SSL_CREATE_CIPHER_LIST(ctx->method, &ctx->cipher_list, &ctx->cipher_list_by_id, text) != nullptr ? 1 : 0;
}

// Reads or changes context settings by command number. The set commands handled here return the
// previous value, so a caller can restore it later. Counters are read with SSL_CTX_STAT_GET, and a
// command not listed goes to the method. The context must not be null.
int32_t SSL_CTX_COMMAND(SSL_CTX* ctx, int command, int32_t value, void* pointer) {
    const SSL_CTX_STATS& st = ctx->stats;
    switch (command) {
        case SSL_CTRL_SESS_NUMBER: {
            // The lock keeps the table from being changed by holders of the write lock while its
            // items are counted.
            LOCK_apply(LOCK_READ_LOCK, LOCK_SSL_CTX);
            const int32_t n = static_cast<int32_t>(LHASH_num_items(ctx->sessions));
            LOCK_apply(LOCK_READ_UNLOCK, LOCK_SSL_CTX);
            return n;
        }
        case SSL_CTRL_SESS_CONNECT: return SSL_CTX_STAT_GET(&st.sess_connect);
        case SSL_CTRL_SESS_CONNECT_GOOD: return SSL_CTX_STAT_GET(&st.sess_connect_good);
        case SSL_CTRL_SESS_CONNECT_RENEGOTIATE: return SSL_CTX_STAT_GET(&st.sess_connect_renegotiate);
        case SSL_CTRL_SESS_ACCEPT: return SSL_CTX_STAT_GET(&st.sess_accept);
        case SSL_CTRL_SESS_ACCEPT_GOOD: return SSL_CTX_STAT_GET(&st.sess_accept_good);
        case SSL_CTRL_SESS_ACCEPT_RENEGOTIATE: return SSL_CTX_STAT_GET(&st.sess_accept_renegotiate);
        case SSL_CTRL_SESS_HIT: return SSL_CTX_STAT_GET(&st.sess_hit);
        case SSL_CTRL_SESS_CB_HIT: return SSL_CTX_STAT_GET(&st.sess_cb_hit);
        case SSL_CTRL_SESS_MISSES: return SSL_CTX_STAT_GET(&st.sess_miss);
        case SSL_CTRL_SESS_TIMEOUTS: return SSL_CTX_STAT_GET(&st.sess_timeout);
        case SSL_CTRL_SESS_CACHE_FULL: return SSL_CTX_STAT_GET(&st.sess_cache_full);
        case SSL_CTRL_SET_SESS_CACHE_SIZE: {
            // Reading the old size and storing the new one happen under one write lock, so two
            // callers cannot both be told the same previous value.
            LOCK_apply(LOCK_WRITE_LOCK, LOCK_SSL_CTX);
            const int32_t old = ctx->session_cache_size;
            ctx->session_cache_size = value;
            LOCK_apply(LOCK_WRITE_UNLOCK, LOCK_SSL_CTX);
            return old;
        }
        case SSL_CTRL_GET_SESS_CACHE_SIZE: return ctx->session_cache_size;
        case SSL_CTRL_SET_SESS_CACHE_MODE: {
            const int32_t old = ctx->session_cache_mode;
            ctx->session_cache_mode = value;
            return old;
        }
        case SSL_CTRL_GET_SESS_CACHE_MODE: return ctx->session_cache_mode;
        case SSL_CTRL_GET_REFERENCES: return ctx->references;
        case SSL_CTRL_SET_PKEY_ITEM_VALUE: {
            const int32_t old = ctx->pkey_item_value;
            ctx->pkey_item_value = value;
            return old;
        }
        // Value and pointer are passed on untouched; their meaning and the result are up to the
        // protocol method.
        default: return ctx->method->ssl_ctx_ctrl(ctx, command, value, pointer);
    }
}

void SSL_CTX_SET_VERIFY_MODE(SSL_CTX* ctx, int mode) { ctx->verify_mode = mode; }

// The callback is stored twice: in the context, from where SSL_NEW copies it into new connections,
// and in the certificate store if there is one. Connections made earlier keep the callback they
// have.
void SSL_CTX_SET_VERIFY_CALLBACK(SSL_CTX* ctx, SSLCERT_STORE_VERIFY_CB callback) {
    ctx->default_verify_callback = callback;
    if (ctx->cert_store != nullptr) SSLCERT_STORE_SET_VERIFY_CB(ctx->cert_store, callback);
}

void SSL_CTX_SET_CHAIN_VERIFY_CALLBACK(SSL_CTX* ctx, SSLCERT_CHAIN_VERIFY_CB callback, void* argument) {
    ctx->app_verify_callback = callback;
    ctx->app_verify_arg = argument;
}

// Threads that share a context count without a lock. Relaxed order is enough because an increment
// must not be lost but publishes no other data.
void SSL_CTX_STAT_ADD(int32_t* counter) { __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED); }
int32_t SSL_CTX_STAT_GET(const int32_t* counter) { return __atomic_load_n(counter, __ATOMIC_RELAXED); }

// ---------------------------------------------------------------------------------------------
// Connections

SSL* SSL_NEW(SSL_CTX* ctx) {
    if (ctx == nullptr || ctx->method == nullptr) {
        SSL_error(SSL_F_SSL_NEW, ctx == nullptr ? SSL_R_NULL_SSL_CTX : SSL_R_SSL_CTX_HAS_NO_DEFAULT_SSL_VERSION);
        return nullptr;
    }
    SSL* s = static_cast<SSL*>(MEM_alloc(sizeof(SSL)));
    if (s == nullptr) {
        SSL_error(SSL_F_SSL_NEW, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    // free_connection can run on a half-built connection, so each member it looks at has to start
    // as null.
    std::memset(s, 0, sizeof(SSL));
    s->references = 1;
    s->handshake_digest = EVP_MD_CTX_NEW();
    if (s->handshake_digest == nullptr) {
        SSL_error(SSL_F_SSL_NEW, SSL_R_NO_SSL_MESSAGE_DIGEST);
        // The argument is false because the method's new slot has not run. s->ctx is still null as
        // well, so the caller's context loses no reference.
        free_connection(s, false);
        return nullptr;
    }
    EX_DATA_new(g_ssl_ex_class, s, &s->ex_data);
    s->verify_result = 0;
    if (ctx->cert != nullptr) {
        // The certificate set is shared at first, and the reference taken here is given back by
        // SSL_CERT_FREE in free_connection.
        LOCK_add(&ctx->cert->references, 1, LOCK_SSL_CERT);
        s->cert = ctx->cert;
    }
    s->sid_ctx_length = ctx->sid_ctx_length;
    std::memcpy(s->sid_ctx, ctx->sid_ctx, sizeof(s->sid_ctx));
    s->verify_mode = ctx->verify_mode;
    s->verify_depth = ctx->verify_depth;
    s->verify_callback = ctx->default_verify_callback;
    s->method = ctx->method;
    s->options = ctx->options;
    s->read_buffer_len = ctx->read_buffer_len;
    s->write_buffer_len = ctx->write_buffer_len;
    s->read_ahead = ctx->read_ahead;
    s->pkey_item_value = ctx->pkey_item_value;
    s->pkey_bounds[0] = ctx->pkey_bounds[0];
    s->pkey_bounds[1] = ctx->pkey_bounds[1];
    s->hw_handle = ctx->hw_handle;
    s->ctx_word = ctx->ctx_word;
    // A method counts as a server method when its accept slot is filled, so one that can both
    // accept and connect starts as a server. SSL_CLEAR below uses this flag to choose the initial
    // state.
    s->server = s->method->ssl_accept != SSL_UNDEFINED_FUNCTION ? 1 : 0;
    // Pairs with the SSL_CTX_RELEASE in free_connection, so any failure from here on gives the
    // context reference back too.
    LOCK_add(&ctx->references, 1, LOCK_SSL_CTX);
    s->ctx = ctx;

    // Failure still passes false, because ssl_free may only follow a successful ssl_new. Once this
    // step has succeeded, later failures go through SSL_RELEASE, which passes true.
    if (!s->method->ssl_new(s)) {
        free_connection(s, false);
        return nullptr;
    }
    // The hard form keeps the method just assigned and sets the state and version from it.
    SSL_CLEAR(s, 1);

    // The context's certificates and keys, pair by pair, then its current pair once more so that it
    // ends current; the first of these gives the connection a set of its own.
    SSL_CERT* shared = ctx->cert;
    if (shared != nullptr) {
        bool ok = true;
        // Empty slots are skipped, and a slot may hold a certificate without a key or a key
        // without a certificate. The loop stops at the first failure, and the connection is then
        // released as a whole.
        for (int i = 0; i < SSL_PKEY_NUM && ok; ++i) {
            if (shared->pkeys[i].x509 != nullptr) ok = SSL_USE_CERTIFICATE(s, shared->pkeys[i].x509) == 1;
            if (ok && shared->pkeys[i].privatekey != nullptr)
                ok = SSL_USE_PRIVATEKEY(s, shared->pkeys[i].privatekey) == 1;
        }
        const CERT_PKEY* current = shared->key;
        // With pairs in slots 0 and 2 and slot 0 current in the context, the loop ends on slot 2;
        // setting slot 0 again makes it current here too.
        if (ok && current != nullptr && current->x509 != nullptr) ok = SSL_USE_CERTIFICATE(s, current->x509) == 1;
        if (ok && current != nullptr && current->privatekey != nullptr)
            ok = SSL_USE_PRIVATEKEY(s, current->privatekey) == 1;
        if (!ok) {
            SSL_RELEASE(s);
            return nullptr;
        }
    }
    return s;
}

// Gives up one reference; only the last one frees the connection. Null is accepted. The method's
// free slot runs because a connection returned by SSL_NEW has passed ssl_new.
void SSL_RELEASE(SSL* ssl) {
    if (ssl == nullptr || LOCK_drop_ref(&ssl->references, LOCK_SSL) != 1) return;
    free_connection(ssl, true);
}

// Prepares a connection for a new handshake. BIOs, certificates and settings stay, and the session
// stays unless SSL_DROP_SESSION_ON_ERROR rejects it. A nonzero hard keeps the present method in
// every case; zero may put the context's method back. Returns 0 if there is no method or the
// method could not be set.
int SSL_CLEAR(SSL* s, int hard) {
    if (s->method == nullptr) {
        SSL_error(SSL_F_SSL_CLEAR, SSL_R_NO_METHOD_SPECIFIED);
        return 0;
    }
    // Comes first because the choice of method below depends on whether a session is left: a
    // client whose session is dropped here goes back to the context's method.
    if (SSL_DROP_SESSION_ON_ERROR(s)) {
        SSL_SESSION_RELEASE(s->session);
        s->session = nullptr;
    }
    s->error = 0;
    s->error_code = 0;
    s->hit = 0;
    s->shutdown = 0;
    s->type = 0;
    s->state = s->server ? SSL_ST_BEFORE_ACCEPT : SSL_ST_BEFORE_CONNECT;
    s->rwstate = SSL_NOTHING;
    s->rstate = SSL_ST_READ_HEADER;
    BUF_MEM_release(s->init_buf);
    // Cleared so that a later SSL_CLEAR or free_connection does not release the same buffer again.
    s->init_buf = nullptr;
    SSL_WIPE_CIPHER_STATES(s);
    s->first_packet = 0;

    int result = 1;
    // With hard at 0, a client that still has its session goes to ssl_clear, while a client
    // without one and any connection whose handshake function is the server's go back to the
    // context's method.
    if (!hard && (s->session == nullptr || s->handshake_func == SSL_SERVER_HANDSHAKE))
        result = SSL_SET_SSL_METHOD(s, s->ctx->method);  // back to the context's method
    else
        s->method->ssl_clear(s);  // a client holding a session keeps the version it negotiated
    // Read only now, because SSL_SET_SSL_METHOD may just have replaced the method.
    s->version = s->method->version;
    s->client_version = s->version;
    return result;
}

int SSL_CLEAR_QUIET(SSL* ssl) { return SSL_CLEAR(ssl, 0); }

// Drops the cipher and MAC state of both directions, for SSL_CLEAR and for free_connection. Each
// pointer is set to null after its release, so a second call does nothing.
void SSL_WIPE_CIPHER_STATES(SSL* s) {
    for (SSL_CIPHER_STATE* state : {&s->read_state, &s->write_state}) {
        if (state->cipher != nullptr) {
            EVP_CIPHER_CTX_RELEASE(state->cipher);
            state->cipher = nullptr;
        }
        if (state->mac != nullptr) {
            // mac_free belongs to the connection and applies to both directions. When it is set,
            // the MAC state is not an ordinary digest context and must not go to
            // EVP_MD_CTX_RELEASE.
            if (s->mac_free != nullptr)
                s->mac_free(state->mac);
            else
                EVP_MD_CTX_RELEASE(state->mac);
            state->mac = nullptr;
            state->mac_size = 0;
        }
    }
}

// Gives one connection the session, method, certificates and session id context of another.
// Returns 0 at the first failure without undoing earlier steps, so the target may be partly
// changed; SSL_CLONE releases it in that case.
int SSL_COPY_SESSION_ID(SSL* to, const SSL* from) {
    if (!SSL_SET_SESSION(to, from->session)) return 0;
    if (to->method != from->method) {
        // The old method has to free its own state before the pointer changes, since afterwards
        // its free slot can no longer be reached through the connection.
        to->method->ssl_free(to);
        to->method = from->method;
        if (!to->method->ssl_new(to)) return 0;
    }
    if (from->cert != to->cert) {
        // The set is shared and not copied, so the source's count rises before the target's old
        // set is released.
        if (from->cert != nullptr) LOCK_add(&from->cert->references, 1, LOCK_SSL_CERT);
        SSL_CERT_FREE(to->cert);
        to->cert = from->cert;
    }
    if (from->extra_certs != nullptr) {
        // The copy is made before the old list is freed, so a failure leaves the target's list
        // intact. If the source has no extra certificates, the target keeps its own.
        PTR_STACK* copy = copy_certificate_list(from->extra_certs);
        if (copy == nullptr) return 0;
        free_certificate_list(to->extra_certs);
        to->extra_certs = copy;
    }
    to->sid_ctx_length = from->sid_ctx_length;
    std::memcpy(to->sid_ctx, from->sid_ctx, sizeof(to->sid_ctx));
    return 1;
}

// Builds a second connection on the same context and then overwrites the defaults from SSL_NEW
// with the values of s. Any failure releases the new connection and returns null. No BIO is
// assigned here.
SSL* SSL_CLONE(SSL* s) {
    SSL* r = SSL_NEW(s->ctx);
    if (r == nullptr) return nullptr;
    if (!SSL_COPY_SESSION_ID(r, s)) {
        SSL_RELEASE(r);
        return nullptr;
    }
    r->read_ahead = s->read_ahead;
    r->read_buffer_len = s->read_buffer_len;
    r->write_buffer_len = s->write_buffer_len;
    r->verify_mode = s->verify_mode;
    r->verify_depth = s->verify_depth;
    r->verify_callback = s->verify_callback;
    r->info_callback = s->info_callback;
    r->msg_callback = s->msg_callback;
    r->msg_callback_arg = s->msg_callback_arg;
    r->write_progress_callback = s->write_progress_callback;
    r->write_progress_callback_arg = s->write_progress_callback_arg;
    r->debug = s->debug;
    r->options = s->options;
    if (!EX_DATA_dup(g_ssl_ex_class, &r->ex_data, &s->ex_data)) {
        SSL_RELEASE(r);
        return nullptr;
    }
    bool ok = true;
    // Lists are copied only where the source has its own; otherwise the clone's pointer is left as
    // SSL_NEW made it.
    if (s->cipher_list != nullptr) ok = (r->cipher_list = PTR_STACK_dup(s->cipher_list)) != nullptr;
    if (ok && s->cipher_list_by_id != nullptr)
        ok = (r->cipher_list_by_id = PTR_STACK_dup(s->cipher_list_by_id)) != nullptr;
    // Names need real duplicates, because free_connection frees each name in client_CA and a
    // shared one would be freed twice.
    if (ok && s->client_CA != nullptr) ok = (r->client_CA = SSL_DUP_NAME_LIST(s->client_CA)) != nullptr;
    if (!ok) {
        SSL_error(SSL_F_SSL_CLONE, ERR_R_MALLOC_FAILURE);
        SSL_RELEASE(r);
        return nullptr;
    }
    r->shutdown = s->shutdown;
    // Replaces the starting state that SSL_NEW derived from the method with the state the source
    // has reached.
    r->state = s->state;
    r->max_cert_list_client = s->max_cert_list_client;
    r->max_cert_list_server = s->max_cert_list_server;
    r->version = s->version;
    r->client_version = s->client_version;
    r->server = s->server;
    // SSL_CLEAR compares this pointer with SSL_SERVER_HANDSHAKE, so the clone is treated like its
    // source when it is cleared.
    r->handshake_func = s->handshake_func;
    return r;
}

// ---------------------------------------------------------------------------------------------
// Settings

SSL_CTX* SSL_GET_CONTEXT(const SSL* ssl) { return ssl->ctx; }
int32_t SSL_GET_STATE(const SSL* ssl) { return ssl->state; }
uint32_t SSL_GET_OPTIONS(const SSL* ssl) { return ssl->options; }
// The BIO returned, like the one from the next function, still belongs to the connection, which
// frees its chains in free_connection.
BIO* SSL_get_write_bio(const SSL* ssl) { return ssl->wbio; }
BIO* STRUCT_fourth_word(const SSL* ssl) { return ssl->rbio; }

// Affects this connection only; the context's mode was copied once, in SSL_NEW.
void SSL_SET_VERIFY_MODE(SSL* ssl, int mode) { ssl->verify_mode = mode; }
int SSL_GET_VERIFY_MODE(const SSL* ssl) { return ssl->verify_mode; }
void SSL_SET_VERIFY_CALLBACK(SSL* ssl, SSLCERT_STORE_VERIFY_CB callback) { ssl->verify_callback = callback; }
SSLCERT_STORE_VERIFY_CB SSL_GET_VERIFY_CALLBACK(const SSL* ssl) { return ssl->verify_callback; }
void SSL_SET_VERIFY_DEPTH(SSL* ssl, int depth) { ssl->verify_depth = depth; }
int SSL_GET_VERIFY_DEPTH(const SSL* ssl) { return ssl->verify_depth; }

void SSL_SET_INFO_CALLBACK(SSL* ssl, SSL_INFO_CB callback) { ssl->info_callback = callback; }
SSL_INFO_CB SSL_GET_INFO_CALLBACK(const SSL* ssl) { return ssl->info_callback; }
void SSL_SET_MSG_CALLBACK(SSL* ssl, SSL_MSG_CB callback, void* argument) {
    ssl->msg_callback = callback;
    ssl->msg_callback_arg = argument;
}
SSL_MSG_CB SSL_GET_MSG_CALLBACK(const SSL* ssl) { return ssl->msg_callback; }
void* SSL_GET_MSG_CALLBACK_ARG(const SSL* ssl) { return ssl->msg_callback_arg; }
void SSL_SET_WRITE_PROGRESS_CALLBACK(SSL* ssl, SSL_WRITE_PROGRESS_CB callback, void* argument) {
    ssl->write_progress_callback = callback;
    ssl->write_progress_callback_arg = argument;
}
SSL_WRITE_PROGRESS_CB SSL_GET_WRITE_PROGRESS_CALLBACK(const SSL* ssl) { return ssl->write_progress_callback; }
void* SSL_GET_WRITE_PROGRESS_CALLBACK_ARG(const SSL* ssl) { return ssl->write_progress_callback_arg; }

// The connection's own callback wins, otherwise the context's is used. The context is read at the
// time of the call, so a later change there reaches connections without a callback of their own,
// and setting null on a connection restores the fallback.
SSL_INFO_CB SSL_EFFECTIVE_INFO_CALLBACK(const SSL* ssl) {
    return ssl->info_callback != nullptr ? ssl->info_callback : ssl->ctx->info_callback;
}
SSL_MSG_CB SSL_EFFECTIVE_MSG_CALLBACK(const SSL* ssl, void** argument) {
    // Callback and argument are taken from the same place. A connection with its own callback and
    // a null argument yields null, not the context's argument. The out pointer may be null if the
    // argument is not wanted.
    const bool own = ssl->msg_callback != nullptr;
    if (argument != nullptr) *argument = own ? ssl->msg_callback_arg : ssl->ctx->msg_callback_arg;
    return own ? ssl->msg_callback : ssl->ctx->msg_callback;
}
SSL_WRITE_PROGRESS_CB SSL_EFFECTIVE_WRITE_PROGRESS_CALLBACK(const SSL* ssl, void** argument) {
    const bool own = ssl->write_progress_callback != nullptr;
    if (argument != nullptr)
        *argument = own ? ssl->write_progress_callback_arg : ssl->ctx->write_progress_callback_arg;
    return own ? ssl->write_progress_callback : ssl->ctx->write_progress_callback;
}

void SSL_SET_READ_AHEAD(SSL* ssl, int flag) { ssl->read_ahead = flag; }
int SSL_GET_READ_AHEAD(const SSL* ssl) { return ssl->read_ahead; }

// Returns the length now in force, or -1 with the old length kept if the request is below
// SSL_MIN_BUFFER_LEN. The minimum itself is accepted. Only the number is stored here; no buffer is
// resized.
int SSL_SET_WRITE_BUFFER_LEN(SSL* ssl, int length) {
    if (length < SSL_MIN_BUFFER_LEN) return -1;
    return ssl->write_buffer_len = length;
}
int SSL_SET_READ_BUFFER_LEN(SSL* ssl, int length) {
    if (length < SSL_MIN_BUFFER_LEN) return -1;
    return ssl->read_buffer_len = length;
}
int SSL_GET_WRITE_BUFFER_LEN(const SSL* ssl) { return ssl->write_buffer_len; }
int SSL_GET_READ_BUFFER_LEN(const SSL* ssl) { return ssl->read_buffer_len; }

// Stores a copy, so the caller's bytes need not outlive the call. A length over the limit is
// refused before anything is changed.
int SSL_SET_SESSION_ID_CONTEXT(SSL* ssl, const uint8_t* bytes, uint32_t length) {
    if (length > SSL_MAX_SID_CTX_LENGTH) {
        SSL_error(SSL_F_SSL_SET_SESSION_ID_CONTEXT, SSL_R_SSL_SESSION_ID_CONTEXT_TOO_LONG);
        return 0;
    }
    ssl->sid_ctx_length = length;
    // With length 0 the pointer is not used and may be null. The old bytes stay in the array, but
    // the length of 0 marks the context as empty.
    if (length > 0) std::memcpy(ssl->sid_ctx, bytes, length);
    return 1;
}

// Returns the address of the pointer and not its value, so the caller can also install the list
// while it is still null.
PTR_STACK** SSL_CTX_ex_data_class() { return &g_ctx_ex_class; }
PTR_STACK** SSL_ex_data_class() { return &g_ssl_ex_class; }
