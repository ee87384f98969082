// The byte layout of the record in qvconf.rec: integers marked network order are big-endian, the
// spare integers, replica_list_serialnum and use_slave are stored as the original little-endian
// machine kept them in memory, IPv4 addresses are in network order, texts and spare bytes as they are.
#pragma once

#include <cstdint>
#include <span>

#include "hostenroll/config/qvconf_record.h"

namespace hostenroll::config {

void decode_record(std::span<const uint8_t, kQVConfigRecordSize> image, QVConfigRecord& record);
void encode_record(const QVConfigRecord& record, std::span<uint8_t, kQVConfigRecordSize> image);

}  // namespace hostenroll::config
