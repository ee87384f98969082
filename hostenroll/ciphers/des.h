// Single-block DES (FIPS 46-3) for stored-secret cipher type 1 and the DES MAC, over the shared
// kernel of base/crypto/des.h. The key's parity bits are ignored, never checked.
#pragma once

#include <cstdint>

#include "base/crypto/des.h"

namespace hostenroll::ciphers {

struct DesSchedule {
    base::des::Schedule rounds;  // round keys 1 to 16
};

void des_make_schedule(const uint8_t key[8], DesSchedule& schedule);
void des_encrypt_block(const DesSchedule& schedule, uint8_t block[8]);
void des_decrypt_block(const DesSchedule& schedule, uint8_t block[8]);

// The schedule of the most recent key this thread used; remade only when the key bytes change,
// so repeated calls with one key do not rebuild it.
const DesSchedule& des_cached_schedule(const uint8_t key[8]);

}  // namespace hostenroll::ciphers
