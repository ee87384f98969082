/*
 * Supplies the record key from static storage, so the span outlives the call.
 */
#include "hostenroll/config/qvconf_record.h"
#include "hostenroll/config/record_key_setting.h"

std::span<const uint8_t, 8> QVConfigRecordKey() {
    static const uint8_t kKey[8] = {QVCONF_RECORD_KEY_BYTES};
    return kKey;
}
