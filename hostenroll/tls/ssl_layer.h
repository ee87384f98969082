// The TLS communication layer between the agent's client libraries and the TLS toolkit: one-time
// toolkit start-up (lock table, library context, seeding of the toolkit's generator), contexts for
// the client or server role with one of two fixed cipher sets, connections, the pin on the server
// certificate server.cer, TCP connect with a time limit, the handshake, reads, writes and the
// orderly close; and the server role's credentials (custom.cer or server.cer and server.key).
//
// Every operation returns an int: 0 for success, else a 20xxx SslStatus. SslRead and SslWrite
// return a result class (SslResultClass) instead. The toolkit's own queued errors never leave the
// layer: after a failed toolkit call the calling thread's error queue is emptied.
//
// The client accepts a server only when its certificate is byte for byte the DER of server.cer,
// besides matching it field by field.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/wipe.h"
#include "platform/win32/winsock.h"

struct SSL;
struct SSL_CTX;
struct X509;
struct X509_STORE_CTX;

enum SslStatus : int {
    kSslOk = 0,
    kSslHostNotFound = 20001,       // host name not found
    kSslSocketSetupFailed = 20002,  // socket or SO_LINGER set-up failed
    kSslConnectFailed = 20003,      // no TCP connection: refused, failed or timed out (failover)
    kSslNoServerCertFile = 20007,   // neither custom.cer nor server.cer in the server data directory
    kSslNoKeyMemory = 20009,        // no memory for the private key
    kSslNoDataDirectory = 20010,    // no server data directory
    kSslNoKeyFile = 20011,          // no server.key in the server data directory
    kSslNoCertBytes = 20012,        // certificate bytes missing or empty
    kSslNoKeyBytes = 20013,         // private-key bytes missing or empty
    kSslAttachTooSlow = 20014,      // attaching the socket took 3 seconds or more
    kSslNullHandle = 20015,         // null connection, null callback, or null key reference
    kSslBadVerifyType = 20016,      // unknown verify type
    kSslBadCredentialMode = 20017,  // unknown credential mode
    kSslFileMissing = 20019,        // file does not exist
    kSslCertRefused = 20020,        // certificate not accepted by the toolkit
    kSslKeyRefused = 20021,         // private key not accepted, or not the certificate's key
    kSslBadKeyFile = 20022,         // key file unreadable, empty or malformed
    kSslHandshakeFailed = 20023,    // handshake failed
    kSslCloneFailed = 20024,        // connection could not be cloned
    kSslSeedFailed = 20025,         // seeding the toolkit's random generator failed
    kSslCertFileUnreadable = 20028, // certificate file unreadable or empty
    kSslSetupFailed = 20032,        // library context, temporary keys, cipher set or string failed
    kSslCleanupFailed = 20033,      // toolkit clean-up failed
    kSslNoContext = 20034,          // context not created
    kSslNoSession = 20040,          // no current session
    kSslNoConnection = 20041,       // connection not created
};

// What SslRead and SslWrite return when nothing moved.
enum SslResultClass : int {
    kSslResultDone = 0,
    kSslResultToolkitError = 1,
    kSslResultWantRead = 2,
    kSslResultWantWrite = 3,
    kSslResultWantCertLookup = 4,
    kSslResultSystemError = 5,  // a system error, or the connection ended without a close-notify
    kSslResultPeerClosed = 6,   // the peer closed the TLS connection cleanly
    kSslResultWantConnect = 7,
};

// Codes of the whole-file and key-file readers (shared with the certificate utilities).
enum SslFileStatus : int {
    kQVFileNoMemory = 19001,
    kQVFileCannotOpen = 19004,     // missing, or not a regular file (a folder, FIFO or device)
    kQVFileUnreadable = 19011,     // empty, over the cap, or the whole file did not arrive
    kSslKeyFileMalformed = 19301,  // shorter than its length says, or longer than the caller's room
    kSslKeyFileCannotOpen = 19303,
    kSslKeyFileEmpty = 19304,
};

// Roles: 1 is the client; any other value is the server.
inline constexpr int kSslRoleClient = 1;
inline constexpr int kSslRoleServer = 2;

// Cipher sets: 1 = "AES128-SHA" on the SSLv3 methods; 2 = "RC4:3DES" on the version-negotiating
// methods. Export-grade suites are never offered (":!EXP" is added to both strings).
inline constexpr int kSslCipherSetAes = 1;
inline constexpr int kSslCipherSetRc4 = 2;

// Verify types of SslSetVerify: 2 pins by certificate equality (SslVerifyPeerCallback), 3 by the
// issuing key (SslVerifyPeerCallbackEx), 5 runs the caller's own chain-verify callback.
inline constexpr int kSslVerifyEqual = 2;
inline constexpr int kSslVerifyIssuer = 3;
inline constexpr int kSslVerifyCustom = 5;

// Credential modes of SslSetCredentials: 0 certificate and RSA private key as DER, installed and
// checked against each other; 1 certificate only, with a key reference that must be non-null.
inline constexpr int kSslCredentialsCertAndKey = 0;
inline constexpr int kSslCredentialsCertOnly = 1;

// Room the session accessors write: the master key (at most 48 bytes) or the session id (at most
// 32) and a terminating zero byte.
inline constexpr size_t kSslMasterKeyTextSize = 49;
inline constexpr size_t kSslSessionIdTextSize = 33;

// The longest path the layer builds from a directory and a file name.
inline constexpr size_t kSslMaxPath = 1023;
// The most bytes of server.key that are read.
inline constexpr int32_t kSslKeyFileMaxRead = 4096;
// The largest file the whole-file reader takes: far above any single DER certificate.
inline constexpr size_t kQVWholeFileMaxBytes = 64 * 1024;

// The trusted certificate: the DER of server.cer. The pin callbacks receive its address as their
// argument.
struct SslTrustedCert {
    std::vector<uint8_t> der;
};

// A chain-verify callback: (verification context of the peer's chain, argument) -> 1 accept,
// 0 reject.
using SslChainVerifyCallback = int (*)(X509_STORE_CTX* context, void* argument);

// ---------------------------------------------------------------------------------------------
// Start-up and contexts

// The longest wait, in seconds, for a TCP connection to the admin server (2 until set).
void SslSetConnectTimeout(int32_t seconds);
// Once per process (0 at once when already done): lock table, library context, seeding of the
// toolkit's generator from the agent's random pool. 0, 20032, 20025.
int SslLibraryInit();
// Undoes SslLibraryInit; nothing when not initialised. 0, 20033.
int SslLibraryCleanup();
// A new context for the role and cipher set, with SSLv2 and the session cache off. 0, 20034,
// 20032, or the code of SslLibraryInit.
int SslNewContextEx(SSL_CTX** out, int role, int cipher_set);
// SslNewContextEx with cipher set 2.
int SslNewContext(SSL_CTX** out, int role);
// Drops the caller's reference on the context.
void SslFreeContext(SSL_CTX* context);
// A new connection on the context. 0, 20041.
int SslNewConnection(SSL_CTX* context, SSL** out);

// ---------------------------------------------------------------------------------------------
// Peer verification

// Requires and verifies the peer's certificate on the connection and its context, through the
// chain-verify callback that the verify type names (callback is used by type 5 only). 0, 20015,
// 20016.
int SslSetVerify(SSL* ssl, SslChainVerifyCallback callback, void* argument, int verify_type);
// Loads directory\server.cer into the process-wide trusted certificate and pins the connection to
// it. 0, 20028, or the code of SslSetVerify.
int SslTrustServerCert(SSL* ssl, const char* cert_directory);
// Accepts the peer when its certificate equals the trusted one (argument: an SslTrustedCert*):
// every compared field and the whole DER. 1 accept, 0 reject.
int SslVerifyPeerCallback(X509_STORE_CTX* context, void* argument);
// Accepts the peer when its certificate is signed by the trusted certificate's key.
int SslVerifyPeerCallbackEx(X509_STORE_CTX* context, void* argument);
// 1 when version, validity texts, issuer, subject, serial, key size and extension count agree.
int SslCompareCertificates(X509* a, X509* b);
// Reads a whole certificate file. 0, 20028 (out left empty).
int SslLoadCertificateFile(const char* path, std::vector<uint8_t>* out);
// Reads a whole regular file of at most kQVWholeFileMaxBytes into out, without blocking on a FIFO
// or a device. 0, 19004 (missing or not a regular file), 19011 (empty, too large or short), 19001.
int QVReadWholeFile(const char* path, std::vector<uint8_t>* out);

// ---------------------------------------------------------------------------------------------
// TCP

// Connects to the host (looked up by name when by_name is non-zero, else address, IPv4 in network
// order) on port (host order), waiting at most the connect time-out; the socket is left blocking.
// 0, 20001, 20002, 20003.
int SslTcpConnect(const char* host, int32_t port, SOCKET* out, uint32_t address, int by_name);
// The same with a blocking connect and no time-out of its own. 0, 20001, 20002, 20003.
int SslTcpConnectBlocking(const char* host, int32_t port, SOCKET* out);
// Whether a socket can still carry the close exchange (non-zero = yes); waits at most 10 seconds.
int SslSocketUsable(SOCKET s);

// ---------------------------------------------------------------------------------------------
// Connections

// Attaches the socket and runs the handshake in the role. Each read and write on the socket gives
// up after kSslStallSeconds without progress, and the whole handshake after the handshake time-out.
// 0, 20015, 20014, 20023.
int SslHandshake(SSL* ssl, SOCKET s, int role);
inline constexpr int kSslStallSeconds = 30;
inline constexpr int32_t kSslHandshakeSeconds = 30;
// The longest a whole handshake may take, every socket wait in it counted (kSslHandshakeSeconds
// until set).
void SslSetHandshakeTimeout(int32_t seconds);

// The clock of connection deadlines, and the deadline that bounds nothing.
using SslClock = std::chrono::steady_clock;
inline constexpr SslClock::time_point kSslNoDeadline = SslClock::time_point::max();
// Bounds every socket wait of the connection's later reads and writes by the deadline as well as
// by kSslStallSeconds: a wait that reaches the deadline ends as a wait that ran out does (a read
// answers want-read, a write want-write), so a peer that sends or takes one byte at a time cannot
// hold a call past it. kSslNoDeadline lifts it. Nothing for a connection without a socket.
void SslSetDeadline(SSL* ssl, SslClock::time_point deadline);
// How long one socket wait may last at `now`: per_wait, cut to what is left before the deadline
// (rounded up to whole milliseconds); zero once the deadline has passed.
std::chrono::milliseconds SslWaitBound(SslClock::time_point deadline, SslClock::time_point now,
                                       std::chrono::milliseconds per_wait);
// One read of at most *length bytes: 0 with *length = the count, else a result class with
// *length = 0.
int SslRead(SSL* ssl, void* buffer, int32_t* length);
// One write of at most *length bytes: 0 with *length = the count written, else a result class
// with *length = 0.
int SslWrite(SSL* ssl, const void* bytes, int32_t* length);
// Decrypted bytes waiting to be read.
int SslPending(SSL* ssl);
// Sends the close-notify and waits for the peer's (all waits together at most kSslCloseSeconds),
// closes the socket and releases the connection (not its context). 0, 20015.
int SslClose(SSL* ssl, SOCKET s);
inline constexpr int32_t kSslCloseSeconds = 5;
// A new connection carrying over the session and settings. 0, 20015, 20024.
int SslCloneConnection(SSL* ssl, SSL** out);
int SslCloneConnectionOnSocket(SSL* ssl, SSL** out, SOCKET s);
// Session cache of the connection's context on: server mode for a server, client mode otherwise.
// 0, 20015.
int SslEnableSessionCache(SSL* ssl);
// The current session's master key, then a zero byte. A secret: the caller wipes it. 0, 20015.
int SslGetMasterKey(SSL* ssl, uint8_t (&out)[kSslMasterKeyTextSize]);
// The current session id, then a zero byte. 0, 20015, 20040.
int SslGetSessionId(SSL* ssl, uint8_t (&out)[kSslSessionIdTextSize]);
// 20015 for null, else 0.
int SslCheckHandle(const void* handle);

// ---------------------------------------------------------------------------------------------
// Locks of the toolkit

// One mutex per toolkit lock id, and the lock and thread-id callbacks. 1.
int SslInstallLocks();
// Removes the lock callback and the table (the thread-id callback stays). 1.
int SslRemoveLocks();
// mode bit 0 set: acquire mutex id, clear: release it. 1 done, 0 for an id outside the table.
int SslLockCallback(int mode, int id, const char* file, int line);
// The calling thread's id.
uint32_t SslThreadIdCallback();

// ---------------------------------------------------------------------------------------------
// Server credentials

// Installs the certificate on the connection's context and, in mode 0, the RSA private key, checked
// against the certificate. 0, 20015, 20012, 20013, 20020, 20021, 20017.
int SslSetCredentials(SSL* ssl, const uint8_t* cert, int32_t cert_length, const uint8_t* key,
                      int32_t key_length, const void* key_reference, int mode);
// SslSetCredentials in mode 0; the connection then verifies no peer (whatever the result).
int SslUseCredentials(SSL* ssl, const uint8_t* cert, int32_t cert_length, const uint8_t* key,
                      int32_t key_length);
// SslSetCredentials; on success the connection then requires and verifies the peer.
int SslUseCredentialsVerifyPeer(SSL* ssl, const uint8_t* cert, int32_t cert_length,
                                const uint8_t* key, int32_t key_length,
                                const void* key_reference, int mode);
// Installs custom.cer (else server.cer) and server.key of the server data directory.
// 0, 20010, 20007, 20028, 20020, 20011, 20022, 20009, 20021.
int SslLoadServerCredentials(SSL* ssl);
int SslUseCertificate(SSL* ssl, const uint8_t* der, int32_t length);  // 0, 20020
int SslUsePrivateKey(SSL* ssl, const uint8_t* der, int32_t length);   // 0, 20021
int SslCheckPrivateKey(SSL* ssl);                                     // 0, 20021
// 0 when directory/name opens for reading (without waiting for a FIFO's writer), else 20019.
int SslFileExists(const char* directory, const char* name);
// The RSA key of a server.key file (bytes 28-29: big-endian length N; bytes 30 to 30+N-1: the
// DER). 0, 20022, 20009.
int SslLoadKeyFile(const char* path, base::SecretBytes* out);
// The same into the caller's buffer: *length is its room in and N out. 0, 19303, 19304, 19301
// (with *length = N when N does not fit).
int SslReadKeyFile(const char* path, uint8_t* buffer, int32_t* length);
