// The TLS layer over the protocol engine: contexts with the two cipher sets, connections, peer
// verification and the pin on server.cer, the handshake, reads, writes, the close, clones and the
// session accessors.
#include "hostenroll/tls/ssl_layer.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "common/bio/bio.h"
#include "hostenroll/host/sockets.h"
#include "hostenroll/tls/ssl_errors.h"
#include "ssl/ssl.h"
#include "ssl/ssl_local.h"

namespace {

// Verify mode 3: verify the peer and fail when it sends no certificate.
constexpr int kVerifyPeerRequired = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
// Temporary-key flags of the server contexts: RSA-512, DH-512 and DH-1024 for the
// version-sniffing server; RSA-512 and RSA-1024 for the SSLv3 server.
constexpr int kTmpKeysSslv23 = SSL_TMP_RSA_512 | SSL_TMP_DH_512 | SSL_TMP_DH_1024;
constexpr int kTmpKeysSslv3 = SSL_TMP_RSA_512 | SSL_TMP_RSA_1024;
// Session-cache modes of SSL_CTX_COMMAND 44.
constexpr int32_t kCacheOff = 0;
constexpr int32_t kCacheClient = 1;
constexpr int32_t kCacheServer = 2;
// Attaching a socket that takes this long means something is wrong with the machine.
constexpr time_t kAttachLimitSeconds = 3;
// How often the close step runs.
constexpr int kCloseRounds = 2;

int32_t g_handshake_timeout = kSslHandshakeSeconds;

// Cipher strings by set; export-grade suites are never offered.
const char* cipher_string(int cipher_set) {
    switch (cipher_set) {
        case kSslCipherSetAes:
            return "AES128-SHA:!EXP";
        case kSslCipherSetRc4:
            return "RC4:3DES:!EXP";
        default:
            return nullptr;
    }
}

// The process-wide trusted certificate that SslTrustServerCert loads; a later load replaces it.
SslTrustedCert g_trusted;

// The deadline of a connection's socket waits, kept by the callback of its socket I/O object.
struct SocketWaits {
    SslClock::time_point deadline = kSslNoDeadline;
};

// Runs before every read and write of the connection's socket I/O object and bounds the blocking
// call that follows by kSslStallSeconds and by what is left of the deadline, so that a peer that
// stops in the middle of a record, never reads, or sends one byte at a time cannot hold the agent:
// the engine then sees a retry, not a hang. Once the deadline has passed the call is not made and
// answers as a wait that ran out. The waits go with the object.
int32_t bound_socket_wait(BIO* b, int operation, const char*, int, int32_t, int32_t result) {
    auto* waits = reinterpret_cast<SocketWaits*>(b->cb_arg);
    if (operation == BIO_CB_FREE) {
        delete waits;
        b->cb_arg = nullptr;
        return 1;
    }
    if (operation != BIO_CB_READ && operation != BIO_CB_WRITE) return result;
    const bool reading = operation == BIO_CB_READ;
    const std::chrono::milliseconds bound = SslWaitBound(
        waits->deadline, SslClock::now(), std::chrono::seconds(kSslStallSeconds));
    if (bound.count() <= 0) {
        BIO_clear_retry_flags(b);
        if (reading) BIO_set_read_retry(b);
        else BIO_set_write_retry(b);
        return -1;
    }
    const auto ms = bound.count();
    const timeval limit{time_t(ms / 1000), suseconds_t(ms % 1000 * 1000)};
    ::setsockopt(b->num, SOL_SOCKET, reading ? SO_RCVTIMEO : SO_SNDTIMEO, &limit, sizeof limit);
    return 1;
}

// The waits of the connection's socket I/O object, given to it on first use; null when the
// connection has no socket.
SocketWaits* socket_waits(SSL* ssl) {
    BIO* b = ssl->rbio;
    if (!b || !b->method || b->method->type != BIO_TYPE_SOCKET || !b->init) return nullptr;
    if (b->callback == bound_socket_wait) return reinterpret_cast<SocketWaits*>(b->cb_arg);
    if (b->callback) return nullptr;  // someone else's: left alone
    auto* waits = new SocketWaits;
    b->cb_arg = reinterpret_cast<char*>(waits);
    b->callback = bound_socket_wait;
    return waits;
}

// One engine read or write of at most *length bytes: 0 with the count, else the result class
// with *length 0.
template <class Buffer, class Call>
int move_bytes(SSL* ssl, Buffer buffer, int32_t* length, Call call) {
    if (!length) return kSslResultToolkitError;
    const int n = ssl && buffer && *length > 0 ? call(ssl, buffer, *length) : 0;
    if (n > 0) {
        *length = n;
        return kSslResultDone;
    }
    *length = 0;
    if (!ssl || !buffer) return kSslResultToolkitError;
    const int result_class = SSL_CLASSIFY_RESULT(ssl, n);
    SslDrainErrors();
    return result_class == kSslResultDone ? kSslResultSystemError : result_class;
}

// Copies up to `most` bytes and a terminating zero byte.
void copy_with_zero(const uint8_t* bytes, int length, int most, uint8_t* out) {
    const int n = bytes ? std::clamp(length, 0, most) : 0;
    if (n > 0) std::memcpy(out, bytes, size_t(n));
    out[n] = 0;
}

}  // namespace

int SslNewContextEx(SSL_CTX** out, int role, int cipher_set) {
    if (!out) return kSslNoContext;
    *out = nullptr;
    if (int status = SslLibraryInit()) return status;
    // Role 1 is the client; any other value is the server, here as in the handshake.
    const bool client = role == kSslRoleClient;
    const bool negotiating = cipher_set == kSslCipherSetRc4;
    const SSL_METHOD* method = client ? (negotiating ? SSLV23_CLIENT_TABLE() : SSLV3_CLIENT_TABLE())
                                      : (negotiating ? SSLV23_SERVER_TABLE() : SSLV3_SERVER_TABLE());
    SSL_CTX* context = SSL_CTX_NEW(method);
    if (!context) {
        SslDrainErrors();
        return kSslNoContext;
    }
    if (!client &&
        SSL_CTX_SET_TMP_KEYS(context, negotiating ? kTmpKeysSslv23 : kTmpKeysSslv3, 1) <= 0) {
        SSL_CTX_RELEASE(context);
        SslDrainErrors();
        return kSslSetupFailed;
    }
    SSL_CTX_ADD_OPTIONS(context, SSL_OP_NO_SSLv2);
    const char* ciphers = cipher_string(cipher_set);
    if (!ciphers) {
        SSL_CTX_RELEASE(context);
        return kSslSetupFailed;
    }
    if (SSL_CTX_SET_CIPHER_STRING(context, ciphers) != 1) {
        SSL_CTX_RELEASE(context);
        SslDrainErrors();
        return kSslSetupFailed;
    }
    SSL_CTX_COMMAND(context, SSL_CTRL_SET_SESS_CACHE_MODE, kCacheOff, nullptr);
    *out = context;
    return kSslOk;
}

int SslNewContext(SSL_CTX** out, int role) {
    return SslNewContextEx(out, role, kSslCipherSetRc4);
}

void SslFreeContext(SSL_CTX* context) {
    SSL_CTX_RELEASE(context);
}

int SslNewConnection(SSL_CTX* context, SSL** out) {
    if (!out) return kSslNoConnection;
    *out = context ? SSL_NEW(context) : nullptr;
    if (!*out) {
        SslDrainErrors();
        return kSslNoConnection;
    }
    return kSslOk;
}

int SslSetVerify(SSL* ssl, SslChainVerifyCallback callback, void* argument, int verify_type) {
    if (!ssl) return kSslNullHandle;
    SslChainVerifyCallback chosen = nullptr;
    switch (verify_type) {
        case kSslVerifyEqual:
            chosen = SslVerifyPeerCallback;
            break;
        case kSslVerifyIssuer:
            chosen = SslVerifyPeerCallbackEx;
            break;
        case kSslVerifyCustom:
            if (!callback) return kSslNullHandle;
            chosen = callback;
            break;
        default:
            return kSslBadVerifyType;
    }
    // The context's settings reach connections made later; the connection already made took its
    // copy at creation, so it is set as well.
    SSL_CTX* context = SSL_GET_CONTEXT(ssl);
    SSL_CTX_SET_VERIFY_CALLBACK(context, nullptr);
    SSL_CTX_SET_VERIFY_MODE(context, kVerifyPeerRequired);
    SSL_CTX_SET_CHAIN_VERIFY_CALLBACK(context, chosen, argument);
    SSL_SET_VERIFY_CALLBACK(ssl, nullptr);
    SSL_SET_VERIFY_MODE(ssl, kVerifyPeerRequired);
    return kSslOk;
}

int SslTrustServerCert(SSL* ssl, const char* cert_directory) {
    if (!cert_directory) return kSslCertFileUnreadable;
    const std::string path = std::string(cert_directory) + "\\server.cer";
    // A failed load leaves no trusted bytes behind, so an earlier pin cannot stand in for it.
    if (path.size() > kSslMaxPath ||
        SslLoadCertificateFile(path.c_str(), &g_trusted.der) != kSslOk) {
        g_trusted.der.clear();
        return kSslCertFileUnreadable;
    }
    return SslSetVerify(ssl, SslVerifyPeerCallback, &g_trusted, kSslVerifyCustom);
}

int SslHandshake(SSL* ssl, SOCKET s, int role) {
    if (!ssl) return kSslNullHandle;
    const time_t before = std::time(nullptr);
    const int attached = SSL_SET_FD(ssl, s);
    if (std::time(nullptr) - before >= kAttachLimitSeconds) return kSslAttachTooSlow;
    if (attached != 1) {
        SslDrainErrors();
        return kSslHandshakeFailed;
    }
    SslSetDeadline(ssl, SslClock::now() + std::chrono::seconds(g_handshake_timeout));
    if (role == kSslRoleClient) {
        SSL_BECOME_CLIENT(ssl);
    } else {
        SSL_BECOME_SERVER(ssl);
    }
    const int done = SSL_DO_HANDSHAKE(ssl);
    SslSetDeadline(ssl, kSslNoDeadline);
    if (done != 1) {
        SslDrainErrors();
        return kSslHandshakeFailed;
    }
    return kSslOk;
}

void SslSetHandshakeTimeout(int32_t seconds) {
    g_handshake_timeout = seconds;
}

void SslSetDeadline(SSL* ssl, SslClock::time_point deadline) {
    if (SocketWaits* waits = ssl ? socket_waits(ssl) : nullptr) waits->deadline = deadline;
}

std::chrono::milliseconds SslWaitBound(SslClock::time_point deadline, SslClock::time_point now,
                                       std::chrono::milliseconds per_wait) {
    if (deadline == kSslNoDeadline) return per_wait;
    if (now >= deadline) return std::chrono::milliseconds::zero();
    return std::min(per_wait, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
}

int SslRead(SSL* ssl, void* buffer, int32_t* length) {
    return move_bytes(ssl, buffer, length, SSL_READ_DATA);
}

int SslWrite(SSL* ssl, const void* bytes, int32_t* length) {
    return move_bytes(ssl, bytes, length, SSL_WRITE);
}

int SslPending(SSL* ssl) {
    return ssl ? SSL_PENDING_BYTES(ssl) : 0;
}

int SslClose(SSL* ssl, SOCKET s) {
    if (!ssl) return kSslNullHandle;
    if (SslSocketUsable(s)) {
        // The peer's close-notify is awaited for a short while only, however it trickles in.
        SslSetDeadline(ssl, SslClock::now() + std::chrono::seconds(kSslCloseSeconds));
        for (int round = 0; round < kCloseRounds; ++round) {
            if (SSL_CLOSE_CONNECTION(ssl) != 0) break;
            const int result_class = SSL_CLASSIFY_RESULT(ssl, 0);
            if (result_class != kSslResultWantRead && result_class != kSslResultWantWrite) break;
        }
        SslDrainErrors();
    }
    QVCloseSocket(&s);
    SSL_RELEASE(ssl);
    return kSslOk;
}

int SslCloneConnection(SSL* ssl, SSL** out) {
    if (!ssl || !out) return kSslNullHandle;
    *out = SSL_CLONE(ssl);
    if (!*out) {
        SslDrainErrors();
        return kSslCloneFailed;
    }
    return kSslOk;
}

int SslCloneConnectionOnSocket(SSL* ssl, SSL** out, SOCKET s) {
    if (int status = SslCloneConnection(ssl, out)) return status;
    if (SSL_SET_FD(*out, s) != 1) SslDrainErrors();
    return kSslOk;
}

int SslEnableSessionCache(SSL* ssl) {
    if (!ssl) return kSslNullHandle;
    SSL_CTX_COMMAND(SSL_GET_CONTEXT(ssl), SSL_CTRL_SET_SESS_CACHE_MODE,
                    ssl->server ? kCacheServer : kCacheClient, nullptr);
    return kSslOk;
}

int SslGetMasterKey(SSL* ssl, uint8_t (&out)[kSslMasterKeyTextSize]) {
    if (!ssl) return kSslNullHandle;
    const SSL_SESSION* session = SSL_CURRENT_SESSION(ssl);
    if (!session) return kSslNoSession;
    copy_with_zero(SSL_SESSION_MASTER_KEY_BYTES(session), SSL_SESSION_MASTER_KEY_LENGTH(session),
                   int(kSslMasterKeyTextSize) - 1, out);
    return kSslOk;
}

int SslGetSessionId(SSL* ssl, uint8_t (&out)[kSslSessionIdTextSize]) {
    if (!ssl) return kSslNullHandle;
    const SSL_SESSION* session = SSL_CURRENT_SESSION(ssl);
    if (!session) return kSslNoSession;
    copy_with_zero(SSL_SESSION_ID_BYTES(session), SSL_SESSION_GET_ID_LENGTH(session),
                   int(kSslSessionIdTextSize) - 1, out);
    return kSslOk;
}

int SslCheckHandle(const void* handle) {
    return handle ? kSslOk : kSslNullHandle;
}
