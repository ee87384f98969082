// Stand-ins for the SSLv3/TLSv1 protocol library, record I/O and protocol encryption tables until
// that engine lands (then this file goes). The state entries keep no state and only set the
// version; every protocol operation records "called a fuction you should not call" and fails.
#include "ssl/s3_engine.h"

int SSL3_NEW(SSL* ssl) {
    ssl->method->ssl_clear(ssl);
    return 1;
}
void SSL3_RESET_STATE(SSL* ssl) { ssl->version = 0x300; }
void SSL3_RELEASE_STATE(SSL*) {}
int TLSV1_NEW(SSL* ssl) { return SSL3_NEW(ssl); }
void TLSV1_CLEAR(SSL* ssl) { ssl->version = 0x301; }
void TLSV1_FREE(SSL*) {}
// Without a record layer the only close a connection can have received is a close-notify.
int SSL3_LAST_WARNING_ALERT(const SSL*) { return 0; }
const SSL_CIPHER* SSL3_CHOSEN_CIPHER(const SSL*) { return nullptr; }
int SSL3_CLOSE(SSL* ssl) { return SSL_UNDEFINED_FUNCTION(ssl); }
int SSL3_REQUEST_RENEGOTIATION(SSL* ssl) { return SSL_UNDEFINED_FUNCTION(ssl); }
int SSL3_START_RENEGOTIATION(SSL*) { return 1; }
int32_t SSL3_CTRL(SSL* ssl, int, int32_t, void*) { return SSL_UNDEFINED_FUNCTION(ssl); }
int32_t SSL3_CTX_CTRL(SSL_CTX*, int, int32_t, void*) { return SSL_UNDEFINED_FUNCTION(nullptr); }
int SSL3_READ_DATA(SSL* ssl, void*, int) { return SSL_UNDEFINED_FUNCTION(ssl) - 1; }
int SSL3_PEEK_DATA(SSL* ssl, void*, int) { return SSL_UNDEFINED_FUNCTION(ssl) - 1; }
int SSL3_WRITE_DATA(SSL* ssl, const void*, int) { return SSL_UNDEFINED_FUNCTION(ssl) - 1; }
int SSL3_PENDING_BYTES(const SSL*) { return 0; }

const SSL_ENC_TABLE SSLV3_ENC_DATA = SSL_UNDEFINED_ENC_TABLE_INIT;
const SSL_ENC_TABLE TLSV1_ENC_DATA = SSL_UNDEFINED_ENC_TABLE_INIT;
