/*
 * Runs single DES blocks in place over the shared kernel, both directions through one helper, with
 * a schedule the caller builds itself or borrows from a per-thread cache.
 */
#include "hostenroll/ciphers/des.h"

#include <cstring>

#include "base/bytes.h"
#include "base/wipe.h"

namespace hostenroll::ciphers {
namespace {

void crypt(const DesSchedule& ks, uint8_t block[8], bool encrypt) {
    uint32_t l = base::load_be32(block), r = base::load_be32(block + 4);
    base::des::initial_permutation(l, r);
    base::des::rounds(l, r, ks.rounds.k, encrypt);
    base::des::final_permutation(l, r);
    base::store_be32(block, l);
    base::store_be32(block + 4, r);
}

}  // namespace

void des_make_schedule(const uint8_t key[8], DesSchedule& schedule) {
    base::des::make_schedule(key, schedule.rounds);
}

void des_encrypt_block(const DesSchedule& schedule, uint8_t block[8]) { crypt(schedule, block, true); }
void des_decrypt_block(const DesSchedule& schedule, uint8_t block[8]) { crypt(schedule, block, false); }

namespace {
struct CachedSchedule {
    bool made = false;
    uint8_t key[8] = {};
    DesSchedule schedule{};
    ~CachedSchedule() { base::secure_wipe(this, sizeof *this); }
};
}  // namespace

// The reference points into the cache: this thread's next call with another key overwrites the
// schedule behind it.
const DesSchedule& des_cached_schedule(const uint8_t key[8]) {
    thread_local CachedSchedule cache;
    // Before the first call the key field holds only its initial bytes, so a match there proves
    // nothing; the flag says whether a schedule was made.
    if (!cache.made || std::memcmp(cache.key, key, 8) != 0) {
        des_make_schedule(key, cache.schedule);
        std::memcpy(cache.key, key, 8);
        cache.made = true;
    }
    return cache.schedule;
}

}  // namespace hostenroll::ciphers
