// The certificate-slot layer: the only road from the protocol engine to the X.509 code. Each dispatch
// entry (SSLCERT_FREE, SSLCERT_GET_PUBKEY, SSLCERT_DO_VERIFY_CB, ...) jumps through one numbered
// slot of a process-wide table that library start-up fills once with the X.509 implementation and
// the adapters of this layer. An empty slot makes its entry fail with "not supported" (library 26).
//
// The layer also reads DER headers for the basicConstraints parser, and keeps the store-context
// extra-data index under which a verification run carries its connection.
#pragma once

#include <cstdint>

#include "common/err/err.h"
#include "common/ex_data/ex_data.h"

struct BIO;
struct EVP_PKEY;
struct PTR_STACK;
struct SSL;
struct X509;
struct X509_NAME;
struct X509_NAME_ENTRY;
struct X509_STORE;
struct X509_STORE_CTX;
struct STORE_OBJECT;
struct KEY_VALUE;

// ---------------------------------------------------------------------------------------------
// Slots

enum SSLCERT_SLOT : int {
    SSLCERT_SLOT_NEW = 1,
    SSLCERT_SLOT_FREE = 2,
    SSLCERT_SLOT_VERIFY = 3,
    SSLCERT_SLOT_DIGEST = 4,
    SSLCERT_SLOT_TO_BINARY = 5,
    SSLCERT_SLOT_FROM_BINARY = 6,
    SSLCERT_SLOT_REFERENCE_INC = 7,
    SSLCERT_SLOT_GET_SIGNATURE_TYPE = 8,
    SSLCERT_SLOT_SUBJECT_NAME_CMP = 9,
    SSLCERT_SLOT_GET_ISSUER_NAME = 10,
    SSLCERT_SLOT_GET_SUBJECT_NAME = 11,
    SSLCERT_SLOT_GET_PUBKEY = 12,
    SSLCERT_SLOT_GET_SERIALNUMBER_INFO = 13,
    SSLCERT_SLOT_GET_NOTAFTER = 14,
    SSLCERT_SLOT_GET_NOTBEFORE = 15,
    SSLCERT_SLOT_NAME_NEW = 16,
    SSLCERT_SLOT_NAME_FREE = 17,
    SSLCERT_SLOT_NAME_DUP = 18,
    SSLCERT_SLOT_NAME_HASH = 19,
    SSLCERT_SLOT_NAME_CMP = 21,
    SSLCERT_SLOT_NAME_FROM_BINARY = 22,
    SSLCERT_SLOT_NAME_GET_INFO = 23,
    SSLCERT_SLOT_NAME_GET_ENTRY_COUNT = 24,
    SSLCERT_SLOT_NAME_GET_ENTRY = 25,
    SSLCERT_SLOT_NAME_ENTRY_GET_INFO = 26,
    SSLCERT_SLOT_STORE_GET_BY_SUBJECT = 27,
    SSLCERT_SLOT_DO_APPLICATION_CB = 29,
    SSLCERT_SLOT_DO_VERIFY_CB = 30,
    SSLCERT_SLOT_NAME_TO_BINARY = 31,
    SSLCERT_SLOT_CHECK_PKEY = 32,
    SSLCERT_SLOT_PEM_READ_BIO = 33,
    SSLCERT_SLOT_FROM_BINARY_BIO = 34,
    SSLCERT_SLOT_STORE_NEW = 35,
    SSLCERT_SLOT_STORE_FREE = 36,
    SSLCERT_SLOT_STORE_LOAD_LOCATIONS = 37,
    SSLCERT_SLOT_STORE_SET_DEFAULT_PATHS = 38,
    SSLCERT_SLOT_STORE_SET_VERIFY_CB = 39,
    SSLCERT_SLOT_STORE_CTX_NEW = 40,
    SSLCERT_SLOT_STORE_CTX_INIT = 41,
    SSLCERT_SLOT_STORE_CTX_FREE = 42,
    SSLCERT_SLOT_STORE_CTX_CLEANUP = 43,
    SSLCERT_SLOT_STORE_CTX_GET_EX_NEW_INDEX = 44,
    SSLCERT_SLOT_STORE_CTX_CLEANUP_EX_DATA = 45,
    SSLCERT_SLOT_STORE_CTX_SET_EX_DATA = 46,
    SSLCERT_SLOT_STORE_CTX_GET_EX_DATA = 47,
    SSLCERT_SLOT_STORE_CTX_GET_ERROR = 48,
    SSLCERT_SLOT_STORE_CTX_SET_ERROR = 49,
    SSLCERT_SLOT_STORE_CTX_GET_ERROR_DEPTH = 50,
    SSLCERT_SLOT_STORE_CTX_GET_CURRENT_CERT = 51,
    SSLCERT_SLOT_PKEY_FROM_BINARY = 52,
    SSLCERT_SLOT_PKEY_NEW = 53,
    SSLCERT_SLOT_PKEY_FREE = 54,
    SSLCERT_SLOT_PKEY_FROM_PUBKEY_BINARY = 55,
    SSLCERT_SLOT_PKEY_REFERENCE_INC = 56,
    SSLCERT_SLOT_GET_VERSION = 57,
    SSLCERT_SLOT_NAME_ONELINE = 58,
    SSLCERT_SLOT_GET_EXTENSION = 59,
    SSLCERT_SLOT_GET_METH_DATA = 61,
    SSLCERT_SLOT_SET_METH_DATA = 62,
    SSLCERT_SLOT_STORE_SET_METH_DATA = 63,
    SSLCERT_SLOT_STORE_ADD_CERT = 64,
    SSLCERT_SLOT_PKEY_SET_INFO = 67,
    SSLCERT_SLOT_PKEY_GET_INFO = 68,
};
inline constexpr int SSLCERT_SLOT_COUNT = 68;  // numbered 1-68; 20, 65 and 66 do not exist

// A slot holds any operation; each dispatch entry knows its slot's type.
using SSLCERT_OPERATION = void (*)();

// Clears the table.
void SSLCERT_RESET();
// 1 for slots 1-19, 21-64, 67 and 68; 0 (nothing stored) for any other number.
int SSLCERT_SET_SLOT(int slot, SSLCERT_OPERATION operation);
// The operation in a slot, or null.
SSLCERT_OPERATION SSLCERT_GET_SLOT(int slot);
// Resets the table and fills every slot with its X.509 implementation; 1.
int SSLCERT_LOAD_X509_METHOD();

// ---------------------------------------------------------------------------------------------
// Items and callbacks

// An item handed out by the item adapters: type, byte count and bytes inside the object (not owned).
struct SSLCERT_ITEM {
    int32_t type;
    int32_t length;
    const uint8_t* data;
};
inline constexpr int32_t SSLCERT_ITEM_NAME_DER = 45;

// The whole-chain callback of a context: (store context, argument) -> 1 to accept.
using SSLCERT_CHAIN_VERIFY_CB = int (*)(X509_STORE_CTX* ctx, void* argument);
// The application's own chain check: (connection, certificates, count, argument, result out).
using SSLCERT_APPLICATION_CHECK = int (*)(SSL* ssl, X509** certificates, int count, void* argument, int32_t* result);
using SSLCERT_STORE_VERIFY_CB = int (*)(int ok, X509_STORE_CTX* ctx);

// What this layer needs to know of a connection, supplied by the protocol engine at start-up (the
// connection's record belongs to the engine): its verify depth (-1: none set) and its handle words
// (code 1 the word copied from its context, code 4 its hardware handle). Without a view, a connection
// has no depth set and null words.
struct SSLCERT_CONNECTION_VIEW {
    int (*verify_depth)(const SSL* ssl);
    void* (*handle_word)(const SSL* ssl, int code);
};
void SSLCERT_set_connection_view(const SSLCERT_CONNECTION_VIEW* view);

// 0 and *out: code 1 the context-copied word, codes 2 and 3 null, code 4 the hardware handle; 10017
// for a null connection or output, 10011 for another code.
int SSL_get_handle_info(const SSL* ssl, int code, void** out);

// ---------------------------------------------------------------------------------------------
// Dispatch entries

void SSLCERT_FREE(X509* x);
int32_t SSLCERT_TO_BINARY(const X509* x, uint8_t** cursor);
X509* SSLCERT_FROM_BINARY(X509** slot, const uint8_t** cursor, int32_t length);
X509* SSLCERT_DUP(const X509* x);
void SSLCERT_REFERENCE_INC(X509* x);
int SSLCERT_GET_SIGNATURE_TYPE(const X509* x);
X509_NAME* SSLCERT_GET_ISSUER_NAME(const X509* x);
X509_NAME* SSLCERT_GET_SUBJECT_NAME(const X509* x);
EVP_PKEY* SSLCERT_GET_PUBKEY(X509* x);
void SSLCERT_NAME_FREE(X509_NAME* name);
X509_NAME* SSLCERT_NAME_DUP(const X509_NAME* name);
int SSLCERT_NAME_CMP(const X509_NAME* a, const X509_NAME* b);
X509_NAME* SSLCERT_NAME_FROM_BINARY(X509_NAME** slot, const uint8_t** cursor, int32_t length);
int32_t SSLCERT_NAME_TO_BINARY(const X509_NAME* name, uint8_t** cursor);
int SSLCERT_STORE_GET_BY_SUBJECT(X509_STORE_CTX* ctx, int type, const X509_NAME* name, STORE_OBJECT* out);
int SSLCERT_DO_APPLICATION_CB(SSL* ssl, PTR_STACK* chain, SSLCERT_APPLICATION_CHECK check, void* argument,
                              int32_t* result);
int SSLCERT_DO_VERIFY_CB(SSL* ssl, PTR_STACK* chain, X509_STORE* store, SSLCERT_CHAIN_VERIFY_CB callback,
                         void* argument, int32_t* result);
int SSLCERT_CHECK_PKEY(X509* x, EVP_PKEY* key);
X509_STORE* SSLCERT_STORE_NEW();
void SSLCERT_STORE_FREE(X509_STORE* store);
void SSLCERT_STORE_SET_VERIFY_CB(X509_STORE* store, SSLCERT_STORE_VERIFY_CB callback);
X509_STORE_CTX* SSLCERT_STORE_CTX_NEW();
void SSLCERT_STORE_CTX_INIT(X509_STORE_CTX* ctx, X509_STORE* store, X509* x, PTR_STACK* untrusted);
void SSLCERT_STORE_CTX_FREE(X509_STORE_CTX* ctx);
void SSLCERT_STORE_CTX_CLEANUP(X509_STORE_CTX* ctx);
int SSLCERT_STORE_CTX_GET_EX_NEW_INDEX(int32_t argl, void* argp, EX_DATA_NEW_FN new_fn, EX_DATA_DUP_FN dup_fn,
                                       EX_DATA_FREE_FN free_fn);
void SSLCERT_STORE_CTX_CLEANUP_EX_DATA();
EVP_PKEY* SSLCERT_PKEY_NEW();
void SSLCERT_PKEY_FREE(EVP_PKEY* key);
void SSLCERT_PKEY_REFERENCE_INC(EVP_PKEY* key);
void* SSLCERT_get_meth_data(const X509* x);
void SSLCERT_set_meth_data(X509* x, void* data);
// basicConstraints: 1 when the extension is there and parses (outputs given back when not null; the
// path length only when the extension holds one), else 0.
int SSLCERT_get_basic_constraints(const X509* x, int* critical, uint32_t* path_length, int* ca);

// ---------------------------------------------------------------------------------------------
// Adapters registered in the slots

int SSLCERT_X509_SERIAL_ITEM(const X509* x, SSLCERT_ITEM* out);
int SSLCERT_X509_NOT_AFTER_ITEM(const X509* x, SSLCERT_ITEM* out);
int SSLCERT_X509_NOT_BEFORE_ITEM(const X509* x, SSLCERT_ITEM* out);
int SSLCERT_X509_NAME_DER_ITEM(const X509_NAME* name, SSLCERT_ITEM* out);
int SSLCERT_X509_NAME_ENTRY_ITEMS(const X509_NAME_ENTRY* entry, SSLCERT_ITEM* object_out, SSLCERT_ITEM* value_out);
// Decodes a SubjectPublicKeyInfo and returns its key with one reference that belongs to the caller
// (stored in *key_out, after dropping the key held there, when key_out is given); null on failure.
EVP_PKEY* SSLCERT_X509_PKEY_FROM_PUBKEY(int ignored, EVP_PKEY** key_out, const uint8_t** cursor, int32_t length);
int SSLCERT_X509_STORE_SET_VERIFY_CB(X509_STORE* store, SSLCERT_STORE_VERIFY_CB callback);
int SSLCERT_X509_APPLICATION_CB(SSL* ssl, PTR_STACK* chain, SSLCERT_APPLICATION_CHECK check, void* argument,
                                int32_t* result);
int SSLCERT_X509_DO_VERIFY(SSL* ssl, PTR_STACK* chain, X509_STORE* store, SSLCERT_CHAIN_VERIFY_CB callback,
                           void* argument, int32_t* result);
EVP_PKEY* X509_SSLCERT_PKEY_NEW();
void X509_SSLCERT_PKEY_FREE(EVP_PKEY* key);
void X509_SSLCERT_PKEY_REFERENCE_INC(EVP_PKEY* key);
// The store-context extra-data index ("SSL for verify callback"), created on first use; -1 when it
// cannot be created (retried on the next call).
int SSL_VERIFY_CALLBACK_EX_INDEX();
void MEM_FREE_IF_SET(void* pointer);

// ---------------------------------------------------------------------------------------------
// DER headers

struct SSLCERT_DER_HEADER {
    uint32_t content_length;
    const uint8_t* content;
    uint8_t header[23];      // a copy of the header octets
    uint32_t tag;
    uint8_t identifier;      // class and constructed bits; bit value 2 added for the indefinite form
    uint8_t header_length;
    uint8_t flags;           // SSLCERT_DER_PRIMITIVE_INDEFINITE
};
inline constexpr uint8_t SSLCERT_DER_INDEFINITE = 0x02;
inline constexpr uint8_t SSLCERT_DER_PRIMITIVE_INDEFINITE = 0x08;

enum SSLCERT_DER_RESULT : int {
    SSLCERT_DER_OK = 0,
    SSLCERT_DER_TAG_TOO_LARGE = 1,
    SSLCERT_DER_TOO_SHORT = 2,  // also: content that runs past the input
    SSLCERT_DER_LENGTH_TOO_LONG = 3,
};
int SSLCERT_read_der_header(SSLCERT_DER_HEADER* record, const uint8_t* bytes, uint32_t length);

// ---------------------------------------------------------------------------------------------
// Errors of the SSLCERT library (26, "SSLCERT routines"): one function code per slot, 100 + the slot
// number, under the slot's name.

constexpr int SSLCERT_F(int slot) { return 100 + slot; }

extern ERR_STRING_DATA SSLCERT_function_texts[];
// Its one reason: an empty slot, "not supported" (the shared reason's code, under this library).
extern ERR_STRING_DATA SSLCERT_reason_texts[];
