/*
 * Copies an installation record between registry values and a fixed-size struct, with two separate
 * helpers that write a single value and probe for other keys. Reading fills only the fields it
 * finds, so a caller starts with a cleared record, reads, then applies the defaults to replace
 * what stayed empty. The type and the port are text in the registry and are converted on the way
 * in and out. The functions that open a key count a failed close as a failure.
 */
#include "hostenroll/serverlayout/install_info.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "hostenroll/serverlayout/decimal.h"
#include "platform/win32/windows.h"

namespace {

// The data may lack a terminator, so the scan is bounded by size. Longer text is cut: 40
// characters leave 31 in a 32-byte field.
template <size_t N>
void store_text(char (&field)[N], const uint8_t* data, DWORD size) {
    const size_t n = strnlen(reinterpret_cast<const char*>(data), size);
    const size_t kept = n < N - 1 ? n : N - 1;
    std::memcpy(field, data, kept);
    field[kept] = '\0';
}

// The match is exact and case-sensitive, so "Server" gives QV_INSTALL_OTHER.
int32_t type_of(const char* text) {
    if (std::strcmp(text, "server") == 0) return QV_INSTALL_SERVER;
    if (std::strcmp(text, "client") == 0) return QV_INSTALL_CLIENT;
    return QV_INSTALL_OTHER;
}

bool set_value(HKEY key, const char* name, DWORD type, const void* data, DWORD size) {
    return RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

bool set_text(HKEY key, const char* name, const char* text) {
    return set_value(key, name, REG_SZ, text, DWORD(std::strlen(text) + 1));
}

}  // namespace

int QVInstallInfoRead(QVInstallInfo* info) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kQVInstallInfoKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
    for (DWORD index = 0;; ++index) {
        char name[32];
        uint8_t data[261];  // one byte more than the enumeration may fill, for a terminator
        // The sizes are reset on each pass because RegEnumValueA replaces them with the lengths it
        // returned.
        DWORD name_size = sizeof name, data_size = 260, type = 0;
        const LSTATUS status = RegEnumValueA(key, index, name, &name_size, nullptr, &type, data, &data_size);
        // A value whose name or data does not fit is skipped; it does not hide the values after it.
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) break;
        // Registry data need not end in a terminator, and type_of and parse_decimal read up to
        // one; the 261st byte holds it when all 260 are filled.
        data[data_size < 260 ? data_size : 260] = 0;
        if (std::strcmp(name, "Location") == 0) store_text(info->location, data, data_size);
        else if (std::strcmp(name, "Language") == 0) store_text(info->language, data, data_size);
        else if (std::strcmp(name, "Date") == 0) store_text(info->date, data, data_size);
        else if (std::strcmp(name, "Time") == 0) store_text(info->time, data, data_size);
        else if (std::strcmp(name, "Type") == 0) info->type = type_of(reinterpret_cast<const char*>(data));
        else if (std::strcmp(name, "DPSPortNumber") == 0)
            info->dps_port = hostenroll::serverlayout::parse_decimal(reinterpret_cast<const char*>(data));
    }
    return RegCloseKey(key) == ERROR_SUCCESS ? 1 : 0;
}

void QVInstallInfoDefaults(QVInstallInfo* info) {
    // The strcpy stays in bounds because the replacement takes 10 bytes with its terminator and
    // the smallest field has 32.
    for (char* text : {info->location, info->language, info->date, info->time})
        if (text[0] == '\0') std::strcpy(text, kQVUnknown);
    if (info->type != QV_INSTALL_SERVER && info->type != QV_INSTALL_CLIENT) info->type = QV_INSTALL_OTHER;
}

int QVInstallInfoWrite(const QVInstallInfo* info) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kQVInstallInfoKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 0;
    char port[16];
    std::snprintf(port, sizeof port, "%d", info->dps_port);
    const char* type = info->type == QV_INSTALL_SERVER ? "server" : "client";
    // The chain stops at the first value that fails, and values set before it stay in the
    // registry; the key is closed either way.
    const bool written = set_text(key, "Location", info->location) && set_text(key, "Language", info->language) &&
                         set_text(key, "Date", info->date) && set_text(key, "Time", info->time) &&
                         set_text(key, "Type", type) && set_text(key, "DPSPortNumber", port);
    const bool closed = RegCloseKey(key) == ERROR_SUCCESS;
    return written && closed ? 1 : 0;
}

int QVWriteRegistryValue(const char* key_path, const char* value_name, const void* data, DWORD type) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return 0;
    // For types other than REG_SZ, data must point to at least 4 readable bytes, the size of a
    // REG_DWORD.
    const DWORD size = type == REG_SZ ? DWORD(std::strlen(static_cast<const char*>(data)) + 1) : 4;
    const bool written = set_value(key, value_name, type, data, size);
    const bool closed = RegCloseKey(key) == ERROR_SUCCESS;
    return written && closed ? 1 : 0;
}

int QVProbe4glRegistry() {
    static const struct {
        HKEY root;
        const char* root_name;
        const char* path;
    } kKeys[] = {
        {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "SOFTWARE\\PSC"},
        {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "SOFTWARE\\PSC1"},
        {HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "SOFTWARE\\PSC1"},
    };
    for (const auto& k : kKeys) {
        HKEY key = nullptr;
        const LSTATUS status = RegOpenKeyExA(k.root, k.path, 0, KEY_READ, &key);
        if (status != ERROR_SUCCESS) {
            // An absent key is a normal result here: it is reported and the probe goes on, so a
            // return of 1 does not mean that a key was found.
            std::printf("Did not find %s\\%s (err= %d).\n", k.root_name, k.path, int(status));
            continue;
        }
        std::printf("Found %s\\%s.\n", k.root_name, k.path);
        if (RegCloseKey(key) != ERROR_SUCCESS) return 0;
    }
    return 1;
}
