// Stand-ins for the SSLv2 engine until it lands (then this file goes). The state entries keep no
// state and only set the version; every protocol operation records "called a fuction you should not
// call" and fails.
#include "ssl/s2_engine.h"

int SSL2_CREATE_STATE(SSL* ssl) {
    SSL2_RESET_STATE(ssl);
    return 1;
}
void SSL2_RESET_STATE(SSL* ssl) { ssl->version = 2; }
void SSL2_RELEASE_STATE(SSL*) {}
int SSL2_READ(SSL* ssl, void*, int) { return SSL_UNDEFINED_FUNCTION(ssl) - 1; }
int SSL2_PEEK(SSL* ssl, void*, int) { return SSL_UNDEFINED_FUNCTION(ssl) - 1; }
int SSL2_WRITE(SSL* ssl, const void*, int) { return SSL_UNDEFINED_FUNCTION(ssl) - 1; }
int SSL2_SHUTDOWN(SSL* ssl) { return SSL_UNDEFINED_FUNCTION(ssl) - 1; }
int SSL2_PENDING(const SSL*) { return 0; }
int SSL2_CONNECT(SSL* ssl) { return SSL_UNDEFINED_FUNCTION(ssl) - 1; }
int SSL2_ACCEPT(SSL* ssl) { return SSL_UNDEFINED_FUNCTION(ssl) - 1; }
