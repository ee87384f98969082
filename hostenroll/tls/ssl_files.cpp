// The certificate and key files of the TLS layer: whole DER certificates (server.cer, custom.cer)
// and the server's key file server.key, read from Windows paths of the emulated machine through the
// bounded reader of regular files.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>

#include "base/bytes.h"
#include "hostenroll/config/record_file.h"
#include "hostenroll/tls/ssl_layer.h"
#include "platform/win32/errors.h"
#include "platform/win32/host_file.h"
#include "platform/win32/machine.h"

namespace {

// server.key: bytes 0-27 are not read, 28-29 hold the key's length N (big-endian), and the DER of
// the key follows from byte 30.
constexpr size_t kKeyLengthOffset = 28;
constexpr size_t kKeyOffset = 30;

}  // namespace

int QVReadWholeFile(const char* path, std::vector<uint8_t>* out) {
    out->clear();
    std::string host;
    if (!path || !win32::host_path(path, host)) return kQVFileCannotOpen;
    std::string bytes;
    switch (win32::read_host_file(host, kQVWholeFileMaxBytes, bytes)) {
        case ERROR_SUCCESS: break;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_ACCESS_DENIED:
        case ERROR_NOT_SUPPORTED: return kQVFileCannotOpen;
        default: return kQVFileUnreadable;
    }
    if (bytes.empty()) return kQVFileUnreadable;
    try {
        out->assign(bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
        return kQVFileNoMemory;
    }
    return kSslOk;
}

int SslLoadCertificateFile(const char* path, std::vector<uint8_t>* out) {
    // The toolkit takes a certificate's length as a 32-bit count.
    if (QVReadWholeFile(path, out) != kSslOk || out->size() > size_t(INT32_MAX)) {
        out->clear();
        return kSslCertFileUnreadable;
    }
    return kSslOk;
}

int SslFileExists(const char* directory, const char* name) {
    if (!directory || !name) return kSslFileMissing;
    std::string path = directory;
    if (!path.empty()) path += '/';
    path += name;
    std::string host;
    if (!win32::host_path(path, host)) return kSslFileMissing;
    // Opened as the reader opens it, so that a FIFO does not wait for a writer here either.
    const int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return kSslFileMissing;
    ::close(fd);
    return kSslOk;
}

int SslReadKeyFile(const char* path, uint8_t* buffer, int32_t* length) {
    if (!path || !length) return kSslKeyFileCannotOpen;
    base::SecretBytes file(kSslKeyFileMaxRead);
    size_t got = 0;
    int error_number = 0;
    if (hostenroll::config::read_file_start(path, file, got, error_number) !=
        hostenroll::config::FileStatus::ok) {
        return kSslKeyFileCannotOpen;
    }
    if (got == 0) return kSslKeyFileEmpty;
    if (got < kKeyOffset) return kSslKeyFileMalformed;
    const int32_t n = base::load_be16(file.data() + kKeyLengthOffset);
    if (got < size_t(n) + kKeyOffset) return kSslKeyFileMalformed;
    if (n > *length || !buffer) {
        *length = n;
        return kSslKeyFileMalformed;
    }
    std::copy_n(file.data() + kKeyOffset, n, buffer);
    *length = n;
    return kSslOk;
}

int SslLoadKeyFile(const char* path, base::SecretBytes* out) {
    out->clear();
    base::SecretBytes key(kSslKeyFileMaxRead);
    int32_t length = kSslKeyFileMaxRead;
    if (SslReadKeyFile(path, key.data(), &length) != kSslOk) return kSslBadKeyFile;
    try {
        out->assign(key.begin(), key.begin() + length);
    } catch (const std::bad_alloc&) {
        return kSslNoKeyMemory;
    }
    return kSslOk;
}
