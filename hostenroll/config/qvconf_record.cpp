/*
 * Reads the enciphered configuration record into memory and writes it back, with one process-wide
 * copy answering later reads. QVReadConfigRecord takes the raw record from the cache or the
 * deciphered file, checks its version and upgrades the caller's copy. QVWriteConfigRecord stamps
 * the current version, reads the file past the cache to compare, and only on a difference
 * enciphers and replaces it. Both directions go through transform_pieces, so the cut at byte 356
 * must stay the same for reading and writing.
 */
#include "hostenroll/config/qvconf_record.h"

#include <cstdio>
#include <cstring>

#include "hostenroll/ciphers/qv_cipher.h"
#include "hostenroll/config/qvconf_image.h"
#include "hostenroll/config/record_file.h"

using namespace hostenroll::config;

namespace {

// The process-wide state of the record: the cache and its flags. Used from one thread.
struct RecordCache {
    bool enabled = true;
    bool filled = false;
    bool bypass = false;    // set by the writer around its own comparison read
    bool replace = false;   // set by QVMarkConfigChanged
    // Holds the record as the raw read gave it, before upgrade, so a read answered from here
    // upgrades the caller's copy again. After a marked write it holds the new record, stamped
    // version 10.
    QVConfigRecord record{};
};
RecordCache g_cache;

constexpr size_t kOldFileSize = 512;

// False while the writer compares, since a cached answer would say nothing about what the file
// holds.
bool cache_answers() { return !g_cache.bypass && g_cache.filled && g_cache.enabled; }

// The file is enciphered as two pieces: [0, 356) and [356, count).
void transform_pieces(std::span<uint8_t> file, std::span<const uint8_t, 8> key, bool encipher) {
    // Each piece is a separate cipher call, so a 356-byte file deciphers as one piece and a
    // 512-byte file as 356 and 156 bytes. The file must have at least 356 bytes, which the
    // reader's size check and the writer's fixed 1024 ensure.
    auto apply = [&](std::span<uint8_t> piece) {
        encipher ? QVEncipher(piece, key, 0) : QVDecipher(piece, key, 0);  // type 0 cannot fail
    };
    apply(file.first(kQVConfigFirstPiece));
    if (file.size() > kQVConfigFirstPiece) apply(file.subspan(kQVConfigFirstPiece));
}

template <size_t N>
void set_text(char (&field)[N], const char* text) {
    std::memset(field, 0, N);
    std::strncpy(field, text, N - 1);
}

// Brings a record of an older version up to the current fields, leaving `version` as it was.
void upgrade(QVConfigRecord& r) {
    // The blocks add up: version 7 passes the first two, version 4 also the next two, and version
    // 1 all six. Version 5 skips the fourth but takes the last two.
    const int32_t v = r.version;
    if (v < 10) {
        r.dps_port = 5580;
        set_text(r.dps_servicename, "qvoad");
    }
    if (v < 8) {
        r.extauth_value = 0;
        set_text(r.extauth_text, "");
        r.extauth_value2 = 0;
        r.extauth_port = 1645;
        set_text(r.extauth_service, "radius");
        r.admin_port = 5550;
        set_text(r.admin_servicename, "qvadmind");
    }
    if (v < 6) {
        r.trans1_badprns = r.nos_badprns = r.netsp_badprns = r.no_badprns;
        r.trans1_bp_disable = r.nos_bp_disable = r.netsp_bp_disable = 10;
    }
    if (v < 5) {
        r.unix_badprns = r.comm_badprns = r.no_badprns;
        r.unix_bp_disable = r.comm_bp_disable = 10;
    }
    // Version 5 records were written with unreliable values in these fields.
    if (v < 3 || v == 5) {
        r.response_delay = 2;
        r.use_tacplus = 0;
    }
    if (v < 2 || v == 5) {
        r.use_setuidbit = 0;
        r.use_slave = 1;
        r.max_round_trip = 30;
        r.heartbeat_period = 300;
        r.spare_372 = 0;
        set_text(r.ownername, "");
    }
}

void print_read_status(int status, const std::string& path, int error_number) {
    switch (status) {
        case QV_CONFIG_CANNOT_OPEN:
            std::printf("Unable to open %s.  errno = %d\n", path.c_str(), error_number);
            break;
        case QV_CONFIG_BAD_SIZE:
            std::printf("Error reading the configuration file %s.\n", path.c_str());
            break;
        case QV_CONFIG_BAD_VERSION:
            std::printf("The config record provided was successfully opened and the file was read.\n");
            std::printf("The config  record provided is for a different version of the Zor Corvane.\n");
            std::printf("Please call customer support.\n");
            break;
        default:
            break;
    }
}

}  // namespace

int QVReadConfigRecordRaw(std::span<const uint8_t, 8> key, const std::string& path, QVConfigRecord* record,
                          int* error_number) {
    if (cache_answers()) {
        *error_number = 0;
        *record = g_cache.record;
        return QV_CONFIG_OK;
    }
    uint8_t file[kQVConfigFileSize] = {};
    size_t got = 0;
    if (read_file_start(path, file, got, *error_number) != FileStatus::ok) return QV_CONFIG_CANNOT_OPEN;
    if (got != kQVConfigFileSize && got != kOldFileSize && got != kQVConfigFirstPiece) return QV_CONFIG_BAD_SIZE;
    // The record bytes a short file does not cover read as zero.
    transform_pieces(std::span<uint8_t>(file, got), key, false);
    decode_record(std::span<const uint8_t, kQVConfigRecordSize>(file, kQVConfigRecordSize), *record);
    record->use_slave = 1;
    if (!g_cache.bypass && !g_cache.filled && g_cache.enabled) {
        g_cache.record = *record;
        g_cache.filled = true;
    }
    return QV_CONFIG_OK;
}

int QVReadConfigRecord(const std::string& path, int verbose, QVConfigRecord* record, int* error_number) {
    int status = QVReadConfigRecordRaw(QVConfigRecordKey(), path, record, error_number);
    if (status == QV_CONFIG_OK) {
        // Versions this program knows are 1 to 10; anything else (a newer record, or bytes that were
        // never a record) is refused rather than taken as an old version.
        if (record->version > kQVConfigVersion || record->version < 1) status = QV_CONFIG_BAD_VERSION;
        else upgrade(*record);
    }
    if (verbose == 1) print_read_status(status, path, *error_number);
    return status;
}

int QVWriteConfigRecord(const std::string& path, QVConfigRecord record, int* error_number) {
    *error_number = 0;
    // Stamped before the comparison: a version 9 file still reads as version 9 after its upgrade,
    // so it differs from this record and is rewritten as version 10.
    record.version = kQVConfigVersion;
    record.version_extended = kQVConfigVersionExtended;
    if (g_cache.filled && g_cache.enabled && g_cache.replace) {
        g_cache.replace = false;
        g_cache.record = record;
    }

    // Leave the file alone when it already holds this record.
    QVConfigRecord existing;
    // A separate errno keeps a failed comparison read, such as one of a file that does not exist
    // yet, out of the caller's error_number.
    int read_errno = 0;
    g_cache.bypass = true;
    const int read_status = QVReadConfigRecord(path, 0, &existing, &read_errno);
    g_cache.bypass = false;
    if (read_status == QV_CONFIG_OK && existing == record) return QV_CONFIG_OK;

    // The record over meaningless filler, enciphered as two pieces.
    uint8_t file[kQVConfigFileSize] = {};
    // Must come before encode_record: XORed into zeros, the mask fills all 1024 bytes, and the
    // record then covers the first 932, leaving 92 bytes of filler. Masking later would garble the
    // record.
    FillRandomMask(file);
    record.use_slave = 1;
    encode_record(record, std::span<uint8_t, kQVConfigRecordSize>(file, kQVConfigRecordSize));
    transform_pieces(file, QVConfigRecordKey(), true);

    switch (replace_file(path, file, *error_number)) {
        case FileStatus::ok: return QV_CONFIG_OK;
        case FileStatus::cannot_open: return QV_CONFIG_CANNOT_OPEN;
        default: return QV_CONFIG_CANNOT_WRITE;
    }
}

// The copy and its filled flag survive, so after QVEnableConfigCache reads answer from the same
// copy without opening the file.
void QVDisableConfigCache() { g_cache.enabled = false; }
void QVEnableConfigCache() { g_cache.enabled = true; }
void QVMarkConfigChanged() { g_cache.replace = true; }
void QVResetConfigCache() { g_cache = RecordCache{}; }

// Types without a field of their own fall back on no_badprns, the count that upgrade also copies
// into per-agent fields of older records.
int32_t QVGetBadPrns(const QVConfigRecord& r, int agent_type) {
    switch (agent_type) {
        case 1: return r.unix_badprns;
        case 2: return r.comm_badprns;
        case 3: return r.trans1_badprns;
        case 4: return r.dos_badprns;
        case 5: case 7: return r.nos_badprns;
        case 6: return r.netsp_badprns;
        default: return r.no_badprns;
    }
}

int32_t QVGetBpDisable(const QVConfigRecord& r, int agent_type) {
    switch (agent_type) {
        case 1: return r.unix_bp_disable;
        case 2: return r.comm_bp_disable;
        case 3: return r.trans1_bp_disable;
        case 4: return r.dos_bp_disable;
        case 5: case 7: return r.nos_bp_disable;
        case 6: return r.netsp_bp_disable;
        default: return 10;
    }
}
