// Error texts of the TLS protocol engine, one block per engine area (see ssl_err.h).
#include "ssl/ssl_err.h"

// Two static tables turn the numeric codes of an engine error into text, this one for the function
// that raised it and the next for the reason. They are plain data, searched or registered by code,
// and each ends with a {0, nullptr} entry that marks where a reader stops, so new entries go
// before it. Function keys are packed with library and reason 0, which keeps them apart from the
// reason keys, and no library number is fixed here. A code raised through SSL_error without an
// entry here has no text from these tables.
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
    {ERR_PACK(0, SSL_F_SSL2_READ, 0), "SSL2_READ"},
    {ERR_PACK(0, SSL_F_SSL2_WRITE, 0), "SSL2_WRITE"},
    {ERR_PACK(0, SSL_F_SSL2_READ_N, 0), "READ_N"},
    {ERR_PACK(0, SSL_F_SSL2_WRITE_PENDING, 0), "WRITE_PENDING"},
    {ERR_PACK(0, SSL_F_SSL2_SETUP_BUFFERS, 0), "SSL2_SETUP_BUFFERS"},
    {ERR_PACK(0, SSL_F_SSL2_ALLOC_READ_BUF, 0), "SSL2_ALLOC_READ_BUF"},
    {ERR_PACK(0, SSL_F_SSL2_ENC_INIT, 0), "SSL2_ENC_INIT"},
    {ERR_PACK(0, SSL_F_SSL2_CONNECT, 0), "SSL2_CONNECT"},
    {ERR_PACK(0, SSL_F_SSL2_CLIENT_HELLO, 0), "CLIENT_HELLO"},
    {ERR_PACK(0, SSL_F_SSL2_GET_SERVER_HELLO, 0), "GET_SERVER_HELLO"},
    {ERR_PACK(0, SSL_F_SSL2_CLIENT_MASTER_KEY, 0), "CLIENT_MASTER_KEY"},
    {ERR_PACK(0, SSL_F_SSL2_GET_SERVER_VERIFY, 0), "GET_SERVER_VERIFY"},
    {ERR_PACK(0, SSL_F_SSL2_GET_SERVER_FINISHED, 0), "GET_SERVER_FINISHED"},
    {ERR_PACK(0, SSL_F_SSL2_CLIENT_CERTIFICATE, 0), "CLIENT_CERTIFICATE"},
    {ERR_PACK(0, SSL_F_SSL2_SET_CERTIFICATE, 0), "SSL2_SET_CERTIFICATE"},
    {ERR_PACK(0, SSL_F_SSL_RSA_PUBLIC_ENCRYPT, 0), "SSL_RSA_PUBLIC_ENCRYPT"},
    {ERR_PACK(0, SSL_F_SSL2_ACCEPT, 0), "SSL2_ACCEPT"},
    {ERR_PACK(0, SSL_F_SSL2_GET_CLIENT_HELLO, 0), "GET_CLIENT_HELLO"},
    {ERR_PACK(0, SSL_F_SSL2_SERVER_HELLO, 0), "SERVER_HELLO"},
    {ERR_PACK(0, SSL_F_SSL2_GET_CLIENT_MASTER_KEY, 0), "GET_CLIENT_MASTER_KEY"},
    {ERR_PACK(0, SSL_F_SSL2_GET_CLIENT_FINISHED, 0), "GET_CLIENT_FINISHED"},
    {ERR_PACK(0, SSL_F_SSL2_REQUEST_CERTIFICATE, 0), "REQUEST_CERTIFICATE"},
    {ERR_PACK(0, SSL_F_SSL_RSA_PRIVATE_DECRYPT, 0), "SSL_RSA_PRIVATE_DECRYPT"},
    {ERR_PACK(0, SSL_F_SSL2_CLIENT_FINISHED, 0), "CLIENT_FINISHED"},
    {ERR_PACK(0, SSL_F_SSL2_SERVER_VERIFY, 0), "SERVER_VERIFY"},
    {ERR_PACK(0, SSL_F_SSL2_SERVER_FINISHED, 0), "SERVER_FINISHED"},
    // ---- end of SSLv2 ----

    // ---- SSLv23 ----
    // ---- end of SSLv23 ----
    {0, nullptr},
};

// Reason codes stand unpacked, because a reason with library and function 0 is its own key, and
// one text then serves whichever function raised it. Similar texts can belong to separate codes:
// "public key is not rsa" and "public key not rsa" have an entry each, so neither can stand in for
// the other. The block markers group entries by engine area and have no effect on lookup; a block
// with no entries adds nothing to the table. As above, the null entry must stay last.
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
    {SSL2_R_NON_SSLV2_INITIAL_PACKET, "non sslv2 initial packet"},
    {SSL2_R_BAD_STATE, "bad state"},
    {SSL2_R_BAD_MAC_DECODE, "bad mac decode"},
    {SSL2_R_READ_BIO_NOT_SET, "read bio not set"},
    {SSL2_R_BAD_WRITE_RETRY, "bad write retry"},
    {SSL2_R_WRITE_BIO_NOT_SET, "write bio not set"},
    {SSL2_R_PEER_ERROR_NO_CIPHER, "peer error no cipher"},
    {SSL2_R_PEER_ERROR_NO_CERTIFICATE, "peer error no certificate"},
    {SSL2_R_PEER_ERROR_CERTIFICATE, "peer error certificate"},
    {SSL2_R_PEER_ERROR_UNSUPPORTED_CERTIFICATE_TYPE, "peer error unsupported certificate type"},
    {SSL2_R_UNKNOWN_REMOTE_ERROR_TYPE, "unknown remote error type"},
    {SSL2_R_PROBLEMS_MAPPING_CIPHER_FUNCTIONS, "problems mapping cipher functions"},
    {SSL2_R_NO_PROTOCOLS_AVAILABLE, "no protocols available"},
    {SSL2_R_NO_CIPHERS_AVAILABLE, "no ciphers available"},
    {SSL2_R_PEER_ERROR, "peer error"},
    {SSL2_R_READ_WRONG_PACKET_TYPE, "read wrong packet type"},
    {SSL2_R_INVALID_CONNECTION_ID_LENGTH, "invalid connection id length"},
    {SSL2_R_REUSE_CERT_LENGTH_NOT_ZERO, "reuse cert length not zero"},
    {SSL2_R_REUSE_CERT_TYPE_NOT_ZERO, "reuse cert type not zero"},
    {SSL2_R_REUSE_CIPHER_LIST_NOT_ZERO, "reuse cipher list not zero"},
    {SSL2_R_NO_CIPHER_LIST, "no cipher list"},
    {SSL2_R_NO_CIPHER_MATCH, "no cipher match"},
    {SSL2_R_CIPHER_TABLE_SRC_ERROR, "cipher table src error"},
    {SSL2_R_PUBLIC_KEY_ENCRYPT_ERROR, "public key encrypt error"},
    {SSL2_R_NO_PUBLICKEY, "no publickey"},
    {SSL2_R_PUBLIC_KEY_IS_NOT_RSA, "public key is not rsa"},
    {SSL2_R_CHALLENGE_IS_DIFFERENT, "challenge is different"},
    {SSL2_R_SSL_SESSION_ID_IS_DIFFERENT, "ssl session id is different"},
    {SSL2_R_BAD_AUTHENTICATION_TYPE, "bad authentication type"},
    {SSL2_R_BAD_DATA_RETURNED_BY_CALLBACK, "bad data returned by callback"},
    {SSL2_R_UNKNOWN_STATE, "unknown state"},
    {SSL2_R_UNABLE_TO_EXTRACT_PUBLIC_KEY, "unable to extract public key"},
    {SSL2_R_PUBLIC_KEY_NOT_RSA, "public key not rsa"},
    {SSL2_R_NO_CERTIFICATE_SET, "no certificate set"},
    {SSL2_R_BAD_SSL_SESSION_ID_LENGTH, "bad ssl session id length"},
    {SSL2_R_INVALID_CHALLENGE_LENGTH, "invalid challenge length"},
    {SSL2_R_NO_CERTIFICATE_SPECIFIED, "no certificate specified"},
    {SSL2_R_INVALID_KEY_ARG_LENGTH, "invalid key arg length"},
    {SSL2_R_NO_PRIVATEKEY, "no privatekey"},
    {SSL2_R_INVALID_MASTER_KEY_LENGTH, "invalid master key length"},
    {SSL2_R_CONNECTION_ID_IS_DIFFERENT, "connection id is different"},
    {SSL2_R_PEER_DID_NOT_RETURN_A_CERTIFICATE, "peer did not return a certificate"},
    {SSL2_R_SHORT_READ, "short read"},
    {SSL2_R_BAD_RESPONSE_ARGUMENT, "bad response argument"},
    {SSL2_R_BAD_CHECKSUM, "bad checksum"},
    {SSL2_R_BAD_LENGTH, "bad length"},
    // ---- end of SSLv2 ----

    // ---- SSLv23 ----
    // ---- end of SSLv23 ----
    {0, nullptr},
};
