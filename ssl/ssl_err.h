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
inline constexpr int SSL_F_SSL3_READ_N = 200;
inline constexpr int SSL_F_SSL3_GET_RECORD = 201;
inline constexpr int SSL_F_SSL3_READ_BYTES = 202;
inline constexpr int SSL_F_SSL3_WRITE_BYTES = 203;
inline constexpr int SSL_F_DO_SSL3_WRITE = 204;
inline constexpr int SSL_F_SSL3_WRITE_PENDING = 205;
inline constexpr int SSL_F_SSL3_SETUP_BUFFERS = 206;
inline constexpr int SSL_F_SSL3_GET_MESSAGE = 207;
inline constexpr int SSL_F_SSL3_GET_FINISHED = 208;
inline constexpr int SSL_F_SSL3_OUTPUT_CERT_CHAIN = 209;
inline constexpr int SSL_F_SSL3_SETUP_KEY_BLOCK = 210;
inline constexpr int SSL_F_SSL3_CHANGE_CIPHER_STATE = 211;
inline constexpr int SSL_F_TLS1_SETUP_KEY_BLOCK = 212;
inline constexpr int SSL_F_TLS1_CHANGE_CIPHER_STATE = 213;
inline constexpr int SSL_F_SSL3_NEW = 214;
inline constexpr int SSL_F_SSL3_CTRL = 215;
inline constexpr int SSL_F_SSL3_CTX_CTRL = 216;

inline constexpr int SSL_R_READ_BIO_NOT_SET = 200;
inline constexpr int SSL_R_WRONG_VERSION_NUMBER = 201;
inline constexpr int SSL_R_PACKET_LENGTH_TOO_LONG = 202;
inline constexpr int SSL_R_ENCRYPTED_LENGTH_TOO_LONG = 203;
inline constexpr int SSL_R_PRE_MAC_LENGTH_TOO_LONG = 204;
inline constexpr int SSL_R_LENGTH_TOO_SHORT = 205;
inline constexpr int SSL_R_BAD_MAC_DECODE = 206;
inline constexpr int SSL_R_DATA_LENGTH_TOO_LONG = 207;
inline constexpr int SSL_R_DATA_BETWEEN_CCS_AND_FINISHED = 208;
inline constexpr int SSL_R_BAD_CLIENT_REQUEST = 209;
inline constexpr int SSL_R_APP_DATA_IN_HANDSHAKE = 210;
inline constexpr int SSL_R_BAD_ALERT_RECORD = 211;
inline constexpr int SSL_R_UNKNOWN_ALERT_TYPE = 212;
inline constexpr int SSL_R_BAD_CHANGE_CIPHER_SPEC = 213;
inline constexpr int SSL_R_UNEXPECTED_RECORD = 214;
inline constexpr int SSL_R_BAD_WRITE_RETRY = 215;
inline constexpr int SSL_R_BIO_NOT_SET = 216;
inline constexpr int SSL_R_UNEXPECTED_MESSAGE = 217;
inline constexpr int SSL_R_EXCESSIVE_MESSAGE_SIZE = 218;
inline constexpr int SSL_R_GOT_A_FIN_BEFORE_A_CCS = 219;
inline constexpr int SSL_R_BAD_DIGEST_LENGTH = 220;
inline constexpr int SSL_R_DIGEST_CHECK_FAILED = 221;
inline constexpr int SSL_R_CIPHER_OR_HASH_UNAVAILABLE = 222;
inline constexpr int SSL_R_INTERNAL_ERROR = 223;
// A fatal alert received: 1000 + its description ("sslv3 alert handshake failure" and the like).
inline constexpr int SSL_R_ALERT_BASE = 1000;
// ---- end of record layer ----

// ---- SSLv3/TLSv1 client handshake (300-399) ----
// ---- end of client ----

// ---- SSLv3/TLSv1 server handshake (400-499) ----
// Reasons carry the SRV infix so that texts the client shares keep their own names there.
inline constexpr int SSL_F_SSL3_ACCEPT = 400;
inline constexpr int SSL_F_SSL3_GET_CLIENT_HELLO = 401;
inline constexpr int SSL_F_SSL3_SEND_SERVER_HELLO = 402;
inline constexpr int SSL_F_SSL3_SEND_SERVER_CERTIFICATE = 403;
inline constexpr int SSL_F_SSL3_SEND_SERVER_KEY_EXCHANGE = 404;
inline constexpr int SSL_F_SSL3_SEND_CERTIFICATE_REQUEST = 405;
inline constexpr int SSL_F_SSL3_GET_CLIENT_CERTIFICATE = 406;
inline constexpr int SSL_F_SSL3_GET_CLIENT_KEY_EXCHANGE = 407;
inline constexpr int SSL_F_SSL3_GET_CERT_VERIFY = 408;

inline constexpr int SSL_R_SRV_UNKNOWN_STATE = 400;
inline constexpr int SSL_R_SRV_NO_RENEGOTIATION = 401;
inline constexpr int SSL_R_SRV_LENGTH_MISMATCH = 402;
inline constexpr int SSL_R_SRV_NO_PROTOCOLS_AVAILABLE = 403;
inline constexpr int SSL_R_SRV_NO_CIPHERS_SPECIFIED = 404;
inline constexpr int SSL_R_SRV_REQUIRED_CIPHER_MISSING = 405;
inline constexpr int SSL_R_SRV_NO_COMPRESSION_SPECIFIED = 406;
inline constexpr int SSL_R_SRV_NO_CIPHERS_PASSED = 407;
inline constexpr int SSL_R_SRV_NO_SHARED_CIPHER = 408;
inline constexpr int SSL_R_SRV_MISSING_TMP_RSA_KEY = 409;
inline constexpr int SSL_R_SRV_MISSING_TMP_DH_KEY = 410;
inline constexpr int SSL_R_SRV_UNKNOWN_KEY_EXCHANGE_TYPE = 411;
inline constexpr int SSL_R_SRV_UNKNOWN_PKEY_TYPE = 412;
inline constexpr int SSL_R_SRV_PEER_DID_NOT_RETURN_A_CERTIFICATE = 413;
inline constexpr int SSL_R_SRV_TLS_PEER_DID_NOT_RESPOND_WITH_CERTIFICATE_LIST = 414;
inline constexpr int SSL_R_SRV_WRONG_MESSAGE_TYPE = 415;
inline constexpr int SSL_R_SRV_CERT_LENGTH_MISMATCH = 416;
inline constexpr int SSL_R_SRV_NO_CERTIFICATES_RETURNED = 417;
inline constexpr int SSL_R_SRV_NO_CERTIFICATE_RETURNED = 418;
inline constexpr int SSL_R_SRV_MISSING_TMP_RSA_PKEY = 419;
inline constexpr int SSL_R_SRV_MISSING_RSA_CERTIFICATE = 420;
inline constexpr int SSL_R_SRV_TLS_RSA_ENCRYPTED_VALUE_LENGTH_IS_WRONG = 421;
inline constexpr int SSL_R_SRV_DH_PUBLIC_VALUE_LENGTH_IS_WRONG = 422;
inline constexpr int SSL_R_SRV_UNABLE_TO_DECODE_DH_CERTS = 423;
inline constexpr int SSL_R_SRV_UNKNOWN_CIPHER_TYPE = 424;
inline constexpr int SSL_R_SRV_MISSING_VERIFY_MESSAGE = 425;
inline constexpr int SSL_R_SRV_NO_CLIENT_CERT_RECEIVED = 426;
inline constexpr int SSL_R_SRV_SIGNATURE_FOR_NON_SIGNING_CERTIFICATE = 427;
inline constexpr int SSL_R_SRV_CCS_RECEIVED_EARLY = 428;
inline constexpr int SSL_R_SRV_WRONG_SIGNATURE_SIZE = 429;
inline constexpr int SSL_R_SRV_PUBLIC_KEY_FIELD_BIT_LENGTH_OUT_OF_BOUNDS = 430;
inline constexpr int SSL_R_SRV_BAD_RSA_DECRYPT = 431;
inline constexpr int SSL_R_SRV_BAD_RSA_SIGNATURE = 432;
inline constexpr int SSL_R_SRV_BAD_DSA_SIGNATURE = 433;
inline constexpr int SSL_R_SRV_INTERNAL_ERROR = 434;
inline constexpr int SSL_R_SRV_BUF_LIB = 435;
inline constexpr int SSL_R_SRV_DH_LIB = 436;
inline constexpr int SSL_R_SRV_ASN1_LIB = 437;
inline constexpr int SSL_R_SRV_MALLOC_FAILURE = 438;
// ---- end of server ----

// ---- SSLv2 (500-599) ----
// ---- end of SSLv2 ----

// ---- SSLv23 negotiation (600-699) ----
// ---- end of SSLv23 ----

// Text tables of library 20 (installed by SSL_ENGINE_REGISTER).
extern ERR_STRING_DATA SSL_function_texts[];
extern ERR_STRING_DATA SSL_reason_texts[];
