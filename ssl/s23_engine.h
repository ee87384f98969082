// Entry points of the SSLv23 version negotiation that the SSLv23 method tables point at (s23.cpp).
// Its cipher slots and timeout belong to the method tables (ssl_local.h).
#pragma once

#include "ssl/ssl_local.h"

int SSL23_CONNECT(SSL* ssl);
int SSL23_ACCEPT(SSL* ssl);
int SSL23_READ(SSL* ssl, void* buffer, int length);
int SSL23_WRITE(SSL* ssl, const void* buffer, int length);
