// The TLS protocol engine's own records: contexts, connections, sessions, protocol methods, cipher
// suites, certificate sets and the protocol encryption table, with the engine-internal entry points
// that the SSLv3/TLSv1, SSLv23 and SSLv2 engines call. Applications use ssl/ssl.h; the engines and
// the agent's TLS layer (which reads a connection's server flag) include this header.
#pragma once

#include <cstdint>

#include "common/ex_data/ex_data.h"
#include "crypto/sslcert/sslcert.h"
#include "ssl/ssl.h"

struct BIO;
struct BUF_MEM;
struct DH;
struct EVP_CIPHER;
struct EVP_CIPHER_CTX;
struct EVP_MD;
struct EVP_MD_CTX;
struct EVP_PKEY;
struct LHASH;
struct PTR_STACK;
struct RSA;
struct TIME_OBJ;
struct X509;
struct X509_STORE;
struct X509_STORE_CTX;

// Per-connection protocol state of the engines; each engine defines its own record.
struct SSL3_CONN_STATE;
struct SSL2_CONN_STATE;

// ---------------------------------------------------------------------------------------------
// Cipher suites

// A cipher-suite record (static, never freed). Aliases of the cipher-string language use the same
// shape with valid 0 and id 0.
struct SSL_CIPHER {
    int32_t valid;        // 1 usable; 0 listed but never offered or accepted
    const char* name;
    uint32_t id;          // 0x03000000 | 2-byte suite number, or 0x02000000 | 3-byte SSLv2 cipher spec
    uint32_t algorithms;  // SSL_K*, SSL_A*, SSL_E*, SSL_M*, export, protocol and strength-class bits
    uint32_t strength;    // export class and secret key bytes, or the AES key length in bytes
    uint32_t mask;        // which algorithm bits a rule on this record looks at
};

// Algorithm bits of a suite.
inline constexpr uint32_t SSL_kRSA = 0x1;
inline constexpr uint32_t SSL_kDHr = 0x2;
inline constexpr uint32_t SSL_kDHd = 0x4;
inline constexpr uint32_t SSL_kFZA = 0x8;
inline constexpr uint32_t SSL_kEDH = 0x10;
inline constexpr uint32_t SSL_MKEY_MASK = 0x1F;
inline constexpr uint32_t SSL_aRSA = 0x20;
inline constexpr uint32_t SSL_aDSS = 0x40;
inline constexpr uint32_t SSL_aFZA = 0x80;
inline constexpr uint32_t SSL_aNULL = 0x100;
inline constexpr uint32_t SSL_aDH = 0x200;
inline constexpr uint32_t SSL_AUTH_MASK = 0x3E0;
inline constexpr uint32_t SSL_DES = 0x400;
inline constexpr uint32_t SSL_3DES = 0x800;
inline constexpr uint32_t SSL_RC4 = 0x1000;
inline constexpr uint32_t SSL_RC2 = 0x2000;
inline constexpr uint32_t SSL_IDEA = 0x4000;
inline constexpr uint32_t SSL_eFZA = 0x8000;
inline constexpr uint32_t SSL_eNULL = 0x10000;
inline constexpr uint32_t SSL_AES = 0x20000;
inline constexpr uint32_t SSL_ENC_MASK = 0x3FC00;
inline constexpr uint32_t SSL_MD5 = 0x40000;
inline constexpr uint32_t SSL_SHA1 = 0x80000;
inline constexpr uint32_t SSL_MAC_MASK = 0xC0000;
inline constexpr uint32_t SSL_EXP = 0x100000;
inline constexpr uint32_t SSL_NOT_EXP = 0x200000;
inline constexpr uint32_t SSL_EXP_MASK = 0x300000;
inline constexpr uint32_t SSL_SSLV2 = 0x400000;
inline constexpr uint32_t SSL_SSLV3 = 0x800000;
inline constexpr uint32_t SSL_SSL_MASK = 0xC00000;
inline constexpr uint32_t SSL_LOW = 0x1000000;
inline constexpr uint32_t SSL_MEDIUM = 0x2000000;
inline constexpr uint32_t SSL_HIGH = 0x4000000;
inline constexpr uint32_t SSL_STRONG_MASK = 0x7000000;
inline constexpr uint32_t SSL_ALL_MASK = 0x3FFFFF;

// Strength word: export class in the second byte, secret key bytes (or AES key bytes) in the low byte.
inline constexpr uint32_t SSL_EXP40 = 0x200;
inline constexpr uint32_t SSL_EXP56 = 0x400;
inline constexpr uint32_t SSL_STRENGTH_KEY_BYTES = 0xFF;

inline constexpr int SSL3_CIPHER_TABLE_SIZE = 47;
inline constexpr int SSL2_CIPHER_TABLE_SIZE = 8;

// The suite tables in table order (ssl_cipher_table.cpp).
extern const SSL_CIPHER SSL3_CIPHERS[SSL3_CIPHER_TABLE_SIZE];
extern const SSL_CIPHER SSL2_CIPHERS[SSL2_CIPHER_TABLE_SIZE];

// ---------------------------------------------------------------------------------------------
// Protocol methods

// The protocol encryption table of a method (21 words): record protection, key derivation and the
// Finished computation of one protocol version.
struct SSL_ENC_TABLE {
    int (*enc)(SSL* ssl, int send);
    int (*mac)(SSL* ssl, uint8_t* md, int send);
    int (*setup_key_block)(SSL* ssl);
    int (*generate_master_secret)(SSL* ssl, uint8_t* out, const uint8_t* pre_master, int length);
    int (*change_cipher_state)(SSL* ssl, int which);
    int (*final_finish_mac)(SSL* ssl, EVP_MD_CTX* digest_a, EVP_MD_CTX* digest_b, const char* sender,
                            int sender_length, uint8_t* out);
    int32_t finish_mac_length;
    int (*cert_verify_mac)(SSL* ssl, EVP_MD_CTX* digest, uint8_t* out);
    char client_finished_label[20];
    int32_t client_finished_label_length;
    char server_finished_label[20];
    int32_t server_finished_label_length;
    int (*alert_value)(int alert);
};

// One protocol version and role: 22 slots in this order.
struct SSL_METHOD {
    int32_t version;                                        // 0: 2, 0x300 or 0x301
    int (*ssl_new)(SSL* ssl);                               // 1: 1 or 0
    void (*ssl_clear)(SSL* ssl);                            // 2
    void (*ssl_free)(SSL* ssl);                             // 3
    int (*ssl_accept)(SSL* ssl);                            // 4
    int (*ssl_connect)(SSL* ssl);                           // 5
    int (*ssl_read)(SSL* ssl, void* buffer, int length);    // 6
    int (*ssl_peek)(SSL* ssl, void* buffer, int length);    // 7
    int (*ssl_write)(SSL* ssl, const void* buffer, int length);  // 8
    int (*ssl_shutdown)(SSL* ssl);                          // 9
    int (*ssl_renegotiate)(SSL* ssl);                       // 10
    int (*ssl_renegotiate_check)(SSL* ssl);                 // 11
    int32_t (*ssl_ctrl)(SSL* ssl, int command, int32_t value, void* pointer);          // 12
    int32_t (*ssl_ctx_ctrl)(SSL_CTX* ctx, int command, int32_t value, void* pointer);  // 13
    const SSL_CIPHER* (*get_cipher_by_char)(const uint8_t* bytes);                      // 14
    int (*put_cipher_by_char)(const SSL_CIPHER* cipher, uint8_t* out);                  // 15
    int (*ssl_pending)(const SSL* ssl);                     // 16
    int (*num_ciphers)();                                   // 17
    const SSL_CIPHER* (*get_cipher)(unsigned index);        // 18
    const SSL_METHOD* (*get_ssl_method)(int version);       // 19
    int32_t (*get_timeout)();                               // 20
    const SSL_ENC_TABLE* enc;                               // 21
};

// ---------------------------------------------------------------------------------------------
// Certificates and keys

struct CERT_PKEY {
    X509* x509;
    EVP_PKEY* privatekey;
};

// Certificate/key pair indexes.
inline constexpr int SSL_PKEY_RSA_ENC = 0;
inline constexpr int SSL_PKEY_RSA_SIGN = 1;
inline constexpr int SSL_PKEY_DSA_SIGN = 2;
inline constexpr int SSL_PKEY_DH_RSA = 3;
inline constexpr int SSL_PKEY_DH_DSA = 4;
inline constexpr int SSL_PKEY_NUM = 5;

using SSL_TMP_RSA_CB = RSA* (*)(SSL* ssl, int is_export, int key_length);
using SSL_TMP_DH_CB = DH* (*)(SSL* ssl, int is_export, int key_length);

// The certificates, keys and temporary keys of a context or connection (reference counted under
// lock 13; shared by a context with its connections until a connection installs one of its own).
struct SSL_CERT {
    int32_t cert_type;          // used by the SSLv2 engine
    CERT_PKEY* key;             // the pair installed last
    int32_t valid;              // masks valid
    uint32_t mask;              // key-exchange and authentication bits this set can serve
    uint32_t export_mask;
    RSA* rsa_tmp;
    RSA* rsa_tmp_512;           // export
    RSA* rsa_tmp_1024;          // 56-bit export suites
    DH* dh_tmp;
    DH* dh_tmp_512;             // export
    SSL_TMP_RSA_CB rsa_tmp_cb;
    SSL_TMP_DH_CB dh_tmp_cb;
    CERT_PKEY pkeys[SSL_PKEY_NUM];
    PTR_STACK* extra_certs;
    int32_t references;
};

// ---------------------------------------------------------------------------------------------
// Sessions

inline constexpr int SSL_MAX_KEY_ARG_LENGTH = 8;
inline constexpr int SSL_MAX_MASTER_KEY_LENGTH = 48;
inline constexpr int SSL_MAX_SSL_SESSION_ID_LENGTH = 32;
inline constexpr int SSL_MAX_SID_CTX_LENGTH = 32;
inline constexpr int SSL2_SESSION_ID_LENGTH = 16;
inline constexpr int SSL3_SESSION_ID_LENGTH = 32;

// A resumable session (reference counted under lock 14).
struct SSL_SESSION {
    int32_t ssl_version;
    uint32_t key_arg_length;
    uint8_t key_arg[SSL_MAX_KEY_ARG_LENGTH];
    int32_t master_key_length;  // directly in front of the master key bytes
    uint8_t master_key[SSL_MAX_MASTER_KEY_LENGTH];
    uint32_t session_id_length;
    uint8_t session_id[SSL_MAX_SSL_SESSION_ID_LENGTH];
    uint32_t sid_ctx_length;
    uint8_t sid_ctx[SSL_MAX_SID_CTX_LENGTH];
    int32_t not_resumable;
    SSL_CERT* sess_cert;
    X509* peer;
    int32_t references;
    int64_t timeout;            // seconds
    TIME_OBJ* time;             // creation time
    const SSL_CIPHER* cipher;
    uint32_t cipher_id;
    PTR_STACK* ciphers;         // offered by the peer
    EX_DATA ex_data;
    SSL_SESSION* prev;          // recency list of the context's cache
    SSL_SESSION* next;
};

// Session cache mode bits.
inline constexpr int32_t SSL_SESS_CACHE_OFF = 0x0;
inline constexpr int32_t SSL_SESS_CACHE_CLIENT = 0x1;
inline constexpr int32_t SSL_SESS_CACHE_SERVER = 0x2;
inline constexpr int32_t SSL_SESS_CACHE_NO_AUTO_CLEAR = 0x80;
inline constexpr int32_t SSL_SESS_CACHE_NO_INTERNAL_LOOKUP = 0x100;
inline constexpr int32_t SSL_SESS_CACHE_NO_CACHING = 0x200;
inline constexpr int32_t SSL_SESSION_CACHE_MAX_SIZE_DEFAULT = 20480;

// ---------------------------------------------------------------------------------------------
// Contexts

using SSL_NEW_SESSION_CB = int (*)(SSL* ssl, SSL_SESSION* session);
using SSL_REMOVE_SESSION_CB = void (*)(SSL_CTX* ctx, SSL_SESSION* session);
using SSL_GET_SESSION_CB = SSL_SESSION* (*)(SSL* ssl, const uint8_t* id, int length, int* copy);
using SSL_CLIENT_CERT_CB = int (*)(SSL* ssl, X509** certificate, EVP_PKEY** key);

// Session statistics of a context, in this order. Counted with SSL_CTX_STAT_ADD (connections on
// several threads share a context).
struct SSL_CTX_STATS {
    int32_t sess_connect;              // client handshakes started
    int32_t sess_connect_renegotiate;  // client renegotiations started
    int32_t sess_connect_good;         // client handshakes completed
    int32_t sess_accept;               // server handshakes started
    int32_t sess_accept_renegotiate;   // server renegotiations started
    int32_t sess_accept_good;          // server handshakes completed
    int32_t sess_miss;                 // cache misses
    int32_t sess_timeout;              // sessions found expired
    int32_t sess_cache_full;           // sessions evicted because the cache was full
    int32_t sess_hit;                  // cache hits
    int32_t sess_cb_hit;               // hits delivered by the get-session callback
};

inline constexpr int32_t SSL_MAX_CERT_LIST_DEFAULT = 102400;
inline constexpr int32_t SSL_DEFAULT_WRITE_BUFFER_LEN = 16384;
inline constexpr int32_t SSL_DEFAULT_READ_BUFFER_LEN = 4096;
inline constexpr int32_t SSL_MIN_BUFFER_LEN = 128;
inline constexpr int32_t SSL_PKEY_BOUND_FIELD_BITS = 8192;  // first public-key field-size bound
inline constexpr int32_t SSL_PKEY_BOUND_SMALL = 128;        // second bound

struct SSL_CTX {
    const SSL_METHOD* method;
    uint32_t options;
    PTR_STACK* cipher_list;        // SSL_CIPHER in preference order
    PTR_STACK* cipher_list_by_id;  // the same, sorted by id
    X509_STORE* cert_store;        // may be null
    LHASH* sessions;
    int32_t session_cache_size;    // 0: no limit
    SSL_SESSION* session_cache_head;  // most recently added
    SSL_SESSION* session_cache_tail;
    SSL_NEW_SESSION_CB new_session_cb;
    SSL_REMOVE_SESSION_CB remove_session_cb;
    SSL_GET_SESSION_CB get_session_cb;
    SSL_CTX_STATS stats;
    uint32_t sid_ctx_length;
    uint8_t sid_ctx[SSL_MAX_SID_CTX_LENGTH];
    int32_t session_cache_mode;
    int64_t session_timeout;       // seconds
    int32_t references;
    SSL_INFO_CB info_callback;
    SSL_MSG_CB msg_callback;
    void* msg_callback_arg;
    SSL_WRITE_PROGRESS_CB write_progress_callback;
    void* write_progress_callback_arg;
    SSLCERT_CHAIN_VERIFY_CB app_verify_callback;  // whole-chain verification
    void* app_verify_arg;
    SSLCERT_APPLICATION_CHECK app_chain_check;    // application certificate-chain check
    void* app_chain_check_arg;
    SSL_CERT* cert;
    int32_t read_ahead;
    int32_t verify_depth;          // -1: no limit set
    int32_t verify_mode;
    SSLCERT_STORE_VERIFY_CB default_verify_callback;
    SSL_CLIENT_CERT_CB client_cert_cb;
    PTR_STACK* client_CA;          // X509_NAME
    int32_t max_cert_list_client;  // largest accepted certificate-chain message from a client
    int32_t max_cert_list_server;  // ... from a server (also bounds key exchange and certificate request)
    EX_DATA ex_data;
    const EVP_MD* rsa_md5;         // "ssl2-md5"
    const EVP_MD* md5;             // "ssl3-md5"
    const EVP_MD* sha1;            // "ssl3-sha1"
    const EVP_MD* dsa_sha1;        // "DSA-SHA1" (library flag 2 only)
    PTR_STACK* extra_certs;
    int32_t write_buffer_len;
    int32_t read_buffer_len;
    int32_t pkey_item_value;       // blinding item set on every RSA private key a connection installs
    void* ctx_word;                // copied into each connection; read by chain verification
    void* hw_handle;               // hardware-context handle (always null)
    int32_t pkey_bounds[2];        // public-key field-size bounds copied into each connection
};

// ---------------------------------------------------------------------------------------------
// Connections

// Handshake state numbers shared by the engines.
inline constexpr int32_t SSL_ST_CONNECT = 0x1000;
inline constexpr int32_t SSL_ST_ACCEPT = 0x2000;
inline constexpr int32_t SSL_ST_MASK = 0x0FFF;
inline constexpr int32_t SSL_ST_INIT = SSL_ST_CONNECT | SSL_ST_ACCEPT;
inline constexpr int32_t SSL_ST_BEFORE = 0x4000;
inline constexpr int32_t SSL_ST_OK = 0x03;
inline constexpr int32_t SSL_ST_RENEGOTIATE = 0x04 | SSL_ST_INIT;
inline constexpr int32_t SSL_ST_BEFORE_CONNECT = SSL_ST_BEFORE | SSL_ST_CONNECT;  // 0x5000
inline constexpr int32_t SSL_ST_BEFORE_ACCEPT = SSL_ST_BEFORE | SSL_ST_ACCEPT;    // 0x6000
inline constexpr int32_t SSL_ST_READ_HEADER = 0xF0;

// I/O wait states.
inline constexpr int32_t SSL_NOTHING = 1;
inline constexpr int32_t SSL_WRITING = 2;
inline constexpr int32_t SSL_READING = 3;
inline constexpr int32_t SSL_X509_LOOKUP = 4;

// Shutdown flags.
inline constexpr int32_t SSL_SENT_SHUTDOWN = 1;
inline constexpr int32_t SSL_RECEIVED_SHUTDOWN = 2;

using SSL_HANDSHAKE_FN = int (*)(SSL* ssl);
using SSL_MAC_FREE_FN = void (*)(EVP_MD_CTX* mac);

// The cipher state of one direction: MAC size in bytes, MAC context, cipher context.
struct SSL_CIPHER_STATE {
    int32_t mac_size;
    EVP_MD_CTX* mac;
    EVP_CIPHER_CTX* cipher;
};

struct SSL {
    int32_t version;               // protocol version in use
    int32_t type;                  // handshake type (SSL_ST_CONNECT or SSL_ST_ACCEPT; SSLv23 sniffing choice)
    const SSL_METHOD* method;
    BIO* rbio;
    BIO* wbio;
    BIO* bbio;                     // write buffering, present while output is buffered
    int32_t rwstate;               // I/O wait state
    int32_t in_handshake;          // handshake nesting count
    SSL_HANDSHAKE_FN handshake_func;
    int32_t server;                // 1 = server
    int32_t new_session;
    int32_t shutdown;              // SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN
    int32_t state;
    int32_t saved_state;           // state before the step whose flush is to be retried
    int32_t rstate;                // record read state
    BUF_MEM* init_buf;             // handshake message buffer
    int32_t init_num;              // bytes of the handshake message held, or still to send
    int32_t init_off;              // bytes already sent
    uint8_t* packet;
    uint32_t packet_length;
    SSL2_CONN_STATE* s2;
    SSL3_CONN_STATE* s3;
    int32_t read_ahead;
    int32_t hit;                   // session reused
    PTR_STACK* cipher_list;        // null: the context's
    PTR_STACK* cipher_list_by_id;
    SSL_CIPHER_STATE read_state;
    SSL_CIPHER_STATE write_state;
    SSL_MAC_FREE_FN mac_free;
    SSL_CERT* cert;
    PTR_STACK* extra_certs;
    uint32_t sid_ctx_length;
    uint8_t sid_ctx[SSL_MAX_SID_CTX_LENGTH];
    SSL_SESSION* session;
    int32_t verify_mode;
    int32_t verify_depth;
    SSLCERT_STORE_VERIFY_CB verify_callback;
    SSL_INFO_CB info_callback;
    SSL_MSG_CB msg_callback;
    void* msg_callback_arg;
    SSL_WRITE_PROGRESS_CB write_progress_callback;
    void* write_progress_callback_arg;
    int32_t error;                 // SSLv2 pending error: length
    int32_t error_code;            // and code
    SSL_CTX* ctx;                  // a counted reference
    int32_t debug;                 // flush the write I/O object after each handshake step and alert
    int32_t verify_result;
    EX_DATA ex_data;
    PTR_STACK* client_CA;
    int32_t references;
    uint32_t options;
    int32_t first_packet;
    int32_t client_version;
    int32_t write_buffer_len;
    int32_t read_buffer_len;
    int32_t max_cert_list_client;  // 0: the context's
    int32_t max_cert_list_server;
    int32_t pkey_item_value;
    EVP_MD_CTX* handshake_digest;
    void* ctx_word;                // copied from the context (always null)
    void* hw_handle;               // always null
    int32_t pkey_bounds[2];
};

// ---------------------------------------------------------------------------------------------
// Engine-internal entry points of the front

// Method-slot stand-ins: record "called a fuction you should not call" and return 0 (or null).
int SSL_UNDEFINED_FUNCTION(SSL* ssl);
int SSL_UNDEFINED_PEEK(SSL* ssl, void* buffer, int length);
const SSL_METHOD* SSL_BAD_METHOD(int version);
// The undefined protocol encryption table (SSLv23 and SSLv2): its six operations record "called a
// fuction you should not call" and return 0; every other word is zero.
int SSL_UNDEFINED_ENC(SSL* ssl, int send);
int SSL_UNDEFINED_MAC(SSL* ssl, uint8_t* md, int send);
int SSL_UNDEFINED_MASTER_SECRET(SSL* ssl, uint8_t* out, const uint8_t* pre_master, int length);
int SSL_UNDEFINED_CHANGE_CIPHER_STATE(SSL* ssl, int which);
int SSL_UNDEFINED_FINISH_MAC(SSL* ssl, EVP_MD_CTX* digest_a, EVP_MD_CTX* digest_b, const char* sender,
                             int sender_length, uint8_t* out);
inline constexpr SSL_ENC_TABLE SSL_UNDEFINED_ENC_TABLE_INIT = {
    SSL_UNDEFINED_ENC, SSL_UNDEFINED_MAC, SSL_UNDEFINED_FUNCTION, SSL_UNDEFINED_MASTER_SECRET,
    SSL_UNDEFINED_CHANGE_CIPHER_STATE, SSL_UNDEFINED_FINISH_MAC, 0, nullptr, {}, 0, {}, 0, nullptr,
};
extern const SSL_ENC_TABLE SSL_UNDEFINED_ENC_TABLE;

const SSL_METHOD* SSLV3_BASE_TABLE();
const SSL_METHOD* TLSV1_BASE_TABLE();
const SSL_METHOD* SSLV23_BASE_TABLE();
const SSL_METHOD* SSLV2_BASE_TABLE();
const SSL_METHOD* SSLV3_CLIENT_GET_METHOD(int version);
const SSL_METHOD* SSLV3_SERVER_GET_METHOD(int version);
const SSL_METHOD* TLSV1_CLIENT_GET_METHOD(int version);
const SSL_METHOD* TLSV1_SERVER_GET_METHOD(int version);
const SSL_METHOD* SSLV2_CLIENT_GET_METHOD(int version);
const SSL_METHOD* SSLV2_SERVER_GET_METHOD(int version);
const SSL_METHOD* SSLV23_CLIENT_GET_METHOD(int version);
const SSL_METHOD* SSLV23_SERVER_GET_METHOD(int version);

// Suite lookups of the method slots (ssl_cipher_table.cpp). The *_AT functions count from the table
// end (index 0 is the last entry); the wire forms are most significant byte first.
int SSL3_CIPHER_COUNT();                                      // 47
const SSL_CIPHER* SSL3_CIPHER_AT(unsigned index);
const SSL_CIPHER* SSL3_CIPHER_FROM_WIRE(const uint8_t* bytes);  // 2 bytes; null for an invalid suite
int SSL3_CIPHER_TO_WIRE(const SSL_CIPHER* cipher, uint8_t* out);  // 2 (0 for a non-SSLv3 id)
int SSL2_CIPHER_COUNT();                                      // 8
const SSL_CIPHER* SSL2_CIPHER_AT(unsigned index);
const SSL_CIPHER* SSL2_CIPHER_FROM_WIRE(const uint8_t* bytes);  // 3 bytes
int SSL2_CIPHER_TO_WIRE(const SSL_CIPHER* cipher, uint8_t* out);  // 3
int SSL23_CIPHER_COUNT();                                     // 55
const SSL_CIPHER* SSL23_CIPHER_AT(unsigned index);
const SSL_CIPHER* SSL23_CIPHER_FROM_WIRE(const uint8_t* bytes);
int SSL23_CIPHER_TO_WIRE(const SSL_CIPHER* cipher, uint8_t* out);
int32_t SSL3_SESSION_TIMEOUT();   // 7200
int32_t SSL23_SESSION_TIMEOUT();  // 300

// Cipher lists (ssl_cipher.cpp).
PTR_STACK* SSL_CREATE_CIPHER_LIST(const SSL_METHOD* method, PTR_STACK** list, PTR_STACK** list_by_id,
                                  const char* text);
int SSL_CIPHER_GET_EVP(const SSL_CIPHER* cipher, const EVP_CIPHER** enc, const EVP_MD** md);
PTR_STACK* SSL_GET_CIPHERS(const SSL* ssl);
PTR_STACK* SSL_GET_CIPHERS_BY_ID(const SSL* ssl);
int SSL_CIPHER_LIST_TO_BYTES(SSL* ssl, PTR_STACK* list, uint8_t* out);
PTR_STACK* SSL_BYTES_TO_CIPHER_LIST(SSL* ssl, const uint8_t* bytes, int length, PTR_STACK** list);
int SSL_CIPHER_PTR_ID_CMP(const void* const* a, const void* const* b);
int SSL_CIPHER_NAME_CMP(const void* const* a, const void* const* b);

// Connections (ssl_lib.cpp).
int SSL_CLEAR(SSL* ssl, int hard);
int SSL_CLEAR_QUIET(SSL* ssl);
void SSL_WIPE_CIPHER_STATES(SSL* ssl);
int SSL_COPY_SESSION_ID(SSL* to, const SSL* from);
// The information callback in force: the connection's, else its context's (null when neither).
SSL_INFO_CB SSL_EFFECTIVE_INFO_CALLBACK(const SSL* ssl);
// The start of every handshake loop: stirs system entropy into the default generator, clears the
// error queue and the last socket error, counts one more handshake level and gives the information
// callback in effect.
SSL_INFO_CB SSL_HANDSHAKE_ENTER(SSL* ssl);
// Tells the information callback that a handshake step moved the state on, with the state word set
// back to the state before the step while it is called.
inline void SSL_REPORT_STEP(SSL* ssl, SSL_INFO_CB cb, int previous_state, int where) {
    if (!cb || ssl->state == previous_state) return;
    const int new_state = ssl->state;
    ssl->state = previous_state;
    cb(ssl, where, 1);
    ssl->state = new_state;
}
SSL_MSG_CB SSL_EFFECTIVE_MSG_CALLBACK(const SSL* ssl, void** argument);
SSL_WRITE_PROGRESS_CB SSL_EFFECTIVE_WRITE_PROGRESS_CALLBACK(const SSL* ssl, void** argument);
// Adds one to a statistics counter of a context (safe from several threads).
void SSL_CTX_STAT_ADD(int32_t* counter);
int32_t SSL_CTX_STAT_GET(const int32_t* counter);

// Extra-data classes of contexts, connections and sessions.
PTR_STACK** SSL_CTX_ex_data_class();
PTR_STACK** SSL_ex_data_class();
PTR_STACK** SSL_SESSION_ex_data_class();

// Data path (ssl_data.cpp).
void SSL_attach_bios(SSL* ssl, BIO* read, BIO* write);
int SSL_INIT_WBIO_BUFFER(SSL* ssl, int push);
int SSL_DROP_WRITE_BUFFERING(SSL* ssl);
int SSL_CLIENT_HANDSHAKE(SSL* ssl);
int SSL_SERVER_HANDSHAKE(SSL* ssl);

// Sessions (ssl_sess.cpp).
SSL_SESSION* SSL_SESSION_NEW();
void SSL_SESSION_REFERENCE_INC(SSL_SESSION* session);
void SSL_SESSION_RELEASE(SSL_SESSION* session);
int SSL_GET_NEW_SESSION(SSL* ssl, int with_id);
int SSL_LOOKUP_SESSION(SSL* ssl, const uint8_t* id, int length);
int SSL_SET_SESSION(SSL* ssl, SSL_SESSION* session);
int SSL_SET_SSL_METHOD(SSL* ssl, const SSL_METHOD* method);
int SSL_CTX_CACHE_SESSION(SSL_CTX* ctx, SSL_SESSION* session);
int SSL_CTX_DROP_CACHED_SESSION(SSL_CTX* ctx, SSL_SESSION* session);
int SSL_CTX_DROP_CACHED_SESSION_UNLOCKED(SSL_CTX* ctx, SSL_SESSION* session);
void SSL_uncache_session(SSL* ssl);
int SSL_CTX_EXPIRE_SESSIONS(SSL_CTX* ctx, int how);
void SSL_UPDATE_SESSION_CACHE(SSL* ssl, int mode);
int SSL_DROP_SESSION_ON_ERROR(SSL* ssl);
int32_t SSL_method_timeout(const SSL* ssl);
void SSL_SESSION_LIST_ADD(SSL_CTX* ctx, SSL_SESSION* session);
void SSL_SESSION_LIST_REMOVE(SSL_CTX* ctx, SSL_SESSION* session);
uint32_t SSL_SESSION_HASH(const void* session);
int SSL_SESSION_CMP(const void* a, const void* b);

// Certificates and keys (ssl_cert.cpp).
SSL_CERT* SSL_CERT_NEW();
void SSL_CERT_FREE(SSL_CERT* cert);
int SSL_CERT_TYPE(X509* certificate, EVP_PKEY* key);
int SSL_SET_CERT(SSL_CERT* cert, X509* certificate);
int SSL_SET_PKEY(SSL_CERT* cert, EVP_PKEY* key);
X509* SSL_PREPARE_CERT(X509* certificate, void* hw_handle, int* copied);
int SSL_USE_CERTIFICATE(SSL* ssl, X509* certificate);
int SSL_USE_PRIVATEKEY(SSL* ssl, EVP_PKEY* key);
int SSL_CTX_USE_CERTIFICATE(SSL_CTX* ctx, X509* certificate);
int SSL_CTX_USE_RSAPRIVATEKEY(SSL_CTX* ctx, RSA* rsa);
RSA* SSL_TMP_RSA_CALLBACK(SSL* ssl, int is_export, int key_length);
DH* SSL_DH_GROUP_512();
DH* SSL_DH_GROUP_1024();
DH* SSL_DH_GROUP_2048();
void SSL_SET_CERT_MASKS(SSL_CERT* cert, const SSL_CERT* ctx_cert);
X509* SSL_GET_SERVER_SEND_CERT(SSL* ssl);
EVP_PKEY* SSL_GET_SIGN_PKEY(SSL* ssl, const SSL_CIPHER* cipher);
uint32_t SSL_pkey_algorithm_bits(int signature_type, EVP_PKEY* key);
int SSL_PKEY_WITHIN_BOUNDS(const SSL* ssl, const EVP_PKEY* key);
int SSL_VERIFY_ALERT_TYPE(int code);
int SSL_VERIFY_CERT_CHAIN(SSL* ssl, PTR_STACK* chain);
int SSL_PKEY_COPY_PARAMS(EVP_PKEY* to, const EVP_PKEY* from);
int SSL_PKEY_MISSING_PARAMS(const EVP_PKEY* key);
// Puts a key object of the given type into a key holder, which then owns it; 1, or 0.
int SSL_PKEY_ASSIGN(EVP_PKEY* holder, int type, void* key);
