// The agent's configuration record qvconf.rec: the in-memory QVConfigRecord, the enciphered file
// (1024 bytes as written; 512- and 356-byte files of older versions also read), the reader with its
// in-memory upgrade of versions 1-9 and its process cache, the writer that rewrites the file only
// when the record changed, and the printed dump.
//
// In memory every integer is in host order. IPv4 addresses are kept as in_addr.s_addr keeps them
// (network byte order in memory). Texts are zero-terminated within their field when the record
// came from a well-formed file; every reader of a text bounds it by the field size all the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

inline constexpr size_t kQVConfigRecordSize = 932;    // bytes of the record at the start of the file
inline constexpr size_t kQVConfigFileSize = 1024;     // the size the writer produces
inline constexpr size_t kQVConfigFirstPiece = 356;    // the file is enciphered as [0, 356) and the rest
inline constexpr int32_t kQVConfigVersion = 10;       // the newest version read, the one written
inline constexpr uint8_t kQVConfigVersionExtended = 14;
inline constexpr int kQVConfigServerSlots = 4;
inline constexpr int kQVConfigAliasEntries = 11;

// Server slots, in record order.
enum QVServerSlot : int {
    QV_SLOT_ACTING_MASTER = 0,
    QV_SLOT_ACTING_SLAVE = 1,
    QV_SLOT_THIS_NODE = 2,
    QV_SLOT_PRIMARY = 3,
};

// One server of the alias list: its actual address and up to three aliases (0 = empty). An entry
// whose actual address is 0 ends the list.
struct QVAliasEntry {
    uint32_t actual;
    uint32_t alias[3];
    bool operator==(const QVAliasEntry&) const = default;
};

struct QVConfigRecord {
    int32_t version;
    int32_t acmmaxretries;
    int32_t acmmaxservers;
    int32_t acmbasetimeout;
    int32_t use_des;                 // cipher type of the node secret
    int32_t trusted;
    int32_t spare_24;
    int32_t no_badprns;
    int32_t spare_32;
    int32_t acmport;
    int32_t spare_40;
    char acmservice[32];             // also the node-secret file name
    char acmprotocol[4];
    char server_name[kQVConfigServerSlots][64];
    uint32_t server_addr[kQVConfigServerSlots];
    uint8_t version_extended;        // 12 and more: lock-manager and alias fields; 14 and more: dps fields
    uint8_t spare_353[3];
    // Version 2
    int32_t use_setuidbit;
    int32_t use_slave;               // always 1 once read
    int32_t max_round_trip;
    int32_t heartbeat_period;
    int32_t spare_372;
    char ownername[32];
    // Version 3
    int32_t response_delay;
    int32_t use_tacplus;
    // Version 5: bad-PRN count and disable value per agent type
    int32_t unix_badprns;
    int32_t unix_bp_disable;
    int32_t comm_badprns;
    int32_t comm_bp_disable;
    // Version 6
    int32_t trans1_badprns;
    int32_t trans1_bp_disable;
    int32_t dos_badprns;
    int32_t dos_bp_disable;
    int32_t nos_badprns;
    int32_t nos_bp_disable;
    int32_t netsp_badprns;
    int32_t netsp_bp_disable;
    // Version 8: the extended-authentication block is carried but no longer used
    int32_t extauth_value;
    char extauth_text[32];
    int32_t extauth_value2;
    int32_t extauth_port;
    char extauth_service[32];
    int32_t admin_port;
    char admin_servicename[32];
    // Extended version 12
    int32_t lockmgr_port;
    char lockmgr_servicename[32];
    int32_t spare_612;
    int32_t replica_list_serialnum;
    QVAliasEntry aliases[kQVConfigAliasEntries];
    uint8_t spare_796[80];
    // Extended version 14
    int32_t dps_port;
    char dps_servicename[32];
    uint8_t spare_912[20];

    bool operator==(const QVConfigRecord&) const = default;
};

// The record has no padding, so comparing every member compares all 932 bytes.
static_assert(sizeof(QVConfigRecord) == kQVConfigRecordSize);

// Status codes of the file functions.
enum QVConfigStatus : int {
    QV_CONFIG_OK = 0,
    QV_CONFIG_CANNOT_OPEN = 18,     // reading: no such file; writing: cannot create
    QV_CONFIG_BAD_SIZE = 19,
    QV_CONFIG_BAD_VERSION = 20,
    QV_CONFIG_CANNOT_WRITE = 21,
};

// The record key: 8 bytes, a build setting (QVCONF_RECORD_KEY) whose default is the key every
// existing record was written with.
std::span<const uint8_t, 8> QVConfigRecordKey();

// Reads and upgrades the record at `path`. 0, 18 (error_number = errno), 19 (not 1024, 512 or 356
// bytes), 20 (a version this program does not know; the record is still filled). Verbose 1 prints
// the status's message to standard output.
int QVReadConfigRecord(const std::string& path, int verbose, QVConfigRecord* record, int* error_number);
// The read without upgrades, with the caller's key: 0, 18 or 19.
int QVReadConfigRecordRaw(std::span<const uint8_t, 8> key, const std::string& path, QVConfigRecord* record,
                          int* error_number);
// Writes the record as version 10, extended 14, unless the file already holds exactly that record.
// 0 (written or unchanged), 18 (cannot create), 21 (cannot write). A failed write leaves the file
// as it was.
int QVWriteConfigRecord(const std::string& path, QVConfigRecord record, int* error_number);

// The same two on the server layout's data directory.
int QVReadServerConfigRecord(int verbose, QVConfigRecord* record, int* error_number);
int QVWriteServerConfigRecord(QVConfigRecord record, int* error_number);

// The process cache: on at start, filled by the first successful read, then it answers every
// read (of any path) while on.
void QVDisableConfigCache();
void QVEnableConfigCache();
// Makes the next write (cache on and filled) replace the cached record.
void QVMarkConfigChanged();
// Empties the cache and clears its flags, as at process start (for tests).
void QVResetConfigCache();

// Prints the record in the form support reads.
void QVDumpConfigRecord(std::FILE* out, const QVConfigRecord& record);

// Bad-PRN count and disable value of an agent type: 1 unix, 2 comm, 3 trans1, 4 dos, 5 and 7 nos,
// 6 netsp; any other type gives no_badprns and 10.
int32_t QVGetBadPrns(const QVConfigRecord& record, int agent_type);
int32_t QVGetBpDisable(const QVConfigRecord& record, int agent_type);

// XORs the buffer with a fresh 16-byte mask, repeated (the meaningless filler after the record).
void FillRandomMask(std::span<uint8_t> buffer);
