// Entry points of the SSLv3/TLSv1 engine that the method tables point at: the protocol library and
// its state (s3_lib.cpp), record I/O and the protocol encryption tables (s3_record.cpp, s3_enc.cpp),
// the client handshake (s3_client.cpp) and the server handshake (s3_server.cpp). The suite lookups
// by index and wire bytes and the default timeout are the suite table's (ssl_local.h).
#pragma once

#include <cstdint>

#include "ssl/ssl_local.h"

// Protocol library and connection state.
int SSL3_NEW(SSL* ssl);
void SSL3_RESET_STATE(SSL* ssl);
void SSL3_RELEASE_STATE(SSL* ssl);
int TLSV1_NEW(SSL* ssl);
void TLSV1_CLEAR(SSL* ssl);
void TLSV1_FREE(SSL* ssl);
int SSL3_CLOSE(SSL* ssl);
int SSL3_REQUEST_RENEGOTIATION(SSL* ssl);
int SSL3_START_RENEGOTIATION(SSL* ssl);
int32_t SSL3_CTRL(SSL* ssl, int command, int32_t value, void* pointer);
// Commands 4 and 5 take the callback (SSL_TMP_RSA_CB or SSL_TMP_DH_CB) as the pointer.
int32_t SSL3_CTX_CTRL(SSL_CTX* ctx, int command, int32_t value, void* pointer);
// The code of the last warning alert received (0 close-notify), or -1 when there is no
// SSLv3/TLSv1 state; read by SSL_CLASSIFY_RESULT.
int SSL3_LAST_WARNING_ALERT(const SSL* ssl);
// The suite the running handshake chose (the new cipher suite of the SSLv3/TLSv1 state), or null;
// read by SSL_GET_SERVER_SEND_CERT.
const SSL_CIPHER* SSL3_CHOSEN_CIPHER(const SSL* ssl);

// Record I/O.
int SSL3_READ_DATA(SSL* ssl, void* buffer, int length);
int SSL3_PEEK_DATA(SSL* ssl, void* buffer, int length);
int SSL3_WRITE_DATA(SSL* ssl, const void* buffer, int length);
int SSL3_PENDING_BYTES(const SSL* ssl);

// Protocol encryption tables of SSLv3 and TLSv1.
extern const SSL_ENC_TABLE SSLV3_ENC_DATA;
extern const SSL_ENC_TABLE TLSV1_ENC_DATA;

// Handshakes.
int SSL3_CONNECT(SSL* ssl);
int SSL3_ACCEPT(SSL* ssl);

// Steps of the server handshake (s3_server.cpp): > 0 done, <= 0 stop (a BIO result to retry, or a
// failure with its error queued and its alert sent).
int SSL3_SEND_HELLO_REQUEST(SSL* ssl);
int SSL3_GET_CLIENT_HELLO(SSL* ssl);
int SSL3_SEND_SERVER_HELLO(SSL* ssl);
int SSL3_SEND_SERVER_CERTIFICATE(SSL* ssl);
int SSL3_SEND_SERVER_KEY_EXCHANGE(SSL* ssl);
int SSL3_SEND_CERTIFICATE_REQUEST(SSL* ssl);
int SSL3_SEND_SERVER_DONE(SSL* ssl);
int SSL3_GET_CLIENT_CERTIFICATE(SSL* ssl);
int SSL3_GET_CLIENT_KEY_EXCHANGE(SSL* ssl);
int SSL3_GET_CERT_VERIFY(SSL* ssl);
