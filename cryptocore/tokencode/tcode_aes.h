// Mode 1 of the token-code engine: codes through AES-128 with the crypto core's algorithm and key
// objects, four codes per encrypted block, under the master key or the last link of a chain of keys
// derived per year, month, day and hour. tcode_get_code calls these two steps for every slot it does
// not find in its cache.
#pragma once

#include "cryptocore/tokencode/date.h"
#include "cryptocore/tokencode/tcode.h"

// Brings the master key and the key chain up to the slot date: 0, or tcode_err_mode (-2) when a
// derivation fails.
int tcode_update_time_keys(tcode_context* context, const date_record* slot_date);

// The four codes of the AES block that holds the slot date: 0, or tcode_err_compute (-6).
int tcode_compute_aes(tcode_context* context, const date_record* slot_date, tcode_code_run& run);
