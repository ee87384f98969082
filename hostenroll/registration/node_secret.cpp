// The node secret: its file in the data directory, the registry value that seeds the file once,
// and its cipher.
#include <sys/stat.h>

#include <cstring>
#include <span>
#include <string>

#include "base/wipe.h"
#include "hostenroll/ciphers/qv_cipher.h"
#include "hostenroll/config/record_file.h"
#include "hostenroll/registration/node_secret_key_setting.h"
#include "hostenroll/registration/registration_handle.h"
#include "platform/win32/errors.h"
#include "platform/win32/host_file.h"
#include "platform/win32/machine.h"
#include "platform/win32/registry.h"

namespace {

constexpr const char* kClientKey = "SOFTWARE\\Tolv\\QELCLIENT";
constexpr const char16_t* kNodeSecretValue = u"NodeSecret";

// The key of the node-secret cipher. Cipher type 4 takes 16 key bytes: the 8 of the setting and 8
// zero bytes.
constexpr uint8_t kNodeSecretKey[16] = {NODE_SECRET_KEY_BYTES};

// The record's acmservice names the node-secret file, and the server can change it: only a plain
// file name of letters, digits, '.', '_' and '-' without ".." is taken.
bool plain_file_name(const char* name, size_t max) {
    const size_t n = strnlen(name, max);
    if (n == 0 || n == max) return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = name[i];
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!allowed) return false;
    }
    return std::strstr(name, "..") == nullptr;
}

}  // namespace

std::span<const uint8_t, 8> RegNodeSecretKey() {
    return std::span<const uint8_t, 8>(kNodeSecretKey, 8);
}

int RegWriteNodeSecretFile(const uint8_t image[kNodeSecretImageSize], const char* path) {
    std::string host;
    if (!image || !path || !win32::host_path(path, host)) return 0;
    // A new file of its own beside the target, readable by the owner only, renamed over it once
    // complete.
    return win32::replace_host_file(host, std::span(image, kNodeSecretImageSize),
                                    S_IRUSR | S_IWUSR) == ERROR_SUCCESS
               ? 1
               : 0;
}

int RegReadNodeSecretValue(uint8_t image[kNodeSecretImageSize]) {
    HKEY key = nullptr;
    if (!image ||
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, kClientKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return 0;
    // The wide form hands out the stored bytes of any value type unchanged.
    DWORD size = kNodeSecretImageSize;
    const LSTATUS status = RegQueryValueExW(key, kNodeSecretValue, nullptr, nullptr, image, &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && size == kNodeSecretImageSize ? 1 : 0;
}

void RegDeleteNodeSecretValue() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kClientKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueW(key, kNodeSecretValue);
    RegCloseKey(key);
}

int RegLoadNodeSecretFrom(RegistrationHandle* handle, const char* path) {
    if (!handle) return kRegNoHandle;
    if (!path) return kRegNoNodeSecret;
    uint8_t image[kNodeSecretImageSize] = {};
    base::WipeOnExit wipe(image);
    size_t got = 0;
    int error_number = 0;
    const auto read = hostenroll::config::read_file_start(path, image, got, error_number);
    // A folder, FIFO or device in the file's place is a file that cannot be used, not a missing
    // one: nothing is written over it.
    if (read == hostenroll::config::FileStatus::not_a_file) return kRegBadNodeSecret;
    if (read != hostenroll::config::FileStatus::ok) {
        if (!RegReadNodeSecretValue(image)) {
            handle->HasNodeSecret = 0;
            return kRegNoNodeSecret;
        }
        if (!RegWriteNodeSecretFile(image, path)) return kRegBadNodeSecret;
        RegDeleteNodeSecretValue();
    } else if (got < kNodeSecretImageSize) {
        return kRegBadNodeSecret;
    }
    std::memcpy(handle->node_secret, image + kNodeSecretOffset, kNodeSecretSize);
    handle->HasNodeSecret = 1;
    return kRegOk;
}

int RegLoadNodeSecret(RegistrationHandle* handle) {
    if (!handle) return kRegNoHandle;
    const char* name = handle->config.acmservice;
    if (!plain_file_name(name, sizeof handle->config.acmservice)) return kRegBadNodeSecret;
    const std::string path = std::string(handle->data_directory) + name;
    return RegLoadNodeSecretFrom(handle, path.c_str());
}

int RegHasNodeSecret(const RegistrationHandle* handle) {
    return handle && handle->IsInitialized ? handle->HasNodeSecret : 0;
}

int RegGetNodeSecret(RegistrationHandle* handle, uint8_t* buffer, size_t* length) {
    if (!handle) return kRegNoHandle;
    if (!buffer || !length || *length < kNodeSecretSize) return kRegNoBuffer;
    if (!handle->IsInitialized) return kRegNotInitialized;
    if (!handle->HasNodeSecret) return kRegNoNodeSecret;
    std::memcpy(buffer, handle->node_secret, kNodeSecretSize);
    const int32_t type = handle->config.use_des;
    const std::span<const uint8_t> key(kNodeSecretKey, QVCipherKeyLength(type) > 8 ? 16 : 8);
    if (QVDecipher(std::span<uint8_t>(buffer, kNodeSecretSize), key, type) != QV_CIPHER_OK) {
        base::secure_wipe(buffer, kNodeSecretSize);
        return kRegBadNodeSecret;
    }
    *length = kNodeSecretSize;
    return kRegOk;
}
