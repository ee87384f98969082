// Function and reason codes of the TLS protocol engine (library 20, "SSL routines"), with their texts
// in ssl_err.cpp. Each engine area keeps its codes in its own block, in its own number range, here and
// in the two text tables: front 100-199, record layer 200-299, client 300-399, server 400-499,
// SSLv2 500-599, SSLv23 600-699 (functions and reasons alike).
#pragma once

#include "common/err/err.h"

// Records an error of the engine in the calling thread's queue.
inline void SSL_error(int function, int reason, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    ERR_add_error(ERR_LIB_SSL, function, reason, file, line);
}

// ---- front: contexts, connections, methods, suites, sessions, certificates, data path ----
inline constexpr int SSL_F_SSL_CTX_NEW = 100;
inline constexpr int SSL_F_SSL_NEW = 101;
inline constexpr int SSL_F_SSL_CLEAR = 102;
inline constexpr int SSL_F_SSL_SET_SESSION_ID_CONTEXT = 103;
inline constexpr int SSL_F_SSL_UNDEFINED_FUNCTION = 104;
inline constexpr int SSL_F_SSL_BAD_METHOD = 105;
inline constexpr int SSL_F_SSL_CREATE_CIPHER_LIST = 106;
inline constexpr int SSL_F_SSL_BYTES_TO_CIPHER_LIST = 107;
inline constexpr int SSL_F_SSL_SESSION_NEW = 108;
inline constexpr int SSL_F_SSL_GET_NEW_SESSION = 109;
inline constexpr int SSL_F_SSL_SET_SESSION = 110;
inline constexpr int SSL_F_SSL_CERT_NEW = 111;
inline constexpr int SSL_F_SSL_CTX_USE_CERTIFICATE_ASN1 = 112;
inline constexpr int SSL_F_SSL_CTX_USE_RSAPRIVATEKEY_ASN1 = 113;
inline constexpr int SSL_F_SSL_CTX_USE_CERTIFICATE = 114;
inline constexpr int SSL_F_SSL_CTX_USE_RSAPRIVATEKEY = 115;
inline constexpr int SSL_F_SSL_USE_CERTIFICATE = 116;
inline constexpr int SSL_F_SSL_USE_PRIVATEKEY = 117;
inline constexpr int SSL_F_SSL_SET_CERT = 118;
inline constexpr int SSL_F_SSL_SET_PKEY = 119;
inline constexpr int SSL_F_SSL_CTX_CHECK_PRIVATE_KEY = 120;
inline constexpr int SSL_F_SSL_GET_SERVER_SEND_CERT = 121;
inline constexpr int SSL_F_SSL_GET_SIGN_PKEY = 122;
inline constexpr int SSL_F_SSL_VERIFY_CERT_CHAIN = 123;
inline constexpr int SSL_F_SSL_SET_FD = 124;
inline constexpr int SSL_F_SSL_INIT_WBIO_BUFFER = 125;
inline constexpr int SSL_F_SSL_DO_HANDSHAKE = 126;
inline constexpr int SSL_F_SSL_WRITE = 127;
inline constexpr int SSL_F_SSL_CLONE = 128;

inline constexpr int SSL_R_NULL_SSL_METHOD_PASSED = 100;
inline constexpr int SSL_R_LIBRARY_HAS_NO_CIPHERS = 101;
inline constexpr int SSL_R_X509_VERIFICATION_SETUP_PROBLEMS = 102;
inline constexpr int SSL_R_UNABLE_TO_LOAD_SSL2_MD5_ROUTINES = 103;
inline constexpr int SSL_R_UNABLE_TO_LOAD_SSL3_MD5_ROUTINES = 104;
inline constexpr int SSL_R_UNABLE_TO_LOAD_SSL3_SHA1_ROUTINES = 105;
inline constexpr int SSL_R_UNABLE_TO_LOAD_DSA_SHA1_ROUTINES = 106;
inline constexpr int SSL_R_NULL_SSL_CTX = 107;
inline constexpr int SSL_R_SSL_CTX_HAS_NO_DEFAULT_SSL_VERSION = 108;
inline constexpr int SSL_R_NO_SSL_MESSAGE_DIGEST = 109;
inline constexpr int SSL_R_NO_METHOD_SPECIFIED = 110;
inline constexpr int SSL_R_SSL_SESSION_ID_CONTEXT_TOO_LONG = 111;
inline constexpr int SSL_R_NO_CIPHERS_LOADED = 112;
inline constexpr int SSL_R_ERROR_IN_RECEIVED_CIPHER_LIST = 113;
inline constexpr int SSL_R_UNSUPPORTED_SSL_VERSION = 114;
inline constexpr int SSL_R_RAND_FAILURE = 115;
inline constexpr int SSL_R_UNABLE_TO_FIND_SSL_METHOD = 116;
inline constexpr int SSL_R_NO_CERTIFICATE_ASSIGNED = 117;
inline constexpr int SSL_R_NO_PRIVATE_KEY_ASSIGNED = 118;
inline constexpr int SSL_R_BAD_RSA_E_LENGTH = 119;
inline constexpr int SSL_R_BAD_RSA_E_VALUE = 120;
inline constexpr int SSL_R_UNKNOWN_CERTIFICATE_TYPE = 121;
inline constexpr int SSL_R_NO_VERIFY_CALLBACK = 122;
inline constexpr int SSL_R_CONNECTION_TYPE_NOT_SET = 123;
inline constexpr int SSL_R_PROTOCOL_IS_SHUTDOWN = 124;
inline constexpr int SSL_R_X509_LIB = 125;
inline constexpr int SSL_R_SSL_CERT_IS_DEFAULT = 126;
inline constexpr int SSL_R_SSL_HANDSHAKE_FAILURE = 127;
inline constexpr int SSL_R_SSL_MODE_NOT_SET = 128;
inline constexpr int SSL_R_CERTIFICATE_VERIFY_FAILED = 129;
// ---- end of front ----

// ---- record layer, key derivation, framing, protocol library (200-299) ----
// ---- end of record layer ----

// ---- SSLv3/TLSv1 client handshake (300-399) ----
// ---- end of client ----

// ---- SSLv3/TLSv1 server handshake (400-499) ----
// ---- end of server ----

// ---- SSLv2 (500-599) ----
// ---- end of SSLv2 ----

// ---- SSLv23 negotiation (600-699) ----
// ---- end of SSLv23 ----

// Text tables of library 20 (installed by SSL_ENGINE_REGISTER).
extern ERR_STRING_DATA SSL_function_texts[];
extern ERR_STRING_DATA SSL_reason_texts[];
