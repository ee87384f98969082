// Error texts of the TLS protocol engine, one block per engine area (see ssl_err.h).
#include "ssl/ssl_err.h"

ERR_STRING_DATA SSL_function_texts[] = {
    // ---- front ----
    {ERR_PACK(0, SSL_F_SSL_CTX_NEW, 0), "SSL_CTX_NEW"},
    {ERR_PACK(0, SSL_F_SSL_NEW, 0), "SSL_NEW"},
    {ERR_PACK(0, SSL_F_SSL_CLEAR, 0), "SSL_CLEAR"},
    {ERR_PACK(0, SSL_F_SSL_SET_SESSION_ID_CONTEXT, 0), "SSL_SET_SESSION_ID_CONTEXT"},
    {ERR_PACK(0, SSL_F_SSL_UNDEFINED_FUNCTION, 0), "SSL_UNDEFINED_FUNCTION"},
    {ERR_PACK(0, SSL_F_SSL_BAD_METHOD, 0), "SSL_BAD_METHOD"},
    {ERR_PACK(0, SSL_F_SSL_CREATE_CIPHER_LIST, 0), "SSL_CREATE_CIPHER_LIST"},
    {ERR_PACK(0, SSL_F_SSL_BYTES_TO_CIPHER_LIST, 0), "SSL_BYTES_TO_CIPHER_LIST"},
    {ERR_PACK(0, SSL_F_SSL_SESSION_NEW, 0), "SSL_SESSION_NEW"},
    {ERR_PACK(0, SSL_F_SSL_GET_NEW_SESSION, 0), "SSL_GET_NEW_SESSION"},
    {ERR_PACK(0, SSL_F_SSL_SET_SESSION, 0), "SSL_SET_SESSION"},
    {ERR_PACK(0, SSL_F_SSL_CERT_NEW, 0), "SSL_CERT_NEW"},
    {ERR_PACK(0, SSL_F_SSL_CTX_USE_CERTIFICATE_ASN1, 0), "SSL_CTX_USE_CERTIFICATE_ASN1"},
    {ERR_PACK(0, SSL_F_SSL_CTX_USE_RSAPRIVATEKEY_ASN1, 0), "SSL_CTX_USE_RSAPRIVATEKEY_ASN1"},
    {ERR_PACK(0, SSL_F_SSL_CTX_USE_CERTIFICATE, 0), "SSL_CTX_USE_CERTIFICATE"},
    {ERR_PACK(0, SSL_F_SSL_CTX_USE_RSAPRIVATEKEY, 0), "SSL_CTX_USE_RSAPRIVATEKEY"},
    {ERR_PACK(0, SSL_F_SSL_USE_CERTIFICATE, 0), "SSL_USE_CERTIFICATE"},
    {ERR_PACK(0, SSL_F_SSL_USE_PRIVATEKEY, 0), "SSL_USE_PRIVATEKEY"},
    {ERR_PACK(0, SSL_F_SSL_SET_CERT, 0), "SSL_SET_CERT"},
    {ERR_PACK(0, SSL_F_SSL_SET_PKEY, 0), "SSL_SET_PKEY"},
    {ERR_PACK(0, SSL_F_SSL_CTX_CHECK_PRIVATE_KEY, 0), "SSL_CTX_CHECK_PRIVATE_KEY"},
    {ERR_PACK(0, SSL_F_SSL_GET_SERVER_SEND_CERT, 0), "SSL_GET_SERVER_SEND_CERT"},
    {ERR_PACK(0, SSL_F_SSL_GET_SIGN_PKEY, 0), "SSL_GET_SIGN_PKEY"},
    {ERR_PACK(0, SSL_F_SSL_VERIFY_CERT_CHAIN, 0), "SSL_VERIFY_CERT_CHAIN"},
    {ERR_PACK(0, SSL_F_SSL_SET_FD, 0), "SSL_SET_FD"},
    {ERR_PACK(0, SSL_F_SSL_INIT_WBIO_BUFFER, 0), "SSL_INIT_WBIO_BUFFER"},
    {ERR_PACK(0, SSL_F_SSL_DO_HANDSHAKE, 0), "SSL_DO_HANDSHAKE"},
    {ERR_PACK(0, SSL_F_SSL_WRITE, 0), "SSL_WRITE"},
    {ERR_PACK(0, SSL_F_SSL_CLONE, 0), "SSL_CLONE"},
    // ---- end of front ----

    // ---- record layer ----
    {ERR_PACK(0, SSL_F_SSL3_READ_N, 0), "SSL3_READ_N"},
    {ERR_PACK(0, SSL_F_SSL3_GET_RECORD, 0), "SSL3_GET_RECORD"},
    {ERR_PACK(0, SSL_F_SSL3_READ_BYTES, 0), "SSL3_READ_BYTES"},
    {ERR_PACK(0, SSL_F_SSL3_WRITE_BYTES, 0), "SSL3_WRITE_BYTES"},
    {ERR_PACK(0, SSL_F_DO_SSL3_WRITE, 0), "DO_SSL3_WRITE"},
    {ERR_PACK(0, SSL_F_SSL3_WRITE_PENDING, 0), "SSL3_WRITE_PENDING"},
    {ERR_PACK(0, SSL_F_SSL3_SETUP_BUFFERS, 0), "SSL3_SETUP_BUFFERS"},
    {ERR_PACK(0, SSL_F_SSL3_GET_MESSAGE, 0), "SSL3_GET_MESSAGE"},
    {ERR_PACK(0, SSL_F_SSL3_GET_FINISHED, 0), "SSL3_GET_FINISHED"},
    {ERR_PACK(0, SSL_F_SSL3_OUTPUT_CERT_CHAIN, 0), "SSL3_OUTPUT_CERT_CHAIN"},
    {ERR_PACK(0, SSL_F_SSL3_SETUP_KEY_BLOCK, 0), "SSL3_SETUP_KEY_BLOCK"},
    {ERR_PACK(0, SSL_F_SSL3_CHANGE_CIPHER_STATE, 0), "SSL3_CHANGE_CIPHER_STATE"},
    {ERR_PACK(0, SSL_F_TLS1_SETUP_KEY_BLOCK, 0), "TLS1_SETUP_KEY_BLOCK"},
    {ERR_PACK(0, SSL_F_TLS1_CHANGE_CIPHER_STATE, 0), "TLS1_CHANGE_CIPHER_STATE"},
    {ERR_PACK(0, SSL_F_SSL3_NEW, 0), "SSL3_NEW"},
    {ERR_PACK(0, SSL_F_SSL3_CTRL, 0), "SSL3_CTRL"},
    {ERR_PACK(0, SSL_F_SSL3_CTX_CTRL, 0), "SSL3_CTX_CTRL"},
    // ---- end of record layer ----

    // ---- client ----
    // ---- end of client ----

    // ---- server ----
    // ---- end of server ----

    // ---- SSLv2 ----
    // ---- end of SSLv2 ----

    // ---- SSLv23 ----
    // ---- end of SSLv23 ----
    {0, nullptr},
};

ERR_STRING_DATA SSL_reason_texts[] = {
    // ---- front ----
    {SSL_R_NULL_SSL_METHOD_PASSED, "null ssl method passed"},
    {SSL_R_LIBRARY_HAS_NO_CIPHERS, "library has no ciphers"},
    {SSL_R_X509_VERIFICATION_SETUP_PROBLEMS, "x509 verification setup problems"},
    {SSL_R_UNABLE_TO_LOAD_SSL2_MD5_ROUTINES, "unable to load ssl2 md5 routines"},
    {SSL_R_UNABLE_TO_LOAD_SSL3_MD5_ROUTINES, "unable to load ssl3 md5 routines"},
    {SSL_R_UNABLE_TO_LOAD_SSL3_SHA1_ROUTINES, "unable to load ssl3 sha1 routines"},
    {SSL_R_UNABLE_TO_LOAD_DSA_SHA1_ROUTINES, "unable to load dsa sha1 routines"},
    {SSL_R_NULL_SSL_CTX, "null ssl ctx"},
    {SSL_R_SSL_CTX_HAS_NO_DEFAULT_SSL_VERSION, "ssl ctx has no default ssl version"},
    {SSL_R_NO_SSL_MESSAGE_DIGEST, "no ssl message digest"},
    {SSL_R_NO_METHOD_SPECIFIED, "no method specified"},
    {SSL_R_SSL_SESSION_ID_CONTEXT_TOO_LONG, "ssl session id context too long"},
    {SSL_R_NO_CIPHERS_LOADED, "no ciphers loaded"},
    {SSL_R_ERROR_IN_RECEIVED_CIPHER_LIST, "error in received cipher list"},
    {SSL_R_UNSUPPORTED_SSL_VERSION, "unsupported ssl version"},
    {SSL_R_RAND_FAILURE, "r rand failure"},
    {SSL_R_UNABLE_TO_FIND_SSL_METHOD, "unable to find ssl method"},
    {SSL_R_NO_CERTIFICATE_ASSIGNED, "no certificate assigned"},
    {SSL_R_NO_PRIVATE_KEY_ASSIGNED, "no private key assigned"},
    {SSL_R_BAD_RSA_E_LENGTH, "bad rsa e length"},
    {SSL_R_BAD_RSA_E_VALUE, "bad rsa e value"},
    {SSL_R_UNKNOWN_CERTIFICATE_TYPE, "unknown certificate type"},
    {SSL_R_NO_VERIFY_CALLBACK, "no verify callback"},
    {SSL_R_CONNECTION_TYPE_NOT_SET, "connection type not set"},
    {SSL_R_PROTOCOL_IS_SHUTDOWN, "protocol is shutdown"},
    {SSL_R_X509_LIB, "x509 lib"},
    {SSL_R_SSL_CERT_IS_DEFAULT, "ssl cert is default"},
    {SSL_R_SSL_HANDSHAKE_FAILURE, "ssl handshake failure"},
    {SSL_R_SSL_MODE_NOT_SET, "ssl mode not set"},
    {SSL_R_CERTIFICATE_VERIFY_FAILED, "certificate verify failed"},
    // ---- end of front ----

    // ---- record layer ----
    {SSL_R_READ_BIO_NOT_SET, "read bio not set"},
    {SSL_R_WRONG_VERSION_NUMBER, "wrong version number"},
    {SSL_R_PACKET_LENGTH_TOO_LONG, "packet length too long"},
    {SSL_R_ENCRYPTED_LENGTH_TOO_LONG, "encrypted length too long"},
    {SSL_R_PRE_MAC_LENGTH_TOO_LONG, "pre mac length too long"},
    {SSL_R_LENGTH_TOO_SHORT, "length too short"},
    {SSL_R_BAD_MAC_DECODE, "bad mac decode"},
    {SSL_R_DATA_LENGTH_TOO_LONG, "data length too long"},
    {SSL_R_DATA_BETWEEN_CCS_AND_FINISHED, "data between ccs and finished"},
    {SSL_R_BAD_CLIENT_REQUEST, "bad client request"},
    {SSL_R_APP_DATA_IN_HANDSHAKE, "app data in handshake"},
    {SSL_R_BAD_ALERT_RECORD, "bad alert record"},
    {SSL_R_UNKNOWN_ALERT_TYPE, "unknown alert type"},
    {SSL_R_BAD_CHANGE_CIPHER_SPEC, "bad change cipher spec"},
    {SSL_R_UNEXPECTED_RECORD, "unexpected record"},
    {SSL_R_BAD_WRITE_RETRY, "bad write retry"},
    {SSL_R_BIO_NOT_SET, "bio not set"},
    {SSL_R_UNEXPECTED_MESSAGE, "unexpected message"},
    {SSL_R_EXCESSIVE_MESSAGE_SIZE, "excessive message size"},
    {SSL_R_GOT_A_FIN_BEFORE_A_CCS, "got a fin before a ccs"},
    {SSL_R_BAD_DIGEST_LENGTH, "bad digest length"},
    {SSL_R_DIGEST_CHECK_FAILED, "digest check failed"},
    {SSL_R_CIPHER_OR_HASH_UNAVAILABLE, "cipher or hash unavailable"},
    {SSL_R_INTERNAL_ERROR, "internal error"},
    {SSL_R_ALERT_BASE + 0, "sslv3 alert close notify"},
    {SSL_R_ALERT_BASE + 10, "sslv3 alert unexpected message"},
    {SSL_R_ALERT_BASE + 20, "sslv3 alert bad record mac"},
    {SSL_R_ALERT_BASE + 21, "tlsv1 alert decryption failed"},
    {SSL_R_ALERT_BASE + 22, "tlsv1 alert record overflow"},
    {SSL_R_ALERT_BASE + 30, "sslv3 alert decompression failure"},
    {SSL_R_ALERT_BASE + 40, "sslv3 alert handshake failure"},
    {SSL_R_ALERT_BASE + 41, "sslv3 alert no certificate"},
    {SSL_R_ALERT_BASE + 42, "sslv3 alert bad certificate"},
    {SSL_R_ALERT_BASE + 43, "sslv3 alert unsupported certificate"},
    {SSL_R_ALERT_BASE + 44, "sslv3 alert certificate revoked"},
    {SSL_R_ALERT_BASE + 45, "sslv3 alert certificate expired"},
    {SSL_R_ALERT_BASE + 46, "sslv3 alert certificate unknown"},
    {SSL_R_ALERT_BASE + 47, "sslv3 alert illegal parameter"},
    {SSL_R_ALERT_BASE + 48, "tlsv1 alert unknown ca"},
    {SSL_R_ALERT_BASE + 49, "tlsv1 alert access denied"},
    {SSL_R_ALERT_BASE + 50, "tlsv1 alert decode error"},
    {SSL_R_ALERT_BASE + 51, "tlsv1 alert decrypt error"},
    {SSL_R_ALERT_BASE + 60, "tlsv1 alert export restriction"},
    {SSL_R_ALERT_BASE + 70, "tlsv1 alert protocol version"},
    {SSL_R_ALERT_BASE + 71, "tlsv1 alert insufficient security"},
    {SSL_R_ALERT_BASE + 80, "tlsv1 alert internal error"},
    {SSL_R_ALERT_BASE + 90, "tlsv1 alert user cancelled"},
    {SSL_R_ALERT_BASE + 100, "tlsv1 alert no renegotiation"},
    // ---- end of record layer ----

    // ---- client ----
    // ---- end of client ----

    // ---- server ----
    // ---- end of server ----

    // ---- SSLv2 ----
    // ---- end of SSLv2 ----

    // ---- SSLv23 ----
    // ---- end of SSLv23 ----
    {0, nullptr},
};
