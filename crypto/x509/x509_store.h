// The trust store and chain verification.
//
// A store holds the certificates that may serve as issuers, in a hash table keyed by the subject
// name's hash, in front of lookup methods that fetch missing ones on demand: a certificate file read
// whole into the table, and hashed certificate directories ("<dir>/<hash>.<k>"). A store context is
// one verification run: it builds a chain from the peer's certificate through the certificates the
// peer sent and the store up to a self-signed certificate, checks every link, and reports each
// failure to a verify callback that may overrule it.
#pragma once

#include <cstdint>

#include "common/ex_data/ex_data.h"
#include "crypto/x509/x509.h"

struct LHASH;
struct PTR_STACK;
struct X509_STORE;
struct X509_STORE_CTX;
struct CERT_LOOKUP;

// ---------------------------------------------------------------------------------------------
// Store

inline constexpr int X509_LU_X509 = 1;  // object types: certificate
inline constexpr int X509_LU_CRL = 2;   //               revocation list (never stored)

struct STORE_OBJECT {
    int type;
    X509* x509;
};

// cb(ok, context): ok is 0 for a failed check (code and certificate in the context), 1 for a
// certificate that passed; a nonzero answer lets the run continue.
using X509_VERIFY_CB = int (*)(int ok, X509_STORE_CTX* ctx);
using X509_VERIFY_FN = int (*)(X509_STORE_CTX* ctx);

struct X509_STORE {
    int cache;                  // 1; not consulted
    LHASH* objects;             // STORE_OBJECT, keyed by the subject's hash
    PTR_STACK* lookups;         // CERT_LOOKUP, asked in order
    X509_VERIFY_FN verify;      // replaces X509_verify_chain when set
    X509_VERIFY_CB verify_cb;   // null: X509_verify_default_cb
    EX_DATA ex_data;
    int references;
    int reserved;
    void* meth_data;            // given to certificates loaded from files and found without a connection
};

// A store, or null (no error queued).
X509_STORE* X509_STORE_create();
void X509_STORE_release(X509_STORE* store);
// 1 added (the store takes its own reference), 0 not ("cert already in hash table" for a subject
// the store holds already).
int X509_STORE_ADD_CERT(X509_STORE* store, X509* x);
int X509_STORE_set_meth_data(X509_STORE* store, void* data);
void* X509_STORE_get_meth_data(const X509_STORE* store);
// The store's lookup with that method, created and appended when there is none yet; null on failure.
CERT_LOOKUP* X509_STORE_lookup_for(X509_STORE* store, const struct CERT_LOOKUP_METHOD* method);
// The certificate file and the hashed directory at their default places; 1, or 0 when a lookup cannot
// be added. The error queue is cleared afterwards.
int X509_STORE_add_default_lookups(X509_STORE* store);
// A PEM file and/or a ';'-separated list of directories; 1 when what was given loaded, else 0.
int X509_LOAD_LOCATIONS(X509_STORE* store, const char* file, const char* directories);
// The table, then the lookups: the type found (1) with out filled and one reference added, 0 when not
// found, -1 when a lookup asks to be retried (the next call resumes with it).
int X509_STORE_find_by_subject(X509_STORE_CTX* ctx, int type, const X509_NAME* name, STORE_OBJECT* out);

STORE_OBJECT* STORE_OBJECT_lookup_cached(LHASH* table, int type, const X509_NAME* name);
void STORE_OBJECT_add_reference(STORE_OBJECT* object);
void STORE_OBJECT_release_contents(STORE_OBJECT* object);

// ---------------------------------------------------------------------------------------------
// Lookups

inline constexpr int X509_L_FILE_LOAD = 1;  // certificate-file method: load a file
inline constexpr int X509_L_ADD_DIR = 2;    // hashed-directory method: add directories
inline constexpr int X509_FILETYPE_PEM = 1;
inline constexpr int X509_FILETYPE_ASN1 = 2;
inline constexpr int X509_FILETYPE_DEFAULT = 3;

struct CERT_LOOKUP_METHOD {
    const char* name;
    int (*new_item)(CERT_LOOKUP* lookup);
    void (*free)(CERT_LOOKUP* lookup);
    int (*init)(CERT_LOOKUP* lookup);
    int (*shutdown)(CERT_LOOKUP* lookup);
    int (*ctrl)(CERT_LOOKUP* lookup, int command, const char* argument, int32_t file_type, char** out);
    int (*get_by_subject)(CERT_LOOKUP* lookup, int type, const X509_NAME* name, STORE_OBJECT* out);
    int (*get_by_issuer_serial)(CERT_LOOKUP* lookup, int type, const X509_NAME* name, const ASN1_STRING* serial,
                                STORE_OBJECT* out);
    int (*get_by_fingerprint)(CERT_LOOKUP* lookup, int type, const uint8_t* bytes, int length, STORE_OBJECT* out);
    int (*get_by_alias)(CERT_LOOKUP* lookup, int type, const char* alias, int length, STORE_OBJECT* out);
};

struct CERT_LOOKUP {
    int init;   // 0
    int skip;   // a set flag makes the lookup answer 0
    const CERT_LOOKUP_METHOD* method;
    void* method_data;
    X509_STORE* store;
};

// The record of a hashed-directory lookup.
struct CERT_DIR_RECORD {
    BUF_MEM* name_buffer;  // created and freed with the record, not used
    int count;
    char** directories;
    int* file_types;
    int capacity;
};

CERT_LOOKUP* CERT_LOOKUP_create(const CERT_LOOKUP_METHOD* method);
void CERT_LOOKUP_release(CERT_LOOKUP* lookup);
int CERT_LOOKUP_stop(CERT_LOOKUP* lookup);
int CERT_LOOKUP_command(CERT_LOOKUP* lookup, int command, const char* argument, int32_t file_type, char** out);
int CERT_LOOKUP_find_by_subject(CERT_LOOKUP* lookup, int type, const X509_NAME* name, STORE_OBJECT* out);
const CERT_LOOKUP_METHOD* CERT_LOOKUP_dir_method();
const CERT_LOOKUP_METHOD* CERT_LOOKUP_file_method();

const char* X509_default_cert_dir();       // "/usr/local/ssl/certs"
const char* X509_default_cert_file();      // "/usr/local/ssl/cert.pem"
const char* X509_default_cert_dir_env();   // "SSL_CERT_DIR"
const char* X509_default_cert_file_env();  // "SSL_CERT_FILE"

int DIR_CTRL(CERT_LOOKUP* lookup, int command, const char* argument, int32_t file_type, char** out);
int ADD_CERT_DIR(CERT_DIR_RECORD* record, const char* list, int file_type);
int GET_CERT_BY_SUBJECT(CERT_LOOKUP* lookup, int type, const X509_NAME* name, STORE_OBJECT* out);
int BY_FILE_CTRL(CERT_LOOKUP* lookup, int command, const char* argument, int32_t file_type, char** out);
// The number of certificates added from the file (a null path gives 1).
int X509_LOAD_CERT_FILE(CERT_LOOKUP* lookup, const char* path, int file_type);

// ---------------------------------------------------------------------------------------------
// Verification

// Verification error codes.
enum X509_VERIFY_ERROR : int {
    X509_V_OK = 0,
    X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT = 2,          // top from the store, its issuer missing
    X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY = 6,
    X509_V_ERR_CERT_SIGNATURE_FAILURE = 7,
    X509_V_ERR_CERT_NOT_YET_VALID = 9,
    X509_V_ERR_CERT_HAS_EXPIRED = 10,
    X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD = 13,
    X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD = 14,
    X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT = 18,
    X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN = 19,
    X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY = 20,  // every chain entry came from the peer
    X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE = 21,
    // An issuer that is not a CA: basicConstraints with cA false or a path too long, or no
    // basicConstraints in a v3 certificate; 24 when the extension is critical or absent, 25 when it is
    // present and not critical.
    X509_V_ERR_CA_CONSTRAINT_CRITICAL = 24,
    X509_V_ERR_CA_CONSTRAINT = 25,
    X509_V_ERR_KEYUSAGE_NO_CERTSIGN = 32,      // an issuer whose keyUsage lacks keyCertSign
    X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION = 34,
};

// The longest chain any run builds, whatever depth limit is set.
inline constexpr int X509_VERIFY_MAX_DEPTH = 32;
inline constexpr int X509_VERIFY_DEFAULT_DEPTH = 10;

struct X509_STORE_CTX {
    X509_STORE* store;
    int current_method;     // index of the lookup to ask next
    X509* cert;             // the certificate to verify (read directly by the registration utility)
    PTR_STACK* untrusted;   // certificates that may serve as intermediates, or null
    int depth;              // maximum chain length
    int valid;              // reserved, 0
    int last_untrusted;     // chain entries that did not come from the store
    PTR_STACK* chain;       // leaf first, one reference each
    int error_depth;
    int error;
    X509* current_cert;
    EX_DATA ex_data;
    int ex_reserved;
};

// An uninitialised context, or null ("Malloc failure").
X509_STORE_CTX* X509_STORE_CTX_NEW();
void X509_STORE_CTX_prepare(X509_STORE_CTX* ctx, X509_STORE* store, X509* x, PTR_STACK* untrusted);
void X509_STORE_CTX_limit_depth(X509_STORE_CTX* ctx, int depth);
void X509_STORE_CTX_reset(X509_STORE_CTX* ctx);
void X509_STORE_CTX_release(X509_STORE_CTX* ctx);
X509* X509_STORE_CTX_current_cert(const X509_STORE_CTX* ctx);
int X509_STORE_CTX_error_code(const X509_STORE_CTX* ctx);
int X509_STORE_CTX_error_depth(const X509_STORE_CTX* ctx);
void X509_STORE_CTX_store_error(X509_STORE_CTX* ctx, int code);

// Extra data of the store-context class.
int X509_STORE_CTX_new_ex_slot(int32_t argl, void* argp, EX_DATA_NEW_FN new_fn, EX_DATA_DUP_FN dup_fn,
                               EX_DATA_FREE_FN free_fn);
void X509_STORE_CTX_free_ex_indexes();
int X509_STORE_CTX_put_ex_value(X509_STORE_CTX* ctx, int index, void* value);
void* X509_STORE_CTX_ex_value(const X509_STORE_CTX* ctx, int index);

// 1 verified, 0 failed, -1 error (no certificate, or a lookup asked to retry).
int X509_verify_cert(X509_STORE_CTX* ctx);
// The checks of a chain already built: 1 or 0.
int X509_verify_chain(X509_STORE_CTX* ctx);
// The callback used when the store has none: returns ok unchanged.
int X509_verify_default_cb(int ok, X509_STORE_CTX* ctx);
// DSA keys without p, q, g take them from the first key above them in the chain that has them: 1/0.
int X509_CHAIN_fill_key_parameters(EVP_PKEY* key, PTR_STACK* chain);
// -1 when the time lies before now, 1 after now, 0 when equal or unreadable.
int X509_time_check(const ASN1_STRING* time);
// The method data to give certificates found during the run.
void* X509_verify_ctx_owner_data(X509_STORE_CTX* ctx);
// The first certificate of the stack whose subject equals name: its index, or -1.
int CERT_STACK_find_subject(const PTR_STACK* certificates, const X509_NAME* name);
