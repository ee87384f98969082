// Stand-ins for the SSLv23 version negotiation until it lands (then this file goes).
#include "ssl/s23_engine.h"

int SSL23_CONNECT(SSL* ssl) { return SSL_UNDEFINED_FUNCTION(ssl) - 1; }
int SSL23_ACCEPT(SSL* ssl) { return SSL_UNDEFINED_FUNCTION(ssl) - 1; }
int SSL23_READ(SSL* ssl, void*, int) { return SSL_UNDEFINED_FUNCTION(ssl) - 1; }
int SSL23_WRITE(SSL* ssl, const void*, int) { return SSL_UNDEFINED_FUNCTION(ssl) - 1; }
