// Entry points of the SSLv2 engine that the SSLv2 method tables point at (s2_*.cpp). The SSLv2 suite
// lookups and the base table getter belong to the suite table and the method tables (ssl_local.h).
#pragma once

#include "ssl/ssl_local.h"

int SSL2_CREATE_STATE(SSL* ssl);
void SSL2_RESET_STATE(SSL* ssl);
void SSL2_RELEASE_STATE(SSL* ssl);
int SSL2_READ(SSL* ssl, void* buffer, int length);
int SSL2_PEEK(SSL* ssl, void* buffer, int length);
int SSL2_WRITE(SSL* ssl, const void* buffer, int length);
int SSL2_SHUTDOWN(SSL* ssl);
int SSL2_PENDING(const SSL* ssl);
int SSL2_CONNECT(SSL* ssl);
int SSL2_ACCEPT(SSL* ssl);
