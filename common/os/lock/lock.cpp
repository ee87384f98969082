#include "common/os/lock/lock.h"

#include <atomic>

#include <unistd.h>

namespace {

// Atomic so that a thread installing the callbacks at start-up and a thread already using the toolkit
// agree on what is installed without a data race.
std::atomic<LOCK_lock_cb> g_lock_cb{nullptr};
std::atomic<LOCK_thread_id_cb> g_thread_id_cb{nullptr};

// Lock ids created at run time; this build creates none.
int g_dynamic_locks = 0;

constexpr const char* kLockNames[LOCK_FIXED_IDS] = {
    "<<ERROR>>",     "err",          "err_hash",      "x509",
    "x509_info",     "x509_pkey",    "x509_crl",      "x509_req",
    "dsa",           "rsa",          "evp_pkey",      "x509_store",
    "ssl_ctx",       "ssl_cert",     "ssl_session",   "ssl",
    "rand",          "debug_malloc", "BIO",           "bio_gethostbyname",
    "<<RESERVED>>",  "debug_malloc_mode", "RSA_method", "DH_method",
    "app_lock",      "Z_CACHE_LOCK", "GET_MODULE",    "Z_CERT_STORE_LOCK",
    "Z_CERT",        "DEVICE",       "HW_CTX",        "MALLOC_WRAP",
    "HDW_SESSION_POOL",
};

}  // namespace

int LOCK_set_lock_cb(LOCK_lock_cb cb) {
    g_lock_cb.store(cb);
    return 1;
}

LOCK_lock_cb LOCK_get_lock_cb() { return g_lock_cb.load(); }

int LOCK_set_thread_id_cb(LOCK_thread_id_cb cb) {
    g_thread_id_cb.store(cb);
    return 1;
}

int LOCK_apply(int mode, int id, const char* file, int line) {
    LOCK_lock_cb cb = g_lock_cb.load();
    return cb ? cb(mode, id, file, line) : 1;
}

int LOCK_add(int* counter, int delta, int id, const char* file, int line) {
    if (!LOCK_apply(LOCK_WRITE_LOCK, id, file, line)) return -1;
    *counter += delta;
    const int value = *counter;
    if (!LOCK_apply(LOCK_WRITE_UNLOCK, id, file, line)) return -1;
    return value;
}

int LOCK_drop_ref(int* counter, int id, const char* file, int line) {
    if (!LOCK_apply(LOCK_WRITE_LOCK, id, file, line)) return -1;
    const int value = --*counter;
    if (!LOCK_apply(LOCK_WRITE_UNLOCK, id, file, line)) return -1;
    if (value < 0) return -1;  // released more often than taken: destroying again would free twice
    return value == 0 ? 1 : 0;
}

uint32_t LOCK_thread_id() {
    if (LOCK_thread_id_cb cb = g_thread_id_cb.load()) return cb();
    return static_cast<uint32_t>(::gettid());
}

int LOCK_num_locks() {
    LOCK_apply(LOCK_WRITE_LOCK, LOCK_APP);
    const int n = LOCK_FIXED_IDS + g_dynamic_locks;
    LOCK_apply(LOCK_WRITE_UNLOCK, LOCK_APP);
    return n;
}

const char* LOCK_lock_name(int id) {
    return id >= 0 && id < LOCK_FIXED_IDS ? kLockNames[id] : kLockNames[0];
}
