// Function and reason codes of the TLS protocol engine (library 20, "SSL routines"), with their texts
// in ssl_err.cpp. Each engine area keeps its codes in its own block, in its own number range, here and
// in the two text tables: front 100-199, record layer 200-299, client 300-399, server 400-499,
// SSLv2 500-599, SSLv23 600-699 (functions and reasons alike).
#pragma once

#include "common/err/err.h"

// Records an error of the engine in the calling thread's queue.
inline void SSL_error(int function, int reason, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    // The defaults __builtin_FILE() and __builtin_LINE() are evaluated where SSL_error is called,
    // so the queue gets the caller's position with nothing passed. A helper that reports for
    // others, such as fail_ctx_new in ssl_lib.cpp, therefore records its own line, and the reason
    // is what tells its callers apart. Both codes are plain ints, so swapped arguments still
    // compile and name the wrong pair.
    ERR_add_error(ERR_LIB_SSL, function, reason, file, line);
}

// ---- front: contexts, connections, methods, suites, sessions, certificates, data path ----
inline constexpr int SSL_F_SSL_CTX_NEW = 100;
// Function and reason numbers overlap: 101 is SSL_F_SSL_NEW as a function and
// SSL_R_LIBRARY_HAS_NO_CIPHERS as a reason. The SSL_F_ or SSL_R_ half of a name tells which
// argument of SSL_error it belongs in, and a number has to be unique only within its own half.
inline constexpr int SSL_F_SSL_NEW = 101;
// Goes with SSL_R_NO_METHOD_SPECIFIED when SSL_CLEAR meets a connection without a method; the
// connection is then left as it was.
inline constexpr int SSL_F_SSL_CLEAR = 102;
inline constexpr int SSL_F_SSL_SET_SESSION_ID_CONTEXT = 103;
inline constexpr int SSL_F_SSL_UNDEFINED_FUNCTION = 104;
inline constexpr int SSL_F_SSL_BAD_METHOD = 105;
// SSL_CTX_SET_CIPHER_STRING also reports a null context under this code, so an entry with it does
// not prove that SSL_CREATE_CIPHER_LIST was entered.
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
// SSL_CLONE itself reports only a failed copy of the cipher lists or the CA names under this code.
// When an earlier step fails, for example SSL_NEW, the queue holds whatever that step recorded.
// The next free function number of the front is 129.
inline constexpr int SSL_F_SSL_CLONE = 128;

inline constexpr int SSL_R_NULL_SSL_METHOD_PASSED = 100;
// SSL_CTX_NEW gives this reason both when the default cipher string yields no list and when it
// yields an empty one.
inline constexpr int SSL_R_LIBRARY_HAS_NO_CIPHERS = 101;
// Raised by SSL_CTX_NEW when SSL_VERIFY_CALLBACK_EX_INDEX returns a negative index.
inline constexpr int SSL_R_X509_VERIFICATION_SETUP_PROBLEMS = 102;
// This reason and the next three each stand for one digest name that EVP_find_digest_by_name did
// not find, in the order SSL_CTX_NEW looks them up: ssl2-md5, ssl3-md5, ssl3-sha1, DSA-SHA1. These
// names have to be registered before the first context is created.
inline constexpr int SSL_R_UNABLE_TO_LOAD_SSL2_MD5_ROUTINES = 103;
inline constexpr int SSL_R_UNABLE_TO_LOAD_SSL3_MD5_ROUTINES = 104;
inline constexpr int SSL_R_UNABLE_TO_LOAD_SSL3_SHA1_ROUTINES = 105;
// Can arise in SSL_CTX_NEW only while LIB_FLAG_DSA_METHODS is set, because the lookup is skipped
// otherwise.
inline constexpr int SSL_R_UNABLE_TO_LOAD_DSA_SHA1_ROUTINES = 106;
// SSL_NEW uses this reason for a null context and the next one for a context whose method is null.
inline constexpr int SSL_R_NULL_SSL_CTX = 107;
inline constexpr int SSL_R_SSL_CTX_HAS_NO_DEFAULT_SSL_VERSION = 108;
// In SSL_NEW this means that EVP_MD_CTX_NEW returned null, so it concerns the digest context and
// not a digest looked up by name.
inline constexpr int SSL_R_NO_SSL_MESSAGE_DIGEST = 109;
inline constexpr int SSL_R_NO_METHOD_SPECIFIED = 110;
// Raised for a length above SSL_MAX_SID_CTX_LENGTH; a length equal to that limit is accepted.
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
// The next free reason of the front is 130, and the block ends at 199. A new code also needs its
// text in ssl_err.cpp, and nothing in this header makes the compiler notice a missing one.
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
// SSLv3 and TLSv1 derive their keys differently, SSLv3 with nested MD5 and SHA-1 and TLSv1 with an
// HMAC-based function, so the key block and the cipher state change have a pair of codes for each
// version.
inline constexpr int SSL_F_TLS1_SETUP_KEY_BLOCK = 212;
inline constexpr int SSL_F_TLS1_CHANGE_CIPHER_STATE = 213;
inline constexpr int SSL_F_SSL3_NEW = 214;
inline constexpr int SSL_F_SSL3_CTRL = 215;
inline constexpr int SSL_F_SSL3_CTX_CTRL = 216;

inline constexpr int SSL_R_READ_BIO_NOT_SET = 200;
inline constexpr int SSL_R_WRONG_VERSION_NUMBER = 201;
inline constexpr int SSL_R_PACKET_LENGTH_TOO_LONG = 202;
// In SSLv3 and TLSv1 a record fragment may hold 16384 bytes of plaintext, 1024 more after
// compression (17408) and 2048 more after encryption (18432). The limit depends on the stage of
// processing, so the length errors have separate codes.
inline constexpr int SSL_R_ENCRYPTED_LENGTH_TOO_LONG = 203;
inline constexpr int SSL_R_PRE_MAC_LENGTH_TOO_LONG = 204;
inline constexpr int SSL_R_LENGTH_TOO_SHORT = 205;
inline constexpr int SSL_R_BAD_MAC_DECODE = 206;
inline constexpr int SSL_R_DATA_LENGTH_TOO_LONG = 207;
// ChangeCipherSpec is a record type of its own and not a handshake message, so its place before
// Finished is not covered by the order of handshake messages. This reason and
// SSL_R_GOT_A_FIN_BEFORE_A_CCS are the codes for that order.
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
// Finished carries 36 bytes in SSLv3 (16 of MD5 and 20 of SHA-1) but 12 in TLSv1, so the right
// length depends on the negotiated version. A wrong length and a wrong content have separate
// reasons.
inline constexpr int SSL_R_BAD_DIGEST_LENGTH = 220;
inline constexpr int SSL_R_DIGEST_CHECK_FAILED = 221;
inline constexpr int SSL_R_CIPHER_OR_HASH_UNAVAILABLE = 222;
// The server block has its own SSL_R_SRV_INTERNAL_ERROR (434), so code that looks for internal
// errors has to test both. Alert reasons start at 1000, above every block: handshake_failure,
// alert 40 in the standard, becomes 1040.
inline constexpr int SSL_R_INTERNAL_ERROR = 223;
// A fatal alert received: 1000 + its alert code ("sslv3 alert handshake failure" and the like).
inline constexpr int SSL_R_ALERT_BASE = 1000;
// ---- end of record layer ----

// ---- SSLv3/TLSv1 client handshake (300-399) ----
inline constexpr int SSL_F_SSL3_CONNECT = 300;
inline constexpr int SSL_F_SSL3_CLIENT_HELLO = 301;
inline constexpr int SSL_F_SSL3_GET_SERVER_HELLO = 302;
inline constexpr int SSL_F_SSL3_GET_SERVER_CERTIFICATE = 303;
inline constexpr int SSL_F_SSL3_GET_KEY_EXCHANGE = 304;
inline constexpr int SSL_F_SSL3_CHECK_CERT_AND_ALGORITHM = 305;
inline constexpr int SSL_F_SSL3_GET_CERTIFICATE_REQUEST = 306;
inline constexpr int SSL_F_SSL3_GET_SERVER_DONE = 307;
inline constexpr int SSL_F_SSL3_SEND_CLIENT_CERTIFICATE = 308;
inline constexpr int SSL_F_SSL3_SEND_CLIENT_KEY_EXCHANGE = 309;
inline constexpr int SSL_F_SSL3_SEND_CLIENT_VERIFY = 310;

// An unknown state has three reasons, 300 for the client, 400 for the server and 530 for SSLv2.
// Code that matches on one of them misses the other two.
inline constexpr int SSL_R_UNKNOWN_STATE = 300;
inline constexpr int SSL_R_NO_PROTOCOLS_AVAILABLE = 301;
inline constexpr int SSL_R_NO_CIPHERS_AVAILABLE = 302;
inline constexpr int SSL_R_WRONG_SSL_VERSION = 303;
inline constexpr int SSL_R_SSL3_SESSION_ID_TOO_LONG = 304;
inline constexpr int SSL_R_UNKNOWN_CIPHER_RETURNED = 305;
inline constexpr int SSL_R_WRONG_CIPHER_RETURNED = 306;
// A server that resumes a session has to answer with the cipher suite the session was made with,
// which is a stricter rule than choosing a suite from the client's list.
inline constexpr int SSL_R_OLD_SESSION_CIPHER_NOT_RETURNED = 307;
inline constexpr int SSL_R_UNSUPPORTED_COMPRESSION_ALGORITHM = 308;
inline constexpr int SSL_R_BAD_PACKET_LENGTH = 309;
inline constexpr int SSL_R_BAD_MESSAGE_TYPE = 310;
inline constexpr int SSL_R_LENGTH_MISMATCH = 311;
inline constexpr int SSL_R_CERT_LENGTH_MISMATCH = 312;
inline constexpr int SSL_R_UNABLE_TO_FIND_PUBLIC_KEY_PARAMETERS = 313;
inline constexpr int SSL_R_BAD_RSA_MODULUS_LENGTH = 314;
// In a Diffie-Hellman ServerKeyExchange p, g and the server's public value each come with a
// two-byte length of their own, so this reason and the next two can name the field that failed.
inline constexpr int SSL_R_BAD_DH_P_LENGTH = 315;
inline constexpr int SSL_R_BAD_DH_G_LENGTH = 316;
inline constexpr int SSL_R_BAD_DH_PUB_KEY_LENGTH = 317;
inline constexpr int SSL_R_TRIED_TO_USE_UNSUPPORTED_CIPHER = 318;
inline constexpr int SSL_R_WRONG_SIGNATURE_LENGTH = 319;
inline constexpr int SSL_R_BAD_RSA_DECRYPT = 320;
inline constexpr int SSL_R_BAD_SIGNATURE = 321;
inline constexpr int SSL_R_EXTRA_DATA_IN_MESSAGE = 322;
// Reasons 323 to 330 follow what a key exchange can require: a certificate fit for RSA or DSA
// signing, one fit for RSA encryption, a DH key or DH certificate, or a temporary key for an
// export suite.
inline constexpr int SSL_R_MISSING_RSA_SIGNING_CERT = 323;
inline constexpr int SSL_R_MISSING_DSA_SIGNING_CERT = 324;
inline constexpr int SSL_R_MISSING_RSA_ENCRYPTING_CERT = 325;
inline constexpr int SSL_R_MISSING_DH_KEY = 326;
inline constexpr int SSL_R_MISSING_DH_RSA_CERT = 327;
inline constexpr int SSL_R_MISSING_DH_DSA_CERT = 328;
inline constexpr int SSL_R_MISSING_EXPORT_TMP_RSA_KEY = 329;
inline constexpr int SSL_R_MISSING_EXPORT_TMP_DH_KEY = 330;
inline constexpr int SSL_R_UNKNOWN_KEY_EXCHANGE_TYPE = 331;
inline constexpr int SSL_R_WRONG_MESSAGE_TYPE = 332;
// With an anonymous suite the server does not identify itself, and TLS does not let such a server
// ask for the client's certificate.
inline constexpr int SSL_R_TLS_CLIENT_CERT_REQ_WITH_ANON_CIPHER = 333;
inline constexpr int SSL_R_CA_DN_TOO_LONG = 334;
inline constexpr int SSL_R_CA_DN_LENGTH_MISMATCH = 335;
inline constexpr int SSL_R_BAD_DATA_RETURNED_BY_CALLBACK = 336;
inline constexpr int SSL_R_BAD_RSA_ENCRYPT = 337;
inline constexpr int SSL_R_UNABLE_TO_FIND_DH_PARAMETERS = 338;
// Checks of the server's key exchange beyond the protocol's own.
inline constexpr int SSL_R_NON_EXPORT_TEMPORARY_RSA_KEY = 339;
// The length fields of the same message have reasons of their own, 315 to 317.
inline constexpr int SSL_R_BAD_DH_VALUE = 340;
inline constexpr int SSL_R_DH_KEY_TOO_SMALL = 341;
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
// The infix changes the number as well as the name: a length mismatch is 402 here and 311 on the
// client side, and a wrong message type is 415 here and 332 there.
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
// TLSv1 puts a two-byte length before the RSA-encrypted premaster secret, while SSLv3
// implementations commonly leave it out, so the check belongs to TLS.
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
inline constexpr int SSL_R_SRV_UNSUPPORTED_PROTOCOL = 439;
// The next free server reason is 441.
inline constexpr int SSL_R_SRV_SSL3_SESSION_ID_TOO_LONG = 440;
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
// Placed by its number in the SSLv2 block although its name lacks the SSL2 prefix;
// SSL_F_SSL_RSA_PRIVATE_DECRYPT (522) is the same case.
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

// Reasons of this block start with SSL2_R_, which lets them repeat a name used elsewhere:
// SSL2_R_BAD_MAC_DECODE is 502 and SSL_R_BAD_MAC_DECODE is 206. The wrong prefix still compiles,
// and it records a reason from another block.
inline constexpr int SSL2_R_NON_SSLV2_INITIAL_PACKET = 500;
inline constexpr int SSL2_R_BAD_STATE = 501;
inline constexpr int SSL2_R_BAD_MAC_DECODE = 502;
inline constexpr int SSL2_R_READ_BIO_NOT_SET = 503;
inline constexpr int SSL2_R_BAD_WRITE_RETRY = 504;
inline constexpr int SSL2_R_WRITE_BIO_NOT_SET = 505;
// SSLv2 has no alert records; a peer reports trouble in an error message that carries a code. Its
// errors therefore have fixed reasons here and are not built on SSL_R_ALERT_BASE.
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
// When an SSLv2 server accepts a session again, its hello carries no certificate and no cipher
// list, so those fields must be zero. This reason and the next two tell which one was not.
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
// Not the same code as SSL2_R_PUBLIC_KEY_IS_NOT_RSA (525), in spite of the nearly equal name.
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
inline constexpr int SSL_F_SSL23_CONNECT = 600;
inline constexpr int SSL_F_SSL23_CLIENT_HELLO = 601;
inline constexpr int SSL_F_SSL23_GET_SERVER_HELLO = 602;
inline constexpr int SSL_F_SSL23_ACCEPT = 603;
inline constexpr int SSL_F_SSL23_GET_CLIENT_HELLO = 604;
inline constexpr int SSL_F_SSL23_READ = 605;
inline constexpr int SSL_F_SSL23_WRITE = 606;

inline constexpr int SSL_R_SSL23_DOING_SESSION_ID_REUSE = 600;
// The server block has SSL_R_SRV_UNSUPPORTED_PROTOCOL (439) and the front has
// SSL_R_UNSUPPORTED_SSL_VERSION (114), so a version problem can show up under any of the three.
inline constexpr int SSL_R_UNSUPPORTED_PROTOCOL = 601;
inline constexpr int SSL_R_UNKNOWN_PROTOCOL = 602;
// A peer that speaks plain HTTP to a TLS port opens with readable text such as a GET line. That
// can be told apart from other unknown input, hence reasons separate from SSL_R_UNKNOWN_PROTOCOL.
inline constexpr int SSL_R_HTTP_REQUEST = 603;
inline constexpr int SSL_R_HTTPS_PROXY_REQUEST = 604;
inline constexpr int SSL_R_RECORD_TOO_LARGE = 605;
inline constexpr int SSL_R_RECORD_LENGTH_MISMATCH = 606;
// ---- end of SSLv23 ----

// Text tables of library 20 (installed by SSL_ENGINE_REGISTER).
extern ERR_STRING_DATA SSL_function_texts[];
// Both tables are declared without a size, so code that includes this header cannot use sizeof to
// find their length.
extern ERR_STRING_DATA SSL_reason_texts[];
