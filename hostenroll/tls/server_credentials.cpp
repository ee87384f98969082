// The server role's credentials: a certificate and an RSA private key installed on the context of
// a connection, from DER bytes the caller holds or from the server installation's files
// (custom.cer or server.cer, and server.key, in the server data directory).
#include <string>

#include "hostenroll/serverlayout/server_paths.h"
#include "hostenroll/tls/ssl_errors.h"
#include "hostenroll/tls/ssl_layer.h"
#include "ssl/ssl.h"

namespace {

// Verify mode 3: verify the peer and fail when it sends no certificate.
constexpr int kVerifyPeerRequired = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
// The server data directory must fit this buffer, terminator included.
constexpr size_t kDirectoryRoom = 256;

std::string join(const std::string& directory, const char* name) {
    return directory + "\\" + name;
}

}  // namespace

// The certificate goes on the context that ssl belongs to, not on ssl alone. ssl is not tested
// here; the callers in this file reject null first.
int SslUseCertificate(SSL* ssl, const uint8_t* der, int32_t length) {
    if (SSL_CTX_USE_CERTIFICATE_ASN1(SSL_GET_CONTEXT(ssl), der, length) != 1) {
        SslDrainErrors();
        return kSslCertRefused;
    }
    return kSslOk;
}

int SslUsePrivateKey(SSL* ssl, const uint8_t* der, int32_t length) {
    if (SSL_CTX_USE_RSAPRIVATEKEY_ASN1(SSL_GET_CONTEXT(ssl), der, length) != 1) {
        SslDrainErrors();
        return kSslKeyRefused;
    }
    return kSslOk;
}

// Compares the key and the certificate already on the context, so both must be installed before
// this call.
int SslCheckPrivateKey(SSL* ssl) {
    if (SSL_CTX_CHECK_PRIVATE_KEY(SSL_GET_CONTEXT(ssl)) != 1) {
        SslDrainErrors();
        return kSslKeyRefused;
    }
    return kSslOk;
}

// The connection and the byte arguments are checked before the context is touched; then the
// certificate goes in, and only then does the mode decide the rest. Nothing is undone on a later
// failure: a refused key leaves the new certificate installed.
int SslSetCredentials(SSL* ssl, const uint8_t* cert, int32_t cert_length, const uint8_t* key,
                      int32_t key_length, const void* key_reference, int mode) {
    if (!ssl) return kSslNullHandle;
    if (!cert || cert_length <= 0) return kSslNoCertBytes;
    if (mode == kSslCredentialsCertAndKey && (!key || key_length <= 0)) return kSslNoKeyBytes;
    if (int status = SslUseCertificate(ssl, cert, cert_length)) return status;
    switch (mode) {
        case kSslCredentialsCertAndKey:
            if (int status = SslUsePrivateKey(ssl, key, key_length)) return status;
            return SslCheckPrivateKey(ssl);
        case kSslCredentialsCertOnly:
            // No key is installed in this mode; key_reference is only tested for null and not used
            // further.
            return key_reference ? kSslOk : kSslNullHandle;
        default:
            return kSslBadCredentialMode;  // the certificate stays installed
    }
}

int SslUseCredentials(SSL* ssl, const uint8_t* cert, int32_t cert_length, const uint8_t* key,
                      int32_t key_length) {
    const int status = SslSetCredentials(ssl, cert, cert_length, key, key_length, nullptr,
                                         kSslCredentialsCertAndKey);
    // Verification is switched off even when the credentials were refused, while the callback is
    // cleared only on success. For a null ssl, status is already kSslNullHandle.
    if (ssl) {
        SSL_SET_VERIFY_MODE(ssl, SSL_VERIFY_NONE);
        if (status == kSslOk) SSL_SET_VERIFY_CALLBACK(ssl, nullptr);
    }
    return status;
}

int SslUseCredentialsVerifyPeer(SSL* ssl, const uint8_t* cert, int32_t cert_length,
                                const uint8_t* key, int32_t key_length,
                                const void* key_reference, int mode) {
    const int status =
        SslSetCredentials(ssl, cert, cert_length, key, key_length, key_reference, mode);
    // On failure the connection keeps the verify settings it had, unlike in SslUseCredentials.
    if (status == kSslOk) {
        SSL_SET_VERIFY_CALLBACK(ssl, nullptr);
        SSL_SET_VERIFY_MODE(ssl, kVerifyPeerRequired);
    }
    return status;
}

// The certificate is in place before server.key is looked for, so a missing or malformed key file
// returns an error with the new certificate already on the context.
int SslLoadServerCredentials(SSL* ssl) {
    if (!ssl) return kSslNullHandle;
    const std::string directory = QVServerDataDir();
    if (directory.empty() || directory.size() >= kDirectoryRoom) return kSslNoDataDirectory;

    const char* cert_name = nullptr;
    // custom.cer wins whenever it opens; if its content then proves unreadable or is refused, the
    // call fails and server.cer is not tried.
    if (SslFileExists(directory.c_str(), "custom.cer") == kSslOk) {
        cert_name = "custom.cer";
    } else if (SslFileExists(directory.c_str(), "server.cer") == kSslOk) {
        cert_name = "server.cer";
    } else {
        return kSslNoServerCertFile;
    }
    std::vector<uint8_t> cert;
    if (int status = SslLoadCertificateFile(join(directory, cert_name).c_str(), &cert)) return status;
    // The whole-file reader caps the file at 64 KiB, so the size fits an int32_t.
    if (int status = SslUseCertificate(ssl, cert.data(), int32_t(cert.size()))) return status;

    if (SslFileExists(directory.c_str(), "server.key") != kSslOk) return kSslNoKeyFile;
    base::SecretBytes key;
    if (int status = SslLoadKeyFile(join(directory, "server.key").c_str(), &key)) return status;
    // The key has at most 4066 bytes, since at most 4096 bytes of the file are read and the DER
    // starts at byte 30.
    return SslUsePrivateKey(ssl, key.data(), int32_t(key.size()));
}
