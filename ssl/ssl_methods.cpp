// The protocol method tables: four read-only base tables (SSLv3, TLSv1, SSLv23, SSLv2) and the eight
// application tables, each a copy of a base table with its role's handshake entry and its
// version-to-method lookup filled in. All are constant data, so no table is ever built at run time.
#include "ssl/s23_engine.h"
#include "ssl/s2_engine.h"
#include "ssl/s3_engine.h"
#include "ssl/ssl_err.h"
#include "ssl/ssl_local.h"

// Holds the dispatch tables a connection calls its protocol through, and the lookups that turn a
// version number into such a table. A base table lacks a version lookup. The client and server
// tables are by-value copies with one handshake slot and the lookup replaced, so a client table
// keeps the base's accept entry and a server table its connect entry. A slot with no meaning for a
// protocol records an error and returns 0 or null, or holds a small constant function. The SSLv23
// table joins the SSLv3/TLSv1 and SSLv2 cipher lists, and its lookup hands out the single-version
// tables.
int SSL_UNDEFINED_FUNCTION(SSL*) {
    SSL_error(SSL_F_SSL_UNDEFINED_FUNCTION, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
}
int SSL_UNDEFINED_PEEK(SSL* ssl, void*, int) { return SSL_UNDEFINED_FUNCTION(ssl); }
const SSL_METHOD* SSL_BAD_METHOD(int) {
    SSL_error(SSL_F_SSL_BAD_METHOD, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return nullptr;
}
int SSL_UNDEFINED_ENC(SSL* ssl, int) { return SSL_UNDEFINED_FUNCTION(ssl); }
int SSL_UNDEFINED_MAC(SSL* ssl, uint8_t*, int) { return SSL_UNDEFINED_FUNCTION(ssl); }
int SSL_UNDEFINED_MASTER_SECRET(SSL* ssl, uint8_t*, const uint8_t*, int) { return SSL_UNDEFINED_FUNCTION(ssl); }
int SSL_UNDEFINED_CHANGE_CIPHER_STATE(SSL* ssl, int) { return SSL_UNDEFINED_FUNCTION(ssl); }
int SSL_UNDEFINED_FINISH_MAC(SSL* ssl, EVP_MD_CTX*, EVP_MD_CTX*, const char*, int, uint8_t*) {
    return SSL_UNDEFINED_FUNCTION(ssl);
}
// The SSLv23 and SSLv2 tables point here, so their encryption slot is a valid address and not
// null.
const SSL_ENC_TABLE SSL_UNDEFINED_ENC_TABLE = SSL_UNDEFINED_ENC_TABLE_INIT;

// In seconds. The session code uses it when the context sets no timeout of its own; SSLv23 and
// SSLv2 share the shorter value below.
int32_t SSL3_SESSION_TIMEOUT() { return 7200; }
int32_t SSL23_SESSION_TIMEOUT() { return 300; }

// SSLv23 cipher slots: the SSLv3/TLSv1 suites first, then the SSLv2 ones; 3-byte wire form.
int SSL23_CIPHER_COUNT() { return SSL3_CIPHER_COUNT() + SSL2_CIPHER_COUNT(); }

// If there were 10 SSLv3 suites, index 9 would be the last of them and index 12 would become SSLv2
// index 2. An index past both lists is passed on, reduced, to SSL2_CIPHER_AT.
const SSL_CIPHER* SSL23_CIPHER_AT(unsigned index) {
    const unsigned v3 = static_cast<unsigned>(SSL3_CIPHER_COUNT());
    return index < v3 ? SSL3_CIPHER_AT(index) : SSL2_CIPHER_AT(index - v3);
}

// A 3-byte element whose first byte is 0 carries an SSLv3/TLSv1 suite number in its last two bytes.
const SSL_CIPHER* SSL23_CIPHER_FROM_WIRE(const uint8_t* bytes) {
    // A leading 0 does not settle the matter: when no SSLv3 suite has that number, all three bytes
    // are still tried as an SSLv2 cipher.
    const SSL_CIPHER* cipher = bytes[0] == 0 ? SSL3_CIPHER_FROM_WIRE(bytes + 1) : nullptr;
    return cipher != nullptr ? cipher : SSL2_CIPHER_FROM_WIRE(bytes);
}

int SSL23_CIPHER_TO_WIRE(const SSL_CIPHER* cipher, uint8_t* out) {
    // A null buffer only asks for the element size. Otherwise the low 24 bits of the id are
    // written high byte first and the top byte is dropped: 0x03000005 gives 00 00 05, and
    // 0x02010080 gives 01 00 80.
    if (out != nullptr) {
        out[0] = static_cast<uint8_t>(cipher->id >> 16);
        out[1] = static_cast<uint8_t>(cipher->id >> 8);
        out[2] = static_cast<uint8_t>(cipher->id);
    }
    return 3;
}

namespace {

// Fills slots where a protocol has nothing to do but the caller must see success, unlike
// SSL_UNDEFINED_FUNCTION, which records an error and returns 0.
int always_one(SSL*) { return 1; }
int no_pending(const SSL*) { return 0; }
int32_t no_ctrl(SSL*, int, int32_t, void*) { return 0; }
int32_t no_ctx_ctrl(SSL_CTX*, int, int32_t, void*) { return 0; }

// The entries are positional, so their order must follow the fields of SSL_METHOD. SSL_BAD_METHOD
// stands in the lookup slot until client_of or server_of replaces it.
constexpr SSL_METHOD g_sslv3_base = {
    0x300, SSL3_NEW, SSL3_RESET_STATE, SSL3_RELEASE_STATE, SSL_UNDEFINED_FUNCTION, SSL_UNDEFINED_FUNCTION,
    SSL3_READ_DATA, SSL3_PEEK_DATA, SSL3_WRITE_DATA, SSL3_CLOSE, SSL3_REQUEST_RENEGOTIATION,
    SSL3_START_RENEGOTIATION, SSL3_CTRL, SSL3_CTX_CTRL, SSL3_CIPHER_FROM_WIRE, SSL3_CIPHER_TO_WIRE,
    SSL3_PENDING_BYTES, SSL3_CIPHER_COUNT, SSL3_CIPHER_AT, SSL_BAD_METHOD, SSL3_SESSION_TIMEOUT, &SSLV3_ENC_DATA,
};

// Shares its data, control and cipher functions with SSLv3; the version, the state functions and
// the encryption table differ.
constexpr SSL_METHOD g_tlsv1_base = {
    0x301, TLSV1_NEW, TLSV1_CLEAR, TLSV1_FREE, SSL_UNDEFINED_FUNCTION, SSL_UNDEFINED_FUNCTION,
    SSL3_READ_DATA, SSL3_PEEK_DATA, SSL3_WRITE_DATA, SSL3_CLOSE, SSL3_REQUEST_RENEGOTIATION,
    SSL3_START_RENEGOTIATION, SSL3_CTRL, SSL3_CTX_CTRL, SSL3_CIPHER_FROM_WIRE, SSL3_CIPHER_TO_WIRE,
    SSL3_PENDING_BYTES, SSL3_CIPHER_COUNT, SSL3_CIPHER_AT, SSL_BAD_METHOD, SSL3_SESSION_TIMEOUT, &TLSV1_ENC_DATA,
};

// Carries TLSv1's version and state functions. SSL_SET_SSL_METHOD compares versions, so moving
// from this table to a TLSv1 one swaps the pointer and keeps the state, while moving to SSLv3 or
// SSLv2 frees it and builds it anew.
constexpr SSL_METHOD g_sslv23_base = {
    0x301, TLSV1_NEW, TLSV1_CLEAR, TLSV1_FREE, SSL_UNDEFINED_FUNCTION, SSL_UNDEFINED_FUNCTION,
    SSL23_READ, SSL_UNDEFINED_PEEK, SSL23_WRITE, SSL_UNDEFINED_FUNCTION, SSL_UNDEFINED_FUNCTION,
    always_one, SSL3_CTRL, SSL3_CTX_CTRL, SSL23_CIPHER_FROM_WIRE, SSL23_CIPHER_TO_WIRE,
    no_pending, SSL23_CIPHER_COUNT, SSL23_CIPHER_AT, SSL_BAD_METHOD, SSL23_SESSION_TIMEOUT,
    &SSL_UNDEFINED_ENC_TABLE,
};

constexpr SSL_METHOD g_sslv2_base = {
    2, SSL2_CREATE_STATE, SSL2_RESET_STATE, SSL2_RELEASE_STATE, SSL_UNDEFINED_FUNCTION, SSL_UNDEFINED_FUNCTION,
    SSL2_READ, SSL2_PEEK, SSL2_WRITE, SSL2_SHUTDOWN, always_one,
    always_one, no_ctrl, no_ctx_ctrl, SSL2_CIPHER_FROM_WIRE, SSL2_CIPHER_TO_WIRE,
    SSL2_PENDING, SSL2_CIPHER_COUNT, SSL2_CIPHER_AT, SSL_BAD_METHOD, SSL23_SESSION_TIMEOUT,
    &SSL_UNDEFINED_ENC_TABLE,
};

using HandshakeSlot = int (*)(SSL*);
using VersionLookup = const SSL_METHOD* (*)(int);

// The base arrives by value, so the shared base table stays untouched and the result can be a
// compile-time constant.
constexpr SSL_METHOD client_of(SSL_METHOD base, HandshakeSlot connect, VersionLookup lookup) {
    base.ssl_connect = connect;
    base.get_ssl_method = lookup;
    return base;
}
constexpr SSL_METHOD server_of(SSL_METHOD base, HandshakeSlot accept, VersionLookup lookup) {
    base.ssl_accept = accept;
    base.get_ssl_method = lookup;
    return base;
}

constexpr SSL_METHOD g_sslv3_client = client_of(g_sslv3_base, SSL3_CONNECT, SSLV3_CLIENT_GET_METHOD);
constexpr SSL_METHOD g_sslv3_server = server_of(g_sslv3_base, SSL3_ACCEPT, SSLV3_SERVER_GET_METHOD);
constexpr SSL_METHOD g_tlsv1_client = client_of(g_tlsv1_base, SSL3_CONNECT, TLSV1_CLIENT_GET_METHOD);
constexpr SSL_METHOD g_tlsv1_server = server_of(g_tlsv1_base, SSL3_ACCEPT, TLSV1_SERVER_GET_METHOD);
constexpr SSL_METHOD g_sslv2_client = client_of(g_sslv2_base, SSL2_CONNECT, SSLV2_CLIENT_GET_METHOD);
constexpr SSL_METHOD g_sslv2_server = server_of(g_sslv2_base, SSL2_ACCEPT, SSLV2_SERVER_GET_METHOD);
// Only the handshake and the lookup differ from the SSLv23 base; reads and writes still go to the
// SSL23 functions until the connection's method is switched.
constexpr SSL_METHOD g_sslv23_client = client_of(g_sslv23_base, SSL23_CONNECT, SSLV23_CLIENT_GET_METHOD);
constexpr SSL_METHOD g_sslv23_server = server_of(g_sslv23_base, SSL23_ACCEPT, SSLV23_SERVER_GET_METHOD);

}  // namespace

const SSL_METHOD* SSLV3_BASE_TABLE() { return &g_sslv3_base; }
const SSL_METHOD* TLSV1_BASE_TABLE() { return &g_tlsv1_base; }
const SSL_METHOD* SSLV23_BASE_TABLE() { return &g_sslv23_base; }
const SSL_METHOD* SSLV2_BASE_TABLE() { return &g_sslv2_base; }

const SSL_METHOD* SSLV3_CLIENT_TABLE() { return &g_sslv3_client; }
const SSL_METHOD* SSLV3_SERVER_TABLE() { return &g_sslv3_server; }
const SSL_METHOD* TLSV1_CLIENT_TABLE() { return &g_tlsv1_client; }
const SSL_METHOD* TLSV1_SERVER_TABLE() { return &g_tlsv1_server; }
const SSL_METHOD* SSLV2_CLIENT_TABLE() { return &g_sslv2_client; }
const SSL_METHOD* SSLV2_SERVER_TABLE() { return &g_sslv2_server; }
const SSL_METHOD* SSLV23_CLIENT_TABLE() { return &g_sslv23_client; }
const SSL_METHOD* SSLV23_SERVER_TABLE() { return &g_sslv23_server; }

// The single-version lookups match exactly: 0x301 given to an SSLv3 table yields null, not a
// neighbouring version. They record no error, so the caller can try another table, as
// SSL_SET_SESSION does.
const SSL_METHOD* SSLV3_CLIENT_GET_METHOD(int version) { return version == 0x300 ? &g_sslv3_client : nullptr; }
const SSL_METHOD* SSLV3_SERVER_GET_METHOD(int version) { return version == 0x300 ? &g_sslv3_server : nullptr; }
const SSL_METHOD* TLSV1_CLIENT_GET_METHOD(int version) { return version == 0x301 ? &g_tlsv1_client : nullptr; }
const SSL_METHOD* TLSV1_SERVER_GET_METHOD(int version) { return version == 0x301 ? &g_tlsv1_server : nullptr; }
const SSL_METHOD* SSLV2_CLIENT_GET_METHOD(int version) { return version == 2 ? &g_sslv2_client : nullptr; }
const SSL_METHOD* SSLV2_SERVER_GET_METHOD(int version) { return version == 2 ? &g_sslv2_server : nullptr; }

// Maps to a table that speaks one version. 0x301 gives the TLSv1 table, not the SSLv23 one,
// although both carry that number.
const SSL_METHOD* SSLV23_CLIENT_GET_METHOD(int version) {
    switch (version) {
        case 2: return &g_sslv2_client;
        case 0x300: return &g_sslv3_client;
        case 0x301: return &g_tlsv1_client;
        default: return nullptr;
    }
}

// The role is kept through the lookup: a server table leads to server tables, so a switch of
// version cannot change the side a connection plays.
const SSL_METHOD* SSLV23_SERVER_GET_METHOD(int version) {
    switch (version) {
        case 2: return &g_sslv2_server;
        case 0x300: return &g_sslv3_server;
        case 0x301: return &g_tlsv1_server;
        default: return nullptr;
    }
}
