// The per-connection state of the SSLv3/TLSv1 engine (SSL3_CONN_STATE) with its record buffers, the
// handshake state numbers every engine shares, and the record-layer, key-derivation, framing and
// protocol-library routines that the SSLv3/TLSv1 handshakes call.
//
// The record layer (s3_record.cpp) cuts, protects, writes, reads and checks records; the key
// schedule and record protection of both versions sit behind the protocol encryption table
// (s3_enc.cpp); handshake messages are framed by s3_framing.cpp; the state's life, the control
// entries and the suite look-ups are s3_lib.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ssl/ssl_local.h"

struct BUF_MEM;
struct DH;
struct EVP_CIPHER;
struct EVP_MD;
struct EVP_MD_CTX;
struct PTR_STACK;
struct X509;

// ---------------------------------------------------------------------------------------------
// Record layer sizes and limits

inline constexpr int SSL3_RT_HEADER_LENGTH = 5;
inline constexpr int SSL3_RT_MAX_PLAIN_LENGTH = 16384;
inline constexpr int SSL3_RT_MAX_COMPRESSED_LENGTH = 17408;  // plaintext + 1024
inline constexpr int SSL3_RT_MAX_ENCRYPTED_LENGTH = 18432;   // plaintext + 2048
inline constexpr int SSL3_RT_MAX_PACKET_SIZE = SSL3_RT_MAX_ENCRYPTED_LENGTH + SSL3_RT_HEADER_LENGTH;  // 18437
inline constexpr int SSL3_RT_MAX_EXTRA = 16384;             // added to every limit under option 0x20
inline constexpr int SSL3_WRITE_BUFFER_SLACK = 101;         // header, MAC and padding room of the write buffer
inline constexpr int SSL3_MASTER_SECRET_SIZE = 48;
inline constexpr int SSL3_RANDOM_SIZE = 32;
inline constexpr int SSL3_SEQUENCE_SIZE = 8;
inline constexpr int SSL3_MAC_SECRET_SIZE = 64;
inline constexpr int SSL3_PEER_FINISHED_SIZE = 128;
inline constexpr int SSL3_CT_NUMBER = 7;                    // certificate types kept from a request
inline constexpr int SSL3_HM_HEADER_LENGTH = 4;
inline constexpr int SSL3_HANDSHAKE_BUFFER_START = 2048;    // first size of the handshake message buffer

// Record content types.
inline constexpr int SSL3_RT_CHANGE_CIPHER_SPEC = 20;
inline constexpr int SSL3_RT_ALERT = 21;
inline constexpr int SSL3_RT_HANDSHAKE = 22;
inline constexpr int SSL3_RT_APPLICATION_DATA = 23;

// Handshake message types.
inline constexpr int SSL3_MT_HELLO_REQUEST = 0;
inline constexpr int SSL3_MT_CLIENT_HELLO = 1;
inline constexpr int SSL3_MT_SERVER_HELLO = 2;
inline constexpr int SSL3_MT_CERTIFICATE = 11;
inline constexpr int SSL3_MT_SERVER_KEY_EXCHANGE = 12;
inline constexpr int SSL3_MT_CERTIFICATE_REQUEST = 13;
inline constexpr int SSL3_MT_SERVER_DONE = 14;
inline constexpr int SSL3_MT_CERTIFICATE_VERIFY = 15;
inline constexpr int SSL3_MT_CLIENT_KEY_EXCHANGE = 16;
inline constexpr int SSL3_MT_FINISHED = 20;

// Alert levels and descriptions (before the version's mapping).
inline constexpr int SSL3_AL_WARNING = 1;
inline constexpr int SSL3_AL_FATAL = 2;
inline constexpr int SSL3_AD_CLOSE_NOTIFY = 0;
inline constexpr int SSL3_AD_UNEXPECTED_MESSAGE = 10;
inline constexpr int SSL3_AD_BAD_RECORD_MAC = 20;
inline constexpr int SSL3_AD_DECRYPTION_FAILED = 21;
inline constexpr int SSL3_AD_RECORD_OVERFLOW = 22;
inline constexpr int SSL3_AD_DECOMPRESSION_FAILURE = 30;
inline constexpr int SSL3_AD_HANDSHAKE_FAILURE = 40;
inline constexpr int SSL3_AD_NO_CERTIFICATE = 41;
inline constexpr int SSL3_AD_BAD_CERTIFICATE = 42;
inline constexpr int SSL3_AD_UNSUPPORTED_CERTIFICATE = 43;
inline constexpr int SSL3_AD_CERTIFICATE_REVOKED = 44;
inline constexpr int SSL3_AD_CERTIFICATE_EXPIRED = 45;
inline constexpr int SSL3_AD_CERTIFICATE_UNKNOWN = 46;
inline constexpr int SSL3_AD_ILLEGAL_PARAMETER = 47;
inline constexpr int SSL3_AD_UNKNOWN_CA = 48;
inline constexpr int SSL3_AD_ACCESS_DENIED = 49;
inline constexpr int SSL3_AD_DECODE_ERROR = 50;
inline constexpr int SSL3_AD_DECRYPT_ERROR = 51;
inline constexpr int SSL3_AD_EXPORT_RESTRICTION = 60;
inline constexpr int SSL3_AD_PROTOCOL_VERSION = 70;
inline constexpr int SSL3_AD_INSUFFICIENT_SECURITY = 71;
inline constexpr int SSL3_AD_INTERNAL_ERROR = 80;
inline constexpr int SSL3_AD_USER_CANCELLED = 90;
inline constexpr int SSL3_AD_NO_RENEGOTIATION = 100;

// Flags of SSL3_CONN_STATE::flags.
inline constexpr uint32_t SSL3_FLAGS_NO_RENEGOTIATE_CIPHERS = 0x1;  // renegotiation forbidden
inline constexpr uint32_t SSL3_FLAGS_POP_BUFFER = 0x4;              // drop write buffering at the next write
inline constexpr uint32_t TLS1_FLAGS_TLS_PADDING_BUG = 0x8;         // the peer pads with the count
inline constexpr uint32_t SSL3_FLAGS_DELAY_CLIENT_FINISHED = 0x10;  // server's CCS and finished still due
inline constexpr uint32_t SSL3_FLAGS_CCS_OK = 0x20;                 // a change cipher spec may arrive now

// Record read state (SSL::rstate) while a header has been read and its body is awaited; the header
// state is SSL_ST_READ_HEADER (0xf0).
inline constexpr int SSL_ST_READ_BODY = 0xf1;

// Cipher-state change codes.
inline constexpr int SSL3_CC_READ = 0x01;
inline constexpr int SSL3_CC_WRITE = 0x02;
inline constexpr int SSL3_CC_CLIENT = 0x10;
inline constexpr int SSL3_CC_SERVER = 0x20;
inline constexpr int SSL3_CHANGE_CIPHER_CLIENT_WRITE = SSL3_CC_CLIENT | SSL3_CC_WRITE;  // 0x12
inline constexpr int SSL3_CHANGE_CIPHER_SERVER_READ = SSL3_CC_SERVER | SSL3_CC_READ;    // 0x21
inline constexpr int SSL3_CHANGE_CIPHER_CLIENT_READ = SSL3_CC_CLIENT | SSL3_CC_READ;    // 0x11
inline constexpr int SSL3_CHANGE_CIPHER_SERVER_WRITE = SSL3_CC_SERVER | SSL3_CC_WRITE;  // 0x22

// ---------------------------------------------------------------------------------------------
// Handshake state numbers (SSL::state)

inline constexpr int SSL3_ST_CW_FLUSH = 0x1100;
inline constexpr int SSL3_ST_CR_HELLO_REQUEST_SEEN = 0x1101;  // shown to the information callback only
inline constexpr int SSL3_ST_CW_CLNT_HELLO_A = 0x1110;
inline constexpr int SSL3_ST_CW_CLNT_HELLO_B = 0x1111;
inline constexpr int SSL3_ST_CR_SRVR_HELLO_A = 0x1120;
inline constexpr int SSL3_ST_CR_SRVR_HELLO_B = 0x1121;
inline constexpr int SSL3_ST_CR_CERT_A = 0x1130;
inline constexpr int SSL3_ST_CR_CERT_B = 0x1131;
inline constexpr int SSL3_ST_CR_KEY_EXCH_A = 0x1140;
inline constexpr int SSL3_ST_CR_KEY_EXCH_B = 0x1141;
inline constexpr int SSL3_ST_CR_CERT_REQ_A = 0x1150;
inline constexpr int SSL3_ST_CR_CERT_REQ_B = 0x1151;
inline constexpr int SSL3_ST_CR_SRVR_DONE_A = 0x1160;
inline constexpr int SSL3_ST_CR_SRVR_DONE_B = 0x1161;
inline constexpr int SSL3_ST_CW_CERT_A = 0x1170;
inline constexpr int SSL3_ST_CW_CERT_B = 0x1171;
inline constexpr int SSL3_ST_CW_CERT_C = 0x1172;
inline constexpr int SSL3_ST_CW_CERT_D = 0x1173;
inline constexpr int SSL3_ST_CW_KEY_EXCH_A = 0x1180;
inline constexpr int SSL3_ST_CW_KEY_EXCH_B = 0x1181;
inline constexpr int SSL3_ST_CW_CERT_VRFY_A = 0x1190;
inline constexpr int SSL3_ST_CW_CERT_VRFY_B = 0x1191;
inline constexpr int SSL3_ST_CW_CHANGE_A = 0x11a0;
inline constexpr int SSL3_ST_CW_CHANGE_B = 0x11a1;
inline constexpr int SSL3_ST_CW_FINISHED_A = 0x11b0;
inline constexpr int SSL3_ST_CW_FINISHED_B = 0x11b1;
inline constexpr int SSL3_ST_CR_CHANGE = 0x11c0;  // shown to the information callback only
inline constexpr int SSL3_ST_CR_FINISHED_A = 0x11d0;
inline constexpr int SSL3_ST_CR_FINISHED_B = 0x11d1;

inline constexpr int SSL3_ST_SW_FLUSH = 0x2100;
inline constexpr int SSL3_ST_SR_CLNT_HELLO_A = 0x2110;
inline constexpr int SSL3_ST_SR_CLNT_HELLO_B = 0x2111;
inline constexpr int SSL3_ST_SR_CLNT_HELLO_C = 0x2112;
inline constexpr int SSL3_ST_SW_HELLO_REQ_A = 0x2120;
inline constexpr int SSL3_ST_SW_HELLO_REQ_B = 0x2121;
inline constexpr int SSL3_ST_SW_HELLO_REQ_C = 0x2122;
inline constexpr int SSL3_ST_SW_SRVR_HELLO_A = 0x2130;
inline constexpr int SSL3_ST_SW_SRVR_HELLO_B = 0x2131;
inline constexpr int SSL3_ST_SW_CERT_A = 0x2140;
inline constexpr int SSL3_ST_SW_CERT_B = 0x2141;
inline constexpr int SSL3_ST_SW_KEY_EXCH_A = 0x2150;
inline constexpr int SSL3_ST_SW_KEY_EXCH_B = 0x2151;
inline constexpr int SSL3_ST_SW_CERT_REQ_A = 0x2160;
inline constexpr int SSL3_ST_SW_CERT_REQ_B = 0x2161;
inline constexpr int SSL3_ST_SW_SRVR_DONE_A = 0x2170;
inline constexpr int SSL3_ST_SW_SRVR_DONE_B = 0x2171;
inline constexpr int SSL3_ST_SR_CERT_A = 0x2180;
inline constexpr int SSL3_ST_SR_CERT_B = 0x2181;
inline constexpr int SSL3_ST_SR_KEY_EXCH_A = 0x2190;
inline constexpr int SSL3_ST_SR_KEY_EXCH_B = 0x2191;
inline constexpr int SSL3_ST_SR_CERT_VRFY_A = 0x21a0;
inline constexpr int SSL3_ST_SR_CERT_VRFY_B = 0x21a1;
inline constexpr int SSL3_ST_SR_CHANGE = 0x21b0;  // shown to the information callback only
inline constexpr int SSL3_ST_SR_FINISHED_A = 0x21c0;
inline constexpr int SSL3_ST_SR_FINISHED_B = 0x21c1;
inline constexpr int SSL3_ST_SW_CHANGE_A = 0x21d0;
inline constexpr int SSL3_ST_SW_CHANGE_B = 0x21d1;
inline constexpr int SSL3_ST_SW_FINISHED_A = 0x21e0;
inline constexpr int SSL3_ST_SW_FINISHED_B = 0x21e1;

// ---------------------------------------------------------------------------------------------
// Records and their buffers

struct SSL3_BUFFER {
    int left;      // bytes not yet processed
    int offset;    // where they start
    uint8_t* buf;  // the allocated bytes
    int len;       // allocated size
};

struct SSL3_RECORD {
    int type;
    int length;      // bytes still to deliver (read) or to send (write)
    int off;         // offset into data of the next byte to deliver
    uint8_t* data;
    uint8_t* input;
    uint8_t* comp;   // reserved; freed with the state, never filled
    int received;    // read: the body's length as it arrived, before decryption
};

struct SSL3_CONN_STATE {
    uint32_t flags;          // SSL3_FLAGS_*, TLS1_FLAGS_*
    int delay_buf_pop_ret;   // application write result held back until the buffered flight is out

    uint8_t read_sequence[SSL3_SEQUENCE_SIZE];
    uint8_t read_mac_secret[SSL3_MAC_SECRET_SIZE];
    uint8_t write_sequence[SSL3_SEQUENCE_SIZE];
    uint8_t write_mac_secret[SSL3_MAC_SECRET_SIZE];

    uint8_t server_random[SSL3_RANDOM_SIZE];
    uint8_t client_random[SSL3_RANDOM_SIZE];

    int reserved1;
    int reserved2;

    SSL3_BUFFER rbuf;
    SSL3_BUFFER wbuf;
    SSL3_RECORD rrec;
    SSL3_RECORD wrec;

    int wnum;  // bytes of an interrupted application write already sent

    // The record waiting in the write buffer.
    int wpend_tot;
    int wpend_type;
    int wpend_ret;
    const uint8_t* wpend_buf;

    EVP_MD_CTX* finish_dgst1;  // running MD5 of the handshake
    EVP_MD_CTX* finish_dgst2;  // running SHA-1 of the handshake

    int change_cipher_spec;  // a change cipher spec was received

    int warn_alert;   // last warning description received
    int fatal_alert;  // last fatal description received
    int alert_dispatch;
    uint8_t send_alert[2];  // level, description

    int renegotiate;
    int total_renegotiations;
    int num_renegotiations;

    int in_read_app_data;  // 0, 1 inside an application read, 2 application data seen in a handshake

    uint8_t peer_finish_md[SSL3_PEER_FINISHED_SIZE];  // the peer's expected finished; the server's
                                                      // certificate-verify hashes (MD5, SHA-1)

    int message_size;
    int message_type;

    const SSL_CIPHER* new_cipher;
    DH* dh;  // server's ephemeral key

    int next_state;
    int reuse_message;

    int cert_req;  // 0, 1 certificate and verify to send, 2 requested but none available (TLSv1)
    int ctype_num;
    uint8_t ctype[SSL3_CT_NUMBER];
    PTR_STACK* ca_names;  // X509_NAME, from a certificate request

    int use_rsa_tmp;

    int key_block_length;
    uint8_t* key_block;

    const EVP_CIPHER* new_sym_enc;
    const EVP_MD* new_hash;

    int cert_request;  // server: a certificate request went out in this handshake
};

// The connection's SSLv3/TLSv1 state.
inline SSL3_CONN_STATE* SSL3_STATE(const SSL* ssl) { return ssl->s3; }

// ---------------------------------------------------------------------------------------------
// Record layer (s3_record.cpp)

int SSL3_READ_N(SSL* ssl, int n, int max, int extend);
int SSL3_GET_RECORD(SSL* ssl);
int SSL3_READ_BYTES(SSL* ssl, int type, uint8_t* buffer, int length);
int DO_SSL3_WRITE(SSL* ssl, int type, const uint8_t* buffer, int length);
int SSL3_WRITE_PENDING(SSL* ssl, int type, const uint8_t* buffer, int length);
int SSL3_WRITE_BYTES(SSL* ssl, int type, const void* buffer, int length);
int SSL3_SEND_ALERT(SSL* ssl, int level, int description);
int SSL3_DISPATCH_ALERT(SSL* ssl);
int SSL3_DO_CHANGE_CIPHER_SPEC(SSL* ssl);
int SSL3_GROW_READ_BUFFER(SSL* ssl, int size);

// ---------------------------------------------------------------------------------------------
// Key derivation and record protection (s3_enc.cpp)

int SSL3_INIT_FINISHED_MAC(SSL* ssl);
void SSL3_UPDATE_HANDSHAKE_DIGESTS(SSL* ssl, const uint8_t* bytes, int n);
void SSL3_CLEANUP_KEY_BLOCK(SSL* ssl);
// Copies the MAC that the current read record carries behind its data (its length once padding
// and MAC are off) to out. Under a block cipher that length depends on the secret padding: every
// place where the MAC may start is read and nothing branches on the one where it does. The record
// MAC of either version computes its side likewise for such a record, over the longest data the
// record could hold (its `received` length).
void SSL3_RECEIVED_MAC(SSL* ssl, uint8_t* out);

int SSL3_ENC(SSL* ssl, int send);
int SSL3_MAC(SSL* ssl, uint8_t* out, int send);
int SSL3_SETUP_KEY_BLOCK(SSL* ssl);
int SSL3_GENERATE_MASTER_SECRET(SSL* ssl, uint8_t* out, const uint8_t* pre_master, int length);
int SSL3_CHANGE_CIPHER_STATE(SSL* ssl, int which);
int SSL3_FINAL_FINISH_MAC(SSL* ssl, EVP_MD_CTX* md5, EVP_MD_CTX* sha1, const char* label, int label_length,
                          uint8_t* out);
int SSL3_CERT_VERIFY_MAC(SSL* ssl, EVP_MD_CTX* digest, uint8_t* out);
int SSL3_ALERT_CODE(int description);

int TLS1_ENC(SSL* ssl, int send);
int TLS1_MAC(SSL* ssl, uint8_t* out, int send);
int TLS1_SETUP_KEY_BLOCK(SSL* ssl);
int TLS1_GENERATE_MASTER_SECRET(SSL* ssl, uint8_t* out, const uint8_t* pre_master, int length);
int TLS1_CHANGE_CIPHER_STATE(SSL* ssl, int which);
int TLS1_FINAL_FINISH_MAC(SSL* ssl, EVP_MD_CTX* md5, EVP_MD_CTX* sha1, const char* label, int label_length,
                          uint8_t* out);
int TLS1_CERT_VERIFY_MAC(SSL* ssl, EVP_MD_CTX* digest, uint8_t* out);
int TLS1_ALERT_CODE(int description);

// The TLS 1.0 pseudo-random function: out = P_MD5(first half of secret, seed) XOR P_SHA-1(second
// half, seed), length bytes; scratch holds length bytes. 1 or 0.
int TLS1_PRF(SSL* ssl, const EVP_MD* md5, const EVP_MD* sha1, const uint8_t* seed, int seed_length,
             const uint8_t* secret, int secret_length, uint8_t* out, uint8_t* scratch, int length);

// ---------------------------------------------------------------------------------------------
// Handshake message framing (s3_framing.cpp)

int SSL3_SETUP_BUFFERS(SSL* ssl);
// Reads one handshake message into the handshake message buffer (body from offset 0): its length
// with *ok = 1, or the read result (<= 0) with *ok = 0. expected_type -1 takes any type.
int32_t SSL3_GET_MESSAGE(SSL* ssl, int first_state, int next_state, int expected_type, int32_t max_length,
                         int* ok);
int SSL3_DO_WRITE(SSL* ssl, int type);
int SSL3_SEND_CHANGE_CIPHER_SPEC(SSL* ssl, int state_a, int state_b);
int SSL3_SEND_FINISHED(SSL* ssl, int state_a, int state_b, const char* label, int label_length);
int SSL3_GET_FINISHED(SSL* ssl, int state_a, int state_b);
// Builds the certificate message (header included) in the handshake message buffer; its length, or 0.
int32_t SSL3_OUTPUT_CERT_CHAIN(SSL* ssl, X509* certificate);

// ---------------------------------------------------------------------------------------------
// Protocol library (s3_lib.cpp): the server's helpers

const SSL_CIPHER* SSL3_CHOOSE_CIPHER(SSL* ssl, PTR_STACK* client_list, PTR_STACK* server_list);
int SSL3_GET_REQ_CERT_TYPES(SSL* ssl, uint8_t* out);
PTR_STACK* SSL_GET_CLIENT_CA_LIST(const SSL* ssl);
