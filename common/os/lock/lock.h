// Locking through callbacks. The toolkit owns no thread primitive: every lock request goes to one
// installed callback as (mode, lock id, source file, line); without a callback every request succeeds
// and nothing is locked. Threads are told apart by an installed thread-id callback, or else by the
// system's thread id.
#pragma once

#include <cstdint>

// The 33 fixed lock ids (LOCK_lock_name gives their names).
enum LOCK_ID : int {
    LOCK_ERR = 1,              // the table of per-thread error queues
    LOCK_ERR_HASH = 2,         // the error-text table
    LOCK_X509 = 3,             // certificate reference counts
    LOCK_X509_INFO = 4,
    LOCK_X509_PKEY = 5,
    LOCK_X509_CRL = 6,
    LOCK_X509_REQ = 7,
    LOCK_DSA = 8,              // DSA key reference counts
    LOCK_RSA = 9,              // RSA key reference counts and an RSA key's operation context
    LOCK_EVP_PKEY = 10,        // key holders and a certificate's cached key
    LOCK_X509_STORE = 11,      // the trusted-certificate store
    LOCK_SSL_CTX = 12,         // context reference counts and a context's session cache
    LOCK_SSL_CERT = 13,        // certificate sets of the TLS layer
    LOCK_SSL_SESSION = 14,     // session reference counts
    LOCK_SSL = 15,             // connection reference counts
    LOCK_RAND = 16,
    LOCK_DEBUG_MALLOC = 17,
    LOCK_BIO = 18,             // I/O-object reference counts
    LOCK_BIO_GETHOSTBYNAME = 19,
    LOCK_RESERVED = 20,
    LOCK_DEBUG_MALLOC_MODE = 21,
    LOCK_RSA_METHOD = 22,
    LOCK_DH = 23,              // DH key reference counts ("DH_method")
    LOCK_APP = 24,             // the count of lock ids
    LOCK_Z_CACHE = 25,
    LOCK_GET_MODULE = 26,
    LOCK_Z_CERT_STORE = 27,
    LOCK_Z_CERT = 28,
    LOCK_DEVICE = 29,
    LOCK_HW_CTX = 30,
    LOCK_MALLOC_WRAP = 31,
    LOCK_HDW_SESSION_POOL = 32,
};
inline constexpr int LOCK_FIXED_IDS = 33;

// Mode bits; the toolkit only passes LOCK_READ_LOCK, LOCK_READ_UNLOCK, LOCK_WRITE_LOCK and
// LOCK_WRITE_UNLOCK.
enum LOCK_MODE : int {
    LOCK_MODE_LOCK = 1,
    LOCK_MODE_UNLOCK = 2,
    LOCK_MODE_READ = 4,
    LOCK_MODE_WRITE = 8,
    LOCK_READ_LOCK = LOCK_MODE_READ | LOCK_MODE_LOCK,       // 5
    LOCK_READ_UNLOCK = LOCK_MODE_READ | LOCK_MODE_UNLOCK,   // 6
    LOCK_WRITE_LOCK = LOCK_MODE_WRITE | LOCK_MODE_LOCK,     // 9
    LOCK_WRITE_UNLOCK = LOCK_MODE_WRITE | LOCK_MODE_UNLOCK, // 10
};

// (mode, lock id, source file, line) -> nonzero for success.
using LOCK_lock_cb = int (*)(int mode, int id, const char* file, int line);
// The calling thread's id, a 32-bit word.
using LOCK_thread_id_cb = uint32_t (*)();

// Installs (or with null removes) the locking callback; returns 1.
int LOCK_set_lock_cb(LOCK_lock_cb cb);
LOCK_lock_cb LOCK_get_lock_cb();
// Installs (or with null removes) the thread-id callback; returns 1.
int LOCK_set_thread_id_cb(LOCK_thread_id_cb cb);

// The callback's result, or 1 when none is installed.
int LOCK_apply(int mode, int id, const char* file = __builtin_FILE(), int line = __builtin_LINE());

// Adds delta to *counter under a write lock on id and returns the new value, or -1 when either lock
// call failed (the counter is already changed when only the release failed).
int LOCK_add(int* counter, int delta, int id,
             const char* file = __builtin_FILE(), int line = __builtin_LINE());

// Drops one reference of a reference-counted object: 1 when the caller held the last reference and
// must destroy the object, 0 while others hold it, -1 when a lock call failed or the count went below
// zero. On -1 the count can no longer be trusted, so the object must not be destroyed: callers report
// the failure instead.
int LOCK_drop_ref(int* counter, int id,
                  const char* file = __builtin_FILE(), int line = __builtin_LINE());

// The thread-id callback's result, or the system's id of the calling thread.
uint32_t LOCK_thread_id();

// 33 plus the dynamically created lock ids (none in this build), read under a write lock on id 24.
int LOCK_num_locks();

// The name of a fixed lock id ("err", "BIO", ...), "<<ERROR>>" for id 0 or an unknown id.
const char* LOCK_lock_name(int id);
