// The pin on server.cer: the field comparison and the chain-verify callbacks over certtool
// fixtures. twin.cer shares server.cer's subject, issuer, serial, dates and key size but has
// another key: every compared field agrees, and only the whole-DER comparison refuses it.
#include <gtest/gtest.h>

#include <memory>

#include "crypto/x509/x509.h"
#include "crypto/x509/x509_store.h"
#include "hostenroll/tls/ssl_layer.h"
#include "tests/hostenroll/tls/tls_test_support.h"

namespace {

using tls_test::Bytes;

struct CertRelease {
    void operator()(X509* x) const { X509_RELEASE(x); }
};
using CertPtr = std::unique_ptr<X509, CertRelease>;

CertPtr decode(const Bytes& der) {
    const uint8_t* cursor = der.data();
    return CertPtr(D2I_X509(nullptr, &cursor, int32_t(der.size())));
}

CertPtr load(const char* name) {
    CertPtr x = decode(tls_test::fixture(name));
    EXPECT_TRUE(x) << name;
    return x;
}

// A verification context built for a peer's certificate, as the engine hands it to the callback.
struct PeerContext {
    explicit PeerContext(const char* name) : peer(load(name)) {
        X509_STORE_CTX_prepare(&context, nullptr, peer.get(), nullptr);
    }
    CertPtr peer;
    X509_STORE_CTX context{};
};

SslTrustedCert trusted(const char* name) {
    return SslTrustedCert{tls_test::fixture(name)};
}

TEST(SslVerify, CompareCertificatesByFields) {
    CertPtr server = load("server.cer");
    CertPtr twin = load("twin.cer");
    CertPtr serial = load("serial.cer");
    CertPtr custom = load("custom.cer");
    EXPECT_EQ(SslCompareCertificates(server.get(), server.get()), 1);
    EXPECT_EQ(SslCompareCertificates(server.get(), twin.get()), 1);  // the fields cannot tell
    EXPECT_EQ(SslCompareCertificates(server.get(), serial.get()), 0);
    EXPECT_EQ(SslCompareCertificates(server.get(), custom.get()), 0);  // another serial
    EXPECT_EQ(SslCompareCertificates(server.get(), nullptr), 0);
    EXPECT_EQ(SslCompareCertificates(nullptr, server.get()), 0);
}

TEST(SslVerify, PinAcceptsOnlyTheTrustedCertificate) {
    const SslTrustedCert pin = trusted("server.cer");
    struct Case {
        const char* peer;
        int accepted;
    };
    const Case cases[] = {
        {"server.cer", 1},
        {"twin.cer", 0},    // same fields, another key and signature
        {"serial.cer", 0},  // same key, another serial
        {"custom.cer", 0},
        {"issued.cer", 0},  // issued with server.cer's key, but not server.cer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peer);
        PeerContext peer(c.peer);
        SslTrustedCert argument = pin;
        EXPECT_EQ(SslVerifyPeerCallback(&peer.context, &argument), c.accepted);
    }
}

TEST(SslVerify, PinJudgesTheCurrentCertificateWhenOneIsSet) {
    SslTrustedCert pin = trusted("server.cer");
    PeerContext peer("server.cer");
    CertPtr twin = load("twin.cer");
    peer.context.current_cert = twin.get();
    EXPECT_EQ(SslVerifyPeerCallback(&peer.context, &pin), 0);
    PeerContext other("twin.cer");
    CertPtr server = load("server.cer");
    other.context.current_cert = server.get();
    EXPECT_EQ(SslVerifyPeerCallback(&other.context, &pin), 1);
}

TEST(SslVerify, PinRefusesWhenTheTrustedBytesAreMissingOrBroken) {
    PeerContext peer("server.cer");
    SslTrustedCert empty;
    EXPECT_EQ(SslVerifyPeerCallback(&peer.context, &empty), 0);
    SslTrustedCert truncated = trusted("server.cer");
    truncated.der.resize(truncated.der.size() / 2);
    EXPECT_EQ(SslVerifyPeerCallback(&peer.context, &truncated), 0);
    SslTrustedCert garbage{Bytes(600, 0x30)};
    EXPECT_EQ(SslVerifyPeerCallback(&peer.context, &garbage), 0);
    SslTrustedCert pin = trusted("server.cer");
    EXPECT_EQ(SslVerifyPeerCallback(nullptr, &pin), 0);
    EXPECT_EQ(SslVerifyPeerCallback(&peer.context, nullptr), 0);
}

TEST(SslVerify, IssuerKeyPinAcceptsCertificatesSignedWithTheTrustedKey) {
    ASSERT_EQ(SslLibraryInit(), 0);  // the signature check needs the toolkit's digests
    SslTrustedCert pin = trusted("server.cer");
    struct Case {
        const char* peer;
        int accepted;
    };
    const Case cases[] = {
        {"issued.cer", 1},  // signed with server.cer's key although it differs from it
        {"server.cer", 1},  // self-signed with that key
        {"serial.cer", 1},  // the same key signed it too
        {"twin.cer", 0},
        {"custom.cer", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peer);
        PeerContext peer(c.peer);
        EXPECT_EQ(SslVerifyPeerCallbackEx(&peer.context, &pin), c.accepted);
    }
    PeerContext peer("issued.cer");
    SslTrustedCert empty;
    EXPECT_EQ(SslVerifyPeerCallbackEx(&peer.context, &empty), 0);
    EXPECT_EQ(SslVerifyPeerCallbackEx(nullptr, &pin), 0);
}

}  // namespace
