// The SSLv3/TLSv1 protocol library: life of the per-connection state, the connection and context
// control entries, shutdown, renegotiation requests, the server's suite choice, the certificate
// types of a certificate request and the CA-name list.
//
// Neither role takes part in a renegotiation that the peer starts: every state begins with
// renegotiation forbidden (SSL3_FLAGS_NO_RENEGOTIATE_CIPHERS), so a client drops a hello request and
// a server refuses a new client hello once the handshake is done.
#include <cstring>

#include "base/wipe.h"
#include "common/evp/evp.h"
#include "common/lib/lib.h"
#include "common/mem/mem.h"
#include "common/stack/ptr_stack.h"
#include "crypto/pubkey/evp_pkey.h"
#include "crypto/pubkey/ssl_keys.h"
#include "ssl/s3_engine.h"
#include "ssl/s3_state.h"
#include "ssl/ssl_err.h"

namespace {

constexpr int kExportRsaBytes = 64;   // 512 bits
constexpr int kExport1024Bytes = 128;

void free_name(void* name) { SSLCERT_NAME_FREE(static_cast<X509_NAME*>(name)); }
void free_certificate(void* x) { SSLCERT_FREE(static_cast<X509*>(x)); }

// Frees what the state owns besides its buffers and digests: key block, reserved record buffer,
// temporary DH key, CA names.
void release_state_parts(SSL* ssl) {
    SSL3_CONN_STATE* st = ssl->s3;
    SSL3_CLEANUP_KEY_BLOCK(ssl);
    MEM_free(st->rrec.comp);
    // Pointers are cleared as they are freed, because SSL3_RESET_STATE may be followed by
    // SSL3_RELEASE_STATE on the same state.
    st->rrec.comp = nullptr;
    if (st->dh) DH_free(st->dh);
    st->dh = nullptr;
    PTR_STACK_free_all(st->ca_names, free_name);
    st->ca_names = nullptr;
}

// b.len must be the allocated size, since it is passed on as the size of the block to clean.
void free_buffer(SSL3_BUFFER& b) {
    if (b.buf) MEM_free_clean(b.buf, size_t(b.len));
    b.buf = nullptr;
    b.len = 0;
}

// Returns -1 when there is no key or the key is not RSA, which tmp_rsa_needed takes as needing a
// temporary key.
int rsa_key_bytes(EVP_PKEY* key) {
    if (!key || EVP_PKEY_BASE_TYPE(key) != EVP_PKEY_RSA) return -1;
    return RSA_modulus_size(static_cast<RSA*>(EVP_PKEY_GET_KEY(key)));
}

// Whether a temporary RSA key of at most `limit` bytes is still needed.
int32_t tmp_rsa_needed(const SSL_CERT* cert, const RSA* slot, int limit) {
    if (slot) return 0;
    const int bytes = rsa_key_bytes(cert->pkeys[SSL_PKEY_RSA_ENC].privatekey);
    // With a limit of 64 bytes, a 2048-bit certificate key (256 bytes) gives 1 and a 512-bit key
    // (64 bytes) gives 0.
    return bytes < 0 || bytes > limit ? 1 : 0;
}

// The slot takes over the key passed in; the one it held is released.
void replace_rsa(RSA** slot, RSA* key) {
    if (*slot) RSA_release(*slot);
    *slot = key;
}

// A temporary key (a copy) of at most 512 bits goes to the export slot and, when that is empty,
// also to the non-export slot; a larger key to the non-export slot only. RSA and DH alike.
template <class Key, class Copy, class Size, class Release>
int32_t set_tmp_key(Key** export_slot, Key** full_slot, const Key* key, void* handle, Copy copy, Size size,
                    Release release) {
    // All copies are made before any slot changes, so a failed copy leaves both slots as they
    // were. A 1024-bit key measures 128 bytes and replaces only the full slot; a 512-bit key
    // measures 64 and goes to the export slot.
    Key* first = copy(key, handle);
    if (!first) return 0;
    Key** slot = full_slot;
    if (size(first) <= kExportRsaBytes) {
        if (!*full_slot) {
            // Each slot needs a copy of its own, because each is released separately when it is
            // replaced.
            Key* second = copy(key, handle);
            if (!second) {
                release(first);
                return 0;
            }
            *full_slot = second;
        }
        slot = export_slot;
    }
    if (*slot) release(*slot);
    *slot = first;
    return 1;
}

int32_t set_tmp_rsa(SSL_CTX* ctx, const RSA* key) {
    return set_tmp_key(&ctx->cert->rsa_tmp_512, &ctx->cert->rsa_tmp, key, ctx->hw_handle, SSL_RSA_NEW,
                       RSA_modulus_size, RSA_release);
}

int32_t set_tmp_dh(SSL_CTX* ctx, const DH* key) {
    return set_tmp_key(&ctx->cert->dh_tmp_512, &ctx->cert->dh_tmp, key, ctx->hw_handle, SSL_DH_NEW, DH_size, DH_free);
}

bool in_handshake_state(const SSL* ssl) { return (ssl->state & (SSL_ST_INIT | SSL_ST_BEFORE)) != 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// State life

int SSL3_NEW(SSL* ssl) {
    auto* st = static_cast<SSL3_CONN_STATE*>(MEM_alloc(sizeof(SSL3_CONN_STATE)));
    if (st) {
        // The zeroed state gives null buffers and keys, which the setup and release code tests
        // for.
        std::memset(st, 0, sizeof *st);
        st->finish_dgst1 = EVP_MD_CTX_NEW();
        st->finish_dgst2 = EVP_MD_CTX_NEW();
        if (st->finish_dgst1 && st->finish_dgst2) {
            st->flags = SSL3_FLAGS_NO_RENEGOTIATE_CIPHERS;
            // The state must be attached before ssl_clear runs, because a clear such as
            // SSL3_RESET_STATE works on ssl->s3.
            ssl->s3 = st;
            ssl->method->ssl_clear(ssl);
            return 1;
        }
        EVP_MD_CTX_RELEASE(st->finish_dgst1);
        EVP_MD_CTX_RELEASE(st->finish_dgst2);
        MEM_free(st);
    }
    SSL_error(SSL_F_SSL3_NEW, ERR_R_MALLOC_FAILURE);
    return 0;
}

// Harmless on a null connection or when called twice. The parts go first because they are reached
// through the state, which is freed last.
void SSL3_RELEASE_STATE(SSL* ssl) {
    SSL3_CONN_STATE* st = ssl ? ssl->s3 : nullptr;
    if (!st) return;
    release_state_parts(ssl);
    free_buffer(st->rbuf);
    free_buffer(st->wbuf);
    EVP_MD_CTX_RELEASE(st->finish_dgst1);
    EVP_MD_CTX_RELEASE(st->finish_dgst2);
    MEM_free_clean(st, sizeof *st);
    ssl->s3 = nullptr;
    // The packet pointed into the read buffer that was just freed.
    ssl->packet = nullptr;
    ssl->packet_length = 0;
}

// Returns the state to its starting values but keeps the two record buffers and the digest
// contexts, so a reused connection need not allocate them again. Their pointers are saved around
// the wipe; without that they would leak.
void SSL3_RESET_STATE(SSL* ssl) {
    SSL3_CONN_STATE* st = ssl->s3;
    if (st) {
        release_state_parts(ssl);
        const SSL3_BUFFER rbuf = st->rbuf;
        const SSL3_BUFFER wbuf = st->wbuf;
        EVP_MD_CTX* d1 = st->finish_dgst1;
        EVP_MD_CTX* d2 = st->finish_dgst2;
        if (rbuf.buf) base::secure_wipe(rbuf.buf, size_t(rbuf.len));
        base::secure_wipe(st, sizeof *st);
        // Only address and size come back. Offset and left stay cleared, so buffered input and an
        // unsent record are dropped.
        st->rbuf.buf = rbuf.buf;
        st->rbuf.len = rbuf.len;
        st->wbuf.buf = wbuf.buf;
        st->wbuf.len = wbuf.len;
        st->finish_dgst1 = d1;
        st->finish_dgst2 = d2;
        // The wipe cleared the flags as well; without this line a reset connection would accept
        // renegotiation.
        st->flags = SSL3_FLAGS_NO_RENEGOTIATE_CIPHERS;
        ssl->packet = st->rbuf.buf;
    }
    SSL_DROP_WRITE_BUFFERING(ssl);
    ssl->packet_length = 0;
    ssl->version = 0x300;
}

int TLSV1_NEW(SSL* ssl) {
    if (!SSL3_NEW(ssl)) return 0;
    ssl->method->ssl_clear(ssl);
    return 1;
}

void TLSV1_FREE(SSL* ssl) { SSL3_RELEASE_STATE(ssl); }

void TLSV1_CLEAR(SSL* ssl) {
    SSL3_RESET_STATE(ssl);
    // Must follow the reset, which sets the version to 0x300.
    ssl->version = 0x301;
}

// ---------------------------------------------------------------------------------------------
// Control entries

int32_t SSL3_CTRL(SSL* ssl, int command, int32_t value, void* pointer) {
    SSL3_CONN_STATE* st = ssl->s3;
    if (command == 4 || command == 5) {
        // A connection that shares its context's certificate settings is refused, because setting
        // a callback there would change it for the other users of that context too.
        if (!ssl->cert || (ssl->ctx && ssl->cert == ssl->ctx->cert)) {
            SSL_error(SSL_F_SSL3_CTRL, SSL_R_SSL_CERT_IS_DEFAULT);
            return 0;
        }
        if (command == 4) ssl->cert->rsa_tmp_cb = reinterpret_cast<SSL_TMP_RSA_CB>(pointer);
        else ssl->cert->dh_tmp_cb = reinterpret_cast<SSL_TMP_DH_CB>(pointer);
        return 1;
    }
    switch (command) {
    case 8: return st ? st->num_renegotiations : 0;
    // Reads the counter and sets it back to zero; the total returned by command 10 is left alone.
    case 9: {
        if (!st) return 0;
        const int32_t n = st->num_renegotiations;
        st->num_renegotiations = 0;
        return n;
    }
    case 10: return st ? st->total_renegotiations : 0;
    case 11: return st ? int32_t(st->flags) : 0;
    case 17: {
        if (!pointer) return 0;
        if (!ssl->extra_certs) ssl->extra_certs = PTR_STACK_new(nullptr);
        if (!ssl->extra_certs || !PTR_STACK_push(ssl->extra_certs, pointer)) return 0;
        // The connection holds its own reference, and the caller keeps the one it had. It is taken
        // only after the push, so a failed push leaves the count unchanged.
        SSLCERT_REFERENCE_INC(static_cast<X509*>(pointer));
        return 1;
    }
    case 18:
        // Frees each certificate, giving back the references that command 17 took.
        PTR_STACK_free_all(ssl->extra_certs, free_certificate);
        ssl->extra_certs = nullptr;
        return 1;
    case 57: ssl->pkey_bounds[0] = value; return 1;
    case 58: ssl->pkey_bounds[1] = value; return 1;
    default: return 0;
    }
}

// Works on the context's own certificate settings, so it has no check for shared settings like the
// one in SSL3_CTRL. A result of 0 means failure or an unknown command, but for commands 1, 13 and
// 14 it means that no temporary key is needed.
int32_t SSL3_CTX_CTRL(SSL_CTX* ctx, int command, int32_t value, void* pointer) {
    SSL_CERT* cert = ctx ? ctx->cert : nullptr;
    if (!cert) return 0;
    switch (command) {
    case 1:
    case 13: return tmp_rsa_needed(cert, cert->rsa_tmp_512, kExportRsaBytes);
    case 14: return tmp_rsa_needed(cert, cert->rsa_tmp_1024, kExport1024Bytes);
    case 2:
    case 3:
    case 15:
    case 16: {
        if (!pointer) {
            SSL_error(SSL_F_SSL3_CTX_CTRL, ERR_R_PASSED_NULL_PARAMETER);
            return 0;
        }
        if (command == 3) return set_tmp_dh(ctx, static_cast<const DH*>(pointer));
        // Commands 2 and 15 sort the key into slots by its size; 16 always fills the 1024-bit
        // slot, whatever the size.
        if (command != 16) return set_tmp_rsa(ctx, static_cast<const RSA*>(pointer));
        RSA* copy = SSL_RSA_NEW(static_cast<const RSA*>(pointer), ctx->hw_handle);
        if (!copy) return 0;
        replace_rsa(&cert->rsa_tmp_1024, copy);
        return 1;
    }
    case 4: cert->rsa_tmp_cb = reinterpret_cast<SSL_TMP_RSA_CB>(pointer); return 1;
    case 5: cert->dh_tmp_cb = reinterpret_cast<SSL_TMP_DH_CB>(pointer); return 1;
    case 12:
        if (!pointer) return 0;
        if (!ctx->extra_certs) ctx->extra_certs = PTR_STACK_new(nullptr);
        // Unlike command 17 of SSL3_CTRL, no reference is added here: the entry rests on the one
        // the caller passes in.
        return ctx->extra_certs && PTR_STACK_push(ctx->extra_certs, pointer) ? 1 : 0;
    case 57: ctx->pkey_bounds[0] = value; return 1;
    case 58: ctx->pkey_bounds[1] = value; return 1;
    default: return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Shutdown and renegotiation

int SSL3_CLOSE(SSL* ssl) {
    SSL3_CONN_STATE* st = ssl->s3;
    const uint32_t options = ssl->options;
    // Both directions are marked closed without sending anything, either on request or because a
    // quiet connection has not begun its handshake.
    if ((options & SSL_OP_SHUTDOWN_BOTH_AT_ONCE) ||
        ((ssl->state & SSL_ST_BEFORE) && (options & SSL_OP_QUIET_SHUTDOWN))) {
        ssl->shutdown = SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN;
        return 1;
    }
    if (!st) return -1;
    if (!(ssl->shutdown & SSL_SENT_SHUTDOWN)) {
        // Set before the alert is sent, so that a retry takes the branch below and sends the
        // waiting alert instead of starting another.
        ssl->shutdown |= SSL_SENT_SHUTDOWN;
        const int r = SSL3_SEND_ALERT(ssl, SSL3_AL_WARNING, SSL3_AD_CLOSE_NOTIFY);
        if (r <= 0) return r;
    } else if (st->alert_dispatch) {
        const int r = SSL3_DISPATCH_ALERT(ssl);
        if (r <= 0) return r;
    }
    // In quiet mode our own close-notify is enough; the peer's is not waited for.
    if ((ssl->shutdown & SSL_SENT_SHUTDOWN) && (options & SSL_OP_QUIET_SHUTDOWN)) return 1;
    if (!(ssl->shutdown & SSL_RECEIVED_SHUTDOWN)) {
        // Type 0 with no buffer asks for no data and serves only to process the peer's
        // close-notify. Once ours is sent, SSL3_READ_BYTES drops application data and returns 0,
        // so 0 here means another call is needed.
        const int r = SSL3_READ_BYTES(ssl, 0, nullptr, 0);
        if (r < 0) return r;
        if (!(ssl->shutdown & SSL_RECEIVED_SHUTDOWN)) return r;
    }
    return ssl->shutdown == (SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN) && !st->alert_dispatch ? 1 : 0;
}

// Only records the wish; SSL3_START_RENEGOTIATION acts on it, for example at the next application
// read or write. Returns 0 while renegotiation is forbidden, which is how every state begins.
int SSL3_REQUEST_RENEGOTIATION(SSL* ssl) {
    if (!ssl->handshake_func) return 1;
    if (ssl->s3->flags & SSL3_FLAGS_NO_RENEGOTIATE_CIPHERS) return 0;
    ssl->s3->renegotiate = 1;
    return 1;
}

int SSL3_START_RENEGOTIATION(SSL* ssl) {
    SSL3_CONN_STATE* st = ssl->s3;
    // Starts only between records: with input still buffered, output unsent or a handshake under
    // way, the request stays set and a later call tries again.
    if (!st || !st->renegotiate || st->rbuf.left != 0 || st->wbuf.left != 0 || in_handshake_state(ssl)) return 0;
    ssl->state = SSL_ST_RENEGOTIATE;
    st->renegotiate = 0;
    st->num_renegotiations++;
    st->total_renegotiations++;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Server helpers

const SSL_CIPHER* SSL3_CHOOSE_CIPHER(SSL* ssl, PTR_STACK* client_list, PTR_STACK* server_list) {
    SSL_CERT* cert = ssl->cert ? ssl->cert : ssl->ctx->cert;
    if (!cert) return nullptr;
    // The masks are worked out anew from the current keys, since those may have changed since the
    // last handshake.
    SSL_SET_CERT_MASKS(cert, ssl->ctx->cert);
    const uint32_t mask = cert->mask;
    const uint32_t export_mask = cert->export_mask;
    const int n = PTR_STACK_count(client_list);
    for (int i = 0; i < n; ++i) {
        const auto* c = static_cast<const SSL_CIPHER*>(PTR_STACK_value(client_list, i));
        if (!c) continue;
        const uint32_t alg = c->algorithms & (SSL_MKEY_MASK | SSL_AUTH_MASK);
        const uint32_t allowed = (c->algorithms & SSL_EXP) ? export_mask : mask;
        // Every key-exchange and authentication bit of the suite must be allowed. With alg 0x11
        // and allowed 0x01 the result is 0x01, not 0x11, so the suite is skipped.
        if ((alg & allowed) != alg) continue;
        const int j = PTR_STACK_find(server_list, c);
        if (j >= 0) return static_cast<const SSL_CIPHER*>(PTR_STACK_value(server_list, j));
    }
    return nullptr;
}

// The caller's buffer needs room for 6 bytes. With both method flags set, an SSL_kEDH suite gives
// 3, 4, 5, 6, 1, 2 under SSLv3 and 3, 4, 1, 2 under TLSv1.
int SSL3_GET_REQ_CERT_TYPES(SSL* ssl, uint8_t* out) {
    const uint32_t alg = ssl->s3->new_cipher ? ssl->s3->new_cipher->algorithms : 0;
    int n = 0;
    if (LIB_FLAGS_test(LIB_FLAG_DH_METHODS)) {
        if (alg & (SSL_kDHr | SSL_kEDH)) {
            out[n++] = 3;  // fixed-DH RSA
            out[n++] = 4;  // fixed-DH DSS
        }
        if (ssl->version == 0x300 && (alg & (SSL_kDHr | SSL_kDHd | SSL_kEDH))) {
            out[n++] = 5;  // ephemeral-DH RSA
            out[n++] = 6;  // ephemeral-DH DSS
        }
    }
    out[n++] = 1;  // RSA signing
    if (LIB_FLAGS_test(LIB_FLAG_DSA_METHODS)) out[n++] = 2;  // DSS signing
    return n;
}

PTR_STACK* SSL_GET_CLIENT_CA_LIST(const SSL* ssl) {
    // A server's own list goes before its context's. A client instead gets the names kept in the
    // protocol state, which are freed when that state is reset or released, so the caller must not
    // hold on to them.
    if (ssl->server) return ssl->client_CA ? ssl->client_CA : ssl->ctx->client_CA;
    if (ssl->version >= 0x300 && ssl->version <= 0x3ff && ssl->s3) return ssl->s3->ca_names;
    return nullptr;
}

int SSL3_LAST_WARNING_ALERT(const SSL* ssl) { return ssl->s3 ? ssl->s3->warn_alert : -1; }

const SSL_CIPHER* SSL3_CHOSEN_CIPHER(const SSL* ssl) { return ssl->s3 ? ssl->s3->new_cipher : nullptr; }
