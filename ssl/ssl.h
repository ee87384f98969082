// The TLS protocol engine as applications use it: protocol method tables, contexts and their
// settings, connections, the handshake, application data, the orderly close, the classification of a
// failed call and the session accessors. The records themselves are in ssl/ssl_local.h.
//
// Start-up: the toolkit's LIB_init, then SSL_ENGINE_REGISTER once (error texts and the connection
// view of the certificate-slot layer).
#pragma once

#include <cstdint>

#include "crypto/sslcert/sslcert.h"

// Declared by name only: an application handles these objects through pointers, and code that
// includes just this header cannot take their size or reach their members. Layout changes in
// ssl/ssl_local.h therefore leave such callers' source untouched.
struct BIO;
struct SSL;
struct SSL_CTX;
struct SSL_METHOD;
struct SSL_SESSION;
struct X509_STORE_CTX;

// Callbacks a connection has of its own, falling back to its context's when unset.
using SSL_INFO_CB = void (*)(const SSL* ssl, int where, int value);
using SSL_MSG_CB = void (*)(SSL* ssl, int where, int value, void* argument);
using SSL_WRITE_PROGRESS_CB = void (*)(SSL* ssl, int code, void* argument);

// Where-codes of the information callback.
inline constexpr int SSL_CB_LOOP = 0x01;
// The where-codes are bits that get combined, so a callback tests them with & and not ==. A client
// loop step arrives as 0x1001 and an exit as 0x1002; both carry 0x1000, and only the second has
// 0x02 set.
inline constexpr int SSL_CB_EXIT = 0x02;
inline constexpr int SSL_CB_READ = 0x04;
inline constexpr int SSL_CB_WRITE = 0x08;
// Shared by both alert directions: 0x4004 & 0x4000 and 0x4008 & 0x4000 are both non-zero. Telling
// a received alert from a sent one needs the READ or WRITE bit as well.
inline constexpr int SSL_CB_ALERT = 0x4000;
inline constexpr int SSL_CB_READ_ALERT = SSL_CB_ALERT | SSL_CB_READ;    // 0x4004
inline constexpr int SSL_CB_WRITE_ALERT = SSL_CB_ALERT | SSL_CB_WRITE;  // 0x4008
inline constexpr int SSL_CB_HANDSHAKE_START = 0x10;
inline constexpr int SSL_CB_HANDSHAKE_DONE = 0x20;
// The role bits 0x1000 (connect) and 0x2000 (accept) match the high digit of the SSLv3/TLSv1
// handshake states, where client states are 0x11xx and server states 0x21xx.
inline constexpr int SSL_CB_CONNECT_LOOP = 0x1000 | SSL_CB_LOOP;  // 0x1001
inline constexpr int SSL_CB_CONNECT_EXIT = 0x1000 | SSL_CB_EXIT;  // 0x1002
inline constexpr int SSL_CB_ACCEPT_LOOP = 0x2000 | SSL_CB_LOOP;   // 0x2001
inline constexpr int SSL_CB_ACCEPT_EXIT = 0x2000 | SSL_CB_EXIT;   // 0x2002

// Option bits (a context's options are copied into each new connection).
inline constexpr uint32_t SSL_OP_V2_RESUMED_ID_UNCHECKED = 0x1;
// Each option is a single bit, so options combine with |. The values 0x4, 0x2000, 0x4000 and
// 0x8000 have no name in this list.
inline constexpr uint32_t SSL_OP_SHORT_V2_CHALLENGE = 0x2;
inline constexpr uint32_t SSL_OP_RESUME_CIPHER_CHANGE = 0x8;
inline constexpr uint32_t SSL_OP_V2_RESUMED_CERT_TYPE = 0x10;
// Bit 0x20 raises the SSLv3/TLSv1 record limits by SSL3_RT_MAX_EXTRA: the plaintext limit goes
// from 16384 to 32768 and the encrypted limit from 18432 to 34816.
inline constexpr uint32_t SSL_OP_LARGE_RECORDS = 0x20;
inline constexpr uint32_t SSL_OP_NO_V2_ROLLBACK_CHECK = 0x40;
inline constexpr uint32_t SSL_OP_DH_KEY_EXCHANGE_WITHOUT_LENGTH = 0x80;
inline constexpr uint32_t SSL_OP_RSA_KEY_EXCHANGE_WITHOUT_LENGTH = 0x100;
inline constexpr uint32_t SSL_OP_TLS_BLOCK_PADDING_VARIANT = 0x200;
inline constexpr uint32_t SSL_OP_PREMASTER_CONNECTION_VERSION = 0x400;
inline constexpr uint32_t SSL_OP_HELLO_RESTARTS_AT_CLIENT_CERT = 0x800;
inline constexpr uint32_t SSL_OP_ANON_DH_ZERO_SIG_LENGTH = 0x1000;
inline constexpr uint32_t SSL_OP_TEMP_RSA_3_PRIMES = 0x10000;
inline constexpr uint32_t SSL_OP_SHUTDOWN_BOTH_AT_ONCE = 0x20000;
inline constexpr uint32_t SSL_OP_QUIET_SHUTDOWN = 0x40000;
inline constexpr uint32_t SSL_OP_KEEP_DH_LEADING_ZEROS = 0x80000;
inline constexpr uint32_t SSL_OP_SINGLE_DH_USE = 0x100000;
inline constexpr uint32_t SSL_OP_EPHEMERAL_RSA = 0x200000;
inline constexpr uint32_t SSL_OP_RESUME_ENDS_AFTER_CLIENT_FINISHED = 0x400000;
inline constexpr uint32_t SSL_OP_FULL_ENDS_AFTER_CLIENT_FINISHED = 0x800000;
inline constexpr uint32_t SSL_OP_NO_SSLv2 = 0x1000000;
inline constexpr uint32_t SSL_OP_NO_SSLv3 = 0x2000000;
inline constexpr uint32_t SSL_OP_NO_TLSv1 = 0x4000000;
inline constexpr uint32_t SSL_OP_TEST_ALTER_KEY_VALUE = 0x08000000;
inline constexpr uint32_t SSL_OP_TEST_ALTER_KEY_MATERIAL = 0x10000000;
inline constexpr uint32_t SSL_OP_CA_NAMES_LENGTH_FORM = 0x20000000;
inline constexpr uint32_t SSL_OP_V2_ONLY_WHEN_ALL_V2 = 0x40000000;
// This takes the top bit, which is why option words are uint32_t throughout. Held in an int32_t
// the same bit would be the sign.
inline constexpr uint32_t SSL_OP_PREFER_NULL_OR_EXPORT_ON_RESUME = 0x80000000;

// Verify mode bits.
inline constexpr int SSL_VERIFY_NONE = 0;
// SSL_VERIFY_NONE is the absence of bits, so mode & SSL_VERIFY_NONE is 0 for every mode and it has
// to be compared with ==. The other two are bits: both together give 3.
inline constexpr int SSL_VERIFY_PEER = 1;
inline constexpr int SSL_VERIFY_FAIL_IF_NO_PEER_CERT = 2;

// Results of SSL_CLASSIFY_RESULT.
inline constexpr int SSL_ERROR_NONE = 0;
// Unlike the verify modes these are plain codes, to be compared whole: 3 is SSL_ERROR_WANT_WRITE,
// not SSL_ERROR_SSL joined with SSL_ERROR_WANT_READ.
inline constexpr int SSL_ERROR_SSL = 1;
inline constexpr int SSL_ERROR_WANT_READ = 2;
inline constexpr int SSL_ERROR_WANT_WRITE = 3;
inline constexpr int SSL_ERROR_WANT_X509_LOOKUP = 4;
inline constexpr int SSL_ERROR_SYSCALL = 5;
inline constexpr int SSL_ERROR_ZERO_RETURN = 6;
inline constexpr int SSL_ERROR_WANT_CONNECT = 7;

// Command numbers of SSL_CTX_COMMAND (the others go to the method's context-control slot).
inline constexpr int SSL_CTRL_NEED_TMP_RSA = 1;
// Command numbers are identifiers, not bits. Since unhandled ones are passed on to the method's
// context-control slot, the context code and the method tables must agree on them, and renumbering
// one means changing both sides.
inline constexpr int SSL_CTRL_SET_TMP_RSA = 2;
inline constexpr int SSL_CTRL_SET_TMP_DH = 3;
inline constexpr int SSL_CTRL_SET_TMP_RSA_CB = 4;
inline constexpr int SSL_CTRL_SET_TMP_DH_CB = 5;
inline constexpr int SSL_CTRL_GET_SESSION_REUSED = 8;
inline constexpr int SSL_CTRL_CLEAR_NUM_RENEGOTIATIONS = 9;
inline constexpr int SSL_CTRL_GET_TOTAL_RENEGOTIATIONS = 10;
inline constexpr int SSL_CTRL_GET_FLAGS = 11;
inline constexpr int SSL_CTRL_EXTRA_CHAIN_CERT = 12;
inline constexpr int SSL_CTRL_NEED_TMP_RSA_EXPORT = 13;
inline constexpr int SSL_CTRL_NEED_TMP_RSA_1024 = 14;
inline constexpr int SSL_CTRL_SET_TMP_RSA_KEY = 15;
inline constexpr int SSL_CTRL_SET_TMP_RSA_1024 = 16;
inline constexpr int SSL_CTRL_ADD_CHAIN_CERT = 17;
inline constexpr int SSL_CTRL_FREE_CHAIN_CERTS = 18;
inline constexpr int SSL_CTRL_SESS_NUMBER = 20;
inline constexpr int SSL_CTRL_SESS_CONNECT = 21;
inline constexpr int SSL_CTRL_SESS_CONNECT_GOOD = 22;
inline constexpr int SSL_CTRL_SESS_CONNECT_RENEGOTIATE = 23;
inline constexpr int SSL_CTRL_SESS_ACCEPT = 24;
inline constexpr int SSL_CTRL_SESS_ACCEPT_GOOD = 25;
inline constexpr int SSL_CTRL_SESS_ACCEPT_RENEGOTIATE = 26;
inline constexpr int SSL_CTRL_SESS_HIT = 27;
inline constexpr int SSL_CTRL_SESS_CB_HIT = 28;
inline constexpr int SSL_CTRL_SESS_MISSES = 29;
inline constexpr int SSL_CTRL_SESS_TIMEOUTS = 30;
inline constexpr int SSL_CTRL_SESS_CACHE_FULL = 31;
inline constexpr int SSL_CTRL_SET_SESS_CACHE_SIZE = 42;
inline constexpr int SSL_CTRL_GET_SESS_CACHE_SIZE = 43;
inline constexpr int SSL_CTRL_SET_SESS_CACHE_MODE = 44;
inline constexpr int SSL_CTRL_GET_SESS_CACHE_MODE = 45;
inline constexpr int SSL_CTRL_GET_REFERENCES = 55;
inline constexpr int SSL_CTRL_SET_PKEY_ITEM_VALUE = 56;
inline constexpr int SSL_CTRL_SET_PKEY_BOUND_FIELD = 57;
inline constexpr int SSL_CTRL_SET_PKEY_BOUND_SMALL = 58;

// Flags of SSL_CTX_SET_TMP_KEYS.
inline constexpr int SSL_TMP_RSA_512 = 0x1;
// These are bits, so one call can ask for several keys: SSL_TMP_RSA_512 | SSL_TMP_DH_1024 is 0x5.
// SSL_TMP_RSA_1024 (0x10) equals the command number SSL_CTRL_SET_TMP_RSA_1024 (16), but the two go
// to different functions and are not interchangeable.
inline constexpr int SSL_TMP_DH_512 = 0x2;
inline constexpr int SSL_TMP_DH_1024 = 0x4;
inline constexpr int SSL_TMP_DH_2048 = 0x8;
inline constexpr int SSL_TMP_RSA_1024 = 0x10;

// Engine start-up: installs the engine's error texts and hands the certificate-slot layer its view
// of a connection. Harmless when repeated. 1.
int SSL_ENGINE_REGISTER();

// Method tables: the same static table on every call, never null.
const SSL_METHOD* SSLV2_CLIENT_TABLE();
const SSL_METHOD* SSLV2_SERVER_TABLE();
const SSL_METHOD* SSLV3_CLIENT_TABLE();
const SSL_METHOD* SSLV3_SERVER_TABLE();
const SSL_METHOD* TLSV1_CLIENT_TABLE();
const SSL_METHOD* TLSV1_SERVER_TABLE();
const SSL_METHOD* SSLV23_CLIENT_TABLE();
const SSL_METHOD* SSLV23_SERVER_TABLE();

// Contexts.
SSL_CTX* SSL_CTX_NEW(const SSL_METHOD* method);
void SSL_CTX_RELEASE(SSL_CTX* ctx);
// Options are copied when a connection is made, so bits added here reach connections created
// afterwards; existing ones keep the copy that SSL_GET_OPTIONS reports. Set them before SSL_NEW.
uint32_t SSL_CTX_ADD_OPTIONS(SSL_CTX* ctx, uint32_t bits);
int SSL_CTX_SET_CIPHER_STRING(SSL_CTX* ctx, const char* text);
// One entry serves commands with different operands: a number travels in value, an object or
// callback in pointer, and the command decides which counts.
int32_t SSL_CTX_COMMAND(SSL_CTX* ctx, int command, int32_t value, void* pointer);
void SSL_CTX_SET_VERIFY_MODE(SSL_CTX* ctx, int mode);
void SSL_CTX_SET_VERIFY_CALLBACK(SSL_CTX* ctx, SSLCERT_STORE_VERIFY_CB callback);
void SSL_CTX_SET_CHAIN_VERIFY_CALLBACK(SSL_CTX* ctx, SSLCERT_CHAIN_VERIFY_CB callback, void* argument);
int SSL_CTX_SET_TMP_KEYS(SSL_CTX* ctx, int flags, int use_callback);
int SSL_CTX_USE_CERTIFICATE_ASN1(SSL_CTX* ctx, const uint8_t* der, int32_t length);
int SSL_CTX_USE_RSAPRIVATEKEY_ASN1(SSL_CTX* ctx, const uint8_t* der, int32_t length);
// Certificate and key are loaded by separate calls, so a mismatch between them can be found only
// once both are in place.
int SSL_CTX_CHECK_PRIVATE_KEY(SSL_CTX* ctx);

// Connections.
SSL* SSL_NEW(SSL_CTX* ctx);
void SSL_RELEASE(SSL* ssl);
SSL* SSL_CLONE(SSL* ssl);
SSL_CTX* SSL_GET_CONTEXT(const SSL* ssl);
int32_t SSL_GET_STATE(const SSL* ssl);
uint32_t SSL_GET_OPTIONS(const SSL* ssl);
BIO* SSL_get_write_bio(const SSL* ssl);
BIO* STRUCT_fourth_word(const SSL* ssl);  // the read I/O object
void SSL_SET_VERIFY_MODE(SSL* ssl, int mode);
int SSL_GET_VERIFY_MODE(const SSL* ssl);
void SSL_SET_VERIFY_CALLBACK(SSL* ssl, SSLCERT_STORE_VERIFY_CB callback);
SSLCERT_STORE_VERIFY_CB SSL_GET_VERIFY_CALLBACK(const SSL* ssl);
void SSL_SET_VERIFY_DEPTH(SSL* ssl, int depth);
int SSL_GET_VERIFY_DEPTH(const SSL* ssl);
// This callback has no argument of its own, unlike the message and write-progress ones, so it must
// find its data through the connection pointer.
void SSL_SET_INFO_CALLBACK(SSL* ssl, SSL_INFO_CB callback);
SSL_INFO_CB SSL_GET_INFO_CALLBACK(const SSL* ssl);
// Callback and argument are set together but read by two getters. Code that wraps an installed
// callback has to fetch both before setting its own.
void SSL_SET_MSG_CALLBACK(SSL* ssl, SSL_MSG_CB callback, void* argument);
SSL_MSG_CB SSL_GET_MSG_CALLBACK(const SSL* ssl);
void* SSL_GET_MSG_CALLBACK_ARG(const SSL* ssl);
void SSL_SET_WRITE_PROGRESS_CALLBACK(SSL* ssl, SSL_WRITE_PROGRESS_CB callback, void* argument);
SSL_WRITE_PROGRESS_CB SSL_GET_WRITE_PROGRESS_CALLBACK(const SSL* ssl);
void* SSL_GET_WRITE_PROGRESS_CALLBACK_ARG(const SSL* ssl);
void SSL_SET_READ_AHEAD(SSL* ssl, int flag);
int SSL_GET_READ_AHEAD(const SSL* ssl);
// A length of 127 gives -1 and 128 gives 128, so the result tells whether the request was
// accepted.
int SSL_SET_WRITE_BUFFER_LEN(SSL* ssl, int length);  // length, or -1 below 128
int SSL_SET_READ_BUFFER_LEN(SSL* ssl, int length);
int SSL_GET_WRITE_BUFFER_LEN(const SSL* ssl);
int SSL_GET_READ_BUFFER_LEN(const SSL* ssl);
int SSL_SET_SESSION_ID_CONTEXT(SSL* ssl, const uint8_t* bytes, uint32_t length);

// Data path.
int SSL_SET_FD(SSL* ssl, int socket);
// The role has to be settled before the handshake, because client and server walk different state
// sequences.
int SSL_BECOME_CLIENT(SSL* ssl);
int SSL_BECOME_SERVER(SSL* ssl);
int SSL_DO_HANDSHAKE(SSL* ssl);
int SSL_READ_DATA(SSL* ssl, void* buffer, int length);
// An interrupted SSLv3/TLSv1 write leaves its record in the write buffer, with the bytes already
// sent and the caller's buffer noted in SSL3_CONN_STATE. A retry therefore continues the same data
// and is not a place to pass new data.
int SSL_WRITE(SSL* ssl, const void* buffer, int length);
// Bytes counted here have already left the socket, so waiting for it to become readable can stall
// while they sit unread. Reading 400 bytes of a 1000-byte record leaves 600; drain them before
// waiting.
int SSL_PENDING_BYTES(const SSL* ssl);
int SSL_CLOSE_CONNECTION(SSL* ssl);
// Takes the failed call's own result, unchanged. It looks at the connection as it stands now, so
// another operation on the same connection in between could alter the answer.
int SSL_CLASSIFY_RESULT(const SSL* ssl, int result);

// Sessions.
SSL_SESSION* SSL_CURRENT_SESSION(const SSL* ssl);
// The key is binary and may contain zero bytes, so it is read with SSL_SESSION_MASTER_KEY_LENGTH
// and not as a string. It is secret: keep it out of logs.
const uint8_t* SSL_SESSION_MASTER_KEY_BYTES(const SSL_SESSION* session);
int SSL_SESSION_MASTER_KEY_LENGTH(const SSL_SESSION* session);
// Also binary, and to be read with its length, which can be 0 when a server offers no resumption.
const uint8_t* SSL_SESSION_ID_BYTES(const SSL_SESSION* session);
int SSL_SESSION_GET_ID_LENGTH(const SSL_SESSION* session);
