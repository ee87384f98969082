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
inline constexpr int SSL_F_SSL2_READ = 500;
inline constexpr int SSL_F_SSL2_WRITE = 501;
inline constexpr int SSL_F_SSL2_READ_N = 502;
inline constexpr int SSL_F_SSL2_WRITE_PENDING = 503;
inline constexpr int SSL_F_SSL2_SETUP_BUFFERS = 504;
inline constexpr int SSL_F_SSL2_ALLOC_READ_BUF = 505;
inline constexpr int SSL_F_SSL2_ENC_INIT = 506;
inline constexpr int SSL_F_SSL2_CONNECT = 507;
inline constexpr int SSL_F_SSL2_CLIENT_HELLO = 508;
inline constexpr int SSL_F_SSL2_GET_SERVER_HELLO = 509;
inline constexpr int SSL_F_SSL2_CLIENT_MASTER_KEY = 510;
inline constexpr int SSL_F_SSL2_GET_SERVER_VERIFY = 511;
inline constexpr int SSL_F_SSL2_GET_SERVER_FINISHED = 512;
inline constexpr int SSL_F_SSL2_CLIENT_CERTIFICATE = 513;
inline constexpr int SSL_F_SSL2_SET_CERTIFICATE = 514;
inline constexpr int SSL_F_SSL_RSA_PUBLIC_ENCRYPT = 515;
inline constexpr int SSL_F_SSL2_ACCEPT = 516;
inline constexpr int SSL_F_SSL2_GET_CLIENT_HELLO = 517;
inline constexpr int SSL_F_SSL2_SERVER_HELLO = 518;
inline constexpr int SSL_F_SSL2_GET_CLIENT_MASTER_KEY = 519;
inline constexpr int SSL_F_SSL2_GET_CLIENT_FINISHED = 520;
inline constexpr int SSL_F_SSL2_REQUEST_CERTIFICATE = 521;
inline constexpr int SSL_F_SSL_RSA_PRIVATE_DECRYPT = 522;
inline constexpr int SSL_F_SSL2_CLIENT_FINISHED = 523;
inline constexpr int SSL_F_SSL2_SERVER_VERIFY = 524;
inline constexpr int SSL_F_SSL2_SERVER_FINISHED = 525;

inline constexpr int SSL2_R_NON_SSLV2_INITIAL_PACKET = 500;
inline constexpr int SSL2_R_BAD_STATE = 501;
inline constexpr int SSL2_R_BAD_MAC_DECODE = 502;
inline constexpr int SSL2_R_READ_BIO_NOT_SET = 503;
inline constexpr int SSL2_R_BAD_WRITE_RETRY = 504;
inline constexpr int SSL2_R_WRITE_BIO_NOT_SET = 505;
inline constexpr int SSL2_R_PEER_ERROR_NO_CIPHER = 506;
inline constexpr int SSL2_R_PEER_ERROR_NO_CERTIFICATE = 507;
inline constexpr int SSL2_R_PEER_ERROR_CERTIFICATE = 508;
inline constexpr int SSL2_R_PEER_ERROR_UNSUPPORTED_CERTIFICATE_TYPE = 509;
inline constexpr int SSL2_R_UNKNOWN_REMOTE_ERROR_TYPE = 510;
inline constexpr int SSL2_R_PROBLEMS_MAPPING_CIPHER_FUNCTIONS = 511;
inline constexpr int SSL2_R_NO_PROTOCOLS_AVAILABLE = 512;
inline constexpr int SSL2_R_NO_CIPHERS_AVAILABLE = 513;
inline constexpr int SSL2_R_PEER_ERROR = 514;
inline constexpr int SSL2_R_READ_WRONG_PACKET_TYPE = 515;
inline constexpr int SSL2_R_INVALID_CONNECTION_ID_LENGTH = 516;
inline constexpr int SSL2_R_REUSE_CERT_LENGTH_NOT_ZERO = 517;
inline constexpr int SSL2_R_REUSE_CERT_TYPE_NOT_ZERO = 518;
inline constexpr int SSL2_R_REUSE_CIPHER_LIST_NOT_ZERO = 519;
inline constexpr int SSL2_R_NO_CIPHER_LIST = 520;
inline constexpr int SSL2_R_NO_CIPHER_MATCH = 521;
inline constexpr int SSL2_R_CIPHER_TABLE_SRC_ERROR = 522;
inline constexpr int SSL2_R_PUBLIC_KEY_ENCRYPT_ERROR = 523;
inline constexpr int SSL2_R_NO_PUBLICKEY = 524;
inline constexpr int SSL2_R_PUBLIC_KEY_IS_NOT_RSA = 525;
inline constexpr int SSL2_R_CHALLENGE_IS_DIFFERENT = 526;
inline constexpr int SSL2_R_SSL_SESSION_ID_IS_DIFFERENT = 527;
inline constexpr int SSL2_R_BAD_AUTHENTICATION_TYPE = 528;
inline constexpr int SSL2_R_BAD_DATA_RETURNED_BY_CALLBACK = 529;
inline constexpr int SSL2_R_UNKNOWN_STATE = 530;
inline constexpr int SSL2_R_UNABLE_TO_EXTRACT_PUBLIC_KEY = 531;
inline constexpr int SSL2_R_PUBLIC_KEY_NOT_RSA = 532;
inline constexpr int SSL2_R_NO_CERTIFICATE_SET = 533;
inline constexpr int SSL2_R_BAD_SSL_SESSION_ID_LENGTH = 534;
inline constexpr int SSL2_R_INVALID_CHALLENGE_LENGTH = 535;
inline constexpr int SSL2_R_NO_CERTIFICATE_SPECIFIED = 536;
inline constexpr int SSL2_R_INVALID_KEY_ARG_LENGTH = 537;
inline constexpr int SSL2_R_NO_PRIVATEKEY = 538;
inline constexpr int SSL2_R_INVALID_MASTER_KEY_LENGTH = 539;
inline constexpr int SSL2_R_CONNECTION_ID_IS_DIFFERENT = 540;
inline constexpr int SSL2_R_PEER_DID_NOT_RETURN_A_CERTIFICATE = 541;
inline constexpr int SSL2_R_SHORT_READ = 542;
inline constexpr int SSL2_R_BAD_RESPONSE_ARGUMENT = 543;
inline constexpr int SSL2_R_BAD_CHECKSUM = 544;
inline constexpr int SSL2_R_BAD_LENGTH = 545;
// ---- end of SSLv2 ----

// ---- SSLv23 negotiation (600-699) ----
// ---- end of SSLv23 ----

// Text tables of library 20 (installed by SSL_ENGINE_REGISTER).
extern ERR_STRING_DATA SSL_function_texts[];
extern ERR_STRING_DATA SSL_reason_texts[];
