// Stand-in for the SSLv3/TLSv1 client handshake until it lands (then this file goes).
#include "ssl/s3_engine.h"

int SSL3_CONNECT(SSL* ssl) { return SSL_UNDEFINED_FUNCTION(ssl) - 1; }
