// Mode 1 of the token-code engine. Its key chain and code block run through the crypto core's AES
// objects, which this library does not hold yet: until they do, both steps report failure, so a
// context in mode 1 yields no code (tcode_get_code returns tcode_err_time_keys_update).
#include "cryptocore/tokencode/tcode_aes.h"

int tcode_update_time_keys(tcode_context*, const date_record*) { return tcode_err_mode; }

int tcode_compute_aes(tcode_context*, const date_record*, tcode_code_run&) { return tcode_err_compute; }
