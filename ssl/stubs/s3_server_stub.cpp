// Stand-in for the SSLv3/TLSv1 server handshake until it lands (then this file goes).
#include "ssl/s3_engine.h"

int SSL3_ACCEPT(SSL* ssl) { return SSL_UNDEFINED_FUNCTION(ssl) - 1; }
