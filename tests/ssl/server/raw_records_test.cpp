// Hand-built client records fed to the server over memory I/O objects, and what the server answers
// first: a table of client hellos (client versions, record versions, hellos cut into several records,
// session ids) with the server hello version or the alert each one gets; the alerts sent when a later
// flight is refused; and the reasons recorded when signing the key exchange fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "common/bio/bio.h"
#include "common/err/err.h"
#include "common/rand/prng.h"
#include "crypto/pubkey/evp_pkey.h"
#include "crypto/sslcert/sslcert.h"
#include "ssl/s3_state.h"
#include "ssl/ssl.h"
#include "ssl/ssl_err.h"
#include "ssl/ssl_local.h"
#include "tests/ssl/server/server_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using servertest::make_server_context;

constexpr uint8_t kAes128Sha[] = {0x00, 0x2f};
constexpr uint8_t kEdhRsaAes128Sha[] = {0x00, 0x33};
constexpr uint8_t kEdhDssAes128Sha[] = {0x00, 0x32};

void put16(Bytes& b, size_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

// A handshake message: type, 3-byte body length, body.
Bytes message(int type, const Bytes& body) {
    Bytes m = {uint8_t(type), uint8_t(body.size() >> 16), uint8_t(body.size() >> 8), uint8_t(body.size())};
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// A client hello offering one suite and null compression.
Bytes client_hello(uint16_t version, size_t session_id_length = 0, const uint8_t* suite = kAes128Sha) {
    Bytes body;
    put16(body, version);
    body.insert(body.end(), 32, 0x5a);  // client random
    body.push_back(uint8_t(session_id_length));
    body.insert(body.end(), session_id_length, 0x11);
    put16(body, 2);
    body.insert(body.end(), suite, suite + 2);
    body.push_back(1);
    body.push_back(0);
    return message(SSL3_MT_CLIENT_HELLO, body);
}

// `data` as records of one type and record version: the first records carry `sizes` bytes each, the
// last one the rest.
Bytes records(int type, uint16_t version, const Bytes& data, const std::vector<size_t>& sizes = {}) {
    Bytes wire;
    size_t at = 0;
    auto add = [&](size_t n) {
        wire.push_back(uint8_t(type));
        put16(wire, version);
        put16(wire, n);
        wire.insert(wire.end(), data.begin() + ptrdiff_t(at), data.begin() + ptrdiff_t(at + n));
        at += n;
    };
    for (size_t n : sizes) add(n);
    add(data.size() - at);
    return wire;
}

std::vector<size_t> bytes_one_by_one(const Bytes& data) { return std::vector<size_t>(data.size() - 1, 1); }

// One server connection of this engine on memory I/O objects: the test writes what the client
// sends and reads what the server wrote.
class MemoryServer {
public:
    explicit MemoryServer(SSL_CTX* ctx) : ctx_(ctx) {
        ERR_clear_queue();
        if (!ctx_) return;
        ssl_ = SSL_NEW(ctx_);
        if (!ssl_) return;
        in_ = BIO_new(BIO_memory_method());
        out_ = BIO_new(BIO_memory_method());
        SSL_attach_bios(ssl_, in_, out_);
        SSL_BECOME_SERVER(ssl_);
    }
    MemoryServer(const SSL_METHOD* method, uint32_t options = 0, const char* ciphers = nullptr)
        : MemoryServer(make_server_context(method, ciphers, "server1024")) {
        if (ssl_) ssl_->options |= options;
    }
    ~MemoryServer() {
        SSL_RELEASE(ssl_);
        SSL_CTX_RELEASE(ctx_);
    }
    MemoryServer(const MemoryServer&) = delete;
    MemoryServer& operator=(const MemoryServer&) = delete;

    bool ok() const { return ssl_ != nullptr; }
    SSL* ssl() const { return ssl_; }
    SSL_CTX* ctx() const { return ctx_; }

    // Hands the bytes to the server and runs its handshake as far as they go.
    int feed(const Bytes& bytes) {
        if (!bytes.empty()) BIO_write(in_, bytes.data(), int(bytes.size()));
        return SSL_DO_HANDSHAKE(ssl_);
    }
    // What the server wrote since the last call.
    Bytes output() {
        Bytes out;
        uint8_t chunk[4096];
        for (int n; (n = BIO_read(out_, chunk, sizeof chunk)) > 0;) out.insert(out.end(), chunk, chunk + n);
        return out;
    }

private:
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;
    BIO* out_ = nullptr;
};

// The records of a server's answer, one word each: "hello 0301" for a record that starts with a
// server hello of that version, "alert 2 70" for an alert (level and description), else "record"
// and its type.
std::vector<std::string> answers(const Bytes& out) {
    std::vector<std::string> seen;
    for (size_t at = 0; at + 5 <= out.size();) {
        const uint8_t* r = out.data() + at;
        const size_t length = size_t(r[3]) << 8 | r[4];
        if (at + 5 + length > out.size()) break;
        char text[32];
        if (r[0] == SSL3_RT_HANDSHAKE && length >= 6 && r[5] == SSL3_MT_SERVER_HELLO)
            std::snprintf(text, sizeof text, "hello %02x%02x", r[9], r[10]);
        else if (r[0] == SSL3_RT_ALERT && length == 2)
            std::snprintf(text, sizeof text, "alert %d %d", r[5], r[6]);
        else
            std::snprintf(text, sizeof text, "record %d", r[0]);
        seen.push_back(text);
        at += 5 + length;
    }
    return seen;
}

std::string first_answer(const Bytes& out) {
    const std::vector<std::string> seen = answers(out);
    return seen.empty() ? "nothing" : seen.front();
}

std::string last_answer(const Bytes& out) {
    const std::vector<std::string> seen = answers(out);
    return seen.empty() ? "nothing" : seen.back();
}

int newest_reason() {
    uint32_t last = 0;
    for (uint32_t code; (code = ERR_take_error()) != 0;) last = code;
    return ERR_GET_REASON(last);
}

// ---------------------------------------------------------------------------------------------
// Client hellos and the server's first answer

struct HelloCase {
    const char* name;
    const SSL_METHOD* (*method)();
    uint32_t options;
    Bytes wire;
    const char* answer;
};

void PrintTo(const HelloCase& c, std::ostream* os) { *os << c.name; }

class Hellos : public ::testing::TestWithParam<HelloCase> {};

TEST_P(Hellos, FirstAnswer) {
    const HelloCase& c = GetParam();
    MemoryServer server(c.method(), c.options);
    ASSERT_TRUE(server.ok());
    server.feed(c.wire);
    EXPECT_EQ(first_answer(server.output()), c.answer);
    ERR_clear_queue();
}

const Bytes kTlsHello = client_hello(0x301);

INSTANTIATE_TEST_SUITE_P(
    Table, Hellos,
    ::testing::Values(
        // Clients send their first flight as 3.0 records; a hello cut into several of them is read
        // whole, and only the hello's own version decides.
        HelloCase{"tls_hello_in_two_30_records_tls", TLSV1_SERVER_TABLE, 0, records(22, 0x300, kTlsHello, {10}), "hello 0301"},
        HelloCase{"tls_hello_in_two_31_records_tls", TLSV1_SERVER_TABLE, 0, records(22, 0x301, kTlsHello, {10}), "hello 0301"},
        HelloCase{"tls_hello_in_two_30_records_sslv3", SSLV3_SERVER_TABLE, 0, records(22, 0x300, kTlsHello, {10}), "hello 0300"},
        HelloCase{"tls_hello_in_two_30_records_sslv23", SSLV23_SERVER_TABLE, 0, records(22, 0x300, kTlsHello, {10}), "hello 0301"},
        HelloCase{"tls_hello_byte_by_byte_tls", TLSV1_SERVER_TABLE, 0,
                  records(22, 0x300, kTlsHello, bytes_one_by_one(kTlsHello)), "hello 0301"},
        HelloCase{"tls_hello_byte_by_byte_sslv23", SSLV23_SERVER_TABLE, 0,
                  records(22, 0x300, kTlsHello, bytes_one_by_one(kTlsHello)), "hello 0301"},
        HelloCase{"tls_hello_in_30_record_sslv23_sslv3_off", SSLV23_SERVER_TABLE, SSL_OP_NO_SSLv3,
                  records(22, 0x300, kTlsHello), "hello 0301"},
        // Higher versions than this server has get its highest one, whatever the record says.
        HelloCase{"tls12_in_30_record_sslv23", SSLV23_SERVER_TABLE, 0, records(22, 0x300, client_hello(0x303)), "hello 0301"},
        HelloCase{"v254_254_in_30_record_sslv23", SSLV23_SERVER_TABLE, 0, records(22, 0x300, client_hello(0xfefe)), "hello 0301"},
        HelloCase{"v4_0_tls", TLSV1_SERVER_TABLE, 0, records(22, 0x301, client_hello(0x400)), "hello 0301"},
        HelloCase{"tls12_sslv3", SSLV3_SERVER_TABLE, 0, records(22, 0x301, client_hello(0x303)), "hello 0300"},
        HelloCase{"tls_sslv23_tls_off", SSLV23_SERVER_TABLE, SSL_OP_NO_TLSv1, records(22, 0x301, kTlsHello), "hello 0300"},
        // A 3.0 client gets 3.0 unless SSLv3 is off.
        HelloCase{"ssl30_tls", TLSV1_SERVER_TABLE, 0, records(22, 0x300, client_hello(0x300)), "hello 0300"},
        HelloCase{"ssl30_in_31_record_sslv23", SSLV23_SERVER_TABLE, 0, records(22, 0x301, client_hello(0x300)), "hello 0300"},
        HelloCase{"ssl30_tls_sslv3_off", TLSV1_SERVER_TABLE, SSL_OP_NO_SSLv3, records(22, 0x301, client_hello(0x300)), "alert 2 70"},
        // Versions below 3.0 are refused (protocol_version; handshake_failure in SSLv3's alerts).
        HelloCase{"v0_0_tls", TLSV1_SERVER_TABLE, 0, records(22, 0x301, client_hello(0x000)), "alert 2 70"},
        HelloCase{"v1_3_tls", TLSV1_SERVER_TABLE, 0, records(22, 0x301, client_hello(0x103)), "alert 2 70"},
        HelloCase{"v2_0_sslv23", SSLV23_SERVER_TABLE, 0, records(22, 0x301, client_hello(0x200)), "alert 2 70"},
        HelloCase{"v1_3_sslv3", SSLV3_SERVER_TABLE, 0, records(22, 0x300, client_hello(0x103)), "alert 2 40"},
        // A session id holds at most 32 bytes.
        HelloCase{"session_id_32_tls", TLSV1_SERVER_TABLE, 0, records(22, 0x301, client_hello(0x301, 32)), "hello 0301"},
        HelloCase{"session_id_33_tls", TLSV1_SERVER_TABLE, 0, records(22, 0x301, client_hello(0x301, 33)), "alert 2 47"},
        HelloCase{"session_id_33_sslv3", SSLV3_SERVER_TABLE, 0, records(22, 0x300, client_hello(0x300, 33)), "alert 2 47"},
        HelloCase{"session_id_255_sslv23", SSLV23_SERVER_TABLE, 0, records(22, 0x301, client_hello(0x301, 255)), "alert 2 47"}),
    [](const auto& info) { return std::string(info.param.name); });

// Once the server hello has fixed the version, a record of another version is refused.
TEST(Records, AfterTheServerHelloOnlyTheChosenVersionIsTaken) {
    MemoryServer server(TLSV1_SERVER_TABLE());
    ASSERT_TRUE(server.ok());
    server.feed(records(22, 0x300, kTlsHello, {10}));
    ASSERT_EQ(first_answer(server.output()), "hello 0301");
    EXPECT_EQ(server.feed(records(22, 0x300, message(SSL3_MT_CLIENT_KEY_EXCHANGE, Bytes(130, 1)))), -1);
    EXPECT_EQ(first_answer(server.output()), "alert 2 70");
    EXPECT_EQ(newest_reason(), SSL_R_WRONG_VERSION_NUMBER);
}

// ---------------------------------------------------------------------------------------------
// Alerts of refused flights

// The server's flight for a plain TLS hello is out; the client's next message is `message`.
struct RefusedCase {
    const char* name;
    std::function<void(SSL*)> prepare;  // before the hello
    bool random_fails;                  // while the hello is read
    Bytes second_flight;                // empty: the hello itself is refused
    int alert;
    int reason;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedFlights : public ::testing::TestWithParam<RefusedCase> {};

int failing_bytes(PRNG*, uint8_t*, int) { return -1; }

TEST_P(RefusedFlights, EndWithTheirAlert) {
    const RefusedCase& c = GetParam();
    MemoryServer server(TLSV1_SERVER_TABLE());
    ASSERT_TRUE(server.ok());
    if (c.prepare) c.prepare(server.ssl());
    const PRNG_BYTES_FN bytes = PRNG_get_default()->bytes;
    if (c.random_fails) PRNG_get_default()->bytes = failing_bytes;
    server.feed(records(22, 0x301, kTlsHello));
    PRNG_get_default()->bytes = bytes;
    Bytes out = server.output();
    if (!c.second_flight.empty()) {
        ASSERT_EQ(first_answer(out), "hello 0301");
        EXPECT_EQ(server.feed(records(22, 0x301, c.second_flight)), -1);
        out = server.output();
    }
    // The one alert ends what the server wrote (a server hello may have gone out before it).
    EXPECT_EQ(last_answer(out), "alert 2 " + std::to_string(c.alert));
    EXPECT_EQ(newest_reason(), c.reason);
}

// A client certificate message with one entry that is not a certificate.
Bytes undecodable_certificate() {
    const Bytes entry = {0, 0, 3, 'a', 'b', 'c'};
    Bytes body = {0, 0, uint8_t(entry.size())};
    body.insert(body.end(), entry.begin(), entry.end());
    return message(SSL3_MT_CERTIFICATE, body);
}

// A TLS key exchange whose length prefix does not cover the encrypted value of the 1024-bit key.
Bytes key_exchange_with_wrong_length() {
    Bytes body = {0, 0x10};
    body.insert(body.end(), 128, 0x42);
    return message(SSL3_MT_CLIENT_KEY_EXCHANGE, body);
}

// The masks are computed while the certificate is there; then it goes, so the suite is still chosen
// but no certificate can be sent.
void drop_certificate(SSL* ssl) {
    SSL_SET_CERT_MASKS(ssl->cert, ssl->ctx->cert);
    for (SSL_CERT* set : {ssl->cert, ssl->ctx->cert}) {
        CERT_PKEY& pair = set->pkeys[SSL_PKEY_RSA_ENC];
        SSLCERT_FREE(pair.x509);
        pair.x509 = nullptr;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedFlights,
    ::testing::Values(
        RefusedCase{"rsa_value_length_wrong", nullptr, false, key_exchange_with_wrong_length(), SSL3_AD_DECODE_ERROR,
                    SSL_R_SRV_TLS_RSA_ENCRYPTED_VALUE_LENGTH_IS_WRONG},
        RefusedCase{"client_certificate_undecodable", [](SSL* ssl) { SSL_SET_VERIFY_MODE(ssl, SSL_VERIFY_PEER); }, false,
                    undecodable_certificate(), SSL3_AD_BAD_CERTIFICATE, SSL_R_SRV_ASN1_LIB},
        // No session id can be drawn.
        RefusedCase{"no_session", nullptr, true, {}, SSL3_AD_INTERNAL_ERROR, SSL_R_RAND_FAILURE},
        RefusedCase{"no_certificate_to_send", drop_certificate, false, {}, SSL3_AD_INTERNAL_ERROR, SSL_R_SRV_INTERNAL_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Signing the key exchange

// The certificate's own public key installed in place of its private key: signing with it fails.
void sign_with_public_key(SSL_CERT* set, int pair) {
    EVP_PKEY* public_key = SSLCERT_GET_PUBKEY(set->pkeys[pair].x509);
    ASSERT_NE(public_key, nullptr);
    SSLCERT_PKEY_REFERENCE_INC(public_key);
    ASSERT_EQ(SSL_SET_PKEY(set, public_key), 1);
}

SSL_CTX* rsa_signing_context() {
    SSL_CTX* ctx = make_server_context(TLSV1_SERVER_TABLE(), "EDH-RSA-AES128-SHA", "server1024");
    if (ctx) SSL_CTX_SET_TMP_KEYS(ctx, SSL_TMP_DH_1024, 0);
    return ctx;
}

SSL_CTX* dsa_signing_context() {
    const servertest::DerCredentials& dsa = servertest::dsa_credentials();
    SSL_CTX* ctx = SSL_CTX_NEW(TLSV1_SERVER_TABLE());
    if (!ctx) return nullptr;
    SSL_CTX_USE_CERTIFICATE_ASN1(ctx, dsa.certificate.data(), int32_t(dsa.certificate.size()));
    SSL_CTX_SET_CIPHER_STRING(ctx, "EDH-DSS-AES128-SHA");
    SSL_CTX_SET_TMP_KEYS(ctx, SSL_TMP_DH_1024, 0);
    return ctx;
}

struct SigningCase {
    const char* name;
    SSL_CTX* (*context)();
    int pair;
    const uint8_t* suite;
    bool digest_missing;  // the context has no DSA-SHA1 digest
    int reason;           // recorded under SSL3_SEND_SERVER_KEY_EXCHANGE
};

void PrintTo(const SigningCase& c, std::ostream* os) { *os << c.name; }

class Signing : public ::testing::TestWithParam<SigningCase> {};

// A failed signature ends the handshake with internal_error; the reason names the part that failed
// by its library number: 4 RSA, 6 the digest envelope, 10 DSA.
TEST_P(Signing, FailureRecordsItsReason) {
    const SigningCase& c = GetParam();
    MemoryServer server(c.context());
    ASSERT_TRUE(server.ok());
    sign_with_public_key(server.ssl()->cert, c.pair);
    const EVP_MD* dsa_sha1 = server.ctx()->dsa_sha1;
    if (c.digest_missing) server.ctx()->dsa_sha1 = nullptr;
    EXPECT_EQ(server.feed(records(22, 0x301, client_hello(0x301, 0, c.suite))), -1);
    server.ctx()->dsa_sha1 = dsa_sha1;
    const Bytes out = server.output();
    EXPECT_EQ(first_answer(out), "hello 0301");  // the hello and certificate went out before
    EXPECT_EQ(last_answer(out), "alert 2 80");
    std::vector<int> reasons;
    for (uint32_t code; (code = ERR_take_error()) != 0;)
        if (ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_FUNC(code) == SSL_F_SSL3_SEND_SERVER_KEY_EXCHANGE)
            reasons.push_back(ERR_GET_REASON(code));
    EXPECT_EQ(reasons, std::vector<int>{c.reason});
}

INSTANTIATE_TEST_SUITE_P(Table, Signing,
                         ::testing::Values(SigningCase{"rsa", rsa_signing_context, SSL_PKEY_RSA_ENC, kEdhRsaAes128Sha, false, 4},
                                           SigningCase{"dsa_digest", dsa_signing_context, SSL_PKEY_DSA_SIGN, kEdhDssAes128Sha, true, 6},
                                           SigningCase{"dsa", dsa_signing_context, SSL_PKEY_DSA_SIGN, kEdhDssAes128Sha, false, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
