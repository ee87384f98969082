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
