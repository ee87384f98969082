// One-time start-up of the TLS toolkit for the agent: the lock table that makes the toolkit safe
// for threads, the library context, and the seeding of the toolkit's generator from the agent's
// random pool.
#include <memory>
#include <mutex>
#include <new>

#include "base/wipe.h"
#include "common/lib/lib.h"
#include "common/os/lock/lock.h"
#include "common/rand/prng.h"
#include "hostenroll/digest/random_pool.h"
#include "hostenroll/tls/ssl_errors.h"
#include "hostenroll/tls/ssl_layer.h"
#include "platform/win32/machine.h"
#include "ssl/ssl.h"

namespace {

// Bytes of the agent's pool handed to the toolkit's generator.
constexpr uint32_t kSeedBytes = 16;

// One mutex per toolkit lock id. The callback is installed only while the table exists.
struct LockTable {
    int count = 0;
    std::unique_ptr<std::mutex[]> mutexes;
};
LockTable g_locks;

bool g_initialised = false;
// Start-up and clean-up are meant for one thread; this keeps two first callers apart anyway.
std::mutex g_start_up;

bool seed_toolkit() {
    RandomPoolInit();
    uint8_t seed[kSeedBytes];
    const RandomPoolRequest request{{nullptr, 0}, {seed, kSeedBytes}};
    bool seeded = false;
    if (RandomPoolGetBytes(&request) == 0) {
        PRNG* generator = PRNG_get_default();
        seeded = generator && PRNG_seed(generator, seed, int(kSeedBytes)) > 0;
    }
    base::secure_wipe(seed, sizeof seed);
    return seeded;
}

}  // namespace

int SslInstallLocks() {
    if (!g_locks.mutexes) {
        const int count = LOCK_num_locks() + 1;
        std::unique_ptr<std::mutex[]> mutexes(new (std::nothrow) std::mutex[size_t(count)]);
        if (!mutexes) return 0;  // no table, so no lock callback
        g_locks.mutexes = std::move(mutexes);
        g_locks.count = count;
    }
    LOCK_set_thread_id_cb(SslThreadIdCallback);
    LOCK_set_lock_cb(SslLockCallback);
    return 1;
}

int SslRemoveLocks() {
    LOCK_set_lock_cb(nullptr);
    g_locks.mutexes.reset();
    g_locks.count = 0;
    return 1;
}

int SslLockCallback(int mode, int id, const char* /*file*/, int /*line*/) {
    if (id < 0 || id >= g_locks.count) return 0;
    if (mode & LOCK_MODE_LOCK) {
        g_locks.mutexes[size_t(id)].lock();
    } else {
        g_locks.mutexes[size_t(id)].unlock();
    }
    return 1;
}

uint32_t SslThreadIdCallback() {
    return GetCurrentThreadId();
}

int SslLibraryInit() {
    std::lock_guard<std::mutex> hold(g_start_up);
    if (g_initialised) return kSslOk;
    if (!SslInstallLocks()) return kSslSetupFailed;
    LIB_load_error_texts();
    if (LIB_init() <= 0) {
        SslDrainErrors();
        return kSslSetupFailed;
    }
    SSL_ENGINE_REGISTER();
    if (!seed_toolkit()) {
        SslDrainErrors();
        return kSslSeedFailed;
    }
    g_initialised = true;
    return kSslOk;
}

int SslLibraryCleanup() {
    std::lock_guard<std::mutex> hold(g_start_up);
    if (!g_initialised) return kSslOk;
    if (LIB_cleanup() <= 0) {
        SslDrainErrors();
        return kSslCleanupFailed;
    }
    SslRemoveLocks();
    g_initialised = false;
    return kSslOk;
}
