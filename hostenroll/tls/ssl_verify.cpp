// The pin on the admin server's certificate: the chain-verify callbacks that accept a peer only
// when its certificate is the trusted one (or, for verify type 3, was issued with its key), and the
// field-by-field certificate comparison behind them.
#include <cstdint>
#include <cstring>

#include "crypto/x509/x509.h"
#include "crypto/x509/x509_store.h"
#include "hostenroll/tls/ssl_layer.h"

namespace {

// Room for a serial number as upper-case hexadecimal text.
constexpr int kSerialTextSize = 128;

bool same_text(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

bool same_serial(const X509* a, const X509* b) {
    char serial_a[kSerialTextSize] = {};
    char serial_b[kSerialTextSize] = {};
    X509_get_serial_text(a, serial_a, kSerialTextSize);
    X509_get_serial_text(b, serial_b, kSerialTextSize);
    return std::strcmp(serial_a, serial_b) == 0;
}

// The certificate the peer is judged by: the verification step's current one, else the first
// certificate the peer sent.
X509* peer_certificate(X509_STORE_CTX* context) {
    X509* current = X509_STORE_CTX_current_cert(context);
    return current ? current : context->cert;
}

// Decodes the trusted certificate's DER; null when there is none or it does not decode.
X509* decode_trusted(const void* argument) {
    const auto* trusted = static_cast<const SslTrustedCert*>(argument);
    if (!trusted || trusted->der.empty() || trusted->der.size() > size_t(INT32_MAX)) return nullptr;
    const uint8_t* cursor = trusted->der.data();
    return D2I_X509(nullptr, &cursor, int32_t(trusted->der.size()));
}

}  // namespace

int SslCompareCertificates(X509* a, X509* b) {
    if (!a || !b) return 0;
    if (X509_version_number(a) != X509_version_number(b)) return 0;
    if (!same_text(X509_get_not_before_text(a), X509_get_not_before_text(b))) return 0;
    if (!same_text(X509_get_not_after_text(a), X509_get_not_after_text(b))) return 0;
    if (X509_NAME_compare(X509_get_issuer(a), X509_get_issuer(b)) != 0) return 0;
    if (X509_NAME_compare(X509_get_subject(a), X509_get_subject(b)) != 0) return 0;
    if (!same_serial(a, b)) return 0;
    if (X509_get_key_bits(a) != X509_get_key_bits(b)) return 0;
    if (X509_get_extension_count(a) != X509_get_extension_count(b)) return 0;
    return 1;
}

int SslVerifyPeerCallback(X509_STORE_CTX* context, void* argument) {
    if (!context) return 0;
    X509* peer = peer_certificate(context);
    X509* trusted = decode_trusted(argument);
    if (!trusted) return 0;
    // The fields must agree, and the peer's certificate must be exactly the trusted DER, so that
    // a certificate with the same names and sizes but another key or signature is refused.
    const auto& der = static_cast<const SslTrustedCert*>(argument)->der;
    const int accepted = SslCompareCertificates(peer, trusted) == 1 &&
                         X509_matches_der(peer, der.data(), int32_t(der.size())) == 1;
    X509_RELEASE(trusted);
    return accepted;
}

int SslVerifyPeerCallbackEx(X509_STORE_CTX* context, void* argument) {
    if (!context) return 0;
    X509* peer = peer_certificate(context);
    X509* trusted = decode_trusted(argument);
    if (!trusted) return 0;
    EVP_PKEY* key = X509_get_public_key(trusted);
    const int accepted = peer && key && X509_verify_signature(peer, key) == 1;
    X509_RELEASE(trusted);
    return accepted;
}
