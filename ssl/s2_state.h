// The SSLv2 engine's per-connection state (hung on the SSL as ssl->s2) and the routines its record
// layer offers the SSLv2 handshakes and the SSLv23 negotiation.
//
// Record layout: the read buffer holds the current packet (ssl->packet, ssl->packet_length) followed
// by rbuf_left bytes already read from the wire but not yet taken (they start at rbuf + rbuf_offset).
//
// Hand-over from the SSLv23 code: create or reset the state (SSL2_CREATE_STATE / SSL2_RESET_STATE),
// set up the buffers (SSL2_SETUP_BUFFERS), put the bytes already read back with SSL2_PUT_BACK_BYTES
// (they are then read as the first record, which counts in read_sequence). A client that sent its
// SSLv2-format hello itself copies its challenge into challenge/challenge_length and sets
// write_sequence to 1 (the hello was record 0); a server that fell back from a hello announcing
// SSLv3 or TLSv1 sets ssl2_rollback, so the master key is decrypted with the rollback check.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ssl/s2_engine.h"
#include "ssl/ssl_local.h"

// Record sizes and limits.
inline constexpr int SSL2_MAX_RECORD_LENGTH_2_BYTE_HEADER = 32767;
inline constexpr int SSL2_MAX_RECORD_LENGTH_3_BYTE_HEADER = 16383;
inline constexpr int SSL2_MAX_BUFFER_LENGTH = 32769;  // largest record with its 2-byte header
inline constexpr int SSL2_FIRST_PACKET_LOOKAHEAD = 5;
inline constexpr int SSL2_MAX_CHALLENGE_LENGTH = 32;
inline constexpr int SSL2_MIN_CHALLENGE_LENGTH = 16;
inline constexpr int SSL2_CHALLENGE_LENGTH = 16;            // what this engine sends
inline constexpr int SSL2_CONNECTION_ID_LENGTH = 16;        // what this engine sends
inline constexpr int SSL2_MAX_CONNECTION_ID_LENGTH = 16;
inline constexpr int SSL2_MAX_KEY_MATERIAL_LENGTH = 48;
inline constexpr int SSL2_MAX_CERT_CHALLENGE_LENGTH = 32;
inline constexpr int SSL2_MIN_CERT_CHALLENGE_LENGTH = 16;
inline constexpr int SSL2_VERSION = 0x0002;

// Handshake message types.
inline constexpr uint8_t SSL2_MT_ERROR = 0;
inline constexpr uint8_t SSL2_MT_CLIENT_HELLO = 1;
inline constexpr uint8_t SSL2_MT_CLIENT_MASTER_KEY = 2;
inline constexpr uint8_t SSL2_MT_CLIENT_FINISHED = 3;
inline constexpr uint8_t SSL2_MT_SERVER_HELLO = 4;
inline constexpr uint8_t SSL2_MT_SERVER_VERIFY = 5;
inline constexpr uint8_t SSL2_MT_SERVER_FINISHED = 6;
inline constexpr uint8_t SSL2_MT_REQUEST_CERTIFICATE = 7;
inline constexpr uint8_t SSL2_MT_CLIENT_CERTIFICATE = 8;

// Codes of the 3-byte error message.
inline constexpr int SSL2_PE_UNDEFINED_ERROR = 0;
inline constexpr int SSL2_PE_NO_CIPHER = 1;
inline constexpr int SSL2_PE_NO_CERTIFICATE = 2;
inline constexpr int SSL2_PE_BAD_CERTIFICATE = 4;
inline constexpr int SSL2_PE_UNSUPPORTED_CERTIFICATE_TYPE = 6;

inline constexpr int SSL2_CT_X509_CERTIFICATE = 1;
inline constexpr int SSL2_AT_MD5_WITH_RSA_ENCRYPTION = 1;

// Client states.
inline constexpr int32_t SSL2_ST_SEND_CLIENT_HELLO_A = 0x1010;
inline constexpr int32_t SSL2_ST_SEND_CLIENT_HELLO_B = 0x1011;
inline constexpr int32_t SSL2_ST_GET_SERVER_HELLO_A = 0x1020;
inline constexpr int32_t SSL2_ST_GET_SERVER_HELLO_B = 0x1021;
inline constexpr int32_t SSL2_ST_SEND_CLIENT_MASTER_KEY_A = 0x1030;
inline constexpr int32_t SSL2_ST_SEND_CLIENT_MASTER_KEY_B = 0x1031;
inline constexpr int32_t SSL2_ST_SEND_CLIENT_FINISHED_A = 0x1040;
inline constexpr int32_t SSL2_ST_SEND_CLIENT_FINISHED_B = 0x1041;
inline constexpr int32_t SSL2_ST_SEND_CLIENT_CERTIFICATE_A = 0x1050;
inline constexpr int32_t SSL2_ST_SEND_CLIENT_CERTIFICATE_B = 0x1051;
inline constexpr int32_t SSL2_ST_SEND_CLIENT_CERTIFICATE_C = 0x1052;
inline constexpr int32_t SSL2_ST_SEND_CLIENT_CERTIFICATE_D = 0x1053;
inline constexpr int32_t SSL2_ST_GET_SERVER_VERIFY_A = 0x1060;
inline constexpr int32_t SSL2_ST_GET_SERVER_VERIFY_B = 0x1061;
inline constexpr int32_t SSL2_ST_GET_SERVER_FINISHED_A = 0x1070;
inline constexpr int32_t SSL2_ST_GET_SERVER_FINISHED_B = 0x1071;
inline constexpr int32_t SSL2_ST_CLIENT_START_ENCRYPTION = 0x1080;
inline constexpr int32_t SSL2_ST_X509_GET_CLIENT_CERTIFICATE = 0x1090;
inline constexpr int32_t SSL2_ST_CLIENT_CERTIFICATE_REQUESTED = 0x1091;  // shown to the info callback only

// Server states.
inline constexpr int32_t SSL2_ST_GET_CLIENT_HELLO_A = 0x2010;
inline constexpr int32_t SSL2_ST_GET_CLIENT_HELLO_B = 0x2011;
inline constexpr int32_t SSL2_ST_GET_CLIENT_HELLO_C = 0x2012;
inline constexpr int32_t SSL2_ST_SEND_SERVER_HELLO_A = 0x2020;
inline constexpr int32_t SSL2_ST_SEND_SERVER_HELLO_B = 0x2021;
inline constexpr int32_t SSL2_ST_GET_CLIENT_MASTER_KEY_A = 0x2030;
inline constexpr int32_t SSL2_ST_GET_CLIENT_MASTER_KEY_B = 0x2031;
inline constexpr int32_t SSL2_ST_SEND_SERVER_VERIFY_A = 0x2040;
inline constexpr int32_t SSL2_ST_SEND_SERVER_VERIFY_B = 0x2041;
inline constexpr int32_t SSL2_ST_SEND_SERVER_VERIFY_C = 0x2042;
inline constexpr int32_t SSL2_ST_GET_CLIENT_FINISHED_A = 0x2050;
inline constexpr int32_t SSL2_ST_GET_CLIENT_FINISHED_B = 0x2051;
inline constexpr int32_t SSL2_ST_SEND_SERVER_FINISHED_A = 0x2060;
inline constexpr int32_t SSL2_ST_SEND_SERVER_FINISHED_B = 0x2061;
inline constexpr int32_t SSL2_ST_SEND_REQUEST_CERTIFICATE_A = 0x2070;
inline constexpr int32_t SSL2_ST_SEND_REQUEST_CERTIFICATE_B = 0x2071;
inline constexpr int32_t SSL2_ST_SEND_REQUEST_CERTIFICATE_C = 0x2072;
inline constexpr int32_t SSL2_ST_SEND_REQUEST_CERTIFICATE_D = 0x2073;
inline constexpr int32_t SSL2_ST_SERVER_START_ENCRYPTION = 0x2080;

// Option bits the SSLv2 engine tests.
inline constexpr uint32_t SSL2_OP_NO_SESSION_ID_CHECK = 0x1;      // client: resumed finished not compared
inline constexpr uint32_t SSL2_OP_REUSE_CERT_TYPE_OK = 0x10;      // client: resumed hello may name a type
inline constexpr uint32_t SSL2_OP_NO_SSLV2 = 0x1000000;
inline constexpr uint32_t SSL2_OP_TEST_BAD_ENCRYPTED_KEY = 0x08000000;  // test: corrupt the encrypted key
inline constexpr uint32_t SSL2_OP_TEST_BAD_MASTER_KEY = 0x10000000;     // test: corrupt the master key

// Scratch of the handshake in progress: the lengths of the message being read.
struct SSL2_HANDSHAKE_TMP {
    int32_t conn_id_length;
    int32_t cert_type;
    int32_t cert_length;
    int32_t csl;           // cipher-spec length
    int32_t clear;         // clear-key length
    int32_t enc;           // encrypted-key length
    uint8_t ccl[SSL2_MAX_CERT_CHALLENGE_LENGTH];  // certificate-request challenge
    int32_t ccl_length;
    int32_t cipher_spec_length;  // of the client hello
    int32_t session_id_length;
    int32_t clen;          // client-certificate length
    int32_t rlen;          // response length
};

struct SSL2_CONN_STATE {
    int32_t three_byte_header;  // the current record has (or will be sent with) a 3-byte header
    int32_t clear_text;         // 1 until the session keys are in force
    int32_t escape;             // escape bit of the last 3-byte header; forces 3-byte headers when sending
    int32_t ssl2_rollback;      // the master key is decrypted with the rollback-detecting padding

    int32_t wnum;               // bytes of an interrupted write already sent
    int32_t wpend_tot;          // pending write: the caller's length
    const uint8_t* wpend_buf;   // the caller's buffer
    int32_t wpend_off;          // bytes of the record already sent
    int32_t wpend_len;          // bytes of the record still to send
    int32_t wpend_ret;          // the result once it is out

    int32_t rbuf_left;          // buffered bytes not yet taken
    int32_t rbuf_offset;        // where they start
    uint8_t* rbuf;
    int32_t rbuf_size;          // allocated size of rbuf
    uint8_t* wbuf;
    int32_t wbuf_size;          // allocated size of wbuf
    uint8_t* write_ptr;         // start of the record to send

    int32_t reserved;
    int32_t padding;            // padding bytes of the current record
    int32_t rlength;            // body length of the current record
    int32_t ract_data_length;   // bytes of the current record still to deliver
    int32_t wlength;
    int32_t wact_data_length;
    uint8_t* ract_data;
    uint8_t* wact_data;
    uint8_t* mac_data;
    uint8_t* pad_data;

    uint8_t* read_key;
    uint8_t* write_key;

    int32_t challenge_length;
    uint8_t challenge[SSL2_MAX_CHALLENGE_LENGTH];
    int32_t conn_id_length;
    uint8_t conn_id[SSL2_MAX_CONNECTION_ID_LENGTH];
    int32_t key_material_length;
    uint8_t key_material[SSL2_MAX_KEY_MATERIAL_LENGTH];

    uint32_t read_sequence;
    uint32_t write_sequence;

    uint8_t error_message[3];   // the pending 3-byte error message (ssl->error bytes of it still to send)

    SSL2_HANDSHAKE_TMP tmp;
};

// Routines of the handshakes.
int SSL2_SETUP_BUFFERS(SSL* ssl);
int SSL2_ALLOC_READ_BUF(SSL* ssl, int size);
int SSL2_ENC_INIT(SSL* ssl, int client);
int SSL2_DO_WRITE(SSL* ssl);
int SSL2_ACCOUNT_PART_READ(SSL* ssl, int function, int read_result);
void SSL2_RETURN_ERROR(SSL* ssl, int code);
int SSL2_WRITE_ERROR(SSL* ssl);
int SSL2_GENERATE_KEY_MATERIAL(SSL* ssl);
// Decrypts (send 0) or encrypts (send 1) the current record in place; length rounded as the cipher
// needs. 1, or 0 when the cipher refused.
int SSL2_ENC(SSL* ssl, int send);
// MD5-style MAC of the current record of one direction into md (the MAC size of that direction).
void SSL2_MAC(SSL* ssl, uint8_t* md, int send);
int SSL_RSA_PUBLIC_ENCRYPT(SSL_CERT* cert, int length, const uint8_t* from, uint8_t* to, int padding);
int SSL_RSA_PRIVATE_DECRYPT(SSL_CERT* cert, int length, const uint8_t* from, uint8_t* to, int padding);

// Puts bytes that the SSLv23 code read from the wire in front of the SSLv2 read buffer, so that the
// SSLv2 record layer reads them first. The buffers must exist; 1, or 0 when they do not fit.
int SSL2_PUT_BACK_BYTES(SSL* ssl, const uint8_t* bytes, int length);

// Shared steps of the two handshakes.
// Reads the handshake message on until init_num reaches total: 1 when it has, else the result of
// SSL2_ACCOUNT_PART_READ (<= 0).
int SSL2_READ_MESSAGE_PART(SSL* ssl, int function, int total);
// A message of the wrong type: a peer error message is reported as such; anything else is answered
// with an error message and reported as the wrong packet type.
void SSL2_WRONG_MESSAGE(SSL* ssl, int function, uint8_t type);
// Grows the handshake message buffer to at least size bytes; 1 or 0.
int SSL2_GROW_MESSAGE_BUFFER(SSL* ssl, int function, int64_t size);
void SSL2_INFO(SSL* ssl, int where, int value);
void SSL2_MESSAGE_CALLBACK(SSL* ssl, int where, int value);
// The digest of a certificate response, not yet finished: MD5 ("ssl2-md5") over the key material,
// the certificate challenge and the server certificate's DER. 1 with the context in *out, or 0.
int SSL2_MESSAGE_DIGEST(SSL* ssl, const uint8_t* challenge, int challenge_length, X509* certificate,
                        EVP_MD_CTX** out);
// Sends a message of a type byte and a body: built in state_a (which moves to state_b), then written.
int SSL2_SEND_SIMPLE_MESSAGE(SSL* ssl, int32_t state_a, int32_t state_b, uint8_t type, const uint8_t* body,
                             int length);
// Reads a message of a type byte (checked in state_a, which moves to state_b) and length bytes that
// must equal expected (compared in constant time; otherwise an error message and reason). 1 or <= 0.
int SSL2_GET_MATCHING_MESSAGE(SSL* ssl, int function, int32_t state_a, int32_t state_b, uint8_t type,
                              const uint8_t* expected, int length, int reason);
// Drives a handshake (role SSL_ST_CONNECT or SSL_ST_ACCEPT) one step at a time until a step stops it:
// seeds the random generator, clears the error queue and the system error, keeps the nesting count,
// and tells the information callback of each step done and of the exit with the result.
int SSL2_RUN_HANDSHAKE(SSL* ssl, int32_t role, bool (*step)(SSL* ssl, int& result));
// The peer's cipher specs as a suite list (into *list); null when there is none, after sending the
// no-cipher error message and recording why.
PTR_STACK* SSL2_PEER_SUITES(SSL* ssl, int function, const uint8_t* specs, int length, PTR_STACK** list);
