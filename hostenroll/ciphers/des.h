// Single-block DES (FIPS 46-3) for stored-secret cipher type 1 and the DES MAC. The key's parity
// bits are ignored, never checked.
#pragma once

#include <cstdint>

namespace hostenroll::ciphers {

struct DesSchedule {
    uint8_t subkey[16][8];  // per round, eight 6-bit groups in S-box order
};

void des_make_schedule(const uint8_t key[8], DesSchedule& schedule);
void des_encrypt_block(const DesSchedule& schedule, uint8_t block[8]);
void des_decrypt_block(const DesSchedule& schedule, uint8_t block[8]);

// The schedule of the most recent key this thread used; remade only when the key bytes change,
// so repeated calls with one key do not rebuild it.
const DesSchedule& des_cached_schedule(const uint8_t key[8]);

}  // namespace hostenroll::ciphers
