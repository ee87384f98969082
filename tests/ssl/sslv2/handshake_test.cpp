// This engine's SSLv2 client against its SSLv2 server over a socket pair: every usable suite with
// data both ways, session resumption, client certificates, and the handshake refusals.
#include <cstring>

#include "crypto/pubkey/evp_pkey.h"
#include "crypto/pubkey/rsa.h"

#include "tests/ssl/sslv2/sslv2_fixture.h"

namespace {

using namespace sslv2_test;

// Both ends of one connection, with the contexts they come from. Members are destroyed in reverse
// order, so the connections go before their contexts. The contexts also survive reconnect(), which
// is what makes resumption possible.
struct Pair {
    CtxPtr client_ctx;
    CtxPtr server_ctx;
    SslPtr client;
    SslPtr server;
    std::unique_ptr<SocketPair> sockets;

    // If either context fails, reconnect() leaves client and server null, so a test can check
    // those two pointers instead of crashing.
    Pair(const char* client_ciphers, const char* server_ciphers, const char* client_pair = nullptr)
        : client_ctx(make_ctx(SSLV2_CLIENT_TABLE(), client_ciphers, client_pair)),
          server_ctx(make_ctx(SSLV2_SERVER_TABLE(), server_ciphers, "server")) {
        reconnect();
    }
    void reconnect() {
        if (!client_ctx || !server_ctx) return;
        // Resetting the client drops its hold on the session, so an extra reference carries it
        // over to the new client. On the first call there is no client and nothing to keep.
        SSL_SESSION* keep = client ? client->session : nullptr;
        if (keep) SSL_SESSION_REFERENCE_INC(keep);
        client.reset(SSL_NEW(client_ctx.get()));
        server.reset(SSL_NEW(server_ctx.get()));
        sockets = std::make_unique<SocketPair>();
        SSL_SET_FD(client.get(), sockets->fd[0]);
        SSL_SET_FD(server.get(), sockets->fd[1]);
        SSL_BECOME_CLIENT(client.get());
        SSL_BECOME_SERVER(server.get());
        // Only the client is handed the session; the server has to find it again through its own
        // context.
        if (keep) {
            SSL_SET_SESSION(client.get(), keep);
            SSL_SESSION_RELEASE(keep);
        }
    }
};

// Sends bytes one way and reads them back on the other side, record by record.
void exchange(SSL* from, SSL* to, size_t size) {
    std::vector<uint8_t> data(size);
    // The size shifts the pattern, so data left over from another length would not match: size 100
    // starts 100, 107, 114, and size 1 starts at 1.
    for (size_t i = 0; i < size; ++i) data[i] = uint8_t(i * 7 + size);
    std::vector<uint8_t> got;
    // Writes from a second thread, because a large write can fill the socket buffer and block
    // until the other end reads.
    std::thread writer([&] { EXPECT_EQ(SSL_WRITE(from, data.data(), int(size)), int(size)); });
    while (got.size() < size) {
        uint8_t buf[40000];
        const int n = SSL_READ_DATA(to, buf, sizeof buf);
        ASSERT_GT(n, 0) << "after " << got.size() << " bytes";
        got.insert(got.end(), buf, buf + n);
    }
    writer.join();
    EXPECT_EQ(got, data);
}

class Suites : public ::testing::TestWithParam<std::string> {};

TEST_P(Suites, FullHandshakeThenResumptionWithDataBothWays) {
    // The client offers just the suite under test while the server accepts all, so the names
    // checked below can only match if that suite was chosen.
    Pair pair(GetParam().c_str(), "ALL");
    ASSERT_TRUE(pair.client && pair.server);
    HandshakeResult r = handshake_pair(pair.client.get(), pair.server.get(), *pair.sockets);
    ASSERT_EQ(r.client, 1) << ::testing::PrintToString(r.client_reasons);
    ASSERT_EQ(r.server, 1) << ::testing::PrintToString(r.server_reasons);
    EXPECT_STREQ(pair.client->session->cipher->name, GetParam().c_str());
    EXPECT_STREQ(pair.server->session->cipher->name, GetParam().c_str());
    EXPECT_EQ(pair.client->hit, 0);
    EXPECT_EQ(pair.client->session->session_id_length, 16u);
    // The largest size exceeds the 40000-byte buffer in exchange(), so its reading loop must go
    // round at least twice.
    for (size_t size : {size_t(1), size_t(100), size_t(16383), size_t(20000), size_t(70000)}) {
        exchange(pair.client.get(), pair.server.get(), size);
        exchange(pair.server.get(), pair.client.get(), size);
    }
    // SSLv2 has no closing message to wait for, so one call finishes without the server taking
    // part.
    EXPECT_EQ(SSL_CLOSE_CONNECTION(pair.client.get()), 1);

    pair.reconnect();
    r = handshake_pair(pair.client.get(), pair.server.get(), *pair.sockets);
    ASSERT_EQ(r.client, 1) << ::testing::PrintToString(r.client_reasons);
    ASSERT_EQ(r.server, 1) << ::testing::PrintToString(r.server_reasons);
    // Both ends must report the hit: one side alone would mean they disagree on whether the old
    // session is in use.
    EXPECT_EQ(pair.client->hit, 1);
    EXPECT_EQ(pair.server->hit, 1);
    exchange(pair.client.get(), pair.server.get(), 5000);
    exchange(pair.server.get(), pair.client.get(), 5000);
}

INSTANTIATE_TEST_SUITE_P(EverySuite, Suites, ::testing::ValuesIn(usable_suites()),
                         [](const auto& info) {
                             std::string name = info.param;
                             // Test names may hold only letters, digits and underscores, so
                             // "RC4-MD5" becomes "RC4_MD5".
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

TEST(Handshake, ClientCertificateIsVerifiedAndKept) {
    Pair pair("DES-CBC3-MD5", "ALL", "client");
    // Makes the server ask for a certificate. The mode is set on this connection and not on the
    // context, so it must come after the pair is built and before the handshake.
    SSL_SET_VERIFY_MODE(pair.server.get(), SSL_VERIFY_PEER);
    const HandshakeResult r = handshake_pair(pair.client.get(), pair.server.get(), *pair.sockets);
    ASSERT_EQ(r.client, 1) << ::testing::PrintToString(r.client_reasons);
    ASSERT_EQ(r.server, 1) << ::testing::PrintToString(r.server_reasons);
    ASSERT_NE(pair.server->session->peer, nullptr);
    exchange(pair.client.get(), pair.server.get(), 300);
}

TEST(Handshake, ClientWithoutCertificatePassesUnlessOneIsRequired) {
    {
        Pair pair("RC4-MD5", "ALL");
        SSL_SET_VERIFY_MODE(pair.server.get(), SSL_VERIFY_PEER);
        const HandshakeResult r = handshake_pair(pair.client.get(), pair.server.get(), *pair.sockets);
        EXPECT_EQ(r.client, 1) << ::testing::PrintToString(r.client_reasons);
        EXPECT_EQ(r.server, 1) << ::testing::PrintToString(r.server_reasons);
        // Asking without requiring lets the handshake finish, with no peer recorded.
        EXPECT_EQ(pair.server->session->peer, nullptr);
    }
    {
        Pair pair("RC4-MD5", "ALL");
        SSL_SET_VERIFY_MODE(pair.server.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
        const HandshakeResult r = handshake_pair(pair.client.get(), pair.server.get(), *pair.sockets);
        EXPECT_LE(r.server, 0);
        EXPECT_TRUE(has_reason(r.server_reasons, SSL2_R_PEER_DID_NOT_RETURN_A_CERTIFICATE));
        EXPECT_LE(r.client, 0);
        // The client fails because the server reports the refusal to it, not through a check of
        // its own.
        EXPECT_TRUE(has_reason(r.client_reasons, SSL2_R_PEER_ERROR))
            << ::testing::PrintToString(r.client_reasons);
    }
}

TEST(Handshake, Sslv2SwitchedOffRefusesAtOnce) {
    Pair pair("ALL", "ALL");
    pair.client->options |= SSL_OP_NO_SSLv2;
    // A fresh socket pair replaces the client's descriptor, so its far end shows whether the
    // client wrote anything at all.
    SocketPair quiet;
    SSL_SET_FD(pair.client.get(), quiet.fd[0]);
    EXPECT_LE(SSL_DO_HANDSHAKE(pair.client.get()), 0);
    EXPECT_TRUE(has_reason(drain_reasons(), SSL2_R_NO_PROTOCOLS_AVAILABLE));
    // Nothing was sent.
    char byte;
    // With MSG_DONTWAIT an empty socket gives -1 at once; a sent byte would give 1.
    EXPECT_EQ(recv(quiet.fd[1], &byte, 1, MSG_DONTWAIT), -1);

    pair.server->options |= SSL_OP_NO_SSLv2;
    // No client hello is on its way, so the server has to refuse before it tries to read.
    EXPECT_LE(SSL_DO_HANDSHAKE(pair.server.get()), 0);
    EXPECT_TRUE(has_reason(drain_reasons(), SSL2_R_NO_PROTOCOLS_AVAILABLE));
}

TEST(Handshake, NoSharedSuiteFailsBothSides) {
    Pair pair("RC4-MD5", "DES-CBC-MD5");
    const HandshakeResult r = handshake_pair(pair.client.get(), pair.server.get(), *pair.sockets);
    EXPECT_LE(r.client, 0);
    EXPECT_LE(r.server, 0);
    // In SSLv2 the client makes the final choice of suite, so it is the one to find the list
    // empty; the server learns of it from the client's error message.
    EXPECT_TRUE(has_reason(r.client_reasons, SSL2_R_NO_CIPHER_LIST)) << ::testing::PrintToString(r.client_reasons);
    EXPECT_TRUE(has_reason(r.server_reasons, SSL2_R_PEER_ERROR_NO_CIPHER))
        << ::testing::PrintToString(r.server_reasons);
}

TEST(Handshake, CorruptedEncryptedKeyFailsAtTheFinishedMessages) {
    Pair pair("RC4-MD5", "ALL");
    pair.client->options |= SSL_OP_TEST_ALTER_KEY_VALUE;
    const HandshakeResult r = handshake_pair(pair.client.get(), pair.server.get(), *pair.sockets);
    EXPECT_LE(r.client, 0);
    EXPECT_LE(r.server, 0);
    // The server took the master-key step without complaint; the keys then disagree.
    EXPECT_FALSE(has_reason(r.server_reasons, ERR_R_RSA_LIB));
    EXPECT_TRUE(has_reason(r.server_reasons, SSL2_R_BAD_MAC_DECODE)) << ::testing::PrintToString(r.server_reasons);
}

TEST(Handshake, InformationCallbackSeesStartStepsAndDone) {
    // A lambda passed as a plain function pointer can't capture, so the record has to be static;
    // it is cleared because it would outlast a repeated run.
    static std::vector<std::pair<int, int>> seen;
    seen.clear();
    Pair pair("RC4-MD5", "ALL");
    // Set on the client alone, so the server's steps never reach the list.
    SSL_SET_INFO_CALLBACK(pair.client.get(),
                          [](const SSL* ssl, int where, int) { seen.emplace_back(where, SSL_GET_STATE(ssl)); });
    const HandshakeResult r = handshake_pair(pair.client.get(), pair.server.get(), *pair.sockets);
    ASSERT_EQ(r.client, 1);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().first, SSL_CB_HANDSHAKE_START);
    EXPECT_EQ(seen.back().first, SSL_CB_CONNECT_EXIT);
    // These two events lie somewhere between the first and the last, so the whole list is searched
    // for them.
    bool done = false, hello_step = false;
    for (const auto& [where, state] : seen) {
        done |= where == SSL_CB_HANDSHAKE_DONE;
        hello_step |= where == SSL_CB_CONNECT_LOOP && state == SSL2_ST_SEND_CLIENT_HELLO_A;
    }
    EXPECT_TRUE(done);
    EXPECT_TRUE(hello_step);
}

}  // namespace

namespace {

// The client-certificate callback: asks to be called again once, then hands out the fixture pair.
int callback_calls = 0;
int client_cert_from_fixture(SSL*, X509** certificate, EVP_PKEY** key) {
    // The negative result suspends the handshake; the counter, already raised, lets the next call
    // through.
    if (callback_calls++ == 0) return -1;
    const auto cert_der = read_file(fixture_path("client.cert.der"));
    const auto key_der = read_file(fixture_path("client.key.der"));
    // The decoders move the pointer they are given past what they read, so they get copies of the
    // start addresses.
    const uint8_t* c = cert_der.data();
    const uint8_t* k = key_der.data();
    *certificate = SSLCERT_FROM_BINARY(nullptr, &c, int32_t(cert_der.size()));
    RSA* rsa = D2I_RSAPRIVATEKEY(nullptr, &k, int32_t(key_der.size()));
    *key = EVP_PKEY_NEW();
    if (*key && rsa) EVP_PKEY_PUT_KEY(*key, EVP_PKEY_RSA, rsa);
    return 1;
}

TEST(Handshake, ClientCertificateFromTheCallbackAfterARetry) {
    // The counter is global and must be back at zero, or the first call would not ask for the
    // retry.
    callback_calls = 0;
    Pair pair("RC4-MD5", "ALL");
    pair.client_ctx->client_cert_cb = client_cert_from_fixture;
    // Requiring the certificate means the server can't succeed unless the one from the callback
    // arrived.
    SSL_SET_VERIFY_MODE(pair.server.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
    HandshakeResult r;
    // The server's single call spans both client calls, so it needs a thread of its own while the
    // client is checked between them.
    std::thread server([&] { r.server = SSL_DO_HANDSHAKE(pair.server.get()); });
    r.client = SSL_DO_HANDSHAKE(pair.client.get());
    EXPECT_EQ(r.client, -1);
    EXPECT_EQ(SSL_CLASSIFY_RESULT(pair.client.get(), r.client), 4);  // certificate lookup
    EXPECT_EQ(pair.client->state, SSL2_ST_X509_GET_CLIENT_CERTIFICATE);
    // Goes on from the saved state over the same connection; the server sees only a pause.
    r.client = SSL_DO_HANDSHAKE(pair.client.get());
    // Joined before r.server is read, since the other thread writes it.
    server.join();
    EXPECT_EQ(r.client, 1) << ::testing::PrintToString(drain_reasons());
    EXPECT_EQ(r.server, 1);
    EXPECT_EQ(callback_calls, 2);
    EXPECT_NE(pair.server->session->peer, nullptr);
}

}  // namespace
